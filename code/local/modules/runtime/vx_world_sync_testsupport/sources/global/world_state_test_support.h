/*
 * Builds a client's state message in tests. makeTestIsland gives a fixed island description;
 * FakeWorldStateQueries answers entity questions from two id sets the test fills.
 * WorldStateFixture wires both into a WorldStateIsland with one client record whose planet stream
 * it owns. A test fills the sets, then calls build with a client handle and inspects the message.
 */
#pragma once

// A client's state message as an island builds it, over a fixed island description and entity queries the test
// sets (shared by the world state tests and the server's).

#include "testsupport/sources/global/test_allocator.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace quor::test
{
    // The island description the python writer uses.
    CurrentIslandData makeTestIsland()
    {
        const WorldEventStatusInfo event =
            makeWorldEventStatusInfo( 9u, 100u, 200u, 2.5f, WorldEventState_Update, 3u );
        return makeCurrentIslandData(
            IslandReference{ 0u, 1u, 2u, 3u }, 0x11223344u, 77u, IslandSize{ 256u, 128u, 512u },
            TravelEffects_PortalHQ, TravelSfx_CreativeMode, true, 5u, false, &event,
            Vector3{ 10.5f, 20.25f, -3.0f, 99.0f }, Quaternion{ 0.0f, 0.5f, 0.0f, 0.866f } );
    }

    // An id exists only when it is in existing, but a position is known for ids in either set. All
    // of them share the one position field, and no interactions are ever appended.
    struct FakeWorldStateQueries final : WorldStateQueries
    {
        std::set< EntityId > existing;
        std::set< EntityId > mining;
        Vector3 position{ 1.5f, 2.7f, 3.2f, 0.0f };
        // Holds 0xFFFEu until appendInteractions runs, then the player it last got.
        EntityId lastInteractionPlayer = 0xFFFEu;

        bool entityExists( EntityId id ) override { return existing.count( id ) != 0u; }
        bool getEntityPosition( Vector3* pPosition, EntityId id ) override
        {
            if( existing.count( id ) == 0u && mining.count( id ) == 0u )
            {
                return false;
            }
            *pPosition = position;
            return true;
        }
        bool isMiningEntity( EntityId id ) override { return mining.count( id ) != 0u; }
        void appendInteractions( ServerToClient* pMessage, const Vector3&, EntityId player ) override
        {
            lastInteractionPlayer = player;
            // Resets the count, so the built message carries no interactions.
            pMessage->interactionCount = 0u;
        }
    };

    struct WorldStateFixture
    {
        RecordingAllocator allocator;
        FakeWorldStateQueries queries;
        CurrentIslandData islandData = makeTestIsland();
        WorldStateIsland island{};
        IslandClientRecord record{};
        std::unique_ptr< ServerToClient > pMessage = std::make_unique< ServerToClient >();

        WorldStateFixture()
        {
            island.instanceNr = 3u;
            island.tick = 10u;
            island.bossEntity = 0xFFFFu;
            island.pIslandData = &islandData;
            island.pQueries = &queries;
            // The stream is created on the fixture's allocator before reset, and the destructor
            // frees it on the same allocator.
            EXPECT_TRUE( record.planetStream.create( &allocator ) );
            record.reset();
        }
        ~WorldStateFixture() { record.planetStream.destroy( &allocator ); }

        // Builds into the same heap message each time, so a later build overwrites the earlier
        // result; 0x102u is used when no handle is given.
        ServerToClient& build( uint32_t handle = 0x102u )
        {
            buildServerToClient( pMessage.get(), &island, handle, &record );
            return *pMessage;
        }
    };
}  // namespace quor::test
