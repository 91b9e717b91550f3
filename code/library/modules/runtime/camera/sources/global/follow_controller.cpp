/*
 * Runs a third-person camera that follows a moving target through geometry queried via a
 * WorldProbe. Each update records the target's path in a fixed ring of trail entries and eases an
 * anchor toward a point above and behind the target. It then either orbits the camera around that
 * anchor at a distance the world allows or, once the anchor has been hidden for half a second,
 * steers back along the trail. lookReference serves both as the orbit's yaw reference and as a
 * lagging look position, and smoothOutputs eases it at the end of every frame. update does nothing
 * until initialize has allocated the trail, and again after shutdown.
 */
#include "camera/sources/global/follow_controller.h"

#include "base/sources/global/memory_allocator.h"
#include "camera/sources/global/camera_vector.h"
#include "math/sources/global/rotation.h"
#include "math/sources/global/vector3_ops.h"

#include <cmath>
#include <new>

namespace quor
{
    using namespace camera;

    // The layout is pinned at 272 bytes, so adding or resizing a field stops the build here.
    static_assert( sizeof( FollowController ) == 272u );

    namespace
    {
        constexpr uint64_t TrailBytes = TrailRing::Capacity * sizeof( TrailEntry );
        // initialize allocates the trail in one block of this size, and this ties Capacity times
        // the entry size to 1024 bytes.
        static_assert( TrailBytes == 1024u );

        // The part of the way to the goal that smoothing covers in dt seconds: 1 - (1 - k)^dt.
        float getSmoothingFactor( float k, float timeStep )
        {
            // k is clamped to [0, 1]: 0 never moves, and 1 jumps straight to the goal for any
            // positive dt. With the default 0.9999 and dt 1/60, the factor is about 0.142 per
            // frame, and each second leaves 0.0001 of the gap whatever the frame rate.
            const float clamped = k < 0.0f ? 0.0f : ( k > 1.0f ? 1.0f : k );
            return 1.0f - std::pow( 1.0f - clamped, timeStep );
        }

        float horizontalLength( float x, float z )
        {
            return std::sqrt( x * x + z * z );
        }
    }  // namespace

    void TrailRing::push( const TrailEntry& entry )
    {
        // Logical indices run up to 2 × capacity - 1 and are stored modulo capacity, so the rebase
        // below maps to the same slots. Example with capacity 4: tail 7 writes slot 3, becomes 8,
        // and is rebased to 4 with head 0, after which the window spans all 4 slots.
        pEntries[ tail % capacity ] = entry;
        ++tail;
        if( tail > 2u * capacity - 1u )
        {
            tail = uint32_t( capacity );
            head = 0u;
        }
        // With more than capacity entries, head advances so that only the newest capacity entries
        // remain.
        if( tail - head > capacity )
        {
            head = tail - uint32_t( capacity );
        }
    }

    // The defaults give a follow distance of 1 to 5 units, a height of 2 and smoothing of 0.9999.
    // The trail has no storage yet, so update returns at once until initialize runs.
    FollowController::FollowController()
        : cameraPosition{}, lookOffset{}, lastHitNormal{}, lookReference{}, anchor{}, lookFollower{},
          smoothedLookTarget{}, lastTargetPosition{},
          currentDistance( 0.0f ), trail{ nullptr, TrailRing::Capacity, 0u, 0u, TrailRing::Capacity },
          backOffset( 0.0f ), heightOffset( 2.0f ), sideOffset( 0.0f ), maxDistance( 5.0f ), minDistance( 1.0f ),
          heightAtMaxDistance( 2.0f ), followSmoothing( 0.99989998f ), lookSmoothing( 0.99989998f ),
          probeRadius( 0.5f ), anchorProbeHeight( 0.0f ), inputDisabled( false ), pProbe( nullptr ),
          yawRate( 7.5000005f ), heightRate( 10.0f ), turnShortening( 0.1f ), lookBlockedTime( 0.0f ),
          occludedTime( 0.0f )
    {
    }

