#pragma once

// The game client's third-person camera: it keeps a camera behind and above a moving target, lets the player turn it
// and raise or lower it, keeps it out of walls and under ceilings, and smooths a look target. It sees the world only
// through the owner's WorldProbe and remembers a short trail of the target's positions with the free space above.

#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    struct WorldProbeHit
    {
        Vector3 point;
        Vector3 normal;
    };
    static_assert( sizeof( WorldProbeHit ) == 32u );

    // Supplied by the controller's owner. Called synchronously on the camera's thread.
    class WorldProbe
    {
      public:
        virtual void destroy() = 0;
        // True when the segment from -> to hits the world.
        virtual bool raycast( WorldProbeHit& hit, const Vector3& from, const Vector3& to ) = 0;
        // True when the sphere overlapped the world and its centre was moved out of it (written back).
        virtual bool resolveSphere( Sphere& sphere ) = 0;

      protected:
        ~WorldProbe() = default;
    };

    struct alignas( 16 ) TrailEntry
    {
        Vector3 point;  // x, the probed height, z
        float ceiling;
        uint8_t flag;
        uint8_t padding[ 11 ];
    };
    static_assert( sizeof( TrailEntry ) == 32u && offsetof( TrailEntry, ceiling ) == 16u );

    // The newest positions of the target: running indices head (oldest) to tail - 1 in [0, 2 x capacity); index i
    // lives in slot i mod capacity, and a push onto a full ring overwrites the oldest entry.
    struct TrailRing
    {
        static constexpr uint64_t Capacity = 32u;

        TrailEntry* pEntries;
        uint64_t requestedCapacity;
        uint32_t head;
        uint32_t tail;
        uint64_t capacity;

        bool isEmpty() const { return head == tail; }
        uint32_t getCount() const { return tail - head; }
        // i = 0 is the oldest entry.
        const TrailEntry& get( uint32_t i ) const { return pEntries[ ( head + i ) % capacity ]; }
        const TrailEntry& getNewest() const { return pEntries[ ( tail - 1u ) % capacity ]; }
        void push( const TrailEntry& entry );
        void clear() { head = tail = 0u; }
    };
    static_assert( sizeof( TrailRing ) == 32u );

    // The owner's settings in one block; max distance is taken as given plus the back offset.
    struct FollowControllerSettings
    {
        float backOffset;
        float heightOffset;
        float sideOffset;
        float spare;
        float maxDistance;
        float minDistance;
        float heightAtMaxDistance;
        float followSmoothing;
        float lookSmoothing;
        float probeRadius;
        float anchorProbeHeight;
        uint8_t inputDisabled;
        uint8_t padding[ 3 ];
    };
    static_assert( sizeof( FollowControllerSettings ) == 48u &&
                   offsetof( FollowControllerSettings, inputDisabled ) == 44u );

    struct FollowControllerInput
    {
        Vector3 targetPosition;
        Vector3 lookTarget;
        float yawInput;     // -1 to 1
        float heightInput;  // -1 to 1
    };

    class FollowController
    {
      public:
        // Settings defaults; place it with initialize before the first update.
        FollowController();

        // shutdown, then gives the controller's memory back.
        virtual void destroy( MemoryAllocator* pAllocator );
        // The look reference's step from previous to candidate, kept out of the world: a sphere pushed out of a wall
        // may not carry the point back more than 0.9 of the step.
        virtual Vector3 adjustCameraPosition( const Vector3& previous, const Vector3& candidate, float minimumStep );

        // "new:FollowController", 16-byte aligned; null when out of memory.
        static FollowController* create( MemoryAllocator* pAllocator );

        // Allocates the trail and places the camera at cameraPosition, or short of the world between it and the
        // target. False when the trail cannot be allocated.
        bool initialize( MemoryAllocator* pAllocator, WorldProbe* pProbe, const Vector3& cameraPosition,
                         const Vector3& targetPosition );
        // The same placement without allocating (after a teleport); the trail is emptied.
        void reset( const Vector3& cameraPosition, const Vector3& targetPosition );
        void shutdown( MemoryAllocator* pAllocator );
        void setSettings( const FollowControllerSettings& settings );
        void update( float timeStep, const FollowControllerInput& input );

        // The steps of an update.
        void recordTrailPoint( const Vector3& target );
        void updateAnchor( float timeStep, const Vector3& target );
        void followTarget( float timeStep, const Vector3& target, float yawInput, float heightInput );
        // For a camera that lost sight of the anchor: walks back along the trail to a point it can see.
        void searchTrail( float timeStep );
        void smoothOutputs( float timeStep, const Vector3& lookTarget );
        Vector3 keepClearOfWorld( const Vector3& desired );

        // The free distance from p towards q (a probe radius beyond q is probed); the full distance without a hit.
        float probeDistance( const Vector3& from, const Vector3& to );
        // A thick line is three further segments around the thin one, half a unit off it.
        bool hasLineOfSight( const Vector3& from, const Vector3& to, bool thick );
        bool isVisibleFrom( const Vector3& p, const Vector3& q );
        // The oldest trail entry visible (thickly) from p that the camera also sees; null when there is none.
        const TrailEntry* findVisibleTrailPoint( const Vector3& p );
        // A raycast from p to q extended by two probe radii.
        bool probeBeyond( WorldProbeHit& hit, const Vector3& p, const Vector3& q );
        float heightForDistance( float distance ) const;
        // The change of the camera height that keeps a candidate position under the trail's ceilings: a weighted
        // mean of the overshoots, weighted by the horizontal nearness of each entry (never positive).
        float trailCeilingHeight( const Vector3& candidate, float targetHeight ) const;
        // A yaw correction that steers a mover with velocity v away from walls ahead of it.
        float computeAvoidanceYaw( const Vector3& position, const Vector3& velocity, float timeStep );

        Vector3 cameraPosition;
        Vector3 lookOffset;
        Vector3 lastHitNormal;
        Vector3 lookReference;
        Vector3 anchor;
        Vector3 lookFollower;
        Vector3 smoothedLookTarget;
        Vector3 lastTargetPosition;
        float currentDistance;
        TrailRing trail;
        float backOffset;
        float heightOffset;
        float sideOffset;
        float maxDistance;
        float minDistance;
        float heightAtMaxDistance;
        float followSmoothing;
        float lookSmoothing;
        float probeRadius;
        float anchorProbeHeight;
        bool inputDisabled;
        WorldProbe* pProbe;
        float yawRate;
        float heightRate;
        float turnShortening;
        float lookBlockedTime;
        float occludedTime;

      protected:
        ~FollowController() = default;

      private:
        void place( const Vector3& cameraPosition, const Vector3& targetPosition );
        bool raycast( WorldProbeHit& hit, const Vector3& from, const Vector3& to );
        bool resolveSphere( Sphere& sphere );
    };
}  // namespace quor
