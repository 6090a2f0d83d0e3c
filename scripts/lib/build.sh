# shellcheck shell=bash
# The start that the scripts which build share: the repository's root in
# $root, one build job per CPU unless CMAKE_BUILD_PARALLEL_LEVEL says
# otherwise, and the two steps before building: set_up installs what a
# profile needs (scripts/setup), and go_on_as_calling_user hands the rest
# over to the user who called sudo, so that the build folders and what they
# make stay theirs.
#   source "$(dirname "$0")/lib/build.sh"
#   set_up test
#   go_on_as_calling_user "$0" "$@"

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# shellcheck source=scripts/lib/sudo-user.sh
source "$root/scripts/lib/sudo-user.sh"

set_up() { # <profile: play|package|test>
  "$root/scripts/setup" "$1"
}
