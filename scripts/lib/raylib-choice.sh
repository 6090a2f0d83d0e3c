# shellcheck shell=bash
# shellcheck disable=SC2034 # the pin's details are scripts/setup's to check
# Which raylib source scripts/setup builds, decided from what Debian's suites
# list. The game is built and checked against one exact source, pinned here
# with its orig tarball's SHA-256; it is taken from whichever suite still
# lists it, else from Debian's snapshot archive, and only when neither can
# be reached is a newer release of the same major series built, with a
# warning naming it.
#
# Sourced by scripts/setup. choose_raylib_source is the decision alone (no
# network), tested on its own (tests/setup/test_raylib_choice.sh):
#   choose_raylib_source untried|unreachable <answers
# untried|unreachable: whether Debian's snapshot archive has already failed
# (or none is known). Each line of answers is "<suite> <version>": a raylib
# source version the suite lists (apt-cache madison). Prints one line on
# standard output:
#   pinned <suite>            the pinned source, from that suite
#   snapshot                  listed nowhere: fetch it from Debian's snapshot archive
#   newer <suite> <version>   a newer release of the pinned major series
#   none                      nothing usable (exit status 1)
# and on standard error what the player should know.

raylib_pinned_version=6.0+ds-2
raylib_pinned_orig=raylib_6.0+ds.orig.tar.gz
raylib_pinned_sha256=48063be6305afd417a7f44fc588b2f266354cb30c0073ba8fb503d5a0429688e
# The snapshot archive names a file by its SHA-1 (from the same .dsc).
raylib_pinned_sha1=5baf080c7f6e0406059f031bd180c02672beca4a

# The upstream major number of a Debian version: 6 for 6.0+ds-2 or 1:6.1-1.
raylib_major() {
  local upstream=${1#*:}
  echo "${upstream%%[.+~-]*}"
}

choose_raylib_source() {
  local snapshot=$1 suite version
  local -a listed=()
  while read -r suite version; do
    [[ -n $suite && -n $version ]] || continue
    if [[ $version == "$raylib_pinned_version" ]]; then
      echo "pinned $suite"
      return 0
    fi
    listed+=("$version ($suite)")
  done

  if [[ $snapshot == untried ]]; then
    echo "setup: raylib $raylib_pinned_version is no longer in Debian's suites; trying Debian's snapshot archive" >&2
    echo snapshot
    return 0
  fi

  local major best_suite='' best_version=''
  major=$(raylib_major "$raylib_pinned_version")
  local entry
  for entry in "${listed[@]}"; do
    version=${entry%% *}
    suite=${entry#* (}
    suite=${suite%)}
    [[ $(raylib_major "$version") == "$major" ]] || continue
    dpkg --compare-versions "$version" gt "$raylib_pinned_version" || continue
    if [[ -z $best_version ]] || dpkg --compare-versions "$version" gt "$best_version"; then
      best_version=$version
      best_suite=$suite
    fi
  done
  if [[ -n $best_version ]]; then
    echo "setup: warning: raylib $raylib_pinned_version, which this game is checked against, cannot be reached (neither Debian's suites nor its snapshot archive have it); building raylib $best_version from $best_suite instead" >&2
    echo "newer $best_suite $best_version"
    return 0
  fi

  echo "setup: cannot get raylib $raylib_pinned_version: no Debian suite lists it and Debian's snapshot archive cannot be reached" >&2
  if ((${#listed[@]})); then
    local text
    printf -v text '%s, ' "${listed[@]}"
    echo "setup: Debian lists only raylib ${text%, }: none of them a newer $major.x release" >&2
  else
    echo "setup: no Debian suite that apt could read lists raylib at all" >&2
  fi
  echo none
  return 1
}
