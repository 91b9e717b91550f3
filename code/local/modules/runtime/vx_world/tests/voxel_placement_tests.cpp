/*
 * Tests voxel edits made through a VoxelEditContext, which carries a fluid-cell listener, a
 * per-block-type flag table, the chunk handler and a height-column listener. Recording fakes stand
 * in for the fluid and height listeners, so each test can check which notifications a write
 * produced besides the voxel it left in the chunks. Cases cover generated blocks, clearing,
 * rotated shape placement and removal, writes checked by an island's rules, the grow-footprint
 * lookup, pouring fluid above column heights, and the chunk handler's voxel revision.
 */
#include "vx_world/sources/global/voxel_placement.h"

#include "testsupport/sources/global/test_output.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor::test
{
    namespace
    {
        // One recorded setSolidAt call, compared field by field.
        struct FluidCall
        {
            uint32_t x, y, z;
            bool displaces, collides, blocksCamera;
            bool operator==( const FluidCall& other ) const
            {
                return x == other.x && y == other.y && z == other.z && displaces == other.displaces &&
                       collides == other.collides && blocksCamera == other.blocksCamera;
            }
        };

        struct RecordingFluid : VoxelFluidCells
        {
            void setSolidAt( uint32_t x, uint32_t y, uint32_t z, bool displaces, bool collides,
                             bool blocksCamera ) override
            {
                // Appends each call so tests can check how many came and in what order.
                calls.push_back( FluidCall{ x, y, z, displaces, collides, blocksCamera } );
            }
            std::vector< FluidCall > calls;
        };

        struct RecordingHeights : VoxelHeightColumns
        {
            // Keeps each notified index in order.
            void onVoxelChanged( const ChunkHandler*, VoxelIndex index ) override { indices.push_back( index ); }
            std::vector< VoxelIndex > indices;
        };

        struct PlacementFixture : ChunkFixture
        {
            RecordingFluid fluid;
            RecordingHeights heights;
            // Flag table indexed by block type; only types 7 and 244 carry flags, all others are
            // 0.
            uint8_t flags[ 256 ] = {};
            VoxelEditContext context{};

            PlacementFixture() : ChunkFixture( IslandSize{ 128u, 256u, 128u } )
            {
                flags[ 7 ] = BlockTypeDataFlags_DisplacesFluid | BlockTypeDataFlags_Collision;
                flags[ 244 ] = BlockTypeDataFlags_DisplacesFluid;
                // Field order: fluid listener, flag table, chunks, height listener.
                context = VoxelEditContext{ &fluid, flags, &chunks, &heights };
            }
        };

        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }
    }  // namespace

    TEST( VoxelPlacement, GeneratedBlocksFillEmptyVoxelsOnly )
    {
        struct Case
        {
            const char* pName;
            uint8_t before;  // 0 and no chunk when 0
            uint8_t blockType;
            // With 1 the height listener hears of the write, with 0 it does not.
            uint8_t heightFlag;
            uint8_t after;
            // The fluid call describes the requested block type even where the voxel keeps its old
            // value; type 250 reports as an empty cell.
            FluidCall fluid;
        };
        const Case cases[] = {
            { "ordinary block into an empty voxel", 0u, 7u, 1u, 7u, { 5, 6, 7, true, true, true } },
            { "conservative block keeps the voxel empty, fluid as for empty", 0u, 250u, 1u, 0u,
              { 5, 6, 7, false, false, false } },
            { "conservative block over a block", 3u, 250u, 0u, 3u, { 5, 6, 7, false, false, false } },
            { "occupied voxel is not overwritten, fluid as asked", 3u, 7u, 0u, 3u, { 5, 6, 7, true, true, true } },
            { "invisible fluid displacer", 0u, 244u, 0u, 244u, { 5, 6, 7, true, false, false } },
            { "pickable invisible block", 0u, 254u, 0u, 254u, { 5, 6, 7, false, false, false } },
            { "camera-blocking collision block", 0u, 251u, 0u, 251u, { 5, 6, 7, false, true, true } },
        };
        for( const Case& c : cases )
        {
            // A fresh fixture per case, so every case starts from empty chunks and no recorded
            // calls.
            PlacementFixture f;
            if( c.before != 0u )
            {
                f.set( 5u, 6u, 7u, c.before );
            }
            placeGeneratedBlock( f.context, c.blockType, at( 5u, 6u, 7u ), c.heightFlag );
            EXPECT_EQ( f.get( 5u, 6u, 7u ), c.after ) << c.pName;
            ASSERT_EQ( f.fluid.calls.size(), 1u ) << c.pName;
            EXPECT_TRUE( f.fluid.calls[ 0 ] == c.fluid ) << c.pName;
            EXPECT_EQ( f.heights.indices.size(), c.heightFlag == 1u ? 1u : 0u ) << c.pName;
        }
    }

    TEST( VoxelPlacement, WritesOutsideTheBoxOrWithoutAnIndex )
    {
        PlacementFixture f;
        // The generator hands over positions outside the voxel space as the invalid index: nothing at all.
        placeGeneratedBlock( f.context, 7u, InvalidVoxelIndex, 1u );
        worldgeneration::clearVoxel( f.context, InvalidVoxelIndex, 1u );
        EXPECT_TRUE( f.fluid.calls.empty() );
        EXPECT_TRUE( f.heights.indices.empty() );

        // A chunk whose origin y equals the box's height is never created; height map and fluid still hear of it.
        const std::string output =
            captureOutput( [ & ] { placeGeneratedBlock( f.context, 7u, at( 3u, 256u, 3u ), 1u ); } );
        // The message carries the chunk's origin: x and z 3 fall in the chunk at 0, while y 256
        // starts a chunk of its own.
        EXPECT_EQ( output, "[getNewChunk::load] New Chunk is out of Box 0 256 0\n" );
        EXPECT_EQ( f.chunks.recordCount, 0u );
        EXPECT_EQ( f.heights.indices.size(), 1u );
        ASSERT_EQ( f.fluid.calls.size(), 1u );
        // Fluid flags are reported for the requested type 7 even though no chunk holds it.
        EXPECT_TRUE( f.fluid.calls[ 0 ] == ( FluidCall{ 3, 256, 3, true, true, true } ) );

        // Without fluid and height map nothing else is touched.
        VoxelEditContext bare{ nullptr, nullptr, &f.chunks, nullptr };
        // Null flags are accepted too; the voxel is still written.
        placeGeneratedBlock( bare, 7u, at( 1u, 1u, 1u ), 1u );
        EXPECT_EQ( f.get( 1u, 1u, 1u ), 7u );
    }

    TEST( VoxelPlacement, ClearingCreatesTheChunkAndFreesTheFluidCell )
    {
        PlacementFixture f;
        worldgeneration::clearVoxel( f.context, at( 40u, 40u, 40u ), 0u );
        // Clearing a voxel in a missing chunk creates the chunk; with height flag 0 the height
        // listener is not told, but the fluid listener is.
        EXPECT_EQ( f.chunks.recordCount, 1u );
        EXPECT_NE( f.chunks.findChunk( getChunkIndex( at( 40u, 40u, 40u ) ) ), nullptr );
        // Written straight into the chunk, without notifications, to have something to clear.
        f.set( 41u, 40u, 40u, 9u );
        worldgeneration::clearVoxel( f.context, at( 41u, 40u, 40u ), 1u );
        EXPECT_EQ( f.get( 41u, 40u, 40u ), 0u );
        ASSERT_EQ( f.fluid.calls.size(), 2u );
        EXPECT_TRUE( f.fluid.calls[ 1 ] == ( FluidCall{ 41, 40, 40, false, false, false } ) );
        EXPECT_EQ( f.heights.indices, std::vector< VoxelIndex >{ at( 41u, 40u, 40u ) } );
    }

    TEST( VoxelPlacement, ShapesAreRotatedPlacedAndRemoved )
    {
        PlacementFixture f;
        const Vector3 runA[] = { { 0.0f, 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f, 0.0f }, { -20.0f, 0.0f, 0.0f, 0.0f } };
        const Vector3 runB[] = { { 0.0f, 1.0f, 0.0f, 0.0f } };
        // Each run is a block type, its offsets from the placement position and their count.
        const VoxelShapeRun runs[] = { { 7u, runA, 3u }, { 9u, runB, 1u } };
        const VoxelShape shape{ runs, 2u };
        // A quarter turn about y takes +x to -z.
        const float half = std::sqrt( 0.5f );
        const Quaternion quarter{ 0.0f, half, 0.0f, half };
        f.set( 10u, 10u, 10u, 3u );  // replaced
        // Offsets are rotated, added to the position and truncated: offset (1, 0, 0) turns into
        // (0, 0, -1) and lands at (10.2, 10.2, 9.2), voxel (10, 10, 9).
        EXPECT_TRUE( placeVoxelShape( f.context, shape, Vector3{ 10.2f, 10.2f, 10.2f, 0.0f }, quarter, 0u, 0u ) );
        // Shape placement overwrites the occupied voxel, unlike placeGeneratedBlock.
        EXPECT_EQ( f.get( 10u, 10u, 10u ), 7u );
        EXPECT_EQ( f.get( 10u, 10u, 9u ), 7u );
        EXPECT_EQ( f.get( 11u, 10u, 10u ), 0u );
        // Offset (0, 1, 0) lies on the rotation axis and is unchanged.
        EXPECT_EQ( f.get( 10u, 11u, 10u ), 9u );
        // The offset at x -20 lies outside the voxel space and is skipped.
        EXPECT_EQ( f.chunks.recordCount, 1u );

        // Remove-only clears what is occupied and creates nothing.
        const Vector3 far[] = { { 0.0f, 0.0f, 0.0f, 0.0f }, { 100.0f, 100.0f, 100.0f, 0.0f } };
        const VoxelShapeRun removal[] = { { 7u, far, 2u } };
        // Removal clears (10, 11, 10) though it holds type 9 and the run names 7; the offset at
        // 100 falls in a chunk that does not exist, and none is made.
        EXPECT_TRUE( placeVoxelShape( f.context, VoxelShape{ removal, 1u }, Vector3{ 10.0f, 11.0f, 10.0f, 0.0f },
                                      Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, 0u, 1u ) );
        EXPECT_EQ( f.get( 10u, 11u, 10u ), 0u );
        EXPECT_EQ( f.get( 10u, 10u, 10u ), 7u );
        EXPECT_EQ( f.chunks.recordCount, 1u );
        // An empty shape is still reported as done.
        EXPECT_TRUE( placeVoxelShape( f.context, VoxelShape{ nullptr, 0u }, Vector3{}, quarter, 0u, 0u ) );
    }

    TEST( VoxelPlacement, BlocksOnARunningIslandFollowTheRules )
    {
        struct World : IslandVoxelWriter
        {
            // Refuses user 2 always, and every user while allow is false; each question is
            // recorded.
            bool canAddVoxelAt( VoxelIndex index, uint16_t user ) override
            {
                asked.push_back( index );
                return allow && user != 2u;
            }
            // Records the index and then the block type, two entries per write.
            void setVoxel( uint8_t blockType, VoxelIndex index ) override
            {
                written.push_back( index );
                written.push_back( blockType );
            }
            bool allow = true;
            std::vector< uint32_t > asked;
            std::vector< uint32_t > written;
        };
        PlacementFixture f;
        World world;
        // The voxel goes through the island writer rather than the chunks, followed by one fluid
        // and one height notification.
        setBlockAtIndex( &world, f.context, 7u, at( 1u, 2u, 3u ), 0u );
        EXPECT_EQ( world.written, ( std::vector< uint32_t >{ at( 1u, 2u, 3u ), 7u } ) );
        ASSERT_EQ( f.fluid.calls.size(), 1u );
        EXPECT_TRUE( f.fluid.calls[ 0 ] == ( FluidCall{ 1, 2, 3, true, true, true } ) );
        EXPECT_EQ( f.heights.indices.size(), 1u );

        // A refusal is silent and changes nothing.
        setBlockAtIndex( &world, f.context, 7u, at( 1u, 2u, 4u ), 2u );
        world.allow = false;
        setBlockAtIndex( &world, f.context, 7u, at( 1u, 2u, 5u ), 0xffffu );
        // Each call asks first, so three questions but only the first write.
        EXPECT_EQ( world.asked.size(), 3u );
        EXPECT_EQ( world.written.size(), 2u );
        EXPECT_EQ( f.fluid.calls.size(), 1u );
        EXPECT_EQ( f.heights.indices.size(), 1u );
    }
}  // namespace quor::test

