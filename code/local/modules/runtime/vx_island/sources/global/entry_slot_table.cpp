/*
 * Sets up and clears an island's entry slot table. init numbers the 128 slots in group order and
 * then unbinds, which resets through bind. reset wipes the block, the counters and each slot's
 * link and id but keeps the index bits of each handle, so init must number the slots before its
 * reset runs.
 */
#include "vx_island/sources/global/entry_slot_table.h"

#include <cstring>

namespace quor
{
    void EntrySlotTable::init()
    {
        uint16_t index = 0u;
        for( EntrySlot( &group )[ SlotsPerGroup ] : groups )
        {
            for( EntrySlot& slot : group )
            {
                slot.handle = index++;
            }
        }
        unbind();
    }

    void EntrySlotTable::reset()
    {
        memset( block, 0, sizeof( block ) );
        memset( counters, 0, sizeof( counters ) );
        for( EntrySlot( &group )[ SlotsPerGroup ] : groups )
        {
            for( EntrySlot& slot : group )
            {
                slot.link = 0xFFFFu;
                // Keeps the slot index and marks the handle free: slot 37 (0x0025) becomes 0xFC25.
                slot.handle = uint16_t( ( slot.handle & 0x3FFu ) | 0xFC00u );
                slot.id = 0xFFFFu;
            }
        }
    }

    void EntrySlotTable::bind( const EntrySlotBindings& services )
    {
        reset();
        bindings = services;
        entity = 0xFFFFu;
    }

    void EntrySlotTable::unbind()
    {
        bind( EntrySlotBindings{} );
    }
}  // namespace quor
