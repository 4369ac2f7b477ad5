# Builds the speech backend on the vendor's cloud speech SDK (C++ object API).
find_path(SPEECH_SDK_INCLUDE_DIR speechapi_cxx.h
  PATHS /usr/local/SpeechSDK /opt/SpeechSDK
  PATH_SUFFIXES include/cxx_api include)
find_path(SPEECH_SDK_C_INCLUDE_DIR speechapi_c.h
  PATHS /usr/local/SpeechSDK /opt/SpeechSDK
  PATH_SUFFIXES include/c_api include)
find_library(SPEECH_SDK_LIBRARY Microsoft.CognitiveServices.Speech.core
  PATHS /usr/local/SpeechSDK /opt/SpeechSDK
  PATH_SUFFIXES lib/x64 lib/arm64 lib)
if(NOT SPEECH_SDK_INCLUDE_DIR OR NOT SPEECH_SDK_C_INCLUDE_DIR OR NOT SPEECH_SDK_LIBRARY)
  message(FATAL_ERROR "ORVANE_WITH_SPEECH_SDK is ON but the speech SDK was not found")
endif()
target_sources(orvane_sdk_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SpeechSdkBackend.cpp)
target_include_directories(orvane_sdk_objects PRIVATE
  ${SPEECH_SDK_INCLUDE_DIR} ${SPEECH_SDK_C_INCLUDE_DIR})
target_link_libraries(orvane_sdk_objects PUBLIC ${SPEECH_SDK_LIBRARY})
set(ORVANE_EXTRA_LINK_LIBRARIES ${SPEECH_SDK_LIBRARY})
