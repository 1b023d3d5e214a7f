# transfer_lib.sh: what the transfer benchmarks that mount file systems of
# their own share. Sourced, never run.
#
# kv_in_private_namespace SCRIPT [BUILD_DIR]: outside, builds the headless
# transfer benchmark (Release, in BUILD_DIR or a temporary directory) where
# it is missing, and runs SCRIPT again in a private mount namespace (root;
# exits 0 with a message where that is refused); inside, sets TRANSFER to
# the benchmark and returns.
say() { printf '%s\n' "$*" >&2; }

kv_in_private_namespace() {
    local script=$1 build=${2:-}
    if [ -n "${KV_INSIDE_NAMESPACE:-}" ]; then
        TRANSFER="$build/bench/korvanel-bench-transfer"
        return 0
    fi
    local repo
    repo=$(cd "$(dirname "$script")/.." && pwd)
    if [ -z "$build" ]; then
        build=$(mktemp -d -t kvbuild.XXXXXX)
        trap 'rm -rf "$build"' EXIT
    fi
    if [ ! -x "$build/bench/korvanel-bench-transfer" ]; then
        say "building Korvanel (Release) in $build"
        cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$build" --target korvanel-bench-transfer >/dev/null
    fi
    build=$(cd "$build" && pwd)
    if ! unshare -m --propagation private true 2>/dev/null; then
        say "no private mount namespace here (root needed): skipped"
        exit 0
    fi
    KV_INSIDE_NAMESPACE=1 unshare -m --propagation private "$script" "$build"
    exit $?
}
