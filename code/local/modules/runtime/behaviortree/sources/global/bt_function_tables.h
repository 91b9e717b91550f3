/*
 * Declares each host kind's behavior-tree functions once, as an X-macro list of function name and
 * parameter record. Each list is expanded into the C++ function enum, the reflected enum and, in
 * the matching source, the name arrays and placeholder functions. A name's position in its list is
 * therefore both its enum value and its index in the kind's table. Inserting, removing or
 * reordering a list entry renumbers every later function, which changes what stored functionIndex
 * values refer to. The file also declares the host-kind enum, the counts pinned by static_assert,
 * table creation and release, and the reflected interface records naming a function set.
 */
#pragma once

// The node-function tables of the three host kinds. A leaf's functionIndex is the value of its host kind's function
// enum, and the table holds the function of that name at that position. Each island builds its own three tables when
// it starts playing and frees them when it stops; a tree is only ever evaluated with the table of the host kind it
// was written for. A function that is not built yet answers Failed and says once that it is missing.

#include "behaviortree/sources/global/behavior_tree.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // The functions of each kind in enum order, each with the reflected name of the record it reads (nullptr: the
    // function reads none and its entry carries 0).
#define QUOR_BASIC_BT_HOST_FUNCTIONS( VALUE ) \
    VALUE( OfferInteraction, "BTHostOfferInteractionParam" ) \
    VALUE( AbortInteraction, nullptr ) \
    VALUE( FinalizeInteraction, nullptr ) \
    VALUE( IsInteractionAccepted, nullptr ) \
    VALUE( IsInteractionInvalid, nullptr ) \
    VALUE( OfferExclusiveInteraction, "BTHostOfferInteractionParam" ) \
    VALUE( WaitForExclusiveAccept, nullptr ) \
    VALUE( IsExclusiveRunning, nullptr ) \
    VALUE( StopExclusiveInteraction, nullptr ) \
    VALUE( DestroySelf, nullptr ) \
    VALUE( DestroySelfAndDropLoot, nullptr ) \
    VALUE( AddCombatAction, "BTHostCombatActionIndexParam" ) \
    VALUE( ResetBTree, "BTNodeParamBase" ) \
    VALUE( Wait, "BTHostFloatParam" ) \
    VALUE( SetSocketValue, "BTHostSocketValueParam" ) \
    VALUE( ModifySocketValue, "BTHostModifySocketValueParam" ) \
    VALUE( IsSocketValue, "BTHostSocketValueParam" ) \
    VALUE( IsConnectorValue, "BTHostConnectorValueParam" ) \
    VALUE( SendGameplayEvent, "BTHostSendGameplayEventParam" ) \
    VALUE( WaitForGameplayEvent, "BTHostWaitForGameplayEventParam" ) \
    VALUE( SpawnEntity, "BTHostSpawnEntityParam" ) \
    VALUE( SpawnEntityAtMarker, "BTHostSpawnEntityAtMarkerParam" ) \
    VALUE( HandleHits, "BTNodeParamBase" ) \
    VALUE( HandleEntityCollisions, "BTHandleEntityCollisionsParam" ) \
    VALUE( HandleWorldCollisions, "BTNodeParamBase" ) \
    VALUE( HandleStandStill, "BTNodeParamBase" ) \
    VALUE( LaunchProjectileFromHit, "BTNodeParamBase" ) \
    VALUE( SetProjectileFlightPattern, "BTHostSetProjectileFlightPatternParam" ) \
    VALUE( IsSpawnerEnemy, "BTNodeParamBase" ) \
    VALUE( DestroyAllEnemies, "BTNodeParamBase" ) \
    VALUE( DestroyAllEntitiesOfType, "BTHostDestroyAllEntitiesOfTypeParam" ) \
    VALUE( AdvanceDayTime, "BTHostAdvanceDayTimeParam" ) \
    VALUE( IsConstValue, "BTHostConstValueParam" ) \
    VALUE( IsState, "BTHostStateParam" ) \
    VALUE( SetState, "BTHostStateParam" ) \
    VALUE( IsInInventory, "BTHostItemParam" ) \
    VALUE( RemoveFromInventory, "BTHostItemParam" ) \
    VALUE( IsInGuestInventory, "BTHostItemParam" ) \
    VALUE( MoveFromGuestInventory, "BTHostItemParam" )

