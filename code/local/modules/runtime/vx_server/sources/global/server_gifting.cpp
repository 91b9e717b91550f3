/*
 * Fetches the server's gift from a "#"-separated list of HTTP endpoints and keeps the last valid
 * one. init copies the list and allocates a small handle array. update runs once per server
 * update: it starts a refresh when no request is pending and the refresh time has come, then polls
 * every pending request. The first answer with status 200 whose body parses into a valid gift
 * wins, and the other requests are released. parseGiftDocument reads the JSON "Gift" object, and
 * parseGiftData also moves the next refresh to the gift's end date. reset releases the requests
 * and frees the array.
 */
#include "vx_server/sources/global/server_gifting.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_number.h"
#include "os/sources/global/os_time.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The handle array starts at two entries and doubles each time it is full.
        constexpr uint32_t InitialPendingCapacity = 2u;

        uint64_t getSystemSeconds()
        {
            const TimeValue time = getCurrentTimeSeconds();
            // A clock before 1970 reads as 0, so the first refresh, due at 0, still starts.
            return time.seconds > 0 ? uint64_t( time.seconds ) : 0u;
        }

        // Reads one numeric member; the first failure is kept in *pError and the value is 0 then.
        uint64_t readGiftNumber( const JsonValueRef& gift, const char* pName, uint64_t maximum, ErrorId* pError )
        {
            const JsonValueRef member = gift.findMember( pName );
            ErrorId error = ErrorId_Ok;
            uint64_t value = 0u;
            // The checks run in order: a missing member gives InvalidValue, a non-number gives
            // TypeMismatch, and a number above maximum gives InvalidNumberEncoding with the value
            // forced to 0.
            if( !member.isValid() )
            {
                error = ErrorId_InvalidValue;
            }
            else if( !member.isKind( JsonNodeKind_Number ) )
            {
                error = ErrorId_TypeMismatch;
            }
            else if( convertJsonNumberToUnsignedRange( &value, member.getText(), maximum ) != ErrorId_Ok )
            {
                error = ErrorId_InvalidNumberEncoding;
                value = 0u;
            }
            // Only the first failure is kept, so the trace names the earliest bad member even when
            // later ones fail too.
            if( error != ErrorId_Ok && *pError == ErrorId_Ok )
            {
                *pError = error;
            }
            return value;
        }
    }  // namespace

    uint64_t ServerGiftingState::now() const
    {
        // A test-set clock takes precedence over the system clock.
        return getNowSeconds != nullptr ? getNowSeconds() : getSystemSeconds();
    }

    void ServerGiftingState::init( MemoryAllocator* pMemoryAllocator, HttpClient* pHttpClient, const char* pUrlList )
    {
        // Resetting first means a second init releases the earlier requests and frees the earlier
        // array before anything is replaced.
        reset();
        if( pMemoryAllocator == nullptr || pHttpClient == nullptr || pUrlList == nullptr || pUrlList[ 0 ] == '\0' )
        {
            return;
        }
        const size_t length = strnlen( pUrlList, GiftUrlListCapacity );
        // strnlen stops at the capacity, so a length equal to it means no terminator was found.
        // For example, a 5000-character list gives length 4096, and kept is 4095 plus the zero.
        if( length >= GiftUrlListCapacity )
        {
            traceWarning( "[Server::initGifting] The gift list is longer than %u characters; the rest is left out.\n",
                          GiftUrlListCapacity - 1u );
        }
        const size_t kept = length < GiftUrlListCapacity ? length : GiftUrlListCapacity - 1u;
        memcpy( urlList, pUrlList, kept );
        urlList[ kept ] = '\0';
        pAllocator = pMemoryAllocator;
        pClient = pHttpClient;
        pPending = static_cast< HttpRequestHandle* >( pAllocator->allocate(
            sizeof( HttpRequestHandle ) * InitialPendingCapacity, alignof( HttpRequestHandle ), 0u,
            "ServerGiftingRequests" ) );
        // When this allocation fails the capacity stays 0, and appendPending tries again with two
        // entries.
        pendingCapacity = pPending != nullptr ? InitialPendingCapacity : 0u;
        // 0 makes the first update start a refresh at once.
        nextRefreshTime = 0u;
    }

    void ServerGiftingState::releasePending()
    {
        for( uint32_t index = 0u; index < pendingCount; ++index )
        {
            if( pClient != nullptr )
            {
                pClient->releaseRequest( pPending[ index ] );
            }
        }
        pendingCount = 0u;
    }

    void ServerGiftingState::reset()
    {
        releasePending();
        // A state that was never initialised has no allocator, so nothing is freed.
        if( pPending != nullptr && pAllocator != nullptr )
        {
            pAllocator->free( pPending, 0u );
        }
        pPending = nullptr;
        pendingCapacity = 0u;
        pAllocator = nullptr;
        pClient = nullptr;
        urlList[ 0 ] = '\0';
        nextRefreshTime = 0u;
        gift = GiftInfo{};
    }

    bool ServerGiftingState::appendPending( HttpRequestHandle handle )
    {
        // Growth copies only the pendingCount live handles; for example, a full array of 2 becomes
        // 4, then 8. On failure the old array is left as it was, and the caller releases the
        // handle it could not store.
        if( pendingCount == pendingCapacity )
        {
            const uint32_t capacity = pendingCapacity != 0u ? pendingCapacity * 2u : InitialPendingCapacity;
            HttpRequestHandle* pGrown = static_cast< HttpRequestHandle* >( pAllocator->allocate(
                sizeof( HttpRequestHandle ) * capacity, alignof( HttpRequestHandle ), 0u, "ServerGiftingRequests" ) );
            if( pGrown == nullptr )
            {
                return false;
            }
            if( pPending != nullptr )
            {
                memcpy( pGrown, pPending, sizeof( HttpRequestHandle ) * pendingCount );
                pAllocator->free( pPending, 0u );
            }
            pPending = pGrown;
            pendingCapacity = capacity;
        }
        pPending[ pendingCount++ ] = handle;
        return true;
    }

    void ServerGiftingState::startRefresh( uint64_t nowSeconds )
    {
        // Every refresh asks every endpoint: the list is split on a copy, so it stays whole. An empty piece (two "#"
        // in a row, a trailing "#") is asked too and ends with a transport error.
        char copy[ GiftUrlListCapacity ];
        // init always leaves a terminator within the buffer, so copying its whole capacity keeps
        // the copy terminated.
        memcpy( copy, urlList, sizeof( copy ) );
        char* pPiece = copy;
        for( ;; )
        {
            char* pSeparator = strchr( pPiece, '#' );
            if( pSeparator != nullptr )
            {
                *pSeparator = '\0';
            }
            const HttpRequestHandle handle = pClient->startGetRequest( pPiece );
            // Handle 0 means no request was started, so nothing is stored.
            if( handle != 0u && !appendPending( handle ) )
            {
                pClient->releaseRequest( handle );
            }
            if( pSeparator == nullptr )
            {
                break;
            }
            pPiece = pSeparator + 1;
        }
        // The refresh time is set even when no request started, so a refresh in which every start
        // fails waits the full interval.
        nextRefreshTime = nowSeconds + GiftRefreshIntervalSeconds;
    }

    void ServerGiftingState::update()
    {
        if( !isActive() )
        {
            return;
        }
        const uint64_t nowSeconds = now();
        // A new refresh starts only when no request is pending, so two refreshes never overlap.
        if( pendingCount == 0u && nowSeconds >= nextRefreshTime )
        {
            startRefresh( nowSeconds );
        }
        uint32_t index = 0u;
        while( index < pendingCount )
        {
            HttpRequestResult result{};
            // false means the request is still running, so it stays and the loop moves on.
            if( !pClient->getRequestResult( &result, pAllocator, pPending[ index ] ) )
            {
                ++index;
                continue;
            }
            // Finished: the result call released it.
            pPending[ index ] = pPending[ --pendingCount ];
            // The swap moved the last handle into this index, and the index is not advanced, so
            // that moved handle is still polled in this pass.
            if( result.error != ErrorId_Ok )
            {
                continue;  // a transport error keeps the gift and the refresh time
            }
            traceVerbose( "Gifting response: %u\n", result.httpStatus );
            traceVerbose( "Gifting response size: %u\n", uint32_t( result.bodySize ) );
            // Any answer that arrives, even one that is not 200, pushes the next refresh one
            // interval ahead; a valid gift may then move it to the end date.
            nextRefreshTime = nowSeconds + GiftRefreshIntervalSeconds;
            bool won = false;
            if( result.httpStatus == 200u && result.pBody != nullptr )
            {
                won = parseGiftData( static_cast< const char* >( result.pBody ), result.bodySize );
            }
            // The body was allocated through the allocator given to getRequestResult and is freed
            // through the same one.
            if( result.pBody != nullptr )
            {
                pAllocator->free( result.pBody, 0u );
            }
            if( won )
            {
                // The first good answer wins; the others are not waited for.
                releasePending();
                return;
            }
        }
    }

    bool parseGiftDocument( MemoryAllocator* pAllocator, const char* pBody, uint64_t size, GiftInfo* pGift )
    {
        // Marked invalid first, so any failure below leaves the held gift invalid; parseGiftData
        // passes the state's own gift.
        pGift->valid = false;
        JsonDoc document;
        const ErrorId parsed =
            pBody != nullptr ? document.parseRange( pAllocator, StringRange{ pBody, pBody + size } ) : ErrorId_ParseError;
        JsonReader reader( &document );
        const JsonValueRef root = reader.root;
        // The "Gift" member is looked up only in a document that parsed.
        const JsonValueRef giftObject = parsed == ErrorId_Ok ? root.findMember( "Gift" ) : JsonValueRef{ &reader, JsonInvalidIndex };
        if( parsed != ErrorId_Ok || !giftObject.isKind( JsonNodeKind_Object ) )
        {
            traceError( "Gift Data could not be Parsed.\n" );
            document.destroy();
            return false;
        }

        ErrorId error = ErrorId_Ok;
        const JsonValueRef idMember = giftObject.findMember( "Id" );
        const char* pIdText = "";
        if( !idMember.isValid() )
        {
            error = ErrorId_InvalidValue;
        }
        else if( !idMember.isKind( JsonNodeKind_String ) )
        {
            error = ErrorId_TypeMismatch;
        }
        else
        {
            pIdText = idMember.getText();
        }
        Guid id{};
        // An Id that does not parse as a Guid returns false at once, with no trace and without
        // reading the numeric members.
        if( !parseGuid( &id, pIdText, false ) )
        {
            document.destroy();
            return false;
        }
        // The maxima match the target widths, so the casts keep every accepted value.
        const uint32_t itemId = uint32_t( readGiftNumber( giftObject, "ItemId", 0xFFFFFFFFu, &error ) );
        uint16_t stackSize = uint16_t( readGiftNumber( giftObject, "StackSize", 0xFFFFu, &error ) );
        const uint64_t startDate = readGiftNumber( giftObject, "StartDate", 0xFFFFFFFFFFFFFFFFull, &error );
        const uint64_t endDate = readGiftNumber( giftObject, "EndDate", 0xFFFFFFFFFFFFFFFFull, &error );
        // The values are already copied out, so the document can be destroyed before the error
        // check.
        document.destroy();
        // A stack size of 0 is read as 1.
        if( stackSize == 0u )
        {
            stackSize = 1u;
        }
        if( error != ErrorId_Ok )
        {
            traceError( "Gift Data could not be Parsed '%s'.\n", getErrorText( error ) );
            return false;
        }
        // The gift's fields are written only when every member was read.
        pGift->id = id;
        pGift->itemId = itemId;
        pGift->stackSize = stackSize;
        pGift->startDate = startDate;
        pGift->endDate = endDate;
        pGift->valid = true;
        return true;
    }

    bool ServerGiftingState::parseGiftData( const char* pBody, uint64_t size )
    {
        if( !parseGiftDocument( pAllocator, pBody, size, &gift ) )
        {
            return false;
        }
        const uint64_t nowSeconds = now();
        // An end date still ahead replaces the interval. For example, with now 1000 and end date
        // 5000 the next refresh is at 5000; with end date 500 it stays at 1000 + 1800 = 2800.
        if( nowSeconds < gift.endDate )
        {
            nextRefreshTime = gift.endDate;
        }
        return true;
    }
}  // namespace quor
