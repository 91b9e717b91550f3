/*
 * Maps entity ids to cells of a uniform grid in x and z. Each cell heads a chain of fixed-size
 * chunks of id slots, and all chunks come from one array set up at creation, with unused chunks
 * chained as free. findCell turns a position into a cell index. Adding fills the first empty slot
 * in the cell's chain or takes a free chunk. Removing empties a slot and returns the chunk once
 * all its slots are empty, and moving does both only when the cell changes. Removal finds the cell
 * from the position it is given, so callers must pass the position the entity was added with.
 */
#include "replication/sources/global/entity_grid.h"

#include "base/sources/global/trace.h"

#include <new>

namespace quor
{
    EntityGrid* EntityGrid::create( MemoryAllocator* pAllocator, const EntityGridParameters& parameters )
    {
        // Cell indices are 32-bit and NoChunk marks an empty cell or the end of a chain. The grid
        // must therefore have fewer than 0xffffffff cells and a chunk capacity that is neither
        // zero nor NoChunk. A cell size that is not positive, or NaN, fails too.
        const uint64_t cellCount = uint64_t( parameters.cellCountX ) * parameters.cellCountZ;
        if( pAllocator == nullptr || cellCount == 0u || cellCount >= 0xffffffffu || !( parameters.cellSize > 0.0f ) ||
            parameters.chunkCapacity == 0u || parameters.chunkCapacity == EntityGridChunk::NoChunk )
        {
            return nullptr;
        }
        void* pMemory = pAllocator->allocate( sizeof( EntityGrid ), 8u, AllocationFlag_Zero, QUOR_NEW_NAME( EntityGrid ) );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        EntityGrid* pGrid = new( pMemory ) EntityGrid{};
        pGrid->pAllocator = pAllocator;
        pGrid->parameters = parameters;
        pGrid->pCells = static_cast< uint32_t* >(
            pAllocator->allocate( sizeof( uint32_t ) * cellCount, 16u, 0u, "EntityGridCells" ) );
        pGrid->pChunks = static_cast< EntityGridChunk* >(
            pAllocator->allocate( sizeof( EntityGridChunk ) * parameters.chunkCapacity, 16u, 0u, "EntityGridChunks" ) );
        // If either array failed, destroy releases what was allocated along with the grid itself.
        if( pGrid->pCells == nullptr || pGrid->pChunks == nullptr )
        {
            destroy( pGrid );
            return nullptr;
        }
        for( uint64_t cell = 0u; cell < cellCount; ++cell )
        {
            pGrid->pCells[ cell ] = EntityGridChunk::NoChunk;
        }
        // Free chunks are chained through their next index.
        for( uint32_t chunk = 0u; chunk < parameters.chunkCapacity; ++chunk )
        {
            // Three chunks chain 0 to 1 to 2 to NoChunk, and the free chain starts at 0.
            pGrid->pChunks[ chunk ].nextChunk = chunk + 1u < parameters.chunkCapacity ? chunk + 1u : EntityGridChunk::NoChunk;
        }
        pGrid->firstFreeChunk = 0u;
        return pGrid;
    }

