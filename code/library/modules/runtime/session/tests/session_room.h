#pragma once

// A host as the server runs it and client machines that come and go on peers of their own, all on fake LANs that
// hand each other's datagrams over, with loss, on the caller's clock. The tests and the soak of the session's pending
// packets share it.

#include "session_fixture.h"

#include <memory>
#include <random>
#include <vector>

namespace quor::test
{
    constexpr uint64_t RoomStepNs = 20000000u;
    constexpr uint32_t RoomChatChannel = 8u;  // TextChat: resends until acknowledged

    // One client machine driven by hand, the way the join leaves it: its session knows the host machine; the
    // JoinGame that the test sends brings its one player in.
    struct RoomClient
    {
        FakeLan lan;
        ManualSession session{ &lan };
        uint16_t peer;
        LanPlayerId player;

        RoomClient( const SessionKey& key, uint16_t peerIndex, const LanPlayerId& playerId )
            : peer( peerIndex ), player( playerId )
        {
            Session* c = session.session();
            lan.state = SessionLanStateInfo{ SessionLanState_Client, -1 };
            lan.info.maxPacketSize = 1200u;
            c->networkType = SessionNetworkType_LAN;
            c->role = SessionRole_Client;
            c->key = key;
            c->networkReady = 1u;
            c->packetBudget.store( 1200u );
            c->hostMachineHandle = session_internal::addMachine( c, false, 0u, 0u );
            session_internal::addMachine( c, true, 255u, c->localMachineId );
            session.update( RoomStepNs );
        }

        // What the client's own session holds goes with it (its lines go where the caller captures them).
        ~RoomClient()
        {
            Session* c = session.session();
            for( SessionPlayerSlot& slot : c->players )
            {
                if( slot.handle != 0u )
                {
                    slot.tree.startTransition( SessionPlayerState_Free );
                }
            }
            c->networkType = SessionNetworkType_Invalid;
            c->role = SessionRole_Invalid;
            session.update( RoomStepNs );
            for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
            {
                if( c->machines[ slot ].handle != 0u )
                {
                    session_internal::freeMachine( c, slot );
                }
            }
        }

        bool sendJoinGame()
        {
            Session* c = session.session();
            SessionProtocolMessage join{};
            join.hasJoinGameData = true;
            join.joinGameData.machineId = c->localMachineId;
            join.joinGameData.playerCount = 1u;
            join.joinGameData.players[ 0 ] = makeAccountId( player );
            SessionMachineSlot* pHost = session_internal::findMachine( c, c->hostMachineHandle );
            return pHost != nullptr && session_internal::sendSystemMessage(
                                           c, pHost->pSystemSockets[ SessionProtocolMessageType_JoinGame ], join );
        }
    };

    // A host as the server runs it and the clients that come and go, each on a peer of its own. Each datagram of
    // the host toward a client marked lossy is lost with the chance given.
    struct Room
    {
        HostingSession host;
        std::unique_ptr< RoomClient > clients[ 4 ];
        bool lossy[ 4 ] = {};
        double lossChance = 0.5;
        std::minstd_rand random{ 71u };
        uint64_t lostDatagrams = 0u;

        Room()
        {
            host.host();
            for( int update = 0; update < 4; ++update )
            {
                host.update();
            }
        }

        SessionKey key() { return host.session()->key; }

        void exchange()
        {
            for( const std::unique_ptr< RoomClient >& pClient : clients )
            {
                if( pClient == nullptr )
                {
                    continue;
                }
                for( const FakeLan::Sent& sent : pClient->lan.sent )
                {
                    host.lan.incoming.push_back( FakeLan::Sent{ sent.bytes, pClient->peer } );
                }
                pClient->lan.sent.clear();
            }
            std::uniform_real_distribution< double > chance( 0.0, 1.0 );
            for( const FakeLan::Sent& sent : host.lan.sent )
            {
                RoomClient* pClient = sent.peerIndex < 4u ? clients[ sent.peerIndex ].get() : nullptr;
                if( pClient == nullptr )
                {
                    continue;
                }
                if( lossy[ sent.peerIndex ] && chance( random ) < lossChance )
                {
                    ++lostDatagrams;
                    continue;
                }
                pClient->lan.incoming.push_back( FakeLan::Sent{ sent.bytes, 0u } );
            }
            host.lan.sent.clear();
        }

