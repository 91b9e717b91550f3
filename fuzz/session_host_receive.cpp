// A hosting session's receive and dispatch path under packets that passed the crypto: the key is every player's, so
// a sealed packet can still say anything. Each input is [peer][packet]: the first byte picks the sender (0-3 a peer
// of the LAN game, anything else no peer at all), the rest is the opened packet, whose checksum the harness fills in
// as any sender holding the key would. The packet is sealed with the session's key and handed to the receive path of
// a session that hosts on a LAN of the harness's making: its room lists one player for peer 0 and one for peer 1,
// and the player of peer 0 has joined. A few updates follow (one past the seat time-out), so that what the packet
// changed runs through the state trees and the send path as well.
#include "session/sources/global/session.h"
#include "session/sources/global/session_client.h"
#include "session/sources/global/session_messages.h"

#include "support/fuzz_allocator.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/trace.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <xxhash.h>

#include <cstring>
#include <deque>
#include <vector>

namespace
{
    using namespace quor;

    class FuzzLan final : public SessionLan
    {
      public:
        SessionLanGameInfo info{};
        SessionLanStateInfo state{ SessionLanState_Initialized, -1 };

        void update( uint64_t ) override {}
        void hostGame( const GameParameters& parameters, uint32_t, bool ) override
        {
            info.gameParameters = parameters;
            state = SessionLanStateInfo{ SessionLanState_Host, -1 };
        }
        void joinGame( uint32_t ) override {}
        void leaveGame() override { state = SessionLanStateInfo{ SessionLanState_Initialized, -1 }; }
        void updateGameInfo( const GameParameters& parameters ) override { info.gameParameters = parameters; }
        SessionLanStateInfo getState() override { return state; }
        bool getSessionInfo( SessionLanGameInfo* pInfo ) override
        {
            if( state.state != SessionLanState_Host )
            {
                return false;
            }
            *pInfo = info;
            return true;
        }
        void confirmSessionJoin( const LanPlayerId& ) override {}
        bool allocatePacket( SessionLanPacket* pPacket, uint16_t size ) override
        {
            if( size == 0u || size > 2048u )
            {
                return false;
            }
            pPacket->pData = buffer;
            pPacket->capacity = size;
            pPacket->length = 0u;
            pPacket->pMessage = nullptr;
            return true;
        }
        void sendGameMessage( SessionLanPacket*, uint16_t ) override {}
        ErrorId receiveGameMessage( SessionLanReceivedPacket* ) override { return ErrorId_TimeOut; }
        void freeMessage( SessionLanReceivedPacket* ) override {}
        Result< uint64_t > setReceiveNotifier( EventNotifier* ) override { return Result< uint64_t >::success( 1u ); }
        void clearReceiveNotifier( uint64_t ) override {}
        bool destroy() override { return true; }

      private:
        uint8_t buffer[ 2048 ];
    };

    LanPlayerId makePlayer( uint16_t port )
    {
        return LanPlayerId::make( NetworkAddress{ makeIp4Address( 127u, 0u, 0u, 1u ), port }, 1u );
    }

    ProtocolChannelDefinitions getChannels()
    {
        // The server's channel kinds without the dictionaries (zstd then works without one).
        static ProtocolChannelDefinition s_definitions[ 12 ] = {
            { "Login", 0u, nullptr, 0u, 0u },          { "Logout", 0u, nullptr, 0u, 0u },
            { "GameData", 1u, nullptr, 0u, 0u },       { "EntityReplication", 1u, nullptr, 0u, 0u },
            { "IslandReplication", 2u, nullptr, 0u, 0u }, { "FluidReplication", 2u, nullptr, 0u, 0u },
            { "CharacterSaveGame", 0u, nullptr, 0u, 0u }, { "MetricsEvents", 0u, nullptr, 0u, 2u },
            { "TextChat", 0u, nullptr, 0u, 2u },       { "PlayerInfo", 0u, nullptr, 0u, 0u },
            { "SessionInfo", 0u, nullptr, 0u, 2u },    { "QuestData", 0u, nullptr, 0u, 0u },
        };
        return ProtocolChannelDefinitions{ s_definitions, 12u, uint32_t( sizeof( ProtocolChannelDefinition ) ) };
    }

