#!/usr/bin/env bash
# Objective quality benchmark on real speech and real, mostly non-steady noise
# that the speech network was not trained on, mixed at 0, 5, 10 and 20 dB SNR:
# tq-denoise (Auto and Learned, each speech detector) against RNNoise 0.2 alone,
# Speex's preprocessor, sox's noisered and ffmpeg's afftdn. Prints Markdown
# tables (see quality.py for the measures and the material).
#   tools/quality/run.sh [build/bin/tq-denoise] [quality.py options, e.g. --only Tessal]
# Needs .deps/rnnoise (scripts/setup.sh); installs sox, libspeexdsp-dev and
# Debian's python3-numpy/-scipy/-soundfile if missing; downloads the source
# packages (about 550 MB, not installed) into .deps/quality.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
renderer="${1:-$root/build/bin/tq-denoise}"
cache="$root/.deps/quality"

missing=()
for p in sox libspeexdsp-dev ffmpeg libglib2.0-bin python3-numpy python3-scipy python3-soundfile; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$root/tools/quality/fetch.sh"

mkdir -p "$cache/bin"
cc -O2 -o "$cache/bin/rnnoise_denoise" "$root/tools/quality/rnnoise_denoise.c" \
    -I"$root/.deps/rnnoise/include" "$root/.deps/rnnoise/lib/librnnoise.a" -lm
cc -O2 -o "$cache/bin/speex_denoise" "$root/tools/quality/speex_denoise.c" -lspeexdsp -lm

exec /usr/bin/python3 "$root/tools/quality/quality.py" --renderer "$renderer" \
    --root "$cache/root" --bin "$cache/bin" --work "$cache/work" "${@:2}"