// The 121 enemy functions. Some names repeat from the basic list but are separate enumerators with
// their own positions and records: ResetBTree is 12 for the basic host, 17 here and 21 for the
// player. This is why one functionIndex means a different function in each kind's table. Here even
// functions without their own data name the base record "BTNodeParamBase", so their entries carry
// that type's CRC rather than the 0 of the basic list's nullptr entries.
#define QUOR_ENEMY_BT_FUNCTIONS( VALUE ) \
    VALUE( UpdateBehaviorSlot, "BTNodeParamBase" ) \
    VALUE( WanderAround, "EnemyWanderAroundParam" ) \
    VALUE( Pause, "BTNodeParamBase" ) \
    VALUE( IsInRange, "EnemyIsInRangeParam" ) \
    VALUE( IsTargetPositionInAir, "BTNodeParamBase" ) \
    VALUE( SetMovementTarget, "EnemySetMovementTargetBaseParam" ) \
    VALUE( IsMovementTarget, "EnemyIsMovementTargetParam" ) \
    VALUE( SelectAttack, "EnemySelectAttackParam" ) \
    VALUE( ExecuteSelectedAttack, "BTNodeParamBase" ) \
    VALUE( IsTargetInAngle, "AngleRangeParam" ) \
    VALUE( ExecuteDie, "EnemyDieParam" ) \
    VALUE( StartDie, "EnemyDieParam" ) \
    VALUE( EndDie, "EnemyDieParam" ) \
    VALUE( ExecuteFinalizeDie, "EnemyFinalizeDieParam" ) \
    VALUE( RunCurrentAction, "EnemyRunCurrentActionParam" ) \
    VALUE( UnwindActionStack, "BTNodeParamBase" ) \
    VALUE( SetInterruptionReaction, "BTNodeParamBase" ) \
    VALUE( ResetBTree, "BTNodeParamBase" ) \
    VALUE( WasHit, "BTNodeParamBase" ) \
    VALUE( IsAttackCooldownFinished, "EnemyAttackCooldownParam" ) \
    VALUE( SetCooldown, "EnemySetCooldownParam" ) \
    VALUE( Arrived, "BTNodeParamBase" ) \
    VALUE( CanDodge, "BTNodeParamBase" ) \
    VALUE( ExecuteDodge, "EnemyDodgeParam" ) \
    VALUE( IsSpawned, "BTNodeParamBase" ) \
    VALUE( ExecuteSpawn, "EnemySpawnParam" ) \
    VALUE( Wait, "EnemyWaitParam" ) \
    VALUE( StartWaitTimer, "EnemyWaitParam" ) \
    VALUE( IsWaitTimerFinished, "BTNodeParamBase" ) \
    VALUE( WaitRandomTime, "EnemyWaitRandomTimeParam" ) \
    VALUE( SetInterruptionMask, "EnemyInterruptionMaskParam" ) \
    VALUE( ResetInterruptionMask, "EnemyInterruptionMaskParam" ) \
    VALUE( IsInterruptionTriggered, "EnemyIsInterruptionTriggeredParam" ) \
    VALUE( TriggeredInterruptionHandled, "BTNodeParamBase" ) \
    VALUE( SetMovementAllowed, "EnemyBoolParam" ) \
    VALUE( ResetMovementAllowed, "EnemyBoolParam" ) \
    VALUE( ExecuteTeleport, "EnemyTeleportParam" ) \
    VALUE( ExecuteGenericAction, "EnemyExecuteGenericActionParam" ) \
    VALUE( ResetCurrentAction, "BTNodeParamBase" ) \
    VALUE( SetFlags, "EnemySetFlagsParam" ) \
    VALUE( ResetFlags, "EnemySetFlagsParam" ) \
    VALUE( IsFlagSet, "EnemyIsFlagSetParam" ) \
    VALUE( SetLookAtTarget, "EnemySetLookAtTargetParam" ) \
    VALUE( SnapToLookAtTarget, "EnemySetLookAtTargetParam" ) \
    VALUE( ExecuteBallisticJump, "EnemyBallisticJumpParam" ) \
    VALUE( IsOnFloor, "BTNodeParamBase" ) \
    VALUE( SendGameplayEvent, "EnemySendGameplayEventParam" ) \
    VALUE( WaitForGameplayEvent, "EnemyWaitForGameplayEventParam" ) \
    VALUE( TimerElapsed, "EnemyTimerParam" ) \
    VALUE( SetTimer, "EnemySetTimerParam" ) \
    VALUE( SetState, "EnemyStateParam" ) \
    VALUE( IsState, "EnemyStateParam" ) \
    VALUE( SetTarget, "EnemySetTargetParam" ) \
    VALUE( SetTargetToUsedBossMinionMarker, "BTNodeParamBase" ) \
    VALUE( SetTargetToBossMinion, "EnemySetTargetToBossMinionParam" ) \
    VALUE( HasSpecificTarget, "EnemySetTargetParam" ) \
    VALUE( AddCurrentTargetToLastHitTargets, "BTNodeParamBase" ) \
    VALUE( SetTargetToNearestMarker, "EnemySetTargetToNearestMarkerParam" ) \
    VALUE( ExecuteCircleAroundTarget, "EnemyCircleAroundTargetParam" ) \
    VALUE( ExecuteFallDownToTarget, "EnemyFallDownToTargetParam" ) \
    VALUE( ExecuteFallDown, "EnemyFallDownParam" ) \
    VALUE( ExecuteDive, "EnemyDiveParam" ) \
    VALUE( ExecuteImpactOnce, "EnemyStartImpactParam" ) \
    VALUE( StartImpact, "EnemyStartImpactParam" ) \
    VALUE( StopImpact, "EnemyStartImpactParam" ) \
    VALUE( IsFloatValue, "EnemyFloatComparisonParam" ) \
    VALUE( SetFloatValue, "EnemyFloatParam" ) \
    VALUE( ModifyFloatValue, "EnemyFloatModifyParam" ) \
    VALUE( UpdateCurrentTargetPosition, "BTNodeParamBase" ) \
    VALUE( ExecuteMoveToCircleAroundTarget, "EnemyMoveToCircleAroundTargetParam" ) \
    VALUE( SpawnEntity, "EnemySpawnEntityParam" ) \
    VALUE( SpawnEntityPool, "EnemySpawnEntityPoolParam" ) \
    VALUE( DestroySelf, "BTNodeParamBase" ) \
    VALUE( DestroyAllEntitiesOfType, "EnemyDestroyAllEntitiesOfTypeParam" ) \
    VALUE( CountEntitiesOfType, "EnemyCountEntitiesOfTypeParam" ) \
    VALUE( ShowBossDefeatedReward, "BTNodeParamBase" ) \
    VALUE( SelectLockCameraConfig, "EnemySelectLockCameraConfig" ) \
    VALUE( SpawnBossMinions, "EnemySpawnBossMinionsParam" ) \
    VALUE( ResetBossMinionPoolStates, "EnemySpawnBossMinionsParam" ) \
    VALUE( WaitUntilBossMinionsAreKilled, "EnemyWaitUntilBossMinionsAreKilledParam" ) \
    VALUE( ResetBossCounterToPlayerCount, "BTNodeParamBase" ) \
    VALUE( WaitUntilBossCounterIsReached, "BTNodeParamBase" ) \
    VALUE( SetRelativeAltitude, "EnemySetRelativeAltitudeParam" ) \
    VALUE( SetMaxFallHeight, "EnemySetMaxFallHeightParam" ) \
    VALUE( ResetMaxFallHeight, "BTNodeParamBase" ) \
    VALUE( IsNight, "BTNodeParamBase" ) \
    VALUE( SetDayTime, "EnemySetDayTimeParam" ) \
    VALUE( SetDayTimeSmooth, "EnemySetDayTimeSmoothParam" ) \
    VALUE( SetDayTimeSmoothDependentOnMinionPool, "EnemySetDayTimeSmoothDependentOnMinionPoolParam" ) \
    VALUE( CopyAttribute, "EnemyCopyAttributeParam" ) \
    VALUE( ResetMovementTarget, "BTNodeParamBase" ) \
    VALUE( ResetMovementBlockedTimer, "BTNodeParamBase" ) \
    VALUE( SetHomeZoneCenterToCurrentPosition, "BTNodeParamBase" ) \
    VALUE( SetHomeZoneCenterToTargetEntity, "BTNodeParamBase" ) \
    VALUE( SetActionDurationAccordingToTargetDistance, "EnemySetActionDurationAccordingToTargetDistanceParam" ) \
    VALUE( ClearBossMinionEntities, "BTNodeParamBase" ) \
    VALUE( ClearLastHitBossMinionEntities, "BTNodeParamBase" ) \
    VALUE( CollectBossMinionEntities, "EnemyCollectBossMinionEntitiesParam" ) \
    VALUE( AreUsedBossMinionMarkersAvailable, "BTNodeParamBase" ) \
    VALUE( UpdateBossMinionMarker, "BTNodeParamBase" ) \
    VALUE( IsPlayerInYRange, "EnemyIsPlayerInYRangeParam" ) \
    VALUE( IsSpawnerPlayer, "BTNodeParamBase" ) \
    VALUE( ResetLastHitFXCategory, "BTNodeParamBase" ) \
    VALUE( CheckLastHitFXCategory, "EnemyCheckLastHitFXCategoryParam" ) \
    VALUE( HasTarget, "BTNodeParamBase" ) \
    VALUE( IsMoving, "EnemyIsMovingParam" ) \
    VALUE( CanAttack, "EnemySelectAttackParam" ) \
    VALUE( CanJumpUp, "BTNodeParamBase" ) \
    VALUE( JumpUp, "BTNodeParamBase" ) \
    VALUE( EndSelectedAttack, "BTNodeParamBase" ) \
    VALUE( EndTeleport, "EnemyTeleportParam" ) \
    VALUE( EndTeleportStartup, "EnemyTeleportParam" ) \
    VALUE( EndTeleportEnd, "EnemyTeleportParam" ) \
    VALUE( EndGenericAction, "EnemyExecuteGenericActionParam" ) \
    VALUE( EndBallisticJump, "EnemyBallisticJumpParam" ) \
    VALUE( StartSpawnLoot, "EnemyFinalizeDieParam" ) \
    VALUE( RunSpawnLoot, "EnemyFinalizeDieParam" ) \
    VALUE( EndCircleAroundTarget, "EnemyCircleAroundTargetParam" ) \
    VALUE( EndFallDownToTarget, "EnemyFallDownToTargetParam" ) \
    VALUE( EndFallDown, "EnemyFallDownParam" ) \
    VALUE( EndDive, "EnemyDiveParam" )

