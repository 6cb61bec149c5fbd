// kvr_view's texts on the caller's screen; see viewer_text.h.
#include "tools/viewer_text.h"

#include <algorithm>

namespace kvr {
namespace {

constexpr uint8_t kCtrlZ = 26;
constexpr uint8_t kDelete = 127;

bool IsControl(uint8_t byte) { return byte < 32 || byte == kDelete; }

}  // namespace

std::string ShownBytes(std::string_view bytes) {
  std::string shown(bytes);
  for (char& c : shown)
    if (IsControl(static_cast<uint8_t>(c))) c = kControlStandIn;
  return shown;
}

std::vector<std::string> WrapRows(std::string_view text, size_t width) {
  std::vector<std::string> rows;
  do {
    // A piece that does not take the rest ends after its last blank, unless
    // that blank stands first (a single word wider than the row is cut).
    size_t take = std::min(text.size(), width);
    if (take < text.size()) {
      size_t blank = text.substr(0, take).find_last_of(' ');
      if (blank != std::string_view::npos && blank > 0) take = blank + 1;
    }
    rows.emplace_back(text.substr(0, take));
    text.remove_prefix(take);
  } while (!text.empty());
  return rows;
}

std::vector<std::string> IndentedRows(std::string_view head, std::string_view text, size_t column) {
  std::vector<std::string> rows = WrapRows(text, kRowColumns - column);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string lead = i == 0 ? std::string(head) : std::string();
    lead.resize(column, ' ');
    rows[i] = lead + rows[i];
  }
  return rows;
}

bool LooksLikeText(std::span<const uint8_t> head) { return std::find(head.begin(), head.end(), 0) == head.end(); }

void FeedTextRows(TextRows* text, std::span<const uint8_t> bytes, std::vector<std::string>* rows) {
  for (uint8_t byte : bytes) {
    if (text->ended) return;
    bool lfOfCrLf = byte == '\n' && text->afterCr;
    text->afterCr = byte == '\r';
    if (lfOfCrLf) continue;
    if (byte == '\r' || byte == '\n') {
      // A line that filled its last row exactly ends there, without an empty row.
      if (!text->row.empty() || !text->wrapped) rows->push_back(std::move(text->row));
      text->row.clear();
      text->wrapped = false;
      continue;
    }
    if (byte == kCtrlZ) {
      text->ended = true;
      return;
    }
    if (byte == '\t') {
      size_t next = (text->row.size() / kTabWidth + 1) * kTabWidth;
      text->row.append(std::min(next, kRowColumns) - text->row.size(), ' ');
    } else {
      text->row += IsControl(byte) ? kControlStandIn : static_cast<char>(byte);
    }
    text->wrapped = text->row.size() == kRowColumns;
    if (text->wrapped) {
      rows->push_back(std::move(text->row));
      text->row.clear();
    }
  }
}

void FinishTextRows(TextRows* text, std::vector<std::string>* rows) {
  if (!text->row.empty()) rows->push_back(std::move(text->row));
  text->row.clear();
}

}  // namespace kvr
