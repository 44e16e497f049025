#!/usr/bin/env bash
# Configures and builds one variant of the project.
#   tools/build.sh [plain|sanitize|fuzz] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-plain}
case "$variant" in
  plain)    dir=${2:-build};       extra=() ;;
  sanitize) dir=${2:-build-asan};  extra=(-DBR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  fuzz)     dir=${2:-build-fuzz};  extra=(-DBR_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  *) echo "unknown variant $variant" >&2; exit 2 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake "${extra[@]}" >/dev/null
fi
ninja -C "$dir" "${@:3}"
