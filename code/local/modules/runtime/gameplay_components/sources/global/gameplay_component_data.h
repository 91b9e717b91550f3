#pragma once

// The members of gameplay components that the island's providers, accessors and impact finder read, at their places
// inside the bytes the registered layouts leave unnamed. The gameplay components own and write them; this is the
// one place that says where each lives, so that readers and writers cannot drift apart.

#include "character/sources/global/character_document.h"
#include "component_core/sources/global/component_member.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/crafting_ingredients.h"
#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/player_actions.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/server_component_types.h"
#include "gameplay_components/sources/global/island_component_types.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quor
{
    struct ServerPlayerControlData
    {
        static constexpr uint32_t SlotIndexCount = 16u;
        static constexpr uint32_t EquipmentSlotCount = 8u;
        static constexpr uint32_t RecipeKnowledgeSize = RecipeKnowledgeBlock::KnowledgeSize;

        uint32_t credits;
        EntityId playerEntityId;
        uint8_t level;  // the setup's level, as the providers read it
        uint8_t stateByte;
        uint32_t playerClass;  // the setup's class, as the providers read it
        float floatValue;
        uint32_t currentTick;
        uint32_t stoppedMovingTick;
        uint32_t markTick;
        uint32_t movedTick;
        Quaternion viewOrientation;
        uint16_t slotIndices[ SlotIndexCount ];
        impactsystem::ImpactId equipmentImpactIds[ EquipmentSlotCount ];
        RecipeKnowledgeBlock recipes;
        PlayerControlActionState actions;
        // The player's simulation: its position, facing, actions, the copy of the last received actions with their
        // versions, and what movement keeps between ticks. It starts from the entity's transform at initialize.
        PlayerSimulationState simulation;
        BTRunningList runningList;  // of the player's behaviour tree

        const ServerPlayerControlComponent::InitData* pConfig;  // null: the template gives none
        CharacterSetup setup;
        Vector3 lastPosition;
        float previousFluidLevel;
        EquipmentController equipment;
        uint32_t attackReadyTimeIndex = 0u;  // no attack starts before this tick
        CombatEventHandler combatEvents;  // the hits on the player, until its tree empties them
        RecipeEventHandler recipeEvents;
    };

    // The configuration is the template's; the level table is chosen at initialize by the island level the entity
    // was created with. The dropped flag is the DroppedLoot socket.
    struct ServerLootDropData
    {
        const ServerLootDropComponent::InitData* pConfig;  // null: the template gives none
        uint32_t templateCrc;                             // of the component's entity
        uint32_t levelTableCrc;                           // 0: none
    };

    // LocaTextComponent (the localised texts) is one of the island's own component types.

    // Where each lives inside its component: behind the record's named members, at the first place its alignment
    // allows; the pins below keep the layouts that the island's readers and the saves were written with.
    constexpr uint64_t PlayerControlDataOffset = getComponentStateOffset(
        offsetof( ServerPlayerControlComponent, ownState ), alignof( ServerPlayerControlData ) );
    constexpr uint64_t LootDropDataOffset =
        getComponentStateOffset( offsetof( ServerLootDropComponent, ownState ), alignof( ServerLootDropData ) );
    constexpr uint64_t EnvironmentRequirementConfigOffset = offsetof( ServerEnvironmentRequirementComponent, pInitData );
    constexpr uint64_t InventoryOffset = ServerInventoryComponent::InventoryMemberOffset;
    // The inventory component's own state in the bytes its SpawnerId slot's value leaves free.
    constexpr uint64_t InventoryLoadedOffset =  // uint8: the inventory was read from a save
        QUOR_COMPONENT_SLOT_VALUE_END( ServerInventoryComponent, SpawnerId );
    constexpr uint64_t InventoryLayoutRefusedOffset =  // uint8: the configuration gives no valid layout
        InventoryLoadedOffset + sizeof( uint8_t );
    constexpr uint64_t InventoryDefaultTableOffset =  // uint32: the drop table that fills it the first time
        getComponentStateOffset( InventoryLayoutRefusedOffset + sizeof( uint8_t ), alignof( uint32_t ) );
    // The mining component's miner (an EntityId) opens its own state; its impact id follows.
    constexpr uint64_t MiningImpactIdOffset = getComponentStateOffset(
        offsetof( ServerMiningComponent, ownState ) + sizeof( EntityId ), alignof( impactsystem::ImpactId ) );
    // The impact component's own members, from the bytes its ItemIndex slot's value leaves free; its configuration
    // lies at ImpactComponentConfigOffset, where the island's providers read it.
    struct ImpactComponentState
    {
        uint32_t gameplaySettings;                 // SessionGameplaySettingsMask bits at initialize
        uint32_t lastPlayerCount;                  // of the last scaling; 0 at creation
        const ImpactComponent::InitData* pConfig;  // null: the template gives none
        float* pAttributeValues;                   // the AttributeValues array, or null
        IslandComponentContext* pIsland;           // the island the component initialized with
        ImpactComponent::AttributeValuesAccessor attributeValuesAccessor;
    };
    constexpr uint64_t ImpactComponentStateOffset = getComponentStateOffset(
        QUOR_COMPONENT_SLOT_VALUE_END( ImpactComponent, ItemIndex ), alignof( ImpactComponentState ) );
    constexpr uint64_t ImpactComponentConfigOffset =
        ImpactComponentStateOffset + offsetof( ImpactComponentState, pConfig );

    static_assert( PlayerControlDataOffset == 176u && PlayerControlDataOffset + sizeof( ServerPlayerControlData ) <=
                                                          sizeof( ServerPlayerControlComponent ) );
    static_assert( ServerPlayerControlComponent::SocketFieldAccessorOffset +
                       sizeof( ServerPlayerControlComponent::SocketFieldAccessor ) <=
                   PlayerControlDataOffset );
    static_assert( LootDropDataOffset == 112u &&
                   LootDropDataOffset + sizeof( ServerLootDropData ) <= sizeof( ServerLootDropComponent ) );
    static_assert( InventoryLoadedOffset == 42u && InventoryLayoutRefusedOffset == 43u &&
                   InventoryDefaultTableOffset == 44u &&
                   InventoryDefaultTableOffset + sizeof( uint32_t ) <=
                       offsetof( ServerInventoryComponent, inventory ) );
    static_assert( InventoryOffset == offsetof( ServerInventoryComponent, inventory ) &&
                   InventoryOffset + sizeof( Inventory ) <= sizeof( ServerInventoryComponent ) );
    static_assert( MiningImpactIdOffset == 68u &&
                   MiningImpactIdOffset + sizeof( impactsystem::ImpactId ) <= sizeof( ServerMiningComponent ) );
    static_assert( ImpactComponentStateOffset == 56u && ImpactComponentConfigOffset == 64u &&
                   ImpactComponentStateOffset + offsetof( ImpactComponentState, attributeValuesAccessor ) ==
                       ImpactComponent::AttributeValuesAccessorOffset &&
                   ImpactComponentStateOffset + sizeof( ImpactComponentState ) <= sizeof( ImpactComponent ) );

}  // namespace quor
