#pragma once

// What the chunk and fluid replication of an island need of the session: message buffers on a client's socket, the
// send, the client machine's round-trip time and a clock for the per-update time budget. The server passes its
// messaging; tests pass a recording double with a fake clock.

#include "session/sources/global/session.h"

#include <cstdint>

namespace quor
{
    struct ServerMessaging;
    struct BitWriteStream;
    struct ProtocolMessageTypeDescription;

    class IslandReplicationPort
    {
      public:
        // A message to write on the client's socket of the channel; false when none can be had.
        virtual bool allocateMessage( MessageHandle* pHandle, uint32_t playerHandle, uint32_t channel ) = 0;
        // Sends it with its written bit count rounded up to whole bytes.
        virtual void sendMessage( MessageHandle* pHandle, uint32_t playerHandle, uint32_t channel,
                                  uint64_t bitCount ) = 0;
        // Returns an allocated message unsent.
        virtual void releaseMessage( const MessageHandle& handle ) = 0;
        // Average round trip of the client's machine in ns; 0 when the session has no record of it.
        virtual uint64_t getRoundTripNs( uint32_t playerHandle ) = 0;
        // A monotonic clock in ns.
        virtual uint64_t readClockNs() = 0;

      protected:
        ~IslandReplicationPort() = default;
    };

    // The session behind the server's messaging, with the process's monotonic clock.
    class ServerReplicationPort final : public IslandReplicationPort
    {
      public:
        explicit ServerReplicationPort( ServerMessaging* pMessaging ) : m_pMessaging( pMessaging ) {}

        bool allocateMessage( MessageHandle* pHandle, uint32_t playerHandle, uint32_t channel ) override;
        void sendMessage( MessageHandle* pHandle, uint32_t playerHandle, uint32_t channel, uint64_t bitCount ) override;
        void releaseMessage( const MessageHandle& handle ) override;
        uint64_t getRoundTripNs( uint32_t playerHandle ) override;
        uint64_t readClockNs() override;

      private:
        ServerMessaging* m_pMessaging;
    };

    enum ReplicationWriteResult : uint32_t
    {
        ReplicationWriteResult_NoMessage,  // no message could be had: the client is done for this update
        ReplicationWriteResult_Overflow,   // did not fit; the message went back unsent
        ReplicationWriteResult_Sent,
    };

    // Allocates, writes with the codec and sends one record; an overflowing record is returned unsent.
    ReplicationWriteResult writeReplicationMessage( IslandReplicationPort* pPort, uint32_t playerHandle,
                                                    uint32_t channel, const void* pRecord,
                                                    const ProtocolMessageTypeDescription* pDescription );
    // The same into a message allocated before (and released when it does not fit).
    ReplicationWriteResult writeAllocatedReplicationMessage( IslandReplicationPort* pPort, MessageHandle* pMessage,
                                                             uint32_t playerHandle, uint32_t channel,
                                                             const void* pRecord,
                                                             const ProtocolMessageTypeDescription* pDescription );
}  // namespace quor
