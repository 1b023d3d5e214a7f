#!/usr/bin/env bash
# Copies and moves of big files in the real terminal, stopped the hard way.
#
# kill -9 at twenty random moments while the program copies or moves a
# 1 GiB file between two drives, on one file system and (in a private mount
# namespace, where a tmpfs can be mounted) onto another, where a move is a
# copy, a sync and a delete. After each kill: no file under a real name in a
# target that is not byte for byte the source, and no source gone whose copy
# is not whole. The terminal is given back by hand (stty sane) after each
# kill, as a user would, and the next program starts in the same shell.
#
# A temporary a kill left goes when a later program reads its directory.
#
# Esc while Copy Tagged and Move Tagged carry three 600 MB files: the run
# stops with every target whole or absent, the one in progress leaving no
# temporary, the later ones untouched, and no moved source gone unless its
# copy is whole.
#
# KORVANEL_E2E_TRANSFER_MIB sets the size of the big file (default 1024).

# A second file system needs mounts of our own: the whole test runs in a
# private mount namespace when the kernel gives one.
if [ -z "${KV_TRANSFER_NS:-}" ] && [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
    KV_TRANSFER_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

MIB=${KORVANEL_E2E_TRANSFER_MIB:-1024}
SIZE=$((MIB * 1024 * 1024))
TAGGED_MB=600
TAGGED=$((TAGGED_MB * 1000 * 1000))

# Room: the big file, its copy and a temporary beside it on this disk.
need=$((3 * SIZE + 256 * 1024 * 1024))
avail=$(df --output=avail -B1 "$WORK" | tail -n 1 | tr -d ' ')
if [ "$avail" -lt "$need" ]; then
    echo "skip: $((need >> 20)) MiB free needed in $(dirname "$WORK"), $((avail >> 20)) MiB there"
    exit 0
fi

MASTER="$WORK/master" SRC="$WORK/src" DST="$WORK/dst" OTHER="$WORK/other"
mkdir -p "$MASTER" "$SRC" "$DST" "$OTHER"
other_fs=0
# Room on it for the big file and a temporary, or for the three of the Esc runs.
tmpfs_size=$((2 * SIZE > 3 * TAGGED ? 2 * SIZE : 3 * TAGGED))
tmpfs_size=$((tmpfs_size + 64 * 1024 * 1024))
if [ -n "${KV_TRANSFER_NS:-}" ]; then
    memory=$(( $(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) * 1024 ))
    if [ "$memory" -lt $((tmpfs_size + SIZE + 512 * 1024 * 1024)) ]; then
        echo "skip: the other file system: a tmpfs of $((tmpfs_size >> 20)) MiB needs more free memory than $((memory >> 20)) MiB"
    elif mount -t tmpfs -o size=$tmpfs_size tmpfs "$OTHER"; then
        other_fs=1
        trap 'umount -l "$OTHER" 2>/dev/null; cleanup' EXIT
    else
        echo "skip: the other file system: no tmpfs can be mounted here"
    fi
else
    echo "skip: the other file system: no private mount namespace here"
fi

head -c "$SIZE" /dev/urandom > "$MASTER/big.bin"
master_sum=$(cksum < "$MASTER/big.bin")

start_shell
keys "cd $SRC" Enter
export_drives="KORVANEL_DRIVES='E=$DST;F=$OTHER'"

# choose_target LETTER: BIG.BIN (or every file) tagged, LETTER: the target.
tag_and_target() {
    local letter=$1 tag=$2
    keys $tag
    wait_for "$3" 5 || return 1
    keys C-c
    wait_for 'Enter new target' 5 || return 1
    keys "$letter" Enter
    wait_gone 'Enter new target' 5
}

# The terminal after a kill: raw, on the alternate screen, mouse reports on.
# Typed blind, ended by a line feed, since Enter sends a carriage return.
n_revive=0
revive_terminal() {
    n_revive=$((n_revive + 1))
    keys C-j "stty sane; printf '\\033[?2004l\\033[?1006l\\033[?1002l\\033[?1000l\\033[?7h\\033[?25h\\033[?1049l'; echo revived > $WORK/revived.$n_revive" C-j
    wait_file "$WORK/revived.$n_revive" 10
}

# check_after WHAT DIR: every real name in DIR is the source byte for byte;
# a source gone has its copy whole in DIR. The temporaries a kill leaves go.
temporaries_left=0
check_after() {
    local what=$1 dir=$2 f name ok=1
    for f in "$dir"/* "$dir"/.[!.]*; do
        [ -e "$f" ] || continue
        name=${f##*/}
        case $name in
        .korvanel-copy-* | .korvanel-move-*)
            temporaries_left=$((temporaries_left + 1))
            rm -f "$f"
            continue ;;
        esac
        if ! cmp -s "$MASTER/big.bin" "$f"; then
            fail "$what: $name under a real name is not the source ($(stat -c %s "$f") bytes)"
            ok=0
        fi
    done
    if [ ! -e "$SRC/big.bin" ] && ! cmp -s "$MASTER/big.bin" "$dir/big.bin"; then
        fail "$what: the source is gone and its copy is not whole"
        ok=0
    fi
    [ -e "$SRC/big.bin" ] || ln "$MASTER/big.bin" "$SRC/big.bin"
    rm -f "$dir/big.bin"
    [ "$ok" = 1 ]
}

