#!/usr/bin/env bash
# The long sanitizer runs, kept out of the default test run:
#   scripts/sanitize.sh fuzz [RUNS]     libFuzzer on the saved-state reader, ASan + UBSan
#                                       (default 1,000,000 inputs), seeded with real saved states
#   scripts/sanitize.sh stress [SECS]   ThreadSanitizer: audio thread against message-thread
#                                       state saves and restores, parameters, learning, editor
# Each uses its own clang build folder (build-fuzz, build-tsan).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what="${1:?usage: sanitize.sh fuzz [RUNS] | stress [SECONDS]}"
"$root/scripts/setup.sh"

configure() {
    local dir="$1" flags="$2" option="$3"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        launcher=()
        command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
            -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
            -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
            "-D$option=ON"
    fi
}

case "$what" in
    fuzz)
        runs="${2:-1000000}"
        dir="$root/build-fuzz"
        configure "$dir" "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer" TQ_FUZZ
        cmake --build "$dir" -j "${TQ_JOBS:-$(nproc)}" --target tq-state-fuzz tq-denoise
        seeds="$dir/fuzz-seeds"
        mkdir -p "$seeds"
        # Real saved states: defaults, settings, a learned picture, lower-case root, dark theme.
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        ffmpeg -v error -y -f lavfi -i "anoisesrc=color=pink:amplitude=0.05:duration=3:sample_rate=48000" "$work/noise.wav"
        export ASAN_OPTIONS=detect_leaks=0
        "$dir/bin/tq-denoise" --save-state "$seeds/default.state" "$work/noise.wav" "$work/out.wav" >/dev/null
        "$dir/bin/tq-denoise" --reduce 80 --voice 40 --focus 1,2,3,4,-4,-3,-2,-1 --engine rnnoise \
            --save-state "$seeds/settings.state" "$work/noise.wav" "$work/out.wav" >/dev/null
        "$dir/bin/tq-denoise" --learn-from "$work/noise.wav" --save-state "$seeds/learned.state" \
            "$work/noise.wav" "$work/out.wav" >/dev/null
        /usr/bin/python3 - "$seeds" <<'PY'
import struct, sys, os
seeds = sys.argv[1]
def container(xml):
    b = xml.encode()
    return struct.pack("<II", 0x21324356, len(b)) + b + b"\0"
open(os.path.join(seeds, "lower.state"), "wb").write(container('<?xml version="1.0"?><state darkMode="1"><PARAM id="reduce" value="12"/></state>'))
open(os.path.join(seeds, "profile.state"), "wb").write(container('<?xml version="1.0"?><STATE profile="AAAA=="/>'))
PY
        mkdir -p "$dir/fuzz-corpus"
        # A single input taking over ten seconds counts as a finding (a host would hang).
        "$dir/bin/tq-state-fuzz" -runs="$runs" -timeout=10 -max_len=40000 -print_final_stats=1 "$dir/fuzz-corpus" "$seeds"
        ;;
    stress)
        secs="${2:-60}"
        dir="$root/build-tsan"
        configure "$dir" "-fsanitize=thread -fno-omit-frame-pointer" TQ_STRESS
        cmake --build "$dir" -j "${TQ_JOBS:-$(nproc)}" --target tq-stress
        # With a display the stress also opens and closes the editor.
        if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then run=(xvfb-run -a); else run=(); fi
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "${run[@]}" "$dir/bin/tq-stress" "$secs"
        ;;
    *)
        echo "usage: sanitize.sh fuzz [RUNS] | stress [SECONDS]" >&2
        exit 2
        ;;
esac
