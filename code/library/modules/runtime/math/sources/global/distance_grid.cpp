/*
 * Fills a grid with each cell centre's distance to the nearest of a set of 2-D segments and with a
 * winding count, by testing every cell against every segment. resizeDistanceGrid must supply the
 * arrays before either rasterizer runs. Each rasterizer resets every entry, keeps the minimum
 * squared distance per cell, adds the windings, and only then takes square roots, so the distance
 * array holds squared values until that last pass. The four-cell path shares the reset and winding
 * passes with the scalar one and, without SSE, simply calls it.
 */
#include "math/sources/global/distance_grid.h"
#include "math/sources/global/scalar.h"

#include <cmath>

#if defined( __SSE__ )
#include <xmmintrin.h>
#endif

namespace quor
{
    namespace
    {
        // Squared, so a cell with no segment ends at sqrt( 1000000 ) = 1000 after the final pass;
        // it is also the starting value of every minimum.
        constexpr float FarSquaredDistance = 1000000.0f;

        // Includes the padding entries between width and rowStride. The product is taken in 64
        // bits because 65536 rows of 65536 entries would wrap a 32-bit product to 0.
        uint64_t entryCount( const DistanceGrid* pGrid )
        {
            return uint64_t( pGrid->rowStride ) * pGrid->height;
        }

        // The pointers are nulled after freeing so that later code sees the grid as having no
        // arrays.
        void freeArrays( MemoryAllocator* pAllocator, DistanceGrid* pGrid )
        {
            MemoryAllocator::freeIfSet( pAllocator, pGrid->pDistances );
            MemoryAllocator::freeIfSet( pAllocator, pGrid->pWindingCounts );
            pGrid->pDistances = nullptr;
            pGrid->pWindingCounts = nullptr;
        }

        // Needed before each rasterization: the distance pass takes minima against the stored
        // value and the winding pass adds onto it, so contents from an earlier run or a kept
        // allocation would otherwise leak in.
        void resetCells( DistanceGrid* pGrid )
        {
            const uint64_t count = entryCount( pGrid );
            for( uint64_t i = 0u; i < count; ++i )
            {
                pGrid->pDistances[ i ] = FarSquaredDistance;
                pGrid->pWindingCounts[ i ] = 0;
            }
        }

        // Projects the point onto the segment, clamps the parameter to [0, 1] and measures to that
        // nearest point. Example: segment ( 0, 0 )-( 2, 0 ) and point ( 1.5, 1 ) give projection
        // 3, t = 3 / 4 = 0.75, nearest ( 1.5, 0 ) and squared distance 1.
        float squaredDistanceToSegment( const Segment2d& segment, float x, float y )
        {
            const float dx = segment.x1 - segment.x0;
            const float dy = segment.y1 - segment.y0;
            // A zero-length segment divides 0 by 0; the clamp turns that NaN into its start point.
            const float projection = ( x - segment.x0 ) * dx + ( y - segment.y0 ) * dy;
            const float t = clampParameter( projection / ( dx * dx + dy * dy ) );
            const float nearestX = segment.x0 + t * dx;
            const float nearestY = segment.y0 + t * dy;
            return ( x - nearestX ) * ( x - nearestX ) + ( y - nearestY ) * ( y - nearestY );
        }

        // A crossing counts only when the row lies strictly between the ends' y values. Horizontal
        // segments therefore never count and never reach the division by y1 - y0, and a centre
        // exactly at an end's y adds nothing. Example: ( 1, 3 )-( 1, 0 ) against centre ( 2.5, 1.5
        // ): 0 < 1.5 < 3, the crossing is at x = 1 <= 2.5, and y0 >= y1, so the result is +1.
        int32_t windingOf( const Segment2d& segment, float x, float y )
        {
            const float lowY = segment.y0 < segment.y1 ? segment.y0 : segment.y1;
            const float highY = segment.y0 < segment.y1 ? segment.y1 : segment.y0;
            if( !( y > lowY && y < highY ) )
            {
                return 0;
            }
            const float lowX = segment.x0 < segment.x1 ? segment.x0 : segment.x1;
            // Centres at or left of the segment's leftmost end are rejected before the crossing is
            // computed.
            if( !( x > lowX ) )
            {
                return 0;
            }
            const float crossingX =
                segment.x0 + ( y - segment.y0 ) * ( segment.x1 - segment.x0 ) / ( segment.y1 - segment.y0 );
            if( !( x >= crossingX ) )
            {
                return 0;
            }
            return segment.y0 >= segment.y1 ? 1 : -1;
        }

