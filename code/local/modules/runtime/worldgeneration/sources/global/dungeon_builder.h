#pragma once

// One dungeon of a sub-island during generation: a start position is searched by the definition's scheme, the
// chambers are placed from it and checked against the ground, then stamped into the island with their doors.

#include "worldgeneration/sources/global/dungeon_layout.h"
#include "worldgeneration/sources/global/dungeon_stamping.h"
#include "worldgeneration/sources/global/terrain_context.h"

#include <cstdint>

namespace quor
{
    struct SubIslandRecord;

    // What the generation run lends the builder and what it hears back.
    struct DungeonGenerationState
    {
        float islandLevel;
        float borderMargin;  // the z of the run's border vector: 16, or 0 on a dev island
        bool failed;         // set when a guaranteed dungeon could not be placed
        const char* pFailedDungeon;  // the description of the first such dungeon
    };

    struct DungeonLayoutInput
    {
        DungeonChamberStore* pChambers;
        const PropTemplateLookup* pTemplates;
        const EntityCreationParameterConfig* pCreationParameterConfig;
        const DungeonRainVolume* pRain;  // none: the rain reaches no entrance
        AxisAlignedBox centreBounds;
        AxisAlignedBox entranceBounds;
        float waterLevel;
        uint8_t updateIslandAnalysis;
        uint64_t* pOutcomes;  // DungeonPlacementOutcome_Count counters, cleared at the start; none: not counted
    };

    // Answers the floor of the dungeon's stamped horizontal area, 0 when no placement was found.
    uint64_t buildDungeonLayout( DungeonLayout* pLayout, MersenneTwister* pRandom, GeneratedEntityList* pEntities,
                                 const TerrainContext& terrain, VoxelFluid* pFluid, DungeonGenerationState* pState,
                                 const DungeonDefinition& definition, const SubIslandRecord& subIsland,
                                 const DungeonLayoutInput& input );
}  // namespace quor
