#include "savedata/sources/global/savedata_handler.h"

#include "savedata/sources/global/savedata_stream.h"

namespace quor
{
}
