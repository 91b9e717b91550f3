#pragma once

// What a world event does on an island: the thirteen actions with their records, the island's side of an event's
// life cycle (Initialize, Update, Remove, Shutdown) and the spawning of event entities on analysed positions.

#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/island_area.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/world_event_spawner.h"

#include "entity/sources/global/component_types.h"
#include "eventsystem/sources/global/event_system.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class Planet;
    struct ChunkHandler;
    class IslandAnalysis;
    struct ShuffleBagState;
    struct VoxelIndexList;

    using BlockId = uint8_t;

    struct WorldEventEntityPool
    {
        ds::DynamicArray< BlockId > spawnOn;  // block values under a spawn position; empty: any
        ds::DynamicArray< uint32_t > templateCRCs;
    };
    static_assert( sizeof( WorldEventEntityPool ) == 32u );

    struct WorldEventSpawnPool
    {
        uint8_t min;
        uint8_t max;
        IslandArea islandArea;
        WorldEventEntityPool entities;
    };
    static_assert( offsetof( WorldEventSpawnPool, islandArea ) == 4u && offsetof( WorldEventSpawnPool, entities ) == 8u );

    struct WorldEventRefillPool
    {
        uint8_t min;
        uint8_t max;
        uint8_t absolutMax;
        IslandArea islandArea;
        WorldEventEntityPool entities;
    };
    static_assert( offsetof( WorldEventRefillPool, islandArea ) == 4u && offsetof( WorldEventRefillPool, entities ) == 8u );

    struct WorldEventSpawnEntities : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0xf4f15741u;
        ds::DynamicArray< WorldEventSpawnPool > pools;
    };
    struct WorldEventDespawnEntities : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x1bbfbef5u;
        WorldEventEntityPool entities;
    };
    struct WorldEventDeleteIsland : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0xb7ca7c4eu;
        uint8_t targetPlanetId;
        uint8_t targetClusterId;
        uint8_t targetIslandId;
    };
    struct WorldEventReplaceEntitiesByVoxels : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x6247899au;
        WorldEventEntityPool entities;
    };
    struct WorldEventReplaceEnemySpawnDefinitions : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x350aada6u;
        EnemyAreaSpawnDefinition enemyAreaSpawnDefinition;
    };
    struct WorldEventReplaceEnemyPools : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x8c3ea3bbu;
        ds::DynamicArray< EntityPool > entityPools;
    };
    struct WorldEventRefillEntities : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x204c62f3u;
        ds::DynamicArray< WorldEventRefillPool > pools;
    };
    struct WorldEventInjectDungeon : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x6093a141u;
        IslandArea injectionArea;
        bool prioritizeIslandConservation;
        DungeonDefinition dungeonDefinition;
        uint8_t overridePortalTargetPlanetId;
        uint8_t overridePortalTargetClusterId;
        uint8_t overridePortalTargetIslandId;
    };
    struct WorldEventStartQuest : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x5e009da4u;
        QuestId questId;
    };
    struct WorldEventReference
    {
        WorldEventId worldEventCRC;
        const char* dbgString;
    };
    struct WorldEventStartEvent : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x7e7f40dcu;
        uint8_t targetPlanetId;
        uint8_t targetClusterId;
        uint8_t targetIslandId;
        WorldEventReference worldEventReference;
    };
    struct WorldEventStopEvent : WorldEventStartEvent
    {
        static constexpr uint32_t TypeId = 0x176c1ae2u;
    };

    enum LootModificationType : int32_t
    {
        LootModificationType_Extend = 0,
        LootModificationType_Replace = 1,
    };
    struct LootModification
    {
        LootModificationType modificationType;
        LootDropTableGenericResourceHandle modificationDropTable;
    };
    struct LootDropTableLootModification : LootModification
    {
        LootDropTableGenericResourceHandle sourceDropTable;
    };
    struct EntityLootModification : LootModification
    {
        uint32_t sourceEntityTemplateCRC;
    };
    static_assert( sizeof( LootDropTableLootModification ) == 24u && sizeof( EntityLootModification ) == 24u );

    struct WorldEventModifyLoot : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0x7a9d363fu;
        ds::DynamicArray< LootDropTableLootModification > lootDropTableLootModifications;
        ds::DynamicArray< EntityLootModification > entityLootModifications;
    };
    struct WorldEventSetFog : WorldEventAction
    {
        static constexpr uint32_t TypeId = 0xfa7bba8eu;
    };

    // A dungeon injected into a running island after its generation.
    struct LatecomerDungeon
    {
        uint32_t identifier;
        IslandArea injectionArea;
        bool prioritizeIslandConservation;
        const DungeonDefinition* pDungeonDefinition;
        uint8_t overridePortalTargetPlanetId;
        uint8_t overridePortalTargetClusterId;
        uint8_t overridePortalTargetIslandId;
    };

    // The island's entities, quests and dungeon injection, as far as the actions reach them.
    class WorldEventIslandServices
    {
      public:
        // The live entities of exactly this template, at most capacity of them; answers how many were written.
        virtual uint32_t collectLiveEntities( uint32_t templateCrc, EntityId* pEntities, uint32_t capacity ) = 0;
        // Destroys the entity without a loot drop.
        virtual void destroyEntity( EntityId entity ) = 0;
        // Spawns the template at the position with the identity orientation, no spawner and no target (the island's
        // level applies); InvalidEntityId when the spawn failed.
        virtual EntityId createEntity( uint32_t templateCrc, const Vector3& position ) = 0;
        // Replaces an entity that carries a replace-by-voxels component by its voxels and destroys it; false (and
        // nothing done) for an entity without the component.
        virtual bool replaceEntityByVoxels( EntityId entity ) = 0;
        virtual bool injectDungeon( const LatecomerDungeon& dungeon, float level, MersenneTwister* pRandom ) = 0;
        // In the island's quest context.
        virtual void startQuest( QuestId questId ) = 0;
        virtual bool isQuestFinalized( QuestId questId ) = 0;
        virtual void resetQuest( QuestId questId ) = 0;
        // An island with an enemy respawn takes the replacement pools and spawn definitions of events itself (each
        // pool with a bag of its own); otherwise the context keeps them.
        virtual bool takesEnemySpawnOverrides() const { return false; }
        // False when the island's list is full (or the pool's bag could not be made).
        virtual bool addEnemyPool( const EntityPool* ) { return false; }
        virtual void setEnemyPoolLevel( float ) {}
        // False when five are held.
        virtual bool addEnemyAreaDefinition( const EnemyAreaSpawnDefinition* ) { return false; }

      protected:
        ~WorldEventIslandServices() = default;
    };

    // Read by the island's enemy spawning in place of or next to the theme's spawn sets.
    struct WorldEventEnemySpawnOverrides
    {
        static constexpr uint32_t PoolCapacity = 32u;
        static constexpr uint32_t AreaDefinitionCapacity = 5u;
        EntityPoolBag pools[ PoolCapacity ];
        uint32_t poolCount;
        const EnemyAreaSpawnDefinition* areaDefinitions[ AreaDefinitionCapacity ];
        uint32_t areaDefinitionCount;
        float eventLevel;  // -1.0 until an event set it
    };

    struct WorldEventLootModifications
    {
        static constexpr uint32_t Capacity = 8u;
        const LootDropTableLootModification* dropTableModifications[ Capacity ];
        uint32_t dropTableModificationCount;
        const EntityLootModification* entityModifications[ Capacity ];
        uint32_t entityModificationCount;
    };

    struct WorldEventIslandContext;
    using WorldEventSpawnFromPool = uint32_t ( * )( uint32_t count, const WorldEventEntityPool& pool, IslandArea area,
                                                    WorldEventIslandContext* pContext );

    // One per island server while the island plays.
    struct WorldEventIslandContext
    {
        WorldEventState lastSeenState;
        IslandReference island;
        MersenneTwister random;
        bool fog;
        WorldEventSpawner* pSpawner;
        Planet* pPlanet;
        WorldEventIslandServices* pServices;
        MemoryAllocator* pAllocator;  // of the override bags
        IslandAnalysis* analyses[ IslandArea_Count ];
        const ChunkHandler* pChunks;
        WorldEventLootModifications lootModifications;
        WorldEventEnemySpawnOverrides enemySpawnOverrides;
        WorldEventSpawnFromPool spawnFromPool;  // the spawner's own unless a test replaces it

        void init( WorldEventSpawner* pEventSpawner, Planet* pIslandPlanet, IslandReference islandReference,
                   WorldEventIslandServices* pIslandServices, MemoryAllocator* pBagAllocator, uint32_t seed );
        // Frees the override bags.
        void shutdown();
    };

    // The thirteen actions in their registration order (their index slots are process-wide).
    void registerIslandWorldEventActions( WorldEventActionRegistry* pRegistry );
    struct WorldEventActionInfo
    {
        const char* pName;
        uint32_t key;
    };
    constexpr uint32_t IslandWorldEventActionCount = 13u;
    const WorldEventActionInfo* getIslandWorldEventActionInfos();
    uint32_t getIslandWorldEventActionIndex( uint32_t order );

    void applyWorldEventSpawnEntities( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventDespawnEntities( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventDeleteIsland( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventReplaceEntitiesByVoxels( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventReplaceEnemySpawnDefinitions( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventReplaceEnemyPools( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventRefillEntities( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventInjectDungeon( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventStartQuest( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventStartEvent( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventStopEvent( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventModifyLoot( const void* pAction, const void* pStatus, void* pContext );
    void applyWorldEventSetFog( const void* pAction, const void* pStatus, void* pContext );

    // The island's world-event event handler: it handles no event type and does nothing.
    class WorldEventEventsHandler final : public EventHandler
    {
      public:
        WorldEventEventsHandler() : EventHandler( "WorldEventEventsHandler" ) {}
        void handle( const EventHeader* ) override {}
        void appendHandledEventTypes( EventTypeList* ) const override {}
        static WorldEventEventsHandler* create( MemoryAllocator* pAllocator );
        static void destroy( MemoryAllocator* pAllocator, WorldEventEventsHandler* pHandler );
    };

    // Whether the byte is one of the list's.
    bool containsBlock( const ds::DynamicArray< BlockId >& blocks, BlockId value );
    // The live entities of the templates, one template after the other, as far as the list has room; answers how
    // many were written.
    uint32_t collectLiveEntitiesOfTemplates( WorldEventIslandServices* pServices, const ds::DynamicArray< uint32_t >& templates,
                                             EntityId* pEntities, uint32_t capacity );

    namespace WorldEventIsland
    {
        // Runs the actions of the status's action configuration whose affiliation has the status's state.
        void runActions( WorldEventIslandContext* pContext, const WorldEvent* pDefinition,
                         const WorldEventStatusInfo& status );
        // Every tick: the stopped event's Remove step, and the active event's Initialize or first Update.
        void updateIslandEvent( WorldEventIslandContext* pContext );
        // When the island starts playing: finishes a stopped event (Remove, then Shutdown).
        void finishStoppedEvent( WorldEventIslandContext* pContext );
        uint32_t spawnEntitiesFromPool( uint32_t count, const WorldEventEntityPool& pool, IslandArea area,
                                        WorldEventIslandContext* pContext );
        // A free voxel beside a random position of the list, or the position itself; its index in the list too.
        bool pickSpawnPosition( const ChunkHandler* pChunks, MersenneTwister* pRandom, const VoxelIndexList& positions,
                                const ds::DynamicArray< BlockId >& spawnOnBlocks, Vector3* pPosition,
                                uint64_t* pListIndex );
    }
}
