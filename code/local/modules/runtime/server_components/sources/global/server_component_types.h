#pragma once

#include "entity/sources/global/component_member_list.h"
#include "entity/sources/global/component_type_registry.h"
#include "base/sources/global/color.h"
#include "base/sources/global/guid.h"
#include "math/sources/global/math_types.h"

#include "dataschema/sources/global/reflection_builders.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // A loaded behaviour tree resource (module behaviortree): player templates name the tree their player runs.
    struct BehaviorTreeResource;
    // The impacts of an island (module vx_impacts), which the impact component starts and scales.
    struct Impact;
    struct Attribute;
    class ImpactFinder;
    struct ImpactSystem;
    struct ChunkHeader;
    using BehaviorTreeResourceHandle = const BehaviorTreeResource*;
    // An enemy attack as the attack node functions read it (module behaviortree).
    struct ServerAttackDescription;
    // What the enemy control's steps work with (modules component_core, enemy_behavior, character_movement).
    struct ComponentUpdateRange;
    struct ComponentUpdateContext;
    struct EnemyMoveContext;
    struct CharacterMoveOptions;
    // A combat action a Basic BT Host's tree may start (module combat).
    struct CombatActionConfig;
    struct BTHostLastEvents;
    class CollisionEventHandler;
    class CombatEventHandler;
    class GameplayEventHandler;
    // The island's event system, an island's state in its planet, and the allocator of per-component arrays.
    class EventSystem;
    struct IslandState;
    class MemoryAllocator;
    // The island's entity creation, which talent lines spawn their entities through.
    class EntitySpawner;
    struct EntitySystem;

    // Which of a Basic BT Host's values survive a save and load.
    enum BTHostSaveValues : uint32_t
    {
        BTHostSaveValues_StateCrc = 1u,
        BTHostSaveValues_Float0 = 2u,
        BTHostSaveValues_Float1 = 4u,
        BTHostSaveValues_Int0 = 8u,
        BTHostSaveValues_Int1 = 16u,
        BTHostSaveValues_Bool0 = 32u,
        BTHostSaveValues_Bool1 = 64u,
    };
    struct BTHostSaveValueConfiguration
    {
        uint32_t saveValueFlags;  // BTHostSaveValues bits
    };
    // The saved record "BTHostSaveData": the selected values, zero where not selected.
    struct BTHostSaveData
    {
        uint32_t stateCrc;
        float float0;
        float float1;
        uint32_t uint0;
        uint32_t uint1;
        bool bool0;
        bool bool1;
    };
    static_assert( sizeof( BTHostSaveData ) == 24u && offsetof( BTHostSaveData, bool0 ) == 20u );

    // The server's own component types at indices 7 to 50 of an island's registry, in registration order (the list
    // QUOR_SERVER_COMPONENT_TYPES at the end). Each lists its sockets, connectors and creation-parameter slots once,
    // in the order that templates index them (component_member_list.h): its enums, its offset checks and its
    // registration tables follow from that list. The members of the instances and the behaviour of the callbacks
    // belong to the gameplay components; until those exist the instances are laid out only as far as their tables
    // need and the callbacks do nothing.

    // The callbacks a type registers (its Callbacks); until the gameplay components take them over they do nothing.
    enum ServerComponentCallback : uint32_t
    {
        ServerComponentCallback_Create = 0x1u,
        ServerComponentCallback_Initialize = 0x2u,
        ServerComponentCallback_Shutdown = 0x4u,
        ServerComponentCallback_Save = 0x8u,
        ServerComponentCallback_Load = 0x10u,
    };

#define QUOR_SERVER_PLAYER_CONTROL_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                       \
    SOCKET( LastProcessedTimeIndex, 96u, Read )                                                                        \
    SOCKET( CommonPlayerState, 104u, Read )                                                                            \
    SOCKET( CustomizationData, 112u, Read )                                                                            \
    COMPUTED_SOCKET( RightHandSlot, computePlayerRightHandSlot, Read )                                                 \
    SOCKET( EntityId, 120u, Read )                                                                                     \
    SOCKET( HudScreenType, 128u, Read )                                                                                \
    SOCKET( RecipeMask, 136u, Read )                                                                                   \
    SOCKET( Flags, 144u, Read )                                                                                        \
    SOCKET( ShowHelmet, 152u, Read )                                                                                   \
    COMPUTED_SOCKET( Credits, computePlayerCredits, Read )                                                             \
    COMPUTED_SOCKET( RemoteEmoteType, computePlayerRemoteEmoteType, Read )                                             \
    CONNECTOR( Position, 32u, ReadWrite )                                                                              \
    CONNECTOR( Orientation, 48u, ReadWrite )                                                                           \
    CONNECTOR( ImpactId, 64u, Read )                                                                                   \
    CONNECTOR( Inventory, 80u, Read )
    struct ServerPlayerControlComponent
    {
        static constexpr uint32_t TypeCrc = 0x12cd8025u;
        static constexpr uint32_t ComponentSize = 4672u;
        static constexpr const char* pName = "ServerPlayerControlComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_PLAYER_CONTROL_COMPONENT_MEMBERS )

        // What a player template configures; without it the player runs no tree and its empty hand holds nothing.
        struct InitData : EntityComponent
        {
            const BehaviorTreeResource* defaultBTree;  // the tree the simulation step runs for the player; null: none
            uint32_t defaultItemId;                    // the hand item while the hand holds nothing (an item id)
        };
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();
        // The RightHandSlot, Credits and RemoteEmoteType sockets are fields of the gameplay component: it keeps the
        // function that gives a socket's field address in the record at this offset (none: the sockets read zero).
        using SocketFieldAccessor = const void* ( * )( const ComponentHeader* pInstance, uint32_t socket );
        static constexpr uint64_t SocketFieldAccessorOffset = 168u;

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
        uint8_t ownState[ 4508u ];  // the gameplay component's own state
    };
    static_assert( sizeof( ServerPlayerControlComponent ) == ServerPlayerControlComponent::ComponentSize );
    static_assert( sizeof( ServerPlayerControlComponent::InitData ) == 16u &&
                   offsetof( ServerPlayerControlComponent::InitData, defaultItemId ) == 8u );
    static_assert( offsetof( ServerPlayerControlComponent, currentAction ) == 160u &&
                   ServerPlayerControlComponent::SocketFieldAccessorOffset >=
                       offsetof( ServerPlayerControlComponent, ownState ) &&
                   ServerPlayerControlComponent::SocketFieldAccessorOffset % alignof( void* ) == 0u );

#define QUOR_SERVER_INVENTORY_SPAWNER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                    \
    CONNECTOR( SpawnPosition, 32u, Read )                                                                              \
    CONNECTOR( SpawnOrientation, 48u, Read )                                                                           \
    CONNECTOR( Inventory, 64u, Read )
    struct ServerInventorySpawnerComponent
    {
        static constexpr uint32_t TypeCrc = 0x0f25b60cu;
        static constexpr uint32_t ComponentSize = 112u;
        static constexpr const char* pName = "ServerInventorySpawnerComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_INVENTORY_SPAWNER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // Which slots of the entity's inventory bring their item's entity (a pet) into the world, and where.
        struct alignas( 16 ) InitData : EntityComponent
        {
            bool spawnPet;
            bool spawnBackpack;
            bool tryToSpawnAroundBlockingIfSpawnPositionIsBlocked;
            Vector3 preferredSpawnOffset;  // in the spawn orientation's frame
        };
        // One watched inventory slot and the entity spawned for its item.
        struct WatchedSlot
        {
            uint16_t slotIndex;
            EntityId spawnedEntity;  // InvalidEntityId none
            uint16_t itemIndex;      // the item the entity was spawned for; 0xFFFF none
        };

        ComponentHeader header;
        ComponentConnector connectorSpawnPosition;
        ComponentConnector connectorSpawnOrientation;
        ComponentConnector connectorInventory;
        const InitData* pInitData;
        uint32_t watchedCount;
        WatchedSlot* pWatched;  // island allocation, alignment 16
        uint8_t unnamed104[ 8u ];
    };
    static_assert( sizeof( ServerInventorySpawnerComponent ) == ServerInventorySpawnerComponent::ComponentSize &&
                   offsetof( ServerInventorySpawnerComponent, pWatched ) == 96u );
    static_assert( sizeof( ServerInventorySpawnerComponent::InitData ) == 32u &&
                   offsetof( ServerInventorySpawnerComponent::InitData, preferredSpawnOffset ) == 16u &&
                   sizeof( ServerInventorySpawnerComponent::WatchedSlot ) == 6u );

