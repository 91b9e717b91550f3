#pragma once

// The entities of a playing island and the players among them: the island's server entity system over the server's
// entity templates, each player's entity made from the character save game of its client slot, stored back into it
// and taken off again, and what each client is sent after a tick (its state message and its entity packets).

#include "base/sources/global/rate_limited_warnings.h"
#include "collision/sources/global/coll_system.h"
#include "entity/sources/global/component_types.h"
#include "entity/sources/global/player_count.h"
#include "player_control/sources/global/item_controller.h"
#include "replication/sources/global/history_buffer.h"
#include "replication/sources/global/server_entity_system.h"
#include "quest/sources/global/island_quest_binding.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/crafting_component.h"
#include "gameplay_components/sources/global/spawner_component.h"
#include "vx_island/sources/global/entity_save_handler.h"
#include "vx_island/sources/global/island_quest_access.h"
#include "vx_island/sources/global/island_item_services.h"
#include "vx_island/sources/global/island_loot.h"
#include "vx_island/sources/global/player_entity.h"
#include "vx_island/sources/global/server_accessors.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_island/sources/global/entity_event_handler.h"
#include "vx_island/sources/global/entity_spawner.h"
#include "gameplay_components/sources/global/server_entity_config_provider.h"
#include "vx_island/sources/global/server_position_provider.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world_sync/sources/global/island_world_blocking.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <cstdint>

namespace quor
{
    struct ClientSlot;
    struct IslandServer;

    // The entity operations of PlayerEntityIsland over a server entity system; the rest is IslandPlayers'.
    class ServerEntityPlayerIsland : public PlayerEntityIsland
    {
      public:
        ServerEntitySystem* pEntities = nullptr;

        bool hasEntitySystem() override;
        bool entityExists( EntityId id ) override;
        uint32_t getEntityTemplateCrc( EntityId id ) override;
        EntityId createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, SaveDataStream* pStream,
                                                 const CreationParameter* pParameter ) override;
        bool saveEntity( EntityId id, SaveDataStream* pStream ) override;
        void destroyEntity( EntityId id ) override;
        void registerClient( uint32_t client ) override;
        void unregisterClient( uint32_t client ) override;
        bool isCreatedOnClient( EntityId id, uint32_t client ) override;

