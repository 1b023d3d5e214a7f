# lib.sh: Korvanel in a private tmux server at 80 x 25. Every wait is a wait
# for text on the screen, a file, a process or the program waiting for input,
# with a timeout, polled every 50 ms; no step waits a fixed time and hopes.
# A wait gives up after the seconds it names or MIN_WAIT, whichever is more:
# a wait that is met returns at once, and one frame of a sanitizer build on
# a loaded machine can take seconds.
# Usage from a test: source this file, start_shell, then start_program (or
# type a command line with keys).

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
# a UTF-8 terminal of 256 colours, a home and a user name of its own (no
# drives file or removable media of the runner's).
start_shell() {
    tmx new-session -d -s main -x 80 -y 25 "env -i PATH=$PATH HOME=$WORK USER=korvanel-e2e TERM=xterm-256color LANG=C.UTF-8 SHELL=/bin/sh PS1='$ ' /bin/sh"
    tmx set-option -g status off >/dev/null
    tmx set-option -g remain-on-exit on >/dev/null
    # The server, its socket and $WORK go with this script also when it is
    # killed outright (a test over its time), which no trap sees: else the
    # program in the pane would run on beside the tests that follow.
    local socket
    socket=$(tmx display-message -p '#{socket_path}')
    tmx run-shell -b "while kill -0 $$ 2>/dev/null; do sleep 1; done; tmux -S '$socket' kill-server 2>/dev/null; rm -rf '$socket' '$WORK'"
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
# click COLUMN ROW [BUTTON]: a press and its release at a cell (1-based SGR
# reports; BUTTON 0 the left, 2 the right) in one write, as a terminal sends
# a quick click. Sent one after the other, a loaded machine can hold them
# apart longer than the program's pause for a held button, which then runs
# or enters what the pointer is on.
click() { raw $'\e[<'"${3:-0};$1;$2M"$'\e[<'"${3:-0};$1;$2m"; }

# cursor_on_entry PATTERN: the file panel's cursor, the cell on cyan, begins
# with PATTERN (grep -E).
cursor_on_entry() { screen_escapes | grep -Eq $'\e\\[46m'"$1"; }

# The terminal's settings as stty saves them.
tty_settings() { stty -g < "$(tmx display-message -p -t main '#{pane_tty}')"; }

alternate_on() { tmx display-message -p -t main '#{alternate_on}'; }
alternate_is() { [ "$(alternate_on)" = "$1" ]; }
wait_alternate() { poll_until "${2:-10}" alternate_is "$1"; }  # wait_alternate 0|1 [SECONDS]
pane_pid() { tmx display-message -p -t main '#{pane_pid}'; }
# The newest Korvanel of this test's pane (the pane's shell leads the
# session): the same binary may run in other tests' panes at the same time.
korvanel_pid() { pgrep -n -s "$(pane_pid)" -f "^$KORVANEL" || true; }

# The pane's Korvanel asleep until input comes: blocked in poll() with no
# deadline of its own (no frame held back, no lone Esc pending). Boxes,
# menus and the viewer empty the keyboard once they are drawn, and a frame
# can show them a moment before that on a loaded machine: a key is typed
# into them once the program waits, or it may be dropped as typed ahead.
# Where the kernel does not show the system call (a tracer's right), the
# wait channel tells; where neither shows, the program is taken as asleep
# when it sleeps and has not woken for 100 ms.
state_of() { awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null; }
switches_of() { awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }' "/proc/$1/status" 2>/dev/null; }
asleep_in_poll() {
    local pid nr timeout rest channel before
    pid=$(korvanel_pid)
    [ -n "$pid" ] || return 1
    if read -r nr _ _ timeout rest 2>/dev/null < "/proc/$pid/syscall" && [ "$nr" != running ]; then
        case "$(uname -m):$nr:$timeout" in
        x86_64:7:0xffffffff | x86_64:271:0x0 | aarch64:73:0x0) return 0 ;;
        x86_64:* | aarch64:*) return 1 ;;
        esac
    fi
    channel=$(cat "/proc/$pid/wchan" 2>/dev/null) || channel=0
    if [ -n "$channel" ] && [ "$channel" != 0 ]; then
        case $channel in *poll*) [ "$(state_of "$pid")" = S ]; return ;; *) return 1 ;; esac
    fi
    [ "$(state_of "$pid")" = S ] || return 1
    before=$(switches_of "$pid")
    sleep 0.1
    [ "$(state_of "$pid")" = S ] && [ "$(switches_of "$pid")" = "$before" ]
}
# wait_input [SECONDS]: until the pane's Korvanel waits for input.
wait_input() { poll_until "${1:-10}" asleep_in_poll; }
# wait_ask PATTERN [SECONDS]: until PATTERN is on the screen and the program
# waits for the answer.
wait_ask() { wait_for "$1" "${2:-10}" && wait_input "${2:-10}"; }
# keys_taken KEYS...: the keys sent, then until the pane's Korvanel has
# woken since and sleeps again: they were taken in the state the screen
# showed, before anything the test does next (a resize, say).
woken_since() { [ "$(switches_of "$1")" -gt "$2" ]; }
keys_taken() {
    local pid before
    pid=$(korvanel_pid)
    before=$(switches_of "$pid")
    [ -n "$before" ] || return 1
    keys "$@"
    poll_until 10 woken_since "$pid" "$before" && wait_input
}

