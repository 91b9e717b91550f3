/*
 * Keeps an island's fluid as one byte per voxel in a flat array, plus two side tables: a grid of
 * 32-voxel sync chunks, whose 64-bit masks record which 4 × 32 × 4 blobs changed, and square
 * full-height simulation columns. create sizes and allocates all three and returns a resumable
 * clear, which must finish before the cells are read. Each island tick, simulateStep scores every
 * column by player distance and waiting time and runs simulateColumn on the best one, which
 * drains, drops and spreads fluid. setSolid, simulateColumn, clearFluidBelowGround and
 * spawnFluidAtVoxelSelection set the changed blob's bit, zero the chunk's stableHash and advance
 * syncRevision. hashRegions later rehashes each marked chunk and clears its mask.
 */
#include "vx_fluid/sources/global/voxel_fluid.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/xx_hash.h"
#include "entity/sources/global/player_count.h"
#include "math/sources/global/geometry.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#if defined( __SSE2__ )
#include <emmintrin.h>
#endif

namespace quor
{
    namespace
    {
        // Upper bound on the cells in one simulation column; the edge is chosen so that edge ×
        // edge × height stays within it.
        constexpr uint64_t SimulationCellBudget = 524288u;

        // The largest whole edge whose full-height column fits the budget, but no wider than any
        // island dimension. For a height of 128, 524288 / 128 = 4096 and its root is 64, so a 256
        // × 128 × 256 island gets 64-voxel columns.
        uint64_t computeColumnEdge( const IslandSize& size )
        {
            const uint64_t byHeight = uint64_t( std::floor( std::sqrt( double( SimulationCellBudget / size.height ) ) ) );
            return std::min( { uint64_t( size.width ), uint64_t( size.height ), uint64_t( size.depth ), byHeight } );
        }

        uint64_t countColumns( const IslandSize& size, uint64_t edge )
        {
            // Columns tile x and z with rounding up, so the last ones may be narrower: a 200-wide
            // island with edge 64 has 4 columns across, the last one 8 wide.
            return ( ( size.width + edge - 1u ) / edge ) * ( ( size.depth + edge - 1u ) / edge );
        }

        // A cell's sync chunk and blob bit from its position, without dividing its offset back into coordinates.
        struct CellMark
        {
            // Index of the column's sync chunk at y = 0; adding y >> 5 gives the chunk at a given
            // height.
            uint64_t chunk;
            // The one bit of the blob mask for the 4 × 4 footprint the cell lies in.
            uint64_t bit;
        };

        // Chunk value for a column outside every whole sync chunk; markCell skips it.
        constexpr uint64_t NoSyncChunk = ~uint64_t( 0u );

        // Columns past the whole sync chunks (an island size that is not a multiple of 32) have none.
        CellMark markOf( const uint32_t* pCounts, uint32_t x, uint32_t z )
        {
            if( ( x >> 5u ) >= pCounts[ 0 ] || ( z >> 5u ) >= pCounts[ 2 ] )
            {
                return CellMark{ NoSyncChunk, 0u };
            }
            // Same layout as getSyncChunkIndex with y = 0. For x = 37, z = 10: chunk x 1, chunk z
            // 0, and the bit is ((37 >> 2) & 7) × 8 + ((10 >> 2) & 7) = 8 + 2 = 10.
            return CellMark{ ( uint64_t( x >> 5u ) * pCounts[ 2 ] + ( z >> 5u ) ) * pCounts[ 1 ],
                             uint64_t( 1u ) << ( ( ( x >> 2u ) & 7u ) * 8u + ( ( z >> 2u ) & 7u ) ) };
        }

