# Debian source packages for scripts/windows, through an apt configuration of its own in
# $cache/apt: its deb-src entries, package lists and caches live there, so the machine's apt
# configuration and lists are only read. Sourced after $cache is set.
#
# $system_apt is the folder whose entries name the archives to take sources from (/etc/apt; the
# tests point it at one of their own).

system_apt=${system_apt:-/etc/apt}
private_apt=$cache/apt
apt_options=(
    -o "Dir::Etc::SourceList=$private_apt/sources.list"
    -o "Dir::Etc::SourceParts=$private_apt/sources.list.d"
    -o "Dir::State::Lists=$private_apt/lists"
    -o "Dir::Cache=$private_apt/cache"
)
# Run as root, apt would hand downloads to its user _apt, who cannot reach a cache in root's
# home, and do them as root after a warning.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

# The archives the machine installs from, as deb-src entries, and their lists of sources.
update_source_lists() {
    mkdir -p "$private_apt/sources.list.d" "$private_apt/lists/partial" \
        "$private_apt/cache/archives/partial"
    (
        shopt -s nullglob
        for file in "$system_apt"/sources.list "$system_apt"/sources.list.d/*.list; do
            [ ! -e "$file" ] || sed -n 's/^deb \(.*\)/deb-src \1/p' "$file"
        done >"$private_apt/sources.list"
        # A stanza of binary archives (Types: deb, perhaps with deb-src) becomes the same
        # archives' sources; one of sources only is left out, as it mostly repeats such a one.
        for file in "$system_apt"/sources.list.d/*.sources; do
            awk 'BEGIN { RS = ""; FS = "\n" }
                {
                    binary = 0
                    for (i = 1; i <= NF; i++)
                        if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) binary = 1
                    if (!binary) next
                    for (i = 1; i <= NF; i++)
                        if ($i ~ /^Types:/) print "Types: deb-src"
                        else if ($i !~ /^#/) print $i
                    print ""
                }' "$file"
        done >"$private_apt/sources.list.d/deb-src.sources"
    )
    apt-get -q "${apt_options[@]}" update
}

# Fetches the newest source package NAME that the archives list into $cache/sources and prints
# its version. Only the newest: an older one may lack a security fix (an early libcurl 7.88.1
# overflows a buffer in the SOCKS5 handshake, CVE-2023-38545), so one that cannot be had stops the
# build. A package named in VANTREL_WINDOWS_OLDER_SOURCES (separated by spaces) may fall back to
# the newest older one that can be had, with a warning naming what it skipped.
fetch_source() {
    local name=$1 version errors='' newest=
    mkdir -p "$cache/sources"
    for version in $(apt-cache "${apt_options[@]}" showsrc --only-source "$name" |
        sed -n 's/^Version: //p' | sort -u -r -V); do
        if [ -e "$cache/sources/${name}_${version#*:}.dsc" ] ||
            errors=$(cd "$cache/sources" && apt-get "${apt_options[@]}" source -qq \
                --download-only --only-source "$name=$version" 2>&1 >/dev/null); then
            [ -z "$newest" ] || echo "WARNING: building $name $version, not the newest" \
                "$newest, which could not be fetched (VANTREL_WINDOWS_OLDER_SOURCES)" >&2
            echo "${version#*:}"
            return
        fi
        if [ -z "$newest" ]; then
            newest=$version
            if [[ " ${VANTREL_WINDOWS_OLDER_SOURCES:-} " != *" $name "* ]]; then
                echo "The newest source of $name ($version) could not be fetched, and an older" \
                    "one may lack its security fixes; try again once the mirror has it, or name" \
                    "$name in VANTREL_WINDOWS_OLDER_SOURCES to build an older one knowingly." \
                    "apt-get said: $errors" >&2
                return 1
            fi
        fi
    done
    echo "No source package $name could be fetched; is there a deb-src entry? $errors" >&2
    return 1
}
