// Placeholder until the module lands.
#include "platform/screen.h"