        // Adds onto the counts, which resetCells must have zeroed first; the cost is width x
        // height x count tests.
        void accumulateWindings( DistanceGrid* pGrid, const Segment2d* pSegments, uint32_t count )
        {
            for( uint32_t row = 0u; row < pGrid->height; ++row )
            {
                const float y = float( row ) + 0.5f;
                int32_t* pWinding = pGrid->pWindingCounts + uint64_t( row ) * pGrid->rowStride;
                for( uint32_t column = 0u; column < pGrid->width; ++column )
                {
                    const float x = float( column ) + 0.5f;
                    for( uint32_t i = 0u; i < count; ++i )
                    {
                        pWinding[ column ] += windingOf( pSegments[ i ], x, y );
                    }
                }
            }
        }
    }

    bool resizeDistanceGrid( MemoryAllocator* pAllocator, DistanceGrid* pGrid, uint32_t width, uint32_t height,
                             uint32_t rowStride )
    {
        if( rowStride == 0u )
        {
            rowStride = width;
        }
        // Rows shorter than the width would make the last row run past the arrays.
        if( rowStride < width )
        {
            return false;
        }
        // All three sizes must fit, so rowStride x height never exceeds the entries already
        // allocated. The kept arrays are not cleared, and the grid records the smaller sizes, so a
        // later request larger than those sizes allocates anew.
        if( width <= pGrid->width && height <= pGrid->height && rowStride <= pGrid->rowStride )
        {
            pGrid->width = width;
            pGrid->height = height;
            pGrid->rowStride = rowStride;
            return true;
        }

        freeArrays( pAllocator, pGrid );
        // Size in bytes at 4 per entry, which holds for both float and int32_t, so one size serves
        // both arrays.
        const uint64_t size = uint64_t( rowStride ) * height * 4u;
        pGrid->pDistances = static_cast< float* >(
            pAllocator->allocate( size, 16u, AllocationFlag_Zero, "DistanceGrid::distances" ) );
        pGrid->pWindingCounts = static_cast< int32_t* >(
            pAllocator->allocate( size, 16u, AllocationFlag_Zero, "DistanceGrid::windingCounts" ) );
        if( pGrid->pDistances == nullptr || pGrid->pWindingCounts == nullptr )
        {
            // The sizes go with the arrays: a later smaller resize must not pass the fit test on null arrays.
            freeArrays( pAllocator, pGrid );
            pGrid->width = 0u;
            pGrid->height = 0u;
            pGrid->rowStride = 0u;
            return false;
        }
        pGrid->width = width;
        pGrid->height = height;
        pGrid->rowStride = rowStride;
        return true;
    }

    void destroyDistanceGrid( MemoryAllocator* pAllocator, DistanceGrid* pGrid )
    {
        // Frees both arrays and zeroes every field, so the grid can be resized again from empty.
        freeArrays( pAllocator, pGrid );
        *pGrid = DistanceGrid{};
    }

    void rasterizeDistanceGrid( DistanceGrid* pGrid, const Segment2d* pSegments, uint32_t count )
    {
        // Padding entries are reset too but never measured, so after the square roots they hold
        // 1000 and a winding of 0.
        resetCells( pGrid );
        for( uint32_t row = 0u; row < pGrid->height; ++row )
        {
            const float y = float( row ) + 0.5f;
            // Rows start rowStride entries apart; only the first width entries of each row are
            // measured.
            float* pDistance = pGrid->pDistances + uint64_t( row ) * pGrid->rowStride;
            for( uint32_t column = 0u; column < pGrid->width; ++column )
            {
                const float x = float( column ) + 0.5f;
                for( uint32_t i = 0u; i < count; ++i )
                {
                    const float squared = squaredDistanceToSegment( pSegments[ i ], x, y );
                    pDistance[ column ] = squared < pDistance[ column ] ? squared : pDistance[ column ];
                }
            }
        }
        accumulateWindings( pGrid, pSegments, count );
        // The square roots run last, over every entry, so that the minima above compare squared
        // distances only.
        const uint64_t entries = entryCount( pGrid );
        for( uint64_t i = 0u; i < entries; ++i )
        {
            pGrid->pDistances[ i ] = std::sqrt( pGrid->pDistances[ i ] );
        }
    }

