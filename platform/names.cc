// Placeholder until the module lands.
#include "platform/names.h"
