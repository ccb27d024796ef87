#!/usr/bin/env bash
# Objective quality benchmark: speech and noise the speech network was not
# trained on, mixed at 0, 5, 10 and 20 dB SNR, rendered by tq-denoise (Auto and
# Learned, each engine) and by ffmpeg's afftdn filter for comparison.
#   tools/quality/run.sh [build/bin/tq-denoise]
# Speech: Russian voice prompts of asterisk-core-sounds-ru-g722 (a speaker held
# out of training). Noise: the steady ambient loops of nexuiz-data (fan,
# generator, hum, static), a package the training does not use. Both are
# downloaded (not installed) into .deps/quality.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
renderer="${1:-$root/build/bin/tq-denoise}"
cache="$root/.deps/quality"
mkdir -p "$cache/debs" "$cache/root"

need=()
for p in asterisk-core-sounds-ru-g722 nexuiz-data; do
    ls "$cache/debs/${p}"_*.deb >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    (cd "$cache/debs" && apt-get download "${need[@]}")
fi
if [ ! -f "$cache/root/.unpacked" ]; then
    for deb in "$cache"/debs/*.deb; do dpkg-deb -x "$deb" "$cache/root"; done
    touch "$cache/root/.unpacked"
fi
if [ ! -d "$cache/ambient" ]; then
    pk3=$(find "$cache/root" -name 'data*.pk3' | head -n1)
    mkdir -p "$cache/ambient.tmp"
    /usr/bin/python3 - "$pk3" "$cache/ambient.tmp" <<'PY'
import sys, zipfile, os
pk3, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(pk3) as z:
    for name in z.namelist():
        if name.startswith("sound/ambient/") and name.lower().endswith((".wav", ".ogg")):
            with open(os.path.join(out, os.path.basename(name)), "wb") as f:
                f.write(z.read(name))
PY
    mv "$cache/ambient.tmp" "$cache/ambient"
fi

exec /usr/bin/python3 "$root/tools/quality/quality.py" --renderer "$renderer" \
    --speech "$(find "$cache/root" -type d -path '*sounds/ru*' | head -n1)" \
    --noise "$cache/ambient" --work "$cache/work" "${@:2}"
