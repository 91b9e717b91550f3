/*
 * Implements the movement mesh's creation, release and lookups. create puts a value-initialized
 * mesh into allocator memory and marks every cell corner with MovementMeshNoHeight, and destroy
 * hands the memory back to the allocator stored at creation. Both lookups turn x and z into
 * whole-voxel offsets from an origin through getOffset, so a point outside the window is refused
 * before any array is read.
 */
#include "character_movement/sources/global/movement_mesh.h"

#include "base/sources/global/memory_allocator.h"

#include <cmath>
#include <new>

namespace quor
{
    namespace
    {
        // The offset of a coordinate's voxel from an origin's voxel; false outside 0..limit - 1 (NaN too).
        bool getOffset( int32_t* pOffset, float value, float origin, int32_t limit )
        {
            // Both values are floored first, so the offset counts whole voxels: value 10.7 with
            // origin 9.2 gives 10 - 9 = 1, which is accepted for a limit of 2. The negated
            // comparisons also reject NaN.
            const float offset = std::floor( value ) - std::floor( origin );
            if( !( offset >= 0.0f ) || !( offset < float( limit ) ) )
            {
                return false;
            }
            *pOffset = int32_t( offset );
            return true;
        }
    }  // namespace

    float blendMovementMeshCell( const float ( &corners )[ 4 ], float fx, float fz )
    {
        // fx and fz are fractions inside the voxel. a blends corners 0 and 1 along x, and the
        // result blends that with corners 2 and 3 along z. With corners 0, 2, 4 and 6 and fx = fz
        // = 0.5: a = 1, then (2 × 0.5 + 4 - 1) × 0.5 + 1 = 3.
        const float a = ( corners[ 1 ] - corners[ 0 ] ) * fx + corners[ 0 ];
        return ( ( corners[ 3 ] - corners[ 2 ] ) * fx + corners[ 2 ] - a ) * fz + a;
    }

    MovementMesh* MovementMesh::create( MemoryAllocator* pAllocator, uint32_t owner )
    {
        void* pMemory = pAllocator->allocate( sizeof( MovementMesh ), alignof( MovementMesh ), 0u, "new:MovementMesh" );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // Value-initialization zeroes columnMask, so a new mesh has no usable column until its
        // owner fills the mask.
        MovementMesh* pMesh = new( pMemory ) MovementMesh{};
        pMesh->pAllocator = pAllocator;
        pMesh->owner = owner;
        for( auto& row : pMesh->heights )
        {
            for( auto& cell : row )
            {
                for( float& height : cell )
                {
                    height = MovementMeshNoHeight;
                }
            }
        }
        return pMesh;
    }

    void MovementMesh::destroy( MovementMesh* pMesh )
    {
        if( pMesh != nullptr )
        {
            pMesh->pAllocator->free( pMesh, 0u );
        }
    }

    bool MovementMesh::isUsableColumn( float x, float z ) const
    {
        int32_t cellColumn = 0;
        int32_t cellRow = 0;
        int32_t gridColumn = 0;
        int32_t gridRow = 0;
        // A point is usable only when it lies in both windows, the 2 x 2 cell window and the 4 x 4
        // grid. The mask byte is then read at gridRow × 4 + gridColumn.
        return getOffset( &cellColumn, x, cellOrigin.x, 2 ) && getOffset( &cellRow, z, cellOrigin.z, 2 ) &&
               getOffset( &gridColumn, x, gridOrigin.x, 4 ) && getOffset( &gridRow, z, gridOrigin.z, 4 ) &&
               columnMask[ gridRow * 4 + gridColumn ] != 0u;
    }

    bool MovementMesh::getHeight( float* pHeight, float x, float z ) const
    {
        int32_t column = 0;
        int32_t row = 0;
        if( !getOffset( &column, x, cellOrigin.x, 2 ) || !getOffset( &row, z, cellOrigin.z, 2 ) )
        {
            return false;
        }
        *pHeight = blendMovementMeshCell( heights[ row ][ column ], x - std::floor( x ), z - std::floor( z ) );
        return true;
    }
}  // namespace quor
