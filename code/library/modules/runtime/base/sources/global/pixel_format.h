#pragma once

#include <cstdint>

namespace quor
{
    // Texture formats by number; the numbers are stored in resources and never change. 117 is a format described
    // at run time (setCustomPixelFormatInfo).
    enum PixelFormat : int32_t
    {
        PixelFormat_None = 0,
        PixelFormat_Bc1 = 1,
        PixelFormat_Bc1_Gamma = 2,
        PixelFormat_Bc1_NoAplha = 3,
        PixelFormat_Bc1_NoAplha_Gamma = 4,
        PixelFormat_Bc2 = 5,
        PixelFormat_Bc2_Gamma = 6,
        PixelFormat_Bc3 = 7,
        PixelFormat_Bc3_Gamma = 8,
        PixelFormat_Bc4 = 9,
        PixelFormat_Bc5 = 10,
        PixelFormat_Bc5_Gamma = 11,
        PixelFormat_Bc6 = 12,
        PixelFormat_Bc6H_SF16 = 13,
        PixelFormat_Bc6H_UF16 = 14,
        PixelFormat_Bc7 = 15,
        PixelFormat_Bc7_Gamma = 16,
        PixelFormat_Bc7_NoAlpha = 17,
        PixelFormat_Bc7_NoAlpha_Gamma = 18,
        PixelFormat_ETC1_R8G8B8 = 19,
        PixelFormat_ETC1_R8G8B8_Gamma = 20,
        PixelFormat_PVRTC_R8G8B8_2BPP = 21,
        PixelFormat_PVRTC_R8G8B8_2BPP_Gamma = 22,
        PixelFormat_PVRTC_R8G8B8_4BPP = 23,
        PixelFormat_PVRTC_R8G8B8_4BPP_Gamma = 24,
        PixelFormat_PVRTC_R8G8B8A8_2BPP = 25,
        PixelFormat_PVRTC_R8G8B8A8_2BPP_Gamma = 26,
        PixelFormat_PVRTC_R8G8B8A8_4BPP = 27,
        PixelFormat_PVRTC_R8G8B8A8_4BPP_Gamma = 28,
        PixelFormat_Ctx1 = 29,
        PixelFormat_DxN = 30,
        PixelFormat_A1 = 31,
        PixelFormat_L1 = 32,
        PixelFormat_Index4 = 33,
        PixelFormat_A4 = 34,
        PixelFormat_L4 = 35,
        PixelFormat_A8 = 36,
        PixelFormat_R8 = 37,
        PixelFormat_Index8 = 38,
        PixelFormat_L4A4 = 39,
        PixelFormat_A8L8 = 40,
        PixelFormat_R8A8 = 41,
        PixelFormat_R5G6B5 = 42,
        PixelFormat_R5G6B5_Gamma = 43,
        PixelFormat_R5G5B5A1 = 44,
        PixelFormat_R5G5B5A1_Gamma = 45,
        PixelFormat_R4G4B4A4 = 46,
        PixelFormat_R4G4B4A4_Gamma = 47,
        PixelFormat_R5G5B5A3 = 48,
        PixelFormat_R5G5B5A3_Gamma = 49,
        PixelFormat_R8G8B8 = 50,
        PixelFormat_R8G8B8_Gamma = 51,
        PixelFormat_R32F = 52,
        PixelFormat_Y16X16 = 53,
        PixelFormat_A8R8G8B8 = 54,
        PixelFormat_A8R8G8B8_Gamma = 55,
        PixelFormat_X8R8G8B8 = 56,
        PixelFormat_X8R8G8B8_Gamma = 57,
        PixelFormat_A8B8G8R8 = 58,
        PixelFormat_A8B8G8R8_Gamma = 59,
        PixelFormat_R8G8B8A8 = 60,
        PixelFormat_R8G8B8A8_Gamma = 61,
        PixelFormat_A2R10G10B10F = 62,
        PixelFormat_R11G11B10 = 63,
        PixelFormat_A16B16G16R16F = 64,
        PixelFormat_A32B32G32R32F = 65,
        PixelFormat_Depth8 = 66,
        PixelFormat_Depth16 = 67,
        PixelFormat_Depth24Stencil8 = 68,
        PixelFormat_Depth32F = 69,
        PixelFormat_Depth24FStencil8 = 70,
        PixelFormat_R8G8B8_unorm = 71,
        PixelFormat_R8G8B8_srgb = 72,
        PixelFormat_B8G8R8_unorm = 73,
        PixelFormat_B8G8R8_srgb = 74,
        PixelFormat_R8G8B8A8_unorm = 75,
        PixelFormat_R8G8B8A8_srgb = 76,
        PixelFormat_B8G8R8A8_unorm = 77,
        PixelFormat_B8G8R8A8_srgb = 78,
        PixelFormat_A8B8G8R8_unorm_pack32 = 79,
        PixelFormat_A8B8G8R8_srgb_pack32 = 80,
        PixelFormat_A2R10G10B10_unorm_pack32 = 81,
        PixelFormat_A2B10G10R10_unorm_pack32 = 82,
        PixelFormat_ASTC_R8G8B8A8_4x4 = 83,
        PixelFormat_ASTC_R8G8B8A8_4x4_Gamma = 84,
        PixelFormat_ASTC_R8G8B8A8_5x4 = 85,
        PixelFormat_ASTC_R8G8B8A8_5x4_Gamma = 86,
        PixelFormat_ASTC_R8G8B8A8_5x5 = 87,
        PixelFormat_ASTC_R8G8B8A8_5x5_Gamma = 88,
        PixelFormat_ASTC_R8G8B8A8_6x5 = 89,
        PixelFormat_ASTC_R8G8B8A8_6x5_Gamma = 90,
        PixelFormat_ASTC_R8G8B8A8_6x6 = 91,
        PixelFormat_ASTC_R8G8B8A8_6x6_Gamma = 92,
        PixelFormat_ASTC_R8G8B8A8_8x5 = 93,
        PixelFormat_ASTC_R8G8B8A8_8x5_Gamma = 94,
        PixelFormat_ASTC_R8G8B8A8_8x6 = 95,
        PixelFormat_ASTC_R8G8B8A8_8x6_Gamma = 96,
        PixelFormat_ASTC_R8G8B8A8_8x8 = 97,
        PixelFormat_ASTC_R8G8B8A8_8x8_Gamma = 98,
        PixelFormat_ASTC_R8G8B8A8_10x5 = 99,
        PixelFormat_ASTC_R8G8B8A8_10x5_Gamma = 100,
        PixelFormat_ASTC_R8G8B8A8_10x6 = 101,
        PixelFormat_ASTC_R8G8B8A8_10x6_Gamma = 102,
        PixelFormat_ASTC_R8G8B8A8_10x8 = 103,
        PixelFormat_ASTC_R8G8B8A8_10x8_Gamma = 104,
        PixelFormat_ASTC_R8G8B8A8_10x10 = 105,
        PixelFormat_ASTC_R8G8B8A8_10x10_Gamma = 106,
        PixelFormat_ASTC_R8G8B8A8_12x10 = 107,
        PixelFormat_ASTC_R8G8B8A8_12x10_Gamma = 108,
        PixelFormat_ASTC_R8G8B8A8_12x12 = 109,
        PixelFormat_ASTC_R8G8B8A8_12x12_Gamma = 110,
        PixelFormat_ETC2_R8G8B8 = 111,
        PixelFormat_ETC2_R8G8B8_Gamma = 112,
        PixelFormat_ETC2_R8G8B8A8 = 113,
        PixelFormat_ETC2_R8G8B8A8_Gamma = 114,
        PixelFormat_ETC2_R8G8B8A1 = 115,
        PixelFormat_ETC2_R8G8B8A1_Gamma = 116,
        PixelFormat_Custom = 117,
    };

