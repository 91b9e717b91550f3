#pragma once

#include "base/sources/global/string_range.h"

#include <cstdint>

namespace quor
{
    // Names and properties of engine-wide enumerations. The numbers are stored and exchanged, so they never change.

    enum Language : uint32_t
    {
        Language_None = 0,
        Language_En_Us = 1,
        Language_En_Gb = 2,
        Language_De_De = 3,
        Language_Nl_Nl = 4,
        Language_Fr_Fr = 5,
        Language_It_It = 6,
        Language_Es_Es = 7,
        Language_Es_Mx = 8,
        Language_Ru_Ru = 9,
        Language_Pl_Pl = 10,
        Language_Ja_Jp = 11,
        Language_Id_Id = 12,
        Language_Ko_Kr = 13,
        Language_Ms_My = 14,
        Language_Pt_Pt = 15,
        Language_Pt_Br = 16,
        Language_Th_Th = 17,
        Language_Tr_Tr = 18,
        Language_Vi_Vn = 19,
        Language_Zh_Cn = 20,
        Language_Zh_Tw = 21,
        Language_Fr_Ca = 22,
        Language_Es_419 = 23,
        Language_Bg_Bg = 24,
        Language_Cs_Cz = 25,
        Language_Da_Dk = 26,
        Language_Fi_Fi = 27,
        Language_El_Gr = 28,
        Language_Hu_Hu = 29,
        Language_No_No = 30,
        Language_Nb_No = 31,
        Language_Ro_Ro = 32,
        Language_Sv_Se = 33,
        Language_Uk_Uk = 34,
    };
    constexpr uint32_t LanguageCount = 35u;

    // Null for an id without a row.
    const char* getLanguageName( uint32_t language );
    // The language to try when a text is missing in this one; Language_None when there is none.
    uint32_t getFallbackLanguage( uint32_t language );
    // A locale code such as "en-us" or "Pt_Br", letters in any case: the row of that name, else the first row with
    // the same language part (traced at level 5), else Language_None. Null codes and codes of 16 or more characters
    // give Language_None.
    uint32_t findLanguageByCode( const char* pCode );

    // Target platforms 0-27; 255 names none.
    constexpr uint32_t PlatformCount = 28u;
    constexpr uint32_t Platform_None = 255u;

    struct PlatformRow
    {
        const char* pName;
        uint32_t isBigEndian;
        uint64_t alignment;  // 4 for every platform
        uint64_t pointerSize;
        uint64_t cacheLineSize;  // 64 for every platform
    };

    struct PlatformDescription
    {
        uint64_t alignment;
        uint64_t pointerSize;
        uint8_t userValue;
        bool is32Bit;            // only when the caller asked for it
        bool hasFullFeatureSet;  // clear only for "ios_arm32"
    };

    // Null for Platform_None and every number without a row.
    const char* getPlatformName( uint32_t platform );
    const PlatformRow* getPlatformRow( uint32_t platform );
    // 0 little endian, 1 big endian, 2 for a number without a row.
    uint32_t getPlatformByteOrder( uint32_t platform );
    // Case-insensitive; Platform_None when no row has the name.
    uint32_t findPlatformByName( const char* pName );
    uint32_t findPlatformByName( StringRange name );
    // (platform x 256) | (big endian x 2) | (1 for 8-byte pointers); 0 for a number without a row.
    uint32_t getPlatformCode( uint32_t platform );
    // False, with the description untouched, for a number without a row.
    bool fillPlatformDescription( PlatformDescription* pDescription, uint32_t platform, uint8_t userValue,
                                  bool markIf32Bit );

    // "?" outside 0-4.
    const char* getRegionName( uint32_t region );
    enum TextureType : uint32_t
    {
        TextureType_1d = 0,
        TextureType_2d = 1,
        TextureType_3d = 2,
        TextureType_Cube = 3,
    };
    // "1d", "2d", "3d", "Cube"; "<invalid>" outside 0-3.
    const char* getTextureTypeName( uint32_t textureType );
    // Graphics, audio and physics back ends; "<invalid>" outside 0-17.
    const char* getBackEndName( uint32_t backEnd );
    enum Endianness : uint32_t
    {
        Endianness_LittleEndian = 0,
        Endianness_BigEndian = 1,
    };
    // "LittleEndian", "BigEndian"; "<invalid>" otherwise.
    const char* getEndiannessName( uint32_t endianness );
    // "32bit", "64bit"; "<invalid>" otherwise.
    const char* getWordSizeName( uint32_t wordSize );

    struct VertexAttributeFormatRow
    {
        const char* pName;
        uint32_t byteSize;
        uint32_t componentCount;
    };
    constexpr uint32_t VertexAttributeFormatCount = 25u;
    constexpr uint32_t VertexAttributeSemanticCount = 16u;
    // Null outside the table.
    const VertexAttributeFormatRow* getVertexAttributeFormat( uint32_t format );
    const char* getVertexAttributeSemanticName( uint32_t semantic );

    // Index mappings kept for the tools; none of them has a name of its own.
    // 0-4 give 255, 13, 13, 4, 4; larger values 25.
    uint32_t mapIndexToFormatClass( uint32_t index );
    // 0-4 give 255, 0, 1, 2, 3; larger values 25.
    uint32_t mapIndexToFormatSlot( uint32_t index );
    // Entries index + 8 and index + 36 of the shared index table; 0 beyond its end.
    uint32_t getIndexTableEntryFrom8( uint32_t index );
    uint32_t getIndexTableEntryFrom36( uint32_t index );
}
