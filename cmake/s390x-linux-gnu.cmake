# Cross-compiling for IBM Z Linux (s390x, big-endian) with Debian's g++-s390x-linux-gnu.
# Test binaries run under qemu-user through scripts/qemu-run.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# TALD_CROSS_SYSROOT: OpenSSL's files for this CPU (scripts/cross-sysroot.sh).
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu ${TALD_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/qemu-run.sh)