        // The first y in [from, end) whose cell holds fluid (a level 1 to 127), or end. As bytes with a sign, the
        // levels 1 to 127 are exactly the cells above 0 (the displacing marks have bit 7 set): a dry stretch of a
        // column is passed sixteen cells at a time, a wet one cell by cell as before.
        uint32_t findFluidCell( const uint8_t* pColumnCells, uint32_t from, uint32_t end )
        {
            // Checking the first cell alone finds a wet cell directly above the last one without a
            // vector load.
            if( from < end && int8_t( pColumnCells[ from ] ) > 0 )
            {
                return from;
            }
            uint32_t y = from;
#if defined( __SSE2__ )
            const __m128i zero = _mm_setzero_si128();
            // A block is loaded only while all 16 bytes lie below end, so no byte at or past end
            // is read; the remainder goes to the scalar loop.
            for( ; y + 16u <= end; y += 16u )
            {
                const __m128i cells = _mm_loadu_si128( reinterpret_cast< const __m128i* >( pColumnCells + y ) );
                // Each set bit of the mask is a byte above zero, and its lowest set bit is the
                // first wet cell of the block.
                const uint32_t wet = uint32_t( _mm_movemask_epi8( _mm_cmpgt_epi8( cells, zero ) ) );
                if( wet != 0u )
                {
                    return y + uint32_t( std::countr_zero( wet ) );
                }
            }
#endif
            for( ; y < end; ++y )
            {
                if( int8_t( pColumnCells[ y ] ) > 0 )
                {
                    return y;
                }
            }
            return end;
        }

        uint64_t countSyncChunks( const IslandSize& size )
        {
            // Only whole 32-voxel chunks count; the leftover voxels of a dimension not divisible
            // by 32 belong to no sync chunk.
            return uint64_t( size.width / FluidSyncChunkSize ) * uint64_t( size.height / FluidSyncChunkSize ) *
                   uint64_t( size.depth / FluidSyncChunkSize );
        }
    }  // namespace

    ErrorId VoxelFluidClear::step()
    {
        // With 10,000,000 cells, three calls clear 4,000,000, 4,000,000 and 2,000,000 bytes and
        // return ErrorId_TimeOut; the fourth returns ErrorId_Ok.
        const uint64_t begin = sliceCounter * FluidClearSliceBytes;
        if( begin >= pFluid->cellCount )
        {
            return ErrorId_Ok;
        }
        const uint64_t end = std::min( begin + FluidClearSliceBytes, pFluid->cellCount );
        memset( pFluid->pCells + begin, 0, end - begin );
        ++sliceCounter;
        return ErrorId_TimeOut;
    }

    uint32_t VoxelFluid::getEmptyChunkHash()
    {
        // Computed on the first call only, and returned unchanged after that.
        static const uint32_t hash = []
        {
            static const uint8_t zeros[ ChunkVoxelCount ] = {};
            return computeXxHash32( zeros, sizeof( zeros ) );
        }();
        return hash;
    }

    uint64_t VoxelFluid::computeMemorySize( const IslandSize& size )
    {
        const uint64_t cells = uint64_t( size.width ) * size.height * size.depth;
        // Bytes for the cells, sync chunks and columns, matching the three arrays create
        // allocates; the VoxelFluid object itself is not counted.
        return cells + sizeof( FluidSyncChunk ) * countSyncChunks( size ) +
               sizeof( FluidSimulationColumn ) * countColumns( size, computeColumnEdge( size ) );
    }

