#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "lan/sources/global/lan_protocol.h"
#include "network/sources/global/network_socket.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // What a LAN datagram carries after its kind byte.
    enum LanMessageKind : uint32_t
    {
        LanMessageKind_Protocol = 0,  // a LanProtocolMessage
        LanMessageKind_Game = 1,      // u16 big-endian length, then that many payload bytes
    };

    constexpr uint64_t LanMaxDatagramSize = 4096u;
    constexpr uint16_t LanMaxGameMessageSize = 2048u;

    // One datagram's content, taken from the pool. Every message is in exactly one place: the free list, a queue,
    // a thread's hands or a caller's.
    struct LanMessage
    {
        LanMessage* pNext;                // link in a queue or the free list
        uint32_t kind;                    // LanMessageKind; other values carry no body
        NetworkAddress address;           // destination when sending, sender when received
        LanProtocolMessage* pProtocol;    // kind 0: the body in data
        uint8_t* pPayload;                // kind 1: the payload in data
        uint16_t size;                    // kind 1: payload bytes; kind 0: LanProtocolBodySize
        alignas( 8 ) uint8_t data[ LanMaxGameMessageSize ];
    };
    static_assert( sizeof( LanMessage ) == 2096u );
    static_assert( alignof( LanProtocolMessage ) <= 8u );

    // A pool of fixed-size messages that grows by blocks of 32 and gives its blocks back only when destroyed, so
    // that no datagram allocates once the pool has grown to the traffic. Thread-safe.
    struct LanMessageAllocator
    {
        static constexpr uint64_t BlockHeaderSize = 16u;  // the link to the previous block
        static constexpr uint32_t ElementsPerBlock = 32u;
        static constexpr uint64_t ElementSize = sizeof( LanMessage );
        static constexpr uint64_t BlockAlignment = 16u;
        static constexpr uint64_t BlockSize = BlockHeaderSize + ElementsPerBlock * ElementSize;

        Mutex mutex;  // "LanMessageAllocator"
        MemoryAllocator* pParent;
        uint8_t* pBlocks;          // the newest block; each block starts with the link to the one before
        LanMessage* pFreeList;
        uint8_t* pCurrentBlock;
        uint32_t currentBlockUsed;  // elements of the current block handed out (ElementsPerBlock: used up)
        uint64_t inUseCount;
        uint64_t elementCount;      // elements in all blocks

        // False when the mutex cannot be created.
        bool create( MemoryAllocator* pParentAllocator );
        // Gives every block back; messages still out are lost with them.
        void destroy();
        uint64_t getInUseCount();
        uint64_t getBlockCount();
    };

    // A first-in, first-out list of messages under its own lock ("SPSCQueue"), held only to link or unlink one.
    struct LanMessageQueue
    {
        Mutex mutex;
        LanMessage* pHead;
        LanMessage* pTail;
        uint64_t count;

        bool create();
        // Returns every queued message to the pool, then destroys the lock.
        void destroy( LanMessageAllocator* pAllocator );
        void push( LanMessage* pMessage );
        // False (and nothing linked) when the queue already holds maxCount messages.
        bool pushBounded( LanMessage* pMessage, uint64_t maxCount );
        LanMessage* pop();
        uint64_t getCount();
    };

    // The source under which lines caused by a sender's datagrams are rate-limited: its address and port, marked
    // so that a table may hold peer indices beside addresses.
    constexpr uint64_t LanAddressWarningSource = uint64_t( 1u ) << 48u;
    inline uint64_t getLanWarningSource( const NetworkAddress& address )
    {
        return LanAddressWarningSource | ( uint64_t( address.ip4Address ) << 16u ) | address.port;
    }
    // How the LAN and session tables name a source in their count lines: the address and port of an address
    // source, "peer <index>" of any other.
    void nameLanWarningSource( char* pBuffer, size_t capacity, uint64_t source );

    // A UDP socket of the LAN system and the wait set that holds only it.
    struct LanSocket
    {
        LanMessageAllocator* pAllocator;  // where messages read from this socket come from
        SocketHandle handle;              // all bits set when closed
        SocketSet waitSet;
    };
}
