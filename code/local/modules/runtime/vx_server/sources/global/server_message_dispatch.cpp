// The receive side of the server-level channels: the messages of a pass taken from the client sockets, each handed
// to its channel's handler by one dispatch, then the text commands they brought.
#include "vx_server/sources/global/server.h"

#include "vx_server/sources/global/server_pass_handlers.h"
#include "vx_world_sync/sources/global/island_voxel_replication.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/trace.h"

namespace quor
{
    void Server::handleProtocolChannels( uint64_t now )
    {
        ServerReceivedMessage message{};
        if( pMessaging != nullptr )
        {
            pMessaging->syncClientSockets( now );
        }
        // Warnings held back by the rate limit are flushed before this pass's messages can add new
        // ones.
        flushRateLimitedWarnings( &clientWarnings, now );
        // Only server-level channels are drawn here. If there is no messaging, the loop never runs
        // and only the text commands run.
        while( pMessaging != nullptr && pMessaging->receiveNextMessage( &message, ServerLevelChannelMask ) )
        {
            // A message whose sender is unknown is only released.
            if( message.senderHandle != 0u )
            {
                // Whatever the message makes its handler trace (its decoding included) counts against its sender.
                const OutsideInputScope scope( &clientWarnings, now, message.senderHandle );
                pPassHandlers->handleClientMessage( this, message );
            }
            // Released on every path, the unknown-sender case included, so each received buffer
            // goes back to the messaging layer.
            pMessaging->releaseMessage( message );
        }
        pPassHandlers->runTextCommands( this );
    }

    void Server::dispatchClientMessage( const ServerReceivedMessage& message )
    {
        const uint32_t sender = message.senderHandle;
        // The size is in bytes but the handlers below take bit counts: a 12-byte message gives 96
        // bits.
        const uint64_t bitCount = uint64_t( message.size ) * 8u;
        switch( message.channel )
        {
            // Login and the replication acks get the whole message; every other handler gets only
            // the sender, payload and bit count.
            case ProtocolChannel_Login:
                handleLogin( message );
                break;
            case ProtocolChannel_Logout:
                handleLogout( sender, message.pData, bitCount );
                break;
            case ProtocolChannel_IslandReplication:
            case ProtocolChannel_FluidReplication:
                handleReplicationAcks( message );
                break;
            case ProtocolChannel_TextChat:
                handleTextChat( sender, message.pData, bitCount );
                break;
            case ProtocolChannel_PlayerInfo:
                handleClientSyncDataResponse( sender, message.pData, bitCount );
                break;
            case ProtocolChannel_SessionInfo:
                handleSessionSyncData( sender, message.pData, bitCount );
                break;
            case ProtocolChannel_QuestData:
                handleQuestSyncAck( sender, message.pData, bitCount );
                break;
            // These channels exist in the protocol but have no handler on the server; like unknown
            // channels, they only cause a warning, which counts against the sender.
            case ProtocolChannel_CharacterSaveGame:
            case ProtocolChannel_MetricsEvents:
                traceOutsideInput( TraceLevel_Warning, "Protocol Channel %u not handled by server\n", message.channel );
                break;
            default:
                traceOutsideInput( TraceLevel_Warning, "Invalid Protocol Channel %u\n", message.channel );
                break;
        }
    }

    // Routes a client's acks to one island instance. The instance number is read from the payload
    // and looked up among the instances of the client's current island, and the island receives
    // the acks together with the client's player slot index.
    void Server::handleReplicationAcks( const ServerReceivedMessage& message )
    {
        // Only the two replication channels are dispatched here, so anything other than island
        // replication is labelled fluid.
        const char* pKind = message.channel == ProtocolChannel_IslandReplication ? "chunk" : "fluid";
        const uint32_t senderHandle = message.senderHandle;
        const uint32_t clientIndex = getPlayerSlotIndex( senderHandle );
        const ClientSlot* pClient = clients.findPlayer( senderHandle );
        uint8_t instanceNr = 0u;
        if( pClient == nullptr || !peekReplicationInstanceNr( &instanceNr, message.pData, message.size ) )
        {
            traceOutsideInput( TraceLevel_Warning,
                               "[server] Dropped %s acks of handle 0x%08x: no such client or no instance number\n",
                               pKind, senderHandle );
            return;
        }
        // Because the lookup is confined to the client's current island, acks for an instance of
        // any other island fall into the drop below.
        InstanceSlot* pInstance = instances.findInstanceByNumber( instanceNr, pClient->currentIsland );
        if( pInstance == nullptr || pInstance->pIsland == nullptr )
        {
            traceOutsideInput( TraceLevel_Warning,
                               "[server] Dropped %s acks of client %u for instance %u, which is not its island\n",
                               pKind, clientIndex, uint32_t( instanceNr ) );
            return;
        }
        pInstance->pIsland->receiveReplicationAcks( message.channel, message.pData, message.size, clientIndex );
    }
}  // namespace quor
