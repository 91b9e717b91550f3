#pragma once

// The gift the server hands out: fetched by the server, read by every island's gifting components.

#include "base/sources/global/guid.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct GiftInfo
    {
        Guid id;
        uint32_t itemId;
        uint16_t stackSize;
        uint64_t startDate;  // seconds since 1970
        uint64_t endDate;
        bool valid;
    };
    static_assert( sizeof( GiftInfo ) == 48u && offsetof( GiftInfo, startDate ) == 24u &&
                   offsetof( GiftInfo, valid ) == 40u );
}  // namespace quor