      protected:
        ~ServerEntityPlayerIsland() = default;
    };

    class IslandPlayers final : public ServerEntityPlayerIsland, public WorldStateQueries
    {
      public:
        static constexpr uint64_t DataStreamSize = 0x80000u;

        IslandPlayers();
        ~IslandPlayers();
        IslandPlayers( const IslandPlayers& ) = delete;
        IslandPlayers& operator=( const IslandPlayers& ) = delete;

        // The island's entity system over its component types, its component storage and the server's templates;
        // the player template is asked for, so that it is loaded before the first player needs it. False (traced)
        // when it cannot be made.
        bool create( IslandServer* pOwner );
        // At most 64 entities per call; ErrorId_TimeOut while some remain.
        ErrorId destroyEntitiesStep( uint64_t* pCursor );
        void destroy();
        // The island's collision system, from the start of the Playing state to its end: over the island's events,
        // its entities' positions and its voxels. False when its storage could not be had (traced).
        bool createCollision( EventSystem* pEvents, const ChunkHandler* pVoxelWorld );
        void destroyCollision();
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
        // Null outside the Playing state.
        CollSystem* getCollisionSystem() { return collisionCreated ? &collision : nullptr; }
        // The island's impacts and gameplay settings as the component callbacks reach them (none: the gameplay
        // runtime is not built, or gone).
        void bindImpacts( ImpactSystem* pImpactSystem, const uint32_t* pGameplaySettings )
        {
            // The characters' quest contexts run their requirements as the island's impacts.
            if( pImpactSystem != componentContext.pImpactSystem )
            {
                unbindCharacterQuests();
            }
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
        ImpactSystem* getImpactSystem() const { return componentContext.pImpactSystem; }
        bool isCreated() const { return pIsland != nullptr && entities.isCreated(); }
        ServerEntitySystem* getEntities() { return isCreated() ? &entities : nullptr; }
        // The spawner of the island's gameplay code (impacts, behaviour trees); none before the entity system.
        EntitySpawner* getSpawner() { return isCreated() ? &itemSpawner : nullptr; }
        // The island's entities in its chunk blobs: the load creates them in the entity system, the save writes those
        // kept with their chunk. Null without an entity system.
        EntitySaveHandler* getEntitySaveHandler() { return isCreated() ? &saveHandler : nullptr; }
        // Marks the chunk of a changed entity for the next save. Null without an entity system.
        EntityChunkMarker* getEntityChunkMarker() { return isCreated() ? &saveHandler : nullptr; }
        // Loaded entities go back to the spawners that held them when they were saved; before the spawner pass.
        uint32_t relinkSpawnedEntities() { return isCreated() ? saveHandler.relinkSpawnedEntities() : 0u; }

        // The tick's arrival of players: creates the entities of ready players, mirrors the others into their slots
        // and stores dirty ones. Sets the bits of the players on the island; false without any.
        bool loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask );
        void storePlayerEntity( uint32_t clientIndex );
        void removePlayer( uint32_t clientIndex );
        // A client the server put on the island: its entity packets start, its chunks and fluids go out again from
        // nothing, and it may modify the island as its group may.
        void addClient( uint32_t clientIndex, int32_t userGroup );
        // The clients the slots show on the island keep their group's rights in a Playing state made anew (after a
        // regeneration): the new synchronisation state starts without any.
        void restoreClientRights( const ClientSlot* pClients );
        // A client's acknowledgements of entity packets.
        void receiveEntityStream( const uint8_t* pData, uint32_t size, uint32_t clientIndex );

        // PlayerEntityIsland (the entity operations are ServerEntityPlayerIsland's)
        bool getPlayerProgress( EntityId id, PlayerProgress* pProgress ) override;
        void setPlayerProgress( EntityId id, const PlayerProgress& progress ) override;
        bool getActionVersions( EntityId id, PlayerActionVersions* pVersions ) override;
        void setActionVersions( EntityId id, const PlayerActionVersions& versions ) override;
        bool getAttribute( EntityId id, uint32_t attribute, float* pValue ) override;
        void setAttribute( EntityId id, uint32_t attribute, float value ) override;
        uint32_t getClassCrc( EntityId id ) override;
        void postGameplayEvent( const GameplayEventData& event ) override;
        void reportEnteredIsland( uint32_t client, IslandReference island ) override;
        void reportLeftIsland( uint32_t client ) override;
        void createQuestContext( uint32_t client ) override;
        void activateQuestContext( uint32_t client ) override;
        void deactivateQuestContext( uint32_t client ) override;
        void importLegacyQuests( uint32_t client, SaveDataStream* pCharacter ) override;
        void startInitialQuests( uint32_t client ) override;
        void unbindCharacterQuests();
        // The quests the island starts itself (the theme's island quests when it enters play, each player's
        // theme and class quests when its entity is there).
        IslandQuestAccess* getQuestAccess();
        void setScriptPlayerCount( uint32_t count ) override;
        void resetClientSynchronisation( uint32_t client ) override;
        void setUserRights( uint32_t client, int32_t userGroup ) override;
        uint32_t getCalendarSeconds() override;
        EntityId createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, SaveDataStream* pStream,
                                                 const CreationParameter* pParameter ) override;

        // WorldStateQueries
        bool entityExists( EntityId id ) override { return ServerEntityPlayerIsland::entityExists( id ); }
        bool getEntityPosition( Vector3* pPosition, EntityId id ) override;
        bool isMiningEntity( EntityId id ) override;
        void appendInteractions( ServerToClient* pMessage, const Vector3& position, EntityId player ) override;

        PositionProvider* getPositionProvider() { return isCreated() ? &positions : nullptr; }
        // Where the island's history components stood over the last 32 ticks; null without an entity system or
        // when memory for it was short.
        HistoryBuffer* getHistory() { return isCreated() ? componentContext.pHistory : nullptr; }
        VoxelRightsQueries* getVoxelRightsQueries() { return isCreated() ? &positions : nullptr; }
        // The rights of each player slot, by the group the server logged it in with.
        UserRightsAccessor* getUserRightsAccessor() { return isCreated() ? &userRights : nullptr; }
        EntityConfigProvider* getEntityConfigProvider() { return isCreated() ? &configs : nullptr; }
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
        // The island's item entities and item drops, over its entity system. They need the item registry and the
        // creation-parameter layout of the item templates: until both are set the island makes no item entities.
        void setItemServices( ItemRegistryAccessor* pItems, const EntityCreationParameterConfig* pParameterConfig );
        // The island's entity spawner (items, item drops, spawn events); null without an entity system.
        EntitySpawner* getEntitySpawner() { return isCreated() ? &itemSpawner : nullptr; }
        ItemController* getItemController()
        {
            return isCreated() && itemController.pItems != nullptr && itemController.pParameterConfig != nullptr
                       ? &itemController
                       : nullptr;
        }
        // The inventories of the island's entities; null without an entity system.
        InventoryAccessor* getInventoryAccessor() { return isCreated() ? &inventories : nullptr; }
        // The server's item registry over the island; null without an entity system or when the server gave none.
        ItemRegistryAccessor* getItemRegistry()
        {
            return isCreated() && itemRegistry.ppItems != nullptr ? &itemRegistry : nullptr;
        }
        // What the island's crafting stations work with (the registries, the inventories, the players' recipe
        // availability); its members are null without an entity system.
        CraftingServices getCraftingServices();
        RecipeRegistryAccessor* getRecipeRegistry() { return isCreated() ? &recipeRegistry : nullptr; }
        // Moved and bought items go to the island's metrics collector once it has one; null until then.
        void setMetricsCollector( IslandServerMetricsCollector* pCollector ) { itemMetrics.pCollector = pCollector; }
        IslandItemMetrics* getItemMetrics() { return itemMetrics.pCollector != nullptr ? &itemMetrics : nullptr; }
        // The shop trades of the island's non-player characters; null without an entity system.
        TradeServices* getTradeServices();
        // The island's side of the players' equipment controllers, which live in their control components (started
        // as a character is loaded, shut down with its entity); its time and event system brought up to date.
        EquipmentServices* getEquipmentServices();
        PlayerEntityContext makeContext();
        void placeArrivalCompanion();
        // Where the landing pad puts a revived player: over the pad's nearest column with ground, as arrivals are
        // (a pad over nothing would drop it to the kill plane again and again). Searched again when the pad moves.
        Vector3 getLandingPadGround( const Vector3& pad );
        Vector3 landingPadSearched = {};
        Vector3 landingPadGround = {};
        bool landingPadGroundKnown = false;
        uint8_t presentOnClientMask = 0u;  // bit c: client c holds its own player entity
        // A player sent back to its landing pad goes there with its next simulated input; a player who leaves
        // first is forgotten.
        void requestLandingPadReturn( EntityId player )
        {
            if( player < MaxPlayerCount )
            {
                landingPadReturnMask = uint8_t( landingPadReturnMask | ( 1u << player ) );
            }
        }
        bool takeLandingPadReturn( EntityId player )
        {
            if( player >= MaxPlayerCount || ( landingPadReturnMask & ( 1u << player ) ) == 0u )
            {
                return false;
            }
            landingPadReturnMask = uint8_t( landingPadReturnMask & ~( 1u << player ) );
            return true;
        }
        uint8_t landingPadReturnMask = 0u;
        // Spawn and destroy events of gameplay code (a collected or expired loot entity, a finished station
        // upgrade) go to the island's entity spawner; the runtime registers it.
        EntityEventHandler entityEvents;
        bool arrivalCompanionPlaced = false;  // the test build's entity near the arrival (never in the shipped one)
        // Refused player actions, traced by player; a player that leaves is forgotten.
        RateLimitedWarnings actionWarnings = { "[ServerPlayerControlComponent]", {}, 0u };
        uint32_t scriptPlayerCount = 0u;
        // The source data of each player slot's running attack (the combat pool reads it while the attack runs; the
        // control component has no room for it). Null for an entity that is no player slot.
        ImpactSourceData* getPlayerAttackRecord( EntityId player )
        {
            return player < MaxPlayerCount ? &playerAttackRecords[ player ] : nullptr;
        }
        // The island's loot events, drop tables and loot components' services.
        IslandLoot loot;
        // The island's interaction pool as the component callbacks reach it (null once the pool is gone).
        void bindInteractions( InteractionSystem* pInteractions ) { componentContext.pInteractions = pInteractions; }
        // What the island's spawners spawn with, from the first spawner pass until the entities go.
        SpawnerServices spawnerServices;

      private:
        ImpactSourceData playerAttackRecords[ MaxPlayerCount ] = {};
        // The slot of a client of this island's update; null without an entity system or for an index >= 4.
        ClientSlot* findClient( uint32_t clientIndex );
        void releaseHistory();

        IslandServer* pIsland = nullptr;
        // Each client's character quest context while its player entity is on the island.
        quest::IslandQuestBinding* pCharacterQuests[ MaxPlayerCount ] = {};
        // The quests the island starts itself, over the server's quest runtime.
        IslandQuestRuntimeAccess questAccess;
        ServerEntitySystem entities;
        IslandComponentContext componentContext = {};
        CollSystem collision;
        bool collisionCreated = false;
        // Blocking lookups by voxel (the position provider's, the dungeon injection's, the shapes' own update).
        WorldBlockingIndex* pBlockingIndex = nullptr;
        IslandWorldBlocking blockingWorld{ nullptr, nullptr };
        ServerPositionProvider positions;
        HistoryBuffer history = {};
        ServerEntityConfigProvider configs;
        ServerUserRightsAccessor userRights{ nullptr };
        ComponentChunkEntityFacts chunkFacts{ &entities };
        EntitySystemEntitySaveHandler saveHandler{ &entities, &chunkFacts };
        EntitySpawnerImpl itemSpawner;
        ItemController itemController;
        ServerInventoryAccessor inventories{ nullptr };
        ServerItemRegistryAccessor itemRegistry{ nullptr, 0u, &isEntityItemInfo };
        ServerRecipeRegistryAccessor recipeRegistry{ nullptr };
        IslandItemMetrics itemMetrics;
        IslandEquipmentServices equipmentServices;
        IslandTradeServices tradeServices;
        void refreshItemServices();
        uint32_t playerTemplate = 0u;
        bool playerTemplateAsked = false;
    };

    // The live island's players in its update: each client's state message and entity packets after a tick, the
    // clients' states applied before it, and their entity acknowledgements. Without a Playing state the state
    // message still goes out.
    void replicateIslandEntities( IslandServer* pIsland );
    void applyIslandClientStates( IslandServer* pIsland, ClientSlot* pClients );
    void receiveIslandEntityStream( IslandServer* pIsland, const uint8_t* pData, uint32_t size, uint32_t playerSlot );
    // The template of an entity of the island (the boss fight's), 0 without one.
    uint32_t getIslandEntityTemplateCrc( IslandServer* pIsland, uint16_t entity );
    // The player goes back to its landing pad (its next input's step starts it there).
    void returnIslandPlayerToLandingPad( IslandServer* pIsland, uint16_t player );
    // The players of the island's Playing state; null while it has none.
    IslandPlayers* findIslandPlayers( IslandServer* pIsland );
}  // namespace quor
