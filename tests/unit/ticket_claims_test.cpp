// The companion's reading of a ticket's Size, Crc and Desc lines, and the
// CRC-32 it holds a data file against.
#include "check/ticket_claims.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "check/crc32.h"

namespace {

struct Expected {
  std::optional<uint64_t> size;  // none: no readable Size line
  std::optional<uint32_t> crc;   // none: no readable Crc line
  // None means no Desc line was read; an empty string means there was one with nothing after its
  // blank, as in EmptyValues.
  std::optional<std::string> desc;
};

// Feeds `text` in blocks of `block` bytes, then ends it.
TicketClaims Scan(const std::string& text, size_t block) {
  // The scan is given a pointer to claims and the results come back through it, so claims must
  // outlive the scan.
  TicketClaims claims;
  ClaimsScan scan;
  StartClaimsScan(&scan, &claims);
  // The last block is cut to what is left: 11 bytes in blocks of 7 go in as 7 and 4. A block
  // longer than the text hands it over in one call.
  for (size_t at = 0; at < text.size(); at += block)
    ScanClaimsBlock(&scan, text.data() + at, std::min(block, text.size() - at));
  // A last line without a line feed counts too, so the claims are complete only after this call;
  // LastLineWithoutItsEnd depends on it.
  FinishClaimsScan(&scan);
  return claims;
}

struct ClaimsCase {
  // Also becomes the test's name, so it must be unique in the table and hold only letters, digits
  // and underscores.
  const char* name;
  std::string text;
  Expected expected;
};

// An expected value of {} means that none of the three claims may be set. Overlong lines differ by
// keyword: a Desc is cut to kLongestDesc and the Size line after it still counts, while a Size of
// 5000 zeros and a 1 is no claim at all, though its value would be 1.
const ClaimsCase kCases[] = {
    {"AsAMailerWritesThem",
     "Area FIDO.NEWS\r\nFile NEWS.ZIP\r\nDesc The news\r\nSize 64000\r\nCrc "
     "1A2B3C4D\r\n",
     {64000, 0x1A2B3C4D, "The news"}},
    {"CrcInLowerCaseWithoutLeadingZeros",
     "Crc bad0f\r\n",
     {std::nullopt, 0x000BAD0F, std::nullopt}},
    {"CrcWithLeadingZerosPastEightDigits",
     "Crc 000000000BADF00D\n",
     {std::nullopt, 0x0BADF00D, std::nullopt}},
    {"CrcPastThirtyTwoBits", "Crc 1DEADBEEF\n", {}},
    {"CrcNotHexadecimal", "Crc 0xDEAD\n", {}},
    {"SizeNotDecimal", "Size 12k\n", {}},
    {"SizePastSixtyFourBits", "Size 18446744073709551616\n", {}},
    {"LargestSize",
     "Size 18446744073709551615\n",
     {UINT64_MAX, std::nullopt, std::nullopt}},
    {"BlanksAroundANumber",
     "Size \t 42 \nCrc  ff \t\n",
     {42, 0xFF, std::nullopt}},
    {"EmptyValues", "Size \nCrc \nDesc \n", {std::nullopt, std::nullopt, ""}},
    {"KeywordInAnotherCaseIsAnotherLine", "SIZE 5\ncrc 1\ndesc x\n", {}},
    {"KeywordWithoutItsBlank", "Size5\nCrc\nDescription x\n", {}},
    {"LaterLineReplacesEarlier",
     "Size 1\nCrc 1\nDesc a\nSize 2\nCrc 2\nDesc b\n",
     {2, 2, "b"}},
    {"UnreadableLaterLineDropsEarlier", "Size 1\nSize x\n", {}},
    {"LastLineWithoutItsEnd",
     "Desc no end",
     {std::nullopt, std::nullopt, "no end"}},
    {"CrInsideALineIsDropped",
     "Si\rze 7\r\r\n",
     {7, std::nullopt, std::nullopt}},
    {"CtrlZEndsTheText",
     "Size 3\n\x1A\nSize 4\n",
     {3, std::nullopt, std::nullopt}},
    {"CtrlZAfterACrEndsTheTextToo",
     "Size 3\n\r\x1A\nSize 4\n",
     {3, std::nullopt, std::nullopt}},
    {"CtrlZInsideALineIsText",
     "Desc a\x1A"
     "b\n",
     {std::nullopt, std::nullopt, std::string("a\x1A") + "b"}},
    {"DescKeepsItsBlanks",
     "Desc  two  \n",
     {std::nullopt, std::nullopt, " two  "}},
    {"LongDescIsCut",
     "Desc " + std::string(5000, 'd') + "\nSize 9\n",
     {9, std::nullopt, std::string(kLongestDesc, 'd')}},
    {"LongSizeLineIsNone", "Size " + std::string(5000, '0') + "1\n", {}},
};

class ClaimsLines : public testing::TestWithParam<ClaimsCase> {};

TEST_P(ClaimsLines, AsTheFieldWritesThem) {
  const ClaimsCase& c = GetParam();
  // Whole, and cut at every place a block may end.
  for (const size_t block :
       {c.text.size() + 1, size_t{1}, size_t{2}, size_t{7}}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    const TicketClaims claims = Scan(c.text, block);
    // The flag is compared in both directions, so a line wrongly accepted fails as well as one
    // missed. The value is compared only where one is expected.
    EXPECT_EQ(claims.has_size, c.expected.size.has_value());
    if (c.expected.size) {
      EXPECT_EQ(claims.size, *c.expected.size);
    }
    EXPECT_EQ(claims.has_crc, c.expected.crc.has_value());
    if (c.expected.crc) {
      EXPECT_EQ(claims.crc, *c.expected.crc);
    }
    EXPECT_EQ(claims.has_desc, c.expected.desc.has_value());
    if (c.expected.desc) {
      EXPECT_EQ(claims.desc, *c.expected.desc);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ClaimsLines, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

uint32_t Crc(const std::string& bytes) {
  return Crc32(0, bytes.data(), bytes.size());
}

TEST(Crc32, KnownVectors) {
  EXPECT_EQ(Crc(""), 0x00000000u);
  EXPECT_EQ(Crc("a"), 0xE8B7BE43u);
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(Crc(std::string(32, '\0')), 0x190A55ADu);
  EXPECT_EQ(Crc(std::string(32, '\xFF')), 0xFF6CAB0Bu);
}

// Every length around the blocks the lanes take, whole and in two pieces
// cut anywhere, against the bit-by-bit definition.
TEST(Crc32, AnyLengthAndAnyCut) {
  std::string bytes;
  // The step 131 is odd, so the bytes run through all 256 values before repeating: 7, 138, 13 and
  // so on.
  for (int i = 0; i < 300; ++i)
    bytes += static_cast<char>((i * 131 + 7) & 0xFF);
  for (size_t size = 0; size <= bytes.size(); ++size) {
    // The register starts as all ones and is inverted at the end, so size 0 gives 0, as for the
    // empty string above.
    uint32_t slow = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
      slow ^= static_cast<unsigned char>(bytes[i]);
      // Low bit first, hence the right shift and the bit-reversed polynomial 0xEDB88320.
      for (int bit = 0; bit < 8; ++bit)
        slow = (slow >> 1) ^ ((slow & 1) != 0 ? 0xEDB88320u : 0);
    }
    slow = ~slow;
    ASSERT_EQ(Crc32(0, bytes.data(), size), slow) << size;
    // Size 300 is cut at 190; size 1 is cut at 0, which leaves the first piece empty.
    const size_t cut = size * 7 / 11;
    // The first piece's finished CRC is the starting value for the second, so Crc32 must be able
    // to carry on from its own result.
    ASSERT_EQ(
        Crc32(Crc32(0, bytes.data(), cut), bytes.data() + cut, size - cut),
        slow)
        << size << " cut at " << cut;
  }
}

}  // namespace
