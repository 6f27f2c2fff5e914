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

# The client's output must show that it ran.
check_output() {
  grep -q "consumer read 2.5" "$1"
  grep -q "consumer says Hello World!" "$1"
  grep -q "nodes, error .*, generation" "$1"
}

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null

# Embedded, in Debug with static libraries (unoptimised builds of the headers
# once broke the compiler, and a client that sets no build type gets no
# optimisation either) and in Release with shared ones. The package below is
# the Release static build.
for variant in Debug:OFF Release:ON; do
  build_type=${variant%:*}
  shared=${variant#*:}
  sub="$scratch/subdirectory-$build_type"
  cmake -S "$here" -B "$sub" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_SHARED_LIBS="$shared" \
        -DMOX_CONSUMER_MODE=subdirectory -DMOX_SOURCE_DIR="$source_dir" >/dev/null
  cmake --build "$sub" --target consumer consumer_run >/dev/null
  if [ "$shared" = ON ]; then
    # grep reads all of ldd's output: grep -q would end first, and ldd's
    # next write would fail the pipeline (pipefail) now and then.
    ldd "$sub/consumer_run" | grep "libmox-gp.so" >/dev/null
  fi
  { "$sub/consumer" && "$sub/consumer_run"; } >"$sub.out"
  check_output "$sub.out"
  # Tests, benchmarks and the example stay out of a client's build.
  [ ! -e "$sub/mox/tests" ] && [ ! -e "$sub/mox/src/symreg" ]
done

# Installed and found as a package.
pkg="$scratch/package"
cmake -S "$here" -B "$pkg" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMOX_CONSUMER_MODE=package -DMOX_SOURCE_DIR="$source_dir" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$pkg" >/dev/null
{ "$pkg/consumer" && "$pkg/consumer_run"; } >"$pkg.out"
check_output "$pkg.out"
# The optional libraries through find_package's components.
"$pkg/consumer_parts" >"$pkg-parts.out"
grep -q "consumer parts fitted 2.000" "$pkg-parts.out"
grep -q "consumer parts islands seeded" "$pkg-parts.out"

echo "consumer builds embedded (Debug, static; Release, shared) and as an installed package, with its optional libraries"
