#pragma once

// How gameplay code and the Lua functions find the impacts that belong to an entity (its impact component, its
// mining tool, an entity item in an inventory slot, an equipped item) and read or change their attributes.
// Stateless apart from its two pointers; lives while the island plays.

#include "server_components/sources/global/gameplay_accessors.h"

namespace quor
{
    struct EntitySystem;

    class ServerImpactFinder : public ImpactFinder
    {
      public:
        ServerImpactFinder( EntitySystem* pEntities, ImpactSystemServices* pImpacts )
            : pEntitySystem( pEntities ), pImpactSystem( pImpacts )
        {
        }

        const Impact* getEntityImpact( EntityId id ) const override;
        Impact* getEntityImpact( EntityId id ) override;
        const Impact* getImpact( impactsystem::ImpactId id ) const override;
        Impact* getImpact( impactsystem::ImpactId id ) override;
        bool getEntityAttributeValue( float* pValue, EntityId id, uint32_t attributeNameId ) override;
        bool setEntityAttributeValue( float value, EntityId id, uint32_t attributeNameId ) override;
        void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                         EntityId owner ) override;
        void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                          EntityId target ) override;
        Impact* getInventorySlotImpact( EntityId id, uint32_t slotIndex ) override;
        Impact* getEquipmentSlotImpact( EntityId id, uint32_t equipmentIndex ) override;

        EntitySystem* pEntitySystem;
        ImpactSystemServices* pImpactSystem;
    };
}  // namespace quor
