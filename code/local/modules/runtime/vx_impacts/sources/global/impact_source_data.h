#pragma once

// The user data with which an item's or an attack's impact is started (160 bytes; the impact keeps a copy). Only
// the members that the impacts' readers here use are named; the others come with the code that fills them.

#include "eventsystem/sources/global/event_data.h"
#include "math/sources/global/math_types.h"
#include "player_control/sources/global/player_input.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
                   offsetof( ImpactSourceData, itemExchangeResultCount ) == 24u &&
                   offsetof( ImpactSourceData, otherMembers ) == 28u && alignof( ImpactSourceData ) == 8u );

    // What the player's pick showed when the item was used: the voxel under the cursor (picked), its neighbour on
    // the picked face (adjacent), the selection to use when the picked voxel is empty (fallback), each a Morton index
    // or 0xFFFFFFFF; where the cursor was, the entity under it, and the flag that lets the pick through without the
    // session's EverythingIsMinable setting. It is the input's intersection record, kept at the start of the
    // other members.
    struct ImpactSourcePick
    {
        uint32_t pickedVoxel;
        uint32_t adjacentVoxel;
        uint32_t fallbackVoxel;
        Vector3 cursorPosition;
        EntityId pickedEntity;
        bool passFlag;
    };
    constexpr uint64_t ImpactSourcePickOffset = 0u;  // within otherMembers
    static_assert( ImpactSourcePickOffset + sizeof( IntersectionInfo ) <= sizeof( ImpactSourceData::otherMembers ) );

    inline ImpactSourcePick readImpactSourcePick( const ImpactSourceData& source )
    {
        IntersectionInfo info;
        std::memcpy( &info, source.otherMembers + ImpactSourcePickOffset, sizeof( info ) );
        return ImpactSourcePick{ info.hitBlockZOrder,  info.adjacentBlockZOrder, info.nextAdjacentBlockZOrder,
                                 info.contactPosition, info.targetEntity,       info.impactAllowed };
    }
    inline void writeImpactSourcePick( ImpactSourceData* pSource, const ImpactSourcePick& pick )
    {
        IntersectionInfo info{};
        info.hitBlockZOrder = pick.pickedVoxel;
        info.adjacentBlockZOrder = pick.adjacentVoxel;
        info.nextAdjacentBlockZOrder = pick.fallbackVoxel;
        info.contactPosition = pick.cursorPosition;
        info.targetEntity = pick.pickedEntity;
        info.impactAllowed = pick.passFlag;
        std::memcpy( pSource->otherMembers + ImpactSourcePickOffset, &info, sizeof( info ) );
    }

    // The source data of an impact when it holds a whole block, else null.
    inline const ImpactSourceData* getImpactSourceData( const uint8_t* pData, uint64_t size )
    {
        return pData != nullptr && size >= sizeof( ImpactSourceData ) ? reinterpret_cast< const ImpactSourceData* >( pData )
                                                                       : nullptr;
    }
}  // namespace quor
