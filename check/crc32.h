// CRC-32 of the IEEE polynomial, reflected, as zlib's crc32 and the Crc
// line of a ticket give it.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `size` bytes at `data` following `crc`, the CRC-32 of the
// bytes before them (0 at the start), so that a file is taken block by
// block: Crc32(Crc32(0, a, n), b, m) is the CRC-32 of a then b.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);