    FollowController* FollowController::create( MemoryAllocator* pAllocator )
    {
        void* pMemory = pAllocator->allocate( sizeof( FollowController ), 16u, 0u, QUOR_NEW_NAME( FollowController ) );
        // If allocation fails, null is returned and no constructor runs.
        return pMemory != nullptr ? new( pMemory ) FollowController() : nullptr;
    }

    void FollowController::destroy( MemoryAllocator* pAllocator )
    {
        shutdown( pAllocator );
        // create made exactly a FollowController, and this ends exactly that: a subclass placed elsewhere overrides
        // destroy (the destructor is not virtual).
        this->FollowController::~FollowController();
        pAllocator->free( this, 0u );
    }

    bool FollowController::initialize( MemoryAllocator* pAllocator, WorldProbe* pWorldProbe,
                                       const Vector3& initialCameraPosition, const Vector3& targetPosition )
    {
        pProbe = pWorldProbe;
        // A buffer left by an earlier initialize without shutdown is reused, and a new one is
        // zero-filled. On allocation failure, false is returned with pProbe already set and no
        // placement done.
        if( trail.pEntries == nullptr )
        {
            trail.pEntries = static_cast< TrailEntry* >(
                pAllocator->allocate( TrailBytes, 16u, AllocationFlag_Zero, "FollowControllerTrail" ) );
            if( trail.pEntries == nullptr )
            {
                return false;
            }
        }
        trail.requestedCapacity = TrailRing::Capacity;
        trail.capacity = TrailRing::Capacity;
        place( initialCameraPosition, targetPosition );
        return true;
    }

    void FollowController::reset( const Vector3& newCameraPosition, const Vector3& targetPosition )
    {
        place( newCameraPosition, targetPosition );
    }

    void FollowController::shutdown( MemoryAllocator* pAllocator )
    {
        MemoryAllocator::freeIfSet( pAllocator, trail.pEntries );
        trail.pEntries = nullptr;
        trail.clear();
    }

    void FollowController::setSettings( const FollowControllerSettings& settings )
    {
        backOffset = settings.backOffset;
        heightOffset = settings.heightOffset;
        sideOffset = settings.sideOffset;
        // The stored maximum includes backOffset, so settings of 5 and 1 give 6, while minDistance
        // is taken as given.
        maxDistance = settings.maxDistance + settings.backOffset;
        minDistance = settings.minDistance;
        heightAtMaxDistance = settings.heightAtMaxDistance;
        followSmoothing = settings.followSmoothing;
        lookSmoothing = settings.lookSmoothing;
        probeRadius = settings.probeRadius;
        anchorProbeHeight = settings.anchorProbeHeight;
        inputDisabled = settings.inputDisabled != 0u;
    }

    void FollowController::place( const Vector3& desiredCameraPosition, const Vector3& targetPosition )
    {
        Vector3 start = desiredCameraPosition;
        WorldProbeHit hit{};
        // With no probe, or with a clear line from the target to the desired spot, the camera
        // starts exactly where it was asked to.
        if( raycast( hit, targetPosition, desiredCameraPosition ) )
        {
            // Just short of the wall, on the target's side.
            start = add( hit.point, scale( unitOrZero( subtract( targetPosition, hit.point ) ), 0.01f ) );
        }
        cameraPosition = start;
        lookReference = start;
        anchor = targetPosition;
        lastTargetPosition = targetPosition;
        lookFollower = Vector3{};
        smoothedLookTarget = Vector3{};
        // The large value makes the first followTarget start at maxDistance, because wanted is
        // clamped there. lookFollower and smoothedLookTarget restart at the origin and ease from
        // there.
        currentDistance = 1000.0f;
        lookOffset = Vector3{};
        lookBlockedTime = 0.0f;
        occludedTime = 0.0f;
        trail.clear();
    }

    bool FollowController::raycast( WorldProbeHit& hit, const Vector3& from, const Vector3& to )
    {
        // Without a probe, every ray in the controller reports clear and every sphere reports
        // false.
        return pProbe != nullptr && pProbe->raycast( hit, from, to );
    }

