// The settings a program takes from its environment, read once when it
// starts into one record: the program then passes the record (or the part a
// service needs) down, and never looks at its environment again. Its child
// programs inherit the environment it was started with, plus the changes
// their ChildSpec names (see process.h): a setting the program filled in
// (a work directory it made, a default) reaches a child only that way.
// Tests build a record of their own instead of changing the environment.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvr {

// The line settings of one port: KVR_COMn and KVR_COMn_CHARSET (see line.h).
struct PortSetting {
  std::optional<std::string> line;
  std::optional<std::string> charset;
};

// One for each of COM1 to COM4.
constexpr int kPortCount = 4;
using PortSettings = std::array<PortSetting, kPortCount>;

// The sysop's terminal: KVR_CONSOLE and TERM (see terminal.h).
struct ConsoleSetting {
  std::optional<std::string> device;
  std::optional<std::string> term;
};

// Each setting as the environment gave it; unset and empty are told apart
// where a program treats them differently.
struct Environment {
  std::string bbsDir;                        // RA: the BBS directory text ("" unset)
  std::optional<std::string> transferLog;    // DSZLOG: the protocol's transfer log
  std::string workDir;                       // KVR_WORK: the node's work directory ("" unset)
  std::string tmpDir;                        // TMPDIR: where a work directory is made when none is named
  std::optional<std::string> comspec;        // COMSPEC: the command interpreter and its arguments
  std::array<std::string, 26> driveRoots{};  // KVR_DRIVE_A to KVR_DRIVE_Z: host roots of the drives
  PortSettings ports{};                      // KVR_COM1 to KVR_COM4 with their character sets
  ConsoleSetting console;                    // KVR_CONSOLE, TERM
  std::string screenDump;                    // KVR_SCREEN_DUMP: where the last screen is written
  std::optional<std::string> idleLimit;      // KVR_IDLE_LIMIT: seconds a key wait may last
  std::optional<std::string> settleLimit;    // KVR_SETTLE_LIMIT: seconds a command runs on after a hang-up
  std::optional<std::string> path;           // PATH: the program search
  std::optional<std::string> unpackLimit;    // KVR_UNPACK_LIMIT: bytes an unpack may write
};

// Changes to a copy of our environment for a child, in order; no value unsets.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The record of an environment given as "NAME=value" texts ending with a
// null pointer (main's third argument, `environ`); variables it does not
// know are left out.
Environment ReadEnvironment(const char* const* envp);

// The record of this process's own environment, for a program's start.
Environment ProcessEnvironment();

}  // namespace kvr
