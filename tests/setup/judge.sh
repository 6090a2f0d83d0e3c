# shellcheck shell=bash
# Sourced by the setup tests: judges one run of a script against a case of
# the table, prints "ok" or "FAIL" with what was wrong, and counts failures.
failures=0

# judge <name> <status> <stdout> <stderr part, or "" for none> <status got> <stdout got> <stderr file>
judge() {
  local name=$1 status=$2 expected=$3 told=$4 got=$5 out=$6 err=$7 problem=""
  [[ $got == "$status" ]] || problem+=" status $got, not $status;"
  [[ $out == "$expected" ]] || problem+=" printed '$out', not '$expected';"
  if [[ -z $told ]]; then
    [[ ! -s $err ]] || problem+=" said '$(cat "$err")', expected nothing;"
  else
    grep -qF -- "$told" "$err" || problem+=" said '$(cat "$err")', without '$told';"
  fi
  if [[ -n $problem ]]; then
    echo "FAIL $name:$problem"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
