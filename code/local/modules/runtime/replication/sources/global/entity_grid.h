#pragma once

// Which client entities stand in which cell of a grid over the x and z coordinates: each cell holds a chain of chunks
// of four entity ids. Client base components add their entity where it stands and move it as it moves.

#include "entity/sources/global/component_types.h"

#include "base/sources/global/memory_allocator.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    struct EntityGridChunk
    {
        static constexpr uint32_t IdCount = 4u;
        static constexpr uint32_t NoChunk = 0xffffffffu;

        EntityId ids[ IdCount ];  // InvalidEntityId: empty
        uint32_t nextChunk;
    };
    static_assert( sizeof( EntityGridChunk ) == 12u );

    struct EntityGridParameters
    {
        float originX;
        float originZ;
        float cellSize;
        uint32_t cellCountX;
        uint32_t cellCountZ;
        uint32_t chunkCapacity;  // chunks shared by all cells
    };

    struct EntityGrid
    {
        MemoryAllocator* pAllocator;
        EntityGridParameters parameters;
        uint32_t* pCells;  // first chunk of each cell
        EntityGridChunk* pChunks;
        uint32_t firstFreeChunk;

        // Null when memory runs out or the grid has no cell.
        static EntityGrid* create( MemoryAllocator* pAllocator, const EntityGridParameters& parameters );
        static void destroy( EntityGrid* pGrid );

        // The cell of a position; false outside the grid.
        bool findCell( const Vector3& position, uint32_t* pCell ) const;
        // False outside the grid or when no chunk is free (traced).
        bool addEntity( EntityId id, const Vector3& position );
        // False when the entity is not in the cell of the position.
        bool removeEntity( EntityId id, const Vector3& position );
        // Moves the entity between cells when the move crosses one.
        bool moveEntity( EntityId id, const Vector3& from, const Vector3& to );
        // The entities of the position's cell, at most capacity; their number.
        uint32_t collectCell( const Vector3& position, EntityId* pOutput, uint32_t capacity ) const;
    };
}
