// Two sessions joined by fake LANs that hand each other's datagrams over, driven with the test's own clock.
#include "session_fixture.h"

#include "base/sources/global/trace.h"

namespace quor
{
    using namespace test;

    namespace
    {
        using test::TextChat;
        constexpr uint32_t IslandData = 4u; // snappy
        constexpr uint32_t GameData = 2u;   // zstd with the dictionary
        using test::Login;

        // The host as the server runs it, and a client driven by hand: its session knows the host machine and its
        // one player, the way the join leaves them.
        struct Pair
        {
            HostingSession host;
            FakeLan clientLan;
            ManualSession client{ &clientLan };
            uint32_t droppedToHost = 0u;
            uint32_t droppedToClient = 0u;
            uint32_t datagramsToHost = 0u;
            uint32_t datagramsToClient = 0u;

            Pair()
            {
                host.host();
                for( int update = 0; update < 4; ++update )
                {
                    host.update();
                }
                Session* c = client.session();
                clientLan.state = SessionLanStateInfo{ SessionLanState_Client, -1 };
                clientLan.info.maxPacketSize = 1200u;
                c->networkType = SessionNetworkType_LAN;
                c->role = SessionRole_Client;
                c->key = host.session()->key;
                c->networkReady = 1u;
                c->packetBudget.store( 1200u );
                c->hostMachineHandle = session_internal::addMachine( c, false, 0u, 0u );
                session_internal::addMachine( c, true, 255u, c->localMachineId );
                client.update();
            }

            // Moves what each side sent to the other; dropCount datagrams toward the host (or the client) are lost.
            void exchange( uint32_t dropToHost = 0u, uint32_t dropToClient = 0u )
            {
                for( const FakeLan::Sent& sent : clientLan.sent )
                {
                    ++datagramsToHost;
                    if( dropToHost != 0u )
                    {
                        --dropToHost;
                        ++droppedToHost;
                        continue;
                    }
                    host.lan.incoming.push_back( FakeLan::Sent{ sent.bytes, 0u } );
                }
                clientLan.sent.clear();
                for( const FakeLan::Sent& sent : host.lan.sent )
                {
                    ++datagramsToClient;
                    if( dropToClient != 0u )
                    {
                        --dropToClient;
                        ++droppedToClient;
                        continue;
                    }
                    clientLan.incoming.push_back( FakeLan::Sent{ sent.bytes, 0u } );
                }
                host.lan.sent.clear();
            }

            void step( uint64_t elapsedNs = 5000000u, uint32_t dropToHost = 0u, uint32_t dropToClient = 0u )
            {
                client.update( elapsedNs );
                exchange( dropToHost, 0u );
                host.update( elapsedNs );
                exchange( 0u, dropToClient );
            }

            // The client's JoinGame for its one player, sent but not yet exchanged.
            bool sendJoinGame( LanPlayerId player )
            {
                // The host's LAN game admitted the player through peer 0 before its JoinGame comes.
                host.lan.addPlayer( player, "Client", 0u );
                Session* c = client.session();
                SessionProtocolMessage join{};
                join.hasJoinGameData = true;
                join.joinGameData.machineId = c->localMachineId;
                join.joinGameData.playerCount = 1u;
                join.joinGameData.players[ 0 ] = makeAccountId( player );
                return session_internal::sendSystemMessage(
                    c, c->machines[ 0 ].pSystemSockets[ SessionProtocolMessageType_JoinGame ], join );
            }

            // The client joined with player (handle 4 on the host, known to the host's LAN) and the host's socket
            // for that player on gameChannel; none when the join could not be sent or the socket not made.
            SessionSocket* joinAndOpenHostSocket( LanPlayerId player, uint32_t gameChannel )
            {
                if( !sendJoinGame( player ) )
                {
                    return nullptr;
                }
                captureOutput( [ & ] {
                    step();
                    step();
                } );
                host.lan.addPlayer( player, "Client" );
                step();
                MessageSocketParameters parameters{};
                parameters.kind = SessionSocketKind_Player;
                parameters.playerHandle = 4u;
                parameters.gameChannel = gameChannel;
                return Session::createMessageSocket( host.system(), parameters );
            }
        };

