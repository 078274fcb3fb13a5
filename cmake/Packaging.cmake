# Install layout and the Debian package.
#
# The service finds its log directory beside its executable, so it gets a directory of its own
# under /opt rather than /usr/bin; the keeper's tool is on the PATH. The maintainer scripts
# create what must belong to the service account (the log, data and model directories), which a
# package cannot own.

# Packaging builds the service and torvoctl alone; a broken benchmark or test must not stop it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(TORVO_INSTALL_DIR "opt/TorvoCalculation")
set(TORVO_DEPLOY_DIR "${CMAKE_SOURCE_DIR}/deploy")

install(TARGETS TorvoCalculation RUNTIME DESTINATION "${TORVO_INSTALL_DIR}")
install(TARGETS torvoctl RUNTIME DESTINATION "usr/bin")
install(FILES "${TORVO_DEPLOY_DIR}/TorvoCalculation.service" DESTINATION "lib/systemd/system")
install(FILES "${TORVO_DEPLOY_DIR}/analysis.conf" DESTINATION "etc/TorvoCalculation")
install(FILES "${TORVO_DEPLOY_DIR}/tmpfiles.conf" DESTINATION "usr/lib/tmpfiles.d"
        RENAME torvocalculation.conf)
install(FILES "${TORVO_DEPLOY_DIR}/lintian-overrides" DESTINATION "usr/share/lintian/overrides"
        RENAME torvocalculation)
install(FILES "${TORVO_DEPLOY_DIR}/copyright" DESTINATION "usr/share/doc/torvocalculation")

# Man pages and the changelog are installed gzipped as Debian wants them: -9, and -n so that
# the same text gives the same bytes. The man pages get the version put in (@ONLY); the
# changelog is copied as it is (COPYONLY).
set(_torvo_gz_dir "${CMAKE_BINARY_DIR}/package-gz")
function(torvo_install_gz source name destination mode)
  set(_text "${_torvo_gz_dir}/${name}")
  configure_file("${source}" "${_text}" ${mode})
  execute_process(COMMAND gzip -9nf "${_text}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip ${_text} failed")
  endif()
  install(FILES "${_text}.gz" DESTINATION "${destination}")
endfunction()
torvo_install_gz("${CMAKE_SOURCE_DIR}/docs/man/TorvoCalculation.8" TorvoCalculation.8
                 "usr/share/man/man8" @ONLY)
torvo_install_gz("${CMAKE_SOURCE_DIR}/docs/man/torvoctl.1" torvoctl.1 "usr/share/man/man1" @ONLY)
torvo_install_gz("${TORVO_DEPLOY_DIR}/changelog" changelog "usr/share/doc/torvocalculation"
                 COPYONLY)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "torvocalculation")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "TorvoZEL")
set(CPACK_PACKAGE_CONTACT "TorvoCalculation maintainers <torvocalculation@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vibration analysis service with random-forest alarms")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TorvoCalculation analyses tri-axial vibration data for a monitoring
installation. Programs that record the sensors write raw vibration files into
/home/pi/TorvoZEL/stream/SAC and name each one in a JSON command on TCP port
2026. For every file the service extracts ten envelope features per axis,
stores them as a row of an SQLite table and deletes the file. Once a model
exists it classifies each axis with a random forest trained from labelled
rows and reports the highest alarm class as JSON to a local listener.

The package runs the service under systemd as the account pi, keeps its
daily logs in /opt/TorvoCalculation/log (compressed nightly, deleted after 90
days), and ships torvoctl, the keeper's tool for labelling rows, retraining,
evaluating the model and looking at data files.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time needs that the linker cannot see: the SQLite driver is a Qt plugin, the nightly
# compression starts gzip (essential, so not named), postinst creates the account with adduser,
# and torvoctl's plotting library loads its PNG driver as a plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite, adduser, plplot-driver-cairo")
# For those who prefer raw SQL to torvoctl.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${TORVO_DEPLOY_DIR}/preinst" "${TORVO_DEPLOY_DIR}/postinst" "${TORVO_DEPLOY_DIR}/prerm"
    "${TORVO_DEPLOY_DIR}/postrm" "${TORVO_DEPLOY_DIR}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# A package that lists /opt makes dpkg delete it, when empty, with the package.
set(CPACK_TORVO_DEB_DROP_DIR "${CMAKE_SOURCE_DIR}/cmake/deb-drop-dir.sh")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/DebDropOpt.cmake")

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
