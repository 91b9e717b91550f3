#include "vx_server/sources/global/server.h"

#include "vx_server/sources/global/server_messaging.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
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
                    default:
                        // The chunk and fluid acknowledgements belong to the island's synchronisation.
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
