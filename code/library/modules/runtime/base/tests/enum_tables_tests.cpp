/*
 * Checks the tables for languages, platforms and small enum name sets: name getters, fall-back
 * choices, searches by code or name, per-platform rows and index mapping tables. Each getter is
 * tried at its first and last valid index and just past the end, where it returns nullptr, a
 * placeholder text or a sentinel such as Platform_None or Language_None. The trace level is global
 * state: the language search test raises it to verbose so fall-back matches print a trace line it
 * can capture, then sets it back to info.
 */
#include "base/sources/global/enum_tables.h"

#include "base/sources/global/trace.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    TEST( Languages, NamesAndFallbacks )
    {
        // getLanguageName returns nullptr for LanguageCount, so the name table ends exactly there.
        // getFallbackLanguage gives Language_None both for a language with no fall-back (De_De)
        // and for a value past the table (99).
        EXPECT_STREQ( "none", getLanguageName( Language_None ) );
        EXPECT_STREQ( "En_Us", getLanguageName( Language_En_Us ) );
        EXPECT_STREQ( "Es_419", getLanguageName( Language_Es_419 ) );
        EXPECT_STREQ( "Uk_Uk", getLanguageName( Language_Uk_Uk ) );
        EXPECT_EQ( nullptr, getLanguageName( LanguageCount ) );
        EXPECT_EQ( Language_En_Gb, getFallbackLanguage( Language_En_Us ) );
        EXPECT_EQ( Language_Fr_Ca, getFallbackLanguage( Language_Fr_Fr ) );
        EXPECT_EQ( Language_Nb_No, getFallbackLanguage( Language_No_No ) );
        EXPECT_EQ( Language_Zh_Cn, getFallbackLanguage( Language_Zh_Tw ) );
        EXPECT_EQ( Language_None, getFallbackLanguage( Language_De_De ) );
        EXPECT_EQ( Language_None, getFallbackLanguage( 99u ) );
    }

    TEST( Languages, LookupByCode )
    {
        // One search: the code passed in, the language expected back, and the exact trace text
        // expected during the call, empty when nothing should be printed.
        struct Case
        {
            const char* pCode;
            uint32_t language;
            const char* pTrace;  // at level 5
        };
        // Matching ignores case and treats '-' and '_' alike, as 'en-us', 'EN_US' and 'En_Us'
        // show. A code with no exact row falls back to a related language and traces it, quoting
        // the code with '-' turned into '_' but its case kept ('NB'). Unknown, empty and null
        // codes give Language_None without a trace. A 16-character code is not looked at, while
        // the 15-character 'en-us-variant12' still falls back.
        const Case cases[] = {
            { "en-us", Language_En_Us, "" },
            { "EN_US", Language_En_Us, "" },
            { "En_Us", Language_En_Us, "" },
            { "fr-ca", Language_Fr_Ca, "" },
            { "es-419", Language_Es_419, "" },
            { "none", Language_None, "" },
            { "en-au", Language_En_Us, "[base] Using Language 'En_Us' as fall back for 'en_au'\n" },
            { "pt-ao", Language_Pt_Pt, "[base] Using Language 'Pt_Pt' as fall back for 'pt_ao'\n" },
            { "no", Language_No_No, "[base] Using Language 'No_No' as fall back for 'no'\n" },
            { "NB", Language_Nb_No, "[base] Using Language 'Nb_No' as fall back for 'NB'\n" },
            { "xx-yy", Language_None, "" },
            { "", Language_None, "" },
            { "en-us-variant12", Language_En_Us, "[base] Using Language 'En_Us' as fall back for 'en_us_variant12'\n" },
            { "en-us-variant123", Language_None, "" },  // 16 characters: not looked at
            { nullptr, Language_None, "" },
        };
        // Raised so the fall-back traces are printed during the loop, and set back to info after
        // it so later tests see their normal output.
        setTraceLevel( TraceLevel_Verbose );
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pCode != nullptr ? c.pCode : "null" );
            // Preset to 0xFF, which no case expects, so a call that stored nothing fails the check
            // below.
            uint32_t language = 0xFFu;
            // captureOutput runs the lambda and returns what it printed, so the trace and the
            // returned language come from the same call.
            EXPECT_EQ( c.pTrace, test::captureOutput( [ & ] { language = findLanguageByCode( c.pCode ); } ) );
            EXPECT_EQ( c.language, language );
        }
        setTraceLevel( TraceLevel_Info );
    }

    TEST( Platforms, Rows )
    {
        // Names are indexed by platform number; Platform_None and PlatformCount both give nullptr,
        // so Platform_None lies outside the rows.
        EXPECT_STREQ( "ngc", getPlatformName( 0u ) );
        EXPECT_STREQ( "win32_x64", getPlatformName( 13u ) );
        EXPECT_STREQ( "nx_win32", getPlatformName( 27u ) );
        EXPECT_EQ( nullptr, getPlatformName( Platform_None ) );
        EXPECT_EQ( nullptr, getPlatformName( PlatformCount ) );
        EXPECT_EQ( nullptr, getPlatformRow( Platform_None ) );

        uint32_t bigEndianCount = 0u;
        uint32_t wideCount = 0u;
        // Every row has alignment 4 and a cache line of 64. Its own name must search back to its
        // index, which holds only if no two rows share a name.
        for( uint32_t platform = 0u; platform < PlatformCount; ++platform )
        {
            const PlatformRow* pRow = getPlatformRow( platform );
            ASSERT_NE( nullptr, pRow );
            EXPECT_EQ( 4u, pRow->alignment );
            EXPECT_EQ( 64u, pRow->cacheLineSize );
            // isBigEndian is added as a number, so the count of 5 assumes it is stored as 0 or 1.
            bigEndianCount += pRow->isBigEndian;
            wideCount += pRow->pointerSize == 8u ? 1u : 0u;
            EXPECT_EQ( platform, findPlatformByName( pRow->pName ) );
        }
        EXPECT_EQ( 5u, bigEndianCount );  // ngc, wii, wiiu, ps3, xb360
        EXPECT_EQ( 11u, wideCount );
        // Byte order is 1 for platform 6 and 0 for 15, matching getEndiannessName where 1 is
        // 'BigEndian'. Platform_None gives 2, outside both.
        EXPECT_EQ( 1u, getPlatformByteOrder( 6u ) );
        EXPECT_EQ( 0u, getPlatformByteOrder( 15u ) );
        EXPECT_EQ( 2u, getPlatformByteOrder( Platform_None ) );

        // The search ignores case but needs the whole name: 'win32' does not match 'win32_x64'.
        EXPECT_EQ( 13u, findPlatformByName( "WIN32_X64" ) );
        EXPECT_EQ( Platform_None, findPlatformByName( "win32" ) );
        EXPECT_EQ( Platform_None, findPlatformByName( "amiga" ) );
        EXPECT_EQ( Platform_None, findPlatformByName( static_cast< const char* >( nullptr ) ) );
        // The StringRange overload compares only [pBegin, pEnd). The first 9 characters are
        // exactly 'linux_x64' and give 15, while 'linux' alone matches nothing.
        const char* const pText = "linux_x64 and more";
        EXPECT_EQ( 15u, findPlatformByName( StringRange{ pText, pText + 9 } ) );
        EXPECT_EQ( Platform_None, findPlatformByName( StringRange{ pText, pText + 5 } ) );

        // The platform number sits in bits 8 and up, with a per-platform value in the low byte.
        // For 13 that is 3328 | 1 = 3329, and for 6 it is 1536 | 2.
        EXPECT_EQ( ( 13u << 8u ) | 1u, getPlatformCode( 13u ) );
        EXPECT_EQ( ( 6u << 8u ) | 2u, getPlatformCode( 6u ) );
        EXPECT_EQ( 0u << 8u | 2u, getPlatformCode( 0u ) );

        // fillPlatformDescription copies the row's values and the caller's user value (9), and
        // returns false for Platform_None. The boolean argument decides is32Bit only with the
        // platform: for 18 it follows the flag, but for 19 the result is false even when the flag
        // is true.
        PlatformDescription description = {};
        EXPECT_TRUE( fillPlatformDescription( &description, 18u, 9u, true ) );
        EXPECT_EQ( 4u, description.alignment );
        EXPECT_EQ( 4u, description.pointerSize );
        EXPECT_EQ( 9u, description.userValue );
        EXPECT_TRUE( description.is32Bit );
        EXPECT_FALSE( description.hasFullFeatureSet );  // ios_arm32
        EXPECT_TRUE( fillPlatformDescription( &description, 18u, 9u, false ) );
        EXPECT_FALSE( description.is32Bit );
        EXPECT_TRUE( fillPlatformDescription( &description, 19u, 0u, true ) );
        EXPECT_FALSE( description.is32Bit );
        EXPECT_TRUE( description.hasFullFeatureSet );
        EXPECT_FALSE( fillPlatformDescription( &description, Platform_None, 0u, true ) );
    }

    TEST( EnumNames, SmallTables )
    {
        // Each small table has its own answer past its end: '?' for regions, '<invalid>' for
        // texture types, back ends, endianness and word sizes. The last valid indices are 3, 17, 1
        // and 1.
        EXPECT_STREQ( "Unknown", getRegionName( 0u ) );
        EXPECT_STREQ( "Korea", getRegionName( 4u ) );
        EXPECT_STREQ( "?", getRegionName( 9u ) );
        EXPECT_STREQ( "Cube", getTextureTypeName( 3u ) );
        EXPECT_STREQ( "<invalid>", getTextureTypeName( 4u ) );
        EXPECT_STREQ( "Generic", getBackEndName( 0u ) );
        EXPECT_STREQ( "OpenGL ES", getBackEndName( 12u ) );
        EXPECT_STREQ( "NxAudio", getBackEndName( 17u ) );
        EXPECT_STREQ( "<invalid>", getBackEndName( 18u ) );
        EXPECT_STREQ( "BigEndian", getEndiannessName( 1u ) );
        EXPECT_STREQ( "<invalid>", getEndiannessName( 2u ) );
        EXPECT_STREQ( "64bit", getWordSizeName( 1u ) );
        EXPECT_STREQ( "<invalid>", getWordSizeName( 2u ) );

        // Vertex attribute formats run from 0 to 24, and 25 gives nullptr. Row 23 stores 3
        // components in 6 bytes, two bytes each.
        const VertexAttributeFormatRow* pFirst = getVertexAttributeFormat( 0u );
        ASSERT_NE( nullptr, pFirst );
        EXPECT_STREQ( "x32_float", pFirst->pName );
        const VertexAttributeFormatRow* pSkinning = getVertexAttributeFormat( 23u );
        ASSERT_NE( nullptr, pSkinning );
        EXPECT_STREQ( "xb360_skinning_position", pSkinning->pName );
        EXPECT_EQ( 6u, pSkinning->byteSize );
        EXPECT_EQ( 3u, pSkinning->componentCount );
        EXPECT_EQ( 3u, getVertexAttributeFormat( 24u )->byteSize );
        EXPECT_EQ( nullptr, getVertexAttributeFormat( 25u ) );
        // Semantic names are valid from 0 to 15, and 16 gives nullptr.
        EXPECT_STREQ( "Position", getVertexAttributeSemanticName( 0u ) );
        EXPECT_STREQ( "TexCoord7", getVertexAttributeSemanticName( 13u ) );
        EXPECT_STREQ( "BoneWeight", getVertexAttributeSemanticName( 15u ) );
        EXPECT_EQ( nullptr, getVertexAttributeSemanticName( 16u ) );
    }

    TEST( EnumNames, IndexMappings )
    {
        // Expected class and slot for indices 0 to 6, side by side. Index 0 gives 255 in both
        // tables, indices 1 to 4 pair into classes 13 and 4 with slots 0 to 3, and 5 and 6 give 25
        // in both. Index 1000 gives class 25 too, the same as the last listed indices.
        const uint32_t classes[] = { 255u, 13u, 13u, 4u, 4u, 25u, 25u };
        const uint32_t slots[] = { 255u, 0u, 1u, 2u, 3u, 25u, 25u };
        for( uint32_t index = 0u; index < 7u; ++index )
        {
            EXPECT_EQ( classes[ index ], mapIndexToFormatClass( index ) );
            EXPECT_EQ( slots[ index ], mapIndexToFormatSlot( index ) );
        }
        EXPECT_EQ( 25u, mapIndexToFormatClass( 1000u ) );
        // The first 16 entries of the 8 table. An index of 0xFFFFFFFF reads as 0 from both the 8
        // and the 36 table.
        const uint32_t from8[] = { 0u, 0u, 0u, 0u, 1u, 2u, 3u, 0u, 0u, 0u, 3u, 0u, 2u, 1u, 2u, 0u };
        for( uint32_t index = 0u; index < 16u; ++index )
        {
            EXPECT_EQ( from8[ index ], getIndexTableEntryFrom8( index ) );
        }
        EXPECT_EQ( 0u, getIndexTableEntryFrom8( 0xFFFFFFFFu ) );
        EXPECT_EQ( 0u, getIndexTableEntryFrom36( 0xFFFFFFFFu ) );
    }
}
