# s390x Linux with Debian's cross compilers (apt-get install g++-s390x-linux-gnu
# gfortran-s390x-linux-gnu qemu-user-static); see debian-cross.cmake.
set(KESTRIN_CROSS_TRIPLET s390x-linux-gnu)
set(KESTRIN_CROSS_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
