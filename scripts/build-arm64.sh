#!/bin/bash
# Cross-builds the library, the examples and the tests for aarch64 on an
# x86_64 Debian 12 machine, from Debian packages only:
#   1. installs the host-side tools (crossbuild-essential-arm64,
#      qemu-user-static, mmdebstrap, cmake, ninja, pkg-config);
#   2. makes a Debian 12 arm64 sysroot with mmdebstrap, holding the -dev
#      packages the build links and the GStreamer plug-ins the tests use
#      (kept in ORVANE_ARM64_SYSROOT and reused while its package list is
#      unchanged);
#   3. configures and builds in ORVANE_ARM64_BUILD_DIR with
#      cmake/toolchains/aarch64-linux-gnu.cmake.
# The host's own packages stay as they are: nothing of arm64 is installed into
# the host system, so the native build and ./scripts/test.sh keep working.
# Safe to run again. scripts/test-arm64.sh then runs the tests under qemu.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_ARM64_BUILD_DIR:-$ROOT/build/arm64}
SYSROOT=${ORVANE_ARM64_SYSROOT:-/var/cache/orvane/arm64-sysroot-bookworm}
BUILD_TYPE=${ORVANE_ARM64_BUILD_TYPE:-Debug}
JOBS=${ORVANE_JOBS:-$(nproc)}
SUITE=bookworm

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

HOST_PACKAGES="crossbuild-essential-arm64 qemu-user-static mmdebstrap
  cmake ninja-build pkg-config ca-certificates file"

# What the build compiles and links against, and what the tests load at run
# time (the same GStreamer plug-in packages as the native test machine).
SYSROOT_PACKAGES="
  libc6-dev libstdc++-12-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  libnice-dev libboost1.81-dev libssl-dev rapidjson-dev liblog4cpp5-dev libpng-dev
  libgtest-dev libgmock-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-x
  gstreamer1.0-pocketsphinx pocketsphinx-en-us pocketsphinx-testdata
"

install_host_tools() {
  local missing="" p
  for p in $HOST_PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $p"
    fi
  done
  if [ -n "$missing" ]; then
    echo "Installing host tools:$missing"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -q
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 \
      install -y -q --no-install-recommends $missing
  fi
}

# Identifies a sysroot's contents: another package list or another way of
# finishing the unpacked tree makes a new sysroot.
sysroot_stamp() {
  echo "debian $SUITE arm64 extract"
  declare -f make_links_relative add_alternative_links | sha256sum | cut -d' ' -f1
  echo "$SYSROOT_PACKAGES" | tr ' ' '\n' | sed '/^$/d' | sort
}

# Links in Debian packages may be absolute ("/lib/aarch64-linux-gnu/libz.so.1");
# the cross linker would follow them into this machine's own /lib.
make_links_relative() {
  local root=$1 link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$root$target")" "$link"
  done < <(find "$root/usr" "$root/lib" -type l -lname '/*' -print0)
}

# Without maintainer scripts no alternatives are set up: link the reference
# BLAS and LAPACK where update-alternatives would (FFmpeg needs them).
add_alternative_links() {
  local root=$1 lib link
  for lib in "$root"/usr/lib/aarch64-linux-gnu/{blas,lapack}/lib*.so.[0-9]; do
    [ -e "$lib" ] || continue
    link="$root/usr/lib/aarch64-linux-gnu/$(basename "$lib")"
    [ -e "$link" ] || ln -s "$(basename "$(dirname "$lib")")/$(basename "$lib")" "$link"
  done
}

make_sysroot() {
  if [ -f "$SYSROOT/.orvane-sysroot" ] && [ "$(cat "$SYSROOT/.orvane-sysroot")" = "$(sysroot_stamp)" ]; then
    echo "Reusing the arm64 sysroot in $SYSROOT"
    return
  fi
  if [ -e "$SYSROOT" ] && [ ! -f "$SYSROOT/.orvane-sysroot" ]; then
    echo "$SYSROOT exists and was not made by this script; leaving it alone." >&2
    echo "Choose another ORVANE_ARM64_SYSROOT, or build against your own root file system" >&2
    echo "with cmake and cmake/toolchains/aarch64-linux-gnu.cmake (see the README)." >&2
    exit 1
  fi
  echo "Making the Debian $SUITE arm64 sysroot in $SYSROOT"
  local fresh="$SYSROOT.new"
  $SUDO rm -rf "$fresh"
  $SUDO mkdir -p "$(dirname "$SYSROOT")"
  # The extract variant unpacks the packages and their dependencies without
  # running their maintainer scripts, which would need aarch64 programs to
  # run through binfmt_misc.
  $SUDO mmdebstrap --variant=extract --architectures=arm64 \
    --include="$(echo $SYSROOT_PACKAGES | tr ' ' ',')" "$SUITE" "$fresh"
  $SUDO bash -c "$(declare -f make_links_relative add_alternative_links)
    make_links_relative '$fresh'; add_alternative_links '$fresh'"
  sysroot_stamp | $SUDO tee "$fresh/.orvane-sysroot" >/dev/null
  $SUDO rm -rf "$SYSROOT"
  $SUDO mv "$fresh" "$SYSROOT"
}

install_host_tools
make_sysroot

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/aarch64-linux-gnu.cmake" \
  -DORVANE_SYSROOT="$SYSROOT" \
  -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
cmake --build "$BUILD_DIR" -j "$JOBS"

file -L "$BUILD_DIR/src/liborvane_sdk.so"
