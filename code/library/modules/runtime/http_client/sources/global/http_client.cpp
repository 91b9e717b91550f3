/*
 * Wraps libcurl's multi interface as a pooled HTTP client. A start call takes a record from a
 * paged pool, sets up a libcurl easy handle, adds it to the set's single multi handle and returns
 * the record's address plus one as the handle. update drives the transfers: completeRequests
 * stores each finished transfer's error and status and clears its pEasy, then released records
 * whose transfer has ended are returned to the pool. getRequestResult returns false while pEasy is
 * set; otherwise it copies out the result and frees the record. Every public member method takes
 * the client's mutex, and libcurl's global state is set up by the first transfer set created and
 * torn down by the last one destroyed.
 */
#include "http_client/sources/global/http_client.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <new>

namespace quor
{
    // One pooled record per request. takeRecord zeroes it, so any field createEasyHandle does not
    // set starts null or zero. The response stream is built with placement new in createEasyHandle
    // and destroyed by an explicit destructor call in freeRequest, because a zeroed record never
    // runs constructors.
    struct HttpRequest
    {
        // Must stay the first member: toRequest casts a ListNode pointer straight to the record,
        // and the free list reuses link.pNext to point at the next free record.
        ListNode link;  // in the client's active or released list, or the pool's free list
        // error stays ErrorId_InvalidState until completeRequests sees the transfer finish and
        // overwrites it.
        HttpRequestResult result;
        // getRequestResult reads a non-null value as "still running" and answers false.
        CURL* pEasy;              // null once the transfer finished or the request was released
        curl_slist* pHeaders;     // the content type of a POST, or null
        MemoryWriteStream response;
        // libcurl reads POSTFIELDS data in place without copying it, so this copy must live until
        // freeRequest.
        void* pPostBody;  // the caller's body copied, or null
        uint64_t postBodySize;
        // Taken from the client's settings when the request is created, so later settings changes
        // do not reach requests already in flight.
        uint64_t maxResponseBodySize;
    };

    // Records come in pages of this many, one link word in front of them.
    constexpr uint32_t HttpRequestsPerPage = 8u;

    // Pages are only freed in destroyTransferSet and records never move, so a record's address
    // stays valid for use as a handle.
    struct HttpRequestPage
    {
        HttpRequestPage* pNext;
        HttpRequest requests[ HttpRequestsPerPage ];
    };

    // State for one libcurl multi handle plus its record pool. Pages form a newest-first singly
    // linked stack. takeRecord serves the free list first and only then the unused tail of the
    // newest page.
    struct HttpTransferSet
    {
        MemoryAllocator* pAllocator;
        CURLM* pMulti;
        HttpRequestPage* pPages;
        HttpRequest* pFreeList;
        uint32_t usedInCurrentPage;  // of pPages, the newest page
        // Records taken and not yet returned. capacity is eight per page: after nine takes with no
        // returns there are two pages, capacity is 16 and usedInCurrentPage is 1.
        uint64_t liveCount;
        uint64_t capacity;
    };

    namespace
    {
        // Creation and destruction happen on the owner's thread; the count is atomic only so that reading it from
        // another thread is defined.
        std::atomic< uint64_t > s_transferSetCount{ 0u };

        // An empty POST still needs a body pointer: without one libcurl would not send a POST at all.
        const char s_emptyPostBody[] = "";

        HttpRequest* toRequest( ListNode* pNode )
        {
            return reinterpret_cast< HttpRequest* >( pNode );  // the link is the record's first member
        }

        // Inverse of getHandle. The handle must come from a start call and must not yet have been
        // consumed by getRequestResult or released.
        HttpRequest* getRequest( HttpRequestHandle handle )
        {
            return reinterpret_cast< HttpRequest* >( uintptr_t( handle - 1u ) );
        }

        // Adding one means a record address never yields 0, which the start methods return on
        // failure. A record at address 0x2000 gives handle 0x2001.
        HttpRequestHandle getHandle( HttpRequest* pRequest )
        {
            return HttpRequestHandle( reinterpret_cast< uintptr_t >( pRequest ) ) + 1u;
        }