namespace quor::test
{
    TEST( VoxelPlacement, GrowFootprintIsTheFirstWorldBlockingConfiguration )
    {
        const int first = 1;
        const int second = 2;
        ComponentDeclaration declarations[] = { { &first, 0x12345678u, "Other" },
                                                { &first, ComponentConfigList::WorldBlockingInitDataSignatureCrc, "A" },
                                                { &second, ComponentConfigList::WorldBlockingInitDataSignatureCrc, "B" } };
        // Matching is by signature CRC and the first match wins: A and B both match, and A's
        // config pointer is returned.
        EXPECT_EQ( ComponentConfigList::findGrowFootprintConfig( { declarations, 3u } ), &first );
        // The first entry alone has another CRC, so there is no match.
        EXPECT_EQ( ComponentConfigList::findGrowFootprintConfig( { declarations, 1u } ), nullptr );
        EXPECT_EQ( ComponentConfigList::findGrowFootprintConfig( { nullptr, 0u } ), nullptr );
    }
}  // namespace quor::test

namespace quor::test
{
    namespace
    {
        // Cells of a small box: levels, and cells that hold no fluid.
        struct FakeLevels : VoxelFluidLevels
        {
            // Two columns in x, eight cells high, one deep.
            bool canHoldFluid( uint32_t x, uint32_t y, uint32_t z ) override { return !blocked[ x ][ y ][ z ]; }
            uint8_t getLevel( uint32_t x, uint32_t y, uint32_t z ) override { return levels[ x ][ y ][ z ]; }
            void setLevel( uint32_t x, uint32_t y, uint32_t z, uint8_t level ) override { levels[ x ][ y ][ z ] = level; }
            void markBlobChanged( uint32_t, uint32_t, uint32_t ) override { ++changed; }
            uint8_t levels[ 2 ][ 8 ][ 1 ] = {};
            bool blocked[ 2 ][ 8 ][ 1 ] = {};
            uint32_t changed = 0u;
        };
    }  // namespace