        // A hosted game that has admitted one remote player, "One" (handle 4) from machine 77.
        void hostWithPlayerOne( HostingSession* pHosting )
        {
            pHosting->host();
            for( int update = 0; update < 4; ++update )
            {
                pHosting->update();
            }
            captureOutput( [ & ] { pHosting->receiveJoin( 77u, { makePlayerId( 1u, 1u ) }, 0u ); } );
            pHosting->lan.addPlayer( makePlayerId( 1u, 1u ), "One" );
            pHosting->update();
        }

        SessionSocket* takeReceivingSocket( Session* s, uint32_t playerSlot, uint32_t table, uint32_t gameChannel )
        {
            SessionSocket* pSocket = session_internal::takeSocket( s, SessionSocketKind_Player, 5u + gameChannel,
                                                                   0xfffeu, nullptr, false, true );
            s->players[ playerSlot ].pSocketTables[ table ][ 5u + gameChannel ].pReceiving = pSocket;
            return pSocket;
        }

        std::vector< uint8_t > makeMessage( uint32_t size, uint32_t seed )
        {
            std::vector< uint8_t > bytes( size );
            for( uint32_t index = 0u; index < size; ++index )
            {
                bytes[ index ] = uint8_t( ( index * 7u + seed ) % 13u );
            }
            return bytes;
        }

        std::vector< std::vector< uint8_t > > receiveAll( SessionSystem* pSystem, SessionSocket* pSocket )
        {
            std::vector< std::vector< uint8_t > > messages;
            for( ;; )
            {
                const ReceivedMessage received = Session::receiveMessage( pSystem, pSocket );
                if( received.error != ErrorId_Ok )
                {
                    return messages;
                }
                messages.emplace_back( received.pPayload, received.pPayload + received.payloadSize );
                Session::releaseReceivedMessage( pSystem, received.pMessage );
            }
        }
    }

    TEST( SessionTransport, AJoinedPlayerExchangesMessagesOnEveryCompressionKindWithLossAndResends )
    {
        Pair pair;
        Session* host = pair.host.session();
        Session* client = pair.client.session();
        const LanPlayerId player = makePlayerId( 40000u, 1u );

        // JoinGame from the client leads to SessionInformation back.
        ASSERT_TRUE( pair.sendJoinGame( player ) );
        captureOutput( [ & ] {
            pair.step();
            pair.step();
        } );
        ASSERT_EQ( host->playerCount, 1u );
        EXPECT_EQ( host->players[ 0 ].handle, 4u );
        EXPECT_EQ( host->machines[ 1 ].machineId, client->localMachineId );
        EXPECT_EQ( client->players[ 0 ].handle, 4u ) << "the client mirrors the host's player";
        pair.host.lan.addPlayer( player, "Client" );
        pair.step();
        SessionPlayerInfo info;
        ASSERT_EQ( Session::getPlayerInfo( &info, pair.host.system(), 4u ), ErrorId_Ok );

        // The server's sockets for the player, and the client's side of them.
        MessageSocketParameters parameters{};
        parameters.kind = SessionSocketKind_Player;
        parameters.playerHandle = 4u;
        SessionSocket* hostSockets[ 4 ];
        SessionSocket* clientReceive[ 4 ];
        SessionSocket* clientSend[ 4 ];
        const uint32_t channels[ 4 ] = { Login, GameData, IslandData, TextChat };
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            parameters.gameChannel = channels[ index ];
            hostSockets[ index ] = Session::createMessageSocket( pair.host.system(), parameters );
            ASSERT_NE( hostSockets[ index ], nullptr );
            // What the host sends carries target 0 (player slot 0): the client receives it in slot 0's first table.
            captureOutput( [ & ] { clientReceive[ index ] = takeReceivingSocket( client, 0u, 0u, channels[ index ] ); } );
            // What the client sends to the host's socket carries target 9.
            clientSend[ index ] = session_internal::takeSocket( client, SessionSocketKind_Player,
                                                                5u + channels[ index ], 9u, nullptr, false, true );
            clientSend[ index ]->pBudget.store( &client->machines[ 0 ].tokenBucket );
        }
        pair.step();

