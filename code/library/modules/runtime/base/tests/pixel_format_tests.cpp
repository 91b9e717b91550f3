/*
 * Checks the pixel format table: the name at each index, the block description of chosen formats,
 * the flag queries, and the sizes computed for one image level and for a whole mip chain. Each
 * gamma or sRGB row is tested against the row just before it, which must match except for the
 * gamma flag, and getLinearPixelFormat must map it to that row. The custom format reads a
 * description stored at run time, so the test that sets it resets it to an empty one before
 * returning.
 */
#include "base/sources/global/pixel_format.h"

#include "base/sources/global/enum_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor
{
    namespace
    {
        // True when suffix is the tail of text. A suffix longer than the text gives false before
        // any compare is tried.
        bool endsWith( const std::string& text, const std::string& suffix )
        {
            return text.size() >= suffix.size() &&
                   text.compare( text.size() - suffix.size(), suffix.size(), suffix ) == 0;
        }
    }

    TEST( PixelFormats, TableOrderAndNames )
    {
        struct Case
        {
            int32_t format;
            const char* pName;
        };
        // Indices are the enum values. Every index outside the table, past the last row or
        // negative, is named "Invalid".
        const Case cases[] = {
            { 0, "None" },
            { 1, "Bc1" },
            { 3, "Bc1_NoAplha" },
            { 18, "Bc7_NoAlpha_Gamma" },
            { 19, "ETC1_R8G8B8" },
            { 21, "PVRTC_R8G8B8_2BPP" },
            { 28, "PVRTC_R8G8B8A8_4BPP_Gamma" },
            { 29, "Ctx1" },
            { 30, "DxN" },
            { 31, "A1" },
            { 60, "R8G8B8A8" },
            { 82, "A2B10G10R10_unorm_pack32" },
            { 83, "ASTC_R8G8B8A8_4x4" },
            { 110, "ASTC_R8G8B8A8_12x12_Gamma" },
            { 111, "ETC2_R8G8B8" },
            { 116, "ETC2_R8G8B8A1_Gamma" },
            { 117, "Invalid" },
            { 118, "Invalid" },
            { -1, "Invalid" },
        };
        for( const Case& c : cases )
        {
            EXPECT_STREQ( c.pName, getPixelFormatName( c.format ) ) << c.format;
        }
        const char* const* ppNames = getPixelFormatNames();
        // The name array must agree with the lookup at each index below PixelFormatTableCount.
        for( int32_t format = 0; format < int32_t( PixelFormatTableCount ); ++format )
        {
            EXPECT_STREQ( getPixelFormatName( format ), ppNames[ format ] );
        }
        EXPECT_EQ( 60, PixelFormat_R8G8B8A8 );
        EXPECT_EQ( 116, PixelFormat_ETC2_R8G8B8A1_Gamma );
    }

    TEST( PixelFormats, GammaFormsRepeatTheirLinearTwin )
    {
        // Starts at 1 so that format - 1 below is never negative. A gamma row needs the row before
        // it to have the same block shape, minimum blocks and bits, with flags differing only by
        // the gamma flag.
        for( int32_t format = 1; format < int32_t( PixelFormatTableCount ); ++format )
        {
            const std::string name = getPixelFormatName( format );
            const PixelFormatInfo& info = getPixelFormatInfo( format );
            const bool isGammaForm = endsWith( name, "_Gamma" ) || name.find( "_srgb" ) != std::string::npos;
            // R11G11B10 carries the gamma flag without a linear twin.
            EXPECT_EQ( isGammaForm || name == "R11G11B10", isGammaPixelFormat( format ) ) << name;
            if( !isGammaForm )
            {
                continue;
            }
            const PixelFormatInfo& before = getPixelFormatInfo( format - 1 );
            EXPECT_EQ( before.blockWidth, info.blockWidth ) << name;
            EXPECT_EQ( before.blockHeight, info.blockHeight ) << name;
            EXPECT_EQ( before.minimumBlocksAcross, info.minimumBlocksAcross ) << name;
            EXPECT_EQ( before.minimumBlocksDown, info.minimumBlocksDown ) << name;
            EXPECT_EQ( before.bitsPerBlock, info.bitsPerBlock ) << name;
            EXPECT_EQ( before.flags | PixelFormatFlag_Gamma, info.flags ) << name;
        }
    }

    TEST( PixelFormats, Descriptions )
    {
        struct Case
        {
            int32_t format;
            // Bits per block is the fifth value and the flags the sixth.
            PixelFormatInfo info;
        };
        const Case cases[] = {
            { PixelFormat_None, { 0, 0, 0, 0, 0, 0 } },
            { PixelFormat_Bc1, { 4, 4, 1, 1, 64, 15 } },
            { PixelFormat_Bc4, { 4, 4, 1, 1, 64, 1 } },
            { PixelFormat_Bc5_Gamma, { 4, 4, 1, 1, 128, 67 } },
            { PixelFormat_Bc6H_UF16, { 4, 4, 1, 1, 128, 7 } },
            { PixelFormat_Ctx1, { 4, 4, 1, 1, 64, 0 } },
            { PixelFormat_DxN, { 4, 4, 1, 1, 128, 0 } },
            { PixelFormat_PVRTC_R8G8B8_2BPP, { 8, 4, 2, 2, 64, 7 } },
            { PixelFormat_PVRTC_R8G8B8A8_4BPP, { 4, 4, 2, 2, 64, 15 } },
            { PixelFormat_A1, { 1, 1, 1, 1, 1, 8 } },
            { PixelFormat_L4A4, { 1, 1, 1, 1, 8, 9 } },
            { PixelFormat_Index8, { 1, 1, 1, 1, 8, 0 } },
            { PixelFormat_R11G11B10, { 1, 1, 1, 1, 32, 71 } },
            { PixelFormat_A32B32G32R32F, { 1, 1, 1, 1, 128, 15 } },
            { PixelFormat_Depth24Stencil8, { 1, 1, 1, 1, 32, 48 } },
            { PixelFormat_Depth32F, { 1, 1, 1, 1, 32, 16 } },
            { PixelFormat_B8G8R8_srgb, { 1, 1, 1, 1, 24, 71 } },
            { PixelFormat_ASTC_R8G8B8A8_10x6, { 10, 6, 1, 1, 128, 15 } },
            { PixelFormat_ETC2_R8G8B8A8, { 4, 4, 1, 1, 128, 15 } },
            { PixelFormat_ETC2_R8G8B8A1, { 4, 4, 1, 1, 64, 15 } },
        };
        for( const Case& c : cases )
        {
            const PixelFormatInfo& info = getPixelFormatInfo( c.format );
            // memcmp compares the whole structure byte by byte, so every field must match.
            EXPECT_EQ( 0, memcmp( &c.info, &info, sizeof( info ) ) ) << getPixelFormatName( c.format );
        }
        // An index far past the table reads a description with zero bits per block.
        EXPECT_EQ( 0u, getPixelFormatInfo( 500 ).bitsPerBlock );
    }

    TEST( PixelFormats, Properties )
    {
        EXPECT_TRUE( isBlockCompressedPixelFormat( PixelFormat_Bc1 ) );
        EXPECT_TRUE( isBlockCompressedPixelFormat( PixelFormat_ASTC_R8G8B8A8_4x4 ) );
        EXPECT_FALSE( isBlockCompressedPixelFormat( PixelFormat_R8G8B8A8 ) );
        EXPECT_FALSE( isBlockCompressedPixelFormat( PixelFormat_None ) );
        EXPECT_TRUE( isGammaPixelFormat( PixelFormat_Bc7_Gamma ) );
        EXPECT_FALSE( isGammaPixelFormat( PixelFormat_Bc7 ) );
        EXPECT_TRUE( hasAlphaPixelFormat( PixelFormat_A8 ) );
        EXPECT_FALSE( hasAlphaPixelFormat( PixelFormat_X8R8G8B8 ) );
        EXPECT_TRUE( hasStencilPixelFormat( PixelFormat_Depth24FStencil8 ) );
        EXPECT_FALSE( hasStencilPixelFormat( PixelFormat_Depth16 ) );
        EXPECT_EQ( 24u, getPixelFormatBitsPerBlock( PixelFormat_R8G8B8 ) );

        // The custom format reads its description set at run time, and is never block-compressed.
        setCustomPixelFormatInfo( PixelFormatInfo{ 4, 4, 1, 1, 96, PixelFormatFlag_Alpha | PixelFormatFlag_Stencil } );
        EXPECT_EQ( 96u, getPixelFormatBitsPerBlock( PixelFormat_Custom ) );
        EXPECT_TRUE( hasAlphaPixelFormat( PixelFormat_Custom ) );
        EXPECT_TRUE( hasStencilPixelFormat( PixelFormat_Custom ) );
        EXPECT_FALSE( isGammaPixelFormat( PixelFormat_Custom ) );
        EXPECT_FALSE( isBlockCompressedPixelFormat( PixelFormat_Custom ) );
        // The custom format has no name row and is named "Invalid".
        EXPECT_STREQ( "Invalid", getPixelFormatName( PixelFormat_Custom ) );
        // The custom description is global, so it is emptied again for the tests that follow.
        setCustomPixelFormatInfo( PixelFormatInfo{} );
    }
}

