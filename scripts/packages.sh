# Debian packages, by what needs them. Sourced by the scripts that install them.

# The release's own names, where Debian 12 and 13 differ. VANTREL_DEBIAN_RELEASE (a codename)
# stands in for /etc/os-release, for a script that installs into a root of another release.
debian_releases="Debian 12 (bookworm), Debian 13 (trixie)"
debian_release=${VANTREL_DEBIAN_RELEASE:-$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")}
case "$debian_release" in
bookworm)
    # Debian 12's libboost-dev is 1.74, older than Beast needs.
    boost_package=libboost1.81-dev
    clang_version=14
    postgresql_package=postgresql-15
    # libproxy 0.4 runs configuration scripts and reads desktop settings through plugins.
    proxy_plugin_packages=(libproxy1-plugin-webkit libproxy1-plugin-gsettings libproxy1-plugin-kconfig)
    svg_icon_package=libqt6svg6
    windows_source_tools=()
    windows_copyright_packages=(Qt:libqt6core6 libcurl:libcurl4 libunistring:libunistring2)
    ;;
trixie)
    # Debian 13's libboost-dev is 1.83.
    boost_package=libboost-dev
    clang_version=19
    postgresql_package=postgresql-17
    # libproxy 0.5 carries its script engine and desktop readers itself; the plugin packages are
    # empty transitional ones.
    proxy_plugin_packages=()
    # Qt's SVG icon engine has a package of its own.
    svg_icon_package=qt6-svg-plugins
    # libidn2's source comes without its configure script, made from gnulib as Debian makes it.
    windows_source_tools=(gnulib autoconf automake libtool autopoint gperf gengetopt git help2man texinfo)
    # The 64-bit time_t renamed Qt's and libcurl's library packages; libunistring's soname is 5.
    windows_copyright_packages=(Qt:libqt6core6t64 libcurl:libcurl4t64 libunistring:libunistring5)
    ;;
*)
    echo "Vantrel's scripts know $debian_releases, not" \
        "${VANTREL_DEBIAN_RELEASE:-$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-this system}")}." >&2
    exit 1
    ;;
esac

# What every build takes (make for a plain cmake, whose default generator it is), with libcurl
# and libidn2 for the address reader both parts use.
common_build_packages=(
    ca-certificates cmake ninja-build make g++ pkg-config
    libcurl4-openssl-dev libidn2-dev
)
# The window's own: python3 makes the link library's encoding tables, libproxy is its proxy
# helper's.
window_only_build_packages=(
    python3 libproxy-dev qt6-base-dev
)
# The short-link service's own: Boost.Beast and Asio, headers only, 1.81 or newer (Debian 12's
# libboost-dev is 1.74); SQLite and libpq for its stores; libqrencode for its page; libpsl for
# the public suffixes its allowed hosts are checked against; OpenSSL's libcrypto for the pages'
# hashes; libsystemd for readiness, socket activation and the journal's stream.
share_only_build_packages=(
    "$boost_package" libsqlite3-dev libqrencode-dev libpq-dev libpsl-dev libssl-dev libsystemd-dev
)
# -DVANTREL_BUILD_SHARE=OFF builds the window alone, -DVANTREL_BUILD_APP=OFF the service alone;
# a plain cmake builds both.
window_build_packages=("${common_build_packages[@]}" "${window_only_build_packages[@]}")
share_build_packages=("${common_build_packages[@]}" "${share_only_build_packages[@]}")
build_packages=("${common_build_packages[@]}" "${window_only_build_packages[@]}"
                "${share_only_build_packages[@]}")

# What the program needs at run time beyond the libraries it links: the X11 and Wayland platform
# plugins, Qt's own texts in the desktop's language, the SVG icon engine, running proxy
# auto-configuration scripts, reading GNOME's and KDE's proxy settings, Chinese fonts, and the
# colour emoji that share texts carry.
run_packages=(
    qt6-qpa-plugins qt6-translations-l10n "$svg_icon_package" libproxy1v5 "${proxy_plugin_packages[@]}"
    fonts-noto-cjk fonts-noto-color-emoji
)

# What building the Debian package needs on top of the build.
package_packages=(
    dpkg-dev file
)

# What the tests need on top: the sanitizer and fuzzing build uses clang, and the test command keeps
# its compiles with ccache; the fresh-system checks use debootstrap, git and xdotool; the live
# window test runs under openbox; the letter-case tests run under Turkish and Chinese locales; the
# package is checked by lintian and its manual page by man; the proxy tests use GNOME's proxy schema
# and a network namespace (iproute2, util-linux) with a name server of their own; the share page is
# looked at in Chromium and its QR code read back with zbarimg; curl follows short links; the
# service's unit is checked by systemd-analyze (systemd); the service's PostgreSQL store is tested
# on servers the tests start (the release's PostgreSQL); scripts/windows's source step is checked against
# archives made with dpkg-dev.
test_packages=(
    libgtest-dev libcpp-httplib-dev zlib1g-dev openssl curl dpkg-dev
    gsettings-desktop-schemas iproute2 util-linux
    "clang-$clang_version" "libclang-rt-$clang_version-dev" ccache
    libbenchmark-dev libxcb1-dev
    xvfb openbox xdotool xclip desktop-file-utils appstream
    debootstrap git locales-all lintian man-db chromium zbar-tools systemd "$postgresql_package" nginx-light
)

# What bench/run needs to run the benchmarks it builds.
bench_packages=(
    curl python3 wrk nginx-light "$postgresql_package"
)

# What scripts/windows needs on top of the build: the mingw-w64 cross compiler, Debian's source
# tools for the libraries it builds, the installer maker, Qt's Chinese texts to ship, and Wine with
# its fonts to run the result (the installer test takes a screenshot with ImageMagick).
windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools dpkg-dev make
    nsis zip wine64 fonts-wine qt6-translations-l10n imagemagick "${windows_source_tools[@]}"
)
# Whose copyright file the Windows build ships for each library it carries, as NAME:PACKAGE (the
# file's name in licenses/, the binary package of the same source whose file it is); the
# release's own names above.
windows_copyright_packages+=(
    libidn2:libidn2-0 zlib:zlib1g gcc-runtime:gcc-mingw-w64-base mingw-w64-runtime:mingw-w64-common
)
windows_packages+=("${windows_copyright_packages[@]#*:}")
