// Tests of the line module.
#include "platform/line.h"
