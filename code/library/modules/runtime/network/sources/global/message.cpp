/*
 * Encodes and decodes a 20-byte message header in big-endian order, allocates and frees messages
 * through a table of per-kind allocators with a live count, hands out message ids, and implements
 * a mutex-guarded FIFO of messages. Allocation stores the kind in the message so that freeing
 * returns the block to the same allocator, and every free signals the table's optional event and
 * notifier. A queue must be created before use; freeAll drains it under the lock and frees the
 * messages afterwards.
 */
#include "network/sources/global/message.h"

#include "base/sources/global/memory_allocator.h"
#include "os/sources/global/event_notifier.h"

namespace quor
{
    namespace
    {
        // Most significant byte first: 0x12345678 is stored as the bytes 12 34 56 78.
        void storeBigEndian32( uint8_t* pBytes, uint32_t value )
        {
            pBytes[ 0 ] = uint8_t( value >> 24u );
            pBytes[ 1 ] = uint8_t( value >> 16u );
            pBytes[ 2 ] = uint8_t( value >> 8u );
            pBytes[ 3 ] = uint8_t( value );
        }

        void storeBigEndian16( uint8_t* pBytes, uint16_t value )
        {
            pBytes[ 0 ] = uint8_t( value >> 8u );
            pBytes[ 1 ] = uint8_t( value );
        }

        uint32_t loadBigEndian32( const uint8_t* pBytes )
        {
            return ( uint32_t( pBytes[ 0 ] ) << 24u ) | ( uint32_t( pBytes[ 1 ] ) << 16u ) |
                   ( uint32_t( pBytes[ 2 ] ) << 8u ) | uint32_t( pBytes[ 3 ] );
        }

        uint16_t loadBigEndian16( const uint8_t* pBytes )
        {
            return uint16_t( ( uint32_t( pBytes[ 0 ] ) << 8u ) | uint32_t( pBytes[ 1 ] ) );
        }

        // Indexed by allocator kind and passed to allocate as the name of each message block.
        const char* const s_messageNames[ MessageAllocatorKind_Count ] = { "Message:Internal", "Message:Receive",
                                                                            "Message:Send" };
    }

    // Short kind names for traces; any kind outside the three gives "<invalid>".
    const char* getMessageAllocatorKindName( uint32_t kind )
    {
        switch( kind )
        {
        case MessageAllocatorKind_Internal: return "Internal";
        case MessageAllocatorKind_Receive: return "Receive";
        case MessageAllocatorKind_Send: return "Send";
        default: return "<invalid>";
        }
    }

    void writeMessageHeaderToWire( uint8_t* pBytes, const MessageHeader& header )
    {
        // The header may be the very bytes written to: read every field first.
        const MessageHeader copy = header;
        // Four 32-bit fields at offsets 0 to 12, then two 16-bit fields at 16 and 18: twenty bytes
        // in all.
        storeBigEndian32( pBytes + 0u, copy.id );
        storeBigEndian32( pBytes + 4u, copy.ref );
        storeBigEndian32( pBytes + 8u, copy.type );
        storeBigEndian32( pBytes + 12u, copy.size );
        storeBigEndian16( pBytes + 16u, copy.client );
        storeBigEndian16( pBytes + 18u, copy.flags );
    }

    // Inverse of writeMessageHeaderToWire; the fields are taken as read, with no check of size or
    // type.
    MessageHeader readMessageHeaderFromWire( const uint8_t* pBytes )
    {
        MessageHeader header;
        header.id = loadBigEndian32( pBytes + 0u );
        header.ref = loadBigEndian32( pBytes + 4u );
        header.type = loadBigEndian32( pBytes + 8u );
        header.size = loadBigEndian32( pBytes + 12u );
        header.client = loadBigEndian16( pBytes + 16u );
        header.flags = loadBigEndian16( pBytes + 18u );
        return header;
    }