// The 48 player-control functions. Related steps often read the same record type: StartLeap,
// RunLeap and EndLeap all read PlayerLeapParam. StartDeath, by contrast, reads PlayerActionParam,
// while RunDeath and EndDeath read only the base record.
#define QUOR_PLAYER_CONTROL_BT_FUNCTIONS( VALUE ) \
    VALUE( HandleBufferedInput, "PlayerGameInputParam" ) \
    VALUE( Idle, "BTNodeParamBase" ) \
    VALUE( Movement, "BTNodeParamBase" ) \
    VALUE( OnGameInput, "PlayerGameInputParam" ) \
    VALUE( IsSpecialAttackType, "PlayerSpecialAttackTypeParam" ) \
    VALUE( StartAttack, "BTNodeParamBase" ) \
    VALUE( RunAttack, "PlayerInterruptionMaskParam" ) \
    VALUE( EndAttack, "BTNodeParamBase" ) \
    VALUE( StartLeap, "PlayerLeapParam" ) \
    VALUE( RunLeap, "PlayerLeapParam" ) \
    VALUE( EndLeap, "PlayerLeapParam" ) \
    VALUE( StartRocketJump, "PlayerRocketJumpParam" ) \
    VALUE( RunRocketJump, "PlayerRocketJumpParam" ) \
    VALUE( EndRocketJump, "PlayerRocketJumpParam" ) \
    VALUE( IsDead, "BTNodeParamBase" ) \
    VALUE( StartDeath, "PlayerActionParam" ) \
    VALUE( RunDeath, "BTNodeParamBase" ) \
    VALUE( EndDeath, "BTNodeParamBase" ) \
    VALUE( SetInterruptionReaction, "BTNodeParamBase" ) \
    VALUE( IsInterruptionReaction, "PlayerInterruptionReactionParam" ) \
    VALUE( UnwindActionStack, "BTNodeParamBase" ) \
    VALUE( ResetBTree, "BTNodeParamBase" ) \
    VALUE( RunCurrentAction, "PlayerInterruptionMaskParam" ) \
    VALUE( HandleHits, "PlayerActionParam" ) \
    VALUE( SetInterruptionMask, "PlayerInterruptionMaskParam" ) \
    VALUE( ResetInterruptionMask, "PlayerInterruptionMaskParam" ) \
    VALUE( IsSpawned, "BTNodeParamBase" ) \
    VALUE( StartSpawn, "PlayerSpawnParam" ) \
    VALUE( RunSpawn, "PlayerSpawnParam" ) \
    VALUE( EndSpawn, "BTNodeParamBase" ) \
    VALUE( IsAnyGameInputIdPressed, "PlayerAnyGameInputIdPressedParam" ) \
    VALUE( AcceptInteraction, "PlayerInteractionInterruptionMaskParam" ) \
    VALUE( RunInteraction, "PlayerInteractionInterruptionMaskParam" ) \
    VALUE( AbortInteraction, "BTNodeParamBase" ) \
    VALUE( IsBeamActionTriggered, "PlayerIsBeamActionTriggeredParam" ) \
    VALUE( StartBeamOut, "PlayerActionParam" ) \
    VALUE( EndBeamOut, "BTNodeParamBase" ) \
    VALUE( StartEvade, "PlayerEvadeParam" ) \
    VALUE( RunEvade, "PlayerEvadeParam" ) \
    VALUE( EndEvade, "PlayerEvadeParam" ) \
    VALUE( StartRespawn, "PlayerRespawnParam" ) \
    VALUE( RunRespawn, "PlayerRespawnParam" ) \
    VALUE( EndRespawn, "PlayerRespawnParam" ) \
    VALUE( EndDeathPostRevive, "BTNodeParamBase" ) \
    VALUE( IsLanded, "BTNodeParamBase" ) \
    VALUE( Wait, "PlayerWaitParam" ) \
    VALUE( ExecuteEmote, "PlayerEmoteParam" ) \
    VALUE( EndWait, "PlayerWaitParam" )

