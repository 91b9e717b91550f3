/*
 * Describes pixel formats by number: a constant table holds one PixelFormatInfo per table format,
 * and a parallel array holds its name at the same index. getPixelFormatInfo is the lookup that the
 * bit and flag queries and both size functions go through. For numbers outside the table it
 * returns a shared zero record, and for PixelFormat_Custom it returns the single mutable record
 * that setCustomPixelFormatInfo fills. computeImageLevelSize turns a record's block size, minimum
 * block counts and bits per block into row pitch, slice and total sizes, and computeImageChainSize
 * sums those over a chain of halving levels. getLinearPixelFormat maps each gamma or srgb format
 * to its linear counterpart by name.
 */
#include "base/sources/global/pixel_format.h"

#include "base/sources/global/enum_tables.h"

namespace quor
{
    namespace
    {
        // In number order. The "_Gamma" and "_srgb" rows repeat the row before them with the gamma flag.
        const PixelFormatInfo s_pixelFormatInfos[ PixelFormatTableCount ] = {
            { 0, 0, 0, 0, 0, 0 },       // 0 None
            { 4, 4, 1, 1, 64, 15 },     // 1 Bc1
            { 4, 4, 1, 1, 64, 79 },     // 2 Bc1_Gamma
            { 4, 4, 1, 1, 64, 7 },      // 3 Bc1_NoAplha
            { 4, 4, 1, 1, 64, 71 },     // 4 Bc1_NoAplha_Gamma
            { 4, 4, 1, 1, 128, 15 },    // 5 Bc2
            { 4, 4, 1, 1, 128, 79 },    // 6 Bc2_Gamma
            { 4, 4, 1, 1, 128, 15 },    // 7 Bc3
            { 4, 4, 1, 1, 128, 79 },    // 8 Bc3_Gamma
            { 4, 4, 1, 1, 64, 1 },      // 9 Bc4
            { 4, 4, 1, 1, 128, 3 },     // 10 Bc5
            { 4, 4, 1, 1, 128, 67 },    // 11 Bc5_Gamma
            { 4, 4, 1, 1, 128, 7 },     // 12 Bc6
            { 4, 4, 1, 1, 128, 7 },     // 13 Bc6H_SF16
            { 4, 4, 1, 1, 128, 7 },     // 14 Bc6H_UF16
            { 4, 4, 1, 1, 128, 15 },    // 15 Bc7
            { 4, 4, 1, 1, 128, 79 },    // 16 Bc7_Gamma
            { 4, 4, 1, 1, 128, 7 },     // 17 Bc7_NoAlpha
            { 4, 4, 1, 1, 128, 71 },    // 18 Bc7_NoAlpha_Gamma
            { 4, 4, 1, 1, 64, 7 },      // 19 ETC1_R8G8B8
            { 4, 4, 1, 1, 64, 71 },     // 20 ETC1_R8G8B8_Gamma
            { 8, 4, 2, 2, 64, 7 },      // 21 PVRTC_R8G8B8_2BPP
            { 8, 4, 2, 2, 64, 71 },     // 22 PVRTC_R8G8B8_2BPP_Gamma
            { 4, 4, 2, 2, 64, 7 },      // 23 PVRTC_R8G8B8_4BPP
            { 4, 4, 2, 2, 64, 71 },     // 24 PVRTC_R8G8B8_4BPP_Gamma
            { 8, 4, 2, 2, 64, 15 },     // 25 PVRTC_R8G8B8A8_2BPP
            { 8, 4, 2, 2, 64, 79 },     // 26 PVRTC_R8G8B8A8_2BPP_Gamma
            { 4, 4, 2, 2, 64, 15 },     // 27 PVRTC_R8G8B8A8_4BPP
            { 4, 4, 2, 2, 64, 79 },     // 28 PVRTC_R8G8B8A8_4BPP_Gamma
            { 4, 4, 1, 1, 64, 0 },      // 29 Ctx1
            { 4, 4, 1, 1, 128, 0 },     // 30 DxN
            { 1, 1, 1, 1, 1, 8 },       // 31 A1
            { 1, 1, 1, 1, 1, 1 },       // 32 L1
            { 1, 1, 1, 1, 4, 0 },       // 33 Index4
            { 1, 1, 1, 1, 4, 8 },       // 34 A4
            { 1, 1, 1, 1, 4, 1 },       // 35 L4
            { 1, 1, 1, 1, 8, 8 },       // 36 A8
            { 1, 1, 1, 1, 8, 1 },       // 37 R8
            { 1, 1, 1, 1, 8, 0 },       // 38 Index8
            { 1, 1, 1, 1, 8, 9 },       // 39 L4A4
            { 1, 1, 1, 1, 16, 9 },      // 40 A8L8
            { 1, 1, 1, 1, 16, 9 },      // 41 R8A8
            { 1, 1, 1, 1, 16, 7 },      // 42 R5G6B5
            { 1, 1, 1, 1, 16, 71 },     // 43 R5G6B5_Gamma
            { 1, 1, 1, 1, 16, 15 },     // 44 R5G5B5A1
            { 1, 1, 1, 1, 16, 79 },     // 45 R5G5B5A1_Gamma
            { 1, 1, 1, 1, 16, 15 },     // 46 R4G4B4A4
            { 1, 1, 1, 1, 16, 79 },     // 47 R4G4B4A4_Gamma
            { 1, 1, 1, 1, 16, 15 },     // 48 R5G5B5A3
            { 1, 1, 1, 1, 16, 79 },     // 49 R5G5B5A3_Gamma
            { 1, 1, 1, 1, 24, 7 },      // 50 R8G8B8
            { 1, 1, 1, 1, 24, 71 },     // 51 R8G8B8_Gamma
            { 1, 1, 1, 1, 32, 1 },      // 52 R32F
            { 1, 1, 1, 1, 32, 3 },      // 53 Y16X16
            { 1, 1, 1, 1, 32, 15 },     // 54 A8R8G8B8
            { 1, 1, 1, 1, 32, 79 },     // 55 A8R8G8B8_Gamma
            { 1, 1, 1, 1, 32, 7 },      // 56 X8R8G8B8
            { 1, 1, 1, 1, 32, 71 },     // 57 X8R8G8B8_Gamma
            { 1, 1, 1, 1, 32, 15 },     // 58 A8B8G8R8
            { 1, 1, 1, 1, 32, 79 },     // 59 A8B8G8R8_Gamma
            { 1, 1, 1, 1, 32, 15 },     // 60 R8G8B8A8
            { 1, 1, 1, 1, 32, 79 },     // 61 R8G8B8A8_Gamma
            { 1, 1, 1, 1, 32, 15 },     // 62 A2R10G10B10F
            { 1, 1, 1, 1, 32, 71 },     // 63 R11G11B10
            { 1, 1, 1, 1, 64, 15 },     // 64 A16B16G16R16F
            { 1, 1, 1, 1, 128, 15 },    // 65 A32B32G32R32F
            { 1, 1, 1, 1, 8, 16 },      // 66 Depth8
            { 1, 1, 1, 1, 16, 16 },     // 67 Depth16
            { 1, 1, 1, 1, 32, 48 },     // 68 Depth24Stencil8
            { 1, 1, 1, 1, 32, 16 },     // 69 Depth32F
            { 1, 1, 1, 1, 32, 48 },     // 70 Depth24FStencil8
            { 1, 1, 1, 1, 24, 7 },      // 71 R8G8B8_unorm
            { 1, 1, 1, 1, 24, 71 },     // 72 R8G8B8_srgb
            { 1, 1, 1, 1, 24, 7 },      // 73 B8G8R8_unorm
            { 1, 1, 1, 1, 24, 71 },     // 74 B8G8R8_srgb
            { 1, 1, 1, 1, 32, 15 },     // 75 R8G8B8A8_unorm
            { 1, 1, 1, 1, 32, 79 },     // 76 R8G8B8A8_srgb
            { 1, 1, 1, 1, 32, 15 },     // 77 B8G8R8A8_unorm
            { 1, 1, 1, 1, 32, 79 },     // 78 B8G8R8A8_srgb
            { 1, 1, 1, 1, 32, 15 },     // 79 A8B8G8R8_unorm_pack32
            { 1, 1, 1, 1, 32, 79 },     // 80 A8B8G8R8_srgb_pack32
            { 1, 1, 1, 1, 32, 15 },     // 81 A2R10G10B10_unorm_pack32
            { 1, 1, 1, 1, 32, 15 },     // 82 A2B10G10R10_unorm_pack32
            { 4, 4, 1, 1, 128, 15 },    // 83 ASTC_R8G8B8A8_4x4
            { 4, 4, 1, 1, 128, 79 },    // 84 ASTC_R8G8B8A8_4x4_Gamma
            { 5, 4, 1, 1, 128, 15 },    // 85 ASTC_R8G8B8A8_5x4
            { 5, 4, 1, 1, 128, 79 },    // 86 ASTC_R8G8B8A8_5x4_Gamma
            { 5, 5, 1, 1, 128, 15 },    // 87 ASTC_R8G8B8A8_5x5
            { 5, 5, 1, 1, 128, 79 },    // 88 ASTC_R8G8B8A8_5x5_Gamma
            { 6, 5, 1, 1, 128, 15 },    // 89 ASTC_R8G8B8A8_6x5
            { 6, 5, 1, 1, 128, 79 },    // 90 ASTC_R8G8B8A8_6x5_Gamma
            { 6, 6, 1, 1, 128, 15 },    // 91 ASTC_R8G8B8A8_6x6
            { 6, 6, 1, 1, 128, 79 },    // 92 ASTC_R8G8B8A8_6x6_Gamma
            { 8, 5, 1, 1, 128, 15 },    // 93 ASTC_R8G8B8A8_8x5
            { 8, 5, 1, 1, 128, 79 },    // 94 ASTC_R8G8B8A8_8x5_Gamma
            { 8, 6, 1, 1, 128, 15 },    // 95 ASTC_R8G8B8A8_8x6
            { 8, 6, 1, 1, 128, 79 },    // 96 ASTC_R8G8B8A8_8x6_Gamma
            { 8, 8, 1, 1, 128, 15 },    // 97 ASTC_R8G8B8A8_8x8
            { 8, 8, 1, 1, 128, 79 },    // 98 ASTC_R8G8B8A8_8x8_Gamma
            { 10, 5, 1, 1, 128, 15 },   // 99 ASTC_R8G8B8A8_10x5
            { 10, 5, 1, 1, 128, 79 },   // 100 ASTC_R8G8B8A8_10x5_Gamma
            { 10, 6, 1, 1, 128, 15 },   // 101 ASTC_R8G8B8A8_10x6
            { 10, 6, 1, 1, 128, 79 },   // 102 ASTC_R8G8B8A8_10x6_Gamma
            { 10, 8, 1, 1, 128, 15 },   // 103 ASTC_R8G8B8A8_10x8
            { 10, 8, 1, 1, 128, 79 },   // 104 ASTC_R8G8B8A8_10x8_Gamma
            { 10, 10, 1, 1, 128, 15 },  // 105 ASTC_R8G8B8A8_10x10
            { 10, 10, 1, 1, 128, 79 },  // 106 ASTC_R8G8B8A8_10x10_Gamma
            { 12, 10, 1, 1, 128, 15 },  // 107 ASTC_R8G8B8A8_12x10
            { 12, 10, 1, 1, 128, 79 },  // 108 ASTC_R8G8B8A8_12x10_Gamma
            { 12, 12, 1, 1, 128, 15 },  // 109 ASTC_R8G8B8A8_12x12
            { 12, 12, 1, 1, 128, 79 },  // 110 ASTC_R8G8B8A8_12x12_Gamma
            { 4, 4, 1, 1, 64, 7 },      // 111 ETC2_R8G8B8
            { 4, 4, 1, 1, 64, 71 },     // 112 ETC2_R8G8B8_Gamma
            { 4, 4, 1, 1, 128, 15 },    // 113 ETC2_R8G8B8A8
            { 4, 4, 1, 1, 128, 79 },    // 114 ETC2_R8G8B8A8_Gamma
            { 4, 4, 1, 1, 64, 15 },     // 115 ETC2_R8G8B8A1
            { 4, 4, 1, 1, 64, 79 },     // 116 ETC2_R8G8B8A1_Gamma
        };

