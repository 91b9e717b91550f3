/*
 * Exercises the reflection registry. It covers lookup by full name and by signature CRC; the size,
 * alignment, flags, members and hints of primitive, math and test types; lookup of members and
 * enum values; resource four-character codes; the name tables for categories and content types;
 * and the layout of the two bucketed indexes. The static_asserts fix some signatures at compile
 * time, so a change to them fails the build instead of a test. One test reads pairs of name and
 * signature from a data file. The other tests work from the types declared in test_types.h and the
 * math reflection header.
 */
#include "base/sources/global/crc.h"
#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection.h"
#include "testsupport/sources/global/json_test_support.h"
#include "dataschema_testsupport/sources/global/test_types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quor
{
    // Signatures that other places rely on, checked while compiling.
    static_assert( ReflectionType_uint32.signatureCrc == 0xe5106621u );
    // getReflectionType must be usable in a constant expression for these asserts to compile, so
    // each templated record is available before any index is built.
    static_assert( getReflectionType< GameFrameworkConfig >()->signatureCrc == 0x2f2328f1u );
    static_assert( getReflectionType< AreaSize >()->signatureCrc == 0xee1065edu );
    static_assert( getReflectionType< MiningResult >()->signatureCrc == 0x59021abbu );
    static_assert( getReflectionType< BaseEntityEvent >()->signatureCrc == 0xc4ab2a42u );

    // Each line of the data file holds a full type name, a tab and a hexadecimal signature. The
    // name is looked up, and the signature must both equal the record's CRC and lead back to the
    // same record.
    TEST( Reflection, SignaturesEqualTheCrcOfTheirSignatureTexts )
    {
        std::ifstream file( test::getTestDataPath( "signature_cases.txt" ) );
        ASSERT_TRUE( file.is_open() );
        std::string line;
        int checked = 0;
        while( std::getline( file, line ) )
        {
            // Every line, a blank one included, must contain a tab. The first line without one
            // ends the test through ASSERT.
            const size_t tab = line.find( '\t' );
            ASSERT_NE( std::string::npos, tab );
            const std::string name = line.substr( 0u, tab );
            // strtoul with base 16 reads from just past the tab and stops at the first non-hex
            // character. For example, "uint32", a tab and "e5106621" yields 0xe5106621, the value
            // the static_assert above expects.
            const uint32_t expected = uint32_t( std::strtoul( line.c_str() + tab + 1u, nullptr, 16 ) );
            const ReflectionType* pType = findReflectionTypeByName( name.c_str() );
            ASSERT_NE( nullptr, pType ) << name;
            EXPECT_EQ( expected, pType->signatureCrc ) << name;
            // The record found by the signature must be the same one found by the name, so no
            // second type may carry this signature.
            EXPECT_EQ( pType, findReflectionTypeByHash( expected ) ) << name;
            ++checked;
        }
        // The count catches a truncated or short data file. Adding a case to the file means
        // raising this number.
        EXPECT_EQ( 41, checked );
    }

    // One row per built-in type, giving the category, size, alignment and the expected low 16 bits
    // of flags.
    TEST( Reflection, PrimitiveTableMatchesItsSizesAndFlags )
    {
        struct Case
        {
            const char* pName;
            TypeCategory category;
            uint32_t size;
            uint32_t alignment;
            uint32_t bits;
        };
        // Only string carries no flag bits at all (size 8, alignment 8). Every other row is at
        // least plain copyable, and the signed integers also carry the Signed flag.
        const uint32_t plain = ReflectionTypeFlag_PlainCopyable;
        const uint32_t signedPlain = plain | ReflectionTypeFlag_Signed;
        const Case cases[] = {
            { "bool", TypeCategory_Bool, 1u, 1u, plain },
            { "uint8", TypeCategory_Integer, 1u, 1u, plain },
            { "sint8", TypeCategory_Integer, 1u, 1u, signedPlain },
            { "uint16", TypeCategory_Integer, 2u, 2u, plain },
            { "sint16", TypeCategory_Integer, 2u, 2u, signedPlain },
            { "uint32", TypeCategory_Integer, 4u, 4u, plain },
            { "sint32", TypeCategory_Integer, 4u, 4u, signedPlain },
            { "uint64", TypeCategory_Integer, 8u, 8u, plain },
            { "sint64", TypeCategory_Integer, 8u, 8u, signedPlain },
            { "uint", TypeCategory_Integer, 4u, 4u, plain },
            { "int", TypeCategory_Integer, 4u, 4u, signedPlain },
            { "float", TypeCategory_Float, 4u, 4u, plain },
            { "float32", TypeCategory_Float, 4u, 4u, plain },
            { "float64", TypeCategory_Float, 8u, 8u, plain },
            { "string", TypeCategory_String, 8u, 8u, 0u },
            { "char", TypeCategory_Character, 1u, 1u, plain },
            { "void", TypeCategory_Void, 0u, 1u, plain },
            { "float2", TypeCategory_Float2, 8u, 4u, plain },
            { "float3", TypeCategory_Float3, 12u, 4u, plain },
            { "float4", TypeCategory_Float4, 16u, 4u, plain },
            { "Vector2", TypeCategory_Vector2, 8u, 4u, plain },
            { "Vector3", TypeCategory_Vector3, 16u, 16u, plain },
            { "Vector4", TypeCategory_Vector4, 16u, 16u, plain },
            { "Quaternion", TypeCategory_Quaternion, 16u, 4u, plain },
            { "Matrix33", TypeCategory_Matrix33, 48u, 16u, plain },
            { "Matrix43", TypeCategory_Matrix43, 64u, 16u, plain },
            { "Matrix44", TypeCategory_Matrix44, 64u, 16u, plain },
        };
        // Vector3 and Vector4 are both 16 bytes aligned to 16, while float3 is a packed 12 bytes
        // aligned to 4. void has size 0 but alignment 1.
        for( const Case& c : cases )
        {
            const ReflectionType* pType = findReflectionTypeByName( c.pName );
            ASSERT_NE( nullptr, pType ) << c.pName;
            EXPECT_EQ( c.category, getTypeCategory( pType ) ) << c.pName;
            EXPECT_EQ( c.size, pType->size ) << c.pName;
            EXPECT_EQ( c.alignment, pType->alignment ) << c.pName;
            // Only the low 16 bits of flags are compared. Whatever the upper bits hold is not
            // checked here.
            EXPECT_EQ( c.bits, pType->flags & 0xffffu ) << c.pName;
            // Built-in records have neither a base type nor a default value.
            EXPECT_EQ( nullptr, pType->pBaseType ) << c.pName;
            EXPECT_EQ( nullptr, pType->pDefaultValue ) << c.pName;
        }
    }

    // The math structs are checked for layout, category and plain copyability. The colour types
    // are also checked for their member hints and content types, and two typedefs for their base
    // types.
    TEST( Reflection, MathTypesCarryTheirLayoutsMembersAndHints )
    {
        struct Case
        {
            const char* pName;
            uint32_t size;
            uint32_t alignment;
        };
        const Case cases[] = { { "AxisAlignedBox", 32u, 16u },
                               { "Sphere", 32u, 16u },
                               { "ColorRgb", 12u, 4u },
                               { "HdrColorRgb", 16u, 4u },
                               { "BoundingRect", 16u, 4u } };
        for( const Case& c : cases )
        {
            const ReflectionType* pType = findReflectionTypeByName( c.pName );
            ASSERT_NE( nullptr, pType ) << c.pName;
            // Every math struct reports the struct category and must be plain copyable, since all
            // their members are.
            EXPECT_EQ( TypeCategory_Struct, getTypeCategory( pType ) );
            EXPECT_EQ( c.size, pType->size ) << c.pName;
            EXPECT_EQ( c.alignment, pType->alignment ) << c.pName;
            EXPECT_TRUE( isPlainCopyableType( pType ) ) << c.pName;
        }
        const ReflectionType* pColor = findReflectionTypeByName( "ColorRgb" );
        EXPECT_EQ( DataSchemaContentType_RgbColor, getDataSchemaContentType( pColor ) );
        const ReflectionMember* pBlue = findReflectionMember( pColor, "blue" );
        ASSERT_NE( nullptr, pBlue );
        // blue lies at byte 8 of the 12-byte ColorRgb, so it fills its last 4 bytes. Its default
        // is 0 and its maximum is 1.
        EXPECT_EQ( 8u, pBlue->offset );
        EXPECT_EQ( 0x1cu, pBlue->flags );
        EXPECT_EQ( 0.0f, pBlue->defaultValue );
        EXPECT_EQ( 1.0f, pBlue->maximum );
        const ReflectionMember* pIntensity =
            findReflectionMember( findReflectionTypeByName( "HdrColorRgb" ), "intensity" );
        ASSERT_NE( nullptr, pIntensity );
        // HdrColorRgb's intensity has its own range, from -10 to 100 with a default of 1, unlike
        // the 0..1 colour channels.
        EXPECT_EQ( 1.0f, pIntensity->defaultValue );
        EXPECT_EQ( -10.0f, pIntensity->minimum );
        EXPECT_EQ( 100.0f, pIntensity->maximum );
        EXPECT_EQ( DataSchemaContentType_HdrRgbColor,
                   getDataSchemaContentType( findReflectionTypeByName( "HdrColorRgb" ) ) );
        EXPECT_EQ( 16u, findReflectionMember( findReflectionTypeByName( "Sphere" ), "radius" )->offset );
        // Members refer to the shared built-in records by address, so an equality test on pointers
        // is enough.
        EXPECT_EQ( &ReflectionType_Vector3,
                   findReflectionMember( findReflectionTypeByName( "AxisAlignedBox" ), "max" )->pType );

        // Color is a typedef over uint32 that carries the RgbColor content type. It stays unsigned
        // because its base is unsigned. EveryKind::color reflects through it.
        const ReflectionType* pColorTypedef = findReflectionTypeByName( "Color" );
        ASSERT_NE( nullptr, pColorTypedef );
        EXPECT_EQ( TypeCategory_Typedef, getTypeCategory( pColorTypedef ) );
        EXPECT_EQ( &ReflectionType_uint32, pColorTypedef->pBaseType );
        EXPECT_EQ( DataSchemaContentType_RgbColor, getDataSchemaContentType( pColorTypedef ) );
        EXPECT_EQ( 0u, pColorTypedef->flags & ReflectionTypeFlag_Signed );
        EXPECT_EQ( &ReflectionType_float, findReflectionTypeByName( "Angle" )->pBaseType );
    }

    TEST( Reflection, FindsTypesByFullNameAndSignature )
    {
        // Nested types are indexed only under their scoped full name, so the bare short name finds
        // nothing.
        EXPECT_EQ( nullptr, findReflectionTypeByName( "Socket" ) );
        const ReflectionType* pSocket = findReflectionTypeByName( "BasicBTHostComponent::Socket" );
        ASSERT_NE( nullptr, pSocket );
        // pName keeps the short name, while the scope is reached through pScope.
        EXPECT_STREQ( "Socket", pSocket->pName );
        EXPECT_EQ( &ReflectionScope_BasicBTHostComponent, pSocket->pScope );
        // Name lookup is case-sensitive, and a null name returns null instead of failing.
        EXPECT_EQ( nullptr, findReflectionTypeByName( "basicbthostcomponent::socket" ) );
        EXPECT_EQ( nullptr, findReflectionTypeByName( nullptr ) );

        // Each listed type resolves from its fixed signature. A signature no type carries returns
        // null.
        EXPECT_EQ( getReflectionType< SampleSettings >(), findReflectionTypeByHash( 0x6D1E5A01u ) );
        EXPECT_EQ( getReflectionType< GameFrameworkConfig >(), findReflectionTypeByHash( 0x2f2328f1u ) );
        EXPECT_EQ( getReflectionType< HostRecord >(), findReflectionTypeByHash( 0x6D1E5A02u ) );
        EXPECT_EQ( getReflectionType< RoleSettings >(), findReflectionTypeByHash( 0x6D1E5A04u ) );
        EXPECT_EQ( getReflectionType< Badge >(), findReflectionTypeByHash( 0x6D1E5A03u ) );
        EXPECT_EQ( getReflectionType< PlayStyle >(), findReflectionTypeByHash( 0x6D1E5A05u ) );
        EXPECT_EQ( nullptr, findReflectionTypeByHash( 0x12345678u ) );

        // Derived types of a nested element keep its scope.
        const ReflectionType* pSlots = findReflectionTypeByName( "NPCControlComponent::ShopSlots[]" );
        ASSERT_NE( nullptr, pSlots );
        EXPECT_STREQ( "ShopSlots[]", pSlots->pName );
        EXPECT_EQ( &ReflectionScope_NPCControlComponent, pSlots->pScope );
        EXPECT_EQ( TypeCategory_DynamicArray, getTypeCategory( pSlots ) );
        // The size and alignment are those of the dynamic array itself, 16 and 8, not those of its
        // ShopSlots elements.
        EXPECT_EQ( 16u, pSlots->size );
        EXPECT_EQ( 8u, pSlots->alignment );

        // char[260] is the record of GameFrameworkConfig::gamebuild. As a fixed array of plain
        // chars it is itself plain copyable.
        const ReflectionType* pText = findReflectionTypeByName( "char[260]" );
        ASSERT_NE( nullptr, pText );
        EXPECT_EQ( 260u, pText->size );
        EXPECT_TRUE( isPlainCopyableType( pText ) );
        // The pointer's base is a separate const record named "const ImpactDescription". A pointer
        // is never plain copyable, since a copy would share the pointee.
        const ReflectionType* pPointer = findReflectionTypeByName( "const ImpactDescription*" );
        ASSERT_NE( nullptr, pPointer );
        EXPECT_EQ( TypeCategory_Pointer, getTypeCategory( pPointer ) );
        EXPECT_STREQ( "const ImpactDescription", pPointer->pBaseType->pName );
        EXPECT_EQ( 0u, pPointer->pBaseType->size ) << "the const of an opaque resource type";
        EXPECT_FALSE( isPlainCopyableType( pPointer ) );
    }

    // Both indexes are checked the same way: 256 buckets keyed by the top byte of each entry's
    // key, lying back to back over one sorted entry array that holds every record exactly once.
    TEST( Reflection, IndexesHoldEveryRecordOnceInOrderedBuckets )
    {
        const ReflectionIndexStatistics statistics = getReflectionIndexStatistics();
        EXPECT_EQ( 0u, statistics.duplicateNameCount );
        EXPECT_EQ( 0u, statistics.duplicateSignatureCount );
        // The lower bound only ensures the built-in, math and test types are all registered, not
        // an exact count.
        EXPECT_GT( statistics.typeCount, 60u );

        for( const ReflectionTypeIndex* pIndex : { getReflectionNameIndex(), getReflectionSignatureIndex() } )
        {
            uint64_t expectedFirst = 0u;
            for( uint32_t bucket = 0u; bucket < 256u; ++bucket )
            {
                const ReflectionTypeIndexBucket& range = pIndex->pBuckets[ bucket ];
                // Each bucket must begin where the one before it ended, starting at entry 0, so
                // the buckets have no gaps and no overlaps.
                EXPECT_EQ( expectedFirst, range.firstEntry );
                for( uint64_t entry = range.firstEntry; entry < range.endEntry; ++entry )
                {
                    // key >> 24 takes the top byte of the key, so the bucket number is also the
                    // key's top 8 bits. For example, a key of 0xe5106621 belongs in bucket 0xe5.
                    EXPECT_EQ( bucket, pIndex->pEntries[ entry ].key >> 24u );
                    if( entry > 0u )
                    {
                        // Keys must rise strictly across the whole array, across bucket borders
                        // too, because entry-1 may belong to the previous bucket. An equal pair,
                        // that is a duplicate, fails.
                        EXPECT_LT( pIndex->pEntries[ entry - 1u ].key, pIndex->pEntries[ entry ].key );
                    }
                }
                expectedFirst = range.endEntry;
            }
            // The last bucket's end must equal the type count, so every record lies in some
            // bucket.
            EXPECT_EQ( statistics.typeCount, expectedFirst );
        }

        // Every record's name key is the CRC-32 of its full name, and the record is found by it.
        struct Context
        {
            uint64_t count;
        } context{ 0u };
        // The callback captures nothing, so the visit count travels through the context pointer.
        forEachReflectionType(
            []( const ReflectionType* pType, void* pContext )
            {
                ++static_cast< Context* >( pContext )->count;
                EXPECT_EQ( pType, findReflectionTypeByName( pType->pFullName ) ) << pType->pFullName;
                EXPECT_EQ( pType, findReflectionTypeByHash( pType->signatureCrc ) ) << pType->pFullName;
            },
            &context );
        // The walk visits exactly as many records as the indexes hold.
        EXPECT_EQ( statistics.typeCount, context.count );
    }

    // Checks member lookup, then enum value lookup in both directions: value to name and name to
    // value.
    TEST( Reflection, LooksUpMembersAndEnumValues )
    {
        const ReflectionType* pDerived = getReflectionType< DerivedEvent >();
        EXPECT_EQ( getReflectionType< BaseEntityEvent >(), pDerived->pBaseType );
        EXPECT_NE( nullptr, findReflectionMember( pDerived, "strength" ) );
        // Member lookup searches only the type's own list, so base members such as entityId are
        // not found. It is also case-sensitive, and a null type yields null.
        EXPECT_EQ( nullptr, findReflectionMember( pDerived, "entityId" ) ) << "base members are not searched";
        EXPECT_EQ( nullptr, findReflectionMember( pDerived, "Strength" ) );
        EXPECT_EQ( nullptr, findReflectionMember( nullptr, "strength" ) );
        // strength follows the 2-byte entityId of BaseEntityEvent, so float alignment puts it at
        // offset 4.
        EXPECT_EQ( 4u, findReflectionMember( pDerived, "strength" )->offset );

        const ReflectionType* pSize = getReflectionType< AreaSize >();
        // When several names share a value, the value's name is the first one listed.
        EXPECT_STREQ( "Small", getEnumValueName( pSize, 0 ) ) << "the first of Small, Default and Min";
        EXPECT_STREQ( "XXLarge", getEnumValueName( pSize, 4 ) );
        // A value with no name yields null.
        EXPECT_EQ( nullptr, getEnumValueName( pSize, 9 ) );
        int64_t value = -1;
        // A name lookup also finds aliases such as Max and writes their value through the pointer.
        // It fails on case mismatches, on types that are not enums and on a null type.
        EXPECT_TRUE( findEnumValueByName( &value, pSize, "Max" ) );
        EXPECT_EQ( 4, value );
        EXPECT_FALSE( findEnumValueByName( &value, pSize, "max" ) );
        EXPECT_FALSE( findEnumValueByName( &value, &ReflectionType_uint32, "Max" ) );
        EXPECT_FALSE( findEnumValueByName( &value, nullptr, "Max" ) );
        EXPECT_EQ( nullptr, getEnumValueName( &ReflectionType_uint32, 0 ) );
        // Lookup by type name needs the scoped full name, just as findReflectionTypeByName does.
        EXPECT_STREQ( "Hand", getEnumValueNameByTypeName( "BasicBTHostComponent::Socket", 1 ) );
        EXPECT_EQ( nullptr, getEnumValueNameByTypeName( "Socket", 1 ) );
        // Negative enum values are matched too.
        EXPECT_STREQ( "Back", getEnumValueName( getReflectionType< SignedSteps >(), -2 ) );
        // The enum's base is int, so it is both signed and plain copyable.
        EXPECT_EQ( &ReflectionType_int, pSize->pBaseType );
        EXPECT_EQ( ReflectionTypeFlag_Signed | ReflectionTypeFlag_PlainCopyable, pSize->flags & 0xffffu );
    }

    // Resource codes and the name tables for category and content type numbers.
    TEST( Reflection, ResourceCodesAndNames )
    {
        const ReflectionType* pPointer = findReflectionTypeByName( "const ImpactDescription*" );
        // A pointer reports the four-character code of the resource type it points at. Types that
        // are not resources, and null, report 0.
        EXPECT_EQ( 0x54524449u, getResourceTypeFourcc( pPointer ) );
        EXPECT_EQ( 0u, getResourceTypeFourcc( &ReflectionType_uint32 ) );
        EXPECT_EQ( 0u, getResourceTypeFourcc( nullptr ) );
        EXPECT_EQ( getReflectionType< ImpactDescription >(), findResourceReflectionType( 0x54524449u ) );
        // A code that no registered resource type carries yields null.
        EXPECT_EQ( nullptr, findResourceReflectionType( 0x4f41554cu ) );

        EXPECT_STREQ( "TypeCategory_Root", getTypeCategoryName( 0u ) );
        EXPECT_STREQ( "TypeCategory_StaticArray", getTypeCategoryName( 24u ) );
        EXPECT_STREQ( "TypeCategory_AssociativeArray", getTypeCategoryName( 25u ) );
        // Category names cover 0 to 25 only, and anything past 25 yields null.
        EXPECT_EQ( nullptr, getTypeCategoryName( 26u ) );
        EXPECT_STREQ( "DataSchemaContentType_RgbColor", getDataSchemaContentTypeName( 1u ) );
        EXPECT_STREQ( "DataSchemaContentType_HdrRgbColor", getDataSchemaContentTypeName( 2u ) );
        // Unlike the category names, content type 7 yields the Invalid name rather than null.
        EXPECT_STREQ( "DataSchemaContentType_Invalid", getDataSchemaContentTypeName( 7u ) );
    }

    // A struct is plain copyable only when all its members are. Strings, pointers and dynamic
    // arrays each make it not plain copyable.
    TEST( Reflection, PlainCopyableFollowsTheMembers )
    {
        EXPECT_TRUE( isPlainCopyableType( getReflectionType< SampleSettings >() ) );
        EXPECT_FALSE( isPlainCopyableType( getReflectionType< EveryKind >() ) );
        EXPECT_FALSE( isPlainCopyableType( getReflectionType< NPCControlComponent >() ) );
        EXPECT_FALSE( isPlainCopyableType( getReflectionType< ImpactUser >() ) );
        // DerivedEvent stays plain copyable, since its base and its own float and enum members all
        // are.
        EXPECT_TRUE( isPlainCopyableType( getReflectionType< DerivedEvent >() ) );
        EXPECT_TRUE( isPlainCopyableType( findReflectionTypeByName( "EntityId" ) ) );
        EXPECT_EQ( 0u, findReflectionTypeByName( "EntityId" )->flags & ReflectionTypeFlag_Signed );
        // The reflected size and alignment must equal what the compiler gives the struct, so the
        // member list cannot drift from the layout.
        EXPECT_EQ( sizeof( EveryKind ), getReflectionType< EveryKind >()->size );
        EXPECT_EQ( alignof( EveryKind ), getReflectionType< EveryKind >()->alignment );
    }
}  // namespace quor
