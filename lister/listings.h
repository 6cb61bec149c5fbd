// The listings and screens the dispatcher starts: the browse of the current
// area, the three scans over all areas and today's transfers. Until they are
// built, each stands here as a placeholder that shows which area or screen it
// would open and changes nothing else.
#pragma once

namespace kvr {

struct ListerState;

// "L": the current area's file list page by page (the list buffer allocated).
// Leaves "Q", "S", Enter or "G" in lastKey.
void BrowseArea(ListerState& state);

// "N", "K", "F": the scans over FILES.RA (the list buffer allocated).
void NewFilesScan(ListerState& state);
void KeywordSearch(ListerState& state);
void FilenameSearch(ListerState& state);

// "T": the files downloaded and uploaded today.
void TodaysTransfers(ListerState& state);

}  // namespace kvr