        // Indexed by the same number as s_pixelFormatInfos, so an entry added to one array must go
        // into the other at the same place. getPixelFormatNames hands out this array, which
        // callers bound by PixelFormatTableCount.
        const char* const s_pixelFormatNames[ PixelFormatTableCount ] = {
            "None",
            "Bc1",
            "Bc1_Gamma",
            "Bc1_NoAplha",
            "Bc1_NoAplha_Gamma",
            "Bc2",
            "Bc2_Gamma",
            "Bc3",
            "Bc3_Gamma",
            "Bc4",
            "Bc5",
            "Bc5_Gamma",
            "Bc6",
            "Bc6H_SF16",
            "Bc6H_UF16",
            "Bc7",
            "Bc7_Gamma",
            "Bc7_NoAlpha",
            "Bc7_NoAlpha_Gamma",
            "ETC1_R8G8B8",
            "ETC1_R8G8B8_Gamma",
            "PVRTC_R8G8B8_2BPP",
            "PVRTC_R8G8B8_2BPP_Gamma",
            "PVRTC_R8G8B8_4BPP",
            "PVRTC_R8G8B8_4BPP_Gamma",
            "PVRTC_R8G8B8A8_2BPP",
            "PVRTC_R8G8B8A8_2BPP_Gamma",
            "PVRTC_R8G8B8A8_4BPP",
            "PVRTC_R8G8B8A8_4BPP_Gamma",
            "Ctx1",
            "DxN",
            "A1",
            "L1",
            "Index4",
            "A4",
            "L4",
            "A8",
            "R8",
            "Index8",
            "L4A4",
            "A8L8",
            "R8A8",
            "R5G6B5",
            "R5G6B5_Gamma",
            "R5G5B5A1",
            "R5G5B5A1_Gamma",
            "R4G4B4A4",
            "R4G4B4A4_Gamma",
            "R5G5B5A3",
            "R5G5B5A3_Gamma",
            "R8G8B8",
            "R8G8B8_Gamma",
            "R32F",
            "Y16X16",
            "A8R8G8B8",
            "A8R8G8B8_Gamma",
            "X8R8G8B8",
            "X8R8G8B8_Gamma",
            "A8B8G8R8",
            "A8B8G8R8_Gamma",
            "R8G8B8A8",
            "R8G8B8A8_Gamma",
            "A2R10G10B10F",
            "R11G11B10",
            "A16B16G16R16F",
            "A32B32G32R32F",
            "Depth8",
            "Depth16",
            "Depth24Stencil8",
            "Depth32F",
            "Depth24FStencil8",
            "R8G8B8_unorm",
            "R8G8B8_srgb",
            "B8G8R8_unorm",
            "B8G8R8_srgb",
            "R8G8B8A8_unorm",
            "R8G8B8A8_srgb",
            "B8G8R8A8_unorm",
            "B8G8R8A8_srgb",
            "A8B8G8R8_unorm_pack32",
            "A8B8G8R8_srgb_pack32",
            "A2R10G10B10_unorm_pack32",
            "A2B10G10R10_unorm_pack32",
            "ASTC_R8G8B8A8_4x4",
            "ASTC_R8G8B8A8_4x4_Gamma",
            "ASTC_R8G8B8A8_5x4",
            "ASTC_R8G8B8A8_5x4_Gamma",
            "ASTC_R8G8B8A8_5x5",
            "ASTC_R8G8B8A8_5x5_Gamma",
            "ASTC_R8G8B8A8_6x5",
            "ASTC_R8G8B8A8_6x5_Gamma",
            "ASTC_R8G8B8A8_6x6",
            "ASTC_R8G8B8A8_6x6_Gamma",
            "ASTC_R8G8B8A8_8x5",
            "ASTC_R8G8B8A8_8x5_Gamma",
            "ASTC_R8G8B8A8_8x6",
            "ASTC_R8G8B8A8_8x6_Gamma",
            "ASTC_R8G8B8A8_8x8",
            "ASTC_R8G8B8A8_8x8_Gamma",
            "ASTC_R8G8B8A8_10x5",
            "ASTC_R8G8B8A8_10x5_Gamma",
            "ASTC_R8G8B8A8_10x6",
            "ASTC_R8G8B8A8_10x6_Gamma",
            "ASTC_R8G8B8A8_10x8",
            "ASTC_R8G8B8A8_10x8_Gamma",
            "ASTC_R8G8B8A8_10x10",
            "ASTC_R8G8B8A8_10x10_Gamma",
            "ASTC_R8G8B8A8_12x10",
            "ASTC_R8G8B8A8_12x10_Gamma",
            "ASTC_R8G8B8A8_12x12",
            "ASTC_R8G8B8A8_12x12_Gamma",
            "ETC2_R8G8B8",
            "ETC2_R8G8B8_Gamma",
            "ETC2_R8G8B8A8",
            "ETC2_R8G8B8A8_Gamma",
            "ETC2_R8G8B8A1",
            "ETC2_R8G8B8A1_Gamma",
        };

