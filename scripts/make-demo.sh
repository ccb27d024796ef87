#!/usr/bin/env bash
# Makes the demo input: a few English voice prompts from Debian's
# asterisk-core-sounds-en-g722 (16 kHz G.722), joined with pauses and mixed
# with steady room noise (pink noise and a little mains hum), 48 kHz mono.
set -euo pipefail

out="${1:?usage: make-demo.sh OUTPUT.wav}"
sounds=/usr/share/asterisk/sounds/en_US_f_Allison
prompts=(conf-onlyperson vm-intro conf-waitforleader vm-nomore)
[ -f "$out" ] && exit 0
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=()
filter=""
i=0
for p in "${prompts[@]}"; do
    f="$sounds/$p.g722"
    [ -f "$f" ] || continue
    inputs+=(-f g722 -i "$f")
    filter+="[$i:a]aresample=48000,apad=pad_dur=0.8[s$i];"
    i=$((i + 1))
done
[ "$i" -gt 0 ] || { echo "make-demo: no voice prompts in $sounds (run scripts/setup.sh)" >&2; exit 1; }

concat=""
for ((k = 0; k < i; k++)); do concat+="[s$k]"; done
filter+="${concat}concat=n=$i:v=0:a=1,adelay=1000|1000,apad=pad_dur=1[speech];"
# Room noise: pink noise at about -42 dBFS RMS plus a 50 Hz hum with two harmonics.
filter+="anoisesrc=color=pink:amplitude=0.012:sample_rate=48000:seed=42[pink];"
filter+="sine=frequency=50:sample_rate=48000,volume=0.004[h1];"
filter+="sine=frequency=150:sample_rate=48000,volume=0.002[h3];"
filter+="[pink][h1][h3]amix=inputs=3:normalize=0[noise];"
filter+="[speech][noise]amix=inputs=2:duration=first:normalize=0[out]"

ffmpeg -v error -y "${inputs[@]}" -filter_complex "$filter" -map "[out]" -ac 1 -ar 48000 -c:a pcm_s16le "$work/demo.wav"
mv "$work/demo.wav" "$out"
echo "made $out"
