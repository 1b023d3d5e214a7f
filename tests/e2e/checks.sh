# checks.sh: what the e2e scripts without a terminal share: a temporary
# directory $WORK removed at the end, pass and fail lines, and finish,
# which ends the script with status 1 when anything failed.
# Usage: source this file, then use $WORK, pass, fail, finish.

set -u
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-check.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FAILURES=0

fail() { echo "FAIL: $*" >&2; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }

finish() {
    if [ "$FAILURES" -gt 0 ]; then
        echo "$FAILURES failure(s)" >&2
        exit 1
    fi
    exit 0
}
