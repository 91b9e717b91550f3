#pragma once

// The island's entry slots: slots handed out in groups, bound to the island's impacts, positions, entity configs and
// interaction types while the island plays.

#include <cstdint>

namespace quor
{
    struct ImpactSystem;
    class PositionProvider;
    class EntityConfigProvider;

    // Slots handed out in groups: each slot links to the next of its group and holds a pool handle and an id.
    struct EntrySlot
    {
        uint16_t link;    // 0xFFFF: none
        uint16_t handle;  // the slot index in the low 10 bits; 0xFC00 above them: none
        uint16_t id;      // 0xFFFF: none
    };

    // What the table works with while its island plays; all none outside that time.
    struct EntrySlotBindings
    {
        ImpactSystem* pImpactSystem = nullptr;
        PositionProvider* pPositionProvider = nullptr;
        EntityConfigProvider* pEntityConfigProvider = nullptr;
        const uint32_t* pInteractionTypes = nullptr;
        uint32_t interactionTypeCount = 0u;
    };

    struct EntrySlotTable
    {
        static constexpr uint32_t BlockSize = 16384u;
        static constexpr uint32_t GroupCount = 8u;
        static constexpr uint32_t SlotsPerGroup = 16u;

        uint8_t block[ BlockSize ];
        uint32_t counters[ 3 ];
        EntrySlot groups[ GroupCount ][ SlotsPerGroup ];
        EntrySlotBindings bindings;
        uint16_t entity;  // 0xFFFF: none

        // Every slot numbered by its place, then unbound.
        void init();
        // Clears the block and the counters; every slot becomes free, keeping only its slot index.
        void reset();
        // Reset, bound to the island's services, no entity.
        void bind( const EntrySlotBindings& services );
        // Reset, bound to nothing, no entity.
        void unbind();
    };
}  // namespace quor