    VoxelFluidCreateResult VoxelFluid::create( MemoryAllocator* pAllocator, const IslandSize& size )
    {
        // Starts as out of memory, so each allocation failure below can return it unchanged.
        VoxelFluidCreateResult result = { ErrorId_OutOfMemory, { 0u, nullptr } };
        if( !isIslandSizeValid( size ) )
        {
            result.error = ErrorId_InvalidArgument;
            return result;
        }
        void* pMemory = pAllocator->allocate( sizeof( VoxelFluid ), 8u, 0u, "new:VoxelFluid" );
        if( pMemory == nullptr )
        {
            return result;
        }
        // Computes the static empty hash before any allocation, ahead of the loop that reads it.
        getEmptyChunkHash();
        VoxelFluid* pFluid = new( pMemory ) VoxelFluid();
        pFluid->size = size;
        // Cells run y fastest, then z, then x: neighbouring x lie sizeY x sizeZ apart.
        pFluid->xStride = uint64_t( size.height ) * size.depth;
        pFluid->zStride = size.height;
        pFluid->cellCount = uint64_t( size.width ) * size.height * size.depth;
        pFluid->syncChunkCounts[ 0 ] = size.width / FluidSyncChunkSize;
        pFluid->syncChunkCounts[ 1 ] = size.height / FluidSyncChunkSize;
        pFluid->syncChunkCounts[ 2 ] = size.depth / FluidSyncChunkSize;
        pFluid->syncChunkCount = countSyncChunks( size );
        pFluid->columnEdge = computeColumnEdge( size );
        pFluid->columnCount = countColumns( size, pFluid->columnEdge );
        // The cells are left as the allocator returns them; the returned clear zeroes them.
        pFluid->pCells = static_cast< uint8_t* >( pAllocator->allocate( pFluid->cellCount, 16u, 0u, "VoxelFluidCell" ) );
        pFluid->pSyncChunks = static_cast< FluidSyncChunk* >( pAllocator->allocate(
            pFluid->syncChunkCount * sizeof( FluidSyncChunk ), 16u, 0u, "VoxelFluidSyncChunks" ) );
        pFluid->pColumns = static_cast< FluidSimulationColumn* >( pAllocator->allocate(
            pFluid->columnCount * sizeof( FluidSimulationColumn ), 16u, 0u, "VoxelFluidSimulationChunks" ) );
        if( pFluid->pCells == nullptr || pFluid->pSyncChunks == nullptr || pFluid->pColumns == nullptr )
        {
            // destroy frees whichever arrays were set, so a partial allocation is undone.
            destroy( pAllocator, pFluid );
            return result;
        }
        const uint32_t emptyHash = getEmptyChunkHash();
        for( uint64_t i = 0u; i < pFluid->syncChunkCount; ++i )
        {
            const VoxelCoordinates origin = pFluid->getSyncChunkOrigin( uint32_t( i ) );
            // A fresh chunk is recorded as all empty and unchanged, which matches its cells once
            // the clear has run.
            pFluid->pSyncChunks[ i ] = FluidSyncChunk{ origin.x, origin.y, origin.z, emptyHash, emptyHash, 0u };
        }
        uint64_t column = 0u;
        // Columns are laid out with x outer and z inner, giving the same count as countColumns;
        // lastStepTick starts at 0.
        for( uint64_t x0 = 0u; x0 < size.width; x0 += pFluid->columnEdge )
        {
            for( uint64_t z0 = 0u; z0 < size.depth; z0 += pFluid->columnEdge )
            {
                pFluid->pColumns[ column++ ] = FluidSimulationColumn{ uint32_t( x0 ), uint32_t( z0 ), 0u };
            }
        }
        result.error = ErrorId_Ok;
        result.clear = VoxelFluidClear{ 0u, pFluid };
        return result;
    }

    void VoxelFluid::destroy( MemoryAllocator* pAllocator, VoxelFluid* pFluid )
    {
        if( pFluid == nullptr )
        {
            return;
        }
        // Accepts null; frees the arrays first, then the object that holds their pointers.
        MemoryAllocator::freeIfSet( pAllocator, pFluid->pColumns );
        MemoryAllocator::freeIfSet( pAllocator, pFluid->pSyncChunks );
        MemoryAllocator::freeIfSet( pAllocator, pFluid->pCells );
        MemoryAllocator::deleteObject( pAllocator, pFluid );
    }

    void VoxelFluid::clearCells() { memset( pCells, 0, cellCount ); }

    void VoxelFluid::setSolid( uint8_t* pCell, bool displaces, bool collides, bool blocksCamera )
    {
        uint8_t value = *pCell;
        if( displaces )
        {
            // A displacing cell keeps only the mark and its two flags, losing any fluid level it
            // held.
            value = uint8_t( FluidDisplacedBit | ( collides ? 1u : 0u ) | ( blocksCamera ? 2u : 0u ) );
        }
        else if( !isFluidCapable( value ) )
        {
            // A cell that stops displacing becomes empty; a cell that already held fluid keeps its
            // level.
            value = 0u;
        }
        // Only real changes are marked, so repeating the same state does not advance syncRevision.
        if( value != *pCell )
        {
            *pCell = value;
            markBlobDirty( pCell );
        }
    }

    void VoxelFluid::setSolidAt( uint32_t x, uint32_t y, uint32_t z, bool displaces, bool collides, bool blocksCamera )
    {
        if( contains( x, y, z ) )
        {
            setSolid( getCell( x, y, z ), displaces, collides, blocksCamera );
        }
    }

    uint16_t VoxelFluid::getSyncChunkIndex( uint32_t x, uint32_t y, uint32_t z ) const
    {
        // Chunks are ordered x, then z, then y fastest; getSyncChunkOrigin inverts this.
        return uint16_t( ( ( x >> 5u ) * syncChunkCounts[ 2 ] + ( z >> 5u ) ) * syncChunkCounts[ 1 ] + ( y >> 5u ) );
    }

