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
            makeMemberEntry( 96u, ComponentAccessType_Read ),  // LastProcessedTimeIndex
            makeMemberEntry( 104u, ComponentAccessType_Read ),  // CommonPlayerState
            makeMemberEntry( 112u, ComponentAccessType_Read ),  // CustomizationData
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // RightHandSlot
            makeMemberEntry( 120u, ComponentAccessType_Read ),  // EntityId
            makeMemberEntry( 128u, ComponentAccessType_Read ),  // HudScreenType
            makeMemberEntry( 136u, ComponentAccessType_Read ),  // RecipeMask
            makeMemberEntry( 144u, ComponentAccessType_Read ),  // Flags
            makeMemberEntry( 152u, ComponentAccessType_Read ),  // ShowHelmet
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // Credits
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // RemoteEmoteType
        };
        const ComponentMemberDescription s_ServerPlayerControlComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_ReadWrite ),  // Orientation
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // ImpactId
            makeMemberEntry( 80u, ComponentAccessType_Read ),  // Inventory
        };
        const ComponentMemberDescription s_ServerInventorySpawnerComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // SpawnPosition
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // SpawnOrientation
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // Inventory
        };
        const ComponentMemberDescription s_EnemyServerControlComponentSockets[] = {
            makeMemberEntry( 80u, ComponentAccessType_Read ),  // ServerOutput
            makeMemberEntry( 88u, ComponentAccessType_Read ),  // ServerOutputIsAnim
            makeMemberEntry( 96u, ComponentAccessType_Read ),  // Flags
            makeMemberEntry( 104u, ComponentAccessType_Read ),  // TargetPosition
            makeMemberEntry( 112u, ComponentAccessType_Read ),  // TargetPositionParticle
            makeMemberEntry( 120u, ComponentAccessType_Read ),  // DropLootTrigger
            makeMemberEntry( 128u, ComponentAccessType_Read ),  // TargetEntityId
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // CollisionsActive
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // AllowedToMove
            makeMemberEntry( 136u, ComponentAccessType_Read ),  // LockCameraConfig
            makeMemberEntry( 144u, ComponentAccessType_Read ),  // LastHitFXCategory
        };
        const ComponentMemberDescription s_EnemyServerControlComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_ReadWrite ),  // Orientation
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // ImpactId
        };
        const CreationParameterSlot s_EnemyServerControlComponentSlots[] = {
            makeCreationSlot( 152u, false ),  // SpawnerId
            makeCreationSlot( 154u, false ),  // TargetId
            makeCreationSlot( 156u, false ),  // IslandArea
            makeCreationSlot( 160u, false ),  // EntityPoolId
        };
        const ComponentMemberDescription s_ImpactComponentSockets[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // ImpactId
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // AttributeValues
        };
        const CreationParameterSlot s_ImpactComponentSlots[] = {
            makeCreationSlot( 40u, false ),  // SpawnerId
            makeCreationSlot( 42u, false ),  // TargetId
            makeCreationSlot( 44u, false ),  // SpawnerImpactId
            makeCreationSlot( 48u, false ),  // IslandLevel
            makeCreationSlot( 52u, false ),  // ItemIndex
        };
        const ComponentMemberDescription s_HistoryBufferComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_ReadWrite ),  // Orientation
        };
        const ComponentMemberDescription s_WorldBlockingComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_ReadWrite ),  // WorldBlockingState
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // ActiveBlockingConfigIndex
        };
        const ComponentMemberDescription s_WorldBlockingComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // BlockingConfigCRC
        };
        const CreationParameterSlot s_WorldBlockingComponentSlots[] = {
            makeCreationSlot( 64u, false ),  // Position
            makeCreationSlot( 80u, false ),  // Orientation
        };
        const ComponentMemberDescription s_ServerInventoryComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // Stacks
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Inventory
        };
        const CreationParameterSlot s_ServerInventoryComponentSlots[] = {
            makeCreationSlot( 40u, false ),  // SpawnerId
        };
        const ComponentMemberDescription s_ServerLootDropComponentSockets[] = {
            makeMemberEntry( 96u, ComponentAccessType_Read ),  // DroppedLoot
        };
        const ComponentMemberDescription s_ServerLootDropComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // Orientation
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // ManualDropTrigger
            makeMemberEntry( 80u, ComponentAccessType_Read ),  // DropInventory
        };
        const CreationParameterSlot s_ServerLootDropComponentSlots[] = {
            makeCreationSlot( 104u, false ),  // IslandLevel
        };
        const ComponentMemberDescription s_ServerInteractionComponentSockets[] = {
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // InteractionHandle
            makeMemberEntry( 56u, ComponentAccessType_Read ),  // IsToggledOn
        };
        const ComponentMemberDescription s_ServerInteractionComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
        };
        const CreationParameterSlot s_ServerInteractionComponentSlots[] = {
            makeCreationSlot( 64u, false ),  // SpawnerId
        };
        const ComponentMemberDescription s_ServerLootEntityComponentSockets[] = {
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // ItemIndex
            makeMemberEntry( 68u, ComponentAccessType_Read ),  // CanBeCollectedBySpawner
            makeMemberEntry( 72u, ComponentAccessType_Read ),  // IsTimingOut
        };
        const ComponentMemberDescription s_ServerLootEntityComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_ReadWrite ),  // Orientation
        };
        const CreationParameterSlot s_ServerLootEntityComponentSlots[] = {
            makeCreationSlot( 76u, false ),  // SpawnerId
            makeCreationSlot( 78u, true ),  // ItemIndex
            makeCreationSlot( 80u, true ),  // StackSizeOrPideId
            makeCreationSlot( 84u, false ),  // Age
        };
        const ComponentMemberDescription s_ServerNotComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // NotValue
        };
        const ComponentMemberDescription s_ServerNotComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Value
        };
        const ComponentMemberDescription s_ServerAndComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // AndValue
        };
        const ComponentMemberDescription s_ServerAndComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // ValueA
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // ValueB
        };
        const ComponentMemberDescription s_ServerOrComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // OrValue
        };
        const ComponentMemberDescription s_ServerOrComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // ValueA
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // ValueB
        };
        const ComponentMemberDescription s_ServerIsValueComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // IsValue
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // IsNotValue
        };
        const ComponentMemberDescription s_ServerIsValueComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Value
        };
        const ComponentMemberDescription s_ServerMapCRCComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // ColorOutput
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // FlagsOutput
        };
        const ComponentMemberDescription s_ServerMapCRCComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // CRCInput
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // BoolInput
        };
        const ComponentMemberDescription s_ServerCraftingComponentSockets[] = {
            makeMemberEntry( 128u, ComponentAccessType_Read ),  // QueuedRecipeId
            makeMemberEntry( 136u, ComponentAccessType_Read ),  // CraftingQueueSize
            makeMemberEntry( 144u, ComponentAccessType_Read ),  // CurrentJobProgress
            makeMemberEntry( 152u, ComponentAccessType_Read ),  // IsUpgrading
        };
        const ComponentMemberDescription s_ServerCraftingComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // Orientation
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // CraftingStationId
            makeMemberEntry( 80u, ComponentAccessType_Read ),  // CrafterId
            makeMemberEntry( 96u, ComponentAccessType_Read ),  // IsCraftingAllowed
            makeMemberEntry( 112u, ComponentAccessType_Read ),  // ForceUpgrade
        };
        const CreationParameterSlot s_ServerCraftingComponentSlots[] = {
            makeCreationSlot( 160u, false ),  // ClusterId
            makeCreationSlot( 161u, false ),  // IslandId
        };
        const CreationParameterSlot s_ServerUnlockIslandComponentSlots[] = {
            makeCreationSlot( 32u, true ),  // ClusterId
            makeCreationSlot( 33u, true ),  // IslandId
        };
        const ComponentMemberDescription s_ServerSwitchIslandComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // ActiveForPlayer
        };
        const CreationParameterSlot s_ServerSwitchIslandComponentSlots[] = {
            makeCreationSlot( 48u, true ),  // Position
            makeCreationSlot( 64u, true ),  // Orientation
            makeCreationSlot( 80u, true ),  // ClusterId
            makeCreationSlot( 81u, true ),  // IslandId
        };
        const ComponentMemberDescription s_ServerReplaceByVoxelsComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // WorldBlockingState
        };
        const CreationParameterSlot s_ServerReplaceByVoxelsComponentSlots[] = {
            makeCreationSlot( 48u, true ),  // Position
            makeCreationSlot( 64u, true ),  // Orientation
        };
        const ComponentMemberDescription s_ServerPortalComponentSockets[] = {
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // IsActivating
        };
        const ComponentMemberDescription s_ServerPortalComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // ActivatePortal
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // ActivaterId
        };
        const CreationParameterSlot s_ServerPortalComponentSlots[] = {
            makeCreationSlot( 80u, true ),  // Position
            makeCreationSlot( 96u, true ),  // Orientation
            makeCreationSlot( 112u, true ),  // ClusterId
            makeCreationSlot( 113u, true ),  // IslandId
        };
        const CreationParameterSlot s_ServerGrowComponentSlots[] = {
            makeCreationSlot( 32u, false ),  // Age
        };
        const CreationParameterSlot s_ServerFluidSourceComponentSlots[] = {
            makeCreationSlot( 32u, true ),  // Position
            makeCreationSlot( 48u, true ),  // Orientation
        };
        const ComponentMemberDescription s_ServerIslandMetaDataComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // IsActive
        };
        const ComponentMemberDescription s_ServerEventSpawnerComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_ReadWrite ),  // Orientation
        };
        const ComponentMemberDescription s_BasicBTHostComponentSockets[] = {
            makeMemberEntry( 208u, ComponentAccessType_Read ),  // GenericFloat0
            makeMemberEntry( 216u, ComponentAccessType_Read ),  // GenericFloat1
            makeMemberEntry( 224u, ComponentAccessType_Read ),  // GenericInt0
            makeMemberEntry( 232u, ComponentAccessType_Read ),  // GenericInt1
            makeMemberEntry( 240u, ComponentAccessType_Read ),  // GenericBool0
            makeMemberEntry( 248u, ComponentAccessType_Read ),  // GenericBool1
            makeMemberEntry( 256u, ComponentAccessType_Read ),  // GenericBool2
            makeMemberEntry( 264u, ComponentAccessType_Read ),  // GenericBool3
            makeMemberEntry( 272u, ComponentAccessType_Read ),  // InteractionHostId
            makeMemberEntry( 280u, ComponentAccessType_Read ),  // InteractionGuestId
            makeMemberEntry( 288u, ComponentAccessType_Read ),  // InteractionHandle
            makeMemberEntry( 296u, ComponentAccessType_Read ),  // StateCRC
        };
        const ComponentMemberDescription s_BasicBTHostComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // Orientation
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // HistoryBufferIndex
            makeMemberEntry( 80u, ComponentAccessType_Read ),  // ImpactId
            makeMemberEntry( 96u, ComponentAccessType_Read ),  // Affiliation
            makeMemberEntry( 112u, ComponentAccessType_Read ),  // GenericInt0
            makeMemberEntry( 128u, ComponentAccessType_Read ),  // GenericInt1
            makeMemberEntry( 144u, ComponentAccessType_Read ),  // GenericFloat0
            makeMemberEntry( 160u, ComponentAccessType_Read ),  // GenericFloat1
            makeMemberEntry( 176u, ComponentAccessType_Read ),  // GenericBool0
            makeMemberEntry( 192u, ComponentAccessType_Read ),  // GenericBool1
        };
        const CreationParameterSlot s_BasicBTHostComponentSlots[] = {
            makeCreationSlot( 304u, false ),  // SpawnerId
        };
        const ComponentMemberDescription s_ProjectileComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_ReadWrite ),  // Orientation
        };
        const CreationParameterSlot s_ProjectileComponentSlots[] = {
            makeCreationSlot( 64u, false ),  // SpawnerId
            makeCreationSlot( 66u, false ),  // TargetId
            makeCreationSlot( 68u, false ),  // ProjectileSpeed
            makeCreationSlot( 72u, false ),  // ProjectileYawAngleOffset
            makeCreationSlot( 76u, false ),  // ProjectilePitchAngleOffset
            makeCreationSlot( 80u, false ),  // TargetPos
        };
        const ComponentMemberDescription s_ServerMarkerComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // Orientation
        };
        const ComponentMemberDescription s_ServerMiningComponentSockets[] = {
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // Progress
        };
        const ComponentMemberDescription s_ServerMiningComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
        };
        const CreationParameterSlot s_ServerMiningComponentSlots[] = {
            makeCreationSlot( 56u, false ),  // SpawnerId
            makeCreationSlot( 58u, false ),  // BlockType
        };
        const ComponentMemberDescription s_ServerLandingPadComponentSockets[] = {
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // IsActivating
            makeMemberEntry( 72u, ComponentAccessType_Read ),  // IsActive
        };
        const ComponentMemberDescription s_ServerLandingPadComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // ActivateLandingPad
            makeMemberEntry( 48u, ComponentAccessType_ReadWrite ),  // WorldBlockingState
        };
        const CreationParameterSlot s_ServerLandingPadComponentSlots[] = {
            makeCreationSlot( 80u, true ),  // Position
            makeCreationSlot( 96u, true ),  // Orientation
        };
        const ComponentMemberDescription s_LifeTimeComponentSockets[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // RemainingLifeTime
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // TriggerLootDrop
        };
        const ComponentMemberDescription s_TalentLineComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // TalentSelection
            makeMemberEntry( 80u, ComponentAccessType_Read ),  // TalentSelectionCount
        };
        const ComponentMemberDescription s_TalentLineComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // Orientation
            makeMemberEntry( 64u, ComponentAccessType_Read ),  // CustomizationData
        };
        const ComponentMemberDescription s_SpawnerComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // Orientation
            makeMemberEntry( 64u, ComponentAccessType_ReadWrite ),  // WorldBlockingState
        };
        const CreationParameterSlot s_SpawnerComponentSlots[] = {
            makeCreationSlot( 80u, false ),  // IslandLevel
            makeCreationSlot( 84u, false ),  // IsSpawnedByWorldEvent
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
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // FlagsInput
        };
        const ComponentMemberDescription s_SqrTriggerComponentSockets[] = {
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // Active
        };
        const ComponentMemberDescription s_SqrTriggerComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
        };
        const ComponentMemberDescription s_ServerEnvironmentRequirementComponentSockets[] = {
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // AreRequirementsMet
            makeMemberEntry( 56u, ComponentAccessType_Read ),  // FulfillerId
        };
        const ComponentMemberDescription s_ServerEnvironmentRequirementComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // IsActive
        };
        const CreationParameterSlot s_ServerEnvironmentRequirementComponentSlots[] = {
            makeCreationSlot( 64u, true ),  // Position
            makeCreationSlot( 80u, true ),  // Orientation
        };
        const ComponentMemberDescription s_QuestGiverComponentSockets[] = {
            makeComputedEntry( &computeZero, ComponentAccessType_Read ),  // QuestId
        };
        const ComponentMemberDescription s_QuestGiverComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
        };
        const ComponentMemberDescription s_NPCControlComponentSockets[] = {
            makeMemberEntry( 112u, ComponentAccessType_Read ),  // State
            makeMemberEntry( 120u, ComponentAccessType_Read ),  // InteractionHandle
        };
        const ComponentMemberDescription s_NPCControlComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Position
            makeMemberEntry( 48u, ComponentAccessType_ReadWrite ),  // Orientation
            makeMemberEntry( 64u, ComponentAccessType_ReadWrite ),  // Inventory
            makeMemberEntry( 80u, ComponentAccessType_Read ),  // Active
            makeMemberEntry( 96u, ComponentAccessType_Read ),  // IsDiscovered
        };
        const ComponentMemberDescription s_ServerPacifyComponentSockets[] = {
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // IsActivating
            makeMemberEntry( 56u, ComponentAccessType_Read ),  // IsActivated
        };
        const ComponentMemberDescription s_ServerPacifyComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Activate
        };
        const CreationParameterSlot s_ServerPacifyComponentSlots[] = {
            makeCreationSlot( 64u, true ),  // Position
            makeCreationSlot( 80u, true ),  // Orientation
        };
        const ComponentMemberDescription s_ServerQuestTriggerComponentSockets[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Triggered
        };
        const ComponentMemberDescription s_PlayerInventoryComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Inventory
        };
        const ComponentMemberDescription s_ServerGiftingComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_ReadWrite ),  // Inventory
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // InteractionHandle
        };
        const ComponentMemberDescription s_DiscoverComponentSockets[] = {
            makeMemberEntry( 48u, ComponentAccessType_Read ),  // IsDiscovered
        };
        const ComponentMemberDescription s_DiscoverComponentConnectors[] = {
            makeMemberEntry( 32u, ComponentAccessType_Read ),  // Position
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
            { ServerPlayerControlComponent::pName, ServerPlayerControlComponent::TypeCrc, ServerPlayerControlComponent::ComponentSize },
            { ServerInventorySpawnerComponent::pName, ServerInventorySpawnerComponent::TypeCrc, ServerInventorySpawnerComponent::ComponentSize },
            { EnemyServerControlComponent::pName, EnemyServerControlComponent::TypeCrc, EnemyServerControlComponent::ComponentSize },
            { ImpactComponent::pName, ImpactComponent::TypeCrc, ImpactComponent::ComponentSize },
            { HistoryBufferComponent::pName, HistoryBufferComponent::TypeCrc, HistoryBufferComponent::ComponentSize },
            { WorldBlockingComponent::pName, WorldBlockingComponent::TypeCrc, WorldBlockingComponent::ComponentSize },
            { ServerInventoryComponent::pName, ServerInventoryComponent::TypeCrc, ServerInventoryComponent::ComponentSize },
            { ServerLootDropComponent::pName, ServerLootDropComponent::TypeCrc, ServerLootDropComponent::ComponentSize },
            { ServerInteractionComponent::pName, ServerInteractionComponent::TypeCrc, ServerInteractionComponent::ComponentSize },
            { ServerLootEntityComponent::pName, ServerLootEntityComponent::TypeCrc, ServerLootEntityComponent::ComponentSize },
            { ServerNotComponent::pName, ServerNotComponent::TypeCrc, ServerNotComponent::ComponentSize },
            { ServerAndComponent::pName, ServerAndComponent::TypeCrc, ServerAndComponent::ComponentSize },
            { ServerOrComponent::pName, ServerOrComponent::TypeCrc, ServerOrComponent::ComponentSize },
            { ServerIsValueComponent::pName, ServerIsValueComponent::TypeCrc, ServerIsValueComponent::ComponentSize },
            { ServerMapCRCComponent::pName, ServerMapCRCComponent::TypeCrc, ServerMapCRCComponent::ComponentSize },
            { ServerCraftingComponent::pName, ServerCraftingComponent::TypeCrc, ServerCraftingComponent::ComponentSize },
            { ServerUnlockIslandComponent::pName, ServerUnlockIslandComponent::TypeCrc, ServerUnlockIslandComponent::ComponentSize },
            { ServerSwitchIslandComponent::pName, ServerSwitchIslandComponent::TypeCrc, ServerSwitchIslandComponent::ComponentSize },
            { ServerReplaceByVoxelsComponent::pName, ServerReplaceByVoxelsComponent::TypeCrc, ServerReplaceByVoxelsComponent::ComponentSize },
            { ServerPortalComponent::pName, ServerPortalComponent::TypeCrc, ServerPortalComponent::ComponentSize },
            { ServerGrowComponent::pName, ServerGrowComponent::TypeCrc, ServerGrowComponent::ComponentSize },
            { ServerFluidSourceComponent::pName, ServerFluidSourceComponent::TypeCrc, ServerFluidSourceComponent::ComponentSize },
            { ServerIslandMetaDataComponent::pName, ServerIslandMetaDataComponent::TypeCrc, ServerIslandMetaDataComponent::ComponentSize },
            { ServerEventSpawnerComponent::pName, ServerEventSpawnerComponent::TypeCrc, ServerEventSpawnerComponent::ComponentSize },
            { BasicBTHostComponent::pName, BasicBTHostComponent::TypeCrc, BasicBTHostComponent::ComponentSize },
            { ProjectileComponent::pName, ProjectileComponent::TypeCrc, ProjectileComponent::ComponentSize },
            { ServerMarkerComponent::pName, ServerMarkerComponent::TypeCrc, ServerMarkerComponent::ComponentSize },
            { ServerMiningComponent::pName, ServerMiningComponent::TypeCrc, ServerMiningComponent::ComponentSize },
            { ServerLandingPadComponent::pName, ServerLandingPadComponent::TypeCrc, ServerLandingPadComponent::ComponentSize },
            { ServerForestComponent::pName, ServerForestComponent::TypeCrc, ServerForestComponent::ComponentSize },
            { LifeTimeComponent::pName, LifeTimeComponent::TypeCrc, LifeTimeComponent::ComponentSize },
            { TalentLineComponent::pName, TalentLineComponent::TypeCrc, TalentLineComponent::ComponentSize },
            { SpawnerComponent::pName, SpawnerComponent::TypeCrc, SpawnerComponent::ComponentSize },
            { FlagsToBoolsComponent::pName, FlagsToBoolsComponent::TypeCrc, FlagsToBoolsComponent::ComponentSize },
            { SqrTriggerComponent::pName, SqrTriggerComponent::TypeCrc, SqrTriggerComponent::ComponentSize },
            { ServerEnvironmentRequirementComponent::pName, ServerEnvironmentRequirementComponent::TypeCrc, ServerEnvironmentRequirementComponent::ComponentSize },
            { QuestGiverComponent::pName, QuestGiverComponent::TypeCrc, QuestGiverComponent::ComponentSize },
            { NPCControlComponent::pName, NPCControlComponent::TypeCrc, NPCControlComponent::ComponentSize },
            { ServerPacifyComponent::pName, ServerPacifyComponent::TypeCrc, ServerPacifyComponent::ComponentSize },
            { ServerQuestTriggerComponent::pName, ServerQuestTriggerComponent::TypeCrc, ServerQuestTriggerComponent::ComponentSize },
            { QuestComponent::pName, QuestComponent::TypeCrc, QuestComponent::ComponentSize },
            { PlayerInventoryComponent::pName, PlayerInventoryComponent::TypeCrc, PlayerInventoryComponent::ComponentSize },
            { ServerGiftingComponent::pName, ServerGiftingComponent::TypeCrc, ServerGiftingComponent::ComponentSize },
            { DiscoverComponent::pName, DiscoverComponent::TypeCrc, DiscoverComponent::ComponentSize },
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
