/*
 * Ties the gameplay module's reflected configuration types to the code that reads them, then
 * registers them as one table. The static asserts run at compile time. Each compares a reflected
 * type's signature CRC with the TypeCrc its component uses, and several compare a reflected size
 * with sizeof or a fixed byte count, so a mismatch stops the build.
 * registerGameplayComponentReflectionTypes gathers the type pointers into a function-local static
 * array. It wraps that array with the module name and its entry count, and hands the table to
 * registerReflectionTypeTable.
 */
#include "gameplay_components/sources/global/impact_component_reflection.h"

#include "gameplay_components/sources/global/bt_host_init_data.h"
#include "gameplay_components/sources/global/bt_host_parameters.h"
#include "gameplay_components/sources/global/bt_host_item_functions.h"
#include "gameplay_components/sources/global/projectile_reflection.h"
#include "quest/sources/global/quest_reflection.h"
#include "world_blocking/sources/global/world_blocking.h"

namespace quor
{
    // The impact component's configuration is matched by this signature, so the reflected InitData
    // must carry the same CRC the component declares as its type.
    static_assert( getReflectionType< ImpactComponent::InitData >()->signatureCrc == ImpactComponent::TypeCrc );
    // ImpactDescription is stored inline in ImpactComponent::InitData; this check fails the build
    // whenever its reflected size and its compiled size differ.
    static_assert( getReflectionType< ImpactDescription >()->size == sizeof( ImpactDescription ) );
    // The same signature pairing for the collision component, whose InitData holds a collider.
    static_assert( getReflectionType< CollisionComponent::InitData >()->signatureCrc == CollisionComponent::TypeCrc );
    // The same signature pairing for the mining component's configuration.
    static_assert( getReflectionType< ServerMiningComponent::InitData >()->signatureCrc ==
                   ServerMiningComponent::TypeCrc );
    // The same signature pairing for the marker component's configuration.
    static_assert( getReflectionType< ServerMarkerComponent::InitData >()->signatureCrc ==
                   ServerMarkerComponent::TypeCrc );
    // Signature and size are checked in one assert, so a failure here does not say which of the
    // two differs.
    static_assert( getReflectionType< EntityConfigComponent::InitData >()->signatureCrc ==
                       EntityConfigComponent::TypeCrc &&
                   getReflectionType< EntityConfigComponent::InitData >()->size ==
                       sizeof( EntityConfigComponent::InitData ) );
    // The size is compared with a fixed count of 16 bytes rather than with sizeof, so adding or
    // removing a reflected member fails this check until the count is changed with it.
    static_assert( getReflectionType< LocaTextComponent::InitData >()->signatureCrc == LocaTextComponent::TypeCrc &&
                   getReflectionType< LocaTextComponent::InitData >()->size == 16u );
    // Quest and QuestEntryLeaf are checked by size only, with no signature comparison.
    static_assert( getReflectionType< Quest >()->size == sizeof( Quest ) &&
                   getReflectionType< QuestEntryLeaf >()->size == sizeof( QuestEntryLeaf ) );
    // As above, the reflected size is pinned to a fixed 56 bytes, so any change to the reflected
    // members of this InitData needs that number updated too.
    static_assert( getReflectionType< BasicBTHostComponent::InitData >()->signatureCrc ==
                       BasicBTHostComponent::TypeCrc &&
                   getReflectionType< BasicBTHostComponent::InitData >()->size == 56u );

    // The projectile's configuration is reflected as ProjectileInitData yet must carry
    // ProjectileComponent's TypeCrc; only two flight patterns have their sizes checked, and the
    // other pattern types in the list below do not.
    static_assert( getReflectionType< ProjectileInitData >()->signatureCrc == ProjectileComponent::TypeCrc &&
                   getReflectionType< ProjectileInitData >()->size == sizeof( ProjectileInitData ) &&
                   getReflectionType< HomingFlightPattern >()->size == sizeof( HomingFlightPattern ) &&
                   getReflectionType< BouncingBallFlightPattern >()->size == sizeof( BouncingBallFlightPattern ) );

