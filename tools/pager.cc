// Paging rows to the caller; see pager.h.
#include "tools/pager.h"

#include <algorithm>

namespace kvr {
namespace {

// Pulls rows from a source and shows them as pages: ShowPaged gathers the rows, PageBytes joins
// them into one string for a single write, and WaitForAnswer drops keys until AnswerOfKey accepts
// one.
constexpr std::string_view kClearScreen = "\x1b[0m\x1b[2J\x1b[H";

// Waits for an answer to the prompt; nullopt when the line is gone.
std::optional<PromptAnswer> WaitForAnswer(Line* line) {
  for (;;) {
    std::optional<uint8_t> key = LineReadByte(line);
    if (!key) return std::nullopt;
    PromptAnswer answer = AnswerOfKey(*key);
    if (answer != PromptAnswer::kNone) return answer;
  }
}

}  // namespace

PromptAnswer AnswerOfKey(uint8_t key) {
  if (key == '\r' || key == ' ') return PromptAnswer::kGoOn;
  if (key == 'q' || key == 'Q') return PromptAnswer::kQuit;
  return PromptAnswer::kNone;
}

std::string PageBytes(const std::vector<std::string>& rows, int screenLength, std::string_view prompt) {
  std::string bytes(kClearScreen);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) bytes += "\r\n";
    bytes += rows[i];
  }
  // Placed by absolute row, so a short last page still has its prompt at the bottom.
  bytes += "\x1b[" + std::to_string(screenLength) + ";1H";
  bytes += prompt;
  return bytes;
}

PageEnd ShowPaged(Line* line, int screenLength, const RowSource& next) {
  const int length = std::max(screenLength, kShortestPagedScreen);
  const size_t pageRows = static_cast<size_t>(length - 1);
  // Reading one row ahead tells whether a page is the last: at length 24, 46 rows make two pages
  // of 23 and no empty third.
  std::optional<std::string> ahead = next();
  for (;;) {
    std::vector<std::string> rows;
    while (ahead && rows.size() < pageRows) {
      rows.push_back(std::move(*ahead));
      ahead = next();
    }
    // An empty source still gets one page, with just the end prompt.
    bool last = !ahead;
    if (!LineWrite(line, PageBytes(rows, length, last ? kEndPrompt : kMorePrompt))) return PageEnd::kHungUp;
    std::optional<PromptAnswer> answer = WaitForAnswer(line);
    if (!answer) return PageEnd::kHungUp;
    // Tested before the answer, so Q at the end prompt gives kShown.
    if (last) return PageEnd::kShown;
    if (*answer == PromptAnswer::kQuit) return PageEnd::kQuit;
  }
}

}  // namespace kvr
