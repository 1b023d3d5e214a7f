# lib.sh: Korvanel in a private tmux server at 80 x 25. Every wait is a wait
# for text on the screen (or a file) with a timeout, polled every 50 ms;
# no step waits a fixed time and hopes. A wait gives up after the seconds it
# names or MIN_WAIT, whichever is more: a wait that is met returns at once,
# and one frame of a sanitizer build on a loaded machine can take seconds.
# Usage from a test: source this file, then start_korvanel DIR [ARGS...].

set -u
KORVANEL=${1:?usage: $0 KORVANEL_BINARY [REPLAY_BINARY]}
KORVANEL=$(cd "$(dirname "$KORVANEL")" && pwd)/$(basename "$KORVANEL")
MIN_WAIT=${KORVANEL_E2E_MIN_WAIT:-20}
SOCKET="kv-e2e-$$-$RANDOM"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-e2e.XXXXXX")
FAILURES=0

tmx() { tmux -L "$SOCKET" -f /dev/null "$@"; }

cleanup() {
    # The server's socket file outlives the server: it goes too.
    local socket
    socket=$(tmx display-message -p '#{socket_path}' 2>/dev/null) || socket=""
    tmx kill-server >/dev/null 2>&1 || true
    [ -n "$socket" ] && rm -f "$socket"
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "---- screen ----" >&2
    screen_text >&2 || true
    FAILURES=$((FAILURES + 1))
}

pass() { echo "ok: $*"; }

# A shell in the pane, with a plain prompt and nothing of the user's setup:
# a UTF-8 terminal of 256 colours.
start_shell() {
    tmx new-session -d -s main -x 80 -y 25 "env -i PATH=$PATH HOME=$WORK TERM=xterm-256color LANG=C.UTF-8 SHELL=/bin/sh PS1='$ ' /bin/sh"
    tmx set-option -g status off >/dev/null
    tmx set-option -g remain-on-exit on >/dev/null
    wait_for '\$' 10 || { echo "FAIL: no shell prompt in tmux" >&2; exit 1; }
}

screen_text() { tmx capture-pane -p -t main; }
screen_escapes() { tmx capture-pane -p -e -t main; }

# poll_until SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds;
# false when SECONDS (at least MIN_WAIT) pass first.
poll_until() {
    local limit=$1 deadline
    shift
    [ "$limit" -ge "$MIN_WAIT" ] || limit=$MIN_WAIT
    deadline=$(( $(date +%s%N) + limit * 1000000000 ))
    while [ "$(date +%s%N)" -lt "$deadline" ]; do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

on_screen() { screen_text | grep -Eq -- "$1"; }
off_screen() { ! on_screen "$1"; }

# wait_for PATTERN [SECONDS]: until grep -E finds PATTERN on the screen.
wait_for() { poll_until "${2:-10}" on_screen "$1"; }
# wait_gone PATTERN [SECONDS]: until PATTERN is no longer on the screen.
wait_gone() { poll_until "${2:-10}" off_screen "$1"; }
# wait_file FILE [SECONDS]: until FILE exists and is not empty.
wait_file() { poll_until "${2:-10}" test -s "$1"; }

keys() { tmx send-keys -t main "$@"; }
# Raw bytes, as a terminal would send them (escape sequences of mouse reports).
raw() { tmx send-keys -t main -H $(printf '%s' "$1" | od -An -tx1); }

# The newest Korvanel process, and the terminal's settings as stty saves them.
korvanel_pid() { pgrep -n -f "^$KORVANEL" || true; }
tty_settings() { stty -g < "$(tmx display-message -p -t main '#{pane_tty}')"; }

alternate_on() { tmx display-message -p -t main '#{alternate_on}'; }
alternate_is() { [ "$(alternate_on)" = "$1" ]; }
wait_alternate() { poll_until "${2:-10}" alternate_is "$1"; }  # wait_alternate 0|1 [SECONDS]
pane_pid() { tmx display-message -p -t main '#{pane_pid}'; }
# The newest Korvanel of this test's pane (the pane's shell leads the
# session): the same binary may run in other tests' panes at the same time.
korvanel_pid() { pgrep -n -s "$(pane_pid)" -f "^$KORVANEL" || true; }

# partial_copy DIR SIZE: a copy's hidden temporary in DIR holds some of its
# SIZE bytes, not all.
partial_copy() {
    local f s
    for f in "$1"/.korvanel-copy-*; do
        s=$(stat -c %s "$f" 2>/dev/null) && [ "$s" -gt 0 ] && [ "$s" -lt "$2" ] && return 0
    done
    return 1
}

# The program started in the pane's directory with KORVANEL_DRIVES=DRIVES,
# BIG.BIN (SIZE bytes, the entry below "..") tagged, LETTER:\ taken as the
# target and Copy Tagged begun; its pid in $pid. False when it never got
# as far as the copy.
# Usage: start_copy_of_big CASE DRIVES SIZE LETTER
start_copy_of_big() {
    keys clear Enter
    keys "KORVANEL_DRIVES='$2' $KORVANEL" Enter
    wait_for 'F1 Help' 10 || { fail "$1: main screen did not appear"; return 1; }
    pid=$(korvanel_pid)
    keys Down t
    wait_for " 1 +$3" 5 || fail "$1: BIG.BIN not tagged"
    keys C-c
    wait_for 'Enter new target' 5 || { fail "$1: no target field"; return 1; }
    keys "$4" Enter
    wait_gone 'Enter new target' 5 || fail "$1: the target field stayed"
    keys c
}

# After a signal in the middle of a copy (CASE names it): the source FILE
# still has the cksum SUM, and the terminal its settings BEFORE.
# Usage: copy_kept_source_and_terminal CASE FILE SUM BEFORE
copy_kept_source_and_terminal() {
    [ "$(cksum < "$2")" = "$3" ] && pass "$1: the source is intact" || fail "$1: the source changed"
    [ "$(alternate_on)" = 0 ] && [ "$(tty_settings)" = "$4" ] && pass "$1: terminal restored" \
        || fail "$1: terminal not restored"
}

# A copy that was never seen part-way: said so, and the program PID ended.
# Usage: copy_never_seen CASE PID
copy_never_seen() {
    echo "skip: $1: the copy was never seen part-way (too fast or did not start)"
    kill -TERM "$2" 2>/dev/null
    poll_until 10 sh -c "! kill -0 $2 2>/dev/null"
}

finish() {
    if [ "$FAILURES" -gt 0 ]; then
        echo "$FAILURES failure(s)" >&2
        exit 1
    fi
    exit 0
}
