#pragma once

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

// The payloads of the island's events: plain structs, each naming its type by the signature CRC that the event
// header carries. The event system moves them without reading them; what they mean belongs to their posters and
// handlers.
//
// Members whose types belong to the item, collision, combat, loot and quest code hold those types' 32-bit (or
// 16-bit) values until that code provides them; the comment names the type.

namespace quor
{
    class EventSystem;

    // Value records of the item and collision code, at their layouts.
    struct ItemIndex
    {
        uint16_t value;  // bit 15 marks an entity item
    };
    struct ItemStack
    {
        ItemIndex itemIndex;
        uint16_t stackSizeOrPideId;
    };
    static_assert( sizeof( ItemStack ) == 4u && offsetof( ItemStack, stackSizeOrPideId ) == 2u );

    struct ColliderFlagData
    {
        uint32_t isA;
        uint32_t checkAgainst;
    };
    struct ColliderInfo
    {
        uint32_t id;  // the owner entity id widened, 0xFFFF for a collider without owner
        ColliderFlagData flags;
    };
    static_assert( sizeof( ColliderInfo ) == 12u && offsetof( ColliderInfo, flags ) == 4u );

    struct BaseEventData
    {
    };
    struct BaseEntityEvent
    {
        EntityId entityId;
    };
    struct EffectEventData
    {
        EntityId sourceId;
        EntityId targetId;
        float hitStrength = 0.0f;
        uint32_t damageSchoolCRC;
        Vector3 targetPosition;
    };

