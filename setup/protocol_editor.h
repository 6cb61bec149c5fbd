// The setup's protocol editor for KVRPROT.CFG: the list of the ten entries
// with a moving bar, the form for one entry with its help box, and the save
// on leaving. Entry numbers are 1 to 10; fields 1 to 4 of the form are the
// activation key, the name and the download and upload command lines.
#pragma once

#include <string_view>

#include "board/protocol_table.h"
#include "setup/setup_screen.h"

namespace kvr {

// The list screen and the end of the run: loads KVRPROT.CFG from
// `programDir` (creating it with the empty table when it does not exist),
// moves the bar with Up and Down (P and H) without wrapping, opens the form
// on Enter, and on ESC writes the 1650 bytes and clears the screen. Returns
// the exit code: 0, or kSetupFailureExitCode when the file was short,
// unreadable or could not be written (shown on the screen; an existing file
// then stays as it was).
int ProtocolList(SetupScreen* setup, std::string_view programDir);

// The form for entry `number` of the table: its four fields edited in turn
// (Enter and Down forward, Up back, wrapping), each stored as soon as its
// editor returns, the key upper-cased; ESC puts the list screen back.
void ProtocolForm(SetupScreen* setup, ProtocolTable* table, int number);

// Draws the help box under the form: what an installed protocol must do and
// the three macros of a command line.
void ProtocolHelp(SetupScreen* setup);

}  // namespace kvr
