#!/usr/bin/env bash
# Builds and runs the consumer project both ways.
# Usage: run.sh <mox source dir> <mox build dir> <scratch dir>
set -euo pipefail
source_dir=$1
build_dir=$2
scratch=$3
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$scratch"
mkdir -p "$scratch"

cmake -S "$here" -B "$scratch/subdirectory" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMOX_CONSUMER_MODE=subdirectory -DMOX_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$scratch/subdirectory" >/dev/null
"$scratch/subdirectory/consumer" >"$scratch/subdirectory.out"
grep -q "consumer read 2.5" "$scratch/subdirectory.out"
grep -q "consumer says Hello World!" "$scratch/subdirectory.out"
# Tests, benchmarks and the example stay out of a client's build.
[ ! -e "$scratch/subdirectory/mox/tests" ] && [ ! -e "$scratch/subdirectory/mox/src/symreg" ]

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
cmake -S "$here" -B "$scratch/package" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMOX_CONSUMER_MODE=package -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/package" >/dev/null
"$scratch/package/consumer" >"$scratch/package.out"
grep -q "consumer read 2.5" "$scratch/package.out"
grep -q "consumer says Hello World!" "$scratch/package.out"
echo "consumer builds both ways"
