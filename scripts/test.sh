#!/usr/bin/env bash
# Sets up the machine, checks the layers, the lint and the formatting, builds
# everything (Debug, AddressSanitizer + UBSan) and runs every test; then builds
# the terminal host's and the relay's tests under ThreadSanitizer and runs them too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Every include points down the layers of cmake/layers.txt (the build refuses most that do not; this names them).
scripts/check-layers
# Every C and C++ source is formatted as .clang-format says (scripts/check-format --fix formats them).
scripts/check-format
jobs=$(nproc)
# The web interface's lint (which holds its folders' layering) and formatting, checked before anything is built.
(cd ui && timeout --kill-after=10 600 npm run --silent lint && timeout --kill-after=10 600 npm run --silent format:check)
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

# Velto as a desktop installs it: the installed layout, then the Debian package (built in build-release/,
# only the targets the package holds) unpacked and started.
timeout --kill-after=30 2400 bash tests/package_test.sh build

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target velto_host_tests velto_relay_tests velto-relay
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build-tsan/velto_host_tests --gtest_brief=1
# The relay's tests start the relay built beside them, so both run under ThreadSanitizer.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" relay/tests/in_own_network.sh ./build-tsan/velto_relay_tests --gtest_brief=1

# Each fuzz target for a few seconds over its seed corpus, which also replays
# every input that once made one fail.
FUZZ_JOBS="$jobs" bash scripts/fuzz.sh --all 5