namespace quor
{
    TEST( PixelFormatSizes, ImageLevels )
    {
        struct Case
        {
            int32_t format;
            uint32_t width;
            uint32_t height;
            uint32_t depth;
            uint32_t alignment;
            ImageLevelSize expected;
            uint64_t answer;
        };
        // Rows are counted in blocks. Bc1 at 5 x 5 is 2 x 2 blocks of 8 bytes: a 16-byte row and a
        // 32-byte slice. Bc3 at alignment 64 pads its 32-byte row to 64, and 2 rows times 3 slices
        // give 384. R8G8B8 at 3 x 2 pads 9 bytes to 12, and ASTC 12 x 10 on 25 x 21 is 3 x 3
        // blocks of 16 bytes.
        const Case cases[] = {
            { PixelFormat_Bc1, 5u, 5u, 1u, 1u, { 16u, 32u, 32u }, 16u },
            { PixelFormat_Bc3, 5u, 5u, 3u, 64u, { 64u, 128u, 384u }, 0u },
            { PixelFormat_R8G8B8, 3u, 2u, 0u, 4u, { 12u, 24u, 24u }, 2u },  // depth 0 counts as 1
            { PixelFormat_A8R8G8B8, 7u, 3u, 2u, 0u, { 28u, 84u, 168u }, 28u },  // alignment 0 counts as 1
            { PixelFormat_PVRTC_R8G8B8_2BPP, 1u, 1u, 1u, 1u, { 16u, 32u, 32u }, 16u },  // at least 2 x 2 blocks
            { PixelFormat_ASTC_R8G8B8A8_12x10, 25u, 21u, 1u, 1u, { 48u, 144u, 144u }, 48u },
            { PixelFormat_None, 16u, 16u, 1u, 1u, { 0u, 0u, 0u }, 0u },
            { 500, 16u, 16u, 1u, 1u, { 0u, 0u, 0u }, 0u },
        };
        for( const Case& c : cases )
        {
            // Filled with ones so the zero rows show that the function writes zeros for None and
            // for an index past the table.
            ImageLevelSize size = { 1u, 1u, 1u };
            EXPECT_EQ( c.answer, computeImageLevelSize( &size, c.format, c.width, c.height, c.depth, c.alignment ) )
                << c.format;
            EXPECT_EQ( c.expected.rowPitch, size.rowPitch ) << c.format;
            EXPECT_EQ( c.expected.sliceSize, size.sliceSize ) << c.format;
            EXPECT_EQ( c.expected.totalSize, size.totalSize ) << c.format;
        }
    }