    Message* allocateMessageOfKind( MessageAllocatorTable* pTable, uint32_t kind, uint32_t payloadSize )
    {
        // Rejects kinds beyond the table before pAllocators is indexed.
        if( kind >= MessageAllocatorKind_Count )
        {
            return nullptr;
        }
        // One 16-byte-aligned block holds the Message followed by its payload; the allocator is
        // told not to report out-of-memory, so the caller sees nullptr instead.
        void* pMemory = pTable->pAllocators[ kind ]->allocate( sizeof( Message ) + uint64_t( payloadSize ), 16u,
                                                               AllocationFlag_NoOutOfMemoryReport,
                                                               s_messageNames[ kind ] );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // Value-initialised, so every header field except size starts at zero.
        Message* pMessage = new( pMemory ) Message{};
        pMessage->allocatorKind = kind;
        pMessage->header.size = payloadSize;
        // The live count rises only for a successful allocation and falls again in
        // freeMessageOfKind.
        pTable->liveCount.fetch_add( 1u );
        return pMessage;
    }

    void freeMessageOfKind( MessageAllocatorTable* pTable, Message* pMessage )
    {
        if( pMessage == nullptr )
        {
            return;
        }
        // The kind recorded at allocation selects the allocator the block goes back to.
        pTable->pAllocators[ pMessage->allocatorKind ]->free( pMessage, 0u );
        pTable->liveCount.fetch_sub( 1u );
        // Both signals are optional; they let waiters learn that message memory was returned.
        if( pTable->pFreedEvent != nullptr )
        {
            pTable->pFreedEvent->signal();
        }
        if( pTable->pNotifier != nullptr )
        {
            pTable->pNotifier->signal();
        }
    }

    uint32_t takeMessageId( MessageAllocatorTable* pTable )
    {
        // fetch_add returns the previous value, so ids start at 1; when the counter wraps and
        // yields 0, one more increment skips it.
        uint32_t id = pTable->idCounter.fetch_add( 1u ) + 1u;
        if( id == 0u )
        {
            id = pTable->idCounter.fetch_add( 1u ) + 1u;
        }
        return id;
    }

    // Must run before any other queue call; returns false when the mutex cannot be created.
    bool MessageQueue::create()
    {
        list.init();
        return mutex.create( "SPSCQueue" );
    }

    void MessageQueue::destroy() { mutex.destroy(); }

    void MessageQueue::push( Message* pMessage )
    {
        mutex.lock();
        list.pushBack( &pMessage->link );
        mutex.unlock();
    }

    Message* MessageQueue::pop()
    {
        mutex.lock();
        // Taken from the front, so messages leave in the order they were pushed.
        ListNode* pNode = list.pFirst;
        if( pNode != nullptr )
        {
            list.remove( pNode );
        }
        mutex.unlock();
        return pNode != nullptr ? toMessage( pNode ) : nullptr;
    }

    // Moves every node, in order, to the back of pTarget during a single hold of the lock.
    void MessageQueue::takeAll( List* pTarget )
    {
        mutex.lock();
        while( ListNode* pNode = list.pFirst )
        {
            list.remove( pNode );
            pTarget->pushBack( pNode );
        }
        mutex.unlock();
    }

    bool MessageQueue::isEmpty()
    {
        mutex.lock();
        const bool empty = list.isEmpty();
        mutex.unlock();
        return empty;
    }

    // The messages are freed only after takeAll has released the lock, so the allocator calls and
    // signals run outside it.
    void MessageQueue::freeAll( MessageAllocatorTable* pTable )
    {
        List taken;
        taken.init();
        takeAll( &taken );
        freeMessageList( pTable, &taken );
    }

    // Leaves pList empty; each message goes back to the allocator of its own kind.
    void freeMessageList( MessageAllocatorTable* pTable, List* pList )
    {
        while( ListNode* pNode = pList->pFirst )
        {
            pList->remove( pNode );
            freeMessageOfKind( pTable, toMessage( pNode ) );
        }
    }

    // Formatter for a Message pointer; the format specification is ignored, and client and flags
    // are widened to 32 bits for the format string.
    void formatMessageArgument( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const Message* pMessage = static_cast< const Message* >( pValue );
        const MessageHeader& header = pMessage->header;
        formatString( pStream, "msg %p=(alloc=%s id=%d ref=%d type=0x%08x size=%,d client=%d flags=%04b)",
                      static_cast< const void* >( pMessage ), getMessageAllocatorKindName( pMessage->allocatorKind ),
                      header.id, header.ref, header.type, header.size, uint32_t( header.client ),
                      uint32_t( header.flags ) );
    }
}
