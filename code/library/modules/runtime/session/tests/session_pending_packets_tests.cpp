// The records of packets that wait for their acknowledgement: they are freed when their machine leaves, given up
// when no acknowledgement can come any more, and a full pool never holds a packet back. A host and clients on fake
// LANs that hand each other's datagrams over, with loss, on the test's own clock.
#include "session_room.h"

#include <algorithm>

namespace quor
{
    using namespace test;

    namespace
    {
        using test::TextChat;

        bool contains( const std::vector< uint32_t >& numbers, uint32_t number )
        {
            return std::find( numbers.begin(), numbers.end(), number ) != numbers.end();
        }

        // The test channels with other flags on one game channel for the life of the record.
        struct ChannelFlags
        {
            ProtocolChannelDefinition* pDefinition;
            uint32_t saved;

            ChannelFlags( uint32_t gameChannel, uint32_t flags )
                : pDefinition( const_cast< ProtocolChannelDefinition* >(
                      &getTestChannelDefinitions().pDefinitions[ gameChannel ] ) ),
                  saved( pDefinition->flags )
            {
                pDefinition->flags = flags;
            }
            ~ChannelFlags() { pDefinition->flags = saved; }
        };
    }  // namespace

    // A machine that leaves takes its packets in flight with it: nothing will acknowledge them any more.
    TEST( SessionPendingPackets, AMachineThatLeavesTakesItsRecords )
    {
        Room room;
        const LanPlayerId player = makePlayerId( 40000u, 1u );
        std::string output = captureOutput( [ & ] { ASSERT_TRUE( room.join( 0u, player ) ); } );
        SessionSocket* pChat = room.openChat( player );
        ASSERT_NE( pChat, nullptr );
        // The client hears nothing from now on.
        room.lossy[ 0 ] = true;
        room.lossChance = 1.0;
        for( uint32_t line = 0u; line < 3u; ++line )
        {
            ASSERT_TRUE( sendBytes( room.host.system(), pChat, std::vector< uint8_t >( 16u, uint8_t( line ) ) ) );
            room.step();
        }
        EXPECT_GE( room.pendingRecords(), 3u );
        // Far less than the time after which a record is given up.
        output = captureOutput( [ & ] { room.leave( 0u, pChat ); } );
        EXPECT_EQ( room.host.session()->machineCount, 1u ) << output;
        EXPECT_EQ( room.pendingRecords(), 0u );
        EXPECT_TRUE( room.inFlight().empty() );
    }

    // A packet whose datagram or acknowledgement was lost is given up after two seconds, as a loss of its machine;
    // its reliable message goes on being resent on its own.
    TEST( SessionPendingPackets, APacketUnacknowledgedForTwoSecondsIsGivenUp )
    {
        Room room;
        const LanPlayerId player = makePlayerId( 40000u, 1u );
        captureOutput( [ & ] { ASSERT_TRUE( room.join( 0u, player ) ); } );
        SessionSocket* pChat = room.openChat( player );
        ASSERT_NE( pChat, nullptr );
        for( int step = 0; step < 10; ++step )
        {
            room.step();
        }
        ASSERT_TRUE( room.inFlight().empty() );
        room.lossy[ 0 ] = true;
        room.lossChance = 1.0;
        ASSERT_TRUE( sendBytes( room.host.system(), pChat, std::vector< uint8_t >( 16u, 7u ) ) );
        room.step();
        const std::vector< uint32_t > first = room.inFlight();
        ASSERT_EQ( first.size(), 1u );
        const SessionMachineSlot& machine = room.host.session()->machines[ 1 ];
        ASSERT_NE( machine.handle, 0u );
        const uint64_t sentAt = room.host.session()->pInFlightHead->timeSent;
        std::string output;
        while( room.host.session()->clock < sentAt + 1900000000u )
        {
            output += captureOutput( [ & ] { room.step(); } );
        }
        EXPECT_TRUE( contains( room.inFlight(), first[ 0 ] ) ) << "still young";
        EXPECT_EQ( pChat->resendCount, 1u );
        const uint32_t samples = machine.roundTripCount;
        for( int step = 0; step < 10; ++step )
        {
            output += captureOutput( [ & ] { room.step(); } );
        }
        EXPECT_FALSE( contains( room.inFlight(), first[ 0 ] ) ) << "given up";
        EXPECT_EQ( pChat->resendCount, 1u ) << "the message itself is still resent";
        ASSERT_GT( machine.roundTripCount, 0u );
        EXPECT_TRUE( machine.roundTripCount > samples || machine.roundTripCount == 10u );
        EXPECT_EQ( machine.roundTripSamples[ ( machine.roundTripNext + 9u ) % 10u ], 2000000000u )
            << "a lost packet counts as a two-second round trip";
        Session::destroyMessageSocket( room.host.system(), pChat );
        captureOutput( [ & ] { room.step(); } );
    }

