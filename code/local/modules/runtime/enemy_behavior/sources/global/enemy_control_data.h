#pragma once

// The runtime state of an enemy, kept inside its EnemyServerControlComponent: targets, flags, timers, the running
// list and action stack of its behaviour tree, movement goals and state, pushback, breath and the two event handlers
// that collect the hits and the gameplay events the enemy reacts to. The enemy control component
// (enemy_control_component.h) owns and writes it; the island's providers read it.

#include "behaviortree/sources/global/behavior_tree.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "math/sources/global/math_types.h"
#include "server_components/sources/global/server_component_types.h"

#include "base/sources/global/enum_list.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct MovementMesh;
    struct EnemyControlState;

    // The bits of an enemy's flags word.
#define QUOR_ENEMY_FLAGS_VALUES( VALUE )                                                                               \
    VALUE( EnemyFlags, None, 0 )                                                                                       \
    VALUE( EnemyFlags, Spawned, 1 )                                                                                    \
    VALUE( EnemyFlags, Died, 2 )                                                                                       \
    VALUE( EnemyFlags, AllowedToMove, 4 )                                                                              \
    VALUE( EnemyFlags, Visible, 8 )                                                                                    \
    VALUE( EnemyFlags, ParticleEffect1, 16 )                                                                           \
    VALUE( EnemyFlags, ParticleEffect2, 32 )                                                                           \
    VALUE( EnemyFlags, UpdateGravity, 64 )                                                                             \
    VALUE( EnemyFlags, AllowedToTurn, 128 )                                                                            \
    VALUE( EnemyFlags, Dying, 256 )                                                                                    \
    VALUE( EnemyFlags, BossPhase1, 512 )                                                                               \
    VALUE( EnemyFlags, CollisionActive, 1024 )                                                                         \
    VALUE( EnemyFlags, SmoothTurning, 2048 )                                                                           \
    VALUE( EnemyFlags, BossAggro, 4096 )                                                                               \
    VALUE( EnemyFlags, NoMovementAnimation, 8192 )                                                                     \
    VALUE( EnemyFlags, DisableFocusTargetability, 16384 )                                                              \
    VALUE( EnemyFlags, IsSuffocating, 32768 )
    enum EnemyFlags : uint16_t
    {
        QUOR_ENEMY_FLAGS_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

    enum EnemyInterruptionMask : uint32_t
    {
        EnemyInterruptionMask_None = 0u,
        EnemyInterruptionMask_Hit = 1u,
        EnemyInterruptionMask_Die = 2u,
        EnemyInterruptionMask_Despawn = 4u,
        EnemyInterruptionMask_GameplayEvent = 8u,
    };

    enum HandleReceivedEvent : uint32_t
    {
        HandleReceivedEvent_HandleIfMe = 0u,
        HandleReceivedEvent_HandleIfNotMe = 1u,
        HandleReceivedEvent_AlwaysHandle = 2u,
    };

    // The animation state an enemy publishes to the clients.
    enum ServerOutput : uint32_t
    {
        ServerOutput_None = 0u,
        ServerOutput_Idle = 1u,
        ServerOutput_Move = 2u,
        ServerOutput_Move_Back = 3u,
        ServerOutput_Attack01 = 4u,
        ServerOutput_Attack01_Movement = 5u,
        ServerOutput_Attack02 = 6u,
        ServerOutput_Attack02_Movement = 7u,
        ServerOutput_Suffocate = 8u,
        ServerOutput_Die = 9u,
        ServerOutput_Die_Movement = 10u,
        ServerOutput_Hit = 11u,
        ServerOutput_Dodge = 12u,
        ServerOutput_Spawn = 13u,
        ServerOutput_Teleport = 14u,
        ServerOutput_Teleport_Pre = 15u,
        ServerOutput_Teleport_Post = 16u,
        ServerOutput_BallisticJump_StartUp = 17u,
        ServerOutput_BallisticJump_Up = 18u,
        ServerOutput_BallisticJump_Down = 19u,
        ServerOutput_BallisticJump_Landing = 20u,
        ServerOutput_StrafeLeft = 21u,
        ServerOutput_StrafeRight = 22u,
        ServerOutput_Count = 23u,
        ServerOutput_Max = 65535u,
    };

    // The user data an enemy publishes with its ServerOutput, in the high 16 bits.
    enum ServerOutputUserData : uint32_t
    {
        ServerOutputUserData_BitShift = 16u,
        ServerOutputUserData_Mask = 0xFFFF0000u,
    };

    enum MovementTargetType : uint32_t
    {
        MovementTargetType_Invalid = 0u,
        MovementTargetType_CheckedTarget = 1u,
        MovementTargetType_RandomAroundTarget = 2u,
        MovementTargetType_TangentialToTarget = 3u,
        MovementTargetType_HomeZoneCenter = 4u,
        MovementTargetType_RandomPositionInsideHomeZone = 5u,
        MovementTargetType_NearestIslandAnalysisCluster = 6u,
        MovementTargetType_RetreatPoint = 7u,
        MovementTargetType_CardinalDirection = 8u,
        MovementTargetType_UsedBossMinionMarker = 9u,
        MovementTargetType_CircleAroundBossMinionEntities = 10u,
        MovementTargetType_HomingToTarget = 11u,
        MovementTargetType_Diving = 12u,
    };

    enum LookAtTarget : uint32_t
    {
        LookAtTarget_MovementTarget = 0u,
        LookAtTarget_SelectedTarget = 1u,
        LookAtTarget_NearestCardinalDirection = 2u,
    };

    // What the node function SetTarget makes the current target.
    enum EnemyTarget : uint32_t
    {
        EnemyTarget_LastReceivedGameplayEventSourceId = 0u,
        EnemyTarget_LastAttacker = 1u,
        EnemyTarget_LastPositiveRangeCheck = 2u,
        EnemyTarget_Spawner = 3u,
        EnemyTarget_Invalid = 4u,
    };

    // The cooldown pools of the attacks (Global is the global cooldown) and the behaviour timers.
    enum CooldownPool : uint32_t
    {
        CooldownPool_None = 0u,
        CooldownPool_Global = 1u,
        CooldownPool_Alpha = 2u,
        CooldownPool_Beta = 3u,
        CooldownPool_Gamma = 4u,
        CooldownPool_Count = 5u,
        CooldownPool_All = 5u,  // every pool at once (never an index)
    };
    enum BtTimer : uint32_t
    {
        BtTimer_TargetSwitch = 0u,
        BtTimer_First = 1u,
        BtTimer_Second = 2u,
        BtTimer_Third = 3u,
        BtTimer_Count = 4u,
    };

    // The two float values a tree keeps; HealthPercentage addresses the health attribute's fraction instead.
    enum FloatValueSlot : int32_t
    {
        FloatValueSlot_HealthPercentage = -1,
        FloatValueSlot_GenericFloat0 = 0,
        FloatValueSlot_GenericFloat1 = 1,
        FloatValueSlot_GenericFloatCount = 2,
    };

    // Whether an event's entity passes a HandleReceivedEvent filter, for the enemy `self`; a value outside the enum
    // has no condition, as AlwaysHandle.
    bool passesHandleReceivedEvent( uint32_t filter, EntityId entity, EntityId self );

    // The combat action ids from this value on name none.
    constexpr uint32_t EnemyNoCombatActionId = 0xFFFFFF00u;

    // The countdown timers of an enemy, all lowered by the tick length every tick and never below 0: one per
    // cooldown pool, then the behaviour timers, then the two action layers.
    enum EnemyTimer : uint32_t
    {
        EnemyTimer_FirstCooldown = 0u,  // + CooldownPool
        EnemyTimer_FirstBehaviour = EnemyTimer_FirstCooldown + CooldownPool_Count,  // + BtTimer
        EnemyTimer_ActionLayer0 = EnemyTimer_FirstBehaviour + BtTimer_Count,
        EnemyTimer_ActionLayer1,
        EnemyTimer_Count,
    };
    static_assert( EnemyTimer_Count + 2u == 13u );  // and the wait timer and the detour time

    // The gameplay event ids the enemy itself reacts to (their names live in game data).
    constexpr uint32_t EnemyTargetLostEventType = 0x877cbad5u;
    constexpr uint32_t EnemyMinionKilledEventType = 0xcc5c5011u;
    constexpr uint32_t EnemyCounterEventType = 0x5f2b72b6u;
    // The gameplay event that asks the enemy it is addressed to to despawn.
    constexpr uint32_t EnemyDespawnRequestEventType = 0x9c129d88u;

    // The reaction byte: the reaction in the low 5 bits, a change serial in the top 3 bits that runs 0 to 6, so that
    // the same reaction stored again is still a new value for whoever compares bytes.
    constexpr uint8_t EnemyInterruptionReactionMask = 0x1fu;
    constexpr uint8_t makeEnemyInterruptionReaction( uint8_t previous,
                                                     EnemyServerControlComponent::InterruptionReaction reaction )
    {
        const uint32_t serial = previous >> 5u;
        const uint32_t next = serial >= 6u ? 0u : serial + 1u;
        return uint8_t( ( next << 5u ) | ( uint32_t( reaction ) & EnemyInterruptionReactionMask ) );
    }
    constexpr EnemyServerControlComponent::InterruptionReaction getEnemyInterruptionReaction( uint8_t reactionByte )
    {
        return EnemyServerControlComponent::InterruptionReaction( reactionByte & EnemyInterruptionReactionMask );
    }

    struct EnemyAwaitedGameplayEvent
    {
        uint32_t eventType;
        uint32_t sourceFilter;  // HandleReceivedEvent
        uint32_t targetFilter;  // HandleReceivedEvent
    };

    // The gameplay events an enemy keeps for its next evaluation: those its tree waits for, those of its active
    // interruption and the few the update itself handles. A ninth kept event within one tick restarts the list.
    class EnemyGameplayEventHandler final : public EventHandler
    {
      public:
        static constexpr uint32_t Capacity = 8u;
        static constexpr uint32_t AwaitedCapacity = 4u;
        EnemyGameplayEventHandler() : EventHandler( "EnemyGameplayEventHandler" ) {}

        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;
        // Keeps the event when the filter takes it; false when it was dropped.
        bool receive( const GameplayEventData& event );
        void clearEvents() { receivedGameplayEventCount = 0u; }

        // The owner reads the count every tick: it comes before the lists.
        uint64_t receivedGameplayEventCount = 0u;
        uint32_t capacity = Capacity;
        uint64_t awaitedGameplayEventCount = 0u;
        // The owning enemy: its id and its active interruption settings, and its current target.
        EnemyControlState* pOwner = nullptr;
        const uint16_t* pTargetId = nullptr;
        EnemyAwaitedGameplayEvent awaitedGameplayEvents[ AwaitedCapacity ] = {};
        GameplayEventData receivedGameplayEvents[ Capacity ] = {};
    };

    // One pending end call: the function that ends an action, the parameter record the action started with (its
    // identity is compared, not its contents) and what the end call restores.
    struct EnemyActionStackEntry
    {
        uint32_t endFunctionIndex;  // an EnemyBtFunctions value
        const void* pParameter;
        uint64_t savedValue;  // the Flags at the push for actions; per end function otherwise
        uint16_t savedExtra;
    };

    struct EnemyBossMinionPool
    {
        uint32_t templateCrc;
        uint64_t remaining;
    };

    // How far a boss has come with spawning its current wave of minions: the pool being spawned, how many of it so
    // far, and the markers of the wave not used yet (each serves one minion). Each boss keeps its own.
    struct EnemyBossMinionSpawnProgress
    {
        static constexpr uint32_t MarkerCapacity = 64u;
        uint32_t poolIndex;
        uint32_t spawnedCount;
        EntityId markers[ MarkerCapacity ];
        uint32_t markerCount;
    };

    // What the island's providers read of an enemy's configuration.
    struct EnemyControlConfig
    {
        int32_t affiliation;  // Affiliation
        float size;           // the body's width
    };

    // What an enemy's movement mesh was last built from; the same inputs over unchanged voxels give the same mesh, so
    // a standing enemy does not measure its columns again every tick.
    struct EnemyMeshSource
    {
        const void* pVoxels;     // the chunk store read
        uint64_t voxelRevision;  // its voxelRevision then
        int32_t x;               // the rounded position and the floored height
        int32_t y;
        int32_t z;
        float bodyHeight;
        float stepHeight;
        bool built;
        // The ground step's answers at groundProbePosition over this mesh and these voxels: a body that stands still
        // gets the same ones, so an asleep enemy reads no voxels. Rewriting the source drops them.
        bool groundKept;
        bool groundFound;        // the probe found room for the body, at groundProbeHeight
        bool groundNonBlocking;  // the voxel at the position does not block
    };
    static_assert( sizeof( EnemyMeshSource ) == 40u );

    // A ballistic jump under way: its horizontal velocity (units per second), the flight time so far, the apex and
    // start heights, and the orientations the body tilts between; all zero (orientations the identity) outside one.
    struct EnemyBallisticJumpState
    {
        Vector3 velocity;
        float elapsed;
        float apexHeight;
        float startHeight;
        Quaternion startOrientation;
        Quaternion targetOrientation;
    };
    // The state outside a jump.
    inline constexpr EnemyBallisticJumpState EnemyNoBallisticJump{ Vector3{}, 0.0f, 0.0f, 0.0f,
                                                                   Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f },
                                                                   Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } };

    // The circling actions: the current angular speed, the direction (+1 or -1, kept from one circle to the next),
    // the speed and the height of the circle.
    struct EnemyCircleState
    {
        float angularSpeed;
        float direction;
        float speed;
        float height;
    };

    // The fall and dive actions: the fall speed or the signed vertical dive speed, the dive's total time, its progress
    // and the progress of the tick before, the dive's end point and its horizontal speed.
    struct EnemyDiveState
    {
        float speed;
        float totalTime;
        float progress;
        float previousProgress;
        float endPoint[ 3 ];
        float horizontalSpeed;
    };

    struct EnemyControlState
    {
        static constexpr uint32_t ActionStackCapacity = 16u;
        static constexpr uint32_t MinionListCapacity = 12u;
        static constexpr uint32_t MinionCounterCapacity = 4u;

        // Read by the providers (first, at fixed places).
        const EnemyControlConfig* pConfig;  // null: not created by the component
        float flagTimer;
        uint8_t flags;  // bit 2: timed

        EnemyControlConfig providerConfig;
        const EnemyServerControlComponent::InitData* pInitData;
        EntityId ownId;
        float submersion;       // 0 dry, 1 fully under fluid
        uint32_t wakeTick;      // 0: evaluate every tick
        float actionProgress;   // 0 to 1, of an action phase

        // Creation parameters (also in the slots of the record): IslandArea 5 means none.
        Vector3 spawnPosition;
        Vector3 homePosition;

        uint32_t secondOutput;
        uint8_t lastStartedLayer;
        BTRunningList runningList;

        Vector3 arrivalReference;
        bool inBand;
        uint32_t movementTargetType;  // MovementTargetType
        EntityId lastPositiveRangeCheckId;
        uint32_t lookAtTarget;  // LookAtTarget
        float detourTimeLeft;
        uint32_t state;  // a state id
        float minDistanceSquared;  // the kept-distance band to the target
        float maxDistanceSquared;
        Vector3 detourDirection;

        float smoothTurnProgress;  // 0 to 1
        float waitTimer;
        bool waitTimerActive;
        float timers[ EnemyTimer_Count ];  // with the wait timer and the detour time, 13 countdowns

        // The countdowns by their roles.
        float& actionTimer() { return timers[ EnemyTimer_ActionLayer0 ]; }
        float& overrideActionTimer() { return timers[ EnemyTimer_ActionLayer1 ]; }
        float* cooldowns() { return &timers[ EnemyTimer_FirstCooldown ]; }  // by CooldownPool
        float* btTimers() { return &timers[ EnemyTimer_FirstBehaviour ]; }   // by BtTimer
        int32_t selectedAttackIndex;  // -1 none
        EnemyCircleState circle;

        float heightOffset;
        float maxFallHeight;
        MovementMesh* pMesh;
        EnemyMeshSource meshSource;
        uint32_t movingBackwards;  // 0 forward, 1 backwards, 2 set by the node functions (no avoidance, may sleep)
        float movementSpeed;
        float speedFactor;
        float targetSpeedFactor;
        float accelerationLerpFactor;
        float decelerationLerpFactor;
        float helixRadius;  // -1: unset
        uint32_t wanderMovesLeft;

        bool dodge;

        // What every tick of a standing enemy reads lies together from the top down to the event handlers' counts,
        // before their lists and the action stack, so that an island of sleeping enemies touches few cache lines of
        // each.
        uint8_t interruptionReaction;  // makeEnemyInterruptionReaction
        EnemyServerControlComponent::EnemyDefaultInterruptionMask interruptionMask;
        bool actionRunning;          // the action protocol: an action is started and not yet ended
        bool overrideActionRunning;  // the same for an override generic action
        bool furtherActionFlag;

        float verticalSpeed;
        float verticalCorrection;
        float timeMoving;
        float breath;  // 100 = full
        Quaternion previousOrientation;
        uint32_t cardinalDirection;  // 0 to 3; 4 none
        float cardinalValue;
        uint32_t lastMoveResult;  // CharacterMoveResult
        float groundProbeHeight;  // the kept ground (see EnemyMeshSource)
        Vector3 lastMovementTarget;
        EntityId lastAttackerId;
        EntityId lastReceivedGameplayEventSourceId;
        float blockedValue;  // smoothed, 0 free to 1 blocked
        float blockedRate;

        bool pushbackActive;
        bool diveNear;  // a dive or a side jump that began near its target
        Vector3 pushbackOffset;

        uint32_t actionStackCount;
        uint32_t combatActionId;  // of the running attack; EnemyNoCombatActionId and above: none
        float groundProbePosition[ 3 ];  // where the kept ground answers were read (see EnemyMeshSource)
        EnemyGameplayEventHandler gameplayEvents;
        CombatEventHandler combatEvents;
        EnemyActionStackEntry actionStack[ ActionStackCapacity ];

        EnemyBallisticJumpState jump;
        EnemyDiveState dive;

        EntityId bossMinions[ MinionListCapacity ];
        uint32_t bossMinionCount;
        EntityId lastHitBossMinions[ MinionListCapacity ];
        uint32_t lastHitBossMinionCount;
        EnemyBossMinionPool bossMinionPools[ MinionCounterCapacity ];
        uint32_t bossMinionPoolCount;
        uint64_t bossCounter;

        float floatValues[ FloatValueSlot_GenericFloatCount ];
        Vector3 lastTargetPosition;  // where the target was last known
        BTRunningList slotRunningList;  // of the nested behaviour slot
        uint8_t actionPhase;
        bool attackStarted;
        uint8_t attackToggle;  // flipped at each attack that shows its animation
        float deathFallTime;   // seconds of the fall at the start of a death
        // The running attack's combat-action record: where the action stores its target's position; its impacts
        // copy it (a block shorter than an item's source data, so they see no item).
        alignas( 16 ) uint8_t attackSourceData[ 32 ];

        EnemyBossMinionSpawnProgress minionSpawn;  // SpawnBossMinions; all 0 between waves
    };

    // The stack operations of the enemy node functions over an enemy's 16 pending end calls.
    struct EnemyActionStack
    {
        // Writes the entry at the top; a full stack ignores the push (false) and the caller goes on.
        static bool push( EnemyControlState* pData, uint32_t endFunction, const void* pParameter, uint64_t savedValue,
                          uint16_t savedExtra = 0u )
        {
            if( pData->actionStackCount >= EnemyControlState::ActionStackCapacity )
            {
                return false;
            }
            pData->actionStack[ pData->actionStackCount++ ] =
                EnemyActionStackEntry{ endFunction, pParameter, savedValue, savedExtra };
            return true;
        }
        // The first entry from the bottom whose end function and parameter both match, or null.
        static EnemyActionStackEntry* find( EnemyControlState* pData, uint32_t endFunction, const void* pParameter )
        {
            const uint32_t count = pData->actionStackCount < EnemyControlState::ActionStackCapacity
                                       ? pData->actionStackCount
                                       : EnemyControlState::ActionStackCapacity;
            for( uint32_t index = 0u; index < count; ++index )
            {
                EnemyActionStackEntry& entry = pData->actionStack[ index ];
                if( entry.endFunctionIndex == endFunction && entry.pParameter == pParameter )
                {
                    return &entry;
                }
            }
            return nullptr;
        }
        // Deletes the first matching entry, moving the ones above it down (order kept); false when none matches.
        static bool remove( EnemyControlState* pData, uint32_t endFunction, const void* pParameter )
        {
            const EnemyActionStackEntry* pEntry = find( pData, endFunction, pParameter );
            if( pEntry == nullptr )
            {
                return false;
            }
            const uint32_t count = pData->actionStackCount < EnemyControlState::ActionStackCapacity
                                       ? pData->actionStackCount
                                       : EnemyControlState::ActionStackCapacity;
            for( uint32_t index = uint32_t( pEntry - pData->actionStack ); index + 1u < count; ++index )
            {
                pData->actionStack[ index ] = pData->actionStack[ index + 1u ];
            }
            pData->actionStackCount = count - 1u;
            return true;
        }
        // Puts the Flags saved by the first matching entry back and deletes the entry; false (Flags unchanged) when
        // none matches.
        static bool restoreAndRemove( EnemyControlState* pData, uint16_t* pFlags, uint32_t endFunction,
                                      const void* pParameter )
        {
            const EnemyActionStackEntry* pEntry = find( pData, endFunction, pParameter );
            if( pEntry == nullptr )
            {
                return false;
            }
            *pFlags = uint16_t( pEntry->savedValue );
            return remove( pData, endFunction, pParameter );
        }
    };

    // Where the enemy's state lives inside its component: in the record's own-state bytes, where its alignment
    // allows.
    constexpr uint64_t EnemyControlDataOffset =
        getComponentStateOffset( offsetof( EnemyServerControlComponent, ownState ), alignof( EnemyControlState ) );
    static_assert( EnemyControlDataOffset == 176u &&
                   EnemyControlDataOffset + sizeof( EnemyControlState ) <= sizeof( EnemyServerControlComponent ) );
}  // namespace quor
