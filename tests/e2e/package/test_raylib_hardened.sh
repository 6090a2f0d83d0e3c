#!/usr/bin/env bash
# The raylib that is linked into the package, built with Debian's hardening
# as the game's own objects are: its objects call the stack protector's
# check and fortified functions. A plain Release build has neither, and
# hardening-check on the programs would then pass by the game's own objects
# alone. Usage: test_raylib_hardened.sh <libraylib.a>
set -euo pipefail
archive=$1
symbols=$(nm -A "$archive" 2>/dev/null)
status=0
# The modules that hold arrays on the stack and call the string and
# formatting functions that _FORTIFY_SOURCE replaces.
for module in rcore rtext rtextures rmodels; do
  calls=$(grep -E ":$module\.c\.o: +U " <<<"$symbols" | awk '{ print $NF }' || true)
  if ! grep -qx '__stack_chk_fail' <<<"$calls"; then
    echo "FAIL $module.c.o: no stack protector (__stack_chk_fail)"
    status=1
  elif ! grep -qE '^__[a-z0-9_]+_chk$' <<<"$calls"; then
    echo "FAIL $module.c.o: no fortified function (__*_chk)"
    status=1
  else
    echo "ok   $module.c.o: $(grep -cE '^__[a-z0-9_]+_chk$' <<<"$calls") fortified functions and the stack protector"
  fi
done
exit "$status"