        // Both ways, every compression kind; messages that compress well go compressed.
        std::vector< std::vector< uint8_t > > sent[ 4 ];
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            sent[ index ] = { makeMessage( 600u, index ), makeMessage( 3u, index ) };
            for( const auto& bytes : sent[ index ] )
            {
                ASSERT_TRUE( sendBytes( pair.host.system(), hostSockets[ index ], bytes ) );
                ASSERT_TRUE( sendBytes( pair.client.pSystem, clientSend[ index ], bytes ) );
            }
        }
        pair.step();
        pair.step();
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( receiveAll( pair.client.pSystem, clientReceive[ index ] ), sent[ index ] ) << channels[ index ];
            EXPECT_EQ( receiveAll( pair.host.system(), hostSockets[ index ] ), sent[ index ] ) << channels[ index ];
        }

        // A reliable message whose datagram is lost comes again after 500 ms, and the acknowledgement clears it.
        const std::vector< uint8_t > chat = makeMessage( 40u, 9u );
        ASSERT_TRUE( sendBytes( pair.host.system(), hostSockets[ 3 ], chat ) );
        pair.step( 5000000u, 0u, 1u );
        EXPECT_EQ( pair.droppedToClient, 1u );
        EXPECT_EQ( hostSockets[ 3 ]->resendCount, 1u );
        EXPECT_TRUE( receiveAll( pair.client.pSystem, clientReceive[ 3 ] ).empty() );
        pair.step( 100000000u );
        pair.step();
        EXPECT_TRUE( receiveAll( pair.client.pSystem, clientReceive[ 3 ] ).empty() ) << "not due before 500 ms";
        pair.step( 450000000u );
        pair.step();
        EXPECT_EQ( receiveAll( pair.client.pSystem, clientReceive[ 3 ] ), std::vector< std::vector< uint8_t > >{ chat } );
        pair.step();
        pair.step();
        EXPECT_EQ( hostSockets[ 3 ]->resendCount, 0u ) << "acknowledged";
        pair.step( 600000000u );
        pair.step();
        EXPECT_TRUE( receiveAll( pair.client.pSystem, clientReceive[ 3 ] ).empty() ) << "never again once acknowledged";

        // Round trips were measured and the machines' statistics count the traffic.
        EXPECT_NE( host->machines[ 1 ].roundTripCount, 0u );

        // The client leaves: the LAN game drops the player and the host frees its slot.
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            Session::destroyMessageSocket( pair.host.system(), hostSockets[ index ] );
            session_internal::unregisterSocket( client, clientReceive[ index ] );
            session_internal::unregisterSocket( client, clientSend[ index ] );
        }
        pair.host.lan.removePlayer( 0u );
        captureOutput( [ & ] {
            for( int update = 0; update < 4; ++update )
            {
                pair.step();
            }
        } );
        EXPECT_EQ( host->playerCount, 0u );
        EXPECT_EQ( host->machineCount, 1u );
        // The client's own records go with it.
        client->players[ 0 ].tree.startTransition( SessionPlayerState_Free );
        client->networkType = SessionNetworkType_Invalid;
        client->role = SessionRole_Invalid;
        captureOutput( [ & ] { pair.client.update(); } );
        for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
        {
            if( client->machines[ slot ].handle != 0u )
            {
                session_internal::freeMachine( client, slot );
            }
        }
    }
}

namespace quor
{
    using namespace test;

