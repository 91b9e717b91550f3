#pragma once

#include "entity/sources/global/component_type_registry.h"

#include <cstdint>

namespace quor
{
    // The server's own component types at indices 7 to 50 of an island's registry, in registration order. Each
    // names its sockets, connectors and creation-parameter slots in the order that templates index them. The
    // members of the instances and the behaviour of the callbacks belong to the gameplay components; until those
    // exist the instances are laid out only as far as their tables need and the callbacks do nothing.

    struct ServerPlayerControlComponent
    {
        static constexpr uint32_t TypeCrc = 0x12cd8025u;
        static constexpr uint32_t ComponentSize = 4672u;
        static constexpr const char* pName = "ServerPlayerControlComponent";
        enum Socket : uint32_t
        {
            Socket_LastProcessedTimeIndex = 0,
            Socket_CommonPlayerState = 1,
            Socket_CustomizationData = 2,
            Socket_RightHandSlot = 3,
            Socket_EntityId = 4,
            Socket_HudScreenType = 5,
            Socket_RecipeMask = 6,
            Socket_Flags = 7,
            Socket_ShowHelmet = 8,
            Socket_Credits = 9,
            Socket_RemoteEmoteType = 10,
            Socket_Count = 11,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_ImpactId = 2,
            Connector_Inventory = 3,
            Connector_Count = 4,
        };
        static uint64_t getType();
    };

    struct ServerInventorySpawnerComponent
    {
        static constexpr uint32_t TypeCrc = 0x0f25b60cu;
        static constexpr uint32_t ComponentSize = 112u;
        static constexpr const char* pName = "ServerInventorySpawnerComponent";
        enum Connector : uint32_t
        {
            Connector_SpawnPosition = 0,
            Connector_SpawnOrientation = 1,
            Connector_Inventory = 2,
            Connector_Count = 3,
        };
        static uint64_t getType();
    };

    struct EnemyServerControlComponent
    {
        static constexpr uint32_t TypeCrc = 0xf77cb7a7u;
        static constexpr uint32_t ComponentSize = 3280u;
        static constexpr const char* pName = "EnemyServerControlComponent";
        enum Socket : uint32_t
        {
            Socket_ServerOutput = 0,
            Socket_ServerOutputIsAnim = 1,
            Socket_Flags = 2,
            Socket_TargetPosition = 3,
            Socket_TargetPositionParticle = 4,
            Socket_DropLootTrigger = 5,
            Socket_TargetEntityId = 6,
            Socket_CollisionsActive = 7,
            Socket_AllowedToMove = 8,
            Socket_LockCameraConfig = 9,
            Socket_LastHitFXCategory = 10,
            Socket_Count = 11,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_ImpactId = 2,
            Connector_Count = 3,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_SpawnerId = 0,
            CreationParam_TargetId = 1,
            CreationParam_IslandArea = 2,
            CreationParam_EntityPoolId = 3,
            CreationParam_Count = 4,
        };
        static uint64_t getType();
    };

    struct ImpactComponent
    {
        static constexpr uint32_t TypeCrc = 0x0e8fa603u;
        static constexpr uint32_t ComponentSize = 96u;
        static constexpr const char* pName = "ImpactComponent";
        enum Socket : uint32_t
        {
            Socket_ImpactId = 0,
            Socket_AttributeValues = 1,
            Socket_Count = 2,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_SpawnerId = 0,
            CreationParam_TargetId = 1,
            CreationParam_SpawnerImpactId = 2,
            CreationParam_IslandLevel = 3,
            CreationParam_ItemIndex = 4,
            CreationParam_Count = 5,
        };
        static uint64_t getType();
    };