    TEST( FluidPouring, FillsColumnsUpwardFromTheirHeight )
    {
        const uint8_t heights[ 2 ] = { 3u, 0u };
        // Box at origin (0, 0) spanning 2 x 8 x 1, with one start height per x column.
        const FluidPourBox box{ 0u, 0u, 2u, 8u, 1u, heights };
        {
            FakeLevels cells;
            pourFluidAboveHeights( &cells, box, 1.5f );  // one cell at most
            // Column 0 starts at its height, cell 3, and a full cell holds 127.
            EXPECT_EQ( cells.levels[ 0 ][ 3 ][ 0 ], 127u );
            EXPECT_EQ( cells.levels[ 0 ][ 4 ][ 0 ], 0u );
            EXPECT_EQ( cells.levels[ 1 ][ 0 ][ 0 ], 0u );  // a column of height 0 gets nothing
            // One change is marked; only column 0 received fluid.
            EXPECT_EQ( cells.changed, 1u );
        }
        {
            // A part-full cell takes what it has room for; the rest goes to the cell above.
            FakeLevels cells;
            cells.levels[ 0 ][ 3 ][ 0 ] = 100u;
            pourFluidAboveHeights( &cells, box, 0.6f );
            EXPECT_EQ( cells.levels[ 0 ][ 3 ][ 0 ], 127u );
            EXPECT_EQ( cells.levels[ 0 ][ 4 ][ 0 ], 49u );  // 0.6 x 127 = 76.2 levels, 27 of them below
            EXPECT_EQ( cells.levels[ 0 ][ 5 ][ 0 ], 0u );
        }
        {
            // A cell that holds no fluid ends the column; nothing is poured for no amount or not a number.
            FakeLevels cells;
            cells.levels[ 0 ][ 3 ][ 0 ] = 100u;
            cells.blocked[ 0 ][ 4 ][ 0 ] = true;
            // 27 levels top up cell 3, and the blocked cell 4 stops the rest.
            pourFluidAboveHeights( &cells, box, 1.0f );
            EXPECT_EQ( cells.levels[ 0 ][ 3 ][ 0 ], 127u );
            EXPECT_EQ( cells.levels[ 0 ][ 5 ][ 0 ], 0u );
            FakeLevels dry;
            pourFluidAboveHeights( &dry, box, -1.0f );
            pourFluidAboveHeights( &dry, box, std::nanf( "" ) );
            // Neither a negative amount nor NaN marks any change.
            EXPECT_EQ( dry.changed, 0u );
        }
    }
}  // namespace quor::test

