#!/usr/bin/env bash
# Installing: cmake --install into a temporary prefix puts both programs in
# bin/, both manuals, compressed, in share/man/man1/, the copyright and the
# changelog in share/doc/korvanel/ and the desktop entry in
# share/applications/, and the installed ones work;
# cpack makes a .deb with the same files under /usr and the dependencies
# dpkg-shlibdeps finds, whose unpacked program works too, and on which
# lintian finds no error.
KORVANEL=${1:?usage: $0 KORVANEL REPLAY}
BUILD=$(cd "$(dirname "$KORVANEL")" && pwd)
source "$(dirname "$0")/checks.sh"
version=$("$KORVANEL" --version | awk '{print $2}')

# ---- cmake --install ------------------------------------------------------------------
PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/log" 2>&1 || fail "cmake --install: $(tail -3 "$WORK/log")"
for f in bin/korvanel bin/korvanel-replay; do
    [ -x "$PREFIX/$f" ] && pass "installed $f" || fail "$f not installed"
done
for f in share/man/man1/korvanel.1.gz share/man/man1/korvanel-replay.1.gz; do
    [ -f "$PREFIX/$f" ] && pass "installed $f" || fail "$f not installed"
done
[ "$("$PREFIX/bin/korvanel" --version)" = "korvanel $version" ] && pass "installed korvanel --version" ||
    fail "installed korvanel --version: $("$PREFIX/bin/korvanel" --version 2>&1)"
[ "$("$PREFIX/bin/korvanel-replay" --version)" = "korvanel-replay $version" ] &&
    pass "installed korvanel-replay --version" || fail "installed korvanel-replay --version"
for page in korvanel korvanel-replay; do
    MANWIDTH=80 man -l "$PREFIX/share/man/man1/$page.1.gz" >"$WORK/page" 2>"$WORK/err"
    grep -q "^NAME" "$WORK/page" && grep -q "$page -" "$WORK/page" && [ ! -s "$WORK/err" ] &&
        pass "man -l on the installed $page.1.gz" || fail "man -l $page.1.gz: $(head -3 "$WORK/err")"
done
for f in share/doc/korvanel/copyright share/doc/korvanel/changelog.gz share/applications/korvanel.desktop; do
    [ -f "$PREFIX/$f" ] && pass "installed $f" || fail "$f not installed"
done
# The copyright in Debian's machine-readable form, the licence MIT's.
head -1 "$PREFIX/share/doc/korvanel/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
    grep -qx 'License: Expat' "$PREFIX/share/doc/korvanel/copyright" &&
    grep -q 'Permission is hereby granted, free of charge' "$PREFIX/share/doc/korvanel/copyright" &&
    pass "copyright: machine-readable, MIT (Expat)" || fail "copyright: $(head -3 "$PREFIX/share/doc/korvanel/copyright")"
# The changelog: gzip -9n (no name, no time stamp), an entry for this version.
changelog="$PREFIX/share/doc/korvanel/changelog.gz"
[ "$(od -An -tu4 -j4 -N4 "$changelog" | tr -d ' ')" = 0 ] && [ "$(od -An -tx1 -j3 -N1 "$changelog" | tr -d ' ')" = 00 ] &&
    pass "changelog.gz carries no name or time stamp" || fail "changelog.gz was not made with gzip -n"
[ "$(zcat "$changelog" | dpkg-parsechangelog -l- -SVersion 2>&1)" = "$version" ] &&
    pass "changelog: an entry for $version in Debian's format" ||
    fail "changelog: $(zcat "$changelog" | dpkg-parsechangelog -l- -SVersion 2>&1 | head -3)"
if command -v desktop-file-validate >/dev/null; then
    desktop="$PREFIX/share/applications/korvanel.desktop"
    desktop-file-validate "$desktop" >"$WORK/log" 2>&1 && [ ! -s "$WORK/log" ] &&
        pass "desktop-file-validate: korvanel.desktop" || fail "desktop-file-validate: $(head -5 "$WORK/log")"
    grep -qx 'Terminal=true' "$desktop" && grep -qx 'Exec=korvanel' "$desktop" &&
        grep -qx 'Categories=System;FileTools;FileManager;ConsoleOnly;' "$desktop" &&
        pass "the desktop entry runs korvanel in a terminal" || fail "desktop entry: $(cat "$desktop")"
else
    fail "desktop-file-validate is missing (tools/setup-deps.sh test installs desktop-file-utils)"
fi
# MANPATH finds the installed pages by name.
MANPATH="$PREFIX/share/man" MANWIDTH=80 man korvanel 2>/dev/null | grep -q 'KEYS OF THE FILE PANEL' &&
    pass "man korvanel with the prefix's MANPATH" || fail "man korvanel does not find the installed page"

# ---- the .deb -----------------------------------------------------------------------------
if (cd "$BUILD" && cpack -G DEB -B "$WORK/deb" >"$WORK/log" 2>&1); then
    deb=$(ls "$WORK"/deb/korvanel_*.deb 2>/dev/null | head -1)
else
    deb=
    fail "cpack: $(tail -5 "$WORK/log")"
fi
if [ -n "$deb" ]; then
    pass "cpack made $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Package)" = korvanel ] && [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] &&
        pass "package korvanel $version" || fail "package fields: $(dpkg-deb -f "$deb" Package Version)"
    depends=$(dpkg-deb -f "$deb" Depends)
    # The programs carry the C++ runtime (static libstdc++ and libgcc), save
    # in the sanitizer build, whose runtimes need the shared one.
    if objdump -p "$KORVANEL" | grep -q 'NEEDED.*libstdc++'; then
        case "$depends" in *libc6*libstdc++6*) pass "depends: $depends" ;; *) fail "depends: '$depends'" ;; esac
    else
        case "$depends" in *libstdc++*|*libgcc*) fail "depends on the C++ runtime it carries: '$depends'" ;;
                           *libc6*) pass "depends: $depends" ;; *) fail "depends: '$depends'" ;; esac
    fi
    dpkg-deb -c "$deb" | awk '{print $6}' >"$WORK/files"
    for f in ./usr/bin/korvanel ./usr/bin/korvanel-replay ./usr/share/man/man1/korvanel.1.gz \
             ./usr/share/man/man1/korvanel-replay.1.gz ./usr/share/doc/korvanel/copyright \
             ./usr/share/doc/korvanel/changelog.gz ./usr/share/applications/korvanel.desktop; do
        grep -qx -- "$f" "$WORK/files" || { fail "the .deb lacks $f"; lacks=1; }
    done
    [ -z "${lacks:-}" ] && pass "the .deb holds both programs, both manuals, the copyright, the changelog and the desktop entry"
    dpkg-deb -x "$deb" "$WORK/root"
    [ "$("$WORK/root/usr/bin/korvanel" --version)" = "korvanel $version" ] && pass "the packaged korvanel runs" ||
        fail "the packaged korvanel does not run"
    # Errors only: the notes lintian gives (hardening, an icon) are not faults.
    if command -v lintian >/dev/null; then
        lintian --allow-root --fail-on error "$deb" >"$WORK/lintian" 2>&1
        status=$?
        errors=$(grep -c '^E:' "$WORK/lintian")
        [ "$status" = 0 ] && [ "$errors" = 0 ] && pass "lintian: no error" ||
            fail "lintian (status $status): $(grep '^E:' "$WORK/lintian" | head -5)"
    else
        fail "lintian is missing (tools/setup-deps.sh test installs it)"
    fi
fi

finish
