// Tests of the terminal module.
#include "platform/terminal.h"
