#!/usr/bin/env bash
# The Nguyen benchmarks (20 training points drawn from each range, success
# when R^2 exceeds 0.999 on 1,000 held-out points) over the same seeds, with
# the same operators, population, generations and budget: the example's
# configuration and one with epsilon-lexicase, a depth limit and small
# mutations, beside DEAP.
# Usage: bench/nguyen.sh [last seed (30)] [build dir (build/release)]
set -euo pipefail
cd "$(dirname "$0")/.."
last=${1:-30}
build=${2:-build/release}
quality="$build/bench/symreg_quality"
[ -x "$quality" ] || { echo "build $quality first (cmake --build --preset release)" >&2; exit 1; }

for n in 1 2 3 4 5 6 7 8; do
  echo "$("$quality" --problem nguyen$n --last-seed "$last" --sequential) (the example's configuration)"
  echo "$("$quality" --problem nguyen$n --last-seed "$last" --selection lexicase --max-depth 17 \
    --mutation-min 1 --mutation-max 3) (lexicase, depth limit)"
done
if /usr/bin/python3 -c "import deap" 2>/dev/null; then
  echo "DEAP: tournaments of 3, one-point crossover, uniform mutation of depth 1 to 3, height limit 17"
  bench/deap_nguyen.py 1 "$last" 500 50
else
  echo "DEAP (python3-deap) is not installed: no comparison"
fi
