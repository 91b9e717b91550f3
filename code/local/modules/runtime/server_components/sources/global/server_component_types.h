#pragma once

#include "entity/sources/global/component_type_registry.h"

#include <cstddef>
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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorImpactId;
        ComponentConnector connectorInventory;
        uint8_t socketLastProcessedTimeIndex[ 8u ];
        uint8_t socketCommonPlayerState[ 8u ];
        uint8_t socketCustomizationData[ 8u ];
        uint8_t socketEntityId[ 8u ];
        uint8_t socketHudScreenType[ 8u ];
        uint8_t socketRecipeMask[ 8u ];
        uint8_t socketFlags[ 8u ];
        uint8_t socketShowHelmet[ 8u ];
        uint32_t currentAction;  // PlayerAction; the target search skips dying players
        uint8_t unnamed164[ 4508u ];
    };
    static_assert( sizeof( ServerPlayerControlComponent ) == ServerPlayerControlComponent::ComponentSize );
    static_assert( offsetof( ServerPlayerControlComponent, currentAction ) == 160u );
    static_assert( offsetof( ServerPlayerControlComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ServerPlayerControlComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( ServerPlayerControlComponent, connectorImpactId ) == 64u );
    static_assert( offsetof( ServerPlayerControlComponent, connectorInventory ) == 80u );
    static_assert( offsetof( ServerPlayerControlComponent, socketLastProcessedTimeIndex ) == 96u );
    static_assert( offsetof( ServerPlayerControlComponent, socketCommonPlayerState ) == 104u );
    static_assert( offsetof( ServerPlayerControlComponent, socketCustomizationData ) == 112u );
    static_assert( offsetof( ServerPlayerControlComponent, socketEntityId ) == 120u );
    static_assert( offsetof( ServerPlayerControlComponent, socketHudScreenType ) == 128u );
    static_assert( offsetof( ServerPlayerControlComponent, socketRecipeMask ) == 136u );
    static_assert( offsetof( ServerPlayerControlComponent, socketFlags ) == 144u );
    static_assert( offsetof( ServerPlayerControlComponent, socketShowHelmet ) == 152u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorSpawnPosition;
        ComponentConnector connectorSpawnOrientation;
        ComponentConnector connectorInventory;
        uint8_t unnamed80[ 32u ];
    };
    static_assert( sizeof( ServerInventorySpawnerComponent ) == ServerInventorySpawnerComponent::ComponentSize );
    static_assert( offsetof( ServerInventorySpawnerComponent, connectorSpawnPosition ) == 32u );
    static_assert( offsetof( ServerInventorySpawnerComponent, connectorSpawnOrientation ) == 48u );
    static_assert( offsetof( ServerInventorySpawnerComponent, connectorInventory ) == 64u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorImpactId;
        uint8_t socketServerOutput[ 8u ];
        uint8_t socketServerOutputIsAnim[ 8u ];
        uint8_t socketFlags[ 8u ];
        uint8_t socketTargetPosition[ 8u ];
        uint8_t socketTargetPositionParticle[ 8u ];
        uint8_t socketDropLootTrigger[ 8u ];
        uint8_t socketTargetEntityId[ 8u ];
        uint8_t socketLockCameraConfig[ 8u ];
        uint8_t socketLastHitFXCategory[ 8u ];
        uint8_t slotSpawnerId[ 2u ];
        uint8_t slotTargetId[ 2u ];
        uint8_t slotIslandArea[ 4u ];
        uint8_t slotEntityPoolId[ 8u ];
        uint8_t unnamed168[ 3112u ];
    };
    static_assert( sizeof( EnemyServerControlComponent ) == EnemyServerControlComponent::ComponentSize );
    static_assert( offsetof( EnemyServerControlComponent, connectorPosition ) == 32u );
    static_assert( offsetof( EnemyServerControlComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( EnemyServerControlComponent, connectorImpactId ) == 64u );
    static_assert( offsetof( EnemyServerControlComponent, socketServerOutput ) == 80u );
    static_assert( offsetof( EnemyServerControlComponent, socketServerOutputIsAnim ) == 88u );
    static_assert( offsetof( EnemyServerControlComponent, socketFlags ) == 96u );
    static_assert( offsetof( EnemyServerControlComponent, socketTargetPosition ) == 104u );
    static_assert( offsetof( EnemyServerControlComponent, socketTargetPositionParticle ) == 112u );
    static_assert( offsetof( EnemyServerControlComponent, socketDropLootTrigger ) == 120u );
    static_assert( offsetof( EnemyServerControlComponent, socketTargetEntityId ) == 128u );
    static_assert( offsetof( EnemyServerControlComponent, socketLockCameraConfig ) == 136u );
    static_assert( offsetof( EnemyServerControlComponent, socketLastHitFXCategory ) == 144u );
    static_assert( offsetof( EnemyServerControlComponent, slotSpawnerId ) == 152u );
    static_assert( offsetof( EnemyServerControlComponent, slotTargetId ) == 154u );
    static_assert( offsetof( EnemyServerControlComponent, slotIslandArea ) == 156u );
    static_assert( offsetof( EnemyServerControlComponent, slotEntityPoolId ) == 160u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t socketImpactId[ 8u ];
        uint8_t slotSpawnerId[ 2u ];
        uint8_t slotTargetId[ 2u ];
        uint8_t slotSpawnerImpactId[ 4u ];
        uint8_t slotIslandLevel[ 4u ];
        uint8_t slotItemIndex[ 8u ];
        uint8_t unnamed60[ 36u ];
    };
    static_assert( sizeof( ImpactComponent ) == ImpactComponent::ComponentSize );
    static_assert( offsetof( ImpactComponent, socketImpactId ) == 32u );
    static_assert( offsetof( ImpactComponent, slotSpawnerId ) == 40u );
    static_assert( offsetof( ImpactComponent, slotTargetId ) == 42u );
    static_assert( offsetof( ImpactComponent, slotSpawnerImpactId ) == 44u );
    static_assert( offsetof( ImpactComponent, slotIslandLevel ) == 48u );
    static_assert( offsetof( ImpactComponent, slotItemIndex ) == 52u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
    };
    static_assert( sizeof( HistoryBufferComponent ) == HistoryBufferComponent::ComponentSize );
    static_assert( offsetof( HistoryBufferComponent, connectorPosition ) == 32u );
    static_assert( offsetof( HistoryBufferComponent, connectorOrientation ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorBlockingConfigCRC;
        uint8_t socketActiveBlockingConfigIndex[ 8u ];
        uint8_t unnamed56[ 8u ];
        uint8_t slotPosition[ 8u ];
        uint8_t unnamed72[ 8u ];
        uint8_t slotOrientation[ 8u ];
        uint8_t unnamed88[ 24u ];
    };
    static_assert( sizeof( WorldBlockingComponent ) == WorldBlockingComponent::ComponentSize );
    static_assert( offsetof( WorldBlockingComponent, connectorBlockingConfigCRC ) == 32u );
    static_assert( offsetof( WorldBlockingComponent, socketActiveBlockingConfigIndex ) == 48u );
    static_assert( offsetof( WorldBlockingComponent, slotPosition ) == 64u );
    static_assert( offsetof( WorldBlockingComponent, slotOrientation ) == 80u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t socketInventory[ 8u ];
        uint8_t slotSpawnerId[ 8u ];
        uint8_t unnamed48[ 24u ];
    };
    static_assert( sizeof( ServerInventoryComponent ) == ServerInventoryComponent::ComponentSize );
    static_assert( offsetof( ServerInventoryComponent, socketInventory ) == 32u );
    static_assert( offsetof( ServerInventoryComponent, slotSpawnerId ) == 40u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorManualDropTrigger;
        ComponentConnector connectorDropInventory;
        uint8_t socketDroppedLoot[ 8u ];
        uint8_t slotIslandLevel[ 8u ];
        uint8_t unnamed112[ 16u ];
    };
    static_assert( sizeof( ServerLootDropComponent ) == ServerLootDropComponent::ComponentSize );
    static_assert( offsetof( ServerLootDropComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ServerLootDropComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( ServerLootDropComponent, connectorManualDropTrigger ) == 64u );
    static_assert( offsetof( ServerLootDropComponent, connectorDropInventory ) == 80u );
    static_assert( offsetof( ServerLootDropComponent, socketDroppedLoot ) == 96u );
    static_assert( offsetof( ServerLootDropComponent, slotIslandLevel ) == 104u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint8_t socketInteractionHandle[ 8u ];
        uint8_t socketIsToggledOn[ 8u ];
        uint8_t slotSpawnerId[ 8u ];
    };
    static_assert( sizeof( ServerInteractionComponent ) == ServerInteractionComponent::ComponentSize );
    static_assert( offsetof( ServerInteractionComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ServerInteractionComponent, socketInteractionHandle ) == 48u );
    static_assert( offsetof( ServerInteractionComponent, socketIsToggledOn ) == 56u );
    static_assert( offsetof( ServerInteractionComponent, slotSpawnerId ) == 64u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        uint8_t socketItemIndex[ 4u ];
        uint8_t socketCanBeCollectedBySpawner[ 4u ];
        uint8_t socketIsTimingOut[ 4u ];
        uint8_t slotSpawnerId[ 2u ];
        uint8_t slotItemIndex[ 2u ];
        uint8_t slotStackSizeOrPideId[ 4u ];
        uint8_t slotAge[ 4u ];
    };
    static_assert( sizeof( ServerLootEntityComponent ) == ServerLootEntityComponent::ComponentSize );
    static_assert( offsetof( ServerLootEntityComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ServerLootEntityComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( ServerLootEntityComponent, socketItemIndex ) == 64u );
    static_assert( offsetof( ServerLootEntityComponent, socketCanBeCollectedBySpawner ) == 68u );
    static_assert( offsetof( ServerLootEntityComponent, socketIsTimingOut ) == 72u );
    static_assert( offsetof( ServerLootEntityComponent, slotSpawnerId ) == 76u );
    static_assert( offsetof( ServerLootEntityComponent, slotItemIndex ) == 78u );
    static_assert( offsetof( ServerLootEntityComponent, slotStackSizeOrPideId ) == 80u );
    static_assert( offsetof( ServerLootEntityComponent, slotAge ) == 84u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorValue;
        uint8_t unnamed48[ 8u ];
    };
    static_assert( sizeof( ServerNotComponent ) == ServerNotComponent::ComponentSize );
    static_assert( offsetof( ServerNotComponent, connectorValue ) == 32u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorValueA;
        ComponentConnector connectorValueB;
        uint8_t unnamed64[ 8u ];
    };
    static_assert( sizeof( ServerAndComponent ) == ServerAndComponent::ComponentSize );
    static_assert( offsetof( ServerAndComponent, connectorValueA ) == 32u );
    static_assert( offsetof( ServerAndComponent, connectorValueB ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorValueA;
        ComponentConnector connectorValueB;
        uint8_t unnamed64[ 8u ];
    };
    static_assert( sizeof( ServerOrComponent ) == ServerOrComponent::ComponentSize );
    static_assert( offsetof( ServerOrComponent, connectorValueA ) == 32u );
    static_assert( offsetof( ServerOrComponent, connectorValueB ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorValue;
        uint8_t unnamed48[ 16u ];
    };
    static_assert( sizeof( ServerIsValueComponent ) == ServerIsValueComponent::ComponentSize );
    static_assert( offsetof( ServerIsValueComponent, connectorValue ) == 32u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorCRCInput;
        ComponentConnector connectorBoolInput;
        uint8_t unnamed64[ 16u ];
    };
    static_assert( sizeof( ServerMapCRCComponent ) == ServerMapCRCComponent::ComponentSize );
    static_assert( offsetof( ServerMapCRCComponent, connectorCRCInput ) == 32u );
    static_assert( offsetof( ServerMapCRCComponent, connectorBoolInput ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorCraftingStationId;
        ComponentConnector connectorCrafterId;
        ComponentConnector connectorIsCraftingAllowed;
        ComponentConnector connectorForceUpgrade;
        uint8_t socketQueuedRecipeId[ 8u ];
        uint8_t socketCraftingQueueSize[ 8u ];
        uint8_t socketCurrentJobProgress[ 8u ];
        uint8_t socketIsUpgrading[ 8u ];
        uint8_t slotClusterId[ 1u ];
        uint8_t slotIslandId[ 7u ];
    };
    static_assert( sizeof( ServerCraftingComponent ) == ServerCraftingComponent::ComponentSize );
    static_assert( offsetof( ServerCraftingComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ServerCraftingComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( ServerCraftingComponent, connectorCraftingStationId ) == 64u );
    static_assert( offsetof( ServerCraftingComponent, connectorCrafterId ) == 80u );
    static_assert( offsetof( ServerCraftingComponent, connectorIsCraftingAllowed ) == 96u );
    static_assert( offsetof( ServerCraftingComponent, connectorForceUpgrade ) == 112u );
    static_assert( offsetof( ServerCraftingComponent, socketQueuedRecipeId ) == 128u );
    static_assert( offsetof( ServerCraftingComponent, socketCraftingQueueSize ) == 136u );
    static_assert( offsetof( ServerCraftingComponent, socketCurrentJobProgress ) == 144u );
    static_assert( offsetof( ServerCraftingComponent, socketIsUpgrading ) == 152u );
    static_assert( offsetof( ServerCraftingComponent, slotClusterId ) == 160u );
    static_assert( offsetof( ServerCraftingComponent, slotIslandId ) == 161u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t slotClusterId[ 1u ];
        uint8_t slotIslandId[ 7u ];
    };
    static_assert( sizeof( ServerUnlockIslandComponent ) == ServerUnlockIslandComponent::ComponentSize );
    static_assert( offsetof( ServerUnlockIslandComponent, slotClusterId ) == 32u );
    static_assert( offsetof( ServerUnlockIslandComponent, slotIslandId ) == 33u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorActiveForPlayer;
        uint8_t slotPosition[ 8u ];
        uint8_t unnamed56[ 8u ];
        uint8_t slotOrientation[ 8u ];
        uint8_t unnamed72[ 8u ];
        uint8_t slotClusterId[ 1u ];
        uint8_t slotIslandId[ 8u ];
        uint8_t unnamed89[ 55u ];
    };
    static_assert( sizeof( ServerSwitchIslandComponent ) == ServerSwitchIslandComponent::ComponentSize );
    static_assert( offsetof( ServerSwitchIslandComponent, connectorActiveForPlayer ) == 32u );
    static_assert( offsetof( ServerSwitchIslandComponent, slotPosition ) == 48u );
    static_assert( offsetof( ServerSwitchIslandComponent, slotOrientation ) == 64u );
    static_assert( offsetof( ServerSwitchIslandComponent, slotClusterId ) == 80u );
    static_assert( offsetof( ServerSwitchIslandComponent, slotIslandId ) == 81u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorWorldBlockingState;
        uint8_t slotPosition[ 8u ];
        uint8_t unnamed56[ 8u ];
        uint8_t slotOrientation[ 8u ];
        uint8_t unnamed72[ 24u ];
    };
    static_assert( sizeof( ServerReplaceByVoxelsComponent ) == ServerReplaceByVoxelsComponent::ComponentSize );
    static_assert( offsetof( ServerReplaceByVoxelsComponent, connectorWorldBlockingState ) == 32u );
    static_assert( offsetof( ServerReplaceByVoxelsComponent, slotPosition ) == 48u );
    static_assert( offsetof( ServerReplaceByVoxelsComponent, slotOrientation ) == 64u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorActivatePortal;
        ComponentConnector connectorActivaterId;
        uint8_t socketIsActivating[ 8u ];
        uint8_t unnamed72[ 8u ];
        uint8_t slotPosition[ 8u ];
        uint8_t unnamed88[ 8u ];
        uint8_t slotOrientation[ 8u ];
        uint8_t unnamed104[ 8u ];
        uint8_t slotClusterId[ 1u ];
        uint8_t slotIslandId[ 8u ];
        uint8_t unnamed121[ 103u ];
    };
    static_assert( sizeof( ServerPortalComponent ) == ServerPortalComponent::ComponentSize );
    static_assert( offsetof( ServerPortalComponent, connectorActivatePortal ) == 32u );
    static_assert( offsetof( ServerPortalComponent, connectorActivaterId ) == 48u );
    static_assert( offsetof( ServerPortalComponent, socketIsActivating ) == 64u );
    static_assert( offsetof( ServerPortalComponent, slotPosition ) == 80u );
    static_assert( offsetof( ServerPortalComponent, slotOrientation ) == 96u );
    static_assert( offsetof( ServerPortalComponent, slotClusterId ) == 112u );
    static_assert( offsetof( ServerPortalComponent, slotIslandId ) == 113u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t slotAge[ 8u ];
        uint8_t unnamed40[ 24u ];
    };
    static_assert( sizeof( ServerGrowComponent ) == ServerGrowComponent::ComponentSize );
    static_assert( offsetof( ServerGrowComponent, slotAge ) == 32u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t slotPosition[ 8u ];
        uint8_t unnamed40[ 8u ];
        uint8_t slotOrientation[ 8u ];
        uint8_t unnamed56[ 40u ];
    };
    static_assert( sizeof( ServerFluidSourceComponent ) == ServerFluidSourceComponent::ComponentSize );
    static_assert( offsetof( ServerFluidSourceComponent, slotPosition ) == 32u );
    static_assert( offsetof( ServerFluidSourceComponent, slotOrientation ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorIsActive;
        uint8_t unnamed48[ 8u ];
    };
    static_assert( sizeof( ServerIslandMetaDataComponent ) == ServerIslandMetaDataComponent::ComponentSize );
    static_assert( offsetof( ServerIslandMetaDataComponent, connectorIsActive ) == 32u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        uint8_t unnamed64[ 16u ];
    };
    static_assert( sizeof( ServerEventSpawnerComponent ) == ServerEventSpawnerComponent::ComponentSize );
    static_assert( offsetof( ServerEventSpawnerComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ServerEventSpawnerComponent, connectorOrientation ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorHistoryBufferIndex;
        ComponentConnector connectorImpactId;
        ComponentConnector connectorAffiliation;
        ComponentConnector connectorGenericInt0;
        ComponentConnector connectorGenericInt1;
        ComponentConnector connectorGenericFloat0;
        ComponentConnector connectorGenericFloat1;
        ComponentConnector connectorGenericBool0;
        ComponentConnector connectorGenericBool1;
        uint8_t socketGenericFloat0[ 8u ];
        uint8_t socketGenericFloat1[ 8u ];
        uint8_t socketGenericInt0[ 8u ];
        uint8_t socketGenericInt1[ 8u ];
        uint8_t socketGenericBool0[ 8u ];
        uint8_t socketGenericBool1[ 8u ];
        uint8_t socketGenericBool2[ 8u ];
        uint8_t socketGenericBool3[ 8u ];
        uint8_t socketInteractionHostId[ 8u ];
        uint8_t socketInteractionGuestId[ 8u ];
        uint8_t socketInteractionHandle[ 8u ];
        uint8_t socketStateCRC[ 8u ];
        uint8_t slotSpawnerId[ 8u ];
        uint8_t unnamed312[ 328u ];
    };
    static_assert( sizeof( BasicBTHostComponent ) == BasicBTHostComponent::ComponentSize );
    static_assert( offsetof( BasicBTHostComponent, connectorPosition ) == 32u );
    static_assert( offsetof( BasicBTHostComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( BasicBTHostComponent, connectorHistoryBufferIndex ) == 64u );
    static_assert( offsetof( BasicBTHostComponent, connectorImpactId ) == 80u );
    static_assert( offsetof( BasicBTHostComponent, connectorAffiliation ) == 96u );
    static_assert( offsetof( BasicBTHostComponent, connectorGenericInt0 ) == 112u );
    static_assert( offsetof( BasicBTHostComponent, connectorGenericInt1 ) == 128u );
    static_assert( offsetof( BasicBTHostComponent, connectorGenericFloat0 ) == 144u );
    static_assert( offsetof( BasicBTHostComponent, connectorGenericFloat1 ) == 160u );
    static_assert( offsetof( BasicBTHostComponent, connectorGenericBool0 ) == 176u );
    static_assert( offsetof( BasicBTHostComponent, connectorGenericBool1 ) == 192u );
    static_assert( offsetof( BasicBTHostComponent, socketGenericFloat0 ) == 208u );
    static_assert( offsetof( BasicBTHostComponent, socketGenericFloat1 ) == 216u );
    static_assert( offsetof( BasicBTHostComponent, socketGenericInt0 ) == 224u );
    static_assert( offsetof( BasicBTHostComponent, socketGenericInt1 ) == 232u );
    static_assert( offsetof( BasicBTHostComponent, socketGenericBool0 ) == 240u );
    static_assert( offsetof( BasicBTHostComponent, socketGenericBool1 ) == 248u );
    static_assert( offsetof( BasicBTHostComponent, socketGenericBool2 ) == 256u );
    static_assert( offsetof( BasicBTHostComponent, socketGenericBool3 ) == 264u );
    static_assert( offsetof( BasicBTHostComponent, socketInteractionHostId ) == 272u );
    static_assert( offsetof( BasicBTHostComponent, socketInteractionGuestId ) == 280u );
    static_assert( offsetof( BasicBTHostComponent, socketInteractionHandle ) == 288u );
    static_assert( offsetof( BasicBTHostComponent, socketStateCRC ) == 296u );
    static_assert( offsetof( BasicBTHostComponent, slotSpawnerId ) == 304u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        uint8_t slotSpawnerId[ 2u ];
        uint8_t slotTargetId[ 2u ];
        uint8_t slotProjectileSpeed[ 4u ];
        uint8_t slotProjectileYawAngleOffset[ 4u ];
        uint8_t slotProjectilePitchAngleOffset[ 4u ];
        uint8_t slotTargetPos[ 8u ];
        uint8_t unnamed88[ 56u ];
    };
    static_assert( sizeof( ProjectileComponent ) == ProjectileComponent::ComponentSize );
    static_assert( offsetof( ProjectileComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ProjectileComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( ProjectileComponent, slotSpawnerId ) == 64u );
    static_assert( offsetof( ProjectileComponent, slotTargetId ) == 66u );
    static_assert( offsetof( ProjectileComponent, slotProjectileSpeed ) == 68u );
    static_assert( offsetof( ProjectileComponent, slotProjectileYawAngleOffset ) == 72u );
    static_assert( offsetof( ProjectileComponent, slotProjectilePitchAngleOffset ) == 76u );
    static_assert( offsetof( ProjectileComponent, slotTargetPos ) == 80u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        uint8_t unnamed64[ 8u ];
    };
    static_assert( sizeof( ServerMarkerComponent ) == ServerMarkerComponent::ComponentSize );
    static_assert( offsetof( ServerMarkerComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ServerMarkerComponent, connectorOrientation ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint8_t socketProgress[ 8u ];
        uint8_t slotSpawnerId[ 2u ];
        uint8_t slotBlockType[ 8u ];
        uint8_t unnamed66[ 30u ];
    };
    static_assert( sizeof( ServerMiningComponent ) == ServerMiningComponent::ComponentSize );
    static_assert( offsetof( ServerMiningComponent, connectorPosition ) == 32u );
    static_assert( offsetof( ServerMiningComponent, socketProgress ) == 48u );
    static_assert( offsetof( ServerMiningComponent, slotSpawnerId ) == 56u );
    static_assert( offsetof( ServerMiningComponent, slotBlockType ) == 58u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorActivateLandingPad;
        ComponentConnector connectorWorldBlockingState;
        uint8_t socketIsActivating[ 8u ];
        uint8_t socketIsActive[ 8u ];
        uint8_t slotPosition[ 8u ];
        uint8_t unnamed88[ 8u ];
        uint8_t slotOrientation[ 8u ];
        uint8_t unnamed104[ 88u ];
    };
    static_assert( sizeof( ServerLandingPadComponent ) == ServerLandingPadComponent::ComponentSize );
    static_assert( offsetof( ServerLandingPadComponent, connectorActivateLandingPad ) == 32u );
    static_assert( offsetof( ServerLandingPadComponent, connectorWorldBlockingState ) == 48u );
    static_assert( offsetof( ServerLandingPadComponent, socketIsActivating ) == 64u );
    static_assert( offsetof( ServerLandingPadComponent, socketIsActive ) == 72u );
    static_assert( offsetof( ServerLandingPadComponent, slotPosition ) == 80u );
    static_assert( offsetof( ServerLandingPadComponent, slotOrientation ) == 96u );

    struct ServerForestComponent
    {
        static constexpr uint32_t TypeCrc = 0x3930ab99u;
        static constexpr uint32_t ComponentSize = 32u;
        static constexpr const char* pName = "ServerForestComponent";
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
    };
    static_assert( sizeof( ServerForestComponent ) == ServerForestComponent::ComponentSize );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t socketRemainingLifeTime[ 8u ];
        uint8_t unnamed40[ 104u ];
    };
    static_assert( sizeof( LifeTimeComponent ) == LifeTimeComponent::ComponentSize );
    static_assert( offsetof( LifeTimeComponent, socketRemainingLifeTime ) == 32u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorCustomizationData;
        uint8_t socketTalentSelectionCount[ 8u ];
        uint8_t unnamed88[ 48u ];
    };
    static_assert( sizeof( TalentLineComponent ) == TalentLineComponent::ComponentSize );
    static_assert( offsetof( TalentLineComponent, connectorPosition ) == 32u );
    static_assert( offsetof( TalentLineComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( TalentLineComponent, connectorCustomizationData ) == 64u );
    static_assert( offsetof( TalentLineComponent, socketTalentSelectionCount ) == 80u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorWorldBlockingState;
        uint8_t slotIslandLevel[ 4u ];
        uint8_t slotIsSpawnedByWorldEvent[ 8u ];
        uint8_t unnamed92[ 100u ];
    };
    static_assert( sizeof( SpawnerComponent ) == SpawnerComponent::ComponentSize );
    static_assert( offsetof( SpawnerComponent, connectorPosition ) == 32u );
    static_assert( offsetof( SpawnerComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( SpawnerComponent, connectorWorldBlockingState ) == 64u );
    static_assert( offsetof( SpawnerComponent, slotIslandLevel ) == 80u );
    static_assert( offsetof( SpawnerComponent, slotIsSpawnedByWorldEvent ) == 84u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorFlagsInput;
        uint8_t unnamed48[ 16u ];
    };
    static_assert( sizeof( FlagsToBoolsComponent ) == FlagsToBoolsComponent::ComponentSize );
    static_assert( offsetof( FlagsToBoolsComponent, connectorFlagsInput ) == 32u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint8_t socketActive[ 8u ];
        uint8_t unnamed56[ 8u ];
    };
    static_assert( sizeof( SqrTriggerComponent ) == SqrTriggerComponent::ComponentSize );
    static_assert( offsetof( SqrTriggerComponent, connectorPosition ) == 32u );
    static_assert( offsetof( SqrTriggerComponent, socketActive ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorIsActive;
        uint8_t socketAreRequirementsMet[ 8u ];
        uint8_t socketFulfillerId[ 8u ];
        uint8_t slotPosition[ 8u ];
        uint8_t unnamed72[ 8u ];
        uint8_t slotOrientation[ 8u ];
        uint8_t unnamed88[ 152u ];
    };
    static_assert( sizeof( ServerEnvironmentRequirementComponent ) == ServerEnvironmentRequirementComponent::ComponentSize );
    static_assert( offsetof( ServerEnvironmentRequirementComponent, connectorIsActive ) == 32u );
    static_assert( offsetof( ServerEnvironmentRequirementComponent, socketAreRequirementsMet ) == 48u );
    static_assert( offsetof( ServerEnvironmentRequirementComponent, socketFulfillerId ) == 56u );
    static_assert( offsetof( ServerEnvironmentRequirementComponent, slotPosition ) == 64u );
    static_assert( offsetof( ServerEnvironmentRequirementComponent, slotOrientation ) == 80u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint8_t unnamed48[ 16u ];
    };
    static_assert( sizeof( QuestGiverComponent ) == QuestGiverComponent::ComponentSize );
    static_assert( offsetof( QuestGiverComponent, connectorPosition ) == 32u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorInventory;
        ComponentConnector connectorActive;
        ComponentConnector connectorIsDiscovered;
        uint8_t socketState[ 8u ];
        uint8_t socketInteractionHandle[ 8u ];
        uint8_t unnamed128[ 136u ];
    };
    static_assert( sizeof( NPCControlComponent ) == NPCControlComponent::ComponentSize );
    static_assert( offsetof( NPCControlComponent, connectorPosition ) == 32u );
    static_assert( offsetof( NPCControlComponent, connectorOrientation ) == 48u );
    static_assert( offsetof( NPCControlComponent, connectorInventory ) == 64u );
    static_assert( offsetof( NPCControlComponent, connectorActive ) == 80u );
    static_assert( offsetof( NPCControlComponent, connectorIsDiscovered ) == 96u );
    static_assert( offsetof( NPCControlComponent, socketState ) == 112u );
    static_assert( offsetof( NPCControlComponent, socketInteractionHandle ) == 120u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorActivate;
        uint8_t socketIsActivating[ 8u ];
        uint8_t socketIsActivated[ 8u ];
        uint8_t slotPosition[ 8u ];
        uint8_t unnamed72[ 8u ];
        uint8_t slotOrientation[ 8u ];
        uint8_t unnamed88[ 136u ];
    };
    static_assert( sizeof( ServerPacifyComponent ) == ServerPacifyComponent::ComponentSize );
    static_assert( offsetof( ServerPacifyComponent, connectorActivate ) == 32u );
    static_assert( offsetof( ServerPacifyComponent, socketIsActivating ) == 48u );
    static_assert( offsetof( ServerPacifyComponent, socketIsActivated ) == 56u );
    static_assert( offsetof( ServerPacifyComponent, slotPosition ) == 64u );
    static_assert( offsetof( ServerPacifyComponent, slotOrientation ) == 80u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t socketTriggered[ 8u ];
        uint8_t unnamed40[ 8u ];
    };
    static_assert( sizeof( ServerQuestTriggerComponent ) == ServerQuestTriggerComponent::ComponentSize );
    static_assert( offsetof( ServerQuestTriggerComponent, socketTriggered ) == 32u );

    struct QuestComponent
    {
        static constexpr uint32_t TypeCrc = 0x17898df5u;
        static constexpr uint32_t ComponentSize = 32u;
        static constexpr const char* pName = "QuestComponent";
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
    };
    static_assert( sizeof( QuestComponent ) == QuestComponent::ComponentSize );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorInventory;
        uint8_t unnamed48[ 80u ];
    };
    static_assert( sizeof( PlayerInventoryComponent ) == PlayerInventoryComponent::ComponentSize );
    static_assert( offsetof( PlayerInventoryComponent, connectorInventory ) == 32u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorInventory;
        ComponentConnector connectorInteractionHandle;
        uint8_t unnamed64[ 40u ];
    };
    static_assert( sizeof( ServerGiftingComponent ) == ServerGiftingComponent::ComponentSize );
    static_assert( offsetof( ServerGiftingComponent, connectorInventory ) == 32u );
    static_assert( offsetof( ServerGiftingComponent, connectorInteractionHandle ) == 48u );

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

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint8_t socketIsDiscovered[ 8u ];
        uint8_t unnamed56[ 8u ];
    };
    static_assert( sizeof( DiscoverComponent ) == DiscoverComponent::ComponentSize );
    static_assert( offsetof( DiscoverComponent, connectorPosition ) == 32u );
    static_assert( offsetof( DiscoverComponent, socketIsDiscovered ) == 48u );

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
