#!/usr/bin/env bash
# Compiles each misuse of operator_misuse.cpp and checks that it fails with
# its message, and that the valid operator compiles.
# Usage: check.sh <c++ compiler> <include dir>...
set -euo pipefail
compiler=$1
shift
includes=()
for dir in "$@"; do includes+=("-I$dir"); done
source="$(dirname "$0")/operator_misuse.cpp"

# MISUSE value and the message the compiler must give; an empty message
# means the code must compile.
cases=(
  "0|"
  "1|Cannot pass multiple context as arguments!"
  "2|The context must be the operator's first argument"
)

status=0
for entry in "${cases[@]}"; do
  misuse=${entry%%|*}
  message=${entry#*|}
  if output=$("$compiler" -std=c++20 -fsyntax-only -DMISUSE="$misuse" "${includes[@]}" "$source" 2>&1); then
    if [ -n "$message" ]; then
      echo "misuse $misuse compiled; expected: $message" >&2
      status=1
    fi
  elif [ -z "$message" ]; then
    echo "misuse $misuse should compile:" >&2
    echo "$output" | head -20 >&2
    status=1
  elif ! grep -qF "$message" <<<"$output"; then
    echo "misuse $misuse failed without: $message" >&2
    echo "$output" | grep -m5 error >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "every misuse is refused with its message"
exit $status
