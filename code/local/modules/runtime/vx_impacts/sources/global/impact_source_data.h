#pragma once

// The user data with which an item's or an attack's impact is started (160 bytes; the impact keeps a copy). Only
// the members that the impacts' readers here use are named; the others come with the code that fills them.

#include "eventsystem/sources/global/event_data.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ServerItemInfo;

    struct ImpactSourceData
    {
        const ServerItemInfo* pItemInfo;  // the used item's; null: none
        uint16_t inventorySlotIndex;      // 0xFFFF: none
        uint8_t collected;                // set to 1 once a picked-up stack was offered to an inventory
        // What the impact could not take of the stacks it was given: the starter's own array, read back by it
        // after the impact ran.
        ItemStack* pItemExchangeResult;
        uint32_t itemExchangeResultCount;
        uint8_t otherMembers[ 132 ];
    };
    static_assert( sizeof( ImpactSourceData ) == 160u && offsetof( ImpactSourceData, inventorySlotIndex ) == 8u &&
                   offsetof( ImpactSourceData, collected ) == 10u &&
                   offsetof( ImpactSourceData, pItemExchangeResult ) == 16u &&
                   offsetof( ImpactSourceData, itemExchangeResultCount ) == 24u );

    // The source data of an impact when it holds a whole block, else null.
    inline const ImpactSourceData* getImpactSourceData( const uint8_t* pData, uint64_t size )
    {
        return pData != nullptr && size >= sizeof( ImpactSourceData ) ? reinterpret_cast< const ImpactSourceData* >( pData )
                                                                       : nullptr;
    }
}  // namespace quor
