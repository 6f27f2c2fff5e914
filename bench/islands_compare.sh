#!/usr/bin/env bash
# Islands against one population of the same total size and evaluations:
# mox-sr fit over 4 MPI islands of population P (one thread each) beside one
# population of 4P on 4 threads, with the same generations and defaults, on
# the quartic x^4 + x^3 + x^2 + x (200 points of [-1, 1), tested on 200
# fresh ones) and on Nguyen-5 and Nguyen-7. A run succeeds when its test R^2
# exceeds the threshold: by default 0.999999, the formula itself up to
# rounding, since linear scaling and literal fitting take most runs past 0.999. Prints the success rate and the mean wall time of each,
# with mpirun's start-up, and of the fit alone (run.json).
# Usage: bench/islands_compare.sh [seeds (20)] [P (50)] [generations (30)] [build dir (build/release)]
#        [test R^2 of a success (0.999999)]
set -euo pipefail
cd "$(dirname "$0")/.."
seeds=${1:-20}
population=${2:-50}
generations=${3:-30}
build=${4:-build/release}
threshold=${5:-0.999999}
mox_sr="$build/mox-sr/mox-sr"
[ -x "$mox_sr" ] || { echo "build $mox_sr first (cmake --build --preset release)" >&2; exit 1; }
command -v mpirun > /dev/null || { echo "mpirun is missing (openmpi-bin): no islands to compare" >&2; exit 1; }
mpirun=(mpirun -n 4 --oversubscribe --bind-to none --mca btl self,vader --mca oob_tcp_if_include lo)
[ "$(id -u)" -eq 0 ] && mpirun+=(--allow-run-as-root)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mox-sr/data/make_benchmarks.py "$work" > /dev/null
python3 - "$work" << 'EOF'
import random, sys
def table(path, xs):
    with open(path, "w") as out:
        out.write("x,y\n")
        for x in xs:
            out.write(f"{x!r},{x**4 + x**3 + x**2 + x!r}\n")
table(sys.argv[1] + "/quartic_train.csv", [-1 + i / 100 for i in range(200)])
draw = random.Random(4)
table(sys.argv[1] + "/quartic_test.csv", [draw.uniform(-1, 1) for _ in range(200)])
EOF

# One run: its test R^2, wall seconds (with the launcher's start-up) and the
# fit's own seconds.
run() {
  local out=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" --out "$out" --quiet > /dev/null
  end=$(date +%s.%N)
  python3 -c "import json,sys; r=json.load(open(sys.argv[1])); print(r['result']['test']['r2'], $end - $start, r['runtime']['seconds'])" \
    "$out/run.json"
}

printf "%-9s %-22s %8s %10s %10s\n" problem setting solved "wall (s)" "fit (s)"
for problem in quartic nguyen5 nguyen7; do
  common=(fit "$work/${problem}_train.csv" --target y --test "$work/${problem}_test.csv" --generations "$generations")
  for setting in islands single; do
    : > "$work/results"
    for seed in $(seq 1 "$seeds"); do
      if [ "$setting" = islands ]; then
        run "$work/out" "${mpirun[@]}" "$mox_sr" "${common[@]}" --seed "$seed" --population "$population" \
          --threads 1 --islands >> "$work/results"
      else
        run "$work/out" "$mox_sr" "${common[@]}" --seed "$seed" --population $((4 * population)) \
          --threads 4 >> "$work/results"
      fi
    done
    label="4 x $population islands"
    [ "$setting" = single ] && label="1 x $((4 * population)), 4 threads"
    awk -v threshold="$threshold" -v p="$problem" -v l="$label" '{ solved += ($1 > threshold); wall += $2; fit += $3 }
      END { printf "%-9s %-22s %5d/%-3d %9.3f %10.3f\n", p, l, solved, NR, wall / NR, fit / NR }' "$work/results"
  done
done