        HttpRequest* takeRecord( HttpTransferSet* pSet )
        {
            HttpRequest* pRecord = pSet->pFreeList;
            if( pRecord != nullptr )
            {
                // Free records are chained through link.pNext, which points at the next record's
                // link and so at the record itself.
                pSet->pFreeList = reinterpret_cast< HttpRequest* >( pRecord->link.pNext );
            }
            else
            {
                // A new page is needed only when there are none or the newest is full. Slots in
                // older pages come back only through the free list.
                if( pSet->pPages == nullptr || pSet->usedInCurrentPage == HttpRequestsPerPage )
                {
                    HttpRequestPage* pPage = static_cast< HttpRequestPage* >(
                        pSet->pAllocator->allocate( sizeof( HttpRequestPage ), alignof( HttpRequestPage ),
                                                    AllocationFlag_NoOutOfMemoryReport, "HttpRequestPage" ) );
                    if( pPage == nullptr )
                    {
                        // The set is left unchanged, so the caller can simply report failure.
                        return nullptr;
                    }
                    pPage->pNext = pSet->pPages;
                    pSet->pPages = pPage;
                    pSet->usedInCurrentPage = 0u;
                    pSet->capacity += HttpRequestsPerPage;
                }
                pRecord = &pSet->pPages->requests[ pSet->usedInCurrentPage++ ];
            }
            pSet->liveCount += 1u;
            // Zeroing after the take wipes the stale free-list link and any old pointers from the
            // record's previous use.
            memset( static_cast< void* >( pRecord ), 0, sizeof( HttpRequest ) );
            return pRecord;
        }

        // Pushes onto the front of the free list. The next takeRecord therefore reuses the most
        // recently freed record, and so the same handle value.
        void returnRecord( HttpTransferSet* pSet, HttpRequest* pRecord )
        {
            pRecord->link.pNext = pSet->pFreeList != nullptr ? &pSet->pFreeList->link : nullptr;
            pSet->pFreeList = pRecord;
            pSet->liveCount -= 1u;
        }

        // Releases everything a request owns and returns its record. It also works on a half-built
        // record from createEasyHandle, because takeRecord zeroed every pointer. The easy handle
        // is removed from the multi handle before it is cleaned up.
        void freeRequest( HttpTransferSet* pSet, HttpRequest* pRequest )
        {
            MemoryAllocator::freeIfSet( pSet->pAllocator, pRequest->pPostBody );
            pRequest->pPostBody = nullptr;
            if( pRequest->pEasy != nullptr )
            {
                curl_multi_remove_handle( pSet->pMulti, pRequest->pEasy );
                curl_easy_cleanup( pRequest->pEasy );
                pRequest->pEasy = nullptr;
            }
            if( pRequest->pHeaders != nullptr )
            {
                curl_slist_free_all( pRequest->pHeaders );
                pRequest->pHeaders = nullptr;
            }
            pRequest->response.close();
            // Matches the placement new in createEasyHandle. The record's memory itself stays in
            // its page.
            pRequest->response.~MemoryWriteStream();
            returnRecord( pSet, pRequest );
        }

        // libcurl write callback. Returning anything other than size * count makes libcurl end the
        // transfer. With a limit of 1000, 900 bytes held and a 200-byte chunk, 200 > 100, so it
        // returns 0. Because earlier chunks passed this same check, held never exceeds the limit
        // and the subtraction cannot wrap.
        size_t writeResponse( char* pData, size_t size, size_t count, void* pUser )
        {
            HttpRequest* pRequest = static_cast< HttpRequest* >( pUser );
            const uint64_t bytes = uint64_t( size ) * count;
            const uint64_t held = pRequest->response.getWrittenSize();
            if( bytes > pRequest->maxResponseBodySize - held )
            {
                traceError( "[http_client] response body exceeds %u bytes.\n", pRequest->maxResponseBodySize );
                return 0u;  // libcurl ends the transfer with a write error
            }
            pRequest->response.writeBytes( pData, bytes );
            // A stream error, such as a failed allocation while growing, also ends the transfer.
            return pRequest->response.hasError() ? 0u : size_t( bytes );
        }