    TEST( SessionTransport, PacketsInterleaveSocketsAndBadDatagramsAreDropped )
    {
        HostingSession hosting;
        hostWithPlayerOne( &hosting );
        Session* s = hosting.session();
        MessageSocketParameters parameters{};
        parameters.kind = SessionSocketKind_Player;
        parameters.playerHandle = 4u;
        parameters.gameChannel = 0u;
        SessionSocket* pA = Session::createMessageSocket( hosting.system(), parameters );
        parameters.gameChannel = 1u;
        SessionSocket* pB = Session::createMessageSocket( hosting.system(), parameters );
        hosting.update();
        hosting.lan.sent.clear();
        // Three messages on socket A and one on socket B: one packet, in the order A, B, A, A.
        SessionSocket* const sockets[ 4 ] = { pA, pB, pA, pA };
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            Result< MessageHandle > message = Session::allocateMessage( hosting.system(), sockets[ index ], 1u );
            ASSERT_TRUE( message.isOk() );
            message.value.pPayload[ 0 ] = uint8_t( 'a' + index );
            message.value.usedSize = 1u;
            Session::sendMessage( hosting.system(), sockets[ index ], message.value );
        }
        hosting.update();
        std::vector< uint8_t > packet( 2048u );
        RecordingAllocator allocator;
        PacketProtocolDecoder* pDecoder = session::packet_protocol::createDecoder( 12928u, 221u, 64u, &allocator );
        std::vector< uint32_t > channels;
        for( const FakeLan::Sent& sent : hosting.lan.sent )
        {
            const Result< uint32_t > opened = session::openDatagram( packet.data(), 2048u, sent.bytes.data(),
                                                                     uint32_t( sent.bytes.size() ), s->key );
            ASSERT_TRUE( opened.isOk() );
            ASSERT_TRUE( session::packet_protocol::decodePacket( pDecoder, packet.data(), opened.value, nullptr ) );
            for( uint32_t index = 0u; index < pDecoder->messageCount; ++index )
            {
                if( pDecoder->pMessages[ index ].channelId >= 5u )
                {
                    channels.push_back( pDecoder->pMessages[ index ].channelId );
                }
            }
        }
        EXPECT_EQ( channels, ( std::vector< uint32_t >{ 5u, 6u, 5u, 5u } ) );
        session::packet_protocol::destroyDecoder( pDecoder );

        // Datagrams that are short, sealed with another key, or hold an empty packet are dropped with their traces.
        SessionKey other = s->key;
        other.bytes[ 0 ] ^= 1u;
        const uint8_t plain[ 10 ] = {};
        std::vector< uint8_t > foreign( 50u );
        session::sealDatagram( foreign.data(), 50u, plain, 10u, other );
        std::vector< uint8_t > empty( 40u );
        session::sealDatagram( empty.data(), 40u, plain, 0u, s->key );
        hosting.lan.incoming.push_back( FakeLan::Sent{ std::vector< uint8_t >( 39u, 0u ), 0u } );
        hosting.lan.incoming.push_back( FakeLan::Sent{ foreign, 0u } );
        hosting.lan.incoming.push_back( FakeLan::Sent{ empty, 0u } );
        const std::string output = captureOutput( [ & ] { hosting.update(); } );
        EXPECT_NE( output.find( "[session] Packet from 0 is smaller than the crypto header.\n" ), std::string::npos ) << output;
        EXPECT_NE( output.find( "[session] Packet from 0 has failed authentication.\n" ), std::string::npos ) << output;
        EXPECT_NE( output.find( "[session] decode of network packet failed.\n" ), std::string::npos ) << output;

        Session::destroyMessageSocket( hosting.system(), pA );
        Session::destroyMessageSocket( hosting.system(), pB );
        hosting.update();
    }
}

namespace quor
{
    using namespace test;

