/*
 * Tests the entity selection impact nodes. Each test builds an impact whose root is the node under
 * test and whose child is ChildProbe, starts it for an owner and a target, and runs it on a list
 * of entity elements. It then checks the returned state and the targets the probe received on its
 * last run. The fixture's positions and affiliations members answer the queries the nodes make,
 * and tests set them before starting or running. ChildProbe keeps static counters, so looping
 * tests reset it for each case and stop each impact afterwards.
 */
#include "vx_impacts/sources/global/impact_nodes_entity_selection.h"

#include "impact_selection_fixture.h"

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;
        using test::makeTargetElement;

        // Node type ids passed to ImpactBuilder::addNode; each one picks the node implementation
        // under test.
        constexpr uint32_t SelectOwnerType = 0x2279c90eu;
        constexpr uint32_t SelectSpawnerType = 0x5641f864u;
        constexpr uint32_t SelectCreationTargetType = 0x0d6c2409u;
        constexpr uint32_t AffiliationFilterType = 0x0d865330u;
        constexpr uint32_t EntityTypeFilterType = 0x07b2b8a6u;
        constexpr uint32_t FriendFoeFilterType = 0xce310301u;
        constexpr uint32_t OneTargetFilterType = 0x019f2e6bu;
        constexpr uint32_t RandomTargetFilterType = 0xdd10337du;
        constexpr uint32_t CheckEnemiesInRangeType = 0x5daf5584u;
        constexpr uint32_t LockFocusTargetType = 0x676fbb5fu;

        // Owner and target handed to start; SelectedTarget is also the creation target that the
        // creation-target node reports.
        constexpr EntityId SelectingOwner = 1u;
        constexpr EntityId SelectedTarget = 2u;

        // Adds nothing to the selection fixture; it gives these tests their own suite name.
        class EntitySelectionNodes : public test::SelectionNodeFixture
        {
        };

        // Wraps each id in a target element through makeTargetElement and keeps the input order,
        // so a test can state node input as a list of ids.
        std::vector< EntityInteractionData > targets( std::initializer_list< EntityId > ids )
        {
            std::vector< EntityInteractionData > elements;
            for( const EntityId id : ids )
            {
                elements.push_back( makeTargetElement( id ) );
            }
            return elements;
        }
    }  // namespace

    // The one-entity selections: the input passes first; the entity is added unless an element targets it already.
    TEST_F( EntitySelectionNodes, OneEntitySelectionsAddTheirEntityOnce )
    {
        // One row per node and input: node type, impact owner, ids fed in, expected run state, and
        // the ids the probe should receive.
        struct Case
        {
            uint32_t type;
            EntityId owner;
            std::vector< EntityId > input;
            uint32_t state;
            std::vector< EntityId > children;  // of the probe's one run; empty with no run when failed
        };
        // Row three: the input {5} lacks owner 1, so the node appends it and the probe sees {5,
        // 1}. Row two already holds 1, so nothing is added and the order stays {5, 1}. With an
        // invalid owner the select-owner node fails and the probe gets nothing.
        const Case cases[] = {
            { SelectOwnerType, SelectingOwner, {}, ImpactExecutionState_Running, { SelectingOwner } },
            { SelectOwnerType, SelectingOwner, { 5u, SelectingOwner }, ImpactExecutionState_Running, { 5u, SelectingOwner } },
            { SelectOwnerType, SelectingOwner, { 5u }, ImpactExecutionState_Running, { 5u, SelectingOwner } },
            { SelectOwnerType, InvalidEntityId, { 5u }, ImpactExecutionState_Failed, {} },
            // The fixture starts impacts with spawner 9; none of the test impacts below lacks one.
            { SelectSpawnerType, SelectingOwner, { 5u }, ImpactExecutionState_Running, { 5u, 9u } },
            { SelectCreationTargetType, SelectingOwner, { 5u }, ImpactExecutionState_Running, { 5u, SelectedTarget } },
        };
        // Gives the creation target a pose; the creation-target row expects SelectedTarget to be
        // listed, which does not happen for a target without one.
        positions.place( SelectedTarget, 3.0f, 0.0f, 0.0f );
        for( const Case& test : cases )
        {
            // The probe's counters are static, so each row clears them before its own run.
            ChildProbe::reset();
            ImpactBuilder local;
            const uint16_t node = local.addNode( 0u, test.type );
            local.addNode( node, ChildProbe::TypeId );
            // A fresh impact per row, started with the row's owner, so an invalid owner reaches
            // the node.
            const ImpactId id = start( local.finish( 1u, "one", false ), test.owner, SelectedTarget );
            std::vector< EntityInteractionData > elements;
            for( const EntityId entity : test.input )
            {
                elements.push_back( makeTargetElement( entity ) );
            }
            EXPECT_EQ( run( id, entities( elements ) ), test.state ) << test.type;
            EXPECT_EQ( ChildProbe::lastTargets, test.children ) << test.type;
            // Ends each row's impact before the next row starts its own.
            system.stopImpact( id );
        }
    }

    TEST_F( EntitySelectionNodes, SpawnerAndCreationTargetWithoutTheirEntity )
    {
        // A spawner of none is still listed; a creation target without a pose is not.
        ImpactBuilder spawnerImpact;
        spawnerImpact.addNode( spawnerImpact.addNode( 0u, SelectSpawnerType ), ChildProbe::TypeId );
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        // Started directly instead of through start so that the spawner argument can be
        // InvalidEntityId.
        ASSERT_TRUE( system.startImpact( &id, SelectingOwner, SelectedTarget, InvalidEntityId, spawnerImpact.finish( 1u, "s", false ),
                                         impactsystem::InvalidImpactId, 0u, nullptr, 0u ) );
        run( id, none() );
        // The probe receives one element holding InvalidEntityId, not an empty list.
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ InvalidEntityId } );

        ChildProbe::reset();
        const ImpactId targetless = start( describeEmpty( SelectCreationTargetType ), SelectingOwner, SelectedTarget );
        run( targetless, none() );
        // The children still run once, with an empty target list.
        EXPECT_EQ( ChildProbe::runs, 1u );
        EXPECT_TRUE( ChildProbe::lastTargets.empty() );
    }

    // A source block that names a creation target gives that entity with the block's pose.
    TEST_F( EntitySelectionNodes, CreationTargetFromTheSourceBlock )
    {
        // Zero-initialised, so only kind, entity and pose are set; kind marks the block as a
        // creation-target source.
        CreationTargetSourceData block = {};
        block.kind = CreationTargetSourceData::Kind;
        block.entity = 44u;
        block.position = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
        block.orientation = Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f };
        // The block and its size go in as the impact's source data; entity 44 is reported instead
        // of SelectedTarget, which this test never placed.
        const ImpactId id = start( describeEmpty( SelectCreationTargetType ), SelectingOwner, SelectedTarget, &block, sizeof( block ) );
        run( id, none() );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 44u } );
    }

    // An element passes once per equal entry, so the output can be larger than the input.
    TEST_F( EntitySelectionNodes, AffiliationFilterKeepsDuplicates )
    {
        // Entities 10 and 12 are enemies, 11 is a player.
        affiliations.affiliations = { { 10u, Affiliation_Enemy }, { 11u, Affiliation_Player }, { 12u, Affiliation_Enemy } };
        static const int32_t s_entries[] = { Affiliation_Enemy, Affiliation_Enemy };
        AffiliationFilterImpactNodeConfig config = {};
        // Enemy is listed twice, so each enemy element matches twice: the input {10, 11, 12}
        // yields {10, 10, 12, 12}.
        config.affiliations = { s_entries, 2u };
        const ImpactId id = start( describe( AffiliationFilterType, config ), SelectingOwner, SelectedTarget );
        run( id, entities( targets( { 10u, 11u, 12u } ) ) );
        EXPECT_EQ( ChildProbe::lastTargets, ( std::vector< EntityId >{ 10u, 10u, 12u, 12u } ) );
    }

    TEST_F( EntitySelectionNodes, EntityTypeFilterMatchingAndNot )
    {
        // Entity 10 carries the configured template and entity 11 a different one.
        affiliations.templates = { { 10u, 0x7e0000aau }, { 11u, 0x7e0000bbu } };
        for( const bool matching : { true, false } )
        {
            ChildProbe::reset();
            ImpactBuilder local;
            EntityTypeFilterImpactNodeConfig config = {};
            config.templateCRC = 0x7e0000aau;
            // true keeps the element whose template matches, false keeps the one whose template
            // differs.
            config.selectMatching = matching;
            local.addNode( test::addConfigNode( &local, 0u, EntityTypeFilterType, config ), ChildProbe::TypeId );
            const ImpactId id = start( local.finish( 1u, "type", false ), SelectingOwner, SelectedTarget );
            run( id, entities( targets( { 10u, 11u } ) ) );
            EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ matching ? EntityId( 10u ) : EntityId( 11u ) } );
        }
    }

    // The owner's affiliation is taken when the impact is made: Foe keeps neutral targets of a player's impact.
    TEST_F( EntitySelectionNodes, FriendFoeFilterFreezesTheOwnersAffiliation )
    {
        // The owner is a player at the moment the impact starts.
        affiliations.affiliations = { { SelectingOwner, Affiliation_Player },
                                      { 10u, Affiliation_Player },
                                      { 11u, Affiliation_Neutral },
                                      { 12u, Affiliation_Enemy } };
        FriendFoeFilterImpactNodeConfig config = {};
        config.selectType = SelectType_Foe;
        const ImpactId id = start( describe( FriendFoeFilterType, config ), SelectingOwner, SelectedTarget );
        // Making the owner an enemy after start must not change the outcome: the filter still
        // judges from the player side, so Foe drops player 10 and keeps neutral 11 and enemy 12.
        affiliations.affiliations[ SelectingOwner ] = Affiliation_Enemy;
        run( id, entities( targets( { 10u, 11u, 12u } ) ) );
        EXPECT_EQ( ChildProbe::lastTargets, ( std::vector< EntityId >{ 11u, 12u } ) );
    }

    TEST_F( EntitySelectionNodes, OneAndRandomTargetFilters )
    {
        // Of the input {7, 8}, only the first element is kept.
        const ImpactId one = start( describeEmpty( OneTargetFilterType ), SelectingOwner, SelectedTarget );
        run( one, entities( targets( { 7u, 8u } ) ) );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 7u } );

        // The choice is the twister seeded with the first id times the count: the same for the same list.
        ImpactBuilder local;
        local.addNode( local.addNode( 0u, RandomTargetFilterType ), ChildProbe::TypeId );
        const ImpactId random = start( local.finish( 2u, "random", false ), SelectingOwner, SelectedTarget );
        const std::vector< EntityInteractionData > list = targets( { 30u, 31u, 32u, 33u, 34u } );
        // Rebuilds the node's pick: the seed is 30 × 5 = 150, and the index from 0 to 4 is added
        // to 30 because the ids are consecutive.
        MersenneTwister expected;
        expected.seed( 30u * 5u );
        const EntityId chosen = EntityId( 30u + expected.nextIntInRange( 0u, 4u ) );
        // Three runs on the same list must give the same pick, so the result depends on the list
        // and not on earlier runs.
        for( int repeat = 0; repeat < 3; ++repeat )
        {
            run( random, entities( list ) );
            EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ chosen } );
        }
        // An empty list leaves the probe with an empty list.
        run( random, entities( {} ) );
        EXPECT_TRUE( ChildProbe::lastTargets.empty() );
    }

    // Fires on each crossing of the threshold, not while the count stays past it.
    TEST_F( EntitySelectionNodes, CheckEnemiesInRangeFiresOnCrossings )
    {
        // counts are the enemy counts reported on successive runs; firedAfter holds the probe's
        // total runs expected after each step.
        struct Case
        {
            bool inverse;
            bool ignoreFirst;
            std::vector< uint8_t > counts;
            std::vector< uint32_t > firedAfter;  // probe runs after each count
        };
        // Threshold 3. Row one fires when 2 rises to 3 and when 2 rises to 4, but not on the
        // repeated 3 or the drop to 2. With inverse the node fires on falling below 3, as 4 to 1.
        // An initial 0 is already below 3, so it does not count as a crossing. ignoreFirst makes
        // the first run fire whenever the condition holds, as inverse with 0 shows.
        const Case cases[] = {
            { false, false, { 2u, 3u, 3u, 2u, 4u }, { 0u, 1u, 1u, 1u, 2u } },
            { false, true, { 5u, 5u, 2u, 3u }, { 1u, 1u, 1u, 2u } },
            { false, false, { 5u }, { 1u } },  // from a previous count of 0
            { true, false, { 0u, 4u, 1u }, { 0u, 0u, 1u } },
            { true, true, { 0u }, { 1u } },
        };
        // The enemy query is made around this target's position.
        positions.place( SelectedTarget, 0.0f, 0.0f, 0.0f );
        for( const Case& test : cases )
        {
            ChildProbe::reset();
            ImpactBuilder local;
            CheckEnemiesInRangeImpactNodeConfig config = {};
            // Three enemies within range 6; the range is checked afterwards as the radius the
            // query received.
            config.numberOfEnemies = 3u;
            config.range = 6.0f;
            config.inverse = test.inverse;
            config.ignoreFirstPreviousValue = test.ignoreFirst;
            local.addNode( test::addConfigNode( &local, 0u, CheckEnemiesInRangeType, config ), ChildProbe::TypeId );
            const ImpactId id = start( local.finish( 3u, "enemies", false ), SelectingOwner, SelectedTarget );
            for( uint64_t index = 0u; index < test.counts.size(); ++index )
            {
                // The count the fixture reports to the node's next enemy query.
                positions.enemyCount = test.counts[ index ];
                run( id, entities( targets( { SelectedTarget } ) ) );
                EXPECT_EQ( ChildProbe::runs, test.firedAfter[ index ] ) << "case step " << index;
            }
            // The configured range reaches the query unchanged as its radius.
            EXPECT_FLOAT_EQ( positions.lastEnemyRadius, 6.0f );
            system.stopImpact( id );
        }
    }

    // Two input elements make the node fail outright, and the probe never runs.
    TEST_F( EntitySelectionNodes, CheckEnemiesInRangeNeedsExactlyOneTarget )
    {
        CheckEnemiesInRangeImpactNodeConfig config = {};
        config.numberOfEnemies = 1u;
        const ImpactId id = start( describe( CheckEnemiesInRangeType, config ), SelectingOwner, SelectedTarget );
        EXPECT_EQ( run( id, entities( targets( { 3u, 4u } ) ) ), ImpactExecutionState_Failed );
        EXPECT_EQ( ChildProbe::runs, 0u );
    }

    TEST_F( EntitySelectionNodes, LockFocusTargetPostsForTargetableEntitiesOnly )
    {
        test::EventCopies< LockFocusTargetEventData > locks;
        listen( &locks );
        // Only 21 is targetable, so one lock event is expected while both elements still go to the
        // child.
        positions.targetable = { 21u };
        const ImpactId id = start( describeEmpty( LockFocusTargetType ), SelectingOwner, SelectedTarget );
        run( id, entities( targets( { 20u, 21u } ) ) );
        // Posted events reach the listener only when dispatched, so the copies are checked after
        // this call.
        events.system.dispatchEvents();
        ASSERT_EQ( locks.events.size(), 1u );
        EXPECT_EQ( locks.events[ 0 ].playerEntityId, SelectingOwner );
        EXPECT_EQ( locks.events[ 0 ].focusTargetId, 21u );
        // The event's source is the node's name.
        EXPECT_EQ( locks.sources[ 0 ], "LockFocusTargetImpactNode" );
        EXPECT_EQ( ChildProbe::lastTargets, ( std::vector< EntityId >{ 20u, 21u } ) );
        stopListening( &locks );
    }
}  // namespace quor
