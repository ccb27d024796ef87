#!/usr/bin/env bash
# Downloads (never installs) the Debian packages the quality benchmark takes its
# speech and noise from, and unpacks each into .deps/quality/root/<package>.
# Packages the training data script already downloaded are taken from its
# cache. Bookworm packages come through the system's apt configuration;
# blanket (only in newer suites) through a private apt configuration under
# .deps/quality/apt, the way training/fetch_data.sh gets it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cache="$root/.deps/quality"
debs="$cache/debs"
unpacked="$cache/root"
apt_dir="$cache/apt"
training_debs="$root/training/data/cache/debs"
mkdir -p "$debs" "$unpacked"

log() { printf '[quality] %s\n' "$*" >&2; }

bookworm_packages=(
    asterisk-core-sounds-ru-g722 tuxpaint-stamps-default kajongg
    ufoai-sound lincity-ng-data sonic-pi-samples nexuiz-data
)
private_packages=(blanket)

source "$root/scripts/system-mirror.sh"

have_deb() {
    ls "$debs/$1"_*.deb >/dev/null 2>&1 && return 0
    local from
    from=$(ls "$training_debs/$1"_*.deb 2>/dev/null | head -n1) || true
    [ -n "$from" ] && ln -sf "$from" "$debs/" && return 0
    return 1
}

missing=()
for p in "${bookworm_packages[@]}"; do have_deb "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    if ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
        log "refreshing the system's package lists"
        apt-get update -qq
    fi
    log "downloading: ${missing[*]}"
    (cd "$debs" && apt-get download "${missing[@]}")
fi

missing=()
for p in "${private_packages[@]}"; do have_deb "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    sid_download "$apt_dir" "$debs" "${missing[@]}"
fi

for deb in "$debs"/*.deb; do
    name=$(basename "$deb" .deb)
    name=${name%%_*}
    [ -f "$unpacked/$name/.complete" ] && continue
    log "unpacking $name"
    rm -rf "${unpacked:?}/$name"
    mkdir -p "$unpacked/$name"
    dpkg-deb -x "$deb" "$unpacked/$name"
    dpkg-deb -f "$deb" Version > "$unpacked/$name/.complete"
done
