#include "entity_testsupport/sources/global/entity_test_world.h"

// The fixtures live in the headers; this file gives the library a body and checks that the headers stand alone.