    // Returns whatever registerReflectionTypeTable reports for this module's table; every call
    // passes the same table address, because the array and the table are built only once.
    bool registerGameplayComponentReflectionTypes()
    {
        // A function-local static, so the array is filled on the first call and stays valid after
        // the function returns; the table lists the types in this order, and a new type needs only
        // an entry here because the count is derived below.
        static const ReflectionType* const s_types[] = {
            getReflectionType< ImpactComponent::InitData >(),
            getReflectionType< WorldBlockingInitData >(),
            getReflectionType< ImpactDescription >(),
            getReflectionType< CollisionComponent::InitData >(),
            getReflectionType< ServerMiningComponent::InitData >(),
            getReflectionType< ServerMarkerComponent::InitData >(),
            getReflectionType< LocaTextComponent::InitData >(),
            getReflectionType< EntityConfigComponent::InitData >(),
            // The node records and collider shapes content names by their signatures.
            getReflectionType< ImpactBaseNode >(),
            getReflectionType< SelectOwnerImpactNodeConfig >(),
            getReflectionType< SelectCreationTargetImpactNodeConfig >(),
            getReflectionType< SelectShapeImpactNodeConfig >(),
            getReflectionType< OneTargetFilterImpactNodeConfig >(),
            getReflectionType< ChangeAttributeImpactNodeConfig >(),
            getReflectionType< ChangeAttributeSimpleImpactNodeConfig >(),
            getReflectionType< ApplyModifierSimpleImpactNodeConfig >(),
            getReflectionType< SphereColliderData >(),
            getReflectionType< SlicedSphereColliderData >(),
            getReflectionType< CapsuleColliderData >(),
            getReflectionType< CylinderColliderData >(),
            getReflectionType< CakeColliderData >(),
            getReflectionType< ConeColliderData >(),
            getReflectionType< AABBColliderData >(),
            getReflectionType< RayColliderData >(),
            getReflectionType< SegmentColliderData >(),
            getReflectionType< BTHostItemParam >(),
            getReflectionType< SetResultImpactNodeConfig >(),
            getReflectionType< CheckUserRightsImpactNodeConfig >(),
            getReflectionType< IsSpaceAvailableForItemImpactNodeConfig >(),
            getReflectionType< CollectItemStackImpactNodeConfig >(),
            getReflectionType< SelectPickedVoxelImpactNodeConfig >(),
            getReflectionType< MineImpactNodeConfig >(),
            getReflectionType< AddBlockImpactNodeConfig >(),
            getReflectionType< PlacePropImpactNodeConfig >(),
            getReflectionType< ConsumeItemImpactNodeConfig >(),
            getReflectionType< TriggerOnMovementImpactNodeConfig >(),
            getReflectionType< TriggerOnItemPickupEventImpactNodeConfig >(),
            getReflectionType< SpawnEntityImpactNodeConfig >(),
            getReflectionType< DespawnEntityImpactNodeConfig >(),
            getReflectionType< TriggerOnCollisionImpactNodeConfig >(),
            // Quests with their rewards and entry records.
            getReflectionType< QuestReward >(),
            getReflectionType< QuestEntry >(),
            getReflectionType< QuestEntryLeaf >(),
            getReflectionType< QuestEntrySequence >(),
            getReflectionType< QuestEntrySelector >(),
            getReflectionType< QuestEntryParallel >(),
            getReflectionType< QuestBase >(),
            getReflectionType< Quest >(),
            // The Basic BT Host's configuration and its leaf records.
            getReflectionType< BasicBTHostComponent::InitData >(),
            getReflectionType< BTHostOfferInteractionParam >(),
            getReflectionType< BTHostFloatParam >(),
            getReflectionType< BTHostSocketValueParam >(),
            getReflectionType< BTHostFloatSocketValueParam >(),
            getReflectionType< BTHostIntSocketValueParam >(),
            getReflectionType< BTHostStringIdSocketValueParam >(),
            getReflectionType< BTHostBoolSocketValueParam >(),
            getReflectionType< BTHostModifySocketValueParam >(),
            getReflectionType< BTHostModifyFloatSocketValueParam >(),
            getReflectionType< BTHostModifyIntSocketValueParam >(),
            getReflectionType< BTHostModifyBoolSocketValueParam >(),
            getReflectionType< BTHostConnectorValueParam >(),
            getReflectionType< BTHostFloatConnectorValueParam >(),
            getReflectionType< BTHostIntConnectorValueParam >(),
            getReflectionType< BTHostBoolConnectorValueParam >(),
            getReflectionType< BTHostConstValueParam >(),
            getReflectionType< BTHostConstIntValueParam >(),
            getReflectionType< BTHostConstFloatValueParam >(),
            getReflectionType< BTHostConstBoolValueParam >(),
            getReflectionType< BTHostSendGameplayEventParam >(),
            getReflectionType< BTHostWaitForGameplayEventParam >(),
            getReflectionType< BTHostDestroyAllEntitiesOfTypeParam >(),
            getReflectionType< BTHostStateParam >(),
            getReflectionType< BTHostCombatActionIndexParam >(),
            getReflectionType< BTHostSpawnEntityParam >(),
            getReflectionType< BTHostSpawnEntityAtMarkerParam >(),
            getReflectionType< BTHandleEntityCollisionsParam >(),
            getReflectionType< BTHostSetProjectileFlightPatternParam >(),
            getReflectionType< BTHostAdvanceDayTimeParam >(),
            // Projectiles and their flight patterns.
            getReflectionType< ProjectileInitData >(),
            getReflectionType< FlightPatternBase >(),
            getReflectionType< StraightLineFlightPattern >(),
            getReflectionType< HomingFlightPattern >(),
            getReflectionType< BallisticFlightPatternBase >(),
            getReflectionType< BallisticFlightPattern >(),
            getReflectionType< BouncingBallFlightPattern >(),
            getReflectionType< LaunchAsArrowPattern >(),
            getReflectionType< LaunchAsCatapultPattern >(),
        };
        // The count is the array's byte size divided by one entry's size, for example 10 pointers
        // of 8 bytes give 80 / 8 = 10; the table keeps a pointer to s_types, which is why both are
        // static.
        static const ReflectionTypeTable s_table = { "gameplay_components", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        // Registration receives the address of the static table, which remains valid for the rest
        // of the program.
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
