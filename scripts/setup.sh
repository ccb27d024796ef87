#!/usr/bin/env bash
# Installs everything TQ De-Noise needs to build and test on Debian 12:
#  - the toolchain and JUCE's Linux build dependencies from bookworm,
#  - JUCE 8 as Debian's source package (trixie), unpacked with Debian's patches,
#  - RNNoise 0.2 as Debian's static development package (sid).
# Newer suites are reached through a private apt configuration under .deps/apt;
# the system's own apt sources are only read, never changed. Downloads are
# cached under .deps, so a second run downloads nothing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/.deps"
apt_dir="$deps/apt"
juce_version="8.0.6+ds-2"
rnnoise_version="0.2+ds-1"

log() { printf '[setup] %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

bookworm_packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev ccache clang-format
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libgl-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth ffmpeg fonts-urw-base35 fonts-liberation2
    asterisk-core-sounds-en-g722
)

install_bookworm() {
    local missing=()
    for p in "${bookworm_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        log "system packages already installed"
        return
    fi
    log "installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

source "$root/scripts/system-mirror.sh"

apt_opts=()
private_apt() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc"
    local mirror keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    mirror=$(system_mirror)
    cat > "$apt_dir/etc/sources.list" <<SRC
deb-src [signed-by=$keyring] $mirror trixie main
deb [signed-by=$keyring] $mirror sid main
SRC
    apt_opts=(
        -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
        -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root"
    )
    # Refresh the private lists at most once a day.
    if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*_Sources*' -mtime -1 2>/dev/null)" ]; then
        log "updating the private package lists (trixie sources, sid binaries)"
        apt-get "${apt_opts[@]}" update -qq
    fi
}

fetch_juce() {
    local dest="$deps/juce"
    if [ -f "$dest/.complete" ] && [ "$(cat "$dest/.complete")" = "$juce_version" ]; then
        log "JUCE $juce_version already unpacked"
        return
    fi
    private_apt
    log "fetching JUCE $juce_version source package"
    local work="$deps/juce-src-download"
    mkdir -p "$work"
    # apt-get source verifies the signed .dsc and applies Debian's patches.
    if ! ls "$work"/juce_*.dsc >/dev/null 2>&1; then
        (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "juce=$juce_version")
    fi
    rm -rf "$dest" "$work"/juce-8*/
    # The files were checked against the signed archive index by apt-get.
    (cd "$work" && dpkg-source -x juce_*.dsc juce-tree >/dev/null 2>&1)
    mv "$work/juce-tree" "$dest"
    printf '%s\n' "$juce_version" > "$dest/.complete"
}

fetch_rnnoise() {
    local dest="$deps/rnnoise"
    if [ -f "$dest/.complete" ] && [ "$(cat "$dest/.complete")" = "$rnnoise_version" ]; then
        log "RNNoise $rnnoise_version already unpacked"
        return
    fi
    private_apt
    log "fetching librnnoise-dev $rnnoise_version"
    local work="$deps/rnnoise-download"
    mkdir -p "$work"
    if ! ls "$work"/librnnoise-dev_*.deb >/dev/null 2>&1; then
        (cd "$work" && apt-get "${apt_opts[@]}" download "librnnoise-dev=$rnnoise_version")
    fi
    rm -rf "$dest"
    mkdir -p "$dest"
    dpkg-deb -x "$work"/librnnoise-dev_*.deb "$dest/root"
    mkdir -p "$dest/include" "$dest/lib"
    cp "$(find "$dest/root" -name rnnoise.h | head -n1)" "$dest/include/"
    cp "$(find "$dest/root" -name librnnoise.a | head -n1)" "$dest/lib/"
    printf '%s\n' "$rnnoise_version" > "$dest/.complete"
}

main() {
    install_bookworm
    mkdir -p "$deps"
    fetch_juce
    fetch_rnnoise
    log "dependencies ready in $deps"
}

main "$@"
