#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/list.h"
#include "base/sources/global/native_thread.h"

#include <cstdint>

// Asynchronous HTTP and HTTPS requests. Any thread starts a request and later polls for its result by handle; the
// transfers only make progress while the client's owner calls HttpClient::update.

namespace quor
{
    class MemoryAllocator;
    struct HttpTransferSet;
    struct HttpRequest;

    // The address of the request's record plus 1; 0 is no request. Valid from the start of the request until
    // getRequestResult answered true for it or releaseRequest was called with it.
    using HttpRequestHandle = uint64_t;

    enum HttpMethod : uint32_t
    {
        HttpMethod_Get = 0,
        HttpMethod_Post = 1,
    };

    struct HttpRequestResult
    {
        ErrorId error;  // 0 when the transfer completed; an HTTP error status is not an error
        uint32_t method;
        uint32_t httpStatus;  // 0 until a response was received
        void* pBody;          // a copy in the collector's allocator, or null
        uint64_t bodySize;
    };

    // Limits of one client; the defaults are what the server uses.
    struct HttpClientSettings
    {
        // For the whole transfer, connection and redirects included.
        uint32_t transferTimeoutMs = 10000u;
        // A response body beyond this many bytes fails the request with 44 "write error": the answers this program
        // asks for are small, and a peer must not be able to make it hold arbitrary amounts of memory.
        uint64_t maxResponseBodySize = 1024u * 1024u;
    };

    struct HttpClient
    {
        Mutex mutex;  // held by every operation but create
        HttpTransferSet* pTransferSet;
        List activeRequests;    // of HttpRequest: from the start until the owner collects or releases the request
        List releasedRequests;  // released, freed by the next update
        HttpClientSettings settings;

        // 14 "internal" when libcurl cannot be initialised, 36 "out of memory".
        static Result< HttpClient* > create( MemoryAllocator* pAllocator, const HttpClientSettings& settings = {} );
        // False while released transfers remain to be freed: the caller calls again later. True once the client is
        // gone; handles that owners still held die with it.
        static bool destroy( MemoryAllocator* pAllocator, HttpClient* pClient );

        // 0 when the request cannot be created.
        HttpRequestHandle startGetRequest( const char* pUrl );
        // The body is copied; the caller may reuse it when the call returns. A null content type adds no header.
        HttpRequestHandle startPostRequest( const char* pUrl, const void* pBody, uint64_t bodySize,
                                            const char* pContentType );
        // False, with the result untouched, while the transfer runs. Once it has finished: fills the result (with a
        // copy of the body in pBodyAllocator's memory when one is given and the transfer completed; the caller frees
        // it there), frees the request and answers true; the handle is dead afterwards. A completed transfer
        // without any body byte, collected with an allocator, answers 36 "out of memory".
        bool getRequestResult( HttpRequestResult* pResult, MemoryAllocator* pBodyAllocator, HttpRequestHandle handle );
        // The owner gives the request up, finished or not: its transfer stops at once and no result is reported.
        void releaseRequest( HttpRequestHandle handle );
        // Drives the transfers, stores the results of finished ones and frees released requests.
        void update();
        // Whether any request is running or waits to be collected or freed: its owner must keep updating.
        bool hasActiveRequests();
        // Waits up to timeoutMs for network activity of the running transfers, for an owner that has nothing else
        // to do between updates. Every other operation waits meanwhile.
        void waitForActivity( uint32_t timeoutMs );

        // "Ok", "NotFound", ...; "Invalid" for a code without name.
        static const char* getStatusName( uint32_t code );
        // The ErrorId of a libcurl transfer result (CURLcode); 11 "generic error" for results without their own.
        static ErrorId mapTransferResult( int32_t curlCode );
        // Transfer sets in existence in the process (libcurl is initialised while it is above 0).
        static uint64_t getTransferSetCount();
    };
}
