/*
 * Tests the generic resource type table. It must hold 80 entries in strictly ascending code order,
 * and findResourceReflectionType must return, for every code, the type pointer the table stores.
 * Unknown codes must return null. Two reflected records share one resource code, which checks
 * which of them the lookup returns.
 */
#include "dataschema/sources/global/generic_resource_types.h"
#include "dataschema/sources/global/reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"

#include <gtest/gtest.h>

namespace quor
{
    // Two records carrying the same resource code: the table names the server's.
    struct EntityTemplate
    {
        uint32_t templateCrc;
    };
    // EntityTemplate and EntityTemplateServer declare the same resource code; the lookup test
    // expects EntityTemplateServer back for it.
    QUOR_REFLECT_STRUCT_WITH( EntityTemplate, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = 0x52535445u ),
                              QUOR_MEMBER( templateCrc ) );  // "ETSR"
    struct EntityTemplateServer
    {
        uint32_t templateCrc;
        uint32_t flags;
    };
    QUOR_REFLECT_STRUCT_WITH( EntityTemplateServer, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = 0x52535445u ),
                              QUOR_MEMBER( templateCrc ), QUOR_MEMBER( flags ) );

    namespace
    {
        // Packs the first four characters little-endian, first character in the lowest byte:
        // "ABCD" gives 0x44434241. It reads exactly four bytes, so the text must have at least
        // four characters.
        uint32_t code( const char* pText )
        {
            return uint32_t( uint8_t( pText[ 0 ] ) ) | ( uint32_t( uint8_t( pText[ 1 ] ) ) << 8u ) |
                   ( uint32_t( uint8_t( pText[ 2 ] ) ) << 16u ) | ( uint32_t( uint8_t( pText[ 3 ] ) ) << 24u );
        }
    }

    TEST( GenericResourceTypes, TheTableIsSortedByCodeFromBehaviorTreeToServerIslandUniverse )
    {
        const GenericResourceTypeTable table = getGenericResourceTypeTable();
        // ASSERT stops the test on a wrong count, so the read of entry 79 below cannot run past
        // the table.
        ASSERT_EQ( 80u, table.count );
        EXPECT_EQ( sizeof( GenericResourceTypeEntry ), table.entrySize );
        EXPECT_EQ( code( "BTDA" ), table.pEntries[ 0 ].typeCode );
        EXPECT_EQ( code( "SIUV" ), table.pEntries[ 79 ].typeCode );
        // Strict less-than between neighbours also rules out duplicate codes; index is streamed so
        // a failure names its position.
        for( uint64_t index = 1u; index < table.count; ++index )
        {
            EXPECT_LT( table.pEntries[ index - 1u ].typeCode, table.pEntries[ index ].typeCode ) << index;
        }
    }

    TEST( GenericResourceTypes, LookupsAnswerTheRecordTheTableNames )
    {
        EXPECT_EQ( getReflectionType< EntityTemplateServer >(), findResourceReflectionType( code( "ETSR" ) ) );
        // In the table, but the program does not contain the type; and not in the table at all.
        EXPECT_EQ( nullptr, findResourceReflectionType( code( "LUAO" ) ) );
        EXPECT_EQ( nullptr, findResourceReflectionType( code( "ZZZZ" ) ) );
        const GenericResourceTypeTable table = getGenericResourceTypeTable();
        // Every entry must round-trip through the lookup, so an entry with a null pType must also
        // look up as null.
        for( uint64_t index = 0u; index < table.count; ++index )
        {
            EXPECT_EQ( table.pEntries[ index ].pType, findResourceReflectionType( table.pEntries[ index ].typeCode ) );
        }
    }
}
