// The client's reader of the MetricsEvents channel on arbitrary bytes: it answers Ok and dispatches exactly one event
// of the message's leading type, or answers an error and dispatches nothing; it never reads outside the message.

#include "vx_world_sync/sources/global/metrics_event_handler.h"
#include "vx_world_sync/sources/global/metrics_message_reader.h"
#include "support/fuzz_allocator.h"

#include "base/sources/global/trace.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_registry.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
    // One list serves both sides: each type is registered with the registry below and reported by
    // the listener, so every registered type has a handler.
    constexpr uint32_t s_echoedTypes[] = { quor::MetricsEventTypeCrc_VoxelMined,
                                           quor::MetricsEventTypeCrc_VoxelPlaced,
                                           quor::MetricsEventTypeCrc_ItemCraftingStarted,
                                           quor::MetricsEventTypeCrc_PortalUsed,
                                           quor::MetricsEventTypeCrc_LevelUp,
                                           quor::MetricsEventTypeCrc_CraftingstationUpgradeStarted,
                                           quor::MetricsEventTypeCrc_PropPlaced,
                                           quor::MetricsEventTypeCrc_IslandUnlocked,
                                           quor::MetricsEventTypeCrc_AchievementFulfilled,
                                           quor::MetricsEventTypeCrc_MissionCompleted,
                                           quor::MetricsEventTypeCrc_EnemyKilled };

    // Records how many events reach it and the type of the last one, which the checks after the
    // read compare against the message.
    class CountingListener : public quor::MetricsListener
    {
      public:
        void destroy() override {}
        void handle( const quor::MetricsEventBase* pEvent, uint16_t /*playerIndex*/ ) override
        {
            ++count;
            lastType = pEvent->type;
        }
        // Reports the same types that were registered, so any event of those types the reader
        // dispatches lands here.
        void appendHandledEventTypes( quor::MetricsEventTypeList* pList ) override
        {
            for( const uint32_t type : s_echoedTypes )
            {
                pList->append( type );
            }
        }

        uint32_t count = 0u;
        uint32_t lastType = 0u;
    };

    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceCallback( &ignoreTrace, nullptr );
    fuzz::FuzzAllocator allocator;
    // A registry that cannot be created ends the run without reading; once created, it is
    // destroyed at the end with the same allocator.
    MetricsBackendRegistry registry{};
    if( !registry.create( &allocator, 16u ) )
    {
        return 0;
    }
    for( const uint32_t type : s_echoedTypes )
    {
        registry.registerEventType( type );
    }
    CountingListener listener;
    registry.registerListener( &listener );

    // An exact-size heap copy, so that AddressSanitizer sees a read past the message.
    std::vector< uint8_t > message( pData, pData + size );
    MetricsMessageReader reader{ &registry, false };
    const ErrorId result = reader.readMessage( message.data(), message.size(), 0u );
    if( result == ErrorId_Ok )
    {
        // Assembles the first four bytes big-endian into the expected type, so bytes 01 02 03 04
        // give 0x01020304.
        uint32_t leadingType = 0u;
        for( size_t index = 0u; index < 4u; ++index )
        {
            leadingType = ( leadingType << 8u ) | message[ index ];
        }
        // An accepted message must have dispatched exactly one event, of its leading type, and be
        // 4 or 8 bytes long.
        if( listener.count != 1u || listener.lastType != leadingType || ( size != 4u && size != 8u ) )
        {
            __builtin_trap();
        }
    }
    else if( listener.count != 0u || reader.tutorialCompleted )
    {
        __builtin_trap();
    }
    registry.destroy( &allocator );
    // Clears the callback installed at the start before returning.
    setTraceCallback( nullptr, nullptr );
    return 0;
}
