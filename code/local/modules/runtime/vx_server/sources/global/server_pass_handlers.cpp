#include "vx_server/sources/global/server.h"

#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/trace.h"
#include "vx_world_sync/sources/global/island_voxel_replication.h"

namespace quor
{
    namespace
    {
        // Chunk and fluid acknowledgements go to the in-use instance with the message's instance number on the
        // sender's current island; anything else is dropped.
        void dispatchReplicationAcks( Server* pServer, uint32_t channel, const uint8_t* pData, uint64_t bitCount,
                                      uint32_t senderHandle )
        {
            const char* pKind = channel == ProtocolChannel_IslandReplication ? "chunk" : "fluid";
            const uint32_t clientIndex = senderHandle & 3u;
            const ClientSlot& client = pServer->clients[ clientIndex ];
            const uint64_t size = ( bitCount + 7u ) / 8u;
            uint8_t instanceNr = 0u;
            if( client.handle != senderHandle || !peekReplicationInstanceNr( &instanceNr, pData, size ) )
            {
                traceWarning( "[server] Dropped %s acks of handle 0x%08x: no such client or no instance number\n",
                              pKind, senderHandle );
                return;
            }
            InstanceSlot* pInstance = pServer->findInstanceByNumber( instanceNr, client.currentIsland );
            if( pInstance == nullptr || pInstance->pIsland == nullptr )
            {
                traceWarning( "[server] Dropped %s acks of client %u for instance %u, which is not its island\n", pKind,
                              clientIndex, uint32_t( instanceNr ) );
                return;
            }
            pInstance->pIsland->receiveReplicationAcks( channel, pData, size, clientIndex );
        }

        // The server's own handling of logout, island switching, synchronisation and chat.
        class ServerCorePassHandlers final : public ServerPassHandlers
        {
          public:
            void sendClientSyncData( Server* pServer ) override { pServer->sendClientSyncData(); }
            void handlePlayerIslandSwitch( Server* pServer ) override { pServer->handlePlayerIslandSwitch(); }
            void runTextCommands( Server* pServer ) override { pServer->runTextCommands(); }
            void stopInstance( Server* pServer, uint32_t instanceIndex ) override
            {
                pServer->stopInstance( &pServer->instances[ instanceIndex ] );
            }
            void handleTravelRequests( Server* pServer, uint32_t instanceIndex ) override
            {
                pServer->handleTravelRequests( &pServer->instances[ instanceIndex ] );
            }
            void preparePlayerIslandSwitch( Server* pServer, uint32_t clientIndex, IslandReference target ) override
            {
                pServer->preparePlayerIslandSwitch( &pServer->clients[ clientIndex & 3u ], target );
            }
            void handleMessage( Server* pServer, uint32_t channel, const uint8_t* pData, uint64_t bitCount,
                                uint32_t senderHandle ) override
            {
                switch( channel )
                {
                    case ProtocolChannel_Logout:
                        pServer->handleLogout( senderHandle, pData, bitCount );
                        break;
                    case ProtocolChannel_TextChat:
                        pServer->handleTextChat( senderHandle, pData, bitCount );
                        break;
                    case ProtocolChannel_PlayerInfo:
                        pServer->handleClientSyncDataResponse( senderHandle, pData, bitCount );
                        break;
                    case ProtocolChannel_SessionInfo:
                        pServer->handleSessionSyncData( senderHandle, pData, bitCount );
                        break;
                    case ProtocolChannel_QuestData:
                        pServer->handleQuestSyncAck( senderHandle, pData, bitCount );
                        break;
                    case ProtocolChannel_IslandReplication:
                    case ProtocolChannel_FluidReplication:
                        dispatchReplicationAcks( pServer, channel, pData, bitCount, senderHandle );
                        break;
                    default:
                        traceError( "%s(%i) : %s is not implemented (channel %u)\n", getSourcePath( __FILE__ ),
                                    int32_t( __LINE__ ), "Server::handleProtocolChannels", channel );
                        break;
                }
            }
        };
    }  // namespace

    ServerPassHandlers* getDefaultServerPassHandlers()
    {
        static ServerCorePassHandlers s_handlers;
        return &s_handlers;
    }
}  // namespace quor