# One run of SCENARIO (copy|move LETTER DIR) to its end: how long it took in
# ms in $took. A run is over when the target has its real name and, for a
# move, the source has gone.
done_copy() { [ -e "$2/big.bin" ] && ! ls "$2"/.korvanel-* >/dev/null 2>&1 && { [ "$1" = c ] || [ ! -e "$SRC/big.bin" ]; }; }
whole_run() {
    local key=$1 letter=$2 dir=$3 t0
    start_program "$export_drives" || return 1
    tag_and_target "$letter" "Down t" " 1 +$SIZE" || return 1
    t0=$(date +%s%N)
    keys "$key"
    poll_until 120 done_copy "$key" "$dir" || return 1
    took=$(( ($(date +%s%N) - t0) / 1000000 ))
    keys q
    wait_ask 'Please Confirm' 5 && keys y
    poll_until 10 gone "$pid"
}

# kill_run KEY LETTER DIR DELAY_MS: the same, killed DELAY_MS after the key.
kill_run() {
    local key=$1 letter=$2 dir=$3 ms=$4
    start_program "$export_drives" || return 1
    tag_and_target "$letter" "Down t" " 1 +$SIZE" || return 1
    keys "$key"
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
    kill -9 "$pid"
    poll_until 10 gone "$pid" || return 1
    revive_terminal
}

# ---- kill -9 at twenty random moments --------------------------------------
scenarios=("c E $DST copy-one-fs" "v E $DST move-one-fs")
[ "$other_fs" = 1 ] && scenarios+=("c F $OTHER copy-other-fs" "v F $OTHER move-other-fs")
ln "$MASTER/big.bin" "$SRC/big.bin"
declare -A duration
for s in "${scenarios[@]}"; do
    set -- $s
    if whole_run "$1" "$2" "$3" && check_after "$4 to its end" "$3"; then
        duration[$4]=$took
        pass "$4: a whole run takes $took ms"
    else
        fail "$4: the run to its end did not finish"
        duration[$4]=1000
    fi
done

