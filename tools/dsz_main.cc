// dsz: the transfer protocol front end installed beside the doors (the
// protocol table's "DSZ.COM port N sz @list" and "DSZ.COM port N rz dir").
#include <string>
#include <vector>

#include "tools/protocol_front_end.h"

int main(int argc, char** argv) { return kvr::DszMain(std::vector<std::string>(argv + 1, argv + argc)); }
