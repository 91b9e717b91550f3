#pragma once

#include "eventsystem/sources/global/event_data.h"

#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    class EventSystem;

    // Posts a copy of the event with the template CRCs of its source and target entity filled in from the provider
    // (when the island has one and the id is not 0xFFFF). False when the event system refused it: the event is then
    // dropped. The island server's sendGameplayEvent.
    bool sendGameplayEvent( EventSystem* pEventSystem, EntityConfigProvider* pProvider, const GameplayEventData& event,
                            const char* pSourceName );

    // What the server knows of an island instance to forward a gameplay event to it.
    struct GameplayEventIsland
    {
        uint32_t islandNumber;  // the island reference read big-endian: universe, planet, cluster, island
        EventSystem* pEventSystem;
        EntityConfigProvider* pProvider;
        const char* pSourceName;
    };

    // The instance that runs the island: none for a reference with any level not given (0xFF), or when no instance
    // runs it. Answers the index, or count.
    uint64_t findGameplayEventIsland( const GameplayEventIsland* pIslands, uint64_t count, uint32_t islandNumber );

    // The server's sendGameplayEventToIsland: the same as sendGameplayEvent on the instance that runs the island;
    // nothing (false) when none does.
    bool sendGameplayEventToIsland( const GameplayEventIsland* pIslands, uint64_t count, uint32_t islandNumber,
                                    const GameplayEventData& event );

    // The behaviour-tree node SendGameplayEvent of the basic host and of the enemy: the named event with the host as
    // source (its template CRC from the provider when there is one and the id is not 0xFFFF, else 0), no target and
    // no voxel. True when posted (the node succeeds); false when the post failed (the node runs again).
    bool postBehaviorTreeGameplayEvent( EventSystem* pEventSystem, EntityConfigProvider* pProvider,
                                        EntityId hostEntityId, uint32_t gameplayEventName, const char* pSourceName );
}  // namespace quor
