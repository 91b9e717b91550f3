#include "camera/sources/global/follow_controller.h"

#include "camera/tests/box_world_probe.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        Vector3 point( float x, float y, float z )
        {
            return Vector3{ x, y, z, 0.0f };
        }

        float distanceBetween( const Vector3& a, const Vector3& b )
        {
            return std::sqrt( ( a.x - b.x ) * ( a.x - b.x ) + ( a.y - b.y ) * ( a.y - b.y ) +
                              ( a.z - b.z ) * ( a.z - b.z ) );
        }

        // A controller on the test allocator, destroyed with the fixture.
        struct ControllerFixture
        {
            test::RecordingAllocator allocator;
            test::BoxWorldProbe world;
            FollowController* pController;

            explicit ControllerFixture( bool withProbe, const Vector3& camera = point( -4.0f, 0.0f, 0.0f ),
                                        const Vector3& target = point( 0.0f, 0.0f, 0.0f ) )
                : pController( FollowController::create( &allocator ) )
            {
                EXPECT_TRUE( pController->initialize( &allocator, withProbe ? &world : nullptr, camera, target ) );
            }
            ~ControllerFixture() { pController->destroy( &allocator ); }
        };

        FollowControllerSettings getDefaultSettings()
        {
            return FollowControllerSettings{ 0.0f,        2.0f,        0.0f, 0.0f, 5.0f, 1.0f,          2.0f,
                                             0.99989998f, 0.99989998f, 0.5f, 0.0f, 0u,   { 0u, 0u, 0u } };
        }
    }  // namespace

    TEST( FollowController, DefaultsSettingsAndItsMemory )
    {
        test::RecordingAllocator allocator;
        FollowController* pController = FollowController::create( &allocator );
        ASSERT_NE( nullptr, pController );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        EXPECT_EQ( "new:FollowController", allocator.allocations[ 0 ].name );
        EXPECT_EQ( 272u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( 2.0f, pController->heightOffset );
        EXPECT_EQ( 5.0f, pController->maxDistance );
        EXPECT_EQ( 1.0f, pController->minDistance );
        EXPECT_EQ( 0.99989998f, pController->followSmoothing );
        EXPECT_EQ( 0.5f, pController->probeRadius );
        EXPECT_EQ( 7.5000005f, pController->yawRate );
        EXPECT_EQ( 10.0f, pController->heightRate );
        EXPECT_EQ( 0.1f, pController->turnShortening );

        EXPECT_TRUE(
            pController->initialize( &allocator, nullptr, point( 1.0f, 2.0f, 3.0f ), point( 0.0f, 1.0f, 0.0f ) ) );
        ASSERT_EQ( 2u, allocator.allocations.size() );
        EXPECT_EQ( 1024u, allocator.allocations[ 1 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 1 ].alignment );
        EXPECT_NE( 0u, allocator.allocations[ 1 ].flags & AllocationFlag_Zero );
        EXPECT_EQ( 1000.0f, pController->currentDistance );
        EXPECT_EQ( 3.0f, pController->cameraPosition.z );
        EXPECT_EQ( 3.0f, pController->lookReference.z );
        EXPECT_EQ( 1.0f, pController->anchor.y );
        EXPECT_TRUE( pController->trail.isEmpty() );

        FollowControllerSettings settings = getDefaultSettings();
        settings.backOffset = 1.5f;
        settings.maxDistance = 6.0f;
        settings.inputDisabled = 1u;
        pController->setSettings( settings );
        EXPECT_EQ( 7.5f, pController->maxDistance );  // plus the back offset
        EXPECT_TRUE( pController->inputDisabled );

        pController->destroy( &allocator );
        EXPECT_EQ( 0u, allocator.getLiveCount() );

        // Without memory for the trail the controller is not initialised, and an update does nothing.
        test::RecordingAllocator failing;
        failing.failAfter = 1;
        FollowController* pStarved = FollowController::create( &failing );
        ASSERT_NE( nullptr, pStarved );
        EXPECT_FALSE( pStarved->initialize( &failing, nullptr, point( 1.0f, 0.0f, 0.0f ), point( 0.0f, 0.0f, 0.0f ) ) );
        pStarved->update( 0.1f,
                          FollowControllerInput{ point( 3.0f, 0.0f, 0.0f ), point( 0.0f, 0.0f, 0.0f ), 0.0f, 0.0f } );
        EXPECT_EQ( 0.0f, pStarved->cameraPosition.x );
        EXPECT_TRUE( pStarved->trail.isEmpty() );
        pStarved->destroy( &failing );
        EXPECT_EQ( 0u, failing.getLiveCount() );
    }

    TEST( FollowController, TheCameraStartsShortOfAWallBetweenItAndTheTarget )
    {
        ControllerFixture fixture( true );
        fixture.world.addBox( -3.0f, -10.0f, -10.0f, -2.0f, 10.0f, 10.0f );
        fixture.pController->reset( point( -4.0f, 0.0f, 0.0f ), point( 0.0f, 0.0f, 0.0f ) );
        EXPECT_FLOAT_EQ( -1.99f, fixture.pController->cameraPosition.x );
        EXPECT_FLOAT_EQ( -1.99f, fixture.pController->lookReference.x );
        EXPECT_EQ( 0.0f, fixture.pController->anchor.x );
    }

    TEST( FollowController, TheTrailRecordsMovesAndKeepsTheNewest32 )
    {
        ControllerFixture fixture( false );
        FollowController& controller = *fixture.pController;
        controller.recordTrailPoint( point( 0.0f, 1.0f, 0.0f ) );
        controller.recordTrailPoint( point( 0.0f, 7.0f, 0.0f ) );      // standing still (height does not count)
        controller.recordTrailPoint( point( 0.006f, 1.0f, 0.008f ) );  // 0.01 away
        EXPECT_EQ( 1u, controller.trail.getCount() );
        // Without a probe: 5.5 above the target, the ceiling 25 above it.
        EXPECT_EQ( 6.5f, controller.trail.getNewest().point.y );
        EXPECT_EQ( 26.0f, controller.trail.getNewest().ceiling );
        controller.recordTrailPoint( point( 0.02f, 1.0f, 0.0f ) );
        EXPECT_EQ( 2u, controller.trail.getCount() );

        for( uint32_t step = 2u; step < 70u; ++step )
        {
            controller.recordTrailPoint( point( float( step ), 0.0f, 0.0f ) );
            EXPECT_LE( controller.trail.getCount(), 32u );
            EXPECT_LT( controller.trail.tail, 64u );
        }
        ASSERT_EQ( 32u, controller.trail.getCount() );
        EXPECT_EQ( 38.0f, controller.trail.get( 0u ).point.x );
        EXPECT_EQ( 69.0f, controller.trail.getNewest().point.x );

        controller.reset( point( -4.0f, 0.0f, 0.0f ), point( 0.0f, 0.0f, 0.0f ) );
        EXPECT_TRUE( controller.trail.isEmpty() );
    }

    TEST( FollowController, TheTrailProbesTheCeilingAboveTheTarget )
    {
        struct Case
        {
            float probeRadius;
            float pointY;
            float ceiling;
        };
        // A ceiling slab from 4 to 5 above a target at 0. Its hit lies at 4: the sphere's centre goes to 3.5.
        const Case cases[] = {
            { 0.5f, 3.5f, 23.0f },  // only touching: not moved, the ceiling 20 above the probe's floor
            { 0.6f, 3.4f, 3.4f },   // pushed down out of the slab: the pushed centre is point and ceiling
        };
        for( const Case& entry : cases )
        {
            ControllerFixture fixture( true, point( -4.0f, 0.0f, 0.0f ), point( 0.0f, 0.0f, 0.0f ) );
            fixture.world.addBox( -2.0f, 4.0f, -2.0f, 2.0f, 5.0f, 2.0f );
            fixture.pController->probeRadius = entry.probeRadius;
            fixture.pController->recordTrailPoint( point( 0.5f, 0.0f, 0.0f ) );
            ASSERT_EQ( 1u, fixture.pController->trail.getCount() );
            EXPECT_FLOAT_EQ( entry.pointY, fixture.pController->trail.getNewest().point.y ) << entry.probeRadius;
            EXPECT_FLOAT_EQ( entry.ceiling, fixture.pController->trail.getNewest().ceiling ) << entry.probeRadius;
            EXPECT_EQ( 0.5f, fixture.pController->trail.getNewest().point.x );
        }
    }

    TEST( FollowController, HeightForDistanceNeverGoesBelowTheMinimumTerm )
    {
        ControllerFixture fixture( false );
        const float cases[][ 2 ] = {
            { 5.0f, 2.0f }, { 2.0f, 0.5375f }, { 1.0f, 0.5375f }, { 0.0f, 0.5375f }, { 3.0f, 1.025f } };
        for( const auto& entry : cases )
        {
            EXPECT_FLOAT_EQ( entry[ 1 ], fixture.pController->heightForDistance( entry[ 0 ] ) ) << entry[ 0 ];
        }
        // Equal min and max distances leave nothing to interpolate: the full height, not a division by zero.
        fixture.pController->minDistance = 5.0f;
        EXPECT_EQ( 2.0f, fixture.pController->heightForDistance( 7.0f ) );
    }

    TEST( FollowController, TurningShortensTheDistanceAndRaisingScalesWithIt )
    {
        struct Case
        {
            float yawInput;
            float heightInput;
            float timeStep;
            bool inputDisabled;
            float horizontalDistance;
            float yaw;  // of the camera around the anchor
            float height;
        };
        const Case cases[] = {
            // A full turn input for one second: 7.5 radians less, 0.75 shorter.
            { 1.0f, 0.0f, 1.0f, false, 4.25f, -7.5f, 2.0f },
            { -1.0f, 0.0f, 1.0f, false, 4.25f, 7.5f, 2.0f },
            // Raising for a tenth of a second at the full distance: 10 x 0.1 x 1.
            { 0.0f, 1.0f, 0.1f, false, 5.0f, 0.0f, 3.0f },
            // Ignored while the input is disabled.
            { 1.0f, 1.0f, 1.0f, true, 5.0f, 0.0f, 2.0f },
        };
        for( const Case& entry : cases )
        {
            ControllerFixture fixture( false );
            FollowController& controller = *fixture.pController;
            controller.inputDisabled = entry.inputDisabled;
            controller.anchor = point( 0.0f, 0.0f, 0.0f );
            controller.cameraPosition = point( 5.0f, 0.0f, 0.0f );
            controller.lookReference = point( 7.0f, 0.0f, 0.0f );  // on the camera's side of the anchor
            controller.lastTargetPosition = point( 0.0f, 0.0f, 0.0f );
            controller.currentDistance = 5.0f;
            controller.followTarget( entry.timeStep, point( 0.0f, 0.0f, 0.0f ), entry.yawInput, entry.heightInput );

            const Vector3& camera = controller.cameraPosition;
            EXPECT_NEAR( entry.horizontalDistance, std::hypot( camera.x, camera.z ), 1e-5f ) << entry.yawInput;
            EXPECT_NEAR( std::cos( entry.yaw ) * entry.horizontalDistance, camera.x, 1e-4f ) << entry.yawInput;
            EXPECT_NEAR( std::sin( entry.yaw ) * entry.horizontalDistance, camera.z, 1e-4f ) << entry.yawInput;
            EXPECT_NEAR( entry.height, camera.y, 1e-5f ) << entry.yawInput;
            EXPECT_NEAR( distanceBetween( camera, controller.anchor ), controller.currentDistance, 1e-5f );
            // Turning takes the look reference along.
            const bool turned = entry.yawInput != 0.0f && !entry.inputDisabled;
            EXPECT_EQ( turned, controller.lookReference.x == camera.x && controller.lookReference.z == camera.z );
        }
    }

    TEST( FollowController, LowTrailCeilingsPullTheCameraDown )
    {
        ControllerFixture fixture( false );
        FollowController& controller = *fixture.pController;
        // Two entries under a ceiling at 1.5, right below the candidate; one too low to count (not above the
        // target + 1), one above the candidate.
        controller.trail.clear();
        controller.trail.push( TrailEntry{ point( 5.0f, 1.0f, 0.0f ), 1.5f, 0u, {} } );
        controller.trail.push( TrailEntry{ point( 5.0f, 1.0f, 0.0f ), 1.5f, 0u, {} } );
        controller.trail.push( TrailEntry{ point( 5.0f, 0.5f, 0.0f ), 0.5f, 0u, {} } );
        controller.trail.push( TrailEntry{ point( 5.0f, 9.0f, 0.0f ), 9.0f, 0u, {} } );
        // Weights 1 and 1 plus 0.2: (2 x (1.5 - 2)) / 2.2.
        EXPECT_FLOAT_EQ( -1.0f / 2.2f, controller.trailCeilingHeight( point( 5.0f, 2.0f, 0.0f ), 0.0f ) );
        // Two units off sideways the weight is 2^-0.5.
        const float w = std::exp2( -0.5f );
        EXPECT_FLOAT_EQ( 2.0f * w * -0.5f / ( 0.2f + 2.0f * w ),
                         controller.trailCeilingHeight( point( 5.0f, 2.0f, 2.0f ), 0.0f ) );
        EXPECT_EQ( 0.0f, controller.trailCeilingHeight( point( 5.0f, 1.4f, 0.0f ), 0.0f ) );
    }

    TEST( FollowController, AWallPullsTheCameraInButNotCloserThanTheMinimum )
    {
        struct Case
        {
            float wallX;
            float expectedX;
        };
        const Case cases[] = {
            { 3.0f, 2.5f },   // the hit distance less the probe radius
            { 1.2f, 1.0f },   // never closer than the min distance
            { 20.0f, 5.0f },  // out of reach: the desired point
        };
        for( const Case& entry : cases )
        {
            ControllerFixture fixture( true );
            fixture.world.addBox( entry.wallX, -10.0f, -10.0f, entry.wallX + 1.0f, 10.0f, 10.0f );
            fixture.pController->anchor = point( 0.0f, 0.0f, 0.0f );
            const Vector3 result = fixture.pController->keepClearOfWorld( point( 5.0f, 0.0f, 0.0f ) );
            EXPECT_FLOAT_EQ( entry.expectedX, result.x ) << entry.wallX;
            EXPECT_EQ( 0.0f, result.z );
        }

        // A wall beside the line is found by the side probes.
        ControllerFixture side( true );
        side.world.addBox( 3.0f, -10.0f, 1.0f, 4.0f, 10.0f, 2.0f );
        side.pController->anchor = point( 0.0f, 0.0f, 0.0f );
        const Vector3 result = side.pController->keepClearOfWorld( point( 5.0f, 0.0f, 0.0f ) );
        // The probe to (5, 0, 2.5) enters the box at z = 1.5 x 1 / 2.5 ... at x = 3: |(3, 0, 1.5)|.
        EXPECT_FLOAT_EQ( std::sqrt( 9.0f + 1.5f * 1.5f ), result.x );
    }

    TEST( FollowController, WithoutAProbeEveryProbeIsFree )
    {
        ControllerFixture fixture( false );
        FollowController& controller = *fixture.pController;
        EXPECT_FLOAT_EQ( 5.0f, controller.probeDistance( point( 0.0f, 0.0f, 0.0f ), point( 3.0f, 4.0f, 0.0f ) ) );
        EXPECT_TRUE( controller.hasLineOfSight( point( 0.0f, 0.0f, 0.0f ), point( 9.0f, 0.0f, 0.0f ), true ) );
        EXPECT_TRUE( controller.isVisibleFrom( point( 0.0f, 0.0f, 0.0f ), point( 9.0f, 0.0f, 0.0f ) ) );
        EXPECT_EQ( 0.0f, controller.computeAvoidanceYaw( point( 0.0f, 0.0f, 0.0f ), point( 4.0f, 0.0f, 0.0f ), 0.1f ) );
        WorldProbeHit hit{};
        EXPECT_FALSE( controller.probeBeyond( hit, point( 0.0f, 0.0f, 0.0f ), point( 1.0f, 0.0f, 0.0f ) ) );
        const Vector3 kept =
            controller.adjustCameraPosition( point( 0.0f, 0.0f, 0.0f ), point( 3.0f, 0.0f, 0.0f ), 0.1f );
        EXPECT_EQ( 3.0f, kept.x );
    }

    TEST( FollowController, ProbesMeasureTheFreeDistanceAndThickSight )
    {
        ControllerFixture fixture( true );
        fixture.world.addBox( 3.0f, -10.0f, -10.0f, 4.0f, 10.0f, 10.0f );
        FollowController& controller = *fixture.pController;
        EXPECT_FLOAT_EQ( 3.0f, controller.probeDistance( point( 0.0f, 0.0f, 0.0f ), point( 5.0f, 0.0f, 0.0f ) ) );
        EXPECT_EQ( -1.0f, controller.lastHitNormal.x );
        // The probe reaches a probe radius beyond the target point: a wall within it gives its own distance.
        EXPECT_FLOAT_EQ( 3.0f, controller.probeDistance( point( 0.0f, 0.0f, 0.0f ), point( 2.8f, 0.0f, 0.0f ) ) );
        EXPECT_FLOAT_EQ( 2.4f, controller.probeDistance( point( 0.0f, 0.0f, 0.0f ), point( 2.4f, 0.0f, 0.0f ) ) );
        EXPECT_FALSE( controller.isVisibleFrom( point( 0.0f, 0.0f, 0.0f ), point( 5.0f, 0.0f, 0.0f ) ) );
        EXPECT_TRUE( controller.isVisibleFrom( point( 0.0f, 0.0f, 0.0f ), point( 2.0f, 0.0f, 0.0f ) ) );
        WorldProbeHit hit{};
        EXPECT_TRUE( controller.probeBeyond( hit, point( 0.0f, 0.0f, 0.0f ), point( 2.5f, 0.0f, 0.0f ) ) );
        EXPECT_FALSE( controller.probeBeyond( hit, point( 0.0f, 0.0f, 0.0f ), point( 1.9f, 0.0f, 0.0f ) ) );

        // A post half a unit beside a clear line (on the lower segment at 120 degrees) blocks only the thick sight.
        test::BoxWorldProbe post;
        post.addBox( 2.0f, -0.3f, 0.4f, 2.2f, -0.2f, 0.5f );
        controller.pProbe = &post;
        EXPECT_TRUE( controller.hasLineOfSight( point( 0.0f, 0.0f, 0.0f ), point( 4.0f, 0.0f, 0.0f ), false ) );
        EXPECT_FALSE( controller.hasLineOfSight( point( 0.0f, 0.0f, 0.0f ), point( 4.0f, 0.0f, 0.0f ), true ) );
        controller.pProbe = &fixture.world;
    }

    TEST( FollowController, AHiddenLookReferenceSnapsToTheCameraAfterHalfASecond )
    {
        ControllerFixture fixture( true, point( -10.0f, 0.0f, 0.0f ) );
        FollowController& controller = *fixture.pController;
        FollowControllerSettings settings = getDefaultSettings();
        settings.heightOffset = 0.0f;
        settings.followSmoothing = 1.0f;
        settings.lookSmoothing = 0.0f;  // the look reference stays unless it snaps
        controller.setSettings( settings );
        // A wall between the camera (5 out) and the look reference (10 out).
        fixture.world.addBox( -8.0f, -20.0f, -20.0f, -7.0f, 20.0f, 20.0f );
        const FollowControllerInput input{ point( 0.0f, 0.0f, 0.0f ), point( 0.0f, 0.0f, 0.0f ), 0.0f, 0.0f };

        controller.update( 0.3f, input );
        EXPECT_FLOAT_EQ( -5.0f, controller.cameraPosition.x );
        EXPECT_FLOAT_EQ( 0.3f, controller.lookBlockedTime );
        EXPECT_EQ( -10.0f, controller.lookReference.x );
        controller.update( 0.3f, input );
        EXPECT_FLOAT_EQ( 0.6f, controller.lookBlockedTime );
        EXPECT_FLOAT_EQ( controller.cameraPosition.x, controller.lookReference.x );
        // In sight again: the blocked time starts over.
        controller.update( 0.3f, input );
        EXPECT_EQ( 0.0f, controller.lookBlockedTime );
    }

    TEST( FollowController, OutputsAreSmoothedAndTheLookFollowerIsSpeedLimited )
    {
        ControllerFixture fixture( false, point( -4.0f, 2.0f, 0.0f ) );
        FollowController& controller = *fixture.pController;
        const FollowControllerInput input{ point( 0.0f, 0.0f, 0.0f ), point( 10.0f, 0.0f, 0.0f ), 0.0f, 0.0f };
        controller.update( 0.5f, input );
        EXPECT_FLOAT_EQ( 1.0f, controller.lookFollower.x );  // 2 units per second
        // 1 - (1 - 0.9999)^0.5 of the way.
        EXPECT_NEAR( 0.99f, controller.smoothedLookTarget.x, 1e-4f );
        // The anchor goes 2 above the target, most of the way at once.
        EXPECT_NEAR( 2.0f * 0.99f, controller.anchor.y, 1e-4f );
        controller.update( 10.0f, input );
        EXPECT_EQ( 10.0f, controller.lookFollower.x );
    }

    TEST( FollowController, AvoidanceYawTurnsAwayFromBlockedProbes )
    {
        struct Case
        {
            float z0;
            float z1;
            float correction;
        };
        // Moving along +x at 4 units per second past a wall on one side; the probes look 22.5 and 11.25 degrees
        // off the heading.
        const Case cases[] = {
            { -3.0f, -1.0f, 0.1f },                        // the outer probe on the -z side: +dt
            { -3.0f, -0.5f, 0.3f },                        // both on that side: +dt + 2 dt
            { 1.0f, 3.0f, -0.1f },                         // the outer on the +z side
            { 0.5f, 3.0f, -0.3f },  { 5.0f, 6.0f, 0.0f },  // out of reach
        };
        for( const Case& entry : cases )
        {
            ControllerFixture fixture( true );
            fixture.world.addBox( 2.0f, -5.0f, entry.z0, 5.0f, 5.0f, entry.z1 );
            EXPECT_NEAR(
                entry.correction,
                fixture.pController->computeAvoidanceYaw( point( 0.0f, 0.0f, 0.0f ), point( 4.0f, 0.0f, 0.0f ), 0.1f ),
                1e-6f )
                << entry.z0;
        }
    }

    TEST( FollowController, SearchingTheTrailMovesTowardsAVisibleEntry )
    {
        ControllerFixture fixture( false );
        FollowController& controller = *fixture.pController;
        controller.anchor = point( 0.0f, 0.0f, 0.0f );
        controller.cameraPosition = point( 4.0f, 0.0f, 0.0f );
        controller.trail.clear();
        controller.trail.push( TrailEntry{ point( 0.0f, 0.0f, 2.0f ), 20.0f, 0u, {} } );
        // The ray from the anchor through the entry is free to the camera's distance: the camera heads for its free
        // end, 20 units per second at most.
        controller.searchTrail( 0.1f );
        EXPECT_FLOAT_EQ( 4.0f - std::sqrt( 2.0f ), controller.cameraPosition.x );
        EXPECT_FLOAT_EQ( std::sqrt( 2.0f ), controller.cameraPosition.z );
        EXPECT_EQ( &controller.trail.get( 0u ), controller.findVisibleTrailPoint( controller.anchor ) );

        // Without a visible entry the camera keeps its line when the look reference lies farther out, else it goes
        // to the mirrored side.
        const float lookReferenceX[][ 2 ] = { { 6.0f, 3.0f }, { 2.0f, -3.0f } };
        for( const auto& entry : lookReferenceX )
        {
            controller.trail.clear();
            controller.cameraPosition = point( 3.0f, 0.0f, 0.0f );
            controller.lookReference = point( entry[ 0 ], 0.0f, 0.0f );
            controller.searchTrail( 0.1f );
            EXPECT_FLOAT_EQ( entry[ 1 ], controller.cameraPosition.x ) << entry[ 0 ];
            EXPECT_EQ( controller.cameraPosition.x, controller.lookReference.x );
        }
    }

    TEST( FollowController, ACameraThatLostTheAnchorSearchesUnlessThePlayerTurns )
    {
        struct Case
        {
            float yawInput;
            bool searched;
        };
        const Case cases[] = { { 0.0f, true }, { 0.5f, false } };
        for( const Case& entry : cases )
        {
            ControllerFixture fixture( true );
            FollowController& controller = *fixture.pController;
            FollowControllerSettings settings = getDefaultSettings();
            settings.heightOffset = 0.0f;
            settings.followSmoothing = 1.0f;
            controller.setSettings( settings );
            fixture.world.addBox( -2.5f, -20.0f, -20.0f, -2.0f, 20.0f, 20.0f );
            // Behind the wall for longer than half a second already.
            controller.cameraPosition = point( -4.0f, 0.0f, 0.0f );
            controller.lookReference = controller.cameraPosition;
            controller.occludedTime = 0.6f;
            controller.update( 0.1f, FollowControllerInput{ point( 0.0f, 0.0f, 0.0f ), point( 0.0f, 0.0f, 0.0f ),
                                                            entry.yawInput, 0.0f } );
            EXPECT_FLOAT_EQ( 0.7f, controller.occludedTime );
            // The search finds no trail entry in sight and mirrors the camera to the free side; following pulls it
            // in front of the wall.
            if( entry.searched )
            {
                EXPECT_FLOAT_EQ( 2.0f, controller.cameraPosition.x );
            }
            else
            {
                EXPECT_GT( controller.cameraPosition.x, -2.0f );
                EXPECT_LT( controller.cameraPosition.x, 0.0f );
            }
        }
    }
}  // namespace quor
