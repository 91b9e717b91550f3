#pragma once

// The small interfaces through which shared gameplay code reaches an island's inventories, its players' rights,
// the recipe and item registries, entity creation and its impacts. Each island implements each of them once. Other
// code calls their operations by their place in the table, so the declaration order is part of each interface: new
// operations go at the end.

#include "base/sources/global/enum_list.h"
#include "entity/sources/global/component_types.h"
#include "entity/sources/global/creation_parameter.h"
#include "math/sources/global/math_types.h"
#include "server_components/sources/global/position_provider.h"

#include <cstdint>
#include <limits>

namespace quor
{
    struct Inventory;
    struct ServerItemInfo;
    struct ServerRecipe;
    struct Impact;
    struct EntityRecord;

    namespace impactsystem
    {
        // Bits 0-12: slot of the impact table; bits 13-31: serial.
        using ImpactId = uint32_t;
    }

    class InventoryAccessor
    {
      public:
        virtual ~InventoryAccessor() = default;
        // 1, 2: the inventory of the entity's first live inventory component, or null.
        virtual const Inventory* findInventory( EntityId id ) const = 0;
        virtual Inventory* findInventory( EntityId id ) = 0;
    };

    // One byte per user group of what its players may do (logging in is not part of it).
#define QUOR_USER_RIGHTS_MASK_VALUES( VALUE )                                                                          \
    VALUE( UserRightsMask, KickPlayers, 1 )                                                                            \
    VALUE( UserRightsMask, CanModifyWorld, 2 )                                                                         \
    VALUE( UserRightsMask, CanInteractWithCraftingStations, 4 )                                                        \
    VALUE( UserRightsMask, CanInteractWithChests, 8 )                                                                  \
    VALUE( UserRightsMask, CanInteractWithDecorativeStorage, 16 )                                                      \
    VALUE( UserRightsMask, CanInteractWithNPCs, 32 )
    enum UserRightsMask : uint8_t
    {
        QUOR_USER_RIGHTS_MASK_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

    class UserRightsAccessor
    {
      public:
        virtual ~UserRightsAccessor() = default;
        // 1: the UserRightsMask bits of the player slot's group; 0 for any other slot.
        virtual uint8_t getUserRights( uint16_t playerSlot ) = 0;
    };

    class RecipeRegistryAccessor
    {
      public:
        virtual ~RecipeRegistryAccessor() = default;
        // 1
        virtual uint32_t getRecipeCount() = 0;
        // 2: false (output untouched) past the end; otherwise whether the entry is set.
        virtual bool getRecipeByIndex( const ServerRecipe** ppRecipe, uint16_t index ) = 0;
        // 3, 4: the index of the first recipe with the id; 0xffff and null for id 0 or an unknown id.
        virtual uint16_t findRecipeById( const ServerRecipe** ppRecipe, uint32_t recipeId ) const = 0;
        virtual uint16_t findRecipeById( ServerRecipe** ppRecipe, uint32_t recipeId ) = 0;
    };

    // Bit 15 of an item index marks an item that is an entity of its own; the stack then holds that entity's id.
    constexpr uint16_t EntityItemIndexFlag = 0x8000u;
    constexpr uint16_t InvalidItemIndex = 0xffffu;

