#!/usr/bin/env bash
# Installing: cmake --install into a temporary prefix puts both programs in
# bin/ and both manuals, compressed, in share/man/man1/, and the installed
# ones work;
# cpack makes a .deb with the same files under /usr and the dependencies
# dpkg-shlibdeps finds, whose unpacked program works too.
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
    case "$depends" in *libc6*libstdc++6*) pass "depends: $depends" ;; *) fail "depends: '$depends'" ;; esac
    dpkg-deb -c "$deb" | awk '{print $6}' >"$WORK/files"
    for f in ./usr/bin/korvanel ./usr/bin/korvanel-replay ./usr/share/man/man1/korvanel.1.gz \
             ./usr/share/man/man1/korvanel-replay.1.gz; do
        grep -qx -- "$f" "$WORK/files" || fail "the .deb lacks $f"
    done
    pass "the .deb holds both programs and both manuals under /usr"
    dpkg-deb -x "$deb" "$WORK/root"
    [ "$("$WORK/root/usr/bin/korvanel" --version)" = "korvanel $version" ] && pass "the packaged korvanel runs" ||
        fail "the packaged korvanel does not run"
fi

finish
