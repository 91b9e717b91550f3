/*
 * Tests the JSON form of protocol messages: writing records as JSON text, reading JSON text back
 * into records, and round trips between the two. writeJson and readJson set up the streams, the
 * parsed document and the reader around one codec call, and readJson hands back the first error
 * the reader recorded. expectRoundTrip writes a record in compact and pretty form and reads each
 * text into a zeroed record with missing members cleared. It then compares the two records through
 * their bit-stream wire form, which ignores padding and elements beyond a count. Two local record
 * types cover an optional member, a list, a byte array and a quantized byte between guard bytes.
 */
#include "protocol/sources/global/protocol_message_codec.h"
#include "protocol/sources/global/protocol_message_json.h"

#include "testsupport/sources/global/test_streams.h"
#include "testsupport/sources/global/json_test_support.h"
#include "protocol_testsupport/sources/global/test_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        // An optional member, a list, a fixed byte array and a single number.
        struct BytesRecord
        {
            // Presence flag of extra; when it is zero, extra is left out of the JSON text.
            bool hasExtra;
            uint32_t extra;
            // Number of valid entries in list, which has room for 3; a count above that is clamped
            // when writing.
            uint32_t listCount;
            uint16_t list[ 3 ];
            uint8_t bytes[ 16 ];
            uint32_t plain;
        };

        // The table order is the JSON member order: extra, list, bytes, plain, as the expected
        // texts below show.
        constinit const ProtocolMessageFieldDescription s_bytesFields[] = {
            QUOR_PROTOCOL_OPTIONAL_FIELD( BytesRecord, extra, hasExtra, UInt32 ),
            QUOR_PROTOCOL_REPEATED_FIELD( BytesRecord, list, listCount, UInt16 ),
            QUOR_PROTOCOL_FIELD( BytesRecord, bytes, UInt8 ),
            QUOR_PROTOCOL_FIELD( BytesRecord, plain, UInt32 ),
        };
        // Built at compile time by constinit, so the description exists before any test runs.
        constinit const ProtocolMessageTypeDescription s_bytesRecord =
            protocol::makeMessageTypeDescription< BytesRecord >( "BytesRecord", s_bytesFields );

        // Only the middle byte is described; its neighbours show that nothing beyond it is touched.
        struct GuardedByteRecord
        {
            uint8_t before;
            uint8_t level;
            uint8_t after;
        };

        // An 8-bit QuantizedUInt over a uint8_t member; the guard bytes around it must come
        // through reads and writes unchanged.
        constinit const ProtocolMessageFieldDescription s_guardedByteFields[] = {
            QUOR_PROTOCOL_FIELD( GuardedByteRecord, level, QuantizedUInt, 8 ),
        };
        constinit const ProtocolMessageTypeDescription s_guardedByteRecord =
            protocol::makeMessageTypeDescription< GuardedByteRecord >( "GuardedByteRecord", s_guardedByteFields );

        // Every byte of the record is set to the pattern, so a member the codec leaves alone stays
        // recognisable: 0xAA shows up as 0xAAAA in a uint16_t and 0xAAAAAAAA in a uint32_t.
        template< typename Record >
        Record makeFilled( uint8_t pattern )
        {
            Record record;
            memset( static_cast< void* >( &record ), pattern, sizeof( record ) );
            return record;
        }

        // A pretty value of 0 gives the compact text and 1 the tab-indented form. finish must come
        // before the output is taken, and destroy ends the writer; a write error is reported as a
        // test failure, not returned.
        std::string writeJson( const void* pRecord, const ProtocolMessageTypeDescription* pDescription,
                               uint8_t pretty = 0u )
        {
            test::StringWriteStream output;
            JsonWriteStream writer;
            writer.construct( &output, pretty );
            protocol::writeMessageToJson( &writer, pRecord, pDescription );
            writer.finish();
            writer.destroy();
            EXPECT_EQ( ErrorId_Ok, output.error );
            return output.all();
        }

        // A parsed text and the reading context over it.
        struct ParsedJson
        {
            test::JsonTestAllocator allocator;  // first: outlives the document
            JsonDoc document;
            // Result of parseText; readJson expects it to be ErrorId_Ok, while the malformed-text
            // test checks it directly.
            ErrorId parseError;

            // Parses in the constructor, so the document is ready, or has failed, once the object
            // exists.
            explicit ParsedJson( const std::string& text )
            {
                parseError = document.parseText( &allocator, text.c_str() );
            }
        };

        // Reads the text into the record; answers the error recorded while reading.
        ErrorId readJson( void* pRecord, const std::string& text, const ProtocolMessageTypeDescription* pDescription,
                          bool clearMissing = false )
        {
            ParsedJson parsed( text );
            EXPECT_EQ( ErrorId_Ok, parsed.parseError ) << text;
            JsonReader reader( &parsed.document );
            // With clearMissing false, members absent from the text keep their bytes; with true
            // they are zeroed, as MissingMembersKeepOrClearTheirElements shows.
            protocol::readMessageFromJson( pRecord, reader.root, pDescription, clearMissing );
            return reader.error;
        }

        // The wire form covers every member that travels: two records with the same bits carry the same message.
        std::vector< uint8_t > toWire( const void* pRecord, const ProtocolMessageTypeDescription* pDescription )
        {
            // 4096 bytes is far more than any test record needs, so an overflow here means the
            // codec wrote wrongly.
            std::vector< uint8_t > buffer( 4096u, 0u );
            BitWriteStream stream;
            stream.open( buffer.data(), buffer.size() );
            protocol::writeMessageToBitStream( &stream, pRecord, pDescription );
            EXPECT_FALSE( stream.hasOverflow() );
            // The used bytes, followed by the bit position modulo 8. For example, 13 bits give the
            // bytes plus a 5, so two messages differing only in trailing zero bits still compare
            // unequal.
            buffer.resize( stream.getByteCount() );
            buffer.push_back( uint8_t( stream.getBitPosition() & 7u ) );
            return buffer;
        }

        // Reading into a zeroed record with clearMissing set means a member the text lacks reads
        // as zero. Comparing wire forms rather than raw bytes ignores padding and unused elements.
        template< typename Record >
        void expectRoundTrip( const Record& source, const ProtocolMessageTypeDescription* pDescription )
        {
            for( uint8_t pretty = 0u; pretty < 2u; ++pretty )
            {
                const std::string text = writeJson( &source, pDescription, pretty );
                Record readBack = makeFilled< Record >( 0u );
                EXPECT_EQ( ErrorId_Ok, readJson( &readBack, text, pDescription, true ) ) << text;
                EXPECT_EQ( toWire( &source, pDescription ), toWire( &readBack, pDescription ) ) << text;
            }
        }

        // Builds a float from an exact bit pattern through memcpy, avoiding type punning through a
        // cast.
        float makeFloat( uint32_t bits )
        {
            float value;
            memcpy( &value, &bits, sizeof( value ) );
            return value;
        }

        uint32_t getFloatBits( float value )
        {
            uint32_t bits;
            memcpy( &bits, &value, sizeof( bits ) );
            return bits;
        }
    }

    // Floats are printed with six decimals, and the flag byte of 2 comes out as true. Each integer
    // kind is written at its extreme without losing digits.
    TEST( ProtocolJsonWriter, WritesEveryScalarKind )
    {
        ScalarRecord record = makeFilled< ScalarRecord >( 0u );
        memset( &record.flag, 2, 1u );  // any non-zero byte is true
        record.ratio = 1.5f;
        record.s8 = INT8_MIN;
        record.u8 = UINT8_MAX;
        record.s16 = INT16_MIN;
        record.u16 = UINT16_MAX;
        record.s32 = INT32_MIN;
        record.u32 = UINT32_MAX;
        record.s64 = INT64_MIN;
        record.u64 = UINT64_MAX;
        EXPECT_EQ( "{\"flag\":true,\"ratio\":1.500000,\"s8\":-128,\"u8\":255,\"s16\":-32768,\"u16\":65535,"
                   "\"s32\":-2147483648,\"u32\":4294967295,\"s64\":-9223372036854775808,\"u64\":18446744073709551615}",
                   writeJson( &record, &ScalarRecordDescription ) );
    }

    // Shows three forms of the list: left out when its count is 0, written bare when it holds one
    // element, and written as an array when it holds more. An optional member whose flag is clear
    // is left out even though its value is 99.
    TEST( ProtocolJsonWriter, LeavesOutEmptyFieldsAndArraysOnlyForSeveralElements )
    {
        BytesRecord record = makeFilled< BytesRecord >( 0u );
        record.extra = 99u;  // absent: its presence flag is 0
        record.list[ 0 ] = 5u;
        for( uint8_t index = 0u; index < 16u; ++index )
        {
            record.bytes[ index ] = index;
        }
        record.plain = 7u;
        EXPECT_EQ( "{\"bytes\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],\"plain\":7}",
                   writeJson( &record, &s_bytesRecord ) );

        record.hasExtra = true;
        record.listCount = 1u;
        EXPECT_EQ( "{\"extra\":99,\"list\":5,\"bytes\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],\"plain\":7}",
                   writeJson( &record, &s_bytesRecord ) );

        record.listCount = 3u;
        record.list[ 1 ] = 6u;
        record.list[ 2 ] = 7u;
        EXPECT_EQ( "{\"extra\":99,\"list\":[5,6,7],\"bytes\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],\"plain\":7}",
                   writeJson( &record, &s_bytesRecord ) );

        // A count beyond the capacity: only the elements that exist are written.
        record.listCount = 70000u;
        EXPECT_EQ( "{\"extra\":99,\"list\":[5,6,7],\"bytes\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],\"plain\":7}",
                   writeJson( &record, &s_bytesRecord ) );
    }

    // The second player has providerDataCount 0, so providerData is left out of its object. Enums
    // are written as their numbers, and 99 is written even though TestTicks declares no such
    // value.
    TEST( ProtocolJsonWriter, NestedMessagesEnumsAndQuantizedMembers )
    {
        JoinGameData join = makeFilled< JoinGameData >( 0u );
        join.machineId = 7u;
        join.playerCount = 2u;
        join.players[ 0 ].providerDataCount = 2u;
        join.players[ 0 ].providerData[ 0 ] = 1u;
        join.players[ 0 ].providerData[ 1 ] = 2u;
        join.players[ 0 ].isValid = true;
        EXPECT_EQ( "{\"machineId\":7,\"players\":[{\"providerData\":[1,2],\"isValid\":true},{\"isValid\":false}]}",
                   writeJson( &join, &JoinGameDataDescription ) );

        EnumRecord enums = { TestColor_Blue, TestTicks( 99 ) };  // numbers, declared or not
        EXPECT_EQ( "{\"color\":4,\"ticks\":99}", writeJson( &enums, &EnumRecordDescription ) );

        QuantizedRecord quantized = makeFilled< QuantizedRecord >( 0u );
        quantized.small4 = -8;
        quantized.tiny1 = -1;
        quantized.wide33 = -( int64_t( 1 ) << 32 );
        quantized.level6 = 63u;
        quantized.full64 = UINT64_MAX;
        EXPECT_EQ( "{\"small4\":-8,\"tiny1\":-1,\"wide33\":-4294967296,\"level6\":63,\"full64\":18446744073709551615}",
                   writeJson( &quantized, &QuantizedRecordDescription ) );

        const GuardedByteRecord guarded = { 0xAAu, 5u, 0xBBu };
        EXPECT_EQ( "{\"level\":5}", writeJson( &guarded, &s_guardedByteRecord ) );

        // moveVector is written as separate .x, .y and .z members, while position is written as an
        // array.
        ArrayRecord arrays = { { 0.5f, -1.0f, 0.0f }, { 1.0f, 2.0f, 3.0f } };
        EXPECT_EQ( "{\"moveVector.x\":0.500000,\"moveVector.y\":-1.000000,\"moveVector.z\":0.000000,"
                   "\"position\":[1.000000,2.000000,3.000000]}",
                   writeJson( &arrays, &ArrayRecordDescription ) );
    }

    // The pretty form puts each member on its own line, indented by one tab, with a space after
    // the colon.
    TEST( ProtocolJsonWriter, PrettyForm )
    {
        OptionalRecord record = { true, 3u, 4u };
        EXPECT_EQ( "{\n\t\"value\": 3,\n\t\"after\": 4\n}", writeJson( &record, &OptionalRecordDescription, 1u ) );
    }

    // Quotes and backslashes are escaped, and % passes through unchanged. The text is treated as
    // data, not as a format string.
    TEST( ProtocolJsonWriter, TextsAreDataAndStayWithinTheirMember )
    {
        TextRecord record = makeFilled< TextRecord >( 0u );
        strcpy( record.text, "100% \"sure\" %d\\" );
        EXPECT_EQ( "{\"text\":\"100% \\\"sure\\\" %d\\\\\",\"after\":0}",
                   writeJson( &record, &TextRecordDescription ) );

        // 32 bytes without a terminator: 31 characters, as on the wire.
        memset( record.text, 'x', sizeof( record.text ) );
        record.after = 'y';
        EXPECT_EQ( "{\"text\":\"" + std::string( 31u, 'x' ) + "\",\"after\":121}",
                   writeJson( &record, &TextRecordDescription ) );

        // A non-finite float has no JSON number.
        ScalarRecord scalars = makeFilled< ScalarRecord >( 0u );
        scalars.ratio = INFINITY;
        // find returning 0 means the text starts with this prefix; the rest of the text is not
        // checked.
        EXPECT_EQ( 0u, writeJson( &scalars, &ScalarRecordDescription ).find( "{\"flag\":false,\"ratio\":null," ) );
    }

    // Each field kind is checked at or near its limits, through expectRoundTrip's two text forms.
    TEST( ProtocolJsonRoundTrip, EveryFieldKind )
    {
        ScalarRecord scalars = makeFilled< ScalarRecord >( 0u );
        scalars.flag = true;
        scalars.ratio = -1024.125f;
        scalars.s8 = -100;
        scalars.u8 = 200u;
        scalars.s16 = -30000;
        scalars.u16 = 60000u;
        scalars.s32 = INT32_MIN;
        scalars.u32 = UINT32_MAX;
        scalars.s64 = INT64_MIN;
        scalars.u64 = UINT64_MAX;
        expectRoundTrip( scalars, &ScalarRecordDescription );

        QuantizedRecord quantized = { -8, -1, -( int64_t( 1 ) << 32 ), 63u, UINT64_MAX };
        expectRoundTrip( quantized, &QuantizedRecordDescription );

        expectRoundTrip( EnumRecord{ TestColor_Blue, TestTicks_15 }, &EnumRecordDescription );
        for( uint32_t value : { 0u, 127u, 128u, 300u, 16384u, UINT32_MAX } )
        {
            expectRoundTrip( VarUIntRecord{ value }, &VarUIntRecordDescription );
        }

        TextRecord text = makeFilled< TextRecord >( 0u );
        // UTF-8 bytes, quotes, a backslash, % and a tab, all of which must come back byte for
        // byte.
        strcpy( text.text, "caf\xc3\xa9 \"q\" \\ 100%s\t" );
        text.after = 9u;
        expectRoundTrip( text, &TextRecordDescription );

        expectRoundTrip( ArrayRecord{ { 0.5f, -1.0f, 0.0f }, { 1.0f, 2.25f, -3.0f } }, &ArrayRecordDescription );

        // The guarded record is read without clearMissing into distinct bytes. Only level may
        // change, which shows that the 8-bit quantized read writes exactly one byte.
        GuardedByteRecord guarded = { 0xAAu, 5u, 0xBBu };
        const std::string json = writeJson( &guarded, &s_guardedByteRecord );
        GuardedByteRecord readBack = { 0x11u, 0x22u, 0x33u };
        EXPECT_EQ( ErrorId_Ok, readJson( &readBack, json, &s_guardedByteRecord ) );
        EXPECT_EQ( 0x11u, readBack.before );
        EXPECT_EQ( 5u, readBack.level );
        EXPECT_EQ( 0x33u, readBack.after );
    }

    // A single element is written bare, not as an array; reading it must still give a count of 1.
    TEST( ProtocolJsonRoundTrip, ListsOfOneElementSurviveTheirBareForm )
    {
        BytesRecord record = makeFilled< BytesRecord >( 0u );
        record.listCount = 1u;
        record.list[ 0 ] = 42u;
        expectRoundTrip( record, &s_bytesRecord );

        JoinGameData join = makeFilled< JoinGameData >( 0u );
        join.machineId = 1u;
        join.playerCount = 1u;
        join.players[ 0 ].providerDataCount = 1u;
        join.players[ 0 ].providerData[ 0 ] = 200u;
        EXPECT_EQ( "{\"machineId\":1,\"players\":{\"providerData\":200,\"isValid\":false}}",
                   writeJson( &join, &JoinGameDataDescription ) );
        expectRoundTrip( join, &JoinGameDataDescription );
    }

    TEST( ProtocolJsonRoundTrip, RandomMixedRecords )
    {
        // The fixed seed makes the same 200 records on every run.
        std::mt19937 random( 4114u );
        for( int round = 0; round < 200; ++round )
        {
            MixedRecord record = makeRandomMixedRecord( &random );
            // Characters that the JSON text escapes, and fractions that "%f" writes exactly.
            record.name[ 0 ] = "\"\\\t/"[ round % 4 ];
            // Values from -100/8 = -12.5 to 99/8 = 12.375, all multiples of 1/8, so six decimals
            // hold them exactly.
            record.scalars.ratio = float( round - 100 ) / 8.0f;
            ASSERT_NO_FATAL_FAILURE( expectRoundTrip( record, &MixedRecordDescription ) );
        }
    }

    // Without clearMissing, only the presence flag and the count are reset. extra, the list
    // elements, bytes and plain keep their old bytes.
    TEST( ProtocolJsonReader, MissingMembersKeepOrClearTheirElements )
    {
        BytesRecord record = makeFilled< BytesRecord >( 0xAAu );
        record.hasExtra = true;
        record.extra = 99u;
        record.listCount = 2u;
        record.plain = 7u;
        EXPECT_EQ( ErrorId_Ok, readJson( &record, "{}", &s_bytesRecord ) );
        EXPECT_FALSE( record.hasExtra );
        EXPECT_EQ( 99u, record.extra );
        EXPECT_EQ( 0u, record.listCount );
        EXPECT_EQ( 0xAAAAu, record.list[ 0 ] );
        EXPECT_EQ( 0xAAu, record.bytes[ 15 ] );
        EXPECT_EQ( 7u, record.plain );

        record.hasExtra = true;
        record.listCount = 2u;
        // The unknown member is ignored. With clearMissing set, every member the text lacks is
        // zeroed, including list element 0 although the count is 0.
        EXPECT_EQ( ErrorId_Ok, readJson( &record, "{\"unknown\":1}", &s_bytesRecord, true ) );
        EXPECT_FALSE( record.hasExtra );
        EXPECT_EQ( 0u, record.extra );
        EXPECT_EQ( 0u, record.listCount );
        EXPECT_EQ( 0u, record.list[ 0 ] );
        EXPECT_EQ( 0xAAAAu, record.list[ 1 ] );  // beyond the count: untouched
        for( uint8_t byte : record.bytes )
        {
            EXPECT_EQ( 0u, byte );
        }
        EXPECT_EQ( 0u, record.plain );

        // A nested message that is missing, or no object, has every field missing.
        MixedRecord mixed = makeFilled< MixedRecord >( 0x11u );
        // arrays is a number and scalars an array, so both read as objects with every field
        // missing. hasScalars stays true because scalars itself is present in the text.
        EXPECT_EQ( ErrorId_Ok, readJson( &mixed, "{\"arrays\":5,\"scalars\":[1]}", &MixedRecordDescription ) );
        EXPECT_EQ( makeFloat( 0x11111111u ), mixed.arrays.position[ 2 ] );
        EXPECT_TRUE( mixed.hasScalars );
        EXPECT_EQ( 0x1111u, mixed.scalars.u16 );
        EXPECT_FALSE( mixed.hasHealth );
        EXPECT_EQ( 0u, mixed.gameCount );
        EXPECT_EQ( 0u, mixed.games[ 0 ].playerCount );  // element 0 is walked even when no game travels

        mixed = makeFilled< MixedRecord >( 0x11u );
        EXPECT_EQ( ErrorId_Ok, readJson( &mixed, "{\"arrays\":5}", &MixedRecordDescription, true ) );
        EXPECT_EQ( 0.0f, mixed.arrays.moveVector.x );
        EXPECT_EQ( 0.0f, mixed.arrays.position[ 2 ] );
        EXPECT_EQ( '\0', mixed.name[ 0 ] );
        EXPECT_EQ( '\x11', mixed.name[ 1 ] );
        EXPECT_EQ( 0u, mixed.scalars.u64 );
        EXPECT_EQ( 0u, mixed.games[ 0 ].players[ 0 ].providerData[ 0 ] );
    }

    // A list of 4 stores the first 3, sets the count to 3 and reports ErrorId_CapacityExceeded. A
    // bytes array shorter than 16 fills from the start and leaves the rest alone unless
    // clearMissing is set.
    TEST( ProtocolJsonReader, ArraysFillTheirFieldUpToItsCapacity )
    {
        BytesRecord record = makeFilled< BytesRecord >( 0xAAu );
        EXPECT_EQ( ErrorId_CapacityExceeded,
                   readJson( &record, "{\"extra\":3,\"list\":[1,2,3,4],\"bytes\":[1,2]}", &s_bytesRecord ) );
        EXPECT_TRUE( record.hasExtra );
        EXPECT_EQ( 3u, record.extra );
        EXPECT_EQ( 3u, record.listCount );
        EXPECT_EQ( 3u, record.list[ 2 ] );
        EXPECT_EQ( 2u, record.bytes[ 1 ] );
        EXPECT_EQ( 0xAAu, record.bytes[ 2 ] );

        record = makeFilled< BytesRecord >( 0xAAu );
        EXPECT_EQ( ErrorId_Ok, readJson( &record, "{\"list\":[],\"bytes\":[1,2]}", &s_bytesRecord, true ) );
        EXPECT_EQ( 0u, record.listCount );
        EXPECT_EQ( 0xAAAAu, record.list[ 0 ] );
        EXPECT_EQ( 2u, record.bytes[ 1 ] );
        EXPECT_EQ( 0u, record.bytes[ 2 ] );  // not covered by the array: missing

        // Builds an array of 17 numbers from 0 to 16 for the 16-byte member. Index 15 gets 15, the
        // extra element raises the error, and plain, which follows, stays untouched.
        std::string seventeen = "{\"bytes\":[0";
        for( int index = 1; index < 17; ++index )
        {
            seventeen += "," + std::to_string( index );
        }
        seventeen += "]}";
        record = makeFilled< BytesRecord >( 0xAAu );
        EXPECT_EQ( ErrorId_CapacityExceeded, readJson( &record, seventeen, &s_bytesRecord ) );
        EXPECT_EQ( 15u, record.bytes[ 15 ] );
        EXPECT_EQ( 0xAAAAAAAAu, record.plain );
    }

    TEST( ProtocolJsonReader, NumberConversions )
    {
        // pGet returns the member under test widened to int64_t, so every case can compare against
        // one expected number.
        struct Case
        {
            const char* pJson;
            int64_t ( *pGet )( const ScalarRecord& record );
            int64_t expected;
            ErrorId error;
        };
        const auto s16 = []( const ScalarRecord& record ) { return int64_t( record.s16 ); };
        const auto u16 = []( const ScalarRecord& record ) { return int64_t( record.u16 ); };
        const auto u8 = []( const ScalarRecord& record ) { return int64_t( record.u8 ); };
        const auto s8 = []( const ScalarRecord& record ) { return int64_t( record.s8 ); };
        const auto s32 = []( const ScalarRecord& record ) { return int64_t( record.s32 ); };
        const auto u32 = []( const ScalarRecord& record ) { return int64_t( record.u32 ); };
        const auto s64 = []( const ScalarRecord& record ) { return record.s64; };
        const auto u64 = []( const ScalarRecord& record ) { return int64_t( record.u64 ); };
        const auto flag = []( const ScalarRecord& record ) { return int64_t( record.flag ); };
        const auto ratio = []( const ScalarRecord& record ) { return int64_t( getFloatBits( record.ratio ) ); };
        const Case cases[] = {
            // The narrow kinds accept the signed 32-bit range and keep the low bytes.
            { "{\"s16\":70000}", s16, 4464, ErrorId_Ok },
            { "{\"s16\":3000000000}", s16, 0, ErrorId_NumberOverflow },
            { "{\"s16\":-3000000000}", s16, 0, ErrorId_NumberOverflow },
            { "{\"u16\":-1}", u16, 65535, ErrorId_Ok },
            { "{\"u8\":511}", u8, 255, ErrorId_Ok },
            { "{\"s8\":-129}", s8, 127, ErrorId_Ok },
            { "{\"s8\":1e30}", s8, 0, ErrorId_NumberOverflow },
            // The wide kinds take 64-bit numbers and keep their width.
            { "{\"s32\":3000000000}", s32, -1294967296, ErrorId_Ok },
            { "{\"s64\":-9223372036854775808}", s64, INT64_MIN, ErrorId_Ok },
            { "{\"s64\":9223372036854775808}", s64, 0, ErrorId_NumberOverflow },
            { "{\"u64\":18446744073709551615}", u64, -1, ErrorId_Ok },
            { "{\"u64\":18446744073709551616}", u64, 0, ErrorId_NumberOverflow },
            { "{\"u32\":4294967297}", u32, 1, ErrorId_Ok },
            { "{\"u32\":-1}", u32, 0, ErrorId_InvalidNumberEncoding },
            // JSON number forms: a fraction is cut off, an exponent counts.
            { "{\"u32\":1.9}", u32, 1, ErrorId_Ok },
            { "{\"u32\":2e3}", u32, 2000, ErrorId_Ok },
            { "{\"s32\":-15e-1}", s32, -1, ErrorId_Ok },
            { "{\"ratio\":-0.25}", ratio, int64_t( getFloatBits( -0.25f ) ), ErrorId_Ok },
            { "{\"ratio\":1.5e2}", ratio, int64_t( getFloatBits( 150.0f ) ), ErrorId_Ok },
            { "{\"ratio\":0.0}", ratio, 0, ErrorId_Ok },
            { "{\"ratio\":1e39}", ratio, 0, ErrorId_NumberOverflow },
            // Other JSON kinds.
            { "{\"ratio\":null}", ratio, 0, ErrorId_TypeMismatch },
            { "{\"u8\":\"7\"}", u8, 0, ErrorId_TypeMismatch },
            { "{\"s64\":{}}", s64, 0, ErrorId_TypeMismatch },
            { "{\"flag\":1}", flag, 0, ErrorId_TypeMismatch },
            { "{\"flag\":true}", flag, 1, ErrorId_Ok },
            { "{\"flag\":false}", flag, 0, ErrorId_Ok },
        };
        for( const Case& testCase : cases )
        {
            // The 0x55 fill shows that a failed conversion stores 0, not the old bytes. flag is
            // set to true so that a read of false, or a refused number, is visible.
            ScalarRecord record = makeFilled< ScalarRecord >( 0x55u );
            record.flag = true;
            EXPECT_EQ( testCase.error, readJson( &record, testCase.pJson, &ScalarRecordDescription ) )
                << testCase.pJson;
            EXPECT_EQ( testCase.expected, testCase.pGet( record ) ) << testCase.pJson;
        }
    }

    TEST( ProtocolJsonReader, EnumsTextsAndQuantizedMembers )
    {
        EnumRecord enums = { TestColor_Red, TestTicks_60 };
        // The number is read as it stands: 4 gives Blue, and 300 is kept although TestTicks
        // declares no such value.
        EXPECT_EQ( ErrorId_Ok, readJson( &enums, "{\"color\":4,\"ticks\":300}", &EnumRecordDescription ) );
        EXPECT_EQ( TestColor_Blue, enums.color );
        EXPECT_EQ( 300u, uint32_t( enums.ticks ) );  // the number, declared or not
        // The first error, the overflow on color, is the one reported. Both enum members end up 0,
        // including ticks, whose value is a name string.
        EXPECT_EQ( ErrorId_NumberOverflow,
                   readJson( &enums, "{\"color\":4294967295,\"ticks\":\"TestTicks_30\"}", &EnumRecordDescription ) );
        EXPECT_EQ( 0u, uint32_t( enums.color ) );
        EXPECT_EQ( 0u, uint32_t( enums.ticks ) );

        TextRecord text = makeFilled< TextRecord >( 0x55u );
        // 40 characters are cut to 31, so the text ends inside its 32 bytes and the 0x55 in after
        // stays put.
        EXPECT_EQ( ErrorId_Ok,
                   readJson( &text, "{\"text\":\"" + std::string( 40u, 'z' ) + "\"}", &TextRecordDescription ) );
        EXPECT_EQ( std::string( 31u, 'z' ), text.text );
        EXPECT_EQ( 0x55u, text.after );
        // A one-element array is read like its bare element.
        EXPECT_EQ( ErrorId_Ok, readJson( &text, "{\"text\":[\"a\"]}", &TextRecordDescription ) );
        EXPECT_STREQ( "a", text.text );
        EXPECT_EQ( ErrorId_TypeMismatch, readJson( &text, "{\"text\":5}", &TextRecordDescription ) );
        EXPECT_EQ( '\0', text.text[ 0 ] );

        QuantizedRecord quantized = makeFilled< QuantizedRecord >( 0u );
        // Quantized members are stored with the member's width, not the bit count: int8_t(-300) is
        // -44, and level6 257 becomes 1. small4 and wide33 keep their full values.
        EXPECT_EQ( ErrorId_Ok, readJson( &quantized, "{\"small4\":-300,\"wide33\":-4294967296,\"level6\":257}",
                                         &QuantizedRecordDescription ) );
        EXPECT_EQ( int8_t( -300 ), quantized.small4 );  // stored with the member's width
        EXPECT_EQ( -( int64_t( 1 ) << 32 ), quantized.wide33 );
        EXPECT_EQ( 1u, quantized.level6 );
    }

    // flag fails first and u32 fails later. Both refused members become 0, the members after them
    // are still read, and the flag error is the one reported.
    TEST( ProtocolJsonReader, KeepsTheFirstErrorAndReadsOn )
    {
        ScalarRecord record = makeFilled< ScalarRecord >( 0x55u );
        EXPECT_EQ( ErrorId_TypeMismatch,
                   readJson( &record, "{\"flag\":1,\"u8\":4,\"u32\":-1,\"u64\":6}", &ScalarRecordDescription ) );
        EXPECT_EQ( 4u, record.u8 );
        EXPECT_EQ( 0u, record.u32 );
        EXPECT_EQ( 6u, record.u64 );
    }

    TEST( ProtocolJsonReader, MalformedTextOrNoObjectMeansEveryMemberIsMissing )
    {
        // An unclosed object, a trailing comma, a bare word and an array at the root. In each case
        // no member is found and no reader error is recorded.
        for( const char* pText : { "{\"value\": 5", "{\"value\": 5,}", "nonsense", "[{\"value\": 5}]" } )
        {
            ParsedJson parsed( pText );
            JsonReader reader( &parsed.document );
            OptionalRecord record = { true, 1234u, 56u };
            protocol::readMessageFromJson( &record, reader.root, &OptionalRecordDescription, false );
            EXPECT_EQ( ErrorId_Ok, reader.error ) << pText;
            // The presence flag is cleared while the value and after keep their bytes, just as for
            // an empty object.
            EXPECT_FALSE( record.hasValue ) << pText;
            EXPECT_EQ( 1234u, record.value ) << pText;
            EXPECT_EQ( 56u, record.after ) << pText;
        }
        EXPECT_EQ( ErrorId_ParseError, ParsedJson( "{\"value\": 5" ).parseError );
    }

    TEST( ProtocolJsonReader, ReadsSingleElements )
    {
        // A number and then a string, so one array feeds a good read and a refused one.
        ParsedJson parsed( "{\"v\":[7,\"x\"]}" );
        JsonReader reader( &parsed.document );
        const JsonValueRef array = reader.root.findMember( "v" );
        // Index 5 of ScalarRecordDescription is checked to be u16 before the element reads rely on
        // it.
        const ProtocolMessageFieldDescription& field = protocol::getFieldDescriptions( &ScalarRecordDescription )[ 5 ];
        ASSERT_STREQ( "u16", field.pName );

        uint16_t value = 1u;
        protocol::readFieldElementFromJson( &value, array.getFirstChild(), field, false );
        EXPECT_EQ( 7u, value );
        // An invalid element counts as missing: it keeps the value when the clear flag is false
        // and sets it to 0 when the flag is true, with no error either way.
        protocol::readFieldElementFromJson( &value, JsonValueRef{ &reader, JsonInvalidIndex }, field, false );
        EXPECT_EQ( 7u, value );
        protocol::readFieldElementFromJson( &value, JsonValueRef{ &reader, JsonInvalidIndex }, field, true );
        EXPECT_EQ( 0u, value );
        EXPECT_EQ( ErrorId_Ok, reader.error );
        value = 1u;
        // A string for a u16 stores 0 and records ErrorId_TypeMismatch.
        protocol::readFieldElementFromJson( &value, array.getFirstChild().getNextSibling(), field, false );
        EXPECT_EQ( 0u, value );
        EXPECT_EQ( ErrorId_TypeMismatch, reader.error );
    }

    // A QuantizedUInt field over an SInt8 member prints a message and leaves the byte unchanged.
    // No reader error is recorded.
    TEST( ProtocolJsonReader, QuantizedUIntOverASignedMemberIsRefused )
    {
        const ProtocolMessageFieldDescription field = { "level",
                                                        ProtocolMessageFieldType_QuantizedUInt,
                                                        ProtocolMessageFieldCppType_SInt8,
                                                        ProtocolMessageFieldRepetition_Fixed,
                                                        0u,
                                                        0u,
                                                        1u,
                                                        4u,
                                                        nullptr };
        const ProtocolMessageTypeDescription description = { "Broken", 1u, &field, 1u, 0u };
        int8_t value = 9;
        testing::internal::CaptureStdout();
        EXPECT_EQ( ErrorId_Ok, readJson( &value, "{\"level\":3}", &description ) );
        EXPECT_EQ( "unsupported QuantizedUInt!\n", testing::internal::GetCapturedStdout() );
        EXPECT_EQ( 9, value );
    }

    // Field type numbers 2 and 17 have no coding: both writing and reading end the process with
    // exit code 1. EXPECT_EXIT runs each call in a child process.
    TEST( ProtocolJsonDeathTest, FieldTypesWithoutCodingEndTheProcess )
    {
        for( uint32_t type : { 2u, 17u } )
        {
            const ProtocolMessageFieldDescription field = { "odd",
                                                            ProtocolMessageFieldType( type ),
                                                            ProtocolMessageFieldCppType_UInt8,
                                                            ProtocolMessageFieldRepetition_Fixed,
                                                            0u,
                                                            0u,
                                                            1u,
                                                            0u,
                                                            nullptr };
            const ProtocolMessageTypeDescription description = { "Broken", 1u, &field, 1u, 0u };
            uint8_t value = 1u;
            EXPECT_EXIT( writeJson( &value, &description ), testing::ExitedWithCode( 1 ), "" );
            EXPECT_EXIT( readJson( &value, "{\"odd\":1}", &description ), testing::ExitedWithCode( 1 ), "" );
        }
    }
}
