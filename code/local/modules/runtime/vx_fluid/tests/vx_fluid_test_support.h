/*
 * Creates the fluid with the given island size and then calls the returned clear step until it
 * finishes, so each test starts on a cleared fluid. The helpers reach one cell by reference and
 * read or reset the changed-blob masks of the sync chunks.
 */
#pragma once

#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"

#include <gtest/gtest.h>

namespace quor::test
{
    // A cleared fluid over a recording allocator, destroyed at the end of the test.
    struct FluidFixture
    {
        RecordingAllocator allocator;
        VoxelFluid* pFluid = nullptr;

        explicit FluidFixture( const IslandSize& size = IslandSize{ 64u, 64u, 64u } )
        {
            VoxelFluidCreateResult result = VoxelFluid::create( &allocator, size );
            EXPECT_EQ( result.error, ErrorId_Ok );
            pFluid = result.clear.pFluid;
            // step() answers ErrorId_TimeOut while clearing is unfinished, so the empty loop
            // repeats it until any other result.
            while( result.clear.step() == ErrorId_TimeOut )
            {
            }
        }
        ~FluidFixture() { VoxelFluid::destroy( &allocator, pFluid ); }

        uint8_t& at( uint32_t x, uint32_t y, uint32_t z ) { return *pFluid->getCell( x, y, z ); }
        uint64_t changedBlobs( uint32_t x, uint32_t y, uint32_t z )
        {
            return pFluid->pSyncChunks[ pFluid->getSyncChunkIndex( x, y, z ) ].changedBlobs;
        }
        // Zeroes every sync chunk's changedBlobs, so a later changedBlobs() shows only what
        // happened after this call.
        void forgetChanges()
        {
            for( uint64_t i = 0u; i < pFluid->syncChunkCount; ++i )
            {
                pFluid->pSyncChunks[ i ].changedBlobs = 0u;
            }
        }
    };
}  // namespace quor::test