    void rasterizeDistanceGridFourCells( DistanceGrid* pGrid, const Segment2d* pSegments, uint32_t count )
    {
#if defined( __SSE__ )
        // The reset still matters here: stored lanes overwrite every measured distance, but the
        // winding pass adds onto the counts and padding entries are never written.
        resetCells( pGrid );
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps( 1.0f );
        for( uint32_t row = 0u; row < pGrid->height; ++row )
        {
            const __m128 y = _mm_set1_ps( float( row ) + 0.5f );
            float* pDistance = pGrid->pDistances + uint64_t( row ) * pGrid->rowStride;
            // Steps four columns at a time; lanes past width are computed but not stored.
            for( uint32_t column = 0u; column < pGrid->width; column += 4u )
            {
                // _mm_set_ps takes its arguments from the highest lane down, so lane k holds
                // column + k + 0.5.
                const __m128 x = _mm_add_ps( _mm_set_ps( float( column + 3u ), float( column + 2u ),
                                                         float( column + 1u ), float( column ) ),
                                             _mm_set1_ps( 0.5f ) );
                __m128 best = _mm_set1_ps( FarSquaredDistance );
                for( uint32_t i = 0u; i < count; ++i )
                {
                    const Segment2d& segment = pSegments[ i ];
                    const float dx = segment.x1 - segment.x0;
                    const float dy = segment.y1 - segment.y0;
                    const __m128 x0 = _mm_set1_ps( segment.x0 );
                    const __m128 y0 = _mm_set1_ps( segment.y0 );
                    const __m128 deltaX = _mm_set1_ps( dx );
                    const __m128 deltaY = _mm_set1_ps( dy );
                    const __m128 offsetX = _mm_sub_ps( x, x0 );
                    const __m128 offsetY = _mm_sub_ps( y, y0 );
                    __m128 t = _mm_div_ps( _mm_add_ps( _mm_mul_ps( offsetX, deltaX ), _mm_mul_ps( offsetY, deltaY ) ),
                                           _mm_set1_ps( dx * dx + dy * dy ) );
                    // max( t, 0 ) with 0 as the second operand turns NaN into 0, like the scalar clamp.
                    t = _mm_min_ps( _mm_max_ps( t, zero ), one );
                    // offset - t x delta is the centre minus the nearest point on the segment, as
                    // in squaredDistanceToSegment.
                    const __m128 awayX = _mm_sub_ps( offsetX, _mm_mul_ps( t, deltaX ) );
                    const __m128 awayY = _mm_sub_ps( offsetY, _mm_mul_ps( t, deltaY ) );
                    const __m128 squared = _mm_add_ps( _mm_mul_ps( awayX, awayX ), _mm_mul_ps( awayY, awayY ) );
                    best = _mm_min_ps( best, squared );
                }
                alignas( 16 ) float lanes[ 4 ];
                _mm_store_ps( lanes, best );
                // Only the lanes inside the row are stored: for example, width 10 at column 8
                // stores 2 lanes.
                const uint32_t valid = pGrid->width - column < 4u ? pGrid->width - column : 4u;
                for( uint32_t lane = 0u; lane < valid; ++lane )
                {
                    pDistance[ column + lane ] = lanes[ lane ];
                }
            }
        }
        accumulateWindings( pGrid, pSegments, count );

        // Square roots as the reciprocal of the reciprocal square-root estimate: rsqrt( 0 ) is infinity, whose
        // reciprocal is 0 again.
        const uint64_t entries = entryCount( pGrid );
        uint64_t i = 0u;
        for( ; i + 4u <= entries; i += 4u )
        {
            const __m128 value = _mm_loadu_ps( pGrid->pDistances + i );
            _mm_storeu_ps( pGrid->pDistances + i, _mm_rcp_ps( _mm_rsqrt_ps( value ) ) );
        }
        // Entries left over after the groups of four (for example 2 of 10) go through the
        // single-lane forms of the same estimate.
        for( ; i < entries; ++i )
        {
            const __m128 value = _mm_set_ss( pGrid->pDistances[ i ] );
            pGrid->pDistances[ i ] = _mm_cvtss_f32( _mm_rcp_ss( _mm_rsqrt_ss( value ) ) );
        }
#else
        // Without SSE the scalar path is used, which takes exact square roots.
        rasterizeDistanceGrid( pGrid, pSegments, count );
#endif
    }
}
