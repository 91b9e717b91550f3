#pragma once

// The island's queue of mined blocks and entities, and its once-per-tick pass: a mined block is removed and drops the
// loot of its block (or ore) type, a mined entity is destroyed with its loot.

#include "eventsystem/sources/global/event_data.h"

#include <cstdint>

namespace quor
{
    class EventSystem;
    class IslandVoxelEditor;
    struct ServerBlockTypes;
    struct ServerOreTypes;
    struct ServerIslandTheme;
    struct ServerMiningSystem;

    constexpr uint32_t DestroyRequestCapacity = 1024u;

    struct DestroyRequestQueue
    {
        MiningEventData records[ DestroyRequestCapacity ];
        uint32_t count = 0u;

        // False, with nothing kept, when the queue is full.
        bool append( const MiningEventData& record );
    };

    struct DestroyRequestServices
    {
        EventSystem* pEventSystem = nullptr;
        IslandVoxelEditor* pVoxels = nullptr;  // none: no block can be removed
        const ServerBlockTypes* pBlockTypes = nullptr;
        const ServerOreTypes* pOreTypes = nullptr;
        const ServerIslandTheme* pTheme = nullptr;  // its ore definitions map ore voxels to ore types
    };

    // The drop table of mining a voxel type: its block type's, or for an ore block its ore type's (0 when the theme
    // maps the voxel to no ore type, or to 255).
    uint32_t findMinedBlockDropTable( const ServerBlockTypes* pBlockTypes, const ServerOreTypes* pOreTypes,
                                      const ServerIslandTheme* pTheme, uint8_t voxelType );

    // Moves the mining system's finished results (mined voxels and entities) to the end of the queue, in order; what
    // does not fit stays with the mining system for a later tick. Returns the number moved.
    uint32_t takeMiningResults( ServerMiningSystem* pMining, DestroyRequestQueue* pQueue );

    // Works off the queue in order. A record whose event cannot be posted (no room in the event system) stops the
    // pass before anything of it happens; it and the records after it stay queued, in order, for the next tick.
    // Returns the number of records handled.
    uint32_t processDestroyRequests( DestroyRequestQueue* pQueue, const DestroyRequestServices& services );
}  // namespace quor
