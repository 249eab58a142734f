#!/usr/bin/env bash
# cmake --install puts the window, the command-line converter, the menu entry and the icons
# where a desktop finds them, and the menu entry starts the installed window.
#   install_tree_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for file in bin/orvexconverter bin/orvex-convert share/applications/orvexconverter.desktop; do
  [[ -f $prefix/$file ]] || fail "$file is not installed: $(cd "$prefix" && find . -type f | sort)"
done
for program in orvexconverter orvex-convert; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done
for side in 16 32 48 256; do
  [[ -f $prefix/share/icons/hicolor/${side}x${side}/apps/orvexconverter.png ]] || fail "no ${side}x${side} icon"
done
# The installed converter runs from the install tree.
"$prefix/bin/orvex-convert" --help | grep -q '^ *mp4 ' || fail "the installed orvex-convert --help lists no formats"

desktop=$prefix/share/applications/orvexconverter.desktop
grep -qx 'Exec=orvexconverter' "$desktop" || fail "the entry does not start orvexconverter"
grep -qx 'Icon=orvexconverter' "$desktop" || fail "the entry names another icon"
# The window takes video files: the entry does not promise SWF in it, and points to the
# converter that takes SWF.
! grep -qi '^Comment=Convert SWF' "$desktop" || fail "the entry promises SWF in the window"
grep -q '^Comment=.*orvex-convert' "$desktop" || fail "the entry does not say how SWF is converted"
desktop-file-validate "$desktop" || fail "the menu entry is not valid"
echo ok
