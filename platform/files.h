// Whole-operation file services over path texts (see names.h): each opens,
// works and closes in one call, as the doors use files. Failures return false
// and the errno in `*error`; OsErrorText names it for messages. Every
// descriptor is opened close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// The operating system's text for an error number.
std::string OsErrorText(int error);

// Reads at most `limit` bytes from the start of the file.
bool ReadFileBytes(std::string_view text, std::vector<uint8_t>* out, int* error,
                   size_t limit = SIZE_MAX);

// Whether a replaced file is flushed to the disk before it takes the old
// one's place: kSynced survives a power cut as the old or the new file;
// kCached (a backup copy, whose loss costs only the backup) is whole after a
// crash of the program but may be lost with the machine's power.
enum class Durability { kSynced, kCached };

// Replaces the file's contents without ever leaving a cut or half-written
// file: writes a new file beside it, flushes it, then renames it over the old
// one (keeping the old file's permission bits where it existed).
bool ReplaceFile(std::string_view text, std::span<const uint8_t> bytes, int* error,
                 Durability durability = Durability::kSynced);

// Replaces the file in the same way with its own first `keep` bytes followed
// by `tail` (a changed end of a large file, without holding all of it in
// memory); a file shorter than `keep` fails with EIO and stays as it was.
bool ReplaceFileTail(std::string_view text, uint64_t keep, std::span<const uint8_t> tail, int* error,
                     Durability durability = Durability::kSynced);

// Creates or truncates the file and writes the bytes (for scratch files).
bool WriteFileBytes(std::string_view text, std::span<const uint8_t> bytes, int* error);

// Appends the bytes with one write on a descriptor opened for appending,
// creating the file when missing, so lines from several writers never mix.
bool AppendFileBytes(std::string_view text, std::span<const uint8_t> bytes, int* error);

// Appends text lines as AppendFileBytes does, starting them on a line of
// their own: when the file's last byte is not a line end (a list saved by an
// editor without one), CR LF goes first, in the same write, so the new lines
// are never glued onto the old last line. The caller holds the file's lock.
bool AppendFileLines(std::string_view text, std::span<const uint8_t> bytes, int* error);

// A read-modify-write under an exclusive lock (flock) held from before the
// read until after the write, so that processes updating the same file one
// after the other never lose each other's changes. A missing file is
// created with the update of no bytes in one step, so it never shows up
// empty or cut, not even when the process is killed meanwhile; otherwise
// `update` gets the whole contents and changes them in place; the
// bytes from the first one changed are written back, and a shorter result
// cuts the file to its length.
bool UpdateFileLocked(std::string_view text, const std::function<void(std::vector<uint8_t>*)>& update,
                      int* error);

// True when the text names a file (not a directory) that opens for reading,
// whatever its write permission.
bool FileReadable(std::string_view text);

// An exclusive lock (flock) on an existing file or directory, held from
// LockExclusive until ReleaseLock or the end of the record's life. Other
// processes asking for the same lock wait; it is advisory, so only code that
// takes it is serialised. A lock on a directory serialises work on files that
// are replaced by renaming (a lock on the file itself would go with the old one).
struct FileLock {
  int fd = -1;
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
};

// Waits for the lock on what the text names; false with the errno in `*error`
// when it cannot be opened or locked.
bool LockExclusive(std::string_view text, FileLock* lock, int* error);

// Gives the lock up (harmless when none is held).
void ReleaseLock(FileLock* lock);

bool RemoveFile(std::string_view text, int* error);

// Renames the file `from` to `to` (path texts) unless `to` exists: false
// with EEXIST in `*error` then, never replacing a file.
bool RenameWithoutReplacing(std::string_view from, std::string_view to, int* error);

// Makes `linkHostPath` a symbolic link to `targetHostPath` (made absolute
// from the current directory), replacing a link or file of that name.
bool ReplaceWithSymbolicLink(const std::string& linkHostPath, const std::string& targetHostPath, int* error);

// Removes what the host path names (not a directory); false with the errno
// in `*error`.
bool RemoveHostPath(const std::string& hostPath, int* error);

bool MakeDirectory(std::string_view text, int* error);
bool ChangeDirectory(std::string_view text, int* error);

// The current directory as a host path.
std::string CurrentDirectory();

}  // namespace kvr