    // A datagram that arrives twice acknowledges its packets twice: the second time names packets no longer in flight.
    TEST( SessionTransport, ADuplicatedAcknowledgementIsReportedAsUnknown )
    {
        Pair pair;
        ASSERT_TRUE( pair.sendJoinGame( makePlayerId( 40000u, 1u ) ) );
        captureOutput( [ & ] { pair.step(); } );
        // The host's answer is in flight; the client acknowledges it, and that datagram reaches the host twice.
        captureOutput( [ & ] { pair.client.update(); } );
        ASSERT_FALSE( pair.clientLan.sent.empty() );
        for( int copy = 0; copy < 2; ++copy )
        {
            for( const FakeLan::Sent& sent : pair.clientLan.sent )
            {
                pair.host.lan.incoming.push_back( FakeLan::Sent{ sent.bytes, 0u } );
            }
        }
        pair.clientLan.sent.clear();
        const std::string output = captureOutput( [ & ] { pair.host.update(); } );
        EXPECT_NE( output.find( "[session] Received acknowledge for unknown packet id(" ), std::string::npos ) << output;
    }
}

namespace quor
{
    using namespace test;

    // Reliable packets that are never acknowledged take the machine's share of the pending records; then the machine
    // gets nothing new (and nothing in flight is forgotten, with no warning) until records are given up after 2 s.
    TEST( SessionTransport, AMachineWhoseShareIsInFlightGetsNothingNewUntilRecordsAreGivenUp )
    {
        Pair pair;
        Session* host = pair.host.session();
        SessionSocket* pSocket = pair.joinAndOpenHostSocket( makePlayerId( 40000u, 1u ), TextChat );
        ASSERT_NE( pSocket, nullptr );
        pair.step();

        // The client hears nothing from now on, so nothing is acknowledged.
        std::string output;
        uint32_t sentPackets = 0u;
        for( uint32_t index = 0u; index < SessionPendingPacketsPerMachine + 8u; ++index )
        {
            ASSERT_TRUE( sendBytes( pair.host.system(), pSocket, makeMessage( 8u, index ) ) );
            output += captureOutput( [ & ] { pair.host.update( 1000000u ); } );
            sentPackets += uint32_t( pair.host.lan.sent.size() );
            pair.host.lan.sent.clear();
        }
        EXPECT_EQ( host->pendingPacketPool.usedCount, SessionPendingPacketsPerMachine );
        EXPECT_EQ( sentPackets, SessionPendingPacketsPerMachine );
        EXPECT_FALSE( host->pendingPacketPool.isFull() ) << "the other machines' shares stay free";
        EXPECT_EQ( output.find( "Pending packets list is full" ), std::string::npos ) << output;

        // Given up after 2 s: the waiting messages go out.
        output = captureOutput( [ & ] { pair.host.update( SessionPendingPacketLifetimeNs ); } );
        EXPECT_FALSE( pair.host.lan.sent.empty() );
        pair.host.lan.sent.clear();
        Session::destroyMessageSocket( pair.host.system(), pSocket );
        captureOutput( [ & ] { pair.host.update(); } );
    }
}

namespace quor
{
    using namespace test;

