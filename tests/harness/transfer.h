// The board the transfer doors' tests share: the directories tags/, files/one,
// up/ and private/ under the board's root, a KVR.CFG record naming them, the
// two areas with their files, and protocols that are shell scripts beside the
// doors. Directory texts in the record end in "/".
#pragma once

#include <string>
#include <string_view>

#include "board/exit_info.h"
#include "board/protocol_table.h"
#include "door/config.h"
#include "tests/harness/board.h"

namespace kvr::harness {

// Makes <root>/tags, <root>/files/one, <root>/up and <root>/private; false if one could not be made.
bool MakeTransferDirs(const Board& board);

// DefaultConfig with the tag directory tags/, the protocols in the program
// directory, uploads in up/ and private uploads in private/, no banner, no
// commercial file, no virus check and no archive conversion (type 0).
kvr::ConfigRecord TransferDoorConfig(const Board& board);

// Writes the caller's drop files (DORINFO1.DEF on COM1, EXITINFO.BBS
// `exitInfo`), FILES.RA with "Area one" (files/one) and "Uploads" (up),
// files/one/FOO.ZIP (1500 bytes), BAR.ZIP (700) and FILES.BBS `list`, and
// tags/BBSTAGFL.1 with FOO.ZIP tagged; false on the first failure.
bool WriteTransferFiles(const Board& board, const kvr::ExitInfoImage& exitInfo, std::string_view list);

// Writes <programDir>/KVRPROT.CFG holding the table.
bool WriteProtocolTable(const Board& board, const kvr::ProtocolTable& table);

// A KVRPROT.CFG whose first entry "S" (Scripted) runs SEND.COM and RECV.COM:
// <programDir>/send and <programDir>/recv, written as "#!/bin/sh" and the script.
bool WriteShellProtocol(const Board& board, std::string_view sendScript, std::string_view receiveScript);

// Script lines that log files/one/FOO.ZIP (1500 bytes) as sent in $DSZLOG.
std::string LogFooSentScript(const Board& board);

// Script lines that receive up/NEW.TXT and log it in $DSZLOG.
std::string ReceiveNewTextScript(const Board& board);

}  // namespace kvr::harness
