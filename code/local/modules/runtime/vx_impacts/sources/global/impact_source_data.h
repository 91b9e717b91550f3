#pragma once

// The user data with which an item's or an attack's impact is started (160 bytes; the impact keeps a copy). Only
// the members that the impacts' readers here use are named; the others come with the code that fills them.

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ServerItemInfo;

    struct ImpactSourceData
    {
        const ServerItemInfo* pItemInfo;  // the used item's; null: none
        uint16_t inventorySlotIndex;      // 0xFFFF: none
        uint8_t otherMembers[ 150 ];
    };
    static_assert( sizeof( ImpactSourceData ) == 160u && offsetof( ImpactSourceData, inventorySlotIndex ) == 8u );

    // The source data of an impact when it holds a whole block, else null.
    inline const ImpactSourceData* getImpactSourceData( const uint8_t* pData, uint64_t size )
    {
        return pData != nullptr && size >= sizeof( ImpactSourceData ) ? reinterpret_cast< const ImpactSourceData* >( pData )
                                                                       : nullptr;
    }
}  // namespace quor
