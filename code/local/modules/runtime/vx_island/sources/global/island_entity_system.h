#pragma once

// The entity system of a playing island: made over the island's component types, its component storage and the
// server's entity templates, with what lives and dies with it (the component context the component callbacks reach,
// the position history, the position and configuration providers, the blocking index, the chunk bookkeeping of the
// save, the entity spawner) and the reference that keeps the player template loaded. The island's other parts
// (collision, items, quests, players) work over it and bind what they own into its component context.

#include "entity/sources/global/component_types.h"
#include "gameplay_components/sources/global/server_entity_config_provider.h"
#include "gameplay_components/sources/global/spawner_component.h"
#include "replication/sources/global/history_buffer.h"
#include "replication/sources/global/server_entity_system.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_island/sources/global/entity_event_handler.h"
#include "vx_island/sources/global/entity_save_handler.h"
#include "vx_island/sources/global/entity_spawner.h"
#include "vx_island/sources/global/server_accessors.h"
#include "vx_island/sources/global/server_position_provider.h"
#include "vx_world_sync/sources/global/island_world_blocking.h"
#include "world_blocking/sources/global/world_blocking.h"

#include <cstdint>

namespace quor
{
    struct IslandServer;

    class IslandEntitySystem
    {
      public:
        static constexpr uint64_t DataStreamSize = 0x80000u;

        IslandEntitySystem();
        ~IslandEntitySystem() = default;
        IslandEntitySystem( const IslandEntitySystem& ) = delete;
        IslandEntitySystem& operator=( const IslandEntitySystem& ) = delete;

        // The island's entity system over its component types, its component storage and the server's templates;
        // the player template is asked for, so that it is loaded before the first player needs it. False (traced)
        // when it cannot be made.
        bool create( IslandServer* pOwner );
        // The providers gameplay code reaches the island through: the position and configuration providers and the
        // entity spawner (with the event system, the session's settings and the island's level), over the entity
        // system and a reset position history. Made after the entity system, gone before it; until then their
        // getters answer null. False without an entity system.
        bool createProviders( EventSystem* pEvents, const uint32_t* pGameplaySettings, float islandLevel );
        void destroyProviders();
        bool hasProviders() const { return providersCreated; }
        // At most 64 entities per call; ErrorId_TimeOut while some remain.
        ErrorId destroyEntitiesStep( uint64_t* pCursor );
        void destroy();
        bool isCreated() const { return pIsland != nullptr && entities.isCreated(); }
        // The island the entity system was made for; null without one.
        IslandServer* getOwner() const { return pIsland; }
        ServerEntitySystem* getEntities() { return isCreated() ? &entities : nullptr; }
        // What the component callbacks reach; the island's parts bind what they own into it.
        IslandComponentContext& getComponentContext() { return componentContext; }
        uint32_t getPlayerTemplate() const { return playerTemplate; }

        // The collision system and the event system its contacts go to, from the start of the Playing state's
        // runtime; unbinding also drops the interaction pool and the spawner services, which end with it.
        void bindCollision( CollSystem* pCollision, EventSystem* pEvents );
        void unbindCollision();
        // What enemies are handed at initialize besides the collision: the voxels and the counts per area (null: none).
        void setEnemyServices( const ChunkHandler* pVoxels, EnemyAreaCounts* pCounts )
        {
            componentContext.pVoxels = pVoxels;
            componentContext.pEnemyAreaCounts = pCounts;
        }
        // The fluid grid that fluid sources feed (null: none).
        void setFluidGrid( VoxelFluid* pFluid ) { componentContext.pFluid = pFluid; }
        // The island's forest list that forest components join (null: none).
        void setForestList( ForestList* pForest ) { componentContext.pForest = pForest; }
        void setRandom( MersenneTwister* pRandom ) { componentContext.pRandom = pRandom; }
        // Where the entities' blocking shapes are written and their events go, from the start of the Playing state's
        // runtime to its end (null: nowhere, and shapes stay inactive).
        void setBlockingWorld( ServerWorldSynchronizationState* pWorld, EventSystem* pEvents )
        {
            blockingWorld = IslandWorldBlocking( pWorld, pEvents );
            componentContext.pBlockingIsland = pWorld != nullptr && pEvents != nullptr ? &blockingWorld : nullptr;
        }
        // The island's impacts and gameplay settings as the component callbacks reach them (none: the gameplay
        // runtime is not built, or gone).
        void bindImpacts( ImpactSystem* pImpactSystem, const uint32_t* pGameplaySettings )
        {
            componentContext.pImpactSystem = pImpactSystem;
            componentContext.pGameplaySettings = pGameplaySettings;
        }
        // The island's mining system and combat actions as the mining entities reach them (none: the gameplay
        // runtime is not built, or gone).
        void bindMining( ServerMiningSystem* pMining, CombatActions* pCombatActions )
        {
            componentContext.pMiningSystem = pMining;
            componentContext.pCombatActions = pCombatActions;
        }
        // The island's interaction pool as the component callbacks reach it (null once the pool is gone).
        void bindInteractions( InteractionSystem* pInteractions ) { componentContext.pInteractions = pInteractions; }
        // The recipes the players' knowledge bits stand for, for the providers and the components.
        void bindRecipes( RecipeRegistryAccessor* pRecipes )
        {
            configs.pRecipeAccessor = pRecipes;
            componentContext.pRecipes = pRecipes;
        }
        ImpactSystem* getImpactSystem() const { return componentContext.pImpactSystem; }
        // The event system the entities' events go to while the collision exists; null otherwise.
        EventSystem* getEventSystem() const { return componentContext.pEventSystem; }

