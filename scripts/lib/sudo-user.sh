# shellcheck shell=bash
# Under sudo, scripts/setup installs the Debian packages as root, and the
# rest goes on as the user who called sudo, so that the build folders, the
# package and the raylib cache stay theirs (setup gives back what an earlier
# run as root left in the clone). Sourced by setup and by build.sh.

# Whether this runs as root under sudo called by another, existing user.
under_sudo() {
  [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} && $SUDO_USER != root ]] &&
    id -u "$SUDO_USER" >/dev/null 2>&1
}

# Runs the command as the user who called sudo, in place of this script;
# does nothing otherwise. runuser gives it that user's HOME, so raylib is
# found or built in their cache, not in root's.
go_on_as_calling_user() { # <command> [argument...]
  if under_sudo; then
    exec runuser -u "$SUDO_USER" -- "$@"
  fi
}
