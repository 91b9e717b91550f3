/*
 * Tests the spawn-entity and despawn-entity impact nodes through a selection fixture. The fixture
 * supplies entity poses, affiliations, a recording spawner, a random generator and an event
 * system. Each test builds an impact around a spawn node, starts it between owner 1 and target 2,
 * and runs it once or more with a chosen input. It then checks the spawn descriptions the spawner
 * recorded, the generator's state, the entities removed when the impact stops and the destroy
 * events posted. ChildProbe is static, so its run count and last input count carry over between
 * impacts until reset.
 */
#include "vx_impacts/sources/global/impact_nodes_spawn.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "attribute_test_trees.h"
#include "impact_selection_fixture.h"

#include "vx_world/sources/global/voxel_index.h"

#include "math/sources/global/math_constants.h"
#include "math/sources/global/rotation.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;
        using test::makeTargetElement;

        constexpr uint32_t SpawnEntityType = 0x01ca9d08u;
        constexpr uint32_t DespawnEntityType = 0x091917a1u;
        // Only identity matters for these values: SummonTemplate is what every spawn description's
        // templateCrc must equal unless a test clears the config's template.
        constexpr uint32_t SummonTemplate = 0x7e900001u;

        constexpr EntityId SpawnOwner = 1u;
        // Across these tests the recording spawner hands out ids counting up from 100 within a
        // test, which the despawn tests rely on.
        constexpr EntityId SpawnTarget = 2u;

        // A 90° turn about y: sin 45° in the y slot and cos 45° in w. It turns +z into +x, which
        // the description test's offset check depends on.
        const Quaternion QuarterTurn = { 0.0f, 0.70710677f, 0.0f, 0.70710677f };

        // Starts from a zeroed config, so offset, random ranges, grid snapping and the despawn
        // flag are all off unless a test sets them. The enemy selector is what the description
        // test reads back as Affiliation_Enemy.
        SpawnEntityImpactNodeConfig makeSpawn( uint32_t position, uint32_t orientation )
        {
            SpawnEntityImpactNodeConfig config = {};
            config.entityTemplate = SummonTemplate;
            config.spawnPosition = position;
            config.spawnOrientation = orientation;
            config.affiliationSelector = AffiliationSelector_Enemy;
            return config;
        }

        class SpawnNodes : public test::SelectionNodeFixture
        {
          protected:
            // The base SetUp must run first so the position provider exists. The owner stands at
            // (10, 5, 10) turned a quarter, and the target 10 units further along x with the
            // default orientation.
            void SetUp() override
            {
                test::SelectionNodeFixture::SetUp();
                positions.place( SpawnOwner, 10.0f, 5.0f, 10.0f, QuarterTurn );
                positions.place( SpawnTarget, 20.0f, 5.0f, 10.0f );
            }
            // Builds a one-node description from the config, so node index 1 in
            // getLastSpawnedEntity refers to this spawn node in the tests that use it.
            ImpactId startSpawn( const SpawnEntityImpactNodeConfig& config )
            {
                return start( describe( SpawnEntityType, config ), SpawnOwner, SpawnTarget );
            }
        };

        // Compares x, y and z within 1e-4; the fourth component is not looked at.
        bool near( const Vector3& a, const Vector3& b )
        {
            return std::fabs( a.x - b.x ) < 1e-4f && std::fabs( a.y - b.y ) < 1e-4f && std::fabs( a.z - b.z ) < 1e-4f;
        }
    }  // namespace

    // Which input kinds and rules spawn: one spawn per run or element where the rules give a place and a turn, none
    // where they do not; the children run with the input either way.
    TEST_F( SpawnNodes, EachInputKindSpawnsWhereItsRulesGiveAPlaceAndATurn )
    {
        // One voxel given by an invalid index and the Morton code of (4, 5, 6); the spawn node
        // takes its place from the voxel input.
        const VoxelSelection voxel{ InvalidVoxelIndex, encodeVoxelMortonIndexInteger( 4u, 5u, 6u ) };
        const ImpactPosition point{ Vector3{ 3.0f, 4.0f, 5.0f, 0.0f } };
        const std::vector< EntityInteractionData > twoTargets = { makeTargetElement( SpawnTarget ),
                                                                  makeTargetElement( InvalidEntityId ) };
        // Index order here matches names[] and each case's spawns[] column: none, entities,
        // voxels, positions.
        const ImpactDataArray inputs[] = { none(), entities( twoTargets ),
                                           ImpactDataArray{ VoxelSelection::SignatureCrc, &voxel, 1u },
                                           ImpactDataArray{ ImpactPosition::SignatureCrc, &point, 1u } };
        const char* names[] = { "none", "entities", "voxels", "positions" };
        struct Case
        {
            uint32_t position;
            uint32_t orientation;
            uint32_t spawns[ 4 ];  // per input kind
        };
        // Reading the second row: with the target's place there is nothing to spawn at without
        // input, but one spawn for each of the other kinds. Only the entities input, with its
        // first valid element, can serve the contact position or the target's turn. For the
        // entities column, the second element with InvalidEntityId never adds a spawn, since no
        // row expects 2.
        const Case cases[] = {
            { SpawnPosition_Owner, SpawnOrientation_Owner, { 1u, 1u, 1u, 1u } },
            { SpawnPosition_Target, SpawnOrientation_Owner, { 0u, 1u, 1u, 1u } },
            { SpawnPosition_ContactPosition, SpawnOrientation_Owner, { 0u, 1u, 0u, 0u } },
            { SpawnPosition_Owner, SpawnOrientation_Target, { 0u, 1u, 0u, 0u } },
            { SpawnPosition_Owner, SpawnOrientation_OwnerToTarget, { 1u, 1u, 1u, 1u } },
            { SpawnPosition_Owner, SpawnOrientation_TargetToOwner, { 0u, 1u, 1u, 1u } },
            { SpawnPosition_Owner, SpawnOrientation_Cursor, { 0u, 0u, 0u, 0u } },  // no source data
            { SpawnPosition_Owner, SpawnOrientation_WorldSpaceEast, { 1u, 1u, 1u, 1u } },
        };
        for( const Case& test : cases )
        {
            // A fresh impact is built for each kind, so no state from one input leaks into the
            // next.
            for( uint32_t kind = 0u; kind < 4u; ++kind )
            {
                // ChildProbe counters are static and the spawner list belongs to the fixture, so
                // both are cleared before each run.
                ChildProbe::reset();
                spawner.spawned.clear();
                ImpactBuilder local;
                // The spawn node sits at the root with the probe as its child, to show that
                // children run whether or not anything spawned.
                local.addNode( test::addConfigNode( &local, 0u, SpawnEntityType,
                                                     makeSpawn( test.position, test.orientation ) ),
                               ChildProbe::TypeId );
                const ImpactId id = start( local.finish( 5u, "spawn", false ), SpawnOwner, SpawnTarget );
                EXPECT_EQ( run( id, inputs[ kind ] ), ImpactExecutionState_Running );
                EXPECT_EQ( spawner.spawned.size(), test.spawns[ kind ] )
                    << names[ kind ] << " position " << test.position << " orientation " << test.orientation;
                // The children see the untouched input, including its element count, even for rows
                // that spawn nothing.
                EXPECT_EQ( ChildProbe::runs, 1u );
                EXPECT_EQ( ChildProbe::lastCount, inputs[ kind ].count );
                // Stopping here keeps 32 impacts from piling up in the system across the loops.
                system.stopImpact( id );
            }
        }
    }

    TEST_F( SpawnNodes, TheDescriptionCarriesTheImpactAndItsRules )
    {
        SpawnEntityImpactNodeConfig config = makeSpawn( SpawnPosition_Target, SpawnOrientation_Target );
        config.offset = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };
        config.worldOffsetY = 2.0f;
        config.entityLevelOverride = 7.0f;
        config.adjustTargetPositionHalfHeight = true;
        // With adjustTargetPositionHalfHeight set, the target's 0.5 half height raises the base
        // position.
        positions.halfHeights[ SpawnTarget ] = 0.5f;
        // The target now also carries the quarter turn, which SpawnOrientation_Target hands to the
        // description and which turns the offset.
        positions.place( SpawnTarget, 20.0f, 5.0f, 10.0f, QuarterTurn );
        EntityInteractionData element = makeTargetElement( SpawnTarget );
        element.target.position = Vector3{ 20.0f, 5.0f, 10.0f, 0.0f };
        element.target.orientation = QuarterTurn;
        const ImpactId id = startSpawn( config );
        run( id, entities( { element } ) );
        ASSERT_EQ( spawner.spawned.size(), 1u );
        const EntitySpawnDescription& d = spawner.spawned[ 0 ];
        EXPECT_EQ( d.templateCrc, SummonTemplate );
        // The offset (0, 0, 1) turned a quarter about y is (1, 0, 0), then 2 up; the target raised by 0.5.
        EXPECT_TRUE( near( d.position, Vector3{ 21.0f, 7.5f, 10.0f, 0.0f } ) );
        // With the target's place, the spawned entity's target position is the spawn position
        // itself.
        EXPECT_TRUE( near( d.targetPosition, d.position ) );
        EXPECT_FLOAT_EQ( d.orientation.y, QuarterTurn.y );
        EXPECT_EQ( d.spawnerId, SpawnOwner );
        EXPECT_EQ( d.targetId, SpawnTarget );
        EXPECT_EQ( d.spawnerImpactId, id );
        EXPECT_EQ( d.affiliation, int32_t( Affiliation_Enemy ) );
        // The following fields are not driven by the config: each spawn description here carries
        // these fixed values.
        EXPECT_EQ( d.itemIndex, 0xffffu );
        EXPECT_EQ( d.clusterId, 255u );
        EXPECT_EQ( d.islandId, 255u );
        EXPECT_EQ( d.sceneGroupMask, 1u );
        EXPECT_EQ( d.islandArea, 5u );
        EXPECT_EQ( d.entityPoolId, 0u );
        EXPECT_FLOAT_EQ( d.projectileSpeed, -1.0f );
        // The level comes from entityLevelOverride; without an override the next test gets -1.
        EXPECT_FLOAT_EQ( d.islandLevel, 7.0f );
        // The first entity the recording spawner returns is 100, and the node keeps it as its last
        // spawned entity.
        EXPECT_EQ( spawn_entity_impact_node::getLastSpawnedEntity( system.getImpact( id ), 1u ), 100u );
    }

    // Without input and the owner's rules the target position stays unset (zero), so no parameter is made of it.
    TEST_F( SpawnNodes, OwnerSpawnLeavesTheTargetUnset )
    {
        SpawnEntityImpactNodeConfig config = makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner );
        // With AffiliationSelector_Owner the owner's own affiliation, Player here, is copied into
        // the description.
        config.affiliationSelector = AffiliationSelector_Owner;
        affiliations.affiliations[ SpawnOwner ] = Affiliation_Player;
        const ImpactId id = startSpawn( config );
        run( id, none() );
        ASSERT_EQ( spawner.spawned.size(), 1u );
        EXPECT_TRUE( near( spawner.spawned[ 0 ].targetPosition, Vector3Zero ) );
        EXPECT_EQ( spawner.spawned[ 0 ].targetId, InvalidEntityId );
        EXPECT_EQ( spawner.spawned[ 0 ].affiliation, int32_t( Affiliation_Player ) );
        EXPECT_FLOAT_EQ( spawner.spawned[ 0 ].islandLevel, -1.0f );
    }

    TEST_F( SpawnNodes, WorldSpaceOrientationsTurnByQuarters )
    {
        // Each entry is half the turn about y, because q = (0, sin(a), 0, cos(a)) turns by 2a.
        // Rule 0 turns by 2π, giving w = -1 rather than 1; rules 1 to 3 turn by π/2, π and 3π/2.
        const float angles[] = { Pi, Pi / 4.0f, Pi / 2.0f, 3.0f * Pi / 4.0f };
        for( uint32_t rule = 0u; rule < 4u; ++rule )
        {
            Quaternion q = {};
            ASSERT_TRUE( getWorldSpaceOrientation( &q, SpawnOrientation_WorldSpaceNorth + rule ) );
            EXPECT_FLOAT_EQ( q.x, 0.0f );
            EXPECT_FLOAT_EQ( q.y, std::sin( angles[ rule ] ) );
            EXPECT_FLOAT_EQ( q.z, 0.0f );
            EXPECT_FLOAT_EQ( q.w, std::cos( angles[ rule ] ) );
        }
        Quaternion untouched = {};
        // Cursor is not a world-space rule, so the call returns false and the quaternion is left
        // for the caller.
        EXPECT_FALSE( getWorldSpaceOrientation( &untouched, SpawnOrientation_Cursor ) );
    }

    // Two generator steps per spawn, also with zero ranges; a range of 90 gives yaw offsets in [-45, 45).
    TEST_F( SpawnNodes, EverySpawnTakesTwoGeneratorSteps )
    {
        SpawnEntityImpactNodeConfig config = makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner );
        const ImpactId still = startSpawn( config );
        // Copies the generator before the run; stepping the copy twice must land on the same state
        // as the node's run. This shows each spawn draws exactly two values, even when both ranges
        // are zero.
        MwcRandom expected = mwc;
        run( still, none() );
        expected.nextUint32();
        expected.nextUint32();
        EXPECT_EQ( mwc.getState(), expected.getState() );
        EXPECT_FLOAT_EQ( spawner.spawned[ 0 ].projectileYawAngleOffset, 0.0f );

        ImpactBuilder local;
        // A range of 90 spreads the yaw offset half the range either side of zero. The pitch
        // offset is a fixed value copied through unchanged.
        config.yawAngleRandomRange = 90.0f;
        config.pitchAngleOffset = 10.0f;
        test::addConfigNode( &local, 0u, SpawnEntityType, config );
        const ImpactId spread = start( local.finish( 6u, "spread", false ), SpawnOwner, SpawnTarget );
        float low = 100.0f;
        float high = -100.0f;
        // 400 draws keep all yaws in [-45, 45) and should reach past ±35. The lower bound is
        // inclusive and the upper exclusive, so a draw mapped to the range's start lands exactly
        // on -45.
        for( int repeat = 0; repeat < 400; ++repeat )
        {
            spawner.spawned.clear();
            run( spread, none() );
            const float yaw = spawner.spawned[ 0 ].projectileYawAngleOffset;
            EXPECT_GE( yaw, -45.0f );
            EXPECT_LT( yaw, 45.0f );
            EXPECT_FLOAT_EQ( spawner.spawned[ 0 ].projectilePitchAngleOffset, 10.0f );
            low = std::min( low, yaw );
            high = std::max( high, yaw );
        }
        EXPECT_LT( low, -35.0f );
        EXPECT_GT( high, 35.0f );
    }

    TEST_F( SpawnNodes, SnapToGridPutsTheEntityOnTheVoxelsFoot )
    {
        SpawnEntityImpactNodeConfig config = makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner );
        config.snapToGrid = true;
        config.gridOffset = Vector3{ 0.5f, 0.0f, 0.5f, 0.0f };
        const Quaternion identity = { 0.0f, 0.0f, 0.0f, 1.0f };
        // (10.3, 5.9, 7.8) drops to the voxel corner (10, 5, 7); adding the grid offset (0.5, 0,
        // 0.5) puts it at (10.5, 5, 7.5). y only drops, so the entity stands on the voxel's floor.
        EXPECT_TRUE( near( computeSpawnPosition( config, Vector3{ 10.3f, 5.9f, 7.8f, 0.0f }, identity ),
                           Vector3{ 10.5f, 5.0f, 7.5f, 0.0f } ) );
        // Outside the voxel space nothing is snapped.
        EXPECT_TRUE( near( computeSpawnPosition( config, Vector3{ -3.3f, 5.9f, 7.8f, 0.0f }, identity ),
                           Vector3{ -3.3f, 5.9f, 7.8f, 0.0f } ) );
    }

    // The item's entity spawn infos are the choice when the node names no template.
    TEST_F( SpawnNodes, TemplateFromTheItemInUse )
    {
        // Three entries are entity templates; the equipment entry in between has template 0 and
        // must never be chosen.
        static const ItemSpawnInfo s_infos[] = { { SpawnInfoEntityTypeId, 0x7e910001u, 0u },
                                                 { ItemSpawnInfoType_Equipment, 0u, 1u },
                                                 { SpawnInfoEntityTypeId, 0x7e910002u, 0u },
                                                 { SpawnInfoEntityTypeId, 0x7e910003u, 0u } };
        ServerItemInfo item = {};
        item.spawnInfos = { s_infos, 4u };
        ImpactSourceData source = {};
        source.pItemInfo = &item;
        SpawnEntityImpactNodeConfig config = makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner );
        // A zero template makes the node pick among the item's entity spawn infos instead.
        config.entityTemplate = 0u;
        const ImpactId id = start( describe( SpawnEntityType, config ), SpawnOwner, SpawnTarget, &source, sizeof( source ) );
        std::set< uint32_t > seen;
        // Sixty random picks should reach all three templates. Because the set must equal exactly
        // these three, the equipment entry's zero never comes out.
        for( int repeat = 0; repeat < 60; ++repeat )
        {
            run( id, none() );
            seen.insert( spawner.spawned.back().templateCrc );
        }
        EXPECT_EQ( seen, ( std::set< uint32_t >{ 0x7e910001u, 0x7e910002u, 0x7e910003u } ) );
    }

    TEST_F( SpawnNodes, CursorTurnsTowardsTheCursorAndTargetsThePickedEntity )
    {
        ImpactSourceData source = {};
        // The pick lies at (10, 5, 20), 10 units from the owner along +z, and names entity 33.
        writeImpactSourcePick( &source, ImpactSourcePick{ InvalidVoxelIndex, InvalidVoxelIndex, InvalidVoxelIndex,
                                                          Vector3{ 10.0f, 5.0f, 20.0f, 0.0f }, 33u, true } );
        const ImpactId id = start( describe( SpawnEntityType, makeSpawn( SpawnPosition_Owner, SpawnOrientation_Cursor ) ),
                                   SpawnOwner, SpawnTarget, &source, sizeof( source ) );
        run( id, none() );
        ASSERT_EQ( spawner.spawned.size(), 1u );
        // The picked entity replaces the impact's own target (2) in the description.
        EXPECT_EQ( spawner.spawned[ 0 ].targetId, 33u );
        EXPECT_TRUE( near( spawner.spawned[ 0 ].targetPosition, Vector3{ 10.0f, 5.0f, 20.0f, 0.0f } ) );
        // The cursor lies straight ahead along +z: no turn.
        EXPECT_NEAR( std::fabs( spawner.spawned[ 0 ].orientation.w ), 1.0f, 1e-4f );
    }

    // Stopping the impact removes the last spawned entity, unless it died before.
    TEST_F( SpawnNodes, DespawnOnDestroyRemovesOnlyAnEntityStillThere )
    {
        SpawnEntityImpactNodeConfig config = makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner );
        config.despawnEntityOnDestroy = true;
        const ImpactId first = startSpawn( config );
        run( first, none() );
        run( first, none() );  // two spawns: only the last one (101) is tracked
        system.stopImpact( first );
        ASSERT_EQ( spawner.destroyed.size(), 1u );
        // Only the last tracked entity, 101, is removed, with false as the second member of the
        // pair; the first spawn, 100, stays.
        EXPECT_EQ( spawner.destroyed[ 0 ], ( std::pair< EntityId, bool >{ 101u, false } ) );

        spawner.destroyed.clear();
        ImpactBuilder local;
        test::addConfigNode( &local, 0u, SpawnEntityType, config );
        const ImpactId second = start( local.finish( 7u, "summon", false ), SpawnOwner, SpawnTarget );
        run( second, none() );
        EventHeader* pHeader = nullptr;
        // The second impact spawned 102. Posting and dispatching its destroy event makes the node
        // forget it, so stopping the impact has nothing left to remove.
        ASSERT_TRUE( events.system.postDestroyEvent( &pHeader, "test" ) );
        static_cast< DestroyEventData* >( pHeader->pData )->entityId = 102u;
        events.system.dispatchEvents();
        system.stopImpact( second );
        EXPECT_TRUE( spawner.destroyed.empty() );

        // Without the flag spawned entities stay.
        ImpactBuilder plain;
        // Without despawnEntityOnDestroy the node spawns as before but stopping it removes
        // nothing.
        test::addConfigNode( &plain, 0u, SpawnEntityType, makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner ) );
        const ImpactId kept = start( plain.finish( 8u, "kept", false ), SpawnOwner, SpawnTarget );
        run( kept, none() );
        system.stopImpact( kept );
        EXPECT_TRUE( spawner.destroyed.empty() );
    }

    // An impact rebuilt with more attributes keeps its spawned entity: the old block's release must not remove it,
    // and the destroy events reach the moved state.
    TEST_F( SpawnNodes, ARebuiltImpactKeepsItsSpawnedEntity )
    {
        SpawnEntityImpactNodeConfig config = makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner );
        config.despawnEntityOnDestroy = true;
        const ImpactId id = startSpawn( config );
        run( id, none() );
        // Adding an attribute rebuilds the impact's state. The spawned entity 100 must survive the
        // move: nothing destroyed, and still tracked as the last spawn.
        test::AttributeTree armour{ test::AttributeSpec{ 0x2u, 0x200u, 3.0f } };
        ASSERT_TRUE( system.addAttributesToImpact( id, &armour.description, 1u ) );
        EXPECT_TRUE( spawner.destroyed.empty() );
        EXPECT_EQ( spawn_entity_impact_node::getLastSpawnedEntity( system.getImpact( id ), 1u ), 100u );
        // Stopping after the rebuild removes 100, proving the tracked id moved with the state.
        system.stopImpact( id );
        ASSERT_EQ( spawner.destroyed.size(), 1u );
        EXPECT_EQ( spawner.destroyed[ 0 ].first, 100u );

        // A second rebuilt impact hears of its entity's destruction through the moved handler.
        spawner.destroyed.clear();
        ImpactBuilder local;
        test::addConfigNode( &local, 0u, SpawnEntityType, config );
        const ImpactId second = start( local.finish( 9u, "rebuilt", false ), SpawnOwner, SpawnTarget );
        run( second, none() );
        ASSERT_TRUE( system.addAttributesToImpact( second, &armour.description, 1u ) );
        EventHeader* pHeader = nullptr;
        ASSERT_TRUE( events.system.postDestroyEvent( &pHeader, "test" ) );
        // The rebuilt second impact spawned 101. Its destroy event must reach the moved handler,
        // or stopping would still try to remove 101.
        static_cast< DestroyEventData* >( pHeader->pData )->entityId = 101u;
        events.system.dispatchEvents();
        system.stopImpact( second );
        EXPECT_TRUE( spawner.destroyed.empty() );
    }

    // A refused spawn leaves no entity to remove.
    TEST_F( SpawnNodes, RefusedSpawnIsForgotten )
    {
        SpawnEntityImpactNodeConfig config = makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner );
        config.despawnEntityOnDestroy = true;
        const ImpactId id = startSpawn( config );
        run( id, none() );
        // The first run spawned 100. The refused second spawn replaces the tracked id with
        // InvalidEntityId, so 100 is not removed when the impact stops.
        spawner.refuse = true;
        run( id, none() );
        EXPECT_EQ( spawn_entity_impact_node::getLastSpawnedEntity( system.getImpact( id ), 1u ), InvalidEntityId );
        system.stopImpact( id );
        EXPECT_TRUE( spawner.destroyed.empty() );
    }

    TEST_F( SpawnNodes, MissingOwnerPoseSpawnsNothingAndRunsNoChildren )
    {
        // Without the owner's pose there is no place for SpawnPosition_Owner. The node still
        // reports Running, but unlike the rules in the first test it runs no children either.
        positions.poses.erase( SpawnOwner );
        const ImpactId id = startSpawn( makeSpawn( SpawnPosition_Owner, SpawnOrientation_Owner ) );
        EXPECT_EQ( run( id, none() ), ImpactExecutionState_Running );
        EXPECT_TRUE( spawner.spawned.empty() );
        EXPECT_EQ( ChildProbe::runs, 0u );
    }

    // DespawnEntity names its entity in a destroy event without source; an impact without target names none.
    TEST_F( SpawnNodes, DespawnEntityPostsADestroyEvent )
    {
        test::EventCopies< DestroyEventData > destroys;
        listen( &destroys );
        // Selector 0 names the owner and 1 names entity 9. Selectors 2 and 7 give InvalidEntityId
        // with this impact, which is started with no target. Each of the four runs posts exactly
        // one destroy event.
        for( const auto& [ selector, expected ] : { std::pair< uint32_t, EntityId >{ 0u, SpawnOwner },
                                                    { 1u, EntityId( 9u ) },
                                                    { 2u, InvalidEntityId },
                                                    { 7u, InvalidEntityId } } )
        {
            ImpactBuilder local;
            DespawnEntityImpactNodeConfig config = {};
            config.entitySelector = selector;
            local.addNode( test::addConfigNode( &local, 0u, DespawnEntityType, config ), ChildProbe::TypeId );
            const ImpactId id = start( local.finish( 8u, "despawn", false ), SpawnOwner, InvalidEntityId );
            destroys.events.clear();
            destroys.sources.clear();
            run( id, none() );
            // The listener only sees the posted event after dispatch.
            events.system.dispatchEvents();
            ASSERT_EQ( destroys.events.size(), 1u );
            EXPECT_EQ( destroys.events[ 0 ].entityId, expected );
            // The despawn node's destroy event asks for no loot drop.
            EXPECT_FALSE( destroys.events[ 0 ].dropLoot );
            EXPECT_EQ( destroys.sources[ 0 ], "EVENT_OF_UNKNOWN_SOURCE" );
            system.stopImpact( id );
        }
        stopListening( &destroys );
    }
}  // namespace quor
