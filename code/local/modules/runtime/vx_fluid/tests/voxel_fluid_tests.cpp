/*
 * Tests the voxel fluid grid: its cell and sync-chunk layout, column partition and memory size,
 * the empty-chunk hash, the staged clear on creation, flow limits and column urgency. They also
 * cover the per-column cellular step (fall, sideways sharing, bottom drain) with its blob marks,
 * solid edits, region hashing, spawning and clearing below ground. Most tests build a
 * FluidFixture, write levels through at(), make one call and read cells and changedBlobs marks
 * back. The last test checks simulateColumn against ReferenceFluid, a plain cell-by-cell statement
 * of the rules, over seeded random worlds.
 */
#include "vx_fluid/sources/global/voxel_fluid.h"

#include "base/sources/global/xx_hash.h"
#include "vx_fluid_test_support.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor::test
{
    namespace
    {
        constexpr FluidPlayerPositions NoPlayers = {};
        // Levels run 0 to 127; 128 and up, like this 129, mark a displacing cell here and in
        // ReferenceFluid's worlds.
        constexpr uint8_t Displacing = 129u;
    }  // namespace

    TEST( VoxelFluid, CellsRunYFastestThenZThenX )
    {
        // Not square in x and z: the x stride must be sizeY x sizeZ.
        FluidFixture f( IslandSize{ 64u, 96u, 128u } );
        // xStride is sizeY x sizeZ = 96 x 128 = 12288, zStride is the height, 96, and y has stride
        // 1.
        EXPECT_EQ( f.pFluid->xStride, 96u * 128u );
        EXPECT_EQ( f.pFluid->zStride, 96u );
        // Worked: 1 x 12288 + 3 x 96 + 2 = 12578.
        EXPECT_EQ( f.pFluid->getCellOffset( 1u, 2u, 3u ), 1u * 96u * 128u + 3u * 96u + 2u );
        // The last cell lies at the end of the grid.
        EXPECT_EQ( f.pFluid->getCellOffset( 63u, 95u, 127u ), f.pFluid->cellCount - 1u );
        // Sync chunks: y fastest, then z, then x.
        EXPECT_EQ( f.pFluid->getSyncChunkIndex( 32u, 64u, 96u ), ( 1u * 4u + 3u ) * 3u + 2u );
        // With 2, 3 and 4 sync chunks on x, y and z, chunk (1, 2, 3) has index (1 x 4 + 3) x 3 + 2
        // = 23, and its origin is 32 times its coordinates: (32, 64, 96).
        const VoxelCoordinates origin = f.pFluid->getSyncChunkOrigin( ( 1u * 4u + 3u ) * 3u + 2u );
        EXPECT_EQ( origin.x, 32u );
        EXPECT_EQ( origin.y, 64u );
        EXPECT_EQ( origin.z, 96u );
    }

    TEST( VoxelFluid, ColumnEdgesFollowTheIslandHeight )
    {
        struct Case
        {
            IslandSize size;
            uint64_t edge;
            uint64_t columns;
            uint32_t lastWidth;
        };
        // 512 wide with edge 45 takes 12 columns a side (11 x 45 = 495 falls short), 144 in all,
        // the last 512 - 495 = 17 wide; the 128 cube has 2 x 2 columns of 64; the 32-wide island
        // fits one.
        const Case cases[] = {
            { { 512u, 256u, 512u }, 45u, 144u, 17u },
            { { 128u, 128u, 128u }, 64u, 4u, 64u },
            { { 32u, 256u, 32u }, 32u, 1u, 32u },
        };
        for( const Case& c : cases )
        {
            FluidFixture f( c.size );
            EXPECT_EQ( f.pFluid->columnEdge, c.edge );
            ASSERT_EQ( f.pFluid->columnCount, c.columns );
            EXPECT_EQ( c.size.width - f.pFluid->pColumns[ c.columns - 1u ].x0, c.lastWidth );
            if( c.columns > 1u )
            {
                EXPECT_EQ( f.pFluid->pColumns[ 1 ].x0, 0u );  // x-major: z varies first
            }
            // One byte per cell, 32 bytes per sync chunk and 12 per column: for the 128 cube,
            // 2097152 + 32 x 64 + 12 x 4 = 2099248.
            EXPECT_EQ( VoxelFluid::computeMemorySize( c.size ),
                       uint64_t( c.size.width ) * c.size.height * c.size.depth + 32u * f.pFluid->syncChunkCount +
                           12u * c.columns );
        }
    }

    TEST( VoxelFluid, TheEmptyChunkHashIsThatOfZeros )
    {
        std::vector< uint8_t > zeros( 32768u, 0u );
        // 32768 = 32 x 32 x 32 zero bytes: one sync chunk at a byte per cell.
        EXPECT_EQ( VoxelFluid::getEmptyChunkHash(), computeXxHash32( zeros.data(), zeros.size() ) );
        EXPECT_EQ( VoxelFluid::getEmptyChunkHash(), EmptyChunkChecksum );
    }

    TEST( VoxelFluid, ClearingTheLargestIslandTakesSixtyEightSlices )
    {
        RecordingAllocator allocator;
        VoxelFluidCreateResult result = VoxelFluid::create( &allocator, IslandSize{ 1024u, 256u, 1024u } );
        ASSERT_EQ( result.error, ErrorId_Ok );
        uint32_t slices = 0u;
        // Each step clears a slice and answers ErrorId_TimeOut while cells remain; the 1024 x 256
        // x 1024 grid gives 68 such answers.
        while( result.clear.step() == ErrorId_TimeOut )
        {
            ++slices;
        }
        EXPECT_EQ( slices, 68u );
        // Once done, a further step still answers ErrorId_Ok.
        EXPECT_EQ( result.clear.step(), ErrorId_Ok );
        VoxelFluid::destroy( &allocator, result.clear.pFluid );
    }

    TEST( VoxelFluid, FlowLimitsGrowWithTheUnsimulatedTime )
    {
        // The limit rises with the ticks since a column last ran and stops at 127, a full cell: 31
        // ticks reach it and 900 stay there; no elapsed time means no flow.
        const std::pair< uint32_t, uint32_t > cases[] = { { 0u, 0u },   { 1u, 5u },    { 4u, 17u },   { 8u, 34u },
                                                         { 16u, 68u }, { 31u, 127u }, { 900u, 127u } };
        for( const auto& [ ticks, limit ] : cases )
        {
            EXPECT_EQ( VoxelFluid::computeFlowLimit( ticks ), limit ) << ticks;
        }
    }

    TEST( VoxelFluid, UrgencyFavoursColumnsNearPlayers )
    {
        FluidFixture f( IslandSize{ 512u, 256u, 512u } );
        FluidSimulationColumn column = { 90u, 45u, 100u };
        // Three ticks since tick 100 over the far band's period 16, weight 1: 3 / 16 = 0.1875.
        EXPECT_FLOAT_EQ( f.pFluid->computeChunkPriority( column, NoPlayers, 103u ), 0.1875f );
        FluidPlayerPositions players = {};
        players.present[ 2 ] = 1u;
        // Slot 2 is the only one present; its y lies far off, yet the squared distance of 125
        // counts only x and z.
        players.position[ 2 ][ 0 ] = 90u + 22u + 10u;  // centre + (10, *, 5): d^2 = 125
        players.position[ 2 ][ 1 ] = 5000u;
        players.position[ 2 ][ 2 ] = 45u + 22u + 5u;
        EXPECT_FLOAT_EQ( f.pFluid->computeChunkPriority( column, players, 120u ), 80.0f );
        // Bands: 48 voxels -> period 8, weight 8; 96 -> 12, 4; further -> 16, 1.
        players.position[ 2 ][ 0 ] = 90u + 22u + 40u;
        // The band cases work out as elapsed ticks over period times weight: 16 / 8 x 8 = 16 here,
        // 24 / 12 x 4 = 8 and 32 / 16 x 1 = 2 below.
        EXPECT_FLOAT_EQ( f.pFluid->computeChunkPriority( column, players, 116u ), 16.0f );
        players.position[ 2 ][ 0 ] = 90u + 22u + 90u;
        EXPECT_FLOAT_EQ( f.pFluid->computeChunkPriority( column, players, 124u ), 8.0f );
        players.position[ 2 ][ 0 ] = 90u + 22u + 100u;
        EXPECT_FLOAT_EQ( f.pFluid->computeChunkPriority( column, players, 132u ), 2.0f );
    }

    TEST( VoxelFluid, AFullCellFallsWithoutSpreading )
    {
        FluidFixture f;
        // At 100 ticks the limit is 127, so the whole cell moves down; with the full flow spent it
        // does not share sideways, and it stops at y 4, above the displacing cell.
        f.at( 10u, 5u, 10u ) = 127u;
        f.at( 10u, 3u, 10u ) = Displacing;
        FluidSimulationColumn column = { 0u, 0u, 0u };
        f.pFluid->simulateColumn( &column, 100u );
        EXPECT_EQ( f.at( 10u, 5u, 10u ), 0u );
        EXPECT_EQ( f.at( 10u, 4u, 10u ), 127u );
        EXPECT_EQ( f.at( 9u, 5u, 10u ), 0u );
        EXPECT_EQ( f.at( 11u, 5u, 10u ), 0u );
        EXPECT_EQ( column.lastStepTick, 100u );
        // Both y 5 and y 4 set the same bit: a blob is a 4 x 4 patch of x and z through all of the
        // chunk's y, bit (x % 32 / 4) x 8 + z % 32 / 4 = 2 x 8 + 2.
        EXPECT_EQ( f.changedBlobs( 10u, 4u, 10u ), uint64_t( 1u ) << ( 2u * 8u + 2u ) );
    }

    TEST( VoxelFluid, SpreadingGivesHalfTheDifferenceToEachNeighbourInTurn )
    {
        FluidFixture f;
        // A plus of five cells on a floor, walled in so that only the centre can move.
        for( uint32_t x = 8u; x <= 12u; ++x )
        {
            for( uint32_t z = 8u; z <= 12u; ++z )
            {
                const bool plus = ( x == 10u && z >= 9u && z <= 11u ) || ( z == 10u && x >= 9u && x <= 11u );
                f.at( x, 4u, z ) = plus ? 0u : Displacing;
                f.at( x, 3u, z ) = Displacing;
            }
        }
        // Worked with the limit at 127, sides taken -x, +x, -z, +z, each getting half the current
        // difference: 10 gives 5 to -x (5 left), 2 to +x (3 left), 1 to -z (2 left), 1 to +z (1
        // left).
        f.at( 10u, 4u, 10u ) = 10u;
        // 5 and 4 side by side never flow.
        for( uint32_t x = 19u; x <= 22u; ++x )
        {
            for( uint32_t z = 19u; z <= 21u; ++z )
            {
                f.at( x, 3u, z ) = Displacing;
                f.at( x, 4u, z ) = Displacing;
            }
        }
        // A difference of 1 never moves: sharing needs the cell to stand above its neighbour by
        // more than one.
        f.at( 20u, 4u, 20u ) = 5u;
        f.at( 21u, 4u, 20u ) = 4u;
        FluidSimulationColumn column = { 0u, 0u, 0u };
        f.pFluid->simulateColumn( &column, 1000u );
        EXPECT_EQ( f.at( 9u, 4u, 10u ), 5u );
        EXPECT_EQ( f.at( 11u, 4u, 10u ), 2u );
        EXPECT_EQ( f.at( 10u, 4u, 9u ), 1u );
        EXPECT_EQ( f.at( 10u, 4u, 11u ), 1u );
        EXPECT_EQ( f.at( 10u, 4u, 10u ), 1u );
        EXPECT_EQ( f.at( 20u, 4u, 20u ), 5u );
        EXPECT_EQ( f.at( 21u, 4u, 20u ), 4u );
    }

    TEST( VoxelFluid, TheBottomLayerDrainsAtTheFlowLimit )
    {
        FluidFixture f;
        f.at( 3u, 0u, 3u ) = 100u;
        FluidSimulationColumn column = { 0u, 0u, 0u };
        f.pFluid->simulateColumn( &column, 4u );  // f = 17
        // y 0 drains out of the island by up to the limit: 100 - 17 = 83; the next call, 996 ticks
        // later, takes the rest.
        EXPECT_EQ( f.at( 3u, 0u, 3u ), 83u );
        f.pFluid->simulateColumn( &column, 1000u );
        EXPECT_EQ( f.at( 3u, 0u, 3u ), 0u );
    }

    TEST( VoxelFluid, SimulateStepRunsTheMostUrgentColumn )
    {
        FluidFixture f( IslandSize{ 128u, 128u, 128u } );
        f.at( 100u, 0u, 10u ) = 50u;
        f.at( 10u, 0u, 10u ) = 50u;
        FluidPlayerPositions players = {};
        players.present[ 0 ] = 1u;
        players.position[ 0 ][ 0 ] = 96u;
        players.position[ 0 ][ 2 ] = 32u;
        // The 128 cube has four 64-wide columns in x-major order, so column 2 starts at x 64, z 0
        // and holds the player and the cell at x 100; 8 ticks give it a limit of 34, and the cell
        // at x 10 stays put.
        f.pFluid->simulateStep( players, 8u );
        EXPECT_EQ( f.at( 100u, 0u, 10u ), 50u - 34u );
        EXPECT_EQ( f.at( 10u, 0u, 10u ), 50u );
        EXPECT_EQ( f.pFluid->pColumns[ 2 ].lastStepTick, 8u );
        // At the same tick no column is urgent.
        f.pFluid->simulateStep( players, 8u );
        f.pFluid->simulateStep( players, 0u );
        EXPECT_EQ( f.at( 10u, 0u, 10u ), 50u - 34u );  // ties go to the first column
    }

    TEST( VoxelFluid, SetSolidKeepsLevelsAndMarksOnlyChanges )
    {
        FluidFixture f;
        f.at( 1u, 1u, 1u ) = Displacing;
        // Clearing a displacing cell leaves it empty and marks its blob.
        f.pFluid->setSolidAt( 1u, 1u, 1u, false, false, false );
        EXPECT_EQ( f.at( 1u, 1u, 1u ), 0u );
        EXPECT_NE( f.changedBlobs( 1u, 1u, 1u ), 0u );
        // Drops the marks so the next checks see only later changes.
        f.forgetChanges();
        f.at( 2u, 2u, 2u ) = 50u;
        // With the first flag false, a cell holding 50 keeps it, and with nothing changed no blob
        // is marked.
        f.pFluid->setSolidAt( 2u, 2u, 2u, false, true, true );
        EXPECT_EQ( f.at( 2u, 2u, 2u ), 50u );
        EXPECT_EQ( f.changedBlobs( 2u, 2u, 2u ), 0u );
        f.pFluid->setSolidAt( 2u, 2u, 2u, true, true, true );
        EXPECT_EQ( f.at( 2u, 2u, 2u ), 131u );
        // The displacing value follows the second flag: 131 with it set, 130 without.
        f.pFluid->setSolidAt( 2u, 2u, 2u, true, false, true );
        EXPECT_EQ( f.at( 2u, 2u, 2u ), 130u );
        f.pFluid->setSolidAt( 64u, 0u, 0u, true, true, true );  // outside: ignored
    }

    TEST( VoxelFluid, HashRegionsHashesChangedChunksInColumnOrder )
    {
        FluidFixture f;
        f.at( 33u, 40u, 2u ) = 77u;
        // stableHash stays 0 until hashRegions runs, even with a blob marked.
        f.pFluid->markBlobDirty( f.pFluid->getCell( 33u, 40u, 2u ) );
        const uint16_t chunk = f.pFluid->getSyncChunkIndex( 33u, 40u, 2u );
        EXPECT_EQ( f.pFluid->pSyncChunks[ chunk ].stableHash, 0u );
        f.pFluid->hashRegions();
        std::vector< uint8_t > expected( 32768u, 0u );
        // Inside a chunk the bytes go x, z, y with y fastest: (33, 40, 2) is offset (1, 8, 2), at
        // (1 x 32 + 2) x 32 + 8.
        expected[ ( 1u * 32u + 2u ) * 32u + 8u ] = 77u;  // x offset 1, z offset 2, y offset 8
        const uint32_t digest = computeXxHash32( expected.data(), expected.size() );
        EXPECT_EQ( f.pFluid->pSyncChunks[ chunk ].hash, digest );
        // hashRegions sets both hashes to the digest and clears the chunk's marks.
        EXPECT_EQ( f.pFluid->pSyncChunks[ chunk ].stableHash, digest );
        EXPECT_EQ( f.pFluid->pSyncChunks[ chunk ].changedBlobs, 0u );
        // Chunk 0, never written, carries the hash of zeros.
        EXPECT_EQ( f.pFluid->pSyncChunks[ 0 ].hash, VoxelFluid::getEmptyChunkHash() );
    }

    TEST( VoxelFluid, SpawnedFluidFillsUpwardPastFullCells )
    {
        FluidFixture f;
        f.at( 4u, 10u, 4u ) = 127u;
        f.at( 4u, 11u, 4u ) = 100u;
        VoxelCoordinates position = { 4u, 10u, 4u };
        // From the full cell at y 10 the fill goes up past full cells: y 11 ends at 127, y 12
        // holds 100, and the position moves on to y 13.
        spawnFluidAtVoxelSelection( f.pFluid, &position );
        EXPECT_EQ( f.at( 4u, 11u, 4u ), 127u );
        EXPECT_EQ( f.at( 4u, 12u, 4u ), 100u );
        EXPECT_EQ( position.y, 13u );
        // A displacing cell ends the fill.
        f.at( 6u, 5u, 6u ) = Displacing;
        position = VoxelCoordinates{ 6u, 5u, 6u };
        spawnFluidAtVoxelSelection( f.pFluid, &position );
        // Starting on a displacing cell leaves the position where it was.
        EXPECT_EQ( position.y, 5u );
    }

    TEST( VoxelFluid, FluidBelowTheLowestCollidingVoxelIsRemoved )
    {
        FluidFixture f;
        ChunkHandler chunks;
        chunks.pAllocator = &f.allocator;
        ASSERT_TRUE( chunks.create( IslandSize{ 64u, 64u, 64u } ) );
        const VoxelIndex ground = encodeVoxelMortonIndexInteger( 5u, 20u, 5u );
        // Block type 1 at y 20 is the ground of column (5, 5); column (6, 5) gets none.
        chunks.getOrCreateChunk( getChunkIndex( ground ) )->voxels[ getVoxelOffsetInChunk( ground ) ] = 1u;
        for( uint32_t y = 0u; y < 30u; ++y )
        {
            f.at( 5u, y, 5u ) = 60u;
            f.at( 6u, y, 5u ) = 60u;
        }
        // Removes fluid under the lowest colliding voxel of each column in the box; in column (5,
        // 5) that voxel is at y 20.
        f.pFluid->clearFluidBelowGround( &chunks, Vector3{ 5.0f, 0.0f, 5.0f, 0.0f }, Vector3{ 7.0f, 64.0f, 6.0f, 0.0f } );
        EXPECT_EQ( f.at( 5u, 19u, 5u ), 0u );
        EXPECT_EQ( f.at( 5u, 21u, 5u ), 60u );
        // A column without ground loses everything.
        EXPECT_EQ( f.at( 6u, 29u, 5u ), 0u );
        chunks.destroy();
    }
}  // namespace quor::test