    // The player of peer 0 joins the way its client would have it: a JoinGame handed to the system-message handler.
    void joinPeerZero( Session* s )
    {
        SessionProtocolMessage message{};
        message.hasJoinGameData = true;
        message.joinGameData.machineId = 0x1234u;
        message.joinGameData.playerCount = 1u;
        SessionMessageAccountId& account = message.joinGameData.players[ 0 ];
        memcpy( account.providerData, makePlayer( 40000u ).data, 12u );
        account.providerDataCount = 12u;
        account.isValid = true;
        uint8_t payload[ sizeof( SessionProtocolMessage ) ] = {};
        BitWriteStream writer;
        writer.open( payload, sizeof( payload ) );
        protocol::writeMessageToBitStream( &writer, &message, &SessionProtocolMessageDescription );
        BitReadStream reader;
        reader.open( payload, sizeof( payload ) );
        Session::receiveSystemMessage( s, &reader, SessionProtocolMessageType_JoinGame, 0u );
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    static const bool s_quiet = ( setTraceLevel( TraceLevel_Verbose ), true );
    (void)s_quiet;
    if( size < 1u || size > 2048u - session::DatagramOverhead )
    {
        return 0;
    }
    fuzz::FuzzAllocator allocator;
    {
        FuzzLan lan;
        lan.info.maxPacketSize = 1200u;
        lan.info.slotCount = 2u;
        lan.info.slots[ 0 ] = SessionLanSlot{ makePlayer( 40000u ), 0u, "zero", 0u };
        lan.info.slots[ 1 ] = SessionLanSlot{ makePlayer( 40001u ), 0u, "one", 1u };

        SessionCreateParameters parameters{};
        parameters.messageMemorySize = 1024u * 1024u;
        parameters.packetBufferSize = 12928u;
        parameters.channelDefinitions = getChannels();
        parameters.manualUpdate = true;
        parameters.pServerName = "fuzz";
        parameters.pLan = &lan;
        const Result< SessionSystem* > created = createSessionSystem( &allocator, parameters );
        if( !created.isOk() )
        {
            return 0;
        }
        SessionSystem* pSystem = created.value;
        Session* s = &pSystem->session;
        SessionHostParameters host{};
        host.networkType = SessionNetworkType_LAN;
        for( uint32_t index = 0u; index < 32u; ++index )
        {
            host.sessionKey.bytes[ index ] = uint8_t( index * 7u );
        }
        Session::postCommand( pSystem, host );
        for( int update = 0; update < 4; ++update )
        {
            Session::update( s, 5000000u );
        }
        joinPeerZero( s );
        Session::update( s, 5000000u );

        // The packet as its sender would seal it, checksum included.
        std::vector< uint8_t > packet( pData + 1, pData + size );
        if( packet.size() >= 10u )
        {
            const uint32_t checksum = XXH32( packet.data() + 10u, packet.size() - 10u, 0u );
            packet[ 6 ] = uint8_t( checksum >> 24u );
            packet[ 7 ] = uint8_t( checksum >> 16u );
            packet[ 8 ] = uint8_t( checksum >> 8u );
            packet[ 9 ] = uint8_t( checksum );
        }
        std::vector< uint8_t > datagram( packet.size() + session::DatagramOverhead );
        const uint32_t sealed = session::sealDatagram( datagram.data(), uint32_t( datagram.size() ), packet.data(),
                                                       uint32_t( packet.size() ), s->key );
        const uint16_t peerIndex = pData[ 0 ] < 4u ? uint16_t( pData[ 0 ] ) : uint16_t( 255u );
        if( sealed != 0u )
        {
            Session::receiveDatagram( s, datagram.data(), sealed, peerIndex );
        }
        Session::update( s, 5000000u );
        Session::update( s, 6000000000u );
        Session::update( s, 5000000u );

        // Leave as the server does, then release everything.
        Session::postShutdownCommand( pSystem );
        for( int update = 0; update < 16 && ( !session_client::isInLobby( s ) || s->playerCount != 0u ); ++update )
        {
            Session::update( s, 5000000u );
        }
        for( int attempt = 0; attempt < 16 && !Session::destroy( &allocator, pSystem ); ++attempt )
        {
        }
    }
    return 0;
}
