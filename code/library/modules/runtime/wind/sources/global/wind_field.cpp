/*
 * Keeps a horizontal grid of wind vectors around a movable origin: three float arrays of width ×
 * depth cells, one per component, indexed row-major with x fastest. Writers (addWind,
 * applyWindEffect and applyWindWaves) turn a world x/z offset from the origin, times
 * inverseCellSize, into cell coordinates and add into the arrays. decay, diffuse and recenter act
 * on the whole grid. Readers look up one cell and scale it by a height attenuation measured from
 * origin.y. recenter scrolls the stored content by whole cells, so wind stays at the same world
 * place while the origin follows a position.
 */
#include "wind/sources/global/wind_field.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "math/sources/global/rotation.h"
#include "math/sources/global/vector3_ops.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        uint64_t getCellCount( const WindField* pField )
        {
            // create rejected any size whose byte count would overflow, and rounding down to
            // multiples of four only shrinks it, so this product stays in range.
            return pField->width * pField->depth;
        }

        // A cell coordinate of an offset from the origin along one axis, truncated toward zero. False when the
        // offset is not a number or so far away that no grid reaches it (the int conversion would overflow).
        bool getCellCoordinate( int64_t& out, float offset, float inverseCellSize )
        {
            const float cell = std::trunc( offset * inverseCellSize );
            // Written as a negated less-than so that NaN, for which every comparison is false, is
            // rejected along with huge values. Example: an offset of 2.5 with inverseCellSize 0.5
            // gives 1.25, which truncates to cell 1.
            if( !( std::fabs( cell ) < 1e15f ) )
            {
                return false;
            }
            out = int64_t( cell );
            return true;
        }

        // The cell of a position inside the grid. Offsets in (-1, 0) cells truncate to 0 but lie below the origin:
        // those are outside too.
        bool findCell( const WindField* pField, float x, float z, uint64_t& cellIndex )
        {
            // Same conversion as getCellCoordinate but without truncation, so the sign survives.
            // The positive-form comparisons below also reject NaN.
            const float cellX = ( x - pField->origin.x ) * pField->inverseCellSize;
            const float cellZ = ( z - pField->origin.z ) * pField->inverseCellSize;
            if( !( cellX >= 0.0f ) || !( cellZ >= 0.0f ) || !( cellX < float( pField->width ) ) ||
                !( cellZ < float( pField->depth ) ) )
            {
                return false;
            }
            const uint64_t ix = uint64_t( cellX );
            const uint64_t iz = uint64_t( cellZ );
            // float(width) can round up for widths beyond 2^24, so the float test alone does not
            // keep ix below width. This integer test does.
            if( ix >= pField->width || iz >= pField->depth )
            {
                return false;
            }
            // Example: cell (3, 2) in a grid of width 8 has index 3 + 8 × 2 = 19.
            cellIndex = ix + pField->width * iz;
            return true;
        }

        float getSampleComponent( const WindField* pField, const float* pGrid, float x, float y, float z )
        {
            uint64_t cellIndex = 0u;
            // A null field or a position outside the grid reads as no wind. pGrid is only read
            // after both checks pass, so a null pGrid alongside a null field is never
            // dereferenced.
            if( pField == nullptr || !findCell( pField, x, z, cellIndex ) )
            {
                return 0.0f;
            }
            return pGrid[ cellIndex ] * getWindHeightAttenuation( pField, y );
        }

        // [first, last) of a cell range clipped to [0, size); empty when nothing is left.
        bool clipRange( int64_t& first, int64_t& last, uint64_t size )
        {
            // Example with size 8: [-2, 3) becomes [0, 3), while [9, 12) becomes [9, 8) and is
            // reported empty.
            first = first < 0 ? 0 : first;
            last = last > int64_t( size ) ? int64_t( size ) : last;
            return first < last;
        }

        void addToCells( WindField* pField, int64_t firstX, int64_t lastX, int64_t firstZ, int64_t lastZ, float vx,
                         float vy, float vz )
        {
            // Clipping both axes first keeps ix and iz non-negative and inside the arrays, so the
            // unsigned casts below are exact.
            if( !clipRange( firstX, lastX, pField->width ) || !clipRange( firstZ, lastZ, pField->depth ) )
            {
                return;
            }
            for( int64_t iz = firstZ; iz < lastZ; ++iz )
            {
                for( int64_t ix = firstX; ix < lastX; ++ix )
                {
                    const uint64_t cellIndex = uint64_t( ix ) + pField->width * uint64_t( iz );
                    pField->pX[ cellIndex ] += vx;
                    pField->pY[ cellIndex ] += vy;
                    pField->pZ[ cellIndex ] += vz;
                }
            }
        }

        void diffuseGrid( float* pGrid, uint64_t width, uint64_t depth, float rate, float damping )
        {
            const float keep = 1.0f - damping;
            // Border rows and columns are skipped so that every cell read has four neighbours, and
            // a grid narrower than 3 is left unchanged. The update happens in place, so the left
            // and upper neighbours already hold this pass's new values.
            for( uint64_t iz = 1u; iz + 1u < depth; ++iz )
            {
                for( uint64_t ix = 1u; ix + 1u < width; ++ix )
                {
                    float* pCell = pGrid + ix + width * iz;
                    const float mean =
                        ( pCell[ -1 ] + pCell[ 1 ] + pCell[ -int64_t( width ) ] + pCell[ width ] ) * 0.25f;
                    *pCell = ( ( mean - *pCell ) * rate + *pCell ) * keep;
                }
            }
        }

        // Content of cell (ix + shiftX, iz + shiftZ) to (ix, iz); cells whose source lies outside are cleared.
        // Rows are walked towards the source side so that no row is overwritten before it was read.
        void scrollGrid( float* pGrid, uint64_t width, uint64_t depth, int64_t shiftX, int64_t shiftZ )
        {
            const int64_t w = int64_t( width );
            const int64_t d = int64_t( depth );
            // Example with width 8: shiftX −3 keeps 5 columns, written from column 3 and read from
            // column 0. shiftX 2 keeps 6 columns, written from column 0 and read from column 2,
            // and clears columns 6 and 7.
            const int64_t keptColumns = w - ( shiftX < 0 ? -shiftX : shiftX );
            const int64_t firstDestinationColumn = shiftX < 0 ? -shiftX : 0;
            for( int64_t step = 0; step < d; ++step )
            {
                // Example: with shiftZ −1, row d − 1 takes row d − 2 first, before that source row
                // is itself overwritten.
                const int64_t iz = shiftZ >= 0 ? step : d - 1 - step;
                float* pRow = pGrid + w * iz;
                const int64_t sourceRow = iz + shiftZ;
                // A source row outside the grid, or a horizontal shift of at least the full width,
                // leaves nothing to copy, so the row is zeroed.
                if( sourceRow < 0 || sourceRow >= d || keptColumns <= 0 )
                {
                    memset( pRow, 0, sizeof( float ) * width );
                    continue;
                }
                const float* pSource = pGrid + w * sourceRow + firstDestinationColumn + shiftX;
                // memmove is used because, when shiftZ is 0, source and destination are the same
                // row and overlap.
                memmove( pRow + firstDestinationColumn, pSource, sizeof( float ) * uint64_t( keptColumns ) );
                // The columns that scroll in.
                if( shiftX > 0 )
                {
                    memset( pRow + keptColumns, 0, sizeof( float ) * uint64_t( shiftX ) );
                }
                else if( shiftX < 0 )
                {
                    memset( pRow, 0, sizeof( float ) * uint64_t( -shiftX ) );
                }
            }
        }

        void normalizeOrKeepZero( Vector3& v )
        {
            const float squaredLength = dot( v, v );
            // A near-zero vector has no usable direction, so it becomes exactly zero instead of
            // being normalized.
            if( isNearlyZero( squaredLength ) )
            {
                setXyz( v, 0.0f, 0.0f, 0.0f );
                return;
            }
            normalizeXyz( v );
        }

        float clampFloat( float value, float minimum, float maximum )
        {
            return value < minimum ? minimum : ( value > maximum ? maximum : value );
        }
    }  // namespace

    WindField* WindField::create( MemoryAllocator* pAllocator, uint64_t width, uint64_t depth, float cellSize )
    {
        // A grid whose byte size does not fit 64 bits would be allocated short and written past its end.
        if( width != 0u && depth > UINT64_MAX / sizeof( float ) / width )
        {
            return nullptr;
        }
        WindField* pField = newObject< WindField >( pAllocator, QUOR_NEW_NAME( WindField ) );
        if( pField == nullptr )
        {
            return nullptr;
        }
        *pField = WindField{};
        // Both sizes are rounded down to multiples of four: 10 becomes 8, and 3 becomes 0, which
        // leaves an empty grid.
        pField->width = width & ~uint64_t( 3u );
        pField->depth = depth & ~uint64_t( 3u );
        pField->cellSize = cellSize;
        // A cell size of zero makes this infinite. Every offset then turns into an infinity or
        // NaN, so getCellCoordinate and findCell reject every position.
        pField->inverseCellSize = 1.0f / cellSize;
        pField->origin = makeVector( 0.0f, 0.0f, 0.0f );
        const uint64_t bytes = getCellCount( pField ) * sizeof( float );
        pField->pX = static_cast< float* >( pAllocator->allocate( bytes, 16u, 0u, "WindfieldX" ) );
        pField->pY = static_cast< float* >( pAllocator->allocate( bytes, 16u, 0u, "WindfieldY" ) );
        pField->pZ = static_cast< float* >( pAllocator->allocate( bytes, 16u, 0u, "WindfieldZ" ) );
        if( pField->pX == nullptr || pField->pY == nullptr || pField->pZ == nullptr )
        {
            // Arrays that were not allocated are still null from the zeroing above. destroy is
            // given the same allocator the arrays came from.
            destroy( pAllocator, pField );
            return nullptr;
        }
        return pField;
    }

    void WindField::destroy( MemoryAllocator* pAllocator, WindField* pField )
    {
        if( pField == nullptr )
        {
            return;
        }
        // The arrays and the object are freed with the allocator passed in, which must be the one
        // create was given.
        MemoryAllocator::freeIfSet( pAllocator, pField->pX );
        MemoryAllocator::freeIfSet( pAllocator, pField->pY );
        MemoryAllocator::freeIfSet( pAllocator, pField->pZ );
        MemoryAllocator::deleteObject( pAllocator, pField );
    }

    void WindField::clear( WindField* pField )
    {
        const uint64_t bytes = getCellCount( pField ) * sizeof( float );
        // An empty grid returns here, so memset is never handed arrays for zero cells.
        if( bytes == 0u )
        {
            return;
        }
        memset( pField->pX, 0, bytes );
        memset( pField->pY, 0, bytes );
        memset( pField->pZ, 0, bytes );
    }

    void WindField::addWind( WindField* pField, const Vector3& position, const Vector3& vector, int32_t radius )
    {
        int64_t cellX = 0;
        int64_t cellZ = 0;
        if( !getCellCoordinate( cellX, position.x - pField->origin.x, pField->inverseCellSize ) ||
            !getCellCoordinate( cellZ, position.z - pField->origin.z, pField->inverseCellSize ) )
        {
            return;
        }
        // The range [cellX − radius + 1, cellX + radius) covers 2 × radius − 1 cells per axis.
        // Radius 1 touches only the cell itself, radius 2 touches a 3 × 3 block, and radius 0 or
        // less is empty after clipping. All three components of vector are added as given.
        addToCells( pField, cellX - radius + 1, cellX + radius, cellZ - radius + 1, cellZ + radius, vector.x, vector.y,
                    vector.z );
    }

    void WindField::decay( WindField* pField, float timeStep )
    {
        // Example: timeStep 0.1 gives a factor of 0.6. Any timeStep of 0.25 or more gives 0 and
        // wipes the grid.
        float factor = 1.0f - 4.0f * timeStep;
        factor = factor > 0.0f ? factor : 0.0f;
        const uint64_t count = getCellCount( pField );
        for( float* pGrid : { pField->pX, pField->pY, pField->pZ } )
        {
            for( uint64_t index = 0u; index < count; ++index )
            {
                pGrid[ index ] *= factor;
            }
        }
    }

    void WindField::diffuse( WindField* pField, float rate, float damping )
    {
        for( float* pGrid : { pField->pX, pField->pY, pField->pZ } )
        {
            // Each component is diffused on its own, with the same rate and damping.
            diffuseGrid( pGrid, pField->width, pField->depth, rate, damping );
        }
    }

    void WindField::recenter( WindField* pField, const Vector3& position )
    {
        int64_t shiftX = 0;
        int64_t shiftZ = 0;
        // A viewer position that is no number would leave the origin so for good: ignored.
        if( !std::isfinite( position.y ) ||
            !getCellCoordinate( shiftX, position.x - pField->origin.x, pField->inverseCellSize ) ||
            !getCellCoordinate( shiftZ, position.z - pField->origin.z, pField->inverseCellSize ) )
        {
            return;
        }
        // The shift is in whole cells. Example: an offset of 7.3 with cellSize 2 is 3.65 cells, so
        // the shift is 3 and the origin moves 6, leaving the remaining 1.3 for a later call.
        if( shiftX != 0 || shiftZ != 0 )
        {
            const uint64_t distanceX = uint64_t( shiftX < 0 ? -shiftX : shiftX );
            const uint64_t distanceZ = uint64_t( shiftZ < 0 ? -shiftZ : shiftZ );
            // A shift of a full width or depth would keep no cell, so the grid is cleared instead
            // of scrolled.
            if( distanceX < pField->width && distanceZ < pField->depth )
            {
                for( float* pGrid : { pField->pX, pField->pY, pField->pZ } )
                {
                    scrollGrid( pGrid, pField->width, pField->depth, shiftX, shiftZ );
                }
            }
            else
            {
                clear( pField );
            }
            // The origin moves by whole cells only, so every kept cell stays over the same world
            // position it had before the scroll.
            pField->origin.x += float( shiftX ) * pField->cellSize;
            pField->origin.z += float( shiftZ ) * pField->cellSize;
        }
        // y follows the position on every call, even without a horizontal shift, and the height
        // attenuation is measured from it.
        pField->origin.y = position.y;
    }

    float getWindHeightAttenuation( const WindField* pField, float y )
    {
        const float height = y - pField->origin.y;
        // Above the origin, the factor is full up to height 4 and fades to zero at 5. Below it,
        // the factor is full down to −1 and zero at −2. Example: a height of 4.5 or −1.5 gives
        // 0.5.
        const float factor = height >= 0.0f ? 5.0f - height : height + 2.0f;
        return clampFloat( factor, 0.0f, 1.0f );
    }

    bool WindField::sample( const WindField* pField, const Vector3& position, Vector3& out )
    {
        uint64_t cellIndex = 0u;
        // A position outside the grid leaves out unchanged and returns false.
        if( !findCell( pField, position.x, position.z, cellIndex ) )
        {
            return false;
        }
        const float attenuation = getWindHeightAttenuation( pField, position.y );
        setXyz( out, pField->pX[ cellIndex ] * attenuation, pField->pY[ cellIndex ] * attenuation,
                pField->pZ[ cellIndex ] * attenuation );
        return true;
    }

    float WindField::sampleX( const WindField* pField, float x, float y, float z )
    {
        // A null field passes a null grid, which getSampleComponent never reads because it returns
        // 0 first.
        return getSampleComponent( pField, pField != nullptr ? pField->pX : nullptr, x, y, z );
    }

    float WindField::sampleY( const WindField* pField, float x, float y, float z )
    {
        return getSampleComponent( pField, pField != nullptr ? pField->pY : nullptr, x, y, z );
    }

    float WindField::sampleZ( const WindField* pField, float x, float y, float z )
    {
        return getSampleComponent( pField, pField != nullptr ? pField->pZ : nullptr, x, y, z );
    }

    Vector3 WindField::getOrigin( const WindField* pField )
    {
        return pField->origin;
    }

    void applyWindEffect( WindField* pField, const WindEffectDefinition& effect, const Matrix43& transform )
    {
        const Vector3* pRows = transform.rows;
        const Vector3& offset = effect.offset;
        // offset is transformed as a point: each row is weighted by one component and row 3 adds
        // the translation. Only x and z are needed to pick the centre cell.
        const float centerX =
            offset.x * pRows[ 0 ].x + offset.y * pRows[ 1 ].x + offset.z * pRows[ 2 ].x + pRows[ 3 ].x;
        const float centerZ =
            offset.x * pRows[ 0 ].z + offset.y * pRows[ 1 ].z + offset.z * pRows[ 2 ].z + pRows[ 3 ].z;
        int64_t cellX = 0;
        int64_t cellZ = 0;
        if( !getCellCoordinate( cellX, centerX - pField->origin.x, pField->inverseCellSize ) ||
            !getCellCoordinate( cellZ, centerZ - pField->origin.z, pField->inverseCellSize ) )
        {
            return;
        }

        Vector3 localDirection = effect.direction;
        // The direction is normalized before and after the transform, so a scaled transform does
        // not change the cone test. A zero direction stays zero, so its dot product is 0 and cells
        // pass only when the angle exceeds π.
        normalizeOrKeepZero( localDirection );
        Vector3 direction = makeVector(
            localDirection.x * pRows[ 0 ].x + localDirection.y * pRows[ 1 ].x + localDirection.z * pRows[ 2 ].x,
            localDirection.x * pRows[ 0 ].y + localDirection.y * pRows[ 1 ].y + localDirection.z * pRows[ 2 ].y,
            localDirection.x * pRows[ 0 ].z + localDirection.y * pRows[ 1 ].z + localDirection.z * pRows[ 2 ].z );
        normalizeOrKeepZero( direction );
        // angle is the full opening of the cone. Example: an angle of π/2 gives a limit of
        // cos(π/4) ≈ 0.707.
        const float cosineLimit = std::cos( effect.angle * 0.5f );

        // The square spans 2 × radius + 1 cells per axis, one more on each side than addWind's
        // range. Radius 1 covers 3 × 3 cells.
        const int64_t radius = effect.radius;
        int64_t firstX = cellX - radius;
        int64_t lastX = cellX + radius + 1;
        int64_t firstZ = cellZ - radius;
        int64_t lastZ = cellZ + radius + 1;
        if( !clipRange( firstX, lastX, pField->width ) || !clipRange( firstZ, lastZ, pField->depth ) )
        {
            return;
        }
        for( int64_t iz = firstZ; iz < lastZ; ++iz )
        {
            for( int64_t ix = firstX; ix < lastX; ++ix )
            {
                // The 0.1 keeps the centre cell off the zero vector.
                Vector3 unit = makeVector( float( ix - cellX ) - 0.1f, 0.0f, float( iz - cellZ ) - 0.1f );
                // This is the horizontal direction from the centre cell to this cell. Only cells
                // whose direction lies inside the cone are pushed, outward along that direction.
                normalizeXyz( unit );
                if( dot( unit, direction ) > cosineLimit )
                {
                    const uint64_t cellIndex = uint64_t( ix ) + pField->width * uint64_t( iz );
                    // Only x and z receive wind, and y is left as it was.
                    pField->pX[ cellIndex ] += effect.intensity * unit.x;
                    pField->pZ[ cellIndex ] += effect.intensity * unit.z;
                }
            }
        }
    }

    void applyWindWaves( WindField* pField, WindWaveSet& waves, float timeStep )
    {
        if( pField == nullptr )
        {
            return;
        }
        // The count is capped so that the local start arrays and the wave and phase arrays are
        // never indexed past MaximumWindWaveCount.
        const uint64_t waveCount = waves.waveCount < MaximumWindWaveCount ? waves.waveCount : MaximumWindWaveCount;
        const float width = float( waves.width );
        const float depth = float( waves.depth );
        const float minimumX = waves.centerX - width * 0.5f;
        const float minimumZ = waves.centerZ - depth * 0.5f;
        // This is about √2 times the larger side. Example: a 64 × 32 area gives about 90.5. A
        // directional wave's phase wraps to 0 after passing it, which restarts the crest from its
        // start edge.
        const float diagonal = ( width > depth ? width : depth ) * 1.4142f;

        float startX[ MaximumWindWaveCount ] = {};
        float startZ[ MaximumWindWaveCount ] = {};
        for( uint64_t index = 0u; index < waveCount; ++index )
        {
            const WindWave& wave = waves.waves[ index ];
            // Phases advance once per call, before any grid point is visited, and persist in waves
            // between calls.
            waves.phases[ index ] += timeStep * wave.speed;
            if( wave.type == WindWaveType_Directional && waves.phases[ index ] > diagonal )
            {
                waves.phases[ index ] = 0.0f;
            }
            // The start edge depends on the sign of the direction: a wave moving toward −x starts
            // at the largest x of the area.
            startX[ index ] = wave.directionX < 0.0f ? minimumX + width : minimumX;
            startZ[ index ] = wave.directionZ < 0.0f ? minimumZ + depth : minimumZ;
        }

        // The area is walked one unit per step, centred on centerX and centerZ. Each point feeds
        // addWind with radius 1, which touches only its own cell.
        for( uint64_t row = 0u; row < waves.depth; ++row )
        {
            const float z = minimumZ + float( row );
            for( uint64_t column = 0u; column < waves.width; ++column )
            {
                const float x = minimumX + float( column );
                const Vector3 point = makeVector( x, 0.0f, z );
                for( uint64_t index = 0u; index < waveCount; ++index )
                {
                    const WindWave& wave = waves.waves[ index ];
                    const float phase = waves.phases[ index ];
                    if( wave.type == WindWaveType_Directional )
                    {
                        const float along = ( x - startX[ index ] ) * wave.directionX +
                                            ( z - startZ[ index ] ) * wave.directionZ - phase;
                        // The argument is clamped to ±π/2, so s stays between 0 and amplitude and
                        // peaks where along is 0. Example: frequency 0.5 gives a single crest
                        // spanning along from about −3.14 to 3.14, which travels with the phase.
                        const float s =
                            std::cos( clampFloat( along * wave.frequency, -HalfPi, HalfPi ) ) * wave.amplitude;
                        WindField::addWind( pField, point, makeVector( wave.directionX * s, 0.0f, wave.directionZ * s ),
                                            1 );
                    }
                    else if( wave.type == WindWaveType_Radial )
                    {
                        const float dx = x - waves.centerX;
                        const float dz = z - waves.centerZ;
                        const float squaredDistance = dx * dx + dz * dz;
                        const float distance = std::sqrt( squaredDistance );
                        float nx = 0.0f;
                        float nz = 0.0f;
                        // At the centre the normal stays zero, because there is no direction to
                        // divide out.
                        if( !isNearlyZero( squaredDistance ) )
                        {
                            nx = dx / distance;
                            nz = dz / distance;
                        }
                        const float alignment = wave.directionX * nx + wave.directionZ * nz;
                        // The wave acts only where the direction away from the centre lies within
                        // coneAngle of the wave's direction.
                        const float cone = alignment >= std::cos( wave.coneAngle ) ? wave.amplitude : 0.0f;
                        // Full strength inside innerRadius, then a linear fade to zero at
                        // innerRadius + 1 / falloff. Example: innerRadius 10 with falloff 0.1
                        // reaches zero at 20.
                        const float falloff =
                            1.0f - clampFloat( ( distance - wave.innerRadius ) * wave.falloff, 0.0f, 1.0f );
                        const float front = distance - phase * wave.speed;
                        float strength = 0.0f;
                        // Only points that the expanding front has already passed receive wind,
                        // and points ahead of it get strength 0.
                        if( front < 0.0f )
                        {
                            // Adds up to 0.5 just behind the front, where front lies in (−0.5, 0).
                            const float tail = front + 0.5f > 0.0f ? front + 0.5f : 0.0f;
                            strength = ( tail + std::cos( front * wave.frequency ) ) * cone * falloff;
                        }
                        // The push is along the unnormalized (dx, dz), so it grows with distance
                        // from the centre.
                        WindField::addWind( pField, point, makeVector( dx * strength, 0.0f, dz * strength ), 1 );
                    }
                    else
                    {
                        // A wave of unknown type adds nothing and warns once for every grid point
                        // it is visited at.
                        traceWarning( "Unknown wind wave type %d!\n", wave.type );
                    }
                }
            }
        }
    }

    // Wrappers for callers that hold the field as an untyped pointer. A null pointer reads as 0
    // through sampleX and sampleZ.
    float sampleWindFieldX( const void* pField, float x, float y, float z )
    {
        return WindField::sampleX( static_cast< const WindField* >( pField ), x, y, z );
    }

    float sampleWindFieldZ( const void* pField, float x, float y, float z )
    {
        return WindField::sampleZ( static_cast< const WindField* >( pField ), x, y, z );
    }

    bool registerWindReflectionTypes()
    {
        // The function-local statics are built on the first call, so every call registers the same
        // table. The count is taken from the array itself.
        static const ReflectionType* const s_types[] = {
            getReflectionType< WindEffectDefinition >(),
            getReflectionType< WindWaveType >(),
        };
        static const ReflectionTypeTable s_table = { "wind", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
