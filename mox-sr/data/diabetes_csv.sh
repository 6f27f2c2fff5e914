#!/usr/bin/env bash
# Writes the diabetes table that Debian's python3-sklearn ships (442 rows of
# ten space-separated features, the target in a file of its own, neither with
# a header) as one CSV file with a header: sklearn's feature names, then
# "target".
# Usage: diabetes_csv.sh OUT.csv [SKLEARN_DATA_DIR]
set -euo pipefail
out=$1
dir=${2:-/usr/lib/python3/dist-packages/sklearn/datasets/data}
for file in diabetes_data_raw.csv.gz diabetes_target.csv.gz; do
  if [ ! -r "$dir/$file" ]; then
    echo "diabetes_csv.sh: $dir/$file is missing (apt-get install python3-sklearn)" >&2
    exit 1
  fi
done
mkdir -p "$(dirname "$out")"
{
  echo "age,sex,bmi,bp,s1,s2,s3,s4,s5,s6,target"
  paste -d ' ' <(zcat "$dir/diabetes_data_raw.csv.gz") <(zcat "$dir/diabetes_target.csv.gz") |
    awk '{ $1 = $1; gsub(/ /, ","); print }'
} >"$out.partial"
mv "$out.partial" "$out"
