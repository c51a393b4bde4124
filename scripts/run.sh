#!/usr/bin/env bash
# Installs what is missing, builds Tunewisp, starts the test song service on a demo
# catalogue (127.0.0.1:8517, the address built in by default) and then the program.
# The service stops when the program ends. Arguments go to the program, e.g.
#   scripts/run.sh --source ~/Music
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tunewisp
[ -f demo-catalogue/catalogue.json ] || /usr/bin/python3 tools/make_catalogue.py --out demo-catalogue

/usr/bin/python3 tools/songservice.py --catalogue demo-catalogue --port 8517 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
sleep 0.5
build/app/tunewisp "$@"
