// Tests of the keyboard module.
#include "platform/keyboard.h"