namespace quor::test
{
    TEST( VoxelFluid, CellsPastTheWholeSyncChunksFlowWithoutMarks )
    {
        // 48 is not a multiple of 32: one sync chunk per axis covers x, z below 32 (and y below 32 of 48).
        FluidFixture f( IslandSize{ 48u, 48u, 48u } );
        ASSERT_EQ( f.pFluid->syncChunkCount, 1u );
        f.at( 40u, 40u, 40u ) = 100u;
        f.at( 31u, 20u, 4u ) = 100u;  // walled in but towards x 32, past the chunks
        f.at( 31u, 19u, 4u ) = Displacing;
        f.at( 30u, 20u, 4u ) = Displacing;
        f.at( 31u, 20u, 3u ) = Displacing;
        f.at( 31u, 20u, 5u ) = Displacing;
        // A cell outside every sync chunk has no mark to set, so the mask stays 0.
        f.pFluid->markBlobDirty( f.pFluid->getCell( 47u, 47u, 47u ) );
        EXPECT_EQ( f.pFluid->pSyncChunks[ 0 ].changedBlobs, 0u );
        FluidSimulationColumn column = { 0u, 0u, 0u };
        f.pFluid->simulateColumn( &column, 1000u );
        EXPECT_EQ( f.at( 40u, 39u, 40u ), 100u );
        // Walled on -x, -z, +z and below, the 100 can only share with x 32: half the difference,
        // 50 each.
        EXPECT_EQ( f.at( 31u, 20u, 4u ), 50u );
        // Only the cell inside the chunk is marked, bit (31 / 4) x 8 + 4 / 4 = 7 x 8 + 1; the
        // receiving cell at x 32 and the fall at (40, 40, 40) set none.
        EXPECT_EQ( f.pFluid->pSyncChunks[ 0 ].changedBlobs, uint64_t( 1u ) << ( 7u * 8u + 1u ) );
    }
}  // namespace quor::test

