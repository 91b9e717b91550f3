/*
 * Turns item stacks into entities and back: createPide gives an entity item its own entity from
 * the item's pide spawn info, destroyItemDropEntity removes that entity and invalidates the stack,
 * and the spawn methods put a stack into the world as a drop entity made from one of the drop
 * templates. createItemStack and destroyItemStack wrap these for callers whose controller pointer
 * may be null. A drop carries the stack's item index and its count or entity id as creation
 * parameters. When the drop entity cannot be made, the stack's own entity is destroyed, so no item
 * entity is left without a holder.
 */
#include "player_control/sources/global/item_controller.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/creation_parameter.h"
#include "math/sources/global/matrix.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Indexed by drop style, in the order of the LootDropStyle values used below; each string
        // is hashed by getItemDropTemplateCrc to name the spawned template.
        constexpr const char* ItemDropTemplateGuids[] = {
            "e078c9e2-8a53-4051-89d3-691b127e9b0a",  // Default
            "23c1c85c-52ef-4fdf-94e2-91a25d78fbc5",  // Mining
            "6c3dac14-1b91-4581-af37-fa424396f88e",  // Boss
            "cfa4bab2-7899-42fb-80bb-aac1ee3cbca3",  // Player
        };
        // Sizes both tables by drop style, so it must match the number of template strings.
        constexpr uint32_t ItemDropStyleCount = 4u;
        // How long a drop of the style lies in the world; a boss drop gets none.
        constexpr float ItemDropAges[ ItemDropStyleCount ] = { 240.0f, 30.0f, -1.0f, 240.0f };
        // Lifetime of a drop made by spawnItemDrop, which uses the Default template.
        constexpr float DirectDropAge = 20.0f;
        // A Player drop lands this far in front of the player, scattered within the radius.
        constexpr float PlayerDropDistance = 1.0f;
        constexpr float PlayerDropRadius = 0.5f;
        constexpr float TwoPi = 6.2831853f;
        constexpr Quaternion IdentityRotation{ 0.0f, 0.0f, 0.0f, 1.0f };

        // True only for an entity item that already has its entity; for other items the same field
        // holds the count.
        bool hasPide( const ItemStack& stack )
        {
            return isEntityItemIndex( stack.itemIndex.value ) && stack.stackSizeOrPideId != NoPideId;
        }
    }  // namespace

    uint32_t getItemDropTemplateCrc( uint32_t dropStyle )
    {
        // A style of 4 or more gives 0 rather than reading past the table.
        return dropStyle < ItemDropStyleCount ? computeStringCrc32IgnoreCase( ItemDropTemplateGuids[ dropStyle ] ) : 0u;
    }

    // A count over 0xffff is clamped, e.g. 70000 becomes 65535. An entity item starts with
    // NoPideId and gets its entity from createPide. A null controller, a zero count or a failed
    // creation each give an empty stack.
    ItemStack createItemStack( ItemController* pController, uint16_t itemIndex, uint32_t count )
    {
        if( pController == nullptr || count == 0u )
        {
            return makeEmptyItemStack();
        }
        ItemStack stack = makeItemStack(
            itemIndex, isEntityItemIndex( itemIndex ) ? NoPideId : uint16_t( count > 0xffffu ? 0xffffu : count ) );
        return pController->createPide( &stack ) ? stack : makeEmptyItemStack();
    }

    // Works on its own copy, so the caller's stack keeps its item index; a null controller does
    // nothing.
    void destroyItemStack( ItemController* pController, ItemStack stack )
    {
        if( pController != nullptr )
        {
            pController->destroyItemDropEntity( &stack );
        }
    }

    // Leaves the spawner and registry unset, so createPide fails for every item.
    ItemController::ItemController() { random.initDefault(); }

    ItemController::ItemController( EntitySpawner* pEntitySpawner, ItemRegistryAccessor* pItemRegistry,
                                    const EntityCreationParameterConfig* pConfig )
        : pSpawner( pEntitySpawner ), pItems( pItemRegistry ), pParameterConfig( pConfig )
    {
        random.initDefault();
    }

    // An unknown index invalidates the stack and answers false. A count item answers true
    // unchanged. An entity item needs the spawner and gets a new entity at the origin with
    // identity rotation, whose id replaces the stack's NoPideId.
    bool ItemController::createPide( ItemStack* pStack )
    {
        const uint16_t itemIndex = pStack->itemIndex.value;
        const ServerItemInfo* pItem = nullptr;
        if( itemIndex != InvalidItemIndex && pItems != nullptr )
        {
            static_cast< const ItemRegistryAccessor* >( pItems )->getItemByIndex( &pItem, itemIndex );
        }
        if( pItem == nullptr )
        {
            pStack->itemIndex.value = InvalidItemIndex;
            return false;
        }
        if( !isEntityItemIndex( itemIndex ) )
        {
            return true;
        }
        if( pSpawner == nullptr )
        {
            return false;
        }
        const ItemSpawnInfo* pPide = pItem->findSpawnInfo( ItemSpawnInfoType_Pide );
        CreationParameter parameter{};
        CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{}, pParameterConfig );
        CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation, IdentityRotation, pParameterConfig );
        CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, itemIndex, pParameterConfig );
        // Template 0 is used when the item has no pide spawn info.
        const EntityId id = pSpawner->createEntity( pPide != nullptr ? pPide->entityTemplate : 0u, &parameter );
        if( id == InvalidEntityId )
        {
            return false;
        }
        pStack->stackSizeOrPideId = id;
        traceVerbose( "[ItemController] Created PIDE with id %u.\n", uint32_t( id ) );
        return true;
    }

    // The item index is invalidated even when there is no entity or no spawner, so the stack reads
    // as empty afterwards.
    void ItemController::destroyItemDropEntity( ItemStack* pStack )
    {
        if( hasPide( *pStack ) && pSpawner != nullptr )
        {
            const uint32_t id = pStack->stackSizeOrPideId;
            pSpawner->destroyEntity( EntityId( id ), false );
            traceVerbose( "[ItemController] Destroyed PIDE with id %u.\n", id );
        }
        pStack->itemIndex.value = InvalidItemIndex;
    }

    // A stack whose entity already exists is reused; otherwise one is made, and if that fails no
    // drop appears.
    void ItemController::spawnItemDropEntity( const LootDropItemStackEventData& request )
    {
        ItemStack stack = request.itemStack;
        if( !hasPide( stack ) && !createPide( &stack ) )
        {
            return;
        }
        // Reached only with a stack that already had its entity; without a spawner only its index
        // is cleared.
        if( pSpawner == nullptr )
        {
            destroyItemDropEntity( &stack );
            return;
        }
        const uint32_t style = request.dropStyle;
        const EntityCreationParameterConfig* pConfig = pParameterConfig;
        CreationParameter parameter{};
        CreationParameter::setVector3( &parameter, CreationParameterField_Position, request.position, pConfig );
        CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation, request.lootSourceOrientation,
                                          pConfig );
        if( request.droppingEntityId != InvalidEntityId )
        {
            CreationParameter::setUint16( &parameter, CreationParameterField_SpawnerId, request.droppingEntityId,
                                          pConfig );
        }
        CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, stack.itemIndex.value, pConfig );
        CreationParameter::setUint16( &parameter, CreationParameterField_StackSizeOrPideId, stack.stackSizeOrPideId,
                                      pConfig );
        // Boss drops get no age, and unknown styles get neither an age nor a template.
        if( style < ItemDropStyleCount && style != LootDropStyle_Boss )
        {
            CreationParameter::setFloat( &parameter, CreationParameterField_Age, ItemDropAges[ style ], pConfig );
        }
        // Example: angle 0 and radius 0.5 give sin 0 and cos 1, so the target is position plus
        // forward, then 0.5 lower in z. The scatter stays in the x–z plane; y moves only with
        // forward.
        if( style == LootDropStyle_Player )
        {
            // One unit in front of the player, scattered so that several drops do not stack up on one point.
            Vector3 rows[ 3 ];
            computeRotationRows( rows, request.lootSourceOrientation );
            const Vector3& forward = rows[ 2 ];  // the orientation applied to +z
            const float angle = random.nextFloatInRange( 0.0f, TwoPi );
            const float radius = random.nextFloatInRange( 0.0f, PlayerDropRadius );
            const Vector3 target{ request.position.x + PlayerDropDistance * forward.x + radius * std::sin( angle ),
                                  request.position.y + PlayerDropDistance * forward.y,
                                  request.position.z + PlayerDropDistance * forward.z - radius * std::cos( angle ), 0.0f };
            CreationParameter::setVector3( &parameter, CreationParameterField_TargetPos, target, pConfig );
        }
        // If the drop cannot be made, the stack's entity is destroyed rather than left without a
        // holder.
        if( pSpawner->createEntity( getItemDropTemplateCrc( style ), &parameter ) == InvalidEntityId )
        {
            destroyItemDropEntity( &stack );
        }
    }

    // For an entity item the count is only a placeholder: createPide overwrites that field with
    // the new entity's id. Answers false when no drop was made.
    bool ItemController::spawnItemDrop( uint16_t itemIndex, uint16_t count, const Vector3& position )
    {
        ItemStack stack = makeItemStack( itemIndex, count );
        if( !createPide( &stack ) || pSpawner == nullptr )
        {
            return false;
        }
        const EntityCreationParameterConfig* pConfig = pParameterConfig;
        // About 0.7071; with w last, as in the identity, this is a quarter turn about the x axis.
        const float half = std::sqrt( 0.5f );
        CreationParameter parameter{};
        CreationParameter::setVector3( &parameter, CreationParameterField_Position, position, pConfig );
        CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation,
                                          Quaternion{ half, 0.0f, 0.0f, half }, pConfig );
        CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, stack.itemIndex.value, pConfig );
        CreationParameter::setUint16( &parameter, CreationParameterField_StackSizeOrPideId, stack.stackSizeOrPideId,
                                      pConfig );
        CreationParameter::setFloat( &parameter, CreationParameterField_Age, DirectDropAge, pConfig );
        CreationParameter::setUint16( &parameter, CreationParameterField_ProjectileSpeed, 0u, pConfig );
        if( pSpawner->createEntity( getItemDropTemplateCrc( LootDropStyle_Default ), &parameter ) == InvalidEntityId )
        {
            destroyItemDropEntity( &stack );
            return false;
        }
        return true;
    }

    // Each pending drop that the release step hands to the callback is spawned through
    // spawnItemDropEntity with its stored request.
    void ItemController::updatePendingItemDrops( PendingItemDrop* pDrops, uint32_t* pCount, float tickLength )
    {
        releasePendingItemDrops( pDrops, pCount, tickLength,
                                 [ this ]( const PendingItemDrop& drop ) { spawnItemDropEntity( drop.request ); } );
    }
}  // namespace quor
