// Whole-operation file services over path texts (see names.h): each opens,
// works and closes in one call, as the doors use files. Failures return false
// and the errno in `*error`; OsErrorText names it for messages. Every
// descriptor is opened close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Replaces the file's contents without ever leaving a cut or half-written
// file: writes a new file beside it, flushes it, then renames it over the old
// one (keeping the old file's permission bits where it existed).
bool ReplaceFile(std::string_view text, std::span<const uint8_t> bytes, int* error);

// Creates or truncates the file and writes the bytes (for scratch files).
bool WriteFileBytes(std::string_view text, std::span<const uint8_t> bytes, int* error);

// Appends the bytes with one write on a descriptor opened for appending,
// creating the file when missing, so lines from several writers never mix.
bool AppendFileBytes(std::string_view text, std::span<const uint8_t> bytes, int* error);

bool RemoveFile(std::string_view text, int* error);
bool MakeDirectory(std::string_view text, int* error);
bool ChangeDirectory(std::string_view text, int* error);

// The current directory as a host path.
std::string CurrentDirectory();

}  // namespace kvr