        // The record for numbers outside the table. Its block width of 0 makes
        // computeImageLevelSize report zero sizes and every flag query answer false.
        const PixelFormatInfo s_noPixelFormatInfo = {};
        // Zero until setCustomPixelFormatInfo runs. getPixelFormatInfo returns a reference to this
        // one object, so a reference taken earlier sees later changes.
        PixelFormatInfo s_customPixelFormatInfo = {};

        // Negative numbers fail too, so no format number can index either array out of bounds.
        bool isTableFormat( int32_t format )
        {
            return format >= 0 && format < int32_t( PixelFormatTableCount );
        }
    }

    const char* getPixelFormatName( int32_t format )
    {
        // Unlike getPixelFormatInfo, there is no PixelFormat_Custom case here; any number outside
        // the table reads "Invalid".
        return isTableFormat( format ) ? s_pixelFormatNames[ format ] : "Invalid";
    }

    const char* const* getPixelFormatNames()
    {
        // The array itself, not a copy, indexed by format number.
        return s_pixelFormatNames;
    }

    const PixelFormatInfo& getPixelFormatInfo( int32_t format )
    {
        // Checked before the table range, so the custom record is returned whatever number
        // PixelFormat_Custom has.
        if( format == PixelFormat_Custom )
        {
            return s_customPixelFormatInfo;
        }
        // Every path returns a reference to a static record, so callers never get null.
        return isTableFormat( format ) ? s_pixelFormatInfos[ format ] : s_noPixelFormatInfo;
    }