    struct HistoryBufferComponent
    {
        static constexpr uint32_t TypeCrc = 0xc2117946u;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "HistoryBufferComponent";
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_Count = 2,
        };
        static uint64_t getType();
    };

    struct WorldBlockingComponent
    {
        static constexpr uint32_t TypeCrc = 0xffc0bfa9u;
        static constexpr uint32_t ComponentSize = 112u;
        static constexpr const char* pName = "World Blocking Component";
        enum Socket : uint32_t
        {
            Socket_WorldBlockingState = 0,
            Socket_ActiveBlockingConfigIndex = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_BlockingConfigCRC = 0,
            Connector_Count = 1,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerInventoryComponent
    {
        static constexpr uint32_t TypeCrc = 0x5e03e1d0u;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerInventoryComponent";
        enum Socket : uint32_t
        {
            Socket_Stacks = 0,
            Socket_Inventory = 1,
            Socket_Count = 2,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_SpawnerId = 0,
            CreationParam_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerLootDropComponent
    {
        static constexpr uint32_t TypeCrc = 0xbfd084cfu;
        static constexpr uint32_t ComponentSize = 128u;
        static constexpr const char* pName = "ServerLootDropComponent";
        enum Socket : uint32_t
        {
            Socket_DroppedLoot = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_ManualDropTrigger = 2,
            Connector_DropInventory = 3,
            Connector_Count = 4,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_IslandLevel = 0,
            CreationParam_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerInteractionComponent
    {
        static constexpr uint32_t TypeCrc = 0x82e20a7cu;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerInteractionComponent";
        enum Socket : uint32_t
        {
            Socket_InteractionHandle = 0,
            Socket_IsToggledOn = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Count = 1,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_SpawnerId = 0,
            CreationParam_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerLootEntityComponent
    {
        static constexpr uint32_t TypeCrc = 0x8745f501u;
        static constexpr uint32_t ComponentSize = 88u;
        static constexpr const char* pName = "ServerLootEntityComponent";
        enum Socket : uint32_t
        {
            Socket_ItemIndex = 0,
            Socket_CanBeCollectedBySpawner = 1,
            Socket_IsTimingOut = 2,
            Socket_Count = 3,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_Count = 2,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_SpawnerId = 0,
            CreationParam_ItemIndex = 1,
            CreationParam_StackSizeOrPideId = 2,
            CreationParam_Age = 3,
            CreationParam_Count = 4,
        };
        static uint64_t getType();
    };

    struct ServerNotComponent
    {
        static constexpr uint32_t TypeCrc = 0x402efe81u;
        static constexpr uint32_t ComponentSize = 56u;
        static constexpr const char* pName = "ServerNotComponent";
        enum Socket : uint32_t
        {
            Socket_NotValue = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_Value = 0,
            Connector_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerAndComponent
    {
        static constexpr uint32_t TypeCrc = 0xa3cb76efu;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerAndComponent";
        enum Socket : uint32_t
        {
            Socket_AndValue = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_ValueA = 0,
            Connector_ValueB = 1,
            Connector_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerOrComponent
    {
        static constexpr uint32_t TypeCrc = 0x5bd632d8u;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerOrComponent";
        enum Socket : uint32_t
        {
            Socket_OrValue = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_ValueA = 0,
            Connector_ValueB = 1,
            Connector_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerIsValueComponent
    {
        static constexpr uint32_t TypeCrc = 0xda6f5e36u;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "ServerIsValueComponent";
        enum Socket : uint32_t
        {
            Socket_IsValue = 0,
            Socket_IsNotValue = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_Value = 0,
            Connector_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerMapCRCComponent
    {
        static constexpr uint32_t TypeCrc = 0x0ef3964bu;
        static constexpr uint32_t ComponentSize = 80u;
        static constexpr const char* pName = "ServerMapCRCComponent";
        enum Socket : uint32_t
        {
            Socket_ColorOutput = 0,
            Socket_FlagsOutput = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_CRCInput = 0,
            Connector_BoolInput = 1,
            Connector_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerCraftingComponent
    {
        static constexpr uint32_t TypeCrc = 0x1860a878u;
        static constexpr uint32_t ComponentSize = 168u;
        static constexpr const char* pName = "ServerCraftingComponent";
        enum Socket : uint32_t
        {
            Socket_QueuedRecipeId = 0,
            Socket_CraftingQueueSize = 1,
            Socket_CurrentJobProgress = 2,
            Socket_IsUpgrading = 3,
            Socket_Count = 4,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_CraftingStationId = 2,
            Connector_CrafterId = 3,
            Connector_IsCraftingAllowed = 4,
            Connector_ForceUpgrade = 5,
            Connector_Count = 6,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_ClusterId = 0,
            CreationParam_IslandId = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerUnlockIslandComponent
    {
        static constexpr uint32_t TypeCrc = 0x057c16eau;
        static constexpr uint32_t ComponentSize = 40u;
        static constexpr const char* pName = "ServerUnlockIslandComponent";
        enum CreationParam : uint32_t
        {
            CreationParam_ClusterId = 0,
            CreationParam_IslandId = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerSwitchIslandComponent
    {
        static constexpr uint32_t TypeCrc = 0x4cf7a248u;
        static constexpr uint32_t ComponentSize = 144u;
        static constexpr const char* pName = "ServerSwitchIslandComponent";
        enum Connector : uint32_t
        {
            Connector_ActiveForPlayer = 0,
            Connector_Count = 1,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_ClusterId = 2,
            CreationParam_IslandId = 3,
            CreationParam_Count = 4,
        };
        static uint64_t getType();
    };

    struct ServerReplaceByVoxelsComponent
    {
        static constexpr uint32_t TypeCrc = 0x72d8d486u;
        static constexpr uint32_t ComponentSize = 96u;
        static constexpr const char* pName = "ServerReplaceByVoxelsComponent";
        enum Connector : uint32_t
        {
            Connector_WorldBlockingState = 0,
            Connector_Count = 1,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerPortalComponent
    {
        static constexpr uint32_t TypeCrc = 0x020e2f2cu;
        static constexpr uint32_t ComponentSize = 224u;
        static constexpr const char* pName = "ServerPortalComponent";
        enum Socket : uint32_t
        {
            Socket_IsActivating = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_ActivatePortal = 0,
            Connector_ActivaterId = 1,
            Connector_Count = 2,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_ClusterId = 2,
            CreationParam_IslandId = 3,
            CreationParam_Count = 4,
        };
        static uint64_t getType();
    };

    struct ServerGrowComponent
    {
        static constexpr uint32_t TypeCrc = 0x36596a07u;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "ServerGrowComponent";
        enum CreationParam : uint32_t
        {
            CreationParam_Age = 0,
            CreationParam_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerFluidSourceComponent
    {
        static constexpr uint32_t TypeCrc = 0x4e7737bcu;
        static constexpr uint32_t ComponentSize = 96u;
        static constexpr const char* pName = "ServerFluidSourceComponent";
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerIslandMetaDataComponent
    {
        static constexpr uint32_t TypeCrc = 0xfa5f0620u;
        static constexpr uint32_t ComponentSize = 56u;
        static constexpr const char* pName = "ServerIslandMetaData";
        enum Connector : uint32_t
        {
            Connector_IsActive = 0,
            Connector_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerEventSpawnerComponent
    {
        static constexpr uint32_t TypeCrc = 0x8ea4c228u;
        static constexpr uint32_t ComponentSize = 80u;
        static constexpr const char* pName = "ServerEventSpawnerComponent";
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_Count = 2,
        };
        static uint64_t getType();
    };

    struct BasicBTHostComponent
    {
        static constexpr uint32_t TypeCrc = 0x2aa34102u;
        static constexpr uint32_t ComponentSize = 640u;
        static constexpr const char* pName = "Basic BT Host";
        enum Socket : uint32_t
        {
            Socket_GenericFloat0 = 0,
            Socket_GenericFloat1 = 1,
            Socket_GenericInt0 = 2,
            Socket_GenericInt1 = 3,
            Socket_GenericBool0 = 4,
            Socket_GenericBool1 = 5,
            Socket_GenericBool2 = 6,
            Socket_GenericBool3 = 7,
            Socket_InteractionHostId = 8,
            Socket_InteractionGuestId = 9,
            Socket_InteractionHandle = 10,
            Socket_StateCRC = 11,
            Socket_Count = 12,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_HistoryBufferIndex = 2,
            Connector_ImpactId = 3,
            Connector_Affiliation = 4,
            Connector_GenericInt0 = 5,
            Connector_GenericInt1 = 6,
            Connector_GenericFloat0 = 7,
            Connector_GenericFloat1 = 8,
            Connector_GenericBool0 = 9,
            Connector_GenericBool1 = 10,
            Connector_Count = 11,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_SpawnerId = 0,
            CreationParam_Count = 1,
        };
        static uint64_t getType();
    };

    struct ProjectileComponent
    {
        static constexpr uint32_t TypeCrc = 0x8adc00fcu;
        static constexpr uint32_t ComponentSize = 144u;
        static constexpr const char* pName = "ProjectileComponent";
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_Count = 2,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_SpawnerId = 0,
            CreationParam_TargetId = 1,
            CreationParam_ProjectileSpeed = 2,
            CreationParam_ProjectileYawAngleOffset = 3,
            CreationParam_ProjectilePitchAngleOffset = 4,
            CreationParam_TargetPos = 5,
            CreationParam_Count = 6,
        };
        static uint64_t getType();
    };

    struct ServerMarkerComponent
    {
        static constexpr uint32_t TypeCrc = 0xdfd76ec5u;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerMarkerComponent";
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerMiningComponent
    {
        static constexpr uint32_t TypeCrc = 0xed152c1eu;
        static constexpr uint32_t ComponentSize = 96u;
        static constexpr const char* pName = "ServerMiningComponent";
        enum Socket : uint32_t
        {
            Socket_Progress = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Count = 1,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_SpawnerId = 0,
            CreationParam_BlockType = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerLandingPadComponent
    {
        static constexpr uint32_t TypeCrc = 0xa0193ed7u;
        static constexpr uint32_t ComponentSize = 192u;
        static constexpr const char* pName = "ServerLandingPadComponent";
        enum Socket : uint32_t
        {
            Socket_IsActivating = 0,
            Socket_IsActive = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_ActivateLandingPad = 0,
            Connector_WorldBlockingState = 1,
            Connector_Count = 2,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerForestComponent
    {
        static constexpr uint32_t TypeCrc = 0x3930ab99u;
        static constexpr uint32_t ComponentSize = 32u;
        static constexpr const char* pName = "ServerForestComponent";
        static uint64_t getType();
    };

    struct LifeTimeComponent
    {
        static constexpr uint32_t TypeCrc = 0xf72814f0u;
        static constexpr uint32_t ComponentSize = 144u;
        static constexpr const char* pName = "LifeTimeComponent";
        enum Socket : uint32_t
        {
            Socket_RemainingLifeTime = 0,
            Socket_TriggerLootDrop = 1,
            Socket_Count = 2,
        };
        static uint64_t getType();
    };

    struct TalentLineComponent
    {
        static constexpr uint32_t TypeCrc = 0x3567e3dfu;
        static constexpr uint32_t ComponentSize = 136u;
        static constexpr const char* pName = "TalentLineComponent";
        enum Socket : uint32_t
        {
            Socket_TalentSelection = 0,
            Socket_TalentSelectionCount = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_CustomizationData = 2,
            Connector_Count = 3,
        };
        static uint64_t getType();
    };

    struct SpawnerComponent
    {
        static constexpr uint32_t TypeCrc = 0xa2e1d645u;
        static constexpr uint32_t ComponentSize = 192u;
        static constexpr const char* pName = "SpawnerComponent";
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_WorldBlockingState = 2,
            Connector_Count = 3,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_IslandLevel = 0,
            CreationParam_IsSpawnedByWorldEvent = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct FlagsToBoolsComponent
    {
        static constexpr uint32_t TypeCrc = 0x16f33d8fu;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "FlagsToBoolsComponent";
        enum Socket : uint32_t
        {
            Socket_Flag00 = 0,
            Socket_Flag01 = 1,
            Socket_Flag02 = 2,
            Socket_Flag03 = 3,
            Socket_Flag04 = 4,
            Socket_Flag05 = 5,
            Socket_Flag06 = 6,
            Socket_Flag07 = 7,
            Socket_Flag08 = 8,
            Socket_Flag09 = 9,
            Socket_Flag10 = 10,
            Socket_Flag11 = 11,
            Socket_Flag12 = 12,
            Socket_Flag13 = 13,
            Socket_Flag14 = 14,
            Socket_Flag15 = 15,
            Socket_Count = 16,
        };
        enum Connector : uint32_t
        {
            Connector_FlagsInput = 0,
            Connector_Count = 1,
        };
        static uint64_t getType();
    };

    struct SqrTriggerComponent
    {
        static constexpr uint32_t TypeCrc = 0x74c28c8cu;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "SqrTriggerComponent";
        enum Socket : uint32_t
        {
            Socket_Active = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerEnvironmentRequirementComponent
    {
        static constexpr uint32_t TypeCrc = 0x0e041a7eu;
        static constexpr uint32_t ComponentSize = 240u;
        static constexpr const char* pName = "ServerEnvironmentRequirementComponent";
        enum Socket : uint32_t
        {
            Socket_AreRequirementsMet = 0,
            Socket_FulfillerId = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_IsActive = 0,
            Connector_Count = 1,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct QuestGiverComponent
    {
        static constexpr uint32_t TypeCrc = 0x63c51eb5u;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "QuestGiverComponent";
        enum Socket : uint32_t
        {
            Socket_QuestId = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Count = 1,
        };
        static uint64_t getType();
    };

    struct NPCControlComponent
    {
        static constexpr uint32_t TypeCrc = 0x41270296u;
        static constexpr uint32_t ComponentSize = 264u;
        static constexpr const char* pName = "NPCControlComponent";
        enum Socket : uint32_t
        {
            Socket_State = 0,
            Socket_InteractionHandle = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_Inventory = 2,
            Connector_Active = 3,
            Connector_IsDiscovered = 4,
            Connector_Count = 5,
        };
        static uint64_t getType();
    };

    struct ServerPacifyComponent
    {
        static constexpr uint32_t TypeCrc = 0x1b92a7eeu;
        static constexpr uint32_t ComponentSize = 224u;
        static constexpr const char* pName = "ServerPacifyComponent";
        enum Socket : uint32_t
        {
            Socket_IsActivating = 0,
            Socket_IsActivated = 1,
            Socket_Count = 2,
        };
        enum Connector : uint32_t
        {
            Connector_Activate = 0,
            Connector_Count = 1,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_Count = 2,
        };
        static uint64_t getType();
    };

    struct ServerQuestTriggerComponent
    {
        static constexpr uint32_t TypeCrc = 0x03767e61u;
        static constexpr uint32_t ComponentSize = 48u;
        static constexpr const char* pName = "ServerQuestTriggerComponent";
        enum Socket : uint32_t
        {
            Socket_Triggered = 0,
            Socket_Count = 1,
        };
        static uint64_t getType();
    };

    struct QuestComponent
    {
        static constexpr uint32_t TypeCrc = 0x17898df5u;
        static constexpr uint32_t ComponentSize = 32u;
        static constexpr const char* pName = "QuestComponent";
        static uint64_t getType();
    };

    struct PlayerInventoryComponent
    {
        static constexpr uint32_t TypeCrc = 0x86ad9e79u;
        static constexpr uint32_t ComponentSize = 128u;
        static constexpr const char* pName = "PlayerInventoryComponent";
        enum Connector : uint32_t
        {
            Connector_Inventory = 0,
            Connector_Count = 1,
        };
        static uint64_t getType();
    };

    struct ServerGiftingComponent
    {
        static constexpr uint32_t TypeCrc = 0x3ffbc7f5u;
        static constexpr uint32_t ComponentSize = 104u;
        static constexpr const char* pName = "ServerGiftingComponent";
        enum Connector : uint32_t
        {
            Connector_Inventory = 0,
            Connector_InteractionHandle = 1,
            Connector_Count = 2,
        };
        static uint64_t getType();
    };

    struct DiscoverComponent
    {
        static constexpr uint32_t TypeCrc = 0x0867abccu;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "DiscoverComponent";
        enum Socket : uint32_t
        {
            Socket_IsDiscovered = 0,
            Socket_Count = 1,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Count = 1,
        };
        static uint64_t getType();
    };

    // Registers the 44 types in their order; answers false when one did not get the index its place gives it.
    bool registerServerComponentTypes( ComponentTypeRegistry* pRegistry );

    // The registered name and key of each server type, in registration order (44 entries).
    struct ServerComponentTypeInfo
    {
        const char* pName;
        uint32_t typeCrc;
        uint32_t componentSize;
    };
    const ServerComponentTypeInfo* getServerComponentTypeInfos();
    constexpr uint32_t ServerComponentTypeCount = 44u;
    constexpr uint32_t FirstServerComponentTypeIndex = 7u;
}
