#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UBSan)
# and runs them over their seed corpora in fuzz/corpus/.
#
#   scripts/fuzz.sh TARGET SECONDS   fuzzes one target for that long
#   scripts/fuzz.sh --all SECONDS    runs every target that long, one after the other
#
# New inputs go to build-fuzz/found/TARGET, not into the repository. A crash
# leaves its input in build-fuzz/crashes/; once fixed, copy it into the
# target's corpus (fuzz/corpus/TARGET/) so that every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET|--all SECONDS" >&2
  exit 2
fi
seconds=$2
mkdir -p build-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-5}" >build-fuzz/build.log 2>&1 ||
  { tail -n 40 build-fuzz/build.log >&2; echo "fuzz: the targets did not build" >&2; exit 1; }

targets=()
if [ "$1" = "--all" ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
else
  targets=("$1")
fi

mkdir -p build-fuzz/crashes
for target in "${targets[@]}"; do
  binary="build-fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: no target $target" >&2
    exit 2
  fi
  found="build-fuzz/found/$target"
  mkdir -p "$found"
  echo "fuzz: $target for ${seconds}s"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix=build-fuzz/crashes/"$target"- "$found" "fuzz/corpus/$target" 2>build-fuzz/"$target".log ||
    { tail -n 40 build-fuzz/"$target".log >&2; echo "fuzz: $target failed; its input is in build-fuzz/crashes/" >&2; exit 1; }
done
