#pragma once

// Earthworks round an integrated dungeon: a shell of terrain round every chamber, a foundation under the entrance
// and a clearing above it. Each shape's surface is pushed in and out by 3-D noise sampled by the direction round its
// centre and by height, so the ground looks grown rather than boxed. Fills only write empty voxels, the carve only
// empties solid ones, and neither touches the inside of a chamber.

#include "math/sources/global/math_types.h"
#include "worldgeneration/sources/global/dungeon_layout.h"
#include "worldgeneration/sources/global/terrain_context.h"

#include <cstdint>

namespace quor
{
    class DungeonRainVolume;

    struct NoisyBoxShape
    {
        AxisAlignedBox inner;  // the box whose surface the noise moves
        AxisAlignedBox scan;   // the region that can contain the shape
        float offset;          // added to every half extent
        float rounding;
        const Noise* pNoise;
        float horizontalNoiseOffset;
        float verticalNoiseScale;
        float noiseAmplitude;
    };

    struct FoundationShape
    {
        AxisAlignedBox inner;
        AxisAlignedBox scan;
        float taperHeight;
        float minimumWidth;
        float extraWidth;
        float rounding;
        const Noise* pNoise;
        float horizontalNoiseOffset;
        float verticalNoiseScale;
        float noiseAmplitude;
    };

    constexpr uint64_t DungeonBoxListCapacity = 32u;

    struct DungeonBoxList
    {
        AxisAlignedBox boxes[ DungeonBoxListCapacity ];
        uint64_t count;
    };

    void setupChamberShellShape( NoisyBoxShape* pShape, const Noise* pNoise, const PlacedDungeonChamber& chamber );
    void setupEntranceClearingShape( NoisyBoxShape* pShape, const Noise* pNoise, const PlacedDungeonChamber& chamber );
    void setupEntranceFoundationShape( FoundationShape* pShape, const Noise* pNoise, const PlacedDungeonChamber& chamber );

    bool isInsideNoisyBox( const Vector3& voxel, const NoisyBoxShape& shape );
    bool isInsideFoundation( const Vector3& voxel, const FoundationShape& shape );

    // Appends the world boxes of the layout's chambers that meet the region, until the list is full.
    void collectChamberBoxes( DungeonBoxList* pList, const AxisAlignedBox& region, const DungeonLayout& layout );
    bool isInsideAnyBox( const Vector3& point, const DungeonBoxList& list );

    float computeEntranceRounding( float x );

    // Each answers the region it scanned.
    AxisAlignedBox fillAroundChamber( const TerrainContext& terrain, const PlacedDungeonChamber& chamber,
                                      const DungeonLayout& layout, uint8_t blockType, uint8_t updateIslandAnalysis );
    AxisAlignedBox fillEntranceFoundation( const TerrainContext& terrain, const PlacedDungeonChamber& chamber,
                                           const DungeonLayout& layout, uint8_t blockType, uint8_t updateIslandAnalysis );
    // The rain volume may be none (no water refill).
    AxisAlignedBox carveAboveEntrance( const TerrainContext& terrain, const PlacedDungeonChamber& chamber,
                                       const DungeonLayout& layout, float waterLevel, uint8_t updateIslandAnalysis,
                                       const DungeonRainVolume* pRain );
}  // namespace quor
