#!/usr/bin/env bash
# Installs what is missing, builds Tunewisp with its tests, and runs every test: the unit
# tests, the end-to-end tests on a virtual desktop, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)

# The test build looks songs up at a port of its own, so that it never meets a song
# service a user is running for the demo (TUNEWISP_TEST_PORT names another, so that two
# clones can be tested side by side).
service_url=http://127.0.0.1:${TUNEWISP_TEST_PORT:-18517}/random
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNEWISP_SERVICE_URL=$service_url >/dev/null
cmake --build build-tests -j"$jobs"
ctest --test-dir build-tests --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTUNEWISP_SANITIZE=ON \
  -DTUNEWISP_SERVICE_URL=$service_url >/dev/null
cmake --build build-asan -j"$jobs"
# Qt and GLib keep a few process-lifetime allocations; the suppressions name them (one of
# them is only recognised with full stacks). LeakSanitizer's own thread sometimes crashes
# at exit on the dynamic TLS of a library loaded at run time (libjpeg, through Qt's JPEG
# plugin: "Tracer caught signal 11" after a passing test, in 4 of 10 runs of one folder
# test); such a test runs again. A leak or a sanitizer error that repeats still fails.
ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit --repeat until-pass:3
# The real program under the sanitizers on the virtual desktop: a shorter soak run, whose
# leak check at exit must be clean (one suppression needs full stacks).
ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
TUNEWISP_SOAK_CHANGES=150 TUNEWISP_BIN="$PWD/build-asan/app/tunewisp" \
TUNEWISP_SERVICE_URL=$service_url \
  /usr/bin/python3 -m pytest -q -rfE -p no:cacheprovider tests/e2e/test_soak.py
# The same for a long session from a music folder with ReplayGain, history and the
# database on: 500 song changes over the media controls (about 2.5 minutes on 2 cores).
ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
TUNEWISP_FOLDER_SOAK_CHANGES=500 TUNEWISP_BIN="$PWD/build-asan/app/tunewisp" \
TUNEWISP_SERVICE_URL=$service_url \
  /usr/bin/python3 -m pytest -q -rfE -p no:cacheprovider tests/e2e/test_folder_soak.py

# The Debian package as a distribution checks it: lintian, hardening, the validators.
bash scripts/check_package.sh

# A short fuzzing run of the lookup and the cover step (libFuzzer, clang).
bash scripts/fuzz.sh