    VoxelCoordinates VoxelFluid::getSyncChunkOrigin( uint32_t syncChunk ) const
    {
        const uint32_t cy = syncChunkCounts[ 1 ];
        const uint32_t cz = syncChunkCounts[ 2 ];
        // With 4 chunks up and 3 deep, chunk 17 is x 17 / 12 = 1, y 17 % 4 = 1, z (17 / 4) % 3 =
        // 1, and (1 × 3 + 1) × 4 + 1 gives 17 back.
        return VoxelCoordinates{ ( syncChunk / ( cy * cz ) ) * FluidSyncChunkSize, ( syncChunk % cy ) * FluidSyncChunkSize,
                                 ( ( syncChunk / cy ) % cz ) * FluidSyncChunkSize };
    }

    void VoxelFluid::markBlobDirty( const uint8_t* pCell )
    {
        const uint64_t offset = uint64_t( pCell - pCells );
        const uint32_t x = uint32_t( offset / xStride );
        // offset / zStride is x × depth + z, so taking it modulo depth leaves z.
        const uint32_t z = uint32_t( ( offset / zStride ) % size.depth );
        const uint32_t y = uint32_t( offset % zStride );
        // A cell past the whole sync chunks of an island that is not a multiple of 32 has none.
        if( ( x >> 5u ) >= syncChunkCounts[ 0 ] || ( y >> 5u ) >= syncChunkCounts[ 1 ] ||
            ( z >> 5u ) >= syncChunkCounts[ 2 ] )
        {
            return;
        }
        const uint16_t chunk = getSyncChunkIndex( x, y, z );
        // A blob is a 4 × 32 × 4 column of the chunk; this bit covers the 4 × 4 footprint of the
        // cell, eight blobs per row.
        pSyncChunks[ chunk ].changedBlobs |= uint64_t( 1u ) << ( ( ( x >> 2u ) & 7u ) * 8u + ( ( z >> 2u ) & 7u ) );
        // A zero stableHash tells readers the stored hash is stale until hashRegions runs.
        pSyncChunks[ chunk ].stableHash = 0u;
        ++syncRevision;
    }

    void VoxelFluid::markChunkChanged( uint32_t syncChunk )
    {
        if( syncChunk < syncChunkCount )
        {
            // Marks every blob of the chunk; an index past the last chunk is ignored.
            pSyncChunks[ syncChunk ].changedBlobs = ~uint64_t( 0u );
            pSyncChunks[ syncChunk ].stableHash = 0u;
            ++syncRevision;
        }
    }

    float VoxelFluid::computeChunkPriority( const FluidSimulationColumn& column, const FluidPlayerPositions& players,
                                            uint32_t tick ) const
    {
        // The centre uses half the full edge even for a narrower last column.
        const float half = float( columnEdge / 2u );
        const float centreX = float( column.x0 ) + half;
        const float centreZ = float( column.z0 ) + half;
        // Stays huge when no player is present, which picks the slowest period.
        float nearest = 1e37f;
        for( uint32_t player = 0u; player < MaxPlayerCount; ++player )
        {
            if( players.present[ player ] != 0u )
            {
                const float dx = float( players.position[ player ][ 0 ] ) - centreX;
                const float dz = float( players.position[ player ][ 2 ] ) - centreZ;
                nearest = std::min( nearest, dx * dx + dz * dz );
            }
        }
        uint32_t period = 16u;
        uint32_t weight = 1u;
        // The thresholds are the squared distances of 16, 48 and 96 voxels.
        if( nearest < 256.0f )
        {
            period = 4u;
            weight = 16u;
        }
        else if( nearest < 2304.0f )
        {
            period = 8u;
            weight = 8u;
        }
        else if( nearest < 9216.0f )
        {
            period = 12u;
            weight = 4u;
        }
        // Unsigned subtraction keeps elapsed right across a wrap of the tick counter.
        const uint32_t elapsed = tick - column.lastStepTick;
        const float urgency = float( elapsed ) / float( period );
        // Once a column is due, its urgency is scaled by its weight, so due near columns outrank
        // due far ones. A player 10 voxels away (100 < 256) after 6 ticks gives 6 / 4 × 16 = 24,
        // while a far column after 6 ticks scores 6 / 16 = 0.375.
        return elapsed >= period ? urgency * float( weight ) : urgency;
    }

