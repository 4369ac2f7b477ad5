include(CMakePackageConfigHelpers)

install(TARGETS orvane_sdk EXPORT OrvaneSdkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvane_sdk
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneSdk)
install(EXPORT OrvaneSdkTargets NAMESPACE OrvaneSdk:: DESTINATION ${ORVANE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrvaneSdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvaneSdkConfig.cmake INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvaneSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvaneSdkConfig.cmake
  ${PROJECT_BINARY_DIR}/OrvaneSdkConfigVersion.cmake DESTINATION ${ORVANE_CMAKE_DIR})

# pkg-config paths must be absolute or prefix-relative.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(ORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(ORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/orvane-sdk.pc.in
  ${PROJECT_BINARY_DIR}/orvane-sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvane-sdk.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
