# Cross build for 64-bit Arm Linux with Debian's cross toolchain; tests run
# under user-mode emulation. The libraries come from the private sysroot that
# scripts/aarch64-sysroot unpacks.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

get_filename_component(_qx_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(DEFINED ENV{QUORELFXP_AARCH64_SYSROOT})
  set(QUORELFXP_AARCH64_SYSROOT "$ENV{QUORELFXP_AARCH64_SYSROOT}")
else()
  set(QUORELFXP_AARCH64_SYSROOT "${_qx_root}/build/aarch64-sysroot")
endif()

set(CMAKE_FIND_ROOT_PATH "${QUORELFXP_AARCH64_SYSROOT}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(_qx_libdirs "${QUORELFXP_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu:${QUORELFXP_AARCH64_SYSROOT}/lib/aarch64-linux-gnu")
# libxgboost needs libdmlc, and zlib lives under lib/: the linker must find both.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
  " -Wl,-rpath-link,${QUORELFXP_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu"
  " -Wl,-rpath-link,${QUORELFXP_AARCH64_SYSROOT}/lib/aarch64-linux-gnu")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT
  " -Wl,-rpath-link,${QUORELFXP_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu"
  " -Wl,-rpath-link,${QUORELFXP_AARCH64_SYSROOT}/lib/aarch64-linux-gnu")

set(CMAKE_CROSSCOMPILING_EMULATOR
  qemu-aarch64-static -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=${_qx_libdirs})
