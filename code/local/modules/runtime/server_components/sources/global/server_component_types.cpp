#include "server_components/sources/global/server_component_types.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The least behaviour until the gameplay components take these callbacks over.
        int32_t createNothing( ComponentHeader*, const void*, const EntityTemplate* ) { return 0; }
        int32_t initializeNothing( ComponentHeader*, ComponentContext*, uint32_t ) { return 0; }
        void shutdownNothing( ComponentHeader*, ComponentContext* ) {}
        void loadNothing( ComponentHeader*, SaveDataStream*, ComponentContext*, uint32_t ) {}
        void saveNothing( ComponentHeader*, SaveDataStream*, ComponentContext* ) {}

        // Computed sockets whose value the gameplay components will compute: a zero value of any width until then.
        const void* computeZero( const ComponentHeader* )
        {
            static const uint8_t s_zero[ 16 ] = {};
            return s_zero;
        }

        // FlagsToBoolsComponent: socket k is bit k of the value behind its FlagsInput connector, read now.
        template< uint32_t Bit >
        const void* computeFlagBit( const ComponentHeader* pInstance )
        {
            static uint8_t s_value = 0u;
            const ComponentConnector* pInput = reinterpret_cast< const ComponentConnector* >(
                reinterpret_cast< const uint8_t* >( pInstance ) + sizeof( ComponentHeader ) );
            uint32_t flags = 0u;
            const void* pFlags = pInput->get();
            if( pFlags != nullptr )
            {
                memcpy( &flags, pFlags, sizeof( flags ) );
            }
            s_value = uint8_t( ( flags >> Bit ) & 1u );
            return &s_value;
        }

        uint64_t s_ServerPlayerControlComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerInventorySpawnerComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_EnemyServerControlComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ImpactComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_HistoryBufferComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_WorldBlockingComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerInventoryComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerLootDropComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerInteractionComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerLootEntityComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerNotComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerAndComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerOrComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerIsValueComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerMapCRCComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerCraftingComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerUnlockIslandComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerSwitchIslandComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerReplaceByVoxelsComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerPortalComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerGrowComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerFluidSourceComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerIslandMetaDataComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerEventSpawnerComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_BasicBTHostComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ProjectileComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerMarkerComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerMiningComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerLandingPadComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerForestComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_LifeTimeComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_TalentLineComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_SpawnerComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_FlagsToBoolsComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_SqrTriggerComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerEnvironmentRequirementComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_QuestGiverComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_NPCControlComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerPacifyComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerQuestTriggerComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_QuestComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_PlayerInventoryComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_ServerGiftingComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_DiscoverComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        const ComponentMemberDescription s_ServerPlayerControlComponentSockets[] = {
            makeMemberEntry( offsetof( ServerPlayerControlComponent, socketLastProcessedTimeIndex ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, socketCommonPlayerState ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, socketCustomizationData ), ComponentAccessType_Read ),
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // RightHandSlot
            makeMemberEntry( offsetof( ServerPlayerControlComponent, socketEntityId ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, socketHudScreenType ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, socketRecipeMask ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, socketFlags ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, socketShowHelmet ), ComponentAccessType_Read ),
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // Credits
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // RemoteEmoteType
        };
        const ComponentMemberDescription s_ServerPlayerControlComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerPlayerControlComponent, connectorPosition ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, connectorOrientation ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, connectorImpactId ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPlayerControlComponent, connectorInventory ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerInventorySpawnerComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerInventorySpawnerComponent, connectorSpawnPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerInventorySpawnerComponent, connectorSpawnOrientation ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerInventorySpawnerComponent, connectorInventory ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_EnemyServerControlComponentSockets[] = {
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketServerOutput ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketServerOutputIsAnim ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketFlags ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketTargetPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketTargetPositionParticle ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketDropLootTrigger ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketTargetEntityId ), ComponentAccessType_Read ),
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // CollisionsActive
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // AllowedToMove
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketLockCameraConfig ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, socketLastHitFXCategory ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_EnemyServerControlComponentConnectors[] = {
            makeMemberEntry( offsetof( EnemyServerControlComponent, connectorPosition ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, connectorOrientation ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( EnemyServerControlComponent, connectorImpactId ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_EnemyServerControlComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( EnemyServerControlComponent, slotSpawnerId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( EnemyServerControlComponent, slotTargetId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( EnemyServerControlComponent, slotIslandArea ) ), false ),
            makeCreationSlot( uint16_t( offsetof( EnemyServerControlComponent, slotEntityPoolId ) ), false ),
        };
        const ComponentMemberDescription s_ImpactComponentSockets[] = {
            makeMemberEntry( offsetof( ImpactComponent, socketImpactId ), ComponentAccessType_Read ),
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // AttributeValues
        };
        const CreationParameterSlot s_ImpactComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ImpactComponent, slotSpawnerId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ImpactComponent, slotTargetId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ImpactComponent, slotSpawnerImpactId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ImpactComponent, slotIslandLevel ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ImpactComponent, slotItemIndex ) ), false ),
        };
        const ComponentMemberDescription s_HistoryBufferComponentConnectors[] = {
            makeMemberEntry( offsetof( HistoryBufferComponent, connectorPosition ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( HistoryBufferComponent, connectorOrientation ), ComponentAccessType_ReadWrite ),
        };
        const ComponentMemberDescription s_WorldBlockingComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_ReadWrite ),  // WorldBlockingState
            makeMemberEntry( offsetof( WorldBlockingComponent, socketActiveBlockingConfigIndex ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_WorldBlockingComponentConnectors[] = {
            makeMemberEntry( offsetof( WorldBlockingComponent, connectorBlockingConfigCRC ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_WorldBlockingComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( WorldBlockingComponent, slotPosition ) ), false ),
            makeCreationSlot( uint16_t( offsetof( WorldBlockingComponent, slotOrientation ) ), false ),
        };
        const ComponentMemberDescription s_ServerInventoryComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // Stacks
            makeMemberEntry( offsetof( ServerInventoryComponent, socketInventory ), ComponentAccessType_ReadWrite ),
        };
        const CreationParameterSlot s_ServerInventoryComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerInventoryComponent, slotSpawnerId ) ), false ),
        };
        const ComponentMemberDescription s_ServerLootDropComponentSockets[] = {
            makeMemberEntry( offsetof( ServerLootDropComponent, socketDroppedLoot ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerLootDropComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerLootDropComponent, connectorPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerLootDropComponent, connectorOrientation ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerLootDropComponent, connectorManualDropTrigger ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerLootDropComponent, connectorDropInventory ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_ServerLootDropComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerLootDropComponent, slotIslandLevel ) ), false ),
        };
        const ComponentMemberDescription s_ServerInteractionComponentSockets[] = {
            makeMemberEntry( offsetof( ServerInteractionComponent, socketInteractionHandle ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerInteractionComponent, socketIsToggledOn ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerInteractionComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerInteractionComponent, connectorPosition ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_ServerInteractionComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerInteractionComponent, slotSpawnerId ) ), false ),
        };
        const ComponentMemberDescription s_ServerLootEntityComponentSockets[] = {
            makeMemberEntry( offsetof( ServerLootEntityComponent, socketItemIndex ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerLootEntityComponent, socketCanBeCollectedBySpawner ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerLootEntityComponent, socketIsTimingOut ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerLootEntityComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerLootEntityComponent, connectorPosition ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( ServerLootEntityComponent, connectorOrientation ), ComponentAccessType_ReadWrite ),
        };
        const CreationParameterSlot s_ServerLootEntityComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerLootEntityComponent, slotSpawnerId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ServerLootEntityComponent, slotItemIndex ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerLootEntityComponent, slotStackSizeOrPideId ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerLootEntityComponent, slotAge ) ), false ),
        };
        const ComponentMemberDescription s_ServerNotComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // NotValue
        };
        const ComponentMemberDescription s_ServerNotComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerNotComponent, connectorValue ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerAndComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // AndValue
        };
        const ComponentMemberDescription s_ServerAndComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerAndComponent, connectorValueA ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerAndComponent, connectorValueB ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerOrComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // OrValue
        };
        const ComponentMemberDescription s_ServerOrComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerOrComponent, connectorValueA ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerOrComponent, connectorValueB ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerIsValueComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // IsValue
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // IsNotValue
        };
        const ComponentMemberDescription s_ServerIsValueComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerIsValueComponent, connectorValue ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerMapCRCComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // ColorOutput
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // FlagsOutput
        };
        const ComponentMemberDescription s_ServerMapCRCComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerMapCRCComponent, connectorCRCInput ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerMapCRCComponent, connectorBoolInput ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerCraftingComponentSockets[] = {
            makeMemberEntry( offsetof( ServerCraftingComponent, socketQueuedRecipeId ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerCraftingComponent, socketCraftingQueueSize ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerCraftingComponent, socketCurrentJobProgress ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerCraftingComponent, socketIsUpgrading ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerCraftingComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerCraftingComponent, connectorPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerCraftingComponent, connectorOrientation ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerCraftingComponent, connectorCraftingStationId ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerCraftingComponent, connectorCrafterId ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerCraftingComponent, connectorIsCraftingAllowed ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerCraftingComponent, connectorForceUpgrade ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_ServerCraftingComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerCraftingComponent, slotClusterId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ServerCraftingComponent, slotIslandId ) ), false ),
        };
        const CreationParameterSlot s_ServerUnlockIslandComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerUnlockIslandComponent, slotClusterId ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerUnlockIslandComponent, slotIslandId ) ), true ),
        };
        const ComponentMemberDescription s_ServerSwitchIslandComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerSwitchIslandComponent, connectorActiveForPlayer ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_ServerSwitchIslandComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerSwitchIslandComponent, slotPosition ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerSwitchIslandComponent, slotOrientation ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerSwitchIslandComponent, slotClusterId ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerSwitchIslandComponent, slotIslandId ) ), true ),
        };
        const ComponentMemberDescription s_ServerReplaceByVoxelsComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerReplaceByVoxelsComponent, connectorWorldBlockingState ), ComponentAccessType_ReadWrite ),
        };
        const CreationParameterSlot s_ServerReplaceByVoxelsComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerReplaceByVoxelsComponent, slotPosition ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerReplaceByVoxelsComponent, slotOrientation ) ), true ),
        };
        const ComponentMemberDescription s_ServerPortalComponentSockets[] = {
            makeMemberEntry( offsetof( ServerPortalComponent, socketIsActivating ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerPortalComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerPortalComponent, connectorActivatePortal ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPortalComponent, connectorActivaterId ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_ServerPortalComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerPortalComponent, slotPosition ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerPortalComponent, slotOrientation ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerPortalComponent, slotClusterId ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerPortalComponent, slotIslandId ) ), true ),
        };
        const CreationParameterSlot s_ServerGrowComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerGrowComponent, slotAge ) ), false ),
        };
        const CreationParameterSlot s_ServerFluidSourceComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerFluidSourceComponent, slotPosition ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerFluidSourceComponent, slotOrientation ) ), true ),
        };
        const ComponentMemberDescription s_ServerIslandMetaDataComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerIslandMetaDataComponent, connectorIsActive ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerEventSpawnerComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerEventSpawnerComponent, connectorPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerEventSpawnerComponent, connectorOrientation ), ComponentAccessType_ReadWrite ),
        };
        const ComponentMemberDescription s_BasicBTHostComponentSockets[] = {
            makeMemberEntry( offsetof( BasicBTHostComponent, socketGenericFloat0 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketGenericFloat1 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketGenericInt0 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketGenericInt1 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketGenericBool0 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketGenericBool1 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketGenericBool2 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketGenericBool3 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketInteractionHostId ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketInteractionGuestId ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketInteractionHandle ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, socketStateCRC ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_BasicBTHostComponentConnectors[] = {
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorOrientation ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorHistoryBufferIndex ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorImpactId ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorAffiliation ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorGenericInt0 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorGenericInt1 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorGenericFloat0 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorGenericFloat1 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorGenericBool0 ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( BasicBTHostComponent, connectorGenericBool1 ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_BasicBTHostComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( BasicBTHostComponent, slotSpawnerId ) ), false ),
        };
        const ComponentMemberDescription s_ProjectileComponentConnectors[] = {
            makeMemberEntry( offsetof( ProjectileComponent, connectorPosition ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( ProjectileComponent, connectorOrientation ), ComponentAccessType_ReadWrite ),
        };
        const CreationParameterSlot s_ProjectileComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ProjectileComponent, slotSpawnerId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ProjectileComponent, slotTargetId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ProjectileComponent, slotProjectileSpeed ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ProjectileComponent, slotProjectileYawAngleOffset ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ProjectileComponent, slotProjectilePitchAngleOffset ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ProjectileComponent, slotTargetPos ) ), false ),
        };
        const ComponentMemberDescription s_ServerMarkerComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerMarkerComponent, connectorPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerMarkerComponent, connectorOrientation ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerMiningComponentSockets[] = {
            makeMemberEntry( offsetof( ServerMiningComponent, socketProgress ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerMiningComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerMiningComponent, connectorPosition ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_ServerMiningComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerMiningComponent, slotSpawnerId ) ), false ),
            makeCreationSlot( uint16_t( offsetof( ServerMiningComponent, slotBlockType ) ), false ),
        };
        const ComponentMemberDescription s_ServerLandingPadComponentSockets[] = {
            makeMemberEntry( offsetof( ServerLandingPadComponent, socketIsActivating ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerLandingPadComponent, socketIsActive ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerLandingPadComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerLandingPadComponent, connectorActivateLandingPad ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerLandingPadComponent, connectorWorldBlockingState ), ComponentAccessType_ReadWrite ),
        };
        const CreationParameterSlot s_ServerLandingPadComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerLandingPadComponent, slotPosition ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerLandingPadComponent, slotOrientation ) ), true ),
        };
        const ComponentMemberDescription s_LifeTimeComponentSockets[] = {
            makeMemberEntry( offsetof( LifeTimeComponent, socketRemainingLifeTime ), ComponentAccessType_Read ),
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // TriggerLootDrop
        };
        const ComponentMemberDescription s_TalentLineComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // TalentSelection
            makeMemberEntry( offsetof( TalentLineComponent, socketTalentSelectionCount ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_TalentLineComponentConnectors[] = {
            makeMemberEntry( offsetof( TalentLineComponent, connectorPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( TalentLineComponent, connectorOrientation ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( TalentLineComponent, connectorCustomizationData ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_SpawnerComponentConnectors[] = {
            makeMemberEntry( offsetof( SpawnerComponent, connectorPosition ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( SpawnerComponent, connectorOrientation ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( SpawnerComponent, connectorWorldBlockingState ), ComponentAccessType_ReadWrite ),
        };
        const CreationParameterSlot s_SpawnerComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( SpawnerComponent, slotIslandLevel ) ), false ),
            makeCreationSlot( uint16_t( offsetof( SpawnerComponent, slotIsSpawnedByWorldEvent ) ), false ),
        };
        const ComponentMemberDescription s_FlagsToBoolsComponentSockets[] = {
            makeComputedEntry( &computeFlagBit< 0u >, ComponentAccessType_Read ),  // Flag00
            makeComputedEntry( &computeFlagBit< 1u >, ComponentAccessType_Read ),  // Flag01
            makeComputedEntry( &computeFlagBit< 2u >, ComponentAccessType_Read ),  // Flag02
            makeComputedEntry( &computeFlagBit< 3u >, ComponentAccessType_Read ),  // Flag03
            makeComputedEntry( &computeFlagBit< 4u >, ComponentAccessType_Read ),  // Flag04
            makeComputedEntry( &computeFlagBit< 5u >, ComponentAccessType_Read ),  // Flag05
            makeComputedEntry( &computeFlagBit< 6u >, ComponentAccessType_Read ),  // Flag06
            makeComputedEntry( &computeFlagBit< 7u >, ComponentAccessType_Read ),  // Flag07
            makeComputedEntry( &computeFlagBit< 8u >, ComponentAccessType_Read ),  // Flag08
            makeComputedEntry( &computeFlagBit< 9u >, ComponentAccessType_Read ),  // Flag09
            makeComputedEntry( &computeFlagBit< 10u >, ComponentAccessType_Read ),  // Flag10
            makeComputedEntry( &computeFlagBit< 11u >, ComponentAccessType_Read ),  // Flag11
            makeComputedEntry( &computeFlagBit< 12u >, ComponentAccessType_Read ),  // Flag12
            makeComputedEntry( &computeFlagBit< 13u >, ComponentAccessType_Read ),  // Flag13
            makeComputedEntry( &computeFlagBit< 14u >, ComponentAccessType_Read ),  // Flag14
            makeComputedEntry( &computeFlagBit< 15u >, ComponentAccessType_Read ),  // Flag15
        };
        const ComponentMemberDescription s_FlagsToBoolsComponentConnectors[] = {
            makeMemberEntry( offsetof( FlagsToBoolsComponent, connectorFlagsInput ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_SqrTriggerComponentSockets[] = {
            makeMemberEntry( offsetof( SqrTriggerComponent, socketActive ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_SqrTriggerComponentConnectors[] = {
            makeMemberEntry( offsetof( SqrTriggerComponent, connectorPosition ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerEnvironmentRequirementComponentSockets[] = {
            makeMemberEntry( offsetof( ServerEnvironmentRequirementComponent, socketAreRequirementsMet ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerEnvironmentRequirementComponent, socketFulfillerId ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerEnvironmentRequirementComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerEnvironmentRequirementComponent, connectorIsActive ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_ServerEnvironmentRequirementComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerEnvironmentRequirementComponent, slotPosition ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerEnvironmentRequirementComponent, slotOrientation ) ), true ),
        };
        const ComponentMemberDescription s_QuestGiverComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // QuestId
        };
        const ComponentMemberDescription s_QuestGiverComponentConnectors[] = {
            makeMemberEntry( offsetof( QuestGiverComponent, connectorPosition ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_NPCControlComponentSockets[] = {
            makeMemberEntry( offsetof( NPCControlComponent, socketState ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( NPCControlComponent, socketInteractionHandle ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_NPCControlComponentConnectors[] = {
            makeMemberEntry( offsetof( NPCControlComponent, connectorPosition ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( NPCControlComponent, connectorOrientation ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( NPCControlComponent, connectorInventory ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( NPCControlComponent, connectorActive ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( NPCControlComponent, connectorIsDiscovered ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerPacifyComponentSockets[] = {
            makeMemberEntry( offsetof( ServerPacifyComponent, socketIsActivating ), ComponentAccessType_Read ),
            makeMemberEntry( offsetof( ServerPacifyComponent, socketIsActivated ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_ServerPacifyComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerPacifyComponent, connectorActivate ), ComponentAccessType_Read ),
        };
        const CreationParameterSlot s_ServerPacifyComponentSlots[] = {
            makeCreationSlot( uint16_t( offsetof( ServerPacifyComponent, slotPosition ) ), true ),
            makeCreationSlot( uint16_t( offsetof( ServerPacifyComponent, slotOrientation ) ), true ),
        };
        const ComponentMemberDescription s_ServerQuestTriggerComponentSockets[] = {
            makeMemberEntry( offsetof( ServerQuestTriggerComponent, socketTriggered ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_PlayerInventoryComponentConnectors[] = {
            makeMemberEntry( offsetof( PlayerInventoryComponent, connectorInventory ), ComponentAccessType_ReadWrite ),
        };
        const ComponentMemberDescription s_ServerGiftingComponentConnectors[] = {
            makeMemberEntry( offsetof( ServerGiftingComponent, connectorInventory ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( ServerGiftingComponent, connectorInteractionHandle ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_DiscoverComponentSockets[] = {
            makeMemberEntry( offsetof( DiscoverComponent, socketIsDiscovered ), ComponentAccessType_Read ),
        };
        const ComponentMemberDescription s_DiscoverComponentConnectors[] = {
            makeMemberEntry( offsetof( DiscoverComponent, connectorPosition ), ComponentAccessType_Read ),
        };
    }

    uint64_t ServerPlayerControlComponent::getType() { return s_ServerPlayerControlComponentTypeIndex; }
    uint64_t ServerInventorySpawnerComponent::getType() { return s_ServerInventorySpawnerComponentTypeIndex; }
    uint64_t EnemyServerControlComponent::getType() { return s_EnemyServerControlComponentTypeIndex; }
    uint64_t ImpactComponent::getType() { return s_ImpactComponentTypeIndex; }
    uint64_t HistoryBufferComponent::getType() { return s_HistoryBufferComponentTypeIndex; }
    uint64_t WorldBlockingComponent::getType() { return s_WorldBlockingComponentTypeIndex; }
    uint64_t ServerInventoryComponent::getType() { return s_ServerInventoryComponentTypeIndex; }
    uint64_t ServerLootDropComponent::getType() { return s_ServerLootDropComponentTypeIndex; }
    uint64_t ServerInteractionComponent::getType() { return s_ServerInteractionComponentTypeIndex; }
    uint64_t ServerLootEntityComponent::getType() { return s_ServerLootEntityComponentTypeIndex; }
    uint64_t ServerNotComponent::getType() { return s_ServerNotComponentTypeIndex; }
    uint64_t ServerAndComponent::getType() { return s_ServerAndComponentTypeIndex; }
    uint64_t ServerOrComponent::getType() { return s_ServerOrComponentTypeIndex; }
    uint64_t ServerIsValueComponent::getType() { return s_ServerIsValueComponentTypeIndex; }
    uint64_t ServerMapCRCComponent::getType() { return s_ServerMapCRCComponentTypeIndex; }
    uint64_t ServerCraftingComponent::getType() { return s_ServerCraftingComponentTypeIndex; }
    uint64_t ServerUnlockIslandComponent::getType() { return s_ServerUnlockIslandComponentTypeIndex; }
    uint64_t ServerSwitchIslandComponent::getType() { return s_ServerSwitchIslandComponentTypeIndex; }
    uint64_t ServerReplaceByVoxelsComponent::getType() { return s_ServerReplaceByVoxelsComponentTypeIndex; }
    uint64_t ServerPortalComponent::getType() { return s_ServerPortalComponentTypeIndex; }
    uint64_t ServerGrowComponent::getType() { return s_ServerGrowComponentTypeIndex; }
    uint64_t ServerFluidSourceComponent::getType() { return s_ServerFluidSourceComponentTypeIndex; }
    uint64_t ServerIslandMetaDataComponent::getType() { return s_ServerIslandMetaDataComponentTypeIndex; }
    uint64_t ServerEventSpawnerComponent::getType() { return s_ServerEventSpawnerComponentTypeIndex; }
    uint64_t BasicBTHostComponent::getType() { return s_BasicBTHostComponentTypeIndex; }
    uint64_t ProjectileComponent::getType() { return s_ProjectileComponentTypeIndex; }
    uint64_t ServerMarkerComponent::getType() { return s_ServerMarkerComponentTypeIndex; }
    uint64_t ServerMiningComponent::getType() { return s_ServerMiningComponentTypeIndex; }
    uint64_t ServerLandingPadComponent::getType() { return s_ServerLandingPadComponentTypeIndex; }
    uint64_t ServerForestComponent::getType() { return s_ServerForestComponentTypeIndex; }
    uint64_t LifeTimeComponent::getType() { return s_LifeTimeComponentTypeIndex; }
    uint64_t TalentLineComponent::getType() { return s_TalentLineComponentTypeIndex; }
    uint64_t SpawnerComponent::getType() { return s_SpawnerComponentTypeIndex; }
    uint64_t FlagsToBoolsComponent::getType() { return s_FlagsToBoolsComponentTypeIndex; }
    uint64_t SqrTriggerComponent::getType() { return s_SqrTriggerComponentTypeIndex; }
    uint64_t ServerEnvironmentRequirementComponent::getType() { return s_ServerEnvironmentRequirementComponentTypeIndex; }
    uint64_t QuestGiverComponent::getType() { return s_QuestGiverComponentTypeIndex; }
    uint64_t NPCControlComponent::getType() { return s_NPCControlComponentTypeIndex; }
    uint64_t ServerPacifyComponent::getType() { return s_ServerPacifyComponentTypeIndex; }
    uint64_t ServerQuestTriggerComponent::getType() { return s_ServerQuestTriggerComponentTypeIndex; }
    uint64_t QuestComponent::getType() { return s_QuestComponentTypeIndex; }
    uint64_t PlayerInventoryComponent::getType() { return s_PlayerInventoryComponentTypeIndex; }
    uint64_t ServerGiftingComponent::getType() { return s_ServerGiftingComponentTypeIndex; }
    uint64_t DiscoverComponent::getType() { return s_DiscoverComponentTypeIndex; }

    namespace
    {
        const ServerComponentTypeInfo s_infos[ ServerComponentTypeCount ] = {
            { ServerPlayerControlComponent::pName, ServerPlayerControlComponent::TypeCrc, uint32_t( sizeof( ServerPlayerControlComponent ) ) },
            { ServerInventorySpawnerComponent::pName, ServerInventorySpawnerComponent::TypeCrc, uint32_t( sizeof( ServerInventorySpawnerComponent ) ) },
            { EnemyServerControlComponent::pName, EnemyServerControlComponent::TypeCrc, uint32_t( sizeof( EnemyServerControlComponent ) ) },
            { ImpactComponent::pName, ImpactComponent::TypeCrc, uint32_t( sizeof( ImpactComponent ) ) },
            { HistoryBufferComponent::pName, HistoryBufferComponent::TypeCrc, uint32_t( sizeof( HistoryBufferComponent ) ) },
            { WorldBlockingComponent::pName, WorldBlockingComponent::TypeCrc, uint32_t( sizeof( WorldBlockingComponent ) ) },
            { ServerInventoryComponent::pName, ServerInventoryComponent::TypeCrc, uint32_t( sizeof( ServerInventoryComponent ) ) },
            { ServerLootDropComponent::pName, ServerLootDropComponent::TypeCrc, uint32_t( sizeof( ServerLootDropComponent ) ) },
            { ServerInteractionComponent::pName, ServerInteractionComponent::TypeCrc, uint32_t( sizeof( ServerInteractionComponent ) ) },
            { ServerLootEntityComponent::pName, ServerLootEntityComponent::TypeCrc, uint32_t( sizeof( ServerLootEntityComponent ) ) },
            { ServerNotComponent::pName, ServerNotComponent::TypeCrc, uint32_t( sizeof( ServerNotComponent ) ) },
            { ServerAndComponent::pName, ServerAndComponent::TypeCrc, uint32_t( sizeof( ServerAndComponent ) ) },
            { ServerOrComponent::pName, ServerOrComponent::TypeCrc, uint32_t( sizeof( ServerOrComponent ) ) },
            { ServerIsValueComponent::pName, ServerIsValueComponent::TypeCrc, uint32_t( sizeof( ServerIsValueComponent ) ) },
            { ServerMapCRCComponent::pName, ServerMapCRCComponent::TypeCrc, uint32_t( sizeof( ServerMapCRCComponent ) ) },
            { ServerCraftingComponent::pName, ServerCraftingComponent::TypeCrc, uint32_t( sizeof( ServerCraftingComponent ) ) },
            { ServerUnlockIslandComponent::pName, ServerUnlockIslandComponent::TypeCrc, uint32_t( sizeof( ServerUnlockIslandComponent ) ) },
            { ServerSwitchIslandComponent::pName, ServerSwitchIslandComponent::TypeCrc, uint32_t( sizeof( ServerSwitchIslandComponent ) ) },
            { ServerReplaceByVoxelsComponent::pName, ServerReplaceByVoxelsComponent::TypeCrc, uint32_t( sizeof( ServerReplaceByVoxelsComponent ) ) },
            { ServerPortalComponent::pName, ServerPortalComponent::TypeCrc, uint32_t( sizeof( ServerPortalComponent ) ) },
            { ServerGrowComponent::pName, ServerGrowComponent::TypeCrc, uint32_t( sizeof( ServerGrowComponent ) ) },
            { ServerFluidSourceComponent::pName, ServerFluidSourceComponent::TypeCrc, uint32_t( sizeof( ServerFluidSourceComponent ) ) },
            { ServerIslandMetaDataComponent::pName, ServerIslandMetaDataComponent::TypeCrc, uint32_t( sizeof( ServerIslandMetaDataComponent ) ) },
            { ServerEventSpawnerComponent::pName, ServerEventSpawnerComponent::TypeCrc, uint32_t( sizeof( ServerEventSpawnerComponent ) ) },
            { BasicBTHostComponent::pName, BasicBTHostComponent::TypeCrc, uint32_t( sizeof( BasicBTHostComponent ) ) },
            { ProjectileComponent::pName, ProjectileComponent::TypeCrc, uint32_t( sizeof( ProjectileComponent ) ) },
            { ServerMarkerComponent::pName, ServerMarkerComponent::TypeCrc, uint32_t( sizeof( ServerMarkerComponent ) ) },
            { ServerMiningComponent::pName, ServerMiningComponent::TypeCrc, uint32_t( sizeof( ServerMiningComponent ) ) },
            { ServerLandingPadComponent::pName, ServerLandingPadComponent::TypeCrc, uint32_t( sizeof( ServerLandingPadComponent ) ) },
            { ServerForestComponent::pName, ServerForestComponent::TypeCrc, uint32_t( sizeof( ServerForestComponent ) ) },
            { LifeTimeComponent::pName, LifeTimeComponent::TypeCrc, uint32_t( sizeof( LifeTimeComponent ) ) },
            { TalentLineComponent::pName, TalentLineComponent::TypeCrc, uint32_t( sizeof( TalentLineComponent ) ) },
            { SpawnerComponent::pName, SpawnerComponent::TypeCrc, uint32_t( sizeof( SpawnerComponent ) ) },
            { FlagsToBoolsComponent::pName, FlagsToBoolsComponent::TypeCrc, uint32_t( sizeof( FlagsToBoolsComponent ) ) },
            { SqrTriggerComponent::pName, SqrTriggerComponent::TypeCrc, uint32_t( sizeof( SqrTriggerComponent ) ) },
            { ServerEnvironmentRequirementComponent::pName, ServerEnvironmentRequirementComponent::TypeCrc, uint32_t( sizeof( ServerEnvironmentRequirementComponent ) ) },
            { QuestGiverComponent::pName, QuestGiverComponent::TypeCrc, uint32_t( sizeof( QuestGiverComponent ) ) },
            { NPCControlComponent::pName, NPCControlComponent::TypeCrc, uint32_t( sizeof( NPCControlComponent ) ) },
            { ServerPacifyComponent::pName, ServerPacifyComponent::TypeCrc, uint32_t( sizeof( ServerPacifyComponent ) ) },
            { ServerQuestTriggerComponent::pName, ServerQuestTriggerComponent::TypeCrc, uint32_t( sizeof( ServerQuestTriggerComponent ) ) },
            { QuestComponent::pName, QuestComponent::TypeCrc, uint32_t( sizeof( QuestComponent ) ) },
            { PlayerInventoryComponent::pName, PlayerInventoryComponent::TypeCrc, uint32_t( sizeof( PlayerInventoryComponent ) ) },
            { ServerGiftingComponent::pName, ServerGiftingComponent::TypeCrc, uint32_t( sizeof( ServerGiftingComponent ) ) },
            { DiscoverComponent::pName, DiscoverComponent::TypeCrc, uint32_t( sizeof( DiscoverComponent ) ) },
        };

        // How each type registers, in registration order beside its entry in s_infos: its index variable, its
        // sockets, connectors and creation-parameter slots, and its callbacks.
        struct ServerTypeRegistration
        {
            uint64_t* pTypeIndex;
            uint32_t socketCount;
            const ComponentMemberDescription* pSockets;
            uint32_t connectorCount;
            const ComponentMemberDescription* pConnectors;
            uint32_t slotCount;
            const CreationParameterSlot* pSlots;
            ComponentCreateFunction create;
            ComponentInitializeFunction initialize;
            ComponentShutdownFunction shutdown;
            ComponentSaveFunction save;
            ComponentLoadFunction load;
        };

        const ServerTypeRegistration s_registrations[ ServerComponentTypeCount ] = {
            { &s_ServerPlayerControlComponentTypeIndex, 11u, s_ServerPlayerControlComponentSockets, 4u, s_ServerPlayerControlComponentConnectors, 0u, nullptr,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_ServerInventorySpawnerComponentTypeIndex, 0u, nullptr, 3u, s_ServerInventorySpawnerComponentConnectors, 0u, nullptr,
              &createNothing, &initializeNothing, &shutdownNothing, nullptr, nullptr },
            { &s_EnemyServerControlComponentTypeIndex, 11u, s_EnemyServerControlComponentSockets, 3u, s_EnemyServerControlComponentConnectors, 4u, s_EnemyServerControlComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, nullptr, nullptr },
            { &s_ImpactComponentTypeIndex, 2u, s_ImpactComponentSockets, 0u, nullptr, 5u, s_ImpactComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_HistoryBufferComponentTypeIndex, 0u, nullptr, 2u, s_HistoryBufferComponentConnectors, 0u, nullptr,
              nullptr, &initializeNothing, &shutdownNothing, nullptr, nullptr },
            { &s_WorldBlockingComponentTypeIndex, 2u, s_WorldBlockingComponentSockets, 1u, s_WorldBlockingComponentConnectors, 2u, s_WorldBlockingComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, nullptr, nullptr },
            { &s_ServerInventoryComponentTypeIndex, 2u, s_ServerInventoryComponentSockets, 0u, nullptr, 1u, s_ServerInventoryComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_ServerLootDropComponentTypeIndex, 1u, s_ServerLootDropComponentSockets, 4u, s_ServerLootDropComponentConnectors, 1u, s_ServerLootDropComponentSlots,
              &createNothing, &initializeNothing, nullptr, &saveNothing, &loadNothing },
            { &s_ServerInteractionComponentTypeIndex, 2u, s_ServerInteractionComponentSockets, 1u, s_ServerInteractionComponentConnectors, 1u, s_ServerInteractionComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_ServerLootEntityComponentTypeIndex, 3u, s_ServerLootEntityComponentSockets, 2u, s_ServerLootEntityComponentConnectors, 4u, s_ServerLootEntityComponentSlots,
              &createNothing, &initializeNothing, nullptr, nullptr, nullptr },
            { &s_ServerNotComponentTypeIndex, 1u, s_ServerNotComponentSockets, 1u, s_ServerNotComponentConnectors, 0u, nullptr,
              nullptr, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerAndComponentTypeIndex, 1u, s_ServerAndComponentSockets, 2u, s_ServerAndComponentConnectors, 0u, nullptr,
              nullptr, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerOrComponentTypeIndex, 1u, s_ServerOrComponentSockets, 2u, s_ServerOrComponentConnectors, 0u, nullptr,
              nullptr, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerIsValueComponentTypeIndex, 2u, s_ServerIsValueComponentSockets, 1u, s_ServerIsValueComponentConnectors, 0u, nullptr,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerMapCRCComponentTypeIndex, 2u, s_ServerMapCRCComponentSockets, 2u, s_ServerMapCRCComponentConnectors, 0u, nullptr,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerCraftingComponentTypeIndex, 4u, s_ServerCraftingComponentSockets, 6u, s_ServerCraftingComponentConnectors, 2u, s_ServerCraftingComponentSlots,
              &createNothing, nullptr, nullptr, &saveNothing, &loadNothing },
            { &s_ServerUnlockIslandComponentTypeIndex, 0u, nullptr, 0u, nullptr, 2u, s_ServerUnlockIslandComponentSlots,
              nullptr, &initializeNothing, nullptr, nullptr, nullptr },
            { &s_ServerSwitchIslandComponentTypeIndex, 0u, nullptr, 1u, s_ServerSwitchIslandComponentConnectors, 4u, s_ServerSwitchIslandComponentSlots,
              &createNothing, &initializeNothing, nullptr, nullptr, nullptr },
            { &s_ServerReplaceByVoxelsComponentTypeIndex, 0u, nullptr, 1u, s_ServerReplaceByVoxelsComponentConnectors, 2u, s_ServerReplaceByVoxelsComponentSlots,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerPortalComponentTypeIndex, 1u, s_ServerPortalComponentSockets, 2u, s_ServerPortalComponentConnectors, 4u, s_ServerPortalComponentSlots,
              &createNothing, &initializeNothing, nullptr, nullptr, nullptr },
            { &s_ServerGrowComponentTypeIndex, 0u, nullptr, 0u, nullptr, 1u, s_ServerGrowComponentSlots,
              &createNothing, &initializeNothing, nullptr, &saveNothing, &loadNothing },
            { &s_ServerFluidSourceComponentTypeIndex, 0u, nullptr, 0u, nullptr, 2u, s_ServerFluidSourceComponentSlots,
              &createNothing, &initializeNothing, nullptr, nullptr, nullptr },
            { &s_ServerIslandMetaDataComponentTypeIndex, 0u, nullptr, 1u, s_ServerIslandMetaDataComponentConnectors, 0u, nullptr,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerEventSpawnerComponentTypeIndex, 0u, nullptr, 2u, s_ServerEventSpawnerComponentConnectors, 0u, nullptr,
              &createNothing, nullptr, &shutdownNothing, nullptr, nullptr },
            { &s_BasicBTHostComponentTypeIndex, 12u, s_BasicBTHostComponentSockets, 11u, s_BasicBTHostComponentConnectors, 1u, s_BasicBTHostComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_ProjectileComponentTypeIndex, 0u, nullptr, 2u, s_ProjectileComponentConnectors, 6u, s_ProjectileComponentSlots,
              &createNothing, &initializeNothing, nullptr, nullptr, nullptr },
            { &s_ServerMarkerComponentTypeIndex, 0u, nullptr, 2u, s_ServerMarkerComponentConnectors, 0u, nullptr,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerMiningComponentTypeIndex, 1u, s_ServerMiningComponentSockets, 1u, s_ServerMiningComponentConnectors, 2u, s_ServerMiningComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, nullptr, nullptr },
            { &s_ServerLandingPadComponentTypeIndex, 2u, s_ServerLandingPadComponentSockets, 2u, s_ServerLandingPadComponentConnectors, 2u, s_ServerLandingPadComponentSlots,
              &createNothing, &initializeNothing, nullptr, &saveNothing, &loadNothing },
            { &s_ServerForestComponentTypeIndex, 0u, nullptr, 0u, nullptr, 0u, nullptr,
              nullptr, &initializeNothing, &shutdownNothing, nullptr, nullptr },
            { &s_LifeTimeComponentTypeIndex, 2u, s_LifeTimeComponentSockets, 0u, nullptr, 0u, nullptr,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_TalentLineComponentTypeIndex, 2u, s_TalentLineComponentSockets, 3u, s_TalentLineComponentConnectors, 0u, nullptr,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_SpawnerComponentTypeIndex, 0u, nullptr, 3u, s_SpawnerComponentConnectors, 2u, s_SpawnerComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, nullptr, nullptr },
            { &s_FlagsToBoolsComponentTypeIndex, 16u, s_FlagsToBoolsComponentSockets, 1u, s_FlagsToBoolsComponentConnectors, 0u, nullptr,
              nullptr, nullptr, nullptr, nullptr, nullptr },
            { &s_SqrTriggerComponentTypeIndex, 1u, s_SqrTriggerComponentSockets, 1u, s_SqrTriggerComponentConnectors, 0u, nullptr,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_ServerEnvironmentRequirementComponentTypeIndex, 2u, s_ServerEnvironmentRequirementComponentSockets, 1u, s_ServerEnvironmentRequirementComponentConnectors, 2u, s_ServerEnvironmentRequirementComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, nullptr, nullptr },
            { &s_QuestGiverComponentTypeIndex, 1u, s_QuestGiverComponentSockets, 1u, s_QuestGiverComponentConnectors, 0u, nullptr,
              &createNothing, &initializeNothing, nullptr, nullptr, nullptr },
            { &s_NPCControlComponentTypeIndex, 2u, s_NPCControlComponentSockets, 5u, s_NPCControlComponentConnectors, 0u, nullptr,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_ServerPacifyComponentTypeIndex, 2u, s_ServerPacifyComponentSockets, 1u, s_ServerPacifyComponentConnectors, 2u, s_ServerPacifyComponentSlots,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_ServerQuestTriggerComponentTypeIndex, 1u, s_ServerQuestTriggerComponentSockets, 0u, nullptr, 0u, nullptr,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_QuestComponentTypeIndex, 0u, nullptr, 0u, nullptr, 0u, nullptr,
              nullptr, nullptr, nullptr, &saveNothing, &loadNothing },
            { &s_PlayerInventoryComponentTypeIndex, 0u, nullptr, 1u, s_PlayerInventoryComponentConnectors, 0u, nullptr,
              &createNothing, &initializeNothing, &shutdownNothing, &saveNothing, &loadNothing },
            { &s_ServerGiftingComponentTypeIndex, 0u, nullptr, 2u, s_ServerGiftingComponentConnectors, 0u, nullptr,
              &createNothing, nullptr, nullptr, nullptr, nullptr },
            { &s_DiscoverComponentTypeIndex, 1u, s_DiscoverComponentSockets, 1u, s_DiscoverComponentConnectors, 0u, nullptr,
              &createNothing, nullptr, nullptr, &saveNothing, &loadNothing },
        };
    }

    const ServerComponentTypeInfo* getServerComponentTypeInfos() { return s_infos; }

    bool registerServerComponentTypes( ComponentTypeRegistry* pRegistry )
    {
        bool inPlace = true;
        for( uint32_t index = 0u; index < ServerComponentTypeCount; ++index )
        {
            const ServerTypeRegistration& type = s_registrations[ index ];
            const ServerComponentTypeInfo& info = s_infos[ index ];
            pRegistry->registerType( type.pTypeIndex, info.componentSize, type.socketCount, type.pSockets,
                                     type.connectorCount, type.pConnectors, type.slotCount, type.pSlots, type.create,
                                     type.initialize, type.shutdown, type.save, type.load, info.typeCrc, info.pName );
            inPlace = inPlace && *type.pTypeIndex == FirstServerComponentTypeIndex + index;
        }
        return inPlace;
    }
}