    struct ContactEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x00008e19u;
        Vector3 contactPoint;
        Vector3 contactNormal;
        ColliderInfo colliderInfoA;
        ColliderInfo colliderInfoB;
        Vector3 colliderPositionA;
        Vector3 colliderPositionB;
    };
    static_assert( sizeof( ContactEventData ) == 96u && offsetof( ContactEventData, colliderInfoA ) == 32u &&
                   offsetof( ContactEventData, colliderInfoB ) == 44u &&
                   offsetof( ContactEventData, colliderPositionA ) == 64u &&
                   offsetof( ContactEventData, colliderPositionB ) == 80u );

    struct CreditsChangedEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xb4d28388u;
        EntityId playerEntityId;
        uint32_t change;
        bool isPositiv;
    };

    struct DayTimeEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xb2b18b60u;
        float dayTime;
        float dayTimeLerpDuration;
    };

    struct DestroyEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0xd8f0a149u;
        bool dropLoot;
    };

    struct EarnCreditsEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x8d7d9a7du;
        EntityId entityId;
        uint32_t credits;
    };

    struct EquipmentEquippedEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0x756b8c61u;
        uint32_t equipmentSlotType;  // EquipmentSlotType
        uint32_t itemId;             // ItemId
    };

    struct EquipmentUnequippedEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0xbb708493u;
        uint32_t equipmentSlotType;  // EquipmentSlotType
        uint32_t itemId;             // ItemId
    };

    // A named happening of the island (a quest step, a boss engaged, a player arriving).
    struct GameplayEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xfa242b45u;
        uint32_t type;    // the StringId of the gameplay event's name
        uint32_t zOrder;  // voxel index, 0xFFFFFFFF none
        uint32_t sourceEntityTemplateCRC;
        uint32_t targetEntityTemplateCRC;
        uint16_t sourceEntityId;
        uint16_t targetEntityId;
        uint8_t voxelType;
    };
    static_assert( sizeof( GameplayEventData ) == 24u && offsetof( GameplayEventData, sourceEntityId ) == 16u &&
                   offsetof( GameplayEventData, targetEntityId ) == 18u &&
                   offsetof( GameplayEventData, voxelType ) == 20u );

    struct HitEffectEventData : EffectEventData
    {
        static constexpr uint32_t SignatureCrc = 0xb718f28cu;
        Quaternion impactOwnerOrientation;
        EntityId impactOriginalSpawnerEntityId;
        uint32_t sourceItemId;  // ItemId
        float damage;
        uint8_t hitEffectEventFlags;
        float pushbackValue;
        Vector3 sourcePosition;
        Vector3 contactPosition;
        Vector3 uiPosition;
        EntityId attackImpactTargetId;
        uint32_t damageEffectiveness;   // DamageEffectiveness
        uint32_t elementEffectiveness;  // ElementEffectiveness
        uint32_t zOrder;
        uint32_t zOrderAdjacent;
        float backstabModifier;
        float damagePercentage;
    };

    struct HitEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x5b8f14b1u;
        EntityId sourceId;
        EntityId targetId;
        Vector3 sourcePosition;
        Vector3 targetPosition;
        Vector3 contactPosition;
        uint32_t fxCategory;  // FXCategory
    };

    struct InventorySlotChangedEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xe317205fu;
        EntityId sourceId;
        uint16_t inventorySlotIndex;
    };

    // Feedback on an item use for the client of the player who used it (an invalid placement, a failed use).
    struct ItemUseFeedbackEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xf668feacu;
        uint32_t type;
        uint16_t inventorySlotIndex;
        uint16_t sourceEntityId;
    };
    static_assert( sizeof( ItemUseFeedbackEventData ) == 8u );

    struct LearnRecipeEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x6fc03cf0u;
        EntityId studentId;
        uint32_t recipeId;  // RecipeId
    };

    struct LockFocusTargetEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x393c9125u;
        EntityId playerEntityId;
        EntityId focusTargetId;
    };

    struct LootDropItemStackEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x810951f4u;
        uint32_t dropStyle;  // LootDropStyle
        Vector3 position;
        Quaternion lootSourceOrientation;
        ItemStack itemStack;
        EntityId droppingEntityId;
    };

    constexpr uint32_t LootDropItemStackCapacity = 69u;

    struct LootDropItemStacksEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xd5623ff7u;
        uint32_t dropStyle;  // LootDropStyle
        Vector3 position;
        Quaternion lootSourceOrientation;
        ItemStack itemStacks[ LootDropItemStackCapacity ];
    };

    struct LootDropTableEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x8b9e0bbbu;
        uint32_t dropStyle;                // LootDropStyle
        uint32_t sourceEntityTemplateCRC;  // TemplateCRC
        Vector3 position;
        Quaternion lootSourceOrientation;
        uint32_t dropTableCrc;
        float dropTimeDelay;
        float dropAngleYRelativeRotation;
        float dropAngleYDiversion;
        bool isDropTableReplaceableAndExtendable;
    };

    struct MarkAsDirtyForSaveEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0xe0c6e0c6u;
    };

    struct MiningEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0x46aa2316u;
        EntityId tempMiningEntityId;
        EntityId minedEntityId;
        uint32_t minedEntityTemplateCRC;  // TemplateCRC
        uint32_t zOrder;
        uint32_t result;  // MiningResult
        uint8_t minedVoxelType;
    };

    struct MissEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x1cd59fdcu;
        EntityId sourceId;
        Vector3 sourcePosition;
    };

    struct PickupLootEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0x1044de65u;
        ItemStack itemStack;
    };

    struct PlaceEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0xe9d36f82u;
        EntityId placedId;
        uint32_t placedTemplate;  // TemplateCRC
        uint32_t zOrder;
        uint32_t timeIndex;          // TimeIndex
        uint32_t gameplayEventName;  // StringId
        uint8_t placedVoxelType;
    };

    struct QuestCompletedEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x81f1ab9cu;
        EntityId playerEntityId;
        uint32_t questId;
        bool isIslandTutorialQuest;
    };

    struct QuestFinalizedEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xeb0d9923u;
        bool wasTutorial;
    };

    struct ShowGameplayMessageEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x9701ba8fu;
        EntityId playerEntityId;
        uint32_t messageType;  // GameplayMessageType
        uint32_t userData;
    };

    struct SpawnEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0x373594a7u;
        uint32_t entityTemplate;  // TemplateCRC
        Vector3 position;
        Quaternion orientation;
        EntityId spawner;
        EntityId target;
        uint32_t affiliation;  // Affiliation
        uint8_t clusterId;
        uint8_t islandId;
        float age;
        float projectileSpeed;
    };

    struct StartCraftingItemEventData : BaseEntityEvent
    {
        static constexpr uint32_t SignatureCrc = 0x45909229u;
        EntityId crafterId;
        uint32_t itemId;  // ItemId
    };

    struct TalentLineSelectionEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x8a992babu;
        uint8_t level;
        uint8_t selection;
    };

    struct TradeItemEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x70a663adu;
        uint16_t sourceInventoryId;
        uint16_t sourceSlotIndex;
        uint16_t targetInventoryId;
        uint32_t itemId;  // ItemId
        uint16_t count;
    };

    struct TravelEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xd13043ffu;
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
        EntityId triggeredPlayerId;
        uint32_t device;  // MeansOfTransportation
    };

    // Asks the clients to play a beam; posted by the player's respawn, handled by no server code.
    struct TriggerBeamEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0xa867ca7du;
        uint8_t beamType;  // BeamType: EnterIsland 0, LeaveIsland 1, ReturnToLandingPad 2, Teleport 3
    };
    static_assert( sizeof( TriggerBeamEventData ) == 1u );

    // A damage number to show at an entity. Its poster (fall damage with the hit display on) never runs in the
    // server; the identity is the one computed from this layout's signature (pinned with the reflection record).
    struct UiHitEventData : BaseEventData
    {
        static constexpr uint32_t SignatureCrc = 0x496fd637u;
        Vector3 uiPosition;
        EntityId targetId;
        EntityId sourceId;
        float damage;
        uint32_t damageEffectiveness;   // DamageEffectiveness
        uint32_t elementEffectiveness;  // ElementEffectiveness
        uint8_t hitEffectEventFlags;
    };
    static_assert( sizeof( UiHitEventData ) == 48u && offsetof( UiHitEventData, targetId ) == 16u &&
                   offsetof( UiHitEventData, sourceId ) == 18u && offsetof( UiHitEventData, damage ) == 20u &&
                   offsetof( UiHitEventData, damageEffectiveness ) == 24u &&
                   offsetof( UiHitEventData, elementEffectiveness ) == 28u &&
                   offsetof( UiHitEventData, hitEffectEventFlags ) == 32u );

    class MemoryAllocator;

    // The island's event system as the Playing set-up builds it: its block from the island's allocator
    // ("EventSystemMemory"), the system over it and the 29 types. False (and nothing left behind) when the block
    // cannot be had or the system not be built; a box that could not be built leaves its type refusing posts.
    bool createIslandEventSystem( EventSystem* pEventSystem, MemoryAllocator* pIslandAllocator );
    // Unregisters the 29 types, destroys the system and gives its block back.
    void destroyIslandEventSystem( EventSystem* pEventSystem, MemoryAllocator* pIslandAllocator );

    // The island's 29 event types with their capacities, registered in the island's order when it enters Playing.
    // False when a box could not be built (the type then refuses posts).
    bool registerIslandEventTypes( EventSystem* pEventSystem );
    // Unregisters all 29 before the event system is destroyed.
    void unregisterIslandEventTypes( EventSystem* pEventSystem );
}  // namespace quor
