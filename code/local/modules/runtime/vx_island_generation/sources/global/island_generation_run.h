#pragma once

// The island server's side of generating an island: the set-up the generator works from, the "GenerateIsland"
// thread that runs it and stores the result into the save containers, and the handler of the Generate Island state
// that starts the thread, waits for it without blocking the server thread and cleans up after it.

#include "base/sources/global/error.h"
#include "base/sources/global/native_thread.h"
#include "savedata/sources/global/savedata_types.h"
#include "worldgeneration/sources/global/island_generator_service.h"
#include "vx_island_generation/sources/global/island_world_generator.h"
#include "quest/sources/global/quest_handler.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/universe_settings.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class LocationData;
    class PlanetRecord;
    struct ResourceSystem;
    struct SaveDataHandler;
    struct IslandHeader;
    struct IslandThemeLoader;
    struct EntityCreationParameterConfig;
    struct IslandState;

    // A view of one of the node's dungeon lists.
    struct IslandDungeonListView
    {
        const void* pData;
        uint32_t count;
    };

    // A portal link of the island, as the generator gives it to a generated portal.
    using LinkedIslandInfo = PortalTarget;

    constexpr uint32_t MaxLinkedIslands = uint32_t( PortalTargetCapacity );
    constexpr uint64_t GenerationWorkBufferSize = 0x88000u;
    constexpr uint32_t GenerationWorkBufferEntries = uint32_t( GeneratedEntityCapacity );
    constexpr uint32_t MaxGenerationRuns = 4u;
    constexpr uint64_t GenerationThreadStackSize = 0x100000u;
    // The set-up's result while the thread still runs.
    constexpr uint8_t GenerationResultRunning = 42u;

    // The island server's services and containers that a generation works with; they open the set-up.
    struct IslandGenerationServices
    {
        MemoryAllocator* pAllocator;
        ResourceSystem* pResourceSystem;
        const void* pClients;
        SaveDataHandler* pSaveDataHandler;
        SaveContainerId universeContainer;
        SaveContainerId islandContainer;
        IslandHeader* pIslandHeader;
        const ServerBundle* pServerBundle;
        const void* pSecondBundle;
        const void* pTemplateRegistry;
        const IslandThemeLoader* pThemeLoader;
        const uint32_t* pSettingsMask;
        // The layout of the entities' creation parameters, the live islands' own, so that the generated entities
        // keep every field they are given (a portal its target, a prop its age); null: the default's five fields.
        const EntityCreationParameterConfig* pCreationParameterConfig;
    };

    // The services' creation parameter layout, else the default one.
    const EntityCreationParameterConfig* getGenerationCreationParameterConfig( const IslandGenerationServices& services );

    struct alignas( 8 ) IslandGeneratorSetup
    {
        IslandGenerationServices services;
        uint32_t placePortals;
        uint32_t islandTemplateId;
        IslandDungeonListView dungeonsMandatory;
        IslandDungeonListView dungeonsOptionalLargeWorld;
        IslandDungeonListView latecomerDungeonsMandatory;
        uint8_t disableFallbackLandingPadPlacement;
        uint8_t disableFallbackPortalPlacement;
        SubIslandConfig subIslandConfig;
        LinkedIslandInfo linkedIslands[ MaxLinkedIslands ];
        uint64_t linkedIslandCount;
        float islandLevel;
        float clusterProgress;
        uint8_t devCluster;
        IslandReference islandReference;
        IslandSize size;
        std::atomic< uint8_t > result;
        NativeThread thread;
        // Beyond the generator's own inputs: who generates, and whether the thread is still at work.
        IslandWorldGenerator* pGenerator;
        std::atomic< uint8_t > running;
    };

    // Width x height x depth of a size class; values outside the classes give the smallest.
    IslandSize getIslandSizeOfClass( UniverseSize sizeClass );
    // The node's override when it has one, else the universe's size.
    IslandSize selectGenerationIslandSize( const IslandClusterNode* pNode, UniverseSize universeSize );
    // The node's own configuration, else the cluster's blend at the progress (moderate for islands with portal links,
    // extreme for those without), else one sub-island covering everything.
    SubIslandConfig selectSubIslandConfig( const IslandCluster* pCluster, const IslandClusterNode* pNode,
                                           float clusterProgress, IslandWorldGenerator* pGenerator );

    // What the island server hands to the Generate Island state.
    struct IslandGenerationInputs
    {
        IslandGenerationServices services;
        GameplayMode gameplayMode;
        UniverseSize universeSize;
        IslandReference island;
        LocationData* pLocation;      // may be null: the island then has no node and no cluster
        PlanetRecord* pPlanetRecord;  // may be null: no island state
        IslandWorldGenerator* pGenerator;
        // The island's quest context is emptied when the generation starts.
        void ( *removeIslandQuests )( void* pContext, quest::ContextId islandQuests );
        void* pQuestContext;
        // start[16] and end[16] of the island's loading phases (ns); may be null.
        uint64_t* pLoadingStarts;
        uint64_t* pLoadingEnds;
        uint64_t ( *getNow )();  // ns; the loading-phase clock
    };

    // Fills the set-up from the inputs (not the thread, the result or the running flag).
    void fillIslandGeneratorSetup( IslandGeneratorSetup* pSetup, const IslandGenerationInputs& inputs );

    enum IslandGenerationProgress : uint32_t
    {
        IslandGenerationProgress_Running = 0,
        IslandGenerationProgress_Done = 1,    // trigger Done
        IslandGenerationProgress_Failed = 2,  // trigger Failed
    };

    // The Generate Island state of one island server; the state handler triggers the conditions it answers.
    struct IslandGenerationRun
    {
        IslandGeneratorSetup* pSetup = nullptr;

        // Enter: false (trigger Failed) in Workshop mode, where islands are never generated, or without memory.
        bool enter( const IslandGenerationInputs& inputs );
        // Execute: Done once the result is 0, Failed for any other finished result.
        IslandGenerationProgress execute() const;
        // Exit: false on the first call while the thread still runs (its stop is requested); true once done.
        bool exit( const IslandGenerationInputs& inputs, bool firstCall );
        // For an island torn down without its exit step: stops a thread still clearing, waits for it, frees the
        // set-up; nothing is saved.
        void abandon( MemoryAllocator* pAllocator );
    };

    // The body of the "GenerateIsland" thread: the set-up is the thread's argument.
    uint32_t runGenerateIslandThread( NativeThread* pThread );
    // The thread's work on a set-up: answers the result it stores in the set-up.
    uint8_t generateIsland( IslandGeneratorSetup* pSetup, NativeThread* pThread );
}  // namespace quor
