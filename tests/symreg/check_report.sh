#!/usr/bin/env bash
# Runs symreg and checks the layout of its report.
# Usage: check_report.sh <symreg executable>
set -euo pipefail
out=$("$1")

fail() {
  echo "symreg report: $*" >&2
  exit 1
}

for generation in $(seq 0 49); do
  count=$(grep -c -- "------------{Begin Generation ${generation}}------------" <<<"$out" || true)
  [ "$count" -eq 1 ] || fail "generation ${generation} appears ${count} times"
done
grep -q -- "------------{Begin Generation 50}" <<<"$out" && fail "a 51st generation"
grep -q "Best approximations:" <<<"$out" || fail "no best approximations"
[ "$(grep -c "Fitness: [0-9.]*, stand: [0-9.]*, raw: [0-9.]*" <<<"$out")" -eq 3 ] || fail "not three fitness lines"
[ "$(grep -A1 "Fitness: [0-9.]*, stand:" <<<"$out" | grep -c '^(')" -eq 3 ] || fail "not three trees"
for stat in "Stats:" "Average fitness: " "Best fitness: " "Worst fitness: " "Overall fitness: "; do
  grep -q "$stat" <<<"$out" || fail "no '${stat}'"
done
grep -q "^+-*{ Symbolic Regression }-*+$" <<<"$out" || fail "no profile table"
grep -q "^|  Order  |  Interval  |    Cycles     |  CPU Time (.*s)  |  Wall Time (.*s)  |$" <<<"$out" ||
  grep -q "^|  Order  |  Interval  |" <<<"$out" || fail "no profile header"
for row in Main Gen Fitness; do
  grep -qE "^\|  +[0-9]+  +\|  +${row}  +\|" <<<"$out" || fail "no profile row ${row}"
done
echo "symreg report complete"
