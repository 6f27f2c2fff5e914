#!/usr/bin/env bash
# Runs symreg and compares its report, times aside, with the recorded report
# of seed 41912: the clock in every log line and the profile table, whose
# figures are measured, are left out on both sides.
# Usage: check_golden.sh <symreg executable> <recorded report>
set -euo pipefail

comparable() {
  sed -E 's/\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]/[time]/' | grep -vE '^[+|]'
}

if ! diff <(comparable <"$2") <("$1" | comparable) >/tmp/symreg_golden.$$.diff; then
  echo "symreg's report differs from the recorded one (< recorded, > now):" >&2
  head -12 /tmp/symreg_golden.$$.diff | cat -v >&2
  rm -f /tmp/symreg_golden.$$.diff
  exit 1
fi
rm -f /tmp/symreg_golden.$$.diff
echo "symreg's report is the recorded one"