namespace quor::test
{
    namespace
    {
        // The cellular rules written plainly, cell by cell over every y: the reference for the simulation, which
        // passes the dry stretches of a column in blocks. Marks go into one mask per sync chunk.
        struct ReferenceFluid
        {
            IslandSize size;
            std::vector< uint8_t > cells;
            // One 64-bit mask per whole sync chunk, indexed like the fluid's: x, then z, then y
            // fastest.
            std::vector< uint64_t > marks;
            // Whole sync chunks per axis in x, y, z order, rounded down.
            uint32_t counts[ 3 ];

            uint8_t& at( uint32_t x, uint32_t y, uint32_t z )
            {
                // The fluid's own layout, y fastest then z then x, so the cells can be compared
                // byte for byte.
                return cells[ ( uint64_t( x ) * size.depth + z ) * size.height + y ];
            }
            void mark( uint32_t x, uint32_t y, uint32_t z )
            {
                // Cells past the whole sync chunks are never marked.
                if( x / 32u < counts[ 0 ] && y / 32u < counts[ 1 ] && z / 32u < counts[ 2 ] )
                {
                    marks[ ( ( x / 32u ) * counts[ 2 ] + z / 32u ) * counts[ 1 ] + y / 32u ] |=
                        uint64_t( 1u ) << ( ( ( x % 32u ) / 4u ) * 8u + ( z % 32u ) / 4u );
                }
            }
            // Runs one column, x0 and z0 up to x0 + edge clipped to the island; flow caps each
            // transfer on its own, not a budget shared between them.
            void simulate( uint32_t x0, uint32_t z0, uint32_t edge, uint32_t flow )
            {
                for( uint32_t x = x0; x < std::min( size.width, x0 + edge ); ++x )
                {
                    for( uint32_t z = z0; z < std::min( size.depth, z0 + edge ); ++z )
                    {
                        const uint8_t bottom = at( x, 0u, z );
                        // The bottom layer drains out of the island by up to flow; with flow 0
                        // nothing moves.
                        if( isFluidCapable( bottom ) && bottom > 0u && flow > 0u )
                        {
                            at( x, 0u, z ) = uint8_t( bottom - std::min< uint32_t >( bottom, flow ) );
                            mark( x, 0u, z );
                        }
                        const int32_t sides[ 4 ][ 2 ] = { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } };
                        for( uint32_t y = 1u; y < size.height; ++y )
                        {
                            uint8_t& cell = at( x, y, z );
                            if( !isFluidCapable( cell ) || cell == 0u )
                            {
                                continue;
                            }
                            uint8_t& below = at( x, y - 1u, z );
                            if( isFluidCapable( below ) )
                            {
                                // The fall is bounded by the room below, the cell's own level and
                                // the flow.
                                const uint32_t moved = std::min( { 127u - below, uint32_t( cell ), flow } );
                                if( moved > 0u )
                                {
                                    cell = uint8_t( cell - moved );
                                    below = uint8_t( below + moved );
                                    mark( x, y, z );
                                    mark( x, y - 1u, z );
                                }
                                // A fall that used the whole flow ends this cell's turn; with flow
                                // 0 moved is 0 too, so nothing spreads either.
                                if( moved == flow )
                                {
                                    continue;
                                }
                            }
                            for( const auto& side : sides )
                            {
                                const int64_t nx = int64_t( x ) + side[ 0 ];
                                const int64_t nz = int64_t( z ) + side[ 1 ];
                                if( nx < 0 || nz < 0 || nx >= int64_t( size.width ) || nz >= int64_t( size.depth ) )
                                {
                                    continue;
                                }
                                uint8_t& other = at( uint32_t( nx ), y, uint32_t( nz ) );
                                // cell is updated after each side, so later sides share from what
                                // is left; a difference of 1 or less moves nothing.
                                if( isFluidCapable( other ) && cell > other + 1u )
                                {
                                    const uint32_t moved = std::min( uint32_t( cell - other ) / 2u, flow );
                                    cell = uint8_t( cell - moved );
                                    other = uint8_t( other + moved );
                                    mark( x, y, z );
                                    mark( uint32_t( nx ), y, uint32_t( nz ) );
                                }
                            }
                        }
                    }
                }
            }
        };
    }  // namespace

    TEST( VoxelFluid, StepsMatchThePlainRulesCellByCell )
    {
        // Heights that leave a rest below a block of sixteen; long dry stretches, lakes on ground, loose drops,
        // displacing cells of every kind, and flows from one tick to a full second.
        const IslandSize sizes[] = { { 48u, 75u, 40u }, { 64u, 64u, 64u }, { 33u, 130u, 35u } };
        // A linear congruential generator with a fixed seed, so every run builds the same worlds;
        // the shift drops its low bits.
        uint32_t seed = 12345u;
        const auto next = [ &seed ]
        {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8u;
        };
        for( const IslandSize& size : sizes )
        {
            FluidFixture f( size );
            ReferenceFluid reference{ size, std::vector< uint8_t >( f.pFluid->cellCount ),
                                      std::vector< uint64_t >( f.pFluid->syncChunkCount ),
                                      { size.width / 32u, size.height / 32u, size.depth / 32u } };
            for( uint32_t x = 0u; x < size.width; ++x )
            {
                for( uint32_t z = 0u; z < size.depth; ++z )
                {
                    // Each x, z column gets its own ground height and kind; below the ground lie
                    // displacing cells 128 to 131.
                    const uint32_t ground = next() % size.height;
                    const uint32_t kind = next() % 4u;  // 0 dry, 1 lake, 2 drops, 3 mixed
                    for( uint32_t y = 0u; y < size.height; ++y )
                    {
                        uint8_t cell = 0u;
                        if( y < ground )
                        {
                            cell = uint8_t( 128u + next() % 4u );
                        }
                        else if( kind == 1u && y < ground + 20u )
                        {
                            cell = next() % 8u == 0u ? uint8_t( 1u + next() % 127u ) : uint8_t( 127u );
                        }
                        else if( kind == 2u && next() % 16u == 0u )
                        {
                            cell = uint8_t( 1u + next() % 127u );
                        }
                        else if( kind == 3u )
                        {
                            const uint32_t roll = next() % 8u;
                            // Mixed: 3 in 8 empty, 2 in 8 displacing (131 or 132), the rest any
                            // level from 0 to 127.
                            cell = roll < 3u ? uint8_t( 0u ) : roll < 5u ? uint8_t( 128u + roll ) : uint8_t( next() % 128u );
                        }
                        f.at( x, y, z ) = cell;
                        reference.at( x, y, z ) = cell;
                    }
                }
            }
            f.forgetChanges();
            // Gaps between rounds; every column runs each round, so each gap is also its elapsed
            // time: 1, 4, 31 and 16 give limits 5, 17, 127 and 68.
            const uint32_t ticks[] = { 1u, 4u, 31u, 2u, 16u, 60u };
            uint32_t tick = 0u;
            for( const uint32_t elapsed : ticks )
            {
                tick += elapsed;
                for( uint64_t c = 0u; c < f.pFluid->columnCount; ++c )
                {
                    FluidSimulationColumn& column = f.pFluid->pColumns[ c ];
                    // The reference runs first, while lastStepTick still holds the previous
                    // round's tick; simulateColumn sets it to tick, after which the limit would be
                    // 0.
                    reference.simulate( column.x0, column.z0, uint32_t( f.pFluid->columnEdge ),
                                        VoxelFluid::computeFlowLimit( tick - column.lastStepTick ) );
                    f.pFluid->simulateColumn( &column, tick );
                }
                ASSERT_TRUE( std::equal( reference.cells.begin(), reference.cells.end(), f.pFluid->pCells ) )
                    << size.width << " x " << size.height << " at tick " << tick;
                // Marks are never cleared after forgetChanges, so both sides gather them over all
                // rounds.
                for( uint64_t i = 0u; i < f.pFluid->syncChunkCount; ++i )
                {
                    ASSERT_EQ( f.pFluid->pSyncChunks[ i ].changedBlobs, reference.marks[ i ] ) << i;
                }
            }
        }
    }
}  // namespace quor::test
