# Builds a small application outside the tree against an installed copy of the
# library, twice: with find_package and with pkg-config, and runs both.
#
#   MODE=install  installs the build tree (BINARY_DIR) into a scratch prefix.
#   MODE=deb      unpacks the Debian packages into a scratch root, as
#                 `apt-get install` would place them under /usr, and checks the
#                 packages themselves first: names (the runtime package is
#                 named after the SONAME), versions, dependencies, contents,
#                 and that apt can resolve their dependencies. The packages are
#                 the *.deb files in DEB_DIR, or, without DEB_DIR, made from
#                 BINARY_DIR with CPack.
#
# Either way the application's log must carry the project's version
# (VERSION), as must the pkg-config file and the CMake package.
cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
    WORKING_DIRECTORY ${WORK_DIR})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Command failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

# Sets `var` to the output of a command that must succeed.
function(capture var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE WORKING_DIRECTORY ${WORK_DIR})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Command failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect condition_text)
  if(NOT ${ARGN})
    message(FATAL_ERROR "${condition_text}")
  endif()
endfunction()

function(deb_field var deb field)
  capture(value dpkg-deb --field ${deb} ${field})
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

function(check_debs root)
  file(GLOB debs ${DEB_DIR}/*.deb)
  list(LENGTH debs count)
  expect("Expected two packages in ${DEB_DIR}, found: ${debs}" count EQUAL 2)

  foreach(deb ${debs})
    capture(listing dpkg-deb --contents ${deb})
    if(listing MATCHES "/include/orvane_sdk/")
      set(dev_deb ${deb})
      set(dev_listing "${listing}")
    else()
      set(runtime_deb ${deb})
      set(runtime_listing "${listing}")
    endif()
    run(dpkg-deb -x ${deb} ${root})
  endforeach()
  expect("No development package among ${debs}" DEFINED dev_deb)
  expect("No runtime package among ${debs}" DEFINED runtime_deb)

  # The runtime package carries the real file and its SONAME link, and is
  # named after the SONAME (liborvane_sdk.so.2 -> liborvane-sdk2).
  file(GLOB_RECURSE libraries ${root}/usr/lib/*liborvane_sdk.so.*.*)
  list(LENGTH libraries library_count)
  expect("One versioned library expected, found: ${libraries}" library_count EQUAL 1)
  capture(dynamic objdump -p ${libraries})
  string(REGEX MATCH "SONAME +([^\n ]+)" soname_line "${dynamic}")
  set(soname ${CMAKE_MATCH_1})
  string(REGEX MATCH "^lib(.+)\\.so\\.([0-9]+)$" matched "${soname}")
  expect("Unexpected SONAME '${soname}'" matched)
  string(REPLACE "_" "-" stem "${CMAKE_MATCH_1}")
  set(soversion ${CMAKE_MATCH_2})
  set(expected_runtime "lib${stem}${soversion}")
  deb_field(runtime_name ${runtime_deb} Package)
  expect("Runtime package '${runtime_name}', SONAME ${soname} asks for '${expected_runtime}'"
    runtime_name STREQUAL expected_runtime)
  expect("The runtime package lacks ${soname}:\n${runtime_listing}"
    runtime_listing MATCHES "/${soname} -> ")
  if(runtime_listing MATCHES "(include/|/pkgconfig/|/cmake/|liborvane_sdk\\.so -> )")
    message(FATAL_ERROR "The runtime package carries development files:\n${runtime_listing}")
  endif()
  foreach(file "/include/orvane_sdk/orvane_sdk.h" "/liborvane_sdk.so -> " "/pkgconfig/orvane-sdk.pc"
      "/cmake/OrvaneSdk/OrvaneSdkConfig.cmake" "/cmake/OrvaneSdk/OrvaneSdkConfigVersion.cmake")
    string(REPLACE "." "\\." pattern "${file}")
    expect("The development package lacks ${file}:\n${dev_listing}" dev_listing MATCHES "${pattern}")
  endforeach()

  # Versions: the project's, with a Debian revision; the development package
  # requires exactly its runtime package.
  deb_field(runtime_version ${runtime_deb} Version)
  deb_field(dev_version ${dev_deb} Version)
  expect("Runtime package version ${runtime_version} is not ${VERSION}-<revision>"
    runtime_version MATCHES "^${VERSION}-[0-9]+$")
  expect("Development package version ${dev_version} differs from ${runtime_version}"
    dev_version STREQUAL runtime_version)
  deb_field(dev_depends ${dev_deb} Depends)
  expect("Development package depends on '${dev_depends}'"
    dev_depends STREQUAL "${runtime_name} (= ${runtime_version})")

  # Shared libraries found by dpkg-shlibdeps, and the plug-in sets that the
  # library loads at run time.
  deb_field(runtime_depends ${runtime_deb} Depends)
  foreach(package libgstreamer1.0-0 libgstreamer-plugins-bad1.0-0 libnice10 liblog4cpp5v5
      gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
      gstreamer1.0-nice gstreamer1.0-x gstreamer1.0-alsa)
    string(REPLACE "." "\\." pattern "${package}")
    expect("The runtime package does not depend on ${package}: ${runtime_depends}"
      runtime_depends MATCHES "(^|, )${pattern}( |,|$)")
  endforeach()
  deb_field(runtime_recommends ${runtime_deb} Recommends)
  expect("The runtime package recommends '${runtime_recommends}'"
    runtime_recommends MATCHES "gstreamer1\\.0-pocketsphinx, pocketsphinx-en-us")
  capture(shlibs dpkg-deb --info ${runtime_deb} shlibs)
  expect("shlibs entry: '${shlibs}'"
    shlibs MATCHES "^liborvane_sdk ${soversion} ${runtime_name} \\(>= ${VERSION}(-[0-9]+)?\\)")

  # Every dependency is a Debian package that apt can resolve.
  find_program(APT_GET apt-get)
  if(APT_GET)
    run(${APT_GET} install --simulate -q ${runtime_deb} ${dev_deb})
  endif()
endfunction()

set(SANITIZER_FLAGS "")
if(SANITIZE)
  set(SANITIZER_FLAGS "-fsanitize=address,undefined")
endif()
set(ENV{ASAN_OPTIONS} "detect_leaks=0")

if(MODE STREQUAL "deb")
  if(NOT DEB_DIR)
    set(DEB_DIR ${WORK_DIR}/debs)
    run(cpack -G DEB -B ${DEB_DIR} --config ${BINARY_DIR}/CPackConfig.cmake)
    file(REMOVE_RECURSE ${DEB_DIR}/_CPack_Packages)
  endif()
  set(ROOT ${WORK_DIR}/root)
  check_debs(${ROOT})
  set(PREFIX ${ROOT}/usr)
else()
  set(PREFIX ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX})
endif()

# Applications run in a directory of their own, where the library leaves its log.
function(run_app app)
  set(dir ${WORK_DIR}/run-${app})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${WORK_DIR}/${app} WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${app} failed (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
  file(READ ${dir}/orvane_client.log log)
  expect("${app}'s log has no version line for ${VERSION}:\n${log}"
    log MATCHES "SDK version: v${VERSION}\n")
endfunction()

# CMake package.
file(GLOB_RECURSE config_version ${PREFIX}/*/OrvaneSdkConfigVersion.cmake)
file(STRINGS "${config_version}" config_version_line REGEX "PACKAGE_VERSION \"")
expect("CMake package version: ${config_version_line}" config_version_line MATCHES "\"${VERSION}\"")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer/app -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
file(COPY ${WORK_DIR}/cmake-build/consumer_app DESTINATION ${WORK_DIR})
run_app(consumer_app)

# pkg-config.
file(GLOB_RECURSE pc_file ${PREFIX}/*/orvane-sdk.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
capture(pc_version pkg-config --modversion orvane-sdk)
expect("pkg-config version ${pc_version} is not ${VERSION}" pc_version STREQUAL VERSION)
capture(pkg_flags pkg-config --cflags --libs orvane-sdk)
capture(pc_libdir pkg-config --variable=libdir orvane-sdk)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(sanitizer_list UNIX_COMMAND "${SANITIZER_FLAGS}")
run(c++ -std=c++17 ${sanitizer_list} ${SOURCE_DIR}/tests/consumer/app/main.cpp ${pkg_flags}
    -Wl,-rpath,${pc_libdir} -o ${WORK_DIR}/pkgconfig_app)
run_app(pkgconfig_app)
