#!/usr/bin/env bash
# Search quality over seeds 1 to 100 on the example's quartic (its 200 fitness
# cases, x in [-5, 5]) within the example's budget of 25,500 tree evaluations
# of all cases: the example's own configuration beside the tuned one.
# Usage: bench/quality.sh [build dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
quality="$build/bench/symreg_quality"
[ -x "$quality" ] || { echo "build $quality first (cmake --build --preset release)" >&2; exit 1; }

echo "The example's configuration (tournaments of 3, creation on the calling thread):"
"$quality" --problem quartic --sequential
# Epsilon-lexicase on a fifth of the cases, drawn anew each generation (so a
# generation costs a fifth, and the generation's best is checked on all of
# them), a population of 4,000, trees of at most 60 nodes, small initial
# trees and mutations, and 5 Levenberg-Marquardt steps on the literals of a
# tenth of each generation, counted in the budget.
echo "Tuned:"
"$quality" --problem quartic --population 4000 --sample 0.2 --selection lexicase --max-size 60 --initial-max 4 \
  --mutation-min 1 --mutation-max 3 --optimise-literals 5 --optimise-share 0.1