        // Frees the pages in one sweep without visiting their records, then the multi handle and
        // the set itself.
        void destroyTransferSet( HttpTransferSet* pSet )
        {
            MemoryAllocator* pAllocator = pSet->pAllocator;
            HttpRequestPage* pPage = pSet->pPages;
            while( pPage != nullptr )
            {
                HttpRequestPage* pNext = pPage->pNext;
                pAllocator->free( pPage, 0u );
                pPage = pNext;
            }
            // May be null when create calls this after curl_multi_init failed.
            if( pSet->pMulti != nullptr )
            {
                curl_multi_cleanup( pSet->pMulti );
            }
            pAllocator->free( pSet, 0u );
            // fetch_sub returns the previous value, so 1 means this was the last live set and
            // libcurl's global state can go.
            if( s_transferSetCount.fetch_sub( 1u ) == 1u )
            {
                curl_global_cleanup();
            }
        }

        // Under the client's mutex: a request in the pool with its transfer added to the multi handle, or null.
        HttpRequest* createEasyHandle( HttpClient* pClient, const char* pUrl )
        {
            HttpTransferSet* pSet = pClient->pTransferSet;
            HttpRequest* pRequest = takeRecord( pSet );
            if( pRequest == nullptr )
            {
                return nullptr;
            }
            // Stays InvalidState until the transfer completes. GET is the default method, and
            // startPostRequest overrides it.
            pRequest->result.error = ErrorId_InvalidState;
            pRequest->result.method = HttpMethod_Get;
            pRequest->maxResponseBodySize = pClient->settings.maxResponseBodySize;
            // Placement new, because the record was produced by memset rather than construction.
            new( &pRequest->response ) MemoryWriteStream( nullptr, 0u, pSet->pAllocator, "<memory>" );
            pRequest->pEasy = curl_easy_init();
            if( pRequest->pEasy == nullptr )
            {
                // freeRequest closes and destroys the stream just built and returns the record to
                // the pool.
                freeRequest( pSet, pRequest );
                return nullptr;
            }
            CURL* pEasy = pRequest->pEasy;
            // A finished transfer finds its request through the private pointer.
            curl_easy_setopt( pEasy, CURLOPT_PRIVATE, pRequest );
            curl_easy_setopt( pEasy, CURLOPT_URL, pUrl );
            // Redirects are followed, and the timeout covers the whole transfer including them.
            curl_easy_setopt( pEasy, CURLOPT_FOLLOWLOCATION, 1L );
            curl_easy_setopt( pEasy, CURLOPT_TIMEOUT_MS, long( pClient->settings.transferTimeoutMs ) );
            curl_easy_setopt( pEasy, CURLOPT_NOPROGRESS, 1L );
            // Name lookups run on libcurl's own threads, which must not raise signals in this process.
            curl_easy_setopt( pEasy, CURLOPT_NOSIGNAL, 1L );
            curl_easy_setopt( pEasy, CURLOPT_WRITEFUNCTION, &writeResponse );
            curl_easy_setopt( pEasy, CURLOPT_WRITEDATA, pRequest );
            // The transfer starts running only inside later curl_multi_perform calls from update
            // or destroy.
            const CURLMcode added = curl_multi_add_handle( pSet->pMulti, pEasy );
            if( added != CURLM_OK )
            {
                traceError( "[http_client] failed to add request to multi. error: %s\n",
                            curl_multi_strerror( added ) );
                // The handle was never added, so it is cleaned here and pEasy cleared before
                // freeRequest. This keeps freeRequest from calling curl_multi_remove_handle on it.
                curl_easy_cleanup( pEasy );
                pRequest->pEasy = nullptr;
                freeRequest( pSet, pRequest );
                return nullptr;
            }
            return pRequest;
        }

