/*
 * Exercises a server-side position provider against a test gameplay world. The provider reads
 * entities and a transform history, and is checked on transform and history lookups, offsets under
 * rotation, range scans, radii, player lookups, voxel edit rights, markers, blocking boxes,
 * reserved queries and configuration values. The fixture builds the provider over the world's
 * entity set and history. Its helpers add enemies and markers, bind their connector positions, and
 * write configuration pointers straight into component memory at fixed offsets. Every test builds
 * its own fixture, so no state is shared between tests.
 */
#include "vx_island/sources/global/server_position_provider.h"

#include "gameplay_test_world.h"
#include "enemy_behavior/sources/global/enemy_control_data.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include "player_simulation/sources/global/player_simulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        using test::GameplayTestWorld;

        // A quarter turn about y: +x goes to -z, +z to +x.
        const Quaternion QuarterTurnY{ 0.0f, std::sqrt( 0.5f ), 0.0f, std::sqrt( 0.5f ) };

        // Test world that owns the provider and the enemy configurations, so every pointer the
        // helpers store stays valid for the whole test.
        struct PositionFixture : GameplayTestWorld
        {
            // The base class is constructed before this member, so the entity set and history the
            // provider points at already exist.
            ServerPositionProvider provider{ &entities(), &history };
            // The second value is the enemy size; the radius test reads half of it, 3.0 giving
            // 1.5.
            EnemyControlConfig enemyConfig{ Affiliation_Enemy, 3.0f };
            EnemyControlConfig neutralConfig{ Affiliation_Neutral, 3.0f };

            // Adds an enemy entity whose control component reads its position from the entity and
            // whose control state points at the given configuration. The configuration must
            // outlive the entity.
            EntityId addEnemy( const Vector3& position, const EnemyControlConfig* pConfig )
            {
                const EntityId id = add( test::EnemyTemplateCrc, position );
                EnemyServerControlComponent* pEnemy = component< EnemyServerControlComponent >( id );
                bindPosition( &pEnemy->connectorPosition, id );
                // Writes into the component's memory at a fixed offset rather than through a
                // declared member, so the offset must match the control state's layout.
                componentMember< EnemyControlState >( pEnemy, EnemyControlDataOffset )->pConfig = pConfig;
                return id;
            }
            // Same pattern for markers; the caller's marker configuration must stay alive while
            // the provider scans markers.
            EntityId addMarker( const Vector3& position, const ServerMarkerConfig* pConfig )
            {
                const EntityId id = add( test::MarkerTemplateCrc, position );
                ServerMarkerComponent* pMarker = component< ServerMarkerComponent >( id );
                bindPosition( &pMarker->connectorPosition, id );
                *componentMember< const ServerMarkerConfig* >( pMarker, MarkerConfigOffset ) = pConfig;
                return id;
            }
        };

        // The rotation uses sqrt(0.5), which floats cannot hold exactly, so rotated results are
        // compared with a tolerance.
        void expectNear( const Vector3& actual, float x, float y, float z )
        {
            EXPECT_NEAR( actual.x, x, 1e-5f );
            EXPECT_NEAR( actual.y, y, 1e-5f );
            EXPECT_NEAR( actual.z, z, 1e-5f );
        }
    }  // namespace

    // Halfway values go outward: 0.005 becomes 0.01 and -0.005 becomes -0.01, while -2.346 becomes
    // -2.35.
    TEST( PositionProviderTest, HistoryPositionsAreRoundedToHundredthsAwayFromZero )
    {
        const struct
        {
            float value;
            float rounded;
        } cases[] = { { 1.234f, 1.23f }, { -2.346f, -2.35f }, { 0.005f, 0.01f }, { -0.005f, -0.01f }, { 7.0f, 7.0f } };
        for( const auto& c : cases )
        {
            EXPECT_FLOAT_EQ( roundToHundredths( c.value ), c.rounded ) << c.value;
        }
    }

    // Current-key lookups return the entity's live position unrounded; a recorded key returns the
    // history's rounded position and its orientation.
    TEST( PositionProviderTest, TransformComesFromHistoryRoundedOrCurrentUnrounded )
    {
        PositionFixture world;
        const EntityId id = world.add( test::BareTemplateCrc, Vector3{ 1.234f, -2.346f, 5.0f, 0.0f } );
        ASSERT_TRUE( world.history.allocateIndex( id ) );
        // Recording happens at the frame just advanced to, so the record below is stored under key
        // 500.
        world.history.advanceFrame( 500u );
        world.history.recordEntity( id, Vector3{ 1.234f, -2.346f, 3.0f, 0.0f }, QuarterTurnY );

        Vector3 position{};
        Quaternion orientation{};
        ASSERT_TRUE( world.provider.getEntityTransform( &position, &orientation, id, CurrentTransformKey ) );
        EXPECT_FLOAT_EQ( position.x, 1.234f );
        EXPECT_FLOAT_EQ( position.y, -2.346f );
        EXPECT_FLOAT_EQ( position.z, 5.0f );

        ASSERT_TRUE( world.provider.getEntityTransform( &position, &orientation, id, 500u ) );
        EXPECT_FLOAT_EQ( position.x, 1.23f );
        EXPECT_FLOAT_EQ( position.y, -2.35f );
        EXPECT_FLOAT_EQ( position.z, 3.0f );
        EXPECT_FLOAT_EQ( orientation.y, QuarterTurnY.y );

        // A key the history does not hold falls back to the current transform; the orientation may be left out.
        ASSERT_TRUE( world.provider.getEntityTransform( &position, nullptr, id, 501u ) );
        EXPECT_FLOAT_EQ( position.z, 5.0f );
        // An unknown entity id and the invalid id both fail, even with the current key.
        EXPECT_FALSE( world.provider.getEntityTransform( &position, nullptr, 999u, CurrentTransformKey ) );
        EXPECT_FALSE( world.provider.getEntityTransform( &position, nullptr, InvalidEntityId, CurrentTransformKey ) );
    }

    // Under the quarter turn, an offset result of (10, 2, 9) can only come from a local offset of
    // one unit along +x. A direction of (1, 0, 0) can only come from local +z.
    TEST( PositionProviderTest, OffsetAndDirectionTurnWithTheEntity )
    {
        PositionFixture world;
        const EntityId prop = world.add( test::PropTemplateCrc, Vector3{ 10.0f, 2.0f, 10.0f, 0.0f }, QuarterTurnY );
        Vector3 position{};
        ASSERT_TRUE( world.provider.getEntityOffsetPosition( &position, prop ) );
        expectNear( position, 10.0f, 2.0f, 9.0f );
        Vector3 direction{};
        world.provider.getEntityDirection( &direction, prop );
        expectNear( direction, 1.0f, 0.0f, 0.0f );

        Matrix43 matrix{};
        ASSERT_TRUE( world.provider.getEntityMatrix( &matrix, prop, CurrentTransformKey ) );
        // Row 3 of the matrix holds the translation, which here is the entity position itself.
        expectNear( matrix.rows[ 3 ], 10.0f, 2.0f, 10.0f );

        // With a transform history the same: the offset and direction ask with key 0, which names no recorded tick
        // (an island's first tick is 1), so they read the entity as it stands, not a frame never recorded.
        ASSERT_TRUE( world.history.allocateIndex( prop ) );
        // Records tick 1, so the key-0 lookups below still miss the history.
        world.history.advanceFrame( 1u );
        world.history.recordEntity( prop, Vector3{ 10.0f, 2.0f, 10.0f, 0.0f }, QuarterTurnY );
        ASSERT_TRUE( world.provider.getEntityOffsetPosition( &position, prop ) );
        expectNear( position, 10.0f, 2.0f, 9.0f );
        world.provider.getEntityDirection( &direction, prop );
        expectNear( direction, 1.0f, 0.0f, 0.0f );

        // Without a configuration component: no offset position, a zero direction.
        const EntityId bare = world.add( test::BareTemplateCrc, Vector3{ 1.0f, 1.0f, 1.0f, 0.0f } );
        EXPECT_FALSE( world.provider.getEntityOffsetPosition( &position, bare ) );
        // The direction is filled with non-zero values first to show that the provider writes zero
        // rather than leaving the output alone.
        direction = Vector3{ 5.0f, 5.0f, 5.0f, 0.0f };
        world.provider.getEntityDirection( &direction, bare );
        expectNear( direction, 0.0f, 0.0f, 0.0f );
        EXPECT_FALSE( world.provider.getEntityMatrix( &matrix, 999u, CurrentTransformKey ) );
    }

    // Here the radius is a plain distance, not a squared one. Otherwise the enemy at distance 2,
    // squared 4, would fall outside a radius of 3.
    TEST( PositionProviderTest, EnemyRangeScansCountOnlyEnemiesStrictlyInside )
    {
        PositionFixture world;
        world.addEnemy( Vector3{ 3.0f, 0.0f, 0.0f, 0.0f }, &world.enemyConfig );   // exactly on the radius
        world.addEnemy( Vector3{ 0.0f, 1.0f, 0.0f, 0.0f }, &world.neutralConfig );  // not an enemy
        const Vector3 origin{ 0.0f, 0.0f, 0.0f, 0.0f };
        // The enemy exactly at distance 3 is excluded by the strict comparison, and the neutral
        // one is excluded whatever its distance.
        EXPECT_FALSE( world.provider.isEnemyInRange( origin, 3.0f ) );
        EXPECT_EQ( world.provider.countEnemiesInRange( origin, 3.0f ), 0u );
        world.addEnemy( Vector3{ 0.0f, 0.0f, 2.0f, 0.0f }, &world.enemyConfig );
        EXPECT_TRUE( world.provider.isEnemyInRange( origin, 3.0f ) );
        EXPECT_EQ( world.provider.countEnemiesInRange( origin, 3.0f ), 1u );
        // With 3.01 the on-radius enemy is inside too, giving two; the neutral entity still never
        // counts.
        EXPECT_EQ( world.provider.countEnemiesInRange( origin, 3.01f ), 2u );
    }

    TEST( PositionProviderTest, RadiusIsOneForPlayersAndHalfTheEnemySize )
    {
        PositionFixture world;
        // Id 3 is one of the four player slots, which get radius 1 even with no entity behind the
        // id.
        EXPECT_FLOAT_EQ( world.provider.getEntityRadius( 3u ), 1.0f );  // no entity needed
        const EntityId bare = world.add( test::BareTemplateCrc, Vector3{} );
        // An entity without enemy data has radius zero.
        EXPECT_FLOAT_EQ( world.provider.getEntityRadius( bare ), 0.0f );
        const EntityId enemy = world.addEnemy( Vector3{}, &world.enemyConfig );
        EXPECT_FLOAT_EQ( world.provider.getEntityRadius( enemy ), 1.5f );
    }

    TEST( PositionProviderTest, PlayersAreFoundByDistanceAndId )
    {
        PositionFixture world;
        // Id 2 puts the player in a player slot, 4 units from the origin.
        const EntityId player = world.addWithId( 2u, test::PlayerTemplateCrc, Vector3{ 4.0f, 0.0f, 0.0f, 0.0f } );
        ServerPlayerControlComponent* pControl = world.component< ServerPlayerControlComponent >( player );
        world.bindPosition( &pControl->connectorPosition, player );
        componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset )->viewOrientation = QuarterTurnY;

        const Vector3 origin{};
        EXPECT_FALSE( world.provider.isPlayerInRange( origin, 16.0f ) );  // already squared: 4 * 4 is not below 16
        EXPECT_TRUE( world.provider.isPlayerInRange( origin, 16.5f ) );
        ServerPlayerControlComponent* pFound = nullptr;
        ASSERT_TRUE( world.provider.getPlayerControlData( &pFound, player ) );
        EXPECT_EQ( pFound, pControl );
        // Slot 1 holds no entity, so the lookup fails.
        EXPECT_FALSE( world.provider.getPlayerControlData( &pFound, 1u ) );
        Quaternion view{};
        world.provider.getPlayerViewOrientation( &view, player );
        EXPECT_FLOAT_EQ( view.y, QuarterTurnY.y );
        // For a missing player the provider writes the identity orientation, w = 1 and y = 0.
        world.provider.getPlayerViewOrientation( &view, 1u );
        EXPECT_FLOAT_EQ( view.w, 1.0f );
        EXPECT_FLOAT_EQ( view.y, 0.0f );
    }

    // The voxel rights read a live player's body and reach from its control component's simulation state.
    TEST( PositionProviderTest, TheVoxelRightsReadThePlayersSimulationState )
    {
        PositionFixture world;
        // A solid floor layer at y = 10 fills the whole 64 by 64 footprint.
        test::ChunkFixture voxels{ IslandSize{ 64u, 64u, 64u } };
        for( uint32_t x = 0u; x < 64u; ++x )
        {
            for( uint32_t z = 0u; z < 64u; ++z )
            {
                voxels.set( x, 10u, z, 1u );
            }
        }
        // The feet rest on top of the floor layer, so the body occupies voxel rows 11 and 12, with
        // the head at 12.
        const Vector3 feet{ 20.5f, 11.0f, 20.5f, 0.0f };
        const EntityId player = world.addWithId( 0u, test::PlayerTemplateCrc, feet );
        ServerPlayerControlData* pData = componentMember< ServerPlayerControlData >(
            world.component< ServerPlayerControlComponent >( player ), PlayerControlDataOffset );
        // The rights checks read the simulation state's position, so it is initialised and then
        // placed at the feet.
        initializePlayerSimulationState( &pData->simulation );
        pData->simulation.csp.position = feet;
        pData->simulation.csp.targetPosition = feet;
        // An entity with the player's components but past the four player slots is no player.
        const EntityId outsider = world.addWithId( 5u, test::PlayerTemplateCrc, Vector3{ 40.5f, 11.0f, 20.5f, 0.0f } );

        const PlayerSimulationState* pState = nullptr;
        ASSERT_TRUE( world.provider.getPlayerSimulationState( &pState, player ) );
        EXPECT_EQ( pState, &pData->simulation );
        // Slot 1 is empty, and id 5 lies outside the player slots, so both lookups fail.
        EXPECT_FALSE( world.provider.getPlayerSimulationState( &pState, 1u ) );
        EXPECT_FALSE( world.provider.getPlayerSimulationState( &pState, outsider ) );

        const IslandModificationRights rights = { { 1u, 1u, 1u, 1u }, 0u };
        // The context bundles the provider, the rights and the gameplay mode that the voxel checks
        // consult.
        const VoxelRightsContext context = { &world.provider, &rights, uint32_t( GameplayMode_Adventure ) };
        // Each helper turns integer voxel coordinates into a Morton index before asking whether
        // the voxel may be added or changed.
        const auto add = [ & ]( uint32_t x, uint32_t y, uint32_t z, uint16_t user ) {
            return canAddVoxelAt( context, &voxels.chunks, encodeVoxelMortonIndexInteger( x, y, z ), user );
        };
        const auto change = [ & ]( uint32_t x, uint32_t y, uint32_t z, uint16_t user ) {
            return canChangeVoxelAt( context, &voxels.chunks, encodeVoxelMortonIndexInteger( x, y, z ), user );
        };
        struct Case
        {
            const char* pName;
            bool added;  // else changed
            uint32_t x, y, z;
            uint16_t user;
            bool expected;
        };
        const Case cases[] = {
            { "into the player's head, by another", true, 20u, 12u, 20u, 1u, false },
            { "above the player's head", true, 20u, 13u, 20u, 1u, true },
            { "into the player's own head", true, 20u, 12u, 20u, 0u, false },
            { "into the outsider's body: no player stands there", true, 40u, 11u, 20u, 1u, true },
            { "the block the player stands on, by another", false, 20u, 10u, 20u, 1u, false },
            { "the block the player stands on, by itself", false, 20u, 10u, 20u, 0u, true },
            { "the player's own reach, 15 voxels", false, 35u, 10u, 20u, 0u, true },
            { "beyond the player's own reach", false, 36u, 10u, 20u, 0u, false },
            { "beyond it, by a user without a player", false, 36u, 10u, 20u, 1u, true },
        };
        for( const Case& c : cases )
        {
            // Each case picks the add or change check by its flag and reports its name on failure.
            EXPECT_EQ( c.added ? add( c.x, c.y, c.z, c.user ) : change( c.x, c.y, c.z, c.user ), c.expected ) << c.pName;
        }
    }

    // The closer loot marker at distance 1 has the wrong type and is ignored. The two landing
    // markers tie at distance 5, and the first one added wins.
    TEST( PositionProviderTest, MarkersByTypeNearestFirstMetOnTies )
    {
        PositionFixture world;
        const ServerMarkerConfig landing{ {}, MarkerType_BossLandingMarker };
        const ServerMarkerConfig loot{ {}, MarkerType_BossLootMarker };
        const Vector3 origin{};
        EXPECT_EQ( world.provider.findNearestMarker( origin, MarkerType_BossLandingMarker ), InvalidEntityId );
        const EntityId first = world.addMarker( Vector3{ 5.0f, 0.0f, 0.0f, 0.0f }, &landing );
        const EntityId tie = world.addMarker( Vector3{ 0.0f, 0.0f, -5.0f, 0.0f }, &landing );
        world.addMarker( Vector3{ 1.0f, 0.0f, 0.0f, 0.0f }, &loot );
        EXPECT_EQ( world.provider.findNearestMarker( origin, MarkerType_BossLandingMarker ), first );

        EntityId ids[ 2 ] = { 0u, 0u };
        // The list starts empty with room for two ids, backed by the local array.
        BoundedList< EntityId > list{ ids, 0u, 2u };
        world.provider.collectMarkers( &list, MarkerType_BossLandingMarker );
        ASSERT_EQ( list.count, 2u );
        EXPECT_EQ( ids[ 0 ], first );
        EXPECT_EQ( ids[ 1 ], tie );
        // A second collection into the full list leaves its count at the capacity of 2.
        world.provider.collectMarkers( &list, MarkerType_BossLandingMarker );  // full: nothing appended
        EXPECT_EQ( list.count, 2u );
    }

    TEST( PositionProviderTest, BoundingBoxOfTheActiveBlockingShape )
    {
        PositionFixture world;
        BlockingConfig config{};
        config.boundingBox = AxisAlignedBox{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 2.0f, 1.0f, 4.0f, 0.0f } };
        config.isMineable = true;
        WorldBlockingInitData data{};
        data.commonInitData.blockingConfigs = { &config, 1u };
        const EntityId id = world.add( test::BlockerTemplateCrc, Vector3{} );
        // The component is viewed as its state struct so the test can set the init data, active
        // index and transform directly.
        WorldBlockingComponentState* pBlocking =
            reinterpret_cast< WorldBlockingComponentState* >( world.component< WorldBlockingComponent >( id ) );
        pBlocking->pInitData = &data;
        // With no active blocking configuration the box query fails and the state reads as
        // inactive.
        pBlocking->activeBlockingConfigIndex = NoBlockingConfig;
        pBlocking->position = Vector3{ 10.0f, 20.0f, 30.0f, 0.0f };
        pBlocking->orientation = QuarterTurnY;

        // The box is pre-filled with -1 so the failing query can be shown to leave it untouched.
        EntityBoundingBox box{ Vector3{ -1.0f, -1.0f, -1.0f, 0.0f }, Vector3{ -1.0f, -1.0f, -1.0f, 0.0f } };
        EXPECT_FALSE( world.provider.getEntityBoundingBox( &box, id ) );
        EXPECT_FLOAT_EQ( box.min.x, -1.0f );  // untouched
        EXPECT_FALSE( world.provider.isBlockingStateActive( id ) );

        pBlocking->activeBlockingConfigIndex = 0u;
        ASSERT_TRUE( world.provider.getEntityBoundingBox( &box, id ) );
        // The local centre (1, 0.5, 2) turns to (2, 0.5, -1); the half extents (1, 0.5, 2) swap x and z.
        expectNear( box.min, 10.0f, 20.0f, 28.0f );
        // Adding the position (10, 20, 30) gives the centre (12, 20.5, 29). With half extents (2,
        // 0.5, 1), the box is min (10, 20, 28) and max (14, 21, 30).
        expectNear( box.max, 14.0f, 21.0f, 30.0f );
        EXPECT_TRUE( world.provider.isBlockingStateActive( id ) );
        // An entity without a blocking component has no box.
        EXPECT_FALSE( world.provider.getEntityBoundingBox( &box, world.add( test::BareTemplateCrc, Vector3{} ) ) );
    }

    TEST( PositionProviderTest, ConstantAndUnimplementedSlots )
    {
        PositionFixture world;
        ServerPositionProvider& provider = world.provider;
        EXPECT_FALSE( provider.reservedQuery3() );
        EXPECT_FALSE( provider.reservedQuery5() );
        EXPECT_EQ( provider.reservedQuery17(), 0u );
        EXPECT_EQ( provider.reservedQuery18(), 0u );
        EXPECT_FALSE( provider.reservedQuery19() );
        // This reserved query answers all bits set, unlike the zero or false of the others.
        EXPECT_EQ( provider.reservedQuery26(), 0xffffffffu );
        EXPECT_FALSE( provider.reservedQuery27() );
        // The three that are not implemented say so every time.
        for( int pass = 0; pass < 2; ++pass )
        {
            // Running twice shows the message is printed on every call, not only the first.
            EXPECT_EQ( test::captureOutput( [ & ] { EXPECT_FALSE( provider.getBoundingRectFromEntity() ); } ),
                       "ServerPositionProvider::getBoundingRectFromEntity() is not implemented.\n" );
            EXPECT_EQ( test::captureOutput( [ & ] { EXPECT_EQ( provider.getEntityLevel(), 0u ); } ),
                       "ServerPositionProvider::getEntityLevel() is not implemented.\n" );
            EXPECT_EQ( test::captureOutput( [ & ] { EXPECT_FALSE( provider.getMaxHeightFromWorldBlocking() ); } ),
                       "ServerPositionProvider::getMaxHeightFromWorldBlocking() is not implemented.\n" );
        }
    }

    TEST( PositionProviderTest, ConfigurationValuesAndDefaults )
    {
        PositionFixture world;
        const EntityId prop = world.add( test::PropTemplateCrc, Vector3{} );
        const EntityId bare = world.add( test::BareTemplateCrc, Vector3{} );
        // The prop's configuration supplies 77; an entity without one gives 0.
        EXPECT_EQ( world.provider.getConfigValue( prop ), 77u );
        EXPECT_EQ( world.provider.getConfigValue( bare ), 0u );
        EXPECT_EQ( world.provider.getConfigComponentValue( prop ), uint32_t( Affiliation_Neutral ) );
        // A missing configuration component gives all bits set, not zero.
        EXPECT_EQ( world.provider.getConfigComponentValue( bare ), 0xffffffffu );
        EXPECT_EQ( world.provider.getTemplateConfigValue( prop ), test::PropTemplateCrc );
        // The template value is the template's checksum, and an unknown entity id gives 0.
        EXPECT_EQ( world.provider.getTemplateConfigValue( 999u ), 0u );

        // The flag test: only when the configuration enables it; an entity without flag byte counts as 1.
        EXPECT_FALSE( world.provider.isConfigFlagSet( prop ) );
        world.propConfig.flagTestEnabled = 1u;
        world.propConfig.flagMask = 1u;
        // No flag connector is bound yet, so the flags count as 1, and 1 & mask 1 is set.
        EXPECT_TRUE( world.provider.isConfigFlagSet( prop ) );
        uint8_t flags = 2u;
        // The connector points at the local byte, so later writes to it are seen without
        // rebinding.
        world.component< EntityConfigComponent >( prop )->flags = ComponentConnector{ &flags, nullptr };
        // Flags 2 masked with 1 give zero; flags 3 at the next check give 1.
        EXPECT_FALSE( world.provider.isConfigFlagSet( prop ) );
        flags = 3u;
        EXPECT_TRUE( world.provider.isConfigFlagSet( prop ) );
        EXPECT_FALSE( world.provider.isConfigFlagSet( bare ) );
    }
}  // namespace quor
