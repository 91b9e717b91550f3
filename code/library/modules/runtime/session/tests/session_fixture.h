#pragma once

#include "session/sources/global/session_internal.h"

#include "session_testsupport/sources/global/sealed_session_packets.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"
#include "fake_lan.h"
#include "session_test_support.h"

#include "protocol/sources/global/protocol_message_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quor::test
{
    // The game's twelve channels as the server describes them: zstd with dictionaries on GameData and
    // EntityReplication, snappy on IslandReplication and FluidReplication, resend on MetricsEvents, TextChat and
    // SessionInfo.
    inline ProtocolChannelDefinitions getTestChannelDefinitions()
    {
        static ProtocolChannelDefinition s_definitions[ 12 ] = {
            { "Login", 0u, nullptr, 0u, 0u },
            { "Logout", 0u, nullptr, 0u, 0u },
            { "GameData", 1u, nullptr, 0u, 0u },
            { "EntityReplication", 1u, nullptr, 0u, 0u },
            { "IslandReplication", 2u, nullptr, 0u, 0u },
            { "FluidReplication", 2u, nullptr, 0u, 0u },
            { "CharacterSaveGame", 0u, nullptr, 0u, 0u },
            { "MetricsEvents", 0u, nullptr, 0u, 2u },
            { "TextChat", 0u, nullptr, 0u, 2u },
            { "PlayerInfo", 0u, nullptr, 0u, 0u },
            { "SessionInfo", 0u, nullptr, 0u, 2u },
            { "QuestData", 0u, nullptr, 0u, 0u },
        };
        s_definitions[ 2 ].pDictionary = getChannelDictionary( "GameData" ).data();
        s_definitions[ 2 ].dictionarySize = getChannelDictionary( "GameData" ).size();
        s_definitions[ 3 ].pDictionary = getChannelDictionary( "EntityReplication" ).data();
        s_definitions[ 3 ].dictionarySize = getChannelDictionary( "EntityReplication" ).size();
        return ProtocolChannelDefinitions{ s_definitions, 12u, uint32_t( sizeof( ProtocolChannelDefinition ) ) };
    }

    inline SessionCreateParameters getTestSessionParameters( bool manualUpdate )
    {
        SessionCreateParameters parameters{};
        parameters.messageMemorySize = 8u * 1024u * 1024u;
        parameters.packetBufferSize = 12928u;
        parameters.channelDefinitions = getTestChannelDefinitions();
        parameters.manualUpdate = manualUpdate;
        parameters.pServerName = "Servername";
        return parameters;
    }

    // A session driven by the test: no thread runs, updates come with the test's own clock.
    struct ManualSession
    {
        RecordingAllocator allocator;
        FakeLan ownLan;  // no test here opens a real socket unless it asks for one
        SessionSystem* pSystem = nullptr;

        explicit ManualSession( SessionLan* pLan = nullptr )
        {
            SessionCreateParameters parameters = getTestSessionParameters( true );
            parameters.pLan = pLan != nullptr ? pLan : &ownLan;
            const Result< SessionSystem* > created = createSessionSystem( &allocator, parameters );
            EXPECT_TRUE( created.isOk() );
            pSystem = created.value;
        }
        ~ManualSession()
        {
            if( pSystem != nullptr )
            {
                EXPECT_TRUE( Session::destroy( &allocator, pSystem ) );
            }
        }
        Session* session() { return &pSystem->session; }

        // One session update, then the main thread's flip.
        void update( uint64_t elapsedNs = 5000000u )
        {
            Session::update( session(), elapsedNs );
            Session::updateFromMainThread( pSystem, 0.005f );
        }
    };
}

namespace quor::test
{
    // The LAN player id of a remote player (127.0.0.1, a port, a user handle).
    inline LanPlayerId makePlayerId( uint16_t port, uint32_t userHandle )
    {
        return LanPlayerId::make( NetworkAddress{ makeIp4Address( 127u, 0u, 0u, 1u ), port }, userHandle );
    }

    // A session hosting on a fake LAN, the way the server starts it.
    struct HostingSession
    {
        FakeLan lan;
        ManualSession fixture{ &lan };

        // Leaves the game before the session goes, as the server does.
        ~HostingSession()
        {
            if( fixture.pSystem == nullptr )
            {
                return;
            }
            Session::postShutdownCommand( fixture.pSystem );
            for( int update = 0; update < 16 && ( session()->tree.currentState != SessionState_Lobby || session()->playerCount != 0u ); ++update )
            {
                fixture.update();
            }
        }

        SessionSystem* system() { return fixture.pSystem; }
        Session* session() { return fixture.session(); }

        uint32_t host()
        {
            SessionHostParameters parameters{};
            parameters.networkType = SessionNetworkType_LAN;
            parameters.gameParameters.isDedicatedServer = true;
            parameters.gameParameters.requiresCredentials = true;
            for( uint32_t index = 0u; index < 32u; ++index )
            {
                parameters.sessionKey.bytes[ index ] = uint8_t( 0x20u + index );
            }
            lan.info.maxPacketSize = 1200u;
            return Session::postCommand( fixture.pSystem, parameters );
        }

        void update( uint64_t elapsedNs = 5000000u ) { fixture.update( elapsedNs ); }

        // A JoinGame from a remote machine as the receive path hands it over, its players admitted by the LAN game
        // through that peer first (as the LAN answers their JoinRequest before they send it).
        bool receiveJoin( uint32_t machineId, std::vector< LanPlayerId > players, uint16_t peerIndex )
        {
            for( const LanPlayerId& player : players )
            {
                if( !lan.lists( player ) )
                {
                    lan.addPlayer( player, "Remote", peerIndex );
                }
            }
            return receiveUnlistedJoin( machineId, players, peerIndex );
        }

        // The same without admitting anyone in the LAN game.
        bool receiveUnlistedJoin( uint32_t machineId, std::vector< LanPlayerId > players, uint16_t peerIndex )
        {
            SessionProtocolMessage message{};
            message.hasJoinGameData = true;
            message.joinGameData.machineId = machineId;
            for( const LanPlayerId& player : players )
            {
                message.joinGameData.players[ message.joinGameData.playerCount++ ] = makeAccountId( player );
            }
            uint8_t payload[ 248 ] = {};
            BitWriteStream writer;
            writer.open( payload, sizeof( payload ) );
            protocol::writeMessageToBitStream( &writer, &message, &SessionProtocolMessageDescription );
            BitReadStream reader;
            reader.open( payload, sizeof( payload ) );
            return session_internal::handleSystemMessage( session(), &reader, SessionProtocolMessageType_JoinGame,
                                                          peerIndex );
        }
    };

    // The bytes as one message on the socket; false when no message could be allocated.
    inline bool sendBytes( SessionSystem* pSystem, SessionSocket* pSocket, const std::vector< uint8_t >& bytes )
    {
        Result< MessageHandle > message = Session::allocateMessage( pSystem, pSocket, uint32_t( bytes.size() ) );
        if( !message.isOk() )
        {
            return false;
        }
        memcpy( message.value.pPayload, bytes.data(), bytes.size() );
        message.value.usedSize = uint32_t( bytes.size() );
        Session::sendMessage( pSystem, pSocket, message.value );
        return true;
    }
}
