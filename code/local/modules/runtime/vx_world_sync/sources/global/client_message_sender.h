#pragma once

#include "base/sources/global/error.h"
#include "session/sources/global/session.h"

#include <cstdint>

namespace quor
{
    // What island code needs of the server's messaging to send a message to a client: the session's current player
    // handles, and allocating, dropping and sending a message on a player's socket of a game channel. The server's
    // messaging object implements it over the session and its per-player sockets, counting what it sends in the
    // client's channel statistics.
    class ClientMessageSender
    {
      public:
        virtual ~ClientMessageSender() = default;

        // Fills at most capacity handles of the published snapshot; answers how many.
        virtual uint32_t getPlayerHandles( uint32_t* pHandles, uint32_t capacity ) = 0;
        // A message of the given size on the player's socket of the channel; an error when there is none.
        virtual Result< MessageHandle > allocateClientMessage( uint32_t playerHandle, uint32_t gameChannel,
                                                               uint32_t size ) = 0;
        virtual void freeClientMessage( const MessageHandle& message ) = 0;
        // Sends the written message with its bit count rounded up to whole bytes.
        virtual void sendMessageToClient( uint32_t playerHandle, uint32_t gameChannel, MessageHandle* pMessage,
                                          uint64_t bitCount ) = 0;
    };
}  // namespace quor