    void setCustomPixelFormatInfo( const PixelFormatInfo& info )
    {
        // A plain copy into the one shared record; it replaces whatever an earlier call stored.
        s_customPixelFormatInfo = info;
    }

    uint32_t getPixelFormatBitsPerBlock( int32_t format )
    {
        // 0 for None and for any number outside the table.
        return getPixelFormatInfo( format ).bitsPerBlock;
    }

    bool isBlockCompressedPixelFormat( int32_t format )
    {
        // The custom format never counts as block-compressed, whatever block size its record
        // holds.
        if( format == PixelFormat_Custom )
        {
            return false;
        }
        const PixelFormatInfo& info = getPixelFormatInfo( format );
        // A block wider or taller than one pixel marks compression; a zero record answers false.
        return info.blockWidth > 1u || info.blockHeight > 1u;
    }

    bool isGammaPixelFormat( int32_t format )
    {
        // The flag queries all read through getPixelFormatInfo, so the custom format answers from
        // its stored record and unknown numbers answer false.
        return ( getPixelFormatInfo( format ).flags & PixelFormatFlag_Gamma ) != 0u;
    }

    bool hasAlphaPixelFormat( int32_t format )
    {
        return ( getPixelFormatInfo( format ).flags & PixelFormatFlag_Alpha ) != 0u;
    }

