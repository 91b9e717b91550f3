#pragma once

// The sub-islands of an island: where they lie, how large they are, which terrain parameters each takes and which
// dungeon requests each is to hold.

#include "base/sources/global/random.h"
#include "math/sources/global/math_types.h"
#include "worldgeneration/sources/global/generation_parameters.h"

#include <cstdint>

namespace quor
{
    enum DungeonRequestKind : uint32_t
    {
        DungeonRequestKind_FallbackLandingPad = 0,
        DungeonRequestKind_MainIslandLandingPad = 1,
        DungeonRequestKind_FallbackPortal = 2,
        DungeonRequestKind_Dungeon = 3,
        DungeonRequestKind_LatecomerDungeon = 4,
    };

    struct DungeonRequest
    {
        uint32_t kind;            // DungeonRequestKind
        uint64_t key;             // ceil( ( 2 x maxEntranceRadius )^2 ): the square that holds the entrance
        const void* pDefinition;  // none for landing pads; the portal target or the dungeon definition otherwise
    };
    static_assert( sizeof( DungeonRequest ) == 24u );

    // Footprint key of an entrance radius.
    uint64_t computeDungeonRequestKey( float maxEntranceRadius );

    struct DungeonRequestList
    {
        DungeonRequest* pRequests;
        uint64_t count;
        uint64_t capacity;
    };

    constexpr uint64_t SubIslandRequestCapacity = 128u;
    constexpr uint64_t SubIslandTableCapacity = 512u;
    constexpr uint32_t SubIslandRelaxationRounds = 32u;
    constexpr float SubIslandBorderWidth = 16.0f;

    struct SubIslandRecord
    {
        uint8_t isDebris;
        Vector3 size;
        Vector3 boxMin;  // an empty box is all zero
        Vector3 boxMax;
        uint64_t innerArea;   // room for dungeon requests
        uint64_t borderArea;  // room inside the 16-voxel border
        float margin;         // kept free round the rim
        const IslandGenerationParameters* pParameters;
        DungeonRequest requests[ SubIslandRequestCapacity ];
        uint64_t requestCount;
    };

    // One per generation run (large: allocate it).
    struct SubIslandTable
    {
        SubIslandRecord records[ SubIslandTableCapacity ];
        uint64_t count;
    };

    // The sub-island settings of the island's cluster, interpolated for it.
    struct SubIslandSpacing
    {
        float separationMin;
        float separationMax;
        float verticalVariance;
    };

    struct SubIslandLayoutInput
    {
        const IslandGenerationConfig* pConfig;
        uint32_t width;
        uint32_t height;
        uint32_t depth;
        bool isDevIsland;
        uint32_t subIslandCount;  // at most the table's capacity
        float coveredArea;
        SubIslandSpacing spacing;
    };

    // Fills the table with the sub-islands: area shares, relaxation, parameters, vertical placement, boxes.
    void layoutSubIslands( SubIslandTable* pTable, MersenneTwister* pRandom, const SubIslandLayoutInput& input );

    // Moves the general requests into the sub-islands by their share of the area, the smallest sub-island first.
    // With more than one sub-island the first one also gets the main landing pad, unless that is switched off.
    void placeSurfaceFeatures( SubIslandTable* pTable, MersenneTwister* pRandom, DungeonRequestList* pRequests,
                               bool disableFallbackLandingPadPlacement, float fallbackLandingPadMaxEntranceRadius );

    // Largest footprint (floor( size.x x size.z )) first.
    void sortWorldGenRecordsBySize( SubIslandRecord* pRecords, uint64_t count );

    // Whether the distance from the point to the edge of the nearest sub-island (debris does not count) lies in
    // [a, b).
    bool distanceToNearestSubIsland( const SubIslandTable& table, const Vector3& point, float a, float b );
}  // namespace quor