        // Under the client's mutex.
        void completeRequests( HttpClient* pClient )
        {
            CURLM* pMulti = pClient->pTransferSet->pMulti;
            int running = 0;
            // One non-blocking pass over all transfers, then every queued completion message is
            // drained.
            curl_multi_perform( pMulti, &running );
            int remaining = 0;
            for( CURLMsg* pMessage = curl_multi_info_read( pMulti, &remaining ); pMessage != nullptr;
                 pMessage = curl_multi_info_read( pMulti, &remaining ) )
            {
                if( pMessage->msg != CURLMSG_DONE )
                {
                    continue;
                }
                CURL* pEasy = pMessage->easy_handle;
                const CURLcode code = pMessage->data.result;
                // Removed from the multi handle before curl_easy_cleanup below.
                curl_multi_remove_handle( pMulti, pEasy );
                char* pPrivate = nullptr;
                curl_easy_getinfo( pEasy, CURLINFO_PRIVATE, &pPrivate );
                HttpRequest* pRequest = reinterpret_cast< HttpRequest* >( pPrivate );
                if( pRequest == nullptr )
                {
                    // Without a record there is nowhere to store the result, so only the handle is
                    // cleaned up.
                    traceError( "[http_client] could not find request for handle.\n" );
                    curl_easy_cleanup( pEasy );
                    continue;
                }
                if( code != CURLE_OK )
                {
                    char* pEffectiveUrl = nullptr;
                    curl_easy_getinfo( pEasy, CURLINFO_EFFECTIVE_URL, &pEffectiveUrl );
                    traceError( "[http_client] requesting '%s' failed with error: %s\n",
                                pEffectiveUrl != nullptr ? pEffectiveUrl : "", curl_easy_strerror( code ) );
                }
                // The status is read even on failure, and libcurl reports 0 when no response
                // arrived.
                pRequest->result.error = HttpClient::mapTransferResult( int32_t( code ) );
                long status = 0;
                curl_easy_getinfo( pEasy, CURLINFO_RESPONSE_CODE, &status );
                pRequest->result.httpStatus = uint32_t( status );
                curl_easy_cleanup( pEasy );
                // Clearing pEasy is what marks the request finished for getRequestResult and
                // freeReleasedRequests.
                pRequest->pEasy = nullptr;
            }
        }

        // Frees released requests whose transfer has ended. The next node is read before remove
        // and freeRequest overwrite the link.
        void freeReleasedRequests( HttpClient* pClient )
        {
            ListNode* pNode = pClient->releasedRequests.pFirst;
            while( pNode != nullptr )
            {
                HttpRequest* pRequest = toRequest( pNode );
                pNode = pNode->pNext;
                if( pRequest->pEasy == nullptr )
                {
                    pClient->releasedRequests.remove( &pRequest->link );
                    freeRequest( pClient->pTransferSet, pRequest );
                }
            }
        }

        // Under the client's mutex.
        void releaseLocked( HttpClient* pClient, HttpRequest* pRequest )
        {
            // Moves the request to the released list and aborts its transfer at once. The record
            // is freed later by freeReleasedRequests during update or destroy, so the handle must
            // not be used after this.
            pClient->activeRequests.remove( &pRequest->link );
            pClient->releasedRequests.pushBack( &pRequest->link );
            if( pRequest->pEasy != nullptr )
            {
                curl_multi_remove_handle( pClient->pTransferSet->pMulti, pRequest->pEasy );
                curl_easy_cleanup( pRequest->pEasy );
                pRequest->pEasy = nullptr;
            }
        }
    }  // namespace

    Result< HttpClient* > HttpClient::create( MemoryAllocator* pAllocator, const HttpClientSettings& settings )
    {
        // The first creation initialises libcurl globally. Every later failure path undoes the
        // count, and calls curl_global_cleanup if this set was the last.
        if( s_transferSetCount.fetch_add( 1u ) == 0u )
        {
            const CURLcode code = curl_global_init( CURL_GLOBAL_ALL );
            if( code != CURLE_OK )
            {
                // Global initialisation failed, so there is nothing to clean up; only the count is
                // undone.
                s_transferSetCount.fetch_sub( 1u );
                traceError( "[http_client] curl_global_init failed with error: %s\n", curl_easy_strerror( code ) );
                return Result< HttpClient* >{ ErrorId_Internal, nullptr };
            }
        }
        HttpTransferSet* pSet = static_cast< HttpTransferSet* >( pAllocator->allocate(
            sizeof( HttpTransferSet ), 8u, AllocationFlag_NoOutOfMemoryReport, QUOR_NEW_NAME( HttpTransferSet ) ) );
        if( pSet == nullptr )
        {
            if( s_transferSetCount.fetch_sub( 1u ) == 1u )
            {
                curl_global_cleanup();
            }
            return Result< HttpClient* >{ ErrorId_OutOfMemory, nullptr };
        }
        // Zeroed so destroyTransferSet sees null pages and a null multi handle if the next step
        // fails.
        memset( static_cast< void* >( pSet ), 0, sizeof( *pSet ) );
        pSet->pAllocator = pAllocator;
        pSet->pMulti = curl_multi_init();
        if( pSet->pMulti == nullptr )
        {
            traceError( "[http_client] curl_multi_init failed.\n" );
            // destroyTransferSet also decrements the set count.
            destroyTransferSet( pSet );
            return Result< HttpClient* >{ ErrorId_Internal, nullptr };
        }
        void* pMemory = pAllocator->allocate( sizeof( HttpClient ), alignof( HttpClient ),
                                              AllocationFlag_NoOutOfMemoryReport, QUOR_NEW_NAME( HttpClient ) );
        if( pMemory == nullptr )
        {
            destroyTransferSet( pSet );
            return Result< HttpClient* >{ ErrorId_OutOfMemory, nullptr };
        }
        // The client is built in place in allocator memory, and destroy undoes this with an
        // explicit destructor call.
        HttpClient* pClient = new( pMemory ) HttpClient();
        pClient->mutex.create( "HttpClient" );
        pClient->pTransferSet = pSet;
        pClient->activeRequests.init();
        pClient->releasedRequests.init();
        pClient->settings = settings;
        return Result< HttpClient* >::success( pClient );
    }

