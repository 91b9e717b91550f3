#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/native_thread.h"
#include "metrics/sources/global/analytics_clock.h"
#include "metrics/sources/global/metrics_context.h"
#include "metrics/sources/global/metrics_events.h"

#include <cstdint>

// Collects metrics events and uploads them in signed JSON batches to the analytics collector on its own thread
// "AnalyticsUpload". The game never waits for analytics: a full buffer drops the event, and a collector that cannot
// be reached sends the backend offline for the rest of the run.

namespace quor
{
    class MemoryAllocator;
    struct HttpClient;
    struct ReflectionType;
    struct WriteStream;

    struct AnalyticsSettings
    {
        // Scheme and host of the collector ("https://collector.example"); empty or null disables the backend.
        const char* pCollectorUrl = nullptr;
        const char* pEnvironmentKey = nullptr;
        const char* pGameVersion = nullptr;  // "gameVersion" of every event
        AnalyticsClock* pClock = nullptr;    // null: the system's clocks
    };

    struct MetricsEventSlot
    {
        const MetricsEventBase* pEvent;  // the copy in the buffer's arena
        const ReflectionType* pType;
        MetricsContext* pContext;  // holds one reference
        int64_t timestamp;         // seconds since 1970-01-01 UTC when the event was queued
    };

    struct MetricsEventBuffer
    {
        static constexpr uint32_t SlotCount = 64u;
        static constexpr uint64_t ArenaSize = 1024u;

        MetricsEventSlot slots[ SlotCount ];
        uint32_t count;
        uint64_t arenaUsed;
        alignas( 8 ) uint8_t arena[ ArenaSize ];
    };

    struct MetricsContextPage;

    struct AnalyticsBackend
    {
        static constexpr uint32_t FlushEventCount = 48u;
        static constexpr uint64_t FlushIntervalSeconds = 150u;
        static constexpr uint64_t FlushArenaReserve = 320u;  // a buffer with less room left is uploaded
        static constexpr uint32_t UploadAttempts = 3u;
        static constexpr uint64_t RetryDelayNs = 1000000000u;
        static constexpr uint64_t IdleWaitNs = 200000000u;
        // The idle wait of a disabled backend's thread: without end (only the stop wakes it).
        static constexpr uint64_t DisabledWaitNs = uint64_t( thread::WaitForeverMs ) * 1000000u;
        static constexpr uint64_t PollWaitNs = 100000000u;
        static constexpr uint64_t BodyBufferSize = 22000u;
        static constexpr uint64_t UrlSize = 128u;
        static constexpr uint64_t SignatureLength = 32u;
        // The collect URL leaves room for the signature in the URL text.
        static constexpr uint64_t MaximumCollectUrlLength = UrlSize - 1u - SignatureLength;
        static constexpr uint32_t ContextsPerPage = 16u;
        // The request signature's secret is never stored whole: it is drawn from this seed and table at every
        // upload (a multiply-with-carry generator picks the table's bytes in a scrambled order and adds noise).
        // Both belong to the collector environment, like its key.
        static constexpr uint64_t SignatureSeed = 0x3c71d2a95e08b64full;
        static constexpr uint8_t SignatureTable[ SignatureLength ] = {
            0x2f, 0x61, 0x0b, 0x3a, 0x57, 0x14, 0x6e, 0x25, 0x48, 0x09, 0x33, 0x5c, 0x1e, 0x72, 0x40, 0x06,
            0x39, 0x65, 0x12, 0x4d, 0x28, 0x77, 0x03, 0x5a, 0x1b, 0x44, 0x6a, 0x30, 0x0f, 0x53, 0x21, 0x7c,
        };

        uint8_t state;     // 1 while initialised
        uint8_t disabled;  // no HTTP client or no collector: every event is dropped, nothing is uploaded
        MetricsEventBuffer buffers[ 2 ];
        Mutex dataMutex;  // "AnalyticsData": buffers, active index, flags, flush timer
        uint32_t activeIndex;
        uint8_t offline;
        uint8_t flushRequested;
        uint8_t repeatRequested;
        Mutex contextMutex;  // "AnalyticsContexts": the context pool
        MetricsContextPage* pContextPages;
        void* pFreeContexts;
        uint64_t liveContextCount;
        uint64_t flushTimerStart;  // monotonic ns
        HttpClient* pClient;
        MemoryAllocator* pAllocator;
        AnalyticsClock* pClock;
        SystemAnalyticsClock systemClock;
        const char* pGameVersion;
        char collectUrl[ UrlSize ];
        NativeThread uploadThread;
        uint8_t body[ BodyBufferSize ];

        // Starts the upload thread, also for a disabled backend. pClient null disables it, as does an empty
        // collector URL or a collect URL too long for the URL text (traced).
        void init( MemoryAllocator* pMemoryAllocator, HttpClient* pHttpClient, const AnalyticsSettings& settings );
        // Stops and joins the upload thread and frees the context pool: contexts still referenced die with it.
        void shutdown( MemoryAllocator* pMemoryAllocator );

        // Zeroed, with one reference; null when no memory is left.
        MetricsContext* createContext();
        void releaseContext( MetricsContext* pContext );
        // Replaces *ppContext by a copy (one reference) and releases the old one.
        void cloneContext( MetricsContext** ppContext );

        // Copies the event (a reflected type derived from MetricsEventBase) for the context, which gets a reference
        // of its own. Never blocks on the network: a full buffer drops the event and requests a flush.
        void queueEvent( const MetricsEventBase* pEvent, MetricsContext* pContext );
        // Asks the upload thread to upload the active buffer now; nothing when disabled or offline.
        void requestFlush();
        bool isFlushPending();

        // POSTs the body through the client and waits for the answer: its error and HTTP status, or 21 "no
        // connection" without client.
        struct PostResult
        {
            ErrorId error;
            uint32_t httpStatus;
        };
        PostResult postAndWait( const void* pBody, uint64_t bodySize, const char* pContentType );

        // Writes the buffer's events as {"eventList":[...]} into the body buffer, empties the buffer and releases
        // its context references; answers the body's length. Events beyond the body buffer are lost.
        uint64_t writeEventList( MetricsEventBuffer* pBuffer );
        // One event as its JSON object.
        void writeEvent( WriteStream* pStream, const MetricsEventSlot& slot );
        // The 32 lower-case hex digits of the batch's signature.
        void computeSignature( char* pText, const uint8_t* pBody, uint64_t bodySize );

    private:
        static uint32_t threadMain( NativeThread* pThread );
        bool shouldFlush( bool force );
        void upload();
        void goOffline();
    };

    // The analytics part of the server's stop step, called once per frame until it answers true: requests the last
    // upload, drives the HTTP client while it is pending, shuts the backend down and destroys the client (*ppClient
    // becomes null).
    struct AnalyticsStopStep
    {
        uint8_t started = 0u;

        bool run( AnalyticsBackend* pBackend, HttpClient** ppClient, MemoryAllocator* pAllocator );
    };
}