    // A socket closed while a packet that carried its message is in flight: the acknowledgement that comes later
    // reports nothing to whatever socket took the closed one's place.
    TEST( SessionPendingPackets, AnAcknowledgementAfterItsSocketClosedReportsNothing )
    {
        // Acknowledgements of the chat are reported to the sending socket.
        const ChannelFlags flags( TextChat, SessionChannelFlag_ReportAcknowledge | SessionChannelFlag_Reliable );
        Room room;
        const LanPlayerId player = makePlayerId( 40000u, 1u );
        captureOutput( [ & ] { ASSERT_TRUE( room.join( 0u, player ) ); } );
        SessionSocket* pChat = room.openChat( player );
        ASSERT_NE( pChat, nullptr );
        for( int step = 0; step < 10; ++step )
        {
            room.step();
        }
        uint32_t ids[ 8 ];
        uint32_t count = 0u;
        Session::getAcknowledgedMessages( ids, &count, 8u, pChat );

        // The line reaches the client, whose acknowledgement is held back for now.
        ASSERT_TRUE( sendBytes( room.host.system(), pChat, std::vector< uint8_t >( 16u, 1u ) ) );
        room.host.update( RoomStepNs );
        room.exchange();
        RoomClient& client = *room.clients[ 0 ];
        captureOutput( [ & ] { client.session.update( RoomStepNs ); } );
        std::vector< FakeLan::Sent > held = client.lan.sent;
        client.lan.sent.clear();
        ASSERT_FALSE( held.empty() );

        // The server closes the socket and opens another one, which takes the same record.
        Session::destroyMessageSocket( room.host.system(), pChat );
        room.host.update( RoomStepNs );
        SessionSocket* pNext = room.openChat( player );
        ASSERT_EQ( pNext, pChat ) << "the test needs the record to be reused";
        for( const FakeLan::Sent& sent : held )
        {
            room.host.lan.incoming.push_back( FakeLan::Sent{ sent.bytes, 0u } );
        }
        captureOutput( [ & ] { room.host.update( RoomStepNs ); } );
        count = 0u;
        Session::getAcknowledgedMessages( ids, &count, 8u, pNext );
        EXPECT_EQ( count, 0u ) << "the acknowledgement belonged to the closed socket";
        Session::destroyMessageSocket( room.host.system(), pNext );
        captureOutput( [ & ] { room.step(); } );
    }

    // One client logs in and out twenty times while it loses half of what the host sends: every login succeeds, and
    // nothing of the earlier visits stays in the pool.
    TEST( SessionPendingPackets, TwentyLossyVisitsOfOneClientAllGetIn )
    {
        Room room;
        room.lossy[ 0 ] = true;
        const LanPlayerId player = makePlayerId( 40000u, 1u );
        uint32_t joined = 0u;
        const std::string output = captureOutput(
            [ & ]
            {
                for( uint32_t visit = 0u; visit < 20u; ++visit )
                {
                    if( !room.join( 0u, player ) )
                    {
                        room.leave( 0u, nullptr );
                        continue;
                    }
                    ++joined;
                    SessionSocket* pChat = room.openChat( player );
                    room.stay( 0u, pChat, 3000000000u );
                    room.leave( 0u, pChat );
                }
            } );
        EXPECT_EQ( joined, 20u ) << output.substr( output.size() > 4000u ? output.size() - 4000u : 0u );
        EXPECT_GT( room.lostDatagrams, 20u ) << "the link lost datagrams";
        EXPECT_EQ( room.host.session()->playerCount, 0u );
        EXPECT_EQ( room.pendingRecords(), 0u ) << "the machine took its records when it left";
    }