    bool FollowController::resolveSphere( Sphere& sphere )
    {
        return pProbe != nullptr && pProbe->resolveSphere( sphere );
    }

    void FollowController::update( float timeStep, const FollowControllerInput& input )
    {
        if( trail.pEntries == nullptr )
        {
            return;  // never initialised, or shut down
        }
        recordTrailPoint( input.targetPosition );
        updateAnchor( timeStep, input.targetPosition );

        // The anchor counts as seen when the probe finds nothing nearer than the camera on the
        // anchor-to-camera line.
        if( distance( cameraPosition, anchor ) <= std::fabs( probeDistance( anchor, cameraPosition ) ) )
        {
            occludedTime = 0.0f;
        }
        else
        {
            occludedTime += timeStep;
        }

        // The player's own turning always follows the target; a camera that has not seen the anchor for half a
        // second, and is not being turned, walks back along the trail instead.
        const bool isTurning = !inputDisabled && input.yawInput != 0.0f;
        if( !isTurning && occludedTime > 0.5f && !trail.isEmpty() )
        {
            searchTrail( timeStep );
        }
        else
        {
            followTarget( timeStep, input.targetPosition, input.yawInput, input.heightInput );
        }

        WorldProbeHit hit{};
        // When the look line stays blocked for more than half a second, lookReference snaps onto
        // the camera. A clear line resets the timer.
        if( raycast( hit, cameraPosition, lookReference ) )
        {
            lookBlockedTime += timeStep;
            if( lookBlockedTime > 0.5f )
            {
                lookReference = cameraPosition;
            }
        }
        else
        {
            lookOffset = Vector3{};
            lookBlockedTime = 0.0f;
        }

        smoothOutputs( timeStep, input.lookTarget );
    }

    void FollowController::recordTrailPoint( const Vector3& target )
    {
        if( !trail.isEmpty() )
        {
            const Vector3& newest = trail.getNewest().point;
            // Moves of 0.01 or less in the ground plane add no entry, so a standing target does
            // not flush the ring.
            if( horizontalLength( newest.x - target.x, newest.z - target.z ) <= 0.01f )
            {
                return;
            }
        }

        WorldProbeHit hit{};
        float x = target.x;
        float z = target.z;
        float floorOfCeiling = target.y + 5.0f;
        // The ray goes 6 units up. With no hit, the base height is 5 above the target; with a hit,
        // it is 1 below the hit, and x and z come from the hit point. Example: a target at y 0
        // under a hit at y 4 gives 3, so the sphere starts at 3.5.
        if( raycast( hit, target, add( target, Vector3{ 0.0f, 6.0f, 0.0f, 0.0f } ) ) )
        {
            floorOfCeiling = hit.point.y - 1.0f;
            x = hit.point.x;
            z = hit.point.z;
        }

        Sphere sphere{ Vector3{ x, floorOfCeiling + 0.5f, z, 0.0f }, probeRadius };
        TrailEntry entry{};
        // If resolveSphere reports true, the resolved height becomes both the point height and the
        // ceiling. Otherwise the ceiling is set 20 higher, for example 25 for an unblocked target
        // at y 0.
        if( resolveSphere( sphere ) )
        {
            entry.point = Vector3{ x, sphere.center.y, z, 0.0f };
            entry.ceiling = sphere.center.y;
        }
        else
        {
            entry.point = Vector3{ x, floorOfCeiling + 0.5f, z, 0.0f };
            entry.ceiling = floorOfCeiling + 20.0f;
        }
        trail.push( entry );
    }

