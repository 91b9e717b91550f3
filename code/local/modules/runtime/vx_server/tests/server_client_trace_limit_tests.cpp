// Lines that a client's messages cause go through the server's rate limiter: a flood on every server-level channel
// writes a bounded number of lines, and the counts name the client and the cause. Over the real session on
// loopback; the server's passes run on a clock of the test's making.
#include "server_loopback_support.h"

#include "testsupport/sources/global/trace_recorder.h"

#include "vx_server/sources/global/server_pass_handlers.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace quor
{
    using namespace test;

    namespace
    {
        const char* const AcksLine =
            "[server] Dropped %s acks of handle 0x%08x: no such client or no instance number\n";
        const char* const NotHandledLine = "Protocol Channel %u not handled by server\n";

        // The lines of the cause from the source so far: the one written and those held back.
        uint32_t countCaused( const RateLimitedWarnings& warnings, const char* pCause, uint64_t source )
        {
            for( const RateLimitedWarning& entry : warnings.entries )
            {
                if( entry.pFormat != nullptr && strcmp( entry.pFormat, pCause ) == 0 && entry.source == source )
                {
                    return 1u + entry.heldBack;
                }
            }
            return 0u;
        }

        size_t countContaining( const TraceRecorder& recorder, const std::string& part )
        {
            size_t count = 0u;
            for( const TraceRecorder::Text& text : recorder.texts )
            {
                count += text.text.find( part ) != std::string::npos ? 1u : 0u;
            }
            return count;
        }
    }  // namespace

    TEST( ServerClientTraces, AFloodOfMalformedMessagesOnEveryChannelWritesABoundedNumberOfLinesThenItsCounts )
    {
        LoopbackServer server( makeKey() );
        server.pServer->pPassHandlers = getDefaultServerPassHandlers();
        Player player( server, "Flooder" );
        uint64_t now = getTimeNs();
        // From here on the passes run on the test's clock: the whole flood lies within one interval however long
        // the machine takes.
        player.client.onFrame = [ & ]
        {
            server.mainUpdate();
            now += 1000u;
            server.pServer->update( now, nullptr );
        };
        const uint64_t floodStart = now;
        TraceRecorder recorder;
        // The first message of a client is its Login (here a malformed one): until then the server drops the others
        // unseen.
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                if( server.messaging.clients[ player.handle & 3u ].state == ClientSocketState_LoggingIn )
                {
                    return true;
                }
                EXPECT_TRUE( player.send( player.socket( ProtocolChannel_Login ), { 0xffu } ) );
                return false;
            } ) );
        constexpr uint32_t Repeats = 40u;
        const uint32_t channels[] = { ProtocolChannel_Logout,           ProtocolChannel_IslandReplication,
                                      ProtocolChannel_FluidReplication, ProtocolChannel_CharacterSaveGame,
                                      ProtocolChannel_MetricsEvents,    ProtocolChannel_TextChat,
                                      ProtocolChannel_PlayerInfo,       ProtocolChannel_SessionInfo,
                                      ProtocolChannel_QuestData };
        for( uint32_t repeat = 0u; repeat < Repeats; ++repeat )
        {
            for( const uint32_t channel : channels )
            {
                ASSERT_TRUE( player.send( player.socket( channel ), { 0xffu } ) ) << channel;
            }
            player.client.update();
        }
        // Every message of the channels whose each message costs a line has reached the server.
        const RateLimitedWarnings& warnings = server.pServer->clientWarnings;
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                return countCaused( warnings, AcksLine, player.handle ) == 2u * Repeats &&
                       countCaused( warnings, NotHandledLine, player.handle ) == 2u * Repeats;
            } ) )
            << countCaused( warnings, AcksLine, player.handle ) << " "
            << countCaused( warnings, NotHandledLine, player.handle );
        ASSERT_LT( now - floodStart, RateLimitedWarningIntervalNs );

        // One line per cause, whatever the flood's length: the acks of both replication channels, the two channels
        // the server does not take, and what the codec says of the others.
        EXPECT_EQ( countContaining( recorder, "[server] Dropped chunk acks of handle" ) +
                       countContaining( recorder, "[server] Dropped fluid acks of handle" ),
                   1u );
        EXPECT_EQ( countContaining( recorder, "not handled by server" ), 1u );
        EXPECT_LE( countContaining( recorder, "Reading after end of Message" ), 2u );

        // Once the interval is over the pass writes the counts, naming the client and the cause.
        now = floodStart + RateLimitedWarningIntervalNs + 1000000u;
        server.pServer->update( now, nullptr );
        char sender[ 64 ];
        nameClientWarningSource( sender, sizeof( sender ), player.handle );
        const std::string from = std::string( "\" from " ) + sender + " in the last 5 s.\n";
        // The count quotes the first line as it was traced.
        const std::string count = "[server] " + std::to_string( 2u * Repeats - 1u ) + " more of \"";
        EXPECT_EQ( countContaining( recorder, count + "Protocol Channel " ), 1u );
        EXPECT_EQ( countContaining( recorder, " not handled by server" + from ), 1u );
        EXPECT_EQ( countContaining( recorder, count + "[server] Dropped " ), 1u );
        EXPECT_EQ( countContaining( recorder, ": no such client or no instance number" + from ), 1u );
        EXPECT_EQ( countContaining( recorder, "%u" ) + countContaining( recorder, "%s" ), 0u );
        EXPECT_EQ(
            std::string( sender ), "client " + std::to_string( player.handle & 3u ) + " (player 0x" +
                                       [ & ]
                                       {
                                           char hex[ 16 ];
                                           snprintf( hex, sizeof( hex ), "%08x", player.handle );
                                           return std::string( hex );
                                       }() +
                                       ")" );
    }
}  // namespace quor