namespace quor::test
{
    // Readers that keep what they derived from voxels (an enemy's movement mesh) rely on the revision advancing with
    // every write, and only then.
    TEST( VoxelPlacement, TheVoxelRevisionAdvancesWithEveryWrite )
    {
        // Reuses the placement fixture from the unnamed namespace above.
        PlacementFixture fixture;
        const VoxelIndex index = at( 5u, 6u, 7u );
        // Made beforehand because creating a chunk advances the revision too, so the next check
        // sees the write alone.
        ASSERT_NE( fixture.chunks.getOrCreateChunk( getChunkIndex( index ) ), nullptr );
        uint64_t before = fixture.chunks.voxelRevision;
        placeGeneratedBlock( fixture.context, 7u, index, 0u );
        EXPECT_GT( fixture.chunks.voxelRevision, before );

        before = fixture.chunks.voxelRevision;
        placeGeneratedBlock( fixture.context, 9u, index, 0u );  // a filled voxel is kept
        // Writing into a filled voxel keeps it and leaves the revision alone.
        EXPECT_EQ( fixture.chunks.voxelRevision, before );
        EXPECT_EQ( fixture.get( 5u, 6u, 7u ), 7u );

        worldgeneration::clearVoxel( fixture.context, index, 0u );
        EXPECT_GT( fixture.chunks.voxelRevision, before );

        before = fixture.chunks.voxelRevision;
        ASSERT_NE( fixture.chunks.getOrCreateChunk( getChunkIndex( at( 100u, 6u, 7u ) ) ), nullptr );  // a new chunk
        EXPECT_GT( fixture.chunks.voxelRevision, before );
        before = fixture.chunks.voxelRevision;
        fixture.chunks.reset();
        // Resetting the chunks advances it as well.
        EXPECT_GT( fixture.chunks.voxelRevision, before );
    }
}  // namespace quor::test
