/*
 * Launches and flies projectiles. Create picks the active flight pattern by name from the init
 * data's variable-size pattern records and clears the parameter slots. Initialize then launches
 * it: the pattern sets a start velocity from the orientation connector and the target entity or
 * target position, the yaw and pitch spread is added, and a launch event may be posted. Each tick,
 * updateProjectileComponents builds an IslandProjectileWorld and services from the update context
 * and advances every initialized component by its pattern: straight, falling under gravity,
 * homing, or bouncing off voxels. Position and orientation live in connectors, parameters in byte
 * slots, and the state at a fixed offset inside the component.
 */
#include "gameplay_components/sources/global/projectile_component.h"

#include "collision/sources/global/coll_system.h"
#include "entity/sources/global/creation_parameter.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "gameplay_components/sources/global/bt_host_component.h"
#include "math/sources/global/quaternion_ops.h"
#include "math/sources/global/rotation.h"
#include "math/sources/global/vector3_ops.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Passed as the source name with every gameplay event this code posts.
        constexpr const char* ProjectileEventSourceName = "ProjectileComponent";
        constexpr float DegreesToRadians = Pi / 180.0f;
        // Aim distance beyond which launchArrow shortens the offset to the target to this length
        // before solving for an angle, and treats the shot as limited.
        constexpr float ArrowAimLimit = 25.0f;

        // The test is inclusive, so a tolerance of 0 checks for an exact zero.
        bool isNearlyZero( float value, float tolerance ) { return std::fabs( value ) <= tolerance; }
        bool isZeroVector( const Vector3& v, float tolerance )
        {
            return isNearlyZero( v.x, tolerance ) && isNearlyZero( v.y, tolerance ) && isNearlyZero( v.z, tolerance );
        }
        Vector3 subtract( const Vector3& a, const Vector3& b )
        {
            // Results are directions or offsets, so the fourth component is always 0.
            return Vector3{ a.x - b.x, a.y - b.y, a.z - b.z, 0.0f };
        }
        Vector3 scale( const Vector3& v, float factor )
        {
            return Vector3{ v.x * factor, v.y * factor, v.z * factor, 0.0f };
        }
        float length( const Vector3& v ) { return std::sqrt( dot( v, v ) ); }
        Vector3 unit( const Vector3& v )
        {
            const float size = length( v );
            // A zero vector stays zero instead of dividing by a zero length.
            return size > 0.0f ? scale( v, 1.0f / size ) : Vector3{};
        }
        Vector3 crossOf( const Vector3& a, const Vector3& b )
        {
            Vector3 out{};
            cross( out, a, b );
            return out;
        }
        const Vector3 Up{ 0.0f, 1.0f, 0.0f, 0.0f };

        Vector3 getForward( const Quaternion& orientation )
        {
            // Local +z is the forward axis throughout, for shooting, launching and homing.
            return rotateVector( orientation, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } );
        }
        // The horizontal part, normalised; zero for a vertical direction.
        Vector3 getHorizontal( const Vector3& direction ) { return unit( Vector3{ direction.x, 0.0f, direction.z, 0.0f } ); }
        // Right-handed rotation of v about a unit axis.
        Vector3 rotateAbout( const Vector3& v, const Vector3& axis, float angle )
        {
            const float s = std::sin( 0.5f * angle );
            // Half-angle quaternion in x, y, z, w order, the same order as the identity used by
            // readOrientation.
            const Quaternion q{ axis.x * s, axis.y * s, axis.z * s, std::cos( 0.5f * angle ) };
            return rotateVector( q, v );
        }
        // The horizontal direction turned up by the elevation.
        Vector3 elevate( const Vector3& horizontal, float elevation )
        {
            // For a unit horizontal the result is unit as well. For example, horizontal (1,0,0) at
            // elevation 90 degrees gives (0,1,0), and at 0 it gives (1,0,0).
            const float c = std::cos( elevation );
            return Vector3{ horizontal.x * c, std::sin( elevation ), horizontal.z * c, 0.0f };
        }
        Quaternion orientationFromForward( const Vector3& forward )
        {
            Matrix33 matrix{};
            // The forward is normalised first and the up is always world +y.
            createOrientationFromForwardAndUp( matrix, unit( forward ), Up );
            Quaternion out{};
            createQuaternionFromMatrix( out, matrix );
            return normalize( out );
        }

        // The connectors' values; a connector without a value of its own reads as the origin and the identity.
        Vector3 readPosition( const ProjectileComponent* pComponent )
        {
            // get() may go through the connector's accessor, so a computed value is read as well
            // as a bound one.
            const void* pValue = pComponent->connectorPosition.get();
            return pValue != nullptr ? *static_cast< const Vector3* >( pValue ) : Vector3{};
        }
        Quaternion readOrientation( const ProjectileComponent* pComponent )
        {
            const void* pValue = pComponent->connectorOrientation.get();
            return pValue != nullptr ? *static_cast< const Quaternion* >( pValue ) : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        }
        // Only a directly bound value is written; a computed one belongs to its owner.
        void writePosition( ProjectileComponent* pComponent, const Vector3& position )
        {
            // When the connector has an accessor or no value, the write is dropped and nothing
            // here reports it.
            if( pComponent->connectorPosition.accessor == nullptr && pComponent->connectorPosition.pValue != nullptr )
            {
                *static_cast< Vector3* >( const_cast< void* >( pComponent->connectorPosition.pValue ) ) = position;
            }
        }
        void writeOrientation( ProjectileComponent* pComponent, const Quaternion& orientation )
        {
            if( pComponent->connectorOrientation.accessor == nullptr &&
                pComponent->connectorOrientation.pValue != nullptr )
            {
                *static_cast< Quaternion* >( const_cast< void* >( pComponent->connectorOrientation.pValue ) ) =
                    orientation;
            }
        }

        bool hasTargetEntity( const ProjectileComponent* pComponent, const ProjectileParameters& parameters )
        {
            // A target id equal to the projectile's own entity counts as no target.
            return parameters.targetId != InvalidEntityId && parameters.targetId != pComponent->header.entityId;
        }

        // The point the ballistic, bouncing-ball, arrow and catapult patterns aim at; false without one.
        bool getAimTarget( Vector3* pTarget, const ProjectileComponent* pComponent, PositionProvider* pPositions,
                           bool forceShootDirection )
        {
            // The live transform of the target entity is tried first, unless the pattern forces
            // the shoot direction. Otherwise a non-zero targetPos is used. When the shoot
            // direction is forced and a target entity is set, targetPos is used even if it is
            // zero.
            const ProjectileParameters parameters = getProjectileParameters( pComponent );
            const bool targetEntity = hasTargetEntity( pComponent, parameters );
            bool found = false;
            if( targetEntity && !forceShootDirection && pPositions != nullptr &&
                pPositions->getEntityTransform( pTarget, nullptr, parameters.targetId, CurrentTransformKey ) )
            {
                found = true;
            }
            else if( !isZeroVector( parameters.targetPos, 1e-20f ) || ( forceShootDirection && targetEntity ) )
            {
                *pTarget = parameters.targetPos;
                found = true;
            }
            // The point is raised by the target's radius whenever a target entity is set, even
            // when targetPos supplied the point.
            if( found && targetEntity && pPositions != nullptr )
            {
                pTarget->y += pPositions->getEntityRadius( parameters.targetId );
            }
            // Only the distance survives. For example, from the origin with forward +z and a
            // target at (3,0,4), the distance is 5 and the aim becomes (0,0,5).
            if( found && forceShootDirection )
            {
                // Along the owner's shoot direction, as far away as the target.
                const Vector3 position = readPosition( pComponent );
                const float distance = length( subtract( *pTarget, position ) );
                *pTarget = add( position, scale( getForward( readOrientation( pComponent ) ), distance ) );
            }
            return found;
        }

        void launchBallistic( ProjectileComponent* pComponent, ProjectileState* pState,
                              const BallisticFlightPattern& pattern, PositionProvider* pPositions )
        {
            // Pattern angles are in degrees. Spread offsets, in contrast, are used directly as
            // radians.
            const float a = pattern.angle * DegreesToRadians;
            Vector3 target{};
            if( !getAimTarget( &target, pComponent, pPositions, pattern.forceOwnerShootDirection ) )
            {
                // Without a target, the shot goes along the horizontal of the forward, raised by
                // the pattern angle, at default speed. A vertical forward has a zero horizontal
                // and so gives (0, sin a, 0) times the speed.
                const Vector3 horizontal = getHorizontal( getForward( readOrientation( pComponent ) ) );
                pState->velocity = scale( elevate( horizontal, a ), pattern.defaultSpeed );
                return;
            }
            const Vector3 d = subtract( target, readPosition( pComponent ) );
            const float horizontalDistance = std::sqrt( d.x * d.x + d.z * d.z );
            // A target straight above or below leaves the velocity as it was: zero after create,
            // or the previous one on relaunch.
            if( horizontalDistance == 0.0f )
            {
                return;
            }
            const Vector3 horizontal{ d.x / horizontalDistance, 0.0f, d.z / horizontalDistance, 0.0f };
            const float slope = std::atan( d.y / horizontalDistance );
            // The extra lift shrinks as the line to the target steepens. A level target (slope 0)
            // with a 30 degree angle is thrown at 30 degrees.
            const float elevation = slope + a * std::fabs( std::cos( slope ) );
            const float t = std::tan( elevation );
            float speed = pattern.defaultSpeed;
            // A target above the launch line gets the default speed. Otherwise v = sqrt(g) * x *
            // sqrt(t*t+1) / sqrt(2(x*t - y)), capped at maxSpeed. For example, x=10, y=0, 45
            // degrees and g=10 give k=sqrt(20) and speed 10, the speed whose range is exactly 10.
            if( !( d.y > horizontalDistance * t ) )
            {
                const float k = std::sqrt( 2.0f * ( horizontalDistance * t - d.y ) );
                // k is zero only when the target lies on the launch line, which would divide by
                // zero, so maxSpeed is used.
                speed = k == 0.0f ? pattern.maxSpeed
                                  : std::fmin( std::sqrt( pattern.gravity ) * horizontalDistance *
                                                   std::sqrt( t * t + 1.0f ) / k,
                                               pattern.maxSpeed );
            }
            pState->velocity = scale( elevate( horizontal, elevation ), speed );
        }

        void launchArrow( ProjectileComponent* pComponent, ProjectileState* pState, const LaunchAsArrowPattern& pattern,
                          PositionProvider* pPositions )
        {
            const float s = pattern.speed;
            const float g = pattern.gravity;
            // 45 degrees, kept when there is no target to solve for.
            float elevation = 0.25f * Pi;
            bool limitedOrUnsolved = false;
            Vector3 target{};
            if( getAimTarget( &target, pComponent, pPositions, pattern.forceOwnerShootDirection ) )
            {
                const Vector3 d = subtract( target, readPosition( pComponent ) );
                float x = std::sqrt( d.x * d.x + d.z * d.z );
                float y = d.y;
                const float r = length( d );
                // The offset keeps its direction, but its length becomes the limit. For example,
                // r=50 halves x and y.
                if( r > ArrowAimLimit )
                {
                    x *= ArrowAimLimit / r;
                    y *= ArrowAimLimit / r;
                    limitedOrUnsolved = true;
                }
                // q is the discriminant of tan(e) = (s*s +- sqrt(q)) / (g*x). For example, s=10,
                // g=10, x=5 and y=0 give q=7500, a high angle of about 75 degrees and a low angle
                // of about 15 degrees.
                const float q = s * s * s * s - g * ( g * x * x + 2.0f * y * s * s );
                if( q > 0.0f && g * x != 0.0f )
                {
                    const float root = std::sqrt( q );
                    const float high = std::atan( ( s * s + root ) / ( g * x ) );
                    const float low = std::atan( ( s * s - root ) / ( g * x ) );
                    // The high arc is taken only when it is at most 45 degrees. In the example
                    // above, 75 degrees exceeds that, so the 15 degree arc is used.
                    elevation = high <= 0.25f * Pi ? high : low;
                }
                else
                {
                    limitedOrUnsolved = true;
                }
            }
            const Quaternion current = readOrientation( pComponent );
            const Vector3 currentForward = getForward( current );
            Vector3 horizontal = getHorizontal( currentForward );
            // A vertical current forward has no horizontal part, so world +z stands in for it.
            if( isZeroVector( horizontal, 0.0f ) )
            {
                horizontal = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };
            }
            const Vector3 forward = elevate( horizontal, elevation );
            Vector3 used = forward;
            // An exact solution always turns the arrow. A limited or unsolved one is used only if
            // it points higher than the current forward; otherwise the arrow keeps its orientation
            // and flies along the current forward.
            if( !limitedOrUnsolved || forward.y > currentForward.y )
            {
                writeOrientation( pComponent, orientationFromForward( forward ) );
            }
            else
            {
                used = currentForward;
            }
            // The arrow always leaves at the pattern speed; only the direction depends on the
            // target.
            pState->velocity = scale( used, s );
        }

        void launchCatapult( ProjectileComponent* pComponent, ProjectileState* pState,
                             const LaunchAsCatapultPattern& pattern, PositionProvider* pPositions )
        {
            const float a = pattern.angle * DegreesToRadians;
            Vector3 target{};
            // The catapult always throws at the target itself.
            if( !getAimTarget( &target, pComponent, pPositions, false ) )
            {
                // The Orientation's forward raised by the angle about its own x axis.
                const Quaternion orientation = readOrientation( pComponent );
                // Local forward +z raised by the angle toward local +y, before the orientation
                // rotates it.
                const Vector3 raised{ 0.0f, std::sin( a ), std::cos( a ), 0.0f };
                pState->velocity = scale( rotateVector( orientation, raised ), pattern.minSpeed );
                return;
            }
            const Vector3 d = subtract( target, readPosition( pComponent ) );
            const float horizontalDistance = std::sqrt( d.x * d.x + d.z * d.z );
            if( horizontalDistance == 0.0f )
            {
                return;
            }
            const Vector3 horizontal{ d.x / horizontalDistance, 0.0f, d.z / horizontalDistance, 0.0f };
            // The speed needed at the fixed angle is v*v = g*x*x*(t*t+1) / (2(x*t - y)). For
            // example, 45 degrees, x=10, y=0 and g=10 give 100, so the speed is 10.
            const float t = std::tan( a );
            const float squared = horizontalDistance * horizontalDistance * ( pattern.gravity * 0.5f ) * ( t * t + 1.0f ) /
                                  ( horizontalDistance * t - d.y );
            // A target the angle cannot reach (at or above the throwing line) gets the strongest throw.
            float speed = squared >= 0.0f && std::isfinite( squared ) ? std::sqrt( squared ) : pattern.maxSpeed;
            // The result is clamped into minSpeed..maxSpeed. For example, a computed 3 with
            // minSpeed 5 becomes 5.
            speed = speed < pattern.minSpeed ? pattern.minSpeed : std::fmin( speed, pattern.maxSpeed );
            pState->velocity = scale( elevate( horizontal, a ), speed );
        }

        void launchHoming( ProjectileComponent* pComponent, ProjectileState* pState, const HomingFlightPattern& pattern,
                           PositionProvider* pPositions )
        {
            const Vector3 position = readPosition( pComponent );
            Vector3 point{};
            // A target point within the tiny tolerance of the projectile counts as no target,
            // which avoids normalising a zero offset.
            if( computeHomingTargetPoint( &point, pComponent, pPositions, pattern ) &&
                !isZeroVector( subtract( point, position ), 1.1920929e-7f ) )
            {
                // Forcing the shoot direction keeps the current forward but still requires a
                // target point. Without one, the forward is used anyway by the fallback below.
                const Vector3 direction = pattern.forceOwnerShootDirection ? getForward( readOrientation( pComponent ) )
                                                                           : unit( subtract( point, position ) );
                Quaternion orientation{};
                // The orientation is rebuilt from the direction and written back, so the connector
                // faces the flight.
                makeRotationFromDirection( orientation, direction );
                writeOrientation( pComponent, orientation );
                pState->velocity = scale( direction, pattern.speed );
                return;
            }
            pState->velocity = scale( getForward( readOrientation( pComponent ) ), pattern.speed );
        }

        void applySpread( ProjectileState* pState, const ProjectileParameters& parameters )
        {
            // Zero velocity or zero offsets leave the velocity unchanged.
            if( isZeroVector( pState->velocity, 0.0f ) ||
                ( parameters.yawOffset == 0.0f && parameters.pitchOffset == 0.0f ) )
            {
                return;
            }
            // Pitch about the horizontal axis across the flight (positive raises it), then yaw about +y.
            const Vector3 axis = unit( crossOf( pState->velocity, Up ) );
            Vector3 velocity = pState->velocity;
            if( !isZeroVector( axis, 0.0f ) )
            {
                velocity = rotateAbout( velocity, axis, parameters.pitchOffset );
            }
            pState->velocity = rotateAbout( velocity, Up, parameters.yawOffset );
        }

        // Does nothing without an event system. The event's position is carried as the voxel
        // Morton index of the given point, and its voxel type is 0.
        void postGameplayEvent( EventSystem* pEvents, uint32_t type, const Vector3& position, uint32_t templateCrc,
                                uint32_t targetTemplateCrc, EntityId source, EntityId target )
        {
            if( pEvents == nullptr )
            {
                return;
            }
            GameplayEventData event{};
            event.type = type;
            event.zOrder = encodeVoxelMortonIndex( position );
            event.sourceEntityTemplateCRC = templateCrc;
            event.targetEntityTemplateCRC = targetTemplateCrc;
            event.sourceEntityId = source;
            event.targetEntityId = target;
            event.voxelType = 0u;
            pEvents->postEventData( event, ProjectileEventSourceName );
        }

        uint32_t getTemplateCrc( EntityConfigProvider* pConfig, EntityId id )
        {
            // 0 stands for an unknown template when there is no config provider.
            return pConfig != nullptr ? pConfig->getEntityTemplateCrc( id ) : 0u;
        }

        void setOrientationFromVelocity( ProjectileComponent* pComponent, const Vector3& velocity, bool upright,
                                         float tolerance )
        {
            // Nearly vertical velocity keeps the previous orientation, since a forward with no
            // horizontal part is not turned into one. Upright drops the vertical part, so the
            // projectile only yaws.
            if( isNearlyZero( velocity.x, tolerance ) && isNearlyZero( velocity.z, tolerance ) )
            {
                return;
            }
            writeOrientation( pComponent,
                              orientationFromForward( upright ? Vector3{ velocity.x, 0.0f, velocity.z, 0.0f } : velocity ) );
        }

        void flyBouncingBall( ProjectileComponent* pComponent, ProjectileState* pState,
                              const BouncingBallFlightPattern& pattern, const ProjectileServices& services, float dt )
        {
            // Row i of this table pairs with row i of s_neighbours: index 0 is the cell above with
            // escape speed 40 upward, and index 5 the cell below with 10 downward. If no neighbour
            // is empty, index 0 stays chosen.
            static const Vector3 s_escapes[ 6 ] = { { 0.0f, 40.0f, 0.0f, 0.0f },  { -25.0f, 0.0f, 0.0f, 0.0f },
                                                    { 25.0f, 0.0f, 0.0f, 0.0f },  { 0.0f, 0.0f, -25.0f, 0.0f },
                                                    { 0.0f, 0.0f, 25.0f, 0.0f },  { 0.0f, -10.0f, 0.0f, 0.0f } };
            static const int32_t s_neighbours[ 6 ][ 3 ] = { { 0, 1, 0 },  { -1, 0, 0 }, { 1, 0, 0 },
                                                            { 0, 0, -1 }, { 0, 0, 1 },  { 0, -1, 0 } };
            Vector3 position = readPosition( pComponent );
            float remaining = dt;
            // Each contact takes time off the step; a bounded count keeps a ball wedged between faces from spinning.
            for( uint32_t step = 0u; remaining > 0.0f && step < 16u; ++step )
            {
                const Vector3 n = unit( pState->velocity );
                // The segment is extended past the step's travel by the radius times sqrt(2), so a
                // face is found before the ball's centre would pass it.
                const Vector3 end = add( add( position, scale( pState->velocity, remaining ) ),
                                         scale( n, pattern.collisionRadius * std::sqrt( 2.0f ) ) );
                Vector3 contact{};
                Vector3 normal{};
                if( services.pWorld == nullptr || !services.pWorld->querySegment( &contact, &normal, position, end ) )
                {
                    // Free flight covers the rest of the step: position moves first, then gravity
                    // changes the velocity, and the substep loop ends.
                    position = add( position, scale( pState->velocity, remaining ) );
                    pState->velocity.y -= pattern.gravity * remaining;
                    setOrientationFromVelocity( pComponent, pState->velocity, pattern.forceUpright, 1e-4f );
                    break;
                }
                // A contact at the start point means the ball begins inside a block.
                if( isZeroVector( subtract( contact, position ), 0.0f ) )
                {
                    // Stuck inside a block: out through the first free face.
                    const int32_t x = int32_t( std::floor( position.x ) );
                    const int32_t y = int32_t( std::floor( position.y ) );
                    const int32_t z = int32_t( std::floor( position.z ) );
                    uint32_t chosen = 0u;
                    for( uint32_t index = 0u; index < 6u; ++index )
                    {
                        if( services.pWorld->isVoxelEmpty( x + s_neighbours[ index ][ 0 ], y + s_neighbours[ index ][ 1 ],
                                                           z + s_neighbours[ index ][ 2 ] ) )
                        {
                            chosen = index;
                            break;
                        }
                    }
                    pState->velocity = s_escapes[ chosen ];
                    position = add( position, scale( pState->velocity, remaining ) );
                    break;
                }
                // A contact without a normal stops the step where the ball is; the position is
                // still written below.
                if( isZeroVector( normal, 0.0f ) )
                {
                    break;
                }
                const Vector3 toContact = subtract( contact, position );
                // k is the cosine between the path and the inward normal. tau is the time until
                // the centre is radius/k from the contact along the path, which puts it one radius
                // from the face. For example, distance 2, k=1, radius 0.5 and speed 3 give tau
                // 0.5.
                const float k = dot( unit( toContact ), scale( normal, -1.0f ) );
                const float speed = length( pState->velocity );
                float tau = 0.0f;
                if( k != 0.0f && speed > 0.0f )
                {
                    tau = ( length( toContact ) - pattern.collisionRadius / k ) / speed;
                }
                // tau can be negative when the ball already sits closer than radius/k, which moves
                // it back along its path.
                position = add( position, scale( pState->velocity, tau ) );
                if( speed > pattern.velocityThreshold )
                {
                    // Mirror reflection v - 2(v.n)n, followed by gravity for the time spent
                    // reaching the contact.
                    pState->velocity = subtract( pState->velocity, scale( normal, 2.0f * dot( pState->velocity, normal ) ) );
                    pState->velocity.y -= pattern.gravity * tau;
                    if( pState->pConfig != nullptr && pState->pConfig->sendEvents )
                    {
                        const uint32_t templateCrc = getTemplateCrc( services.pEntityConfig, pComponent->header.entityId );
                        // The bounce event names the projectile as both source and target.
                        postGameplayEvent( services.pEvents, ProjectileBounceEventType, position, templateCrc,
                                           templateCrc, pComponent->header.entityId, pComponent->header.entityId );
                    }
                }
                else if( tau == 0.0f )
                {
                    // A ball slower than the threshold that is already at the contact comes to
                    // rest.
                    pState->velocity = Vector3{};
                    break;
                }
                // Restitution is the fraction of speed lost per contact. For example, 0.2 keeps 80
                // percent, both after a bounce and after a slow approach.
                pState->velocity = scale( pState->velocity, 1.0f - pattern.restitution );
                // The absolute value ensures a negative tau still uses up time, so the loop ends
                // after the step or after 16 contacts.
                remaining -= std::fabs( tau );
            }
            // The position is written once, after all substeps.
            writePosition( pComponent, position );
        }

        void flyHoming( ProjectileComponent* pComponent, ProjectileState* pState, const HomingFlightPattern& pattern,
                        PositionProvider* pPositions, float dt )
        {
            const Vector3 position = readPosition( pComponent );
            Vector3 point{};
            if( computeHomingTargetPoint( &point, pComponent, pPositions, pattern ) &&
                !isZeroVector( subtract( point, position ), 0.0f ) && !isZeroVector( pState->velocity, 0.0f ) )
            {
                const Vector3 u = unit( pState->velocity );
                Vector3 w = unit( subtract( point, position ) );
                float c = dot( u, w );
                // Velocity pointing straight away from the target has no unique turn axis, so a
                // perpendicular is chosen.
                if( std::fabs( c + 1.0f ) <= 1.1920929e-7f )
                {
                    // Straight behind: turn toward any direction across the flight.
                    w = unit( crossOf( u, Up ) );
                    if( isZeroVector( w, 0.0f ) )
                    {
                        w = Vector3{ 1.0f, 0.0f, 0.0f, 0.0f };
                    }
                    c = dot( u, w );
                }
                if( c < 1.0f )
                {
                    const Vector3 axis = unit( crossOf( u, w ) );
                    // The clamp keeps acos in range, and the turn is capped at turnSpeed*dt
                    // radians. For example, turnSpeed 2 and dt 0.1 allow at most 0.2 per tick.
                    const float angle = std::fmin( std::acos( std::fmax( -1.0f, c ) ), pattern.turnSpeed * dt );
                    if( !isZeroVector( axis, 0.0f ) && angle > 0.0f )
                    {
                        pState->velocity = rotateAbout( pState->velocity, axis, angle );
                        setOrientationFromVelocity( pComponent, pState->velocity, false, 0.0f );
                    }
                }
            }
            // Homing ignores gravity and moves with the velocity after any turn.
            writePosition( pComponent, add( position, scale( pState->velocity, dt ) ) );
        }
    }  // namespace

    ProjectileState* getProjectileState( ProjectileComponent* pComponent )
    {
        // The state sits at a fixed byte offset inside the component's memory, not in a named
        // field.
        return reinterpret_cast< ProjectileState* >( reinterpret_cast< uint8_t* >( pComponent ) +
                                                     ProjectileStateOffset );
    }

    ProjectileParameters getProjectileParameters( const ProjectileComponent* pComponent )
    {
        ProjectileParameters parameters{};
        // The slots are byte arrays, and memcpy reads them regardless of their alignment.
        memcpy( &parameters.spawnerId, pComponent->slotSpawnerId, sizeof( EntityId ) );
        memcpy( &parameters.targetId, pComponent->slotTargetId, sizeof( EntityId ) );
        memcpy( &parameters.speed, pComponent->slotProjectileSpeed, sizeof( float ) );
        memcpy( &parameters.yawOffset, pComponent->slotProjectileYawAngleOffset, sizeof( float ) );
        memcpy( &parameters.pitchOffset, pComponent->slotProjectilePitchAngleOffset, sizeof( float ) );
        memcpy( &parameters.targetPos, pComponent->slotTargetPos, sizeof( Vector3 ) );
        return parameters;
    }

    void setProjectileParameters( ProjectileComponent* pComponent, const ProjectileParameters& parameters )
    {
        // This is the exact inverse of getProjectileParameters, over the same six slots.
        memcpy( pComponent->slotSpawnerId, &parameters.spawnerId, sizeof( EntityId ) );
        memcpy( pComponent->slotTargetId, &parameters.targetId, sizeof( EntityId ) );
        memcpy( pComponent->slotProjectileSpeed, &parameters.speed, sizeof( float ) );
        memcpy( pComponent->slotProjectileYawAngleOffset, &parameters.yawOffset, sizeof( float ) );
        memcpy( pComponent->slotProjectilePitchAngleOffset, &parameters.pitchOffset, sizeof( float ) );
        memcpy( pComponent->slotTargetPos, &parameters.targetPos, sizeof( Vector3 ) );
    }

    uint32_t getFlightPatternSize( uint32_t type )
    {
        // Zero marks an unknown type. getFlightPatternEntry uses it to refuse a record.
        switch( type )
        {
        case StraightLineFlightPattern::TypeCrc:
            return sizeof( StraightLineFlightPattern );
        case HomingFlightPattern::TypeCrc:
            return sizeof( HomingFlightPattern );
        case BallisticFlightPatternBase::TypeCrc:
            return sizeof( BallisticFlightPatternBase );
        case BallisticFlightPattern::TypeCrc:
            return sizeof( BallisticFlightPattern );
        case BouncingBallFlightPattern::TypeCrc:
            return sizeof( BouncingBallFlightPattern );
        case LaunchAsArrowPattern::TypeCrc:
            return sizeof( LaunchAsArrowPattern );
        case LaunchAsCatapultPattern::TypeCrc:
            return sizeof( LaunchAsCatapultPattern );
        default:
            return 0u;
        }
    }

    namespace
    {
        uint32_t getFlightPatternAlignment( uint32_t type )
        {
            // Only the homing record has its own alignment; every other type uses the base
            // alignment.
            return type == HomingFlightPattern::TypeCrc ? uint32_t( alignof( HomingFlightPattern ) )
                                                        : uint32_t( alignof( FlightPatternBase ) );
        }
    }  // namespace

    const FlightPatternBase* getFlightPatternEntry( const FlightPatternArray& array, uint32_t index )
    {
        // An index out of either array or a missing array yields null.
        if( index >= array.list.count || index >= array.offsets.count || array.list.pData == nullptr ||
            array.offsets.pData == nullptr )
        {
            return nullptr;
        }
        const uint32_t offset = array.offsets.pData[ index ];
        // Records sit at their alignment; data whose offsets do not is refused, not read askew.
        if( offset % alignof( FlightPatternBase ) != 0u )
        {
            return nullptr;
        }
        const FlightPatternBase* pPattern = reinterpret_cast< const FlightPatternBase* >(
            reinterpret_cast< const uint8_t* >( array.list.pData ) + offset );
        // The type is read only after the base alignment check. Unknown types and offsets not
        // aligned for their own type are refused.
        if( getFlightPatternSize( pPattern->type ) == 0u || offset % getFlightPatternAlignment( pPattern->type ) != 0u )
        {
            return nullptr;
        }
        return pPattern;
    }

    // Linear search: the first record with the name wins, and later duplicates are never found.
    const FlightPatternBase* findFlightPattern( const ProjectileInitData* pConfig, uint32_t name )
    {
        if( pConfig == nullptr )
        {
            return nullptr;
        }
        // The loop runs over the offsets. Entries past the record list come back null and are
        // skipped.
        for( uint32_t index = 0u; index < pConfig->config.offsets.count; ++index )
        {
            const FlightPatternBase* pPattern = getFlightPatternEntry( pConfig->config, index );
            if( pPattern != nullptr && pPattern->name == name )
            {
                return pPattern;
            }
        }
        return nullptr;
    }

    // Returns 1 when there is no config or the initial pattern name is not found, and 0 otherwise.
    // All parameters are reset, so speed, offsets and target position start at zero.
    int32_t createProjectileComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ProjectileComponent* pComponent = reinterpret_cast< ProjectileComponent* >( pInstance );
        ProjectileState* pState = getProjectileState( pComponent );
        pState->pConfig = static_cast< const ProjectileInitData* >( pInitData );
        pState->velocity = Vector3{};
        pState->pActive = pState->pConfig != nullptr
                              ? findFlightPattern( pState->pConfig, pState->pConfig->initialActiveConfigId )
                              : nullptr;
        ProjectileParameters none{};
        none.spawnerId = InvalidEntityId;
        none.targetId = InvalidEntityId;
        setProjectileParameters( pComponent, none );
        return pState->pActive != nullptr ? 0 : 1;
    }

    int32_t initializeProjectileComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                           uint32_t appliedCreationMask )
    {
        ProjectileComponent* pComponent = reinterpret_cast< ProjectileComponent* >( pInstance );
        ProjectileParameters parameters = getProjectileParameters( pComponent );
        // Without a spawner applied at creation, the spawner and target are cleared, so such a
        // projectile never aims at an entity.
        if( ( appliedCreationMask & ( 1u << CreationParameterField_SpawnerId ) ) == 0u )
        {
            parameters.spawnerId = InvalidEntityId;
            parameters.targetId = InvalidEntityId;
            setProjectileParameters( pComponent, parameters );
        }
        // A speed given explicitly as zero keeps the projectile still: it is not launched and no
        // launch event is posted.
        if( ( appliedCreationMask & ( 1u << CreationParameterField_ProjectileSpeed ) ) != 0u &&
            isNearlyZero( parameters.speed, 1e-20f ) )
        {
            getProjectileState( pComponent )->velocity = Vector3{};
            return 0;
        }
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        // The launch gets no world. The launch functions use only positions, events and the entity
        // config.
        ProjectileServices services{};
        if( pIsland != nullptr )
        {
            services.pEvents = pIsland->pEventSystem;
            services.pPositions = pIsland->pPositions;
            services.pEntityConfig = pIsland->pEntityConfig;
        }
        setupProjectileFlightPattern( pComponent, services );
        return 0;
    }

    // The target entity's live transform plus the pattern offset, rotated by the target's
    // orientation and raised by its radius, comes first. Then a non-zero targetPos. Otherwise
    // false.
    bool computeHomingTargetPoint( Vector3* pPoint, const ProjectileComponent* pComponent, PositionProvider* pPositions,
                                   const HomingFlightPattern& pattern )
    {
        const ProjectileParameters parameters = getProjectileParameters( pComponent );
        Vector3 position{};
        Quaternion orientation{};
        if( hasTargetEntity( pComponent, parameters ) && pPositions != nullptr &&
            pPositions->getEntityTransform( &position, &orientation, parameters.targetId, CurrentTransformKey ) )
        {
            *pPoint = add( position, rotateVector( orientation, pattern.targetOffset ) );
            pPoint->y += pPositions->getEntityRadius( parameters.targetId );
            return true;
        }
        if( !isZeroVector( parameters.targetPos, 1e-20f ) )
        {
            *pPoint = parameters.targetPos;
            return true;
        }
        return false;
    }

    void relaunchProjectile( ProjectileComponent* pComponent, const Quaternion& orientation, EntityId target,
                             const ProjectileServices& services )
    {
        // The orientation is written first because the launch reads it. The position stays as it
        // is.
        writeOrientation( pComponent, orientation );
        ProjectileParameters parameters = getProjectileParameters( pComponent );
        parameters.targetId = target;
        setProjectileParameters( pComponent, parameters );
        // The velocity is recomputed from the new target, and a launch event is posted when events
        // are enabled.
        setupProjectileFlightPattern( pComponent, services );
    }

    // An unknown name keeps the current pattern and returns false. A new pattern takes effect on
    // flight only; the velocity changes at the next setup.
    bool selectProjectileFlightPattern( ProjectileComponent* pComponent, uint32_t name )
    {
        ProjectileState* pState = getProjectileState( pComponent );
        const FlightPatternBase* pPattern = findFlightPattern( pState->pConfig, name );
        if( pPattern == nullptr )
        {
            return false;
        }
        pState->pActive = pPattern;
        return true;
    }

    void setupProjectileFlightPattern( ProjectileComponent* pComponent, const ProjectileServices& services )
    {
        ProjectileState* pState = getProjectileState( pComponent );
        const FlightPatternBase* pPattern = pState->pActive;
        if( pPattern == nullptr )
        {
            return;
        }
        switch( pPattern->type )
        {
        case StraightLineFlightPattern::TypeCrc:
            // Straight flight uses the pattern's own speed along the current forward.
            pState->velocity = scale( getForward( readOrientation( pComponent ) ),
                                      static_cast< const StraightLineFlightPattern* >( pPattern )->speed );
            break;
        case BallisticFlightPattern::TypeCrc:
        case BouncingBallFlightPattern::TypeCrc:
            // A bouncing ball is launched with the ballistic aim, reading its record as a
            // BallisticFlightPattern.
            launchBallistic( pComponent, pState, *static_cast< const BallisticFlightPattern* >( pPattern ),
                             services.pPositions );
            break;
        case LaunchAsArrowPattern::TypeCrc:
            launchArrow( pComponent, pState, *static_cast< const LaunchAsArrowPattern* >( pPattern ),
                         services.pPositions );
            break;
        case LaunchAsCatapultPattern::TypeCrc:
            launchCatapult( pComponent, pState, *static_cast< const LaunchAsCatapultPattern* >( pPattern ),
                            services.pPositions );
            break;
        case HomingFlightPattern::TypeCrc:
            launchHoming( pComponent, pState, *static_cast< const HomingFlightPattern* >( pPattern ),
                          services.pPositions );
            break;
        // An unknown type leaves the velocity unchanged, and the spread below still applies to it.
        default:
            break;
        }
        // The spread turns whatever velocity the pattern produced, so every pattern shares it.
        applySpread( pState, getProjectileParameters( pComponent ) );
        if( pState->pConfig != nullptr && pState->pConfig->sendEvents )
        {
            postGameplayEvent( services.pEvents, ProjectileLaunchEventType, readPosition( pComponent ),
                               getTemplateCrc( services.pEntityConfig, pComponent->header.entityId ), 0u,
                               pComponent->header.entityId, InvalidEntityId );
        }
    }

    void updateProjectile( ProjectileComponent* pComponent, const ProjectileServices& services, float dt )
    {
        ProjectileState* pState = getProjectileState( pComponent );
        const FlightPatternBase* pPattern = pState->pActive;
        if( pPattern == nullptr )
        {
            return;
        }
        switch( pPattern->type )
        {
        case StraightLineFlightPattern::TypeCrc:
            writePosition( pComponent, add( readPosition( pComponent ), scale( pState->velocity, dt ) ) );
            break;
        case BallisticFlightPattern::TypeCrc:
        case LaunchAsArrowPattern::TypeCrc:
        case LaunchAsCatapultPattern::TypeCrc:
        {
            const BallisticFlightPatternBase* pBallistic = static_cast< const BallisticFlightPatternBase* >( pPattern );
            // Gravity is applied before the move, and the orientation then follows the new
            // velocity.
            pState->velocity.y -= pBallistic->gravity * dt;
            writePosition( pComponent, add( readPosition( pComponent ), scale( pState->velocity, dt ) ) );
            setOrientationFromVelocity( pComponent, pState->velocity, pBallistic->forceUpright, 1e-20f );
            break;
        }
        case HomingFlightPattern::TypeCrc:
            flyHoming( pComponent, pState, *static_cast< const HomingFlightPattern* >( pPattern ), services.pPositions,
                       dt );
            break;
        case BouncingBallFlightPattern::TypeCrc:
            flyBouncingBall( pComponent, pState, *static_cast< const BouncingBallFlightPattern* >( pPattern ), services,
                             dt );
            break;
        default:
            break;
        }
    }

    bool IslandProjectileWorld::querySegment( Vector3* pContact, Vector3* pNormal, const Vector3& from,
                                              const Vector3& to )
    {
        if( pCollision == nullptr )
        {
            return false;
        }
        // At most 8 contacts are gathered per query.
        ContactEventData records[ 8 ];
        ContactList contacts{ records, 0u, 8u };
        // Only voxel solid and voxel collision colliders count, so entities never stop a bouncing
        // ball.
        pCollision->querySegment( &contacts, from, to, 0u, ColliderMask_VoxelSolid | ColliderMask_VoxelCollision );
        // The contact nearest to the start is the one the ball meets.
        float nearest = 0.0f;
        bool found = false;
        for( uint32_t index = 0u; index < contacts.count; ++index )
        {
            const Vector3 offset = subtract( records[ index ].contactPoint, from );
            const float distance = dot( offset, offset );
            // Squared distances compare the same as distances, so no square root is needed.
            if( !found || distance < nearest )
            {
                nearest = distance;
                *pContact = records[ index ].contactPoint;
                *pNormal = records[ index ].contactNormal;
                found = true;
            }
        }
        return found;
    }

    bool IslandProjectileWorld::isVoxelEmpty( int32_t x, int32_t y, int32_t z )
    {
        // No voxel storage, or coordinates outside 0..1023 on any axis, read as empty. The
        // bouncing ball's escape check therefore treats them as free.
        if( pVoxels == nullptr || x < 0 || y < 0 || z < 0 || x > 1023 || y > 1023 || z > 1023 )
        {
            return true;
        }
        // A voxel value of 0 means empty.
        return pVoxels->getVoxel( encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ) ) == 0u;
    }

    void updateProjectileComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // The world lives on the stack for this call only. The services hold its address just
        // while the loop runs.
        IslandProjectileWorld world;
        world.pCollision = context.pCollisionSystem;
        // Voxels come from the enemy context and positions from the behaviour-tree hosts. Either
        // may be missing, which disables bounces or target tracking respectively.
        world.pVoxels = context.pEnemies != nullptr ? context.pEnemies->pVoxels : nullptr;
        ProjectileServices services{};
        services.pWorld = &world;
        services.pEvents = context.pEventSystem;
        services.pPositions = context.pBTHosts != nullptr ? context.pBTHosts->pPositions : nullptr;
        services.pEntityConfig = context.pEntityConfig;
        for( ProjectileComponent* pComponent : range.as< ProjectileComponent >() )
        {
            // Components not yet initialized are skipped, since their launch velocity has not been
            // set.
            if( ( pComponent->header.flags & ComponentFlag_Initialized ) != 0u )
            {
                updateProjectile( pComponent, services, context.dt );
            }
        }
    }
}  // namespace quor
