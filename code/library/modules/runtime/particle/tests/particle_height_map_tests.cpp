/*
 * Tests the particle height map: the shared empty map answers the default height -1000 for any
 * point, NaN included. A created map answers the sample of the grid cell holding (x, z), found by
 * subtracting the origin, scaling by the inverse cell size and truncating toward zero, and the
 * default for points off the grid. Clearing sets the samples to zero. Creation makes a zeroed
 * header block and a samples block, and frees the header when the samples allocation fails.
 */
#include "particle/sources/global/particle_height_map.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <limits>

namespace quor
{
    TEST( ParticleHeightMapTest, TheEmptyMapAnswersTheDefaultEverywhere )
    {
        const ParticleHeightMap* pEmpty = getEmptyParticleHeightMap();
        const float points[][ 2 ] = { { 0.0f, 0.0f },
                                      { -0.5f, 0.5f },
                                      { 1e9f, -1e9f },
                                      { std::numeric_limits< float >::quiet_NaN(), 0.0f } };
        for( const auto& point : points )
        {
            EXPECT_EQ( -1000.0f, sampleParticleHeightMap( pEmpty, point[ 0 ], point[ 1 ] ) );
        }
    }

    TEST( ParticleHeightMapTest, TheCellHoldingThePointDecidesAndIndicesAreTruncated )
    {
        test::RecordingAllocator allocator;
        // A 4 by 4 grid of cells one unit wide along x and z.
        ParticleHeightMap* pMap = createParticleHeightMap( &allocator, 4u, 4u, 1.0f, 1.0f );
        ASSERT_NE( nullptr, pMap );
        for( uint32_t index = 0u; index < 16u; ++index )
        {
            pMap->pSamples[ index ] = float( index );  // sample (ix, iz) = ix + 4 iz
        }
        struct Case
        {
            float x;
            float z;
            float expected;
        };
        const float outside = -1000.0f;
        // Truncation toward zero puts the strip between -1 and 0 in cell 0: (-0.5, -0.5) gives
        // sample 0, but -1.0 gives index -1, which is off the grid. (1.5, 2.5) gives ix 1 and iz
        // 2, so 1 + 4 * 2 = 9. A coordinate of 4.0 gives index 4, past the last index 3.
        const Case cases[] = {
            { 3.9f, 3.9f, 15.0f },  { 4.0f, 0.0f, outside }, { -0.5f, -0.5f, 0.0f },  { -1.0f, 0.0f, outside },
            { 1.5f, 2.5f, 9.0f },   { 0.0f, 4.0f, outside }, { -0.99f, 3.0f, 12.0f }, { 3e9f, 0.0f, outside },
            { std::numeric_limits< float >::quiet_NaN(), 0.0f, outside },
        };
        for( const Case& entry : cases )
        {
            EXPECT_EQ( entry.expected, sampleParticleHeightMap( pMap, entry.x, entry.z ) ) << entry.x << ", " << entry.z;
        }
        // The origin moves the grid; cells of 0.5 along z.
        pMap->origin[ 0 ] = 10.0f;
        pMap->origin[ 1 ] = 99.0f;  // not used
        pMap->origin[ 2 ] = -2.0f;
        // Both fields are set, though the expected results below follow from the inverse: (-0.6 +
        // 2) * 2 = 2.8.
        pMap->cellSize[ 1 ] = 0.5f;
        pMap->inverseCellSize[ 1 ] = 2.0f;
        // ix = trunc(1.2) = 1, iz = trunc(2.8) = 2.
        EXPECT_EQ( 9.0f, sampleParticleHeightMap( pMap, 11.2f, -0.6f ) );
        // (9 - 10) * 1 = -1, so ix falls before the grid.
        EXPECT_EQ( outside, sampleParticleHeightMap( pMap, 9.0f, -2.0f ) );
        clearParticleHeightMap( pMap );
        // Clearing writes zero to the samples, not the default height, so the point inside the
        // grid now answers 0.
        EXPECT_EQ( 0.0f, sampleParticleHeightMap( pMap, 11.2f, -0.6f ) );
        destroyParticleHeightMap( &allocator, pMap );
    }

    TEST( ParticleHeightMapTest, CreationNamesItsBlocksAndLeavesNothingWhenTheSamplesFail )
    {
        test::RecordingAllocator allocator;
        ParticleHeightMap* pMap = createParticleHeightMap( &allocator, 8u, 2u, 0.25f, 2.0f );
        ASSERT_NE( nullptr, pMap );
        ASSERT_EQ( 2u, allocator.allocations.size() );
        EXPECT_EQ( "new:ParticleHeightMap", allocator.allocations[ 0 ].name );
        EXPECT_EQ( 8u, allocator.allocations[ 0 ].alignment );
        EXPECT_NE( 0u, allocator.allocations[ 0 ].flags & AllocationFlag_Zero );
        EXPECT_EQ( "ParticleHeightMap", allocator.allocations[ 1 ].name );
        // 8 * 2 samples of 4-byte floats make 64 bytes.
        EXPECT_EQ( 64u, allocator.allocations[ 1 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 1 ].alignment );
        // The samples block is requested without the zero flag.
        EXPECT_EQ( 0u, allocator.allocations[ 1 ].flags & AllocationFlag_Zero );
        // The inverses are 1 / 0.25 = 4 and 1 / 2.0 = 0.5.
        EXPECT_EQ( 4.0f, pMap->inverseCellSize[ 0 ] );
        EXPECT_EQ( 0.5f, pMap->inverseCellSize[ 1 ] );
        EXPECT_EQ( 0.0f, pMap->origin[ 0 ] );
        EXPECT_EQ( -1000.0f, pMap->defaultHeight );
        destroyParticleHeightMap( &allocator, pMap );

        // failAfter is set one past the allocations already recorded, so the next creation's
        // header allocation succeeds and its samples allocation fails.
        allocator.failAfter = int64_t( allocator.allocations.size() ) + 1;
        EXPECT_EQ( nullptr, createParticleHeightMap( &allocator, 8u, 2u, 1.0f, 1.0f ) );
        // A live count of zero shows the header block was freed when creation failed.
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }
}  // namespace quor
