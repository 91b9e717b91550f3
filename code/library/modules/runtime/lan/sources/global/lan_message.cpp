/*
 * Pool allocation and a locked queue for LAN messages. LanMessageAllocator carves fixed-size
 * elements out of blocks taken from a parent allocator; the first bytes of each block hold a
 * pointer to the block allocated before it, forming the list that destroy walks.
 * LanSystem::allocateMessage checks the kind and size, takes an element from the free list or the
 * current block under the allocator's mutex, then sets up a protocol or game message outside the
 * lock. freeMessage pushes elements back onto the free list. LanMessageQueue is a mutex-guarded
 * FIFO linked through pNext, and its destroy hands any queued messages back to the allocator.
 */
#include "lan/sources/global/lan_message.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "lan/sources/global/lan_system_internal.h"

#include <cstring>

namespace quor
{
    bool LanMessageAllocator::create( MemoryAllocator* pParentAllocator )
    {
        pParent = pParentAllocator;
        pBlocks = nullptr;
        pFreeList = nullptr;
        pCurrentBlock = nullptr;
        // Starts used up, so that the first allocation takes a block.
        currentBlockUsed = ElementsPerBlock;
        inUseCount = 0u;
        elementCount = 0u;
        // The return value reflects only the mutex creation; the fields above are set either way.
        return mutex.create( "LanMessageAllocator" );
    }

    void LanMessageAllocator::destroy()
    {
        // Elements are not freed one by one: releasing the blocks ends every message at once,
        // including any still in use or queued, so none may be touched afterwards.
        uint8_t* pBlock = pBlocks;
        while( pBlock != nullptr )
        {
            uint8_t* pPrevious = nullptr;
            // The link to the previous block is read with memcpy from the block's raw bytes rather
            // than through a typed pointer.
            memcpy( &pPrevious, pBlock, sizeof( pPrevious ) );
            pParent->free( pBlock, 0u );
            pBlock = pPrevious;
        }
        pBlocks = nullptr;
        pFreeList = nullptr;
        pCurrentBlock = nullptr;
        currentBlockUsed = ElementsPerBlock;
        inUseCount = 0u;
        elementCount = 0u;
        mutex.destroy();
    }

    uint64_t LanMessageAllocator::getInUseCount()
    {
        mutex.lock();
        const uint64_t count = inUseCount;
        mutex.unlock();
        return count;
    }

    uint64_t LanMessageAllocator::getBlockCount()
    {
        mutex.lock();
        // elementCount grows by ElementsPerBlock for each new block and only drops in destroy, so
        // dividing gives the number of blocks taken from the parent.
        const uint64_t count = elementCount / ElementsPerBlock;
        mutex.unlock();
        return count;
    }

    void nameLanWarningSource( char* pBuffer, size_t capacity, uint64_t source )
    {
        // When the LanAddressWarningSource bit is set, the bits from 16 upward give the address's
        // 32-bit part and the low 16 bits give its 16-bit part, printed with %k. Otherwise the
        // value is printed as a peer number.
        if( ( source & LanAddressWarningSource ) != 0u )
        {
            const NetworkAddress address{ uint32_t( source >> 16u ), uint16_t( source ) };
            formatStringToBuffer( pBuffer, capacity, "%k", address );
            return;
        }
        formatStringToBuffer( pBuffer, capacity, "peer %u", source );
    }

