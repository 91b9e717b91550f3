/*
 * The server's default pass handlers: one stateless object that hands each received message to
 * Server::dispatchClientMessage and each pass step to the Server function of the same name.
 * Instance and client indices are turned into pointers to the server's own slots before the call.
 */
#include "vx_server/sources/global/server_pass_handlers.h"

#include "vx_server/sources/global/server.h"

namespace quor
{
    namespace
    {
        class ServerCorePassHandlers final : public ServerPassHandlers
        {
          public:
            void handleClientMessage( Server* pServer, const ServerReceivedMessage& message ) override
            {
                pServer->dispatchClientMessage( message );
            }
            void runTextCommands( Server* pServer ) override { pServer->runTextCommands(); }
            void sendClientSyncData( Server* pServer ) override { pServer->sendClientSyncData(); }
            void handlePlayerIslandSwitch( Server* pServer ) override { pServer->handlePlayerIslandSwitch(); }
            void stopInstance( Server* pServer, uint32_t instanceIndex ) override
            {
                // instanceIndex is used as it comes: it must be a valid index into
                // pServer->instances, and the same holds for clientIndex and pServer->clients
                // below.
                pServer->stopInstance( &pServer->instances[ instanceIndex ] );
            }
            void handleTravelRequests( Server* pServer, uint32_t instanceIndex ) override
            {
                pServer->handleTravelRequests( &pServer->instances[ instanceIndex ] );
            }
            void preparePlayerIslandSwitch( Server* pServer, uint32_t clientIndex, IslandReference target ) override
            {
                pServer->preparePlayerIslandSwitch( &pServer->clients[ clientIndex ], target );
            }
        };
    }  // namespace

    ServerPassHandlers* getDefaultServerPassHandlers()
    {
        // A function-local static, built on the first call; every caller gets the same object,
        // which holds no state of its own.
        static ServerCorePassHandlers s_handlers;
        return &s_handlers;
    }
}  // namespace quor
