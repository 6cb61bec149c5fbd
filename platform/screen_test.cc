// Tests of the screen module.
#include "platform/screen.h"
