# Installs the built library into a scratch prefix, then builds and runs a
# small application against it twice: with find_package and with pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(PREFIX ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Command failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX})

set(SANITIZER_FLAGS "")
if(SANITIZE)
  set(SANITIZER_FLAGS "-fsanitize=address,undefined")
endif()
set(ENV{ASAN_OPTIONS} "detect_leaks=0")

# CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer/app -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}"
    "-DCMAKE_EXE_LINK_FLAGS=${SANITIZER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer_app)

# pkg-config.
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/lib/pkgconfig:${PREFIX}/lib64/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs orvane-sdk
  OUTPUT_VARIABLE pkg_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pkg_result)
if(NOT pkg_result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know orvane-sdk")
endif()
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(sanitizer_list UNIX_COMMAND "${SANITIZER_FLAGS}")
run(c++ -std=c++17 ${sanitizer_list} ${SOURCE_DIR}/tests/consumer/app/main.cpp ${pkg_flags}
    -Wl,-rpath,${PREFIX}/lib -o ${WORK_DIR}/pkgconfig_app)
run(${WORK_DIR}/pkgconfig_app)
