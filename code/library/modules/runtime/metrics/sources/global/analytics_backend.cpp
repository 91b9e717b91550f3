/*
 * Collects metrics events from game threads into one of two buffers and uploads them as signed
 * JSON batches from a background thread. queueEvent copies each event into the active buffer's
 * arena under dataMutex and takes a reference on its reference-counted context. The upload thread
 * swaps the buffers in shouldFlush when a flush is forced or a count, arena or time limit is
 * reached, then writeEventList turns the other buffer into the body through reflection and drops
 * each context reference. upload posts that body to the collector URL built in init with an MD5
 * signature appended, and after UploadAttempts failures the backend goes offline and drops new
 * events. AnalyticsStopStep drives the shutdown in steps that the caller repeats until one returns
 * true.
 */
#include "metrics/sources/global/analytics_backend.h"

#include "base/sources/global/guid.h"
#include "base/sources/global/md5.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/random.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection.h"
#include "http_client/sources/global/http_client.h"
#include "json/sources/global/json_write_stream.h"
#include "os/sources/global/os_time.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace quor
{
    // Free-list node wrapping a context; releaseContext casts a MetricsContext* back to its
    // record, which relies on context being the first member.
    struct MetricsContextRecord
    {
        MetricsContext context;
        MetricsContextRecord* pNextFree;
    };

    // Contexts are allocated ContextsPerPage at a time; pages are chained so that shutdown can
    // free them all, and records are never handed back to the allocator one by one.
    struct MetricsContextPage
    {
        MetricsContextPage* pNext;
        MetricsContextRecord records[ AnalyticsBackend::ContextsPerPage ];
    };

    namespace
    {
        constexpr uint32_t MetricsEventBaseSignature = 0x5cc8c58du;
        constexpr uint32_t MetricsEventLevelUpSignature = 0xd69bc38eu;
        constexpr uint32_t MetricsEventItemCollectedSignature = 0x44344fcbu;
        constexpr uint64_t EventNamePrefixLength = 12u;  // "MetricsEvent"
        constexpr uint64_t MaximumEventNameLength = 31u;

        // Builds the secret afresh on each call from the fixed SignatureSeed, so each call repeats
        // the same bytes. Each step draws positions until it finds one not yet used, so every
        // SignatureTable entry is used exactly once, and it adds a random offset of 0 to 127.
        void buildSignatureSecret( uint8_t* pSecret )
        {
            MwcRandom random;
            random.seed( AnalyticsBackend::SignatureSeed );
            bool used[ AnalyticsBackend::SignatureLength ] = {};
            for( uint64_t i = 0u; i < AnalyticsBackend::SignatureLength; ++i )
            {
                uint32_t position = random.nextUint32() % AnalyticsBackend::SignatureLength;
                while( used[ position ] )
                {
                    position = random.nextUint32() % AnalyticsBackend::SignatureLength;
                }
                used[ position ] = true;
                pSecret[ i ] = uint8_t( AnalyticsBackend::SignatureTable[ position ] + ( random.nextUint32() & 0x7fu ) );
            }
        }

        // Strips typedef and const wrappers so that category checks see the underlying type;
        // returns null when the chain ends.
        const ReflectionType* resolveTypedefs( const ReflectionType* pType )
        {
            while( pType != nullptr &&
                   ( getTypeCategory( pType ) == TypeCategory_Typedef || getTypeCategory( pType ) == TypeCategory_Const ) )
            {
                pType = pType->pBaseType;
            }
            return pType;
        }

        // A null type also counts as the base, so walks up the base types stop at the end of the
        // chain as well as at MetricsEventBase.
        bool isEventBase( const ReflectionType* pType )
        {
            return pType == nullptr || pType->signatureCrc == MetricsEventBaseSignature;
        }

        // Along the type and its base types, MetricsEventBase excluded.
        bool hasMember( const ReflectionType* pType, const char* pName )
        {
            for( ; !isEventBase( pType ); pType = pType->pBaseType )
            {
                if( findReflectionMember( pType, pName ) != nullptr )
                {
                    return true;
                }
            }
            return false;
        }

        // Sign-extends integers of 1, 2 or 4 bytes and reads any other size as 8 bytes; memcpy
        // avoids unaligned reads from the arena.
        int64_t readSigned( const uint8_t* pValue, uint32_t size )
        {
            switch( size )
            {
            case 1u:
                return int8_t( pValue[ 0 ] );
            case 2u:
            {
                int16_t value;
                memcpy( &value, pValue, 2u );
                return value;
            }
            case 4u:
            {
                int32_t value;
                memcpy( &value, pValue, 4u );
                return value;
            }
            default:
            {
                int64_t value;
                memcpy( &value, pValue, 8u );
                return value;
            }
            }
        }

        // Copies at most 8 bytes into a zeroed value, so the bytes above the member's size stay
        // zero.
        uint64_t readUnsigned( const uint8_t* pValue, uint32_t size )
        {
            uint64_t value = 0u;
            memcpy( &value, pValue, size <= 8u ? size : 8u );
            return value;
        }

        // A reflected enum by its value name; its number when the program has no such enum or value.
        void writeEnumValue( JsonWriteStream* pJson, const char* pKey, const char* pEnumName, uint32_t value )
        {
            const char* pName = getEnumValueName( findReflectionTypeByName( pEnumName ), int64_t( value ) );
            if( pName != nullptr )
            {
                pJson->writeKeyAndEscapedString( pKey, pName );
                return;
            }
            pJson->writeKey( pKey );
            pJson->writeUInt64( value );
            pJson->endKey();
        }

        // Single-precision members go through the format engine's float form ("%f"), as a number.
        void writeFloatValue( JsonWriteStream* pJson, float value )
        {
            // NaN and the infinities have no JSON number form, so they are written as null.
            if( !std::isfinite( value ) )
            {
                pJson->writeNull();
                return;
            }
            char text[ 64 ];
            // One byte is kept back for the terminator; when the stream overflows, the text is
            // emptied and "0" is written instead.
            MemoryWriteStream stream( text, sizeof( text ) - 1u, nullptr, "<memory>" );
            formatString( &stream, "%f", value );
            text[ stream.hasError() ? 0u : stream.getWrittenSize() ] = '\0';
            pJson->writeRawValue( text[ 0 ] != '\0' ? text : "0" );
        }

        void writeUnsignedMember( JsonWriteStream* pJson, const char* pKey, uint64_t value )
        {
            pJson->writeKey( pKey );
            pJson->writeUInt64( value );
            pJson->endKey();
        }

        // One member by its reflected category; members of other categories are left out.
        void writeMember( JsonWriteStream* pJson, const ReflectionMember& member, const uint8_t* pObject )
        {
            // Members whose type cannot be resolved are skipped, and so are the categories with no
            // case below.
            const ReflectionType* pType = resolveTypedefs( member.pType );
            if( pType == nullptr )
            {
                return;
            }
            const uint8_t* pValue = pObject + member.offset;
            switch( getTypeCategory( pType ) )
            {
            case TypeCategory_Bool:
                // Any non-zero byte counts as true.
                pJson->writeKeyAndBool( member.pName, pValue[ 0 ] != 0u ? 1u : 0u );
                break;
            case TypeCategory_Integer:
                pJson->writeKey( member.pName );
                if( isSignedType( pType ) )
                {
                    pJson->writeInt64( readSigned( pValue, pType->size ) );
                }
                else
                {
                    pJson->writeUInt64( readUnsigned( pValue, pType->size ) );
                }
                pJson->endKey();
                break;
            case TypeCategory_Float:
                pJson->writeKey( member.pName );
                // Only 4-byte floats go through writeFloatValue; any other size is read as a
                // double.
                if( pType->size == 4u )
                {
                    float value;
                    memcpy( &value, pValue, 4u );
                    writeFloatValue( pJson, value );
                }
                else
                {
                    double value;
                    memcpy( &value, pValue, 8u );
                    pJson->writeDouble( value );
                }
                pJson->endKey();
                break;
            case TypeCategory_String:
            case TypeCategory_Pointer:
            {
                // Pointers are written only when they point to characters, as C strings; a null
                // string leaves the key out entirely.
                if( getTypeCategory( pType ) == TypeCategory_Pointer )
                {
                    const ReflectionType* pPointee = resolveTypedefs( pType->pBaseType );
                    if( pPointee == nullptr || getTypeCategory( pPointee ) != TypeCategory_Character )
                    {
                        break;
                    }
                }
                const char* pText;
                memcpy( &pText, pValue, sizeof( pText ) );
                if( pText != nullptr )
                {
                    pJson->writeKeyAndEscapedString( member.pName, pText );
                }
                break;
            }
            case TypeCategory_Enum:
            {
                const ReflectionType* pInteger = resolveTypedefs( pType->pBaseType );
                // The enum's underlying integer decides the sign extension; a value with no name
                // is left out, unlike writeEnumValue, which falls back to the number.
                const int64_t value = pInteger != nullptr && isSignedType( pInteger ) ? readSigned( pValue, pType->size )
                                                                                     : int64_t( readUnsigned( pValue, pType->size ) );
                const char* pName = getEnumValueName( pType, value );
                if( pName != nullptr )
                {
                    pJson->writeKeyAndEscapedString( member.pName, pName );
                }
                break;
            }
            case TypeCategory_Struct:
                // "DsGuid", the record of a Guid in reflected data.
                if( pType->size == sizeof( Guid ) && isStringEqual( pType->pName, "DsGuid" ) )
                {
                    // Copied out so that formatGuid gets an aligned Guid.
                    Guid guid;
                    memcpy( &guid, pValue, sizeof( guid ) );
                    char text[ GuidTextSize ];
                    pJson->writeKeyAndEscapedString( member.pName, formatGuid( text, sizeof( text ), &guid ) );
                }
                break;
            case TypeCategory_StaticArray:
            {
                const ReflectionType* pElement = resolveTypedefs( pType->pBaseType );
                if( pElement != nullptr && getTypeCategory( pElement ) == TypeCategory_Character )
                {
                    // A character array may have no terminator: strnlen stops at the array size,
                    // so a full char[8] writes all 8 characters.
                    const char* pText = reinterpret_cast< const char* >( pValue );
                    pJson->writeKey( member.pName );
                    pJson->writeEscapedStringRange( pText, strnlen( pText, pType->size ) );
                    pJson->endKey();
                }
                break;
            }
            default:
                break;
            }
        }

        // Takes the place of the reflected members for item-collected events. Items are capped at
        // MetricsItemCollectedEntryCount and each is wrapped as {"item":{...}} with null names or
        // types left out; gold, when non-zero, becomes a single virtual-currency entry. Empty
        // parts are omitted, so an event with no items and no gold gives "rewardProducts":{}.
        void writeRewardObject( JsonWriteStream* pJson, const MetricsEventItemCollected& event )
        {
            pJson->writeKey( "reward" );
            pJson->beginObject();
            writeEnumValue( pJson, "rewardName", "ItemCollectedRewardName", uint32_t( event.rewardName ) );
            pJson->writeKey( "rewardProducts" );
            pJson->beginObject();
            const uint32_t itemCount =
                event.itemsCount < MetricsItemCollectedEntryCount ? event.itemsCount : MetricsItemCollectedEntryCount;
            if( itemCount != 0u )
            {
                pJson->writeKey( "items" );
                pJson->beginArray();
                for( uint32_t i = 0u; i < itemCount; ++i )
                {
                    const ItemCollectedItemEntry& entry = event.items[ i ];
                    pJson->beginObject();
                    pJson->writeKey( "item" );
                    pJson->beginObject();
                    writeUnsignedMember( pJson, "itemAmount", entry.itemAmount );
                    if( entry.itemName != nullptr )
                    {
                        pJson->writeKeyAndEscapedString( "itemName", entry.itemName );
                    }
                    if( entry.itemType != nullptr )
                    {
                        pJson->writeKeyAndEscapedString( "itemType", entry.itemType );
                    }
                    pJson->endObject();
                    pJson->endKey();
                    pJson->endObject();
                }
                pJson->endArray();
                pJson->endKey();
            }
            if( event.goldAmount != 0u )
            {
                pJson->writeKey( "virtualCurrencies" );
                pJson->beginArray();
                pJson->beginObject();
                pJson->writeKey( "virtualCurrency" );
                pJson->beginObject();
                writeUnsignedMember( pJson, "virtualCurrencyAmount", event.goldAmount );
                pJson->writeKeyAndEscapedString( "virtualCurrencyName", "Gold" );
                pJson->writeKeyAndEscapedString( "virtualCurrencyType", "GRIND" );
                pJson->endObject();
                pJson->endKey();
                pJson->endObject();
                pJson->endArray();
                pJson->endKey();
            }
            pJson->endObject();
            pJson->endKey();
            pJson->endObject();
            pJson->endKey();
        }

        // Rounds up to a multiple: alignUp(13, 8) = (13 + 7) / 8 * 8 = 16, and a value that is
        // already a multiple stays as it is. The alignment must not be zero, which queueEvent
        // ensures.
        uint64_t alignUp( uint64_t value, uint64_t alignment )
        {
            return ( value + alignment - 1u ) / alignment * alignment;
        }
    }  // namespace

    void AnalyticsBackend::init( MemoryAllocator* pMemoryAllocator, HttpClient* pHttpClient,
                                 const AnalyticsSettings& settings )
    {
        // State 1 marks the backend as initialised; shutdown sets it back to 0, and
        // AnalyticsStopStep checks it.
        state = 1u;
        dataMutex.create( "AnalyticsData" );
        // Held through the whole setup: threadMain starts by taking this mutex, so the upload
        // thread cannot read fields before they are set.
        dataMutex.lock();
        offline = 0u;
        for( MetricsEventBuffer& buffer : buffers )
        {
            memset( static_cast< void* >( &buffer ), 0, sizeof( buffer ) );
        }
        activeIndex = 0u;
        contextMutex.create( "AnalyticsContexts" );
        pContextPages = nullptr;
        pFreeContexts = nullptr;
        liveContextCount = 0u;
        flushRequested = 0u;
        repeatRequested = 0u;
        pClient = pHttpClient;
        pAllocator = pMemoryAllocator;
        pClock = settings.pClock;
        // Without a clock in the settings, the backend uses its own systemClock, which shutdown
        // destroys.
        if( pClock == nullptr )
        {
            systemClock.create();
            pClock = &systemClock;
        }
        pGameVersion = settings.pGameVersion != nullptr ? settings.pGameVersion : "";
        collectUrl[ 0 ] = '\0';
        // No HTTP client or no collector URL disables the backend, so queueEvent and requestFlush
        // return at once; the thread is still started.
        disabled = pHttpClient == nullptr ? 1u : 0u;
        if( settings.pCollectorUrl == nullptr || settings.pCollectorUrl[ 0 ] == '\0' )
        {
            disabled = 1u;
        }
        else
        {
            const char* pKey = settings.pEnvironmentKey != nullptr ? settings.pEnvironmentKey : "";
            // Counts the URL, both path parts and the key: a 30-character URL with a 10-character
            // key gives 30 + 13 + 10 + 11 = 64. upload appends the signature later into a separate
            // buffer of UrlSize.
            const uint64_t length = strlen( settings.pCollectorUrl ) + strlen( "/collect/api/" ) + strlen( pKey ) +
                                    strlen( "/bulk/hash/" );
            if( length > MaximumCollectUrlLength )
            {
                // A cut URL would post the batches somewhere else.
                traceError( "[analytics] the collector URL with its key is longer than %u characters; analytics "
                            "stay off\n",
                            MaximumCollectUrlLength );
                disabled = 1u;
            }
            else
            {
                copyString( collectUrl, sizeof( collectUrl ), settings.pCollectorUrl );
                appendString( collectUrl, sizeof( collectUrl ), "/collect/api/" );
                appendString( collectUrl, sizeof( collectUrl ), pKey );
                appendString( collectUrl, sizeof( collectUrl ), "/bulk/hash/" );
            }
        }
        // Start of the flush interval that shouldFlush measures.
        flushTimerStart = pClock->getTimeNs();
        memset( body, 0, sizeof( body ) );
        // If the thread cannot be created, the backend is disabled, so no events are queued with
        // nothing to upload them.
        if( uploadThread.create( pMemoryAllocator, "AnalyticsUpload", &AnalyticsBackend::threadMain,
                                 ThreadPriority_BelowNormal, 0u, 0 ) )
        {
            uploadThread.start( this );
        }
        else
        {
            traceError( "[analytics] could not start the upload thread; analytics stay off\n" );
            disabled = 1u;
        }
        dataMutex.unlock();
    }

    void AnalyticsBackend::shutdown( MemoryAllocator* pMemoryAllocator )
    {
        // Sets the stop flag and wakes the clock so that a waiting thread returns, and joins it
        // before freeing anything it could touch.
        uploadThread.stopRequested.store( true );
        pClock->wakeUp();
        uploadThread.join( pMemoryAllocator );
        pClient = nullptr;
        pAllocator = nullptr;
        contextMutex.destroy();
        MetricsContextPage* pPage = pContextPages;
        while( pPage != nullptr )
        {
            MetricsContextPage* pNext = pPage->pNext;
            pMemoryAllocator->free( pPage, 0u );
            pPage = pNext;
        }
        pContextPages = nullptr;
        pFreeContexts = nullptr;
        liveContextCount = 0u;
        // Queued events are discarded here without being uploaded.
        for( MetricsEventBuffer& buffer : buffers )
        {
            buffer.count = 0u;
            buffer.arenaUsed = 0u;
        }
        dataMutex.destroy();
        if( pClock == &systemClock )
        {
            systemClock.destroy();
        }
        pClock = nullptr;
        state = 0u;
    }

    // Takes a record from the free list, or allocates a page and links its records onto the list
    // first, and returns null if that allocation fails. The context is zeroed and starts with one
    // reference, which belongs to the caller.
    MetricsContext* AnalyticsBackend::createContext()
    {
        contextMutex.lock();
        MetricsContextRecord* pRecord = static_cast< MetricsContextRecord* >( pFreeContexts );
        if( pRecord == nullptr )
        {
            MetricsContextPage* pPage = static_cast< MetricsContextPage* >(
                pAllocator->allocate( sizeof( MetricsContextPage ), alignof( MetricsContextPage ),
                                      AllocationFlag_NoOutOfMemoryReport, "MetricsContextPage" ) );
            if( pPage == nullptr )
            {
                contextMutex.unlock();
                return nullptr;
            }
            pPage->pNext = pContextPages;
            pContextPages = pPage;
            // Walking backwards makes records[0] the head and links the last record to the old
            // head, which is null here.
            for( uint32_t i = ContextsPerPage; i > 0u; --i )
            {
                pPage->records[ i - 1u ].pNextFree = pRecord;
                pRecord = &pPage->records[ i - 1u ];
            }
        }
        pFreeContexts = pRecord->pNextFree;
        liveContextCount += 1u;
        contextMutex.unlock();
        MetricsContext* pContext = &pRecord->context;
        // The zeroing happens outside the lock because the record is already off the free list, so
        // no other thread can get it.
        memset( static_cast< void* >( pContext ), 0, sizeof( *pContext ) );
        pContext->referenceCount.store( 1u );
        return pContext;
    }

    // fetch_sub returns the previous count, so only the call that takes it from 1 to 0 returns the
    // record; a null context is ignored.
    void AnalyticsBackend::releaseContext( MetricsContext* pContext )
    {
        if( pContext == nullptr || pContext->referenceCount.fetch_sub( 1u ) != 1u )
        {
            return;
        }
        MetricsContextRecord* pRecord = reinterpret_cast< MetricsContextRecord* >( pContext );
        contextMutex.lock();
        pRecord->pNextFree = static_cast< MetricsContextRecord* >( pFreeContexts );
        pFreeContexts = pRecord;
        liveContextCount -= 1u;
        contextMutex.unlock();
    }

    // Gives the owner a new context with the same identity, meaning every field before
    // referenceCount. The old context lives on while queued events still hold references to it,
    // and this call drops only the owner's reference.
    void AnalyticsBackend::cloneContext( MetricsContext** ppContext )
    {
        MetricsContext* pOld = *ppContext;
        MetricsContext* pNew = createContext();
        if( pNew == nullptr )
        {
            return;  // the owner keeps reporting with the old identity
        }
        if( pOld != nullptr )
        {
            memcpy( static_cast< void* >( pNew ), pOld, offsetof( MetricsContext, referenceCount ) );
        }
        releaseContext( pOld );
        *ppContext = pNew;
    }

    void AnalyticsBackend::queueEvent( const MetricsEventBase* pEvent, MetricsContext* pContext )
    {
        if( disabled != 0u || pContext == nullptr )
        {
            return;
        }
        // The lookup and the time stamp need no lock: the game threads only wait for each other over the copy.
        const ReflectionType* pType = findReflectionTypeByHash( pEvent->type );
        if( pType == nullptr )
        {
            return;  // not an event of this program: nothing to copy
        }
        // An alignment of 0 is treated as 1, and the size is at least sizeof(MetricsEventBase), so
        // the header is always copied.
        const uint64_t alignment = pType->alignment != 0u ? pType->alignment : 1u;
        const uint64_t size = pType->size > sizeof( MetricsEventBase ) ? pType->size : sizeof( MetricsEventBase );
        const int64_t timestamp = pClock->getCurrentTimeSeconds();
        dataMutex.lock();
        if( offline != 0u )
        {
            dataMutex.unlock();
            return;
        }
        MetricsEventBuffer& buffer = buffers[ activeIndex ];
        // Example: with arenaUsed 13 and alignment 8, the offset is 16; a 24-byte event ends at
        // 40, which becomes arenaUsed.
        const uint64_t offset = alignUp( buffer.arenaUsed, alignment );
        const bool queued = buffer.count < MetricsEventBuffer::SlotCount && offset + size <= MetricsEventBuffer::ArenaSize;
        if( queued )
        {
            // The slot holds its own reference, which writeEventList drops, so the context
            // outlives the owner's release until the event is written.
            pContext->referenceCount.fetch_add( 1u );
            memcpy( buffer.arena + offset, pEvent, size );
            // The slot points at the copy in the arena, not at the caller's event.
            buffer.slots[ buffer.count ] = MetricsEventSlot{
                reinterpret_cast< const MetricsEventBase* >( buffer.arena + offset ), pType, pContext, timestamp };
            buffer.count += 1u;
            buffer.arenaUsed = offset + size;
        }
        dataMutex.unlock();
        if( !queued )
        {
            requestFlush();  // the event is lost; the full buffer goes out
        }
    }

    // A request made while one is still pending sets repeatRequested, so the thread runs one more
    // forced flush after the current one; an offline backend ignores requests.
    void AnalyticsBackend::requestFlush()
    {
        if( disabled != 0u )
        {
            return;
        }
        dataMutex.lock();
        const bool accepted = offline == 0u;
        if( accepted )
        {
            if( flushRequested != 0u )
            {
                repeatRequested = 1u;
            }
            else
            {
                flushRequested = 1u;
            }
        }
        dataMutex.unlock();
        if( accepted )
        {
            // Wakes the upload thread from its idle wait, after the lock is released.
            pClock->wakeUp();
        }
    }

    bool AnalyticsBackend::isFlushPending()
    {
        dataMutex.lock();
        const bool pending = flushRequested != 0u && offline == 0u;
        dataMutex.unlock();
        return pending;
    }

    // Called with dataMutex held. An empty buffer restarts the timer and is never swapped; when a
    // flush is due, the active index flips and the old buffer becomes the batch that upload reads
    // at 1 - activeIndex.
    bool AnalyticsBackend::shouldFlush( bool force )
    {
        MetricsEventBuffer& active = buffers[ activeIndex ];
        const uint32_t count = active.count;
        const uint64_t now = pClock->getTimeNs();
        // Guards against a clock that goes back; 2,500,000,000 ns gives 2500 ms, which counts as 2
        // s against FlushIntervalSeconds.
        const uint64_t elapsedMs = now > flushTimerStart ? ( now - flushTimerStart ) / 1000000u : 0u;
        // A flush is also due when less than FlushArenaReserve bytes of the arena remain free.
        const bool due = force || count >= FlushEventCount ||
                         MetricsEventBuffer::ArenaSize - active.arenaUsed < FlushArenaReserve ||
                         ( FlushIntervalSeconds != 0u && elapsedMs / 1000u >= FlushIntervalSeconds );
        if( count == 0u )
        {
            flushTimerStart = now;
            return false;
        }
        if( !due )
        {
            return false;
        }
        // The new active buffer is cleared; writeEventList has already emptied it after its last
        // batch.
        activeIndex = 1u - activeIndex;
        buffers[ activeIndex ].count = 0u;
        buffers[ activeIndex ].arenaUsed = 0u;
        flushTimerStart = now;
        return true;
    }

    uint32_t AnalyticsBackend::threadMain( NativeThread* pThread )
    {
        // disabled is read once under the lock, and a disabled backend stays in the first loop
        // until it is stopped.
        AnalyticsBackend* pSelf = static_cast< AnalyticsBackend* >( pThread->pArgument );
        pSelf->dataMutex.lock();
        pSelf->flushTimerStart = pSelf->pClock->getTimeNs();
        const bool disabled = pSelf->disabled != 0u;
        pSelf->dataMutex.unlock();
        // A disabled backend drops every event and never uploads: its thread has nothing to look at until it is
        // stopped (polling woke it five times a second for as long as the server ran, analytics being off by
        // default).
        while( disabled && !pThread->stopRequested.load() )
        {
            pSelf->pClock->wait( AnalyticsWait_Idle, DisabledWaitNs );
        }
        while( !pThread->stopRequested.load() )
        {
            pSelf->dataMutex.lock();
            const bool requested = pSelf->flushRequested != 0u;
            pSelf->dataMutex.unlock();
            // A requested flush swaps even below the limits and uploads, then turns the repeat
            // flag into the next request, so two requests give two forced flushes.
            if( requested )
            {
                pSelf->dataMutex.lock();
                pSelf->shouldFlush( true );
                pSelf->dataMutex.unlock();
                pSelf->upload();
                pSelf->dataMutex.lock();
                pSelf->flushRequested = pSelf->repeatRequested;
                pSelf->repeatRequested = 0u;
                pSelf->dataMutex.unlock();
            }
            pSelf->dataMutex.lock();
            // The new active buffer is checked even after a forced flush, so a full buffer goes
            // out without waiting for the idle timeout.
            const bool due = pSelf->shouldFlush( false );
            pSelf->dataMutex.unlock();
            if( due )
            {
                pSelf->upload();
            }
            else if( !requested && !pThread->stopRequested.load() )
            {
                pSelf->pClock->wait( AnalyticsWait_Idle, IdleWaitNs );
            }
        }
        return 0u;
    }

    // Ends the upload thread's loop and makes queueEvent, requestFlush and isFlushPending ignore
    // further work; the thread is not joined here.
    void AnalyticsBackend::goOffline()
    {
        uploadThread.stopRequested.store( true );
        dataMutex.lock();
        offline = 1u;
        dataMutex.unlock();
    }

    // Feeds the body and then the secret into MD5, wipes the secret from the stack, and writes the
    // digest as hex text.
    void AnalyticsBackend::computeSignature( char* pText, const uint8_t* pBody, uint64_t bodySize )
    {
        uint8_t secret[ SignatureLength ];
        buildSignatureSecret( secret );
        Md5 md5;
        md5.init();
        md5.update( pBody, bodySize );
        md5.update( secret, sizeof( secret ) );
        memset( secret, 0, sizeof( secret ) );
        Md5Digest digest;
        md5.finish( &digest );
        formatMd5HexText( pText, SignatureLength + 1u, digest );
    }

    // Writing the body empties the batch buffer and releases its contexts before any post, so a
    // batch is built once and is lost if every attempt fails.
    void AnalyticsBackend::upload()
    {
        // Only this thread flips, and it writes the batch completely before it can flip again: the batch buffer is
        // read without the data mutex.
        dataMutex.lock();
        MetricsEventBuffer* pBatch = &buffers[ 1u - activeIndex ];
        dataMutex.unlock();
        if( pBatch->count == 0u )
        {
            return;
        }
        const uint64_t length = writeEventList( pBatch );
        char signature[ SignatureLength + 1u ];
        computeSignature( signature, body, length );
        char url[ UrlSize ];
        copyString( url, sizeof( url ), collectUrl );
        appendString( url, sizeof( url ), signature );

        // Only a request that could not start or that timed out is retried, up to UploadAttempts
        // times with RetryDelayNs between them; when the attempts run out, the backend goes
        // offline.
        uint32_t failedAttempts = 0u;
        while( failedAttempts < UploadAttempts )
        {
            if( pClient == nullptr )
            {
                goOffline();
                return;
            }
            const HttpRequestHandle handle = pClient->startPostRequest( url, body, length, "application/json" );
            ErrorId error = ErrorId_GenericError;
            if( handle != 0u )
            {
                HttpRequestResult result{};
                while( !pClient->getRequestResult( &result, nullptr, handle ) )
                {
                    // A stop request abandons the request in flight.
                    if( uploadThread.stopRequested.load() )
                    {
                        // Nobody may be driving the client any more: waiting would hold the shutdown for ever.
                        pClient->releaseRequest( handle );
                        return;
                    }
                    pClock->wait( AnalyticsWait_Poll, PollWaitNs );
                }
                error = result.error;
            }
            // A request that could not even start counts as a failed attempt, like one that timed out.
            if( handle != 0u && error != ErrorId_TimeOut )
            {
                return;  // done, whatever the collector answered: the batch is never sent again
            }
            failedAttempts += 1u;
            traceWarning( "[analytics] upload failed, attempt %d\n", int32_t( failedAttempts ) );
            pClock->wait( AnalyticsWait_Retry, RetryDelayNs );
        }
        goOffline();
    }

    // Posts one body to the collect URL without a signature and blocks until the client reports a
    // result. Returns NoConnection when there is no client, GenericError when the request cannot
    // start, and otherwise the result's error and HTTP status.
    AnalyticsBackend::PostResult AnalyticsBackend::postAndWait( const void* pBody, uint64_t bodySize,
                                                                const char* pContentType )
    {
        if( pClient == nullptr )
        {
            return PostResult{ ErrorId_NoConnection, 0u };
        }
        const HttpRequestHandle handle = pClient->startPostRequest( collectUrl, pBody, bodySize, pContentType );
        if( handle == 0u )
        {
            return PostResult{ ErrorId_GenericError, 0u };
        }
        HttpRequestResult result{};
        while( !pClient->getRequestResult( &result, nullptr, handle ) )
        {
            pClock->wait( AnalyticsWait_Poll, PollWaitNs );
        }
        return PostResult{ result.error, result.httpStatus };
    }

    // Writes {"eventList":[...]} into body and empties the buffer; the context reference of each
    // event is dropped as that event is written.
    uint64_t AnalyticsBackend::writeEventList( MetricsEventBuffer* pBuffer )
    {
        // The closing brackets are reserved, so that a full batch is still a complete document.
        static constexpr char Closing[] = "]}";
        // The stream's limit leaves room for "]}", which is copied in after the stream; a
        // BodyBufferSize of 1024 leaves 1022 bytes for events.
        constexpr uint64_t EventRoom = BodyBufferSize - ( sizeof( Closing ) - 1u );
        MemoryWriteStream stream;
        stream.construct( body, EventRoom, nullptr, "<memory>" );
        stream.writeString( "{\"eventList\":[" );
        const uint32_t count = pBuffer->count;
        for( uint32_t i = 0u; i < count; ++i )
        {
            const uint64_t mark = stream.getWrittenSize();
            if( i > 0u )
            {
                stream.writeByte( ',' );
            }
            writeEvent( &stream, pBuffer->slots[ i ] );
            releaseContext( pBuffer->slots[ i ].pContext );
            if( stream.hasError() )
            {
                // The event did not fit: back to before its comma; it and every later one are lost.
                stream.construct( body, EventRoom, nullptr, "<memory>" );
                stream.setPosition( mark );
                for( uint32_t later = i + 1u; later < count; ++later )
                {
                    releaseContext( pBuffer->slots[ later ].pContext );
                }
                break;
            }
        }
        uint64_t length = stream.getWrittenSize();
        memcpy( body + length, Closing, sizeof( Closing ) - 1u );
        length += sizeof( Closing ) - 1u;
        pBuffer->count = 0u;
        pBuffer->arenaUsed = 0u;
        return length;
    }

    // The eventName is the type name without the "MetricsEvent" prefix and with its first letter
    // lowercased, so MetricsEventLevelUp gives "levelUp". The IDs and a UTC time of the form
    // "YYYY-MM-DD hh:mm:ss" follow, then eventParams with the fixed and context fields and the
    // reflected members.
    void AnalyticsBackend::writeEvent( WriteStream* pStream, const MetricsEventSlot& slot )
    {
        const ReflectionType* pType = slot.pType;
        const MetricsContext& context = *slot.pContext;
        const uint8_t* pEvent = reinterpret_cast< const uint8_t* >( slot.pEvent );
        JsonWriteStream json;
        json.construct( pStream );
        json.beginObject();

        char name[ MaximumEventNameLength + 1u ];
        const char* pTypeName = pType->pName;
        if( strncmp( pTypeName, "MetricsEvent", EventNamePrefixLength ) == 0 )
        {
            pTypeName += EventNamePrefixLength;
        }
        copyString( name, sizeof( name ), pTypeName );
        if( name[ 0 ] >= 'A' && name[ 0 ] <= 'Z' )
        {
            name[ 0 ] = char( name[ 0 ] - 'A' + 'a' );
        }
        json.writeKeyAndEscapedString( "eventName", name );
        json.writeKeyAndEscapedString( "userID", context.userID );
        json.writeKeyAndEscapedString( "sessionID", context.sessionID );
        CalendarTime time;
        if( convertToUtcCalendarTime( &time, TimeValue{ slot.timestamp } ) )
        {
            json.writeKey( "eventTimestamp" );
            json.writeFormattedString( "%04d-%02d-%02d %02d:%02d:%02d", int32_t( time.year ), int32_t( time.month ),
                                       int32_t( time.dayOfMonth ), int32_t( time.hour ), int32_t( time.minutes ),
                                       int32_t( time.seconds ) );
            json.endKey();
        }

        json.writeKey( "eventParams" );
        json.beginObject();
        json.writeKeyAndEscapedString( "platform", "PC_CLIENT" );
        json.writeKeyAndEscapedString( "gameVersion", pGameVersion );
        // Context fields that the event type declares itself are skipped so that no key is written
        // twice; this applies to characterLevel and to the planet, cluster and island triple.
        if( context.hasCharacter != 0u )
        {
            json.writeKeyAndEscapedString( "characterID", context.characterID );
            writeUnsignedMember( &json, "characterClass", context.characterClass );
            if( !hasMember( pType, "characterLevel" ) )
            {
                writeUnsignedMember( &json, "characterLevel", context.characterLevel );
            }
        }
        if( context.hasGame != 0u )
        {
            json.writeKeyAndEscapedString( "gameID", context.gameID );
        }
        if( context.hasUniverse != 0u )
        {
            json.writeKeyAndEscapedString( "universeGuid", context.universeGuid );
        }
        if( context.hasGameplay != 0u )
        {
            writeEnumValue( &json, "gameplayMode", "GameplayMode", context.gameplayMode );
            if( context.gameplayMode == 0u )
            {
                writeEnumValue( &json, "universeSize", "UniverseSize", context.universeSize );
            }
        }
        if( context.hasIsland != 0u && !hasMember( pType, "planetId" ) )
        {
            writeUnsignedMember( &json, "planetId", context.planetId );
            writeUnsignedMember( &json, "clusterId", context.clusterId );
            writeUnsignedMember( &json, "islandId", context.islandId );
        }
        if( pType->signatureCrc == MetricsEventLevelUpSignature )
        {
            json.writeKeyAndEscapedString( "levelUpName", "default" );
        }
        // Events are recognised by signatureCrc, not by name; item-collected events replace all
        // their reflected members with the reward object.
        if( pType->signatureCrc == MetricsEventItemCollectedSignature )
        {
            writeRewardObject( &json, *reinterpret_cast< const MetricsEventItemCollected* >( pEvent ) );
        }
        else
        {
            // The walk starts at the most derived type, so its members come before inherited ones,
            // and MetricsEventBase's own members are never written.
            for( const ReflectionType* pLevel = pType; !isEventBase( pLevel ); pLevel = pLevel->pBaseType )
            {
                for( uint64_t i = 0u; i < pLevel->memberCount; ++i )
                {
                    writeMember( &json, pLevel->pMembers[ i ], pEvent );
                }
            }
        }
        json.endObject();
        json.endKey();
        json.endObject();
        json.finish();
    }

    // Returns false while the caller must call again. The first call requests one flush, later
    // calls pump the client until no flush is pending, and then the backend is shut down and the
    // client destroyed, which can itself take more calls. A backend not in state 1 goes straight
    // to destroying the client.
    bool AnalyticsStopStep::run( AnalyticsBackend* pBackend, HttpClient** ppClient, MemoryAllocator* pAllocator )
    {
        if( started == 0u )
        {
            started = 1u;
            if( pBackend->state == 1u && pBackend->disabled == 0u )
            {
                pBackend->requestFlush();
            }
        }
        if( pBackend->state == 1u )
        {
            if( *ppClient != nullptr )
            {
                ( *ppClient )->update();
            }
            // A disabled backend never has a flush pending, and goOffline also makes
            // isFlushPending false, so neither case holds up the shutdown.
            if( pBackend->disabled == 0u && pBackend->isFlushPending() )
            {
                return false;
            }
            // shutdown sets the state to 0, so later calls go straight to destroying the client.
            pBackend->shutdown( pAllocator );
        }
        if( *ppClient != nullptr )
        {
            if( !HttpClient::destroy( pAllocator, *ppClient ) )
            {
                return false;
            }
            *ppClient = nullptr;
        }
        return true;
    }
}
