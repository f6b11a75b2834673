# Helpers for the fresh-system checks: a minimal Debian root of the release the check names
# (Debian 12, bookworm, unless told) made once by debootstrap and kept as a pristine archive, a
# fresh copy of it for every check, and an X server the root's programs reach through its abstract
# socket. Sourced; the checks run as root.
#
# VANTREL_SKIP_FRESH_ROOTS=1 skips the checks on a developer's machine (never when CI=true).
# VANTREL_FRESH_ROOT_RELEASE is the release's codename (bookworm or trixie).
# VANTREL_FRESH_ROOT_CACHE is where the pristine roots and downloaded packages are kept
# (default ~/.cache/vantrel/fresh-root); VANTREL_DEBIAN_MIRROR is the mirror debootstrap uses.

set -euo pipefail

cache=${VANTREL_FRESH_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel/fresh-root}
release=${VANTREL_FRESH_ROOT_RELEASE:-bookworm}
case "$release" in
bookworm) release_name="Debian 12" ;;
trixie) release_name="Debian 13" ;;
*) echo "no fresh roots of $release: bookworm or trixie" >&2; exit 1 ;;
esac
pristine=$cache/$release-minbase.tar
# Debian 12's packages keep the folder they had before there were two releases.
archives=$cache/archives
[ "$release" = bookworm ] || archives=$cache/archives-$release
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=${VANTREL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\) .*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt")
window_title="^Vantrel${version//./\\.}\$"

say() { printf '[%s] %s\n' "$(date +%T)" "$*"; }
fail() { say "FAIL: $*" >&2; exit 1; }

# Skips when asked to (outside CI), and runs the calling script again as root when it is not.
# Its arguments are the calling script's.
skip_or_become_root() {
    if [ "${CI:-}" != true ] && [ -n "${VANTREL_SKIP_FRESH_ROOTS:-}" ]; then
        echo "skipped: VANTREL_SKIP_FRESH_ROOTS is set"
        exit 77
    fi
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || fail "the fresh-system checks need root or sudo"
        exec sudo -n --preserve-env=CI,VANTREL_FRESH_ROOT_CACHE,VANTREL_FRESH_ROOT_RELEASE,VANTREL_DEBIAN_MIRROR \
            "$0" "$@"
    fi
}

# Sets $source to the top of the git checkout at $1, whose committed state the checks clone.
use_checkout() {
    if ! source=$(git -C "$1" rev-parse --show-toplevel 2>/dev/null); then
        [ "${CI:-}" = true ] && fail "$1 is not a git checkout"
        echo "skipped: $1 is not a git checkout"
        exit 77
    fi
    [ -z "$(git -C "$source" status --porcelain --untracked-files=no)" ] ||
        say "note: uncommitted changes are not part of this check"
}

# Runs a command up to four times, waiting longer each time: registries fail for a moment.
retry() {
    local attempt
    for attempt in 1 2 3 4; do
        "$@" && return 0
        [ "$attempt" -lt 4 ] && { say "failed; trying again in $((attempt * 15)) s"; sleep $((attempt * 15)); }
    done
    return 1
}

debootstrap_once() {
    local into=$1
    rm -rf "$into"
    debootstrap --variant=minbase "$release" "$into" "$mirror" >"$into.log" 2>&1 ||
        { tail -n 20 "$into.log" >&2; return 1; }
}

# The pristine root, made on first use. Checks running side by side wait for one another here.
ensure_pristine_root() {
    mkdir -p "$cache" "$archives"
    exec 8>"$cache/lock"
    flock 8
    if [ ! -s "$pristine" ]; then
        say "making a minimal $release_name root with debootstrap"
        local work
        work=$(mktemp -d "$cache/debootstrap.XXXXXX")
        retry debootstrap_once "$work/root" || fail "debootstrap could not make a root"
        tar -C "$work/root" -cf "$pristine.part" .
        mv "$pristine.part" "$pristine"
        rm -rf "$work"
    fi
    flock -u 8
}