kills=20 k=0 survived=0
while [ "$k" -lt "$kills" ]; do
    s=${scenarios[$((k % ${#scenarios[@]}))]}
    set -- $s
    # A moment anywhere from the key to a little after a whole run's end.
    span=$(( ${duration[$4]} * 12 / 10 + 20 ))
    ms=$(( (RANDOM * 32768 + RANDOM) % span ))
    k=$((k + 1))
    if ! kill_run "$1" "$2" "$3" "$ms"; then
        fail "kill $k ($4 at $ms ms): the program or the terminal did not come back"
        break
    fi
    check_after "kill $k ($4 at $ms ms of about ${duration[$4]})" "$3" && survived=$((survived + 1))
done
[ "$survived" = "$kills" ] &&
    pass "$kills kills: no torn file under a real name, no source gone without its whole copy ($temporaries_left temporaries left by them)"

# ---- What a kill leaves goes at a later start -------------------------------
# One more kill in the middle of a copy; once its temporary has rested for
# 5 s, a program started in the target directory removes it as it reads it.
rested() { [ $(( $(date +%s) - $(stat -c %Z "$1") )) -ge 6 ]; }
if start_program "$export_drives" && tag_and_target E "Down t" " 1 +$SIZE" && keys c && poll_until 20 partial_copy "$DST" "$SIZE"; then
    kill -9 "$pid"
    poll_until 10 gone "$pid" && revive_terminal || fail "leftover: the terminal did not come back"
    left=$(ls -d "$DST"/.korvanel-copy-* | head -n 1)
    poll_until 20 rested "$left"
    keys "cd $DST" Enter
    if start_program "$export_drives"; then
        [ ! -e "$left" ] && [ ! -e "$DST/big.bin" ] && pass "leftover: the temporary of a killed copy goes at the next start there" ||
            fail "leftover: still there after the next start: $(ls -a "$DST")"
        keys q
        wait_ask 'Please Confirm' 5 && keys y
        poll_until 10 gone "$pid"
    else
        fail "leftover: the program did not start in the target"
    fi
    keys "cd $SRC" Enter
    rm -f "$DST"/.korvanel-* "$DST/big.bin"
else
    echo "skip: leftover: the copy was never seen part-way (too fast or did not start)"
    kill -TERM "$pid" 2>/dev/null
    poll_until 10 gone "$pid"
fi
[ "$(cksum < "$MASTER/big.bin")" = "$master_sum" ] && pass "the source's bytes never changed" ||
    fail "the source changed"
rm -f "$MASTER/big.bin" "$SRC/big.bin" "$DST/big.bin" "$OTHER/big.bin"

# ---- Esc in the middle of Copy Tagged and Move Tagged ----------------------
# Three files; Esc typed as soon as the second one's progress line shows.
# Wherever it lands, the run stops at a file's bounds or abandons the file
# in progress: every real name in the target is whole, no temporary stays,
# the files after the first one missing are missing too, and a move keeps
# every source whose copy is not whole. Esc typed after the last file is no
# stop: the case is then told and not counted.
if [ "$other_fs" = 1 ]; then esc_letter=F esc_dir=$OTHER; else esc_letter=E esc_dir=$DST; fi
for f in a b c; do head -c "$TAGGED" /dev/urandom > "$MASTER/$f.bin"; done
# The state of a file: size, mode, owner, times and a checksum of its bytes.
state_of() { stat -c '%s %a %u:%g %Y' "$1" && cksum < "$1"; }
esc_run() {
    local key=$1 what=$2 f name missing=0 ok=1 stopped=0
    for f in a b c; do ln -f "$MASTER/$f.bin" "$SRC/$f.bin"; done
    local before
    # Whatever goes wrong, this run's program ends before the next starts.
    trap 'kill -TERM "$pid" 2>/dev/null; poll_until 10 gone "$pid"; rm -f "$esc_dir"/*.bin "$SRC"/*.bin; trap - RETURN' RETURN
    before=$(for f in a b c; do state_of "$SRC/$f.bin"; done)
    start_program "$export_drives" || { fail "$what: main screen did not appear"; return; }
    tag_and_target "$esc_letter" "Down t Down t Down t" " 3 +$((3 * TAGGED))" || { fail "$what: the files were not tagged"; return; }
    keys "$key"
    if ! wait_for "(Copying|Moving) B *\\.BIN" 60; then
        fail "$what: the second file's progress line never showed"
        return
    fi
    keys Escape
    wait_for ' F1 Help' 60 || { fail "$what: the run did not end after Esc"; return; }
    wait_gone '(Copying|Moving) ' 10
    for f in a b c; do
        name=$f.bin
        if [ -e "$esc_dir/$name" ]; then
            [ "$missing" = 0 ] || { fail "$what: $name copied after an earlier file was not"; ok=0; }
            cmp -s "$MASTER/$name" "$esc_dir/$name" || { fail "$what: $name is not whole at the target"; ok=0; }
        else
            missing=$((missing + 1))
            [ -e "$SRC/$name" ] || { fail "$what: the source $name is gone, its copy absent"; ok=0; }
        fi
        if [ -e "$SRC/$name" ]; then
            [ "$(state_of "$SRC/$name")" = "$(state_of "$MASTER/$name")" ] || { fail "$what: the source $name changed"; ok=0; }
        fi
    done
    if ls "$esc_dir"/.korvanel-* >/dev/null 2>&1; then
        fail "$what: a temporary is left: $(ls -a "$esc_dir")"
        ok=0
    fi
    # A copy leaves every source as it was; a move those it did not move.
    [ "$key" = c ] && [ "$(for f in a b c; do state_of "$SRC/$f.bin"; done)" != "$before" ] && { fail "$what: a source changed"; ok=0; }
    if [ "$ok" = 1 ] && [ "$missing" = 0 ]; then
        echo "skip: $what: Esc came after the last file (the copies were too fast to stop)"
    elif [ "$ok" = 1 ]; then
        if [ -e "$esc_dir/b.bin" ]; then where="in the third file"; else where="in the second file"; fi
        pass "$what: Esc stopped the run $where: $((3 - missing)) whole, $missing absent, no temporary, sources kept"
    fi
}
esc_run c "Esc during Copy Tagged"
esc_run v "Esc during Move Tagged"
rm -f "$MASTER"/*.bin

finish
