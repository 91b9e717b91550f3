/*
 * Checks that the reflection data for the attribute declaration and description records matches
 * their layout in memory, and that a description read from JSON through that data builds working
 * attribute records. The first test pins member names, offsets, sizes and the type lookups. The
 * second reads text into an AttributeDescription with a recording allocator, then measures and
 * builds the records and changes one of them. It then writes the description back out, reads it
 * again, and releases both copies through the same allocator.
 */
#include "vx_impacts/sources/global/attribute.h"

#include "base/sources/global/memory_stream.h"
#include "dataschema/sources/global/dataschema_json.h"
#include "dataschema/sources/global/reflection_value.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        TEST( AttributeReflection, TheRecordsFollowTheLayout )
        {
            const ReflectionType* pDeclaration = getReflectionType< AttributeDecleration >();
            // ASSERT rather than EXPECT because the loop below indexes nine members, and a shorter
            // list would read past pMembers.
            ASSERT_EQ( 9u, pDeclaration->memberCount );
            // The offsets imply that children spans 16 bytes (8 to 24) and dbgName the last 8
            // bytes, from 40 to 48.
            EXPECT_EQ( 48u, pDeclaration->size );
            EXPECT_EQ( TypeCategory_Struct, getTypeCategory( pDeclaration ) );
            const char* names[] = { "name",     "hasName", "hasDescription", "children", "locaName", "locaDescription",
                                    "fullname", "flags",   "dbgName" };
            // The gap between hasDescription at 5 and children at 8 is padding that aligns the
            // array member.
            const uint32_t offsets[] = { 0u, 4u, 5u, 8u, 24u, 28u, 32u, 36u, 40u };
            for( uint32_t index = 0u; index < 9u; ++index )
            {
                EXPECT_STREQ( names[ index ], pDeclaration->pMembers[ index ].pName );
                // Streaming the name tags a failing offset with the member it belongs to.
                EXPECT_EQ( offsets[ index ], pDeclaration->pMembers[ index ].offset ) << names[ index ];
            }

            // The children array is an array of the struct itself, shared with other lists of declarations.
            const ReflectionType* pChildren = pDeclaration->pMembers[ 3 ].pType;
            EXPECT_STREQ( "AttributeDecleration[]", pChildren->pFullName );
            EXPECT_EQ( TypeCategory_DynamicArray, getTypeCategory( pChildren ) );
            EXPECT_EQ( pDeclaration, pChildren->pBaseType );
            EXPECT_EQ( pChildren, getReflectionType< ds::DynamicArray< AttributeDecleration > >() );
            // The array type's signature differs from its element's, so a lookup by the struct's
            // hash cannot land on the array type.
            EXPECT_NE( pChildren->signatureCrc, pDeclaration->signatureCrc );
            EXPECT_EQ( getReflectionType< AttributeFlags >(), pDeclaration->pMembers[ 7 ].pType );
            // The flags take one byte at 36, and padding follows up to dbgName at 40.
            EXPECT_EQ( 1u, getReflectionType< AttributeFlags >()->size );

            const ReflectionType* pDescription = getReflectionType< AttributeDescription >();
            EXPECT_EQ( 64u, pDescription->size );
            // The description starts with the declaration itself, and initialValues follows right
            // after its 48 bytes, so a 16-byte array ends the record at 64.
            EXPECT_EQ( pDeclaration, pDescription->pMembers[ 0 ].pType );
            EXPECT_EQ( 48u, pDescription->pMembers[ 1 ].offset );

            // Found like any other type: by name, by signature and by its resource code.
            EXPECT_EQ( pDeclaration, findReflectionTypeByName( "AttributeDecleration" ) );
            // The signature CRC is a key in the same registry that the name lookup uses.
            EXPECT_EQ( pDeclaration, findReflectionTypeByHash( pDeclaration->signatureCrc ) );
            EXPECT_EQ( pDeclaration, findResourceReflectionType( 0x52545441u ) );  // "ATTR"
            EXPECT_EQ( pDescription, findReflectionTypeByName( "AttributeDescription" ) );
        }

        TEST( AttributeReflection, ADescriptionReadFromTextBuildsItsRecords )
        {
            // health (keeps its percentage) with max = base x multiplier, and min.
            const std::string text = R"({
                "attribute": { "name": 1, "fullname": 256, "flags": "KeepPercentage", "dbgName": "health",
                    "children": [
                        { "name": 2641765001, "fullname": 257, "dbgName": "health.max", "children": [
                            { "name": 3233087073, "fullname": 258 }, { "name": 2761599323, "fullname": 259 } ] },
                        { "name": 2709200336, "fullname": 260 } ] },
                "initialValues": [ 25, 50, 50, 1, 0 ] })";
            // The recording allocator receives every allocation the JSON read makes for children
            // arrays and initial values, and both descriptions hand them back at the end.
            test::RecordingAllocator allocator;
            AttributeDescription description = {};
            MemoryReadStream stream( text.data(), text.size(), "<memory>" );
            ASSERT_EQ( ErrorId_Ok,
                       readDataSchemaValueFromJson( &description, sizeof( description ), &stream, &allocator,
                                                    getReflectionType< AttributeDescription >(), 0u ) );
            // The root has two children: the max with its two parts, and the child with full name
            // 260.
            ASSERT_EQ( 2u, description.attribute.children.count );
            EXPECT_EQ( AttributeFlags_KeepPercentage, description.attribute.flags );

            AttributeTreeSize size = {};
            const char* pFault = nullptr;
            // Measuring gives the record and link counts before any record memory exists. The five
            // records in pre-order are health, health.max, its two parts (258 and 259), and 260.
            ASSERT_EQ( ErrorId_Ok, measureAttributeDescription( &size, description, &pFault ) );
            ASSERT_EQ( 5u, size.recordCount );
            std::vector< Attribute > records( size.recordCount );
            std::vector< int16_t > links( size.linkCount );
            buildAttributeRecords( records.data(), links.data(), description );
            // Initial values map in pre-order: 25 to health, 50 to the max, 50 and 1 to its parts,
            // and 0 to the last child.
            Attribute& health = records[ 0 ];
            EXPECT_STREQ( "health", health.getDebugName() );
            // The max is evaluated as 50 x 1 = 50, and health keeps its initial 25 below that.
            EXPECT_FLOAT_EQ( 50.0f, health.getMaxValue() );
            EXPECT_FLOAT_EQ( 25.0f, health.getValue() );
            records[ 3 ].setValue( 2.0f );  // the multiplier of max
            // The max becomes 50 x 2 = 100, and KeepPercentage moves health from 25 of 50 to 50 of
            // 100.
            EXPECT_FLOAT_EQ( 100.0f, health.getMaxValue() );
            EXPECT_FLOAT_EQ( 50.0f, health.getValue() );

            // Written back, the text reads the same again.
            test::StringWriteStream output;
            // The writer walks the same reflection type, so nested children and the float array
            // come out as JSON again.
            ASSERT_EQ( ErrorId_Ok, writeDataSchemaValueAsJson( &output, &description, sizeof( description ),
                                                               getReflectionType< AttributeDescription >(), 0u ) );
            const std::string written = output.all();
            AttributeDescription again = {};
            MemoryReadStream writtenStream( written.data(), written.size(), "<memory>" );
            ASSERT_EQ( ErrorId_Ok, readDataSchemaValueFromJson( &again, sizeof( again ), &writtenStream, &allocator,
                                                                getReflectionType< AttributeDescription >(), 0u ) );
            ASSERT_EQ( 2u, again.attribute.children.count );
            ASSERT_EQ( 2u, again.attribute.children.pData[ 0 ].children.count );
            // The second grandchild still carries full name 259 after the round trip.
            EXPECT_EQ( 259u, again.attribute.children.pData[ 0 ].children.pData[ 1 ].fullname );
            EXPECT_STREQ( "health.max", again.attribute.children.pData[ 0 ].dbgName );
            ASSERT_EQ( 5u, again.initialValues.count );
            EXPECT_FLOAT_EQ( 25.0f, again.initialValues.pData[ 0 ] );

            // Each read allocated its own children arrays and values from the allocator, so each
            // copy is released separately.
            ds::releaseValueContents( &allocator, getReflectionType< AttributeDescription >(), &again );
            ds::releaseValueContents( &allocator, getReflectionType< AttributeDescription >(), &description );
        }
    }  // namespace
}  // namespace quor