# start_program [ENV...]: the program started from the pane's shell on a
# cleared screen, with the variables ENV (NAME='VALUE' words, as typed),
# once the screen of what ran before has gone; its pid in $pid: the shell's
# child running the binary, never the shell or tmux.
start_program() {
    pid=
    wait_alternate 0 || return 1
    keys clear Enter
    keys "${*:+$* }$KORVANEL" Enter
    wait_for 'F1 Help' 10 || return 1
    pid=$(korvanel_pid)
    [ -n "$pid" ] && [ "$(ps -o ppid= -p "$pid" | tr -d ' ')" = "$(pane_pid)" ]
}

# gone PID: the process PID has ended: it is no more, or it is a zombie a
# shell has not reaped yet (one that lost its job's terminal reaps it only
# at its next command).
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(state_of "$1")" = Z ]; }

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
    start_program "KORVANEL_DRIVES='$2'" || { fail "$1: main screen did not appear"; return 1; }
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
    wait_alternate 0 && [ "$(tty_settings)" = "$4" ] && pass "$1: terminal restored" \
        || fail "$1: terminal not restored"
}

# held_mid_copy PID PARTWAY...: PID stopped, and once the kernel shows it
# stopped the command PARTWAY... still finds the copy part-way: a signal sent
# now lands in its middle. A stop takes hold only when a system call in
# progress returns, so a copy seen part-way just before may have got to its
# end meanwhile; then the answer is false, and PID stays stopped for
# end_program. (Its shell has taken the terminal meanwhile: continued on
# its own, the program would stop again when it takes the terminal back.)
stopped() { [ "$(state_of "$1")" = T ]; }
held_mid_copy() {
    local pid=$1
    shift
    kill -STOP "$pid"
    poll_until 10 stopped "$pid" && "$@"
}

# A copy of BIG.BIN begun (start_copy_of_big CASE DRIVES SIZE LETTER) and
# held still in its middle (held_mid_copy with PARTWAY...), so that a signal
# sent now lands there: a copy that got to its end first goes again, three
# times at most, PREPARE run before each try. Sets seen=yes once one is
# held (its pid in $pid), else seen=no.
# Usage: hold_copy_part_way CASE DRIVES SIZE LETTER PREPARE PARTWAY...
hold_copy_part_way() {
    local label=$1 drives=$2 bytes=$3 letter=$4 prepare=$5 try
    shift 5
    seen=no
    for try in 1 2 3; do
        "$prepare"
        start_copy_of_big "$label" "$drives" "$bytes" "$letter" || return 0
        if poll_until 20 "$@" && held_mid_copy "$pid" "$@"; then
            seen=yes
            return 0
        fi
        end_program "$pid"
    done
}

# end_program PID: ended by a termination (continued, should it be
# stopped), and waited for.
end_program() {
    kill -TERM "$1" 2>/dev/null
    kill -CONT "$1" 2>/dev/null
    poll_until 60 gone "$1"
}

# A copy that was never seen part-way: said so, and the program PID ended.
# Usage: copy_never_seen CASE PID
copy_never_seen() {
    echo "skip: $1: the copy was never held part-way (too fast or did not start)"
    end_program "$2"
}

finish() {
    if [ "$FAILURES" -gt 0 ]; then
        echo "$FAILURES failure(s)" >&2
        exit 1
    fi
    exit 0
}
