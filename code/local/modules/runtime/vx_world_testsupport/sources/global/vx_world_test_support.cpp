#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

// The fixtures live in the header; this file gives the library a body and checks that the header stands alone.
