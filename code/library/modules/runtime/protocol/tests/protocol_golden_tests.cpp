// The codec against bit patterns made by an independent packer (tests/data/make_golden_bits.py).
#include "protocol/sources/global/protocol_message_codec.h"

#include "protocol_testsupport/sources/global/test_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        // One line of the golden file: the exact number of bits, and the bytes that hold them.
        struct GoldenBits
        {
            uint64_t bitCount;
            std::vector< uint8_t > bytes;
        };

        // Reads QUOR_TEST_DATA_DIR/golden_bits.txt, where each line holds a name, a bit count and
        // a hex string separated by whitespace. An unset variable, or a file that cannot be
        // opened, gives an empty map, so every lookup fails and EveryCaseIsTested's ASSERT_FALSE
        // fails. A repeated name keeps its last line.
        std::map< std::string, GoldenBits > loadGoldenBits()
        {
            std::map< std::string, GoldenBits > cases;
            const char* pDirectory = getenv( "QUOR_TEST_DATA_DIR" );
            if( pDirectory == nullptr )
            {
                ADD_FAILURE() << "QUOR_TEST_DATA_DIR is not set";
                return cases;
            }
            std::ifstream file( std::string( pDirectory ) + "/golden_bits.txt" );
            std::string line;
            while( std::getline( file, line ) )
            {
                std::istringstream fields( line );
                std::string name;
                std::string hex;
                GoldenBits bits;
                fields >> name >> bits.bitCount >> hex;
                // A hex string of "-" gives no bytes. Otherwise digits are taken in pairs, so
                // "0a1b" gives 0x0A and 0x1B, and an odd last digit is dropped by the index + 1
                // check.
                for( size_t index = 0u; hex != "-" && index + 1u < hex.size(); index += 2u )
                {
                    bits.bytes.push_back( uint8_t( std::stoul( hex.substr( index, 2u ), nullptr, 16 ) ) );
                }
                cases[ name ] = bits;
            }
            return cases;
        }

        // Function-local static: the file is parsed once, on the first call, and every test shares
        // the result.
        const std::map< std::string, GoldenBits >& getGoldenBits()
        {
            static const std::map< std::string, GoldenBits > s_cases = loadGoldenBits();
            return s_cases;
        }

        // Records start from all-zero bytes, so that padding compares equal after a read into a zeroed record.
        template< typename Record, typename Fill >
        std::vector< uint8_t > makeRecord( Fill fill )
        {
            Record record;
            memset( static_cast< void* >( &record ), 0, sizeof( record ) );
            fill( record );
            std::vector< uint8_t > bytes( sizeof( record ) );
            memcpy( bytes.data(), &record, sizeof( record ) );
            return bytes;
        }

        // A case pairs a name from the golden file with a message description and the raw record
        // bytes the codec writes from.
        struct GoldenCase
        {
            const char* pName;
            const ProtocolMessageTypeDescription* pDescription;
            std::vector< uint8_t > record;
            // Left empty when the read must give back exactly record.
            std::vector< uint8_t > readBack;  // what a read gives when it differs from the record
            // When non-zero, this many bits of prefixBits are written before the message, so the
            // message starts at an unaligned bit.
            uint32_t prefixBitCount = 0u;
            uint64_t prefixBits = 0u;
        };

        void fillScalars( ScalarRecord& record )
        {
            record.flag = true;
            record.ratio = 1.0f;
            record.s8 = -2;
            record.u8 = 0xABu;
            record.s16 = -300;
            record.u16 = 0x1234u;
            record.s32 = -70000;
            record.u32 = 0xDEADBEEFu;
            record.s64 = -5;
            record.u64 = 0x0102030405060708ull;
        }

        void fillText( TextRecord& record, const char* pText, size_t length )
        {
            memcpy( record.text, pText, length );
            record.after = 0x11u;
        }

        void fillQuantized( QuantizedRecord& record, int8_t small4, int8_t tiny1, int64_t wide33, uint8_t level6,
                            uint64_t full64 )
        {
            record.small4 = small4;
            record.tiny1 = tiny1;
            record.wide33 = wide33;
            record.level6 = level6;
            record.full64 = full64;
        }

        std::vector< GoldenCase > makeGoldenCases()
        {
            std::vector< GoldenCase > cases;
            // The record's bytes are handed to the codec as they are, through record.data() in the
            // tests below.
            cases.push_back( { "scalars", &ScalarRecordDescription, makeRecord< ScalarRecord >( fillScalars ), {} } );
            // A bool byte of 2 travels as 1 and reads back as 1.
            const std::vector< uint8_t > boolTwo = makeRecord< ScalarRecord >(
                []( ScalarRecord& record )
                {
                    fillScalars( record );
                    const uint8_t two = 2u;
                    memcpy( &record.flag, &two, 1u );
                } );
            cases.push_back(
                { "scalars_bool_two", &ScalarRecordDescription, boolTwo, makeRecord< ScalarRecord >( fillScalars ) } );
            // The no-op fill leaves every member zero.
            cases.push_back( { "scalars_zero",
                               &ScalarRecordDescription,
                               makeRecord< ScalarRecord >( []( ScalarRecord& ) {} ),
                               {} } );
            // Writes 3 bits of value 0x5 first, so the message starts at bit 3. The message's size
            // is then the golden count minus 3.
            cases.push_back( { "scalars_from_bit3",
                               &ScalarRecordDescription,
                               makeRecord< ScalarRecord >( fillScalars ),
                               {},
                               3u,
                               0x5u } );

            cases.push_back( { "optional_present",
                               &OptionalRecordDescription,
                               makeRecord< OptionalRecord >(
                                   []( OptionalRecord& record )
                                   {
                                       record.hasValue = true;
                                       record.value = 0xBEEFu;
                                       record.after = 0x5Au;
                                   } ),
                               {} } );
            // hasValue and value stay zero; only after is set.
            cases.push_back( { "optional_absent",
                               &OptionalRecordDescription,
                               makeRecord< OptionalRecord >( []( OptionalRecord& record ) { record.after = 0x5Au; } ),
                               {} } );

            // Sets the count from the number of values and copies them into the fixed array, which
            // must hold that many elements.
            auto repeated = []( std::vector< uint16_t > values )
            {
                return makeRecord< RepeatedRecord >(
                    [ & ]( RepeatedRecord& record )
                    {
                        record.count = uint32_t( values.size() );
                        std::copy( values.begin(), values.end(), record.values );
                        record.after = 0x77u;
                    } );
            };
            cases.push_back( { "repeated_empty", &RepeatedRecordDescription, repeated( {} ), {} } );
            cases.push_back(
                { "repeated_three", &RepeatedRecordDescription, repeated( { 1u, 0x8000u, 0xFFFFu } ), {} } );
            cases.push_back( { "repeated_full", &RepeatedRecordDescription, repeated( { 10u, 20u, 30u, 40u } ), {} } );

            const std::string thirtyOne( 31u, 'a' );
            const std::string forty = "0123456789012345678901234567890123456789";
            cases.push_back( { "text_empty",
                               &TextRecordDescription,
                               makeRecord< TextRecord >( []( TextRecord& record ) { fillText( record, "", 0u ); } ),
                               {} } );
            cases.push_back(
                { "text_hello",
                  &TextRecordDescription,
                  makeRecord< TextRecord >( []( TextRecord& record ) { fillText( record, "hello", 5u ); } ),
                  {} } );
            cases.push_back( { "text_31",
                               &TextRecordDescription,
                               makeRecord< TextRecord >( [ & ]( TextRecord& record )
                                                         { fillText( record, thirtyOne.data(), 31u ); } ),
                               {} } );
            // All 32 bytes are characters: 31 of them travel, and the read ends the text at index 31.
            cases.push_back(
                { "text_40_cut", &TextRecordDescription,
                  makeRecord< TextRecord >( [ & ]( TextRecord& record ) { fillText( record, forty.data(), 32u ); } ),
                  makeRecord< TextRecord >( [ & ]( TextRecord& record )
                                            { fillText( record, forty.data(), 31u ); } ) } );

            auto enums = []( TestColor color, TestTicks ticks )
            {
                return makeRecord< EnumRecord >(
                    [ & ]( EnumRecord& record )
                    {
                        record.color = color;
                        record.ticks = ticks;
                    } );
            };
            cases.push_back( { "enum_blue_60", &EnumRecordDescription, enums( TestColor_Blue, TestTicks_60 ), {} } );
            cases.push_back( { "enum_red_10", &EnumRecordDescription, enums( TestColor_Red, TestTicks_10 ), {} } );
            // The same record is used with UnfilledEnumRecordDescription, and reading the bits
            // back gives Red and ticks 0 instead of Blue and 60.
            cases.push_back( { "enum_unfilled", &UnfilledEnumRecordDescription, enums( TestColor_Blue, TestTicks_60 ),
                               enums( TestColor_Red, TestTicks( 0 ) ) } );

            auto quantized = []( int8_t small4, int8_t tiny1, int64_t wide33, uint8_t level6, uint64_t full64 )
            {
                return makeRecord< QuantizedRecord >(
                    [ & ]( QuantizedRecord& record )
                    { fillQuantized( record, small4, tiny1, wide33, level6, full64 ); } );
            };
            cases.push_back( { "quantized_in_range",
                               &QuantizedRecordDescription,
                               quantized( -8, -1, -5, 63u, 0xFEDCBA9876543210ull ),
                               {} } );
            cases.push_back(
                { "quantized_more", &QuantizedRecordDescription, quantized( 7, 0, 0xFFFFFFFFll, 0u, 0u ), {} } );
            cases.push_back( { "quantized_minus_one",
                               &QuantizedRecordDescription,
                               quantized( -1, -1, -( 1ll << 32 ), 1u, 1u ),
                               {} } );
            // Values outside the fields' ranges: writing 9 and 64 reads back as 1 and 0, so
            // readBack differs in small4 and level6.
            cases.push_back( { "quantized_cut", &QuantizedRecordDescription, quantized( 9, -1, 0, 64u, 0u ),
                               quantized( 1, -1, 0, 0u, 0u ) } );

            // The values sit on both sides of 2^7, 2^14 and 2^28, and at UINT32_MAX.
            for( const char* pName :
                 { "varuint_0", "varuint_127", "varuint_128", "varuint_300", "varuint_16383", "varuint_16384",
                   "varuint_268435455", "varuint_268435456", "varuint_4294967295" } )
            {
                // The number follows the prefix in the name; for example, "varuint_300" gives 300.
                const uint32_t value = uint32_t( std::stoul( pName + strlen( "varuint_" ) ) );
                cases.push_back(
                    { pName,
                      &VarUIntRecordDescription,
                      makeRecord< VarUIntRecord >( [ & ]( VarUIntRecord& record ) { record.value = value; } ),
                      {} } );
            }

            cases.push_back( { "arrays",
                               &ArrayRecordDescription,
                               makeRecord< ArrayRecord >(
                                   []( ArrayRecord& record )
                                   {
                                       record.moveVector = { 1.0f, -2.5f, 0.125f };
                                       record.position[ 0 ] = 3.0f;
                                       record.position[ 1 ] = 1e-3f;
                                       // Negative zero, so the sign bit of a zero float must
                                       // travel.
                                       record.position[ 2 ] = -0.0f;
                                   } ),
                               {} } );

            // Two players: the second has 12 provider values and isValid false, and the first has
            // 3 values and isValid true.
            cases.push_back( { "join_game_data",
                               &JoinGameDataDescription,
                               makeRecord< JoinGameData >(
                                   []( JoinGameData& record )
                                   {
                                       record.machineId = 0xC0FFEE01u;
                                       record.playerCount = 2u;
                                       record.players[ 0 ].providerDataCount = 3u;
                                       record.players[ 0 ].providerData[ 0 ] = 1u;
                                       record.players[ 0 ].providerData[ 1 ] = 2u;
                                       record.players[ 0 ].providerData[ 2 ] = 3u;
                                       record.players[ 0 ].isValid = true;
                                       record.players[ 1 ].providerDataCount = 12u;
                                       for( uint8_t index = 0u; index < 12u; ++index )
                                       {
                                           record.players[ 1 ].providerData[ index ] = index;
                                       }
                                   } ),
                               {} } );
            cases.push_back( { "join_game_data_no_players",
                               &JoinGameDataDescription,
                               makeRecord< JoinGameData >( []( JoinGameData& record ) { record.machineId = 7u; } ),
                               {} } );
            return cases;
        }

        // Found by argument-dependent lookup in GoldenCase's namespace, so gtest prints the case
        // name instead of the raw bytes.
        void PrintTo( const GoldenCase& golden, std::ostream* pOutput )
        {
            *pOutput << golden.pName;
        }

        class ProtocolGolden : public testing::TestWithParam< GoldenCase >
        {
        };

        // The name becomes the test name suffix, so each pName must be unique and made of letters,
        // digits and underscores only.
        std::string getCaseName( const testing::TestParamInfo< GoldenCase >& info )
        {
            return info.param.pName;
        }
    }

    TEST_P( ProtocolGolden, WritesTheExpectedBits )
    {
        const GoldenCase& golden = GetParam();
        const auto found = getGoldenBits().find( golden.pName );
        ASSERT_NE( found, getGoldenBits().end() ) << "no golden bits for " << golden.pName;
        const GoldenBits& expected = found->second;

        // The buffer has exactly the golden byte count and starts zeroed, so any bit the codec
        // does not set compares as 0.
        std::vector< uint8_t > buffer( expected.bytes.size(), 0u );
        BitWriteStream writer;
        // The bit limit is set to the golden count, so even one extra bit would set the overflow
        // flag.
        writer.openBits( buffer.data(), expected.bitCount );
        writer.writeBits( golden.prefixBits, golden.prefixBitCount );
        protocol::writeMessageToBitStream( &writer, golden.record.data(), golden.pDescription );
        EXPECT_FALSE( writer.hasOverflow() );
        EXPECT_EQ( expected.bitCount, writer.getBitPosition() );
        EXPECT_EQ( expected.bytes, buffer );
        // The computed size leaves out the prefix, which is not part of the message.
        EXPECT_EQ( expected.bitCount - golden.prefixBitCount,
                   protocol::computeMessageBitSize( golden.record.data(), golden.pDescription ) );

        // One bit less does not fit.
        if( expected.bitCount != 0u )
        {
            // The buffer is reused with a limit one bit short. The write must overflow and stop
            // with the position at the limit, not past it.
            writer.openBits( buffer.data(), expected.bitCount - 1u );
            writer.writeBits( golden.prefixBits, golden.prefixBitCount );
            protocol::writeMessageToBitStream( &writer, golden.record.data(), golden.pDescription );
            EXPECT_TRUE( writer.hasOverflow() );
            EXPECT_EQ( expected.bitCount - 1u, writer.getBitPosition() );
        }
    }

    TEST_P( ProtocolGolden, ReadsTheRecordBack )
    {
        const GoldenCase& golden = GetParam();
        const auto found = getGoldenBits().find( golden.pName );
        ASSERT_NE( found, getGoldenBits().end() );
        const GoldenBits& expected = found->second;

        // The exact bytes on the heap: a read beyond them would be caught.
        std::vector< uint8_t > bytes = expected.bytes;
        // Zeroed like makeRecord's records, so padding compares equal after the read.
        std::vector< uint8_t > record( golden.record.size(), 0u );
        BitReadStream reader;
        reader.openBits( bytes.data(), expected.bitCount );
        // The prefix must read back unchanged before the message starts at the same bit as when it
        // was written.
        EXPECT_EQ( golden.prefixBits, reader.readBits( golden.prefixBitCount ) );
        EXPECT_TRUE( protocol::readMessageFromBitStream( record.data(), &reader, golden.pDescription ) );
        EXPECT_EQ( expected.bitCount, reader.getBitPosition() );
        // An empty readBack means the read must give back exactly the record that was written.
        EXPECT_EQ( golden.readBack.empty() ? golden.record : golden.readBack, record );
    }

    TEST_P( ProtocolGolden, EveryTruncationFails )
    {
        const GoldenCase& golden = GetParam();
        const auto found = getGoldenBits().find( golden.pName );
        ASSERT_NE( found, getGoldenBits().end() );
        const GoldenBits& expected = found->second;

        // Every length from the end of the prefix to one bit short of the message is tried.
        for( uint64_t bitCount = golden.prefixBitCount; bitCount < expected.bitCount; ++bitCount )
        {
            // Only the bytes that the shortened length touches are copied: 13 bits give (13 + 7) /
            // 8 = 2 bytes.
            std::vector< uint8_t > bytes( expected.bytes.begin(), expected.bytes.begin() + ( bitCount + 7u ) / 8u );
            std::vector< uint8_t > record( golden.record.size(), 0u );
            BitReadStream reader;
            reader.openBits( bytes.data(), bitCount );
            reader.readBits( golden.prefixBitCount );
            // Stdout is captured so the codec's message about reading past the end can be checked;
            // the text must end with it.
            testing::internal::CaptureStdout();
            const bool result = protocol::readMessageFromBitStream( record.data(), &reader, golden.pDescription );
            const std::string output = testing::internal::GetCapturedStdout();
            EXPECT_FALSE( result ) << bitCount << " bits";
            EXPECT_TRUE( output.ends_with( "Reading after end of Message\n" ) ) << output;
        }
    }

    // makeGoldenCases runs here, at registration, giving one instance of each test per case.
    INSTANTIATE_TEST_SUITE_P( Cases, ProtocolGolden, testing::ValuesIn( makeGoldenCases() ), getCaseName );

    // Checks the other direction: every line in the golden file has a case, so no golden line goes
    // unused.
    TEST( ProtocolGoldenFile, EveryCaseIsTested )
    {
        const std::vector< GoldenCase > cases = makeGoldenCases();
        ASSERT_FALSE( getGoldenBits().empty() );
        for( const auto& entry : getGoldenBits() )
        {
            const std::string& name = entry.first;
            const bool tested = std::any_of( cases.begin(), cases.end(),
                                             [ & ]( const GoldenCase& golden ) { return name == golden.pName; } );
            EXPECT_TRUE( tested ) << name;
        }
    }
}
