# Run by CPack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS): adds
# the Built-Using field, which names the raylib source that is linked in and
# which CPack cannot write. The package is unpacked and built again with
# dpkg-deb, which takes its times from SOURCE_DATE_EPOCH as CPack does, so
# the result stays reproducible.
if(NOT CPACK_TARVEL_BUILT_USING)
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nBuilt-Using:[^\n]*" "" control "${control}")
  string(REPLACE "\nDescription:" "\nBuilt-Using: ${CPACK_TARVEL_BUILT_USING}\nDescription:"
    control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
