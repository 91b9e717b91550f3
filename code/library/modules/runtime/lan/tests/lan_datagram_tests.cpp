/*
 * Tests the LAN datagram codec. Each protocol and game message is encoded and compared byte for
 * byte with reference datagrams from a golden file, then read back through LanSystem::readDatagram
 * and encoded again. Malformed, truncated, random and flooded inputs must be refused with set
 * errors and trace lines. All tests but the two LanProtocolTest cases share the pool of
 * LanPoolFixture, and each allocation or successful read is paired with freeMessage so the closing
 * getInUseCount checks hold. buildProtocolCases supplies the records and readGoldenDatagrams the
 * expected bytes, both keyed by the same case names.
 */
#include "lan_test_support.h"

#include "base/sources/global/trace.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace quor
{
    namespace
    {
        using test::Loopback;
        const NetworkAddress Sender = { Loopback, 40000u };

        // Each line of the golden file holds a name, a byte count and a hex string; the hex is
        // decoded two characters at a time and its length checked against the count.
        std::map< std::string, std::vector< uint8_t > > readGoldenDatagrams()
        {
            std::map< std::string, std::vector< uint8_t > > result;
            const char* pFolder = getenv( "QUOR_TEST_DATA_DIR" );
            // A missing variable fails the test and returns an empty map, so the later golden.at
            // lookups throw instead of comparing.
            EXPECT_NE( pFolder, nullptr );
            if( pFolder == nullptr )
            {
                return result;
            }
            // If the file cannot be opened, the first getline fails and the map stays empty.
            std::ifstream file( std::string( pFolder ) + "/lan_golden.txt" );
            std::string line;
            while( std::getline( file, line ) )
            {
                std::istringstream fields( line );
                std::string name;
                size_t size = 0u;
                std::string hex;
                fields >> name >> size >> hex;
                std::vector< uint8_t > bytes;
                // The loop needs two characters per byte, so an odd trailing digit is dropped:
                // "abc" yields the single byte 0xab.
                for( size_t i = 0u; i + 1u < hex.size(); i += 2u )
                {
                    bytes.push_back( uint8_t( std::stoul( hex.substr( i, 2u ), nullptr, 16 ) ) );
                }
                // The name is streamed into the failure so a bad line can be found in the file.
                EXPECT_EQ( bytes.size(), size ) << name;
                result[ name ] = bytes;
            }
            return result;
        }

        // Builds a valid player id from an IPv4 address, a port and a user handle.
        LanPlayerId makeId( uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port, uint32_t handle )
        {
            return LanPlayerId::make( NetworkAddress{ makeIp4Address( a, b, c, d ), port }, handle );
        }

        // The same messages as lan_golden.py builds.
        std::map< std::string, LanProtocolMessage > buildProtocolCases()
        {
            // Keys must match the golden file's names; the first test asserts 11 cases and exactly
            // one golden record for each.
            std::map< std::string, LanProtocolMessage > cases;
            cases[ "ping" ] = makeLanProtocolMessage( LanProtocolMessageType_Ping );
            cases[ "close_session" ] = makeLanProtocolMessage( LanProtocolMessageType_CloseSession );

            LanProtocolMessage ack = makeLanProtocolMessage( LanProtocolMessageType_SessionDataAck );
            ack.sessionDataAck.sessionStateId = 0x01020304u;
            cases[ "session_data_ack" ] = ack;

            LanProtocolMessage search = makeLanProtocolMessage( LanProtocolMessageType_SearchRequest );
            search.searchRequest.responsePort = 16365u;
            cases[ "search_request" ] = search;

            LanProtocolMessage response = makeLanProtocolMessage( LanProtocolMessageType_SearchResponse );
            response.searchResponse.serverId = 0xDEADBEEFu;
            test::copyText( response.searchResponse.serverName, 128u, "Servername" );
            response.searchResponse.maxSlots = 4u;
            response.searchResponse.freeSlots = 3u;
            response.searchResponse.gameParameters = test::makeTestGameParameters();
            cases[ "search_response" ] = response;

            LanProtocolMessage join = makeLanProtocolMessage( LanProtocolMessageType_JoinRequest );
            join.joinRequest.serverId = 0xCAFEBABEu;
            join.joinRequest.playerCount = 2u;
            test::copyText( join.joinRequest.players[ 0 ].name, 32u, "Alice" );
            join.joinRequest.players[ 0 ].localPlayerHandle = 0x101u;
            test::copyText( join.joinRequest.players[ 1 ].name, 32u, "Bob" );
            join.joinRequest.players[ 1 ].localPlayerHandle = 0x202u;
            cases[ "join_request" ] = join;

            LanProtocolMessage accepted = makeLanProtocolMessage( LanProtocolMessageType_JoinResponse );
            accepted.joinResponse.result = LanProtocolJoinResponseResult_Accepted;
            accepted.joinResponse.playerCount = 1u;
            accepted.joinResponse.players[ 0 ] = makeId( 127, 0, 0, 1, 16365u, 0x101u );
            cases[ "join_response" ] = accepted;

            LanProtocolMessage full = makeLanProtocolMessage( LanProtocolMessageType_JoinResponse );
            full.joinResponse.result = LanProtocolJoinResponseResult_Full;
            // A refused join sets only its result and no players.
            cases[ "join_response_full" ] = full;

            LanProtocolMessage leave = makeLanProtocolMessage( LanProtocolMessageType_LeaveRequest );
            leave.leaveRequest.playerCount = 2u;
            leave.leaveRequest.players[ 0 ] = makeId( 127, 0, 0, 1, 40000u, 0x202u );
            leave.leaveRequest.players[ 1 ] = LanPlayerId::makeInvalid();
            cases[ "leave_request" ] = leave;

            LanProtocolMessage fullData = makeLanProtocolMessage( LanProtocolMessageType_SessionData );
            fullData.sessionData.sessionStateId = 5u;
            fullData.sessionData.slotCount = 4u;
            fullData.sessionData.playerCount = 4u;
            // Reads back as 255, and the dump prints it as HostIndex: 255.
            fullData.sessionData.hostPlayerIndex = LanNoHostPlayerIndex;
            fullData.sessionData.playerInfoCount = 4u;
            for( uint32_t i = 0u; i < 4u; ++i )
            {
                // Each display name is 127 copies of one letter, 'A' for slot 0 up to 'D' for slot
                // 3, so the 128-byte field is full up to its terminator.
                test::copyText( fullData.sessionData.players[ i ].displayName, 128u, std::string( 127u, char( 'A' + i ) ) );
                fullData.sessionData.players[ i ].playerId =
                    makeId( 10, 0, 0, uint8_t( i + 1u ), uint16_t( 16365u + i ), 0x100u + i );
            }
            fullData.sessionData.gameParameters = test::makeTestGameParameters();
            cases[ "session_data_full" ] = fullData;

            // Only slots 0 and 2 are filled; slots 1 and 3 stay as makeLanProtocolMessage left
            // them and are dumped as empty slots.
            LanProtocolMessage mixed = makeLanProtocolMessage( LanProtocolMessageType_SessionData );
            mixed.sessionData.sessionStateId = 9u;
            mixed.sessionData.slotCount = 4u;
            mixed.sessionData.playerCount = 2u;
            mixed.sessionData.hostPlayerIndex = LanNoHostPlayerIndex;
            mixed.sessionData.playerInfoCount = 4u;
            test::copyText( mixed.sessionData.players[ 0 ].displayName, 128u, "Host" );
            mixed.sessionData.players[ 0 ].playerId = makeId( 127, 0, 0, 1, 16365u, 1u );
            test::copyText( mixed.sessionData.players[ 2 ].displayName, 128u, "Guest" );
            mixed.sessionData.players[ 2 ].playerId = makeId( 127, 0, 0, 1, 40001u, 2u );
            mixed.sessionData.gameParameters = test::makeTestGameParameters();
            cases[ "session_data_mixed" ] = mixed;
            return cases;
        }

        // Byte i is i mod 251, so byte 251 is 0 again and byte 2047 is 2047 - 8 * 251 = 39.
        std::vector< uint8_t > makeGamePayload( size_t size )
        {
            std::vector< uint8_t > payload( size );
            for( size_t i = 0u; i < size; ++i )
            {
                payload[ i ] = uint8_t( i % 251u );
            }
            return payload;
        }

        using LanDatagramTest = test::LanPoolFixture;
    }

    // Each case is encoded and compared with its golden bytes, then the golden bytes are read back
    // and encoded again.
    TEST_F( LanDatagramTest, ProtocolMessagesMatchTheReferenceEncoder )
    {
        const auto golden = readGoldenDatagrams();
        const auto cases = buildProtocolCases();
        ASSERT_EQ( cases.size(), 11u );
        for( const auto& [ name, record ] : cases )
        {
            ASSERT_EQ( golden.count( name ), 1u ) << name;
            // Protocol messages are allocated with size 0; the read-back message reports
            // LanProtocolBodySize instead.
            LanMessage* pMessage = LanSystem::allocateMessage( &pool, LanMessageKind_Protocol, 0u );
            ASSERT_NE( pMessage, nullptr );
            *pMessage->pProtocol = record;
            EXPECT_EQ( test::writeDatagramBytes( *pMessage ), golden.at( name ) ) << name;
            LanSystem::freeMessage( &pool, pMessage );

            // Reading the reference bytes gives back a record that writes the same bytes: every field the wire
            // carries. (Comparing the records' memory would also compare padding bytes, which nothing keeps.)
            const std::vector< uint8_t >& bytes = golden.at( name );
            const Result< LanMessage* > read = LanSystem::readDatagram( &pool, bytes.data(), bytes.size(), Sender );
            ASSERT_EQ( read.error, ErrorId_Ok ) << name;
            EXPECT_EQ( read.value->kind, uint32_t( LanMessageKind_Protocol ) );
            EXPECT_EQ( read.value->size, LanProtocolBodySize );
            EXPECT_TRUE( isNetworkAddressEqual( read.value->address, Sender ) );
            EXPECT_EQ( read.value->pProtocol->type, record.type ) << name;
            EXPECT_EQ( test::writeDatagramBytes( *read.value ), bytes ) << name;
            LanSystem::freeMessage( &pool, read.value );
        }
        // Absolute lengths are checked as well, so the comparison does not rest on the golden file
        // alone.
        EXPECT_EQ( golden.at( "ping" ).size(), 3u );
        EXPECT_EQ( golden.at( "session_data_ack" ).size(), 7u );
        EXPECT_EQ( golden.at( "session_data_full" ).size(), 584u );
        // Every allocation and every successful read above was freed.
        EXPECT_EQ( pool.getInUseCount(), 0u );
    }

    TEST_F( LanDatagramTest, GameMessagesMatchTheReferenceEncoder )
    {
        const auto golden = readGoldenDatagrams();
        const std::pair< const char*, std::vector< uint8_t > > cases[] = {
            { "game_small", { 'h', 'e', 'l', 'l', 'o' } },
            { "game_max", makeGamePayload( 2048u ) },
        };
        for( const auto& [ name, payload ] : cases )
        {
            // The payload size goes in as a 16-bit length; 2048 fits.
            LanMessage* pMessage = LanSystem::allocateMessage( &pool, LanMessageKind_Game, uint16_t( payload.size() ) );
            ASSERT_NE( pMessage, nullptr );
            memcpy( pMessage->pPayload, payload.data(), payload.size() );
            EXPECT_EQ( test::writeDatagramBytes( *pMessage ), golden.at( name ) ) << name;
            LanSystem::freeMessage( &pool, pMessage );

            const std::vector< uint8_t >& bytes = golden.at( name );
            const Result< LanMessage* > read = LanSystem::readDatagram( &pool, bytes.data(), bytes.size(), Sender );
            ASSERT_EQ( read.error, ErrorId_Ok );
            ASSERT_EQ( read.value->size, payload.size() );
            EXPECT_EQ( memcmp( read.value->pPayload, payload.data(), payload.size() ), 0 );
            LanSystem::freeMessage( &pool, read.value );
        }
        // 2048 payload bytes plus 3 header bytes: the kind byte and a big-endian 16-bit length, as
        // the malformed cases below show with {1, 0x08, 0x01} for length 2049.
        EXPECT_EQ( golden.at( "game_max" ).size(), 2051u );

        // Bytes after the payload are ignored.
        std::vector< uint8_t > longer = golden.at( "game_small" );
        // One extra byte past the declared 5-byte payload.
        longer.push_back( 0xeeu );
        const Result< LanMessage* > read = LanSystem::readDatagram( &pool, longer.data(), longer.size(), Sender );
        ASSERT_EQ( read.error, ErrorId_Ok );
        EXPECT_EQ( read.value->size, 5u );
        LanSystem::freeMessage( &pool, read.value );
    }

    // Each malformed datagram must give its error, a null value and its trace line, and leave no
    // message taken from the pool.
    TEST_F( LanDatagramTest, MalformedDatagramsAreRefusedWithTheirTraces )
    {
        std::vector< uint8_t > joinOfThree = readGoldenDatagrams().at( "join_request" );
        // The players count follows the kind byte, 4 type bits, 3 presence bits and 32 bits of serverId: bits 47 to
        // 62, so its value 2 shows as bit 2 of byte 7, and 3 sets bit 1 as well.
        ASSERT_EQ( joinOfThree[ 7 ], 0x04u );
        // Three players are refused as corrupt data even though the bits around the count are
        // intact.
        joinOfThree[ 7 ] |= 0x02u;

        struct Case
        {
            const char* pName;
            std::vector< uint8_t > bytes;
            ErrorId error;
            const char* pTrace;
        };
        // Kind 1, declared length 10, then 9 bytes of 0x55: 12 bytes in all, one payload byte
        // short.
        std::vector< uint8_t > shortGame = { 1u, 0u, 10u };
        shortGame.resize( 3u + 9u, 0x55u );
        // A kind byte with no length reads like length 0, and both get OutOfMemory with the
        // empty-message trace; {1, 0x08, 0x01} is 0x0801 = 2049, one above the limit.
        const Case cases[] = {
            { "length 10 with 9 payload bytes", shortGame, ErrorId_CorruptData,
              "[lan] Dropping bad packet from 127.0.0.1:40000\n" },
            { "length cut short", { 1u, 5u }, ErrorId_CorruptData, "[lan] Dropping bad packet from 127.0.0.1:40000\n" },
            { "length 0", { 1u, 0u, 0u }, ErrorId_OutOfMemory, "[lan] empty game messages makes no sense.\n" },
            { "kind byte alone", { 1u }, ErrorId_OutOfMemory, "[lan] empty game messages makes no sense.\n" },
            { "length 2049", { 1u, 0x08u, 0x01u }, ErrorId_OutOfMemory, "[lan] max messages size exceeded: 2049 > 2048.\n" },
            { "protocol cut after the type", { 0u, 0x10u }, ErrorId_CorruptData,
              "[lan] Corrupt protocol message received from 127.0.0.1:40000\n" },
            { "protocol kind byte alone", { 0u }, ErrorId_CorruptData,
              "[lan] Corrupt protocol message received from 127.0.0.1:40000\n" },
            { "join request of three players", joinOfThree, ErrorId_CorruptData,
              "[lan] Corrupt protocol message received from 127.0.0.1:40000\n" },
        };
        for( const Case& entry : cases )
        {
            // A new recorder for each case, so one case's trace cannot satisfy another's check.
            test::TraceRecorder recorder;
            const Result< LanMessage* > read =
                LanSystem::readDatagram( &pool, entry.bytes.data(), entry.bytes.size(), Sender );
            EXPECT_EQ( read.error, entry.error ) << entry.pName;
            EXPECT_EQ( read.value, nullptr ) << entry.pName;
            EXPECT_TRUE( recorder.contains( entry.pTrace ) ) << entry.pName;
            // Refused reads must not keep a message from the pool.
            EXPECT_EQ( pool.getInUseCount(), 0u ) << entry.pName;
        }
    }

    // A sender of broken datagrams writes each of its lines once per interval however long it goes on, the pool's
    // and the codec's included; the counts go out once the interval is over, naming the cause and the sender.
    TEST_F( LanDatagramTest, AFloodOfBrokenDatagramsWritesABoundedNumberOfLinesAndThenItsCounts )
    {
        // The same short game datagram as in the malformed cases: length 10 with 9 payload bytes.
        std::vector< uint8_t > truncated = { 1u, 0u, 10u };
        truncated.resize( 3u + 9u, 0x55u );
        // A valid header (a JoinRequest's type and presence bits) followed by bits that run out.
        const std::vector< uint8_t > garbageAfterHeader = { 0u, 0x22u, 0xffu, 0xffu };
        struct Case
        {
            const char* pName;
            std::vector< uint8_t > bytes;
            std::vector< const char* > causes;
        };
        const Case cases[] = {
            { "empty game message", { 1u, 0u, 0u }, { "[lan] empty game messages makes no sense." } },
            { "kind byte alone", { 1u }, { "[lan] empty game messages makes no sense." } },
            { "oversize game message", { 1u, 0xffu, 0xffu }, { "[lan] max messages size exceeded: 65535 > 2048." } },
            { "truncated game message", truncated, { "[lan] Dropping bad packet from 127.0.0.1:40000" } },
            { "protocol kind byte alone",
              { 0u },
              { "[lan] Corrupt protocol message received from 127.0.0.1:40000",
                "[protocol::readMessageFromBitStream] Reading after end of Message" } },
            { "garbage after a valid header",
              garbageAfterHeader,
              { "[lan] Corrupt protocol message received from 127.0.0.1:40000",
                "[protocol::readMessageFromBitStream] Reading after end of Message" } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            size_t linesOfFirstFlood = 0u;
            // A short and a long flood; both must write the same number of lines.
            for( const uint32_t datagrams : { 10u, 20000u } )
            {
                // Fresh warning state for each run, so each flood starts its own interval;
                // nameSource puts the sender into the count lines.
                RateLimitedWarnings warnings{};
                warnings.pTag = "[lan]";
                warnings.nameSource = nameLanWarningSource;
                test::TraceRecorder recorder;
                // Start time in nanoseconds; datagrams are 1000 ns apart, so 20000 of them span
                // 19,999,000 ns, well inside the 5 s interval.
                const uint64_t start = 1000000000u;
                // All within one interval on the fake clock, however long the run takes.
                for( uint32_t index = 0u; index < datagrams; ++index )
                {
                    const Result< LanMessage* > read = LanSystem::readDatagram(
                        &pool, entry.bytes.data(), entry.bytes.size(), Sender, &warnings, start + index * 1000u );
                    // Every datagram of a case is refused.
                    ASSERT_FALSE( read.isOk() );
                }
                const size_t lines = recorder.texts.size();
                EXPECT_EQ( lines, entry.causes.size() ) << datagrams << " datagrams";
                // The first run records its line count and the second must match it.
                linesOfFirstFlood = linesOfFirstFlood == 0u ? lines : linesOfFirstFlood;
                EXPECT_EQ( lines, linesOfFirstFlood ) << "the length of the flood adds no lines";

                // One nanosecond before the interval ends, flushing writes nothing.
                flushRateLimitedWarnings( &warnings, start + RateLimitedWarningIntervalNs - 1u );
                EXPECT_EQ( recorder.texts.size(), lines );
                // Past the interval, each cause gets one count line.
                flushRateLimitedWarnings( &warnings, start + RateLimitedWarningIntervalNs + datagrams * 1000u );
                EXPECT_EQ( recorder.texts.size(), lines + entry.causes.size() );
                for( const char* pCause : entry.causes )
                {
                    // The first datagram of each cause is written out and the rest counted, so
                    // 20000 datagrams give "19999 more of".
                    EXPECT_TRUE( recorder.contains( "[lan] " + std::to_string( datagrams - 1u ) + " more of \"" +
                                                    pCause + "\" from 127.0.0.1:40000 in the last 5 s.\n" ) )
                        << pCause;
                }
            }
            EXPECT_EQ( pool.getInUseCount(), 0u );
        }
    }

    // Kind 7 is neither protocol nor game; the bytes after it are ignored and the message has no
    // body.
    TEST_F( LanDatagramTest, OtherKindsArriveWithoutBody )
    {
        const uint8_t bytes[] = { 7u, 1u, 2u, 3u };
        const Result< LanMessage* > read = LanSystem::readDatagram( &pool, bytes, sizeof( bytes ), Sender );
        ASSERT_EQ( read.error, ErrorId_Ok );
        EXPECT_EQ( read.value->kind, 7u );
        EXPECT_EQ( read.value->pProtocol, nullptr );
        EXPECT_EQ( read.value->pPayload, nullptr );
        // Nothing but the kind byte is written for them.
        EXPECT_EQ( test::writeDatagramBytes( *read.value ), std::vector< uint8_t >{ 7u } );
        LanSystem::freeMessage( &pool, read.value );
    }

    // A 16-byte payload plus the 3-byte header needs 19 bytes but the buffer has 8, so
    // writeDatagram writes nothing and returns 0.
    TEST_F( LanDatagramTest, TooBigMessageIsNotSent )
    {
        LanMessage* pMessage = LanSystem::allocateMessage( &pool, LanMessageKind_Game, 16u );
        ASSERT_NE( pMessage, nullptr );
        test::TraceRecorder recorder;
        uint8_t buffer[ 8 ];
        EXPECT_EQ( LanSystem::writeDatagram( buffer, sizeof( buffer ), pMessage ), 0u );
        EXPECT_TRUE( recorder.contains( "[lan] Failed to send message because it was too big.\n" ) );
        LanSystem::freeMessage( &pool, pMessage );
    }

    // Session data with empty slots survives a write and read; empty slots come back as invalid
    // ids with empty names.
    TEST_F( LanDatagramTest, SessionDataWithInvalidEntriesReadsBackEqual )
    {
        const LanProtocolMessage record = buildProtocolCases().at( "session_data_mixed" );
        LanMessage* pMessage = LanSystem::allocateMessage( &pool, LanMessageKind_Protocol, 0u );
        ASSERT_NE( pMessage, nullptr );
        *pMessage->pProtocol = record;
        const std::vector< uint8_t > bytes = test::writeDatagramBytes( *pMessage );
        LanSystem::freeMessage( &pool, pMessage );
        const Result< LanMessage* > read = LanSystem::readDatagram( &pool, bytes.data(), bytes.size(), Sender );
        ASSERT_EQ( read.error, ErrorId_Ok );
        const LanProtocolSessionData& data = read.value->pProtocol->sessionData;
        EXPECT_EQ( data.hostPlayerIndex, 255u );
        ASSERT_EQ( data.playerInfoCount, 4u );
        EXPECT_FALSE( data.players[ 1 ].playerId.isValid );
        EXPECT_STREQ( data.players[ 1 ].displayName, "" );
        EXPECT_STREQ( data.players[ 2 ].displayName, "Guest" );
        EXPECT_EQ( data.players[ 2 ].playerId.getUserHandle(), 2u );
        EXPECT_EQ( data.players[ 2 ].playerId.getAddress().port, 40001u );
        // Only the session data part is present after reading this message.
        EXPECT_FALSE( read.value->pProtocol->hasJoinRequest );
        LanSystem::freeMessage( &pool, read.value );
    }

    TEST_F( LanDatagramTest, RandomAndTruncatedDatagramsNeverReadOutOfBounds )
    {
        // Every reference datagram cut at every length, and with random bytes flipped; then random noise. Each
        // datagram lies in a block of exactly its size, so AddressSanitizer sees any read beyond it.
        const auto golden = readGoldenDatagrams();
        std::mt19937 random( 1234u );
        test::TraceRecorder quiet;
        // Each input is copied into a heap block of exactly its length before reading.
        auto feed = [ this ]( const std::vector< uint8_t >& bytes )
        {
            // For an empty input this is a zero-length array, and the memcpy is skipped.
            std::unique_ptr< uint8_t[] > copy( new uint8_t[ bytes.size() ] );
            if( !bytes.empty() )
            {
                memcpy( copy.get(), bytes.data(), bytes.size() );
            }
            const Result< LanMessage* > read = LanSystem::readDatagram( &pool, copy.get(), bytes.size(), Sender );
            if( read.isOk() )
            {
                if( read.value->kind == LanMessageKind_Game )
                {
                    // An accepted game message never claims more payload than the datagram holds
                    // after its 3 header bytes, and never claims an empty payload.
                    EXPECT_LE( uint64_t( read.value->size ) + 3u, bytes.size() );
                    EXPECT_GE( read.value->size, 1u );
                }
                LanSystem::freeMessage( &pool, read.value );
            }
            else
            {
                // A refusal may only be one of these three errors.
                EXPECT_TRUE( read.error == ErrorId_CorruptData || read.error == ErrorId_OutOfMemory ||
                             read.error == ErrorId_TimeOut );
            }
        };
        for( const auto& entry : golden )
        {
            const std::vector< uint8_t >& bytes = entry.second;
            // Datagrams over 600 bytes are cut in steps of 7 to keep the run short; the 2051-byte
            // game_max is 7 * 293, so its full length is still fed.
            for( size_t length = 0u; length <= bytes.size(); length += ( bytes.size() > 600u ? 7u : 1u ) )
            {
                feed( std::vector< uint8_t >( bytes.begin(), bytes.begin() + std::ptrdiff_t( length ) ) );
            }
            for( int round = 0; round < 200; ++round )
            {
                std::vector< uint8_t > mutated = bytes;
                // One to four bit flips per round.
                const int flips = 1 + int( random() % 4u );
                for( int i = 0; i < flips; ++i )
                {
                    // Flips one random bit of one random byte.
                    mutated[ random() % mutated.size() ] ^= uint8_t( 1u << ( random() % 8u ) );
                }
                feed( mutated );
            }
        }
        for( int round = 0; round < 2000; ++round )
        {
            // Noise lengths range from 0 to 63 bytes.
            std::vector< uint8_t > noise( random() % 64u );
            for( uint8_t& byte : noise )
            {
                byte = uint8_t( random() );
            }
            if( !noise.empty() )
            {
                // The kind byte is reduced to 0 or 1, so the noise reaches the protocol and game
                // readers instead of the bodiless kinds.
                noise[ 0 ] &= 1u;
            }
            feed( noise );
        }
        // No accepted message was left unfreed across all inputs.
        EXPECT_EQ( pool.getInUseCount(), 0u );
    }

    // Builds a player id from an address and a handle and checks its fields, its equality and its
    // behaviour once marked invalid, then the name lookups for message types and join results.
    TEST( LanProtocolTest, PlayerIdsAndNames )
    {
        const NetworkAddress address = { makeIp4Address( 192, 168, 0, 10 ), 16365u };
        const LanPlayerId id = LanPlayerId::make( address, 0x01020304u );
        EXPECT_TRUE( id.isValid );
        EXPECT_EQ( id.data[ 0 ], 192u );
        EXPECT_EQ( id.data[ 6 ], 0u );
        EXPECT_EQ( id.data[ 7 ], 0u );
        EXPECT_EQ( id.getUserHandle(), 0x01020304u );
        EXPECT_TRUE( isNetworkAddressEqual( id.getAddress(), address ) );
        EXPECT_TRUE( LanPlayerId::equals( id, id ) );
        EXPECT_FALSE( LanPlayerId::equals( id, LanPlayerId::make( address, 5u ) ) );

        // Two invalid ids are never equal, even with equal data.
        LanPlayerId invalid = id;
        invalid.isValid = false;
        EXPECT_FALSE( LanPlayerId::equals( invalid, invalid ) );
        // An invalid id reports handle 0 and the empty address whatever its data holds.
        EXPECT_EQ( invalid.getUserHandle(), 0u );
        EXPECT_TRUE( isNetworkAddressEqual( invalid.getAddress(), getEmptyNetworkAddress() ) );

        EXPECT_STREQ( getLanProtocolMessageTypeName( LanProtocolMessageType_SessionDataAck ), "SessionDataAck" );
        // 15 is not a message type, so the name falls back to "Unknown".
        EXPECT_STREQ( getLanProtocolMessageTypeName( 15u ), "Unknown" );
        EXPECT_STREQ( getLanProtocolJoinResponseResultName( LanProtocolJoinResponseResult_WrongId ), "WrongId" );
        // Entry 8 of the type descriptions is CloseSession.
        EXPECT_STREQ( protocol::getEnumValueDescriptions( &LanProtocolMessageTypeDescription )[ 8 ].pName,
                      "LanProtocolMessageType_CloseSession" );
    }

    // Each record's trace dump must match its expected lines exactly and in order.
    TEST( LanProtocolTest, TracesTheMessageDump )
    {
        const auto cases = buildProtocolCases();
        struct Case
        {
            const char* pName;
            std::vector< std::string > lines;
        };
        // Handles print in decimal (0x101 as 257, 0x202 as 514), and the search response prints
        // taken/max slots: 4 max minus 3 free gives 1/4.
        const Case expected[] = {
            { "ping", { "[lan] received 'Ping' message\n" } },
            { "search_request", { "[lan] received 'SearchRequest' message\n", "[lan]  responsePort: 16365\n" } },
            { "join_request",
              { "[lan] received 'JoinRequest' message\n", "[lan]  players:\n", "[lan]   Alice(257)\n", "[lan]   Bob(514)\n" } },
            { "leave_request",
              { "[lan] received 'LeaveRequest' message\n", "[lan]  players:\n", "[lan]   127.0.0.1:40000(514)\n",
                "[lan]   0.0.0.0:0(0)\n" } },
            { "search_response",
              { "[lan] received 'SearchResponse' message\n", "[lan]  players: 1/4, host: Servername\n" } },
            { "join_response", { "[lan] received 'JoinResponse' message\n", "[lan]  join Accepted\n" } },
            { "session_data_mixed",
              { "[lan] received 'SessionData' message\n", "[lan]  sessionStateId: 9\n",
                "[lan]  players: (2/4), HostIndex: 255\n", "[lan]  slots:\n", "[lan]   player 'Host', 1 at 127.0.0.1:16365\n",
                "[lan]   <empty slot>\n", "[lan]   player 'Guest', 2 at 127.0.0.1:40001\n", "[lan]   <empty slot>\n" } },
        };
        for( const Case& entry : expected )
        {
            test::TraceRecorder recorder;
            traceLanProtocolMessage( cases.at( entry.pName ) );
            EXPECT_EQ( recorder.all(), entry.lines ) << entry.pName;
        }
    }
}