    TEST( PixelFormatSizes, MipChains )
    {
        // Bc1 8 x 8: 32, then 8 for each of 4 x 4, 2 x 2 and 1 x 1.
        EXPECT_EQ( 56u, computeImageChainSize( TextureType_2d, PixelFormat_Bc1, 8u, 8u, 1u, 10u, 0u, 1u ) );
        // A cube has six faces: 6 x 56 = 336.
        EXPECT_EQ( 336u, computeImageChainSize( TextureType_Cube, PixelFormat_Bc1, 8u, 8u, 1u, 10u, 0u, 1u ) );
        // With 1 as the seventh argument the 32-byte top level is left out: 8 + 8 + 8 = 24.
        EXPECT_EQ( 24u, computeImageChainSize( TextureType_2d, PixelFormat_Bc1, 8u, 8u, 1u, 10u, 1u, 1u ) );
        // A sixth argument of 2 keeps two levels: 32 + 8 = 40.
        EXPECT_EQ( 40u, computeImageChainSize( TextureType_2d, PixelFormat_Bc1, 8u, 8u, 1u, 2u, 0u, 1u ) );
        // 256 x 1, four bytes per pixel: 4 x (256 + 128 + ... + 1); the long side keeps halving.
        EXPECT_EQ( 2044u, computeImageChainSize( TextureType_1d, PixelFormat_A8R8G8B8, 256u, 1u, 1u, 20u, 0u, 1u ) );
        // A volume: 4 x 4 x 2 then 2 x 2 x 1 then 1 x 1 x 1.
        EXPECT_EQ( 4u * ( 32u + 4u + 1u ),
                   computeImageChainSize( TextureType_3d, PixelFormat_A8R8G8B8, 4u, 4u, 2u, 20u, 0u, 1u ) );
        // A sixth argument of zero gives zero bytes.
        EXPECT_EQ( 0u, computeImageChainSize( TextureType_2d, PixelFormat_Bc1, 8u, 8u, 1u, 0u, 0u, 1u ) );
    }

