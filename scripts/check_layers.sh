#!/usr/bin/env bash
# Checks that includes run one way: scripts/check_layers.sh [ROOT]
#
# The allowed table is the README's Layout table, in ROOT/README.md: each row whose first cell
# is a folder (`net/`) names in its last cell the folders its files may include from (`store/`
# `text/`), none (-) or `any` (not looked at). A file may include from its own folder and from
# those; an include of
# any other folder of the table fails, naming the file, its line and the include. Two units (a
# file's .h and .cpp together) that include each other fail too. Folders not in the table are
# not looked at, nor includes of folders that are not in it (the build's generated headers).
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
readme="$root/README.md"
[ -f "$readme" ] || { echo "check_layers: no $readme" >&2; exit 2; }

# "folder allowed..." a line, from the table's rows.
table=$(awk -F'|' '
  /^\| *`[A-Za-z0-9_]+\/` *\|/ {
    folder = $2; gsub(/[ `\/]/, "", folder)
    allowed = $(NF - 1); out = folder
    if (allowed ~ /^ *any *$/) { print folder " *"; next }
    while (match(allowed, /`[A-Za-z0-9_]+\/`/)) {
      name = substr(allowed, RSTART + 1, RLENGTH - 3)
      out = out " " name
      allowed = substr(allowed, RSTART + RLENGTH)
    }
    print out
  }' "$readme")
[ -n "$table" ] || { echo "check_layers: no layout table in $readme" >&2; exit 2; }

declare -A may known
while read -r folder allowed; do
  known[$folder]=1
  may[$folder]=" $folder $allowed "
done <<<"$table"
checked=()
for folder in "${!known[@]}"; do
  [[ "${may[$folder]}" == *" * "* ]] || checked+=("$folder")
done

failed=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for folder in "${checked[@]}"; do
  [ -d "$root/$folder" ] || continue
  while IFS= read -r -d '' file; do
    rel=${file#"$root"/}
    unit=${rel%.*}
    while IFS=: read -r line include; do
      target=${include%%/*}
      [ -n "${known[$target]:-}" ] || continue
      if [[ "${may[$folder]}" != *" $target "* ]]; then
        echo "$rel:$line: includes \"$include\": $folder/ may not use $target/"
        failed=1
      fi
      echo "$unit ${include%.*}" >>"$edges"
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
               sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
  done < <(find "$root/$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

# Units that include each other.
while read -r a b; do
  [ "$a" != "$b" ] || continue
  if grep -qx "$b $a" "$edges" && [[ "$a" < "$b" ]]; then
    echo "$a and $b include each other"
    failed=1
  fi
done < <(sort -u "$edges")

exit "$failed"
