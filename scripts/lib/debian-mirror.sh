# shellcheck shell=bash
# The Debian archive this machine uses, as its apt sources name it: a mirror,
# a proxy or a local copy. scripts/setup fetches raylib's source from it and
# the scripts that make a Debian root (debian-root.sh) make it from there,
# so that no address of ours is ever needed.
#
# Sourced by those scripts; tested on its own (tests/setup/test_debian_mirror.sh):
#   debian_mirror [--lists FOLDER] [SOURCES-FILE...]   prints the archive's address
#   debian_snapshot [SOURCES-FILE...]                  the snapshot archive the sources use, if any
# Without files they read the ones apt reads (sources.list and the .list and
# .sources files of sources.list.d). FOLDER holds apt's downloaded indexes
# (default /var/lib/apt/lists). To see the address this machine gives:
#   bash -c '. scripts/lib/debian-mirror.sh && debian_mirror'
#
# Both formats are read: one-line entries ("deb [options] URI SUITE
# COMPONENT...") and deb822 stanzas (Types:, URIs:, Suites:, Components:,
# Signed-By:, Enabled:). An entry is taken for Debian's own archive when its
# suite is a release's name (bookworm, trixie-updates, stable, sid, ...; not
# the security archive's bookworm-security), it has the main component, and
# it is signed by Debian's archive keys or names no key. Of those, one whose
# downloaded Release file says "Origin: Debian" comes first, as apt has seen
# it is Debian's; else the first in apt's order.

# The test each entry passes, shared by both formats.
debian_archive_rule='
function consider(uri, suite, components, signed) {
  if (uri !~ /^(https?|ftp|file):/) return
  if (suite !~ /^[a-z]+(-updates|-backports|-backports-sloppy|-proposed-updates)?$/) return
  if ((" " components " ") !~ /[ \t]main[ \t]/) return
  if (signed != "" && signed !~ /\/debian-archive-[^\/ ]*$/) return
  sub(/\/+$/, "", uri)
  print uri, suite
}'

# deb822 stanzas, separated by blank lines; a line that starts with a blank
# continues the field before it (an inline key in Signed-By).
# shellcheck disable=SC2016 # awk's, not the shell's
debian_archive_deb822='
function candidates(   u, s, nu, ns, us, ss) {
  if (types !~ /(^| )deb(-src)?( |$)/ || tolower(enabled) == "no") return
  nu = split(uris, us, " ")
  ns = split(suites, ss, " ")
  for (u = 1; u <= nu; u++)
    for (s = 1; s <= ns; s++) consider(us[u], ss[s], components, signed)
}
function reset() { types = uris = suites = components = signed = enabled = field = "" }
BEGIN { reset() }
/^[ \t]*#/ { next }
/^[ \t]*$/ { candidates(); reset(); next }
/^[ \t]/ { if (field == "signed-by") signed = signed " (inline key)"; next }
{
  colon = index($0, ":")
  if (!colon) next
  field = tolower(substr($0, 1, colon - 1))
  value = substr($0, colon + 1)
  gsub(/^[ \t]+|[ \t]+$/, "", value)
  if (field == "types") types = value
  else if (field == "uris") uris = value
  else if (field == "suites") suites = value
  else if (field == "components") components = value
  else if (field == "signed-by") signed = value
  else if (field == "enabled") enabled = value
}
END { candidates() }'

# One entry a line; options in brackets may hold blanks: [ arch=amd64 signed-by=/x.gpg ].
# shellcheck disable=SC2016 # awk's, not the shell's
debian_archive_one_line='
{
  sub(/#.*/, "")
  if ($1 != "deb" && $1 != "deb-src") next
  line = $0
  signed = ""
  if (match(line, /\[[^]]*\]/)) {
    options = substr(line, RSTART + 1, RLENGTH - 2)
    line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
    n = split(options, option, /[ \t]+/)
    for (i = 1; i <= n; i++)
      if (tolower(option[i]) ~ /^signed-by=/) signed = substr(option[i], 11)
  }
  w = split(line, part, /[ \t]+/)
  if (part[1] == "") { for (i = 1; i < w; i++) part[i] = part[i + 1]; w-- }
  if (w < 4) next
  components = ""
  for (i = 4; i <= w; i++) components = components " " part[i]
  consider(part[2], part[3], components, signed)
}'

