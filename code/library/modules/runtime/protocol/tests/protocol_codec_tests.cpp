/*
 * Tests the bit-stream codec through its three entry points: readMessageFromBitStream,
 * writeMessageToBitStream with computeMessageBitSize, and checkMessageValues. Input bytes live in
 * WireBytes, an exact heap copy with its own bit count, so that reading past the end is caught by
 * the sanitizers. writeToBytes produces such input from a record, and readCapturing and
 * checkCapturing turn the trace lines into strings for comparison. The reader tests cover short
 * streams, counts beyond capacity, text without a terminator, var-uint group limits, and records
 * that are not cleared. The writer tests cover overflow and refused counts, and the check tests
 * cover range reports. A seeded round trip and a fuzz loop over random and mutated input finish
 * the set.
 */
#include "protocol/sources/global/protocol_message_codec.h"

#include "base/sources/global/trace.h"
#include "protocol_testsupport/sources/global/test_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        // memset rather than value-initialisation also zeroes the padding bytes, so whole records
        // read from the same bytes compare equal with memcmp.
        template< typename Record >
        Record makeZeroed()
        {
            Record record;
            memset( static_cast< void* >( &record ), 0, sizeof( record ) );
            return record;
        }

        // Exactly the given bytes on the heap, so that a read beyond them is caught.
        struct WireBytes
        {
            std::unique_ptr< uint8_t[] > pBytes;
            uint64_t bitCount;

            // The array is exactly bytes.size() long with no slack. bits may be less than 8 times
            // that, so a stream can end in the middle of its last byte.
            WireBytes( const std::vector< uint8_t >& bytes, uint64_t bits )
                : pBytes( new uint8_t[ bytes.size() ] ), bitCount( bits )
            {
                std::copy( bytes.begin(), bytes.end(), pBytes.get() );
            }

            explicit WireBytes( const std::vector< uint8_t >& bytes ) : WireBytes( bytes, bytes.size() * 8u ) {}

            BitReadStream open() const
            {
                BitReadStream stream;
                stream.openBits( pBytes.get(), bitCount );
                return stream;
            }
        };

        // The 4096-byte buffer is trimmed to the bytes the stream touched. The bit count is
        // returned separately because the last byte may be only partly used.
        std::vector< uint8_t > writeToBytes( const void* pRecord, const ProtocolMessageTypeDescription* pDescription,
                                             uint64_t* pBitCount )
        {
            std::vector< uint8_t > buffer( 4096u, 0u );
            BitWriteStream stream;
            stream.open( buffer.data(), buffer.size() );
            protocol::writeMessageToBitStream( &stream, pRecord, pDescription );
            EXPECT_FALSE( stream.hasOverflow() );
            *pBitCount = stream.getBitPosition();
            buffer.resize( stream.getByteCount() );
            return buffer;
        }

        // The codec writes its trace lines to stdout, so stdout is captured around this one call
        // and the text is compared by the tests.
        template< typename Record >
        bool readCapturing( Record* pRecord, BitReadStream* pStream, const ProtocolMessageTypeDescription* pDescription,
                            std::string* pOutput )
        {
            testing::internal::CaptureStdout();
            const bool result = protocol::readMessageFromBitStream( pRecord, pStream, pDescription );
            *pOutput = testing::internal::GetCapturedStdout();
            return result;
        }

        template< typename Record >
        bool checkCapturing( const Record& record, const ProtocolMessageTypeDescription* pDescription,
                             std::string* pOutput )
        {
            testing::internal::CaptureStdout();
            const bool result = protocol::checkMessageValues( &record, pDescription );
            *pOutput = testing::internal::GetCapturedStdout();
            return result;
        }

        // TaggedEndLine is what the tests expect when the stream runs out before a field, or in
        // one that other fields follow. LastFieldEndLine is traced when the shortage falls inside
        // the last field, even a nested one.
        const char* const TaggedEndLine = "[protocol::readMessageFromBitStream] Reading after end of Message\n";
        const char* const LastFieldEndLine = "Reading after end of Message\n";
    }

    TEST( ProtocolReader, ShortageInTheLastFieldTracesTheUntaggedLine )
    {
        // OptionalRecord: 1 + 16 + 8 bits; the last byte is one bit short.
        const WireBytes wire( { 0xDFu, 0x77u, 0xADu, 0x00u }, 24u );
        BitReadStream stream = wire.open();
        OptionalRecord record = makeZeroed< OptionalRecord >();
        std::string output;
        EXPECT_FALSE( readCapturing( &record, &stream, &OptionalRecordDescription, &output ) );
        EXPECT_EQ( LastFieldEndLine, output );
        EXPECT_TRUE( stream.hasOverflow() );
        // The position stops at the end of the 24 available bits; the missing bit is not counted.
        EXPECT_EQ( 24u, stream.getBitPosition() );
    }

    TEST( ProtocolReader, ShortageBeforeALaterFieldTracesTheTaggedLine )
    {
        // After the presence bit, 11 bits remain: the first 8-bit unit 1011 1110 arrives as 0xBE,
        // and the 3 bits left cannot supply the second unit. The first unit is the high byte,
        // hence 0xBE00.
        const WireBytes wire( { 0xDFu, 0x77u }, 12u );
        BitReadStream stream = wire.open();
        OptionalRecord record = makeZeroed< OptionalRecord >();
        std::string output;
        EXPECT_FALSE( readCapturing( &record, &stream, &OptionalRecordDescription, &output ) );
        EXPECT_EQ( TaggedEndLine, output );
        EXPECT_EQ( 1u, record.hasValue );
        EXPECT_EQ( 0xBE00u, record.value );  // the first unit arrived, the second read as 0
    }

    TEST( ProtocolReader, StreamAlreadyAtItsEnd )
    {
        const WireBytes wire( { 0xFFu }, 8u );
        BitReadStream stream = wire.open();
        // Reading 9 bits from 8 puts the stream past its end before the record read starts.
        stream.readBits( 9u );
        OptionalRecord record = makeZeroed< OptionalRecord >();
        std::string output;
        EXPECT_FALSE( readCapturing( &record, &stream, &OptionalRecordDescription, &output ) );
        EXPECT_EQ( TaggedEndLine, output );
        // Nothing is stored, not even the presence bit.
        EXPECT_EQ( 0u, record.hasValue );
    }

    TEST( ProtocolReader, NestedShortageTracesOneLine )
    {
        // JoinGameData: machine id, 1 player, 2 provider bytes, and the player's isValid bit is missing.
        const WireBytes wire( { 0u, 0u, 0u, 7u, 0u, 1u, 0u, 2u, 0xAAu, 0xBBu } );
        BitReadStream stream = wire.open();
        JoinGameData record = makeZeroed< JoinGameData >();
        std::string output;
        EXPECT_FALSE( readCapturing( &record, &stream, &JoinGameDataDescription, &output ) );
        // The nested read's shortage produces a single untagged line; the outer read adds none.
        EXPECT_EQ( LastFieldEndLine, output );
        EXPECT_EQ( 7u, record.machineId );
        EXPECT_EQ( 1u, record.playerCount );
        EXPECT_EQ( 2u, record.players[ 0 ].providerDataCount );
        EXPECT_EQ( 0xBBu, record.players[ 0 ].providerData[ 1 ] );
    }

    TEST( ProtocolReader, NullRecordIsRefused )
    {
        const WireBytes wire( std::vector< uint8_t >( 40u, 0u ) );
        BitReadStream stream = wire.open();
        testing::internal::CaptureStdout();
        EXPECT_FALSE( protocol::readMessageFromBitStream( nullptr, &stream, &ScalarRecordDescription ) );
        EXPECT_EQ( "[protocol::readMessageFromBitStream] Invalid Field 'flag'\n",
                   testing::internal::GetCapturedStdout() );
        // The null record is refused before any bit is taken from the stream. The trace names the
        // first field.
        EXPECT_EQ( 0u, stream.getBitPosition() );
    }

    TEST( ProtocolReader, CountAboveTheCapacityFailsSilentlyAndStoresNothing )
    {
        struct Case
        {
            std::vector< uint8_t > bytes;
            const ProtocolMessageTypeDescription* pDescription;
        };
        // RepeatedRecord holds 4 values; AccountId 12 provider bytes, inside JoinGameData's first player.
        const Case cases[] = {
            { { 0x00u, 0x05u, 0u, 1u, 0u, 2u, 0u, 3u, 0u, 4u, 0u, 5u, 0u }, &RepeatedRecordDescription },
            { { 0xFFu, 0xFFu }, &RepeatedRecordDescription },
            { { 0u, 0u, 0u, 1u, 0x00u, 0x03u }, &JoinGameDataDescription },
            { { 0u, 0u, 0u, 1u, 0x00u, 0x01u, 0x00u, 0x0Du, 1u,  2u,  3u,
                4u, 5u, 6u, 7u, 8u,    9u,    10u,   11u,   12u, 13u, 0x80u },
              &JoinGameDataDescription },
        };
        for( const Case& testCase : cases )
        {
            const WireBytes wire( testCase.bytes );
            BitReadStream stream = wire.open();
            // One buffer serves both descriptions. Count 2 is preset so that a stored count would
            // be visible.
            union
            {
                RepeatedRecord repeated;
                JoinGameData join;
            } record;
            memset( static_cast< void* >( &record ), 0, sizeof( record ) );
            record.repeated.count = 2u;
            std::string output;
            EXPECT_FALSE( readCapturing( &record, &stream, testCase.pDescription, &output ) );
            // A count beyond capacity fails without any trace line.
            EXPECT_EQ( "", output );
            if( testCase.pDescription == &RepeatedRecordDescription )
            {
                EXPECT_EQ( 2u, record.repeated.count );
            }
            else
            {
                // For JoinGameData the outer player count may already be stored when the nested
                // count fails, so only its range is checked.
                EXPECT_LE( record.join.playerCount, 2u );
                EXPECT_EQ( 0u, record.join.players[ 0 ].providerDataCount );
            }
        }
    }

    TEST( ProtocolReader, CountAtTheCapacityIsAccepted )
    {
        // A count of 4 equals the capacity; four 16-bit values follow, then 0x99 for 'after'.
        const WireBytes wire( { 0x00u, 0x04u, 0u, 1u, 0u, 2u, 0u, 3u, 0u, 4u, 0x99u } );
        BitReadStream stream = wire.open();
        RepeatedRecord record = makeZeroed< RepeatedRecord >();
        EXPECT_TRUE( protocol::readMessageFromBitStream( &record, &stream, &RepeatedRecordDescription ) );
        EXPECT_EQ( 4u, record.count );
        EXPECT_EQ( 4u, record.values[ 3 ] );
        EXPECT_EQ( 0x99u, record.after );
    }

    TEST( ProtocolReader, TextWithoutTerminatorKeepsCapacityLessOne )
    {
        // No zero byte occurs among the 32 text bytes. The reader therefore consumes the whole
        // 32-byte field and keeps 31 bytes plus a terminator.
        std::vector< uint8_t > bytes( 32u, 'x' );
        bytes.push_back( 0x22u );
        const WireBytes wire( bytes );
        BitReadStream stream = wire.open();
        TextRecord record = makeZeroed< TextRecord >();
        EXPECT_TRUE( protocol::readMessageFromBitStream( &record, &stream, &TextRecordDescription ) );
        EXPECT_EQ( std::string( 31u, 'x' ), std::string( record.text ) );
        EXPECT_EQ( 0x22u, record.after );  // read from the bit after the 32 text bytes
        EXPECT_EQ( 33u * 8u, stream.getBitPosition() );
    }

    // A text that fills its field without a terminator keeps capacity - 1 bytes as they came, a character the
    // terminator cuts included (the trace escapes its bytes): nothing of the text stays behind the terminator, so
    // the record written and read again is the same, byte for byte.
    TEST( ProtocolReader, TextWithoutTerminatorKeepsItsBytesWhereverACharacterIsCut )
    {
        // Each tail puts a multi-byte sequence, a cut sequence or non-UTF-8 bytes at the 32nd
        // byte, the one the terminator replaces.
        for( const std::string tail : {
                 "\xd5\xa1",          // a 2-byte character across the terminator's place
                 "\xe4\xb8\xad",      // a 3-byte one cut after 2 bytes
                 "\xe4\xb8\xadx",     // ... whole before it
                 "\xf0\x9f\x98\x80",  // a 4-byte one cut after 3 bytes
                 "\xd5\xa1x",         // a whole 2-byte one just before it
                 "\xc0\xc0",          // bytes that start no character
             } )
        {
            SCOPED_TRACE( tail.size() );
            // For example, a 3-byte tail gives 29 'n' bytes followed by the tail, always 32 bytes
            // in all.
            const std::string sent = std::string( 32u - tail.size(), 'n' ) + tail;
            std::vector< uint8_t > bytes( sent.begin(), sent.end() );
            bytes.push_back( 0x22u );
            const WireBytes wire( bytes );
            BitReadStream stream = wire.open();
            TextRecord record = makeZeroed< TextRecord >();
            EXPECT_TRUE( protocol::readMessageFromBitStream( &record, &stream, &TextRecordDescription ) );
            EXPECT_EQ( sent.substr( 0u, 31u ), std::string( record.text ) );
            EXPECT_EQ( 0x22u, record.after );
            EXPECT_EQ( 33u * 8u, stream.getBitPosition() );

            uint64_t bitCount = 0u;
            const std::vector< uint8_t > writtenBytes = writeToBytes( &record, &TextRecordDescription, &bitCount );
            const WireBytes written( writtenBytes, bitCount );
            // Written back, the 31 kept bytes and the terminator fill the 32-byte field, and
            // 'after' adds 8 bits: 33 × 8 = 264 bits, the same as the input.
            EXPECT_EQ( 33u * 8u, bitCount );
            BitReadStream again = written.open();
            TextRecord readAgain = makeZeroed< TextRecord >();
            EXPECT_TRUE( protocol::readMessageFromBitStream( &readAgain, &again, &TextRecordDescription ) );
            // The second read must reproduce the first record byte for byte, so nothing past the
            // terminator differs.
            EXPECT_EQ( 0, memcmp( &record, &readAgain, sizeof( record ) ) );
        }
    }

    TEST( ProtocolReader, TextCutByTheStreamEndIsTerminatedWhereItStopped )
    {
        // The whole bytes available are bitCount / 8, that is 0, 0, 1, 2 and 4; a partial byte
        // counts as missing. For example, 20 bits keep "ab" with the terminator at index 2, and
        // index 3 stays '#'.
        for( uint64_t bitCount : { 0u, 7u, 8u, 20u, 39u } )
        {
            const WireBytes wire( { 'a', 'b', 'c', 'd', 'e' }, bitCount );
            BitReadStream stream = wire.open();
            TextRecord record = makeZeroed< TextRecord >();
            memset( record.text, '#', sizeof( record.text ) );
            std::string output;
            EXPECT_FALSE( readCapturing( &record, &stream, &TextRecordDescription, &output ) );
            EXPECT_EQ( std::string( "abcde" ).substr( 0u, bitCount / 8u ), std::string( record.text ) );
            EXPECT_EQ( '#', record.text[ bitCount / 8u + 1u ] );  // nothing written after the terminator
            // The text is not the last field, because 'after' follows, so the line is the tagged
            // one.
            EXPECT_EQ( TaggedEndLine, output );
        }
    }

    TEST( ProtocolReader, VarUIntGroups )
    {
        struct Case
        {
            std::vector< uint8_t > bytes;
            bool accepted;
            uint32_t value;
            uint64_t bitsConsumed;
        };
        // The groups hold 7 bits each, low group first, with the top bit meaning "more follows".
        // 0xAC 0x02 gives 0x2C + (2 << 7) = 300. The fifth group adds only its low 4 bits, making
        // 28 + 4 = 32.
        const Case cases[] = {
            { { 0xACu, 0x02u }, true, 300u, 16u },
            { { 0x80u, 0x00u }, true, 0u, 16u },  // not the shortest form, still well formed
            { { 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0x7Fu }, true, 0xFFFFFFFFu, 40u },  // a fifth group keeps its low 4 bits
            { { 0x80u, 0x80u, 0x80u, 0x80u, 0x80u, 0x01u }, false, 0u, 48u },   // six groups
            { { 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0x00u }, false, 0xFFFFFFFFu, 64u },
        };
        for( const Case& testCase : cases )
        {
            const WireBytes wire( testCase.bytes );
            BitReadStream stream = wire.open();
            VarUIntRecord record = makeZeroed< VarUIntRecord >();
            std::string output;
            EXPECT_EQ( testCase.accepted, readCapturing( &record, &stream, &VarUIntRecordDescription, &output ) );
            EXPECT_EQ( testCase.value, record.value );
            EXPECT_EQ( testCase.bitsConsumed, stream.getBitPosition() );
            // A malformed var-uint does not overflow the stream; only running out of bytes does.
            EXPECT_FALSE( stream.hasOverflow() );
        }
    }

    TEST( ProtocolReader, EndlessVarUIntStopsAtTheStreamEnd )
    {
        // Every group has its continuation bit set. The read ends only at the stream's end, after
        // 64 × 8 = 512 bits.
        const WireBytes wire( std::vector< uint8_t >( 64u, 0xFFu ) );
        BitReadStream stream = wire.open();
        VarUIntRecord record = makeZeroed< VarUIntRecord >();
        std::string output;
        EXPECT_FALSE( readCapturing( &record, &stream, &VarUIntRecordDescription, &output ) );
        EXPECT_TRUE( stream.hasOverflow() );
        EXPECT_EQ( 64u * 8u, stream.getBitPosition() );
    }

    TEST( ProtocolReader, RecordIsNotCleared )
    {
        // Optional absent, then a Repeated count of 1.
        MixedRecord record = makeZeroed< MixedRecord >();
        record.health = 1234u;
        record.items[ 1 ] = 555u;
        record.tag[ 0 ] = 'q';
        MixedRecord source = makeZeroed< MixedRecord >();
        source.itemCount = 1u;
        source.items[ 0 ] = 9u;
        uint64_t bitCount = 0u;
        // The source is zero apart from one item, so the encoding carries both optionals as absent
        // and an item count of 1.
        const std::vector< uint8_t > bytes = writeToBytes( &source, &MixedRecordDescription, &bitCount );
        const WireBytes wire( bytes, bitCount );
        BitReadStream stream = wire.open();
        record.hasHealth = true;
        record.hasTag = true;
        EXPECT_TRUE( protocol::readMessageFromBitStream( &record, &stream, &MixedRecordDescription ) );
        EXPECT_FALSE( record.hasHealth );
        EXPECT_FALSE( record.hasTag );
        // An absent optional clears its flag but leaves its stored value.
        EXPECT_EQ( 1234u, record.health );
        EXPECT_EQ( 'q', record.tag[ 0 ] );
        EXPECT_EQ( 1u, record.itemCount );
        EXPECT_EQ( 9u, record.items[ 0 ] );
        // Elements beyond the read count keep their old contents.
        EXPECT_EQ( 555u, record.items[ 1 ] );
    }

    TEST( ProtocolWriter, UnitsThatDoNotFitWriteNothing )
    {
        // OptionalRecord present: 1 + 16 bits; 12 bits of room take the bit and the first 8-bit unit only.
        OptionalRecord record = makeZeroed< OptionalRecord >();
        record.hasValue = true;
        record.value = 0xFFFFu;
        record.after = 0xFFu;
        uint8_t buffer[ 3 ] = { 0u, 0u, 0u };
        BitWriteStream stream;
        stream.openBits( buffer, 12u );
        protocol::writeMessageToBitStream( &stream, &record, &OptionalRecordDescription );
        // The position reports the full 12 bits of room as used. Bits 9 to 11 stay zero, so the
        // second unit wrote nothing at all.
        EXPECT_TRUE( stream.hasOverflow() );
        EXPECT_EQ( 12u, stream.getBitPosition() );
        EXPECT_EQ( 0xFFu, buffer[ 0 ] );
        EXPECT_EQ( 0x80u, buffer[ 1 ] );
        EXPECT_EQ( 0x00u, buffer[ 2 ] );
    }

    TEST( ProtocolWriter, CountAboveTheCapacityIsRefused )
    {
        RepeatedRecord record = makeZeroed< RepeatedRecord >();
        // A count of 5 is one above the capacity of 4.
        record.count = 5u;
        record.after = 1u;
        std::vector< uint8_t > buffer( 64u, 0u );
        BitWriteStream stream;
        stream.open( buffer.data(), buffer.size() );
        protocol::writeMessageToBitStream( &stream, &record, &RepeatedRecordDescription );
        EXPECT_TRUE( stream.hasOverflow() );
        // computeMessageBitSize reports the same refusal with its InvalidMessageBitSize result.
        EXPECT_EQ( protocol::InvalidMessageBitSize,
                   protocol::computeMessageBitSize( &record, &RepeatedRecordDescription ) );

        // The same inside a nested record.
        MixedRecord mixed = makeZeroed< MixedRecord >();
        mixed.gameCount = 1u;
        // The limit is enforced inside a nested record as well: 3 players against a capacity of 2.
        mixed.games[ 0 ].playerCount = 3u;
        stream.open( buffer.data(), buffer.size() );
        protocol::writeMessageToBitStream( &stream, &mixed, &MixedRecordDescription );
        EXPECT_TRUE( stream.hasOverflow() );
        EXPECT_EQ( protocol::InvalidMessageBitSize,
                   protocol::computeMessageBitSize( &mixed, &MixedRecordDescription ) );
    }

    TEST( ProtocolValueCheck, ReportsTheFirstProblem )
    {
        struct Case
        {
            const char* pExpected;
            void ( *change )( MixedRecord* pRecord );
        };
        // Each case changes one thing in a valid record. The verdict is true only when no trace
        // line is expected.
        const Case cases[] = {
            { "", []( MixedRecord* ) {} },
            { "[message] Could not write a repeated field of length 5, because the max allowed length is 4\n",
              []( MixedRecord* pRecord ) { pRecord->itemCount = 5u; } },
            { "[message] The enum value 3 is not valid ! for enum type 'TestColor'\n",
              []( MixedRecord* pRecord ) { pRecord->color = TestColor( 3 ); } },
            { "[message] The enum value 61 is not valid ! for enum type 'TestTicks'\n",
              []( MixedRecord* pRecord ) { pRecord->ticks = TestTicks( 61 ); } },
            { "[message] Could not quantize the sint value 512 into 10 bits, because the max allowed value is 511 and "
              "min "
              "is -512\n",
              []( MixedRecord* pRecord ) { pRecord->offset = 512; } },
            { "[message] Could not quantize the sint value -513 into 10 bits, because the max allowed value is 511 and "
              "min "
              "is -512\n",
              []( MixedRecord* pRecord ) { pRecord->offset = -513; } },
            { "[message] Could not quantize the uint value 1048576 into 20 bits, because the max allowed value is "
              "1048575\n",
              []( MixedRecord* pRecord ) { pRecord->level = 1u << 20u; } },
            { "[message] Could not write a repeated field of length 3, because the max allowed length is 2\n",
              []( MixedRecord* pRecord )
              {
                  pRecord->gameCount = 1u;
                  pRecord->games[ 0 ].playerCount = 3u;
              } },
            { "[message] Could not write a repeated field of length 13, because the max allowed length is 12\n",
              []( MixedRecord* pRecord )
              {
                  // This case reaches two levels down: game 1, player 0, with 13 provider bytes
                  // against 12.
                  pRecord->gameCount = 2u;
                  pRecord->games[ 1 ].playerCount = 1u;
                  pRecord->games[ 1 ].players[ 0 ].providerDataCount = 13u;
              } },
            // Values at the edges of their ranges pass.
            { "",
              []( MixedRecord* pRecord )
              {
                  pRecord->offset = -512;
                  pRecord->level = ( 1u << 20u ) - 1u;
                  pRecord->itemCount = 4u;
                  pRecord->color = TestColor_Blue;
              } },
        };
        for( const Case& testCase : cases )
        {
            MixedRecord record = makeZeroed< MixedRecord >();
            // Every case sets ticks to a named value first, so only the change under test can make
            // the check fail.
            record.ticks = TestTicks_30;
            testCase.change( &record );
            std::string output;
            EXPECT_EQ( *testCase.pExpected == '\0', checkCapturing( record, &MixedRecordDescription, &output ) );
            EXPECT_EQ( testCase.pExpected, output );
        }
    }

    TEST( ProtocolValueCheck, QuantizedEdgeWidths )
    {
        QuantizedRecord record = makeZeroed< QuantizedRecord >();
        // One signed bit covers only -1 and 0. 33 signed bits reach down to -2^32, and 64 bits
        // take every unsigned value.
        record.tiny1 = -1;
        record.wide33 = -( int64_t( 1 ) << 32 );
        record.full64 = ~uint64_t( 0u );
        std::string output;
        EXPECT_TRUE( checkCapturing( record, &QuantizedRecordDescription, &output ) );
        record.tiny1 = 1;
        EXPECT_FALSE( checkCapturing( record, &QuantizedRecordDescription, &output ) );
        EXPECT_EQ(
            "[message] Could not quantize the sint value 1 into 1 bits, because the max allowed value is 0 and min is "
            "-1\n",
            output );
    }

    TEST( ProtocolRoundTrip, RandomMixedRecords )
    {
        // The fixed seed repeats the same 300 records on every run, so a failing round can be
        // reproduced.
        std::mt19937 random( 4113u );
        for( int round = 0; round < 300; ++round )
        {
            const MixedRecord record = makeRandomMixedRecord( &random );

            std::string output;
            ASSERT_TRUE( checkCapturing( record, &MixedRecordDescription, &output ) ) << output;
            uint64_t bitCount = 0u;
            const std::vector< uint8_t > bytes = writeToBytes( &record, &MixedRecordDescription, &bitCount );
            // The predicted size must match the bits actually written, and the read must consume
            // exactly those bits.
            ASSERT_EQ( bitCount, protocol::computeMessageBitSize( &record, &MixedRecordDescription ) );

            const WireBytes wire( bytes, bitCount );
            BitReadStream stream = wire.open();
            MixedRecord readBack = makeZeroed< MixedRecord >();
            ASSERT_TRUE( protocol::readMessageFromBitStream( &readBack, &stream, &MixedRecordDescription ) );
            ASSERT_EQ( bitCount, stream.getBitPosition() );
            ASSERT_EQ( 0, memcmp( &record, &readBack, sizeof( record ) ) ) << "round " << round;
        }
    }

    // Random and mutated input: the reader must answer without touching memory outside the stream's bytes or the
    // record (the sanitizers watch), and a success must stay inside the stream.
    TEST( ProtocolReader, RandomInputNeverLeavesItsBuffers )
    {
        const ProtocolMessageTypeDescription* const descriptions[] = {
            &MixedRecordDescription,   &JoinGameDataDescription,    &TextRecordDescription,
            &VarUIntRecordDescription, &QuantizedRecordDescription, &RepeatedRecordDescription,
        };
        // The valid record fills several fields to their edges so that mutations land in count,
        // text, nested and optional paths. It has 4 items, the largest 32-bit sequence, a 12-byte
        // provider list two levels down, and both optional groups set.
        MixedRecord valid = makeZeroed< MixedRecord >();
        valid.itemCount = 4u;
        memcpy( valid.name, "valid name", 10u );
        valid.sequence = 0xFFFFFFFFu;
        valid.hasTag = true;
        memcpy( valid.tag, "abcdefg", 7u );
        valid.gameCount = 2u;
        valid.games[ 1 ].playerCount = 2u;
        valid.games[ 1 ].players[ 1 ].providerDataCount = 12u;
        valid.hasScalars = true;
        uint64_t validBits = 0u;
        const std::vector< uint8_t > validBytes = writeToBytes( &valid, &MixedRecordDescription, &validBits );

        const int32_t traceLevel = getTraceLevel();
        // The previous trace level is restored after the loop.
        setTraceLevel( TraceLevel_Fatal );  // thousands of failed reads would each trace a line
        std::mt19937 random( 20240613u );
        for( int round = 0; round < 20000; ++round )
        {
            std::vector< uint8_t > bytes;
            uint64_t bitCount = 0u;
            const ProtocolMessageTypeDescription* pDescription = descriptions[ random() % std::size( descriptions ) ];
            if( round % 2 == 0 )
            {
                bytes.resize( random() % 200u );
                for( uint8_t& byte : bytes )
                {
                    // Making about a quarter of the bytes 0xFF pushes counts past their
                    // capacities, sets presence bits and extends var-uints.
                    byte = uint8_t( random() % 4u == 0u ? 0xFFu : random() );
                }
                // Up to 7 bits are dropped from the last byte. An empty buffer has 0 bits.
                bitCount = bytes.size() * 8u - ( bytes.empty() ? 0u : random() % 8u );
            }
            else
            {
                pDescription = &MixedRecordDescription;
                bytes = validBytes;
                // Zero to three single-bit flips are applied to the valid encoding.
                for( uint32_t flips = random() % 4u; flips-- > 0u; )
                {
                    bytes[ random() % bytes.size() ] ^= uint8_t( 1u << ( random() % 8u ) );
                }
                // In about a third of these rounds the stream is cut to a random shorter bit
                // count. The bytes are then trimmed to just cover it, so WireBytes keeps no spare
                // bytes.
                bitCount = validBits - ( random() % 3u == 0u ? random() % validBits : 0u );
                bytes.resize( ( bitCount + 7u ) / 8u );
            }
            const WireBytes wire( bytes, bitCount );
            BitReadStream stream = wire.open();
            // The record is exactly cppTypeSize bytes and zero-filled, so a write past its end
            // leaves the allocation.
            std::unique_ptr< uint8_t[] > pRecord( new uint8_t[ pDescription->cppTypeSize ]() );
            const bool result = protocol::readMessageFromBitStream( pRecord.get(), &stream, pDescription );
            // Whatever the verdict, the reader never reports more bits than the stream holds.
            ASSERT_LE( stream.getBitPosition(), bitCount );
            if( result )
            {
                ASSERT_FALSE( stream.hasOverflow() );
            }
        }
        setTraceLevel( traceLevel );
    }
}
