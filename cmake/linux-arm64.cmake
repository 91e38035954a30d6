# Linux on 64-bit ARM (Raspberry Pi 3 and later with a 64-bit system).
set(KOB_TIC_CROSS_TRIPLET aarch64-linux-gnu)
set(KOB_TIC_CROSS_PROCESSOR aarch64)
set(KOB_TIC_CROSS_QEMU qemu-aarch64-static)
set(KOB_TIC_CROSS_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
