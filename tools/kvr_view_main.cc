// kvr_view: the file viewer installed beside the doors, the lister's
// ViewerCommand "kvr_view @".
#include <string>
#include <vector>

#include "platform/environment.h"
#include "tools/viewer.h"

int main(int argc, char** argv) {
  return kvr::ViewMain(std::vector<std::string>(argv + 1, argv + argc), kvr::ProcessEnvironment());
}
