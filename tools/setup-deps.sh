#!/usr/bin/env bash
# setup-deps.sh: installs the Debian packages that the build or the suite
# needs and that this machine lacks. `make run` calls it with `run`,
# `make test` and CI with `test`. With everything present it only looks and
# says nothing, in a few milliseconds.
#
# Usage: tools/setup-deps.sh run|test
#   KORVANEL_SETUP=no skips the step (for machines that are not Debian or
#   that provide the tools some other way).
set -euo pipefail

# The one list of what the project needs. One line a package:
#   PACKAGE  STEP  PROBE  WHY
# STEP is `run` (needed to build) or `test` (needed by the suite only).
# PROBE tells that the thing is there even when it did not come from a
# package: `cmd:NAME` (a command on the PATH), `file:PATH`, or `-` (the
# package's own status only).
PACKAGES=$(cat <<'LIST'
cmake          run   cmd:cmake       configures the build
ninja-build    run   cmd:ninja       runs the build
g++            run   cmd:g++         compiles the C++20 sources
make           run   cmd:make        runs the two commands
libgtest-dev   test  -               the unit test suites use GoogleTest
tmux           test  cmd:tmux        the end-to-end tests drive the real program in a private tmux server
procps         test  cmd:pgrep       the end-to-end tests find the running program with pgrep
libxml2-utils  test  cmd:xmllint     the picture test checks the SVG with xmllint
man-db         test  cmd:man         the manual pages are checked and read with man
dpkg-dev       test  cmd:dpkg-shlibdeps  make package and its test find the .deb's dependencies
dosbox         test  cmd:dosbox    a launch test runs a tiny DOS program in DOSBox (no display needed)
fish           test  cmd:fish      a launch test runs names with quotes and backslashes under fish as the host shell
lintian        test  cmd:lintian   the package test checks the .deb with lintian
desktop-file-utils test cmd:desktop-file-validate  the package test validates the desktop entry
xfsprogs       test  cmd:mkfs.xfs  the drive tests mount a labelled xfs image as a removable medium
e2fsprogs      test  cmd:mkfs.ext4 the drive tests mount a labelled ext4 image as a removable medium
mount          test  cmd:losetup   the drive tests mount loop images in a private mount namespace
squashfs-tools test  cmd:mksquashfs a drive test mounts a squashfs image, which has no label query, to read its label under /dev/disk/by-label
dosfstools     test  cmd:mkfs.fat  the image drive suites make FAT images with mkfs.fat and check them with fsck.fat
mtools         test  cmd:mcopy     the image drive suites read and write FAT images with mtools as an outside check
fdisk          test  cmd:sfdisk    the image drive suites write an MBR partition table with sfdisk
LIST
)

step=${1:-}
case "$step" in
    run|test) ;;
    *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
[ "${KORVANEL_SETUP:-yes}" = no ] && exit 0

# The packages of this step and the ones before it; dpkg's view is asked once.
wanted=()
while read -r pkg pstep probe why; do
    [ -n "$pkg" ] || continue
    [ "$step" = test ] || [ "$pstep" = run ] || continue
    wanted+=("$pkg")
done <<<"$PACKAGES"

installed=" "
if command -v dpkg-query >/dev/null 2>&1; then
    installed+=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null \
                 | awk '$2 == "ii" { printf "%s ", $1 }' || true)
fi

missing=()
reasons=()
while read -r pkg pstep probe why; do
    [ -n "$pkg" ] || continue
    [ "$step" = test ] || [ "$pstep" = run ] || continue
    case "$installed" in *" $pkg "*) continue ;; esac
    case "$probe" in
        cmd:*) command -v "${probe#cmd:}" >/dev/null 2>&1 && continue ;;
        file:*) [ -e "${probe#file:}" ] && continue ;;
    esac
    missing+=("$pkg")
    reasons+=("$(printf '  %-14s %s' "$pkg" "$why")")
done <<<"$PACKAGES"

[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$step" = run ]; then what="build Korvanel"; else what="build and test Korvanel"; fi
echo "To $what, this machine needs these packages:"
printf '%s\n' "${reasons[@]}"

if ! command -v apt-get >/dev/null 2>&1; then
    echo "apt-get is not available here: install them with your system's package manager," >&2
    echo "or run with KORVANEL_SETUP=no if the tools are there under other names." >&2
    exit 1
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "Not root and no sudo: run as root:  apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing them through sudo (apt-get update, then apt-get install)."
    as_root=(sudo)
else
    echo "Installing them with apt-get (apt-get update, then apt-get install)."
fi

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
