#pragma once

// The server's client slots, one per player slot of the session (a player handle names its slot in its two low
// bits), and the player table every client receives.

#include "entity/sources/global/player_count.h"
#include "session/sources/global/session.h"
#include "vx_server/sources/global/server_sync.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world_sync/sources/global/client_slot.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    static_assert( MaxPlayerCount == SessionPlayerSlotCount, "one client slot per player slot of the session" );

    struct ServerClients
    {
        ClientSlot slots[ MaxPlayerCount ];
        // The player table of this pass and its CRC-32, by which a client acknowledges it.
        ClientSyncData syncData[ MaxPlayerCount ];
        uint32_t syncDataHash;

        // Every slot free; the player table empty.
        void construct();
        // Every slot free for a server that starts; construct left no buffers to free.
        void init( MemoryAllocator* pAllocator );

        ClientSlot& operator[]( uint32_t index ) { return slots[ index ]; }
        const ClientSlot& operator[]( uint32_t index ) const { return slots[ index ]; }
        ClientSlot* begin() { return slots; }
        ClientSlot* end() { return slots + MaxPlayerCount; }
        const ClientSlot* begin() const { return slots; }
        const ClientSlot* end() const { return slots + MaxPlayerCount; }

        // The slot a player handle names, whoever holds it now.
        ClientSlot& getSlot( uint32_t playerHandle ) { return slots[ getPlayerSlotIndex( playerHandle ) ]; }
        // The slot while that player holds it; null once the player has left it, also when another player has
        // taken it since: a message of a player who left must not act for the slot's next player.
        ClientSlot* findPlayer( uint32_t playerHandle );

        // Frees the slot's quest buffers and clears it.
        static void resetClientSlot( ClientSlot* pSlot, MemoryAllocator* pAllocator );
        uint32_t countClientsOnIsland( IslandReference island ) const;
        uint32_t countLoggedIn() const;
        // The player table from the slots (island, level and class of each logged-in player) and its hash.
        void recordSyncData();
    };
}  // namespace quor