    void FollowController::updateAnchor( float timeStep, const Vector3& target )
    {
        // This is the horizontal unit from lookReference towards the anchor. It is zero when the
        // two share x and z, which leaves only the height offset in the goal.
        const Vector3 direction =
            unitOrZero( Vector3{ anchor.x - lookReference.x, 0.0f, anchor.z - lookReference.z, 0.0f } );
        Vector3 goal{ target.x + backOffset * direction.x + sideOffset * direction.z, target.y + heightOffset,
                      target.z + backOffset * direction.z - sideOffset * direction.x, 0.0f };

        if( anchorProbeHeight > 0.0f && pProbe != nullptr )
        {
            // The sphere's bottom sits just above the target's height. Its resolved x and z are
            // used only if the anchor has a clear ray to that spot at goal height.
            Sphere sphere{ Vector3{ goal.x, target.y + anchorProbeHeight + 0.01f, goal.z, 0.0f }, anchorProbeHeight };
            WorldProbeHit hit{};
            if( resolveSphere( sphere ) &&
                !raycast( hit, anchor, Vector3{ sphere.center.x, goal.y, sphere.center.z, 0.0f } ) )
            {
                goal.x = sphere.center.x;
                goal.z = sphere.center.z;
            }
        }

        anchor = moveTowards( anchor, goal, getSmoothingFactor( followSmoothing, timeStep ) );
    }

    float FollowController::heightForDistance( float cameraDistance ) const
    {
        const float range = maxDistance - minDistance;
        if( !( range > 0.0f ) )
        {
            return heightAtMaxDistance;  // no range to interpolate over (and no division by zero)
        }
        // over is raised to at least minDistance, not to zero, and has no upper cap. With min 1,
        // max 5 and height 2: distance 5 gives 2.0, distance 3 gives 1.025, distance 1 or less
        // gives 0.5375, and distance 9 gives 3.95.
        const float over = cameraDistance - minDistance;
        return ( heightAtMaxDistance - 0.05f ) * ( over > minDistance ? over : minDistance ) / range + 0.05f;
    }

    float FollowController::trailCeilingHeight( const Vector3& candidate, float targetHeight ) const
    {
        // This is a weighted mean of (ceiling - candidate.y) over entries whose ceiling lies below
        // the candidate and more than 1 above the target. Every term is negative, so the result
        // only lowers the camera, and the base weight 0.2 keeps the divisor positive. A weight
        // falls to 0.5 at a horizontal distance of about 2.83. One qualifying entry at the same x
        // and z, 1 below, gives -1 / 1.2 = -0.83, and with none the result is 0.
        float sum = 0.0f;
        float weight = 0.2f;
        for( uint32_t index = 0u; index < trail.getCount(); ++index )
        {
            const TrailEntry& entry = trail.get( index );
            if( entry.ceiling < candidate.y && entry.ceiling > targetHeight + 1.0f )
            {
                const float dx = entry.point.x - candidate.x;
                const float dz = entry.point.z - candidate.z;
                const float w = std::exp2( -( dx * dx + dz * dz ) / 8.0f );
                sum += w * ( entry.ceiling - candidate.y );
                weight += w;
            }
        }
        return sum / weight;
    }

    void FollowController::followTarget( float timeStep, const Vector3& target, float yawInput, float heightInput )
    {
        const float moved = distance( target, lastTargetPosition );
        lastTargetPosition = target;

        // The orbit angle is read from lookReference rather than from the camera, so a lagging
        // lookReference pulls the camera round. Turning snaps lookReference to the camera at the
        // end.
        float yaw = wrapAngle( std::atan2( lookReference.z - anchor.z, lookReference.x - anchor.x ) );
        // The distance grows by however far the target moved, up to maxDistance, and shrinks only
        // through turning or keepClearOfWorld.
        float wanted = currentDistance + moved;
        if( !inputDisabled )
        {
            // Example: yawInput 1 with yawRate 7.5 at dt 1/60 turns by 0.125 rad and shortens the
            // distance by 0.0125.
            const float turn = yawInput * yawRate;
            yaw -= turn * timeStep;
            wanted -= std::fabs( turn ) * turnShortening * timeStep;
        }
        wanted = wanted < maxDistance ? wanted : maxDistance;
        const float offsetX = wanted * std::cos( yaw );
        const float offsetZ = wanted * std::sin( yaw );

        const float height = heightForDistance( distance( cameraPosition, anchor ) );
        const Vector3 candidate{ anchor.x + offsetX, anchor.y + height, anchor.z + offsetZ, 0.0f };
        float cameraHeight = trailCeilingHeight( candidate, target.y ) + height;
        if( !inputDisabled )
        {
            // A manual height change is scaled by the previous frame's currentDistance /
            // maxDistance, so a camera pulled in close rises more slowly.
            cameraHeight += timeStep * heightRate * heightInput * ( currentDistance / maxDistance );
        }

        cameraPosition = keepClearOfWorld( add( anchor, Vector3{ offsetX, cameraHeight, offsetZ, 0.0f } ) );
        // The distance is measured after collision, so the next frame grows from where the world
        // let the camera go.
        currentDistance = distance( cameraPosition, anchor );
        if( !inputDisabled && yawInput != 0.0f )
        {
            lookReference = cameraPosition;
        }
    }

