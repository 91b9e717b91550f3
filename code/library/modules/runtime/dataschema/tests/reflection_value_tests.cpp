/*
 * Tests the value operations on reflected data: deep cloning into new memory or into an existing
 * value, releasing, undoing a clone that fails partway, and printing values as text.
 * RecordingAllocator records each request with its tag, flags and alignment, tracks the blocks
 * still live and can be told to fail after a number of requests. Each clone is followed by
 * releaseValue with the same allocator and type, and the test then checks that no blocks are left.
 * The printer writes into a StringWriteStream, and its trace output is captured separately.
 */
#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/test_streams.h"
#include "dataschema/sources/global/reflection_value.h"
#include "testsupport/sources/global/json_test_support.h"
#include "dataschema_testsupport/sources/global/test_types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    namespace
    {
        // A value with something in every owning member.
        struct OwningValue
        {
            // These members are the storage that value's pointers and arrays refer to, so they
            // must live as long as the source.
            int32_t number = 17;
            LocaString labels[ 2 ] = { { 1u }, { 2u } };
            const char* names[ 2 ] = { "first", "second" };
            EveryKind value{};

            OwningValue()
            {
                value.flag = true;
                value.pText = "a text";
                value.pNumber = &number;
                // The dynamic arrays only point at the two-element arrays above and do not own
                // them.
                value.labels = ds::DynamicArray< LocaString >{ labels, 2u };
                value.names = ds::DynamicArray< const char* >{ names, 2u };
                value.steps[ 0 ] = -1;
                value.steps[ 2 ] = 7;
                // Copies "tag" with its terminating zero, 4 bytes, into the 8-char field.
                memcpy( value.tag, "tag", 4u );
                value.position = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
                value.result = MiningResult::Mined;
            }
        };
    }  // namespace

    TEST( ReflectionValue, ClonesDeeplyAndReleasesEverything )
    {
        const OwningValue source;
        const ReflectionType* pType = getReflectionType< EveryKind >();
        test::RecordingAllocator allocator;
        EveryKind* pCopy = static_cast< EveryKind* >( ds::createValueClone( &allocator, pType, &source.value ) );
        ASSERT_NE( nullptr, pCopy );
        // The clone makes two "ds::Value" requests: one for the root EveryKind and one for the
        // int32 behind pNumber.
        EXPECT_EQ( 1u, allocator.countRequests( "ds::Value" ) - 1u ) << "the root and the pointee";
        EXPECT_EQ( 3u, allocator.countRequests( "ds::String" ) ) << "the text and the two names";
        // One array allocation each for labels and names.
        EXPECT_EQ( 2u, allocator.countRequests( "ds::DynArray" ) );
        EXPECT_EQ( 4u, allocator.allocations[ 0 ].flags ) << "the root is zero-filled";
        // The root is the first request, and it is made with EveryKind's own alignment.
        EXPECT_EQ( alignof( EveryKind ), allocator.allocations[ 0 ].alignment );

        EXPECT_TRUE( pCopy->flag );
        EXPECT_STREQ( "a text", pCopy->pText );
        // Different addresses with equal contents show that text, pointee, array storage and array
        // strings were all copied, not shared.
        EXPECT_NE( source.value.pText, pCopy->pText );
        ASSERT_NE( nullptr, pCopy->pNumber );
        EXPECT_NE( &source.number, pCopy->pNumber );
        EXPECT_EQ( 17, *pCopy->pNumber );
        ASSERT_EQ( 2u, pCopy->labels.count );
        EXPECT_NE( source.labels, pCopy->labels.pData );
        EXPECT_EQ( 2u, pCopy->labels.pData[ 1 ].tagId );
        ASSERT_EQ( 2u, pCopy->names.count );
        EXPECT_STREQ( "second", pCopy->names.pData[ 1 ] );
        EXPECT_NE( source.names[ 1 ], pCopy->names.pData[ 1 ] );
        EXPECT_EQ( 7, pCopy->steps[ 2 ] );
        EXPECT_STREQ( "tag", pCopy->tag );
        EXPECT_EQ( 3.0f, pCopy->position.z );
        EXPECT_EQ( MiningResult::Mined, pCopy->result );

        // Releasing walks the same type, so every block the clone allocated must be freed.
        ds::releaseValue( &allocator, pType, pCopy );
        EXPECT_TRUE( allocator.liveBlocks.empty() );
    }

    // A zero-filled EveryKind has null texts and pointers and empty arrays, so nothing beyond the
    // root is allocated.
    TEST( ReflectionValue, NullTextsAndEmptyArraysAllocateNothing )
    {
        EveryKind source{};
        test::RecordingAllocator allocator;
        void* pCopy = ds::createValueClone( &allocator, getReflectionType< EveryKind >(), &source );
        ASSERT_NE( nullptr, pCopy );
        EXPECT_EQ( 1u, allocator.allocations.size() ) << "only the root";
        const EveryKind* pValue = static_cast< const EveryKind* >( pCopy );
        EXPECT_EQ( nullptr, pValue->pText );
        EXPECT_EQ( nullptr, pValue->labels.pData );
        EXPECT_EQ( 0u, pValue->labels.count );
        ds::releaseValue( &allocator, getReflectionType< EveryKind >(), pCopy );
    }

    TEST( ReflectionValue, CopiesIntoAnExistingValueAndThroughTypedefs )
    {
        test::RecordingAllocator allocator;
        const uint16_t source = 0x1234u;
        uint16_t destination = 0u;
        void* pDestination = &destination;
        // With a destination already given, the value is copied in place through the EntityId
        // typedef, the 2 bytes of its uint16 base, and nothing is allocated.
        EXPECT_TRUE( ds::cloneValue( &allocator, &pDestination, findReflectionTypeByName( "EntityId" ), &source ) );
        EXPECT_EQ( 0x1234u, destination );
        EXPECT_TRUE( allocator.allocations.empty() );

        const int32_t value = 3;
        void* pCopy = nullptr;
        EXPECT_TRUE(
            ds::cloneValue( &allocator, &pCopy, ReflectionConstType< &ReflectionType_sint32 >::pType, &value ) );
        ASSERT_NE( nullptr, pCopy );
        EXPECT_EQ( 3, *static_cast< int32_t* >( pCopy ) );
        ds::releaseValue( &allocator, &ReflectionType_sint32, pCopy );
    }

    TEST( ReflectionValue, RefusesValuesWithoutLayout )
    {
        test::RecordingAllocator allocator;
        const int32_t value = 0;
        void* pCopy = nullptr;
        // void has no size, so the copy is refused, the destination stays null and nothing is
        // allocated. A null source is refused as well.
        EXPECT_FALSE( ds::cloneValue( &allocator, &pCopy, &ReflectionType_void, &value ) );
        EXPECT_EQ( nullptr, pCopy );
        EXPECT_TRUE( allocator.allocations.empty() );
        EXPECT_EQ( nullptr, ds::createValueClone( &allocator, &ReflectionType_void, &value ) );
        EXPECT_EQ( nullptr, ds::createValueClone( &allocator, &ReflectionType_sint32, nullptr ) );
    }

    TEST( ReflectionValue, AFailedCopyKeepsNothing )
    {
        const OwningValue source;
        // The full clone of this value makes at least seven requests (two values, three strings,
        // two arrays), so allowing 0 to 5 of them makes every run fail partway. Each run must free
        // whatever it had already allocated.
        for( int64_t allowed = 0; allowed < 6; ++allowed )
        {
            test::RecordingAllocator allocator;
            allocator.failAfter = allowed;
            EXPECT_EQ( nullptr, ds::createValueClone( &allocator, getReflectionType< EveryKind >(), &source.value ) );
            EXPECT_TRUE( allocator.liveBlocks.empty() ) << allowed;
        }
    }

    TEST( ReflectionValue, PrintsStructsEnumsAndArrays )
    {
        DerivedEvent event{};
        event.entityId = 5u;
        event.strength = 1.5f;
        event.result = MiningResult::Mined;
        test::StringWriteStream output;
        dumpDataSchemaValue( &output, getReflectionType< DerivedEvent >(), &event );
        // Structs print one member per line inside braces, base members included. Floats print
        // with three decimals and enums as "(value) name".
        EXPECT_EQ( "{\n\tentityId: 5\n\tstrength: 1.500,\n\tresult: (3) Mined\n}", output.all() );

        struct Case
        {
            const ReflectionType* pType;
            const void* pValue;
            const char* pExpected;
        };
        const int32_t sizes[ 3 ] = { 0, 4, 9 };
        const int16_t steps[ 3 ] = { 1, -2, 3 };
        const Vector3 position{ 1.0f, 2.0f, 3.0f, 0.0f };
        const char* pText = "text";
        const char letter = 'q';
        const uint64_t big = 18446744073709551615ull;
        // Names sharing a value are joined with " or ". A value without a name gets a fixed
        // message. Static arrays print one element per line. Vector3 prints only x, y and z. For
        // the string type, the value is the address of the char pointer.
        const Case cases[] = {
            { getReflectionType< AreaSize >(), &sizes[ 0 ], "(0) Small or Default or Min" },
            { getReflectionType< AreaSize >(), &sizes[ 1 ], "(4) XXLarge or Max" },
            { getReflectionType< AreaSize >(), &sizes[ 2 ], "(9) no matching enum value found " },
            { getReflectionType< int16_t[ 3 ] >(), steps, "{\n\t1,\n\t-2,\n\t3\n}" },
            { &ReflectionType_Vector3, &position, "{1.000,2.000,3.000}" },
            { &ReflectionType_string, &pText, "text" },
            { &ReflectionType_char, &letter, "q" },
            { &ReflectionType_uint64, &big, "18446744073709551615" },
            { findReflectionTypeByName( "EntityId" ), &steps[ 0 ], "1" },
            { &ReflectionType_Matrix43, &position, "" },
        };
        for( const Case& c : cases )
        {
            test::StringWriteStream text;
            dumpDataSchemaValue( &text, c.pType, c.pValue );
            EXPECT_EQ( c.pExpected, text.all() ) << c.pType->pFullName;
        }

        test::StringWriteStream nullOutput;
        // A null value prints "nullptr" and a newline instead of reading memory.
        dumpDataSchemaValue( &nullOutput, &ReflectionType_uint32, nullptr );
        EXPECT_EQ( "nullptr\n", nullOutput.all() );
    }

    TEST( ReflectionValue, PrinterReportsUnknownCategories )
    {
        // Zeroing the flags of a copy of the uint32 record leaves it with a category the printer
        // does not handle.
        ReflectionType broken = ReflectionType_uint32;
        broken.flags = 0u;
        const uint32_t value = 1u;
        test::StringWriteStream output;
        const std::string traced = test::captureOutput( [ & ] { dumpDataSchemaValue( &output, &broken, &value ); } );
        EXPECT_EQ( "[dataschema] Unsupported type category!\n", traced );
        // The printer writes nothing to the output stream and reports the problem only through the
        // trace output.
        EXPECT_EQ( "", output.all() );
    }
}  // namespace quor
