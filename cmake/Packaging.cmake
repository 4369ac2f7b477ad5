# Debian packages through CPack (`cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr; scripts/package.sh does both):
#   liborvane-sdk<SOVERSION>  the shared library (it registers the
#                             "nvframemodifier" element itself) and the
#                             GStreamer plug-in sets it builds its pipelines from;
#   liborvane-sdk-dev         headers, link-time symlink, CMake package, pkg-config file.
# Versions come from project(VERSION); the Debian revision is ORVANE_DEB_REVISION.

set(ORVANE_DEB_REVISION 1 CACHE STRING "Debian revision of the packages")
set(ORVANE_DEB_RUNTIME liborvane-sdk${PROJECT_VERSION_MAJOR})
set(ORVANE_DEB_DEV liborvane-sdk-dev)
set(ORVANE_DEB_VERSION ${PROJECT_VERSION}-${ORVANE_DEB_REVISION})

# Elements the library creates by name, by Debian package: webrtcbin, DTLS,
# SRTP and audiobuffersplit (bad); V4L2 and X capture, VPX, RTP, JPEG,
# overlay, crop, flip, spectrum (good); app, conversion, scaling, Opus (base);
# ICE (nice); X window sinks (x); the microphone (alsa); H.264 encoding (ugly)
# and decoding (libav), for rooms whose codec is H.264.
set(ORVANE_DEB_GSTREAMER_PLUGINS
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-x
  gstreamer1.0-alsa)
string(REPLACE ";" ", " ORVANE_DEB_PLUGIN_DEPENDS "${ORVANE_DEB_GSTREAMER_PLUGINS}")
# Offline recognition of the local speaker, when no cloud speech SDK is built
# in: the pocketsphinx element and its English model. Without them the room
# works, without the speaker's transcripts.
set(ORVANE_DEB_RECOMMENDS "gstreamer1.0-pocketsphinx, pocketsphinx-en-us")

# Debian changelog: one entry for this version, dated as CHANGELOG.md dates it.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md ORVANE_CHANGELOG)
string(REPLACE "." "\\." ORVANE_VERSION_PATTERN "${PROJECT_VERSION}")
if(ORVANE_CHANGELOG MATCHES "## \\[${ORVANE_VERSION_PATTERN}\\] - ([0-9]+)-([0-9]+)-([0-9]+)")
  set(ORVANE_RELEASE_DATE "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3}")
else()
  message(WARNING "CHANGELOG.md has no dated entry for ${PROJECT_VERSION}")
  string(TIMESTAMP ORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
execute_process(COMMAND date -u -R -d "${ORVANE_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE ORVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)

set(ORVANE_DEB_CONTACT "Orvane SDK maintainers <sdk-maintainers@orvane.example>")
set(ORVANE_DEB_DOC_DIR ${PROJECT_BINARY_DIR}/debian-doc)
file(MAKE_DIRECTORY ${ORVANE_DEB_DOC_DIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.Debian.in
  ${ORVANE_DEB_DOC_DIR}/changelog.Debian @ONLY)
foreach(document changelog.Debian)
  execute_process(COMMAND gzip -9nf ${ORVANE_DEB_DOC_DIR}/${document})
endforeach()
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  OUTPUT_FILE ${ORVANE_DEB_DOC_DIR}/changelog.gz)
foreach(package_component IN ITEMS "${ORVANE_DEB_RUNTIME}:runtime" "${ORVANE_DEB_DEV}:development")
  string(REPLACE ":" ";" parts "${package_component}")
  list(GET parts 0 package)
  list(GET parts 1 component)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
    ${ORVANE_DEB_DOC_DIR}/changelog.Debian.gz ${ORVANE_DEB_DOC_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME liborvane-sdk)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORVANE_DEB_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVANE_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_DEB_CONTACT}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ORVANE_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
# Shared-library dependencies come from dpkg-shlibdeps; the plug-ins are
# loaded at run time, so they are named here.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${ORVANE_DEB_PLUGIN_DEPENDS}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "${ORVANE_DEB_RECOMMENDS}")
# The shlibs entry for packages linking the library, and an ldconfig trigger
# (instead of maintainer scripts that call ldconfig).
set(ORVANE_DEB_CONTROL_DIR ${PROJECT_BINARY_DIR}/debian-control)
file(WRITE ${ORVANE_DEB_CONTROL_DIR}/shlibs
  "liborvane_sdk ${PROJECT_VERSION_MAJOR} ${ORVANE_DEB_RUNTIME} (>= ${PROJECT_VERSION})\n")
file(WRITE ${ORVANE_DEB_CONTROL_DIR}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${ORVANE_DEB_CONTROL_DIR}/shlibs ${ORVANE_DEB_CONTROL_DIR}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack indents the lines and marks the empty one as a paragraph break.
set(ORVANE_DEB_ABOUT "Orvane SDK is a C++17 client library for multi-party video conferencing:
it joins rooms of an Orvane conference service, publishes the camera,
microphone, screen or frames pushed by the application, subscribes to the
other participants' streams and delivers their decoded frames.
")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Orvane multi-party video conferencing client library
${ORVANE_DEB_ABOUT}
Media runs in GStreamer pipelines around webrtcbin. This package contains
the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ORVANE_DEB_DEV})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${ORVANE_DEB_RUNTIME} (= ${ORVANE_DEB_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Orvane multi-party video conferencing client library (development files)
${ORVANE_DEB_ABOUT}
This package contains the headers, the CMake package (find_package(OrvaneSdk))
and the pkg-config file (orvane-sdk).")

include(CPack)
