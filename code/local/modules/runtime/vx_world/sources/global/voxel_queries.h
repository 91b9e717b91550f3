#pragma once

// Read-only queries over an island's voxels: walking a column, the ground below a point, a segment voxel by voxel,
// the voxels of a box or a spheroid, and a voxel's face neighbour. A voxel whose chunk is not loaded reads as 0; no
// query creates chunks or changes voxels.

#include "math/sources/global/geometry.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ChunkHandler;

    struct VoxelHit
    {
        Vector3 position;        // where the query entered the voxel
        uint32_t index;          // the voxel
        uint32_t previousIndex;  // the voxel visited before it; InvalidVoxelIndex for the first of a walk
        uint32_t nextIndex;      // the voxel after it (segments)
        uint16_t word;           // 0xffff in voxel hits
        uint8_t blockType;
        uint8_t byte;            // 0 in voxel hits
    };
    static_assert( sizeof( VoxelHit ) == 32u && offsetof( VoxelHit, index ) == 16u &&
                   offsetof( VoxelHit, previousIndex ) == 20u && offsetof( VoxelHit, nextIndex ) == 24u &&
                   offsetof( VoxelHit, word ) == 28u && offsetof( VoxelHit, blockType ) == 30u &&
                   offsetof( VoxelHit, byte ) == 31u );

    // Caller-owned lists.
    struct VoxelHitList
    {
        VoxelHit* pHits;
        uint64_t count;
        uint64_t capacity;
    };

    struct VoxelIndexList
    {
        uint32_t* pIndices;
        uint64_t count;
        uint64_t capacity;
    };

    // Voxels that never count as a hit: sorted ascending, searched by halving.
    struct VoxelExclusionSet
    {
        const uint32_t* pIndices;
        uint64_t count;
    };

    // The hit classes of the column walk.
    struct VoxelColumnClasses
    {
        bool solid;
        bool collision;
        bool pickable;
        bool empty;
    };

    // The hit classes and the mode of a segment traversal.
    struct VoxelSegmentClasses
    {
        bool solid;
        bool collision;
        bool pickable;
        bool cameraBlocking;
        bool everyVoxel;
        bool stopAtFirstHit;
    };

    namespace VoxelWorld
    {
        // Walks from the start voxel in a direction (0 -x, 1 +x, 2 -y, 3 +y, 4 -z, 5 +z) over at most maximum voxels
        // inside the island box; true with the first voxel of a requested class that is not excluded.
        bool queryColumn( const ChunkHandler* pChunks, VoxelHit* pHit, const VoxelExclusionSet* pExcluded,
                          const Vector3& start, uint32_t direction, uint32_t maximum,
                          const VoxelColumnClasses& classes );
        // The top of the highest solid or collision voxel straight below the point (among the first 8 that the
        // walk down meets, the first one not excluded).
        bool getGroundHeight( float* pHeight, const Vector3& point, const VoxelExclusionSet* pExcluded,
                              const ChunkHandler* pChunks );
        // Traverses the segment voxel by voxel (ties go to x, then y). A start outside the voxel space is clipped to
        // the island box and written back into the segment.
        bool intersectSegment( const ChunkHandler* pChunks, VoxelHitList* pList, Segment* pSegment,
                               const VoxelSegmentClasses& classes );
        // Clamps the box to the island box (written back), lists the voxels of the classes (ColliderMask bits) as
        // far as the list has room, and answers how many matched, which may be more.
        uint64_t queryBox( const ChunkHandler* pChunks, VoxelIndexList* pList, AxisAlignedBox* pBox,
                           uint32_t classMask );
        // The voxels of the box around the transform's translation whose low corner lies inside the spheroid with
        // the foci on the transform's second row; the list's order is not kept.
        void querySphere( const ChunkHandler* pChunks, VoxelIndexList* pList, const Matrix43& transform,
                          float majorRadius, float minorRadius, uint32_t classMask );
    }  // namespace VoxelWorld

    // Walks from the voxel in a direction (numbered as the column walk) over at most maximum voxels and answers the
    // first empty one inside the island box; false when there is none.
    bool findEmptyVoxelAlong( VoxelIndex* pEmpty, const ChunkHandler* pChunks, VoxelIndex start, uint32_t direction,
                              uint32_t maximum );
    // The top of the first solid or collision voxel below (x, 1023, z), among the first 8 the walk down meets, whose
    // block type is not in the sorted exclusion list; false when there is none.
    bool probeGroundHeight( float* pHeight, const ChunkHandler* pChunks, float x, float z,
                            const uint8_t* pExcludedTypes, uint64_t excludedCount );

    // The neighbour through a face (0 -x, 1 +x, 2 +y, 3 -y, 4 -z, 5 +z); false outside the voxel space.
    bool getNeighbourVoxelPosition( VoxelIndex* pNeighbour, VoxelIndex index, uint32_t face );
}  // namespace quor
