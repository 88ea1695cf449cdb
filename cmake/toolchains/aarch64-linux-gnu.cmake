# aarch64 Linux with Debian's cross compilers (apt-get install g++-aarch64-linux-gnu
# gfortran-aarch64-linux-gnu qemu-user-static); see debian-cross.cmake.
set(KESTRIN_CROSS_TRIPLET aarch64-linux-gnu)
set(KESTRIN_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
