/*
 * Hands out fixed-size packets from pages taken from a MemoryAllocator; each page holds a link to
 * another page, followed by 32 packets. allocate first reuses a packet from the free list, then
 * carves the next one from the newest page, and takes a fresh page once that one is full. free
 * only pushes the packet onto the free list, so memory goes back to the MemoryAllocator only in
 * destroy. The mutex guards the lists and counters.
 */
#include "online/sources/global/online_packet_allocator.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        constexpr uint64_t PageLinkSize = 8u;
        // 8 + 32 × 2072 = 66312 bytes. Since 8 and 2072 are both multiples of 8, every packet in
        // an 8-aligned page stays 8-aligned for its pointer field.
        constexpr uint64_t PageSize = PageLinkSize + uint64_t( OnlinePacketAllocator::PacketsPerPage ) * sizeof( OnlinePacket );

        // The first 8 bytes of a page hold the pointer to the page added before it, which chains
        // all pages from pFirstPage.
        void*& pageLink( void* pPage ) { return *static_cast< void** >( pPage ); }

        OnlinePacket* packetOfPage( void* pPage, uint32_t index )
        {
            return reinterpret_cast< OnlinePacket* >( static_cast< uint8_t* >( pPage ) + PageLinkSize ) + index;
        }
    }

    OnlinePacketAllocator* OnlinePacketAllocator::create( MemoryAllocator* pAllocator )
    {
        OnlinePacketAllocator* pPacketAllocator =
            newObject< OnlinePacketAllocator >( pAllocator, QUOR_NEW_NAME( OnlinePacketAllocator ) );
        if( pPacketAllocator == nullptr )
        {
            return nullptr;
        }
        pPacketAllocator->pAllocator = pAllocator;
        pPacketAllocator->pFirstPage = nullptr;
        pPacketAllocator->pFreeList = nullptr;
        // Marking the current page as used up before any page exists makes the first allocate take
        // a page.
        pPacketAllocator->nextInCurrentPage = PacketsPerPage;
        pPacketAllocator->usedCount = 0u;
        pPacketAllocator->pageCount = 0u;
        // If the mutex cannot be made, the half-built object is deleted and the caller gets null.
        if( !pPacketAllocator->mutex.create( "OnlinePacketMutex" ) )
        {
            MemoryAllocator::deleteObject( pAllocator, pPacketAllocator );
            return nullptr;
        }
        return pPacketAllocator;
    }

    void OnlinePacketAllocator::destroy( OnlinePacketAllocator* pPacketAllocator )
    {
        if( pPacketAllocator == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pPacketAllocator->pAllocator;
        // Walks the page chain and frees each page; any packet still held by a caller lives in one
        // of these pages and is invalid afterwards.
        void* pPage = pPacketAllocator->pFirstPage;
        while( pPage != nullptr )
        {
            void* pNext = pageLink( pPage );
            pAllocator->free( pPage, 0u );
            pPage = pNext;
        }
        pPacketAllocator->mutex.destroy();
        MemoryAllocator::deleteObject( pAllocator, pPacketAllocator );
    }

    OnlinePacket* OnlinePacketAllocator::allocate( uint32_t size )
    {
        if( size > OnlinePacket::PayloadCapacity )
        {
            traceError( "[online] Could not allocate network packet, because requested size(%u) exceeds the maximum(%u)!\n",
                        size, OnlinePacket::PayloadCapacity );
            return nullptr;
        }
        mutex.lock();
        OnlinePacket* pPacket = pFreeList;
        if( pPacket != nullptr )
        {
            pFreeList = pPacket->pNext;
        }
        else
        {
            if( nextInCurrentPage == PacketsPerPage )
            {
                // The allocator is told not to report running out of memory, because the failure
                // is traced below instead.
                void* pPage = pAllocator->allocate( PageSize, 8u, AllocationFlag_NoOutOfMemoryReport,
                                                    "OnlinePacketAllocator:Page" );
                if( pPage == nullptr )
                {
                    mutex.unlock();
                    traceError( "[online] Could not allocate network packet, because packet pool is out of memory!\n" );
                    return nullptr;
                }
                // The newest page goes in front; the current page is always the first one.
                pageLink( pPage ) = pFirstPage;
                pFirstPage = pPage;
                nextInCurrentPage = 0u;
                ++pageCount;
            }
            // Packets come from the page at the front of the chain, since a new page is always
            // linked in as the first one.
            pPacket = packetOfPage( pFirstPage, nextInCurrentPage++ );
        }
        ++usedCount;
        mutex.unlock();

        // The fields are set after unlocking because the packet is no longer reachable from the
        // free list. A reused packet has its old link, size and peer overwritten here, and size
        // fits uint16_t because it is at most 2048.
        pPacket->pNext = nullptr;
        pPacket->pPayload = pPacket->payload;
        pPacket->payloadSize = uint16_t( size );
        pPacket->peerIndex = OnlinePacket::NoPeer;
        return pPacket;
    }

    void OnlinePacketAllocator::free( OnlinePacket* pPacket )
    {
        if( pPacket == nullptr )
        {
            return;
        }
        mutex.lock();
        // The packet becomes the head of the free list, so the next allocate hands it out first.
        pPacket->pNext = pFreeList;
        pFreeList = pPacket;
        --usedCount;
        mutex.unlock();
    }
}
