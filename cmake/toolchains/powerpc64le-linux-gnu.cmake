# powerpc64le Linux with Debian's cross compilers (apt-get install g++-powerpc64le-linux-gnu
# gfortran-powerpc64le-linux-gnu qemu-user-static); see debian-cross.cmake.
set(KESTRIN_CROSS_TRIPLET powerpc64le-linux-gnu)
set(KESTRIN_CROSS_QEMU qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
