#pragma once

#include "base/sources/global/enum_list.h"

#include <cstddef>
#include <cstdint>

// Reflection records: every type that is saved, configured, sent or loaded is described by one constant
// ReflectionType. How a module declares its types is in reflection_declaration.h; this header holds the records and
// the lookups.

namespace quor
{
    // Bits 16-23 of ReflectionType::flags.
#define QUOR_TYPE_CATEGORY_VALUES( VALUE )                                                                             \
    VALUE( TypeCategory, Root, 0 )                                                                                     \
    VALUE( TypeCategory, Bool, 1 )                                                                                     \
    VALUE( TypeCategory, Integer, 2 )                                                                                  \
    VALUE( TypeCategory, Float, 3 )                                                                                    \
    VALUE( TypeCategory, String, 4 )                                                                                   \
    VALUE( TypeCategory, Character, 5 )                                                                                \
    VALUE( TypeCategory, Pointer, 6 )                                                                                  \
    VALUE( TypeCategory, Const, 7 )                                                                                    \
    VALUE( TypeCategory, Void, 8 )                                                                                     \
    VALUE( TypeCategory, Float2, 9 )                                                                                   \
    VALUE( TypeCategory, Float3, 10 )                                                                                  \
    VALUE( TypeCategory, Float4, 11 )                                                                                  \
    VALUE( TypeCategory, Guid, 12 )                                                                                    \
    VALUE( TypeCategory, Vector2, 13 )                                                                                 \
    VALUE( TypeCategory, Vector3, 14 )                                                                                 \
    VALUE( TypeCategory, Vector4, 15 )                                                                                 \
    VALUE( TypeCategory, Quaternion, 16 )                                                                              \
    VALUE( TypeCategory, Matrix33, 17 )                                                                                \
    VALUE( TypeCategory, Matrix43, 18 )                                                                                \
    VALUE( TypeCategory, Matrix44, 19 )                                                                                \
    VALUE( TypeCategory, Typedef, 20 )                                                                                 \
    VALUE( TypeCategory, Enum, 21 )                                                                                    \
    VALUE( TypeCategory, Struct, 22 )                                                                                  \
    VALUE( TypeCategory, DynamicArray, 23 )                                                                            \
    VALUE( TypeCategory, StaticArray, 24 )                                                                             \
    VALUE( TypeCategory, AssociativeArray, 25 )
    enum TypeCategory : uint32_t
    {
        QUOR_TYPE_CATEGORY_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };
    constexpr uint32_t TypeCategoryCount = 0u QUOR_TYPE_CATEGORY_VALUES( QUOR_ENUM_LIST_COUNT );

    // A component of a float-tuple value: its name in documents and its byte offset in the value.
    struct FloatTupleComponent
    {
        const char* pName;
        uint32_t offset;
    };

    // The components of a category whose values are tuples of floats, in order. A vector (Float2-4, Vector2-4,
    // Quaternion) holds x, y, z, w from byte 0; a matrix holds rows of 16 bytes, a Matrix43 its position last.
    struct FloatTuple
    {
        const FloatTupleComponent* pComponents;  // null: the category's values are no float tuples
        uint32_t count;
        bool isVector;
    };

    namespace reflectiondetail
    {
        inline constexpr FloatTupleComponent FloatTupleXyzw[] = { { "x", 0u }, { "y", 4u }, { "z", 8u }, { "w", 12u } };
        inline constexpr FloatTupleComponent FloatTupleMatrix33[] = {
            { "xx", 0u },  { "xy", 4u },  { "xz", 8u },  { "yx", 16u }, { "yy", 20u },
            { "yz", 24u }, { "zx", 32u }, { "zy", 36u }, { "zz", 40u } };
        inline constexpr FloatTupleComponent FloatTupleMatrix43[] = {
            { "xx", 0u },  { "xy", 4u },  { "xz", 8u },    { "yx", 16u },   { "yy", 20u },   { "yz", 24u },
            { "zx", 32u }, { "zy", 36u }, { "zz", 40u },   { "posx", 48u }, { "posy", 52u }, { "posz", 56u } };
        inline constexpr FloatTupleComponent FloatTupleMatrix44[] = {
            { "xx", 0u },  { "xy", 4u },  { "xz", 8u },  { "xw", 12u }, { "yx", 16u }, { "yy", 20u },
            { "yz", 24u }, { "yw", 28u }, { "zx", 32u }, { "zy", 36u }, { "zz", 40u }, { "zw", 44u },
            { "wx", 48u }, { "wy", 52u }, { "wz", 56u }, { "ww", 60u } };

