// The island's side of the players' equipment: which slot types an item may be worn in, and the impact link of a
// worn entity item (it takes its wearer's impact while worn and lets go of it when taken off).
#include "vx_island/sources/global/island_item_services.h"

#include "gameplay_test_world.h"
#include "server_components/sources/global/impact_component_data.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_island/sources/global/server_accessors.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using impactsystem::InvalidImpactId;

        // A ring worn on either hand's ring slot with an equip impact, a helmet, and a stone without equipment.
        struct WearableItems
        {
            // finish returns a pointer whose description is copied into ringImpact, so the ring's
            // equip impact lives in this struct.
            std::unique_ptr< ImpactBuilder > pBuilder = std::make_unique< ImpactBuilder >();
            ImpactDescription ringImpact{};
            // The resource holds ringImpact's address, and ringInfo holds the resource's address,
            // so a WearableItems object is used where it was built.
            ImpactDescriptionGenericResource ringResource{ &ringImpact };
            ItemSpawnInfo ringInfo{};
            ItemSpawnInfo helmetInfo{};
            ServerItemInfo ring{};
            ServerItemInfo helmet{};
            ServerItemInfo stone{};

            WearableItems()
            {
                ringImpact = *pBuilder->finish( 0x6e0a0001u, "ring", false );
                ringInfo.typeId = ItemSpawnInfoType_Equipment;
                // One bit per slot type: the ring sets the RingRight and RingLeft bits, and any
                // slot type whose bit is clear is refused.
                ringInfo.equipmentSlotMask = uint16_t( ( 1u << EquipmentSlotType_RingRight ) |
                                                       ( 1u << EquipmentSlotType_RingLeft ) );
                ringInfo.equipImpact.pResource = &ringResource;
                // Each item points at one spawn info; stone keeps its default, with no spawn info
                // and so no slot at all.
                ring.spawnInfos = { &ringInfo, 1u };
                helmetInfo.typeId = ItemSpawnInfoType_Equipment;
                helmetInfo.equipmentSlotMask = uint16_t( 1u << EquipmentSlotType_Head );
                helmet.spawnInfos = { &helmetInfo, 1u };
            }
        };

        // A gameplay world with an impact system, whose services reach the finder and the impact
        // system through callbacks taking this world as context.
        struct EquipmentServicesWorld : test::GameplayTestWorld
        {
            test::RecordingAllocator impactAllocator;
            NodeTypeRegistry registry;
            ImpactContext impactContext;
            std::unique_ptr< ImpactSystem > pImpacts = std::make_unique< ImpactSystem >();
            std::unique_ptr< ImpactBuilder > pBuilder = std::make_unique< ImpactBuilder >();
            ImpactDescription own{};
            ServerImpactFinder finder{ &entities(), pImpacts.get() };
            IslandEquipmentServices services;

            EquipmentServicesWorld() : test::GameplayTestWorld( true )
            {
                // The registry is created and given its base node before the impact context and
                // the impact system that use it.
                EXPECT_TRUE( registry.create( &impactAllocator ) );
                registry.registerBaseNode();
                impactContext.pRegistry = &registry;
                EXPECT_TRUE(
                    pImpacts->create( &impactAllocator, ImpactSystem::DefaultMemorySize, &impactContext, &registry ) );
                own = *pBuilder->finish( 0x6e0a0002u, "own", false );
                services.pEntities = &serverEntities;
                services.pImpactContext = this;
                // Captureless lambdas turn into function pointers; the world pointer comes back
                // through pImpactContext.
                services.getImpactFinder = []( void* pContext ) -> ImpactFinder*
                { return &static_cast< EquipmentServicesWorld* >( pContext )->finder; };
                services.getImpactSystem = []( void* pContext ) -> ImpactSystem*
                { return static_cast< EquipmentServicesWorld* >( pContext )->pImpacts.get(); };
            }
            // Teardown runs in the reverse order of creation: the impact system goes before the
            // registry it was created over.
            ~EquipmentServicesWorld()
            {
                pImpacts->destroy();
                registry.destroy();
            }

            // An entity with an impact component running an impact of its own.
            EntityId addWithOwnImpact()
            {
                const EntityId id = add( test::ImpactTemplateCrc, Vector3{} );
                ImpactId impact = InvalidImpactId;
                // The entity is passed for each of the three entity arguments, and the new id is
                // stored on its ImpactComponent, so the entity runs this impact as its own.
                EXPECT_TRUE( pImpacts->startImpact( &impact, id, id, id, &own, InvalidImpactId, 0u, nullptr, 0u ) );
                ImpactComponentData::setImpactId( component< ImpactComponent >( id ), impact );
                return id;
            }
            // Reads the impact id stored on the entity's ImpactComponent; InvalidImpactId means no
            // link.
            ImpactId impactOf( EntityId id ) { return ImpactComponentData::getImpactId( component< ImpactComponent >( id ) ); }
        };
    }  // namespace

    TEST( IslandEquipmentServices, AnItemIsAllowedOnlyInTheSlotTypesItsEquipmentNames )
    {
        WearableItems items;
        IslandEquipmentServices services;
        struct Case
        {
            const ServerItemInfo* pItem;
            uint32_t slotType;
            bool allowed;
        };
        const Case cases[] = {
            { &items.ring, EquipmentSlotType_RingRight, true },  { &items.ring, EquipmentSlotType_RingLeft, true },
            { &items.ring, EquipmentSlotType_Head, false },      { &items.ring, EquipmentSlotType_DirectUse, false },
            { &items.helmet, EquipmentSlotType_Head, true },     { &items.helmet, EquipmentSlotType_Torso, false },
            { &items.stone, EquipmentSlotType_Head, false },     { &items.stone, EquipmentSlotType_HandRight, false },
            { nullptr, EquipmentSlotType_Head, false },          { &items.ring, 40u, false },
        };
        for( const Case& test : cases )
        {
            EXPECT_EQ( test.allowed, services.isItemAllowedInSlotType( test.pItem, test.slotType ) )
                << test.slotType;
        }
    }

    TEST( IslandEquipmentServices, AWornEntityItemTakesItsWearersImpactUntilItIsTakenOff )
    {
        WearableItems items;
        EquipmentServicesWorld world;
        const EntityId wearer = world.addWithOwnImpact();
        const ImpactId wearerImpact = world.impactOf( wearer );
        // The item entity links to no impact of its own.
        const EntityId item = world.add( test::ImpactTemplateCrc, Vector3{} );

        // The call writes the wearer's impact id into the item's component and starts the ring's
        // equip impact under the wearer's impact, owned by the wearer.
        const ImpactId equip = world.services.startEquipImpact( wearer, &items.ring, item );
        ASSERT_NE( EquipNoImpact, equip );
        EXPECT_EQ( wearerImpact, world.impactOf( item ) );
        const Impact* pEquip = world.pImpacts->getConstImpact( equip );
        ASSERT_NE( nullptr, pEquip );
        EXPECT_EQ( wearerImpact, pEquip->getParentId() );
        EXPECT_EQ( wearer, pEquip->owner );

        // Only the item's link is cleared; the wearer's impact it pointed to stays valid.
        world.services.clearItemEntityImpactLink( item );
        EXPECT_EQ( InvalidImpactId, world.impactOf( item ) );
        EXPECT_TRUE( world.pImpacts->isImpactValid( wearerImpact ) );

        // An item without an equip impact is linked all the same.
        EXPECT_EQ( EquipNoImpact, world.services.startEquipImpact( wearer, &items.helmet, item ) );
        EXPECT_EQ( wearerImpact, world.impactOf( item ) );
        world.services.clearItemEntityImpactLink( item );
        EXPECT_EQ( InvalidImpactId, world.impactOf( item ) );
    }

    TEST( IslandEquipmentServices, ClearingTheLinkKeepsAnImpactTheItemRunsAsItsOwn )
    {
        EquipmentServicesWorld world;
        // Unlike the worn item above, this item started its impact itself.
        const EntityId item = world.addWithOwnImpact();
        const ImpactId own = world.impactOf( item );
        // The impact the item runs as its own survives clearing the link, unlike a link to a
        // wearer's impact.
        world.services.clearItemEntityImpactLink( item );
        EXPECT_EQ( own, world.impactOf( item ) );
        // Entities without an impact component, and no entity at all, are left alone.
        world.services.clearItemEntityImpactLink( world.add( test::BareTemplateCrc, Vector3{} ) );
        world.services.clearItemEntityImpactLink( InvalidEntityId );
        // 999 names no entity in this world, so nothing is cleared there either.
        world.services.clearItemEntityImpactLink( 999u );
    }
}  // namespace quor
