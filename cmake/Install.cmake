# Install rules in two components, which the Debian packages follow
# (cmake/Packaging.cmake): "runtime" holds the shared library, "development"
# the headers, the link-time symlink, the CMake package and the pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS orvane_sdk EXPORT OrvaneSdkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvane_sdk
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneSdk)
install(EXPORT OrvaneSdkTargets NAMESPACE OrvaneSdk:: DESTINATION ${ORVANE_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrvaneSdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvaneSdkConfig.cmake INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvaneSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvaneSdkConfig.cmake
  ${PROJECT_BINARY_DIR}/OrvaneSdkConfigVersion.cmake DESTINATION ${ORVANE_CMAKE_DIR}
  COMPONENT development)

# The pkg-config file finds its prefix from its own place, so that a copy
# unpacked or installed elsewhere stays usable. Paths are prefix-relative
# unless the install directories are absolute.
set(ORVANE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${ORVANE_PC_DIR}")
  set(ORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ORVANE_PC_UP "/prefix/${ORVANE_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" ORVANE_PC_UP "${ORVANE_PC_UP}")
  set(ORVANE_PC_PREFIX "\${pcfiledir}/${ORVANE_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ORVANE_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ORVANE_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/orvane-sdk.pc.in
  ${PROJECT_BINARY_DIR}/orvane-sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvane-sdk.pc DESTINATION ${ORVANE_PC_DIR}
  COMPONENT development)
