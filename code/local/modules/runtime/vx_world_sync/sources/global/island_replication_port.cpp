/*
 * Implements the server's replication port by passing message allocation, sending and release
 * straight to the server messaging, and adds the two helpers that turn one record into one sent
 * message. writeReplicationMessage allocates a message and then hands it to
 * writeAllocatedReplicationMessage. That function encodes the record into the payload with the
 * protocol codec and then either sends the message or gives it back. Every path that has allocated
 * a message ends in exactly one send or one release. Round-trip times are looked up in a snapshot
 * of the session's machine list.
 */
#include "vx_world_sync/sources/global/island_replication_port.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/timer.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "vx_world_sync/sources/global/server_messaging.h"

namespace quor
{
    bool ServerReplicationPort::allocateMessage( MessageHandle* pHandle, uint32_t playerHandle, uint32_t channel )
    {
        return m_pMessaging->allocateClientMessage( pHandle, playerHandle, channel );
    }

    void ServerReplicationPort::sendMessage( MessageHandle* pHandle, uint32_t playerHandle, uint32_t channel,
                                             uint64_t bitCount )
    {
        m_pMessaging->sendMessageToClient( pHandle, playerHandle, channel, bitCount );
    }

    void ServerReplicationPort::releaseMessage( const MessageHandle& handle )
    {
        m_pMessaging->freeClientMessage( handle );
    }

    uint64_t ServerReplicationPort::getRoundTripNs( uint32_t playerHandle )
    {
        // A missing session or a zero handle answers 0 at once, the same value a player found on
        // no machine gets.
        if( m_pMessaging->pSession == nullptr || playerHandle == 0u )
        {
            return 0u;
        }
        const session::SnapshotReader reader( m_pMessaging->pSession );
        for( const SessionMachineInfo& machine : reader.get().machines )
        {
            // At most the first two player slots of each machine are compared, whatever
            // playerCount says. The first machine holding the handle supplies its average.
            for( uint64_t p = 0u; p < machine.playerCount && p < 2u; ++p )
            {
                if( machine.playerHandles[ p ] == playerHandle )
                {
                    return machine.averageRoundTripNs;
                }
            }
        }
        return 0u;
    }

    uint64_t ServerReplicationPort::readClockNs() { return getTimeNs(); }

    ReplicationWriteResult writeReplicationMessage( IslandReplicationPort* pPort, uint32_t playerHandle,
                                                    uint32_t channel, const void* pRecord,
                                                    const ProtocolMessageTypeDescription* pDescription )
    {
        // Zero-initialised, so the handle holds nothing before allocation. When allocation fails
        // nothing was taken, and nothing has to be released.
        MessageHandle message{};
        if( !pPort->allocateMessage( &message, playerHandle, channel ) )
        {
            return ReplicationWriteResult_NoMessage;
        }
        return writeAllocatedReplicationMessage( pPort, &message, playerHandle, channel, pRecord, pDescription );
    }

    ReplicationWriteResult writeAllocatedReplicationMessage( IslandReplicationPort* pPort, MessageHandle* pMessage,
                                                             uint32_t playerHandle, uint32_t channel,
                                                             const void* pRecord,
                                                             const ProtocolMessageTypeDescription* pDescription )
    {
        BitWriteStream writer;
        // Writing is bounded by the payload's capacity. The overflow check below is the only sign
        // that the record did not fit.
        writer.open( pMessage->pPayload, pMessage->payloadCapacity );
        protocol::writeMessageToBitStream( &writer, pRecord, pDescription );
        if( writer.hasOverflow() )
        {
            // The message goes back unsent, so the caller must not use its handle again after an
            // Overflow result.
            pPort->releaseMessage( *pMessage );
            return ReplicationWriteResult_Overflow;
        }
        // The exact written bit count is passed, and the port rounds it up to whole bytes: 83 bits
        // go out as 11 bytes.
        pPort->sendMessage( pMessage, playerHandle, channel, writer.bitPosition );
        return ReplicationWriteResult_Sent;
    }
}  // namespace quor
