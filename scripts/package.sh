#!/bin/bash
# Builds the Debian packages of the library in build/package (an optimised
# build for the prefix /usr; CPack strips the binaries):
#   liborvane-sdk2      the shared library and its run-time dependencies;
#   liborvane-sdk-dev   headers, CMake package and pkg-config file.
# Then checks them: lintian (errors fail the run), and a small application
# built against their unpacked contents (tests/consumer/RunConsumer.cmake).
# Install them with
#   apt-get install ./build/package/liborvane-sdk2_*.deb ./build/package/liborvane-sdk-dev_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_PACKAGE_BUILD_DIR:-$ROOT/build/package}

./scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_EXAMPLES=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
rm -rf "$BUILD_DIR/_CPack_Packages"
shopt -s nullglob
debs=("$BUILD_DIR"/*.deb)
if [ ${#debs[@]} -ne 2 ]; then
  echo "expected two packages, found: ${debs[*]}" >&2
  exit 1
fi

version=$(sed -n 's/^project(OrvaneSdk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake -DMODE=deb -DDEB_DIR="$BUILD_DIR" -DVERSION="$version" -DSOURCE_DIR="$ROOT" \
  -DWORK_DIR="$BUILD_DIR/deb-check" -P tests/consumer/RunConsumer.cmake > "$BUILD_DIR/deb-check.log" ||
  { cat "$BUILD_DIR/deb-check.log" >&2; exit 1; }
rm -rf "$BUILD_DIR/deb-check"
echo "The packages install and build an application (log: $BUILD_DIR/deb-check.log)."

# Errors fail the run; warnings and notes are shown.
lintian --fail-on error --suppress-tags-from-file packaging/debian/lintian-overrides.txt \
  "${debs[@]}"

for deb in "${debs[@]}"; do
  echo "Built $deb"
done
echo "Install with: apt-get install ${debs[*]}"
