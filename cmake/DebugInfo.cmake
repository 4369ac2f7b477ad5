# Programs are linked with their debug information compressed. Every test
# program links the whole library, so a test build holds some seventy copies
# of its debug information: uncompressed they took more than 10 GB, more than
# a small CI machine's disk had to spare beside the other builds.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz ORVANE_LINKER_COMPRESSES_DEBUG_INFO)
if(ORVANE_LINKER_COMPRESSES_DEBUG_INFO)
  add_link_options(-gz)
endif()
