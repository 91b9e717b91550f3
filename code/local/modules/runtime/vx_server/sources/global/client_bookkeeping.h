#pragma once

// Small records of the island's client bookkeeping and their resets.

#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/island_header.h"

#include <cstdint>

namespace quor
{
    // Slots handed out in groups: each slot links to the next of its group and holds a pool handle and an id.
    struct EntrySlot
    {
        uint16_t link;    // 0xFFFF: none
        uint16_t handle;  // the slot index in the low 10 bits; 0xFC00 above them: none
        uint16_t id;      // 0xFFFF: none
    };

    struct EntrySlotTable
    {
        static constexpr uint32_t BlockSize = 16384u;
        static constexpr uint32_t GroupCount = 8u;
        static constexpr uint32_t SlotsPerGroup = 16u;

        uint8_t block[ BlockSize ];
        uint32_t counters[ 3 ];
        EntrySlot groups[ GroupCount ][ SlotsPerGroup ];

        // Clears the block and the counters; every slot becomes free, keeping only its slot index.
        void reset();
    };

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
