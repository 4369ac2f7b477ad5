# Cross-compiles for 64-bit ARM Linux (aarch64) from an x86_64 machine,
# against the root file system of the target: a Debian arm64 sysroot made by
# scripts/build-arm64.sh, or a Jetson board's JetPack root file system.
#
#   cmake -S . -B build/arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#     -DORVANE_SYSROOT=/path/to/rootfs
#
# Settings (cache variables, or environment variables of the same name):
#   ORVANE_SYSROOT       the target's root file system (required). It holds the
#                        -dev packages of the libraries the SDK links; symbolic
#                        links in it must be relative.
#   ORVANE_CROSS_PREFIX  prefix of the cross compilers, default
#                        "aarch64-linux-gnu-" (Debian's crossbuild-essential-arm64).
#   ORVANE_EMULATOR      program that runs target executables on this machine,
#                        default qemu-aarch64-static. ctest starts every test
#                        binary through it, with the sysroot as the emulated
#                        file system root (-L), so the sysroot's own loader and
#                        libraries are used.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

# try_compile() projects read this file again and see only these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  ORVANE_SYSROOT ORVANE_CROSS_PREFIX ORVANE_EMULATOR)

foreach(setting ORVANE_SYSROOT ORVANE_CROSS_PREFIX ORVANE_EMULATOR)
  if(NOT ${setting} AND DEFINED ENV{${setting}})
    set(${setting} "$ENV{${setting}}")
  endif()
endforeach()
if(NOT ORVANE_CROSS_PREFIX)
  set(ORVANE_CROSS_PREFIX aarch64-linux-gnu-)
endif()
if(NOT ORVANE_EMULATOR)
  set(ORVANE_EMULATOR qemu-aarch64-static)
endif()

if(NOT ORVANE_SYSROOT)
  message(FATAL_ERROR "Set ORVANE_SYSROOT to the aarch64 root file system to build against")
endif()
get_filename_component(ORVANE_SYSROOT "${ORVANE_SYSROOT}" ABSOLUTE)
if(NOT EXISTS "${ORVANE_SYSROOT}/usr/include")
  message(FATAL_ERROR "ORVANE_SYSROOT=${ORVANE_SYSROOT} has no usr/include: not a root file system with development packages")
endif()

set(CMAKE_C_COMPILER ${ORVANE_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${ORVANE_CROSS_PREFIX}g++)
set(CMAKE_SYSROOT "${ORVANE_SYSROOT}")

# Headers, libraries and CMake packages come from the sysroot only; build
# tools (pkg-config, the emulator) from this machine.
set(CMAKE_FIND_ROOT_PATH "${ORVANE_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only and prefixes the paths in them
# with the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ORVANE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${ORVANE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${ORVANE_SYSROOT}/usr/lib/pkgconfig:${ORVANE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Target executables run under user-mode emulation (ctest, try_run). GStreamer
# scans its plug-ins in the test process itself: a forked scanner would be an
# aarch64 program started by this machine's kernel, which cannot run it
# without a binfmt_misc registration.
find_program(ORVANE_EMULATOR_PROGRAM ${ORVANE_EMULATOR})
if(ORVANE_EMULATOR_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env
    GST_REGISTRY_FORK=no
    "GST_PLUGIN_SYSTEM_PATH_1_0=${ORVANE_SYSROOT}/usr/lib/aarch64-linux-gnu/gstreamer-1.0"
    ${ORVANE_EMULATOR_PROGRAM} -L "${ORVANE_SYSROOT}")
endif()
