# Debian packages, by what needs them. Sourced by the run and test scripts.

# What it takes to build and run the program.
build_packages=(
    ca-certificates cmake ninja-build g++ pkg-config
    libcurl4-openssl-dev
)

# What the tests need on top.
test_packages=(
    libgtest-dev libcpp-httplib-dev
)
