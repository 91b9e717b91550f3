#pragma once

// Projectiles: the flight patterns a projectile's configuration lists, the launch that gives it its velocity and the
// per-tick flight along the active pattern. Hits belong to the projectile's colliders and impacts, not to this code.

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    class EventSystem;
    class PositionProvider;

    // Every pattern record begins with the base; type is the signature CRC of the record's own type.
    struct FlightPatternBase
    {
        uint32_t name;  // StringId
        uint32_t type;
        bool forceOwnerShootDirection;
    };
    struct StraightLineFlightPattern : FlightPatternBase
    {
        static constexpr uint32_t TypeCrc = 0x200c527bu;
        float speed = 1.0f;
    };
    struct HomingFlightPattern : FlightPatternBase
    {
        static constexpr uint32_t TypeCrc = 0xde649738u;
        float speed = 1.0f;
        float turnSpeed = 0.0f;  // radians per second
        Vector3 targetOffset = {};
    };
    struct BallisticFlightPatternBase : FlightPatternBase
    {
        static constexpr uint32_t TypeCrc = 0x00dde513u;
        float gravity = 9.81f;
        bool forceUpright = false;
    };
    struct BallisticFlightPattern : BallisticFlightPatternBase
    {
        static constexpr uint32_t TypeCrc = 0x3ede1332u;
        float angle = 20.0f;  // degrees
        float defaultSpeed = 12.5f;
        float maxSpeed = 20.0f;
    };
    struct BouncingBallFlightPattern : BallisticFlightPattern
    {
        static constexpr uint32_t TypeCrc = 0x5ea08416u;
        float collisionRadius = 0.25f;
        float restitution = 0.5f;
        float velocityThreshold = 2.0f;
    };
    struct LaunchAsArrowPattern : BallisticFlightPatternBase
    {
        static constexpr uint32_t TypeCrc = 0x52610fceu;
        float speed = 20.0f;
    };
    struct LaunchAsCatapultPattern : BallisticFlightPatternBase
    {
        static constexpr uint32_t TypeCrc = 0x5a17796au;
        float angle = 20.0f;  // degrees
        float minSpeed = 12.5f;
        float maxSpeed = 50.5f;
    };

    // Patterns of different types in one block of data: the count of list is the number of patterns, offsets[ i ]
    // the byte offset at which pattern i starts in the block.
    struct FlightPatternArray
    {
        ds::DynamicArray< FlightPatternBase > list;
        ds::DynamicArray< uint32_t > offsets;
    };
    static_assert( sizeof( FlightPatternArray ) == 32u );

    struct ProjectileInitData : EntityComponent
    {
        FlightPatternArray config;
        uint32_t initialActiveConfigId;  // StringId: the name of the pattern used from the start
        bool sendEvents;
    };
    static_assert( sizeof( ProjectileInitData ) == 40u );

    // The component's own members, in the bytes behind its TargetPos slot.
    struct ProjectileState
    {
        const ProjectileInitData* pConfig;
        const FlightPatternBase* pActive;
        Vector3 velocity;  // units per second
    };
    constexpr uint64_t ProjectileStateOffset =
        getComponentStateOffset( offsetof( ProjectileComponent, ownState ), alignof( ProjectileState ) );
    static_assert( ProjectileStateOffset == 96u &&
                   ProjectileStateOffset + sizeof( ProjectileState ) <= sizeof( ProjectileComponent ) );

    // The creation parameters, where their slots put them.
    struct ProjectileParameters
    {
        EntityId spawnerId;
        EntityId targetId;
        float speed;
        float yawOffset;    // radians
        float pitchOffset;  // radians
        Vector3 targetPos;  // zero: none
    };

    ProjectileState* getProjectileState( ProjectileComponent* pComponent );
    ProjectileParameters getProjectileParameters( const ProjectileComponent* pComponent );
    void setProjectileParameters( ProjectileComponent* pComponent, const ProjectileParameters& parameters );
    // The size of the record of a pattern type; 0 for a type that is no pattern.
    uint32_t getFlightPatternSize( uint32_t type );
    // Pattern index of the list; null past its count, at an offset its record cannot lie at, or of a type that is no
    // pattern.
    const FlightPatternBase* getFlightPatternEntry( const FlightPatternArray& array, uint32_t index );
    // The pattern of the list whose name is the given one; null when none is.
    const FlightPatternBase* findFlightPattern( const ProjectileInitData* pConfig, uint32_t name );

    // What the bouncing ball tests the world with.
    class ProjectileWorld
    {
      public:
        // The first contact of the segment with the solid voxels: its point and normal; false without one.
        virtual bool querySegment( Vector3* pContact, Vector3* pNormal, const Vector3& from, const Vector3& to ) = 0;
        // True for an empty voxel, and for one in a chunk that is not loaded.
        virtual bool isVoxelEmpty( int32_t x, int32_t y, int32_t z ) = 0;

      protected:
        ~ProjectileWorld() = default;
    };

    struct ChunkHandler;
    struct CollSystem;
    // The island's: the voxel colliders and the voxels.
    class IslandProjectileWorld final : public ProjectileWorld
    {
      public:
        bool querySegment( Vector3* pContact, Vector3* pNormal, const Vector3& from, const Vector3& to ) override;
        bool isVoxelEmpty( int32_t x, int32_t y, int32_t z ) override;

        CollSystem* pCollision = nullptr;
        const ChunkHandler* pVoxels = nullptr;
    };

    struct ProjectileServices
    {
        EventSystem* pEvents = nullptr;
        PositionProvider* pPositions = nullptr;
        EntityConfigProvider* pEntityConfig = nullptr;
        ProjectileWorld* pWorld = nullptr;  // none: the bouncing ball meets nothing
    };

    int32_t createProjectileComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    int32_t initializeProjectileComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                           uint32_t appliedCreationMask );
    // The launch velocity (and for some patterns the orientation) from the current state.
    void setupProjectileFlightPattern( ProjectileComponent* pComponent, const ProjectileServices& services );
    // A launch out of a hit (a host that throws back what hit it): the projectile faces the given way, flies at the
    // target (InvalidEntityId: none) and its current pattern is set up again.
    void relaunchProjectile( ProjectileComponent* pComponent, const Quaternion& orientation, EntityId target,
                             const ProjectileServices& services );
    // The pattern of the configuration's list with the name becomes the current one; false when none has it.
    bool selectProjectileFlightPattern( ProjectileComponent* pComponent, uint32_t name );
    // The point a homing projectile flies to; false without one.
    bool computeHomingTargetPoint( Vector3* pPoint, const ProjectileComponent* pComponent, PositionProvider* pPositions,
                                   const HomingFlightPattern& pattern );
    void updateProjectile( ProjectileComponent* pComponent, const ProjectileServices& services, float dt );
    void updateProjectileComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // The gameplay events a projectile posts with sendEvents.
    constexpr uint32_t ProjectileLaunchEventType = 0x76f84cc9u;
    constexpr uint32_t ProjectileBounceEventType = 0x8d73ef65u;
}  // namespace quor
