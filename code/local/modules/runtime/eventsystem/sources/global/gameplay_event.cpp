/*
 * Posts gameplay events with the source and target template CRCs filled in from an entity config
 * provider, either straight to one event system or to the island found by number in a caller's
 * array. Each send works on a local copy and goes through EventSystem::postEventData, so it
 * answers false under the same conditions as postEvent.
 */
#include "eventsystem/sources/global/gameplay_event.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"

namespace quor
{
    namespace
    {
        // Keeps the given CRC when there is no provider or the id is invalid; otherwise the
        // provider's answer replaces it.
        uint32_t getTemplateCrc( EntityConfigProvider* pProvider, EntityId entityId, uint32_t otherwise )
        {
            if( pProvider == nullptr || entityId == InvalidEntityId )
            {
                return otherwise;
            }
            return pProvider->getEntityTemplateCrc( entityId );
        }

        // False when any of the four bytes is 0xff; for example 0x0102ff03 fails at shift 8, while
        // 0x01020304 passes all four checks.
        bool isEveryLevelGiven( uint32_t islandNumber )
        {
            for( uint32_t shift = 0u; shift < 32u; shift += 8u )
            {
                if( ( ( islandNumber >> shift ) & 0xffu ) == 0xffu )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    bool sendGameplayEvent( EventSystem* pEventSystem, EntityConfigProvider* pProvider, const GameplayEventData& event,
                            const char* pSourceName )
    {
        // Works on a copy so the caller's event keeps its CRCs.
        GameplayEventData copy = event;
        copy.sourceEntityTemplateCRC = getTemplateCrc( pProvider, copy.sourceEntityId, copy.sourceEntityTemplateCRC );
        copy.targetEntityTemplateCRC = getTemplateCrc( pProvider, copy.targetEntityId, copy.targetEntityTemplateCRC );
        return pEventSystem->postEventData( copy, pSourceName );
    }

    // Answers count for "none": when a byte check fails, or no island has the number with a
    // non-null event system. Otherwise it answers the first match in array order.
    uint64_t findGameplayEventIsland( const GameplayEventIsland* pIslands, uint64_t count, uint32_t islandNumber )
    {
        if( !isEveryLevelGiven( islandNumber ) )
        {
            return count;
        }
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( pIslands[ index ].islandNumber == islandNumber && pIslands[ index ].pEventSystem != nullptr )
            {
                return index;
            }
        }
        return count;
    }

    bool sendGameplayEventToIsland( const GameplayEventIsland* pIslands, uint64_t count, uint32_t islandNumber,
                                    const GameplayEventData& event )
    {
        const uint64_t index = findGameplayEventIsland( pIslands, count, islandNumber );
        if( index == count )
        {
            return false;
        }
        const GameplayEventIsland& island = pIslands[ index ];
        return sendGameplayEvent( island.pEventSystem, island.pProvider, event, island.pSourceName );
    }

    bool postBehaviorTreeGameplayEvent( EventSystem* pEventSystem, EntityConfigProvider* pProvider,
                                        EntityId hostEntityId, uint32_t gameplayEventName, const char* pSourceName )
    {
        // Value-initialised so any field not set below is zero; the source CRC falls back to 0
        // when no provider is given.
        GameplayEventData event{};
        event.type = gameplayEventName;
        event.zOrder = 0xffffffffu;
        event.sourceEntityId = hostEntityId;
        event.sourceEntityTemplateCRC = getTemplateCrc( pProvider, hostEntityId, 0u );
        event.targetEntityId = InvalidEntityId;
        event.targetEntityTemplateCRC = 0u;
        event.voxelType = 0u;
        return pEventSystem->postEventData( event, pSourceName );
    }
}  // namespace quor