    // A packet records at most 64 reliable messages; the rest go in the next packet of the same update.
    TEST( SessionTransport, APacketCarriesAtMostSixtyFourReliableMessages )
    {
        HostingSession hosting;
        hostWithPlayerOne( &hosting );
        Session* s = hosting.session();
        MessageSocketParameters parameters{};
        parameters.kind = SessionSocketKind_Player;
        parameters.playerHandle = 4u;
        parameters.gameChannel = TextChat;
        SessionSocket* pSocket = Session::createMessageSocket( hosting.system(), parameters );
        ASSERT_NE( pSocket, nullptr );
        hosting.update();
        hosting.lan.sent.clear();
        for( uint32_t index = 0u; index < 70u; ++index )
        {
            ASSERT_TRUE( sendBytes( hosting.system(), pSocket, makeMessage( 1u, index ) ) );
        }
        hosting.update();
        std::vector< uint8_t > packet( 2048u );
        RecordingAllocator allocator;
        PacketProtocolDecoder* pDecoder = session::packet_protocol::createDecoder( 12928u, 221u, 64u, &allocator );
        std::vector< uint32_t > perPacket;
        for( const FakeLan::Sent& sent : hosting.lan.sent )
        {
            const Result< uint32_t > opened = session::openDatagram( packet.data(), 2048u, sent.bytes.data(),
                                                                     uint32_t( sent.bytes.size() ), s->key );
            ASSERT_TRUE( opened.isOk() );
            ASSERT_TRUE( session::packet_protocol::decodePacket( pDecoder, packet.data(), opened.value, nullptr ) );
            uint32_t count = 0u;
            for( uint32_t index = 0u; index < pDecoder->messageCount; ++index )
            {
                count += pDecoder->pMessages[ index ].channelId == 5u + TextChat ? 1u : 0u;
            }
            perPacket.push_back( count );
        }
        EXPECT_EQ( perPacket, ( std::vector< uint32_t >{ 64u, 6u } ) );
        session::packet_protocol::destroyDecoder( pDecoder );
        Session::destroyMessageSocket( hosting.system(), pSocket );
        hosting.update();
    }
}

namespace quor
{
    using namespace test;

    namespace
    {
        // The packets in flight, oldest first, by sequence number.
        std::vector< uint32_t > getInFlightSequenceNumbers( const Session* s )
        {
            std::vector< uint32_t > numbers;
            for( const SessionPendingPacket* pPacket = s->pInFlightHead; pPacket != nullptr; pPacket = pPacket->pNext )
            {
                numbers.push_back( pPacket->sequenceNumber );
            }
            return numbers;
        }
    }

    // While a machine's share of records is in flight it is sent acknowledgements only: an ack-only packet goes out
    // and every record stays; a reliable message waits in its socket, with no record forgotten for it.
    TEST( SessionTransport, AMachineWhoseShareIsInFlightIsSentAcknowledgementsOnly )
    {
        Pair pair;
        Session* host = pair.host.session();
        Session* client = pair.client.session();
        SessionSocket* pHostSocket = pair.joinAndOpenHostSocket( makePlayerId( 40000u, 1u ), TextChat );
        ASSERT_NE( pHostSocket, nullptr );
        SessionSocket* pClientSocket = nullptr;
        captureOutput(
            [ & ]
            {
                pClientSocket = session_internal::takeSocket( client, SessionSocketKind_Player, 5u + TextChat, 9u,
                                                              nullptr, false, true );
            } );
        ASSERT_NE( pClientSocket, nullptr );
        // Until both sides have acknowledged everything.
        for( int round = 0; round < 4; ++round )
        {
            pair.step();
        }
        pair.host.lan.sent.clear();
        ASSERT_TRUE( getInFlightSequenceNumbers( host ).empty() );

        // The client hears nothing from now on: every reliable packet of the host stays in flight until the share is
        // taken. The steps stay far below the 500 ms after which the messages would be sent again.
        for( uint32_t index = 0u; index < SessionPendingPacketsPerMachine; ++index )
        {
            ASSERT_TRUE( sendBytes( pair.host.system(), pHostSocket, makeMessage( 8u, index ) ) );
            pair.host.update( 1000000u );
        }
        const std::vector< uint32_t > full = getInFlightSequenceNumbers( host );
        ASSERT_EQ( full.size(), SessionPendingPacketsPerMachine );
        pair.host.lan.sent.clear();
        const uint32_t roundTrips = host->machines[ 1 ].roundTripCount;

        // Only an acknowledgement to send: the packet goes out and every record stays.
        ASSERT_TRUE( sendBytes( pair.client.pSystem, pClientSocket, makeMessage( 8u, 99u ) ) );
        captureOutput( [ & ] { pair.client.update(); } );
        pair.exchange();
        std::string output = captureOutput( [ & ] { pair.host.update( 1000000u ); } );
        EXPECT_EQ( getInFlightSequenceNumbers( host ), full );
        EXPECT_EQ( pair.host.lan.sent.size(), 1u ) << "the ack-only packet is sent";
        EXPECT_EQ( host->machines[ 1 ].roundTripCount, roundTrips ) << "no eviction sample";
        EXPECT_EQ( receiveAll( pair.host.system(), pHostSocket ).size(), 1u );
        pair.host.lan.sent.clear();

        // A reliable message waits: nothing in flight is forgotten for it, nothing is sent.
        ASSERT_TRUE( sendBytes( pair.host.system(), pHostSocket, makeMessage( 8u, 100u ) ) );
        output += captureOutput( [ & ] { pair.host.update( 1000000u ); } );
        EXPECT_EQ( getInFlightSequenceNumbers( host ), full );
        EXPECT_TRUE( pair.host.lan.sent.empty() );
        EXPECT_EQ( output.find( "Pending packets list is full" ), std::string::npos ) << output;

        Session::destroyMessageSocket( pair.host.system(), pHostSocket );
        session_internal::unregisterSocket( client, pClientSocket );
        captureOutput( [ & ] { pair.host.update(); } );
    }
}

