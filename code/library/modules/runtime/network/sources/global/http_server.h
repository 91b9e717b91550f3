#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/list.h"
#include "base/sources/global/pool_allocator.h"
#include "network/sources/global/network_system.h"

#include <cstdint>

// A minimal HTTP server for pages registered in advance: one GET per connection, then the connection closes. The
// owner drives it by calling update; every socket operation runs on the network system's worker.
namespace quor
{
    class MemoryAllocator;
    struct EventNotifier;

    constexpr uint64_t HttpReceiveBufferSize = 65536u;
    constexpr uint64_t HttpRequestLineLimit = 4096u;
    constexpr uint64_t HttpPathCapacity = 128u;
    constexpr uint64_t HttpContentTypeCapacity = 128u;
    constexpr uint64_t HttpResponseContentTypeCapacity = 64u;
    constexpr uint64_t HttpPageUserDataSize = 16u;

    enum HttpServerStatus : uint32_t
    {
        HttpServerStatus_Working = 0,
        HttpServerStatus_Failed = 2,
    };

    struct HttpPageResponse
    {
        const void* pData;
        uint64_t size;
        char contentType[ HttpResponseContentTypeCapacity ];
    };

    // Phase 1 asks for the body (false when it cannot be made); phase 0 follows once the response is written, to
    // release what phase 1 produced.
    using HttpPageCallback = bool ( * )( HttpPageResponse* pResponse, int32_t phase, void* pUserData );

    struct HttpPage
    {
        ListNode link;
        char path[ HttpPathCapacity ];
        char contentType[ HttpContentTypeCapacity ];
        const void* pData;
        uint64_t size;
        HttpPageCallback callback;  // null for a static page
        uint8_t userData[ HttpPageUserDataSize ];
    };
    // The page's address + 1; 0 is no page.
    using HttpPageHandle = uint64_t;

    enum HttpConnectionState : uint32_t
    {
        HttpConnectionState_Free = 0,
        HttpConnectionState_Reading = 1,
        HttpConnectionState_Writing = 2,
        HttpConnectionState_Closing = 3,
    };

    struct HttpConnection
    {
        uint32_t state;  // HttpConnectionState
        NetworkSocket* pSocket;
        NetworkCommand destroyCommand;
        NetworkCommand readCommand;
        NetworkCommand writeCommand;
        uint8_t* pReceiveBuffer;
        uint64_t receiveCapacity;
        uint64_t receivedCount;
        uint8_t* pResponse;
        uint64_t responseLength;
        uint64_t writtenCount;
    };

    struct HttpServerParameters
    {
        NetworkSystem* pSystem;
        EventNotifier* pNotifier;  // optional: signalled whenever a command completes
        NetworkAddress address;
        uint32_t connectionCount;
        uint64_t pageCapacity;
    };

    // What the first line of a request asks for.
    enum HttpRequestStatus : uint32_t
    {
        HttpRequestStatus_Incomplete = 0,  // no line feed yet
        HttpRequestStatus_BadRequest = 1,
        HttpRequestStatus_Get = 2,
    };
    struct HttpRequestLine
    {
        uint32_t status;  // HttpRequestStatus
        char path[ HttpPathCapacity ];          // for Get
        char line[ HttpRequestLineLimit + 1u ];  // the request line as read, for the trace of a bad request
    };
    // Reads the request line out of the bytes received so far; nothing beyond it (headers, body) is looked at.
    void parseHttpRequestLine( HttpRequestLine* pRequest, const uint8_t* pData, uint64_t size );

    struct HttpServer
    {
        uint32_t status;  // HttpServerStatus
        MemoryAllocator* pAllocator;
        NetworkSystem* pSystem;
        NetworkCommandQueue* pQueue;
        NetworkSocket* pListenSocket;
        NetworkCommand createCommand;
        NetworkCommand destroyListenCommand;
        NetworkCommand rejectCommand;
        NetworkCommand acceptCommand;
        HttpConnection* pConnections;
        uint32_t connectionCount;
        void* pPageBlock;
        BasePoolAllocator pagePool;
        List pages;
        // Accepted sockets waiting for the one rejection command (at most one per connection the listener allows).
        NetworkSocket** ppRejected;
        uint32_t rejectedCount;

        static Result< HttpServer* > create( MemoryAllocator* pAllocator, const HttpServerParameters& parameters );
        static void destroy( MemoryAllocator* pAllocator, HttpServer* pServer );

        static Result< HttpPageHandle > registerPage( HttpServer* pServer, const char* pPath, const char* pContentType,
                                                      const void* pData, uint64_t size );
        // The 16 bytes of user data are copied; the callback receives a pointer to the page's copy.
        static Result< HttpPageHandle > registerPageCallback( HttpServer* pServer, const char* pPath,
                                                              HttpPageCallback callback, const void* pUserData );
        static void unregisterPage( HttpServer* pServer, HttpPageHandle page );

        static void update( HttpServer* pServer );
    };
}
