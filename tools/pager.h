// Rows paged to the caller's screen: every page clears the screen, shows one
// row less than the caller's screen length and puts a prompt on the last
// row; the caller answers the "more" prompt with Enter or Space for the next
// page or Q to quit, and the end prompt after the last page with any of
// them. Rows are code page 437 bytes of at most 79 columns (viewer_text.h);
// lines end in CR LF; the line's layers (telnet, UTF-8) do the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line.h"

namespace kvr {

constexpr std::string_view kMorePrompt = "-- More --  Enter or Space: next page, Q: quit";
constexpr std::string_view kEndPrompt = "-- End --  Enter: back";

// The shortest screen paged (four rows and the prompt).
constexpr int kShortestPagedScreen = 5;

enum class PromptAnswer { kGoOn, kQuit, kNone };

// A key at a prompt: Enter and Space go on, Q (either case) quits, any
// other key (a line feed after Enter among them) is no answer.
PromptAnswer AnswerOfKey(uint8_t key);

// The bytes of one page: the screen cleared (colours reset), the rows, the
// prompt on row `screenLength`.
std::string PageBytes(const std::vector<std::string>& rows, int screenLength, std::string_view prompt);

enum class PageEnd { kShown, kQuit, kHungUp };

// The next row to show, nullopt after the last.
using RowSource = std::function<std::optional<std::string>()>;

// Shows every row of `next` page by page (screenLength from
// kShortestPagedScreen); kHungUp when the caller went away or an ending
// signal came.
PageEnd ShowPaged(Line* line, int screenLength, const RowSource& next);

}  // namespace kvr
