/*
 * Builds one reflection table from the enemy control component's configuration, its attack
 * descriptions and every enemy leaf record type, and hands it to the reflection registry. A
 * compile-time check first ties the configuration's reflected signature CRC to the component's
 * TypeCrc. registerEnemyBehaviorReflectionTypes keeps both the type array and the table in
 * function-local statics, so the table it registers stays valid after the call returns. It returns
 * whatever registerReflectionTypeTable reports.
 */
#include "enemy_behavior/sources/global/enemy_reflection_types.h"

#include "enemy_behavior/sources/global/enemy_boss_node_functions.h"
#include "enemy_behavior/sources/global/enemy_bt_parameters.h"
#include "enemy_behavior/sources/global/enemy_control_init_data.h"
#include "enemy_behavior/sources/global/enemy_interruption_node_functions.h"
#include "enemy_behavior/sources/global/enemy_motion_params.h"

namespace quor
{
    // The configuration type's reflected signature CRC must equal the component's TypeCrc. Because
    // getReflectionType is evaluated in a constant expression here, a mismatch stops the build
    // instead of surfacing when content is loaded.
    static_assert( getReflectionType< EnemyServerControlComponent::InitData >()->signatureCrc ==
                   EnemyServerControlComponent::TypeCrc );

    // Each call passes the same static table address to the registry, so any handling of a
    // repeated registration is left to registerReflectionTypeTable.
    bool registerEnemyBehaviorReflectionTypes()
    {
        // The array is a function-local static, built once on the first call and kept until the
        // program ends, so the registry can hold pointers into it. Each entry is the reflection
        // type a tree's leaf record or the configuration resolves to.
        static const ReflectionType* const s_types[] = {
            // The leaf records that trees in content name: targets, movement, perception, flags, timers, states,
            // day time and interruptions.
            getReflectionType< Range >(),
            getReflectionType< TimeRange >(),
            getReflectionType< EnemySetMovementTargetBaseParam >(),
            getReflectionType< EnemySetMovementTargetCheckedTargetParam >(),
            getReflectionType< EnemySetMovementTargetRandomAroundTargetParam >(),
            getReflectionType< EnemySetMovementTargetTangentialToTargetParam >(),
            getReflectionType< EnemySetMovementTargetHomeZoneCenterParam >(),
            getReflectionType< EnemySetMovementTargetRandomPositionInsideHomeZoneParam >(),
            getReflectionType< EnemySetMovementTargetIslandAnalysisClusterParam >(),
            getReflectionType< EnemySetMovementTargetRetreatPointParam >(),
            getReflectionType< EnemySetMovementTargetCardinalDirectionParam >(),
            getReflectionType< EnemySetMovementTargetUsedBossMinionMarkerParam >(),
            getReflectionType< EnemySetMovementTargetCircleAroundBossMinionEntitiesParam >(),
            getReflectionType< EnemySetMovementTargetToHomingToTargetParam >(),
            getReflectionType< EnemyWanderAroundParam >(),
            getReflectionType< EnemyIsMovementTargetParam >(),
            getReflectionType< EnemyIsMovingParam >(),
            getReflectionType< EnemyBoolParam >(),
            getReflectionType< EnemySetLookAtTargetParam >(),
            getReflectionType< EnemySetRelativeAltitudeParam >(),
            getReflectionType< EnemySetMaxFallHeightParam >(),
            getReflectionType< EnemyRunCurrentActionParam >(),
            getReflectionType< EnemyIsInRangeParam >(),
            getReflectionType< AngleRangeParam >(),
            getReflectionType< EnemySetTargetParam >(),
            getReflectionType< EnemySetTargetToNearestMarkerParam >(),
            getReflectionType< EnemyCountEntitiesOfTypeParam >(),
            getReflectionType< EnemyIsPlayerInYRangeParam >(),
            getReflectionType< EnemyIsFlagSetParam >(),
            getReflectionType< EnemySetFlagParam >(),
            getReflectionType< EnemySetFlagsParam >(),
            getReflectionType< EnemyWaitParam >(),
            getReflectionType< EnemyWaitRandomTimeParam >(),
            getReflectionType< EnemyTimerParam >(),
            getReflectionType< EnemySetTimerParam >(),
            getReflectionType< EnemyFloatParam >(),
            getReflectionType< EnemyFloatComparisonParam >(),
            getReflectionType< EnemyFloatModifyParam >(),
            getReflectionType< EnemyStateParam >(),
            getReflectionType< EnemySendGameplayEventParam >(),
            getReflectionType< EnemyWaitForGameplayEventParam >(),
            getReflectionType< EnemyCopyAttributeParam >(),
            getReflectionType< EnemySelectLockCameraConfig >(),
            getReflectionType< EnemySetDayTimeParam >(),
            getReflectionType< EnemySetDayTimeSmoothParam >(),
            getReflectionType< PlayerCountDependentEntityPool >(),
            getReflectionType< EnemySetDayTimeSmoothDependentOnMinionPoolParam >(),
            getReflectionType< EnemyInterruptionMaskParam >(),
            getReflectionType< EnemyIsInterruptionTriggeredParam >(),
            getReflectionType< EnemyCheckLastHitFXCategoryParam >(),
            // The enemy's configuration with its attack descriptions, and the leaf records of attacks, generic
            // actions, dodges, flags, death, spawn-in and impacts.
            getReflectionType< EnemyServerControlComponent::InitData >(),
            getReflectionType< ServerAttackDescription >(),
            getReflectionType< EnemySelectAttackParam >(),
            getReflectionType< EnemyAttackCooldownParam >(),
            getReflectionType< EnemySetCooldownParam >(),
            getReflectionType< EnemySetActionDurationAccordingToTargetDistanceParam >(),
            getReflectionType< EnemyExecuteGenericActionParam >(),
            getReflectionType< EnemyAbortConditionTime >(),
            getReflectionType< EnemyAbortConditionRange >(),
            getReflectionType< EnemyDodgeParam >(),
            getReflectionType< EnemyDieParam >(),
            getReflectionType< EnemyFinalizeDieParam >(),
            getReflectionType< EnemySpawnParam >(),
            getReflectionType< EnemyStartImpactParam >(),
            // The leaf records of jumps, circling, dives, falls and teleports.
            getReflectionType< EnemyBallisticJumpParam >(),
            getReflectionType< EnemyCircleAroundTargetParam >(),
            getReflectionType< EnemyMoveToCircleAroundTargetParam >(),
            getReflectionType< EnemyDiveParam >(),
            getReflectionType< EnemyFallDownParam >(),
            getReflectionType< EnemyFallDownToTargetParam >(),
            getReflectionType< EnemyTeleportParam >(),
            // The bosses' leaf records.
            getReflectionType< EnemyWaitUntilBossMinionsAreKilledParam >(),
            getReflectionType< EnemyDestroyAllEntitiesOfTypeParam >(),
            getReflectionType< EnemySpawnEntityParam >(),
            getReflectionType< EnemySpawnEntityPoolParam >(),
            getReflectionType< EnemySpawnBossMinionsParam >(),
            getReflectionType< EnemyCollectBossMinionEntitiesParam >(),
            getReflectionType< EnemySetTargetToBossMinionParam >(),
        };
        // The entry count is derived from the array's size, so adding or removing a line above
        // needs no other edit. With the 78 entries listed, sizeof( s_types ) / sizeof( s_types[ 0
        // ] ) is 78.
        static const ReflectionTypeTable s_table = { "enemy_behavior", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        // The result is the registry's answer, unchanged.
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
