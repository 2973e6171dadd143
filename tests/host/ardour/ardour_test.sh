#!/usr/bin/env bash
# The plug-in in a real host: Ardour's VST 3 scanner finds it, and a headless Ardour session
# (Dummy backend) stores and restores it with its state.
#   ardour_test.sh <bundle>      (a plain build's "ZELK Rudidod.vst3"; sanitizer builds cannot load)
# Exits 77 (skipped) when Ardour or the bundle is missing, 1 on failure.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bundle=${1:-}
ardour_lib=/usr/lib/ardour7
scanner=$ardour_lib/ardour-vst3-scanner
lua=$(command -v ardour7-lua || true)

if [ ! -x "$scanner" ] || [ -z "$lua" ]; then
  echo "SKIPPED: Ardour 7 is not installed (apt-get install --no-install-recommends ardour)"
  exit 77
fi
if [ -z "$bundle" ] || [ ! -f "$bundle/Contents/x86_64-linux/ZELK Rudidod.so" ]; then
  echo "SKIPPED: no plain-build bundle at '$bundle' (scripts/setup builds build/release)"
  exit 77
fi
if ! command -v python3 >/dev/null; then
  echo "SKIPPED: python3 is needed to read Ardour's session file"
  exit 77
fi

work=$(mktemp -d /tmp/zelk-ardour.XXXXXX)
[ -n "${ZELK_ARDOUR_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/cache" "$work/data" "$work/runtime" "$work/tmp" "$work/vst3"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
# Ardour finds VST 3 plug-ins here and through its scanner's cache only.
cp -R "$bundle" "$work/vst3/"
installed="$work/vst3/$(basename "$bundle")"
# Ardour takes a scanner cache as stale unless it is newer than the module, by the second.
find "$installed" -exec touch -d '-1 minute' {} +
export VST3_PATH=$work/vst3

fail() {
  echo "FAILED: $1"
  [ -n "${2:-}" ] && [ -f "$2" ] && sed 's/^/    /' "$2" | tail -40
  echo "Ardour: 0 passed, 1 failed"
  exit 1
}

session=$work/session
name=zelk
run_lua() {
  timeout 300 "$lua" "$here/session.lua" "$session" "$name" "$1" >"$work/$1.log" 2>&1
  local rc=$?
  grep -q "ZELK-OK" "$work/$1.log" && [ $rc -eq 0 ] || fail "Ardour session step '$1' (exit $rc)" "$work/$1.log"
  grep "ZELK-OK" "$work/$1.log"
}

# Ardour's first start in a fresh configuration clears its plug-in caches: start it once before
# the scan.
run_lua prepare

# 1. The scanner (it exits 0 even when it fails).
LD_LIBRARY_PATH=$ardour_lib timeout 120 "$scanner" -f -v "$installed" >"$work/scan.log" 2>&1
grep -q "Found Plugin:" "$work/scan.log" || fail "ardour-vst3-scanner did not find the plug-in" "$work/scan.log"
echo "scanner: $(grep -m1 'Found Plugin:' "$work/scan.log" | sed 's/^.*Found Plugin: *//')"

# 2. New session with a track and the plug-in; saved, closed, reloaded.
run_lua create
run_lua check
file=$session/$name.ardour
[ -f "$file" ] || fail "no session file"
python3 "$here/plugin_chunk.py" show "$file" >"$work/created.txt" || fail "stored state unreadable" "$work/created.txt"

# 3. With the emulated instrument beside the plug-in and Auto Sync on, opening the project
#    sends the stored performance and saving fetches the instrument's own.
run_lua resave
python3 "$here/plugin_chunk.py" show "$file" >"$work/synced.txt" || fail "stored state unreadable" "$work/synced.txt"
grep -q "^1003 [0-9]* b'Emulated Performance" "$work/synced.txt" \
  || fail "saving did not fetch the instrument's performance" "$work/synced.txt"
grep -q "^1005 [1-9][0-9]* b" "$work/synced.txt" || fail "no performance dump in the saved state" "$work/synced.txt"

# 4. The stored state is changed as a project of another day would hold it; loading and saving
#    again without the instrument must carry it through the plug-in (setState, then getState).
marker="Ardour Round Trip"
python3 "$here/plugin_chunk.py" set "$file" "$marker" || fail "could not change the stored state"
ZELK_USBBULK_DRIVER=/nonexistent/HalvexUSBBulk.so run_lua resave
python3 "$here/plugin_chunk.py" show "$file" >"$work/resaved.txt" || fail "stored state unreadable" "$work/resaved.txt"
grep -q "^1003 [0-9]* b'$marker'" "$work/resaved.txt" || fail "the restored state did not come back" "$work/resaved.txt"

echo "Ardour: 1 passed, 0 failed"
