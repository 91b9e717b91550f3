#pragma once

// The island services handed to every node callback: one record per island, filled by the island's Playing set-up.
// Fields the island does not have yet stay null.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class ImpactFinder;
    class PositionProvider;
    class EntitySpawner;
    class EventSystem;
    class InventoryAccessor;
    class UserRightsAccessor;
    class ItemRegistryAccessor;
    class RecipeRegistryAccessor;
    class EntityConfigProvider;
    class IslandAnalysis;
    struct WorldEventSpawner;
    struct NodeTypeRegistry;
    struct ImpactSystem;
    struct ImpactStackAllocator;
    struct LuaState;
    struct CollSystem;
    class IslandVoxelEditor;
    class IslandPropPlacement;
    class ItemController;
    class ServerEntitySystem;
    struct ChunkHandler;
    struct MwcRandom;
    struct MersenneTwister;
    struct ServerMiningSystem;
    class PlanetRecord;
    class LocationData;
    class VoxelFluidLevels;
    struct EnemySpawnReplacements;
    struct IslandServerMetricsCollector;
    namespace quest
    {
        class Handler;
    }

    struct ImpactContext
    {
        NodeTypeRegistry* pRegistry = nullptr;
        ImpactSystem* pImpactSystem = nullptr;
        ImpactFinder* pImpactFinder = nullptr;
        ImpactStackAllocator* pStackAllocator = nullptr;
        LuaState* pLuaState = nullptr;
        float secondsPerTick = 0.0f;  // rewritten before each impact update
        CollSystem* pCollSystem = nullptr;
        PositionProvider* pPositionProvider = nullptr;
        // The island's world state: every voxel edit of a node goes through it.
        IslandVoxelEditor* pWorldSync = nullptr;
        void* pUnused = nullptr;
        ServerEntitySystem* pEntitySystem = nullptr;
        const ChunkHandler* pVoxelWorld = nullptr;  // the island's chunk table
        quest::Handler* pQuestHandler = nullptr;
        EntitySpawner* pSpawner = nullptr;
        EventSystem* pEventSystem = nullptr;
        InventoryAccessor* pInventoryAccessor = nullptr;
        UserRightsAccessor* pUserRightsAccessor = nullptr;
        ItemRegistryAccessor* pItemRegistryAccessor = nullptr;
        RecipeRegistryAccessor* pRecipeRegistryAccessor = nullptr;
        void* pIsland = nullptr;
        MwcRandom* pMwcRandom = nullptr;
        MersenneTwister* pTwister = nullptr;
        ServerMiningSystem* pMiningSystem = nullptr;
        EntityConfigProvider* pEntityConfigProvider = nullptr;
        WorldEventSpawner* pWorldEventSpawner = nullptr;
        PlanetRecord* pPlanet = nullptr;
        const LocationData* pLocation = nullptr;
        VoxelFluidLevels* pFluid = nullptr;
        // What makes and destroys the entities of entity items (quest rewards); none: no entity item is made.
        ItemController* pItemController = nullptr;
        // Where a prop may go and how its placer turned it; none: no prop can be placed.
        IslandPropPlacement* pPropPlacement = nullptr;
        // The replacement enemy spawn definitions (at most 5) of the island's respawn planning.
        EnemySpawnReplacements* pEnemySpawnReplacements = nullptr;
        IslandAnalysis* pAnalyses[ 5 ] = {};
        MemoryAllocator* pAllocator = nullptr;
        void* pIslandReferences[ 3 ] = {};
        IslandServerMetricsCollector* pMetrics = nullptr;  // the island's metrics hooks' target
        uint32_t serverSetting = 0u;  // the session's gameplay settings (SessionGameplaySettingsMask)
        uint32_t islandFlags = 0u;
        uint32_t timeIndex = 0xffffffffu;
        // The universe's GameplayMode (Adventure 0, Creative 1, Workshop 2), which the world progress nodes check.
        uint32_t gameplayMode = 0u;
    };
}  // namespace quor
