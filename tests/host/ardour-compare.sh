#!/usr/bin/env bash
# Renders a test file through the built VST3 inside Ardour 7, headless, on a
# stereo track and on a mono track, and compares each export with tq-denoise's
# render of the same file and settings. Ardour compensates the plug-in's
# latency, and the renderer is given the silence Ardour plays through the
# plug-in before the file starts, so the two must agree to within 1e-4.
#
# Usage: tests/host/ardour-compare.sh [BUILD_DIR]
# Needs Debian bookworm's `ardour` package (ardour7-lua, ardour7-export). Slow
# and heavy, so it is not part of the default test run. Everything Ardour
# writes (configuration, plug-in cache, session) stays in a temporary folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bundle="$build/TQDeNoise_artefacts/Release/VST3/TQ De-Noise.vst3"
renderer="$build/bin/tq-denoise"
py=/usr/bin/python3
rate=44100
seconds=4
latency=2048
# Ardour 7's export runs the plug-in on silence before the file reaches it: at
# this rate and the dummy backend's 1024-sample periods, 92 periods and one of
# 768 samples (94,976 samples) after the plug-in is activated, on a stereo and
# on a mono track alike. Counted by a build of the plug-in that logged, from
# its last prepareToPlay, the samples processed up to the first non-zero one
# (the test file's first sample is not zero); the same in repeated runs.
# The renderer is given the same silence first.
preroll=94976

for tool in ardour7-lua ardour7-export /usr/lib/ardour7/ardour-vst3-scanner; do
    command -v "$tool" >/dev/null 2>&1 || { echo "ardour-compare: $tool not found (apt-get install ardour)" >&2; exit 2; }
done
[ -d "$bundle" ] || { echo "ardour-compare: no VST3 bundle at $bundle (build first)" >&2; exit 2; }
[ -x "$renderer" ] || { echo "ardour-compare: no renderer at $renderer (build first)" >&2; exit 2; }