namespace quor
{
    using namespace test;

    // A client floods a socket that the server does not read (an island reads its channels only once the player is
    // on it): the socket keeps at most its share of the message memory, the rest is dropped with a line, and the
    // server still has the memory to send to everyone.
    TEST( SessionTransport, AFloodIntoAnUnreadSocketKeepsOnlyItsShareOfTheMessageMemory )
    {
        Pair pair;
        Session* host = pair.host.session();
        Session* client = pair.client.session();
        SessionSocket* pChat = pair.joinAndOpenHostSocket( makePlayerId( 40000u, 1u ), TextChat );
        MessageSocketParameters parameters{};
        parameters.kind = SessionSocketKind_Player;
        parameters.playerHandle = 4u;
        parameters.gameChannel = GameData;
        SessionSocket* pUnread = Session::createMessageSocket( pair.host.system(), parameters );
        ASSERT_NE( pChat, nullptr );
        ASSERT_NE( pUnread, nullptr );
        SessionSocket* pFlood = session_internal::takeSocket( client, SessionSocketKind_Player, 5u + GameData, 9u,
                                                              nullptr, true, true );
        pFlood->pBudget.store( &client->machines[ 0 ].tokenBucket );
        pair.step();
        bool refused = false;
        uint32_t step = 0u;
        std::string output;
        for( ; step < 400u && !refused; ++step )
        {
            for( uint32_t index = 0u; index < 40u; ++index )
            {
                sendBytes( pair.client.pSystem, pFlood, makeMessage( 1000u, index + step ) );
            }
            output += captureOutput( [ & ] { pair.step(); } );
            refused = !sendBytes( pair.host.system(), pChat, makeMessage( 100u, step ) );
        }
        EXPECT_FALSE( refused ) << "after " << step << " steps, bytes in use " << host->messageBytesInUse << " received "
                                << session::getReceivedCount( pUnread ) << "\n" << output.substr( 0u, 3000u );
        EXPECT_LE( pUnread->receivedBytes.load(), host->messageAllocator.region.size / SessionUnreadShareDivisor );
        EXPECT_GT( pUnread->receivedBytes.load(), host->messageAllocator.region.size / SessionUnreadShareDivisor / 2u );
        EXPECT_NE( output.find( "[session] Dropped a message for game channel " ), std::string::npos );
        // What was kept is read in order once the reader comes.
        EXPECT_FALSE( receiveAll( pair.host.system(), pUnread ).empty() );
        EXPECT_EQ( pUnread->receivedBytes.load(), 0u );
        captureOutput( [ & ] {
            Session::destroyMessageSocket( pair.host.system(), pUnread );
            Session::destroyMessageSocket( pair.host.system(), pChat );
            session_internal::unregisterSocket( client, pFlood );
            pair.step();
        } );
    }
}
