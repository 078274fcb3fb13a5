# Install layout and the Debian package.
#
# The service finds its log directory beside its executable, so it gets a directory of its own
# under /opt rather than /usr/bin. The maintainer scripts create what must belong to the service
# account (the log, data and model directories), which a package cannot own.

# Packaging builds the service alone; a broken benchmark or test must not stop it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(TORVO_INSTALL_DIR "opt/TorvoCalculation")
set(TORVO_DEPLOY_DIR "${CMAKE_SOURCE_DIR}/deploy")

install(TARGETS TorvoCalculation RUNTIME DESTINATION "${TORVO_INSTALL_DIR}")
install(FILES "${TORVO_DEPLOY_DIR}/TorvoCalculation.service" DESTINATION "lib/systemd/system")
# sudo ignores a drop-in that is group- or world-writable.
install(FILES "${TORVO_DEPLOY_DIR}/sudoers" DESTINATION "etc/sudoers.d"
        RENAME TorvoCalculation PERMISSIONS OWNER_READ GROUP_READ)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "torvocalculation")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "TorvoZEL")
set(CPACK_PACKAGE_CONTACT "TorvoCalculation maintainers <torvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vibration analysis service (envelope features, random forest alarms)")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time needs that the linker cannot see: the SQLite driver is a Qt plugin, the nightly
# compression starts sudo and gzip, and postinst creates the account with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite, sudo (>= 1.9.10), gzip, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${TORVO_DEPLOY_DIR}/postinst" "${TORVO_DEPLOY_DIR}/prerm" "${TORVO_DEPLOY_DIR}/postrm"
    "${TORVO_DEPLOY_DIR}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

if(CMAKE_CROSSCOMPILING)
  # Otherwise CPack names the build machine's architecture.
  execute_process(COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE _torvo_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE _torvo_deb_arch_rc)
  if(NOT _torvo_deb_arch_rc EQUAL 0 OR NOT _torvo_deb_arch)
    message(FATAL_ERROR "No Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${_torvo_deb_arch}")
  # dpkg-shlibdeps takes the architecture whose libraries it resolves from the environment.
  set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
  file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" "set(ENV{DEB_HOST_ARCH} \"${_torvo_deb_arch}\")\n")
endif()

include(CPack)
