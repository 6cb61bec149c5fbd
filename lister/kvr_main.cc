// kvr: the lister. A thin script over the lister library: the door runtime
// starts, then the run of the command words, which ends the program; at any
// end the tags made in the run are written before the exit handler runs.
#include <string>
#include <vector>

#include "door/session.h"
#include "lister/dispatch.h"
#include "lister/lister_state.h"
#include "lister/tags.h"

int main(int argc, char** argv) {
  kvr::DoorSession session;
  kvr::DoorInit(session, kvr::DoorProgram::kLister);
  std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  kvr::ListerState state(session);
  return kvr::RunDoor(session, [&] {
    try {
      kvr::RunLister(state, parameters);
    } catch (...) {
      // Every end of the run, a hang-up too, keeps the tags made in it.
      kvr::SaveTagFileAtEnd(state);
      throw;
    }
  });
}