# Prints "<URI> <suite>" for each entry of the files that looks like Debian's
# archive, in the files' order.
debian_archive_entries() { # <sources file>...
  local file
  for file in "$@"; do
    [[ -r $file ]] || continue
    case $file in
      *.sources) awk "$debian_archive_rule$debian_archive_deb822" "$file" ;;
      *) awk "$debian_archive_rule$debian_archive_one_line" "$file" ;;
    esac
  done
}

# The files apt reads its sources from.
apt_source_files() {
  local list parts
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d 2>/dev/null)"
  list=${list:-/etc/apt/sources.list}
  parts=${parts:-/etc/apt/sources.list.d/}
  echo "$list"
  # apt reads the folder's files in the order of their names, whatever the format.
  { compgen -G "${parts%/}/*.list" || true; compgen -G "${parts%/}/*.sources" || true; } |
    LC_ALL=C sort
}

# Prints the address of the machine's Debian archive, or fails saying why.
debian_mirror() { # [--lists FOLDER] [sources file...]
  local lists=/var/lib/apt/lists
  if [[ ${1:-} == --lists ]]; then
    lists=$2
    shift 2
  fi
  local -a files=("$@")
  if ((${#files[@]} == 0)); then
    mapfile -t files < <(apt_source_files)
  fi
  local entries
  entries=$(debian_archive_entries "${files[@]}")
  if [[ -z $entries ]]; then
    echo "no Debian archive in the apt sources (${files[*]}): none names a Debian release's suite with the main component, signed by Debian's archive keys" >&2
    return 1
  fi
  local uri suite index
  while read -r uri suite; do
    # apt names a downloaded index after its address, "/" made "_".
    index=${uri#*://}
    index=$lists/${index//\//_}_dists_${suite//\//_}
    if grep -qsx 'Origin: Debian' "${index}_InRelease" "${index}_Release"; then
      echo "$uri"
      return 0
    fi
  done <<<"$entries"
  echo "${entries%% *}"
}

# Prints the address of Debian's snapshot archive when the apt sources use
# one (an entry ".../archive/debian/20250520T000000Z"), the part before
# /archive/; fails when none does.
debian_snapshot() { # [sources file...]
  local -a files=("$@")
  if ((${#files[@]} == 0)); then
    mapfile -t files < <(apt_source_files)
  fi
  local uri suite
  while read -r uri suite; do
    if [[ $uri =~ ^(.+)/archive/debian/[0-9]{8}T[0-9]{6}Z$ ]]; then
      echo "${BASH_REMATCH[1]}"
      return 0
    fi
  done < <(debian_archive_entries "${files[@]}")
  return 1
}

# Whether the mirror's Release file of the suite is past its Valid-Until
# date, as on a mirror frozen in time, which apt then refuses; says so on
# standard error, beginning each line with who, when it is.
debian_release_expired() { # <who> <mirror> <suite>
  local release valid_until
  release=$(mktemp)
  /usr/lib/apt/apt-helper download-file "$2/dists/$3/Release" "$release" >/dev/null 2>&1 || true
  valid_until=$(sed -n 's/^Valid-Until: //p' "$release")
  rm -f "$release"
  [[ -n $valid_until ]] || return 1
  (($(date -d "$valid_until" +%s) < $(date +%s))) || return 1
  echo "$1: note: the mirror's $3 Release file was valid until $valid_until:" >&2
  echo "$1: note: the mirror is frozen in time, so apt is told to accept it" >&2
  echo "$1: note: (Acquire::Check-Valid-Until=false). Signatures are still checked." >&2
}
