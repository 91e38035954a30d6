#include "ticket/ticket_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>

// The replaced allocation functions below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Bytes the scan asks for while a huge line streams past.
bool counting = false;
size_t bytes_allocated = 0;

struct Expected {
  std::optional<std::string> area;  // none: no area line
  std::optional<std::string> file;  // none: no file line
};

// The longest path on Linux, where a ticket's name is longest.
constexpr size_t kLongestName = 4095;

// Feeds `text` in blocks of `block` bytes, as the reader does, until the scan
// wants no more; then ends the text, where it ran out, with `end`.
TicketFacts Scan(const std::string& text, size_t block,
                 size_t longest_name = kLongestName,
                 TicketEnd end = TicketEnd::kEndOfFile) {
  TicketFacts facts;
  TicketScan scan;
  StartTicketScan(&scan, &facts, longest_name);
  size_t at = 0;
  bool done = false;
  while (!done && at < text.size()) {
    const size_t n = std::min(block, text.size() - at);
    done = ScanTicketBlock(&scan, text.data() + at, n);
    at += n;
  }
  if (!done) FinishTicketScan(&scan, end);
  return facts;
}

constexpr size_t kBlocks[] = {1, 2, 3, 7, size_t{1} << 16};

}  // namespace

void* operator new(size_t size) {
  if (counting) bytes_allocated += size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

TEST(TicketScan, LineRules) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    Expected expected;
  } cases[] = {
      {"Area FIDO.NEWS\r\nFile NEWS.ZIP\r\n", {"FIDO_NEWS", "NEWS.ZIP"}},
      {"Area FIDO.NEWS\nFile NEWS.ZIP\n", {"FIDO_NEWS", "NEWS.ZIP"}},
      {"Area FIDO.NEWS\nFile NEWS.ZIP", {"FIDO_NEWS", "NEWS.ZIP"}},
      {"Area a..b.\nFile news.old.zip\n", {"a__b_", "news.old.zip"}},
      // A lone CR is dropped, also inside the keyword.
      {"Ar\rea X\r\rY\nFile F\r\r\n", {"XY", "F"}},
      {"Desc x\rArea A\nFile F\n", {std::nullopt, "F"}},
      // Blanks and case of a value are kept; the value may be empty.
      {"Area \nFile news.zip \n", {"", "news.zip "}},
      {"Area  Lead\nFile \tF\n", {" Lead", "\tF"}},
      // Near misses of the keywords.
      {"AREA A\nArea\tB\n Area C\narea D\nAreaE\nArea\nFile F\n",
       {std::nullopt, "F"}},
      // A later line of a kind already found replaces the earlier value...
      {"Area A\nArea B\nFile F\n", {"B", "F"}},
      // ...until the second fact is found; what follows is not read.
      {"File F\nArea A\nFile G\n", {"A", "F"}},
      {"Area A\nFile F\n\x1A garbage", {"A", "F"}},
      // Other lines, long or short, are passed over.
      {"Origin 2:1/1\nDesc " + std::string(100000, 'd') + "\nArea A\nFile F\n",
       {"A", "F"}},
      {"Area A\nDesc d\n", {"A", std::nullopt}},
      {"", {std::nullopt, std::nullopt}},
      {"Created by\r\n\r\n", {std::nullopt, std::nullopt}},
      // A Ctrl-Z where a line begins ends the text; inside a line it is text.
      {"Area A\r\n\x1A"
       "File F\r\n",
       {"A", std::nullopt}},
      {"Area A\r\nFile F\r\n\x1A", {"A", "F"}},
      {"\x1A"
       "Area A\nFile F\n",
       {std::nullopt, std::nullopt}},
      {"Area A\x1A"
       "B\nFile F\x1A\n",
       {"A\x1A"
        "B",
        "F\x1A"}},
      {"Desc \x1A\nArea A\nFile F\n", {"A", "F"}},
      // Bytes are taken as they are.
      {"Area \xE4rea\nFile \x81\xFF.zip\n", {"\xE4rea", "\x81\xFF.zip"}},
      {"Area A\0B\nFile F\n"s, {"A\0B"s, "F"}},
  };
  for (const auto& c : cases) {
    for (size_t block : kBlocks) {
      const TicketFacts facts = Scan(c.text, block);
      SCOPED_TRACE(testing::Message()
                   << "block " << block << ": "
                   << testing::PrintToString(c.text.substr(0, 60)));
      EXPECT_EQ(facts.has_area, c.expected.area.has_value());
      EXPECT_EQ(facts.has_file, c.expected.file.has_value());
      if (c.expected.area) {
        EXPECT_EQ(facts.area_name, *c.expected.area);
      }
      if (c.expected.file) {
        EXPECT_EQ(facts.file_name, *c.expected.file);
      }
    }
  }
}

