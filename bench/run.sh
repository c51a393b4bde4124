#!/bin/sh
# Installs what is missing (scripts/deps.sh bench: the test rig, Goodvibes, valgrind),
# builds the benchmarks (Release, in build-bench, with the song service on port 28607 built
# in), brings up a private desktop (Xvfb, openbox, trayer, PulseAudio null sink) and the
# song service, runs every benchmark and prints the figures as one Markdown table.
#
#     bench/run.sh [--quick]
#
# TUNEWISP_BENCH_BUILD names another build folder; TUNEWISP_BENCH_PORT another port.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TUNEWISP_BENCH_BUILD:-$source_dir/build-bench}
port=${TUNEWISP_BENCH_PORT:-28607}
service_url=http://127.0.0.1:$port/random

"$source_dir/scripts/deps.sh" bench
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DTUNEWISP_SERVICE_URL="$service_url" -DTUNEWISP_SERVICE_DOC_URL="http://127.0.0.1:$port/" \
  >/dev/null
cmake --build "$build_dir" -j4 --target tunewisp bench_http bench_cover \
  bench_songchange bench_mapwatch bench_minimal_window bench_minimal_tray bench_marquee \
  bench_first_sound gstfirstbuffer bench_folder >/dev/null

# The desktop helpers need the system Python with numpy.
exec /usr/bin/python3 "$source_dir/bench/run.py" --build "$build_dir" \
  --service-url "$service_url" "$@"
