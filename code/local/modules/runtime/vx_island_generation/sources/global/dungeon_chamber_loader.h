#pragma once

// The dungeon chambers an island may stamp: before an island is generated or has dungeons injected, the chamber
// contents that its theme, its cluster node and its active world event may need are loaded, and kept until the
// island no longer needs them. Stamping only finds loaded chambers; it never loads one.

#include "base/sources/global/error.h"
#include "vx_world/sources/global/dungeon_chamber.h"
#include "vx_world/sources/global/universe_records.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct DungeonDefinition;
    struct IslandClusterNode;
    struct ServerBundle;
    struct WorldEventSpawner;
    struct ResourceLoadRequest;
    struct ResourceSystem;

    constexpr uint64_t DungeonChamberLoadCapacity = 512u;
    // The world-event action that injects a dungeon, and the affiliation bit of the event's start.
    constexpr uint32_t WorldEventInjectDungeonTypeId = 0x6093a141u;
    constexpr uint32_t WorldEventAffiliation_Initialize = 1u;
    constexpr uint64_t DungeonChamberUnloadPollNs = 5000000u;

    // Chamber definitions in the order their loads start.
    struct DungeonChamberDefinitionList
    {
        const DungeonChamberDefinition* const* ppDefinitions;
        uint64_t count;
    };

    // The chambers one dungeon definition refers to: its entrances, its basement's chambers, corridors and dead-end
    // pools (when it has a basement), and its own special dead-end pools.
    struct DungeonChamberSources
    {
        DungeonChamberDefinitionList dungeonEntrances;
        bool hasBasement;
        DungeonChamberDefinitionList basementChambers;
        DungeonChamberDefinitionList basementCorridors;
        const DungeonChamberDefinitionList* pBasementDeadEndPools;
        uint64_t basementDeadEndPoolCount;
        const DungeonChamberDefinitionList* pSpecialDeadEndPools;
        uint64_t specialDeadEndPoolCount;
    };

    struct DungeonChamberSourcesList
    {
        const DungeonChamberSources* pDungeons;
        uint64_t count;
    };

    // One action of a world event's action configurations, as far as chamber loading reads it.
    struct WorldEventDungeonAction
    {
        uint32_t affiliationMask;
        uint32_t typeId;
        const DungeonChamberSources* pDungeonDefinition;  // the InjectDungeon action's dungeon, else none
    };

    // The world events' definitions, as far as chamber loading reads them.
    class WorldEventDungeonActions
    {
      public:
        // Every action of every action configuration of the event, in order; false for an unknown event.
        virtual bool findEventActions( WorldEventId eventId, const WorldEventDungeonAction** ppActions,
                                       uint64_t* pCount ) = 0;

      protected:
        ~WorldEventDungeonActions() = default;
    };

    // What an island may need: the server bundle's fallback dungeons, its cluster node's dungeon lists and its
    // active world event.
    struct IslandDungeonChamberSources
    {
        const DungeonChamberSources* pFallbackLandingPadDungeon;
        const DungeonChamberSources* pFallbackPortalDungeon;
        DungeonChamberSourcesList dungeonsMandatory;
        DungeonChamberSourcesList dungeonsOptionalLargeWorld;
        DungeonChamberSourcesList latecomerDungeonsMandatory;  // the latecomers' dungeon definitions
        WorldEventStatusInfo activeEvent;
    };

    struct DungeonChamberLoad
    {
        ResourceLoadRequest* pRequest;  // null once collected
        void* pResource;                // null until loaded
    };

    struct alignas( 8 ) DungeonChamberLoaderState
    {
        ResourceSystem* pResourceSystem;
        WorldEventDungeonActions* pWorldEvents;
        DungeonChamberLoad loads[ DungeonChamberLoadCapacity ];
        uint64_t count;

        // Empty; null when memory is short.
        static DungeonChamberLoaderState* create( MemoryAllocator* pAllocator, ResourceSystem* pResourceSystem,
                                                  WorldEventDungeonActions* pWorldEvents );
        // Unloads every chamber first.
        static void destroy( MemoryAllocator* pAllocator, DungeonChamberLoaderState* pState );

        // Collects finished loads in order: ErrorId_TimeOut at the first that still runs, 0 when all are collected
        // (failed loads leave no resource and are not reported).
        ErrorId finishLoads();
    };

    // The wait between two polls of a blocking unload; the server sleeps 5 ms, a test may drive the loads instead.
    using DungeonChamberWait = void ( * )( void* pContext );
    void sleepForDungeonChamberLoads( void* pContext );

    void startLoadDungeonChamber( DungeonChamberLoaderState* pState, const DungeonChamberDefinition* pDefinition );
    void addDungeonChamberLoad( DungeonChamberLoaderState* pState, const DungeonChamberSources& dungeon );
    // Starts everything the island may need (the island server's chamber loading).
    void loadDungeonChambers( DungeonChamberLoaderState* pState, const IslandDungeonChamberSources& island );

    constexpr uint64_t DungeonChamberSourcePoolCapacity = 256u;
    constexpr uint64_t DungeonChamberSourceDungeonCapacity = 128u;
    constexpr uint64_t DungeonChamberSourceActionCapacity = 64u;

    // The game data's dungeon records as chamber sources: the chamber references are resolved into fixed lists
    // that live as long as this record. What does not fit is dropped, as the loads would be beyond their capacity.
    struct DungeonChamberSourcesScratch
    {
        const DungeonChamberDefinition* chambers[ DungeonChamberLoadCapacity ];
        uint64_t chamberCount;
        DungeonChamberDefinitionList pools[ DungeonChamberSourcePoolCapacity ];
        uint64_t poolCount;
        DungeonChamberSources dungeons[ DungeonChamberSourceDungeonCapacity ];
        uint64_t dungeonCount;
        WorldEventDungeonAction actions[ DungeonChamberSourceActionCapacity ];
        uint64_t actionCount;

        // Null when the scratch is full.
        const DungeonChamberSources* addDungeon( const DungeonDefinition& definition );
    };

    // Starts the loads of what the island may need: the bundle's fallback landing pad and portal dungeons, the
    // node's mandatory, optional and latecomer dungeons and, while the active event starts, the dungeons it injects
    // (its definition found through the spawner, else through the state's own event actions). The bundle, the node
    // and the spawner may each be missing.
    void loadIslandDungeonChambers( DungeonChamberLoaderState* pState, MemoryAllocator* pAllocator,
                                    const ServerBundle* pBundle, const IslandClusterNode* pNode,
                                    const WorldEventSpawner* pSpawner, const WorldEventStatusInfo& activeEvent );
    // Waits until no load runs, then releases every loaded chamber and empties the list.
    void unloadDungeonChambers( DungeonChamberLoaderState* pState, DungeonChamberWait wait = &sleepForDungeonChamberLoads,
                                void* pWaitContext = nullptr );
}  // namespace quor
