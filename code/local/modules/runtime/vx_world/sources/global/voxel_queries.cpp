/*
 * Answers questions about an island's voxels without writing them: straight column walks, ground
 * height under a point, segment traversal, and box and ellipsoid scans. Each reads the
 * ChunkHandler and classifies blocks through getVoxelClasses against a collider mask. Column walks
 * go through walkAxisByChunks, which looks up one chunk record per chunk and steps the Morton
 * index with a per-axis bit table. Segment traversal is a grid walk that always steps the axis
 * whose next boundary is nearest, reading through AxisCursor, which caches the last chunk. Hits
 * become VoxelHit records with the previous voxel and, for segments, the next one. Excluded voxels
 * are looked up in a sorted index set.
 */
#include "vx_world/sources/global/voxel_queries.h"

#include "base/sources/global/sorted_search.h"
#include "base/sources/global/trace.h"
#include "math/sources/global/neighbour_direction.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Stands for an infinite parametric distance on an axis the segment does not move along,
        // so chooseStepAxis never picks that axis while another is finite.
        constexpr float FarAway = 1e37f;

        // A null set or a null index array excludes nothing; the indices must be sorted for the
        // lookup.
        bool isExcluded( const VoxelExclusionSet* pExcluded, VoxelIndex index )
        {
            return pExcluded != nullptr && pExcluded->pIndices != nullptr &&
                   findSortedUint32( pExcluded->pIndices, pExcluded->count, index ) != nullptr;
        }

        // The voxel of a coordinate, bounded so that absurd starts convert safely; NaN gives false.
        bool floorToVoxel( int64_t* pVoxel, float value )
        {
            if( std::isnan( value ) )
            {
                return false;
            }
            // Clamping to ±1e12 keeps the double inside int64_t range before the cast, so
            // infinities and huge values become far-off voxels that the callers' bounds checks
            // then reject.
            const double bounded = std::fmax( -1e12, std::fmin( 1e12, double( value ) ) );
            *pVoxel = int64_t( std::floor( bounded ) );
            return true;
        }

        // Empty voxels have no bit here; queryColumn handles classes.empty separately.
        uint32_t getColumnMask( const VoxelColumnClasses& classes )
        {
            return ( classes.solid ? uint32_t( ColliderMask_VoxelSolid ) : 0u ) |
                   ( classes.collision ? uint32_t( ColliderMask_VoxelCollision ) : 0u ) |
                   ( classes.pickable ? uint32_t( ColliderMask_VoxelPickable ) : 0u );
        }

        // nextIndex is left untouched; the segment walk fills it in afterwards. word and byte get
        // fixed values for every voxel hit.
        void fillHit( VoxelHit* pHit, const Vector3& position, VoxelIndex index, VoxelIndex previous, uint8_t value )
        {
            pHit->position = position;
            pHit->index = index;
            pHit->previousIndex = previous;
            pHit->word = 0xffffu;
            pHit->blockType = value;
            pHit->byte = 0u;
        }

        // Any axis other than 0 or 1 reads z.
        float getAxis( const Vector3& v, uint32_t axis ) { return axis == 0u ? v.x : ( axis == 1u ? v.y : v.z ); }
        float& getAxis( Vector3& v, uint32_t axis ) { return axis == 0u ? v.x : ( axis == 1u ? v.y : v.z ); }

        // The axis with the smallest tMax; x wins ties with y or z, y ties with z.
        uint32_t chooseStepAxis( const float ( &tMax )[ 3 ] )
        {
            // The tie order decides which neighbour is visited first when a segment passes exactly
            // through an edge or a corner.
            if( tMax[ 0 ] <= tMax[ 1 ] && tMax[ 0 ] <= tMax[ 2 ] )
            {
                return 0u;
            }
            return tMax[ 1 ] <= tMax[ 2 ] ? 1u : 2u;
        }

        // Brings a start outside the voxel space onto the island box; false when the segment misses it.
        bool clipSegmentStart( const ChunkHandler* pChunks, Segment* pSegment )
        {
            Vector3 direction{};
            getSegmentDirectionAndLength( direction, *pSegment );
            AxisAlignedBox box{};
            // The box is shrunk by 0.001 on each side so that the entry point lands strictly
            // inside the island and not on a boundary plane.
            box.min = Vector3{ pChunks->boxMin.x + 0.001f, pChunks->boxMin.y + 0.001f, pChunks->boxMin.z + 0.001f,
                               0.0f };
            box.max = Vector3{ pChunks->boxMax.x - 0.001f, pChunks->boxMax.y - 0.001f, pChunks->boxMax.z - 0.001f,
                               0.0f };
            Vector3 entry{};
            if( !intersectRayWithBox( &entry, box, pSegment->start, direction ) )
            {
                return false;
            }
            // Only the start moves; the end stays, so the later walk's t runs from the entry
            // point.
            pSegment->start.x = entry.x;
            pSegment->start.y = entry.y;
            pSegment->start.z = entry.z;
            const float along = ( pSegment->end.x - entry.x ) * direction.x + ( pSegment->end.y - entry.y ) * direction.y +
                                ( pSegment->end.z - entry.z ) * direction.z;
            // A negative projection means the end lies before the entry point: the box is ahead of
            // the start, but the segment stops short of it.
            if( along < 0.0f )
            {
                return false;
            }
            // An entry point outside the voxel space on any axis is rejected with a warning, as
            // the walk could not encode it.
            if( !isInVoxelSpace( entry.x ) || !isInVoxelSpace( entry.y ) || !isInVoxelSpace( entry.z ) )
            {
                traceWarning( "Not a valid start position for intersection test.\n" );
                return false;
            }
            return true;
        }

        void appendSegmentHit( VoxelHitList* pList, const Segment& segment, float t, VoxelIndex index,
                               VoxelIndex previous, uint8_t value )
        {
            // Each new hit is the previous hit's next voxel, so the chain fills in as the walk
            // goes; the caller must already have checked capacity.
            if( pList->count > 0u )
            {
                pList->pHits[ pList->count - 1u ].nextIndex = index;
            }
            // The position is the point at parameter t, where the segment enters this voxel;
            // unused is carried over from the start.
            Vector3 position{ segment.start.x + ( segment.end.x - segment.start.x ) * t,
                              segment.start.y + ( segment.end.y - segment.start.y ) * t,
                              segment.start.z + ( segment.end.z - segment.start.z ) * t, segment.start.unused };
            VoxelHit& hit = pList->pHits[ pList->count++ ];
            fillHit( &hit, position, index, previous, value );
        }

        // The bits of one axis in a voxel index.
        constexpr uint32_t s_axisBits[ 3 ] = { 0x09249249u, 0x12492492u, 0x24924924u };

        // Walks voxel by voxel along one axis: the index moves by adding or subtracting on that axis's bits alone,
        // and the chunk is looked up again only when the walk leaves it.
        struct AxisCursor
        {
            const ChunkHandler* pChunks;
            VoxelIndex index;
            ChunkIndex chunk = InvalidChunkIndex;
            const ChunkRecord* pRecord = nullptr;

            // The record is looked up again only when the index has moved into another chunk; a
            // missing chunk reads 0 for every voxel in it.
            uint8_t read()
            {
                const ChunkIndex current = getChunkIndex( index );
                if( current != chunk )
                {
                    chunk = current;
                    pRecord = pChunks->findChunk( current );
                }
                return pRecord != nullptr ? pRecord->voxels[ getVoxelOffsetInChunk( index ) ] : uint8_t( 0u );
            }

            // The caller keeps the coordinates inside the voxel space, so the bits never wrap.
            void step( uint32_t axis, int32_t delta )
            {
                // For +1, setting every bit outside the axis to one lets the carry of + 1 ripple
                // through them to the next bit of the same axis, and the mask keeps only that
                // axis; for -1 the borrow runs through the zeros the mask left. The other axes'
                // bits are then put back unchanged.
                const uint32_t bits = s_axisBits[ axis ];
                const uint32_t moved = delta > 0 ? ( ( index | ~bits ) + 1u ) & bits : ( ( index & bits ) - 1u ) & bits;
                index = moved | ( index & ~bits );
            }
        };

        // Per axis, the index bits of the coordinates 0 to 31 inside a chunk.
        struct ChunkAxisOffsets
        {
            // Indexed by axis, then coordinate; ORing one entry per axis gives the in-chunk part
            // of an index.
            uint32_t offsets[ 3 ][ ChunkSize ];
        };

        constexpr ChunkAxisOffsets makeChunkAxisOffsets()
        {
            ChunkAxisOffsets table{};
            for( uint32_t axis = 0u; axis < 3u; ++axis )
            {
                for( uint32_t value = 0u; value < ChunkSize; ++value )
                {
                    uint32_t spread = 0u;
                    for( uint32_t bit = 0u; bit < 5u; ++bit )
                    {
                        // Bit b of the coordinate goes to bit 3b + axis; for example, value 3 on
                        // axis 1 sets bits 1 and 4.
                        spread |= ( ( value >> bit ) & 1u ) << ( bit * 3u + axis );
                    }
                    table.offsets[ axis ][ value ] = spread;
                }
            }
            return table;
        }

        constexpr ChunkAxisOffsets s_chunkAxisOffsets = makeChunkAxisOffsets();
        static_assert( ChunkSize == 32u, "five index bits per axis inside a chunk" );

        // Walks at most count voxels from the coordinates along one axis (delta 1 or -1) while the walked coordinate
        // stays in 0..limit - 1; the other two coordinates must lie in the box. Chunk by chunk: the record is found
        // once per chunk, inside it the index changes only in the walking axis's bits, taken from the table, and the
        // run's cache lines are asked for together (along any axis four voxels share a line, and the lines lie apart
        // in the Morton layout). visit( index, previous, value ) is called per voxel until it answers true, with the
        // coordinates at that voxel; a chunk that is not loaded is skipped whole unless visitEmpty, as it reads 0
        // all through. Answers whether visit stopped the walk.
        template< typename Visit >
        bool walkAxisByChunks( const ChunkHandler* pChunks, int64_t ( &coordinates )[ 3 ], uint32_t axis,
                               int32_t delta, int64_t limit, int64_t count, bool visitEmpty, Visit visit )
        {
            const uint32_t* pAxisOffsets = s_chunkAxisOffsets.offsets[ axis ];
            VoxelIndex previous = InvalidVoxelIndex;
            int64_t& walked = coordinates[ axis ];
            while( count > 0 && walked >= 0 && walked < limit )
            {
                // All three coordinates are non-negative and in range here: the caller checks the
                // two fixed ones, and the loop condition checks the walked one.
                const VoxelIndex first = encodeVoxelMortonIndexInteger(
                    uint32_t( coordinates[ 0 ] ), uint32_t( coordinates[ 1 ] ), uint32_t( coordinates[ 2 ] ) );
                // Entry 31 has all five in-chunk bits of the axis set, so this clears them,
                // leaving a base that any table entry completes to a voxel on the same line in
                // this chunk.
                const VoxelIndex fixed = first & ~pAxisOffsets[ ChunkSize - 1u ];
                int32_t local = int32_t( walked & int64_t( ChunkSize - 1u ) );
                // Example, limit 100: walking up (+1) from y = 40 gives local 8 and run = min(32 -
                // 8, 60) = 24, ending at y = 63, the chunk's last layer; walking down from y = 40
                // gives run 9, ending at y = 32.
                int64_t run = delta > 0 ? std::min( int64_t( ChunkSize ) - local, limit - walked )
                                        : std::min( int64_t( local ) + 1, walked + 1 );
                run = std::min( run, count );
                count -= run;
                const ChunkRecord* pRecord = pChunks->findChunk( getChunkIndex( first ) );
                if( pRecord == nullptr && !visitEmpty )
                {
                    // A skipped chunk still sets previous to its last voxel, so the first voxel
                    // visited after it reports its true neighbour.
                    walked += delta * run;
                    previous = fixed | pAxisOffsets[ local + delta * int32_t( run - 1 ) ];
                    continue;
                }
                // A stride of 4 issues one prefetch per cache line the run touches.
                for( int64_t ahead = 0; pRecord != nullptr && ahead < run; ahead += 4 )
                {
                    const VoxelIndex index = fixed | pAxisOffsets[ local + delta * int32_t( ahead ) ];
                    __builtin_prefetch( &pRecord->voxels[ getVoxelOffsetInChunk( index ) ] );
                }
                // The next chunk's lines too, so that its misses overlap this chunk's work.
                const int64_t nextWalked = walked + delta * run;
                if( count > 0 && nextWalked >= 0 && nextWalked < limit )
                {
                    int64_t next[ 3 ] = { coordinates[ 0 ], coordinates[ 1 ], coordinates[ 2 ] };
                    next[ axis ] = nextWalked;
                    const VoxelIndex nextFirst =
                        encodeVoxelMortonIndexInteger( uint32_t( next[ 0 ] ), uint32_t( next[ 1 ] ), uint32_t( next[ 2 ] ) );
                    const ChunkRecord* pNext = pChunks->findChunk( getChunkIndex( nextFirst ) );
                    const VoxelIndex nextFixed = nextFirst & ~pAxisOffsets[ ChunkSize - 1u ];
                    // Bounded by a chunk's length and the remaining count; the place check below
                    // keeps the prefetches inside the next chunk.
                    const int64_t nextRun = std::min( int64_t( ChunkSize ), count );
                    for( int64_t ahead = 0; pNext != nullptr && ahead < nextRun; ahead += 4 )
                    {
                        // Walking down, the next chunk is entered at local 31 and places fall from
                        // there; leaving 0..31 means that chunk's end has been reached.
                        const int64_t place = ( nextWalked & int64_t( ChunkSize - 1u ) ) + delta * ahead;
                        if( place < 0 || place >= int64_t( ChunkSize ) )
                        {
                            break;
                        }
                        __builtin_prefetch( &pNext->voxels[ getVoxelOffsetInChunk( nextFixed | pAxisOffsets[ place ] ) ] );
                    }
                }
                // walked and local advance together, so the coordinates array is correct whenever
                // visit reads it.
                for( ; run > 0; --run, walked += delta, local += delta )
                {
                    const VoxelIndex index = fixed | pAxisOffsets[ local ];
                    const uint8_t value =
                        pRecord != nullptr ? pRecord->voxels[ getVoxelOffsetInChunk( index ) ] : uint8_t( 0u );
                    // On a true answer the walk stops with the coordinates still at the hit voxel.
                    if( visit( index, previous, value ) )
                    {
                        return true;
                    }
                    previous = index;
                }
            }
            return false;
        }

        float clampBoxCoordinate( float value, float islandEdge )
        {
            // NaN and negative values go to 0; the top is the lower of the island's box edge and
            // 1023.
            if( !( value >= 0.0f ) )
            {
                return 0.0f;
            }
            const float edge = islandEdge < 1023.0f ? islandEdge : 1023.0f;
            return value > edge ? edge : value;
        }
    }  // namespace

    namespace VoxelWorld
    {
        bool queryColumn( const ChunkHandler* pChunks, VoxelHit* pHit, const VoxelExclusionSet* pExcluded,
                          const Vector3& start, uint32_t direction, uint32_t maximum,
                          const VoxelColumnClasses& classes )
        {
            // A larger direction would index neighbourDirections out of range.
            if( direction >= NeighbourDirectionCount )
            {
                return false;
            }
            const int64_t maxX = int64_t( pChunks->getMaxX() );
            const int64_t maxY = int64_t( pChunks->getMaxY() );
            const int64_t maxZ = int64_t( pChunks->getMaxZ() );
            const NeighbourDirection step = neighbourDirections[ direction ];
            int64_t x = 0;
            int64_t y = 0;
            int64_t z = 0;
            if( !floorToVoxel( &x, start.x ) || !floorToVoxel( &y, start.y ) || !floorToVoxel( &z, start.z ) )
            {
                return false;
            }
            int64_t remaining = int64_t( maximum );
            // A walk that enters the island from above or below counts the layers it skips.
            if( y < 0 && direction == 3u )
            {
                // Example: starting at y = -5 walking up with maximum 20 spends 5 steps below the
                // island and walks 15 from y = 0; with maximum 3 nothing remains and no voxel is
                // visited.
                remaining -= remaining < -y ? remaining : -y;
                y = 0;
            }
            else if( y >= maxY && direction == 2u )
            {
                // Example: from y = maxY + 2 walking down, 3 layers are skipped before y = maxY -
                // 1.
                const int64_t skipped = y - maxY + 1;
                remaining -= remaining < skipped ? remaining : skipped;
                y = maxY - 1;
            }
            const uint32_t mask = getColumnMask( classes );
            // axis is direction / 2, and odd directions walk towards higher coordinates: 2 walks
            // down y and 3 walks up y.
            const uint32_t axis = direction / 2u;
            const int32_t delta = ( direction & 1u ) != 0u ? 1 : -1;
            int64_t coordinates[ 3 ] = { x, y, z };
            const int64_t limits[ 3 ] = { maxX, maxY, maxZ };
            // The other two coordinates stay fixed for the whole walk, so a start outside the
            // island on either of them can never hit; the walked coordinate is bounded by the walk
            // itself.
            for( uint32_t other = 0u; other < 3u; ++other )
            {
                if( other != axis && ( coordinates[ other ] < 0 || coordinates[ other ] >= limits[ other ] ) )
                {
                    return false;
                }
            }
            // Unloaded chunks have to be visited when an empty voxel can count as a hit, because
            // they read as 0.
            const bool emptyHits = ( getVoxelClasses( 0u ) & mask ) != 0u || classes.empty;
            return walkAxisByChunks(
                pChunks, coordinates, axis, delta, limits[ axis ], remaining, emptyHits,
                [ & ]( VoxelIndex index, VoxelIndex previous, uint8_t value ) {
                    // classes.empty accepts a 0 voxel whatever the mask says.
                    const bool hit = ( getVoxelClasses( value ) & mask ) != 0u || ( classes.empty && value == 0u );
                    if( !hit || isExcluded( pExcluded, index ) )
                    {
                        return false;
                    }
                    // The position is the voxel's centre moved half a voxel against step on each
                    // axis; for step.y = 1 its y is coordinates[1] itself, the voxel's lower face.
                    const Vector3 position{ float( coordinates[ 0 ] ) + 0.5f - 0.5f * float( step.x ),
                                            float( coordinates[ 1 ] ) + 0.5f - 0.5f * float( step.y ),
                                            float( coordinates[ 2 ] ) + 0.5f - 0.5f * float( step.z ), 0.0f };
                    fillHit( pHit, position, index, previous, value );
                    return true;
                } );
        }

        bool getGroundHeight( float* pHeight, const Vector3& point, const VoxelExclusionSet* pExcluded,
                              const ChunkHandler* pChunks )
        {
            // The walk straight down from the point to y = 0 is the column below it: the segment traversal would
            // visit the same voxels (entering the box from above when the point lies higher), so the column is
            // walked directly, and only as far as the answer needs: the first of at most 8 hits not excluded.
            if( !( point.y > 0.0f ) || !isInVoxelSpace( point.x ) || !isInVoxelSpace( point.z ) )
            {
                // A point at or below y = 0 has no column beneath it; this test also rejects a NaN
                // y.
                return false;
            }
            // The truncation equals floor, since x and z are known to be non-negative here.
            const uint32_t x = uint32_t( point.x );
            const uint32_t z = uint32_t( point.z );
            if( x >= pChunks->getMaxX() || z >= pChunks->getMaxZ() || pChunks->getMaxY() == 0u )
            {
                return false;
            }
            // From above the voxel space the segment would enter the island box shrunk by 0.001 on every side.
            if( point.y > 1023.0f && ( point.x < pChunks->boxMin.x + 0.001f || point.x > pChunks->boxMax.x - 0.001f ||
                                       point.z < pChunks->boxMin.z + 0.001f || point.z > pChunks->boxMax.z - 0.001f ) )
            {
                return false;
            }
            // The walk starts at the point's own layer or the island's top layer, whichever is
            // lower; for example, y = 12.7 starts at 12, and y = 5000 on an island 256 high starts
            // at 255.
            const float top = std::fmin( std::floor( point.y ), float( pChunks->getMaxY() - 1u ) );
            int64_t coordinates[ 3 ] = { int64_t( x ), int64_t( top ), int64_t( z ) };
            const uint32_t mask = ColliderMask_VoxelSolid | ColliderMask_VoxelCollision;
            uint32_t hits = 0u;
            // The count of top layer + 1 lets the walk reach y = 0; found tells a stop on a match
            // apart from the stop after 8 hits.
            bool found = false;
            // Unloaded chunks read 0, which is neither solid nor collision: they are skipped whole.
            walkAxisByChunks( pChunks, coordinates, 1u, -1, int64_t( pChunks->getMaxY() ), coordinates[ 1 ] + 1, false,
                              [ & ]( VoxelIndex index, VoxelIndex, uint8_t value ) {
                                  // Only solid or collision voxels count; anything else is passed
                                  // without using up one of the 8 hits.
                                  if( ( getVoxelClasses( value ) & mask ) == 0u )
                                  {
                                      return false;
                                  }
                                  ++hits;
                                  if( !isExcluded( pExcluded, index ) )
                                  {
                                      *pHeight = float( coordinates[ 1 ] + 1 );
                                      found = true;
                                  }
                                  // Excluded hits still use up one of the 8; a match sets the
                                  // height to the top of its voxel, so a solid voxel at y = 9
                                  // gives 10.
                                  return found || hits >= 8u;
                              } );
            return found;
        }

        bool intersectSegment( const ChunkHandler* pChunks, VoxelHitList* pList, Segment* pSegment,
                               const VoxelSegmentClasses& classes )
        {
            // A zero-length segment has no direction to walk.
            if( pSegment->start.x == pSegment->end.x && pSegment->start.y == pSegment->end.y &&
                pSegment->start.z == pSegment->end.z )
            {
                return false;
            }
            if( !isInVoxelSpace( pSegment->start.x ) || !isInVoxelSpace( pSegment->start.y ) ||
                !isInVoxelSpace( pSegment->start.z ) )
            {
                // clipSegmentStart rewrites *pSegment, so the caller gets the clipped start back.
                if( !clipSegmentStart( pChunks, pSegment ) )
                {
                    return false;
                }
            }
            // The copy fixes the start and end that every t below refers to.
            const Segment segment = *pSegment;
            // Unlike the column walk's mask, camera blocking can be asked for here.
            const uint32_t mask = ( classes.solid ? uint32_t( ColliderMask_VoxelSolid ) : 0u ) |
                                  ( classes.collision ? uint32_t( ColliderMask_VoxelCollision ) : 0u ) |
                                  ( classes.pickable ? uint32_t( ColliderMask_VoxelPickable ) : 0u ) |
                                  ( classes.cameraBlocking ? uint32_t( ColliderMask_CameraBlocking ) : 0u );
            float stepSign[ 3 ];
            float tDelta[ 3 ];
            float tMax[ 3 ];
            for( uint32_t axis = 0u; axis < 3u; ++axis )
            {
                const float from = getAxis( segment.start, axis );
                const float to = getAxis( segment.end, axis );
                stepSign[ axis ] = from <= to ? 1.0f : -1.0f;
                const float extent = std::fabs( to - from );
                if( extent == 0.0f )
                {
                    tDelta[ axis ] = FarAway;
                    tMax[ axis ] = FarAway;
                    continue;
                }
                // tDelta is the parametric length of one voxel on the axis: a segment spanning 4
                // units of x has tDelta 0.25.
                tDelta[ axis ] = 1.0f / extent;
                const float fraction = from - std::floor( from );
                // tMax is the t of the first boundary crossing: starting at x = 2.3 and moving up
                // over 4 units gives (1 - 0.3) * 0.25 = 0.175; moving down it is 0.3 * 0.25 =
                // 0.075.
                tMax[ axis ] = ( stepSign[ axis ] > 0.0f ? 1.0f - fraction : fraction ) * tDelta[ axis ];
            }

            Vector3 position = segment.start;
            VoxelIndex current = encodeVoxelMortonIndex( position );
            VoxelIndex previous = InvalidVoxelIndex;
            float t = 0.0f;
            AxisCursor cursor{ pChunks, current };
            // The walk ends past t = 1, when the list is full (stopAtFirstHit keeps making room),
            // or when a step leaves the voxel space.
            while( current != InvalidVoxelIndex && t <= 1.0f && pList->count < pList->capacity )
            {
                cursor.index = current;
                const uint8_t value = cursor.read();
                const bool hit = classes.everyVoxel || ( getVoxelClasses( value ) & mask ) != 0u;
                // With stopAtFirstHit every visited voxel is listed, so the list holds the path
                // leading up to the hit.
                if( hit || classes.stopAtFirstHit )
                {
                    appendSegmentHit( pList, segment, t, current, previous, value );
                }
                const uint32_t axis = chooseStepAxis( tMax );
                if( classes.stopAtFirstHit )
                {
                    if( hit )
                    {
                        // The next index is the voxel the walk would enter after the hit, along
                        // the axis chosen for the next step.
                        Vector3 next = position;
                        getAxis( next, axis ) += stepSign[ axis ];
                        pList->pHits[ pList->count - 1u ].nextIndex = encodeVoxelMortonIndex( next );
                        return true;
                    }
                    // Runs only when the voxel just appended filled the list, so there is always
                    // room for the next one.
                    if( pList->count == pList->capacity )
                    {
                        // The list keeps the most recent voxels of the path.
                        memmove( pList->pHits, pList->pHits + 1, size_t( pList->count - 1u ) * sizeof( VoxelHit ) );
                        --pList->count;
                    }
                }
                previous = current;
                // t becomes the boundary being crossed, which is the entry t of the next voxel.
                t = tMax[ axis ];
                tMax[ axis ] += tDelta[ axis ];
                getAxis( position, axis ) += stepSign[ axis ];
                if( !isInVoxelSpace( position.x ) || !isInVoxelSpace( position.y ) || !isInVoxelSpace( position.z ) )
                {
                    break;
                }
                current = encodeVoxelMortonIndex( position );
            }
            // With stopAtFirstHit, reaching here means there was no hit, even though the list
            // holds the path.
            return classes.stopAtFirstHit ? false : pList->count > 0u;
        }

        uint64_t queryBox( const ChunkHandler* pChunks, VoxelIndexList* pList, AxisAlignedBox* pBox,
                           uint32_t classMask )
        {
            // The island's own box, not the whole voxel space: a huge shape must not scan a billion voxels that
            // no island has (and NaN lands on the low corner).
            pBox->min.x = std::floor( clampBoxCoordinate( pBox->min.x, pChunks->boxMax.x ) );
            pBox->min.y = std::floor( clampBoxCoordinate( pBox->min.y, pChunks->boxMax.y ) );
            pBox->min.z = std::floor( clampBoxCoordinate( pBox->min.z, pChunks->boxMax.z ) );
            pBox->max.x = std::ceil( clampBoxCoordinate( pBox->max.x, pChunks->boxMax.x ) );
            pBox->max.y = std::ceil( clampBoxCoordinate( pBox->max.y, pChunks->boxMax.y ) );
            pBox->max.z = std::ceil( clampBoxCoordinate( pBox->max.z, pChunks->boxMax.z ) );
            // Class bits outside VoxelClassMask are ignored.
            const uint32_t mask = classMask & VoxelClassMask;
            uint64_t matches = 0u;
            // min is floored and max is ceiled, so every voxel the box touches is scanned with max
            // exclusive; the clamped box is written back to the caller.
            for( uint32_t x = uint32_t( pBox->min.x ); x < uint32_t( pBox->max.x ); ++x )
            {
                for( uint32_t y = uint32_t( pBox->min.y ); y < uint32_t( pBox->max.y ); ++y )
                {
                    for( uint32_t z = uint32_t( pBox->min.z ); z < uint32_t( pBox->max.z ); ++z )
                    {
                        const VoxelIndex index = encodeVoxelMortonIndexInteger( x, y, z );
                        if( ( getVoxelClasses( pChunks->getVoxel( index ) ) & mask ) == 0u )
                        {
                            continue;
                        }
                        // Matches beyond the capacity are counted but not stored, so a return
                        // value above pList->count shows the list was too small.
                        ++matches;
                        if( pList->count < pList->capacity )
                        {
                            pList->pIndices[ pList->count++ ] = index;
                        }
                    }
                }
            }
            return matches;
        }

        void querySphere( const ChunkHandler* pChunks, VoxelIndexList* pList, const Matrix43& transform,
                          float majorRadius, float minorRadius, uint32_t classMask )
        {
            // The box is the bounding cube of the larger radius around the transform's fourth row.
            const float extent = majorRadius > minorRadius ? majorRadius : minorRadius;
            const Vector3& center = transform.rows[ 3 ];
            AxisAlignedBox box{};
            box.min = Vector3{ center.x - extent, center.y - extent, center.z - extent, 0.0f };
            box.max = Vector3{ center.x + extent, center.y + extent, center.z + extent, 0.0f };
            queryBox( pChunks, pList, &box, classMask );
            // The shape is an ellipsoid of revolution about the transform's second row. Its foci
            // lie sqrt(major² - minor²) from the centre: major 5 and minor 3 give 4. When minor is
            // not smaller, both foci sit at the centre and the test is a sphere of majorRadius.
            const float squared = majorRadius * majorRadius - minorRadius * minorRadius;
            const float focusDistance = squared > 0.0f ? std::sqrt( squared ) : 0.0f;
            const Vector3& axis = transform.rows[ 1 ];
            const Vector3 focusA{ center.x + axis.x * focusDistance, center.y + axis.y * focusDistance,
                                  center.z + axis.z * focusDistance, 0.0f };
            const Vector3 focusB{ center.x - axis.x * focusDistance, center.y - axis.y * focusDistance,
                                  center.z - axis.z * focusDistance, 0.0f };
            const float limit = 2.0f * majorRadius;
            uint64_t i = 0u;
            while( i < pList->count )
            {
                Vector3 corner{};
                // The test uses the voxel's low corner, not its centre.
                decodeVoxelMortonIndex( &corner, pList->pIndices[ i ] );
                const float a = std::sqrt( ( corner.x - focusA.x ) * ( corner.x - focusA.x ) +
                                           ( corner.y - focusA.y ) * ( corner.y - focusA.y ) +
                                           ( corner.z - focusA.z ) * ( corner.z - focusA.z ) );
                const float b = std::sqrt( ( corner.x - focusB.x ) * ( corner.x - focusB.x ) +
                                           ( corner.y - focusB.y ) * ( corner.y - focusB.y ) +
                                           ( corner.z - focusB.z ) * ( corner.z - focusB.z ) );
                // A voxel stays when its distances to the two foci sum to at most 2 * majorRadius.
                if( a + b > limit )
                {
                    // Swap-remove: the last index takes this slot and is tested next without
                    // advancing i, so the list order is not kept.
                    pList->pIndices[ i ] = pList->pIndices[ pList->count - 1u ];
                    --pList->count;
                    continue;
                }
                ++i;
            }
        }
    }  // namespace VoxelWorld

    // Walks a column from the start voxel's low corner, with no exclusion set, and returns the
    // first empty voxel, which may be the start voxel itself.
    bool findEmptyVoxelAlong( VoxelIndex* pEmpty, const ChunkHandler* pChunks, VoxelIndex start, uint32_t direction,
                              uint32_t maximum )
    {
        if( start == InvalidVoxelIndex )
        {
            return false;
        }
        Vector3 corner{};
        decodeVoxelMortonIndex( &corner, start );
        VoxelHit hit{};
        const VoxelColumnClasses emptyOnly{ false, false, false, true };
        // A false answer leaves *pEmpty untouched.
        if( !VoxelWorld::queryColumn( pChunks, &hit, nullptr, corner, direction, maximum, emptyOnly ) )
        {
            return false;
        }
        *pEmpty = hit.index;
        return true;
    }

    // Traces a segment straight down from the top of the voxel space to y = 0, collecting at most
    // 8 hits in path order.
    bool probeGroundHeight( float* pHeight, const ChunkHandler* pChunks, float x, float z,
                            const uint8_t* pExcludedTypes, uint64_t excludedCount )
    {
        VoxelHit hits[ 8 ];
        VoxelHitList list{ hits, 0u, 8u };
        Segment segment{ Vector3{ x, 1023.0f, z, 0.0f }, Vector3{ x, 0.0f, z, 0.0f } };
        const VoxelSegmentClasses classes{ true, true, false, false, false, false };
        VoxelWorld::intersectSegment( pChunks, &list, &segment, classes );
        for( uint64_t i = 0u; i < list.count; ++i )
        {
            // A null exclusion list excludes nothing; otherwise the list must be sorted, and the
            // first hit whose block type is not in it gives the height, one above the voxel's y.
            if( pExcludedTypes == nullptr ||
                findSortedUint8( pExcludedTypes, excludedCount, hits[ i ].blockType ) == nullptr )
            {
                *pHeight = float( decodeVoxelMortonIndexInteger( hits[ i ].index ).y + 1u );
                return true;
            }
        }
        return false;
    }

    bool getNeighbourVoxelPosition( VoxelIndex* pNeighbour, VoxelIndex index, uint32_t face )
    {
        // Faces are 0 to 5 in the order -x, +x, +y, -y, -z, +z.
        if( index == InvalidVoxelIndex || face > 5u )
        {
            return false;
        }
        // This numbering has up before down, unlike the column walk's.
        static constexpr int32_t s_offsets[ 6 ][ 3 ] = { { -1, 0, 0 }, { 1, 0, 0 },  { 0, 1, 0 },
                                                         { 0, -1, 0 }, { 0, 0, -1 }, { 0, 0, 1 } };
        Vector3 centre{};
        decodeVoxelMortonIndex( &centre, index );
        // The neighbour is found through its centre, so rounding in the encoding never lands on a
        // boundary; for example, face 3 from y = 0 gives y = -0.5, which is outside the voxel
        // space, so there is no neighbour.
        centre.x += 0.5f + float( s_offsets[ face ][ 0 ] );
        centre.y += 0.5f + float( s_offsets[ face ][ 1 ] );
        centre.z += 0.5f + float( s_offsets[ face ][ 2 ] );
        if( !isInVoxelSpace( centre.x ) || !isInVoxelSpace( centre.y ) || !isInVoxelSpace( centre.z ) )
        {
            return false;
        }
        *pNeighbour = encodeVoxelMortonIndex( centre );
        return true;
    }
}  // namespace quor