    Vector3 FollowController::keepClearOfWorld( const Vector3& desired )
    {
        const Vector3 delta = subtract( desired, anchor );
        const Vector3 direction = unitOrZero( delta );
        const float radius = probeRadius;
        float allowed = length( delta );

        WorldProbeHit hit{};
        // The forward ray reaches probeRadius past the desired point, and a hit keeps that much
        // clearance. For example, a wall 3 from the anchor with radius 0.5 allows 2.5.
        if( raycast( hit, anchor, add( desired, scale( direction, radius ) ) ) )
        {
            allowed = distance( hit.point, anchor ) - radius;
        }
        // The side probes' offset grows with the horizontal distance: the side vector is not normalised.
        const Vector3 side{ -delta.z * radius, 0.0f, delta.x * radius, 0.0f };
        // A side hit caps the allowed distance at the hit distance, with no radius subtracted. A
        // horizontal reach of 4 with radius 0.5 moves the side ends out by 2.
        for( const Vector3& end : { add( desired, side ), subtract( desired, side ) } )
        {
            if( raycast( hit, anchor, end ) )
            {
                const float free = distance( hit.point, anchor );
                allowed = free < allowed ? free : allowed;
            }
        }
        // The result stays on the anchor-to-desired line and is at least minDistance, even when a
        // hit is nearer. A desired point on the anchor returns the anchor.
        return add( anchor, scale( direction, allowed > minDistance ? allowed : minDistance ) );
    }

    float FollowController::probeDistance( const Vector3& from, const Vector3& to )
    {
        const float full = distance( to, from );
        if( pProbe == nullptr || !( full > 0.0f ) )
        {
            return full;
        }
        const float reach = full + probeRadius;
        WorldProbeHit hit{};
        // The ray is stretched by probeRadius, and callers compare the result with the plain
        // distance, so only hits nearer than `to` count as blocking. Each hit also stores its
        // normal in lastHitNormal.
        if( raycast( hit, from, add( from, scale( subtract( to, from ), reach / full ) ) ) )
        {
            lastHitNormal = hit.normal;
            const float free = distance( hit.point, from );
            return free < reach ? free : reach;
        }
        return full;
    }

    bool FollowController::hasLineOfSight( const Vector3& from, const Vector3& to, bool thick )
    {
        WorldProbeHit hit{};
        if( raycast( hit, from, to ) )
        {
            return false;
        }
        if( thick )
        {
            const Vector3 delta = subtract( to, from );
            // a is a horizontal half-unit perpendicular, and b a half-unit perpendicular to both a
            // and the line. The three extra rays start on a 0.5 circle around `from`, at 0, 120
            // and 240 degrees, and run parallel to the line. For a vertical line, a and b are zero
            // and the three rays repeat the centre ray.
            const Vector3 a = scale( unitOrZero( Vector3{ -delta.z, 0.0f, delta.x, 0.0f } ), 0.5f );
            Vector3 across{};
            cross( across, a, delta );
            const Vector3 b = scale( unitOrZero( across ), 0.5f );
            for( int k = 0; k < 3; ++k )
            {
                const float angle = float( k ) * 2.0943952f;
                const Vector3 start = add( from, add( scale( a, std::sin( angle ) ), scale( b, std::cos( angle ) ) ) );
                if( raycast( hit, start, add( start, delta ) ) )
                {
                    return false;
                }
            }
        }
        return true;
    }

