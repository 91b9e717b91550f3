#pragma once

#include "lan/sources/global/lan_message.h"

#include <cstdint>

namespace quor
{
    // The session's transport and discovery layer on the local network.
    struct LanSystem
    {
        // Message pool. A game message (kind 1) is 1 to 2,048 bytes; a protocol message (kind 0) gets a zeroed
        // LanProtocolMessage body. None when the size is refused (traced) or memory runs out.
        static LanMessage* allocateMessage( LanMessageAllocator* pAllocator, uint32_t kind, uint16_t size );
        static void freeMessage( LanMessageAllocator* pAllocator, LanMessage* pMessage );

        // Sockets.
        static ErrorId createSocket( LanSocket* pSocket, MemoryAllocator* pAllocator,
                                     LanMessageAllocator* pMessageAllocator, uint32_t socketFlags );
        static ErrorId bindSocket( LanSocket* pSocket, const NetworkAddress& address );
        static ErrorId getSocketAddress( NetworkAddress* pAddress, const LanSocket* pSocket );
        static void setSocketHandle( LanSocket* pSocket, LanMessageAllocator* pMessageAllocator, SocketHandle handle );
        static void closeSocket( LanSocket* pSocket );
        static bool isSocketOpen( const LanSocket* pSocket ) { return pSocket->handle != InvalidSocketHandle; }

        // Datagrams. sendPacket writes the message into one datagram and sends it to the message's address: 2
        // (buffer too small) when it does not fit 4,096 bytes, 44 (write error) for a partial send. receiveDatagram
        // waits at most timeoutNs for one datagram and reads it into a pooled message that the caller owns: 42
        // when none came, 6 (corrupt data) for a malformed one, 36 when the pool gives no message.
        static ErrorId sendPacket( LanSocket* pSocket, const LanMessage* pMessage );
        static Result< LanMessage* > receiveDatagram( LanSocket* pSocket, uint64_t timeoutNs );
        // The reading half of receiveDatagram, over bytes already received: the same results and traces.
        static Result< LanMessage* > readDatagram( LanMessageAllocator* pAllocator, const uint8_t* pData,
                                                   uint64_t size, const NetworkAddress& sender );
        // The writing half of sendPacket: the datagram's size, or 0 (traced) when the message does not fit.
        static uint64_t writeDatagram( uint8_t* pBuffer, uint64_t capacity, const LanMessage* pMessage );
    };
}
