# The API reference builds without a single Doxygen warning (scripts/docs.sh),
# and a public symbol without documentation does fail the build: the same
# configuration run on a copy of the headers with one undocumented member.
cmake_minimum_required(VERSION 3.16)

find_program(DOXYGEN doxygen)
if(NOT DOXYGEN)
  message(FATAL_ERROR "doxygen is not installed (./scripts/install-deps.sh installs it)")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{ORVANE_SDK_VERSION} ${VERSION})

set(ENV{ORVANE_DOCS_DIR} ${WORK_DIR}/docs)
execute_process(COMMAND ${SOURCE_DIR}/scripts/docs.sh
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The API reference has warnings (${result}):\n${out}\n${err}")
endif()
foreach(page index.html classorvane__sdk_1_1IOrvaneClient.html
    classorvane__sdk_1_1IOrvaneClientObserver.html structorvane__sdk_1_1VideoSettings.html)
  if(NOT EXISTS ${WORK_DIR}/docs/html/${page})
    message(FATAL_ERROR "The API reference has no ${page}")
  endif()
endforeach()
file(READ ${WORK_DIR}/docs/html/index.html index)
if(NOT index MATCHES "${VERSION}")
  message(FATAL_ERROR "The API reference's main page does not carry version ${VERSION}")
endif()

set(copy ${WORK_DIR}/undocumented)
file(COPY ${SOURCE_DIR}/include ${SOURCE_DIR}/docs DESTINATION ${copy})
file(READ ${copy}/include/orvane_sdk/resolution.h header)
string(REPLACE "  unsigned int height = 0;  ///< Height in pixels.\n"
  "  unsigned int height = 0;  ///< Height in pixels.\n  unsigned int depth = 0;\n" header "${header}")
file(WRITE ${copy}/include/orvane_sdk/resolution.h "${header}")
set(ENV{ORVANE_DOCS_OUTPUT} ${WORK_DIR}/undocumented-out)
set(ENV{ORVANE_DOCS_INPUT} "include/orvane_sdk docs/api")
execute_process(COMMAND doxygen docs/Doxyfile WORKING_DIRECTORY ${copy}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0 OR NOT err MATCHES "Member depth \\(variable\\) of class orvane_sdk::Resolution is not documented")
  message(FATAL_ERROR "An undocumented member did not fail the documentation build (${result}):\n${err}")
endif()
message(STATUS "API reference: ${WORK_DIR}/docs/html/index.html")
