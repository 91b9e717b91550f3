#pragma once

#include "base/sources/global/native_thread.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // A packet of the online service: a header, then up to 2,048 payload bytes.
    struct OnlinePacket
    {
        static constexpr uint32_t PayloadCapacity = 2048u;
        static constexpr uint16_t NoPeer = 255u;

        OnlinePacket* pNext;
        uint8_t* pPayload;  // the bytes after the header
        uint16_t payloadSize;
        uint16_t peerIndex;  // NoPeer: none
        uint8_t reserved[ 4 ];
        uint8_t payload[ PayloadCapacity ];
    };
    static_assert( offsetof( OnlinePacket, payload ) == 24u );
    static_assert( sizeof( OnlinePacket ) == 2072u );

    // A growing pool of packets in pages of 32 (an 8-byte page link before the packets); pages are kept until the
    // allocator is destroyed. Safe from any thread.
    struct OnlinePacketAllocator
    {
        static constexpr uint32_t PacketsPerPage = 32u;

        MemoryAllocator* pAllocator;
        Mutex mutex;  // "OnlinePacketMutex"
        void* pFirstPage;
        OnlinePacket* pFreeList;
        uint32_t nextInCurrentPage;  // PacketsPerPage: the current page is used up
        uint64_t usedCount;
        uint64_t pageCount;

        // Null when out of memory.
        static OnlinePacketAllocator* create( MemoryAllocator* pAllocator );
        static void destroy( OnlinePacketAllocator* pPacketAllocator );

        // Null (traced) when the size exceeds the payload capacity or no memory is left.
        OnlinePacket* allocate( uint32_t size );
        void free( OnlinePacket* pPacket );
    };
}