#define QUOR_ENEMY_SERVER_CONTROL_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                        \
    SOCKET( ServerOutput, 80u, Read )                                                                                  \
    SOCKET( ServerOutputIsAnim, 84u, Read )                                                                            \
    SOCKET( Flags, 86u, Read )                                                                                         \
    SOCKET( TargetPosition, 96u, Read )                                                                                \
    SOCKET( TargetPositionParticle, 112u, Read )                                                                       \
    SOCKET( DropLootTrigger, 128u, Read )                                                                              \
    SOCKET( TargetEntityId, 130u, Read )                                                                               \
    COMPUTED_SOCKET( CollisionsActive, computeEnemyCollisionsActive, Read )                                            \
    COMPUTED_SOCKET( AllowedToMove, computeEnemyAllowedToMove, Read )                                                  \
    SOCKET( LockCameraConfig, 136u, Read )                                                                             \
    SOCKET( LastHitFXCategory, 140u, Read )                                                                            \
    CONNECTOR( Position, 32u, ReadWrite )                                                                              \
    CONNECTOR( Orientation, 48u, ReadWrite )                                                                           \
    CONNECTOR( ImpactId, 64u, Read )                                                                                   \
    SLOT( SpawnerId, 132u, Optional )                                                                                  \
    SLOT( TargetId, 130u, Optional )                                                                                   \
    SLOT( IslandArea, 144u, Optional )                                                                                 \
    SLOT( EntityPoolId, 152u, Optional )
    struct EnemyServerControlComponent
    {
        static constexpr uint32_t TypeCrc = 0xf77cb7a7u;
        static constexpr uint32_t ComponentSize = 3280u;
        static constexpr const char* pName = "EnemyServerControlComponent";
        QUOR_COMPONENT_ENUMS( QUOR_ENEMY_SERVER_CONTROL_COMPONENT_MEMBERS )

        enum MovementMode : uint32_t
        {
            MovementMode_Run = 0,
            MovementMode_Fly = 1,
            MovementMode_Dive = 2,
            MovementMode_None = 3,
        };
        // What interrupted the enemy; kept in the low 5 bits of its reaction byte.
        enum InterruptionReaction : uint8_t
        {
            InterruptionReaction_None = 0,
            InterruptionReaction_Dead = 1,
            InterruptionReaction_Despawn = 2,
            InterruptionReaction_Hit = 3,
            InterruptionReaction_GameplayEvent = 4,
            InterruptionReaction_Count = 5,
        };
        struct PushbackConfig
        {
            float modifier;  // 0 to 9
            uint8_t maxDropHeightInBlocks;
            bool canMoveUp;
        };
        struct EnemyStartupFlags
        {
            uint16_t flags;  // EnemyFlags
        };
        struct EnemyDefaultInterruptionMask
        {
            uint32_t mask;                       // EnemyInterruptionMask bits
            uint32_t interruptingGameplayEvent;  // a gameplay event id
            uint32_t filterSourceId;             // HandleReceivedEvent
            uint32_t filterTargetId;             // HandleReceivedEvent
        };
        struct MovementMeshConfig
        {
            float maxStepHeight;
        };

        // The steps of the enemy control (module enemy_behavior: enemy_control_component.cpp, enemy_movement.cpp).
        static void resetRuntimeState( EnemyServerControlComponent* pEnemy );
        // The health attribute of the enemy's impact, or null without impact or attribute.
        static Attribute* findHealthAttribute( ImpactFinder* pFinder, uint32_t impactId );
        static uint32_t update( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
        static bool moveWithCollision( const EnemyMoveContext& context );
        static Vector3 computeAvoidanceVector( const EnemyMoveContext& context );
        static void updateMovement( const EnemyMoveContext& context, const CharacterMoveOptions& settings,
                                    const Vector3& avoidance, bool allowMoveBack, bool wholeDistance );

        // What an enemy template configures: its trees, senses, movement, breathing, body and start state.
        struct InitData : EntityComponent
        {
            BehaviorTreeResourceHandle btTree;
            BehaviorTreeResourceHandle specialBehaviorTree;
            bool neverPauseBT;
            float aggroInRadius;
            float aggroOutRadius;
            float homeZoneRadius;
            float attentionRadius;
            float separationRadius;
            uint32_t movementMode;  // MovementMode
            bool useMovementMesh;
            MovementMeshConfig movementMeshConfig;
            bool canMoveBackwards;
            float moveBackwardsDistance;
            bool flyOverPits;
            bool neverGoBelowOriginalSpawnPosition;
            float defaultHeightOffset;
            bool snapToAttackerOnDie;
            float angleLerpSpeed;
            float jumpHeight;
            bool destroyBelowKillPlane;
            bool breatheThroughLungs;
            bool breatheThroughGills;
            float underWaterSpeedMultiplier;
            PushbackConfig pushbackConfig;
            // The attack records of the attack node functions; the server only carries them.
            ds::DynamicArray< const ServerAttackDescription > attacks;
            Vector3 sizeInBlocks;
            int32_t affiliation;  // Affiliation
            Vector3 colliderOffset;
            EnemyStartupFlags startupFlags;
            uint32_t startAction;         // ServerOutput
            uint32_t initializeStateCrc;  // a behaviour state id
            EnemyDefaultInterruptionMask defaultInterruptionMask;
        };
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // The values behind the sockets and creation parameters lie here; TargetEntityId publishes the TargetId
        // parameter (the current target, 0xFFFF none). The rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorImpactId;
        uint32_t socketServerOutput;  // ServerOutput
        bool socketServerOutputIsAnim;
        uint16_t socketFlags;  // EnemyFlags
        Vector3 socketTargetPosition;  // the movement target
        Vector3 socketTargetPositionParticle;
        bool socketDropLootTrigger;
        union
        {
            uint16_t socketTargetEntityId;
            uint16_t slotTargetId;
        };
        uint16_t slotSpawnerId;
        uint32_t socketLockCameraConfig;
        uint32_t socketLastHitFXCategory;
        uint32_t slotIslandArea;  // IslandArea; 5 none
        uint64_t slotEntityPoolId;  // 0 none
        float movementSpeed;        // from the enemy's impact; the AllowedToMove socket reads it
        uint8_t ownState[ 3116u ];  // the gameplay component's own state
    };
    static_assert( sizeof( EnemyServerControlComponent ) == EnemyServerControlComponent::ComponentSize );
    // The enemy may move (its AllowedToMove flag) and has a movement speed above 0: what its AllowedToMove socket
    // publishes.
    bool isEnemyAllowedToMove( const EnemyServerControlComponent* pEnemy );
    static_assert( sizeof( EnemyServerControlComponent::InitData ) == 192u &&
                   alignof( EnemyServerControlComponent::InitData ) == 16u );
    static_assert( sizeof( EnemyServerControlComponent::PushbackConfig ) == 8u &&
                   sizeof( EnemyServerControlComponent::EnemyStartupFlags ) == 2u &&
                   sizeof( EnemyServerControlComponent::EnemyDefaultInterruptionMask ) == 16u );
    static_assert( offsetof( EnemyServerControlComponent::InitData, pushbackConfig ) == 88u &&
                   offsetof( EnemyServerControlComponent::InitData, sizeInBlocks ) == 112u &&
                   offsetof( EnemyServerControlComponent::InitData, colliderOffset ) == 144u &&
                   offsetof( EnemyServerControlComponent::InitData, defaultInterruptionMask ) == 172u );

#define QUOR_IMPACT_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                      \
    SOCKET( ImpactId, 32u, Read )                                                                                      \
    COMPUTED_SOCKET( AttributeValues, computeImpactAttributeValues, Read )                                             \
    SLOT( SpawnerId, 40u, Optional )                                                                                   \
    SLOT( TargetId, 42u, Optional )                                                                                    \
    SLOT( SpawnerImpactId, 44u, Optional )                                                                             \
    SLOT( IslandLevel, 48u, Optional )                                                                                 \
    SLOT( ItemIndex, 52u, Optional )
    struct ImpactComponent
    {
        static constexpr uint32_t TypeCrc = 0x0e8fa603u;
        static constexpr uint32_t ComponentSize = 96u;
        static constexpr const char* pName = "ImpactComponent";
        QUOR_COMPONENT_ENUMS( QUOR_IMPACT_COMPONENT_MEMBERS )

        // How an enemy's health and damage follow the number of players on its island.
        enum class AttributeScalingMode : uint32_t
        {
            None = 0u,
            EnemyDefault = 1u,
            EnemyDefaultNoHealthScaling = 2u,
            EnemyDefaultNoDamageScaling = 3u,
            EnemyBoss = 4u,
            EnemyHardmodeBoss = 5u,
        };
        // Whose impact the entity's impact runs under.
        enum class ParentImpact : uint32_t
        {
            None = 0u,
            Spawner = 1u,
            Target = 2u,
        };
        // The configuration holds an impact description, which belongs to the impact module: the gameplay
        // component defines it.
        struct InitData;
        // The AttributeValues socket is computed by the gameplay component: it keeps the function in the record at
        // this offset (none: the socket gives nothing).
        using AttributeValuesAccessor = const void* ( * )( const ComponentHeader* pInstance );
        static constexpr uint64_t AttributeValuesAccessorOffset = 88u;
        // Defined with the gameplay component. Starts the entity's impact (the component's initialize does, and so
        // may another component later); false when it could not be started.
        static bool startImpact( ImpactComponent* pComponent, ComponentContext* pContext );
        // Per tick, over the type's storage: drops ids of impacts that are gone and rescales with the island's
        // player count.
        static void update( ChunkHeader* pFirstChunk, uint32_t recordSize, ImpactSystem* pImpactSystem,
                            uint32_t playerCount );
        // target = (level x base x perLevelFactor + base) x A(commonFactor) x A(factor)
        //          x (max(0, players - 1) x playerFactor + 1); a missing factor counts 1, a missing target is left.
        static void updateAttributes( Impact* pImpact, uint32_t targetAttribute, uint32_t commonFactorAttribute,
                                      uint32_t factorAttribute, uint32_t playerCount, float level, float playerFactor,
                                      float base, float perLevelFactor );
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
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
    static_assert( sizeof( ImpactComponent ) == ImpactComponent::ComponentSize &&
                   ImpactComponent::AttributeValuesAccessorOffset >= offsetof( ImpactComponent, unnamed60 ) &&
                   ImpactComponent::AttributeValuesAccessorOffset + sizeof( ImpactComponent::AttributeValuesAccessor ) <=
                       sizeof( ImpactComponent ) );

#define QUOR_HISTORY_BUFFER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                              \
    CONNECTOR( Position, 32u, ReadWrite )                                                                              \
    CONNECTOR( Orientation, 48u, ReadWrite )
    struct HistoryBufferComponent
    {
        static constexpr uint32_t TypeCrc = 0xc2117946u;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "HistoryBufferComponent";
        QUOR_COMPONENT_ENUMS( QUOR_HISTORY_BUFFER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Initialize | ServerComponentCallback_Shutdown;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
    };
    static_assert( sizeof( HistoryBufferComponent ) == HistoryBufferComponent::ComponentSize );

#define QUOR_WORLD_BLOCKING_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                              \
    COMPUTED_SOCKET( WorldBlockingState, computeWorldBlockingState, ReadWrite )                                        \
    SOCKET( ActiveBlockingConfigIndex, 48u, Read )                                                                     \
    CONNECTOR( BlockingConfigCRC, 32u, Read )                                                                          \
    SLOT( Position, 64u, Optional )                                                                                    \
    SLOT( Orientation, 80u, Optional )
    struct WorldBlockingComponent
    {
        static constexpr uint32_t TypeCrc = 0xffc0bfa9u;
        static constexpr uint32_t ComponentSize = 112u;
        static constexpr const char* pName = "World Blocking Component";
        QUOR_COMPONENT_ENUMS( QUOR_WORLD_BLOCKING_COMPONENT_MEMBERS )
        // Save and load keep the active configuration over a restart.
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorBlockingConfigCRC;
        uint8_t socketActiveBlockingConfigIndex[ 8u ];
        uint8_t unnamed56[ 8u ];
        Vector3 slotPosition;
        Quaternion slotOrientation;
        uint8_t unnamed96[ 16u ];
    };
    static_assert( sizeof( WorldBlockingComponent ) == WorldBlockingComponent::ComponentSize );

#define QUOR_SERVER_INVENTORY_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                            \
    COMPUTED_SOCKET( Stacks, computeInventoryStacks, Read )                                                            \
    SOCKET( Inventory, 32u, ReadWrite )                                                                                \
    SLOT( SpawnerId, 40u, Optional )
    struct ServerInventoryComponent
    {
        static constexpr uint32_t TypeCrc = 0x5e03e1d0u;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerInventoryComponent";
        // The inventory itself lives here; the Inventory socket holds its address, so that a bound connector and
        // the island's readers reach the same inventory.
        static constexpr uint32_t InventoryMemberOffset = 48u;
        // The Stacks socket always reaches this many item stacks of StackSize bytes (the largest layout): a
        // binding copies a fixed size, not the layout's.
        static constexpr uint32_t StackCapacity = 69u;
        static constexpr uint32_t StackSize = 4u;
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_INVENTORY_COMPONENT_MEMBERS )

        // How a container's inventory is laid out, and the drop table that fills it the first time.
        struct InitData : EntityComponent
        {
            uint8_t backpackSize;
            uint8_t actionBarSize;
            uint8_t temporarySize;
            bool hasCraftingSlots;
            bool hasEquipmentSlots;
            bool hasPetSlots;
            uint32_t defaultInventoryCRC;
        };
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t socketInventory[ 8u ];
        uint8_t slotSpawnerId[ 8u ];
        uint8_t inventory[ 24u ];  // the gameplay component's Inventory
    };
    static_assert( sizeof( ServerInventoryComponent ) == ServerInventoryComponent::ComponentSize &&
                   offsetof( ServerInventoryComponent, inventory ) == ServerInventoryComponent::InventoryMemberOffset &&
                   sizeof( ServerInventoryComponent::InitData ) == 12u &&
                   offsetof( ServerInventoryComponent::InitData, hasPetSlots ) == 5u &&
                   offsetof( ServerInventoryComponent::InitData, defaultInventoryCRC ) == 8u );

#define QUOR_SERVER_LOOT_DROP_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                            \
    SOCKET( DroppedLoot, 96u, Read )                                                                                   \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    CONNECTOR( Orientation, 48u, Read )                                                                                \
    CONNECTOR( ManualDropTrigger, 64u, Read )                                                                          \
    CONNECTOR( DropInventory, 80u, Read )                                                                              \
    SLOT( IslandLevel, 104u, Optional )
    // A drop table named by its CRC; 0: none.
    struct DropTable
    {
        uint32_t dropTableCrc;
    };
    // The table that drops besides the main one from an island level up (entries in ascending level order).
    struct LevelScaleDropTableEntry
    {
        float islandLevel;
        DropTable table;
    };

    struct ServerLootDropComponent
    {
        static constexpr uint32_t TypeCrc = 0xbfd084cfu;
        static constexpr uint32_t ComponentSize = 128u;
        static constexpr const char* pName = "ServerLootDropComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_LOOT_DROP_COMPONENT_MEMBERS )

        // What an entity drops and how: its tables, the style of its drops (LootDropStyle), the delay over which a
        // table's stacks appear, their facing, and where they appear relative to the entity.
        struct InitData : EntityComponent
        {
            uint32_t dropTableCrc;
            uint32_t lootDropStyle;  // LootDropStyle
            ds::DynamicArray< const LevelScaleDropTableEntry > islandLevelScaleDropTables;
            DropTable workshopModeDropTable;
            bool triggerManually;
            float lootDropTableItemDuration;  // seconds
            float lootDropAngleYRelativeRotation;  // degrees
            float lootDropAngleYDiversion;         // degrees
            bool saveHasDroppedLoot;
            Vector3 offset;  // in the entity's frame
        };
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Save | ServerComponentCallback_Load;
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
        uint8_t ownState[ 16u ];  // the gameplay component's own state
    };
    static_assert( sizeof( ServerLootDropComponent ) == ServerLootDropComponent::ComponentSize );

#define QUOR_SERVER_INTERACTION_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                          \
    SOCKET( InteractionHandle, 48u, Read )                                                                             \
    SOCKET( IsToggledOn, 56u, Read )                                                                                   \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    SLOT( SpawnerId, 50u, Optional )
    struct ServerInteractionComponent
    {
        static constexpr uint32_t TypeCrc = 0x82e20a7cu;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerInteractionComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_INTERACTION_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // What the component offers to the players near it, and what taking it does.
        struct InitData : EntityComponent
        {
            uint32_t interactionType;  // InteractionTypeId (name hash)
            bool enableInteractionToggle;
            bool oneShotInteraction;
        };
        enum State : uint32_t
        {
            State_Idle = 0u,
            State_Offering = 1u,
            State_Used = 2u,
        };

        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint16_t socketInteractionHandle;  // none: 0xFC00 and above
        uint16_t slotSpawnerId;
        uint32_t state;  // State
        uint8_t socketIsToggledOn;
        uint8_t unnamed57[ 7u ];
        const InitData* pInitData;
    };
    static_assert( sizeof( ServerInteractionComponent ) == ServerInteractionComponent::ComponentSize &&
                   offsetof( ServerInteractionComponent, state ) == 52u &&
                   offsetof( ServerInteractionComponent, pInitData ) == 64u );

#define QUOR_SERVER_LOOT_ENTITY_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                          \
    SOCKET( ItemIndex, 64u, Read )                                                                                     \
    SOCKET( CanBeCollectedBySpawner, 68u, Read )                                                                       \
    SOCKET( IsTimingOut, 69u, Read )                                                                                   \
    CONNECTOR( Position, 32u, ReadWrite )                                                                              \
    CONNECTOR( Orientation, 48u, ReadWrite )                                                                           \
    SLOT( SpawnerId, 70u, Optional )                                                                                   \
    SLOT( ItemIndex, 72u, Required )                                                                                   \
    SLOT( StackSizeOrPideId, 74u, Required )                                                                           \
    SLOT( Age, 76u, Optional )
    struct ServerLootEntityComponent
    {
        static constexpr uint32_t TypeCrc = 0x8745f501u;
        static constexpr uint32_t ComponentSize = 88u;
        static constexpr const char* pName = "ServerLootEntityComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_LOOT_ENTITY_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // The flags are packed behind the stack so that the elapsed time and the away flag fit the record too.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        uint8_t socketItemIndex[ 4u ];  // the ItemStack
        uint8_t socketCanBeCollectedBySpawner[ 1u ];
        uint8_t socketIsTimingOut[ 1u ];
        uint8_t slotSpawnerId[ 2u ];
        uint8_t slotItemIndex[ 2u ];
        uint8_t slotStackSizeOrPideId[ 2u ];
        uint8_t slotAge[ 4u ];
        float elapsedTime;      // seconds since creation
        uint8_t wasAwayFromSpawner;
        uint8_t unnamed85[ 3u ];
    };
    static_assert( sizeof( ServerLootEntityComponent ) == ServerLootEntityComponent::ComponentSize );

#define QUOR_SERVER_NOT_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                  \
    COMPUTED_SOCKET( NotValue, computeNotValue, Read )                                                                     \
    CONNECTOR( Value, 32u, Read )
    struct ServerNotComponent
    {
        static constexpr uint32_t TypeCrc = 0x402efe81u;
        static constexpr uint32_t ComponentSize = 56u;
        static constexpr const char* pName = "ServerNotComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_NOT_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = 0u;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorValue;
        uint8_t unnamed48[ 8u ];
    };
    static_assert( sizeof( ServerNotComponent ) == ServerNotComponent::ComponentSize );

#define QUOR_SERVER_AND_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                  \
    COMPUTED_SOCKET( AndValue, computeAndValue, Read )                                                                     \
    CONNECTOR( ValueA, 32u, Read )                                                                                     \
    CONNECTOR( ValueB, 48u, Read )
    struct ServerAndComponent
    {
        static constexpr uint32_t TypeCrc = 0xa3cb76efu;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerAndComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_AND_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = 0u;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorValueA;
        ComponentConnector connectorValueB;
        uint8_t unnamed64[ 8u ];
    };
    static_assert( sizeof( ServerAndComponent ) == ServerAndComponent::ComponentSize );

#define QUOR_SERVER_OR_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                   \
    COMPUTED_SOCKET( OrValue, computeOrValue, Read )                                                                      \
    CONNECTOR( ValueA, 32u, Read )                                                                                     \
    CONNECTOR( ValueB, 48u, Read )
    struct ServerOrComponent
    {
        static constexpr uint32_t TypeCrc = 0x5bd632d8u;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerOrComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_OR_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = 0u;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorValueA;
        ComponentConnector connectorValueB;
        uint8_t unnamed64[ 8u ];
    };
    static_assert( sizeof( ServerOrComponent ) == ServerOrComponent::ComponentSize );

#define QUOR_SERVER_IS_VALUE_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                             \
    COMPUTED_SOCKET( IsValue, computeIsValue, Read )                                                                   \
    COMPUTED_SOCKET( IsNotValue, computeIsNotValue, Read )                                                             \
    CONNECTOR( Value, 32u, Read )
    struct ServerIsValueComponent
    {
        static constexpr uint32_t TypeCrc = 0xda6f5e36u;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "ServerIsValueComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_IS_VALUE_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        struct InitData : EntityComponent
        {
            uint32_t comparisonValue;
        };

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorValue;
        const InitData* pInitData;  // null: the template gives none, and the value compared with is 0
        uint8_t unnamed56[ 8u ];
    };
    static_assert( sizeof( ServerIsValueComponent ) == ServerIsValueComponent::ComponentSize &&
                   offsetof( ServerIsValueComponent, pInitData ) == 48u );

#define QUOR_SERVER_MAP_CRC_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                              \
    COMPUTED_SOCKET( ColorOutput, computeMapColor, Read )                                                                  \
    COMPUTED_SOCKET( FlagsOutput, computeMapFlags, Read )                                                                  \
    CONNECTOR( CRCInput, 32u, Read )                                                                                   \
    CONNECTOR( BoolInput, 48u, Read )
    struct ServerMapCRCComponent
    {
        static constexpr uint32_t TypeCrc = 0x0ef3964bu;
        static constexpr uint32_t ComponentSize = 80u;
        static constexpr const char* pName = "ServerMapCRCComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_MAP_CRC_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        struct Pair
        {
            uint32_t key;
            uint32_t value;
        };
        // What content writes: the name hash and the colour it maps to (the same eight bytes as a pair).
        struct MapEntry
        {
            uint32_t crc;  // StringId
            Color color;
        };
        static_assert( sizeof( MapEntry ) == sizeof( Pair ) && offsetof( MapEntry, color ) == offsetof( Pair, value ) );
        struct InitData : EntityComponent
        {
            uint8_t defaultIndex;
            ds::DynamicArray< const MapEntry > config;
        };

        ComponentHeader header;
        ComponentConnector connectorCRCInput;
        ComponentConnector connectorBoolInput;
        // The map its creation gives it: the pairs in order, and the index whose pair answers an unknown key.
        const Pair* pPairs;
        uint32_t pairCount;
        uint8_t defaultIndex;
        uint8_t unnamed77[ 3u ];
    };
    static_assert( sizeof( ServerMapCRCComponent ) == ServerMapCRCComponent::ComponentSize &&
                   offsetof( ServerMapCRCComponent, pPairs ) == 64u &&
                   offsetof( ServerMapCRCComponent, pairCount ) == 72u &&
                   offsetof( ServerMapCRCComponent, defaultIndex ) == 76u );

#define QUOR_SERVER_CRAFTING_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                             \
    SOCKET( QueuedRecipeId, 128u, Read )                                                                               \
    SOCKET( CraftingQueueSize, 136u, Read )                                                                            \
    SOCKET( CurrentJobProgress, 144u, Read )                                                                           \
    SOCKET( IsUpgrading, 152u, Read )                                                                                  \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    CONNECTOR( Orientation, 48u, Read )                                                                                \
    CONNECTOR( CraftingStationId, 64u, Read )                                                                          \
    CONNECTOR( CrafterId, 80u, Read )                                                                                  \
    CONNECTOR( IsCraftingAllowed, 96u, Read )                                                                          \
    CONNECTOR( ForceUpgrade, 112u, Read )                                                                              \
    SLOT( ClusterId, 160u, Optional )                                                                                  \
    SLOT( IslandId, 161u, Optional )
    struct ServerCraftingComponent
    {
        static constexpr uint32_t TypeCrc = 0x1860a878u;
        static constexpr uint32_t ComponentSize = 168u;
        static constexpr const char* pName = "ServerCraftingComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_CRAFTING_COMPONENT_MEMBERS )

        // A recipe of the server bundle by its id; 0: none.
        struct RecipeReference
        {
            uint32_t recipeId;
        };
        // The station's type and level, and the recipe that upgrades it (none: it cannot be upgraded).
        struct InitData : EntityComponent
        {
            uint32_t craftingStationType;  // CraftingStationTypeId
            RecipeReference upgradeRecipe;
            uint8_t craftingStationLevel;  // CraftingStationLevel
        };
        // What a station with queued jobs keeps in its save.
        struct ComponentSaveData
        {
            uint32_t queuedRecipeId;  // RecipeId
            bool isUpgrading;
            uint8_t craftingQueueSize;
            float remainingCraftingTime;
        };
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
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
    static_assert( sizeof( ServerCraftingComponent ) == ServerCraftingComponent::ComponentSize &&
                   sizeof( ServerCraftingComponent::InitData ) == 12u &&
                   offsetof( ServerCraftingComponent::InitData, craftingStationLevel ) == 8u );

#define QUOR_SERVER_UNLOCK_ISLAND_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                        \
    SLOT( ClusterId, 32u, Required )                                                                                   \
    SLOT( IslandId, 33u, Required )
    struct ServerUnlockIslandComponent
    {
        static constexpr uint32_t TypeCrc = 0x057c16eau;
        static constexpr uint32_t ComponentSize = 40u;
        static constexpr const char* pName = "ServerUnlockIslandComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_UNLOCK_ISLAND_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Initialize;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        uint8_t slotClusterId[ 1u ];
        uint8_t slotIslandId[ 7u ];
    };
    static_assert( sizeof( ServerUnlockIslandComponent ) == ServerUnlockIslandComponent::ComponentSize );

#define QUOR_SERVER_SWITCH_ISLAND_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                        \
    CONNECTOR( ActiveForPlayer, 32u, Read )                                                                            \
    SLOT( Position, 48u, Required )                                                                                    \
    SLOT( Orientation, 64u, Required )                                                                                 \
    SLOT( ClusterId, 80u, Required )                                                                                   \
    SLOT( IslandId, 81u, Required )
    struct ServerSwitchIslandComponent
    {
        static constexpr uint32_t TypeCrc = 0x4cf7a248u;
        static constexpr uint32_t ComponentSize = 144u;
        static constexpr const char* pName = "ServerSwitchIslandComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_SWITCH_ISLAND_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize;
        static uint64_t getType();

        // The trigger: toCenterOffset from the entity, triggerShape a PortalTriggerShape (0 line, 1 circle).
        struct InitData : EntityComponent
        {
            Vector3 toCenterOffset;
            uint32_t triggerShape;
        };

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorActiveForPlayer;
        Vector3 slotPosition;
        Quaternion slotOrientation;
        uint8_t slotClusterId[ 1u ];
        uint8_t slotIslandId[ 1u ];
        uint8_t ownState[ 62u ];  // the gameplay component's own state
    };
    static_assert( sizeof( ServerSwitchIslandComponent ) == ServerSwitchIslandComponent::ComponentSize );

#define QUOR_SERVER_REPLACE_BY_VOXELS_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                    \
    CONNECTOR( WorldBlockingState, 32u, ReadWrite )                                                                    \
    SLOT( Position, 48u, Required )                                                                                    \
    SLOT( Orientation, 64u, Required )
    struct ServerReplaceByVoxelsComponent
    {
        static constexpr uint32_t TypeCrc = 0x72d8d486u;
        static constexpr uint32_t ComponentSize = 96u;
        static constexpr const char* pName = "ServerReplaceByVoxelsComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_REPLACE_BY_VOXELS_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        // The voxels of one block type that take the entity's place, as offsets from the entity.
        struct VoxelEntry
        {
            uint8_t voxelType;
            ds::DynamicArray< Vector3 > blocks;
        };
        static_assert( sizeof( VoxelEntry ) == 24u && offsetof( VoxelEntry, blocks ) == 8u );
        struct InitData : EntityComponent
        {
            ds::DynamicArray< VoxelEntry > replacementVoxels;
        };

        ComponentHeader header;
        ComponentConnector connectorWorldBlockingState;
        Vector3 slotPosition;
        Quaternion slotOrientation;
        const InitData* pInitData;
        uint8_t unnamed88[ 8u ];
    };
    static_assert( sizeof( ServerReplaceByVoxelsComponent ) == ServerReplaceByVoxelsComponent::ComponentSize &&
                   offsetof( ServerReplaceByVoxelsComponent, pInitData ) == 80u );

#define QUOR_SERVER_PORTAL_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                               \
    SOCKET( IsActivating, 64u, Read )                                                                                  \
    CONNECTOR( ActivatePortal, 32u, Read )                                                                             \
    CONNECTOR( ActivaterId, 48u, Read )                                                                                \
    SLOT( Position, 80u, Required )                                                                                    \
    SLOT( Orientation, 96u, Required )                                                                                 \
    SLOT( ClusterId, 112u, Required )                                                                                  \
    SLOT( IslandId, 113u, Required )
    struct ServerPortalComponent
    {
        static constexpr uint32_t TypeCrc = 0x020e2f2cu;
        static constexpr uint32_t ComponentSize = 224u;
        static constexpr const char* pName = "ServerPortalComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_PORTAL_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize;
        static uint64_t getType();

        // The server reads the first two; the others are the client's.
        struct InitData : EntityComponent
        {
            uint32_t activatedPortalTemplateCRC;  // TemplateCRC of the entity that replaces the portal
            float activationTime;                 // seconds
            Vector3 toCenterOffset;
            ds::DynamicArray< const Vector3 > removeVoxelCoordinates;
        };

        ComponentHeader header;
        ComponentConnector connectorActivatePortal;  // a byte; true when 1
        ComponentConnector connectorActivaterId;     // the EntityId of who activated
        uint8_t socketIsActivating[ 1u ];
        uint8_t reserved65;
        EntityId activatingEntity;  // InvalidEntityId at creation
        float activationTimer;      // seconds
        uint8_t reserved72[ 8u ];
        Vector3 slotPosition;
        Quaternion slotOrientation;
        uint8_t slotClusterId[ 1u ];  // the island the portal leads to
        uint8_t slotIslandId[ 1u ];
        uint8_t reserved114[ 6u ];
        const InitData* pInitData;
        IslandState* pTargetState;  // the target island's state in the island's planet, bound in initialize
        uint8_t reserved136[ 8u ];
        Matrix43 transform;
        uint8_t reserved208[ 16u ];
    };
    static_assert( sizeof( ServerPortalComponent ) == ServerPortalComponent::ComponentSize &&
                   offsetof( ServerPortalComponent, activatingEntity ) == 66u &&
                   offsetof( ServerPortalComponent, activationTimer ) == 68u &&
                   offsetof( ServerPortalComponent, pInitData ) == 120u &&
                   offsetof( ServerPortalComponent, pTargetState ) == 128u &&
                   offsetof( ServerPortalComponent, transform ) == 144u );

#define QUOR_SERVER_GROW_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                 \
    SLOT( Age, 32u, Optional )
    struct ServerGrowComponent
    {
        static constexpr uint32_t TypeCrc = 0x36596a07u;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "ServerGrowComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_GROW_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Save | ServerComponentCallback_Load;
        static uint64_t getType();

        // The light a plant grows by (bits of growLightTypes).
        enum LightType : uint8_t
        {
            Sun = 1u,
            Moon = 2u,
        };
        // A plant: the stage templates it turns into when it is ripe or rotten, and how long a stage takes.
        struct InitData : EntityComponent
        {
            ds::DynamicArray< uint32_t > nextGrowStateTemplates;  // TemplateCRC; one is drawn per initialize
            ds::DynamicArray< uint32_t > rottenStateTemplates;    // TemplateCRC
            float growTime = 120.0f;                              // seconds
            uint8_t growLightTypes = 0u;                          // LightType bits
            bool applyAttachmentBlockGrowSpeedModifier = false;   // the soil below speeds or slows it
            bool deleteInWorldGenerationWhenRotting = false;      // read by island generation only
            bool canGrowEverywhere = false;  // also where the island's theme does not grow its next stage
        };
        static_assert( sizeof( InitData ) == 40u && offsetof( InitData, growTime ) == 32u &&
                       offsetof( InitData, canGrowEverywhere ) == 39u );

        ComponentHeader header;
        // The growth time in seconds (saved as "growTime"); the creation parameter Age gives its start, so the slot
        // is this member.
        float slotAge;
        float rotTime;  // seconds, saved as "rotTime"
        const InitData* pInitData;
        uint32_t nextStateTemplate;    // TemplateCRC drawn at initialize; 0 none
        uint32_t rottenStateTemplate;  // TemplateCRC drawn at initialize; 0 none
        float randomOffset;            // seconds in [-15, 15), drawn at initialize
        float stepAccumulator;         // seconds since the factors were last computed
    };
    static_assert( sizeof( ServerGrowComponent ) == ServerGrowComponent::ComponentSize &&
                   offsetof( ServerGrowComponent, rotTime ) == 36u &&
                   offsetof( ServerGrowComponent, pInitData ) == 40u &&
                   offsetof( ServerGrowComponent, nextStateTemplate ) == 48u &&
                   offsetof( ServerGrowComponent, randomOffset ) == 56u &&
                   offsetof( ServerGrowComponent, stepAccumulator ) == 60u );

#define QUOR_SERVER_FLUID_SOURCE_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                         \
    SLOT( Position, 32u, Required )                                                                                    \
    SLOT( Orientation, 48u, Required )
    struct ServerFluidSourceComponent
    {
        static constexpr uint32_t TypeCrc = 0x4e7737bcu;
        static constexpr uint32_t ComponentSize = 96u;
        static constexpr const char* pName = "ServerFluidSourceComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_FLUID_SOURCE_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // Pours fluid into one cell of the island's fluid grid.
        struct InitData : EntityComponent
        {
            float fluidThroughput = 4.0f;  // fill levels per second; 1.0 is a full cell
            Vector3 offset = {};           // from the entity's position, in its orientation
        };

        ComponentHeader header;
        Vector3 slotPosition;
        Quaternion slotOrientation;
        const InitData* pInitData;
        int32_t cell[ 3u ];  // x, y, z of the fed cell
        uint8_t unnamed84[ 12u ];
    };
    static_assert( sizeof( ServerFluidSourceComponent ) == ServerFluidSourceComponent::ComponentSize &&
                   offsetof( ServerFluidSourceComponent, slotPosition ) == 32u &&
                   offsetof( ServerFluidSourceComponent, slotOrientation ) == 48u &&
                   offsetof( ServerFluidSourceComponent, pInitData ) == 64u &&
                   offsetof( ServerFluidSourceComponent, cell ) == 72u );

#define QUOR_SERVER_ISLAND_META_DATA_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                     \
    CONNECTOR( IsActive, 32u, Read )
    struct ServerIslandMetaDataComponent
    {
        static constexpr uint32_t TypeCrc = 0xfa5f0620u;
        static constexpr uint32_t ComponentSize = 56u;
        static constexpr const char* pName = "ServerIslandMetaData";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_ISLAND_META_DATA_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        struct InitData
        {
            uint32_t islandMetaData;  // IslandMetaDataFlag bits
        };

        ComponentHeader header;
        ComponentConnector connectorIsActive;
        const InitData* pInitData;
    };
    static_assert( sizeof( ServerIslandMetaDataComponent ) == ServerIslandMetaDataComponent::ComponentSize );

#define QUOR_SERVER_EVENT_SPAWNER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                        \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    CONNECTOR( Orientation, 48u, ReadWrite )
    struct ServerEventSpawnerComponent
    {
        static constexpr uint32_t TypeCrc = 0x8ea4c228u;
        static constexpr uint32_t ComponentSize = 80u;
        static constexpr const char* pName = "ServerEventSpawnerComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_EVENT_SPAWNER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Shutdown;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // What appears around the spawner while a world event runs.
        struct SpawnData
        {
            uint32_t entityTemplateCRC;
            Vector3 offset;  // in the spawner's frame
        };
        struct EventData
        {
            uint32_t eventId;  // WorldEventId
            ds::DynamicArray< const SpawnData > spawnes;
        };
        struct InitData : EntityComponent
        {
            ds::DynamicArray< const EventData > events;
        };

        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        const InitData* pInitData;
        uint32_t currentEvent;  // the world event spawned for; 0xFFFFFFFF none
        uint32_t unnamed76;
    };
    static_assert( sizeof( ServerEventSpawnerComponent ) == ServerEventSpawnerComponent::ComponentSize &&
                   offsetof( ServerEventSpawnerComponent, currentEvent ) == 72u );
    static_assert( sizeof( ServerEventSpawnerComponent::SpawnData ) == 32u &&
                   sizeof( ServerEventSpawnerComponent::EventData ) == 24u );

#define QUOR_BASIC_BT_HOST_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                               \
    SOCKET( GenericFloat0, 208u, Read )                                                                                \
    SOCKET( GenericFloat1, 216u, Read )                                                                                \
    SOCKET( GenericInt0, 224u, Read )                                                                                  \
    SOCKET( GenericInt1, 232u, Read )                                                                                  \
    SOCKET( GenericBool0, 240u, Read )                                                                                 \
    SOCKET( GenericBool1, 248u, Read )                                                                                 \
    SOCKET( GenericBool2, 256u, Read )                                                                                 \
    SOCKET( GenericBool3, 264u, Read )                                                                                 \
    SOCKET( InteractionHostId, 272u, Read )                                                                            \
    SOCKET( InteractionGuestId, 280u, Read )                                                                           \
    SOCKET( InteractionHandle, 288u, Read )                                                                            \
    SOCKET( StateCRC, 296u, Read )                                                                                     \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    CONNECTOR( Orientation, 48u, Read )                                                                                \
    CONNECTOR( HistoryBufferIndex, 64u, Read )                                                                         \
    CONNECTOR( ImpactId, 80u, Read )                                                                                   \
    CONNECTOR( Affiliation, 96u, Read )                                                                                \
    CONNECTOR( GenericInt0, 112u, Read )                                                                               \
    CONNECTOR( GenericInt1, 128u, Read )                                                                               \
    CONNECTOR( GenericFloat0, 144u, Read )                                                                             \
    CONNECTOR( GenericFloat1, 160u, Read )                                                                             \
    CONNECTOR( GenericBool0, 176u, Read )                                                                              \
    CONNECTOR( GenericBool1, 192u, Read )                                                                              \
    SLOT( SpawnerId, 304u, Optional )
    struct BasicBTHostComponent
    {
        static constexpr uint32_t TypeCrc = 0x2aa34102u;
        static constexpr uint32_t ComponentSize = 640u;
        static constexpr const char* pName = "Basic BT Host";
        QUOR_COMPONENT_ENUMS( QUOR_BASIC_BT_HOST_COMPONENT_MEMBERS )
        // The node functions of its trees; listed with the behaviour-tree tables.
        enum class Functions : uint32_t;
        enum Config : uint32_t
        {
            MaxLocalFloatStorage = 12u,
        };

        struct InitData : EntityComponent
        {
            const BehaviorTreeResource* btTree;  // null: the host runs no tree
            uint32_t constInt0;
            uint32_t constInt1;
            float constFloat0 = 0.0f;
            float constFloat1 = 0.0f;
            bool constBool0;
            bool constBool1;
            ds::DynamicArray< const CombatActionConfig > combatActions;
            uint32_t startState;  // StringId
            BTHostSaveValueConfiguration saveValueConfiguration;
        };
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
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
        const InitData* pInitData;
        uint16_t runningList[ 10u ];  // the tree's running nodes, 0xFFFF free
        uint8_t active;
        CombatEventHandler* pCombatHandler;      // each only when the tree calls a node that reads it
        GameplayEventHandler* pGameplayHandler;
        CollisionEventHandler* pCollisionHandler;
        float waitTimer;   // seconds, never below 0
        uint32_t waitFlag;  // 1 while a Wait leaf has started its timer
        float nodeLimits[ 3u ];  // the position remembered by HandleStandStill, 1e37 at create
        uint8_t unnamed388[ 4u ];
        uint16_t* pLiveRunningList;  // during an evaluation: the evaluator's copy of runningList, else null
        BTHostLastEvents* pLastEvents;  // the last hit and contact the tree handled; only with a tree that reads them
        uint8_t unnamed408[ 232u ];
    };
    static_assert( sizeof( BasicBTHostComponent ) == BasicBTHostComponent::ComponentSize &&
                   offsetof( BasicBTHostComponent, pInitData ) == 312u &&
                   offsetof( BasicBTHostComponent, pCombatHandler ) == 344u &&
                   offsetof( BasicBTHostComponent, waitTimer ) == 368u &&
                   offsetof( BasicBTHostComponent, waitFlag ) == 372u &&
                   offsetof( BasicBTHostComponent, nodeLimits ) == 376u &&
                   offsetof( BasicBTHostComponent, pLastEvents ) == 400u );
    static_assert( sizeof( BasicBTHostComponent::InitData ) == 56u &&
                   offsetof( BasicBTHostComponent::InitData, combatActions ) == 32u &&
                   offsetof( BasicBTHostComponent::InitData, startState ) == 48u &&
                   offsetof( BasicBTHostComponent::InitData, saveValueConfiguration ) == 52u );

#define QUOR_PROJECTILE_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                  \
    CONNECTOR( Position, 32u, ReadWrite )                                                                              \
    CONNECTOR( Orientation, 48u, ReadWrite )                                                                           \
    SLOT( SpawnerId, 64u, Optional )                                                                                   \
    SLOT( TargetId, 66u, Optional )                                                                                    \
    SLOT( ProjectileSpeed, 68u, Optional )                                                                             \
    SLOT( ProjectileYawAngleOffset, 72u, Optional )                                                                    \
    SLOT( ProjectilePitchAngleOffset, 76u, Optional )                                                                  \
    SLOT( TargetPos, 80u, Optional )
    struct ProjectileComponent
    {
        static constexpr uint32_t TypeCrc = 0x8adc00fcu;
        static constexpr uint32_t ComponentSize = 144u;
        static constexpr const char* pName = "ProjectileComponent";
        QUOR_COMPONENT_ENUMS( QUOR_PROJECTILE_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize;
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
        uint8_t slotTargetPos[ 16u ];  // a Vector3
        uint8_t ownState[ 48u ];  // the gameplay component's own state
    };
    static_assert( sizeof( ProjectileComponent ) == ProjectileComponent::ComponentSize );

#define QUOR_SERVER_MARKER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                               \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    CONNECTOR( Orientation, 48u, Read )
    // What a marker stands for (the places a boss's tree finds).
    enum MarkerType : uint32_t
    {
        MarkerType_BossTargetPoint = 0,
        MarkerType_BossLandingMarker = 1,
        MarkerType_BossPortalMarker = 2,
        MarkerType_BossLootMarker = 3,
    };
    struct ServerMarkerComponent
    {
        static constexpr uint32_t TypeCrc = 0xdfd76ec5u;
        static constexpr uint32_t ComponentSize = 72u;
        static constexpr const char* pName = "ServerMarkerComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_MARKER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        struct InitData : EntityComponent
        {
            MarkerType markerType;
        };

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        uint8_t ownState[ 8u ];  // the gameplay component's own state
    };
    static_assert( sizeof( ServerMarkerComponent ) == ServerMarkerComponent::ComponentSize &&
                   sizeof( ServerMarkerComponent::InitData ) == 4u );

#define QUOR_SERVER_MINING_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                               \
    SOCKET( Progress, 48u, Read )                                                                                      \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    SLOT( SpawnerId, 56u, Optional )                                                                                   \
    SLOT( BlockType, 58u, Optional )
    struct ServerMiningComponent
    {
        static constexpr uint32_t TypeCrc = 0xed152c1eu;
        static constexpr uint32_t ComponentSize = 96u;
        static constexpr const char* pName = "ServerMiningComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_MINING_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown;
        static uint64_t getType();
        // The configuration holds a combat action, which belongs to the item records: the gameplay component
        // defines it.
        struct InitData;

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint8_t socketProgress[ 8u ];
        uint8_t slotSpawnerId[ 2u ];
        uint8_t slotBlockType[ 8u ];
        uint8_t ownState[ 30u ];  // the gameplay component's own state
    };
    static_assert( sizeof( ServerMiningComponent ) == ServerMiningComponent::ComponentSize );

#define QUOR_SERVER_LANDING_PAD_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                          \
    SOCKET( IsActivating, 64u, Read )                                                                                  \
    SOCKET( IsActive, 72u, Read )                                                                                      \
    CONNECTOR( ActivateLandingPad, 32u, Read )                                                                         \
    CONNECTOR( WorldBlockingState, 48u, ReadWrite )                                                                    \
    SLOT( Position, 80u, Required )                                                                                    \
    SLOT( Orientation, 96u, Required )
    struct ServerLandingPadComponent
    {
        static constexpr uint32_t TypeCrc = 0xa0193ed7u;
        static constexpr uint32_t ComponentSize = 192u;
        static constexpr const char* pName = "ServerLandingPadComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_LANDING_PAD_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Save | ServerComponentCallback_Load;
        static uint64_t getType();

        // The voxels of one type that a pad leaves behind when another pad replaces it, as offsets from the pad.
        struct VoxelEntry
        {
            uint8_t voxelType;
            ds::DynamicArray< const Vector3 > blocks;
        };
        struct InitData : EntityComponent
        {
            ds::DynamicArray< const VoxelEntry > destroyedLandingPadVoxels;
            float activationTime;  // seconds
        };

        ComponentHeader header;
        ComponentConnector connectorActivateLandingPad;  // a byte; true when 1
        ComponentConnector connectorWorldBlockingState;  // the entity's World Blocking Component
        uint8_t socketIsActivating[ 1u ];
        uint8_t tracedState;  // the inactive state last traced (LandingPadTrace), so that each change is traced once
        uint8_t reserved66[ 2u ];
        float activationTimer;  // seconds
        uint8_t socketIsActive[ 1u ];
        uint8_t reserved73[ 7u ];
        Vector3 slotPosition;
        Quaternion slotOrientation;
        const InitData* pInitData;
        uint8_t reserved120[ 8u ];
        Matrix43 transform;
    };
    static_assert( sizeof( ServerLandingPadComponent ) == ServerLandingPadComponent::ComponentSize &&
                   offsetof( ServerLandingPadComponent, tracedState ) == 65u &&
                   offsetof( ServerLandingPadComponent, activationTimer ) == 68u &&
                   offsetof( ServerLandingPadComponent, pInitData ) == 112u &&
                   offsetof( ServerLandingPadComponent, transform ) == 128u );
    static_assert( sizeof( ServerLandingPadComponent::VoxelEntry ) == 24u &&
                   offsetof( ServerLandingPadComponent::VoxelEntry, blocks ) == 8u &&
                   offsetof( ServerLandingPadComponent::InitData, activationTime ) == 16u );

#define QUOR_SERVER_FOREST_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )
    struct ServerForestComponent
    {
        static constexpr uint32_t TypeCrc = 0x3930ab99u;
        static constexpr uint32_t ComponentSize = 32u;
        static constexpr const char* pName = "ServerForestComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_FOREST_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Initialize | ServerComponentCallback_Shutdown;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
    };
    static_assert( sizeof( ServerForestComponent ) == ServerForestComponent::ComponentSize );

#define QUOR_LIFE_TIME_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                   \
    SOCKET( RemainingLifeTime, 32u, Read )                                                                             \
    COMPUTED_SOCKET( TriggerLootDrop, computeLifeTimeTriggerLootDrop, Read )
    struct LifeTimeComponent
    {
        static constexpr uint32_t TypeCrc = 0xf72814f0u;
        static constexpr uint32_t ComponentSize = 144u;
        static constexpr const char* pName = "LifeTimeComponent";
        QUOR_COMPONENT_ENUMS( QUOR_LIFE_TIME_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // 0 or less: the entity lives until something else destroys it.
        struct InitData : EntityComponent
        {
            float maxLifeTime;  // seconds
        };

        ComponentHeader header;
        float socketRemainingLifeTime;
        uint32_t unnamed36;
        const InitData* pInitData;
        uint8_t active;
        float age;  // seconds since create
        uint8_t unnamed60[ 84u ];

        // The TriggerLootDrop socket: a configured life time has run out.
        bool hasRunOut() const
        {
            return pInitData != nullptr && pInitData->maxLifeTime > 0.0f && socketRemainingLifeTime <= 0.0f;
        }
    };
    static_assert( sizeof( LifeTimeComponent ) == LifeTimeComponent::ComponentSize &&
                   offsetof( LifeTimeComponent, pInitData ) == 40u && offsetof( LifeTimeComponent, age ) == 52u );

#define QUOR_TALENT_LINE_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                 \
    COMPUTED_SOCKET( TalentSelection, computeTalentSelection, Read )                                                   \
    SOCKET( TalentSelectionCount, 80u, Read )                                                                          \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    CONNECTOR( Orientation, 48u, Read )                                                                                \
    CONNECTOR( CustomizationData, 64u, Read )
    // A player's choice at one level step of its class's talent line.
    struct TalentSelection
    {
        static constexpr uint8_t None = 255u;
        uint8_t level;      // the step's level, which a saved choice must still match
        uint8_t selection;  // the talent's index in the step; None: nothing chosen
    };
    static_assert( sizeof( TalentSelection ) == 2u && offsetof( TalentSelection, selection ) == 1u );

    struct TalentLineComponent
    {
        static constexpr uint32_t TypeCrc = 0x3567e3dfu;
        static constexpr uint32_t ComponentSize = 136u;
        static constexpr const char* pName = "TalentLineComponent";
        QUOR_COMPONENT_ENUMS( QUOR_TALENT_LINE_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();

        // Saved as "TLSD": one entry per level step, in class order.
        struct SaveData
        {
            ds::DynamicArray< TalentSelection > talentLineSelection;
        };
        static_assert( sizeof( SaveData ) == 16u );

        // What a talent runs while it applies.
        struct TalentRuntime
        {
            uint32_t impactId;  // impactsystem::ImpactId; 0xFFFFFFFF: none
            EntityId spawnedEntity;  // 0xFFFF: none
            // A spawn that failed is tried again only after a wait that doubles with each failure in a row.
            uint16_t spawnFailures;
            uint32_t spawnWaitTicks;  // ticks left before the next try
        };
        static_assert( sizeof( TalentRuntime ) == 12u && offsetof( TalentRuntime, spawnedEntity ) == 4u );
        static constexpr uint32_t FirstSpawnRetryTicks = 30u;   // one second
        static constexpr uint32_t LastSpawnRetryTicks = 1800u;  // one minute
        // The talents of one level step.
        struct LevelStepRuntime
        {
            TalentRuntime* pTalents;
            uint32_t talentCount;
        };
        static_assert( sizeof( LevelStepRuntime ) == 16u );

        // What a selection action did to one component.
        enum SelectionResult : uint32_t
        {
            SelectionResult_Changed = 0u,
            SelectionResult_Unchanged = 1u,
            SelectionResult_InvalidLevel = 2u,      // the class has no step of that level
            SelectionResult_InvalidSelection = 3u,  // no talent of that index at the step (and not None)
        };

        // Every tick: marks the player for saving after a selection change, then keeps the talents that are selected
        // and reached applied and stops the others.
        static void update( TalentLineComponent* pComponent, EntitySystem* pEntities, ImpactSystem* pImpacts,
                            ImpactFinder* pFinder, EntitySpawner* pSpawner, EventSystem* pEvents );
        static void applyTalent( TalentLineComponent* pComponent, uint32_t levelStep, uint32_t talent,
                                 EntitySystem* pEntities, ImpactSystem* pImpacts, EntitySpawner* pSpawner );
        // Stores the selection at the step of the level and flags the change.
        static SelectionResult handleTalentLineSelection( TalentLineComponent* pComponent, uint8_t level,
                                                          uint8_t selection );

        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorCustomizationData;  // the player's PlayerCustomizationSelector (its class CRC)
        uint8_t socketTalentSelectionCount[ 8u ];  // the number of level steps (uint8)
        const void* pCharacterClass;                // the bound CharacterClass; null until initialize
        TalentSelection* pSelection;                 // the TalentSelection socket: one entry per level step
        LevelStepRuntime* pRuntime;                  // one entry per level step
        uint32_t runtimeCount;
        uint8_t selectionChanged;  // set by the selection action, cleared (and the player marked) by the update
        uint8_t unnamed117[ 19u ];
    };
    static_assert( sizeof( TalentLineComponent ) == TalentLineComponent::ComponentSize &&
                   offsetof( TalentLineComponent, socketTalentSelectionCount ) == 80u &&
                   offsetof( TalentLineComponent, pCharacterClass ) == 88u &&
                   offsetof( TalentLineComponent, pSelection ) == 96u &&
                   offsetof( TalentLineComponent, pRuntime ) == 104u &&
                   offsetof( TalentLineComponent, runtimeCount ) == 112u &&
                   offsetof( TalentLineComponent, selectionChanged ) == 116u );

#define QUOR_SPAWNER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                     \
    CONNECTOR( Position, 32u, Read )                                                                                   \
    CONNECTOR( Orientation, 48u, Read )                                                                                \
    CONNECTOR( WorldBlockingState, 64u, ReadWrite )                                                                    \
    SLOT( IslandLevel, 80u, Optional )                                                                                 \
    SLOT( IsSpawnedByWorldEvent, 84u, Optional )
    struct SpawnerComponent
    {
        static constexpr uint32_t TypeCrc = 0xa2e1d645u;
        static constexpr uint32_t ComponentSize = 192u;
        static constexpr const char* pName = "SpawnerComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SPAWNER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // What a spawner places: one entity of a pool at a time, again after a gameplay event once the last one
        // is gone.
        struct InitData : EntityComponent
        {
            uint32_t entityPoolId;
            bool onlySpawnInDungeonDeadEndRoom;  // read by dungeon building
            uint32_t respawnOnGameplayEvent;     // StringId; 0: never again
            bool isSaved;
        };

        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorWorldBlockingState;
        float slotIslandLevel;  // below 0: the island's level
        uint8_t slotIsSpawnedByWorldEvent[ 8u ];
        const InitData* pInitData;
        const void* pServices;  // the island's spawner services, set before a spawn
        uint8_t enabled;
        EntityId spawnedEntity;  // InvalidEntityId none
        // The spawner's SpawnerEventHandler lives here, built in place at create.
        alignas( 8 ) uint8_t handler[ 56u ];
        uint8_t unnamed176[ 16u ];
    };
    static_assert( sizeof( SpawnerComponent ) == SpawnerComponent::ComponentSize &&
                   offsetof( SpawnerComponent, pInitData ) == 96u && offsetof( SpawnerComponent, handler ) == 120u );
    static_assert( sizeof( SpawnerComponent::InitData ) == 16u &&
                   offsetof( SpawnerComponent::InitData, respawnOnGameplayEvent ) == 8u &&
                   offsetof( SpawnerComponent::InitData, isSaved ) == 12u );

#define QUOR_FLAGS_TO_BOOLS_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                              \
    COMPUTED_SOCKET( Flag00, computeFlagBit< 0u >, Read )                                                              \
    COMPUTED_SOCKET( Flag01, computeFlagBit< 1u >, Read )                                                              \
    COMPUTED_SOCKET( Flag02, computeFlagBit< 2u >, Read )                                                              \
    COMPUTED_SOCKET( Flag03, computeFlagBit< 3u >, Read )                                                              \
    COMPUTED_SOCKET( Flag04, computeFlagBit< 4u >, Read )                                                              \
    COMPUTED_SOCKET( Flag05, computeFlagBit< 5u >, Read )                                                              \
    COMPUTED_SOCKET( Flag06, computeFlagBit< 6u >, Read )                                                              \
    COMPUTED_SOCKET( Flag07, computeFlagBit< 7u >, Read )                                                              \
    COMPUTED_SOCKET( Flag08, computeFlagBit< 8u >, Read )                                                              \
    COMPUTED_SOCKET( Flag09, computeFlagBit< 9u >, Read )                                                              \
    COMPUTED_SOCKET( Flag10, computeFlagBit< 10u >, Read )                                                             \
    COMPUTED_SOCKET( Flag11, computeFlagBit< 11u >, Read )                                                             \
    COMPUTED_SOCKET( Flag12, computeFlagBit< 12u >, Read )                                                             \
    COMPUTED_SOCKET( Flag13, computeFlagBit< 13u >, Read )                                                             \
    COMPUTED_SOCKET( Flag14, computeFlagBit< 14u >, Read )                                                             \
    COMPUTED_SOCKET( Flag15, computeFlagBit< 15u >, Read )                                                             \
    CONNECTOR( FlagsInput, 32u, Read )
    struct FlagsToBoolsComponent
    {
        static constexpr uint32_t TypeCrc = 0x16f33d8fu;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "FlagsToBoolsComponent";
        QUOR_COMPONENT_ENUMS( QUOR_FLAGS_TO_BOOLS_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = 0u;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorFlagsInput;
        uint8_t unnamed48[ 16u ];
    };
    static_assert( sizeof( FlagsToBoolsComponent ) == FlagsToBoolsComponent::ComponentSize );

#define QUOR_SQR_TRIGGER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                 \
    SOCKET( Active, 48u, Read )                                                                                        \
    CONNECTOR( Position, 32u, Read )
    struct SqrTriggerComponent
    {
        static constexpr uint32_t TypeCrc = 0x74c28c8cu;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "SqrTriggerComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SQR_TRIGGER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        // The configured distance is already squared.
        struct InitData
        {
            float sqrDistance;
        };

        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint8_t socketActive[ 8u ];
        const InitData* pInitData;
    };
    static_assert( sizeof( SqrTriggerComponent ) == SqrTriggerComponent::ComponentSize );

#define QUOR_SERVER_ENVIRONMENT_REQUIREMENT_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )              \
    SOCKET( AreRequirementsMet, 48u, Read )                                                                            \
    SOCKET( FulfillerId, 56u, Read )                                                                                   \
    CONNECTOR( IsActive, 32u, Read )                                                                                   \
    SLOT( Position, 64u, Required )                                                                                    \
    SLOT( Orientation, 80u, Required )
    struct ServerEnvironmentRequirementComponent
    {
        static constexpr uint32_t TypeCrc = 0x0e041a7eu;
        static constexpr uint32_t ComponentSize = 240u;
        static constexpr const char* pName = "ServerEnvironmentRequirementComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_ENVIRONMENT_REQUIREMENT_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown;
        static uint64_t getType();

        // Cells (offsets from the entity) that must hold the item's prop or block; item 0: they must be empty.
        struct BaseEnvironmentRequirementEntry
        {
            uint32_t itemId;  // ItemId
            bool useIslandThemeUnlockOverride;
            ds::DynamicArray< const Vector3 > coordinates;
        };
        struct ServerEnvironmentRequirementEntry : BaseEnvironmentRequirementEntry
        {
        };
        struct InitData : EntityComponent
        {
            Vector3 localOffset;
            bool switchEntryConfigWhenFulfilled;
            bool clearSlotsOnFulfill;
            ds::DynamicArray< const ServerEnvironmentRequirementEntry > requirementEntries;
        };

        ComponentHeader header;
        ComponentConnector connectorIsActive;  // a byte; 0 while the requirement is switched off
        uint8_t socketAreRequirementsMet[ 1u ];
        uint8_t reserved49[ 7u ];
        EntityId socketFulfillerId;
        uint8_t reserved58[ 6u ];
        Vector3 slotPosition;
        Quaternion slotOrientation;
        const InitData* pInitData;
        // One fulfilled flag per coordinate of all entries in order, from the island's allocator.
        uint8_t* pFulfilled;
        uint32_t fulfilledCount;
        uint32_t fulfilledCapacity;
        MemoryAllocator* pFulfilledAllocator;
        Matrix43 transform;  // its translation is position + R x localOffset
        uint8_t reserved192[ 48u ];
    };
    static_assert( sizeof( ServerEnvironmentRequirementComponent ) ==
                       ServerEnvironmentRequirementComponent::ComponentSize &&
                   offsetof( ServerEnvironmentRequirementComponent, pInitData ) == 96u &&
                   offsetof( ServerEnvironmentRequirementComponent, pFulfilled ) == 104u &&
                   offsetof( ServerEnvironmentRequirementComponent, transform ) == 128u );
    static_assert( sizeof( ServerEnvironmentRequirementComponent::ServerEnvironmentRequirementEntry ) == 24u &&
                   offsetof( ServerEnvironmentRequirementComponent::BaseEnvironmentRequirementEntry, coordinates ) ==
                       8u &&
                   offsetof( ServerEnvironmentRequirementComponent::InitData, requirementEntries ) == 24u );

#define QUOR_QUEST_GIVER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                 \
    COMPUTED_SOCKET( QuestId, computeQuestGiverQuestId, Read )                                                         \
    CONNECTOR( Position, 32u, Read )
    struct QuestGiverComponent
    {
        static constexpr uint32_t TypeCrc = 0x63c51eb5u;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "QuestGiverComponent";
        QUOR_COMPONENT_ENUMS( QUOR_QUEST_GIVER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize;
        static uint64_t getType();

        struct InitData : EntityComponent
        {
            uint32_t questId;  // QuestId
            bool activateByPlayerProximity;
            float activationDistance;  // compared with a squared distance
        };

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        const InitData* pInitData;  // null: the template gives none
        const void* pQuest;         // the quest definition, found at initialize
    };
    static_assert( sizeof( QuestGiverComponent ) == QuestGiverComponent::ComponentSize &&
                   offsetof( QuestGiverComponent, pInitData ) == 48u );
    static_assert( sizeof( QuestGiverComponent::InitData ) == 12u &&
                   offsetof( QuestGiverComponent::InitData, activateByPlayerProximity ) == 4u &&
                   offsetof( QuestGiverComponent::InitData, activationDistance ) == 8u );

    class ItemRegistryAccessor;
    class ItemController;

#define QUOR_NPC_CONTROL_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                 \
    SOCKET( State, 112u, Read )                                                                                        \
    SOCKET( InteractionHandle, 120u, Read )                                                                            \
    CONNECTOR( Position, 32u, ReadWrite )                                                                              \
    CONNECTOR( Orientation, 48u, ReadWrite )                                                                           \
    CONNECTOR( Inventory, 64u, ReadWrite )                                                                             \
    CONNECTOR( Active, 80u, Read )                                                                                     \
    CONNECTOR( IsDiscovered, 96u, Read )
    struct NPCControlComponent
    {
        static constexpr uint32_t TypeCrc = 0x41270296u;
        static constexpr uint32_t ComponentSize = 264u;
        static constexpr const char* pName = "NPCControlComponent";
        QUOR_COMPONENT_ENUMS( QUOR_NPC_CONTROL_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorPosition;
        ComponentConnector connectorOrientation;
        ComponentConnector connectorInventory;
        ComponentConnector connectorActive;
        ComponentConnector connectorIsDiscovered;
        uint8_t socketState[ 8u ];              // NPCStates, 32 bits
        uint8_t socketInteractionHandle[ 8u ];  // InteractionHandle, 16 bits; 0xFC00 and above: none

        // One item the shop keeps in the slot of its position.
        struct ShopSlots
        {
            uint32_t itemId;  // ItemId
            bool unlimitedSupply;
            uint16_t stackSize;
        };
        struct RelocationInfo
        {
            bool canRelocate;
            uint32_t itemId;  // ItemId, handed to the player who asks the character to move
        };
        // The radii are compared with squared distances as they are: 12 notices a player about 3.46 away.
        struct InitData : EntityComponent
        {
            ds::DynamicArray< uint32_t > questChain;  // QuestIds, offered in this order
            ds::DynamicArray< const ShopSlots > shopItems;
            RelocationInfo relocationInfo;
            bool showInMapInfo;
            float noticeInRadius;
            float noticeOutRadius;
            float offerInRadius;
            float offerOutRadius;  // not used by the server
            float beamOutDestroyTime;  // seconds
        };

        // The shop's backpack after the configured shop slots: each configured item in its slot (a limited one only
        // until the shop was first stocked, an unlimited one topped up to its stack size within the item's maximum),
        // every further slot emptied; the shop counts as stocked afterwards. Built with the gameplay components.
        static void refreshShopSlots( NPCControlComponent* pNpc, const ItemRegistryAccessor* pItems,
                                      ItemController* pItemController );

        const InitData* pInitData;    // null: the template gives none
        uint16_t interactingPlayer;   // InvalidEntityId none
        uint8_t hasReceivedAnswer;
        uint8_t relocating;
        uint8_t relocationItemGiven;
        uint8_t questGiverServed;
        uint8_t shopStocked;          // saved as "nu"
        uint8_t unused143;
        uint32_t relocationStartTick;
        uint32_t unused148;
        uint8_t receivedAnswer[ 24u ];  // the GameplayEventData of the player's answer
        void* pQuestHandler;            // the island's, set every tick
        alignas( 8 ) uint8_t handler[ 80u ];  // the character's event handler, made at create
    };
    static_assert( sizeof( NPCControlComponent ) == NPCControlComponent::ComponentSize &&
                   offsetof( NPCControlComponent, socketState ) == 112u &&
                   offsetof( NPCControlComponent, socketInteractionHandle ) == 120u &&
                   offsetof( NPCControlComponent, pInitData ) == 128u &&
                   offsetof( NPCControlComponent, relocationStartTick ) == 144u &&
                   offsetof( NPCControlComponent, receivedAnswer ) == 152u &&
                   offsetof( NPCControlComponent, handler ) == 184u );
    static_assert( sizeof( NPCControlComponent::ShopSlots ) == 8u &&
                   offsetof( NPCControlComponent::ShopSlots, unlimitedSupply ) == 4u &&
                   offsetof( NPCControlComponent::ShopSlots, stackSize ) == 6u );
    static_assert( sizeof( NPCControlComponent::InitData ) == 64u &&
                   offsetof( NPCControlComponent::InitData, shopItems ) == 16u &&
                   offsetof( NPCControlComponent::InitData, relocationInfo ) == 32u &&
                   offsetof( NPCControlComponent::InitData, showInMapInfo ) == 40u &&
                   offsetof( NPCControlComponent::InitData, noticeInRadius ) == 44u &&
                   offsetof( NPCControlComponent::InitData, beamOutDestroyTime ) == 60u );

#define QUOR_SERVER_PACIFY_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                               \
    SOCKET( IsActivating, 48u, Read )                                                                                  \
    SOCKET( IsActivated, 56u, Read )                                                                                   \
    CONNECTOR( Activate, 32u, Read )                                                                                   \
    SLOT( Position, 64u, Required )                                                                                    \
    SLOT( Orientation, 80u, Required )
    struct ServerPacifyComponent
    {
        static constexpr uint32_t TypeCrc = 0x1b92a7eeu;
        static constexpr uint32_t ComponentSize = 224u;
        static constexpr const char* pName = "ServerPacifyComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_PACIFY_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();

        struct InitData : EntityComponent
        {
            float activationTime;  // seconds
            float shieldRadius;    // half the side of the box in which enemy spawners keep still
        };
        static constexpr uint64_t MinedEventHandlerSize = 32u;

        ComponentHeader header;
        ComponentConnector connectorActivate;  // a byte; true when 1
        uint8_t socketIsActivating[ 1u ];
        uint8_t reserved49[ 3u ];
        float activationTimer;  // seconds
        uint8_t socketIsActivated[ 1u ];
        uint8_t reserved57[ 7u ];
        Vector3 slotPosition;
        Quaternion slotOrientation;
        const InitData* pInitData;
        uint8_t reserved104[ 8u ];
        Matrix43 transform;
        // The "PacifyMinedEventHandler" that refers back to the component (built in create), and the event system
        // it is bound to (null while unbound).
        alignas( 8 ) uint8_t minedEventHandler[ MinedEventHandlerSize ];
        EventSystem* pBoundEventSystem;
        uint8_t reserved216[ 8u ];
    };
    static_assert( sizeof( ServerPacifyComponent ) == ServerPacifyComponent::ComponentSize &&
                   offsetof( ServerPacifyComponent, activationTimer ) == 52u &&
                   offsetof( ServerPacifyComponent, pInitData ) == 96u &&
                   offsetof( ServerPacifyComponent, transform ) == 112u &&
                   offsetof( ServerPacifyComponent, minedEventHandler ) == 176u &&
                   offsetof( ServerPacifyComponent, pBoundEventSystem ) == 208u );

#define QUOR_SERVER_QUEST_TRIGGER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                        \
    SOCKET( Triggered, 32u, Read )
    struct ServerQuestTriggerComponent
    {
        static constexpr uint32_t TypeCrc = 0x03767e61u;
        static constexpr uint32_t ComponentSize = 48u;
        static constexpr const char* pName = "ServerQuestTriggerComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_QUEST_TRIGGER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        struct InitData
        {
            uint32_t quest;             // QuestId
            uint32_t triggeredByState;  // QuestState
        };

        ComponentHeader header;
        uint8_t socketTriggered[ 8u ];
        const InitData* pInitData;
    };
    static_assert( sizeof( ServerQuestTriggerComponent ) == ServerQuestTriggerComponent::ComponentSize );

#define QUOR_QUEST_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )
    struct QuestComponent
    {
        static constexpr uint32_t TypeCrc = 0x17898df5u;
        static constexpr uint32_t ComponentSize = 32u;
        static constexpr const char* pName = "QuestComponent";
        QUOR_COMPONENT_ENUMS( QUOR_QUEST_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Save | ServerComponentCallback_Load;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
    };
    static_assert( sizeof( QuestComponent ) == QuestComponent::ComponentSize );

#define QUOR_PLAYER_INVENTORY_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                            \
    CONNECTOR( Inventory, 32u, ReadWrite )
    struct PlayerInventoryComponent
    {
        static constexpr uint32_t TypeCrc = 0x86ad9e79u;
        static constexpr uint32_t ComponentSize = 128u;
        static constexpr const char* pName = "PlayerInventoryComponent";
        QUOR_COMPONENT_ENUMS( QUOR_PLAYER_INVENTORY_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Initialize |
                                              ServerComponentCallback_Shutdown | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorInventory;
        uint8_t ownState[ 80u ];  // the gameplay component's own state
    };
    static_assert( sizeof( PlayerInventoryComponent ) == PlayerInventoryComponent::ComponentSize );

#define QUOR_SERVER_GIFTING_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                              \
    CONNECTOR( Inventory, 32u, ReadWrite )                                                                             \
    CONNECTOR( InteractionHandle, 48u, Read )
    struct ServerGiftingComponent
    {
        static constexpr uint32_t TypeCrc = 0x3ffbc7f5u;
        static constexpr uint32_t ComponentSize = 104u;
        static constexpr const char* pName = "ServerGiftingComponent";
        QUOR_COMPONENT_ENUMS( QUOR_SERVER_GIFTING_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create;
        static uint64_t getType();

        // The instance as far as the tables reach: the members behind the sockets, connectors and creation
        // parameters at their places; the rest belongs to the gameplay component.
        ComponentHeader header;
        ComponentConnector connectorInventory;          // the inventory whose first slot receives the gift
        ComponentConnector connectorInteractionHandle;  // the entity's interaction
        EntityId giftedPlayer;                          // the player the gift was put out for; InvalidEntityId none
        uint16_t itemIndexPutIn;                        // the item index put into the slot; 0xFFFF none
        Guid giftIdPutOut;                              // empty: none put out
        Guid currentGiftId;
        uint8_t unnamed100[ 4u ];
    };
    static_assert( sizeof( ServerGiftingComponent ) == ServerGiftingComponent::ComponentSize &&
                   offsetof( ServerGiftingComponent, giftedPlayer ) == 64u &&
                   offsetof( ServerGiftingComponent, giftIdPutOut ) == 68u &&
                   offsetof( ServerGiftingComponent, currentGiftId ) == 84u );

#define QUOR_DISCOVER_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                    \
    SOCKET( IsDiscovered, 48u, Read )                                                                                  \
    CONNECTOR( Position, 32u, Read )
    struct DiscoverComponent
    {
        static constexpr uint32_t TypeCrc = 0x0867abccu;
        static constexpr uint32_t ComponentSize = 64u;
        static constexpr const char* pName = "DiscoverComponent";
        QUOR_COMPONENT_ENUMS( QUOR_DISCOVER_COMPONENT_MEMBERS )
        static constexpr uint32_t Callbacks = ServerComponentCallback_Create | ServerComponentCallback_Save |
                                              ServerComponentCallback_Load;
        static uint64_t getType();

        struct InitData : EntityComponent
        {
            bool autodiscover;  // discovered from the start
        };

        ComponentHeader header;
        ComponentConnector connectorPosition;
        uint8_t socketIsDiscovered[ 1u ];
        uint8_t reserved49[ 7u ];
        const InitData* pInitData;
    };
    static_assert( sizeof( DiscoverComponent ) == DiscoverComponent::ComponentSize &&
                   offsetof( DiscoverComponent, pInitData ) == 56u );

    // Every server type, one row each in registration order from FirstServerComponentTypeIndex on: each table of a
    // type follows from its row, so that a new type is its record above and one row here. The columns:
    //   Type            the record: registered name, key, size, the callbacks it registers, its configuration
    //   MEMBERS         its sockets, connectors and creation-parameter slots (component_member_list.h)
    //   step, update    the step of the island tick that runs its per-tick work (ComponentTickStep_<step>) and the
    //                   function it runs; None and nullptr: no per-tick work
    //   create .. load  the callbacks its gameplay component provides; nullptr keeps the do-nothing one for a
    //                   callback the record registers
    // This module reads the first two columns (its registration tables); the others name the gameplay components'
    // steps and functions and are read where those are known (gameplay_components, component_catalogue.cpp).
#define QUOR_SERVER_COMPONENT_TYPES( TYPE )                                                                            \
    TYPE( ServerPlayerControlComponent, QUOR_SERVER_PLAYER_CONTROL_COMPONENT_MEMBERS, None, nullptr,                   \
          createPlayerControlComponent, initializePlayerControlComponent, shutdownPlayerControlComponent,              \
          savePlayerControlComponent, loadPlayerControlComponent )                                                     \
    TYPE( ServerInventorySpawnerComponent, QUOR_SERVER_INVENTORY_SPAWNER_COMPONENT_MEMBERS, InventorySpawner,          \
          updateInventorySpawnerComponents, createInventorySpawnerComponent, initializeInventorySpawnerComponent,      \
          shutdownInventorySpawnerComponent, nullptr, nullptr )                                                        \
    TYPE( EnemyServerControlComponent, QUOR_ENEMY_SERVER_CONTROL_COMPONENT_MEMBERS, EnemyServerControl,                \
          updateEnemyServerControlStep, createEnemyServerControlComponent, initializeEnemyServerControlComponent,      \
          shutdownEnemyServerControlComponent, nullptr, nullptr )                                                      \
    TYPE( ImpactComponent, QUOR_IMPACT_COMPONENT_MEMBERS, CollisionEventsAndImpacts, updateImpactComponents,           \
          createImpactComponent, initializeImpactComponent, shutdownImpactComponent, saveImpactComponent,              \
          loadImpactComponent )                                                                                        \
    TYPE( HistoryBufferComponent, QUOR_HISTORY_BUFFER_COMPONENT_MEMBERS, HistoryBuffer, updateHistoryBufferComponents, \
          nullptr, initializeHistoryBufferComponent, shutdownHistoryBufferComponent, nullptr, nullptr )                \
    TYPE( WorldBlockingComponent, QUOR_WORLD_BLOCKING_COMPONENT_MEMBERS, WorldBlocking, updateWorldBlockingComponents, \
          createWorldBlockingComponent, initializeWorldBlockingComponent, shutdownWorldBlockingComponent,              \
          saveWorldBlockingComponent, loadWorldBlockingComponent )                                                     \
    TYPE( ServerInventoryComponent, QUOR_SERVER_INVENTORY_COMPONENT_MEMBERS, None, nullptr, createInventoryComponent,  \
          initializeInventoryComponent, shutdownInventoryComponent, saveInventoryComponent, loadInventoryComponent )   \
    TYPE( ServerLootDropComponent, QUOR_SERVER_LOOT_DROP_COMPONENT_MEMBERS, LootDrop, updateLootDropComponents,        \
          createLootDropComponent, initializeLootDropComponent, nullptr, saveLootDropComponent,                        \
          loadLootDropComponent )                                                                                      \
    TYPE( ServerInteractionComponent, QUOR_SERVER_INTERACTION_COMPONENT_MEMBERS, Interaction,                          \
          updateInteractionComponents, createInteractionComponent, nullptr, shutdownInteractionComponent,              \
          saveInteractionComponent, loadInteractionComponent )                                                         \
    TYPE( ServerLootEntityComponent, QUOR_SERVER_LOOT_ENTITY_COMPONENT_MEMBERS, LootEntity,                            \
          updateLootEntityComponents, createLootEntityComponent, initializeLootEntityComponent, nullptr, nullptr,      \
          nullptr )                                                                                                    \
    TYPE( ServerNotComponent, QUOR_SERVER_NOT_COMPONENT_MEMBERS, None, nullptr, nullptr, nullptr, nullptr, nullptr,    \
          nullptr )                                                                                                    \
    TYPE( ServerAndComponent, QUOR_SERVER_AND_COMPONENT_MEMBERS, None, nullptr, nullptr, nullptr, nullptr, nullptr,    \
          nullptr )                                                                                                    \
    TYPE( ServerOrComponent, QUOR_SERVER_OR_COMPONENT_MEMBERS, None, nullptr, nullptr, nullptr, nullptr, nullptr,      \
          nullptr )                                                                                                    \
    TYPE( ServerIsValueComponent, QUOR_SERVER_IS_VALUE_COMPONENT_MEMBERS, None, nullptr, keepIsValueConfig, nullptr,   \
          nullptr, nullptr, nullptr )                                                                                  \
    TYPE( ServerMapCRCComponent, QUOR_SERVER_MAP_CRC_COMPONENT_MEMBERS, None, nullptr, keepMapCrcConfig, nullptr,      \
          nullptr, nullptr, nullptr )                                                                                  \
    TYPE( ServerCraftingComponent, QUOR_SERVER_CRAFTING_COMPONENT_MEMBERS, Crafting, updateCraftingComponents,         \
          createCraftingComponent, nullptr, nullptr, saveCraftingComponent, loadCraftingComponent )                    \
    TYPE( ServerUnlockIslandComponent, QUOR_SERVER_UNLOCK_ISLAND_COMPONENT_MEMBERS, None, nullptr, nullptr,            \
          initializeUnlockIslandComponent, nullptr, nullptr, nullptr )                                                 \
    TYPE( ServerSwitchIslandComponent, QUOR_SERVER_SWITCH_ISLAND_COMPONENT_MEMBERS, SwitchIsland,                      \
          updateSwitchIslandComponents, createSwitchIslandComponent, initializeSwitchIslandComponent, nullptr,         \
          nullptr, nullptr )                                                                                           \
    TYPE( ServerReplaceByVoxelsComponent, QUOR_SERVER_REPLACE_BY_VOXELS_COMPONENT_MEMBERS, None, nullptr,              \
          createReplaceByVoxelsComponent, nullptr, nullptr, nullptr, nullptr )                                         \
    TYPE( ServerPortalComponent, QUOR_SERVER_PORTAL_COMPONENT_MEMBERS, Portal, updatePortalComponents,                 \
          createPortalComponent, initializePortalComponent, nullptr, nullptr, nullptr )                                \
    TYPE( ServerGrowComponent, QUOR_SERVER_GROW_COMPONENT_MEMBERS, Grow, updateGrowComponents, createGrowComponent,    \
          initializeGrowComponent, nullptr, saveGrowComponent, loadGrowComponent )                                     \
    TYPE( ServerFluidSourceComponent, QUOR_SERVER_FLUID_SOURCE_COMPONENT_MEMBERS, FluidSource,                         \
          updateFluidSourceComponents, createFluidSourceComponent, initializeFluidSourceComponent, nullptr, nullptr,   \
          nullptr )                                                                                                    \
    TYPE( ServerIslandMetaDataComponent, QUOR_SERVER_ISLAND_META_DATA_COMPONENT_MEMBERS, IslandMetaData,               \
          updateIslandMetaDataComponents, keepIslandMetaDataConfig, nullptr, nullptr, nullptr, nullptr )               \
    TYPE( ServerEventSpawnerComponent, QUOR_SERVER_EVENT_SPAWNER_COMPONENT_MEMBERS, None, nullptr,                     \
          createEventSpawnerComponent, nullptr, shutdownEventSpawnerComponent, nullptr, nullptr )                      \
    TYPE( BasicBTHostComponent, QUOR_BASIC_BT_HOST_COMPONENT_MEMBERS, BehaviourTreeHost, updateBTHostComponents,       \
          createBTHostComponent, initializeBTHostComponent, shutdownBTHostComponent, saveBTHostComponent,              \
          loadBTHostComponent )                                                                                        \
    TYPE( ProjectileComponent, QUOR_PROJECTILE_COMPONENT_MEMBERS, Projectile, updateProjectileComponents,              \
          createProjectileComponent, initializeProjectileComponent, nullptr, nullptr, nullptr )                        \
    TYPE( ServerMarkerComponent, QUOR_SERVER_MARKER_COMPONENT_MEMBERS, None, nullptr, keepMarkerConfig, nullptr,      \
          nullptr, nullptr, nullptr )                                                                                  \
    TYPE( ServerMiningComponent, QUOR_SERVER_MINING_COMPONENT_MEMBERS, Mining, updateMiningComponents,                 \
          createMiningComponent, initializeMiningComponent, shutdownMiningComponent, nullptr, nullptr )                \
    TYPE( ServerLandingPadComponent, QUOR_SERVER_LANDING_PAD_COMPONENT_MEMBERS, LandingPad,                            \
          updateLandingPadComponents, createLandingPadComponent, initializeLandingPadComponent, nullptr,               \
          saveLandingPadComponent, loadLandingPadComponent )                                                           \
    TYPE( ServerForestComponent, QUOR_SERVER_FOREST_COMPONENT_MEMBERS, None, nullptr, nullptr,                         \
          initializeForestComponent, shutdownForestComponent, nullptr, nullptr )                                       \
    TYPE( LifeTimeComponent, QUOR_LIFE_TIME_COMPONENT_MEMBERS, LifeTime, updateLifeTimeComponents,                     \
          createLifeTimeComponent, nullptr, nullptr, nullptr, nullptr )                                                \
    TYPE( TalentLineComponent, QUOR_TALENT_LINE_COMPONENT_MEMBERS, TalentLine, updateTalentLineComponents,             \
          createTalentLineComponent, initializeTalentLineComponent, shutdownTalentLineComponent,                       \
          saveTalentLineComponent, loadTalentLineComponent )                                                           \
    TYPE( SpawnerComponent, QUOR_SPAWNER_COMPONENT_MEMBERS, None, nullptr, createSpawnerComponent,                     \
          initializeSpawnerComponent, shutdownSpawnerComponent, nullptr, nullptr )                                     \
    TYPE( FlagsToBoolsComponent, QUOR_FLAGS_TO_BOOLS_COMPONENT_MEMBERS, None, nullptr, nullptr, nullptr, nullptr,      \
          nullptr, nullptr )                                                                                           \
    TYPE( SqrTriggerComponent, QUOR_SQR_TRIGGER_COMPONENT_MEMBERS, SqrTrigger, updateSqrTriggerComponents,             \
          keepSqrTriggerConfig, nullptr, nullptr, nullptr, nullptr )                                                   \
    TYPE( ServerEnvironmentRequirementComponent, QUOR_SERVER_ENVIRONMENT_REQUIREMENT_COMPONENT_MEMBERS,                \
          EnvironmentRequirement, updateEnvironmentRequirementComponents, createEnvironmentRequirementComponent,       \
          initializeEnvironmentRequirementComponent, shutdownEnvironmentRequirementComponent, nullptr, nullptr )       \
    TYPE( QuestGiverComponent, QUOR_QUEST_GIVER_COMPONENT_MEMBERS, QuestGiver, updateQuestGiverComponents,             \
          createQuestGiverComponent, initializeQuestGiverComponent, nullptr, nullptr, nullptr )                        \
    TYPE( NPCControlComponent, QUOR_NPC_CONTROL_COMPONENT_MEMBERS, NpcControl, updateNpcControlComponents,             \
          createNpcControlComponent, initializeNpcControlComponent, shutdownNpcControlComponent,                       \
          saveNpcControlComponent, loadNpcControlComponent )                                                           \
    TYPE( ServerPacifyComponent, QUOR_SERVER_PACIFY_COMPONENT_MEMBERS, Pacify, updatePacifyComponents,                 \
          createPacifyComponent, initializePacifyComponent, shutdownPacifyComponent, savePacifyComponent,              \
          loadPacifyComponent )                                                                                        \
    TYPE( ServerQuestTriggerComponent, QUOR_SERVER_QUEST_TRIGGER_COMPONENT_MEMBERS, QuestTrigger,                      \
          updateQuestTriggerComponents, keepQuestTriggerConfig, nullptr, nullptr, nullptr, nullptr )                   \
    TYPE( QuestComponent, QUOR_QUEST_COMPONENT_MEMBERS, None, nullptr, nullptr, nullptr, nullptr, saveQuestComponent,  \
          loadQuestComponent )                                                                                         \
    TYPE( PlayerInventoryComponent, QUOR_PLAYER_INVENTORY_COMPONENT_MEMBERS, PlayerInventory,                          \
          updatePlayerInventoryComponents, createPlayerInventoryComponent, initializePlayerInventoryComponent,         \
          shutdownPlayerInventoryComponent, savePlayerInventoryComponent, loadPlayerInventoryComponent )               \
    TYPE( ServerGiftingComponent, QUOR_SERVER_GIFTING_COMPONENT_MEMBERS, Gifting, updateGiftingComponents,             \
          createGiftingComponent, nullptr, nullptr, nullptr, nullptr )                                                 \
    TYPE( DiscoverComponent, QUOR_DISCOVER_COMPONENT_MEMBERS, Discover, updateDiscoverComponents,                      \
          createDiscoverComponent, nullptr, nullptr, saveDiscoverComponent, loadDiscoverComponent )

#define QUOR_SERVER_COMPONENT_COUNT_ONE( ... ) +1u
    constexpr uint32_t ServerComponentTypeCount = 0u QUOR_SERVER_COMPONENT_TYPES( QUOR_SERVER_COMPONENT_COUNT_ONE );
#undef QUOR_SERVER_COMPONENT_COUNT_ONE
    constexpr uint32_t FirstServerComponentTypeIndex = 7u;

    // The callbacks of one type as its component provides them; a callback left null keeps the do-nothing one of a
    // type whose component is not built yet. Only the callbacks the type's Callbacks name are registered.
    struct ServerComponentCallbacks
    {
        ComponentCreateFunction create;
        ComponentInitializeFunction initialize;
        ComponentShutdownFunction shutdown;
        ComponentSaveFunction save;
        ComponentLoadFunction load;
    };

    // Registers the types in their order, with the callbacks of pCallbacks (ServerComponentTypeCount entries in
    // registration order, or none); answers false when one did not get the index its place gives it.
    bool registerServerComponentTypes( ComponentTypeRegistry* pRegistry,
                                       const ServerComponentCallbacks* pCallbacks = nullptr );

    // The registered name and key of each server type, in registration order (ServerComponentTypeCount entries).
    struct ServerComponentTypeInfo
    {
        const char* pName;
        uint32_t typeCrc;
        uint32_t componentSize;
    };
    const ServerComponentTypeInfo* getServerComponentTypeInfos();
}
