// Placeholder until the module lands.
#include "platform/line.h"
