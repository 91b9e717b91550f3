/*
 * Tests the Morton voxel index: ten bits per axis interleaved into a 30-bit value, decoded back to
 * integers or floats, built from float positions with range checks, split into a chunk index and
 * an offset inside a 32-cube chunk, and walked through a per-chunk lookup table. The same file
 * checks which collision and camera classes each block type value belongs to, and that the
 * invalid-index handler ends the process. A plain bit-by-bit interleave serves as the reference
 * for each encoding.
 */
#include "vx_world/sources/global/voxel_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace quor::test
{
    namespace
    {
        // Bit by bit, the plain way: x bit k to 3k, y bit k to 3k + 1, z bit k to 3k + 2.
        uint32_t interleave( uint32_t x, uint32_t y, uint32_t z )
        {
            // Ten bits per axis cover coordinates 0 to 1023; for example x 1, y 1, z 0 sets bits 0
            // and 1 and gives 3.
            uint32_t index = 0u;
            for( uint32_t bit = 0u; bit < 10u; ++bit )
            {
                index |= ( ( x >> bit ) & 1u ) << ( 3u * bit );
                index |= ( ( y >> bit ) & 1u ) << ( 3u * bit + 1u );
                index |= ( ( z >> bit ) & 1u ) << ( 3u * bit + 2u );
            }
            return index;
        }
    }  // namespace

    TEST( VoxelIndex, EncodingMatchesAPlainBitInterleaveAndDecodesBack )
    {
        // Every coordinate value on each axis, with the other two axes walking other values.
        for( uint32_t a = 0u; a < 1024u; ++a )
        {
            // 7 and 389 are odd, so as a walks 0..1023 each of b and c also takes every value
            // once, and rotating the triple puts each sequence on each axis.
            const uint32_t b = ( a * 7u + 3u ) & 1023u;
            const uint32_t c = ( a * 389u + 17u ) & 1023u;
            const uint32_t triples[ 3 ][ 3 ] = { { a, b, c }, { c, a, b }, { b, c, a } };
            for( const auto& t : triples )
            {
                const VoxelIndex index = encodeVoxelMortonIndexInteger( t[ 0 ], t[ 1 ], t[ 2 ] );
                ASSERT_EQ( index, interleave( t[ 0 ], t[ 1 ], t[ 2 ] ) );
                const VoxelCoordinates back = decodeVoxelMortonIndexInteger( index );
                ASSERT_EQ( back.x, t[ 0 ] );
                ASSERT_EQ( back.y, t[ 1 ] );
                ASSERT_EQ( back.z, t[ 2 ] );
                Vector3 corner{ 0.0f, 0.0f, 0.0f, 42.0f };
                // Writes float coordinates into the caller's vector.
                decodeVoxelMortonIndex( &corner, index );
                ASSERT_EQ( corner.x, float( t[ 0 ] ) );
                ASSERT_EQ( corner.y, float( t[ 1 ] ) );
                ASSERT_EQ( corner.z, float( t[ 2 ] ) );
                ASSERT_EQ( corner.unused, 42.0f );  // the caller's fourth component stays
            }
        }
        // The largest coordinates set all 30 bits.
        EXPECT_EQ( encodeVoxelMortonIndexInteger( 1023u, 1023u, 1023u ), 0x3fffffffu );
        // The chunk index is the upper 15 bits: 0x3fffffff shifted right by 15 is 32767.
        EXPECT_EQ( getChunkIndex( encodeVoxelMortonIndexInteger( 1023u, 1023u, 1023u ) ), 32767u );
    }

    TEST( VoxelIndex, FloatPositionsInsideAndOutsideTheVoxelSpace )
    {
        const float nan = std::nanf( "" );
        struct Case
        {
            float x, y, z;
            VoxelIndex expected;
        };
        // Valid positions run from 0 to exactly 1023 on each axis: 1023.5 and -0.5 are rejected
        // even though their integer parts are in range, -0.0 counts as 0, and NaN and infinity are
        // rejected.
        const Case cases[] = {
            { 1023.0f, 0.0f, 0.0f, interleave( 1023u, 0u, 0u ) },
            { 1023.5f, 0.0f, 0.0f, InvalidVoxelIndex },
            { -0.5f, 0.0f, 0.0f, InvalidVoxelIndex },
            { -0.0f, 0.0f, 0.0f, 0u },
            { 0.0f, 1023.0f, 1023.0f, interleave( 0u, 1023u, 1023u ) },
            { 0.0f, 0.0f, 1024.0f, InvalidVoxelIndex },
            { 5.9f, 2.1f, 7.99f, interleave( 5u, 2u, 7u ) },  // the integer parts
            { nan, 0.0f, 0.0f, InvalidVoxelIndex },
            { 0.0f, INFINITY, 0.0f, InvalidVoxelIndex },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( encodeVoxelMortonIndex( c.x, c.y, c.z ), c.expected ) << c.x << " " << c.y << " " << c.z;
            // The Vector3 overload must agree with the three-float one.
            EXPECT_EQ( encodeVoxelMortonIndex( Vector3{ c.x, c.y, c.z, 0.0f } ), c.expected );
        }
    }

    TEST( VoxelIndex, ChunkMortonTableWalksColumns )
    {
        // Table entry x * 1024 + z * 32 + y holds the in-chunk Morton offset, so consecutive
        // entries climb a column in y.
        const uint32_t* pTable = getChunkMortonTable();
        EXPECT_EQ( pTable[ 1 ], 2u );     // x 0, z 0, y 1
        EXPECT_EQ( pTable[ 32 ], 4u );    // z 1
        EXPECT_EQ( pTable[ 1024 ], 1u );  // x 1
        for( uint32_t x = 0u; x < 32u; ++x )
        {
            for( uint32_t z = 0u; z < 32u; ++z )
            {
                for( uint32_t y = 0u; y < 32u; ++y )
                {
                    ASSERT_EQ( pTable[ x * 1024u + z * 32u + y ], interleave( x, y, z ) );
                }
            }
        }
        // A second call returns the same table.
        EXPECT_EQ( getChunkMortonTable(), pTable );  // built once
    }

    TEST( VoxelIndex, ChunkOffsetsFormSubCubes )
    {
        // The low 15 bits address the voxel inside its chunk; 512 consecutive offsets from a multiple of 512 are an
        // 8 x 8 x 8 cube.
        const VoxelIndex index = encodeVoxelMortonIndexInteger( 37u, 70u, 100u );
        // 37, 70 and 100 are 32 + 5, 64 + 6 and 96 + 4, giving chunk (1, 2, 3) and offset (5, 6,
        // 4).
        EXPECT_EQ( getChunkIndex( index ), interleave( 1u, 2u, 3u ) );
        EXPECT_EQ( getVoxelOffsetInChunk( index ), interleave( 5u, 6u, 4u ) );
        std::set< uint32_t > cells;
        // Offset 1024 sets bit 10, which is y's bit 3, and the 512 offsets above it vary only the
        // low nine bits, three per axis, so every voxel lands in the cube from (0, 8, 0) to (7,
        // 15, 7).
        for( uint32_t offset = 1024u; offset < 1536u; ++offset )
        {
            const VoxelCoordinates c = decodeVoxelMortonIndexInteger( offset );
            // One key per 8-cube the voxel lies in.
            cells.insert( ( c.x / 8u ) * 10000u + ( c.y / 8u ) * 100u + c.z / 8u );
        }
        EXPECT_EQ( cells.size(), 1u );
    }

    TEST( VoxelClasses, EveryBlockTypeIsInTheListedSets )
    {
        const std::set< uint32_t > collision = { 245u, 250u, 251u, 253u, 255u };
        const std::set< uint32_t > pickable = { 245u, 250u, 251u, 254u, 255u };
        for( uint32_t value = 0u; value < 256u; ++value )
        {
            const uint8_t v = uint8_t( value );
            // The expected classes: solid covers 1 to 243 and 246 to 249, and camera blocking adds
            // 245 and 251.
            const bool solid = ( value >= 1u && value <= 243u ) || ( value >= 246u && value <= 249u );
            const bool camera = ( value >= 1u && value <= 243u ) || ( value >= 245u && value <= 249u ) || value == 251u;
            EXPECT_EQ( isVoxelInClasses( v, ColliderMask_VoxelSolid ), solid ) << value;
            EXPECT_EQ( isVoxelInClasses( v, ColliderMask_VoxelCollision ), collision.count( value ) == 1u ) << value;
            EXPECT_EQ( isVoxelInClasses( v, ColliderMask_VoxelPickable ), pickable.count( value ) == 1u ) << value;
            EXPECT_EQ( isVoxelInClasses( v, ColliderMask_CameraBlocking ), camera ) << value;
            // 254 is pickable yet does not collide.
            const bool collides = value != 0u && value != 244u && value != 252u && value != 254u;
            EXPECT_EQ( doesVoxelCollide( v ), collides ) << value;
            EXPECT_EQ( doesVoxelBlockCamera( v ), camera ) << value;
            const bool prop = value == 244u || value == 245u || value >= 251u;
            EXPECT_EQ( isPropBlock( v ), prop ) << value;
        }
        // 0, 244 and 252 belong to no class.
        EXPECT_EQ( getVoxelClasses( 0u ), 0u );
        EXPECT_EQ( getVoxelClasses( 244u ), 0u );
        EXPECT_EQ( getVoxelClasses( 252u ), 0u );
    }

    TEST( VoxelIndex, InvalidIndexEndsTheProcess )
    {
        // Runs in a death-test child process, which must exit with code 1; the empty pattern
        // accepts any error output.
        EXPECT_EXIT( abortOnInvalidIndex(), testing::ExitedWithCode( 1 ), "" );
    }
}  // namespace quor::test
