#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop sees
# there: the program in bin/, its search extension in lib/corvane/, a desktop entry and an AppStream description
# that their validators accept, and the icon at every size of the theme.
# Usage: tools/check-install.sh <build directory>
set -euo pipefail
BUILD="$1"
PREFIX="$(mktemp -d)"
trap 'rm -rf "$PREFIX"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
entry="$PREFIX/share/applications/corvane.desktop"
meta="$PREFIX/share/metainfo/app.velta.mails.metainfo.xml"
desktop-file-validate "$entry"
appstreamcli validate --no-net "$meta" >/dev/null || appstreamcli validate --no-net "$meta"

exe="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
[ "$exe" = "$PREFIX/bin/corvane" ] && [ -x "$exe" ] || fail "Exec=$exe is not the installed program"
[ -f "$PREFIX/lib/corvane/vec0.so" ] || fail "the search extension is not in lib/corvane"
[ ! -e "$PREFIX/bin/vec0.so" ] || fail "the search extension is still in bin/"
icon="$(sed -n 's/^Icon=//p' "$entry")"
for dir in 32x32 48x48 64x64 128x128 256x256 512x512 128x128@2; do
  png="$PREFIX/share/icons/hicolor/$dir/apps/$icon.png"
  [ -f "$png" ] || fail "no icon $png"
  want="${dir%%x*}"
  [ "${dir#*@}" = "2" ] && want=$((want * 2))
  got="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(struct.unpack(">I", d[16:20])[0])' "$png")"
  [ "$got" = "$want" ] || fail "$png is $got pixels wide, not $want"
done
echo "check-install: $PREFIX passes"
