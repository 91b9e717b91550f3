/*
 * Moves LAN messages over UDP. Each datagram begins with one kind byte. Protocol messages follow
 * it in their bit-packed encoding from the protocol codec; game messages follow it with a 16-bit
 * length, read high byte first, and that many raw bytes. sendPacket encodes into a zeroed stack
 * buffer with writeDatagram and sends it. receiveDatagram waits on the socket's wait set, receives
 * into a stack buffer and has readDatagram decode it into a message taken from the socket's pool,
 * which the caller then holds.
 */
#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "lan/sources/global/lan_system_internal.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstring>

namespace quor
{
    // When creation fails the socket is left with an invalid handle and an empty wait set, so
    // closeSocket on it only clears the set.
    ErrorId LanSystem::createSocket( LanSocket* pSocket, MemoryAllocator* /*pAllocator*/,
                                     LanMessageAllocator* pMessageAllocator, uint32_t socketFlags )
    {
        pSocket->pAllocator = pMessageAllocator;
        pSocket->handle = InvalidSocketHandle;
        clearSocketSet( &pSocket->waitSet );
        const SocketResult created = createNetworkSocket( SocketType_Udp, socketFlags );
        if( created.error != ErrorId_Ok )
        {
            traceError( "[lan] Couldn't create network socket. error='%s'\n", getErrorText( created.error ) );
            return created.error;
        }
        lan_internal::setSocketHandle( pSocket, pMessageAllocator, created.value );
        return ErrorId_Ok;
    }

    ErrorId LanSystem::bindSocket( LanSocket* pSocket, const NetworkAddress& address )
    {
        return quor::bindSocket( pSocket->handle, address );
    }

    ErrorId LanSystem::getSocketAddress( NetworkAddress* pAddress, const LanSocket* pSocket )
    {
        return getSocketLocalAddress( pAddress, pSocket->handle );
    }

    // Adding the handle to the wait set is what lets receiveDatagram block on this socket.
    void lan_internal::setSocketHandle( LanSocket* pSocket, LanMessageAllocator* pMessageAllocator,
                                        SocketHandle handle )
    {
        pSocket->pAllocator = pMessageAllocator;
        pSocket->handle = handle;
        clearSocketSet( &pSocket->waitSet );
        addSocketToSet( &pSocket->waitSet, handle );
    }

    // Can be called twice: the handle is reset to invalid, so a second call only clears the set.
    void LanSystem::closeSocket( LanSocket* pSocket )
    {
        clearSocketSet( &pSocket->waitSet );
        if( pSocket->handle != InvalidSocketHandle )
        {
            quor::closeSocket( pSocket->handle );
        }
        pSocket->handle = InvalidSocketHandle;
    }

    // Returns the datagram's byte count, or 0 when the message doesn't fit, which sendPacket
    // treats as nothing to send. Kinds other than protocol and game write only their kind byte.
    uint64_t LanSystem::writeDatagram( uint8_t* pBuffer, uint64_t capacity, const LanMessage* pMessage )
    {
        BitWriteStream stream;
        stream.open( pBuffer, capacity );
        stream.writeBits( pMessage->kind, 8u );
        if( pMessage->kind == LanMessageKind_Protocol )
        {
            protocol::writeMessageToBitStream( &stream, pMessage->pProtocol, &LanProtocolMessageDescription );
        }
        else if( pMessage->kind == LanMessageKind_Game )
        {
            stream.writeBits( pMessage->size, 16u );
            // Whole bytes from here on: the payload is copied, not shifted bit by bit.
            if( pMessage->size > capacity || stream.getByteCount() + pMessage->size > capacity ||
                pMessage->size > LanMaxGameMessageSize )
            {
                // Reached, for example, by a 100-byte payload with a capacity of 102: 3 header
                // bytes plus 100 exceed it.
                stream.setOverflow();
            }
            else
            {
                memcpy( pBuffer + stream.getByteCount(), pMessage->pPayload, pMessage->size );
                // Moving the bit position by hand makes getByteCount and the padding step below
                // include the copied payload.
                stream.bitPosition += uint64_t( pMessage->size ) * 8u;
            }
        }
        if( stream.hasOverflow() )
        {
            traceError( "[lan] Failed to send message because it was too big.\n" );
            return 0u;
        }
        // Zero padding bits: the datagram never carries stale stack bytes.
        const uint32_t usedBits = uint32_t( stream.getBitPosition() & 7u );
        // Keeps only the top usedBits bits of the last byte: with 3 used bits, 0xffu << 5 is
        // 0x1fe0, and the byte keeps its 0xe0 bits.
        if( usedBits != 0u )
        {
            uint8_t* pLast = pBuffer + stream.getByteCount() - 1u;
            *pLast = uint8_t( *pLast & ( 0xffu << ( 8u - usedBits ) ) );
        }
        return stream.getByteCount();
    }

