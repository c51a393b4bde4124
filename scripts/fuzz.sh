#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz and runs each one for a short while from the seed corpus in fuzz/corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]      (default 25)
# Fails on any crash, leak, sanitizer report or time-out; inputs that fail are left in
# build-fuzz/artifacts. New inputs found go to build-fuzz/corpus, never into the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
targets=(lookup cover)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/deps.sh test installs it)" >&2
  exit 1
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTUNEWISP_FUZZ=ON -DTUNEWISP_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p build-fuzz/artifacts
export QT_QPA_PLATFORM=offscreen
# Full stacks, so that the suppressions of library caches match (see tests/lsan.supp).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

summary=()
for t in "${targets[@]}"; do
  work=build-fuzz/corpus/$t
  mkdir -p "$work"
  log=build-fuzz/fuzz_$t.log
  case $t in
    lookup) max_len=4096 ;;
    cover) max_len=65536 ;;
  esac
  if ! build-fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=$max_len -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/$t- \
      "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $t FAILED (log: $log; inputs: build-fuzz/artifacts)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  summary+=("$t ${runs:-?} inputs (coverage ${cov:-?})")
done
echo "fuzz: ${seconds} s per target, no crash, leak or sanitizer report: $(printf '%s; ' "${summary[@]}")"