    bool hasStencilPixelFormat( int32_t format )
    {
        return ( getPixelFormatInfo( format ).flags & PixelFormatFlag_Stencil ) != 0u;
    }

    uint64_t computeImageLevelSize( ImageLevelSize* pOut, int32_t format, uint32_t width, uint32_t height,
                                    uint32_t depth, uint32_t rowAlignment )
    {
        // Example: for a format with 4x4 blocks of 64 bits and minimum counts of 1, a 10x6 level
        // with rowAlignment 16 has 3 blocks across and 2 block rows, 24 bytes of blocks per row, a
        // row pitch of 32, a slice of 64 and, at depth 1, a total of 64. It returns 24 / 16 = 1.
        const PixelFormatInfo& info = getPixelFormatInfo( format );
        // An alignment of 0 is taken as 1, which leaves rows unpadded.
        const uint64_t alignment = rowAlignment == 0u ? 1u : rowAlignment;
        // None, numbers outside the table and an unset custom record all have zero block sizes.
        // This guard keeps the divisions below from dividing by zero and writes zero sizes.
        if( info.blockWidth == 0u || info.blockHeight == 0u )
        {
            *pOut = ImageLevelSize{ 0u, 0u, 0u };
            return 0u;
        }
        // Rounded up, so a partial block at the edge takes a whole block.
        uint64_t blocksAcross = ( uint64_t( width ) + info.blockWidth - 1u ) / info.blockWidth;
        // The record's minimum raises small levels: with a minimum of 2 blocks across, a
        // 4-pixel-wide level of 4-pixel blocks still takes 2.
        blocksAcross = blocksAcross < info.minimumBlocksAcross ? info.minimumBlocksAcross : blocksAcross;
        // Counted in block rows, not pixel rows: a 6-pixel-tall level of 4-pixel blocks has 2.
        uint64_t rows = ( uint64_t( height ) + info.blockHeight - 1u ) / info.blockHeight;
        rows = rows < info.minimumBlocksDown ? info.minimumBlocksDown : rows;
        // The block count is multiplied by the bits per block before the division by 8 turns bits
        // into bytes.
        const uint64_t rowSize = blocksAcross * info.bitsPerBlock / 8u;
        // Rounded up to a multiple of the alignment: 24 with alignment 16 becomes 32.
        pOut->rowPitch = ( rowSize + alignment - 1u ) / alignment * alignment;
        // A slice is every block row at the padded pitch, the last row included.
        pOut->sliceSize = rows * pOut->rowPitch;
        // A depth of 0 counts as one slice.
        pOut->totalSize = pOut->sliceSize * ( depth == 0u ? 1u : depth );
        // The return value is the unpadded row size divided by the alignment, rounded down; it is
        // none of the sizes written to pOut.
        return rowSize / alignment;
    }

