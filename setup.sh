#!/bin/sh
# Installs the Debian packages that every build configuration and the tests need (run as root;
# chromium-headless-shell loads the HTML report in the tool's browser test, libbenchmark-tools and
# python3-scipy run Google Benchmark's compare.py on the gbench export, fonts-noto-cjk shows the
# programs' Japanese headings on the report's page). Does nothing when they are all there already.
set -eu

packages="cmake ninja-build g++ gcc lld clang-19 libc++-19-dev libc++abi-19-dev libclang-rt-19-dev libgtest-dev googletest
g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 python3 python3-matplotlib valgrind libfmt-dev libabsl-dev flake8
chromium-headless-shell libbenchmark-tools python3-scipy fonts-noto-cjk"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "setup.sh: missing packages:$missing; run it as root to install them" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# wine32 comes from the i386 architecture.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update
apt-get install -y --no-install-recommends $missing
