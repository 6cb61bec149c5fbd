// Tests of the files module.
#include "platform/files.h"