        template< size_t Count >
        constexpr FloatTuple makeMatrixTuple( const FloatTupleComponent ( &components )[ Count ] )
        {
            return FloatTuple{ components, uint32_t( Count ), false };
        }
    }

    // The one list of the float-tuple categories; any other category answers no components.
    constexpr FloatTuple getFloatTuple( uint32_t category )
    {
        using namespace reflectiondetail;
        switch( category )
        {
        case TypeCategory_Float2:
        case TypeCategory_Vector2:
            return FloatTuple{ FloatTupleXyzw, 2u, true };
        case TypeCategory_Float3:
        case TypeCategory_Vector3:
            return FloatTuple{ FloatTupleXyzw, 3u, true };
        case TypeCategory_Float4:
        case TypeCategory_Vector4:
        case TypeCategory_Quaternion:
            return FloatTuple{ FloatTupleXyzw, 4u, true };
        case TypeCategory_Matrix33:
            return makeMatrixTuple( FloatTupleMatrix33 );
        case TypeCategory_Matrix43:
            return makeMatrixTuple( FloatTupleMatrix43 );
        case TypeCategory_Matrix44:
            return makeMatrixTuple( FloatTupleMatrix44 );
        default:
            return FloatTuple{ nullptr, 0u, false };
        }
    }

    constexpr bool isFloatTupleCategory( uint32_t category ) { return getFloatTuple( category ).count != 0u; }

    // Bits 24-31 of ReflectionType::flags and bits 16-23 of ReflectionMember::flags: what tools show a value as.
    enum DataSchemaContentType : uint32_t
    {
        DataSchemaContentType_Invalid = 0,
        DataSchemaContentType_RgbColor = 1,
        DataSchemaContentType_HdrRgbColor = 2,
    };

    enum ReflectionTypeFlag : uint32_t
    {
        ReflectionTypeFlag_Signed = 0x1u,
        ReflectionTypeFlag_SchemaAttribute = 0x2u,  // carried for tools; no operation reads it
        ReflectionTypeFlag_PlainCopyable = 0x20u,   // no pointer, text or dynamic array inside: copied byte by byte
    };

    enum ReflectionMemberFlag : uint32_t
    {
        ReflectionMemberFlag_SchemaAttribute = 0x2u,
        ReflectionMemberFlag_HasDefault = 0x4u,
        ReflectionMemberFlag_HasMinimum = 0x8u,
        ReflectionMemberFlag_HasMaximum = 0x10u,
        ReflectionMemberFlag_RgbColor = 0x10000u,
        ReflectionMemberFlag_HdrRgbColor = 0x20000u,
    };

    struct ReflectionType;

    // The class or namespace around a nested type. Not a type itself.
    struct ReflectionScope
    {
        const char* pName;
        const ReflectionScope* pParent;  // null for an outermost scope
    };

    struct ReflectionMember
    {
        const char* pName;
        const ReflectionType* pType;
        uint32_t offset;
        uint32_t flags;  // ReflectionMemberFlag
        // Meaningful only when their flag is set, else 0. They describe the data for tools; reading and writing
        // values does not apply them.
        float defaultValue;
        float minimum;
        float maximum;
    };
    static_assert( sizeof( ReflectionMember ) == 40u );
    static_assert( offsetof( ReflectionMember, offset ) == 16u && offsetof( ReflectionMember, maximum ) == 32u );

    struct ReflectionEnumValue
    {
        const char* pName;
        int64_t value;  // several names may share a value: lookups by value take the first
    };
    static_assert( sizeof( ReflectionEnumValue ) == 16u );

    struct ReflectionType
    {
        const char* pName;      // short name: "Socket", "uint32", "ShopSlots[]"
        const char* pFullName;  // "Scope::Name" for a nested type, else the short name
        uint32_t signatureCrc;  // identity of the layout; unique over all records
        const ReflectionScope* pScope;
        // Struct: the base struct or null; Typedef, Const: the underlying type; Enum: the integer type; Pointer: the
        // pointee; DynamicArray, StaticArray: the element type; null for primitives.
        const ReflectionType* pBaseType;
        uint32_t size;
        uint32_t alignment;
        const void* pDefaultValue;    // of the type's own kind; null in every record of this system
        uint32_t flags;               // ReflectionTypeFlag | category << 16 | content type << 24
        uint32_t resourceTypeFourcc;  // first character in the lowest byte; 0 when the type is no resource content
        const ReflectionMember* pMembers;
        uint64_t memberCount;
        const ReflectionEnumValue* pEnumValues;
        uint64_t enumValueCount;
    };
    static_assert( sizeof( ReflectionType ) == 96u );
    static_assert( offsetof( ReflectionType, signatureCrc ) == 16u && offsetof( ReflectionType, pScope ) == 24u &&
                   offsetof( ReflectionType, size ) == 40u && offsetof( ReflectionType, flags ) == 56u &&
                   offsetof( ReflectionType, pMembers ) == 64u && offsetof( ReflectionType, enumValueCount ) == 88u );