    TEST( PixelFormatSizes, EverySrgbFormatHasItsLinearTwin )
    {
        // Every "_Gamma" and "_srgb" row repeats the row before it with the gamma flag: that row is its linear
        // twin. R11G11B10 carries the flag with no twin and stays itself.
        uint32_t gammaFormats = 0u;
        // Runs two past each end so that indices outside the table are checked to map to
        // themselves.
        for( int32_t format = -2; format <= int32_t( PixelFormat_Custom ) + 2; ++format )
        {
            const int32_t linear = getLinearPixelFormat( format );
            const std::string name = getPixelFormatName( format );
            if( endsWith( name, "_Gamma" ) || name.find( "_srgb" ) != std::string::npos )
            {
                ++gammaFormats;
                // Stops at the first mismatch, since the reads below would compare against the
                // wrong row.
                ASSERT_EQ( format - 1, linear ) << getPixelFormatName( format );
                EXPECT_FALSE( isGammaPixelFormat( linear ) ) << getPixelFormatName( format );
                const PixelFormatInfo& a = getPixelFormatInfo( format );
                const PixelFormatInfo& b = getPixelFormatInfo( linear );
                EXPECT_EQ( a.blockWidth, b.blockWidth );
                EXPECT_EQ( a.blockHeight, b.blockHeight );
                EXPECT_EQ( a.bitsPerBlock, b.bitsPerBlock );
                EXPECT_EQ( a.flags & ~PixelFormatFlag_Gamma, b.flags ) << getPixelFormatName( format );
            }
            else
            {
                EXPECT_EQ( format, linear );
            }
        }
        // The number of gamma and sRGB rows; adding or removing one must change it.
        EXPECT_EQ( 43u, gammaFormats );
    }
}
