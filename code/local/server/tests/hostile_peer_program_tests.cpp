#include "program_test_fixtures.h"

#include "lan_testsupport/sources/global/raw_lan_peer.h"
#include "replication/sources/global/replication_writer.h"
#include "session_testsupport/sources/global/sealed_session_packets.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Peers that do less than a client should, or more than it may, through the program: what they can and cannot hold
// up for a real player beside them.

namespace quor
{
    namespace
    {
        // Polls the peer until a LAN protocol message of the type arrives, asking again every half second (a
        // datagram can be lost); false only at the hang deadline.
        bool awaitLanAnswer( test::RawLanPeer& peer, LanProtocolMessageType type, LanProtocolMessage* pAnswer,
                             const std::function< void() >& ask )
        {
            const auto deadline = getHangDeadline( ProgramTimeout );
            auto nextAsk = std::chrono::steady_clock::now();
            while( std::chrono::steady_clock::now() < deadline )
            {
                if( std::chrono::steady_clock::now() >= nextAsk )
                {
                    ask();
                    nextAsk = std::chrono::steady_clock::now() + std::chrono::milliseconds( 500 );
                }
                LanProtocolMessage message{};
                while( peer.poll( &message ) )
                {
                    if( message.type == type )
                    {
                        *pAnswer = message;
                        return true;
                    }
                }
                std::this_thread::sleep_for( std::chrono::milliseconds( 5 ) );
            }
            return false;
        }

        // What a search of the game answers (its id, its free seats).
        LanProtocolSearchResponse searchGame( test::RawLanPeer& searcher, const NetworkAddress& server )
        {
            LanProtocolMessage answer{};
            EXPECT_TRUE( awaitLanAnswer( searcher, LanProtocolMessageType_SearchResponse, &answer, [ & ] {
                searcher.send( server, makeLanProtocolMessage( LanProtocolMessageType_SearchRequest ) );
            } ) );
            return answer.searchResponse;
        }

        // The bits of the bytes, most significant first, as the datagrams carry them.
        std::vector< bool > toBits( const std::string& bytes )
        {
            std::vector< bool > bits;
            for( const char byte : bytes )
            {
                for( int shift = 7; shift >= 0; --shift )
                {
                    bits.push_back( ( ( uint8_t( byte ) >> shift ) & 1u ) != 0u );
                }
            }
            return bits;
        }

        // A join request of one player whose name goes on the wire as the bytes given, longer than the field that
        // takes it, which no LAN system sends: the written bits of a name that fills the field are replaced.
        std::vector< uint8_t > writeJoinWithNameBytes( test::RawLanPeer& peer, uint32_t serverId,
                                                       const std::string& name )
        {
            const std::string filler( sizeof( LanProtocolJoinPlayerInfo::name ) - 1u, 'M' );
            const std::vector< uint8_t > written =
                peer.write( test::makeJoinRequest( serverId, { { filler.c_str(), 0x01020304u } } ) );
            std::vector< bool > bits = toBits( std::string( written.begin(), written.end() ) );
            const std::vector< bool > fillerBits = toBits( filler + std::string( 1u, '\0' ) );
            const auto found = std::search( bits.begin(), bits.end(), fillerBits.begin(), fillerBits.end() );
            EXPECT_NE( found, bits.end() );
            if( found == bits.end() )
            {
                return written;
            }
            const std::vector< bool > nameBits = toBits( name );
            const size_t at = size_t( found - bits.begin() );
            bits.erase( bits.begin() + ptrdiff_t( at ), bits.begin() + ptrdiff_t( at + filler.size() * 8u ) );
            bits.insert( bits.begin() + ptrdiff_t( at ), nameBits.begin(), nameBits.end() );
            std::vector< uint8_t > datagram( ( bits.size() + 7u ) / 8u, 0u );
            for( size_t bit = 0u; bit < bits.size(); ++bit )
            {
                datagram[ bit / 8u ] |= bits[ bit ] ? uint8_t( 0x80u >> ( bit % 8u ) ) : uint8_t( 0u );
            }
            return datagram;
        }
    }  // namespace