    uint32_t VoxelFluid::computeFlowLimit( uint32_t elapsedTicks )
    {
        const uint32_t millisecondsPerTick = 1000u / IslandTicksPerSecond;
        const double seconds = double( uint32_t( millisecondsPerTick * elapsedTicks ) ) / 1000.0;
        // Elapsed time is clamped to one second and scaled to levels, rounding up. At 50 ms per
        // tick, 4 ticks give 0.2 s and ceil(25.4) = 26; zero ticks give 0.
        return uint32_t( std::ceil( std::min( std::max( seconds, 0.0 ), 1.0 ) * double( FluidFullLevel ) ) );
    }

    void VoxelFluid::simulateStep( const FluidPlayerPositions& players, uint32_t tick )
    {
        if( columnCount == 0u )
        {
            return;
        }
        uint64_t best = 0u;
        // The strict comparison keeps the lowest-index column among equal urgencies.
        float bestUrgency = computeChunkPriority( pColumns[ 0 ], players, tick );
        for( uint64_t column = 1u; column < columnCount; ++column )
        {
            const float urgency = computeChunkPriority( pColumns[ column ], players, tick );
            if( urgency > bestUrgency )
            {
                best = column;
                bestUrgency = urgency;
            }
        }
        // The best urgency is 0 only when every column's lastStepTick equals tick, as at tick 0
        // after create; then no column runs.
        if( bestUrgency > 0.0f )
        {
            simulateColumn( &pColumns[ best ], tick );
        }
    }

    void VoxelFluid::simulateColumn( FluidSimulationColumn* pColumn, uint32_t tick )
    {
        // Flow grows with how long this column waited, so a rarely stepped far column moves more
        // per step.
        const uint32_t flow = computeFlowLimit( tick - pColumn->lastStepTick );
        // The last columns on each axis are clipped to the island.
        const uint32_t xEnd = uint32_t( std::min< uint64_t >( size.width, pColumn->x0 + columnEdge ) );
        const uint32_t zEnd = uint32_t( std::min< uint64_t >( size.depth, pColumn->z0 + columnEdge ) );
        const uint32_t height = size.height;
        const auto markCell = [ this ]( const CellMark& mark, uint32_t y )
        {
            // Skips cells outside the whole sync chunks, whether past them in x or z or above them
            // in y.
            if( mark.chunk != NoSyncChunk && ( y >> 5u ) < syncChunkCounts[ 1 ] )
            {
                FluidSyncChunk& chunk = pSyncChunks[ mark.chunk + ( y >> 5u ) ];
                chunk.changedBlobs |= mark.bit;
                chunk.stableHash = 0u;
                ++syncRevision;
            }
        };
        for( uint32_t x = pColumn->x0; x < xEnd; ++x )
        {
            for( uint32_t z = pColumn->z0; z < zEnd; ++z )
            {
                uint8_t* pColumnCells = getCell( x, 0u, z );
                // Each neighbour is kept as a pointer to its y = 0 cell, with its own sync mark. A
                // neighbour may lie in an adjacent simulation column, reached through the shared
                // cell array.
                uint8_t* neighbours[ 4 ];
                CellMark neighbourMarks[ 4 ];
                uint32_t neighbourCount = 0u;
                const auto addNeighbour = [ & ]( uint8_t* pCells, uint32_t nx, uint32_t nz )
                {
                    neighbours[ neighbourCount ] = pCells;
                    neighbourMarks[ neighbourCount++ ] = markOf( syncChunkCounts, nx, nz );
                };
                // Cells on the island edge have fewer neighbours, so no fluid leaves the island
                // sideways.
                if( x > 0u )
                {
                    addNeighbour( pColumnCells - xStride, x - 1u, z );
                }
                if( x + 1u < size.width )
                {
                    addNeighbour( pColumnCells + xStride, x + 1u, z );
                }
                if( z > 0u )
                {
                    addNeighbour( pColumnCells - zStride, x, z - 1u );
                }
                if( z + 1u < size.depth )
                {
                    addNeighbour( pColumnCells + zStride, x, z + 1u );
                }
                const CellMark own = markOf( syncChunkCounts, x, z );
                // Fluid in the bottom layer leaves the island through its floor.
                const uint8_t bottom = pColumnCells[ 0 ];
                // The floor drains up to flow levels per step; a displacing bottom cell is left
                // alone.
                if( isFluidCapable( bottom ) && bottom > 0u )
                {
                    pColumnCells[ 0 ] = uint8_t( bottom - std::min< uint32_t >( bottom, flow ) );
                    if( pColumnCells[ 0 ] != bottom )
                    {
                        markCell( own, 0u );
                    }
                }
                // Cells without fluid move nothing; processing a cell changes only the cell, the one below it and
                // its neighbours' cells, so the next wet cell above is found in the cells as they are now.
                for( uint32_t y = findFluidCell( pColumnCells, 1u, height ); y < height;
                     y = findFluidCell( pColumnCells, y + 1u, height ) )
                {
                    uint8_t* pCell = pColumnCells + y;
                    uint32_t level = *pCell;
                    uint8_t* pBelow = pCell - 1;
                    if( isFluidCapable( *pBelow ) )
                    {
                        // Falling comes first, limited by the room below, the cell's level and the
                        // flow.
                        const uint32_t moved = std::min( { FluidFullLevel - uint32_t( *pBelow ), level, flow } );
                        if( moved > 0u )
                        {
                            level -= moved;
                            *pCell = uint8_t( level );
                            *pBelow = uint8_t( *pBelow + moved );
                            markCell( own, y );
                            markCell( own, y - 1u );
                        }
                        // A cell that used its whole flow falling does not spread this step. With
                        // flow 0 this always holds, so a zero-flow step moves nothing.
                        if( moved == flow )
                        {
                            continue;
                        }
                    }
                    for( uint32_t n = 0u; n < neighbourCount; ++n )
                    {
                        uint8_t* pSide = neighbours[ n ] + y;
                        if( !isFluidCapable( *pSide ) )
                        {
                            continue;
                        }
                        const uint32_t side = *pSide;
                        if( level > side + 1u )
                        {
                            // Moving half the difference evens the pair, and level > side + 1
                            // makes at least one level move. For level 10 and side 3, 7 / 2 = 3
                            // move, leaving 7 and 6. Neighbours are served in the order −x, +x,
                            // −z, +z from the shrinking level.
                            const uint32_t moved = std::min( ( level - side ) / 2u, flow );
                            level -= moved;
                            *pCell = uint8_t( level );
                            *pSide = uint8_t( side + moved );
                            markCell( own, y );
                            markCell( neighbourMarks[ n ], y );
                        }
                    }
                }
            }
        }
        // Set last, so the next priority and flow count ticks from this step.
        pColumn->lastStepTick = tick;
    }