    constexpr uint32_t PixelFormatTableCount = 117u;

    enum PixelFormatFlag : uint8_t
    {
        PixelFormatFlag_Red = 1u,  // also luminance
        PixelFormatFlag_Green = 2u,
        PixelFormatFlag_Blue = 4u,
        PixelFormatFlag_Alpha = 8u,
        PixelFormatFlag_Depth = 16u,
        PixelFormatFlag_Stencil = 32u,
        PixelFormatFlag_Gamma = 64u,  // sRGB
    };

    // How a format lays out its pixels: blocks of blockWidth x blockHeight pixels of bitsPerBlock bits, at least
    // minimumBlocksAcross x minimumBlocksDown blocks per image level.
    struct PixelFormatInfo
    {
        uint8_t blockWidth;
        uint8_t blockHeight;
        uint8_t minimumBlocksAcross;
        uint8_t minimumBlocksDown;
        uint8_t bitsPerBlock;
        uint8_t flags;  // PixelFormatFlag
    };
    static_assert( sizeof( PixelFormatInfo ) == 6 );

    // "Invalid" for every value outside 0-116 (the custom format included).
    const char* getPixelFormatName( int32_t format );
    // The names of formats 0-116 in number order.
    const char* const* getPixelFormatNames();
    // The custom description for 117; an all-zero description outside 0-117.
    const PixelFormatInfo& getPixelFormatInfo( int32_t format );
    void setCustomPixelFormatInfo( const PixelFormatInfo& info );
    uint32_t getPixelFormatBitsPerBlock( int32_t format );
    // Blocks larger than one pixel; never the custom format.
    bool isBlockCompressedPixelFormat( int32_t format );
    bool isGammaPixelFormat( int32_t format );
    bool hasAlphaPixelFormat( int32_t format );
    bool hasStencilPixelFormat( int32_t format );

    struct ImageLevelSize
    {
        uint64_t rowPitch;
        uint64_t sliceSize;
        uint64_t totalSize;
    };

    // The bytes of one image level: whole blocks (at least the format's minimum) per row and per column, rows
    // padded to a multiple of rowAlignment (0 counts as 1), depth 0 counting as 1. Answers the unpadded row size
    // divided by the alignment. A format without a block size (none, unknown) has size 0.
    uint64_t computeImageLevelSize( ImageLevelSize* pOut, int32_t format, uint32_t width, uint32_t height,
                                    uint32_t depth, uint32_t rowAlignment );
    // The bytes of the levels from firstLevel on, each half the size of the one before (never below 1), up to
    // levelCount levels or the first 1 x 1 x 1 level; a cube has six faces.
    uint64_t computeImageChainSize( uint32_t textureType, int32_t format, uint32_t width, uint32_t height,
                                    uint32_t depth, uint32_t levelCount, uint32_t firstLevel, uint32_t rowAlignment );
    // The linear twin of an sRGB ("_Gamma" or "_srgb") format, else the format itself.
    int32_t getLinearPixelFormat( int32_t format );
}
