/*
 * GoogleTest cases for the voxel rights checks, run against FakePositions, which answers the
 * player and blocking-entity queries from a map and a list, and RightsFixture, which builds a
 * 64-cube island with a solid floor at y = 10 and the first four slot flags set. Each test places
 * players with place, adjusts world voxels, rights or the context's gameplay mode, and calls the
 * add and change helpers, which wrap canAddVoxelAt and canChangeVoxelAt with a Morton index.
 * Expectations trace the reach, body, headroom, jump, standing, blocking-entity and rights rules
 * through worked positions.
 */
#include "voxel_rights/sources/global/voxel_rights.h"

#include "player_simulation/sources/global/player_simulation.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quor
{
    namespace
    {
        // Players by slot, and the points around which an entity of the blocking kind stands.
        class FakePositions final : public VoxelRightsQueries
        {
          public:
            // Hands out a pointer into the map, which stays valid while the slot is not erased;
            // slots never placed report no player.
            bool getPlayerSimulationState( const PlayerSimulationState** ppState, EntityId id ) override
            {
                const auto found = players.find( id );
                if( found == players.end() )
                {
                    return false;
                }
                *ppState = &found->second;
                return true;
            }
            // Strict like the interface's contract: an entity exactly radius away does not count.
            bool isBlockingEntityInRange( const Vector3& position, float radius ) override
            {
                for( const Vector3& entity : blockingEntities )
                {
                    const float dx = entity.x - position.x;
                    const float dy = entity.y - position.y;
                    const float dz = entity.z - position.z;
                    if( dx * dx + dy * dy + dz * dz < radius * radius )
                    {
                        return true;
                    }
                }
                return false;
            }

            // Resets the slot through initializePlayerSimulationState, then sets the feet; the
            // target equals the position, so a player heads nowhere until a test changes it
            // through the returned reference.
            PlayerSimulationState& place( EntityId slot, float x, float y, float z )
            {
                PlayerSimulationState& state = players[ slot ];
                initializePlayerSimulationState( &state );
                state.csp.position = Vector3{ x, y, z, 0.0f };
                state.csp.targetPosition = state.csp.position;
                return state;
            }

            std::map< EntityId, PlayerSimulationState > players;
            std::vector< Vector3 > blockingEntities;
        };

        // A 64 x 64 x 64 island whose ground is the layer y = 10 (players stand at y = 11).
        struct RightsFixture : ::testing::Test
        {
            // Coordinates 0 to 63 lie inside, so 64 on any axis is outside the box.
            test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
            FakePositions positions;
            // The switch is off and the listed slot flags are on, so those players may modify
            // until a test changes it.
            IslandModificationRights rights = { { 1u, 1u, 1u, 1u }, 0u };
            // Adventure mode, so reach is 15.
            VoxelRightsContext context = { &positions, &rights, uint32_t( GameplayMode_Adventure ) };

            RightsFixture()
            {
                // The floor gives players at y = 11 something to stand on and gives change tests
                // solid blocks to remove.
                for( uint32_t x = 0u; x < 64u; ++x )
                {
                    for( uint32_t z = 0u; z < 64u; ++z )
                    {
                        world.set( x, 10u, z, 1u );
                    }
                }
            }

            // Both helpers encode whole coordinates into a Morton index and use the fixture's
            // context and chunks.
            bool add( uint32_t x, uint32_t y, uint32_t z, uint16_t user )
            {
                return canAddVoxelAt( context, &world.chunks, encodeVoxelMortonIndexInteger( x, y, z ), user );
            }
            bool change( uint32_t x, uint32_t y, uint32_t z, uint16_t user )
            {
                return canChangeVoxelAt( context, &world.chunks, encodeVoxelMortonIndexInteger( x, y, z ), user );
            }
        };
    }  // namespace

    TEST( IslandModificationRightsTest, TheIslandSwitchAndTheSlotsFlagDecide )
    {
        struct Case
        {
            const char* pName;
            uint8_t disabled;
            uint32_t user;
            bool expected;
        };
        const Case cases[] = {
            { "player with the flag", 0u, 0u, true },
            { "player without the flag", 0u, 1u, false },
            { "player with the flag, island disabled", 1u, 0u, false },
            { "entity that is no player", 0u, 7u, true },
            { "entity that is no player, island disabled", 1u, 7u, false },
            { "the island itself, island disabled", 1u, ServerVoxelUser, true },
        };
        for( const Case& c : cases )
        {
            // Slot 1 is the only cleared flag, so user 1 is the player without it; user 7 is past
            // the player slots.
            IslandModificationRights rights = { { 1u, 0u, 1u, 1u }, c.disabled };
            EXPECT_EQ( IslandModificationRights::canUserModify( rights, c.user ), c.expected ) << c.pName;
        }
        // From an all-zero struct, slot 2 is set and user 4 is dropped; the switch must stay 0.
        IslandModificationRights rights = {};
        IslandModificationRights::setUserCanModify( &rights, 2u, true );
        IslandModificationRights::setUserCanModify( &rights, 4u, true );  // no such slot: ignored
        EXPECT_EQ( rights.canModify[ 2 ], 1u );
        EXPECT_EQ( rights.modificationDisabled, 0u );
    }

    TEST_F( RightsFixture, ReachDependsOnTheGameplayMode )
    {
        // The player's reach point is (10, 12, 10); the ground voxels along +x lie d away from it at y = 12 ...
        positions.place( 0u, 10.0f, 11.0f, 10.0f );
        struct Case
        {
            GameplayMode mode;
            uint32_t distance;
            bool expected;
        };
        // GameplayMode( 7 ) is no listed mode, so its reach is 0 and even a voxel 1 away fails.
        const Case cases[] = {
            { GameplayMode_Creative, 19u, true },  { GameplayMode_Creative, 20u, true },
            { GameplayMode_Creative, 21u, false }, { GameplayMode_Adventure, 15u, true },
            { GameplayMode_Adventure, 16u, false }, { GameplayMode_Workshop, 15u, true },
            { GameplayMode_Workshop, 16u, false },  { GameplayMode( 7 ), 1u, false },
        };
        // Each case first fills the voxel so change has a block to act on, then empties it because
        // add refuses a filled voxel; e.g. Creative d = 20 gives 400, in reach, and d = 21 gives
        // 441, out.
        for( const Case& c : cases )
        {
            context.gameplayMode = uint32_t( c.mode );
            world.set( 10u + c.distance, 12u, 10u, 1u );
            EXPECT_EQ( change( 10u + c.distance, 12u, 10u, 0u ), c.expected ) << c.mode << " " << c.distance;
            world.set( 10u + c.distance, 12u, 10u, 0u );
            EXPECT_EQ( add( 10u + c.distance, 12u, 10u, 0u ), c.expected ) << c.mode << " " << c.distance;
        }
        EXPECT_EQ( getVoxelReach( GameplayMode_Creative ), 20u );
        EXPECT_EQ( getVoxelReach( GameplayMode_Adventure ), 15u );
        // Another player's reach is not the acting user's.
        context.gameplayMode = uint32_t( GameplayMode_Adventure );
        // User 1 has no player placed, so no reach applies to it, and player 0 is 30 voxels from
        // the target.
        EXPECT_TRUE( add( 40u, 12u, 10u, 1u ) );
    }

    TEST_F( RightsFixture, APlayerCannotBuildIntoABodyAndIntoItsOwnFeetOnlyWithHeadroom )
    {
        // Player 0's feet voxel is (20, 11, 20); the cases build into, above or beside that body
        // as player 1, player 0 itself or entity 9.
        positions.place( 0u, 20.5f, 11.0f, 20.5f );
        positions.place( 1u, 25.5f, 11.0f, 20.5f );
        struct Case
        {
            const char* pName;
            uint32_t x, y, z;
            uint16_t user;
            bool expected;
        };
        // Feet at y = 11.0 make voxels 11 and 12 the body, so 13 is free. Entity 9 is no player
        // slot: it skips reach and blocking entities but still cannot build into a body.
        const Case cases[] = {
            { "another player's feet", 20u, 11u, 20u, 1u, false },
            { "another player's head", 20u, 12u, 20u, 1u, false },
            { "above another player's head", 20u, 13u, 20u, 1u, true },
            { "beside another player", 21u, 11u, 20u, 1u, true },
            { "its own head", 20u, 12u, 20u, 0u, false },
            { "its own feet with headroom", 20u, 11u, 20u, 0u, true },
            { "an entity beside the players", 22u, 11u, 20u, 9u, true },
            { "an entity into a player", 20u, 11u, 20u, 9u, false },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( add( c.x, c.y, c.z, c.user ), c.expected ) << c.pName;
        }
        // A block two above the feet leaves no room to lift the player onto the new block.
        world.set( 20u, 13u, 20u, 1u );
        // The same add passed in the case list; only the block at y = 13 differs.
        EXPECT_FALSE( add( 20u, 11u, 20u, 0u ) );
        // A body between two heights reaches one voxel further up.
        positions.place( 2u, 30.5f, 11.5f, 20.5f );
        // Feet at 11.5 lie in voxel 11 and reach ceil(13.5) - floor(12.5) = 2 voxels up, 12 and
        // 13, so 14 is free.
        EXPECT_FALSE( add( 30u, 13u, 20u, 1u ) );
        EXPECT_TRUE( add( 30u, 14u, 20u, 1u ) );
    }

    TEST_F( RightsFixture, AJumpingPlayersLandingVoxelsAreKeptFree )
    {
        // Player 0's reach point (20.5, 12, 20.5) is well within 15 of every target voxel below,
        // so only the jump decides.
        positions.place( 0u, 20.5f, 11.0f, 20.5f );
        PlayerSimulationState& jumper = positions.place( 1u, 25.5f, 11.0f, 20.5f );
        jumper.csp.currentAction = PlayerAction_InAir_Up;
        jumper.csp.targetPosition = Vector3{ 25.5f, 15.0f, 26.5f, 0.0f };
        // The landing voxel (25, 15, 26) and the one above it are kept free; 17 is past them.
        EXPECT_FALSE( add( 25u, 15u, 26u, 0u ) );
        EXPECT_FALSE( add( 25u, 16u, 26u, 0u ) );
        EXPECT_TRUE( add( 25u, 17u, 26u, 0u ) );
        // Once falling, the target no longer protects anything.
        jumper.csp.currentAction = PlayerAction_InAir_Down;
        EXPECT_TRUE( add( 25u, 15u, 26u, 0u ) );
    }

    TEST_F( RightsFixture, APlayerCannotRemoveTheBlockAnotherStandsOnButItsOwn )
    {
        positions.place( 0u, 20.5f, 11.0f, 20.5f );
        positions.place( 1u, 24.5f, 11.0f, 20.5f );
        // Player 0 stands on floor voxel (20, 10, 20), below its feet voxel (20, 11, 20).
        EXPECT_FALSE( change( 20u, 10u, 20u, 1u ) );
        // The standing player itself may remove it; only other players protect it.
        EXPECT_TRUE( change( 20u, 10u, 20u, 0u ) );
        EXPECT_TRUE( change( 21u, 10u, 20u, 1u ) );
        // At the bottom of the world the feet voxel itself is what the player stands on.
        positions.place( 2u, 30.5f, 0.5f, 20.5f );
        // Feet at y = 0.5 lie in voxel 0, and with no voxel below the clamp protects voxel 0
        // itself.
        EXPECT_FALSE( change( 30u, 0u, 20u, 1u ) );
    }

    TEST_F( RightsFixture, TheIslandItselfSkipsThePlayerAndEntityChecksButNotTheBox )
    {
        // A player in the way, a blocking entity one voxel off and rights switched off would each
        // refuse a player; the island passes all three but still needs an empty voxel inside the
        // box and a valid index.
        positions.place( 0u, 20.5f, 11.0f, 20.5f );
        positions.blockingEntities.push_back( Vector3{ 21.0f, 11.0f, 20.0f, 0.0f } );
        rights.modificationDisabled = 1u;
        EXPECT_TRUE( add( 20u, 11u, 20u, ServerVoxelUser ) );   // into a player's body
        EXPECT_TRUE( change( 20u, 10u, 20u, ServerVoxelUser ) );  // under a player
        EXPECT_FALSE( add( 20u, 10u, 20u, ServerVoxelUser ) );  // not empty
        EXPECT_FALSE( add( 64u, 11u, 20u, ServerVoxelUser ) );  // outside the box
        EXPECT_FALSE( change( 20u, 64u, 20u, ServerVoxelUser ) );
        EXPECT_FALSE( canAddVoxelAt( context, &world.chunks, InvalidVoxelIndex, ServerVoxelUser ) );
        EXPECT_FALSE( canChangeVoxelAt( context, &world.chunks, InvalidVoxelIndex, ServerVoxelUser ) );
    }

    TEST_F( RightsFixture, ABlockingEntityNearbyRefusesPlayersOnly )
    {
        positions.place( 0u, 20.5f, 11.0f, 20.5f );
        positions.blockingEntities.push_back( Vector3{ 12.0f, 11.0f, 20.0f, 0.0f } );
        // From the entity at (12, 11, 20): (14, 11, 20) is 2 away, under the radius of 3; the
        // floor voxel (12, 10, 20) is 1; (16, 11, 20) is 4.
        EXPECT_FALSE( add( 14u, 11u, 20u, 0u ) );   // 2 away
        EXPECT_FALSE( change( 12u, 10u, 20u, 0u ) );
        EXPECT_TRUE( add( 16u, 11u, 20u, 0u ) );    // 4 away
        // User 9 is no player slot, so it skips the blocking-entity test.
        EXPECT_TRUE( add( 14u, 11u, 20u, 9u ) );    // not a player
        EXPECT_TRUE( isBlockingEntityNear( &positions, Vector3{ 14.0f, 11.0f, 20.0f, 0.0f } ) );
        // (15, 11, 20) is exactly 3 away and the test is strict.
        EXPECT_FALSE( isBlockingEntityNear( &positions, Vector3{ 15.0f, 11.0f, 20.0f, 0.0f } ) );  // exactly 3
        EXPECT_FALSE( isBlockingEntityNear( nullptr, Vector3{ 12.0f, 11.0f, 20.0f, 0.0f } ) );
    }

    TEST_F( RightsFixture, TheUsersRightsComeFirst )
    {
        // Each switch alone refuses both add and change next to player 1, before any body or reach
        // test.
        positions.place( 1u, 20.5f, 11.0f, 20.5f );
        rights.canModify[ 1 ] = 0u;
        EXPECT_FALSE( add( 21u, 11u, 20u, 1u ) );
        EXPECT_FALSE( change( 21u, 10u, 20u, 1u ) );
        rights.canModify[ 1 ] = 1u;
        rights.modificationDisabled = 1u;
        EXPECT_FALSE( add( 21u, 11u, 20u, 1u ) );
        EXPECT_FALSE( change( 21u, 10u, 20u, 1u ) );
        rights.modificationDisabled = 0u;
        EXPECT_TRUE( add( 21u, 11u, 20u, 1u ) );
        EXPECT_TRUE( change( 21u, 10u, 20u, 1u ) );
        // A voxel of a chunk that is not loaded reads empty.
        test::ChunkFixture empty{ IslandSize{ 64u, 64u, 64u } };
        // Only the chunks change; the players still come from the fixture's positions.
        EXPECT_TRUE( canAddVoxelAt( context, &empty.chunks, encodeVoxelMortonIndexInteger( 21u, 11u, 20u ), 1u ) );
    }

    TEST_F( RightsFixture, RangeQueriesAreStrictAndMeasureFromAboveTheFeet )
    {
        // Player 3 at (10, 11, 10) measures reach from (10, 12, 10) with Adventure's 15.
        positions.place( 3u, 10.0f, 11.0f, 10.0f );
        // 14.9 squared is 222.01 < 225; exactly 15 gives 225, which the strict test rejects.
        EXPECT_TRUE( isAnyPlayerInRange( context, Vector3{ 24.9f, 12.0f, 10.0f, 0.0f } ) );
        EXPECT_FALSE( isAnyPlayerInRange( context, Vector3{ 25.0f, 12.0f, 10.0f, 0.0f } ) );
        // Vertically (10, 26.9, 10) is 14.9 above the reach point and (10, -3, 10) exactly 15
        // below.
        EXPECT_TRUE( isAnyPlayerInRange( context, Vector3{ 10.0f, 26.9f, 10.0f, 0.0f } ) );
        EXPECT_FALSE( isAnyPlayerInRange( context, Vector3{ 10.0f, -3.0f, 10.0f, 0.0f } ) );
        EXPECT_FALSE( canChangeVoxelWithoutRights( context, Vector3{ 1024.0f, 11.0f, 10.0f, 0.0f }, 3u ) );
        // Refused by the voxel-space test, although the floored voxel (10, -1, 10) would be only
        // 13 from the reach point.
        EXPECT_FALSE( canChangeVoxelWithoutRights( context, Vector3{ 10.0f, -0.5f, 10.0f, 0.0f }, 3u ) );
        // (12.5, 11, 10) floors to 12: 4 + 1 = 5 <= 225; (30.5, 11, 10) floors to 30: 400 + 1 =
        // 401 > 225.
        EXPECT_TRUE( canChangeVoxelWithoutRights( context, Vector3{ 12.5f, 11.0f, 10.0f, 0.0f }, 3u ) );
        EXPECT_FALSE( canChangeVoxelWithoutRights( context, Vector3{ 30.5f, 11.0f, 10.0f, 0.0f }, 3u ) );
    }
}  // namespace quor
