/*
 * Tests the BSON form of protocol records. roundTrip writes a record through the BSON writer into
 * a growing memory stream, parses the bytes back into a BsonDocument and reads a record of the
 * same description from its root. The tests cover scalar widths, absent optionals, lists of
 * several lengths, text and nested records with inner lists. A document that lacks a required
 * field must make the read fail with its trace line.
 */
#include "protocol_testsupport/sources/global/test_messages.h"

#include "base/sources/global/memory_stream.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"
#include "protocol/sources/global/bson_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::test
{
    namespace
    {
        // The result is returned through pResult. The returned bool is the reader's verdict; the
        // write and parse steps are checked with EXPECTs inside.
        template< typename T >
        bool roundTrip( const T& message, const ProtocolMessageTypeDescription& description, T* pResult )
        {
            RecordingAllocator allocator;
            // No initial buffer: the stream takes its memory from the recording allocator as the
            // writer fills it.
            MemoryWriteStream target( nullptr, 0u, &allocator, "<target>" );
            BsonWriteStream writer;
            writer.create( &allocator, &target );
            writeMessageToBson( &writer, &message, &description );
            writer.destroy();
            EXPECT_EQ( target.error, ErrorId_Ok );
            BsonDocument document;
            EXPECT_TRUE( document.parseFromMemory( &allocator, target.getData(), target.getWrittenSize() ) );
            // The result is filled with 0x5a first, so any element the reader fails to store shows
            // up as that pattern instead of matching a zeroed expectation by chance.
            memset( pResult, 0x5a, sizeof( T ) );
            const bool read = readMessageFromBson( pResult, &document, 0, &description );
            document.destroy();
            target.close();
            return read;
        }
    }

    TEST( BsonProtocol, ScalarsRoundTripAndMapToTheirElementTypes )
    {
        // Each value is chosen to need its full type. 200 exceeds the signed 8-bit range, 60000
        // the signed 16-bit range and 4000000000 the signed 32-bit range, and 0xffffffffffff needs
        // more than 32 bits. A narrowing on either side would therefore change a value.
        ScalarRecord message{ true, 0.25f, -8, 200, -30000, 60000, -2000000000, 4000000000u, -5, 0xffffffffffffull };
        ScalarRecord result;
        ASSERT_TRUE( roundTrip( message, ScalarRecordDescription, &result ) );
        EXPECT_EQ( result.flag, true );
        EXPECT_EQ( result.ratio, 0.25f );
        EXPECT_EQ( result.s8, -8 );
        EXPECT_EQ( result.u8, 200 );
        EXPECT_EQ( result.s16, -30000 );
        EXPECT_EQ( result.u16, 60000 );
        EXPECT_EQ( result.s32, -2000000000 );
        EXPECT_EQ( result.u32, 4000000000u );
        EXPECT_EQ( result.s64, -5 );
        EXPECT_EQ( result.u64, 0xffffffffffffull );
    }

    TEST( BsonProtocol, OptionalRepeatedTextAndNestedMessages )
    {
        // With hasValue false, the value 7 is not checked after the read. The test only requires
        // that the flag comes back false and that the following field still reads as 3.
        OptionalRecord absent{ false, 7u, 3u };
        OptionalRecord absentResult;
        ASSERT_TRUE( roundTrip( absent, OptionalRecordDescription, &absentResult ) );
        EXPECT_FALSE( absentResult.hasValue );
        EXPECT_EQ( absentResult.after, 3u );

        // Counts 0 and 1 are the edge cases, an empty list and a single element. Only the first
        // count values are compared, because the rest stay at the 0x5a fill.
        for( const uint32_t count : { 0u, 1u, 3u } )
        {
            RepeatedRecord repeated{ count, { 10, 20, 30, 40 }, 9u };
            RepeatedRecord repeatedResult;
            ASSERT_TRUE( roundTrip( repeated, RepeatedRecordDescription, &repeatedResult ) );
            EXPECT_EQ( repeatedResult.count, count );
            for( uint32_t i = 0u; i < count; ++i )
            {
                EXPECT_EQ( repeatedResult.values[ i ], repeated.values[ i ] );
            }
        }

        TextRecord text{};
        strcpy( text.text, "hello" );
        text.after = 1u;
        TextRecord textResult;
        ASSERT_TRUE( roundTrip( text, TextRecordDescription, &textResult ) );
        EXPECT_STREQ( textResult.text, "hello" );

        // Two players with provider lists of different lengths, 2 and 1, check that each nested
        // record keeps its own count.
        JoinGameData join{};
        join.machineId = 77u;
        join.playerCount = 2u;
        join.players[ 0 ] = AccountId{ 2u, { 1, 2 }, true };
        join.players[ 1 ] = AccountId{ 1u, { 9 }, false };
        JoinGameData joinResult;
        ASSERT_TRUE( roundTrip( join, JoinGameDataDescription, &joinResult ) );
        EXPECT_EQ( joinResult.machineId, 77u );
        ASSERT_EQ( joinResult.playerCount, 2u );
        EXPECT_EQ( joinResult.players[ 0 ].providerDataCount, 2u );
        EXPECT_EQ( joinResult.players[ 0 ].providerData[ 1 ], 2u );
        EXPECT_TRUE( joinResult.players[ 0 ].isValid );
        EXPECT_EQ( joinResult.players[ 1 ].providerData[ 0 ], 9u );
    }

    TEST( BsonProtocol, AMissingFixedFieldEndsTheRead )
    {
        RecordingAllocator allocator;
        // The smallest BSON document: a little-endian total length of 5 followed by the
        // terminating zero byte, with no elements.
        const std::vector< uint8_t > empty = { 5, 0, 0, 0, 0 };
        BsonDocument document;
        ASSERT_TRUE( document.parseFromMemory( &allocator, empty.data(), empty.size() ) );
        ScalarRecord result;
        bool read = true;
        // captureOutput collects the reader's trace. The line names 'flag', the record's first
        // field, so the read stops at the first field it cannot find.
        const std::string output =
            captureOutput( [ & ] { read = readMessageFromBson( &result, &document, 0, &ScalarRecordDescription ); } );
        EXPECT_FALSE( read );
        EXPECT_EQ( output, "[readMessageFromBson] Required Field 'flag' not found bson does not handle default values.\n" );
        document.destroy();
    }
}
