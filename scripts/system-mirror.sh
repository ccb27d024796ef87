# Sourced by the set-up and the training data script: prints the Debian mirror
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
