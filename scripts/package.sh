#!/usr/bin/env bash
# Builds Tunewisp's Debian package in build-package/packages/ and prints its path.
# The package plays the user's music folder unless the command line or the settings file
# name another source. Extra arguments go to CMake, e.g.
#   scripts/package.sh -DTUNEWISP_DEFAULT_SOURCE=https://songs.example/api/random
# Install it with `sudo apt install ./build-package/packages/tunewisp_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
build=build-package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTUNEWISP_BUILD_TESTS=OFF \
  -DTUNEWISP_DEFAULT_SOURCE=@music "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tunewisp
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >/dev/null)
ls "$build"/packages/*.deb
