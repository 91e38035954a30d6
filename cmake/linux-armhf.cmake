# Linux on 32-bit ARM with hardware floating point (Raspberry Pi OS 32-bit).
set(KOB_TIC_CROSS_TRIPLET arm-linux-gnueabihf)
set(KOB_TIC_CROSS_PROCESSOR armv7l)
set(KOB_TIC_CROSS_QEMU qemu-arm-static)
set(KOB_TIC_CROSS_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
