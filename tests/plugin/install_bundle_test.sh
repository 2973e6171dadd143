#!/usr/bin/env bash
# install-bundle: a missing bundle is a note and success; a built one is copied whole.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$("$script" "$work/empty-build")
grep -q "nothing installed" <<<"$out"

bundle="$work/build/ZELK Rudidod.vst3/Contents/x86_64-linux"
mkdir -p "$bundle"
echo module >"$bundle/ZELK Rudidod.so"
echo driver >"$bundle/HalvexUSBBulk.so"
VST3_INSTALL_DIR="$work/dest" "$script" "$work/build" >/dev/null
test -f "$work/dest/ZELK Rudidod.vst3/Contents/x86_64-linux/ZELK Rudidod.so"
test -f "$work/dest/ZELK Rudidod.vst3/Contents/x86_64-linux/HalvexUSBBulk.so"

# A second install replaces the first: no stale files, no nested copy.
rm "$bundle/HalvexUSBBulk.so"
VST3_INSTALL_DIR="$work/dest" "$script" "$work/build" >/dev/null
test ! -e "$work/dest/ZELK Rudidod.vst3/Contents/x86_64-linux/HalvexUSBBulk.so"
test ! -e "$work/dest/ZELK Rudidod.vst3/ZELK Rudidod.vst3"
echo "install-bundle ok"
