// The viewer and today's transfers: ViewFile runs the sysop's configured
// viewer (ViewerCommand, "@" standing for the file) on a file picked in a
// listing, with the caller's line released around it; TodaysTransfers is the
// command "T", the names and counts of the daily logs KVRTODAY.DWN and
// KVRTODAY.UP in the program directory.
#pragma once

#include <string_view>

namespace kvr {

struct ListerState;

// Runs the viewer on the file at `path` (a path text: the area directory and
// the name). Nothing happens when no viewer is configured (3 characters or
// fewer); the viewer's result is not looked at.
void ViewFile(ListerState& state, std::string_view path);

// The command "T": today's downloads with their counts, four to a line, and
// today's uploads, then a prompt for Enter.
void TodaysTransfers(ListerState& state);

}  // namespace kvr
