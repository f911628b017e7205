#!/usr/bin/env bash
# Builds the Debian package of Velto (optimised build in build-release/) and prints its path:
#
#   scripts/package.sh            # then: sudo apt install ./build-release/velto_<version>_amd64.deb
#
# Only what the package holds is built (the two programs, their manual pages, completions and notices), not
# the tests. The deployer's values (OAuth clients, update feed, signing key) are CMake cache variables: pass
# them as -D options, e.g. scripts/package.sh -DVELTO_UPDATE_FEED_URL=https://releases.example.org
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${VELTO_SKIP_SETUP:-}" != 1 ]; then bash scripts/setup.sh; fi
cmake --preset release "$@" >/dev/null
cmake --build --preset release --target velto velto-relay velto_desktop_files velto_changelog
(cd build-release && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
deb="build-release/velto_${version}_$(dpkg --print-architecture).deb"
test -f "$deb"
echo "$(pwd)/$deb"
