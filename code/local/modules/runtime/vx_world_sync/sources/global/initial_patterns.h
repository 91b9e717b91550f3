#pragma once

// The two resumable passes of the Playing set-up that bring the loaded voxels into line: the blocking shapes of
// every live world-blocking entity are stamped into the chunks, then every loaded chunk is walked once to fill the
// height map and mark the cells of fluid-displacing blocks.

#include "base/sources/global/error.h"
#include "math/sources/global/math_types.h"
#include "world_blocking/sources/global/world_blocking.h"

#include <cstdint>

namespace quor
{
    class ServerWorldSynchronizationState;
    struct ChunkHeader;

    // Where the pattern pass resumes: the storage chunk and slot (or the slot of the span without storage).
    struct VoxelPatternIterator
    {
        WorldBlockingComponents components;
        const ChunkHeader* pChunk;
        uint64_t slot;
        bool started;
        ServerWorldSynchronizationState* pWorld;
    };

    // Offsets processed per call before the pass yields.
    constexpr uint64_t VoxelPatternBudget = 2048u;
    // Loaded chunks handled per call of the column pass.
    constexpr uint32_t FluidHeightChunksPerCall = 32u;

    namespace VoxelPattern
    {
        // Stamps (or, with stamp false, removes) one configuration of the component; answers the offsets processed,
        // inside the world or not (0 for a configuration index past the list).
        uint64_t applyRow( WorldBlockingComponentState* pComponent, const Matrix33& rotation,
                           ServerWorldSynchronizationState* pWorld, BlockingConfigIndex configIndex, bool stamp );
    }

    VoxelPatternIterator makeVoxelPatternIterator( const WorldBlockingComponents& components,
                                                   ServerWorldSynchronizationState* pWorld );
    // ErrorId_TimeOut after the component during which the budget was reached; 0 once every component is stamped.
    ErrorId applyInitialVoxelPatterns( VoxelPatternIterator* pIterator );

    struct FluidHeightIterator
    {
        ServerWorldSynchronizationState* pWorld;  // null once the pass is done
        uint16_t syncChunk;
    };

    // True when the last fluid sync chunk has been processed (the iterator's world is then cleared).
    bool initFluidAndHeightMaps( FluidHeightIterator* pIterator );
}  // namespace quor
