// kvr_cmd: the command interpreter installed beside the doors (COMSPEC).
// Told to end (SIGHUP, SIGTERM) it passes the signal on to the program it
// runs and starts no other, so a door's stop reaches an archiver too.
#include <string>
#include <vector>

#include "platform/signals.h"
#include "tools/interpreter.h"

int main(int argc, char** argv) {
  kvr::InstallEndSignals();
  return kvr::InterpreterMain(std::vector<std::string>(argv + 1, argv + argc));
}