    bool FollowController::isVisibleFrom( const Vector3& p, const Vector3& q )
    {
        return distance( p, q ) <= std::fabs( probeDistance( p, q ) );
    }

    const TrailEntry* FollowController::findVisibleTrailPoint( const Vector3& p )
    {
        // Returns the first entry in index order that p sees with thick rays and that has a
        // probe-visible line to the camera. The pointer refers into the trail storage.
        for( uint32_t index = 0u; index < trail.getCount(); ++index )
        {
            const TrailEntry& entry = trail.get( index );
            if( hasLineOfSight( p, entry.point, true ) && isVisibleFrom( entry.point, cameraPosition ) )
            {
                return &entry;
            }
        }
        return nullptr;
    }

    bool FollowController::probeBeyond( WorldProbeHit& hit, const Vector3& p, const Vector3& q )
    {
        // The ray runs 2 × probeRadius past q. If p equals q, the direction is zero and the ray
        // ends at q.
        const Vector3 end = add( q, scale( unitOrZero( subtract( q, p ) ), 2.0f * probeRadius ) );
        return raycast( hit, p, end );
    }

    void FollowController::searchTrail( float timeStep )
    {
        bool stopped = false;
        // The first entry in index order that passes both sight tests becomes the goal. One step
        // is taken toward it and the search ends there.
        for( uint32_t index = 0u; index < trail.getCount() && !stopped; ++index )
        {
            const Vector3 entry = trail.get( index ).point;
            if( !hasLineOfSight( cameraPosition, entry, true ) || !isVisibleFrom( entry, cameraPosition ) )
            {
                continue;
            }
            const Vector3 toEntry = subtract( entry, cameraPosition );
            if( dot3( toEntry, toEntry ) <= 0.01f )
            {
                stopped = true;  // already there: fall back to the free line below
                break;
            }
            const float anchorDistance = distance( cameraPosition, anchor );
            const float reach = anchorDistance < maxDistance ? anchorDistance : maxDistance;
            const Vector3 direction = unitOrZero( subtract( entry, anchor ) );
            const Vector3 farPoint = add( anchor, scale( direction, reach ) );
            const float free = probeDistance( anchor, farPoint );
            Vector3 aim = entry;
            // The aim moves out along the anchor-to-entry line to the free distance, capped by the
            // camera's anchor distance and maxDistance. This happens only when that point lies
            // beyond the entry and the camera can see it.
            if( free > distance( entry, anchor ) )
            {
                const Vector3 freeEnd = add( anchor, scale( direction, free < reach ? free : reach ) );
                if( hasLineOfSight( cameraPosition, freeEnd, false ) )
                {
                    aim = freeEnd;
                }
            }
            const Vector3 toAim = subtract( aim, cameraPosition );
            const float aimDistance = length( toAim );
            // The camera moves at a constant 20 units per second, about 0.333 at dt 1/60, and
            // snaps to the aim within one step. lookReference is left for smoothOutputs.
            const float step = 20.0f * timeStep;
            cameraPosition = aimDistance <= step ? aim : add( cameraPosition, scale( toAim, step / aimDistance ) );
            return;
        }

        // No entry in sight: as far out on the anchor-to-camera line as the world allows, or the mirrored side.
        const float lookFree = probeDistance( anchor, lookReference );
        const Vector3 outwards = unitOrZero( subtract( cameraPosition, anchor ) );
        const float free = probeDistance( anchor, cameraPosition );
        cameraPosition = add( anchor, scale( outwards, free ) );
        lookReference = cameraPosition;
        // The outward spot is kept only when the look reference had more room and the spot is at
        // least minDistance out. Otherwise the camera goes the same distance out on the opposite
        // side of the anchor.
        if( free < lookFree && free >= minDistance )
        {
            return;
        }
        cameraPosition = subtract( anchor, scale( outwards, free ) );
        lookReference = cameraPosition;
    }