work="$(mktemp -d /tmp/tq-ardour.XXXXXX)"
[ -n "${TQ_KEEP_ARDOUR_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
# Ardour looks for VST3 bundles in ~/.vst3 among other places.
ln -s "$bundle" "$HOME/.vst3/TQ De-Noise.vst3"

log() { printf '[ardour-compare] %s\n' "$*" >&2; }

# Ardour's VST3 scanner: Ardour only loads plug-ins it finds in this cache.
log "scanning the bundle with Ardour's VST3 scanner"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/TQ De-Noise.vst3" \
    >"$work/scan.log" 2>&1 || { cat "$work/scan.log" >&2; exit 1; }

# A session in DIR with one track of CHANNELS channels (1 or 2) playing the
# test file through the plug-in, exported to DIR/ardour.wav.
make_session_and_export() {
    local dir="$1" channels="$2"
    mkdir -p "$dir"

    # 1. The test file: speech-like sound over steady noise, float WAV.
    "$py" - "$dir/input.wav" "$rate" "$seconds" "$channels" <<'PY'
import math, random, struct, sys
path, rate, seconds, channels = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
n = int(rate * seconds)
rng = random.Random(5)
frames = bytearray()
low = [0.0, 0.0]
phase = 0.0
for i in range(n):
    t = i / rate
    f0 = 140.0 + 40.0 * math.sin(2 * math.pi * 0.7 * t)
    phase += 2 * math.pi * f0 / rate
    voiced = 0.0
    for h in range(1, 13):
        fh = h * f0
        formant = 1.0 / (1.0 + ((fh - 700.0) / 400.0) ** 2) + 0.5 / (1.0 + ((fh - 1800.0) / 500.0) ** 2)
        voiced += formant * math.sin(h * phase)
    out = []
    for c in range(channels):
        low[c] += 0.02 * (rng.gauss(0, 1) - low[c])
        env = max(0.0, math.sin(2 * math.pi * 2.1 * t + 0.5 * c))
        out.append(0.004 * rng.gauss(0, 1) + 0.05 * low[c] + 0.12 * env * env * voiced * (1.0 if c == 0 else 0.8))
    frames += struct.pack('<%df' % channels, *out)
fmt = struct.pack('<HHIIHH', 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
fact = struct.pack('<I', n)
body = b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'fact' + struct.pack('<I', 4) + fact \
     + b'data' + struct.pack('<I', len(frames)) + bytes(frames)
with open(path, 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 4 + len(body)) + b'WAVE' + body)
PY

    # 2. A session with one track and the plug-in, on the dummy backend.
    log "$channels-channel track: building the session"
    cat > "$dir/build.lua" <<LUA
ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
local s = create_session("$dir/session", "compare", $rate)
assert(s, "cannot create the session")
local tracks = s:new_audio_track($channels, $channels, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local p = ARDOUR.LuaAPI.new_plugin(s, "TQ De-Noise", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "Ardour did not find the TQ De-Noise VST3")
assert(track:add_processor_by_index(p, 0, nil, true) == 0, "cannot insert the plug-in")
local insert = p:to_insert()
print("instances " .. insert:get_count())
local plugin = insert:plugin(0)
local wanted = { ["Reduction"] = 0.8, ["Voice"] = 0.3 }
local n = 0
for i = 0, plugin:parameter_count() - 1 do
  local label = plugin:parameter_label(i)
  if wanted[label] ~= nil then
    local which = -1
    for j = 0, plugin:parameter_count() - 1 do
      local id, found = plugin:nth_parameter(j, true)
      if found and id == i then which = j end
    end
    assert(ARDOUR.LuaAPI.set_plugin_insert_param(insert, which, wanted[label]), "cannot set " .. label)
    print("set " .. label .. " (" .. i .. ") to " .. wanted[label] .. ", reads " .. ARDOUR.LuaAPI.get_plugin_insert_param(insert, which, true))
    n = n + 1
  end
end
assert(n == 2, "parameters not found")
print("latency " .. p:signal_latency())
s:save_state("", false, false, false, false, false)
close_session()
LUA
    timeout 600 ardour7-lua "$dir/build.lua" >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; exit 1; }
    grep -E '^(instances|set|latency)' "$dir/build.log" >&2 || true
    grep -qx "latency $latency" "$dir/build.log" || { log "expected a latency of $latency samples"; exit 1; }
    # Ardour runs a plug-in whose buses match the track as one instance; two
    # instances on a stereo track would each hear one channel.
    grep -qx 'instances 1' "$dir/build.log" || { log "expected one plug-in instance on the track"; exit 1; }

    # 3. Ardour's headless Lua cannot import audio: place the file and write its
    #    sources, the region on the track's playlist and the session range into
    #    the session file.
    "$py" - "$dir/session" compare "$dir/input.wav" "$rate" "$channels" <<'PY'
import os, shutil, struct, sys
import xml.etree.ElementTree as ET
folder, name, wav, rate, channels = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
with open(wav, 'rb') as f:
    data = f.read()
frames = (len(data) - data.index(b'data') - 8) // (4 * channels)
audio = os.path.join(folder, 'interchange', os.path.basename(folder), 'audiofiles')
os.makedirs(audio, exist_ok=True)
shutil.copy(wav, os.path.join(audio, 'input.wav'))

superclock = 282240000
def pos(samples):
    return 'a%d' % (samples * superclock // rate)

path = os.path.join(folder, name + '.ardour')
tree = ET.parse(path)
session = tree.getroot()
ids = [int(e.get('id')) for e in session.iter() if (e.get('id') or '').isdigit()]
next_id = max(ids + [int(session.get('id-counter', '0'))]) + 100
def new_id():
    global next_id
    next_id += 1
    return str(next_id)

sources = session.find('Sources')
source_ids = []
for channel in range(channels):
    sid = new_id()
    ET.SubElement(sources, 'Source', {'name': 'input.wav', 'type': 'audio', 'flags': '', 'id': sid,
                                      'captured-for': '', 'channel': str(channel), 'origin': '', 'gain': '1'})
    source_ids.append(sid)

def region(rid, whole):
    attrs = {'name': 'input', 'muted': '0', 'opaque': '1', 'locked': '0', 'video-locked': '0', 'automatic': '0',
             'whole-file': '1' if whole else '0', 'import': '0', 'external': '0', 'sync-marked': '0',
             'left-of-split': '0', 'right-of-split': '0', 'hidden': '0', 'position-locked': '0',
             'valid-transients': '0', 'start': pos(0), 'length': pos(frames) + '@' + pos(0), 'position': pos(0),
             'sync-position': pos(0), 'ancestral-start': pos(0), 'ancestral-length': pos(frames) + '@' + pos(0),
             'stretch': '1', 'shift': '1', 'layering-index': '0', 'envelope-active': '0',
             'default-fade-in': '0', 'default-fade-out': '0', 'fade-in-active': '0', 'fade-out-active': '0',
             'scale-amplitude': '1', 'id': rid, 'type': 'audio', 'first-edit': 'nothing', 'channels': str(channels)}
    for c, sid in enumerate(source_ids):
        attrs['source-%d' % c] = sid
        attrs['master-source-%d' % c] = sid
    return attrs

ET.SubElement(session.find('Regions'), 'Region', region(new_id(), True))
route = next(r for r in session.iter('Route') if r.get('name') == 'Voice')
playlist = next(p for p in session.iter('Playlist') if p.get('id') == route.get('audio-playlist'))
ET.SubElement(playlist, 'Region', region(new_id(), False))

# The track plays only the file: its inputs (the dummy backend's capture
# ports) are disconnected, so the plug-in hears nothing else before the export.
for io in route.iter('IO'):
    if io.get('direction') == 'Input':
        for port in io.iter('Port'):
            for connection in list(port.findall('Connection')):
                port.remove(connection)

locations = session.find('Locations')
ET.SubElement(locations, 'Location', {'id': new_id(), 'name': 'session', 'start': pos(0), 'end': pos(frames),
                                      'flags': 'IsSessionRange', 'locked': '0', 'timestamp': '0', 'cue': '0'})
session.set('id-counter', str(next_id + 1))
tree.write(path, encoding='UTF-8', xml_declaration=True)
PY

    # 4. Export the session range through the master bus as float WAV.
    log "$channels-channel track: exporting with ardour7-export"
    # Now and then, on a busy machine, ardour7-export stalls right at the
    # start of the export and never ends; such a run is stopped and retried.
    local try rc
    for try in 1 2 3; do
        rc=0
        timeout 120 ardour7-export -b float -s "$rate" -o "$dir/ardour.wav" "$dir/session" compare \
            >"$dir/export.log" 2>&1 || rc=$?
        [ "$rc" -eq 0 ] && break
        if [ "$rc" -ne 124 ] || [ "$try" -eq 3 ]; then
            cat "$dir/export.log" >&2
            exit 1
        fi
        log "$channels-channel track: ardour7-export stalled; trying again"
    done
}

# One comparison on a track of the given channel count (1 or 2).
compare_track() {
    local channels="$1"
    local dir="$work/track$channels"
    make_session_and_export "$dir" "$channels"

    # 5. The reference: the same file after the silence Ardour plays through
    #    the plug-in before it, rendered, with that stretch taken off again.
    "$py" - "$dir/input.wav" "$dir/renderer-input.wav" "$preroll" <<'PY'
import struct, sys
src, dst, zeros = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(src, 'rb') as f:
    data = f.read()
fmt_at, data_at = data.index(b'fmt '), data.index(b'data')
channels = struct.unpack('<H', data[fmt_at + 10:fmt_at + 12])[0]
samples = data[data_at + 8:]
padded = bytes(4 * channels * zeros) + samples
fmt = data[fmt_at:fmt_at + 24]
fact = b'fact' + struct.pack('<I', 4) + struct.pack('<I', len(padded) // (4 * channels))
body = fmt + fact + b'data' + struct.pack('<I', len(padded)) + padded
with open(dst, 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 4 + len(body)) + b'WAVE' + body)
PY
    log "$channels-channel track: rendering with tq-denoise after $preroll samples of silence"
    "$renderer" --reduce 80 --voice 30 "$dir/renderer-input.wav" "$dir/renderer.wav" >/dev/null

    # 6. Compare sample for sample. The master bus is stereo: a mono track
    #    reaches its left channel only.
    "$py" - "$dir/renderer.wav" "$dir/ardour.wav" "$preroll" "$channels" <<'PY' || status=1
import struct, sys
def read(path):
    with open(path, 'rb') as f:
        data = f.read()
    i, fmt, frames = 12, None, None
    while i < len(data):
        cid, size = data[i:i + 4], struct.unpack('<I', data[i + 4:i + 8])[0]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', data[i + 8:i + 24])
        elif cid == b'data':
            body = data[i + 8:i + 8 + size]
            break
        i += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    # Plain IEEE float (3) or the extensible header (0xFFFE) that Ardour may write.
    assert tag in (3, 0xFFFE) and bits == 32, '%s: format %d, %d bits; expected 32-bit float' % (path, tag, bits)
    values = struct.unpack('<%df' % (len(body) // 4), body)
    return channels, rate, [values[c::channels] for c in range(channels)]
preroll, track = int(sys.argv[3]), int(sys.argv[4])
rc, rr, ref = read(sys.argv[1])
ac, ar, daw = read(sys.argv[2])
ref = [ch[preroll:] for ch in ref]
print('%d-channel track: renderer %d channels, %d samples; Ardour %d channels, %d samples'
      % (track, rc, len(ref[0]), ac, len(daw[0])))
ok = rc == track and ac >= track and len(ref[0]) == len(daw[0])
worst, at = 0.0, -1
for c in range(min(rc, ac)):
    for i in range(min(len(ref[c]), len(daw[c]))):
        d = abs(ref[c][i] - daw[c][i])
        if d > worst:
            worst, at = d, i
peak = max(abs(v) for ch in ref for v in ch)
print('%d-channel track: maximum sample difference %.9g (at sample %d; signal peak %.4f)' % (track, worst, at, peak))
sys.exit(0 if ok and worst < 1e-4 else 1)
PY
}

status=0
compare_track 2
compare_track 1
exit $status
