/*
 * Tests VoxelHeightMap, which keeps one byte height per x/z column of a chunk box, a histogram of
 * those heights with a cached list of the most frequent ones, and the lowest and highest heights
 * seen. Columns change either directly through setHeight or by recomputation from the chunk data,
 * after a single voxel edit or when a whole chunk record is scanned. The fixture builds the chunks
 * through ChunkFixture and keeps map and voxels in step by writing a voxel first and notifying the
 * map after.
 */
#include "vx_world/sources/global/voxel_height_map.h"

#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

namespace quor::test
{
    namespace
    {
        struct HeightMapFixture : ChunkFixture
        {
            VoxelHeightMap* pMap;

            explicit HeightMapFixture( const IslandSize& size, bool histogram = true ) : ChunkFixture( size )
            {
                // The map spans the chunk box's x and z extent; with histogram false, the
                // histogram counts and the top list stay empty, as the last test checks.
                pMap = VoxelHeightMap::create( &allocator, chunks.boxMin, chunks.boxMax, histogram );
                EXPECT_NE( pMap, nullptr );
            }
            // Destroyed with the same allocator that created it.
            ~HeightMapFixture() { VoxelHeightMap::destroy( &allocator, pMap ); }

            void change( uint32_t x, uint32_t y, uint32_t z, uint8_t value )
            {
                set( x, y, z, value );
                // The map is notified after the write, so the column is recomputed from the value
                // just stored.
                pMap->onVoxelChanged( &chunks, encodeVoxelMortonIndexInteger( x, y, z ) );
            }
        };
    }  // namespace

    TEST( VoxelHeightMap, AFreshMapHoldsEveryColumnAtZero )
    {
        HeightMapFixture f( IslandSize{ 512u, 256u, 512u } );
        EXPECT_EQ( f.pMap->getWidth(), 512u );
        EXPECT_EQ( f.pMap->getDepth(), 512u );
        // The range starts inverted, minimum 255 above maximum 0, so the first height seen sets
        // both ends.
        EXPECT_EQ( f.pMap->getMinHeight(), 255u );
        EXPECT_EQ( f.pMap->getMaxHeight(), 0u );
        // 512 x 512 = 262144 columns, all counted at height 0.
        EXPECT_EQ( f.pMap->getHistogramCount( 0u ), 262144u );
        VoxelHeightCount top[ VoxelHeightTopCount ] = {};
        // Height 0 is not listed, so a map of empty columns has an empty top list.
        EXPECT_EQ( f.pMap->getHistogram( top ), 0u );
    }

    TEST( VoxelHeightMap, SettingHeightsKeepsTheHistogramAndTheRange )
    {
        HeightMapFixture f( IslandSize{ 64u, 128u, 64u } );
        f.pMap->setHeight( 3u, 4u, 20u );
        EXPECT_EQ( f.pMap->getHeight( 3u, 4u ), 20u );
        EXPECT_EQ( f.pMap->getHistogramCount( 20u ), 1u );
        EXPECT_EQ( f.pMap->getHistogramCount( 0u ), 64u * 64u - 1u );
        // Setting the same height again moves no count.
        f.pMap->setHeight( 3u, 4u, 20u );
        EXPECT_EQ( f.pMap->getHistogramCount( 20u ), 1u );
        f.pMap->setHeight( 3u, 4u, 0u );
        EXPECT_EQ( f.pMap->getHistogramCount( 20u ), 0u );
        EXPECT_EQ( f.pMap->getHistogramCount( 0u ), 64u * 64u );
        // The range only widens: going back to 0 lowers the minimum but leaves the maximum at 20.
        EXPECT_EQ( f.pMap->getMinHeight(), 0u );
        EXPECT_EQ( f.pMap->getMaxHeight(), 20u );
        // A reset keeps the range.
        f.pMap->reset( f.chunks.boxMin, f.chunks.boxMax );
        EXPECT_EQ( f.pMap->getHeight( 3u, 4u ), 0u );
        EXPECT_EQ( f.pMap->getMaxHeight(), 20u );
    }

