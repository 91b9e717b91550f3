/*
 * Tests the selection nodes that query a live collision system: selecting by shape, selecting
 * along a segment and filtering by line of sight. The fixture creates a CollSystem on the base
 * fixture's allocator, event system and positions, and hands it to the node context. It destroys
 * the CollSystem before the base teardown. Bodies are placed and then settled by two transform
 * passes before a node runs, so queries see colliders where their entities stand. Results are read
 * from ChildProbe::lastTargets, the targets the node passed on.
 */
#include "vx_impacts/sources/global/impact_nodes_entity_selection.h"

#include "impact_selection_fixture.h"

#include "collision/sources/global/coll_system.h"

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;
        using test::makeTargetElement;

        constexpr uint32_t SelectShapeType = 0x69fb624au;
        constexpr uint32_t SelectAlongSegmentType = 0xdd24496du;
        constexpr uint32_t LineOfSightFilterType = 0xa94aa3aeu;

        constexpr EntityId ShapeOwner = 1u;

        // isA says what the sphere is, and checkAgainst says which kinds it looks for. Bodies use
        // the first and query shapes the second.
        SphereColliderData makeSphere( float radius, uint32_t isA, uint32_t checkAgainst )
        {
            SphereColliderData sphere = {};
            sphere.type = SphereColliderData::SignatureCrc;
            sphere.flags.isA = isA;
            sphere.flags.checkAgainst = checkAgainst;
            sphere.radius = radius;
            return sphere;
        }

        // Entities with a body collider (flag 0x40) in the island's collision system.
        class CollisionSelectionNodes : public test::SelectionNodeFixture
        {
          protected:
            CollSystem collision;

            void SetUp() override
            {
                test::SelectionNodeFixture::SetUp();
                // construct precedes create, and create must succeed before any collider can be
                // added.
                collision.construct();
                ASSERT_TRUE( collision.create( &allocator, &events.system, &positions, nullptr ) );
                context.pCollSystem = &collision;
            }
            void TearDown() override
            {
                collision.destroy();
                test::SelectionNodeFixture::TearDown();
            }
            void addBody( EntityId id, float x, float y, float z )
            {
                positions.place( id, x, y, z );
                // Every body is a 0.5 radius sphere marked as an entity collider that checks
                // against nothing.
                ASSERT_NE( collision.addSphereCollider( makeSphere( 0.5f, EntityColliderFlag, 0u ), id ), PoolHandleNone );
                settle();
            }
            // A new collider sweeps from the origin to its owner until a transform pass has seen it stand there.
            void settle()
            {
                collision.updateColliderTransforms( ++frame );
                collision.updateColliderTransforms( ++frame );
            }
            // Each settle advances the frame twice, so every transform pass sees a new frame
            // number.
            uint32_t frame = 100u;
        };
    }  // namespace

    // Overlapping colliders list an entity once per collider, and an input element naming it once more.
    TEST_F( CollisionSelectionNodes, SelectShapeKeepsDuplicates )
    {
        // Body 5 is 1 away from the owner and inside both query spheres; body 6 is 20 away and
        // outside both.
        addBody( ShapeOwner, 10.0f, 0.0f, 10.0f );
        addBody( 5u, 11.0f, 0.0f, 10.0f );
        addBody( 6u, 30.0f, 0.0f, 10.0f );
        SphereColliderData spheres[ 2 ] = { makeSphere( 2.0f, 0u, EntityColliderFlag ),
                                            makeSphere( 3.0f, 0u, EntityColliderFlag ) };
        // Byte offsets of each sphere in the list, which holds two SphereColliderData back to
        // back.
        uint32_t offsets[ 2 ] = { 0u, uint32_t( sizeof( SphereColliderData ) ) };
        SelectShapeImpactNodeConfig config = {};
        config.collider.list = { spheres, 2u };
        config.collider.offsets = { offsets, 2u };
        const ImpactId id = start( describe( SelectShapeType, config ), ShapeOwner, InvalidEntityId );
        run( id, entities( { makeTargetElement( 5u ), makeTargetElement( 6u ) } ) );
        // 5 is listed once for each of the two spheres and once more from the input; 6 enters only
        // as an input element.
        EXPECT_EQ( ChildProbe::lastTargets, ( std::vector< EntityId >{ 5u, 5u, 5u, 6u } ) );
    }

    // From the owner along its forward axis, or to each target: what lies between, never the owner or that target.
    TEST_F( CollisionSelectionNodes, SelectAlongSegmentTakesWhatLiesBetween )
    {
        addBody( ShapeOwner, 0.0f, 0.0f, 0.0f );
        addBody( 5u, 0.0f, 0.0f, 4.0f );
        addBody( 6u, 0.0f, 0.0f, 8.0f );
        addBody( 7u, 6.0f, 0.0f, 0.0f );
        SelectAlongSegmentImpactNodeConfig config = {};
        // A segment of 6 from the owner along its forward axis reaches body 5 at z 4 but not body
        // 6 at z 8.
        config.colliderData.length = 6.0f;
        const ImpactDescription* pDescription = describe( SelectAlongSegmentType, config );
        run( start( pDescription, ShapeOwner, InvalidEntityId ), none() );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 5u } );

        run( start( pDescription, ShapeOwner, InvalidEntityId ),
             entities( { makeTargetElement( 6u ), makeTargetElement( 7u ) } ) );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 5u } );

        // Without a pose for the owner the segment has no start, and the node fails.
        positions.poses.erase( ShapeOwner );
        EXPECT_EQ( run( start( pDescription, ShapeOwner, InvalidEntityId ), none() ), ImpactExecutionState_Failed );
    }

    // A target behind a body is out of sight; one in the open is seen.
    TEST_F( CollisionSelectionNodes, LineOfSightFilterKeepsTargetsInTheOpen )
    {
        positions.place( ShapeOwner, 0.0f, 0.0f, 0.0f );
        // A line-of-sight blocker of radius 1 at (0, 1, 5), settled with the others.
        ASSERT_NE( collision.addSphereCollider( makeSphere( 1.0f, LineOfSightCollisionMask, 0u ), 40u ), PoolHandleNone );
        positions.place( 40u, 0.0f, 1.0f, 5.0f );
        settle();
        LineOfSightFilterImpactNodeConfig config = {};
        // The ray starts 1 above the owner. Toward (0, 0, 10) it passes about 0.5 from the
        // blocker's center and is stopped, while the line toward (10, 0, 0) is clear.
        config.sourcePositionOffset = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
        const ImpactId id = start( describe( LineOfSightFilterType, config ), ShapeOwner, InvalidEntityId );
        EntityInteractionData hidden = makeTargetElement( 8u );
        hidden.target.position = Vector3{ 0.0f, 0.0f, 10.0f, 0.0f };
        EntityInteractionData open = makeTargetElement( 9u );
        open.target.position = Vector3{ 10.0f, 0.0f, 0.0f, 0.0f };
        run( id, entities( { hidden, open } ) );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 9u } );
    }
}  // namespace quor