        // The spawner of the island's gameplay code (items, item drops, spawn events, impacts, behaviour trees);
        // null without the providers.
        EntitySpawner* getEntitySpawner() { return providersCreated ? &spawner : nullptr; }
        // The spawner itself, for the item services that spawn through it and set its creation-parameter layout.
        EntitySpawnerImpl* getSpawnerImpl() { return &spawner; }
        // The island's entities in its chunk blobs: the load creates them in the entity system, the save writes those
        // kept with their chunk. Null without an entity system.
        EntitySaveHandler* getEntitySaveHandler() { return isCreated() ? &saveHandler : nullptr; }
        // Marks the chunk of a changed entity for the next save. Null without an entity system.
        EntityChunkMarker* getEntityChunkMarker() { return isCreated() ? &saveHandler : nullptr; }
        // Loaded entities go back to the spawners that held them when they were saved; before the spawner pass.
        uint32_t relinkSpawnedEntities() { return isCreated() ? saveHandler.relinkSpawnedEntities() : 0u; }

        // Null without the providers.
        PositionProvider* getPositionProvider() { return providersCreated ? &positions : nullptr; }
        // Where the island's history components stood over the last 32 ticks; null without an entity system or
        // when memory for it was short.
        HistoryBuffer* getHistory() { return isCreated() ? componentContext.pHistory : nullptr; }
        VoxelRightsQueries* getVoxelRightsQueries() { return providersCreated ? &positions : nullptr; }
        EntityConfigProvider* getEntityConfigProvider() { return providersCreated ? &configs : nullptr; }
        // The class of a player's character; 0 without the providers.
        uint32_t getClassCrc( EntityId id ) { return providersCreated ? configs.getPlayerClass( id ) : 0u; }
        // The blocking components of the island's entities with the island's index over them; none without an entity
        // system.
        WorldBlockingComponents getWorldBlockingComponents()
        {
            return isCreated() ? WorldBlockingComponents::fromStorage( &entities.getEntitySystem().componentStorage,
                                                                       pBlockingIndex )
                               : WorldBlockingComponents::fromSpan( WorldBlockingComponentSpan{ nullptr, 0u } );
        }
        // Null without an entity system, or when memory for it was short (lookups then walk the components).
        WorldBlockingIndex* getWorldBlockingIndex() { return pBlockingIndex; }

        // Spawn and destroy events of gameplay code (a collected or expired loot entity, a finished station
        // upgrade) go to the island's entity spawner; the runtime registers it.
        EntityEventHandler entityEvents;
        // What the island's spawners spawn with, from the first spawner pass until the entities go.
        SpawnerServices spawnerServices;

      private:
        void releaseHistory();

        IslandServer* pIsland = nullptr;
        ServerEntitySystem entities;
        IslandComponentContext componentContext = {};
        // Blocking lookups by voxel (the position provider's, the dungeon injection's, the shapes' own update).
        WorldBlockingIndex* pBlockingIndex = nullptr;
        IslandWorldBlocking blockingWorld{ nullptr, nullptr };
        ServerPositionProvider positions;
        HistoryBuffer history = {};
        ServerEntityConfigProvider configs;
        ComponentChunkEntityFacts chunkFacts{ &entities };
        EntitySystemEntitySaveHandler saveHandler{ &entities, &chunkFacts };
        EntitySpawnerImpl spawner;
        uint32_t playerTemplate = 0u;
        bool playerTemplateAsked = false;
        bool providersCreated = false;
    };
}  // namespace quor
