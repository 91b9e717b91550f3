/*
 * Checks how DistanceGrid arrays are sized, reused and freed through a RecordingAllocator. The
 * allocator's live count and injected failures show who owns each array after every call.
 * Rasterization is checked at cell centres against a double-precision distance to the nearest
 * segment and against the expected winding inside a counter-clockwise square. The
 * four-cells-at-a-time rasterizer must match the scalar one within the error of a
 * reciprocal-square-root estimate.
 */
#include "math/sources/global/distance_grid.h"

#include "testsupport/sources/global/test_allocator.h"
#include "math_test_helpers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Squared distance and winding reference in double precision.
        double referenceDistance( const Segment2d* pSegments, uint32_t count, double x, double y )
        {
            // 1e6 is a squared distance: with no segment it gives sqrt(1e6) = 1000, the same empty
            // distance the grid reports.
            double best = 1000000.0;
            for( uint32_t i = 0u; i < count; ++i )
            {
                const Segment2d& s = pSegments[ i ];
                const double dx = double( s.x1 ) - s.x0, dy = double( s.y1 ) - s.y0;
                const double squaredLength = dx * dx + dy * dy;
                // A zero-length segment uses t = 0, so its distance is measured to its start point
                // and 0/0 is avoided.
                double t = squaredLength > 0.0 ? ( ( x - s.x0 ) * dx + ( y - s.y0 ) * dy ) / squaredLength : 0.0;
                t = t < 0.0 ? 0.0 : ( t > 1.0 ? 1.0 : t );
                const double ex = x - ( s.x0 + t * dx ), ey = y - ( s.y0 + t * dy );
                best = std::min( best, ex * ex + ey * ey );
            }
            return std::sqrt( best );
        }

        // A closed polygon: cells inside get a non-zero winding count.
        std::vector< Segment2d > square( float x0, float y0, float x1, float y1 )
        {
            // Bottom edge left to right, right edge up, top edge right to left, left edge down:
            // counter-clockwise with y increasing upward.
            return { { x0, y0, x1, y0 }, { x1, y0, x1, y1 }, { x1, y1, x0, y1 }, { x0, y1, x0, y0 } };
        }
    }

    TEST( DistanceGrid, ResizeKeepsArraysWhenTheNewSizeFits )
    {
        test::RecordingAllocator allocator;
        DistanceGrid grid = {};
        // A stride of 0 makes the row stride equal the width. The two live allocations are the
        // distance array and the winding array, each 16-byte aligned and zero-filled.
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &grid, 5u, 4u, 0u ) );
        EXPECT_EQ( 5u, grid.rowStride );
        EXPECT_EQ( 2u, allocator.getLiveCount() );
        EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( grid.pDistances ) % 16u );
        EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( grid.pWindingCounts ) % 16u );
        for( uint32_t i = 0u; i < 20u; ++i )
        {
            EXPECT_EQ( 0.0f, grid.pDistances[ i ] );
            EXPECT_EQ( 0, grid.pWindingCounts[ i ] );
        }

        float* const pDistances = grid.pDistances;
        // 3 x 2 cells with stride 4 need 8 cells, which fit in the existing 20, so the distance
        // array keeps its address.
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &grid, 3u, 2u, 4u ) );
        EXPECT_EQ( pDistances, grid.pDistances );
        EXPECT_EQ( 3u, grid.width );
        EXPECT_EQ( 4u, grid.rowStride );

        // 64 cells do not fit in 20, so new arrays are taken and the old ones freed: the live
        // count stays 2 and the new cells are zero.
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &grid, 8u, 8u, 0u ) );
        EXPECT_EQ( 2u, allocator.getLiveCount() );
        EXPECT_EQ( 8u, grid.rowStride );
        for( uint32_t i = 0u; i < 64u; ++i )
        {
            EXPECT_EQ( 0.0f, grid.pDistances[ i ] );
        }

        // Destroying frees both arrays and resets the pointers and sizes.
        destroyDistanceGrid( &allocator, &grid );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        EXPECT_EQ( nullptr, grid.pDistances );
        EXPECT_EQ( 0u, grid.width );
    }

    TEST( DistanceGrid, RowsShorterThanTheWidthAreRefused )
    {
        test::RecordingAllocator allocator;
        DistanceGrid grid = {};
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &grid, 4u, 4u, 0u ) );
        // A stride of 3 is shorter than the width of 4, so the resize is refused and the grid
        // keeps its previous stride and height.
        EXPECT_FALSE( resizeDistanceGrid( &allocator, &grid, 4u, 2u, 3u ) );
        EXPECT_EQ( 4u, grid.rowStride );
        EXPECT_EQ( 4u, grid.height );
        destroyDistanceGrid( &allocator, &grid );
    }

    TEST( DistanceGrid, FailedAllocationLeavesAnEmptyGrid )
    {
        test::RecordingAllocator allocator;
        DistanceGrid grid = {};
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &grid, 4u, 4u, 0u ) );
        // The first new array succeeds and the second fails. After the failure neither the new nor
        // the old arrays remain live, and the grid is empty.
        allocator.failAfter = int64_t( allocator.allocations.size() ) + 1;  // the second array fails
        EXPECT_FALSE( resizeDistanceGrid( &allocator, &grid, 16u, 16u, 0u ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        EXPECT_EQ( nullptr, grid.pDistances );
        EXPECT_EQ( nullptr, grid.pWindingCounts );
        EXPECT_EQ( 0u, grid.width );
        EXPECT_EQ( 0u, grid.height );
        // A later small resize takes new arrays instead of reusing none.
        allocator.failAfter = -1;
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &grid, 2u, 2u, 0u ) );
        ASSERT_NE( nullptr, grid.pDistances );
        destroyDistanceGrid( &allocator, &grid );
    }

    TEST( DistanceGrid, DistancesAndWindingCountsOfASquare )
    {
        test::RecordingAllocator allocator;
        DistanceGrid grid = {};
        // 10 x 7 cells with a stride of 12, so columns 10 and 11 of each row are padding.
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &grid, 10u, 7u, 12u ) );
        std::vector< Segment2d > segments = square( 2.0f, 1.0f, 7.0f, 5.0f );
        // The reference measures distance to this point as well, and the expected winding around
        // it stays 0.
        segments.push_back( Segment2d{ 9.0f, 6.0f, 9.0f, 6.0f } );  // a point

        rasterizeDistanceGrid( &grid, segments.data(), uint32_t( segments.size() ) );
        for( uint32_t row = 0u; row < grid.height; ++row )
        {
            for( uint32_t column = 0u; column < grid.width; ++column )
            {
                // Cells are sampled at their centres. For example, column 2 row 1 is (2.5, 1.5),
                // which lies inside the square.
                const double x = column + 0.5, y = row + 0.5;
                const uint32_t index = row * grid.rowStride + column;
                EXPECT_NEAR( referenceDistance( segments.data(), uint32_t( segments.size() ), x, y ),
                             grid.pDistances[ index ], 1e-5 );
                const bool inside = x > 2.0 && x < 7.0 && y > 1.0 && y < 5.0;
                // The square runs counter-clockwise: its right edge goes up (-1) and its left edge down (+1).
                EXPECT_EQ( inside ? 1 : 0, grid.pWindingCounts[ index ] ) << column << "," << row;
            }
            // Padding cells hold the empty distance.
            EXPECT_EQ( 1000.0f, grid.pDistances[ row * grid.rowStride + 11u ] );
        }

        // With no segments every cell is far away.
        rasterizeDistanceGrid( &grid, nullptr, 0u );
        EXPECT_EQ( 1000.0f, grid.pDistances[ 0 ] );
        EXPECT_EQ( 0, grid.pWindingCounts[ 40 ] );
        destroyDistanceGrid( &allocator, &grid );
    }

    TEST( DistanceGrid, FourCellsAtATimeAgreesWithinTheEstimate )
    {
        test::RecordingAllocator allocator;
        DistanceGrid scalar = {};
        DistanceGrid fourCells = {};
        // A width of 13 is not a multiple of four, so each row ends in a partial group of cells.
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &scalar, 13u, 9u, 0u ) );
        ASSERT_TRUE( resizeDistanceGrid( &allocator, &fourCells, 13u, 9u, 0u ) );
        test::Random random( 103u );
        std::vector< Segment2d > segments;
        for( int i = 0; i < 7; ++i )
        {
            // Endpoints range past the 13 x 9 grid on every side, so some segments reach outside
            // it.
            segments.push_back( Segment2d{ random.uniform( -2, 15 ), random.uniform( -2, 11 ), random.uniform( -2, 15 ),
                                           random.uniform( -2, 11 ) } );
        }
        rasterizeDistanceGrid( &scalar, segments.data(), uint32_t( segments.size() ) );
        rasterizeDistanceGridFourCells( &fourCells, segments.data(), uint32_t( segments.size() ) );
        for( uint32_t i = 0u; i < 13u * 9u; ++i )
        {
            // The reciprocal of the reciprocal square-root estimate carries about 2 x 12 bits of error.
            EXPECT_NEAR( scalar.pDistances[ i ], fourCells.pDistances[ i ], 1e-3 * ( scalar.pDistances[ i ] + 1e-3 ) ) << i;
            EXPECT_EQ( scalar.pWindingCounts[ i ], fourCells.pWindingCounts[ i ] ) << i;
        }
        destroyDistanceGrid( &allocator, &scalar );
        destroyDistanceGrid( &allocator, &fourCells );
    }
}
