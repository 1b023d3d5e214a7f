#!/usr/bin/env bash
# make run on a fresh build directory configures, builds the two programs
# alone (no suite, no benchmark), says nothing of it, and starts the
# program with ARGS as typed.
KORVANEL=${1:?usage: $0 KORVANEL REPLAY}
source "$(dirname "$0")/checks.sh"
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
version=$("$KORVANEL" --version)

BUILD="$WORK/build"
# As typed by a user: nothing of a make that runs this suite reaches it.
unset MAKEFLAGS MFLAGS MAKELEVEL
if make -C "$SOURCE" --no-print-directory run BUILD="$BUILD" ARGS=--version KORVANEL_SETUP=no \
        JOBS="$(nproc 2>/dev/null || echo 2)" >"$WORK/out" 2>&1; then
    pass "make run on a fresh build directory"
else
    fail "make run: $(tail -5 "$WORK/out")"
fi
# One line of its own before the program's: that it configures.
[ "$(cat "$WORK/out")" = "$(printf 'Configuring in %s/ ...\n%s' "$BUILD" "$version")" ] &&
    pass "make run says only that it configures, then the program runs" || fail "make run said: $(head -5 "$WORK/out")"
[ -x "$BUILD/korvanel" ] && [ -x "$BUILD/korvanel-replay" ] && pass "both programs built" || fail "the programs were not built"
built=$(cd "$BUILD" && find . -maxdepth 2 -type f -perm -u+x \( -name '*_test' -o -name 'korvanel-bench-*' \) | sort | tr '\n' ' ')
[ -z "$built" ] && pass "no suite or benchmark built" || fail "make run also built: $built"
# A second run builds nothing and configures nothing: only the program speaks.
make -C "$SOURCE" --no-print-directory run BUILD="$BUILD" ARGS=--version KORVANEL_SETUP=no >"$WORK/out" 2>&1
[ "$(cat "$WORK/out")" = "$version" ] && pass "make run again: the program alone" || fail "make run again said: $(head -5 "$WORK/out")"

finish
