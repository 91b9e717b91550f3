#pragma once

// What the gameplay modules will provide an island with, while they are not plugged in. Each is replaced by the
// real system when its module exists.

#include "vx_island/sources/global/island_offline_time.h"
#include "vx_island/sources/global/island_runtime.h"
#include "vx_world/sources/global/mining_system.h"

namespace quor
{
    // The runtime wiring: the objects the island hands it (its mining system, loot and entity event handlers) are
    // bound; the others the wiring asks for are absent, so only the island's own part is built with them (the
    // event copy handlers registered, the impacts with their finder, the behaviour-tree function tables).
    class StandInRuntimeSystems final : public IslandRuntimeSystems
    {
      public:
        // The mining system gets the island's spawner, events and chunks with the game data tables set before.
        void bindMiningSystem( const IslandRuntimeContext& context ) override
        {
            if( pMiningSystem != nullptr )
            {
                miningServices.pSpawner = context.pSpawner;
                miningServices.pEventSystem = context.pEventSystem;
                miningServices.pVoxelWorld = context.pChunks;
                pMiningSystem->bind( miningServices );
            }
        }
        void createEnemyRespawnState( MemoryAllocator*, float ) override {}
        // The island's own metrics collector handler when it has one (the island made it and frees it).
        EventHandler* createIslandMetrics( ImpactFinder*, const IslandRuntimeContext& ) override
        {
            return pMetricsHandler;
        }
        void bindMetricsEventHandler() override {}
        void fillImpactWorldContext( ImpactContext* pImpactContext, const IslandRuntimeContext& ) override
        {
            pImpactContext->pMiningSystem = pMiningSystem;
        }
        EventHandler* getMiningSystemHandler() override { return pMiningSystem; }
        // The island's own entity event handler when it has one.
        EntityEventHandler* getEntityEventHandler() override { return pEntityEvents; }
        // The island's own loot handler when it has one.
        EventHandler* getLootEventHandler() override { return pLootHandler; }
        EventHandler* createWorldEventEventsHandler( MemoryAllocator* ) override { return nullptr; }
        void destroyWorldEventEventsHandler( MemoryAllocator*, EventHandler* ) override {}
        void bindBossFightListener() override {}
        void fillComponentUpdateContext( ImpactFinder*, const IslandRuntimeContext& ) override {}
        void setupAnalysisScans( const float*, uint32_t ) override {}

        EventHandler* pLootHandler = nullptr;
        EntityEventHandler* pEntityEvents = nullptr;
        EventHandler* pMetricsHandler = nullptr;
        // The island's own mining system and the game data it reads (efficiencies, block and ore types, theme).
        ServerMiningSystem* pMiningSystem = nullptr;
        MiningSystemServices miningServices = {};
    };

    // Offline time: no growing things advance yet (the crafting stations do, in LiveIslandOfflineServices).
    class StandInOfflineServices : public OfflineTimeServices
    {
      public:
        void updateCraftingStations( float ) override {}
        void updateGrowComponents( const DayTimeState&, bool, float ) override {}
        void applyClientVisibility() override {}
        void dispatchEvents() override {}
    };
}  // namespace quor
