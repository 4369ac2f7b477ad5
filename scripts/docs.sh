#!/bin/bash
# Builds the API reference (HTML) from the public headers in include/orvane_sdk
# and the pages in docs/api with Doxygen, into build/docs/html (or
# $ORVANE_DOCS_DIR/html). Any Doxygen warning fails the run: every public
# class, operation, callback, parameter and record field must be documented.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${ORVANE_DOCS_DIR:-$(pwd)/build/docs}

command -v doxygen > /dev/null || ./scripts/install-deps.sh
# The version is the one of project(VERSION) in CMakeLists.txt.
version=${ORVANE_SDK_VERSION:-$(sed -n 's/^project(OrvaneSdk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
rm -rf "$OUT/html"
mkdir -p "$OUT"
ORVANE_DOCS_OUTPUT="$OUT" ORVANE_DOCS_INPUT="include/orvane_sdk docs/api" \
  ORVANE_SDK_VERSION="$version" doxygen docs/Doxyfile
echo "API reference: $OUT/html/index.html"
