#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG source (needs rsvg-convert, Debian's librsvg2-bin).
# The PNGs are kept in the repository, so a build never needs this.
set -euo pipefail
dir="$(cd "$(dirname "$0")/.." && pwd)/ui/src/assets/icons"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" "$dir/velto.svg" -o "$dir/velto-$size.png"
done