    void VoxelFluid::hashRegions()
    {
        // A 32 KB stack buffer holding one chunk's cells in the array's own order: x, then z, then
        // 32 y bytes.
        uint8_t chunkCells[ FluidSyncChunkSize * FluidSyncChunkSize * FluidSyncChunkSize ];
        for( uint64_t i = 0u; i < syncChunkCount; ++i )
        {
            FluidSyncChunk& chunk = pSyncChunks[ i ];
            // Unmarked chunks keep their hash and stableHash.
            if( chunk.changedBlobs == 0u )
            {
                continue;
            }
            uint8_t* pOut = chunkCells;
            for( uint32_t dx = 0u; dx < FluidSyncChunkSize; ++dx )
            {
                for( uint32_t dz = 0u; dz < FluidSyncChunkSize; ++dz )
                {
                    memcpy( pOut, getCell( chunk.x0 + dx, chunk.y0, chunk.z0 + dz ), FluidSyncChunkSize );
                    pOut += FluidSyncChunkSize;
                }
            }
            chunk.hash = computeXxHash32( chunkCells, sizeof( chunkCells ) );
            // Restoring stableHash and clearing the mask record the chunk as matching its hash
            // again.
            chunk.stableHash = chunk.hash;
            chunk.changedBlobs = 0u;
            ++syncRevision;
        }
    }

