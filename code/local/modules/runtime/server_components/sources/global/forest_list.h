#pragma once

// The island's forest list: the entities of its forests, in the order they joined.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    constexpr uint32_t ForestListCapacity = 4096u;

    struct ForestList
    {
        EntityId entities[ ForestListCapacity ];
        uint32_t count = 0u;

        // Nothing when the list is full.
        void append( EntityId entity )
        {
            if( count < ForestListCapacity )
            {
                entities[ count++ ] = entity;
            }
        }
        // The first occurrence goes; the later ids move up, keeping their order.
        void remove( EntityId entity )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                if( entities[ index ] == entity )
                {
                    for( uint32_t later = index + 1u; later < count; ++later )
                    {
                        entities[ later - 1u ] = entities[ later ];
                    }
                    --count;
                    return;
                }
            }
        }
    };
}  // namespace quor