    void EntityGrid::destroy( EntityGrid* pGrid )
    {
        if( pGrid == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pGrid->pAllocator;
        MemoryAllocator::freeIfSet( pAllocator, pGrid->pCells );
        MemoryAllocator::freeIfSet( pAllocator, pGrid->pChunks );
        MemoryAllocator::deleteObject( pAllocator, pGrid );
    }

    bool EntityGrid::findCell( const Vector3& position, uint32_t* pCell ) const
    {
        // With origin 0, cell size 2 and 4 cells in x, a position at x 5, z 3 gives 2.5 and 1.5.
        // That is cell 2 in x and cell 1 in z, so index 1 * 4 + 2 = 6.
        const float x = ( position.x - parameters.originX ) / parameters.cellSize;
        const float z = ( position.z - parameters.originZ ) / parameters.cellSize;
        // Written so that NaN fails too.
        if( !( x >= 0.0f && x < float( parameters.cellCountX ) && z >= 0.0f && z < float( parameters.cellCountZ ) ) )
        {
            return false;
        }
        // This keeps the index below the count should float rounding let the truncated value reach
        // it.
        const uint32_t cellX = uint32_t( x ) < parameters.cellCountX ? uint32_t( x ) : parameters.cellCountX - 1u;
        const uint32_t cellZ = uint32_t( z ) < parameters.cellCountZ ? uint32_t( z ) : parameters.cellCountZ - 1u;
        *pCell = cellZ * parameters.cellCountX + cellX;
        return true;
    }

    bool EntityGrid::addEntity( EntityId id, const Vector3& position )
    {
        uint32_t cell = 0u;
        if( id == InvalidEntityId || !findCell( position, &cell ) )
        {
            return false;
        }
        // The first empty slot in the cell's chain is reused. The id is not checked for being
        // there already, so adding it twice fills two slots.
        for( uint32_t chunk = pCells[ cell ]; chunk != EntityGridChunk::NoChunk; chunk = pChunks[ chunk ].nextChunk )
        {
            for( EntityId& slot : pChunks[ chunk ].ids )
            {
                if( slot == InvalidEntityId )
                {
                    slot = id;
                    return true;
                }
            }
        }
        if( firstFreeChunk == EntityGridChunk::NoChunk )
        {
            traceError( "[EntityGrid] No free chunk for entity %u\n", uint32_t( id ) );
            return false;
        }
        // Chunk memory is not zeroed at creation, so every slot is cleared before use; the chunk
        // then becomes the head of the cell's chain.
        const uint32_t chunk = firstFreeChunk;
        firstFreeChunk = pChunks[ chunk ].nextChunk;
        EntityGridChunk& added = pChunks[ chunk ];
        for( EntityId& slot : added.ids )
        {
            slot = InvalidEntityId;
        }
        added.ids[ 0 ] = id;
        added.nextChunk = pCells[ cell ];
        pCells[ cell ] = chunk;
        return true;
    }

    bool EntityGrid::removeEntity( EntityId id, const Vector3& position )
    {
        uint32_t cell = 0u;
        if( id == InvalidEntityId || !findCell( position, &cell ) )
        {
            return false;
        }
        // Only the first matching slot is cleared. The link pointer lets an emptied chunk be
        // unlinked whether it is the cell's head or further along the chain.
        for( uint32_t* pLink = &pCells[ cell ]; *pLink != EntityGridChunk::NoChunk; pLink = &pChunks[ *pLink ].nextChunk )
        {
            EntityGridChunk& chunk = pChunks[ *pLink ];
            for( EntityId& slot : chunk.ids )
            {
                if( slot != id )
                {
                    continue;
                }
                slot = InvalidEntityId;
                bool empty = true;
                for( EntityId other : chunk.ids )
                {
                    empty = empty && other == InvalidEntityId;
                }
                if( empty )
                {
                    // An empty chunk goes back to the free chain.
                    const uint32_t freed = *pLink;
                    *pLink = chunk.nextChunk;
                    chunk.nextChunk = firstFreeChunk;
                    firstFreeChunk = freed;
                }
                return true;
            }
        }
        // The answer is false when the id is in no chunk of that cell.
        return false;
    }

    bool EntityGrid::moveEntity( EntityId id, const Vector3& from, const Vector3& to )
    {
        uint32_t fromCell = 0u;
        uint32_t toCell = 0u;
        // If the cell is unchanged, nothing moves. Leaving the grid only removes and answers true,
        // while entering it only adds. The result of the removal is not checked.
        const bool wasInside = findCell( from, &fromCell );
        const bool isInside = findCell( to, &toCell );
        if( wasInside && isInside && fromCell == toCell )
        {
            return true;
        }
        if( wasInside )
        {
            removeEntity( id, from );
        }
        return !isInside || addEntity( id, to );
    }

    uint32_t EntityGrid::collectCell( const Vector3& position, EntityId* pOutput, uint32_t capacity ) const
    {
        uint32_t cell = 0u;
        if( !findCell( position, &cell ) )
        {
            return 0u;
        }
        uint32_t count = 0u;
        for( uint32_t chunk = pCells[ cell ]; chunk != EntityGridChunk::NoChunk; chunk = pChunks[ chunk ].nextChunk )
        {
            for( EntityId id : pChunks[ chunk ].ids )
            {
                // Ids past capacity are skipped, so the answer is at most capacity, but the whole
                // chain is still walked.
                if( id != InvalidEntityId && count < capacity )
                {
                    pOutput[ count++ ] = id;
                }
            }
        }
        return count;
    }
}
