// Names of received files: the caller chooses them, so a name that is not a
// plain DOS 8.3 file name is replaced, in the upload directory itself, by a
// unique 8.3 name made of its letters and digits before the file is checked,
// processed or listed. Names are code page 437 bytes; the new names are upper
// case ASCII letters and digits only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

struct DoorSession;

// True for a plain DOS file name: 1 to 8 characters, optionally a dot and 1
// to 3 more, and no blank, control character or any of <>|"*?\/:;,=+[] .
bool IsPlainDosName(std::string_view name);

// The safe name made from `name`: its ASCII letters and digits before the last
// dot (at most 8, "FILE" when there are none) and after it (at most 3), upper
// case. `number` above 0 replaces the end of the stem by its digits, so that
// names already taken can be stepped past: ("VERYLONG", 12) gives "VERYLO12".
std::string SafeDosName(std::string_view name, int number = 0);

// Renames `directory` + `name` to the first SafeDosName(name, 0, 1, 2 ...)
// that is not taken in the directory (never replacing a file). Returns the
// new name, or nullopt with the errno in `*error` when no rename succeeded.
std::optional<std::string> RenameToSafeName(std::string_view directory, std::string_view name, int* error);

// The name as it can be shown and logged: control characters and bytes 255
// become "?", cut to 64 characters.
std::string PrintableName(std::string_view name);

// For a received file at `*path` named `*name` in `directory`: a plain DOS
// name that is not a board file name is left alone (true). Otherwise the
// file is renamed to a safe name, the caller is shown both names and RA.LOG
// gets a line, and `*path` and `*name` name the file afterwards (true);
// false, with the caller and RA.LOG told, when it could not be renamed and
// must not be processed.
bool SettleUnsafeName(DoorSession& session, std::string_view directory, std::string* path, std::string* name);

}  // namespace kvr
