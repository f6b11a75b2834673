# Debian packages, by what needs them. Sourced by the run and test scripts.

# What it takes to build the program.
build_packages=(
    ca-certificates cmake ninja-build g++ pkg-config
    libcurl4-openssl-dev qt6-base-dev
)

# What the window needs to look right: Chinese fonts.
run_packages=(
    fonts-noto-cjk
)

# What the tests need on top: the sanitizer and fuzzing build uses clang.
test_packages=(
    libgtest-dev libcpp-httplib-dev zlib1g-dev openssl
    clang-14 libclang-rt-14-dev
    libbenchmark-dev libxcb1-dev
    xvfb desktop-file-utils appstream dpkg-dev file
)

# What bench/run needs to run the benchmarks it builds.
bench_packages=(
    curl python3
)
