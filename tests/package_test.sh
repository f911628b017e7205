#!/usr/bin/env bash
# Velto as a desktop installs it: the layout `cmake --install` leaves in a scratch DESTDIR (desktop entry and
# metainfo accepted by their validators and named as the window is, icons, manual pages, completions that
# complete), then the Debian package built by scripts/package.sh: lintian finds no error, and the programs
# unpacked from it with `dpkg -x` answer --version and --help and open their window under a headless display.
#
#   tests/package_test.sh [BUILD_DIR]     # BUILD_DIR: a built tree to install from (default build/)
#
# Every wait is bounded; the whole run is held to 40 minutes by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build}
app_id=dev.velto.app
scratch=$(mktemp -d)
velto_pid=""
cleanup() {
  if [ -n "$velto_pid" ]; then kill "$velto_pid" 2>/dev/null || true; wait "$velto_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
step() { echo "package_test: $*"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

# ---- The installed layout ----
step "installing $build into a scratch DESTDIR"
DESTDIR="$scratch/dest" cmake --install "$build" --prefix /usr >/dev/null
usr="$scratch/dest/usr"
for file in bin/velto bin/velto-relay lib/velto/velto-window.so lib/velto/page-extension/velto-page.so share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
            share/icons/hicolor/scalable/apps/$app_id.svg share/man/man1/velto.1.gz share/man/man1/velto-relay.1.gz \
            share/bash-completion/completions/velto share/zsh/vendor-completions/_velto \
            share/fish/vendor_completions.d/velto.fish share/doc/velto/copyright \
            share/doc/velto/third-party/web-interface.txt share/doc/velto/third-party/command-specs.txt; do
  [ -f "$usr/$file" ] || fail "the installation has no $file"
done
for size in 16 24 32 48 64 128 256 512; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  # The PNG header's width: an icon under another size's folder is skipped by the theme.
  width=$(od -An -tu1 -j16 -N4 "$icon" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  [ "$width" = "$size" ] || fail "the ${size}x${size} icon is $width pixels wide"
done
if [ -f relay/velto-relay.service ]; then
  [ -f "$usr/lib/systemd/system/velto-relay.service" ] || fail "the relay's service is not installed"
fi

desktop="$usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" >"$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log"; fail "appstreamcli refuses the metainfo"; }
# The desktop matches the window to this entry by its class and app id; the icon and the metainfo follow it.
value() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(value StartupWMClass)" = "$app_id" ] || fail "StartupWMClass is $(value StartupWMClass)"
[ "$(value Icon)" = "$app_id" ] || fail "Icon is $(value Icon)"
grep -q "<id>$app_id</id>" "$usr/share/metainfo/$app_id.metainfo.xml" || fail "the metainfo's id is not $app_id"
grep -q "<release version=\"$version\"" "$usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metainfo does not name version $version"

step "checking the manual pages and the completions"
for page in "velto --config" "velto-relay --cert"; do
  set -- $page
  out=$(LC_ALL=C MANWIDTH=100 man --warnings -l "$usr/share/man/man1/$1.1.gz" 2>"$scratch/man.err")
  [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err"; fail "$1.1 has roff warnings"; }
  grep -q -- "$2" <<<"$out" || fail "$1.1 does not describe $2"
done
man_velto=$(LC_ALL=C MANWIDTH=200 man -l "$usr/share/man/man1/velto.1.gz" 2>/dev/null)
for command in "velto action run NAME" "velto config get KEY" "velto mcp" "--set k=v"; do
  grep -qF -- "$command" <<<"$man_velto" || fail "velto.1 does not describe '$command'"
done
grep -q "hook" <<<"$man_velto" && fail "velto.1 shows the hidden hook command"

complete_bash() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _velto; echo "${COMPREPLY[*]}"' \
    _ "$usr/share/bash-completion/completions/velto" "$@"
}
check_bash() {
  local want=$1; shift
  # File names come in the order of the locale's collation: compare the sets.
  local got; got=$(cd "$source_dir" && complete_bash "$@" | tr ' ' '\n' | LC_ALL=C sort | xargs)
  want=$(tr ' ' '\n' <<<"$want" | LC_ALL=C sort | xargs)
  [ "$got" = "$want" ] || fail "bash completes '$*' to '$got', not '$want'"
}
check_bash "run action config mcp --config --set" velto ""
check_bash "action" velto ac
check_bash "list run" velto action ""
check_bash "show get path" velto --set a=1 config ""
check_bash "--defaults" velto config show --
check_bash "CMakeLists.txt CMakePresets.json" velto --config CMake
zsh -n "$usr/share/zsh/vendor-completions/_velto" || fail "the zsh completion does not parse"
if command -v fish >/dev/null; then
  fish --no-execute "$usr/share/fish/vendor_completions.d/velto.fish" || fail "the fish completion does not parse"
  got=$(fish -c "source $usr/share/fish/vendor_completions.d/velto.fish; complete -C 'velto config '" | cut -f1 | sort | tr '\n' ' ')
  [ "$got" = "get path show " ] || fail "fish completes 'velto config ' to '$got'"
fi

# ---- The package ----
step "building the Debian package"
VELTO_SKIP_SETUP=1 scripts/package.sh >"$scratch/package.log" 2>&1 || { cat "$scratch/package.log"; fail "scripts/package.sh failed"; }
deb=$(tail -n 1 "$scratch/package.log")
[ -f "$deb" ] || { cat "$scratch/package.log"; fail "scripts/package.sh made no package"; }
step "lintian on $deb"
lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
grep -v "running with root privileges" "$scratch/lintian.log" || true
if grep -q '^E: ' "$scratch/lintian.log"; then fail "lintian finds errors in the package"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libcurl4 libayatana-appindicator3-1 libwebkit2gtk-4.1-0 libgtk-3-0; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done

step "the updater finds, downloads, verifies and installs this package over HTTPS"
timeout 300 tests/support/with_test_ca.sh env VELTO_TEST_PACKAGE="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")" \
  "$build/velto_app_tests" --gtest_filter='OverHttpsUpdate.*' --gtest_brief=1 >"$scratch/update.log" 2>&1 ||
  { cat "$scratch/update.log"; fail "the updater did not install the package"; }
grep -q "PASSED.* 2 tests" "$scratch/update.log" || { cat "$scratch/update.log"; fail "the update tests did not run"; }

step "unpacking the package into a scratch root"
dpkg -x "$deb" "$scratch/root"
velto="$scratch/root/usr/bin/velto"
[ "$("$velto" --version)" = "velto $version" ] || fail "the packaged velto --version says $("$velto" --version)"
"$velto" --help | grep -q "Velto CLI" || fail "the packaged velto --help shows no help"
"$scratch/root/usr/bin/velto-relay" --help | grep -q -- "--cert" || fail "the packaged velto-relay shows no help"
# The updater lives in the window library, which carries the mark.
window_library="$scratch/root/usr/lib/velto/velto-window.so"
grep -qa "VELTO-BUNDLE-TYPE:deb" "$window_library" ||
  fail "the packaged velto-window.so does not carry the Debian package's mark"
grep -qa "VELTO-BUNDLE-TYPE:deb" "$usr/lib/velto/velto-window.so" && fail "a plain installation carries the package's mark"
# The command-line modes start without the window's libraries.
ldd "$velto" | grep -E "libgtk|libwebkit" && fail "the packaged velto links the window's libraries"

step "starting the packaged velto under a headless display"
home="$scratch/home"
mkdir -p "$home"
window_test() {
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" "$velto" >"$scratch/velto.log" 2>&1 &
  local pid=$!
  local found=""
  for _ in $(seq 1 600); do
    found=$(xdotool search --onlyvisible --class "$app_id" 2>/dev/null | head -n 1) && [ -n "$found" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$found" ]; then kill "$pid" 2>/dev/null; cat "$scratch/velto.log"; echo "no window"; return 1; fi
  # The end-to-end tests look the window up by a part of its class.
  xdotool search --onlyvisible --class velto >/dev/null || { kill "$pid"; echo "no window of class velto"; return 1; }
  echo "class: $(xprop -id "$found" WM_CLASS)"
  if [ -n "${VELTO_PACKAGE_SCREENSHOT:-}" ]; then sleep 3; import -window root "$VELTO_PACKAGE_SCREENSHOT"; fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
export -f window_test
export scratch home velto app_id
output=$(timeout 180 tests/support/run_headless.sh bash -c window_test 2>&1) || { echo "$output"; fail "the packaged velto showed no window"; }
classes=$(sed -n 's/^class: //p' <<<"$output")
grep -q "WM_CLASS(STRING) = \"$app_id\", \"$app_id\"" <<<"$classes" || fail "the window's class is not $app_id: $classes"
step "the packaged velto opened its window ($classes)"
echo "package_test: passed"