    void VoxelFluid::clearFluidBelowGround( const ChunkHandler* pChunks, const Vector3& boxMin, const Vector3& boxMax )
    {
        // Box corners are truncated to voxels, with negative values clamped to 0. The x and z ends
        // are clamped to the island; y is bounded through top below.
        const uint32_t minX = boxMin.x > 0.0f ? uint32_t( boxMin.x ) : 0u;
        const uint32_t minY = boxMin.y > 0.0f ? uint32_t( boxMin.y ) : 0u;
        const uint32_t minZ = boxMin.z > 0.0f ? uint32_t( boxMin.z ) : 0u;
        const uint32_t maxX = std::min( boxMax.x > 0.0f ? uint32_t( boxMax.x ) : 0u, size.width );
        const uint32_t maxZ = std::min( boxMax.z > 0.0f ? uint32_t( boxMax.z ) : 0u, size.depth );
        const VoxelSegmentClasses classes = { true, true, false, false, false, false };
        for( uint32_t x = minX; x < maxX; ++x )
        {
            for( uint32_t z = minZ; z < maxZ; ++z )
            {
                VoxelHit hit = {};
                // Each x, z pair casts a vertical segment from the floor up to the box's top, with
                // room for one hit.
                VoxelHitList hits = { &hit, 0u, 1u };
                Segment segment = { Vector3{ float( x ), 0.0f, float( z ), 0.0f },
                                    Vector3{ float( x ), boxMax.y, float( z ), 0.0f } };
                // Without a hit, fluid is cleared up to the box's top.
                float limit = boxMax.y;
                if( VoxelWorld::intersectSegment( pChunks, &hits, &segment, classes ) && hits.count > 0u )
                {
                    limit = hit.position.y;
                }
                // Cells from minY up to, but not including, the hit's voxel are emptied;
                // displacing cells are kept.
                const uint32_t top = std::min( limit > 0.0f ? uint32_t( limit ) : 0u, size.height );
                for( uint32_t y = minY; y < top; ++y )
                {
                    uint8_t* pCell = getCell( x, y, z );
                    if( isFluidCapable( *pCell ) && *pCell > 0u )
                    {
                        *pCell = 0u;
                        markBlobDirty( pCell );
                    }
                }
            }
        }
    }

    bool VoxelFluid::canHoldFluid( uint32_t x, uint32_t y, uint32_t z )
    {
        // Positions outside the island answer false, so callers need no bounds check.
        return contains( x, y, z ) && isFluidCapable( *getCell( x, y, z ) );
    }

    uint8_t VoxelFluid::getLevel( uint32_t x, uint32_t y, uint32_t z )
    {
        return contains( x, y, z ) ? getFluidLevel( *getCell( x, y, z ) ) : uint8_t( 0u );
    }

    void VoxelFluid::setLevel( uint32_t x, uint32_t y, uint32_t z, uint8_t level )
    {
        // Levels above FluidFullLevel are clamped, and displacing cells are left untouched. The
        // write is not marked, so markBlobChanged must follow for hashRegions to see it.
        if( canHoldFluid( x, y, z ) )
        {
            *getCell( x, y, z ) = std::min( level, FluidFullLevel );
        }
    }

    void VoxelFluid::markBlobChanged( uint32_t x, uint32_t y, uint32_t z )
    {
        if( contains( x, y, z ) )
        {
            markBlobDirty( getCell( x, y, z ) );
        }
    }

    void spawnFluidAtVoxelSelection( VoxelFluid* pFluid, VoxelCoordinates* pPosition )
    {
        // One full cell of fluid, measured in cells.
        float amount = 1.0f;
        while( amount > 0.0f && pFluid->contains( pPosition->x, pPosition->y, pPosition->z ) )
        {
            uint8_t* pCell = pFluid->getCell( pPosition->x, pPosition->y, pPosition->z );
            if( !isFluidCapable( *pCell ) )
            {
                break;
            }
            // A cell takes what is left, up to its free room. Starting on a cell at 100, it takes
            // 27, leaving 100/127, and the empty cell above gets about the remaining 100 levels.
            const uint32_t wanted = uint32_t( std::ceil( std::min( amount, 1.0f ) * float( FluidFullLevel ) ) );
            const uint32_t added = std::min( wanted, FluidFullLevel - uint32_t( *pCell ) );
            if( added > 0u )
            {
                *pCell = uint8_t( *pCell + added );
                pFluid->markBlobDirty( pCell );
            }
            // A full cell takes 0, so amount is unchanged and the loop moves on to the cell above.
            amount -= float( added ) / float( FluidFullLevel );
            // On return, y is one past the last cell visited, or at the displacing cell or island
            // top that stopped the loop.
            ++pPosition->y;
        }
    }

    // The body is empty; calling it has no effect.
    void emptyFluidHook() {}
}  // namespace quor
