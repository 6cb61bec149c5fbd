// Tests of the names module.
#include "platform/names.h"
