#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/list.h"
#include "base/sources/global/native_thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Messages of the TCP message system: one allocation holds the record and its payload; the header is laid out
// exactly as on the wire, so that the writer sends header and payload in one piece.
namespace quor
{
    class MemoryAllocator;
    struct EventNotifier;

    enum MessageAllocatorKind : uint32_t
    {
        MessageAllocatorKind_Internal = 0,
        MessageAllocatorKind_Receive = 1,
        MessageAllocatorKind_Send = 2,
        MessageAllocatorKind_Count = 3,
    };
    // "Internal", "Receive", "Send"; "<invalid>" for other values.
    const char* getMessageAllocatorKindName( uint32_t kind );

    struct MessageHeader
    {
        uint32_t id;
        uint32_t ref;
        uint32_t type;
        uint32_t size;
        uint16_t client;
        uint16_t flags;
    };
    static_assert( sizeof( MessageHeader ) == 20u );
    static_assert( offsetof( MessageHeader, ref ) == 4u && offsetof( MessageHeader, type ) == 8u );
    static_assert( offsetof( MessageHeader, size ) == 12u && offsetof( MessageHeader, client ) == 16u );
    static_assert( offsetof( MessageHeader, flags ) == 18u );
    constexpr uint64_t MessageHeaderSize = sizeof( MessageHeader );

    // Further parts of the same message follow (same id).
    constexpr uint16_t MessageFlag_MoreParts = 1u;

    // A peer may announce at most this payload; a larger one fails its connection, since the receive allocation
    // would otherwise be retried without end (or exhaust the receive allocator).
    constexpr uint32_t MessageMaximumPayloadSize = 16u * 1024u * 1024u;

    // Reserved types of the message system's own messages.
    constexpr uint32_t MessageTypeServerStarted = 0x86b8f0a9u;
    constexpr uint32_t MessageTypeConnectionStarted = 0x71fc696eu;
    constexpr uint32_t MessageTypeConnectionStopped = 0x63ccb758u;
    constexpr uint32_t MessageTypeConnectionFailed = 0x18707829u;
    constexpr uint32_t MessageTypeDisconnect = 0xdd56652du;
    constexpr uint32_t MessageTypeServerStopped = 0x94882e9fu;

    struct Message
    {
        ListNode link;
        uint32_t allocatorKind;  // MessageAllocatorKind
        MessageHeader header;
        // the payload follows directly
    };
    static_assert( offsetof( Message, header ) == 20u && sizeof( Message ) == 40u );

    inline uint8_t* getMessagePayload( Message* pMessage ) { return reinterpret_cast< uint8_t* >( pMessage + 1 ); }
    inline const uint8_t* getMessagePayload( const Message* pMessage )
    {
        return reinterpret_cast< const uint8_t* >( pMessage + 1 );
    }
    inline MessageHeader getMessageHeader( const Message* pMessage ) { return pMessage->header; }
    struct MessagePayloadRange
    {
        uint8_t* pData;
        uint64_t size;
    };
    inline MessagePayloadRange getMessagePayloadRange( Message* pMessage )
    {
        return MessagePayloadRange{ getMessagePayload( pMessage ), pMessage->header.size };
    }

    // The wire form: every field big-endian, in header order.
    void writeMessageHeaderToWire( uint8_t* pBytes, const MessageHeader& header );
    MessageHeader readMessageHeaderFromWire( const uint8_t* pBytes );

    // Where messages of each kind come from, and who hears about a free.
    struct MessageAllocatorTable
    {
        MemoryAllocator* pAllocators[ MessageAllocatorKind_Count ];
        std::atomic< uint32_t > liveCount;
        std::atomic< uint32_t > idCounter;
        Event* pFreedEvent;         // optional
        EventNotifier* pNotifier;   // optional
    };
    // One attempt; null when the allocator has no memory. The header is cleared except size; the payload is not.
    Message* allocateMessageOfKind( MessageAllocatorTable* pTable, uint32_t kind, uint32_t payloadSize );
    void freeMessageOfKind( MessageAllocatorTable* pTable, Message* pMessage );
    // The next message id of the system; never 0 (the counter skips it when it wraps).
    uint32_t takeMessageId( MessageAllocatorTable* pTable );

    // A list of messages under its own lock ("SPSCQueue").
    struct MessageQueue
    {
        Mutex mutex;
        List list;

        bool create();
        void destroy();
        void push( Message* pMessage );
        Message* pop();
        // Moves every message behind those of the target list (which the caller owns).
        void takeAll( List* pTarget );
        bool isEmpty();
        void freeAll( MessageAllocatorTable* pTable );
    };
    void freeMessageList( MessageAllocatorTable* pTable, List* pList );
    inline Message* toMessage( ListNode* pNode ) { return reinterpret_cast< Message* >( pNode ); }

    // "%k" of a message.
    void formatMessageArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( Message, formatMessageArgument );
}