    // Three clients that lose half of the host's datagrams stay a minute and leave cleanly; a clean client joins
    // after them at once.
    TEST( SessionPendingPackets, AfterThreeLossyClientsLeaveACleanOneJoins )
    {
        Room room;
        const LanPlayerId players[ 3 ] = { makePlayerId( 40001u, 1u ), makePlayerId( 40002u, 1u ),
                                           makePlayerId( 40003u, 1u ) };
        SessionSocket* chats[ 3 ] = {};
        std::string output = captureOutput(
            [ & ]
            {
                for( uint16_t peer = 0u; peer < 3u; ++peer )
                {
                    room.lossy[ peer ] = true;
                    EXPECT_TRUE( room.join( peer, players[ peer ] ) ) << peer;
                    chats[ peer ] = room.openChat( players[ peer ] );
                }
                // A minute of chat toward all three.
                for( uint64_t elapsed = 0u; elapsed < 60000000000u; elapsed += 250000000u )
                {
                    for( uint16_t peer = 0u; peer < 3u; ++peer )
                    {
                        if( chats[ peer ] != nullptr )
                        {
                            sendBytes( room.host.system(), chats[ peer ],
                                       std::vector< uint8_t >( 40u, uint8_t( elapsed ) ) );
                        }
                    }
                    for( uint64_t step = 0u; step < 250000000u; step += RoomStepNs )
                    {
                        room.step();
                    }
                }
                for( uint16_t peer = 0u; peer < 3u; ++peer )
                {
                    room.leave( peer, chats[ peer ] );
                }
            } );
        EXPECT_GT( room.lostDatagrams, 300u ) << "the links lost datagrams";
        EXPECT_EQ( room.pendingRecords(), 0u ) << "the machines took their records when they left";

        output = captureOutput( [ & ] { EXPECT_TRUE( room.join( 3u, makePlayerId( 40004u, 1u ) ) ); } );
        EXPECT_EQ( output.find( "Pending packets list is full" ), std::string::npos ) << output;
        captureOutput( [ & ] { room.leave( 3u, nullptr ); } );
    }
}  // namespace quor

namespace quor
{
    using namespace test;

    // Two clients in ordinary play: the host sends each a burst of reliable messages in some updates (a player
    // walking into new ground gets its chunks so), and the clients acknowledge every packet at once. Every
    // acknowledgement finds its packet: none was forgotten to make room while it was in flight.
    TEST( SessionPendingPackets, BurstsToTwoClientsAreAllAcknowledgedAsTheirOwn )
    {
        Room room;
        const LanPlayerId players[ 2 ] = { makePlayerId( 40001u, 1u ), makePlayerId( 40002u, 1u ) };
        SessionSocket* chats[ 2 ] = {};
        const std::string output = captureOutput(
            [ & ]
            {
                for( uint16_t peer = 0u; peer < 2u; ++peer )
                {
                    ASSERT_TRUE( room.join( peer, players[ peer ] ) ) << peer;
                    chats[ peer ] = room.openChat( players[ peer ] );
                    ASSERT_NE( chats[ peer ], nullptr );
                }
                for( uint32_t update = 0u; update < 100u; ++update )
                {
                    const uint32_t lines = update % 10u == 0u ? 120u : 2u;
                    for( uint16_t peer = 0u; peer < 2u; ++peer )
                    {
                        for( uint32_t line = 0u; line < lines; ++line )
                        {
                            sendBytes( room.host.system(), chats[ peer ], std::vector< uint8_t >( 200u, uint8_t( line ) ) );
                        }
                    }
                    room.step();
                }
                for( uint16_t peer = 0u; peer < 2u; ++peer )
                {
                    room.leave( peer, chats[ peer ] );
                }
            } );
        EXPECT_EQ( output.find( "acknowledge for unknown packet id" ), std::string::npos ) << output.substr( 0u, 4000u );
        EXPECT_EQ( output.find( "Pending packets list is full" ), std::string::npos ) << output.substr( 0u, 4000u );
    }
}  // namespace quor
