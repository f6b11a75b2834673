# Debian packages, by what needs them. Sourced by the scripts that install them.

# What it takes to build the program (python3 makes the encoding tables; make for a plain
# cmake, whose default generator it is) and the short-link service (Boost.Beast and Asio,
# headers only, at 1.81: Debian's libboost-dev is 1.74; SQLite and libpq for its stores).
build_packages=(
    ca-certificates cmake ninja-build make g++ pkg-config python3
    libcurl4-openssl-dev libidn2-dev libproxy-dev qt6-base-dev
    libboost1.81-dev libsqlite3-dev libqrencode-dev libpq-dev libpsl-dev libssl-dev
)

# What the program needs at run time beyond the libraries it links: the X11 and Wayland platform
# plugins, Qt's own texts in the desktop's language, the SVG icon engine, running proxy
# auto-configuration scripts, reading GNOME's and KDE's proxy settings, and Chinese fonts.
run_packages=(
    qt6-qpa-plugins qt6-translations-l10n libqt6svg6 libproxy1-plugin-webkit
    libproxy1-plugin-gsettings libproxy1-plugin-kconfig
    fonts-noto-cjk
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
# on servers the tests start (postgresql-15); scripts/windows's source step is checked against
# archives made with dpkg-dev.
test_packages=(
    libgtest-dev libcpp-httplib-dev zlib1g-dev openssl curl dpkg-dev
    gsettings-desktop-schemas iproute2 util-linux
    clang-14 libclang-rt-14-dev ccache
    libbenchmark-dev libxcb1-dev
    xvfb openbox xdotool xclip desktop-file-utils appstream
    debootstrap git locales-all lintian man-db chromium zbar-tools systemd postgresql-15
)

# What bench/run needs to run the benchmarks it builds.
bench_packages=(
    curl python3 wrk nginx-light postgresql-15
)

# What scripts/windows needs on top of the build: the mingw-w64 cross compiler, Debian's source
# tools for the libraries it builds, the installer maker, Qt's Chinese texts to ship, and Wine with
# its fonts to run the result (the installer test takes a screenshot with ImageMagick).
windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools dpkg-dev make
    nsis zip wine64 fonts-wine qt6-translations-l10n imagemagick
)
