#!/usr/bin/env bash
# The choice of the raylib source that scripts/setup builds, fed the suites'
# answers directly: no network. Usage: test_raylib_choice.sh scripts/lib/raylib-choice.sh
set -uo pipefail
# shellcheck source=scripts/lib/raylib-choice.sh
source "$1"
# shellcheck source=tests/setup/judge.sh
source "$(dirname "$0")/judge.sh"

# check <name> <snapshot> <answers> <status> <stdout> <stderr part, or "" for none>
check() {
  local name=$1 snapshot=$2 answers=$3 status=$4 expected=$5 told=$6
  local out err got
  err=$(mktemp)
  out=$(printf '%b' "$answers" | choose_raylib_source "$snapshot" 2>"$err")
  got=$?
  judge "$name" "$status" "$expected" "$told" "$got" "$out" "$err"
  rm -f "$err"
}

check pinned_in_unstable untried 'unstable 6.0+ds-2\ntesting 6.0+ds-2\n' 0 'pinned unstable' ''
check pinned_only_in_release untried 'unstable 6.1+ds-1\ntesting 6.1+ds-1\nforky 6.0+ds-2\n' 0 \
  'pinned forky' ''
check pinned_beside_other_major untried 'unstable 7.0-1\nstable 6.0+ds-2\n' 0 'pinned stable' ''
check only_newer_tries_snapshot_first untried 'unstable 6.1+ds-1\n' 0 snapshot \
  'raylib 6.0+ds-2 is no longer in'
check nothing_listed_tries_snapshot_first untried '' 0 snapshot "trying Debian's snapshot archive"
check only_newer_same_major unreachable 'unstable 6.1+ds-1\n' 0 'newer unstable 6.1+ds-1' \
  'building raylib 6.1+ds-1 from unstable instead'
check newest_of_same_major unreachable 'unstable 6.2-1\ntesting 6.10-1\nforky 6.0+ds-3\n' 0 \
  'newer testing 6.10-1' 'warning: raylib 6.0+ds-2'
check only_other_major unreachable 'unstable 7.0-1\ntesting 60.1-1\n' 1 none \
  'Debian lists only raylib 7.0-1 (unstable), 60.1-1 (testing): none of them a newer 6.x release'
check only_older_same_major unreachable 'stable 6.0+ds-1\n' 1 none 'only raylib 6.0+ds-1 (stable)'
check nothing_reachable unreachable '' 1 none 'no Debian suite that apt could read lists raylib'

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
