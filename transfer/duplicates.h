// The duplicate check of received files: does a file of the same name lie in
// the directory of any other file area of FILES.RA (168-byte records in the
// BBS directory)? Area directories are compared with the upload directory as
// texts, exactly but for the trailing separator; the file name is looked up
// ignoring case, as DOS does.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kvr {

struct DoorSession;

// The check over a catalog's bytes: every complete record with a non-empty
// directory that is not `uploadDir` (both with a backslash added when
// missing, a trailing "/" counting as one, since it ends a directory as ""
// does) is examined, and the result is true when `name` exists there
// (FileExists) in at least one; every record is examined. `spin` is called
// once per record read, the last short or empty read included.
bool DuplicateInCatalog(const std::vector<uint8_t>& catalog, std::string_view uploadDir, std::string_view name,
                        const std::function<void()>& spin);

// "Checking for duplicate files", then the check over $RA\FILES.RA with the
// spinner once per record read. A FILES.RA that cannot be opened ends the
// program with a run-time error.
bool IsDuplicateUpload(DoorSession& session, std::string_view name, std::string_view uploadDir);

}  // namespace kvr