        void step()
        {
            for( const std::unique_ptr< RoomClient >& pClient : clients )
            {
                if( pClient != nullptr )
                {
                    // A client's LAN game lists the host's room, as its SessionData says, every player reached
                    // through the host.
                    SessionLanGameInfo& info = pClient->lan.info;
                    info.slotCount = host.lan.info.slotCount;
                    for( uint32_t index = 0u; index < info.slotCount; ++index )
                    {
                        info.slots[ index ] = host.lan.info.slots[ index ];
                        info.slots[ index ].peerIndex = 0u;
                        info.slots[ index ].userHandle = 0u;
                    }
                    pClient->session.update( RoomStepNs );
                }
            }
            exchange();
            host.update( RoomStepNs );
            exchange();
        }

        // The host's player slot of the id; none when the host has no such player.
        SessionPlayerSlot* findHostPlayer( const LanPlayerId& player )
        {
            for( SessionPlayerSlot& slot : host.session()->players )
            {
                if( slot.handle != 0u && slot.playerIdKind == 1u && LanPlayerId::equals( slot.playerId, player ) )
                {
                    return &slot;
                }
            }
            return nullptr;
        }

        // The client has the host's SessionInformation: its player carries the host's handle.
        bool hasJoined( uint16_t peer )
        {
            const SessionPlayerSlot* pHostPlayer = findHostPlayer( clients[ peer ]->player );
            if( pHostPlayer == nullptr )
            {
                return false;
            }
            for( const SessionPlayerSlot& slot : clients[ peer ]->session.session()->players )
            {
                if( slot.handle == pHostPlayer->handle )
                {
                    return true;
                }
            }
            return false;
        }

        // A client comes, its LAN JoinRequest admitted, and sends JoinGame; false when it could not send it.
        bool beginJoin( uint16_t peer, const LanPlayerId& player )
        {
            clients[ peer ] = std::make_unique< RoomClient >( key(), peer, player );
            host.lan.addPlayer( player, "Client", peer );
            return clients[ peer ]->sendJoinGame();
        }

        // The same, then steps until the host's answer reached the client; false when it did not within 10 s (as
        // long as a real client waits).
        bool join( uint16_t peer, const LanPlayerId& player )
        {
            if( !beginJoin( peer, player ) )
            {
                return false;
            }
            for( uint64_t elapsed = 0u; elapsed < 10000000000u; elapsed += RoomStepNs )
            {
                step();
                if( hasJoined( peer ) )
                {
                    return true;
                }
            }
            return false;
        }

        // The host's chat socket toward the player, as the server opens one per channel.
        SessionSocket* openChat( const LanPlayerId& player )
        {
            const SessionPlayerSlot* pPlayer = findHostPlayer( player );
            if( pPlayer == nullptr )
            {
                return nullptr;
            }
            MessageSocketParameters parameters{};
            parameters.kind = SessionSocketKind_Player;
            parameters.playerHandle = pPlayer->handle;
            parameters.gameChannel = RoomChatChannel;
            SessionSocket* pSocket = Session::createMessageSocket( host.system(), parameters );
            step();
            return pSocket;
        }

        // The client stays for the time given while the host sends it a reliable line every 200 ms.
        void stay( uint16_t peer, SessionSocket* pChat, uint64_t durationNs )
        {
            std::vector< uint8_t > line( 24u, uint8_t( peer ) );
            for( uint64_t elapsed = 0u; elapsed < durationNs; elapsed += RoomStepNs )
            {
                if( pChat != nullptr && elapsed % 200000000u == 0u )
                {
                    sendBytes( host.system(), pChat, line );
                }
                step();
            }
        }

        // The client leaves cleanly: the server closes its socket, the LAN game drops the player, the client goes.
        void leave( uint16_t peer, SessionSocket* pChat )
        {
            if( pChat != nullptr )
            {
                Session::destroyMessageSocket( host.system(), pChat );
            }
            FakeLan& lan = host.lan;
            for( uint32_t index = 0u; index < lan.info.slotCount; ++index )
            {
                if( LanPlayerId::equals( lan.info.slots[ index ].playerId, clients[ peer ]->player ) )
                {
                    lan.removePlayer( index );
                    break;
                }
            }
            clients[ peer ].reset();
            for( int update = 0; update < 4; ++update )
            {
                step();
            }
        }

        uint64_t pendingRecords() { return host.session()->pendingPacketPool.usedCount; }

        std::vector< uint32_t > inFlight()
        {
            std::vector< uint32_t > numbers;
            for( const SessionPendingPacket* pPacket = host.session()->pInFlightHead; pPacket != nullptr;
                 pPacket = pPacket->pNext )
            {
                numbers.push_back( pPacket->sequenceNumber );
            }
            return numbers;
        }
    };

}  // namespace quor::test
