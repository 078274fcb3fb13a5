# Run by CPack after it has built the packages: takes the entry of /opt itself out of each .deb,
# so that dpkg neither owns nor removes that directory (preinst makes sure it exists).
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(_deb MATCHES "\\.deb$")
    execute_process(COMMAND sh "${CPACK_TORVO_DEB_DROP_DIR}" "${_deb}" ./opt/
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not take ./opt/ out of ${_deb}")
    endif()
  endif()
endforeach()
