#pragma once

// The terrain parameters of a sub-island and the island template's choice of them are the island theme's reflected
// game data records; the generator reads them in place.

#include "vx_world/sources/global/distribution_scheme.h"
#include "vx_world/sources/global/island_generation_parameters.h"
#include "vx_world/sources/global/island_theme.h"
