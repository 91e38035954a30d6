// The line rules of a ticket, fed block by block.
#include "ticket/ticket_scan.h"

#include <cstring>

namespace {

constexpr char kEndOfText = 0x1A;  // Ctrl-Z

// A keyword line that gives no name: it replaces an earlier line of its kind
// all the same, and the ticket counts as lacking that line.
void DropValueLine(TicketScan* scan) {
  TicketFacts& facts = *scan->facts;
  const bool area = scan->kind == TicketLineKind::kArea;
  (area ? facts.area_name : facts.file_name).clear();
  (area ? facts.has_area : facts.has_file) = false;
  (area ? facts.area_too_long : facts.file_too_long) = scan->name_too_long;
}

// Ends a keyword line; returns true when both facts are in.
bool CompleteValueLine(TicketScan* scan) {
  TicketFacts& facts = *scan->facts;
  if (scan->name_too_long) {
    DropValueLine(scan);
  } else if (scan->kind == TicketLineKind::kArea) {
    for (char& c : facts.area_name) {
      if (c == '.') c = '_';
    }
    facts.has_area = true;
    facts.area_too_long = false;
  } else {
    facts.has_file = true;
    facts.file_too_long = false;
  }
  scan->kind = TicketLineKind::kDeciding;
  scan->head_size = 0;
  scan->name_too_long = false;
  return facts.has_area && facts.has_file;
}

// The next five characters hold no CR, LF or Ctrl-Z.
bool PlainHead(const char* p) {
  for (size_t i = 0; i < sizeof TicketScan::head; ++i) {
    if (p[i] == '\r' || p[i] == '\n' || p[i] == kEndOfText) return false;
  }
  return true;
}

void DecideLine(TicketScan* scan) {
  if (std::memcmp(scan->head, "Area ", 5) == 0) {
    scan->kind = TicketLineKind::kArea;
    scan->facts->area_name.clear();
  } else if (std::memcmp(scan->head, "File ", 5) == 0) {
    scan->kind = TicketLineKind::kFile;
    scan->facts->file_name.clear();
  } else {
    scan->kind = TicketLineKind::kSkipping;
  }
}

}  // namespace

void StartTicketScan(TicketScan* scan, TicketFacts* facts,
                     size_t longest_name) {
  *scan = TicketScan{};
  scan->facts = facts;
  scan->longest_name = longest_name;
}

bool ScanTicketBlock(TicketScan* scan, const char* data, size_t size) {
  const char* p = data;
  const char* const end = data + size;
  while (p < end && !scan->text_ended) {
    switch (scan->kind) {
      case TicketLineKind::kSkipping: {
        const void* lf = std::memchr(p, '\n', end - p);
        if (lf == nullptr) return false;
        p = static_cast<const char*>(lf) + 1;
        scan->kind = TicketLineKind::kDeciding;
        scan->head_size = 0;
        break;
      }
      case TicketLineKind::kDeciding: {
        // A line's head at once where it holds nothing the rules below
        // treat apart, as most lines do.
        if (scan->head_size == 0 &&
            static_cast<size_t>(end - p) >= sizeof scan->head && PlainHead(p)) {
          std::memcpy(scan->head, p, sizeof scan->head);
          p += sizeof scan->head;
          scan->head_size = sizeof scan->head;
          DecideLine(scan);
          break;
        }
        const char c = *p++;
        // A CR is never part of a line's text, before an LF or alone.
        if (c == '\r') break;
        if (c == '\n') {
          scan->head_size = 0;
          break;
        }
        if (c == kEndOfText && scan->head_size == 0) {
          scan->text_ended = true;
          break;
        }
        scan->head[scan->head_size++] = c;
        if (scan->head_size == sizeof scan->head) DecideLine(scan);
        break;
      }
      case TicketLineKind::kArea:
      case TicketLineKind::kFile: {
        std::string& value = scan->kind == TicketLineKind::kArea
                                 ? scan->facts->area_name
                                 : scan->facts->file_name;
        const char* stop = p;
        while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
        if (!scan->name_too_long &&
            static_cast<size_t>(stop - p) > scan->longest_name - value.size()) {
          scan->name_too_long = true;
          value.clear();
        }
        if (!scan->name_too_long) value.append(p, stop);
        p = stop;
        if (p == end) return false;
        if (*p++ == '\n' && CompleteValueLine(scan)) return true;
        break;
      }
    }
  }
  return scan->text_ended;
}

void FinishTicketScan(TicketScan* scan, TicketEnd end) {
  if (end == TicketEnd::kReadLimit) scan->facts->cut_short = true;
  if (scan->kind != TicketLineKind::kArea &&
      scan->kind != TicketLineKind::kFile)
    return;
  if (end == TicketEnd::kEndOfFile)
    CompleteValueLine(scan);
  else
    DropValueLine(scan);
}
