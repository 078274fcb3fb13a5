# Install layout of the Debian packages (debian/ splits it between them).
#
# The service finds its log directory beside its executable, so it gets a directory of its own
# under /opt rather than /usr/bin; the keeper's tool is on the PATH. The man pages get the
# version put in; debhelper compresses them.

# Packaging builds the service and torvoctl alone; a broken benchmark or test must not stop it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS TorvoCalculation RUNTIME DESTINATION "/opt/TorvoCalculation")
install(TARGETS torvoctl RUNTIME DESTINATION "bin")
install(TARGETS torvo-forward torvo-ingest RUNTIME DESTINATION "sbin")
foreach(_page TorvoCalculation.8 torvoctl.1 torvo-forward.8 torvo-ingest.8)
  string(REGEX REPLACE ".*\\." "" _section "${_page}")
  configure_file("${CMAKE_SOURCE_DIR}/docs/man/${_page}" "${CMAKE_BINARY_DIR}/man/${_page}" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/man/${_page}" DESTINATION "share/man/man${_section}")
endforeach()