    uint64_t computeImageChainSize( uint32_t textureType, int32_t format, uint32_t width, uint32_t height,
                                    uint32_t depth, uint32_t levelCount, uint32_t firstLevel, uint32_t rowAlignment )
    {
        // Trace: an 8x4 image with 4 levels and firstLevel 1 skips the 8x4 level, counts 4x2, 2x1
        // and 1x1, then stops. A levelCount of 0 answers 0.
        uint64_t total = 0u;
        for( uint32_t level = 0u; level < levelCount; ++level )
        {
            // Levels before firstLevel are not counted, but they still halve the dimensions.
            if( level >= firstLevel )
            {
                ImageLevelSize size;
                computeImageLevelSize( &size, format, width, height, depth, rowAlignment );
                total += size.totalSize;
            }
            // The chain ends after the first 1x1x1 level, even when levelCount asks for more.
            if( width <= 1u && height <= 1u && depth <= 1u )
            {
                break;
            }
            // Halving rounds down and never goes below 1: 5 becomes 2, then 1.
            width = width > 1u ? width / 2u : 1u;
            height = height > 1u ? height / 2u : 1u;
            depth = depth > 1u ? depth / 2u : 1u;
        }
        // A cube multiplies the whole sum by its six faces once all levels are added.
        return textureType == TextureType_Cube ? total * 6u : total;
    }

