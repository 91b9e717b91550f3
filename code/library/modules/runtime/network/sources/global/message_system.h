#pragma once

#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/stream.h"
#include "network/sources/global/message_connection.h"

#include <atomic>
#include <cstdint>

// Typed, numbered messages over TCP. A server message socket listens on a port with a fixed number of connection
// slots; a client message socket connects (and reconnects) to one server. Users on any thread allocate, send,
// receive and free messages; one worker thread, "MessageSystem", drives every socket through the network system.
namespace quor
{
    struct MessageSystem;
    struct MessageThread;

    enum MessageSocketState : uint32_t
    {
        MessageSocketState_Create = 0,
        MessageSocketState_Running = 1,
        MessageSocketState_Destroy = 2,
        MessageSocketState_Failed = 3,
    };

    constexpr uint64_t InternalMessageMemorySize = 524288u;
    // How long MessageSocket::close waits for the worker before it gives the close up to it and answers false.
    constexpr uint64_t MessageCloseTimeoutNs = 10000000000u;
    // How long a MessageReadStream waits for the next part of a message.
    constexpr uint64_t MessageReadPartTimeoutNs = 10000000000u;

    struct MessageSocket
    {
        MessageSystem* pSystem;
        MessageAllocatorTable* pTable;
        std::atomic< uint32_t > state;  // MessageSocketState
        uint8_t error;
        EventNotifier* pUserNotifier;
        MessageConnection* pConnections;
        uint64_t connectionCount;
        MessageQueue receiveQueue;
        Event receiveEvent;  // "ReceiveEvent"
        MessageQueue sendQueue;
        NetworkCommandQueue* pQueue;
        NetworkAddress address;  // a server's bound address; a client's target
        bool isServer;
        NetworkCommand createCommand;
        NetworkCommand acceptCommand;
        NetworkCommand destroyCommand;
        MessageCommandRecord record;
        NetworkSocket* pListenSocket;
        MessageConnection* pReserved;  // the slot of the pending Accept

        // Blocking socket operations: they return once the worker has executed them. A close that takes longer than
        // the system's close time-out answers false and is finished by the worker alone; the socket must not be used
        // after close either way.
        static bool close( MessageSocket* pSocket );
        static bool reconnect( MessageSocket* pSocket );
        static bool disconnectClient( MessageSocket* pSocket, uint32_t connectionIndex );

        // Null after the time-out (all bits set: no limit), when the send queue stays full or memory stays short,
        // and for a connection index beyond the socket's count.
        static Message* allocateMessage( MessageSocket* pSocket, uint32_t type, uint32_t payloadSize,
                                         uint32_t connectionIndex, uint64_t timeoutNs );
        static Message* allocateReply( MessageSocket* pSocket, const Message* pRequest, uint32_t type,
                                       uint32_t payloadSize, uint64_t timeoutNs );
        static Message* allocateMessageFor( MessageSocket* pSocket, uint32_t ref, uint32_t connectionIndex,
                                            uint32_t type, uint32_t payloadSize, uint64_t timeoutNs );
        // The payload becomes min(size, usedSize) (all bits set keeps it); the message then belongs to the system.
        static void sendMessage( MessageSocket* pSocket, Message* pMessage, uint32_t usedSize );
        static Message* receiveMessage( MessageSocket* pSocket, uint64_t timeoutNs );
        static void freeMessage( MessageSocket* pSocket, Message* pMessage );

        // 0 when the connection's send queue holds fewer than 1,024 messages, 42 (time out) otherwise.
        static ErrorId waitForSendSpace( MessageSocket* pSocket, uint32_t connectionIndex, uint64_t timeoutNs );
        static bool waitUntilSent( MessageSocket* pSocket, uint32_t connectionIndex, uint64_t timeoutNs );
        static bool isClosed( MessageSocket* pSocket );
    };

    struct MessageSystemParameters
    {
        MemoryAllocator* pSendAllocator;
        MemoryAllocator* pReceiveAllocator;
        NetworkSystem* pNetworkSystem;
        uint64_t maximumSocketCount;
        // 0: MessageCloseTimeoutNs and MessageFlushTimeoutNs.
        uint64_t closeTimeoutNs = 0u;
        uint64_t flushTimeoutNs = 0u;
    };

    // The system is itself the allocator of its internal messages ("InternalMessages", a locked TLSF heap over
    // 512 KiB).
    struct MessageSystem : LockedTlsfAllocator
    {
        MemoryAllocator* pCreator;
        void* pInternalBlock;
        MessageAllocatorTable table;
        Event allocatorEvent;  // "MessageAllocator": memory was freed
        MessageThread* pThread;
        uint64_t closeTimeoutNs;
        uint64_t flushTimeoutNs;

        static MessageSystem* create( MemoryAllocator* pAllocator, const MessageSystemParameters& parameters );
        static void destroy( MemoryAllocator* pAllocator, MessageSystem* pSystem );

        static MessageSocket* createServerSocket( MessageSystem* pSystem, uint16_t port, uint64_t connectionCount,
                                                  EventNotifier* pUserNotifier, const void* pNameWord );
        static MessageSocket* createClientSocket( MessageSystem* pSystem, const char* pServerName, uint16_t port,
                                                  EventNotifier* pUserNotifier, const void* pNameWord );
        static MessageSocket* createClientSocketForAddress( MessageSystem* pSystem, const NetworkAddress& address,
                                                            EventNotifier* pUserNotifier, const void* pNameWord );

        // Never 0.
        uint32_t takeMessageId();
    };

    // Writes a payload larger than one message as a chain of parts with the same id.
    struct MessageWriteStream : WriteStream
    {
        MessageSocket* pSocket;
        Message* pMessage;
        uint32_t type;
        uint32_t connectionIndex;
        uint32_t partSize;

        MessageWriteStream();
        MessageWriteStream( const MessageWriteStream& ) = delete;
        MessageWriteStream& operator=( const MessageWriteStream& ) = delete;

        void open( MessageSocket* pMessageSocket, uint32_t messageType, uint32_t connection, uint32_t size,
                   uint64_t timeoutNs );
        // Sends the last part.
        void close();

        static uint64_t flushPart( WriteStream* pStream, uint64_t wanted );
    };

    // Reads the payloads of a chain of parts as one stream; ends with 8 (eof reached) after the last part.
    // A next part that does not come within the part time-out ends the stream with 42 (time out).
    struct MessageReadStream : ReadStream
    {
        MessageSocket* pSocket;
        Message* pMessage;
        uint64_t partTimeoutNs;

        MessageReadStream();
        MessageReadStream( const MessageReadStream& ) = delete;
        MessageReadStream& operator=( const MessageReadStream& ) = delete;

        void open( MessageSocket* pMessageSocket, Message* pFirst, uint64_t partTimeout = MessageReadPartTimeoutNs );
        void close();

        static uint64_t refillPart( ReadStream* pStream );
    };
}
