#pragma once

// What each client of a playing island is sent after a tick: its state message (the island's world state: time,
// day time, boss, events, and the queries below over the island's entities) and its entity packets.

#include "entity/sources/global/component_types.h"
#include "vx_world_sync/sources/global/world_state.h"

namespace quor
{
    struct IslandServer;
    class IslandEntitySystem;

    // The world state's questions about the island's entities, its mining and its interactions.
    class IslandWorldStateQueries final : public WorldStateQueries
    {
      public:
        explicit IslandWorldStateQueries( IslandEntitySystem* pIslandEntities ) : pEntities( pIslandEntities ) {}

        bool entityExists( EntityId id ) override;
        bool getEntityPosition( Vector3* pPosition, EntityId id ) override;
        bool isMiningEntity( EntityId id ) override;
        void appendInteractions( ServerToClient* pMessage, const Vector3& position, EntityId player ) override;

      private:
        IslandEntitySystem* pEntities;
    };

    // Each client's state message and entity packets after a tick. Without a Playing state the state message still
    // goes out.
    void replicateIslandEntities( IslandServer* pIsland );
}  // namespace quor