// Keeps only the name, so each list yields enumerators 0, 1, 2 and onward in list order, followed
// by Count, which equals the list's length. In the basic list, OfferInteraction is 0,
// MoveFromGuestInventory is 38 and Count is 39.
#define QUOR_BT_FUNCTION_ENUMERATOR( name, parameter ) name,

    // Defines an enum that BasicBTHostComponent declares; the uint32_t underlying type has to
    // match that declaration.
    enum class BasicBTHostComponent::Functions : uint32_t
    {
        // Count comes after the last listed function and is not itself a function, yet it is still
        // reflected below.
        QUOR_BASIC_BT_HOST_FUNCTIONS( QUOR_BT_FUNCTION_ENUMERATOR ) Count
    };

    // A namespace-level enum, unlike the other two, which is why its reflection below gets no
    // scope.
    enum class EnemyBtFunctions : uint32_t
    {
        QUOR_ENEMY_BT_FUNCTIONS( QUOR_BT_FUNCTION_ENUMERATOR ) Count
    };

    namespace playercontrol
    {
        // Nested in playercontrol; the reflection below gives it that scope.
        enum class PlayerControlBTFunctions : uint32_t
        {
            QUOR_PLAYER_CONTROL_BT_FUNCTIONS( QUOR_BT_FUNCTION_ENUMERATOR ) Count
        };
    }

    // Selects the list in getBTFunctionNames and indexes s_qualifiedEnumNames. BTHostKind_Count is
    // the number of kinds, not a kind, and getBTFunctionNames answers it with nullptr and a count
    // of 0.
    enum BTHostKind : uint32_t
    {
        // The fixed values 0 to 2 index arrays sized BTHostKind_Count, so a new kind needs an
        // entry in each such array.
        BTHostKind_BasicHost = 0,
        BTHostKind_Enemy = 1,
        BTHostKind_Player = 2,
        BTHostKind_Count = 3,
    };

    // Taken from each enum's Count, so they follow the lists automatically. The source's
    // static_asserts compare them with the lengths of the name arrays built from the same lists.
    constexpr uint32_t BasicHostFunctionCount = uint32_t( BasicBTHostComponent::Functions::Count );
    constexpr uint32_t EnemyFunctionCount = uint32_t( EnemyBtFunctions::Count );
    constexpr uint32_t PlayerFunctionCount = uint32_t( playercontrol::PlayerControlBTFunctions::Count );
    // Pins the three lengths, so adding or removing a function fails the build here until this
    // line is updated with it.
    static_assert( BasicHostFunctionCount == 39u && EnemyFunctionCount == 121u && PlayerFunctionCount == 48u );

    // The tags at the start of each kind's host context.
    constexpr uint32_t BasicBTHostContextCrc = 0xa9dff017u;
    constexpr uint32_t EnemyBTHostContextCrc = 0x57af8ef3u;
    constexpr uint32_t PlayerBTHostContextCrc = 0x66dd9u;

    // One per function, in list order. pFunction is the stringised enumerator name, and
    // pParameterType is the record type name looked up in reflection when the table's entries are
    // filled.
    struct BTFunctionName
    {
        const char* pFunction;
        const char* pParameterType;  // null: none
    };
    // The names of a kind's table in index order, and its length (0 for no kind).
    const BTFunctionName* getBTFunctionNames( BTHostKind kind, uint32_t* pCount );

    // Allocates the kind's entries from the allocator (16-byte aligned), fills them and initialises the table; false
    // when the allocator has no memory. The enemy entries are copied from one process-wide table filled on first use.
    bool createBTFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator, BTHostKind kind );
    // Returns the entries and clears the table; nothing for an empty one.
    void destroyBTFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator );

    // How often the process-wide enemy table has been filled (once, by the first island).
    uint32_t getEnemyFunctionTableFillCount();

    // The reflected interface records of the three host kinds; the server only carries them.
    struct BehaviorTreeHostInterfaceData
    {
    };
    // The three interface records have the same single member and differ only in their reflected
    // type.
    struct BasicBTHostComponentInterfaceData : BehaviorTreeHostInterfaceData
    {
        const char* functionsset;
    };
    struct EnemyBTHostComponentInterfaceData : BehaviorTreeHostInterfaceData
    {
        const char* functionsset;
    };
    struct PlayerBTHostComponentInterfaceData : BehaviorTreeHostInterfaceData
    {
        const char* functionsset;
    };
}  // namespace quor

