#!/usr/bin/env bash
# Fetches the speech and noise recordings used to train Tessal from Debian's
# packages and unpacks them (without installing anything) under
# training/data/cache. Bookworm packages come through the system's normal apt
# configuration; blanket is only in newer suites and comes through a private
# apt configuration kept under the cache folder. A second run downloads nothing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="$here/data/cache"
debs="$cache/debs"
root="$cache/root"
apt_dir="$cache/apt"
mkdir -p "$debs" "$root"

log() { printf '[fetch] %s\n' "$*" >&2; }

bookworm_packages=(
    asterisk-core-sounds-en-g722 asterisk-core-sounds-es-g722
    asterisk-core-sounds-fr-g722 asterisk-core-sounds-it-g722
    asterisk-core-sounds-ru-g722
    tuxpaint-stamps-default klettres-data ktuberling-data kajongg
    nexuiz-data hedgewars-data
    ufoai-sound lincity-ng-data sonic-pi-samples bucklespring-data
)
private_packages=(blanket)

# The Debian mirror the system already uses, read from its deb822 .sources
# files or from sources.list.
source "$here/../scripts/system-mirror.sh"

have_deb() { ls "$debs/$1"_*.deb >/dev/null 2>&1; }

fetch_bookworm() {
    local missing=()
    for p in "${bookworm_packages[@]}"; do have_deb "$p" || missing+=("$p"); done
    [ ${#missing[@]} -eq 0 ] && return
    if ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
        log "refreshing the system's package lists"
        apt-get update -qq
    fi
    log "downloading: ${missing[*]}"
    (cd "$debs" && apt-get download "${missing[@]}")
}

fetch_private() {
    local missing=()
    for p in "${private_packages[@]}"; do have_deb "$p" || missing+=("$p"); done
    [ ${#missing[@]} -eq 0 ] && return
    sid_download "$apt_dir" "$debs" "${missing[@]}"
}

unpack() {
    for deb in "$debs"/*.deb; do
        local name
        name=$(basename "$deb" .deb)
        name=${name%%_*}
        [ -f "$root/$name/.complete" ] && continue
        log "unpacking $name"
        rm -rf "$root/$name"
        mkdir -p "$root/$name"
        dpkg-deb -x "$deb" "$root/$name"
        dpkg-deb -f "$deb" Version > "$root/$name/.complete"
    done
}

fetch_bookworm
fetch_private
unpack
log "sources unpacked under $root"