    constexpr uint32_t makeReflectionTypeFlags( TypeCategory category, uint32_t bits,
                                                DataSchemaContentType contentType = DataSchemaContentType_Invalid )
    {
        return bits | ( uint32_t( category ) << 16u ) | ( uint32_t( contentType ) << 24u );
    }

    constexpr TypeCategory getTypeCategory( const ReflectionType* pType )
    {
        return TypeCategory( ( pType->flags >> 16u ) & 0xffu );
    }

    constexpr DataSchemaContentType getDataSchemaContentType( const ReflectionType* pType )
    {
        return DataSchemaContentType( pType->flags >> 24u );
    }

    constexpr bool isSignedType( const ReflectionType* pType )
    {
        return ( pType->flags & ReflectionTypeFlag_Signed ) != 0u;
    }

    constexpr bool isPlainCopyableType( const ReflectionType* pType )
    {
        return ( pType->flags & ReflectionTypeFlag_PlainCopyable ) != 0u;
    }

    // A sorted table over all records: {key, type} ascending by key, and for each value of the key's top byte the
    // range of entries with that byte.
    struct ReflectionTypeIndexEntry
    {
        uint32_t key;
        const ReflectionType* pType;
    };
    static_assert( sizeof( ReflectionTypeIndexEntry ) == 16u );

    struct ReflectionTypeIndexBucket
    {
        uint64_t firstEntry;
        uint64_t endEntry;
    };

    struct ReflectionTypeIndex
    {
        const ReflectionTypeIndexEntry* pEntries;
        const ReflectionTypeIndexBucket* pBuckets;  // 256

        static const ReflectionType* find( const ReflectionTypeIndex* pIndex, uint32_t key );
    };

    // The two indexes: by the CRC-32 of the full name, and by the signature CRC.
    const ReflectionTypeIndex* getReflectionNameIndex();
    const ReflectionTypeIndex* getReflectionSignatureIndex();

    // Lookups: pure, no allocation, no trace, from any thread.
    // A nested type is found by its full name only ("Scope::Name"). Names are case-sensitive.
    const ReflectionType* findReflectionTypeByName( const char* pFullName );
    const ReflectionType* findReflectionTypeByHash( uint32_t signatureCrc );
    // The first of the type's own members with the name; base struct members are not searched.
    const ReflectionMember* findReflectionMember( const ReflectionType* pType, const char* pName );
    // False for no type, a type that is not an Enum, or no value of that name.
    bool findEnumValueByName( int64_t* pValue, const ReflectionType* pType, const char* pName );
    // The first name with the value; null for no type, a type that is not an Enum, or no such value.
    const char* getEnumValueName( const ReflectionType* pType, int64_t value );
    const char* getEnumValueNameByTypeName( const char* pTypeName, int64_t value );
    // The first non-zero resource code along the type and its base types.
    uint32_t getResourceTypeFourcc( const ReflectionType* pType );
    // The type that the generic resource type table names for the code; null when the table has no such code or
    // the program does not contain the type.
    const ReflectionType* findResourceReflectionType( uint32_t fourcc );
    // "TypeCategory_Bool" ...; null outside 0-25.
    const char* getTypeCategoryName( uint32_t category );
    const char* getDataSchemaContentTypeName( uint32_t contentType );

    // Facts about the indexes, for checks: the number of records and the keys that occur more than once.
    struct ReflectionIndexStatistics
    {
        uint64_t typeCount;
        uint64_t duplicateNameCount;
        uint64_t duplicateSignatureCount;
    };
    ReflectionIndexStatistics getReflectionIndexStatistics();
    // Calls the function for every record (in name-index order).
    void forEachReflectionType( void ( *pFunction )( const ReflectionType* pType, void* pContext ), void* pContext );
}
