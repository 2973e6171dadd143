#!/usr/bin/env bash
# install-bundle: a missing bundle is a note and success; a built one is copied whole.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$("$script" "$work/empty-build")
grep -q "nothing installed" <<<"$out"

contents="$work/build/ZELK Rudidod.vst3/Contents"
installed="$work/dest/ZELK Rudidod.vst3/Contents"
mkdir -p "$contents/x86_64-linux" "$contents/Resources"
echo module >"$contents/x86_64-linux/ZELK Rudidod.so"
echo driver >"$contents/Resources/HalvexUSBBulk.so"
# Left by a build of the older layout: not installed where hosts look for plug-ins.
echo stale >"$contents/x86_64-linux/HalvexUSBBulk.so"
VST3_INSTALL_DIR="$work/dest" "$script" "$work/build" >/dev/null
test -f "$installed/x86_64-linux/ZELK Rudidod.so"
test -f "$installed/Resources/HalvexUSBBulk.so"
test "$(find "$installed/x86_64-linux" -name '*.so' | wc -l)" -eq 1

# A second install replaces the first: no stale files, no nested copy.
rm "$contents/Resources/HalvexUSBBulk.so"
VST3_INSTALL_DIR="$work/dest" "$script" "$work/build" >/dev/null
test ! -e "$installed/Resources/HalvexUSBBulk.so"
test ! -e "$work/dest/ZELK Rudidod.vst3/ZELK Rudidod.vst3"
echo "install-bundle ok"
