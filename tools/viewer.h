// kvr_view, the file viewer a sysop names as the lister's ViewerCommand
// ("kvr_view @"): shows the one file it is given to the caller, on the line
// the lister hands over, as an archive's member list or as a text paged to
// the caller's screen length, and refuses anything else (a directory, a
// device, a link to another file, a wrong number of arguments) with a
// message to the caller and on its standard error.
//
// The caller's line: the port that DORINFO1.DEF of $RA names (as every door
// finds it), when that port's KVR_COMn is set (the lister hands its line to
// a child as exactly that variable); otherwise the first of KVR_COM1 to
// KVR_COM4 that is set; with none set (a KVR_COMn of "none" counts as not
// set), or DORINFO1.DEF saying COM0 (a local run), the viewer's own standard
// input and output, the sysop's console.
// The screen length is the caller's from EXITINFO.BBS of $RA.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/environment.h"

namespace kvr {

// Exit codes.
constexpr int kViewShown = 0;      // shown (also when the caller quit or hung up)
constexpr int kViewRefused = 1;    // not a file it shows, or not readable in full
constexpr int kViewUsage = 2;      // not exactly one argument
constexpr int kViewNoLine = 3;     // no line to the caller could be opened

// The screen length used when the caller's record gives none in 5 to 25.
constexpr int kDefaultScreenLength = 24;

// The port (0 to 3) of the caller's line by the rule above, from what
// DORINFO1.DEF says (its port, or `dorInfoLocal` for COM0) and which
// KVR_COMn are set; nullopt for the console.
std::optional<int> ViewerPort(std::optional<uint16_t> dorInfoPort, bool dorInfoLocal,
                              const std::array<bool, 4>& lineNamed);

// The caller's screen length from the bytes of EXITINFO.BBS: its field when
// 5 to 25, otherwise (no record, a short one, another value) 24.
int ViewerScreenLength(Bytes exitInfo);

// True for the name of the lister's hand-over link: kViewerLinkStem, alone
// or with an extension of one to three letters or digits.
bool IsViewerLinkName(std::string_view name);

// The program: its arguments without the program name and the environment
// read at its start; the exit code.
int ViewMain(const std::vector<std::string>& arguments, const Environment& env);

}  // namespace kvr
