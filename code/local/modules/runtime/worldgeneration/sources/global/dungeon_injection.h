#pragma once

// Dungeons injected into an island that already exists: each instance searches the island's analysed areas for the
// start whose dungeon would destroy least of the island, then is placed, stamped, given its entities and earthworks.
// All working state lives in the call, so injections on two islands (or beside a generation) may run at once.

#include "base/sources/global/random.h"
#include "entity/sources/global/component_types.h"
#include "vx_world/sources/global/island_area.h"
#include "worldgeneration/sources/global/dungeon_earthworks.h"
#include "worldgeneration/sources/global/dungeon_stamping.h"
#include "worldgeneration/sources/global/island_generator.h"

#include <cstdint>

namespace quor
{
    class IslandAnalysis;
    class VoxelHeightMap;

    constexpr uint32_t InjectionProtectedEntityCapacity = 1024u;
    constexpr uint32_t InjectionThemeTemplateCapacity = 1024u;
    constexpr uint32_t InjectionPositionCapacity = 512u;
    constexpr uint32_t InjectedPositionCapacity = 16u;
    constexpr uint32_t InjectionEntityCapacity = 256u;
    constexpr uint32_t InjectionSuccessfulTrials = 32u;
    constexpr uint32_t InjectionTrials = 128u;
    constexpr float InjectionBorder = 8.0f;
    constexpr float InjectionSeparation = 32.0f;
    constexpr float InjectionHeightTolerance = 16.0f;

    struct InjectionChangedBoxes
    {
        AxisAlignedBox* pBoxes;
        uint64_t count;
        uint64_t capacity;
    };

    struct DungeonInjectionContext
    {
        const ServerBundle* pBundle;
        DungeonInjectionIsland* pIsland;
        const ServerIslandTheme* pTheme;  // may be none
        uint32_t templateId;              // the island's IslandTemplateId
        IslandHeaderData* pHeader;        // its islandSize is the island box
        VoxelHeightMap* pHeightMap;
        IslandAnalysis* analyses[ IslandArea_Count ];
        DungeonChamberStore* pChambers;
        const PropTemplateLookup* pTemplates;
        const EntityCreationParameterConfig* pCreationParameterConfig;
        VoxelFluid* pFluid;
        ChunkHandler* pChunks;
        const uint8_t* pBlockTypeFlags;  // 256 block type flags, or none
        MemoryAllocator* pAllocator;     // the call's working memory
        MersenneTwister random;
        float islandLevel;
        uint8_t replacePortalTemplates;
        InjectionChangedBoxes* pChangedBoxes;  // may be none
    };

    // One search trial: the generator state it starts from and what it scored.
    struct InjectionTrial
    {
        MersenneTwister random;
        float quality;
        IslandArea area;
        uint32_t filter;
    };

    struct InjectionPositionList
    {
        VoxelIndex positions[ InjectionPositionCapacity ];
        uint64_t count;
    };

    // Outcome counters of the position searches.
    enum InjectionOutcome : uint32_t
    {
        InjectionOutcome_NoSpawnPosition = 2,
        InjectionOutcome_OutOfBounds = 3,
        InjectionOutcome_Count = 8,
    };

    // True when every instance was placed (also for an instance count of 0).
    bool injectDungeon( DungeonInjectionContext* pContext, const LatecomerDungeonDefinition& request );

    // Filter 0 keeps the positions within 16 of one of the most frequent surface heights; any other keeps all.
    void filterPositionsByHeight( InjectionPositionList* pList, VoxelHeightMap* pHeightMap, uint32_t filter );

    bool findInjectionSpawnPosition( DungeonLayout* pLayout, Vector3* pStart, DungeonInjectionContext* pContext,
                                     uint64_t* pOutcomes, const InjectionTrial& trial,
                                     const DungeonDefinition& definition, const InjectionPositionList& positions,
                                     const AxisAlignedBox& islandBox );

    struct InjectionScoring
    {
        const Noise* pNoise;
        const uint32_t* pThemeTemplates;
        uint32_t themeTemplateCount;
        const EntityId* pProtected;
        uint32_t protectedCount;
        const Vector3* pInjected;
        uint32_t injectedCount;
        AxisAlignedBox islandBox;
    };

    void computeInjectionQuality( InjectionTrial* pTrial, DungeonInjectionContext* pContext,
                                  const InjectionScoring& scoring, const DungeonLayout& layout, const Vector3& start );

    // For each mandatory latecomer dungeon of the node not yet in the header: injects it and records it on success.
    bool injectLatecomerDungeons( DungeonInjectionContext* pContext, const IslandClusterNode& node );
}  // namespace quor
