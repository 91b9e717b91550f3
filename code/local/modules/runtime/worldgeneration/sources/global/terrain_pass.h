#pragma once

// The terrain of one sub-island: surface from noise, mountains, plateaus, rings of islets round large sub-islands,
// the filled columns with caves, rifts and a central hole carved away, spikes, rain water, a wall round the rim,
// then the dungeons assigned to it, resource deposits and props.

#include "worldgeneration/sources/global/island_generator.h"
#include "worldgeneration/sources/global/terrain_context.h"

#include <cstdint>

namespace quor
{
    constexpr uint32_t PlateauLevelCount = 64u;
    constexpr uint32_t IslandLandingPadKindCount = 2u;  // fallback, main island

    // Everything one generation run keeps between its phases.
    struct IslandGenerationState
    {
        const IslandGenerationInput* pInput;
        MersenneTwister random;
        Vector3 islandMin;
        Vector3 islandMax;
        float areaFactor;
        bool isLarge;
        Vector3 border;  // (0, 16, 16), or 0 on a dev island
        DungeonRequestList requests;
        BasementQueue dryBasements;
        BasementQueue wetBasements;
        PortalLinkRing ring;
        VoxelIndex landingPads[ IslandLandingPadKindCount ];
        VoxelIndex portals[ GeneratedPortalCapacity ];
        uint64_t portalCount;
        uint64_t subIslandIndex;
        uint64_t basementThreshold;
        DungeonGenerationState dungeons;  // its failed flag is the run's
        uint32_t placedOnceProps;          // bit i: the island's prop definition i placed its one entity
        SubIslandTable* pTable;
        DungeonLayout* pLayout;
        SubIslandSpacing spacing;
    };

    // Builds the record (and, on a large island, its islets). blockType is what every phase writes.
    void generateIslandTerrain( IslandGenerationState* pState, const SubIslandRecord& record, uint8_t blockType,
                                bool isFirst );

    // The lowest solid height of a column (the sub-island's underside there).
    uint64_t computeSubIslandColumnHeight( float x, float z, float frequency, const TerrainContext& context );

    struct CarveInput
    {
        float caveFrequency;
        float riftFrequency;
        float holeAngle;
    };
    bool isCarvedVoxel( const Vector3& position, const CarveInput& carve, const TerrainContext& context );

    // Whether the sub-island's rain water reaches a chamber: its box reaches from below the rain top up to the
    // surface under its centre.
    bool intersectsRainVolume( const TerrainContext& context, const PlacedDungeonChamber& chamber, float rainTop );

    // The plateau level table; false (nothing drawn) when the levels would not give at least one level per island
    // height.
    bool fillPlateauLevels( float* pLevels, uint32_t* pSpacing, MersenneTwister* pRandom,
                            const IslandGenerationParameters& parameters, uint32_t islandHeight );

    // Records that a dungeon placed entities [first, end): portals in that range take the links of the latecomer's
    // override target from the island's own group.
    void requeueRingEntry( IslandGenerationState* pState, const LatecomerDungeonDefinition& dungeon, uint64_t first,
                           uint64_t end );
}  // namespace quor
