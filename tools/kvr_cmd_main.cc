// kvr_cmd: the command interpreter installed beside the doors (COMSPEC).
#include <string>
#include <vector>

#include "tools/interpreter.h"

int main(int argc, char** argv) { return kvr::InterpreterMain(std::vector<std::string>(argv + 1, argv + argc)); }
