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
mkdir -p "$contents/x86_64-linux" "$contents/Resources/Driver"
echo module >"$contents/x86_64-linux/ZELK Rudidod.so"
echo driver >"$contents/Resources/Driver/HalvexUSBBulk.driver"
# Left by builds of older layouts: not installed, since hosts would take them for plug-ins.
echo stale >"$contents/x86_64-linux/HalvexUSBBulk.so"
echo stale >"$contents/Resources/HalvexUSBBulk.so"
VST3_INSTALL_DIR="$work/dest" "$script" "$work/build" >/dev/null
test -f "$installed/x86_64-linux/ZELK Rudidod.so"
test -f "$installed/Resources/Driver/HalvexUSBBulk.driver"
test "$(find "$installed" -name '*.so')" = "$installed/x86_64-linux/ZELK Rudidod.so"
test -f "$contents/Resources/HalvexUSBBulk.so" # the build tree is left as it is

# A second install replaces the first: no stale files, no nested copy.
rm "$contents/Resources/Driver/HalvexUSBBulk.driver"
VST3_INSTALL_DIR="$work/dest" "$script" "$work/build" >/dev/null
test ! -e "$installed/Resources/Driver/HalvexUSBBulk.driver"
test ! -e "$work/dest/ZELK Rudidod.vst3/ZELK Rudidod.vst3"
echo "install-bundle ok"
