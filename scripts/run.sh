#!/usr/bin/env bash
# Sets up, builds and runs the renderer. With no arguments it renders the demo:
# out/demo/noisy-speech.wav (made by make-demo.sh) into out/demo/noisy-speech-cleaned.wav.
# With arguments they go to tq-denoise as they are (see tq-denoise --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" >/dev/null
renderer="${TQ_BUILD_DIR:-$root/build}/bin/tq-denoise"

if [ $# -gt 0 ]; then
    exec "$renderer" "$@"
fi

demo="$root/out/demo"
"$root/scripts/make-demo.sh" "$demo/noisy-speech.wav"
"$renderer" "$demo/noisy-speech.wav" "$demo/noisy-speech-cleaned.wav"
echo "cleaned demo: $demo/noisy-speech-cleaned.wav"
