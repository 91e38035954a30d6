// Braided: the data taken as kLanes interleaved streams of 8-byte words,
// each with its own running CRC, so that the processor works on the lanes'
// look-ups at once instead of on one chain of them; the lanes are joined at
// the end.
#include "check/crc32.h"

#include <array>

namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320;
constexpr int kLanes = 8;
constexpr size_t kWord = 8;
constexpr size_t kBlock = kLanes * kWord;

using Table = std::array<uint32_t, 256>;

constexpr Table MakeByteTable() {
  Table table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? kReflectedPolynomial : 0);
    table[byte] = crc;
  }
  return table;
}

constexpr Table kByteTable = MakeByteTable();

constexpr uint32_t ZeroByte(uint32_t crc) {
  return (crc >> 8) ^ kByteTable[crc & 0xFF];
}

// kLaneTables[k][b]: what byte b at place k of a lane's word adds to the
// lane's CRC at its next word, the rest of the word and the other lanes'
// words later.
constexpr std::array<Table, kWord> MakeLaneTables() {
  std::array<Table, kWord> tables{};
  for (size_t place = 0; place < kWord; ++place)
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t crc = kByteTable[byte];
      for (size_t later = place + 1; later < kBlock; ++later)
        crc = ZeroByte(crc);
      tables[place][byte] = crc;
    }
  return tables;
}

constexpr std::array<Table, kWord> kLaneTables = MakeLaneTables();

// A word of the data as a little-endian number, whatever the machine's
// order.
inline uint64_t WordAt(const unsigned char* p) {
  uint64_t word = 0;
#pragma GCC unroll 8
  for (size_t i = 0; i < kWord; ++i) word |= uint64_t{p[i]} << (8 * i);
  return word;
}

inline uint32_t LaneStep(uint64_t word) {
  uint32_t crc = 0;
#pragma GCC unroll 8
  for (size_t place = 0; place < kWord; ++place)
    crc ^= kLaneTables[place][(word >> (8 * place)) & 0xFF];
  return crc;
}

// The CRC after the eight bytes of `word`, the CRC before them xored in.
inline uint32_t WordStep(uint64_t word) {
#pragma GCC unroll 8
  for (size_t i = 0; i < kWord; ++i)
    word = (word >> 8) ^ kByteTable[word & 0xFF];
  return static_cast<uint32_t>(word);
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  if (size >= 2 * kBlock) {
    std::array<uint32_t, kLanes> lanes{};
    lanes[0] = crc;
    size_t blocks = size / kBlock;
    size -= blocks * kBlock;
    for (; blocks > 1; --blocks, p += kBlock) {
      std::array<uint64_t, kLanes> words;
#pragma GCC unroll 8
      for (int lane = 0; lane < kLanes; ++lane)
        words[lane] = lanes[lane] ^ WordAt(p + lane * kWord);
#pragma GCC unroll 8
      for (int lane = 0; lane < kLanes; ++lane)
        lanes[lane] = LaneStep(words[lane]);
    }
    // The last block joins the lanes, word by word.
    crc = 0;
    for (int lane = 0; lane < kLanes; ++lane)
      crc = WordStep(lanes[lane] ^ crc ^ WordAt(p + lane * kWord));
    p += kBlock;
  }
  while (size-- > 0) crc = (crc >> 8) ^ kByteTable[(crc ^ *p++) & 0xFF];
  return ~crc;
}