# What the calling script leaves behind goes when it exits: the X server, the root, and the
# folders named in $scratch.
root=
scratch=()
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"
clean_up() {
    local status=$?
    stop_xvfb
    remove_root
    [ ${#scratch[@]} -eq 0 ] || rm -rf "${scratch[@]}"
    exit "$status"
}
trap clean_up EXIT

# A fresh copy of the pristine root in $root, reaching the same registries as this machine: its
# sources, for another release with that release's suites in place of this one's, and its own
# apt settings (not the ones its packages bring, which the root's packages bring in their version).
new_root() {
    ensure_pristine_root
    root=$(mktemp -d /var/tmp/vantrel-fresh-root.XXXXXX)
    tar -C "$root" -xf "$pristine"
    # A mount point of its own, as unshare --mount (the name-server tests) needs of its root.
    mount --bind "$root" "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    if [ -e /etc/apt/sources.list.d/debian.sources ] || [ -s /etc/apt/sources.list ]; then
        rm -f "$root/etc/apt/sources.list"
        local sources
        for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
            /etc/apt/sources.list.d/*.list; do
            [ -f "$sources" ] || continue
            if [ "$release" = "$host_release" ]; then
                cp -f "$sources" "$root$sources"
            else
                [ -n "$host_release" ] || fail "this system names no release to map to $release's"
                sed -E "s/\b$host_release(-|\b)/$release\1/g" "$sources" >"$root$sources"
            fi
        done
    fi
    local setting
    for setting in /etc/apt/apt.conf.d/*; do
        dpkg-query -S "$setting" >/dev/null 2>&1 || cp -f "$setting" "$root/etc/apt/apt.conf.d/"
    done
    # Packages downloaded by earlier checks; apt fetches only what is missing.
    cp -l "$archives"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null ||
        cp "$archives"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
    # Packages must not start services inside the root.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod +x "$root/usr/sbin/policy-rc.d"
    mount -t proc proc "$root/proc"
    mount -t tmpfs shm "$root/dev/shm"
}

# Folders kept outside the roots (a compile cache), lent to the root and taken back before it goes.
#     lend_to_root PATH_IN_ROOT FOLDER
lent=()
lend_to_root() {
    mkdir -p "$2" "$(dirname "$root$1")"
    mv "$2" "$root$1"
    lent+=("$1=$2")
}

remove_root() {
    if [ -n "$root" ] && [ -d "$root" ]; then
        # Whatever still runs inside the root goes first.
        local pid
        for pid in /proc/[0-9]*; do
            [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "${pid#/proc/}" 2>/dev/null
        done
        sleep 1
        cp -n "$root"/var/cache/apt/archives/*.deb "$archives/" 2>/dev/null || true
        local loan
        for loan in "${lent[@]}"; do
            [ -d "$root${loan%%=*}" ] && mv "$root${loan%%=*}" "${loan#*=}"
        done
        lent=()
        umount "$root/dev/shm" "$root/proc" 2>/dev/null || umount -l "$root/dev/shm" "$root/proc" 2>/dev/null || true
        umount "$root" 2>/dev/null || umount -l "$root" 2>/dev/null || true
        rm -rf --one-file-system "$root"
    fi
    return 0
}

# Runs a command inside the root with a clean environment that can reach the X server.
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive DISPLAY="${DISPLAY:-}" "$@"
}

# The X server the root's programs reach.
start_display() {
    start_xvfb 1024x768x24 || fail "no X server for the root's programs"
    export DISPLAY=$xvfb_display
}

# Waits until Vantrel's window is mapped or the process $1 ends; fails after $2 seconds.
wait_for_window() {
    local pid=$1 limit=$2 started=$SECONDS
    while [ $((SECONDS - started)) -lt "$limit" ]; do
        if xdotool search --onlyvisible --name "$window_title" >/dev/null 2>&1; then
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 2
    done
    return 1
}
