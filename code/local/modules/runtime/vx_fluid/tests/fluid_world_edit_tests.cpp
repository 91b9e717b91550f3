/*
 * Checks the world's edit path end to end. Placing a fluid-displacing block through a
 * VoxelEditContext writes a displacing value into the fluid cell, raises the height map and marks
 * the cell's blob. The settle scan then removes the thin layer left resting on the block. Clearing
 * the voxel empties the cell and drops the height back to zero.
 */
#include "vx_fluid/sources/global/voxel_fluid.h"

#include "vx_fluid_test_support.h"
#include "vx_world/sources/global/fluid_settle_scan.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

namespace quor::test
{
    // The world's writers keep the fluid's displacement marks and the height map current, and the settling scan
    // thins the fluid's films, through the interfaces the world declares.
    TEST( FluidWorldEdits, PlacedAndClearedBlocksReachTheFluidAndTheHeightMap )
    {
        const IslandSize size = { 64u, 64u, 64u };
        FluidFixture fluid( size );
        ChunkFixture world( size );
        VoxelHeightMap* pHeights = VoxelHeightMap::create( &world.allocator, world.chunks.boxMin, world.chunks.boxMax, true );
        uint8_t flags[ 256 ] = {};
        // Block type 1, the one placed below, is the only type flagged to displace fluid.
        flags[ 1 ] = BlockTypeDataFlags_DisplacesFluid;
        const VoxelEditContext context = { fluid.pFluid, flags, &world.chunks, pHeights };

        fluid.at( 4u, 9u, 4u ) = 12u;
        placeGeneratedBlock( context, 1u, encodeVoxelMortonIndexInteger( 4u, 8u, 4u ), 1u );
        // 131 is a displacing value (128 and up); the height reads 9, one above the block at y 8.
        EXPECT_EQ( fluid.at( 4u, 8u, 4u ), 131u );
        EXPECT_EQ( pHeights->getHeight( 4u, 4u ), 9u );
        EXPECT_NE( fluid.changedBlobs( 4u, 8u, 4u ), 0u );

        FluidSettleScan scan = {};
        scan.init( fluid.pFluid, &world.chunks, world.chunks.boxMin, world.chunks.boxMax, 0.1f, 0.1f );
        // step answers ErrorId_TimeOut while the scan has area left, so this loop runs it to the
        // end; afterwards the 12 resting at y 9 is expected to be gone.
        while( scan.step() == ErrorId_TimeOut )
        {
        }
        EXPECT_EQ( fluid.at( 4u, 9u, 4u ), 0u );

        worldgeneration::clearVoxel( context, encodeVoxelMortonIndexInteger( 4u, 8u, 4u ), 1u );
        EXPECT_EQ( fluid.at( 4u, 8u, 4u ), 0u );
        EXPECT_EQ( pHeights->getHeight( 4u, 4u ), 0u );
        VoxelHeightMap::destroy( &world.allocator, pHeights );
    }
}  // namespace quor::test
