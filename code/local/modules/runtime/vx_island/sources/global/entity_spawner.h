#pragma once

// The island's entity creation and destruction for shared gameplay code (spawners, behaviour trees, impacts).

#include "server_components/sources/global/gameplay_accessors.h"

namespace quor
{
    class ServerEntitySystem;
    class EventSystem;
    struct EntityCreationParameterConfig;

    class EntitySpawnerImpl : public EntitySpawner
    {
      public:
        EntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter ) override;
        EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override;
        void destroyEntity( EntityId id, bool dropLoot ) override;
        const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId id ) override;

        // The creation parameters a description gives, in field order.
        void buildCreationParameter( CreationParameter* pParameter, const EntitySpawnDescription& description ) const;

        uint32_t creationArgument = 1u;  // the id pool of every entity it creates
        ServerEntitySystem* pServerEntitySystem = nullptr;
        PositionProvider* pPositionProvider = nullptr;
        EventSystem* pEventSystem = nullptr;
        const EntityCreationParameterConfig* pParameterConfig = nullptr;
        const void* pIslandSettings = nullptr;
        const uint32_t* pGameplaySettings = nullptr;  // the session's settings mask; none: no bit set
        float islandLevel = 0.0f;  // of the island's state in its planet; 0 without one
    };
}  // namespace quor
