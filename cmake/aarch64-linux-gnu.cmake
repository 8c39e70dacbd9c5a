# Cross-compiling for 64-bit ARM Linux (any ARMv8-A) with Debian's g++-aarch64-linux-gnu.
# Test binaries run under qemu-user through scripts/qemu-run.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# TALD_CROSS_SYSROOT: OpenSSL's files for this CPU (scripts/cross-sysroot.sh).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${TALD_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/qemu-run.sh)
