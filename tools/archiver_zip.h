// PKZIP and PKUNZIP as the command interpreter carries them out, with
// libzip: members added (a name, a wildcard or a directory, links never
// followed), the banner set as the archive comment, members unpacked. Their
// options, one letter each, are read from a table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace kvr {

// The longest comment a ZIP archive holds.
constexpr size_t kMaxZipComment = 65535;

// PKZIP [-r] [-p] [-a] archive files..., PKZIP -z archive < comment.
int RunPkZip(const std::vector<std::string>& arguments);

// PKUNZIP [-d] [-o] archive [target\] [members...], with the program's
// unpack limit (`env`).
int RunPkUnzip(const std::vector<std::string>& arguments, const Environment& env);

// Replaces the comment of the ZIP archive at `hostPath` byte for byte in its
// end-of-central-directory record, in a new file renamed over the old one.
// False with a message when the record is not found or the file cannot be
// written (the archive is then as it was).
bool WriteZipComment(const std::string& hostPath, std::string_view comment, std::string* message);

}  // namespace kvr
