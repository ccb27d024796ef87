#!/usr/bin/env bash
# Reproduces Tessal's weights from a fresh clone, end to end:
#   fetch the Debian packages -> decode the sources -> build mixture shards ->
#   train -> export plugin/data/tessal_weights.bin -> evaluate against RNNoise.
# Settings through the environment (defaults are those of the last run in the
# chain that made the committed weights; with them a run goes on from those):
#   FEATURES=numpy|cpp  feature code (cpp runs the product's tq-features program)
#   TQ_FEATURES=path    that program (default build/tools/tq-features)
#   MINUTES=80          training wall-time budget
#   SHARDS=200          training shards of 40 eight-second mixtures each
#   INIT=path|none      weights a fresh run starts from (default: the last run's
#                       weights in training/resume/ when a run did not win its
#                       place in the product, else the committed
#                       plugin/data/tessal_weights.bin, so each run adds to the
#                       last; none = random weights)
#   LR=3e-4             initial learning rate
#   LR_END=1e-4         learning rate at the end of its decay
#   ENGINE_WEIGHT=10    weight of the Auto-mode stand-in's output error (train.py --engine-weight)
#   AVERAGE_FROM=0.5    share of the budget after which the weights are averaged (1 = no mean)
#   SEED=20270106       the run's random seed
#   TEMPER_GAIN=2       divides the starting weights' gain-head logits (train.py --temper-gain)
#   TEMPER_VAD=1        divides the starting voice-activity weights (train.py --temper-vad)
#   NONSPEECH=0.97      share of non-speech frames calibration keeps below the 0.9 threshold
# Shards are written by two background workers while training runs; the trainer
# takes up new shards at each pass over the data. Logs go to training/logs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
py=/usr/bin/python3
features="${FEATURES:-numpy}"
minutes="${MINUTES:-80}"
shards="${SHARDS:-200}"
resume="$here/resume/tessal_weights.bin"
[ -f "$resume" ] || resume="$here/../plugin/data/tessal_weights.bin"
init="${INIT:-$resume}"
lr="${LR:-3e-4}"
lr_end="${LR_END:-1e-4}"
engine_weight="${ENGINE_WEIGHT:-10}"
average_from="${AVERAGE_FROM:-0.5}"
seed="${SEED:-20270106}"
temper_gain="${TEMPER_GAIN:-2}"
temper_vad="${TEMPER_VAD:-1}"
nonspeech="${NONSPEECH:-0.97}"
init_args=()
[ "$init" = none ] || init_args=(--init-from "$init" --temper-gain "$temper_gain" --temper-vad "$temper_vad")
tool="${TQ_FEATURES:-$here/../build/tools/tq-features}"
mkdir -p logs

# Debian's torch links the generic BLAS; without an optimised one installed
# (OpenBLAS, OpenMP build, so torch's thread setting holds) training runs
# about twenty times slower.
if ! $py -c 'import torch, numpy, scipy, soundfile' 2>/dev/null || \
   ! dpkg-query -W -f='${Status}' libopenblas0-openmp 2>/dev/null | grep -q "install ok installed"; then
    apt-get install -y -qq --no-install-recommends python3-torch python3-numpy python3-scipy python3-soundfile \
        libopenblas0-openmp
fi
command -v ffmpeg >/dev/null && command -v gresource >/dev/null || \
    apt-get install -y -qq --no-install-recommends ffmpeg libglib2.0-bin

./fetch_data.sh
[ -f data/audio/sources.json ] || $py prepare_sources.py | tee logs/prepare.log

# Shards and calibration mixtures made by an older mixture builder are made again.
stamp="$(cat make_data.py features.py | sha1sum | cut -c1-16)"
if [ "$(cat data/shards/made_by 2>/dev/null)" != "$stamp" ]; then
    rm -f data/shards/*.npz data/calib/*.npz
fi
mkdir -p data/shards
echo "$stamp" > data/shards/made_by

half=$(( (shards + 1) / 2 ))
nice $py make_data.py --split train --first 0 --count "$half" --features "$features" --tool "$tool" > logs/data_train_a.log 2>&1 &
a=$!
nice $py make_data.py --split train --first "$half" --count $(( shards - half )) --features "$features" --tool "$tool" > logs/data_train_b.log 2>&1 &
b=$!
# Let the first shards appear before training starts.
while ! ls data/shards/train_*.npz >/dev/null 2>&1; do sleep 10; done
nice -n 5 $py make_data.py --split valid --first 0 --count 2 --keep-audio --features "$features" --tool "$tool" > logs/data_valid.log 2>&1 &
v=$!
$py train.py --minutes "$minutes" --batch 16 --seq 125 --lr "$lr" --lr-end "$lr_end" --valid-every 15 "${init_args[@]}" \
    --vad-weight 3 --vad-pos-weight 4 --engine-weight "$engine_weight" --average-from "$average_from" \
    --average-every 20 --seed "$seed" | tee logs/train.log
wait $a $b $v
# Calibrate the voice-activity head on fresh mixtures of training speakers and
# make the band gains more decisive (the scale and offset were chosen on the
# quality benchmark's development set). The calibration shards are numbered
# past the training shards, so none of their mixtures was trained on.
calib_first=$(( shards > 200 ? shards : 200 ))
$py make_data.py --split train --first "$calib_first" --count 2 --per-shard 30 --features "$features" --tool "$tool" \
    --out data/calib > logs/data_calib.log 2>&1
# The weights' mean over the run's last part when the run averages, else the last weights.
trained=data/checkpoints/final.pt
awk -v f="$average_from" 'BEGIN { exit !(f < 1) }' && trained=data/checkpoints/average.pt
$py calibrate.py "$trained" data/checkpoints/final_cal.pt --shards data/calib \
    --count 2 --nonspeech-below "$nonspeech" --gain-scale 2 --gain-bias 1 | tee logs/calibrate.log
$py export.py --ckpt data/checkpoints/final_cal.pt \
    --command "training/run.sh (FEATURES=$features MINUTES=$minutes SHARDS=$shards INIT=${INIT:-${init#"$here"/}} LR=$lr LR_END=$lr_end ENGINE_WEIGHT=$engine_weight AVERAGE_FROM=$average_from SEED=$seed TEMPER_GAIN=$temper_gain TEMPER_VAD=$temper_vad NONSPEECH=$nonspeech)"
$py evaluate.py | tee logs/evaluate.log
