// Placeholder until the module lands.
#include "platform/files.h"
