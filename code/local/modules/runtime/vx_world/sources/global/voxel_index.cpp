/*
 * Converts between voxel coordinates and 30-bit Morton indices by spreading each coordinate's ten
 * bits three apart and gathering them back, and answers the fixed voxel classes of each block
 * type. The class table is computed at compile time from makeVoxelClasses, so getVoxelClasses is a
 * single lookup. The chunk offset table is built on first use by the same encoder the index
 * functions use.
 */
#include "vx_world/sources/global/voxel_index.h"

#include "base/sources/global/debug_system.h"

namespace quor
{
    namespace
    {
        // Moves bit k of the low ten bits to bit 3k in four mask-and-shift steps, each halving the
        // distance: 3 (bits 0 and 1) becomes 9 (bits 0 and 3).
        uint32_t spreadBits( uint32_t value )
        {
            value &= 0x3ffu;
            value = ( value | ( value << 16u ) ) & 0x030000ffu;
            value = ( value | ( value << 8u ) ) & 0x0300f00fu;
            value = ( value | ( value << 4u ) ) & 0x030c30c3u;
            value = ( value | ( value << 2u ) ) & 0x09249249u;
            return value;
        }

        // The inverse of spreadBits: keeps every third bit from bit 0 and packs them back into ten
        // bits, so 9 gives 3.
        uint32_t compactBits( uint32_t value )
        {
            value &= 0x09249249u;
            value = ( value | ( value >> 2u ) ) & 0x030c30c3u;
            value = ( value | ( value >> 4u ) ) & 0x0300f00fu;
            value = ( value | ( value >> 8u ) ) & 0x030000ffu;
            value = ( value | ( value >> 16u ) ) & 0x3ffu;
            return value;
        }

        constexpr uint32_t makeVoxelClasses( uint32_t value )
        {
            uint32_t classes = 0u;
            // Each class is a fixed set of values; 0, 244 and 252 fall in none of them.
            const bool ordinary = ( value >= 1u && value <= 243u ) || ( value >= 246u && value <= 249u );
            if( ordinary )
            {
                classes |= ColliderMask_VoxelSolid;
            }
            if( value == 245u || value == 250u || value == 251u || value == 253u || value == 255u )
            {
                classes |= ColliderMask_VoxelCollision;
            }
            if( value == 245u || value == 250u || value == 251u || value == 254u || value == 255u )
            {
                classes |= ColliderMask_VoxelPickable;
            }
            if( ( value >= 1u && value <= 243u ) || ( value >= 245u && value <= 249u ) || value == 251u )
            {
                classes |= ColliderMask_CameraBlocking;
            }
            return classes;
        }

        struct VoxelClassTable
        {
            uint8_t classes[ 256 ];
        };

        constexpr VoxelClassTable makeVoxelClassTable()
        {
            VoxelClassTable table{};
            for( uint32_t value = 0u; value < 256u; ++value )
            {
                // Every class bit is at most 128, so the mask fits a byte.
                table.classes[ value ] = uint8_t( makeVoxelClasses( value ) );
            }
            return table;
        }

        constexpr VoxelClassTable s_voxelClasses = makeVoxelClassTable();
    }  // namespace

    VoxelIndex encodeVoxelMortonIndexInteger( uint32_t x, uint32_t y, uint32_t z )
    {
        // x fills bits 3k, y bits 3k + 1 and z bits 3k + 2: (1, 1, 0) gives 1 | 2 = 3.
        return spreadBits( x ) | ( spreadBits( y ) << 1u ) | ( spreadBits( z ) << 2u );
    }

    VoxelIndex encodeVoxelMortonIndex( float x, float y, float z )
    {
        if( !isInVoxelSpace( x ) || !isInVoxelSpace( y ) || !isInVoxelSpace( z ) )
        {
            return InvalidVoxelIndex;
        }
        // The cast truncates, which over the accepted non-negative range is the floor.
        return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) );
    }

    VoxelIndex encodeVoxelMortonIndex( const Vector3& position )
    {
        return encodeVoxelMortonIndex( position.x, position.y, position.z );
    }

    void decodeVoxelMortonIndex( Vector3* pPosition, VoxelIndex index )
    {
        const VoxelCoordinates coordinates = decodeVoxelMortonIndexInteger( index );
        pPosition->x = float( coordinates.x );
        pPosition->y = float( coordinates.y );
        pPosition->z = float( coordinates.z );
    }

    VoxelCoordinates decodeVoxelMortonIndexInteger( VoxelIndex index )
    {
        return VoxelCoordinates{ compactBits( index ), compactBits( index >> 1u ), compactBits( index >> 2u ) };
    }

    const uint32_t* getChunkMortonTable()
    {
        struct Table
        {
            uint32_t entries[ ChunkVoxelCount ];
        };
        // A function-local static: built once, safely, by whichever thread asks first.
        static const Table* const s_pTable = []
        {
            // The table lives in a static rather than on the stack; the outer static pointer makes
            // this filling run once.
            static Table s_table;
            for( uint32_t x = 0u; x < ChunkSize; ++x )
            {
                for( uint32_t z = 0u; z < ChunkSize; ++z )
                {
                    for( uint32_t y = 0u; y < ChunkSize; ++y )
                    {
                        // Writing by x, then z, then y keeps each column's 32 offsets next to each
                        // other in the table.
                        s_table.entries[ x * 1024u + z * 32u + y ] = encodeVoxelMortonIndexInteger( x, y, z );
                    }
                }
            }
            return &s_table;
        }();
        return s_pTable->entries;
    }

    void abortOnInvalidIndex()
    {
        endProcess( "[vx_world] Invalid index into a fixed table.\n", static_cast< const FormatArgument* >( nullptr ), size_t( 0u ) );
    }

    uint32_t getVoxelClasses( uint8_t blockType )
    {
        // A uint8_t index can never leave the 256 entries.
        return s_voxelClasses.classes[ blockType ];
    }
}  // namespace quor