    // A machine that holds the session key, as every admitted player does, floods the game from eight ports: 20,000
    // datagrams of LAN join requests for its players and leave requests for the other ports' players, session joins
    // for the players its ports were given seats for, the same session packets bit-flipped and replayed from other
    // ports, requests with values out of range, and bytes that are no datagram. Its ports take every seat. As soon as
    // the flood is sent, a real player joins: the seats of a sender that floods give way to it at once. The player
    // arrives and plays on while the flood comes back.
    TEST( HostilePeerProgram, AKeyHoldersFloodFromEightPortsKeepsNoRealPlayerOutOnceItIsSent )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "FloodedSeats" ) );
        const NetworkAddress server = parseNetworkAddress( scene.address.c_str() );
        test::RawLanPeer searcher;
        const uint32_t serverId = searchGame( searcher, server ).serverId;

        struct FloodPort
        {
            test::RawLanPeer peer;
            test::SealedPacketWriter writer;
            explicit FloodPort( const SessionKey& key ) : writer( key ) {}
        };
        std::vector< std::unique_ptr< FloodPort > > flood;
        for( uint32_t port = 0u; port < 8u; ++port )
        {
            flood.push_back( std::make_unique< FloodPort >( scene.key ) );
        }
        const auto playerOf = [ & ]( uint32_t port, uint32_t handle )
        { return LanPlayerId::make( flood[ port ]->peer.address, handle ); };
        const auto sealedJoin = [ & ]( uint32_t port, uint32_t machineId, std::vector< LanPlayerId > players )
        {
            SessionProtocolMessage join{};
            join.hasJoinGameData = true;
            join.joinGameData.machineId = machineId;
            for( const LanPlayerId& player : players )
            {
                join.joinGameData.players[ join.joinGameData.playerCount++ ] = test::makeAccountId( player );
            }
            return flood[ port ]->writer.seal( SessionProtocolMessageType_JoinGame, test::writeSessionMessage( join ) );
        };
        std::mt19937 random( 145u );
        std::vector< std::vector< uint8_t > > sealed;  // the flood's session packets, for replays
        uint32_t sent = 0u;
        const auto floodRound = [ & ]
        {
            for( uint32_t port = 0u; port < flood.size(); ++port )
            {
                test::RawLanPeer& peer = flood[ port ]->peer;
                peer.send( server, test::makeJoinRequest( serverId, { { "Mallory", 8u } } ) );
                // The session join of its own player, bit-flipped, and a packet of the flood replayed.
                std::vector< uint8_t > packet = sealedJoin( port, 1000u + port, { playerOf( port, 8u ) } );
                peer.sendGame( server, packet );
                sealed.push_back( packet );
                packet[ random() % packet.size() ] ^= uint8_t( 1u << ( random() % 8u ) );
                peer.sendGame( server, packet );
                peer.sendGame( server, sealed[ random() % sealed.size() ] );
                if( sealed.size() == 64u )
                {
                    sealed.erase( sealed.begin() );
                }
                sent += 4u;
                // It would take the other players out, never its own.
                if( random() % 3u == 0u )
                {
                    LanProtocolMessage leave = makeLanProtocolMessage( LanProtocolMessageType_LeaveRequest );
                    leave.leaveRequest.playerCount = 1u;
                    leave.leaveRequest.players[ 0 ] = playerOf( ( port + 1u + random() % 7u ) % 8u, 8u );
                    peer.send( server, leave );
                    ++sent;
                }
                // Values out of range: another server's id and handles no client has, a session join for another
                // port's player on a machine id of all bits, a game message claiming more bytes than it carries.
                switch( random() % 3u )
                {
                case 0u:
                    peer.send( server,
                               test::makeJoinRequest( serverId ^ random(), { { "Mallory", 0xffffffffu },
                                                                             { "Mal", uint32_t( random() ) } } ) );
                    break;
                case 1u:
                    peer.sendGame( server, sealedJoin( port, 0xffffffffu,
                                                       { playerOf( port, 8u ), playerOf( ( port + 1u ) % 8u, 8u ) } ) );
                    break;
                default:
                {
                    const uint8_t claim[] = { uint8_t( LanMessageKind_Game ), 0xffu, 0xffu, 1u, 2u, 3u };
                    peer.sendBytes( server, claim, sizeof( claim ) );
                    break;
                }
                }
                uint8_t garbage[ 64 ];
                const uint32_t size = 1u + random() % sizeof( garbage );
                for( uint32_t index = 0u; index < size; ++index )
                {
                    garbage[ index ] = uint8_t( random() );
                }
                peer.sendBytes( server, garbage, size );
                sent += 2u;
                LanProtocolMessage answer{};
                while( peer.poll( &answer ) )
                {
                }
                // A short pause now and then, as a sender that the network paces: the program's receive thread
                // keeps up.
                if( sent % 400u < 7u )
                {
                    std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
                }
            }
        };
        while( sent < 20000u )
        {
            floodRound();
        }
        const size_t floodSent = scene.program.output().size();

        // A search made at once (answered once the server has taken in the flood) counts the flood's seats as free,
        // and a real player joins at once, logs in and arrives: a seat of the flood gave way to it.
        EXPECT_EQ( searchGame( searcher, server ).freeSlots, 4u );
        ProgramPlayer& ayla = scene.addPlayer( "Ayla", "Ayla" );
        ASSERT_TRUE( scene.arrive( ayla ) );
        ASSERT_TRUE( scene.runUntil( [ & ] { return ayla.ownEntityCreated; } ) ) << scene.program.output();
        const std::string afterFlood = scene.program.output().substr( floodSent );
        EXPECT_TRUE( contains( afterFlood, "[lan][server] Freed the seat of 'Mallory' from 127.0.0.1:" ) &&
                     contains( afterFlood, " for a new player: its sender floods the game with more than 8 join and "
                                           "leave requests a second.\n" ) )
            << scene.program.output();
        EXPECT_FALSE( contains( scene.program.output(), "did not join the session within" ) ) << scene.program.output();

        // The flood comes back from the same ports while the player plays: the player's seat is confirmed and stays,
        // and the island goes on for the player.
        const uint32_t again = sent + 4000u;
        while( sent < again )
        {
            floodRound();
            ayla.frame();
        }
        ASSERT_TRUE( scene.runIslandTicks( ayla, 30u ) );
        EXPECT_TRUE( Session::isInGame( ayla.client.session() ) );
        ASSERT_TRUE( scene.stop() );
    }

    // A peer's name that fills its field without a terminator keeps the field's bytes less one, the lead byte of a
    // character the terminator cuts included, and that byte is escaped like a stray one in a shorter name: the lines
    // that name the peers show no raw byte that is no part of a character.
    TEST( HostilePeerProgram, APeersNameThatFillsItsFieldKeepsItsBytesAndABrokenByteInItIsEscaped )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "BrokenNames" ) );
        const NetworkAddress server = parseNetworkAddress( scene.address.c_str() );
        test::RawLanPeer searcher;
        const uint32_t serverId = searchGame( searcher, server ).serverId;

        // 30 letters and a two-byte character: the field keeps 31 bytes, which end inside the character.
        test::RawLanPeer cut;
        const std::vector< uint8_t > cutJoin =
            writeJoinWithNameBytes( cut, serverId, std::string( 30u, 'c' ) + "\xd5\xa1" );
        test::RawLanPeer stray;
        const LanProtocolMessage strayJoin = test::makeJoinRequest( serverId, { { "Stray\xd5", 7u } } );
        LanProtocolMessage answer{};
        ASSERT_TRUE( awaitLanAnswer( cut, LanProtocolMessageType_JoinResponse, &answer,
                                     [ & ] { cut.sendBytes( server, cutJoin.data(), uint32_t( cutJoin.size() ) ); } ) );
        EXPECT_EQ( answer.joinResponse.result, LanProtocolJoinResponseResult_Accepted );
        ASSERT_TRUE( awaitLanAnswer( stray, LanProtocolMessageType_JoinResponse, &answer,
                                     [ & ] { stray.send( server, strayJoin ); } ) );
        EXPECT_EQ( answer.joinResponse.result, LanProtocolJoinResponseResult_Accepted );

        // Neither joins the session: each seat is freed when its wait for the session join ends, naming its peer.
        const std::string cutLine = "[lan][server] Freed the seat of '" + std::string( 30u, 'c' );
        const std::string strayLine = "[lan][server] Freed the seat of 'Stray";
        ASSERT_TRUE( scene.program.waitForOutput( cutLine, ProgramTimeout ) ) << scene.program.output();
        ASSERT_TRUE( scene.program.waitForOutput( strayLine, ProgramTimeout ) ) << scene.program.output();
        const std::string output = scene.program.output();
        EXPECT_TRUE( contains( output, cutLine + "\\xd5' from 127.0.0.1:" ) ) << output;
        EXPECT_TRUE( contains( output, strayLine + "\\xd5' from 127.0.0.1:" ) ) << output;
        EXPECT_FALSE( contains( output, "\xd5" ) ) << output;
        ASSERT_TRUE( scene.stop() );
    }

    // A client with the key whose inputs claim a tick far behind the island (150 ticks, 5 s) would act in the
    // island's past: not one is applied, and its player stays where it stood beside a player on time. The same inputs
    // a lag of 30 ticks behind are taken: the player walks.
    TEST( HostilePeerProgram, InputsFarBehindTheIslandAreRefusedAndThoseOfALaggingClientTaken )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "LateInputs" ) );
        ProgramPlayer& ayla = scene.addPlayer( "Ayla", "Ayla" );
        ProgramPlayer& mallory = scene.addPlayer( "Mallory", "Mallory" );
        ASSERT_TRUE( scene.arrive( ayla ) );
        ASSERT_TRUE( scene.arrive( mallory ) );
        ASSERT_TRUE( scene.runUntil( [ & ] { return ayla.ownEntityCreated && mallory.ownEntityCreated; } ) )
            << scene.program.output();
        const EntityId malloryId = EntityId( mallory.clientIndex );
        const auto place = [ & ]
        {
            Vector3 position{};
            Quaternion facing{};
            EXPECT_TRUE( mallory.replicated.readTransform( malloryId, &position, &facing ) );
            return position;
        };
        // Mallory has sent no input yet (none was applied, so no later one is refused for its order): it lands and
        // stands, with the island well past the 150 ticks.
        Vector3 stood{};
        for( Vector3 before = place();; before = stood )
        {
            ASSERT_TRUE( scene.runIslandTicks( mallory, 30u ) );
            stood = place();
            if( stood.x == before.x && stood.y == before.y && stood.z == before.z && mallory.lastServerTime > 300u )
            {
                break;
            }
        }

        const auto walk = [ & ]( uint32_t ticksBehind )
        {
            mallory.inputTicksBehind = ticksBehind;
            mallory.sendMoves( Vector2{ 0.0f, 1.0f }, 0u, 30u );
            EXPECT_TRUE( scene.runUntil( [ & ] { return mallory.movingInputsLeft == 0u; } ) );
            EXPECT_TRUE( scene.runIslandTicks( mallory, 30u ) );
            const Vector3 now = place();
            return horizontalDistance( now, stood );
        };
        EXPECT_EQ( walk( 150u ), 0.0f ) << "inputs 150 ticks behind moved the player";
        EXPECT_GT( walk( 30u ), 1.0f ) << "inputs 30 ticks behind were refused";
        ASSERT_TRUE( scene.stop() );
    }

    // A client with the key that confirms no Destroy at all (it reads no entity packet from some moment on) cannot
    // keep a removed entity, and its id, in the island: a player who leaves and comes back into the same slot is
    // created for itself and for the other client once the bound of 600 island ticks has passed, while the silent
    // client stays connected and is still sent the island's states.
    TEST( HostilePeerProgram, AClientThatNeverConfirmsADestroyHoldsNoEntityIdPastTheBound )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Unconfirmed" ) );
        ProgramPlayer& silent = scene.addPlayer( "Mallory", "Mallory" );
        ProgramPlayer& watcher = scene.addPlayer( "Watcher", "Wyn" );
        scene.addPlayer( "Leaver", "Lorn" );
        for( const std::unique_ptr< ProgramPlayer >& pPlayer : scene.players )
        {
            ASSERT_TRUE( scene.arrive( *pPlayer ) );
        }
        const EntityId leaverId = EntityId( scene.players[ 2 ]->clientIndex );
        const uint32_t playerTemplate = computeCrc32( "player", 6u );
        const auto holdsLeaver = [ & ]( const ProgramPlayer& viewer )
        {
            const auto found = viewer.replicated.entities.find( leaverId );
            return found != viewer.replicated.entities.end() && found->second.templateCrc == playerTemplate;
        };
        ASSERT_TRUE( scene.runUntil( [ & ]
                                     { return scene.players[ 2 ]->ownEntityCreated && holdsLeaver( silent ) &&
                                              holdsLeaver( watcher ); } ) )
            << scene.program.output();

        // From now on the silent client confirms nothing; the leaver goes, and the watcher is told.
        silent.droppingEntityPackets = true;
        const uint32_t leftAt = watcher.lastServerTime;
        scene.players[ 2 ].reset();
        ASSERT_TRUE( scene.runUntil( [ & ] { return !holdsLeaver( watcher ); } ) ) << scene.program.output();
        const size_t returnMark = watcher.replicated.lifecycle.size();

        // It comes back into the same slot. Its new entity takes the id once the silent client's share of the old
        // one is given up: well within three times the bound of island time (never, were it held for good).
        scene.players[ 2 ] = std::make_unique< ProgramPlayer >( scene.key, "Leaver", makeNewCharacter( "Lorn" ) );
        ProgramPlayer& returned = *scene.players[ 2 ];
        ASSERT_TRUE( scene.arrive( returned ) );
        ASSERT_EQ( EntityId( returned.clientIndex ), leaverId ) << "the returning player took another slot";
        const uint32_t limit = leftAt + 3u * RemovalTimeoutTicks;
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                return ( holdsLeaver( watcher ) && returned.ownEntityCreated ) || watcher.hasIslandReached( limit );
            } ) );
        EXPECT_TRUE( returned.ownEntityCreated ) << "island tick " << watcher.lastServerTime << ", left at " << leftAt;
        EXPECT_TRUE( holdsLeaver( watcher ) ) << "island tick " << watcher.lastServerTime << ", left at " << leftAt;
        const auto& log = watcher.replicated.lifecycle;
        EXPECT_TRUE( std::any_of( log.begin() + std::ptrdiff_t( returnMark ), log.end(), [ & ]( const auto& entry )
                                  { return entry.first == leaverId && entry.second == EntityMessageKind_Create; } ) );

        // The silent client is still on the island and still sent its states.
        const uint32_t states = silent.worldStates;
        ASSERT_TRUE( scene.runIslandTicks( watcher, 30u ) );
        EXPECT_GT( silent.worldStates, states );
        EXPECT_TRUE( Session::isInGame( silent.client.session() ) );
        ASSERT_TRUE( scene.stop() );
    }

    // The first player's client sends garbage on the EntityReplication channel once logged in, as fast as its
    // session takes it, while the island loads for it and for 5 s of island time after, also while a second player
    // arrives: the messages the island does not read yet must not take the session's memory for everyone. Both
    // arrive and are sent the island's states all along.
    TEST( HostilePeerProgram, GarbageOnTheEntityChannelWhileTheIslandLoadsStopsNothingTheServerSends )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "EntityGarbage" ) );
        ProgramPlayer& mallory = scene.addPlayer( "Mallory", "Mallory" );
        std::mt19937 random( 3u );
        uint32_t garbageSent = 0u;
        bool sendingGarbage = true;
        const auto sendGarbage = [ & ]
        {
            if( !sendingGarbage || mallory.pPlayer == nullptr )
            {
                return;
            }
            uint8_t bytes[ 1000 ];
            for( uint32_t message = 0u; message < 64u; ++message )
            {
                const uint32_t size = 1u + random() % sizeof( bytes );
                for( uint32_t index = 0u; index < size; ++index )
                {
                    bytes[ index ] = uint8_t( random() );
                }
                // What the client's own session cannot take now is dropped: a flood does not queue.
                if( mallory.pPlayer->trySend( ProtocolChannel_EntityReplication, bytes, size ) != ErrorId_Ok )
                {
                    break;
                }
                ++garbageSent;
            }
        };
        // Logged in, the island (made again for its first player) loads: the garbage starts.
        ASSERT_TRUE( scene.arrive( mallory ) );
        mallory.client.onFrame = sendGarbage;
        ASSERT_TRUE( scene.runUntil( [ & ] { return mallory.ownEntityCreated; } ) ) << scene.program.output();
        const uint32_t garbageWhileLoading = garbageSent;

        ProgramPlayer& ayla = scene.addPlayer( "Ayla", "Ayla" );
        ASSERT_TRUE( scene.arrive( ayla ) );
        ASSERT_TRUE( scene.runUntil( [ & ] { return ayla.ownEntityCreated; } ) ) << scene.program.output();

        // 5 s of island time more of it: both clients keep hearing the island, tick by tick.
        uint32_t largestGap = 0u;
        uint32_t lastHeard = mallory.lastServerTime;
        ASSERT_TRUE( scene.runIslandTicks( ayla, 150u,
                                           [ & ]
                                           {
                                               if( ayla.lastServerTime > lastHeard )
                                               {
                                                   largestGap = std::max( largestGap, ayla.lastServerTime - lastHeard );
                                               }
                                               lastHeard = std::max( lastHeard, mallory.lastServerTime );
                                           } ) );
        sendingGarbage = false;
        EXPECT_GT( garbageWhileLoading, 100u );
        // Three seconds of island time are far more than a loaded machine's frames leave between two states (the
        // stall this guards against lasted until the client timed out).
        EXPECT_LT( largestGap, 90u ) << garbageSent << " garbage messages";
        ASSERT_TRUE( scene.runIslandTicks( mallory, 30u ) );
        EXPECT_TRUE( Session::isInGame( mallory.client.session() ) );
        EXPECT_TRUE( Session::isInGame( ayla.client.session() ) );
        mallory.client.onFrame = nullptr;
        ASSERT_TRUE( scene.stop() );
    }

    // The shipped program, one player walking to and fro for 45 s of island time while its client acknowledges what
    // it applies; then Ctrl+C. The client says nothing while the parts of its character come and confirms the whole
    // copy once: that confirmation releases the player within the stop's 1 s window, and no logout times out.
    TEST( HostilePeerProgram, AStopAfterAPlayerWalkedFor45SecondsEndsWithoutALogoutTimeout )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "WalkedAndStopped", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Ayla", "Ayla" ) );
        ProgramPlayer& ayla = *players[ 0 ];
        ayla.acknowledging = true;
        ASSERT_TRUE( arriveBeside( players, 0u, address, "arrival-secret" ) ) << program.output();
        ASSERT_TRUE( waitForEveryEntity( players ) ) << program.output();
        const uint32_t until = ayla.lastServerTime + 45u * 30u;
        float direction = 1.0f;
        while( !ayla.hasIslandReached( until ) )
        {
            ayla.sendMoves( Vector2{ 0.0f, direction }, 0u, 30u );
            direction = -direction;
            ASSERT_TRUE( waitUntil( players, [ & ] { return ayla.movingInputsLeft == 0u; } ) ) << program.output();
        }
        ayla.confirmsLogoutOnce = true;
        ayla.answersLogoutParts = false;
        ASSERT_TRUE( stopAndConfirm( program, players ) );
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "Logout Timeout" ) ) << output;
        EXPECT_EQ( ayla.logoutConfirmations, 1u ) << ayla.logoutMessages;
    }

    // A stop with one player on, whose client confirms the copy of its character once, as soon as it holds it
    // whole, and then only waits: the confirmation releases the player, no logout times out.
    TEST( HostilePeerProgram, AStopWithOnePlayerWhoConfirmsItsCharacterOnceEndsWithoutATimeout )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "ConfirmingOnce", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Ayla", "Ayla" ) );
        ASSERT_TRUE( arriveBeside( players, 0u, address, "arrival-secret" ) ) << program.output();
        ASSERT_TRUE( waitForEveryEntity( players ) ) << program.output();
        // A few seconds of play, as the player had before the stop.
        const uint32_t later = players[ 0 ]->lastServerTime + 90u;
        ASSERT_TRUE( waitUntil( players, [ & ] { return players[ 0 ]->hasIslandReached( later ); } ) )
            << program.output();
        players[ 0 ]->confirmsLogoutOnce = true;

        ASSERT_TRUE( stopAndConfirm( program, players ) );
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "Logout Timeout" ) ) << output;
        EXPECT_EQ( players[ 0 ]->logoutConfirmations, 1u ) << players[ 0 ]->logoutMessages;
        EXPECT_TRUE( players[ 0 ]->pReturned->isComplete() );
    }
}  // namespace quor
