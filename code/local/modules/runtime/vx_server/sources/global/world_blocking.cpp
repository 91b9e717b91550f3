#include "vx_server/sources/global/world_blocking.h"
