#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR, BUILD_TYPE and SANITIZE=1 choose the build;
# further arguments are passed to cmake --build (for example --target courseengine-example).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build_dir="${BUILD_DIR:-$root/build}"
sanitize=OFF
[ "${SANITIZE:-0}" = "1" ] && sanitize=ON

cmake -S "$root" -B "$build_dir" \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DCOURSEENGINE_WERROR="${WERROR:-ON}" \
    -DCOURSEENGINE_SANITIZE="$sanitize"
cmake --build "$build_dir" --parallel "$(nproc)" "$@"