    class ItemRegistryAccessor
    {
      public:
        virtual ~ItemRegistryAccessor() = default;
        // 1
        virtual uint32_t getItemCount() = 0;
        // 2: the item at the index (bit 15 ignored) and its id; null and 0 past the end.
        virtual uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const = 0;
        // 3: the index of the first item with the id, bit 15 set for an entity item; 0xffff and null when unknown.
        virtual void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const = 0;
        // 4, 5: the same, writable.
        virtual uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) = 0;
        virtual void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) = 0;
    };

    // What a spawner, a behaviour tree or an impact asks to have created. Fields with a "none" value leave the
    // creation parameter out.
    struct EntitySpawnDescription
    {
        uint32_t templateCrc;
        Vector3 position;
        Quaternion orientation;
        Vector3 targetPosition;  // used when all three components are valid numbers
        EntityId spawnerId;
        EntityId targetId;  // InvalidEntityId: none
        uint16_t itemIndex;
        uint8_t blockType;
        uint8_t clusterId;  // 255: none
        uint8_t islandId;   // 255: none
        uint32_t spawnerImpactId;
        int32_t affiliation;  // -1: none
        float age;
        uint32_t sceneGroupMask;  // 1: the default, left out
        float islandLevel;        // negative: the spawner's island level
        uint32_t islandArea;      // 5 (IslandArea_Count): none
        uint32_t entityPoolId;    // 0: none
        float projectileSpeed;    // negative: none
        float projectileYawAngleOffset;
        float projectilePitchAngleOffset;
    };

    // The template at the place, every other field at its none value (no spawner or target, the island's level).
    inline EntitySpawnDescription makeSpawnDescriptionAt( uint32_t templateCrc, const Vector3& position,
                                                          const Quaternion& orientation )
    {
        EntitySpawnDescription description{};
        description.templateCrc = templateCrc;
        description.position = position;
        description.orientation = orientation;
        description.targetPosition = Vector3{ std::numeric_limits< float >::quiet_NaN(), 0.0f, 0.0f, 0.0f };
        description.spawnerId = InvalidEntityId;
        description.targetId = InvalidEntityId;
        description.itemIndex = 0xffffu;
        description.clusterId = 255u;
        description.islandId = 255u;
        description.affiliation = -1;
        description.sceneGroupMask = 1u;
        description.islandLevel = -1.0f;
        description.islandArea = 5u;
        description.entityPoolId = 0u;
        description.projectileSpeed = -1.0f;
        return description;
    }

    class EntitySpawner
    {
      public:
        virtual ~EntitySpawner() = default;
        // 1: InvalidEntityId when nothing was created.
        virtual EntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter ) = 0;
        // 2
        virtual EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) = 0;
        // 3: with dropLoot the entity's loot drops first.
        virtual void destroyEntity( EntityId id, bool dropLoot ) = 0;
        // 4: the entity's record in the entity system, also written to the output; null when the id has none.
        virtual const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId id ) = 0;
    };

    class ImpactFinder
    {
      public:
        virtual ~ImpactFinder() = default;
        // 1, 2: the impact of the entity's impact component, else of its mining component; null when none.
        virtual const Impact* getEntityImpact( EntityId id ) const = 0;
        virtual Impact* getEntityImpact( EntityId id ) = 0;
        // 3, 4: null for an invalid or stale id.
        virtual const Impact* getImpact( impactsystem::ImpactId id ) const = 0;
        virtual Impact* getImpact( impactsystem::ImpactId id ) = 0;
        // 5: false (output untouched) when the entity has no impact or the impact no such attribute.
        virtual bool getEntityAttributeValue( float* pValue, EntityId id, uint32_t attributeNameId ) = 0;
        // 6: sets the value and re-evaluates the attribute.
        virtual bool setEntityAttributeValue( float value, EntityId id, uint32_t attributeNameId ) = 0;
        // 7, 8: the live impacts with the CRC owned by (aimed at) the entity, until the list is full.
        virtual void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                                 EntityId owner ) = 0;
        virtual void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                                  EntityId target ) = 0;
        // 9: the impact of the entity item in the inventory slot; null for an ordinary or empty slot.
        virtual Impact* getInventorySlotImpact( EntityId id, uint32_t slotIndex ) = 0;
        // 10: the impact in the player's equipment slot.
        virtual Impact* getEquipmentSlotImpact( EntityId id, uint32_t equipmentIndex ) = 0;
    };
    // What the island's impact finder needs of the impact system and of impacts' attributes: the impact system
    // implements it, so that gameplay code here needs nothing of its insides.
    class ImpactSystemServices
    {
      public:
        // Null for an invalid or stale id.
        virtual Impact* getImpact( impactsystem::ImpactId id ) = 0;
        virtual void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                                 EntityId owner ) = 0;
        virtual void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                                  EntityId target ) = 0;
        // False (output untouched) when the impact has no attribute of that name id.
        virtual bool getAttributeValue( float* pValue, const Impact* pImpact, uint32_t attributeNameId ) = 0;
        // Sets and re-evaluates the attribute; false when the impact has none of that name id.
        virtual bool setAttributeValue( Impact* pImpact, uint32_t attributeNameId, float value ) = 0;

      protected:
        ~ImpactSystemServices() = default;
    };
}  // namespace quor
