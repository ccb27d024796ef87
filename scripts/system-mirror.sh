# Sourced by the set-up and the data-fetching scripts. system_mirror prints the Debian mirror
# the system already uses, read from its deb822 .sources files or from
# sources.list (never from a name written into the project).
system_mirror() {
    local uri=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk 'tolower($1)=="uris:" {print $2; exit}' "$f")
        [ -n "$uri" ] && case "$uri" in *security*) uri="";; esac
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1=="deb" && $0 !~ /security/ { for (i=2;i<=NF;i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
    fi
    [ -n "$uri" ] || { printf 'no Debian mirror found in the system'"'"'s apt sources\n' >&2; exit 1; }
    printf '%s\n' "${uri%/}"
}

# Downloads sid packages (not installed) into a folder through a private apt
# configuration under APT_DIR; the package lists are refreshed at most daily.
#   sid_download APT_DIR DEST_DIR PACKAGE...
sid_download() {
    local apt_dir="$1" dest="$2"
    shift 2
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc" "$dest"
    printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s sid main\n' \
        "$(system_mirror)" > "$apt_dir/etc/sources.list"
    local opts=(
        -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
        -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root"
    )
    if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*_Packages*' -mtime -1 2>/dev/null)" ]; then
        printf 'updating the private package lists (sid)\n' >&2
        apt-get "${opts[@]}" update -qq
    fi
    printf 'downloading: %s\n' "$*" >&2
    (cd "$dest" && apt-get "${opts[@]}" download "$@")
}
