// Placeholder until the harness lands.
#include <gtest/gtest.h>
