// Placeholder until the module lands.
#include "platform/keyboard.h"