    // Releases every active request, runs one completion pass, then frees released records.
    // Returns false, leaving the client alive and unlocked, if any released request still remains.
    // Otherwise it tears down the set and the client.
    bool HttpClient::destroy( MemoryAllocator* pAllocator, HttpClient* pClient )
    {
        pClient->mutex.lock();
        while( pClient->activeRequests.pFirst != nullptr )
        {
            releaseLocked( pClient, toRequest( pClient->activeRequests.pFirst ) );
        }
        completeRequests( pClient );
        freeReleasedRequests( pClient );
        if( pClient->releasedRequests.count != 0u )
        {
            pClient->mutex.unlock();
            return false;
        }
        // Freed while the mutex is still held; the mutex itself is destroyed only after unlocking.
        destroyTransferSet( pClient->pTransferSet );
        pClient->pTransferSet = nullptr;
        pClient->mutex.unlock();
        pClient->mutex.destroy();
        pClient->~HttpClient();
        pAllocator->free( pClient, 0u );
        return true;
    }

    HttpRequestHandle HttpClient::startGetRequest( const char* pUrl )
    {
        mutex.lock();
        HttpRequest* pRequest = createEasyHandle( this, pUrl );
        if( pRequest != nullptr )
        {
            activeRequests.pushBack( &pRequest->link );
        }
        mutex.unlock();
        // 0 means the request could not be started.
        return pRequest != nullptr ? getHandle( pRequest ) : 0u;
    }

    HttpRequestHandle HttpClient::startPostRequest( const char* pUrl, const void* pBody, uint64_t bodySize,
                                                    const char* pContentType )
    {
        mutex.lock();
        HttpTransferSet* pSet = pTransferSet;
        void* pCopy = nullptr;
        // The body is copied before any easy handle exists, so a failed copy needs no libcurl
        // cleanup. A non-zero size with a null body fails the same way.
        if( bodySize != 0u )
        {
            pCopy = pBody != nullptr ? pSet->pAllocator->allocate( bodySize, 16u, AllocationFlag_NoOutOfMemoryReport,
                                                                   "HttpPostBody" )
                                     : nullptr;
            if( pCopy == nullptr )
            {
                traceError( "[http_client] failed to allocate %u bytes for post data.\n", bodySize );
                mutex.unlock();
                return 0u;
            }
            memcpy( pCopy, pBody, bodySize );
        }
        HttpRequest* pRequest = createEasyHandle( this, pUrl );
        if( pRequest == nullptr )
        {
            MemoryAllocator::freeIfSet( pSet->pAllocator, pCopy );
            mutex.unlock();
            return 0u;
        }
        if( pContentType != nullptr )
        {
            // curl_slist_append copies the string, so this stack buffer may end with the function.
            char header[ 256 ];
            // Cut at 255 characters.
            copyString( header, sizeof( header ), "Content-Type: " );
            appendString( header, sizeof( header ), pContentType );
            pRequest->pHeaders = curl_slist_append( nullptr, header );
            curl_easy_setopt( pRequest->pEasy, CURLOPT_HTTPHEADER, pRequest->pHeaders );
        }
        // An explicit size lets bodies containing zero bytes go out whole instead of being cut at
        // the first one.
        curl_easy_setopt( pRequest->pEasy, CURLOPT_POSTFIELDSIZE, long( bodySize ) );
        curl_easy_setopt( pRequest->pEasy, CURLOPT_POSTFIELDS, pCopy != nullptr ? pCopy : s_emptyPostBody );
        pRequest->result.method = HttpMethod_Post;
        pRequest->pPostBody = pCopy;
        pRequest->postBodySize = bodySize;
        activeRequests.pushBack( &pRequest->link );
        mutex.unlock();
        return getHandle( pRequest );
    }

