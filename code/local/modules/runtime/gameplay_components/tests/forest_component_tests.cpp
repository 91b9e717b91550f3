/*
 * Checks that initializing forest components appends each entity's id to the island's forest list,
 * and that shutting one down removes its id while the later ids move up in order.
 */
#include "gameplay_components/sources/global/forest_component.h"

#include "server_components/sources/global/forest_list.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/server_component_types.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor
{
    TEST( ForestComponent, EntitiesJoinInOrderLeaveKeepingItAndAFullListTakesNoMore )
    {
        auto pForest = std::make_unique< ForestList >();
        IslandComponentContext island;
        island.pForest = pForest.get();
        ServerForestComponent components[ 4 ] = {};
        for( uint16_t index = 0u; index < 4u; ++index )
        {
            components[ index ].header.entityId = EntityId( 10u + index );
            EXPECT_EQ( initializeForestComponent( &components[ index ].header, &island, 0u ), 0 );
        }
        // Removing id 11 leaves 10, 12, 13: the remaining ids keep their order rather than the
        // last one being moved into the gap.
        shutdownForestComponent( &components[ 1 ].header, &island );
        ASSERT_EQ( pForest->count, 3u );
        EXPECT_EQ( pForest->entities[ 0 ], 10u );
        EXPECT_EQ( pForest->entities[ 1 ], 12u );
        EXPECT_EQ( pForest->entities[ 2 ], 13u );
        shutdownForestComponent( &components[ 1 ].header, &island );  // not listed: nothing
        EXPECT_EQ( pForest->count, 3u );

        // Setting the count to the capacity fills the list; a further join still returns 0 but
        // adds nothing.
        pForest->count = ForestListCapacity;
        EXPECT_EQ( initializeForestComponent( &components[ 1 ].header, &island, 0u ), 0 );
        EXPECT_EQ( pForest->count, ForestListCapacity );

        // Without a list the entity is still fine.
        island.pForest = nullptr;
        // Both calls succeed with no list to update.
        EXPECT_EQ( initializeForestComponent( &components[ 1 ].header, &island, 0u ), 0 );
        shutdownForestComponent( &components[ 1 ].header, &island );
    }
}  // namespace quor
