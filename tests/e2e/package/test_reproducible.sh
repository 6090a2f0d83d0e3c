#!/usr/bin/env bash
# scripts/package twice, as two people would run it: in two clones of the
# same commit at different places, started from different folders, with
# raylib's cache at different places (as in two homes) and different umasks,
# and SOURCE_DATE_EPOCH not set. The two packages must be the same bytes,
# their times the commit's. As root, a third clone that another user owns
# is built by root, whom git refuses such a clone as of dubious ownership:
# the same bytes again.
# Usage: test_reproducible.sh <source folder>
set -euo pipefail
source_dir=$1

if ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  echo "SKIP: $source_dir is not a git checkout"
  exit 77
fi
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvel/raylib
if [[ ! -f $cache/VERSION ]] && ! pkg-config --exists raylib 2>/dev/null; then
  echo "SKIP: no raylib to build with (run scripts/setup test)"
  exit 77
fi

work=$(mktemp -d)
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

# A clone of the tree as it stands, tracked files only, committed once: the
# commit both builds must take their times from. It is dated two days
# ahead, as by a machine whose clock runs fast, so that the files the build
# makes are older than it and keep no time of their own either.
commit_time=$(($(date +%s) / 60 * 60 + 2 * 86400))
# Its files are a day or two older than the commit, as in a clone unpacked
# from an archive, and their times differ between the two.
clone() { # <folder> <days before the commit>
  mkdir -p "$1"
  git -C "$source_dir" ls-files -z | (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$1"
  find "$1" -exec touch -h -d "@$((commit_time - $2 * 86400))" {} +
  (
    cd "$1"
    git init -q
    git add -A
    GIT_AUTHOR_DATE="@$commit_time +0000" GIT_COMMITTER_DATE="@$commit_time +0000" \
      git -c user.name=test -c user.email=test@example.invalid commit -qm snapshot
  )
}
clone "$work/one/tarvel" 1
clone "$work/second/place/tarvel-copy" 2
# The second build's raylib lies elsewhere, as in another user's home.
if [[ -f $cache/VERSION ]]; then
  mkdir -p "$work/other-cache/tarvel"
  cp -a "$cache" "$work/other-cache/tarvel/raylib"
fi

build() { # <clone> <folder to start from> <umask> [environment...]
  local clone=$1 from=$2 mask=$3
  shift 3
  mkdir -p "$from"
  (cd "$from" && umask "$mask" && env -u SOURCE_DATE_EPOCH "$@" "$clone/scripts/package") \
    >"$clone.log" 2>&1 || { cat "$clone.log"; echo "FAIL: scripts/package in $clone"; exit 1; }
}
build "$work/one/tarvel" "$work/one/tarvel" 022
build "$work/second/place/tarvel-copy" "$work/elsewhere" 077 XDG_CACHE_HOME="$work/other-cache"

first=$(compgen -G "$work/one/tarvel/tarvel_*.deb")
second=$(compgen -G "$work/second/place/tarvel-copy/tarvel_*.deb")
if [[ $(id -u) -eq 0 ]]; then
  chmod 0755 "$work"
  clone "$work/third/tarvel" 1
  chown -R nobody: "$work/third"
  build "$work/third/tarvel" "$work/third/tarvel" 022
  third=$(compgen -G "$work/third/tarvel/tarvel_*.deb")
  if ! cmp -s "$first" "$third"; then
    echo "FAIL: root's build of a clone that nobody owns differs:"
    grep '^SOURCE_DATE_EPOCH=' "$work/one/tarvel.log" "$work/third/tarvel.log"
    second=$third
  fi
fi
status=0
if ! cmp -s "$first" "$second"; then
  echo "FAIL: the two packages differ:"
  sha256sum "$first" "$second"
  # What differs: the members, their listings (names, rights, owners,
  # times) and the files themselves.
  for deb in "$first" "$second"; do
    mkdir -p "$deb.parts/data" "$deb.parts/control"
    (
      cd "$deb.parts"
      ar x "$deb"
      TZ=UTC ar tv "$deb" >members
      for part in control data; do
        TZ=UTC tar -tv --full-time -f $part.tar.* >$part.list
        tar -xmf $part.tar.* -C $part
      done
    )
  done
  diff -r "$first.parts" "$second.parts" || true
  status=1
fi

# The times are the commit's: the ar members' and every file's.
dates=$( (TZ=UTC ar tv "$first" | awk '{ print $4, $5, $6, $7 }'; dpkg-deb --fsys-tarfile "$first" |
  TZ=UTC tar -tv --full-time | awk '{ print $4, $5 }') | sort -u)
expected_ar=$(LC_ALL=C TZ=UTC date -d "@$commit_time" '+%b %e %H:%M %Y' | tr -s ' ')
expected_tar=$(TZ=UTC date -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
while read -r line; do
  line=$(tr -s ' ' <<<"$line")
  if [[ $line != "$expected_ar" && $line != "$expected_tar" ]]; then
    echo "FAIL: a time that is not the commit's ($expected_tar UTC): $line"
    status=1
  fi
done <<<"$dates"

if ((status == 0)); then
  echo "PASS: both builds gave $(sha256sum "$first" | cut -d' ' -f1)"
fi
exit "$status"
