/*
 * Tests how the nearest interactions are written into a server-to-client message. Twelve
 * interactions are created at set distances, and some are taken, left or ended. The message must
 * then hold the ten nearest, nearest first, each with the flags as the asking client sees them.
 * The test then checks a host's own view, and that a system with no interactions writes a count of
 * zero.
 */
#include "vx_island/sources/global/island_interactions.h"

#include "behaviortree/sources/global/interaction.h"
#include "vx_world_sync/sources/global/world_state.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quor
{
    TEST( IslandInteractions, TheTenNearestGoOutNearestFirstWithTheClientsOwnEntry )
    {
        test::RecordingAllocator allocator;
        const uint32_t types[] = { 5u, 6u };
        // Two interaction types, 5 and 6; typeIndex reports a type's place in this list, so slot
        // 5, created with type 6, is expected at index 1.
        InteractionSystem* pSystem =
            InteractionSystem::create( &allocator, InteractionSystemServices{ nullptr, nullptr, nullptr, types, 2u } );
        ASSERT_NE( pSystem, nullptr );
        const uint32_t ticks[ 4 ] = { 3u, 3u, 3u, 3u };
        // The system is ticked to 3 before any interaction exists; every interaction created after
        // this is expected to carry startTime 3.
        pSystem->update( ticks, 3u );
        // Twelve interactions at the distances below from (1, 0, 0); slots 2 and 3 are equally far, slot 4's place is
        // not a number (it sorts last).
        const float distances[] = { 9.0f, 4.0f, 2.0f, 2.0f, NAN, 1.0f, 7.0f, 8.0f, 3.0f, 5.0f, 6.0f, 10.0f };
        std::vector< InteractionHandle > handles;
        for( uint32_t index = 0u; index < 12u; ++index )
        {
            handles.push_back( createInteraction( pSystem, EntityId( 100u + index ), index == 5u ? 6u : 5u,
                                                  InteractionMode_FakeForAll ) );
            // Only z differs, so from the viewer at (1, 0, 0) each slot's distance is its entry in
            // distances.
            pSystem->slots[ index ].position = Vector3{ 1.0f, 0.0f, distances[ index ], 0.0f };
        }
        // Slot 5: player 2 took it and left again, which ended it; slot 1's host ended it.
        takeInteractionOffer( pSystem, handles[ 5 ], 2u );
        InteractionHandle left = handles[ 5 ];
        leaveInteraction( pSystem, &left, 3u );
        leaveInteraction( pSystem, &left, 2u );
        InteractionHandle ended = handles[ 1 ];
        // 101 is slot 1's host id (100 + index), so this is the host itself ending slot 1.
        leaveInteraction( pSystem, &ended, 101u );

        auto pMessage = std::make_unique< ServerToClient >();
        // The stale count of 99 shows the call sets the count rather than adding to it.
        pMessage->interactionCount = 99u;
        writeNearestInteractions( *pSystem, pMessage.get(), 2u, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } );
        ASSERT_EQ( pMessage->interactionCount, 10u );
        // Slot 5 comes first at 1, then the tied slots 2 and 3 in slot order, then distances 3
        // through 9; slot 11 at 10 and slot 4 with NaN fall outside the ten.
        const uint32_t expectedSlots[] = { 5u, 2u, 3u, 8u, 1u, 9u, 10u, 6u, 7u, 0u };
        for( uint32_t index = 0u; index < 10u; ++index )
        {
            const InteractionProtocolData& data = pMessage->interactions[ index ];
            const uint32_t slot = expectedSlots[ index ];
            EXPECT_EQ( data.handle, handles[ slot ] ) << index;
            EXPECT_EQ( data.hostId, 100u + slot );
            EXPECT_EQ( data.typeIndex, slot == 5u ? 1u : 0u );
            EXPECT_EQ( data.startTime, 3u );
            EXPECT_EQ( data.isOffered, slot != 1u && slot != 5u ) << slot;
            // Player 2 left slot 5 itself, and dropped out of slot 1 when it saw the host end it.
            EXPECT_EQ( data.isFinalized, slot == 5u || slot == 1u ) << slot;
            EXPECT_EQ( data.wasAcceptedByHost, slot == 5u ) << slot;
            EXPECT_EQ( data.acceptedGuestId, slot == 5u ? 2u : 0xFFFFu ) << slot;
        }

        // The host's own view uses entry 4; an empty pool writes nothing.
        writeNearestInteractions( *pSystem, pMessage.get(), 105u, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } );
        EXPECT_FALSE( pMessage->interactions[ 0 ].isFinalized ) << "slot 5's host is still in it";
        EXPECT_TRUE( pMessage->interactions[ 4 ].isFinalized ) << "slot 1's host left";
        InteractionSystem::destroy( &allocator, pSystem );
        // A system created with default services holds no interactions.
        pSystem = InteractionSystem::create( &allocator, InteractionSystemServices{} );
        writeNearestInteractions( *pSystem, pMessage.get(), 0u, Vector3{} );
        EXPECT_EQ( pMessage->interactionCount, 0u );
        InteractionSystem::destroy( &allocator, pSystem );
    }
}  // namespace quor
