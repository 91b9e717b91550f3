/*
 * Finds the impacts tied to an entity and passes attribute reads, attribute writes and owner or
 * target queries on to the impact system. Every lookup returns null or false when no impact system
 * was given. An entity's impact comes from its impact component first, otherwise from its mining
 * component's impact id. Inventory and equipment slots lead back to these lookups through the item
 * entity or the stored impact id.
 */
#include "vx_island/sources/global/server_impact_finder.h"

#include "gameplay_components/sources/global/gameplay_component_data.h"

#include "server_components/sources/global/impact_component_data.h"

#include "entity/sources/global/entity_system.h"

namespace quor
{
    const Impact* ServerImpactFinder::getEntityImpact( EntityId id ) const
    {
        // Because this check comes first, the attribute methods below reach pImpactSystem only
        // when it is set.
        if( pImpactSystem == nullptr )
        {
            return nullptr;
        }
        const ImpactComponent* pImpact = pEntitySystem->getComponent< ImpactComponent >( id );
        // An impact component takes precedence over a mining component on the same entity.
        if( pImpact != nullptr )
        {
            return pImpactSystem->getImpact( ImpactComponentData::getImpactId( pImpact ) );
        }
        if( !pEntitySystem->entityExists( id ) )
        {
            return nullptr;
        }
        // The impact id is read at MiningImpactIdOffset; an entity with neither component has no
        // impact.
        const ServerMiningComponent* pMining = pEntitySystem->getComponent< ServerMiningComponent >( id );
        return pMining != nullptr ? pImpactSystem->getImpact(
                                        *componentMember< impactsystem::ImpactId >( pMining, MiningImpactIdOffset ) )
                                  : nullptr;
    }

    Impact* ServerImpactFinder::getEntityImpact( EntityId id )
    {
        // Uses the const lookup, then hands the found impact back writable.
        return const_cast< Impact* >( static_cast< const ServerImpactFinder* >( this )->getEntityImpact( id ) );
    }

    const Impact* ServerImpactFinder::getImpact( impactsystem::ImpactId id ) const
    {
        return pImpactSystem != nullptr ? pImpactSystem->getImpact( id ) : nullptr;
    }

    Impact* ServerImpactFinder::getImpact( impactsystem::ImpactId id )
    {
        return pImpactSystem != nullptr ? pImpactSystem->getImpact( id ) : nullptr;
    }

    bool ServerImpactFinder::getEntityAttributeValue( float* pValue, EntityId id, uint32_t attributeNameId )
    {
        // The cast selects the const overload; getEntityImpact is null whenever pImpactSystem is,
        // so the short-circuit below never calls a missing system.
        const Impact* pImpact = static_cast< const ImpactFinder* >( this )->getEntityImpact( id );
        return pImpact != nullptr && pImpactSystem->getAttributeValue( pValue, pImpact, attributeNameId );
    }

    bool ServerImpactFinder::setEntityAttributeValue( float value, EntityId id, uint32_t attributeNameId )
    {
        Impact* pImpact = getEntityImpact( id );
        return pImpact != nullptr && pImpactSystem->setAttributeValue( pImpact, attributeNameId, value );
    }

    void ServerImpactFinder::collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >* pList,
                                                         uint32_t impactCrc, EntityId owner )
    {
        if( pImpactSystem != nullptr )
        {
            pImpactSystem->collectImpactsOfOwnerByCrc( pList, impactCrc, owner );
        }
    }

    void ServerImpactFinder::collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >* pList,
                                                          uint32_t impactCrc, EntityId target )
    {
        if( pImpactSystem != nullptr )
        {
            pImpactSystem->collectImpactsOfTargetByCrc( pList, impactCrc, target );
        }
    }

    Impact* ServerImpactFinder::getInventorySlotImpact( EntityId id, uint32_t slotIndex )
    {
        if( !pEntitySystem->entityExists( id ) )
        {
            return nullptr;
        }
        const ServerInventoryComponent* pComponent = pEntitySystem->getComponent< ServerInventoryComponent >( id );
        // A component that is not live counts as no inventory.
        if( pComponent == nullptr || !isLiveComponent( &pComponent->header ) )
        {
            return nullptr;
        }
        // The slot index comes from scripts: one past the inventory reads nothing.
        const ItemStack* pStack = componentMember< Inventory >( pComponent, InventoryOffset )->getSlot( slotIndex );
        // Only an item index that carries EntityItemIndexFlag marks an entity item; for such a
        // stack, stackSizeOrPideId holds the item entity's id instead of a count.
        if( pStack == nullptr || pStack->itemIndex.value == InvalidItemIndex ||
            ( pStack->itemIndex.value & EntityItemIndexFlag ) == 0u )
        {
            return nullptr;
        }
        // The item entity's own impact component or mining component decides the result.
        return getEntityImpact( EntityId( pStack->stackSizeOrPideId ) );
    }

    Impact* ServerImpactFinder::getEquipmentSlotImpact( EntityId id, uint32_t equipmentIndex )
    {
        const ServerPlayerControlComponent* pPlayer = pEntitySystem->getComponent< ServerPlayerControlComponent >( id );
        // Indices from EquipmentSlotCount upward are rejected before the array is read.
        if( pPlayer == nullptr || equipmentIndex >= ServerPlayerControlData::EquipmentSlotCount )
        {
            return nullptr;
        }
        return getImpact(
            componentMember< ServerPlayerControlData >( pPlayer, PlayerControlDataOffset )->equipmentImpactIds[ equipmentIndex ] );
    }
}  // namespace quor
