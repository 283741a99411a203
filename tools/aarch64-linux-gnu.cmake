# Cross build for 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu); the
# programs run under qemu-user (qemu-user), which is also what CTest runs the tests with:
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=tools/aarch64-linux-gnu.cmake -DMORVANE_ALGO_BUILD_TESTS=ON
#   ctest --test-dir build/aarch64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(MORVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${MORVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MORVANE_CROSS_TRIPLE}-g++)

# The target's libraries and headers come from the cross toolchain's root only; programs (the
# host's interpreter included) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-aarch64 is called directly with the target's loader and libraries: no binfmt_misc needed.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${MORVANE_CROSS_TRIPLE})