    Vector3 FollowController::adjustCameraPosition( const Vector3& previous, const Vector3& candidate,
                                                    float minimumStep )
    {
        const float step = distance( previous, candidate );
        // smoothOutputs passes the time step as minimumStep, so at dt 1/60, moves under about
        // 0.0083 are taken unchanged.
        if( step < minimumStep * 0.5f )
        {
            return candidate;
        }
        Sphere sphere{ candidate, probeRadius };
        if( !resolveSphere( sphere ) )
        {
            return candidate;
        }
        const Vector3 unit = unitOrZero( subtract( previous, candidate ) );
        const Vector3 push = subtract( sphere.center, candidate );
        float along = dot3( push, unit );
        const Vector3 across = subtract( push, scale( unit, along ) );
        const float limit = 0.9f * step;
        // The sphere's push is split into a part toward previous and a part across. The toward
        // part is capped at 0.9 × step, so it never carries the point back to or past previous,
        // while the across part is kept whole.
        along = along < limit ? along : limit;
        return add( candidate, add( scale( unit, along ), across ) );
    }

    void FollowController::smoothOutputs( float timeStep, const Vector3& lookTarget )
    {
        const Vector3 goal = add( cameraPosition, lookOffset );
        const Vector3 candidate = moveTowards( lookReference, goal, getSmoothingFactor( lookSmoothing, timeStep ) );
        lookReference = adjustCameraPosition( lookReference, candidate, timeStep );

        const Vector3 toTarget = subtract( lookTarget, lookFollower );
        const float gap = length( toTarget );
        const float step = 2.0f * timeStep;
        // lookFollower chases the look target at a fixed 2 units per second, and
        // smoothedLookTarget then eases after it at the followSmoothing rate.
        lookFollower = gap <= step ? lookTarget : add( lookFollower, scale( toTarget, step / gap ) );

        smoothedLookTarget =
            moveTowards( smoothedLookTarget, lookFollower, getSmoothingFactor( followSmoothing, timeStep ) );
    }

    float FollowController::computeAvoidanceYaw( const Vector3& position, const Vector3& velocity, float timeStep )
    {
        const float speed = horizontalLength( velocity.x, velocity.z );
        // The vertical velocity is scaled by (speed + 1) / speed. A negligible horizontal speed
        // leaves it unscaled, which avoids dividing by zero.
        const float rise = speed > 1.1920929e-7f ? velocity.y * ( speed + 1.0f ) / speed : velocity.y;
        const float heading = wrapAngle( std::atan2( velocity.z, velocity.x ) );
        const float sixteenth = Pi / 16.0f;

        auto isBlocked = [ & ]( float offset )
        {
            const float angle = heading + offset * sixteenth;
            const Vector3 end =
                add( position, Vector3{ speed * std::cos( angle ), rise, speed * std::sin( angle ), 0.0f } );
            // A direction counts as blocked when geometry lies more than 0.05 short of one second
            // of horizontal travel, turned by offset × π/16. At rest with no vertical speed, the
            // segment has zero length and nothing is blocked.
            return probeDistance( position, end ) < speed - 0.05f;
        };

        float correction = 0.0f;
        // Each side probes its outer angle, π/8, first and tests the inner one, π/16, only if the
        // outer is blocked. Each blocked probe adds -2 × dt / offset, which steers away from that
        // side. At dt 1/60, both left probes blocked give +0.05, and both sides fully blocked
        // cancel to 0.
        for( const float side : { -1.0f, 1.0f } )
        {
            for( const float offset : { 2.0f * side, 1.0f * side } )
            {
                if( !isBlocked( offset ) )
                {
                    break;
                }
                correction += -2.0f * timeStep / offset;
            }
        }
        return correction;
    }
}  // namespace quor
