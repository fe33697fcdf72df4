#!/usr/bin/env bash
# Packs a Windows build for operators:
#
#   scripts/windows/package.sh BUILD_DIR
#
# BUILD_DIR holds tarvo-server.exe and data/Roboto-Regular.ttf (a cross-build). Makes
#   BUILD_DIR/tarvo-server-windows-x64.zip   to unpack anywhere: one folder tarvo-server-windows-x64\
#                                           with the exe, README.txt, data\Roboto-Regular.ttf and an
#                                           empty data\lensmaps\
#   BUILD_DIR/tarvo-server-setup-x64.exe     the installer (NSIS, 64-bit): Program Files, Start menu,
#                                           Add/Remove Programs; /S /D=C:\Folder installs silently
# The version comes from project() in CMakeLists.txt. Needs zip and makensis (Debian's zip and nsis).
set -euo pipefail

usage() { echo "usage: scripts/windows/package.sh BUILD_DIR" >&2; exit 2; }
fail() { echo "package.sh: $*" >&2; exit 1; }

[ $# -eq 1 ] || usage
[ -d "$1" ] || fail "no build folder $1"
BUILD_DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
NAME=tarvo-server-windows-x64
ZIP=$BUILD_DIR/$NAME.zip
SETUP=$BUILD_DIR/tarvo-server-setup-x64.exe

for tool in zip makensis; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install zip nsis)"
done
for file in tarvo-server.exe data/Roboto-Regular.ttf; do
  [ -f "$BUILD_DIR/$file" ] || fail "no $file in $BUILD_DIR (build the Windows executable first)"
done

VERSION=$(sed -n 's/^project(tarvo_server VERSION \([0-9][0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
[[ "$VERSION" =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || fail "no version in project() of $ROOT/CMakeLists.txt"
# The file version resource wants four numbers: 4.0 -> 4.0.0.0.
VERSION4=$VERSION
while [[ ! "$VERSION4" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; do VERSION4=$VERSION4.0; done

# An executable that needs the MinGW run-time DLLs would not start from the zip or the installed
# folder, where nothing ships them: the build must link them statically.
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  runtime=$(x86_64-w64-mingw32-objdump -p "$BUILD_DIR/tarvo-server.exe" |
              sed -n 's/^[[:space:]]*DLL Name: //p' | grep -i -E '^lib.*\.dll$' || true)
  [ -z "$runtime" ] || fail "tarvo-server.exe needs DLLs that are not shipped: ${runtime//$'\n'/ }"
fi

STAGE=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-package.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT

# The folder as the operator gets it, from a clean copy: nothing else of the build folder comes along.
# Fixed file times (the last commit's, or SOURCE_DATE_EPOCH) and order: the same build packs the same.
DIR=$STAGE/$NAME
mkdir -p "$DIR/data/lensmaps"
cp "$BUILD_DIR/tarvo-server.exe" "$DIR/tarvo-server.exe"
cp "$BUILD_DIR/data/Roboto-Regular.ttf" "$DIR/data/Roboto-Regular.ttf"
sed -e 's/\r$//' -e 's/$/\r/' "$HERE/README.txt" >"$DIR/README.txt"   # Notepad's line ends
chmod 0644 "$DIR/tarvo-server.exe" "$DIR/README.txt" "$DIR/data/Roboto-Regular.ttf"
chmod 0755 "$DIR" "$DIR/data" "$DIR/data/lensmaps"
EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$DIR" -exec touch -h -d "@$EPOCH" {} +

ENTRIES=(
  "$NAME/"
  "$NAME/tarvo-server.exe"
  "$NAME/README.txt"
  "$NAME/data/"
  "$NAME/data/Roboto-Regular.ttf"
  "$NAME/data/lensmaps/"
)
rm -f "$ZIP" "$ZIP.tmp"
# -X: no Unix owners or extra time fields; names given one by one, so the folders are entries of
# their own (the empty lensmaps\ among them) and the order is the list's.
(cd "$STAGE" && printf '%s\n' "${ENTRIES[@]}" | TZ=UTC zip -q -X -9 -@ "$ZIP.tmp") ||
  fail "zip could not write $ZIP"
mv "$ZIP.tmp" "$ZIP"

rm -f "$SETUP" "$SETUP.tmp"
makensis -V2 \
  -DVERSION="$VERSION" -DVERSION4="$VERSION4" -DSTAGE="$DIR" -DOUTFILE="$SETUP.tmp" \
  "$HERE/installer.nsi" >"$STAGE/makensis.log" 2>&1 ||
  { cat "$STAGE/makensis.log" >&2; fail "makensis could not make the installer"; }
mv "$SETUP.tmp" "$SETUP"

stat -c '%s bytes  %n' "$ZIP" "$SETUP"
