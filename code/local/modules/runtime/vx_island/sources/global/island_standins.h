#pragma once

// What the gameplay modules will provide an island with, while they are not plugged in. Each is replaced by the
// real system when its module exists.

#include "vx_island/sources/global/island_offline_time.h"
#include "vx_island/sources/global/island_runtime.h"

namespace quor
{
    // The runtime wiring: every object the wiring asks for is absent, so only the island's own part is built (the
    // event copy handlers registered, the impacts with their finder, the behaviour-tree function tables).
    class StandInRuntimeSystems final : public IslandRuntimeSystems
    {
      public:
        void bindMiningSystem( const IslandRuntimeContext& ) override {}
        void createEnemyRespawnState( MemoryAllocator*, float ) override {}
        EventHandler* createIslandMetrics( ImpactFinder*, const IslandRuntimeContext& ) override { return nullptr; }
        void bindMetricsEventHandler() override {}
        void fillImpactWorldContext( ImpactContext*, const IslandRuntimeContext& ) override {}
        EventHandler* getMiningSystemHandler() override { return nullptr; }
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
