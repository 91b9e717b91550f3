/*
 * Lays out the sub-islands of a world box and distributes dungeon requests among them.
 * layoutSubIslands sizes each record from a share of the covered area, scatters the records at
 * random, relaxes their spacing, assigns generation parameters, and then centres, snaps and clips
 * their boxes and computes margins and inner and border areas. placeSurfaceFeatures must run
 * afterwards, because it reads those areas, sizes and margins. It reserves a landing pad on the
 * first record and hands out requests in proportion to inner area. sortWorldGenRecordsBySize
 * orders records by footprint, and distanceToNearestSubIsland checks a point's signed distance to
 * the nearest usable record. The table, the request list and the random generator are all changed
 * in place.
 */
#include "worldgeneration/sources/global/sub_island_layout.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/sort_by_key.h"
#include "math/sources/global/vector3_ops.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // shareCurve(u) = u - u^p / p has the slope 1 - u^(p-1), which falls as u grows, so
        // earlier records get larger shares. Dividing by shareCurve(1) = 1 - 1/p makes the
        // fractions sum to one. For example, with p = 1.005 and two records, shareCurve(0.5) is
        // about 0.00421 against a normaliser of about 0.00498, so the first record gets about 85%
        // and the second about 15%.
        constexpr float AreaShareExponent = 1.005f;
        constexpr float NearZero = 1e-20f;
        // Only the first 32 non-reserved large-world entries can be drawn; any further entries are
        // ignored.
        constexpr uint32_t CandidateCapacity = 32u;
        // This many random picks are tried for each request slot before the record stops taking
        // requests.
        constexpr uint32_t RequestTries = 32u;

        Vector3 getCentre( const SubIslandRecord& record )
        {
            return makeVector( ( record.boxMin.x + record.boxMax.x ) * 0.5f, ( record.boxMin.y + record.boxMax.y ) * 0.5f,
                               ( record.boxMin.z + record.boxMax.z ) * 0.5f );
        }

        bool isNearZero( float value )
        {
            return std::fabs( value ) <= NearZero;
        }

        // Rounding noise of the centring (a corner a few ulps below a whole number) must not widen a box by a
        // whole voxel.
        constexpr float SnapTolerance = 1e-4f;

        // For example, 12.99995 snaps down to 13 rather than 12, and 13.00005 snaps up to 13
        // rather than 14.
        float snapFloor( float value )
        {
            return std::floor( value + SnapTolerance );
        }

        float snapCeil( float value )
        {
            return std::ceil( value - SnapTolerance );
        }

        float shareCurve( float u )
        {
            return u - std::pow( u, AreaShareExponent ) / AreaShareExponent;
        }

        // A negative extent (a box narrower than its margins) has no area.
        uint64_t floorArea( float x, float z )
        {
            const float area = x * z;
            // The product is floored, so extents of 10.5 by 4 give 42.
            return ( x > 0.0f && z > 0.0f && area > 0.0f ) ? uint64_t( std::floor( area ) ) : 0u;
        }

        float getBaseLevel( const SubIslandRecord& record )
        {
            // Without parameters the fallback is size.x, so the later min over size.x, base level
            // and size.z reduces to the smaller side.
            return record.pParameters != nullptr ? record.pParameters->baseLevel : record.size.x;
        }

        // Each round moves the records one after another, so later records see the already moved
        // positions of earlier ones. A fresh separation is drawn for every pair in every round.
        // Any overlap wins: the move is then the mean push away from the overlapping records.
        // Otherwise the move is the mean pull towards the records with a gap, shortened to the
        // smallest gap so that no pull closes more than the nearest gap.
        void relax( SubIslandTable* pTable, MersenneTwister* pRandom, const SubIslandSpacing& spacing )
        {
            for( uint32_t round = 0u; round < SubIslandRelaxationRounds; ++round )
            {
                for( uint64_t j = 0u; j < pTable->count; ++j )
                {
                    SubIslandRecord& record = pTable->records[ j ];
                    Vector3 push = {};
                    Vector3 pull = {};
                    uint32_t overlaps = 0u;
                    uint32_t gaps = 0u;
                    float smallestGap = 0.0f;
                    for( uint64_t m = 0u; m < pTable->count; ++m )
                    {
                        if( m == j )
                        {
                            continue;
                        }
                        const SubIslandRecord& other = pTable->records[ m ];
                        const Vector3 centreJ = getCentre( record );
                        const Vector3 centreM = getCentre( other );
                        const Vector3 delta = makeVector( centreM.x - centreJ.x, centreM.y - centreJ.y, centreM.z - centreJ.z );
                        if( isNearZero( delta.x ) && isNearZero( delta.y ) && isNearZero( delta.z ) )
                        {
                            continue;  // no direction to move apart in
                        }
                        const float length = std::sqrt( delta.x * delta.x + delta.y * delta.y + delta.z * delta.z );
                        const float separation = pRandom->nextFloatInRange( spacing.separationMin, spacing.separationMax );
                        // A positive d is a gap and a negative d an overlap, measured from centre
                        // to centre minus the separation and half of the two x sizes. For example,
                        // centres 20 apart with sizes 10 and 6 and a separation of 4 give d = 8, a
                        // pull of 8 towards the other record; centres 10 apart give d = -2, a push
                        // of 2 away.
                        const float d = length - separation - ( record.size.x + other.size.x ) * 0.5f;
                        const Vector3 direction = makeVector( delta.x / length, delta.y / length, delta.z / length );
                        if( d > 0.0f )
                        {
                            pull.x += d * direction.x;
                            pull.y += d * direction.y;
                            pull.z += d * direction.z;
                            smallestGap = gaps == 0u ? d : std::min( smallestGap, d );
                            ++gaps;
                        }
                        else if( d < 0.0f )
                        {
                            push.x += d * direction.x;
                            push.y += d * direction.y;
                            push.z += d * direction.z;
                            ++overlaps;
                        }
                    }
                    Vector3 move = {};
                    if( overlaps > 0u )
                    {
                        move = makeVector( push.x / float( overlaps ), push.y / float( overlaps ), push.z / float( overlaps ) );
                    }
                    else if( gaps > 0u )
                    {
                        move = makeVector( pull.x / float( gaps ), pull.y / float( gaps ), pull.z / float( gaps ) );
                        const float length = std::sqrt( move.x * move.x + move.y * move.y + move.z * move.z );
                        if( length > smallestGap && length > 0.0f )
                        {
                            const float scale = smallestGap / length;
                            move = makeVector( move.x * scale, move.y * scale, move.z * scale );
                        }
                    }
                    record.boxMin.x += move.x;
                    record.boxMin.y += move.y;
                    record.boxMin.z += move.z;
                    record.boxMax.x += move.x;
                    record.boxMax.y += move.y;
                    record.boxMax.z += move.z;
                }
            }
        }

        // If both width and depth are at most 128, every record gets the small-world parameters.
        // Otherwise the first unique large-world entry is reserved for record 0, and every other
        // entry, later unique ones included, becomes a candidate. Unique candidates are removed
        // once drawn, so at most one record gets each of them.
        void assignParameters( SubIslandTable* pTable, MersenneTwister* pRandom, const SubIslandLayoutInput& input )
        {
            const IslandGenerationConfig& config = *input.pConfig;
            const bool isLarge = input.width > 128u || input.depth > 128u;
            if( !isLarge )
            {
                for( uint64_t i = 0u; i < pTable->count; ++i )
                {
                    pTable->records[ i ].pParameters = config.generationParametersSmallWorld.parameters.get();
                }
                return;
            }
            const IslandGenerationParametersEntry* pUnique = nullptr;
            const IslandGenerationParametersEntry* candidates[ CandidateCapacity ] = {};
            uint32_t candidateCount = 0u;
            const ds::DynamicArray< IslandGenerationParametersEntry >& large = config.generationParametersLargeWorld;
            for( uint32_t i = 0u; large.pData != nullptr && i < large.count; ++i )
            {
                const IslandGenerationParametersEntry* pEntry = &large.pData[ i ];
                if( pEntry->isUnique && pUnique == nullptr )
                {
                    pUnique = pEntry;
                }
                else if( candidateCount < CandidateCapacity )
                {
                    candidates[ candidateCount++ ] = pEntry;
                }
            }
            for( uint64_t i = 0u; i < pTable->count; ++i )
            {
                SubIslandRecord& record = pTable->records[ i ];
                if( i == 0u && pUnique != nullptr )
                {
                    record.pParameters = pUnique->parameters.get();
                    continue;
                }
                if( candidateCount == 0u )
                {
                    // Nothing left to draw from: the small-world set keeps the sub-island buildable.
                    record.pParameters = config.generationParametersSmallWorld.parameters.get();
                    continue;
                }
                // With a single candidate no random number is drawn.
                const uint32_t pick = candidateCount < 2u ? 0u : pRandom->nextIntInRange( 0u, candidateCount - 1u );
                record.pParameters = candidates[ pick ]->parameters.get();
                if( candidates[ pick ]->isUnique )
                {
                    for( uint32_t k = pick + 1u; k < candidateCount; ++k )
                    {
                        candidates[ k - 1u ] = candidates[ k ];
                    }
                    --candidateCount;
                }
            }
        }
    }  // namespace

    // The key is the area of a square whose side is twice the radius, rounded up. For example, a
    // radius of 5 gives 100, a radius of 2.3 gives 21.16 and so 22, and a radius of 0 gives 0.
    uint64_t computeDungeonRequestKey( float maxEntranceRadius )
    {
        const float side = 2.0f * maxEntranceRadius;
        const float key = std::ceil( side * side );
        return key > 0.0f ? uint64_t( key ) : 0u;
    }

    void layoutSubIslands( SubIslandTable* pTable, MersenneTwister* pRandom, const SubIslandLayoutInput& input )
    {
        SubIslandSpacing spacing = input.spacing;
        // The separation range is ordered before the relaxation draws from it.
        if( spacing.separationMin > spacing.separationMax )
        {
            spacing.separationMax = spacing.separationMin;
        }
        pTable->count = 0u;
        // The sub-island count is capped at the table capacity.
        const uint32_t n = uint32_t( std::min< uint64_t >( input.subIslandCount, SubIslandTableCapacity ) );
        const float width = float( input.width );
        const float height = float( input.height );
        const float depth = float( input.depth );

        const float normaliser = 1.0f - 1.0f / AreaShareExponent;
        for( uint32_t i = 0u; i < n; ++i )
        {
            // The fraction first: a single sub-island then gets exactly the covered area.
            const float fraction =
                ( shareCurve( float( i + 1u ) / float( n ) ) - shareCurve( float( i ) / float( n ) ) ) / normaliser;
            const float share = input.coveredArea * fraction;
            // For example, a share of 1000 gives sqrt 31.6, so the side is 32. A negative share
            // gives a side of 0.
            const float side = std::ceil( std::sqrt( std::max( share, 0.0f ) ) );
            const float z = pRandom->nextFloatInRange( 0.0f, depth );
            const float x = pRandom->nextFloatInRange( 0.0f, width );
            SubIslandRecord& record = pTable->records[ pTable->count++ ];
            record.isDebris = 0u;
            record.size = makeVector( side, 256.0f, side );
            record.boxMin = makeVector( x, 0.0f, z );
            record.boxMax = record.boxMin;
            record.innerArea = 0u;
            record.borderArea = 0u;
            record.margin = 0.0f;
            record.pParameters = nullptr;
            record.requestCount = 0u;
        }
        if( n > 1u )
        {
            relax( pTable, pRandom, spacing );
        }
        assignParameters( pTable, pRandom, input );

        for( uint64_t i = 0u; i < pTable->count; ++i )
        {
            SubIslandRecord& record = pTable->records[ i ];
            // The record is sunk below zero by its smallest horizontal side or its base level,
            // whichever is less, plus a random variance. The lift that follows then puts the
            // deepest record at zero.
            const float h = std::min( std::min( record.size.x, getBaseLevel( record ) ), record.size.z );
            const float v = pRandom->nextFloatInRange( 0.0f, spacing.verticalVariance );
            const Vector3 centre = getCentre( record );
            record.boxMin.x = centre.x - record.size.x * 0.5f;
            record.boxMax.x = centre.x + record.size.x * 0.5f;
            record.boxMin.z = centre.z - record.size.z * 0.5f;
            record.boxMax.z = centre.z + record.size.z * 0.5f;
            record.boxMin.y = -h - v;
            record.boxMax.y = record.boxMin.y;
        }

        // The bounding rectangle of all boxes is centred on the world in x and z, and every box is
        // lifted by the lowest boxMin.y. For example, minX -10 and maxX 90 in a width of 128 give
        // shiftX = 64 - 40 = 24.
        if( pTable->count > 0u )
        {
            float minX = pTable->records[ 0 ].boxMin.x;
            float maxX = pTable->records[ 0 ].boxMax.x;
            float minZ = pTable->records[ 0 ].boxMin.z;
            float maxZ = pTable->records[ 0 ].boxMax.z;
            float minY = pTable->records[ 0 ].boxMin.y;
            for( uint64_t i = 1u; i < pTable->count; ++i )
            {
                const SubIslandRecord& record = pTable->records[ i ];
                minX = std::min( minX, record.boxMin.x );
                maxX = std::max( maxX, record.boxMax.x );
                minZ = std::min( minZ, record.boxMin.z );
                maxZ = std::max( maxZ, record.boxMax.z );
                minY = std::min( minY, record.boxMin.y );
            }
            const float shiftX = width * 0.5f - ( minX + maxX ) * 0.5f;
            const float shiftZ = depth * 0.5f - ( minZ + maxZ ) * 0.5f;
            for( uint64_t i = 0u; i < pTable->count; ++i )
            {
                SubIslandRecord& record = pTable->records[ i ];
                record.boxMin.x += shiftX;
                record.boxMax.x += shiftX;
                record.boxMin.z += shiftZ;
                record.boxMax.z += shiftZ;
                record.boxMin.y -= minY;
                record.boxMax.y -= minY;
            }
        }

        for( uint64_t i = 0u; i < pTable->count; ++i )
        {
            SubIslandRecord& record = pTable->records[ i ];
            const float thickness = std::min( std::min( record.size.x, getBaseLevel( record ) ), record.size.z ) +
                                    SubIslandBorderWidth;
            record.boxMin = makeVector( snapFloor( record.boxMin.x ), snapFloor( record.boxMin.y ),
                                        snapFloor( record.boxMin.z ) );
            record.boxMax.x = std::min( snapCeil( record.boxMax.x ), width );
            record.boxMax.z = std::min( snapCeil( record.boxMax.z ), depth );
            record.boxMax.y = height;
            // A box must be at least thickness tall up to the world height, and its bottom is
            // never lowered below zero. For example, height 100, boxMin.y 80 and thickness 40 give
            // boxMin.y 60.
            if( thickness > height - record.boxMin.y )
            {
                record.boxMin.y = std::max( height - thickness, 0.0f );
            }
            // An inverted box collapses to zero. Its areas then come out as 0, and
            // distanceToNearestSubIsland skips it.
            if( record.boxMin.x > record.boxMax.x || record.boxMin.z > record.boxMax.z || record.boxMin.y > height )
            {
                record.boxMin = Vector3{};
                record.boxMax = Vector3{};
            }
            if( input.isDevIsland )
            {
                record.margin = 0.0f;
            }
            else
            {
                const bool hasWall = record.pParameters != nullptr && record.pParameters->generateIslandWall;
                // The margin is at least 4. With a wall it is three quarters of the wall thickness
                // when that is larger, so a thickness of 8 gives 6.
                record.margin = std::max( 4.0f, hasWall ? 0.75f * record.pParameters->islandWallThickness : 4.0f );
            }
            record.size = makeVector( record.boxMax.x - record.boxMin.x, record.boxMax.y - record.boxMin.y,
                                      record.boxMax.z - record.boxMin.z );
            // For example, a 40 by 30 box with a margin of 6 leaves 28 by 18, so the inner area is
            // 504.
            record.innerArea = floorArea( record.size.x - 2.0f * record.margin, record.size.z - 2.0f * record.margin );
            record.borderArea = input.isDevIsland ? 0u
                                                  : floorArea( record.size.x - 2.0f * SubIslandBorderWidth,
                                                               record.size.z - 2.0f * SubIslandBorderWidth );
        }
    }

    // The area sum and the request total are taken before the landing pad is reserved. The pad is
    // reserved only when there is more than one record and the fallback is not disabled. Record 0
    // gets it only if its inner area holds the key, which is then deducted from that area.
    void placeSurfaceFeatures( SubIslandTable* pTable, MersenneTwister* pRandom, DungeonRequestList* pRequests,
                               bool disableFallbackLandingPadPlacement, float fallbackLandingPadMaxEntranceRadius )
    {
        uint64_t sum = 0u;
        for( uint64_t i = 0u; i < pTable->count; ++i )
        {
            sum += pTable->records[ i ].innerArea;
        }
        const uint64_t requestTotal = pRequests->count;
        if( pTable->count > 1u && !disableFallbackLandingPadPlacement )
        {
            const uint64_t key = computeDungeonRequestKey( fallbackLandingPadMaxEntranceRadius );
            SubIslandRecord& main = pTable->records[ 0 ];
            if( main.innerArea >= key && main.requestCount < SubIslandRequestCapacity )
            {
                main.requests[ main.requestCount++ ] =
                    DungeonRequest{ DungeonRequestKind_MainIslandLandingPad, key, nullptr };
                main.innerArea -= key;
            }
        }

        // The running share is carried from record to record, so the rounding of one record benefits the next;
        // walking from the last (smallest) record leaves the remainder to the main sub-island.
        float total = 0.0f;
        for( uint64_t r = pTable->count; r-- > 0u; )
        {
            SubIslandRecord& record = pTable->records[ r ];
            if( sum > 0u )
            {
                // The running total adds each record's proportional share of the requests. The
                // loop below takes requests while the total is above zero, so a fractional share
                // such as 0.4 still admits one request; the total then turns negative and the next
                // record's share absorbs the debt. For example, inner areas 600, 300 and 100 with
                // 10 requests add 1, then 3, then 6.
                total += float( record.innerArea ) / float( sum ) * float( requestTotal );
            }
            uint64_t room = record.innerArea;
            const float innerX = record.size.x - 2.0f * record.margin;
            const float innerZ = record.size.z - 2.0f * record.margin;
            while( total > 0.0f && pRequests->count > 0u && record.requestCount < SubIslandRequestCapacity )
            {
                bool placed = false;
                for( uint32_t attempt = 0u; attempt < RequestTries && !placed; ++attempt )
                {
                    const uint64_t remaining = pRequests->count;
                    const uint64_t pick =
                        remaining < 2u ? 0u : pRandom->nextIntInRange( 0u, uint32_t( remaining - 1u ) );
                    const DungeonRequest request = pRequests->pRequests[ pick ];
                    const float side = std::sqrt( float( request.key ) );
                    // A request fits if the remaining room holds its key and its square side is
                    // strictly less than both inner extents. Removing it shifts the later requests
                    // down, which keeps their order.
                    if( room >= request.key && side < innerX && side < innerZ )
                    {
                        record.requests[ record.requestCount++ ] = request;
                        for( uint64_t k = pick + 1u; k < pRequests->count; ++k )
                        {
                            pRequests->pRequests[ k - 1u ] = pRequests->pRequests[ k ];
                        }
                        --pRequests->count;
                        total -= 1.0f;
                        room -= request.key;
                        placed = true;
                    }
                }
                // After every try fails, the record stops taking requests, and its unused total
                // carries over to the next record.
                if( !placed )
                {
                    break;
                }
            }
            traceInfo( "[worldgeneration] Distributing %u surface features on subIsland #%u\n",
                       uint32_t( record.requestCount ), uint32_t( r ) );
        }
    }

    // The key is the bitwise complement of the floored area, so the ascending sort yields the
    // largest area first. For example, an area of 100 sorts before an area of 50.
    void sortWorldGenRecordsBySize( SubIslandRecord* pRecords, uint64_t count )
    {
        // Descending by area: the sort is ascending, so it sorts by the complement.
        sortByKey( pRecords, count, []( const SubIslandRecord& record ) {
            return ~floorArea( record.size.z, record.size.x );
        } );
    }

    // Answers whether the signed x/z distance from the point to the nearest record's edge lies in
    // [a, b); the distance is negative inside a record. The scan stops at the first debris record
    // and skips records with a near-zero extent. With no usable record, the result compares a and
    // b against 1e37.
    bool distanceToNearestSubIsland( const SubIslandTable& table, const Vector3& point, float a, float b )
    {
        float smallest = 1e37f;
        for( uint64_t i = 0u; i < table.count; ++i )
        {
            const SubIslandRecord& record = table.records[ i ];
            if( record.isDebris != 0u )
            {
                break;
            }
            if( isNearZero( record.size.x ) || isNearZero( record.size.y ) || isNearZero( record.size.z ) )
            {
                continue;
            }
            const Vector3 centre = getCentre( record );
            const float m = centre.x - point.x;
            const float o = centre.z - point.z;
            const float t = std::sqrt( m * m + o * o );
            if( t <= 0.0f )
            {
                smallest = std::min( smallest, -std::min( record.size.x, record.size.z ) * 0.5f );
                continue;  // the point is the centre: inside, by the smaller half extent
            }
            // The edge radius blends the two half extents by the direction to the centre. For
            // example, a point 10 east of the centre of an 8 by 4 record gives t = 10, ex = 4 and
            // ez = 0, so the distance is 6.
            const float ex = std::fabs( m / t ) * record.size.x * 0.5f;
            const float ez = std::fabs( o / t ) * record.size.z * 0.5f;
            const float edge = std::sqrt( ex * ex + ez * ez );
            smallest = std::min( smallest, t - edge );
        }
        return a <= smallest && smallest < b;
    }
}  // namespace quor
