#pragma once

#include "base/sources/global/list.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "network/sources/global/message_system.h"
#include "rpc/sources/global/rpc_commands.h"

#include <atomic>
#include <cstdint>

// Remote procedure calls over one message socket, as a client of one server or as a server for a fixed number of
// clients. Users register the commands they answer on an RpcChannel and take the requests from it on their own
// thread; the socket's thread "RpcSocket" sorts what arrives into the channels.
namespace quor
{
    struct RpcSocket;
    struct RpcChannel;

    enum RpcRequestKind : uint32_t
    {
        RpcRequestKind_Request = 0,   // from the peer
        RpcRequestKind_Response = 1,  // a response, or an internal command
    };

    struct RpcRequest
    {
        uint32_t commandId;
        uint32_t kind;  // RpcRequestKind
        uint64_t connectionIndex;
        uint64_t userValue;  // of the request that a response answers
        RpcChannel* pChannel;
        Message* pMessage;  // none for internal commands
        uint32_t value;     // the peer address of a connection start
    };
    static_assert( sizeof( RpcRequest ) == 48u );

    struct RpcChannel
    {
        RpcSocket* pSocket;  // null while the slot is free
        void* pEntryBlock;
        BasePoolAllocator entryPool;
        RpcRequest** ppQueue;
        uint64_t capacity;
        uint64_t head;
        uint64_t count;
        uint8_t* pBuffer;  // "RpcChannelMsgBuffer"
        uint64_t bufferSize;
        Mutex mutex;  // "RpcChannel"
        EventNotifier* pNotifier;

        // Sends a request to a connection; a command with a response description remembers it until answered.
        static bool sendRequest( RpcChannel* pChannel, const RpcCommand* pCommand, const void* pRequest,
                                 uint64_t userValue, uint64_t connectionIndex );
        static RpcRequest* popRequest( RpcChannel* pChannel );
    };

    namespace rpc
    {
        // Reads the request's payload (or, for an internal command, its value) into the record of the description.
        bool read( RpcRequest* pRequest, const ProtocolMessageTypeDescription* pDescription, void* pValue );
        bool sendResponse( RpcRequest* pRequest, const void* pResponse );
        // Frees the request's message and gives the entry back to its channel.
        void release( RpcRequest* pRequest );
    }

    enum RpcSocketState : uint32_t
    {
        RpcSocketState_Stopped = 0,
        RpcSocketState_ClientDisconnected = 1,
        RpcSocketState_ClientConnecting = 2,
        RpcSocketState_ClientConnected = 3,
        RpcSocketState_ServerWaitingForPort = 4,
        RpcSocketState_ServerRunning = 5,
        RpcSocketState_ServerWithClients = 6,
    };

    // How long a request or response waits for room in its connection's send queue or for send memory.
    constexpr uint64_t RpcSendWaitNs = 1000000000u;

    struct RpcSocketParameters
    {
        MessageSystem* pMessageSystem;
        uint64_t channelCount;
        uint64_t registrySizeHint;
        uint64_t reserved;
        EventNotifier* pNotifier;  // optional: given to the message socket
        uint64_t sendWaitNs = 0u;  // 0: RpcSendWaitNs
    };

    struct RpcRegistryEntry
    {
        uint32_t id;  // 0: free
        const RpcCommand* pCommand;
        RpcChannel* pChannel;
    };

    struct RpcPendingRequest
    {
        ListNode link;
        uint64_t userValue;
        RpcChannel* pChannel;
        uint32_t messageId;
    };
    constexpr uint64_t RpcPendingRequestCount = 128u;

    struct RpcSocket
    {
        MemoryAllocator* pAllocator;
        MessageSystem* pMessageSystem;
        MessageSocket* pMessageSocket;
        Mutex mutex;  // "RpcSocket"
        NativeThread thread;
        bool threadRunning;
        RpcChannel* pChannels;
        uint64_t channelCount;
        RpcRegistryEntry* pRegistry;  // "HashMapEntries"
        uint64_t registryCapacity;    // a power of two
        RpcChannel internalChannel;   // "RpcInternal"
        RpcPendingRequest* pPendingBlock;  // "RpcSocket:Requests"
        List freePending;
        List pending;  // oldest first
        std::atomic< uint32_t > state;  // RpcSocketState
        uint64_t connectedClients;
        std::atomic< uint16_t > serverPort;
        bool isServer;
        uint32_t* pPeerAddresses;  // one per connection slot
        uint64_t connectionSlotCount;
        EventNotifier* pNotifier;
        uint64_t sendWaitNs;
        // Senders that took the message socket and allocate from it outside the locks: a stop waits for them
        // before it closes the socket.
        std::atomic< uint32_t > senderCount;

        static RpcSocket* create( MemoryAllocator* pAllocator, const RpcSocketParameters& parameters );
        static void destroy( RpcSocket* pSocket );

        static RpcChannel* createChannel( RpcSocket* pSocket, EventNotifier* pNotifier, uint64_t queueCapacity,
                                          uint64_t bufferSize );
        static void destroyChannel( RpcSocket* pSocket, RpcChannel* pChannel );

        static bool registerCommand( RpcChannel* pChannel, const RpcCommand* pCommand );
        static bool unregisterCommand( RpcChannel* pChannel, const RpcCommand* pCommand );
        static bool isCommandRegistered( RpcSocket* pSocket, uint32_t commandId );

        static bool connect( RpcSocket* pSocket, const char* pServerName, uint16_t port );
        static bool listen( RpcSocket* pSocket, uint16_t port, uint64_t connectionCount );
        static void disconnect( RpcSocket* pSocket );

        static uint32_t getState( const RpcSocket* pSocket ) { return pSocket->state.load(); }
        static uint16_t getServerPort( const RpcSocket* pSocket ) { return pSocket->serverPort.load(); }
        static bool isServerSocket( const RpcSocket* pSocket ) { return pSocket->isServer; }
        // 0 for a slot without peer or beyond the count.
        static uint32_t getPeerAddress( RpcSocket* pSocket, uint64_t connectionIndex );
    };
}
