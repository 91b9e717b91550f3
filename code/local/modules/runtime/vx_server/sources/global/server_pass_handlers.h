#pragma once

// The steps of a server pass that answer clients and move players between islands, and the hand-over of each
// received message. The server runs its own (getDefaultServerPassHandlers), which carry the steps out as Server
// does; a test puts recording ones in their place to see the order of a pass and of the messages it receives
// without the steps' effects.

#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    struct Server;
    struct ServerReceivedMessage;

    class ServerPassHandlers
    {
      public:
        // Every received message of a server-level channel, Login included.
        virtual void handleClientMessage( Server* pServer, const ServerReceivedMessage& message ) = 0;
        virtual void runTextCommands( Server* pServer ) = 0;
        virtual void sendClientSyncData( Server* pServer ) = 0;
        virtual void handlePlayerIslandSwitch( Server* pServer ) = 0;
        virtual void stopInstance( Server* pServer, uint32_t instanceIndex ) = 0;
        virtual void handleTravelRequests( Server* pServer, uint32_t instanceIndex ) = 0;
        virtual void preparePlayerIslandSwitch( Server* pServer, uint32_t clientIndex, IslandReference target ) = 0;

      protected:
        ~ServerPassHandlers() = default;
    };

    // The server's own: each message to Server::dispatchClientMessage, each step to its Server function.
    ServerPassHandlers* getDefaultServerPassHandlers();
}  // namespace quor