    // Returns false while the transfer runs. Otherwise it fills pResult, frees the record and
    // returns true, after which the handle is no longer valid. A body is copied only for a
    // successful transfer when an allocator is given, and the caller owns that copy.
    bool HttpClient::getRequestResult( HttpRequestResult* pResult, MemoryAllocator* pBodyAllocator,
                                       HttpRequestHandle handle )
    {
        mutex.lock();
        HttpRequest* pRequest = getRequest( handle );
        if( pRequest->pEasy != nullptr )
        {
            mutex.unlock();
            return false;
        }
        *pResult = pRequest->result;
        pResult->pBody = nullptr;
        pResult->bodySize = 0u;
        if( pResult->error == ErrorId_Ok && pBodyAllocator != nullptr )
        {
            const uint64_t size = pRequest->response.getWrittenSize();
            void* pCopy = size != 0u ? pBodyAllocator->allocate( size, 16u, AllocationFlag_NoOutOfMemoryReport,
                                                                 "HttpResponseBody" )
                                     : nullptr;
            if( pCopy == nullptr )
            {
                pResult->error = ErrorId_OutOfMemory;
            }
            else
            {
                memcpy( pCopy, pRequest->response.getData(), size );
                pResult->pBody = pCopy;
                pResult->bodySize = size;
            }
        }
        // The record goes back to the pool even when the body copy failed, so the result can be
        // fetched only once.
        activeRequests.remove( &pRequest->link );
        freeRequest( pTransferSet, pRequest );
        mutex.unlock();
        return true;
    }

    void HttpClient::releaseRequest( HttpRequestHandle handle )
    {
        mutex.lock();
        releaseLocked( this, getRequest( handle ) );
        mutex.unlock();
    }

    // Released requests count as activity, because their records stay held until update frees
    // them.
    bool HttpClient::hasActiveRequests()
    {
        mutex.lock();
        const bool active = !activeRequests.isEmpty() || !releasedRequests.isEmpty();
        mutex.unlock();
        return active;
    }

    // Completion runs first so that requests released earlier whose transfers just ended are freed
    // in the same call.
    void HttpClient::update()
    {
        mutex.lock();
        completeRequests( this );
        freeReleasedRequests( this );
        mutex.unlock();
    }

    void HttpClient::waitForActivity( uint32_t timeoutMs )
    {
        mutex.lock();
        // Blocks for up to timeoutMs while holding the mutex, so other threads calling this client
        // wait just as long.
        curl_multi_poll( pTransferSet->pMulti, nullptr, 0u, int( timeoutMs ), nullptr );
        mutex.unlock();
    }

    uint64_t HttpClient::getTransferSetCount()
    {
        return s_transferSetCount.load();
    }

