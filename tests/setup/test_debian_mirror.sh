#!/usr/bin/env bash
# Which Debian archive scripts/setup and the scripts that make a Debian root
# take from the machine's apt sources, fed fixture files of both formats: no
# network. Usage: test_debian_mirror.sh scripts/lib/debian-mirror.sh tests/setup/sources
set -uo pipefail
# shellcheck source=scripts/lib/debian-mirror.sh
source "$1"
fixtures=$2
# shellcheck source=tests/setup/judge.sh
source "$(dirname "$0")/judge.sh"
no_lists=$(mktemp -d)
trap 'rm -rf "$no_lists"' EXIT

# check <name> <status> <stdout> <stderr part, or ""> <argument>...
# Arguments ending in .list or .sources name fixture files; --snapshot asks
# for debian_snapshot instead of debian_mirror; the others are passed as they
# are.
check() {
  local name=$1 status=$2 expected=$3 told=$4
  shift 4
  local -a args=()
  local a asked=debian_mirror
  if [[ ${1:-} == --snapshot ]]; then
    asked=debian_snapshot
    shift
  fi
  for a in "$@"; do
    case $a in
      *.list | *.sources) args+=("$fixtures/$a") ;;
      *) args+=("$a") ;;
    esac
  done
  local out err got
  err=$(mktemp)
  out=$("$asked" "${args[@]}" 2>"$err")
  got=$?
  judge "$name" "$status" "$expected" "$told" "$got" "$out" "$err"
  rm -f "$err"
}

# The archive. Downloaded indexes are looked for in an empty folder but in
# the one case about them.
none=(--lists "$no_lists")
check one_line_list 0 http://mirror.example/debian '' "${none[@]}" one-line.list
check security_entries_passed_over 0 http://archive.example/debian '' "${none[@]}" \
  security-first.list
check deb822_with_comments_in_a_stanza 0 http://mirror.example/debian '' "${none[@]}" \
  installed.sources
check third_party_passed_over 0 http://mirror.example/debian '' "${none[@]}" \
  third-party.list third-party.sources installed.sources
check disabled_stanza_and_second_uri 0 http://proxy.example:3142/debian '' "${none[@]}" \
  disabled.sources
check blanks_options_and_comment 0 http://options.example/debian '' "${none[@]}" options.list
check first_file_first 0 http://options.example/debian '' "${none[@]}" options.list one-line.list
check first_file_first_reversed 0 http://mirror.example/debian '' "${none[@]}" \
  one-line.list options.list
check unreadable_file_skipped 0 http://mirror.example/debian '' "${none[@]}" \
  no-such.list one-line.list
check origin_debian_preferred 0 http://archive.example/debian '' --lists "$fixtures/lists" \
  one-line.list security-first.list
check only_third_party 1 '' 'no Debian archive in the apt sources' "${none[@]}" \
  third-party.list third-party.sources

# The snapshot archive, only when the sources use one.
check snapshot_in_use 0 http://snap.example '' --snapshot installed.sources snapshot.sources
check snapshot_not_in_use 1 '' '' --snapshot installed.sources one-line.list

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
