# shellcheck shell=bash
# Fresh Debian systems for the scripts that try Tarvel on one (test-fresh,
# try-deb, build-unstable), all made and entered one way: debootstrap from
# the Debian archive the machine's apt sources name, kept clean in a cache
# and copied afresh for each use, then entered in mount and process
# namespaces of their own, so that the mounts and any process left behind
# end with the command. Needs root. Sourced after debian-mirror.sh.
#
# The clean roots lie in /var/cache/tarvel/roots/<suite>-<variant>
# (TARVEL_DEBIAN_ROOTS names another folder); a script's --refresh makes its
# root anew, as a root made a while ago lags the archive.

debian_roots=${TARVEL_DEBIAN_ROOTS:-/var/cache/tarvel/roots}
debian_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# Says on standard error what stops a root from being made, and fails; or
# installs debootstrap, the one tool a Debian machine may lack.
debian_root_tools() { # <who: the script's name for its messages>
  if [[ $(id -u) -ne 0 ]]; then
    echo "$1: making and entering a Debian root file system takes root; run it with sudo" >&2
    return 1
  fi
  if ! command -v debootstrap >/dev/null; then
    echo "$1: installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap \
      >/dev/null || return 1
  fi
  local tool
  for tool in unshare pivot_root; do
    command -v "$tool" >/dev/null ||
      { echo "$1: $tool is missing; install it: apt-get install util-linux" >&2; return 1; }
  done
  [[ -r $debian_keyring ]] ||
    { echo "$1: $debian_keyring is missing; install it: apt-get install debian-archive-keyring" >&2; return 1; }
}

# Prints the path of the clean root of the suite, made with debootstrap when
# there is none yet or refresh is yes; its log is kept beside it. Progress
# goes to standard error.
debian_root_base() { # <who> <mirror> <suite> <variant: minbase|buildd> <refresh: yes|no>
  local who=$1 mirror=$2 suite=$3 variant=$4 refresh=$5
  local base=$debian_roots/$suite-$variant
  if [[ $refresh == no && -f $base/etc/debian_version ]]; then
    echo "$who: the clean $suite root ($variant) made $(date -r "$base.log" '+%Y-%m-%d %H:%M' 2>/dev/null || echo earlier), in $base" >&2
    echo "$base"
    return 0
  fi
  echo "$who: making a clean $suite root ($variant) in $base with debootstrap (a minute or so)" >&2
  mkdir -p "$debian_roots"
  rm -rf --one-file-system "$base.new"
  local start=$SECONDS
  if ! debootstrap --variant="$variant" --keyring="$debian_keyring" "$suite" "$base.new" "$mirror" \
    >"$base.log" 2>&1; then
    tail -n 20 "$base.log" >&2
    echo "$who: debootstrap failed; its log: $base.log" >&2
    return 1
  fi
  rm -rf --one-file-system "$base"
  mv "$base.new" "$base"
  echo "$who: made in $((SECONDS - start)) s" >&2
  echo "$base"
}

# Copies the clean root to folder (which must not exist) and sets its apt
# up to reach the mirror as this machine does: the suite's main component,
# this machine's proxy, an expired Release file accepted where the mirror
# is frozen, and nothing more installed than a package asks for. The
# machine's name service and name come along, so that apt and sudo work.
debian_root_copy() { # <who> <base> <folder> <mirror> <suite>
  local who=$1 base=$2 root=$3 mirror=$4 suite=$5
  cp -a "$base" "$root"
  printf 'deb %s %s main\n' "$mirror" "$suite" >"$root/etc/apt/sources.list"
  cp -L /etc/resolv.conf /etc/hosts "$root/etc/"
  local conf=$root/etc/apt/apt.conf.d
  echo 'APT::Install-Recommends "false";' >"$conf/50tarvel-no-recommends"
  local proxy
  proxy=$(apt-config dump | grep -E '^Acquire::(https?|ftp)::Proxy(::[^ ]+)? ' || true)
  [[ -z $proxy ]] || echo "$proxy" >"$conf/50tarvel-this-machines-proxy"
  if debian_release_expired "$who" "$mirror" "$suite"; then
    echo 'Acquire::Check-Valid-Until "false";' >"$conf/50tarvel-valid-until"
  fi
}

# What runs first in the new namespaces: the system's own /proc, /sys, /dev
# with a private /dev/shm, and a fresh /tmp, then the root made the root of
# its mount namespace (pivot_root, not chroot: unprivileged user namespaces,
# which the tests use, are refused inside a chroot), then the command.
# shellcheck disable=SC2016 # the inner shell's
debian_root_inside='
set -e
root=$1
shift
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
cd "$root"
mkdir -p .host
pivot_root . .host
cd /
umount -l /.host
rmdir /.host
exec "$@"'

# Runs a command in the root as its root user, with the environment of a
# login and the variables named (NAME=value) besides.
debian_root_enter() { # <root> [NAME=value...] [--] <command...>
  local root=$1
  shift
  local -a environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    HOME=/root TERM="${TERM:-dumb}" LC_ALL=C.UTF-8)
  while (($#)) && [[ $1 == *=* ]]; do
    environment+=("$1")
    shift
  done
  [[ ${1:-} != -- ]] || shift
  unshare --mount --pid --fork --kill-child --propagation private -- \
    bash -c "$debian_root_inside" bash "$root" /usr/bin/env -i "${environment[@]}" "$@"
}
