// Times the check's CRC-32 against zlib's crc32 on the same buffer, and
// prints both rates: ./bench_crc32 [MiB [rounds]].
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "check/crc32.h"

namespace {

// The best of `rounds` passes over the buffer, in seconds.
template <typename Pass>
double Best(int rounds, Pass pass) {
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  std::vector<unsigned char> buffer(mib << 20);
  std::mt19937 random(1);
  for (unsigned char& byte : buffer)
    byte = static_cast<unsigned char>(random());

  uint32_t ours = 0;
  uLong theirs = 0;
  const double ours_s =
      Best(rounds, [&] { ours = Crc32(0, buffer.data(), buffer.size()); });
  const double theirs_s = Best(rounds, [&] {
    theirs = crc32(0, buffer.data(), static_cast<uInt>(buffer.size()));
  });
  std::printf(
      "%zu MiB, best of %d: ours %08X %.0f MiB/s, zlib %s %08lX %.0f MiB/s"
      " (ours / zlib = %.2f)\n",
      mib, rounds, ours, mib / ours_s, zlibVersion(), theirs, mib / theirs_s,
      theirs_s / ours_s);
  return ours == theirs ? 0 : 1;
}