    // Converts a libcurl result code to the engine's error ids. Any code not listed maps to
    // ErrorId_GenericError.
    ErrorId HttpClient::mapTransferResult( int32_t curlCode )
    {
        // By number, so that the table reads the same whatever names the installed headers use.
        switch( curlCode )
        {
        case 0:
            return ErrorId_Ok;
        case 73:
            return ErrorId_AlreadyExists;
        case 63:
            return ErrorId_BufferTooSmall;
        case 42:
            return ErrorId_Canceled;
        case 78:
            return ErrorId_FileNotFound;
        case 2:
        case 66:
            return ErrorId_InitializationFailed;
        case 48:
            return ErrorId_Internal;
        case 3:
        case 43:
            return ErrorId_InvalidArgument;
        case 7:
        case 10:
            return ErrorId_ConnectionRefused;
        case 9:
        case 67:
        case 69:
            return ErrorId_NoPermission;
        case 5:
        case 6:
        case 15:
        case 41:
        case 53:
        case 68:
            return ErrorId_NotFound;
        case 1:
        case 4:
            return ErrorId_NotSupported;
        case 27:
            return ErrorId_OutOfMemory;
        case 26:
        case 37:
            return ErrorId_ReadError;
        case 61:
            return ErrorId_InvalidStringEncoding;
        case 12:
        case 28:
            return ErrorId_TimeOut;
        case 23:
            return ErrorId_WriteError;
        case 70:
            return ErrorId_DiskFull;
        case 58:
        case 59:
        case 60:
        case 83:
        case 90:
        case 91:
            return ErrorId_SecureConnectionFailed;
        default:
            return ErrorId_GenericError;
        }
    }

    // Linear search of a static table of HTTP status names. The returned strings are static, and
    // any code not in the table gives "Invalid".
    const char* HttpClient::getStatusName( uint32_t code )
    {
        struct StatusName
        {
            uint32_t code;
            const char* pName;
        };
        static const StatusName s_names[] = {
            { 100, "Continue" },
            { 101, "SwitchingProtocols" },
            { 102, "Processing" },
            { 200, "Ok" },
            { 201, "Created" },
            { 202, "Accepted" },
            { 203, "NonAuthoritativeInformation" },
            { 204, "NoContent" },
            { 205, "ResetContent" },
            { 206, "PartialContent" },
            { 207, "MultiStatus" },
            { 208, "AlreadyReported" },
            { 226, "IMUsed" },
            { 300, "MultipleChoices" },
            { 301, "MovedPermanently" },
            { 302, "FoundMovedTemporarily" },
            { 303, "SeeOther" },
            { 304, "NotModified" },
            { 305, "UseProxy" },
            { 306, "SwitchProxy" },
            { 307, "TemporaryRedirect" },
            { 308, "PermanentRedirect" },
            { 400, "BadRequest" },
            { 401, "Unauthorized" },
            { 402, "PaymentRequired" },
            { 403, "Forbidden" },
            { 404, "NotFound" },
            { 405, "MethodNotAllowed" },
            { 406, "NotAcceptable" },
            { 407, "ProxyAuthenticationRequired" },
            { 408, "RequestTimeout" },
            { 409, "Conflict" },
            { 410, "Gone" },
            { 411, "LengthRequired" },
            { 412, "PreconditionFailed" },
            { 413, "RequestEntityTooLarge" },
            { 414, "UriTooLong" },
            { 415, "UnsupportedMediaType" },
            { 416, "RequestedRangeNotSatisfiable" },
            { 417, "ExpectationFailed" },
            { 418, "Im_a_Teapot" },
            { 420, "PolicyNotFulfilled" },
            { 421, "MisdirectedRequest" },
            { 422, "UnprocessableEntity" },
            { 423, "Locked" },
            { 424, "FailedDependency" },
            { 425, "UnorderedCollection" },
            { 426, "UpgradeRequired" },
            { 428, "PreconditionRequired" },
            { 429, "TooManyRequests" },
            { 431, "RequestHeaderFieldsTooLarge" },
            { 444, "NoResponse" },
            { 449, "TheRequestShouldBeRetriedAfterDoingTheAppropriateAction" },
            { 451, "UnavailableForLegalReasons" },
            { 499, "ClientClosedRequest" },
            { 500, "InternalServerError" },
            { 501, "NotImplemented" },
            { 502, "BadGateway" },
            { 503, "ServiceUnavailable" },
            { 504, "GatewayTimeout" },
            { 505, "HttpVersionNotSupported" },
            { 506, "VariantAlsoNegotiates" },
            { 507, "InsufficientStorage" },
            { 508, "LoopDetected" },
            { 509, "BandwidthLimitExceeded" },
            { 510, "NotExtended" },
            { 511, "NetworkAuthenticationRequired" },
        };
        for( const StatusName& entry : s_names )
        {
            if( entry.code == code )
            {
                return entry.pName;
            }
        }
        return "Invalid";
    }
}
