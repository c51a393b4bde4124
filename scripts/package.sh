#!/usr/bin/env bash
# Builds Tunewisp's Debian package in build-package/packages/ and prints its path.
# The package plays the user's music folder unless the command line or the settings file
# name another source. Extra arguments go to CMake, e.g.
#   scripts/package.sh -DTUNEWISP_MAINTAINER="Ann Packager <ann@example.net>"
#   scripts/package.sh -DTUNEWISP_DEFAULT_SOURCE=https://songs.example/api/random
# Install it with `sudo apt install ./build-package/packages/tunewisp_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
build=build-package

# The distribution's compiler and linker flags, every hardening feature on: fortified
# libc calls, the stack protector, format checks, full RELRO with immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

# A fresh cache each time, so that flags from an earlier run never linger.
rm -f "$build/CMakeCache.txt"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTUNEWISP_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" -DTUNEWISP_DEFAULT_SOURCE=@music "$@" >/dev/null
cmake --build "$build" -j"${TUNEWISP_JOBS:-$(nproc)}"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >/dev/null)
ls "$build"/packages/*.deb
