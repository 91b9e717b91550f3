#pragma once

// Thins fluid films: in every column of a box each run of fluid that rests on ground is summed up (in full cells),
// and a run holding at most the threshold loses up to the maximum removal from its top. Resumable: each step
// handles up to 1,024 columns.

#include "base/sources/global/error.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;

    constexpr uint64_t FluidSettleColumnsPerStep = 1024u;

    struct FluidSettleScan
    {
        uint64_t cursor;
        VoxelFluidLevels* pFluid;
        const ChunkHandler* pChunks;
        Vector3 boxMin;
        Vector3 boxMax;
        float maximumRemoval;
        float threshold;

        void init( VoxelFluidLevels* pFluidLevels, const ChunkHandler* pChunkHandler, const Vector3& minimum,
                   const Vector3& maximum, float removal, float runThreshold );
        // ErrorId_TimeOut when it handled a column, 0 when none was left.
        ErrorId step();
    };
}  // namespace quor