    ErrorId LanSystem::sendPacket( LanSocket* pSocket, const LanMessage* pMessage )
    {
        // Zeroed: the bits after the last written one go out in the datagram's last byte.
        uint8_t buffer[ LanMaxDatagramSize ] = {};
        const uint64_t size = writeDatagram( buffer, sizeof( buffer ), pMessage );
        if( size == 0u )
        {
            return ErrorId_BufferTooSmall;
        }
        const SocketResult sent = sendToSocket( pSocket->handle, pMessage->address, buffer, size );
        if( sent.error != ErrorId_Ok )
        {
            traceError( "[lan] Could not send LAN packet, error '%s'\n", getErrorText( sent.error ) );
            return sent.error;
        }
        // 0 bytes is a send that would have blocked: the datagram is dropped like any lost one.
        if( sent.value > 0u && sent.value < size )
        {
            traceError( "[lan] Message not completely sent. Just %i of %i sent.\n", int32_t( sent.value ),
                        int32_t( size ) );
            return ErrorId_WriteError;
        }
        return ErrorId_Ok;
    }

    Result< LanMessage* > LanSystem::readDatagram( LanMessageAllocator* pAllocator, const uint8_t* pData, uint64_t size,
                                                   const NetworkAddress& sender, RateLimitedWarnings* pWarnings,
                                                   uint64_t now )
    {
        // An empty datagram is reported as ErrorId_TimeOut, the same as nothing received.
        if( size == 0u )
        {
            return Result< LanMessage* >::failure( ErrorId_TimeOut, nullptr );
        }
        // Every line the datagram causes, the pool's and the codec's included, counts against its sender.
        const OutsideInputScope scope( pWarnings, now, getLanWarningSource( sender ) );
        const uint32_t kind = pData[ 0 ];
        LanMessage* pMessage = nullptr;
        if( kind == LanMessageKind_Protocol )
        {
            pMessage = allocateMessage( pAllocator, kind, 0u );
            if( pMessage != nullptr )
            {
                BitReadStream stream;
                stream.open( pData, size );
                // Skips the kind byte already read from pData[0].
                stream.readBits( 8u );
                if( !protocol::readMessageFromBitStream( pMessage->pProtocol, &stream, &LanProtocolMessageDescription ) )
                {
                    traceOutsideInput( TraceLevel_Error, "[lan] Corrupt protocol message received from %k\n", sender );
                    // The message goes back to the pool on each failure path, so a message is
                    // handed out only on success.
                    freeMessage( pAllocator, pMessage );
                    return Result< LanMessage* >::failure( ErrorId_CorruptData, nullptr );
                }
            }
        }
        else if( kind == LanMessageKind_Game )
        {
            // A length cut short reads its missing bytes as 0.
            const uint16_t length =
                uint16_t( ( size > 1u ? uint32_t( pData[ 1 ] ) << 8u : 0u ) | ( size > 2u ? pData[ 2 ] : 0u ) );
            pMessage = allocateMessage( pAllocator, kind, length );
            if( pMessage != nullptr )
            {
                // Example: length 300, from bytes 0x01 0x2c, needs at least 303 bytes; bytes after
                // the payload are ignored.
                if( size < 3u + uint64_t( length ) )
                {
                    traceOutsideInput( TraceLevel_Error, "[lan] Dropping bad packet from %k\n", sender );
                    freeMessage( pAllocator, pMessage );
                    return Result< LanMessage* >::failure( ErrorId_CorruptData, nullptr );
                }
                memcpy( pMessage->pPayload, pData + 3u, length );
            }
        }
        else
        {
            // An unknown kind still becomes a message with no payload; the receiver decides, as
            // handleSearchSocket rejects non-protocol kinds.
            pMessage = allocateMessage( pAllocator, kind, 0u );
        }
        if( pMessage == nullptr )
        {
            // Also reached when the pool had no message for a protocol or game datagram.
            return Result< LanMessage* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        pMessage->address = sender;
        return Result< LanMessage* >::success( pMessage );
    }

    Result< LanMessage* > LanSystem::receiveDatagram( LanSocket* pSocket, uint64_t timeoutNs,
                                                      RateLimitedWarnings* pWarnings, uint64_t now )
    {
        // Waits up to timeoutNs on this socket's wait set; its error, such as a timeout, passes
        // straight to the caller.
        const ErrorId waitError = waitForAsyncOperationResult( nullptr, &pSocket->waitSet, nullptr, nullptr, timeoutNs );
        if( waitError != ErrorId_Ok )
        {
            return Result< LanMessage* >::failure( waitError, nullptr );
        }
        // Not zeroed: readDatagram reads only the received.value bytes.
        uint8_t buffer[ LanMaxDatagramSize ];
        NetworkAddress sender = getEmptyNetworkAddress();
        const SocketResult received = receiveFromSocket( pSocket->handle, &sender, buffer, sizeof( buffer ) );
        if( received.error != ErrorId_Ok )
        {
            return Result< LanMessage* >::failure( received.error, nullptr );
        }
        // A zero-byte receive is reported as a timeout, like an empty wait.
        if( received.value == 0u )
        {
            return Result< LanMessage* >::failure( ErrorId_TimeOut, nullptr );
        }
        return readDatagram( pSocket->pAllocator, buffer, received.value, sender, pWarnings, now );
    }
}
