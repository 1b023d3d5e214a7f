#!/usr/bin/env bash
# make-pictures.sh [BUILD_DIR]: the README's pictures, made by
# korvanel-replay --svg over a small demonstration directory with fixed
# disk figures, so that they come out the same on every machine.
set -euo pipefail
cd "$(dirname "$0")/.."
REPLAY="${1:-build}/korvanel-replay"
DEMO=$(mktemp -d "${TMPDIR:-/tmp}/kv-pictures.XXXXXX")
trap 'rm -rf "$DEMO"' EXIT

mkdir -p "$DEMO/docs" "$DEMO/games" "$DEMO/src"
printf '%s\n' 'Korvanel demonstration' > "$DEMO/readme.txt"
head -c 4096 /dev/zero > "$DEMO/autoexec.bat"
head -c 1200 /dev/zero > "$DEMO/config.sys"
head -c 53000 /dev/zero > "$DEMO/report.doc"
head -c 21000 /dev/zero > "$DEMO/budget.xls"
head -c 900 /dev/zero > "$DEMO/CMakeLists.txt"
head -c 30500 /dev/zero > "$DEMO/setup.exe"
DRIVE="D=$DEMO,label=DEMO,size=1457664,free=1198080"

picture() {  # picture FILE KEYS
    printf '%s' "$2" | "$REPLAY" --drive "$DRIVE" --cwd 'D:\' --svg "$1" >/dev/null
    echo "wrote $1"
}
# Two files tagged, the cursor on the third.
picture doc/screen-main.svg '<Down><Down><Down><Down>T<Down>T<Down>'
picture doc/screen-file-menu.svg '<Down><Down><Down><Down>T<Down>T<Alt-F><Down><Down>'
