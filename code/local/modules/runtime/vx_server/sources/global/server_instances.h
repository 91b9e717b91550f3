#pragma once

// The server's island instance slots: the island each runs under which instance number, its travel requests, and
// the factory that makes and tears down the islands.

#include "vx_island/sources/global/server_services.h"

#include "eventsystem/sources/global/event_copy_handler.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    constexpr uint32_t ServerInstanceCount = 4u;
    constexpr uint8_t ServerLastInstanceNumber = 254u;

    // True when any level of the reference is not given: no island to place anyone on.
    inline bool isIslandReferenceIncomplete( IslandReference island )
    {
        return island.universeId == 0xffu || island.planetId == 0xffu || island.clusterId == 0xffu ||
               island.islandId == 0xffu;
    }

    struct InstanceSlot
    {
        uint8_t inUse;
        uint8_t instanceNr;
        IslandReference island;
        ServerIslandInstance* pIsland;
        // The island's travel requests, which island switching works off.
        TravelEventCopyHandler travelRequests;

        void set( uint8_t used, uint8_t number, IslandReference where, ServerIslandInstance* pInstance )
        {
            inUse = used;
            instanceNr = number;
            island = where;
            pIsland = pInstance;
        }
        // The travel requests on the slot's own entries, none taken and bound to no event system.
        void resetTravelRequests();
    };

    struct ServerInstances
    {
        InstanceSlot slots[ ServerInstanceCount ];
        ServerIslandFactory* pIslandFactory;
        uint8_t nextInstanceNr;

        // Every slot free; the game's island servers as the factory.
        void construct();

        InstanceSlot& operator[]( uint32_t index ) { return slots[ index ]; }
        const InstanceSlot& operator[]( uint32_t index ) const { return slots[ index ]; }
        InstanceSlot* begin() { return slots; }
        InstanceSlot* end() { return slots + ServerInstanceCount; }
        const InstanceSlot* begin() const { return slots; }
        const InstanceSlot* end() const { return slots + ServerInstanceCount; }

        // The slot of the island (in use or not); null for a reference with a level not given.
        InstanceSlot* findInstanceByIsland( IslandReference island );
        // The in-use slot with that instance number on that island.
        InstanceSlot* findInstanceByNumber( uint8_t instanceNr, IslandReference island );
        // The instance of the island when it is ready to take players; null otherwise.
        InstanceSlot* findReadyInstance( IslandReference island );
        uint32_t countInUse() const;
        // 0..254, then 0 again.
        uint8_t takeInstanceNumber();

        // Makes the island in the free slot under the next instance number.
        IslandCreateResult create( InstanceSlot* pFree, const ServerSettings& settings, IslandReference island,
                                   uint32_t serverKind, const IslandCreateInputs& inputs );
        // Tears the slot's island down and frees the slot.
        void destroy( InstanceSlot* pInstance, const ServerSettings& settings );
    };
}  // namespace quor
