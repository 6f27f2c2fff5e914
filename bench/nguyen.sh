#!/usr/bin/env bash
# The Nguyen benchmarks (20 training points drawn from each range, success
# when R^2 exceeds 0.999 on 1,000 held-out points) over the same seeds, with
# the same operators, population, generations and budget: the example's
# configuration and a tuned one of symreg_quality, beside DEAP.
# Usage: bench/nguyen.sh [last seed (30)] [build dir (build/release)]
set -euo pipefail
cd "$(dirname "$0")/.."
last=${1:-30}
build=${2:-build/release}
quality="$build/bench/symreg_quality"
[ -x "$quality" ] || { echo "build $quality first (cmake --build --preset release)" >&2; exit 1; }

for n in 1 2 3 4 5 6 7 8; do
  echo "$("$quality" --problem nguyen$n --last-seed "$last" --sequential) (the example's configuration)"
  echo "$("$quality" --problem nguyen$n --last-seed "$last" --selection lexicase --max-size 60 --initial-max 4 \
    --mutation-min 1 --mutation-max 3) (tuned)"
done
if /usr/bin/python3 -c "import deap" 2>/dev/null; then
  bench/deap_nguyen.py 1 "$last" 500 50
else
  echo "DEAP (python3-deap) is not installed: no comparison"
fi
