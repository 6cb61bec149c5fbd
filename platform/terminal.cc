// Placeholder until the module lands.
#include "platform/terminal.h"
