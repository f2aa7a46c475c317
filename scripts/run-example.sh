#!/usr/bin/env bash
# Builds the example client and runs it against the simulated service with its default data.
# Arguments are passed to the client (for example --seconds 180).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build_dir" "$root/scripts/build.sh" --target courseengine-example

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Each run starts from an empty data folder, so the service's pushes are news to the engine every
# time; DATA_DIR names a folder to keep instead.
if [[ -n "${DATA_DIR:-}" ]]; then
    data_dir="$DATA_DIR"
else
    data_dir="$build_dir/example-data"
    rm -rf "$data_dir"
fi
exec "$build_dir/bin/courseengine-example" --data-dir "$data_dir" "$@"
