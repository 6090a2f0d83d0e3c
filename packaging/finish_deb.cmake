# Run by CPack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS), to
# finish what CPack cannot do itself:
# - the Built-Using field, naming the raylib source that is linked in;
# - every time in the package SOURCE_DATE_EPOCH, when it is set. CPack and
#   dpkg-deb only bring later times down to it, so a file older than that
#   (an atlas unpacked from an old archive) would keep its own.
# The package is unpacked and built again with dpkg-deb, which takes the
# times of its own members from SOURCE_DATE_EPOCH as CPack does.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT CPACK_TARVEL_BUILT_USING AND epoch STREQUAL "")
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  if(CPACK_TARVEL_BUILT_USING)
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX REPLACE "\nBuilt-Using:[^\n]*" "" control "${control}")
    string(REPLACE "\nDescription:" "\nBuilt-Using: ${CPACK_TARVEL_BUILT_USING}\nDescription:"
      control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  if(NOT epoch STREQUAL "")
    execute_process(COMMAND find "${tree}" -exec touch --no-dereference --date=@${epoch} {} +
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
