// The three scans over every file area of FILES.RA in record order: "N" the
// files dated on or after a day the caller enters, "K" the files whose list
// lines hold a keyword, "F" the files whose names match a wildcard pattern.
// Each area with matches gets a listing of its own with the prompt
// "[G]o ahead [T]ag [V]iew [Q]uit [N]ext area [A]gain..." ("-" runs on
// without prompts for the rest of the run); after the last area the caller
// may scan again. The scans leave the last area read as the current area.
// Each area's list is read once and its directory listed at most once.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

struct ListerState;

// The default entry of "N" from the caller's previous-call date (MM-DD-YY):
// its year, month and day as YYMMDD, a pair that is no number giving "00".
std::string DefaultScanDate(std::string_view lastCallDate);

// Whether the raised `keyword` occurs in the first 80 columns of `line`
// raised ("a" to "z") and padded with blanks to 80, as "K" matches a line.
bool KeywordInLine(std::string_view line, std::string_view keyword);

// "N": asks for the day (YYMMDD) and lists the new files area by area.
void NewFilesScan(ListerState& state);

// "K": asks for a keyword (no wildcards, case ignored) and lists the files
// whose file line or continuation lines hold it.
void KeywordSearch(ListerState& state);

// "F": asks for a file name pattern ("*" and "?") and lists the files of
// the area lists whose names match it.
void FilenameSearch(ListerState& state);

}  // namespace kvr
