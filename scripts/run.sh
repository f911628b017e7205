#!/usr/bin/env bash
# Sets up the machine, builds Velto (optimised) and starts it. Arguments go to velto.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target velto
exec ./build-release/velto "$@"