    LanMessage* LanSystem::allocateMessage( LanMessageAllocator* pAllocator, uint32_t kind, uint16_t size )
    {
        // A received datagram's length field asks for these sizes too: limited per sender while one is read.
        if( kind == LanMessageKind_Game && size == 0u )
        {
            traceOutsideInput( TraceLevel_Error, "[lan] empty game messages makes no sense.\n" );
            return nullptr;
        }
        // Protocol messages also pass this check with whatever size is requested, although their
        // size is then fixed at LanProtocolBodySize.
        if( size > LanMaxGameMessageSize )
        {
            traceOutsideInput( TraceLevel_Error, "[lan] max messages size exceeded: %i > %i.\n", int32_t( size ),
                               int32_t( LanMaxGameMessageSize ) );
            return nullptr;
        }

        pAllocator->mutex.lock();
        // A recycled element is preferred; a new one is carved from a block only when the free
        // list is empty.
        LanMessage* pMessage = pAllocator->pFreeList;
        if( pMessage != nullptr )
        {
            pAllocator->pFreeList = pMessage->pNext;
        }
        else
        {
            if( pAllocator->currentBlockUsed >= LanMessageAllocator::ElementsPerBlock )
            {
                uint8_t* pBlock = static_cast< uint8_t* >( pAllocator->pParent->allocate(
                    LanMessageAllocator::BlockSize, LanMessageAllocator::BlockAlignment,
                    AllocationFlag_NoOutOfMemoryReport, "LanMessageAllocator" ) );
                // If the parent refuses a block, the lock is released and null is returned with no
                // count changed.
                if( pBlock == nullptr )
                {
                    pAllocator->mutex.unlock();
                    return nullptr;
                }
                // The new block's header stores the previous head, which pushes the block onto the
                // list that destroy walks.
                memcpy( pBlock, &pAllocator->pBlocks, sizeof( pAllocator->pBlocks ) );
                pAllocator->pBlocks = pBlock;
                pAllocator->pCurrentBlock = pBlock;
                pAllocator->currentBlockUsed = 0u;
                pAllocator->elementCount += LanMessageAllocator::ElementsPerBlock;
            }
            // Elements follow the header at fixed ElementSize strides; for example, the third
            // element of a block starts at BlockHeaderSize + 2 * ElementSize.
            void* pElement = pAllocator->pCurrentBlock + LanMessageAllocator::BlockHeaderSize +
                             uint64_t( pAllocator->currentBlockUsed ) * LanMessageAllocator::ElementSize;
            pAllocator->currentBlockUsed += 1u;
            pMessage = static_cast< LanMessage* >( pElement );
        }
        // Both recycled and fresh elements count as in use; freeMessage decrements the count
        // again.
        pAllocator->inUseCount += 1u;
        pAllocator->mutex.unlock();

        // Set up after the unlock because the element now belongs to this caller alone. Recycled
        // elements keep their old contents, so every field is reset here.
        pMessage->pNext = nullptr;
        pMessage->kind = kind;
        pMessage->address = getEmptyNetworkAddress();
        pMessage->pProtocol = nullptr;
        pMessage->pPayload = nullptr;
        pMessage->size = 0u;
        if( kind == LanMessageKind_Protocol )
        {
            // A protocol message gets a zeroed body viewed as a LanProtocolMessage, and its size
            // is fixed whatever size was requested.
            memset( pMessage->data, 0, LanProtocolBodySize );
            pMessage->pProtocol = reinterpret_cast< LanProtocolMessage* >( pMessage->data );
            pMessage->size = LanProtocolBodySize;
        }
        else if( kind == LanMessageKind_Game )
        {
            // Game payload bytes are left as they were; only size marks how many of them are
            // meant.
            pMessage->pPayload = pMessage->data;
            pMessage->size = size;
        }
        return pMessage;
    }

    void LanSystem::freeMessage( LanMessageAllocator* pAllocator, LanMessage* pMessage )
    {
        if( pMessage == nullptr )
        {
            return;
        }
        // Freeing only links the element at the head of the free list; its contents stay until the
        // next allocateMessage resets them.
        pAllocator->mutex.lock();
        pMessage->pNext = pAllocator->pFreeList;
        pAllocator->pFreeList = pMessage;
        pAllocator->inUseCount -= 1u;
        pAllocator->mutex.unlock();
    }

    bool LanMessageQueue::create()
    {
        pHead = nullptr;
        pTail = nullptr;
        count = 0u;
        return mutex.create( "SPSCQueue" );
    }

    void LanMessageQueue::destroy( LanMessageAllocator* pAllocator )
    {
        // A queue whose mutex was never created has nothing to release.
        if( !mutex.created )
        {
            return;
        }
        mutex.lock();
        // The list is detached under the lock and freed afterwards, so freeMessage, which takes
        // the allocator's own mutex, never runs while the queue's mutex is held.
        LanMessage* pMessage = pHead;
        pHead = nullptr;
        pTail = nullptr;
        count = 0u;
        mutex.unlock();
        while( pMessage != nullptr )
        {
            LanMessage* pNext = pMessage->pNext;
            LanSystem::freeMessage( pAllocator, pMessage );
            pMessage = pNext;
        }
        mutex.destroy();
    }

    // With the largest uint64 value as the limit, the count check cannot refuse in practice, so
    // the result is not needed.
    void LanMessageQueue::push( LanMessage* pMessage ) { pushBounded( pMessage, ~uint64_t( 0u ) ); }

    bool LanMessageQueue::pushBounded( LanMessage* pMessage, uint64_t maxCount )
    {
        // pNext is cleared because the message becomes the new tail. If the queue already holds
        // maxCount messages, the message is not linked and the caller keeps ownership.
        pMessage->pNext = nullptr;
        mutex.lock();
        if( count >= maxCount )
        {
            mutex.unlock();
            return false;
        }
        if( pTail != nullptr )
        {
            pTail->pNext = pMessage;
        }
        else
        {
            pHead = pMessage;
        }
        pTail = pMessage;
        count += 1u;
        mutex.unlock();
        return true;
    }

    LanMessage* LanMessageQueue::pop()
    {
        mutex.lock();
        LanMessage* pMessage = pHead;
        if( pMessage != nullptr )
        {
            pHead = pMessage->pNext;
            if( pHead == nullptr )
            {
                pTail = nullptr;
            }
            count -= 1u;
            // The popped message is unlinked so that it no longer points into the queue.
            pMessage->pNext = nullptr;
        }
        mutex.unlock();
        return pMessage;
    }

    uint64_t LanMessageQueue::getCount()
    {
        mutex.lock();
        const uint64_t result = count;
        mutex.unlock();
        return result;
    }
}
