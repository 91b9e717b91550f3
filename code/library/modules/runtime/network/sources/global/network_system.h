#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/list.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "network/sources/global/network_address.h"
#include "network/sources/global/network_socket.h"

#include <cstdint>

// Asynchronous TCP socket work on one worker thread ("NetworkSystem"). Clients talk to it only through command
// queues: they fill a NetworkCommand, submit it, and later retrieve it completed with its result. The worker waits on
// every socket with pending work at once and is woken by a loopback socket pair whenever a command arrives.
namespace quor
{
    class MemoryAllocator;
    struct EventNotifier;
    struct NetworkSystem;
    struct NetworkCommandQueue;
    struct NetworkSocket;

    enum NetworkCommandType : uint32_t
    {
        NetworkCommandType_CreateClientSocket = 0,
        NetworkCommandType_CreateServerSocket = 1,
        NetworkCommandType_DestroySocket = 2,
        NetworkCommandType_Connect = 3,
        NetworkCommandType_Accept = 4,
        NetworkCommandType_Read = 5,
        NetworkCommandType_Write = 6,
    };
    // The names above; "???" for other values.
    const char* getNetworkCommandTypeName( uint32_t type );

    // Owned by the submitter; the worker only links it into its lists and never frees it. While it is inside the
    // system its result is 18 (invalid state).
    struct NetworkCommand
    {
        ListNode link;
        uint32_t type;  // NetworkCommandType
        uint8_t result;  // ErrorId

        struct CreateClientSocketFields
        {
            uint32_t socketType;           // in
            NetworkSocket* pClientSocket;  // out
        };
        struct CreateServerSocketFields
        {
            uint32_t socketType;           // in
            NetworkAddress address;        // in; replaced by the bound address
            uint32_t maximumClientCount;   // in; also the listen backlog
            NetworkSocket* pServerSocket;  // out
            const void* pOwnerWord;        // never read by the network system
        };
        struct DestroySocketFields
        {
            NetworkSocket* pSocket;
        };
        struct ConnectFields
        {
            NetworkSocket* pSocket;
            NetworkAddress target;        // in; replaced by the peer address
            NetworkAddress localAddress;  // out
            bool connectStarted;          // the worker's
        };
        struct AcceptFields
        {
            NetworkSocket* pSocket;  // the listening socket
            NetworkSocket* pClientSocket;
            NetworkAddress remoteAddress;
            NetworkAddress localAddress;
        };
        struct ReadFields
        {
            NetworkSocket* pSocket;
            void* pBuffer;
            uint64_t capacity;
            uint64_t bytesRead;
        };
        struct WriteFields
        {
            NetworkSocket* pSocket;
            const void* pData;
            uint64_t size;
            uint64_t bytesWritten;
        };

        union
        {
            CreateClientSocketFields createClientSocket;
            CreateServerSocketFields createServerSocket;
            DestroySocketFields destroySocket;
            ConnectFields connect;
            AcceptFields accept;
            ReadFields read;
            WriteFields write;
        };

        // The submitter's own words; the network system never touches them.
        uint64_t userWords[ 2 ];
    };

    // Creation parameters. With the wake-up pair, one select list holds at most 64 sockets, so socketCount stays
    // at or below 62; creation refuses more, as sockets beyond the lists would never be served.
    constexpr uint64_t NetworkSystemMaximumSocketCount = SocketSetCapacity - 2u;
    struct NetworkSystemParameters
    {
        uint64_t queueCount;
        uint64_t socketCount;
    };

    enum NetworkSocketKind : uint32_t
    {
        NetworkSocketKind_Client = 0,
        NetworkSocketKind_Server = 1,
    };

    struct NetworkSocket
    {
        ListNode link;
        uint32_t kind;  // NetworkSocketKind
        NetworkSocket* pParent;  // the server an accepted socket came from
        NetworkCommandQueue* pOwner;
        NetworkAddress remoteAddress;
        NetworkAddress localAddress;
        List pendingReads;   // Accept and Read
        List pendingWrites;  // Connect and Write
        List completed;
        SocketHandle handle;
        uint8_t error;  // ErrorId; once set the socket takes no more work
        uint8_t readSetIndex;
        uint8_t writeSetIndex;
        uint8_t failedSetIndex;
        uint32_t clientCount;
        uint32_t maximumClientCount;
    };

    struct NetworkCommandQueue
    {
        ListNode link;
        NetworkSystem* pSystem;
        Mutex mutex;
        Event event;  // auto-reset; signalled when commands complete
        EventNotifier* pNotifier;  // optional; signalled too
        bool completionsPending;
        uint64_t inFlightCount;
        List submitted;
        List completed;
        List management;      // taken over by the worker
        List managementDone;

        // Null when the queue pool is exhausted or the queue's mutex or event cannot be made.
        static NetworkCommandQueue* create( NetworkSystem* pSystem, EventNotifier* pNotifier );
        // The caller first takes back every command in flight.
        static void destroy( NetworkSystem* pSystem, NetworkCommandQueue* pQueue );
        // Appends the command, counts it in flight and wakes the worker; answers the wake-up's result.
        static ErrorId submit( NetworkCommandQueue* pQueue, NetworkCommand* pCommand );
        // Time-out 0 polls; otherwise one wait on the queue's event of up to the time-out, then one more look.
        static NetworkCommand* retrieve( NetworkCommandQueue* pQueue, uint64_t timeoutNs );
        static uint64_t getPendingCount( NetworkCommandQueue* pQueue );
    };

    struct NetworkWakeUpEnd
    {
        SocketHandle handle;
        uint8_t error;
        uint8_t readSetIndex;
        uint8_t writeSetIndex;
        uint8_t failedSetIndex;
    };

    struct NetworkSystem
    {
        Mutex socketMutex;  // "NetworkSystemSocket": socket lists and pool
        Mutex queueMutex;   // "NetworkSystemQueue": queue list and pool, management lists
        NativeThread thread;
        MemoryAllocator* pAllocator;
        void* pQueueBlock;
        BasePoolAllocator queuePool;
        List queues;
        void* pSocketBlock;
        BasePoolAllocator socketPool;
        List sockets;
        List acceptedSockets;  // joined to the socket list at the end of each select pass
        NetworkWakeUpEnd wakeUpRead;
        NetworkWakeUpEnd wakeUpWrite;
        SocketSet readSet;
        SocketSet writeSet;
        SocketSet failedSet;

        static NetworkSystem* create( MemoryAllocator* pAllocator, const NetworkSystemParameters& parameters );
        static void destroy( MemoryAllocator* pAllocator, NetworkSystem* pSystem );

        // Sends the wake-up byte; internal, but the queues call it.
        ErrorId wakeUp();
    };

    // "%k" texts; the ',' flag adds the record's address.
    void formatNetworkCommandArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatNetworkSocketArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( NetworkCommand, formatNetworkCommandArgument );
    QUOR_DECLARE_CUSTOM_FORMATTER( NetworkSocket, formatNetworkSocketArgument );
}