    int32_t getLinearPixelFormat( int32_t format )
    {
        // Each "_Gamma" or "_srgb" name maps to the name without that suffix, or to its "_unorm"
        // twin.
        switch( format )
        {
            case PixelFormat_Bc1_Gamma: return PixelFormat_Bc1;
            case PixelFormat_Bc1_NoAplha_Gamma: return PixelFormat_Bc1_NoAplha;
            case PixelFormat_Bc2_Gamma: return PixelFormat_Bc2;
            case PixelFormat_Bc3_Gamma: return PixelFormat_Bc3;
            case PixelFormat_Bc5_Gamma: return PixelFormat_Bc5;
            case PixelFormat_Bc7_Gamma: return PixelFormat_Bc7;
            case PixelFormat_Bc7_NoAlpha_Gamma: return PixelFormat_Bc7_NoAlpha;
            case PixelFormat_ETC1_R8G8B8_Gamma: return PixelFormat_ETC1_R8G8B8;
            case PixelFormat_PVRTC_R8G8B8_2BPP_Gamma: return PixelFormat_PVRTC_R8G8B8_2BPP;
            case PixelFormat_PVRTC_R8G8B8_4BPP_Gamma: return PixelFormat_PVRTC_R8G8B8_4BPP;
            case PixelFormat_PVRTC_R8G8B8A8_2BPP_Gamma: return PixelFormat_PVRTC_R8G8B8A8_2BPP;
            case PixelFormat_PVRTC_R8G8B8A8_4BPP_Gamma: return PixelFormat_PVRTC_R8G8B8A8_4BPP;
            case PixelFormat_R5G6B5_Gamma: return PixelFormat_R5G6B5;
            case PixelFormat_R5G5B5A1_Gamma: return PixelFormat_R5G5B5A1;
            case PixelFormat_R4G4B4A4_Gamma: return PixelFormat_R4G4B4A4;
            case PixelFormat_R5G5B5A3_Gamma: return PixelFormat_R5G5B5A3;
            case PixelFormat_R8G8B8_Gamma: return PixelFormat_R8G8B8;
            case PixelFormat_A8R8G8B8_Gamma: return PixelFormat_A8R8G8B8;
            case PixelFormat_X8R8G8B8_Gamma: return PixelFormat_X8R8G8B8;
            case PixelFormat_A8B8G8R8_Gamma: return PixelFormat_A8B8G8R8;
            case PixelFormat_R8G8B8A8_Gamma: return PixelFormat_R8G8B8A8;
            case PixelFormat_R8G8B8_srgb: return PixelFormat_R8G8B8_unorm;
            case PixelFormat_B8G8R8_srgb: return PixelFormat_B8G8R8_unorm;
            case PixelFormat_R8G8B8A8_srgb: return PixelFormat_R8G8B8A8_unorm;
            case PixelFormat_B8G8R8A8_srgb: return PixelFormat_B8G8R8A8_unorm;
            case PixelFormat_A8B8G8R8_srgb_pack32: return PixelFormat_A8B8G8R8_unorm_pack32;
            case PixelFormat_ASTC_R8G8B8A8_4x4_Gamma: return PixelFormat_ASTC_R8G8B8A8_4x4;
            case PixelFormat_ASTC_R8G8B8A8_5x4_Gamma: return PixelFormat_ASTC_R8G8B8A8_5x4;
            case PixelFormat_ASTC_R8G8B8A8_5x5_Gamma: return PixelFormat_ASTC_R8G8B8A8_5x5;
            case PixelFormat_ASTC_R8G8B8A8_6x5_Gamma: return PixelFormat_ASTC_R8G8B8A8_6x5;
            case PixelFormat_ASTC_R8G8B8A8_6x6_Gamma: return PixelFormat_ASTC_R8G8B8A8_6x6;
            case PixelFormat_ASTC_R8G8B8A8_8x5_Gamma: return PixelFormat_ASTC_R8G8B8A8_8x5;
            case PixelFormat_ASTC_R8G8B8A8_8x6_Gamma: return PixelFormat_ASTC_R8G8B8A8_8x6;
            case PixelFormat_ASTC_R8G8B8A8_8x8_Gamma: return PixelFormat_ASTC_R8G8B8A8_8x8;
            case PixelFormat_ASTC_R8G8B8A8_10x5_Gamma: return PixelFormat_ASTC_R8G8B8A8_10x5;
            case PixelFormat_ASTC_R8G8B8A8_10x6_Gamma: return PixelFormat_ASTC_R8G8B8A8_10x6;
            case PixelFormat_ASTC_R8G8B8A8_10x8_Gamma: return PixelFormat_ASTC_R8G8B8A8_10x8;
            case PixelFormat_ASTC_R8G8B8A8_10x10_Gamma: return PixelFormat_ASTC_R8G8B8A8_10x10;
            case PixelFormat_ASTC_R8G8B8A8_12x10_Gamma: return PixelFormat_ASTC_R8G8B8A8_12x10;
            case PixelFormat_ASTC_R8G8B8A8_12x12_Gamma: return PixelFormat_ASTC_R8G8B8A8_12x12;
            case PixelFormat_ETC2_R8G8B8_Gamma: return PixelFormat_ETC2_R8G8B8;
            case PixelFormat_ETC2_R8G8B8A8_Gamma: return PixelFormat_ETC2_R8G8B8A8;
            case PixelFormat_ETC2_R8G8B8A1_Gamma: return PixelFormat_ETC2_R8G8B8A1;
            // Linear formats, numbers outside the table and PixelFormat_Custom come back
            // unchanged.
            default: return format;
        }
    }
}
