/*
 * Drives the projectile component through creation, launch and per-tick updates, using small fake
 * worlds and a fake position provider. Each test builds a Shot, which puts one flight pattern
 * record, its name and its offset into the init data and points the component's connectors at the
 * Shot's own position and orientation, so updates move those fields directly. The tests call
 * create, then adjust parameters, then launch through setupProjectileFlightPattern, then tick with
 * updateProjectile. The worlds answer segment and voxel queries from fixed rules, so bounces and
 * escapes from solid voxels can be checked exactly.
 */
#include "gameplay_components/sources/global/projectile_component.h"

#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace quor
{
    namespace
    {
        // Every Shot stores its pattern under this name, so the default initial id finds it and
        // any other id finds nothing.
        constexpr uint32_t PatternName = 0x1234u;
        // Self is the projectile's own entity; Target is the only entity FakePositions can place.
        constexpr EntityId Self = 7u;
        constexpr EntityId Target = 9u;

        class FakePositions final : public PositionProvider
        {
          public:
            // Any id but Target fails without writing; the orientation output is optional and,
            // when asked for, set to identity.
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                if( id != Target )
                {
                    return false;
                }
                *pPosition = targetPosition;
                if( pOrientation != nullptr )
                {
                    *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                }
                return true;
            }
            float getEntityRadius( EntityId id ) override { return id == Target ? radius : 0.0f; }
            Vector3 targetPosition{};
            float radius = 0.0f;
        };

        // Everything solid but the voxels listed; a segment starting in a solid voxel meets it at once.
        class PocketWorld final : public ProjectileWorld
        {
          public:
            // Every segment reports contact at its start with an upward normal, so a ball is
            // always treated as inside a solid voxel and only the escape rules decide its motion.
            bool querySegment( Vector3* pContact, Vector3* pNormal, const Vector3& from, const Vector3& ) override
            {
                *pContact = from;
                *pNormal = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
                return true;
            }
            bool isVoxelEmpty( int32_t x, int32_t y, int32_t z ) override
            {
                // Linear scan; a voxel counts as empty only if it is listed in empty.
                for( const auto& voxel : empty )
                {
                    if( voxel[ 0 ] == x && voxel[ 1 ] == y && voxel[ 2 ] == z )
                    {
                        return true;
                    }
                }
                return false;
            }
            std::vector< std::array< int32_t, 3 > > empty;
        };

        // Solid below the plane y = Floor.
        class FloorWorld final : public ProjectileWorld
        {
          public:
            static constexpr float Floor = 10.0f;
            bool querySegment( Vector3* pContact, Vector3* pNormal, const Vector3& from, const Vector3& to ) override
            {
                // A segment starting below the floor touches at its start, as for a ball already
                // inside the ground.
                if( from.y < Floor )
                {
                    *pContact = from;
                    *pNormal = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
                    return true;
                }
                if( to.y >= Floor )
                {
                    return false;
                }
                // Here from.y is at or above the floor and to.y below it, so the divisor is
                // positive; from y 12 to y 8 gives t = 2 / 4 = 0.5, putting the contact halfway
                // along in x and z.
                const float t = ( from.y - Floor ) / ( from.y - to.y );
                *pContact = Vector3{ from.x + ( to.x - from.x ) * t, Floor, from.z + ( to.z - from.z ) * t, 0.0f };
                *pNormal = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
                return true;
            }
            // Voxel rows are empty from y = 10 up, so a ball at y 9.5 sits in solid row 9 with an
            // empty row above.
            bool isVoxelEmpty( int32_t, int32_t y, int32_t ) override { return float( y ) >= Floor; }
        };

        // One projectile with its own position and orientation, configured with one pattern.
        template< typename Pattern >
        struct Shot
        {
            // The given pattern is copied, then its name and type are overwritten so lookup by
            // name and type succeeds unless a test changes them afterwards; initialName lets a
            // test ask for an absent name.
            explicit Shot( const Pattern& configured, uint32_t initialName = PatternName )
            {
                pattern = configured;
                pattern.name = PatternName;
                pattern.type = Pattern::TypeCrc;
                // One record and one offset of 0: the only pattern starts at the beginning of the
                // list.
                config.config.list = { &pattern, 1u };
                config.config.offsets = { &offset, 1u };
                config.initialActiveConfigId = initialName;
                component.header.entityId = Self;
                // The connectors point at this Shot's own members, so a copy of a Shot would still
                // move the original's position and orientation.
                component.connectorPosition = { &position, nullptr };
                component.connectorOrientation = { &orientation, nullptr };
                // The tests expect 0 on success and 1 when no pattern has the initial name.
                created = createProjectileComponent( &component.header, &config, nullptr );
            }
            ProjectileState& state() { return *getProjectileState( &component ); }
            void setTargetPos( const Vector3& target )
            {
                // Parameters are read, changed and written back whole, so the other fields keep
                // their values.
                ProjectileParameters parameters = getProjectileParameters( &component );
                parameters.targetPos = target;
                setProjectileParameters( &component, parameters );
            }
            void launch( PositionProvider* pPositions = nullptr )
            {
                // Services start zeroed; only the position provider is set, and it stays null when
                // no target entity is used.
                ProjectileServices services{};
                services.pPositions = pPositions;
                setupProjectileFlightPattern( &component, services );
            }

            alignas( 16 ) Pattern pattern{};
            uint32_t offset = 0u;
            ProjectileInitData config{};
            alignas( 16 ) ProjectileComponent component{};
            // With identity orientation the forward axis is +z, which is why straight shots gain
            // z.
            Vector3 position{ 100.0f, 50.0f, 100.0f, 0.0f };
            Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
            int32_t created = -1;
        };

        // Ignores the w component.
        float length( const Vector3& v ) { return std::sqrt( v.x * v.x + v.y * v.y + v.z * v.z ); }
    }  // namespace

    TEST( Projectile, CreateChoosesThePatternByNameAndRefusesAnUnknownOne )
    {
        Shot< StraightLineFlightPattern > known( StraightLineFlightPattern{} );
        EXPECT_EQ( known.created, 0 );
        EXPECT_EQ( known.state().pActive, &known.pattern );
        const ProjectileParameters parameters = getProjectileParameters( &known.component );
        EXPECT_EQ( parameters.spawnerId, InvalidEntityId );
        EXPECT_EQ( parameters.targetId, InvalidEntityId );
        // A new component has zero speed, no spawner or target entity and a zero target position.
        EXPECT_EQ( parameters.speed, 0.0f );
        EXPECT_EQ( parameters.targetPos.y, 0.0f );

        Shot< StraightLineFlightPattern > unknown( StraightLineFlightPattern{}, 0x9999u );
        EXPECT_EQ( unknown.created, 1 );
        // A misaligned offset, a record of no pattern type and an index past the list name no pattern.
        Shot< StraightLineFlightPattern > outside( StraightLineFlightPattern{} );
        uint32_t badOffset = 2u;
        outside.config.config.offsets = { &badOffset, 1u };
        EXPECT_EQ( findFlightPattern( &outside.config, PatternName ), nullptr );
        Shot< StraightLineFlightPattern > untyped( StraightLineFlightPattern{} );
        untyped.pattern.type = 0x12345678u;
        EXPECT_EQ( findFlightPattern( &untyped.config, PatternName ), nullptr );
        // Index 1 is past the end of a one-entry list.
        EXPECT_EQ( getFlightPatternEntry( known.config.config, 1u ), nullptr );
    }

    TEST( Projectile, AStraightLineFliesAlongItsForwardAxis )
    {
        StraightLineFlightPattern pattern{};
        pattern.speed = 3.0f;
        Shot< StraightLineFlightPattern > shot( pattern );
        shot.launch();
        // Speed 3 goes along +z; after 0.5 s, z = 100 + 3 × 0.5 = 101.5 and y stays 50, so a
        // straight line has no gravity.
        EXPECT_FLOAT_EQ( shot.state().velocity.z, 3.0f );
        updateProjectile( &shot.component, ProjectileServices{}, 0.5f );
        EXPECT_FLOAT_EQ( shot.position.z, 101.5f );
        EXPECT_FLOAT_EQ( shot.position.y, 50.0f );
    }

    TEST( Projectile, ACatapultThrowsAtTheSpeedThatReachesTheTargetWithinItsLimits )
    {
        // 45 degrees at a target 10 units away on level ground needs sqrt( 100 g / 2 * 2 / 10 ) = sqrt( 10 g ).
        const float g = 9.81f;
        struct Case
        {
            float minSpeed;
            float maxSpeed;
            float expected;
        };
        // A level 10-unit throw at 45 degrees needs sqrt( 98.1 ) ≈ 9.90: the first case's minimum
        // 12.5 raises it, the second keeps it, and the third's maximum 5 caps it.
        const Case cases[] = { { 12.5f, 50.5f, 12.5f }, { 1.0f, 50.5f, std::sqrt( 10.0f * g ) }, { 1.0f, 5.0f, 5.0f } };
        for( const Case& entry : cases )
        {
            LaunchAsCatapultPattern pattern{};
            pattern.angle = 45.0f;
            pattern.minSpeed = entry.minSpeed;
            pattern.maxSpeed = entry.maxSpeed;
            Shot< LaunchAsCatapultPattern > shot( pattern );
            shot.setTargetPos( Vector3{ 110.0f, 50.0f, 100.0f, 0.0f } );
            shot.launch();
            const Vector3 v = shot.state().velocity;
            EXPECT_NEAR( length( v ), entry.expected, 1e-3f ) << entry.minSpeed;
            // At 45 degrees the vertical and horizontal parts are equal, about 7.0 each in the
            // middle case.
            EXPECT_NEAR( v.y, v.x, 1e-4f );  // 45 degrees, toward +x
            EXPECT_NEAR( v.z, 0.0f, 1e-5f );
        }
        // Thrown without a target the catapult keeps its minimum speed, raised by its angle.
        LaunchAsCatapultPattern pattern{};
        // The test expects a default minimum speed of 12.5, giving a vertical part of 12.5 × sin
        // 30° = 6.25 and the rest along the +z forward axis.
        pattern.angle = 30.0f;
        Shot< LaunchAsCatapultPattern > free( pattern );
        free.launch();
        EXPECT_NEAR( free.state().velocity.y, 12.5f * 0.5f, 1e-4f );
        EXPECT_GT( free.state().velocity.z, 0.0f );
    }

    TEST( Projectile, AnArrowAimsAtMostTwentyFiveUnitsAlongTheLineToItsTarget )
    {
        const float s = 20.0f;
        const float g = 9.81f;
        // The low solution for a target 25 units ahead on level ground (the high one is above 45 degrees).
        const float q = s * s * s * s - g * ( g * 25.0f * 25.0f );
        // For s = 20 the discriminant is 160000 − 60147.6 ≈ 99852, its root ≈ 316.0, and the low
        // angle atan( 84.0 / 245.25 ) ≈ 0.330 radians, about 18.9 degrees.
        const float expected = std::atan( ( s * s - std::sqrt( q ) ) / ( g * 25.0f ) );
        // A target at 40 units gets the same angle as one at 25, because the aim point is capped
        // 25 units along the line.
        for( const float distance : { 25.0f, 40.0f } )
        {
            LaunchAsArrowPattern pattern{};
            Shot< LaunchAsArrowPattern > shot( pattern );
            shot.setTargetPos( Vector3{ 100.0f, 50.0f, 100.0f + distance, 0.0f } );
            shot.launch();
            const Vector3 v = shot.state().velocity;
            // The test expects a default arrow speed of 20, kept whatever the angle.
            EXPECT_NEAR( length( v ), s, 1e-3f );
            EXPECT_NEAR( std::atan2( v.y, v.z ), expected, 1e-4f ) << distance;
            // The orientation follows the shot.
            const Vector3 forward = rotateVector( shot.orientation, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } );
            EXPECT_NEAR( forward.y, std::sin( expected ), 1e-4f );
        }
        // Out of reach: 45 degrees.
        LaunchAsArrowPattern weak{};
        // At speed 5 the greatest level range is 25 / 9.81 ≈ 2.55 units, far short of 24, so no
        // angle reaches and the shot goes at 45 degrees.
        weak.speed = 5.0f;
        Shot< LaunchAsArrowPattern > shot( weak );
        shot.setTargetPos( Vector3{ 100.0f, 50.0f, 124.0f, 0.0f } );
        shot.launch();
        EXPECT_NEAR( shot.state().velocity.y, shot.state().velocity.z, 1e-4f );
    }

    TEST( Projectile, ABallisticShotAimsAtItsTargetEntityRaisedByItsRadius )
    {
        BallisticFlightPattern pattern{};
        pattern.angle = 0.0f;
        pattern.maxSpeed = 100.0f;
        Shot< BallisticFlightPattern > shot( pattern );
        ProjectileParameters parameters = getProjectileParameters( &shot.component );
        parameters.targetId = Target;
        setProjectileParameters( &shot.component, parameters );
        FakePositions positions;
        // Raised by its radius of 1, the target centre at y 49 sits at y 50, level with the shot,
        // so with angle 0 the vertical velocity comes out 0.
        positions.targetPosition = Vector3{ 120.0f, 49.0f, 100.0f, 0.0f };
        positions.radius = 1.0f;
        shot.launch( &positions );
        // Level with the raised target and no extra angle: the direct line, at the speed that lands there.
        const Vector3 v = shot.state().velocity;
        EXPECT_NEAR( v.y, 0.0f, 1e-4f );
        EXPECT_GT( v.x, 0.0f );
        // A target straight above leaves the velocity as it was.
        Shot< BallisticFlightPattern > above( pattern );
        above.setTargetPos( Vector3{ 100.0f, 60.0f, 100.0f, 0.0f } );
        above.launch();
        // With the target straight above, no velocity is computed and the zero velocity of a new
        // component remains.
        EXPECT_EQ( length( above.state().velocity ), 0.0f );
        // Gravity bends the flight each tick.
        const float vy = v.y;
        updateProjectile( &shot.component, ProjectileServices{}, 0.1f );
        // One 0.1 s tick lowers the vertical velocity by 9.81 × 0.1 = 0.981.
        EXPECT_NEAR( shot.state().velocity.y, vy - 0.981f, 1e-4f );
    }

    TEST( Projectile, AHomingShotTurnsAtMostItsTurnSpeed )
    {
        for( const float turnSpeed : { 0.0f, 1.0f } )
        {
            HomingFlightPattern pattern{};
            pattern.speed = 10.0f;
            pattern.turnSpeed = turnSpeed;
            Shot< HomingFlightPattern > shot( pattern );
            shot.setTargetPos( Vector3{ 100.0f, 50.0f, 200.0f, 0.0f } );
            shot.launch();
            // Aimed straight ahead, the shot starts at speed 10 along +z.
            EXPECT_NEAR( shot.state().velocity.z, 10.0f, 1e-4f );
            // The target moves off to the side: with no turn speed the shot keeps flying straight.
            shot.setTargetPos( Vector3{ 200.0f, 50.0f, 100.0f, 0.0f } );
            updateProjectile( &shot.component, ProjectileServices{}, 0.1f );
            const Vector3 v = shot.state().velocity;
            EXPECT_NEAR( length( v ), 10.0f, 1e-3f );
            // The target now lies 90 degrees to +x; with turnSpeed 1 the heading turns only 1 ×
            // 0.1 = 0.1 radians in one tick, with turnSpeed 0 not at all, and the speed stays 10.
            EXPECT_NEAR( std::atan2( v.x, v.z ), turnSpeed * 0.1f, 1e-4f ) << turnSpeed;
        }
    }

    TEST( Projectile, SpreadTurnsTheLaunchOnlyWhenAnOffsetIsGiven )
    {
        for( const float yaw : { 0.0f, 0.5f } )
        {
            StraightLineFlightPattern pattern{};
            pattern.speed = 2.0f;
            Shot< StraightLineFlightPattern > shot( pattern );
            ProjectileParameters parameters = getProjectileParameters( &shot.component );
            // yawOffset 0.5 turns the launch 0.5 radians from +z toward +x at unchanged speed 2;
            // an offset of 0 leaves it on +z.
            parameters.yawOffset = yaw;
            setProjectileParameters( &shot.component, parameters );
            shot.launch();
            const Vector3 v = shot.state().velocity;
            EXPECT_NEAR( length( v ), 2.0f, 1e-5f );
            EXPECT_NEAR( std::atan2( v.x, v.z ), yaw, 1e-5f );
        }
    }

    TEST( Projectile, ABouncingBallReflectsOnlyAboveItsThresholdAndEscapesUpward )
    {
        FloorWorld world;
        ProjectileServices services{};
        services.pWorld = &world;
        struct Case
        {
            float fallSpeed;
            bool reflected;
        };
        for( const Case entry : { Case{ 8.0f, true }, Case{ 1.0f, false } } )
        {
            BouncingBallFlightPattern pattern{};
            // Gravity is off so only the fall speed set below decides whether the reflection
            // threshold is passed.
            pattern.gravity = 0.0f;
            Shot< BouncingBallFlightPattern > shot( pattern );
            // The ball starts half a unit above the floor, centred in its voxel column.
            shot.position = Vector3{ 100.5f, 10.5f, 100.5f, 0.0f };
            shot.state().velocity = Vector3{ 0.0f, -entry.fallSpeed, 0.0f, 0.0f };
            updateProjectile( &shot.component, services, 1.0f / 30.0f );
            if( entry.reflected )
            {
                EXPECT_GT( shot.state().velocity.y, 0.0f );
                // A reflected ball rises at no more than fallSpeed × ( 1 − restitution ), so
                // restitution here works as the share of speed removed.
                EXPECT_LE( shot.state().velocity.y, entry.fallSpeed * ( 1.0f - pattern.restitution ) + 1e-4f );
            }
            else
            {
                EXPECT_LE( shot.state().velocity.y, 0.0f ) << entry.fallSpeed;
            }
            // In both cases the ball ends on or above the floor.
            EXPECT_GE( shot.position.y, FloorWorld::Floor );
        }
        // Launched inside the ground with a free voxel above: out upward first.
        BouncingBallFlightPattern pattern{};
        Shot< BouncingBallFlightPattern > stuck( pattern );
        // y 9.5 lies in solid row 9 and row 10 above is empty, so the escape goes up.
        stuck.position = Vector3{ 100.5f, 9.5f, 100.5f, 0.0f };
        stuck.state().velocity = Vector3{ 3.0f, 0.0f, 0.0f, 0.0f };
        updateProjectile( &stuck.component, services, 0.1f );
        // The upward escape replaces the whole velocity with 40 upward, dropping the x part of 3,
        // and the ball then rises 40 × 0.1 = 4 to y 13.5.
        EXPECT_EQ( stuck.state().velocity.y, 40.0f );
        EXPECT_EQ( stuck.state().velocity.x, 0.0f );
        EXPECT_NEAR( stuck.position.y, 13.5f, 1e-4f );
    }
    // A ball stuck in a block leaves by the first free face neighbour in the order up, -x, +x, -z, +z, down, and
    // upward when none is free.
    TEST( Projectile, AStuckBallEscapesThroughTheFirstFreeNeighbourInItsOrder )
    {
        // Each case frees the neighbour expected to win plus the next one in the order, showing
        // the earlier one is chosen; the last two cases free only the voxel below, then none.
        const struct
        {
            std::vector< std::array< int32_t, 3 > > empty;
            Vector3 escape;
        } cases[] = {
            { { { 100, 10, 100 }, { 99, 9, 100 } }, { 0.0f, 40.0f, 0.0f, 0.0f } },
            { { { 99, 9, 100 }, { 101, 9, 100 } }, { -25.0f, 0.0f, 0.0f, 0.0f } },
            { { { 101, 9, 100 }, { 100, 9, 99 } }, { 25.0f, 0.0f, 0.0f, 0.0f } },
            { { { 100, 9, 99 }, { 100, 9, 101 } }, { 0.0f, 0.0f, -25.0f, 0.0f } },
            { { { 100, 9, 101 }, { 100, 8, 100 } }, { 0.0f, 0.0f, 25.0f, 0.0f } },
            { { { 100, 8, 100 } }, { 0.0f, -10.0f, 0.0f, 0.0f } },
            { {}, { 0.0f, 40.0f, 0.0f, 0.0f } },
        };
        for( const auto& entry : cases )
        {
            PocketWorld world;
            world.empty = entry.empty;
            ProjectileServices services{};
            services.pWorld = &world;
            Shot< BouncingBallFlightPattern > stuck( BouncingBallFlightPattern{} );
            stuck.position = Vector3{ 100.5f, 9.5f, 100.5f, 0.0f };
            stuck.state().velocity = Vector3{ 3.0f, 0.0f, 0.0f, 0.0f };
            updateProjectile( &stuck.component, services, 0.1f );
            const Vector3 v = stuck.state().velocity;
            // Escape speeds are fixed per direction, 40 up, 25 sideways and 10 down, and replace
            // the incoming velocity of 3 along x.
            EXPECT_EQ( entry.escape.x, v.x ) << entry.empty.size();
            EXPECT_EQ( entry.escape.y, v.y ) << entry.empty.size();
            EXPECT_EQ( entry.escape.z, v.z ) << entry.empty.size();
            // Only x is checked for position: the ball moves by its escape velocity times 0.1 s,
            // for example 100.5 − 2.5 = 98 in the −x case.
            EXPECT_NEAR( 100.5f + 0.1f * entry.escape.x, stuck.position.x, 1e-4f );
        }
    }
}  // namespace quor
