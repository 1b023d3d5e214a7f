#!/usr/bin/env bash
# A termination or a hangup in the middle of a copy onto a disk image: the
# copy grows on the image under a hidden temporary name of its own (~K...),
# whose entry goes with the program (or never reached the image), so mtools
# finds no trace of it and fsck.fat finds the image clean; the source is as
# it was and the terminal is given back. The image is a sparse file: the
# copy is part-way once its blocks have grown by 10 MB and until they hold
# it all. The program is held still by SIGSTOP while the signal is sent.
source "$(dirname "$0")/lib.sh"

for tool in mkfs.fat mdir fsck.fat; do
    command -v "$tool" >/dev/null || { echo "skip: $tool is not installed (tools/setup-deps.sh test)"; exit 0; }
done
need=$((700 * 1024))
free=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
[ "$free" -ge "$need" ] || { echo "skip: less than 700 MB free beside the test ($free KB)"; exit 0; }

export MTOOLS_SKIP_CHECK=1
SRC="$WORK/src" IMG="$WORK/disk.img"
mkdir -p "$SRC"
size=$((200 * 1024 * 1024))
head -c "$size" /dev/zero | tr '\0' 'k' > "$SRC/big.bin"
sum=$(cksum < "$SRC/big.bin")

start_shell
before=$(tty_settings)
keys "cd $SRC" Enter

blocks() { stat -c %b "$IMG"; }
# More than 10 MB of the copy on the image, not yet all of it.
partway() { local b; b=$(blocks); [ "$b" -gt $((empty + 20480)) ] && [ "$b" -lt $((empty + size / 512)) ]; }

# A fresh image for each try.
fresh_image() {
    rm -f "$IMG"
    mkfs.fat -C -F 32 -n SIGNALS "$IMG" $((300 * 1024)) >/dev/null
    empty=$(blocks)
}

for sig in TERM HUP; do
    hold_copy_part_way "$sig copy" "A=$IMG" "$size" A fresh_image partway
    if [ "$seen" = yes ]; then
        kill -"$sig" "$pid"
        kill -CONT "$pid"
        poll_until 60 gone "$pid" || { fail "$sig copy: the program did not end"; continue; }
        left=$(mdir -a -b -i "$IMG" ::/ 2>&1)
        [ -z "$left" ] && pass "$sig copy: nothing of the copy is on the image" \
            || fail "$sig copy: the image holds: $left"
        problems=$(fsck.fat -n "$IMG" 2>&1) && pass "$sig copy: fsck.fat finds the image clean" \
            || fail "$sig copy: fsck.fat: $problems"
        copy_kept_source_and_terminal "$sig copy" "$SRC/big.bin" "$sum" "$before"
    else
        copy_never_seen "$sig copy" "$pid"
    fi
done
rm -f "$SRC/big.bin" "$IMG"

finish
