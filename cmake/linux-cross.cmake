# Cross-build for Linux on ARM (Raspberry Pi): the GNU triplet comes from
# cmake/linux-arm64.cmake or cmake/linux-armhf.cmake, which set it first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KOB_TIC_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${KOB_TIC_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KOB_TIC_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KOB_TIC_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The build's programs run under qemu-user, with the target's C library.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${KOB_TIC_CROSS_QEMU} -L /usr/${KOB_TIC_CROSS_TRIPLET})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KOB_TIC_CROSS_DEB_ARCH})