namespace quor
{
// Expanded inside each reflected enum below. Every list entry becomes a reflected value whose text
// is the function's name and whose value is ReflectedType::name, which must resolve to the enum
// given to the enclosing macro.
#define QUOR_BT_FUNCTION_REFLECTED_VALUE( name, parameter ) QUOR_ENUM_NAMED_VALUE( #name, ReflectedType::name ),

    // The scope object that the basic host's reflected enum refers to through .pScope.
    QUOR_REFLECT_SCOPE( BasicBTHostComponent );
    // Each reflected enum lists the functions in list order, then Count, then an empty
    // ReflectionEnumValue that ends the list. The reflected values thus run 0 to the function
    // count, with Count as the last named one.
    QUOR_REFLECT_ENUM_TERMINATED( BasicBTHostComponent::Functions,
                                  QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_BasicBTHostComponent ),
                                  QUOR_BASIC_BT_HOST_FUNCTIONS( QUOR_BT_FUNCTION_REFLECTED_VALUE )
                                      QUOR_ENUM_NAMED_VALUE( "Count", ReflectedType::Count ),
                                  ::quor::ReflectionEnumValue{} );
    // The enemy enum is not nested in a class or namespace, so it is reflected with default
    // options and no scope.
    QUOR_REFLECT_ENUM_TERMINATED( EnemyBtFunctions, ( ::quor::ReflectionEnumOptions{} ),
                                  QUOR_ENEMY_BT_FUNCTIONS( QUOR_BT_FUNCTION_REFLECTED_VALUE )
                                      QUOR_ENUM_NAMED_VALUE( "Count", ReflectedType::Count ),
                                  ::quor::ReflectionEnumValue{} );
    // The player enum lives in namespace playercontrol, so it gets a scope, as the basic host's
    // nested enum does.
    QUOR_REFLECT_SCOPE( playercontrol );
    QUOR_REFLECT_ENUM_TERMINATED( playercontrol::PlayerControlBTFunctions,
                                  QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_playercontrol ),
                                  QUOR_PLAYER_CONTROL_BT_FUNCTIONS( QUOR_BT_FUNCTION_REFLECTED_VALUE )
                                      QUOR_ENUM_NAMED_VALUE( "Count", ReflectedType::Count ),
                                  ::quor::ReflectionEnumValue{} );

    // The empty base is reflected first so the three records below can name it as pBaseType.
    QUOR_REFLECT_STRUCT( BehaviorTreeHostInterfaceData );
    // Records each interface type in reflection as derived from the empty base, as in C++, with
    // functionsset as its only member.
    QUOR_REFLECT_STRUCT_WITH( BasicBTHostComponentInterfaceData,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BehaviorTreeHostInterfaceData >() ),
                              QUOR_MEMBER( functionsset ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyBTHostComponentInterfaceData,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BehaviorTreeHostInterfaceData >() ),
                              QUOR_MEMBER( functionsset ) );
    QUOR_REFLECT_STRUCT_WITH( PlayerBTHostComponentInterfaceData,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BehaviorTreeHostInterfaceData >() ),
                              QUOR_MEMBER( functionsset ) );
}  // namespace quor
