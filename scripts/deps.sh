#!/usr/bin/env bash
# Installs the Debian packages that Tunewisp needs, only when something is missing.
#   scripts/deps.sh run     what building and running the program needs
#   scripts/deps.sh test    that, plus the test rig (virtual desktop, sound server, tools)
#   scripts/deps.sh bench   that, plus the benchmarks' peer and profiler
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config qt6-base-dev libgstreamer1.0-dev
  libgstreamer-plugins-base1.0-dev libcurl4-gnutls-dev libssh2-1-dev libxcb1-dev libtag1-dev libsqlite3-dev libgtest-dev
  dpkg-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qtkeychain-qt6-dev)
run_pkgs=(gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  libsoup2.4-1 python3 imagemagick fonts-dejavu-core fonts-wqy-microhei qt6-translations-l10n ca-certificates)
test_pkgs=(xvfb xauth x11-utils xdotool openbox trayer pulseaudio pulseaudio-utils sox
  python3-numpy python3-pytest gstreamer1.0-plugins-base-apps dbus playerctl clang
  libclang-rt-14-dev appstream weston xwayland qt6-wayland gstreamer1.0-plugins-bad
  supysonic python3-waitress python3-mutagen lintian desktop-file-utils appstream-util
  libjpeg-turbo-progs
  libgmock-dev python3-cryptography python3-gi gir1.2-glib-2.0 gnome-keyring libsecret-tools
  at-spi2-core python3-dbus libglib2.0-bin)
bench_pkgs=(goodvibes valgrind)

want=("${build_pkgs[@]}" "${run_pkgs[@]}")
[ "${1:-run}" = test ] && want+=("${test_pkgs[@]}")
[ "${1:-run}" = bench ] && want+=("${test_pkgs[@]}" "${bench_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [ "${status:0:2}" = "ii" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
