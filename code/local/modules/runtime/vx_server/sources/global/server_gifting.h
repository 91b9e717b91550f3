#pragma once

// The server's gift: fetched from the configured "#"-separated list of endpoints at the first server update, then
// at the current gift's end date when that lies ahead, otherwise 1,800 s after the last answer. The first answer
// 200 with a valid "Gift" object wins.

#include "vx_server/sources/global/server_core_services.h"

#include "base/sources/global/guid.h"
#include "vx_world/sources/global/gift_info.h"
#include "http_client/sources/global/http_client.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr uint64_t GiftRefreshIntervalSeconds = 1800u;
    constexpr uint32_t GiftUrlListCapacity = 4096u;  // with its terminating zero

    // Reads a gift list document into the gift; false (the gift invalid) when it holds no valid gift.
    bool parseGiftDocument( MemoryAllocator* pAllocator, const char* pBody, uint64_t size, GiftInfo* pGift );

    class ServerGiftingState final : public ServerGifting
    {
      public:
        ServerGiftingState() = default;
        ServerGiftingState( const ServerGiftingState& ) = delete;
        ServerGiftingState& operator=( const ServerGiftingState& ) = delete;
        ~ServerGiftingState() { reset(); }

        // Gifting stays off without allocator, client or URLs. A list longer than its capacity is cut (traced).
        void init( MemoryAllocator* pAllocator, HttpClient* pClient, const char* pUrlList );
        // Polls the pending requests and starts a refresh when it is due; once per server update.
        void update() override;
        const void* getGiftInfo() override { return &gift; }
        // Releases every pending request and clears the state.
        void reset() override;

        // Reads a gift list document; false (the gift invalid) when it holds no valid gift.
        bool parseGiftData( const char* pBody, uint64_t size );

        bool isActive() const { return pAllocator != nullptr && pClient != nullptr && urlList[ 0 ] != '\0'; }
        uint64_t getNextRefreshTime() const { return nextRefreshTime; }
        uint32_t getPendingCount() const { return pendingCount; }
        const GiftInfo& getGift() const { return gift; }

        // The clock in seconds since 1970; a test sets its own.
        uint64_t ( *getNowSeconds )() = nullptr;

      private:
        uint64_t now() const;
        void startRefresh( uint64_t nowSeconds );
        bool appendPending( HttpRequestHandle handle );
        void releasePending();

        MemoryAllocator* pAllocator = nullptr;
        HttpClient* pClient = nullptr;
        char urlList[ GiftUrlListCapacity ] = {};
        uint64_t nextRefreshTime = 0u;
        HttpRequestHandle* pPending = nullptr;  // grows; "ServerGiftingRequests"
        uint32_t pendingCount = 0u;
        uint32_t pendingCapacity = 0u;
        GiftInfo gift = {};
    };
}  // namespace quor