// A name longer than the longest path is dropped and its line counts as
// lacking; it still replaces an earlier line of its kind, and a later one
// replaces it. Here the longest name is 8 bytes.
TEST(TicketScan, NamesLongerThanAnyPathCountAsLacking) {
  const struct {
    std::string text;
    Expected expected;
    bool area_too_long;
    bool file_too_long;
  } cases[] = {
      {"Area 12345678\nFile 12345678\n",
       {"12345678", "12345678"},
       false,
       false},
      {"Area 123456789\nFile F\n", {std::nullopt, "F"}, true, false},
      {"Area A\nFile 123456789", {"A", std::nullopt}, false, true},
      // Dropped CRs are no part of a name.
      {"Area 1234\r5678\r\nFile F\n", {"12345678", "F"}, false, false},
      {"Area A\nArea 123456789\nFile F\n", {std::nullopt, "F"}, true, false},
      {"Area 123456789\nArea B\nFile F\n", {"B", "F"}, false, false},
      {"File 123456789\nArea A\nFile F\n", {"A", "F"}, false, false},
  };
  for (const auto& c : cases) {
    for (size_t block : kBlocks) {
      const TicketFacts facts = Scan(c.text, block, 8);
      SCOPED_TRACE(testing::Message() << "block " << block << ": "
                                      << testing::PrintToString(c.text));
      EXPECT_EQ(facts.has_area, c.expected.area.has_value());
      EXPECT_EQ(facts.has_file, c.expected.file.has_value());
      EXPECT_EQ(facts.area_name, c.expected.area.value_or(""));
      EXPECT_EQ(facts.file_name, c.expected.file.value_or(""));
      EXPECT_EQ(facts.area_too_long, c.area_too_long);
      EXPECT_EQ(facts.file_too_long, c.file_too_long);
      EXPECT_FALSE(facts.cut_short);
    }
  }
}

// Where reading stops at its limit, a line not ended by then counts as
// lacking, though an earlier line of its kind was whole.
TEST(TicketScan, TextCutAtTheReadLimitLacksTheLineInProgress) {
  const struct {
    std::string text;
    Expected expected;
    bool area_too_long;
  } cases[] = {
      {"Area A\nFile F", {"A", std::nullopt}, false},
      {"Area A\nDesc x", {"A", std::nullopt}, false},
      {"Area A\nDesc d\nArea B", {std::nullopt, std::nullopt}, false},
      {"File F\nArea 123456789", {std::nullopt, "F"}, true},
      {"", {std::nullopt, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    for (size_t block : kBlocks) {
      const TicketFacts facts = Scan(c.text, block, 8, TicketEnd::kReadLimit);
      SCOPED_TRACE(testing::Message() << "block " << block << ": "
                                      << testing::PrintToString(c.text));
      EXPECT_EQ(facts.has_area, c.expected.area.has_value());
      EXPECT_EQ(facts.has_file, c.expected.file.has_value());
      EXPECT_EQ(facts.area_name, c.expected.area.value_or(""));
      EXPECT_EQ(facts.file_name, c.expected.file.value_or(""));
      EXPECT_EQ(facts.area_too_long, c.area_too_long);
      EXPECT_TRUE(facts.cut_short);
    }
  }
}

TEST(TicketScan, StopsOnTheLineOfTheSecondFact) {
  TicketFacts facts;
  TicketScan scan;
  StartTicketScan(&scan, &facts, kLongestName);
  const std::string head = "Area A\r\nFile F\r\n";
  EXPECT_FALSE(ScanTicketBlock(&scan, head.data(), head.size() - 1));
  EXPECT_TRUE(ScanTicketBlock(&scan, head.data() + head.size() - 1, 1));
}

// A line of 100 MiB, another kind's or a name's, streams past in blocks of
// every size without the scan holding more than the longest name.
TEST(TicketScan, HugeLineStreamsPastInBoundedMemory) {
  const struct {
    const char* head;
    size_t most_allocated;
  } cases[] = {{"Desc ", 1024}, {"Area ", 4 * kLongestName}};
  for (const auto& c : cases) {
    for (size_t block : {size_t{1000}, size_t{64} * 1024}) {
      SCOPED_TRACE(testing::Message() << c.head << "in blocks of " << block);
      const std::string huge(block, 'x');
      TicketFacts facts;
      TicketScan scan;
      StartTicketScan(&scan, &facts, kLongestName);
      const std::string head = c.head;
      const std::string tail = "\nArea A\nFile F\n";

      counting = true;
      bytes_allocated = 0;
      ScanTicketBlock(&scan, head.data(), head.size());
      for (size_t sent = 0; sent < (size_t{100} << 20); sent += block) {
        ASSERT_FALSE(ScanTicketBlock(&scan, huge.data(), huge.size()));
      }
      EXPECT_TRUE(ScanTicketBlock(&scan, tail.data(), tail.size()));
      counting = false;

      EXPECT_LT(bytes_allocated, c.most_allocated);
      EXPECT_EQ(facts.area_name, "A");
      EXPECT_EQ(facts.file_name, "F");
    }
  }
}
