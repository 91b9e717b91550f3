/*
 * Answers names and properties of engine-wide enumerations from constant tables indexed by the
 * enumeration's number, so each table's row order must match the numbers in the header. Every
 * getter bounds-checks the number and answers a fixed value outside its table: null,
 * Language_None, 2, 0, a placeholder name or 25. findLanguageByCode normalises a locale code and
 * searches the language rows twice, first by whole name and then by language part.
 * findPlatformByName compares case-insensitively, and since every table is const the functions
 * share no mutable state.
 */
#include "base/sources/global/enum_tables.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        struct LanguageRow
        {
            const char* pName;
            // Index of another row in this table. Several rows name each other (1 and 2, 15 and
            // 16, 30 and 31), so following fallbacks repeatedly does not end at 0 by itself.
            uint32_t fallback;
        };

        const LanguageRow s_languages[ LanguageCount ] = {
            { "none", 0u },   { "En_Us", 2u },  { "En_Gb", 1u }, { "De_De", 0u },  { "Nl_Nl", 0u },  { "Fr_Fr", 22u },
            { "It_It", 0u },  { "Es_Es", 0u },  { "Es_Mx", 7u }, { "Ru_Ru", 0u },  { "Pl_Pl", 0u },  { "Ja_Jp", 0u },
            { "Id_Id", 0u },  { "Ko_Kr", 0u },  { "Ms_My", 0u }, { "Pt_Pt", 16u }, { "Pt_Br", 15u }, { "Th_Th", 0u },
            { "Tr_Tr", 0u },  { "Vi_Vn", 0u },  { "Zh_Cn", 0u }, { "Zh_Tw", 20u }, { "Fr_Ca", 5u },  { "Es_419", 7u },
            { "Bg_Bg", 0u },  { "Cs_Cz", 0u },  { "Da_Dk", 0u }, { "Fi_Fi", 0u },  { "El_Gr", 0u },  { "Hu_Hu", 0u },
            { "No_No", 31u }, { "Nb_No", 30u }, { "Ro_Ro", 0u }, { "Sv_Se", 0u },  { "Uk_Uk", 0u },
        };

        // Codes longer than this are refused before the copy, so the 16-byte buffer always holds
        // the code and its terminator.
        constexpr uint64_t MaximumLanguageCodeLength = 15u;

        // Rows in platform-number order: name, big-endian flag, alignment, pointer size, cache
        // line size.
        const PlatformRow s_platforms[ PlatformCount ] = {
            { "ngc", 1u, 4u, 4u, 64u },
            { "wii", 1u, 4u, 4u, 64u },
            { "wiiu", 1u, 4u, 4u, 64u },
            { "nds", 0u, 4u, 4u, 64u },
            { "ctr", 0u, 4u, 4u, 64u },
            { "ps2", 0u, 4u, 4u, 64u },
            { "ps3", 1u, 4u, 4u, 64u },
            { "ps4", 0u, 4u, 8u, 64u },
            { "psp", 0u, 4u, 4u, 64u },
            { "psvita", 0u, 4u, 4u, 64u },
            { "xb360", 1u, 4u, 4u, 64u },
            { "xb1", 0u, 4u, 8u, 64u },
            { "win32_x86", 0u, 4u, 4u, 64u },
            { "win32_x64", 0u, 4u, 8u, 64u },
            { "linux_x86", 0u, 4u, 4u, 64u },
            { "linux_x64", 0u, 4u, 8u, 64u },
            { "osx_x86", 0u, 4u, 4u, 64u },
            { "osx_x64", 0u, 4u, 8u, 64u },
            { "ios_arm32", 0u, 4u, 4u, 64u },
            { "ios_arm64", 0u, 4u, 8u, 64u },
            { "android_arm32", 0u, 4u, 4u, 64u },
            { "android_arm64", 0u, 4u, 8u, 64u },
            { "uwp_x86", 0u, 4u, 4u, 64u },
            { "uwp_x64", 0u, 4u, 8u, 64u },
            { "uwp_arm32", 0u, 4u, 4u, 64u },
            { "uwp_arm64", 0u, 4u, 8u, 64u },
            { "nx", 0u, 4u, 8u, 64u },
            { "nx_win32", 0u, 4u, 8u, 64u },
        };
        // Must stay the index of the "ios_arm32" row, which fillPlatformDescription singles out.
        constexpr uint32_t PlatformIosArm32 = 18u;

        const char* const s_regionNames[ 5 ] = { "Unknown", "Europe", "NorthAmerica", "Japan", "Korea" };
        const char* const s_textureTypeNames[ 4 ] = { "1d", "2d", "3d", "Cube" };
        // Sized explicitly: an added name without a larger size fails to compile, and a missing
        // one leaves a trailing null that lookUpName would answer.
        const char* const s_backEndNames[ 18 ] = {
            "Generic",     "Gcm",  "Edge", "Direct3D11", "Direct3D9", "XGraphics", "Gnm",         "GX2", "XAudio2",
            "MultiStream", "Bink", "AX",   "OpenGL ES",  "PhysX-PC",  "PhysX-PS3", "PhysX-XENON", "AJM", "NxAudio" };
        const char* const s_endiannessNames[ 2 ] = { "LittleEndian", "BigEndian" };
        const char* const s_wordSizeNames[ 2 ] = { "32bit", "64bit" };
        const char* const InvalidName = "<invalid>";

        // Each row gives the name, the byte size and the component count of the format with that
        // number.
        const VertexAttributeFormatRow s_vertexAttributeFormats[ VertexAttributeFormatCount ] = {
            { "x32_float", 4u, 1u },           { "x32y32_float", 8u, 2u },       { "x32y32z32_float", 12u, 3u },
            { "x32y32z32w32_float", 16u, 4u }, { "x16y16z16w16_float", 8u, 4u }, { "x16y16z16w16_sint", 8u, 4u },
            { "x16y16z16w16_uint", 8u, 4u },   { "x16y16z16w16_snorm", 8u, 4u }, { "x16y16z16w16_unorm", 8u, 4u },
            { "x8y8z8w8_unorm", 4u, 4u },      { "x8y8z8w8_uint", 4u, 4u },      { "x8y8z8w8_snorm", 4u, 4u },
            { "x8y8z8w8_sint", 4u, 4u },       { "x16y16_float", 4u, 2u },       { "x16y16_sint", 4u, 2u },
            { "x16y16_snorm", 4u, 2u },        { "x16y16_uint", 4u, 2u },        { "x16y16_unorm", 4u, 2u },
            { "x10y10z10_snorm", 4u, 3u },     { "x10y10z10w2_snorm", 4u, 4u },  { "x11y11z10_snorm", 4u, 3u },
            { "z8y8x8w8_unorm", 4u, 4u },      { "xb360_color", 4u, 4u },        { "xb360_skinning_position", 6u, 3u },
            { "x8y8z8_snorm", 3u, 3u },
        };

        const char* const s_vertexAttributeSemanticNames[ VertexAttributeSemanticCount ] = {
            "Position",  "Normal",    "Tangent",   "BiTangent", "Color0",    "Color1",    "TexCoord0", "TexCoord1",
            "TexCoord2", "TexCoord3", "TexCoord4", "TexCoord5", "TexCoord6", "TexCoord7", "BoneIndex", "BoneWeight" };

        const uint32_t s_formatClasses[ 5 ] = { 255u, 13u, 13u, 4u, 4u };
        const uint32_t s_formatSlots[ 5 ] = { 255u, 0u, 1u, 2u, 3u };
        // Only the entries from position 8 to 23 are known to be read; the rest read 0.
        const uint32_t s_indexTable[ 64 ] = { 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u,
                                              1u, 2u, 3u, 0u, 0u, 0u, 3u, 0u, 2u, 1u, 2u, 0u };

        // N comes from the array's declared size, so the bound follows the table and never a
        // separate constant.
        template< size_t N >
        const char* lookUpName( const char* const ( &names )[ N ], uint32_t index, const char* pMissing )
        {
            return index < N ? names[ index ] : pMissing;
        }

        // The part before the first '_' (the whole text when there is none).
        StringRange getLanguagePart( const char* pText )
        {
            return makeStringRange( pText ).findCharacterRange( '_' );
        }
    }

    const char* getLanguageName( uint32_t language )
    {
        // Out-of-range numbers answer null rather than the "none" row.
        return language < LanguageCount ? s_languages[ language ].pName : nullptr;
    }

    uint32_t getFallbackLanguage( uint32_t language )
    {
        // Out of range answers Language_None, the same value as the "none" row's own fallback.
        return language < LanguageCount ? s_languages[ language ].fallback : Language_None;
    }

    uint32_t findLanguageByCode( const char* pCode )
    {
        if( pCode == nullptr || getStringLength( pCode ) > MaximumLanguageCodeLength )
        {
            return Language_None;
        }
        char code[ MaximumLanguageCodeLength + 1u ];
        copyString( code, sizeof( code ), pCode );
        // Hyphens become underscores so "en-us" compares like the table's "En_Us".
        replaceCharacter( code, '-', '_' );

        // The whole-name pass runs first, so an exact match wins over the first row that only
        // shares its language part.
        for( uint32_t language = 0u; language < LanguageCount; ++language )
        {
            if( isStringEqualIgnoreCase( s_languages[ language ].pName, code ) )
            {
                return language;
            }
        }

        // Second pass: "en-au" finds no whole name, its part "en" first matches "En_Us", and 1 is
        // answered with a trace.
        const StringRange codePart = getLanguagePart( code );
        for( uint32_t language = 0u; language < LanguageCount; ++language )
        {
            const StringRange namePart = getLanguagePart( s_languages[ language ].pName );
            if( codePart.isEqualIgnoreCase( namePart ) )
            {
                traceVerbose( "[base] Using Language '%s' as fall back for '%s'\n", s_languages[ language ].pName,
                              code );
                return language;
            }
        }
        return Language_None;
    }

    const char* getPlatformName( uint32_t platform )
    {
        return platform < PlatformCount ? s_platforms[ platform ].pName : nullptr;
    }

    const PlatformRow* getPlatformRow( uint32_t platform )
    {
        return platform < PlatformCount ? &s_platforms[ platform ] : nullptr;
    }

    uint32_t getPlatformByteOrder( uint32_t platform )
    {
        // 2 marks a number without a row, apart from the 0 and 1 of the table's flag.
        return platform < PlatformCount ? s_platforms[ platform ].isBigEndian : 2u;
    }

    uint32_t findPlatformByName( const char* pName )
    {
        // The range overload answers Platform_None for a range with no start.
        return findPlatformByName( makeStringRange( pName ) );
    }

    uint32_t findPlatformByName( StringRange name )
    {
        if( name.pBegin == nullptr )
        {
            return Platform_None;
        }
        for( uint32_t platform = 0u; platform < PlatformCount; ++platform )
        {
            // Linear search in table order; the first match wins.
            if( name.isEqualIgnoreCase( makeStringRange( s_platforms[ platform ].pName ) ) )
            {
                return platform;
            }
        }
        return Platform_None;
    }

    uint32_t getPlatformCode( uint32_t platform )
    {
        if( platform >= PlatformCount )
        {
            return 0u;
        }
        const PlatformRow& row = s_platforms[ platform ];
        // ps3 (6, big endian, 4-byte pointers) gives 1536 | 2 = 1538; xb1 (11, little endian,
        // 8-byte pointers) gives 2816 | 1 = 2817.
        return ( platform << 8u ) | ( row.isBigEndian << 1u ) | ( row.pointerSize == 8u ? 1u : 0u );
    }

    bool fillPlatformDescription( PlatformDescription* pDescription, uint32_t platform, uint8_t userValue,
                                  bool markIf32Bit )
    {
        if( platform >= PlatformCount )
        {
            return false;
        }
        const PlatformRow& row = s_platforms[ platform ];
        pDescription->alignment = row.alignment;
        pDescription->pointerSize = row.pointerSize;
        pDescription->userValue = userValue;
        // Set only when the caller asks and pointers are not 8 bytes; hasFullFeatureSet depends
        // only on the platform number.
        pDescription->is32Bit = markIf32Bit && row.pointerSize != 8u;
        pDescription->hasFullFeatureSet = platform != PlatformIosArm32;
        return true;
    }

    const char* getRegionName( uint32_t region )
    {
        return lookUpName( s_regionNames, region, "?" );
    }

    const char* getTextureTypeName( uint32_t textureType )
    {
        return lookUpName( s_textureTypeNames, textureType, InvalidName );
    }

    const char* getBackEndName( uint32_t backEnd )
    {
        return lookUpName( s_backEndNames, backEnd, InvalidName );
    }

    const char* getEndiannessName( uint32_t endianness )
    {
        return lookUpName( s_endiannessNames, endianness, InvalidName );
    }

    const char* getWordSizeName( uint32_t wordSize )
    {
        return lookUpName( s_wordSizeNames, wordSize, InvalidName );
    }

    const VertexAttributeFormatRow* getVertexAttributeFormat( uint32_t format )
    {
        return format < VertexAttributeFormatCount ? &s_vertexAttributeFormats[ format ] : nullptr;
    }

    const char* getVertexAttributeSemanticName( uint32_t semantic )
    {
        return lookUpName( s_vertexAttributeSemanticNames, semantic, nullptr );
    }

    // Index 0 of each mapping table answers 255; numbers from 5 up answer 25 without a table read.
    uint32_t mapIndexToFormatClass( uint32_t index )
    {
        return index < 5u ? s_formatClasses[ index ] : 25u;
    }

    uint32_t mapIndexToFormatSlot( uint32_t index )
    {
        return index < 5u ? s_formatSlots[ index ] : 25u;
    }

    // Index 0-55 reads entry index + 8, so index 4 reads entry 12, which is 1. The initializer
    // gives entries 24-63 no value, so they read 0.
    uint32_t getIndexTableEntryFrom8( uint32_t index )
    {
        return index < 64u - 8u ? s_indexTable[ index + 8u ] : 0u;
    }

    uint32_t getIndexTableEntryFrom36( uint32_t index )
    {
        // Index 0-27 reads entries 36-63; these all lie past the initializer's last value, so each
        // reads 0.
        return index < 64u - 36u ? s_indexTable[ index + 36u ] : 0u;
    }
}