    TEST( VoxelHeightMap, TheTopListHoldsTheTenMostFrequentHeights )
    {
        HeightMapFixture f( IslandSize{ 128u, 128u, 128u } );
        // Height h + 1 on h + 1 columns for h = 0..10: eleven heights of distinct counts.
        uint32_t x = 0u;
        // Height h x 3 goes on h columns, laid out row by row across x: height 33 on eleven
        // columns ranks first, height 6 on two columns tenth, and height 3 with one column is the
        // eleventh and left out.
        for( uint32_t h = 1u; h <= 11u; ++h )
        {
            for( uint32_t n = 0u; n < h; ++n, ++x )
            {
                f.pMap->setHeight( x % 128u, x / 128u, uint8_t( h * 3u ) );
            }
        }
        VoxelHeightCount top[ VoxelHeightTopCount ] = {};
        ASSERT_EQ( f.pMap->getHistogram( top ), 10u );
        for( uint32_t i = 0u; i < 10u; ++i )
        {
            EXPECT_EQ( top[ i ].height, ( 11u - i ) * 3u );
            EXPECT_EQ( top[ i ].count, 11u - i );
        }
        // Cached until a height changes.
        f.pMap->setHeight( 127u, 127u, 3u );
        f.pMap->setHeight( 126u, 127u, 3u );
        // The list is rebuilt because setHeight changed two columns.
        ASSERT_EQ( f.pMap->getHistogram( top ), 10u );
        // Height 3 now has three columns and pushes height 6 (two) out; equal counts keep the visiting order.
        EXPECT_EQ( top[ 8 ].count, 3u );
        EXPECT_EQ( top[ 9 ].count, 3u );
        // Heights 9 and 3, with three columns each, share the last two places.
        EXPECT_EQ( top[ 8 ].height + top[ 9 ].height, 12u );
    }

    TEST( VoxelHeightMap, VoxelChangesRecomputeTheColumn )
    {
        HeightMapFixture f( IslandSize{ 64u, 256u, 64u } );
        f.change( 5u, 10u, 6u, 245u );
        // Height is one above the highest voxel that counts: block 245 at y 10 gives 11.
        EXPECT_EQ( f.pMap->getHeight( 5u, 6u ), 11u );
        for( uint8_t passable : { uint8_t( 244u ), uint8_t( 252u ), uint8_t( 254u ) } )
        {
            f.change( 7u, 20u, 7u, passable );
            // Block types 244, 252 and 254 do not raise the column.
            EXPECT_EQ( f.pMap->getHeight( 7u, 7u ), 0u ) << int( passable );
        }
        // Heights are bytes: the top layer saturates instead of wrapping to 0.
        f.change( 9u, 255u, 9u, 1u );
        EXPECT_EQ( f.pMap->getHeight( 9u, 9u ), 255u );
        EXPECT_EQ( f.pMap->getMaxHeight(), 255u );
        // Removing the block drops the column to what lies below it.
        f.change( 9u, 100u, 9u, 1u );
        f.change( 9u, 255u, 9u, 0u );
        // The column falls to one above the block left at y 100, and its histogram count moves
        // from 255 to 101.
        EXPECT_EQ( f.pMap->getHeight( 9u, 9u ), 101u );
        EXPECT_EQ( f.pMap->getHistogramCount( 255u ), 0u );
        EXPECT_EQ( f.pMap->getHistogramCount( 101u ), 1u );
        // Outside the map, and no voxel at all, change nothing.
        f.pMap->onVoxelChanged( &f.chunks, encodeVoxelMortonIndexInteger( 100u, 5u, 5u ) );
        f.pMap->onVoxelChanged( &f.chunks, InvalidVoxelIndex );
        // Only columns (5, 6) and (9, 9) are above 0; column (7, 7) went back to 0 after each
        // passable write.
        EXPECT_EQ( f.pMap->getHistogramCount( 0u ) + 2u, 64u * 64u );
    }

    TEST( VoxelHeightMap, FillingFromChunksTakesTheHighestVoxelThatHoldsSomething )
    {
        HeightMapFixture f( IslandSize{ 64u, 64u, 64u } );
        f.set( 1u, 3u, 2u, 1u );
        f.set( 1u, 40u, 2u, 244u );   // does not raise the surface
        f.set( 4u, 40u, 4u, 250u );
        f.set( 33u, 63u, 33u, 12u );
        // The voxels were written without notifying the map, so heights appear only once each
        // chunk record is scanned.
        for( uint64_t i = 0u; i < f.chunks.recordCount; ++i )
        {
            f.pMap->fillFromChunk( &f.chunks.pRecords[ i ] );
        }
        EXPECT_EQ( f.pMap->getHeight( 1u, 2u ), 4u );
        EXPECT_EQ( f.pMap->getHeight( 4u, 4u ), 41u );
        // A voxel at y 63, the box's top layer, gives 64; this column lies in a different chunk
        // from the others.
        EXPECT_EQ( f.pMap->getHeight( 33u, 33u ), 64u );
        EXPECT_EQ( f.pMap->getHeight( 0u, 0u ), 0u );
    }

    TEST( VoxelHeightMap, WithoutAHistogramNothingIsListed )
    {
        HeightMapFixture f( IslandSize{ 32u, 32u, 32u }, false );
        f.pMap->setHeight( 1u, 1u, 5u );
        VoxelHeightCount top[ VoxelHeightTopCount ] = {};
        EXPECT_EQ( f.pMap->getHistogram( top ), 0u );
        // Without a histogram even the height-0 count stays 0.
        EXPECT_EQ( f.pMap->getHistogramCount( 0u ), 0u );
    }
}  // namespace quor::test
