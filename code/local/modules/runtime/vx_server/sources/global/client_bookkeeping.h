#pragma once

// Small records of the island's client bookkeeping and their resets.

#include "math/sources/global/math_types.h"
#include "vx_island/sources/global/entry_slot_table.h"
#include "vx_world/sources/global/island_header.h"

#include <cstdint>

namespace quor
{
    // The movement target of a behaviour-tree host.
    struct BtMoveState
    {
        uint16_t targetEntity;  // 0xFFFF: none
        uint16_t targetSlot;    // 0xFFFF: none
        const void* pPath;
        uint32_t counters[ 2 ];
        Quaternion orientation;

        // No target, no path, counters zero, the identity orientation.
        void reset();
    };

    // What a map entry of a non-player character is filled from.
    struct NpcMapSource
    {
        uint16_t entityId;
        uint8_t canRelocate;
        uint8_t hasShop;
        const char* pText;  // optional
    };

    // Fills a map entry: the name through the lookup keyed by the entity id (0 and nothing else filled when the
    // lookup fails), the two flags, and the last two bytes 1 and 1, the first of them replaced by the first
    // character of the text when there is one.
    void fillNpcMapInfo( NPCMapInfo* pInfo, const NpcMapSource& source,
                         bool ( *lookupName )( void* pContext, uint16_t entityId, uint32_t* pName ), void* pContext );
}  // namespace quor
