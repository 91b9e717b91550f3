/*
 * Tests how an island looks up an item's equipment attributes and how an entity created for an
 * item receives them. ItemTable builds a three-entry item registry in place, and
 * ItemRegistryEquipmentAttributes reads an item's attributes from that registry by index. The
 * second test plugs the same source into an IslandComponentContext, which it hands to the entity
 * system. It then creates entities of one template with different item indices and reads each
 * entity's impact attributes back through the ImpactSystem. The context is set on the entity
 * system before the first entity is created.
 */
#include "vx_island/sources/global/island_items.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/server_component_types.h"
#include "server_components/sources/global/impact_component_data.h"
#include "server_components/sources/global/island_component_context.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_island/sources/global/island_item_services.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // These serve as attribute names and as the carrier's template CRC; the tests only compare
        // them with each other.
        constexpr uint32_t Strength = 0x5e1a0001u;
        constexpr uint32_t Health = 0x5e1a0002u;
        constexpr uint32_t CarrierTemplate = 0x5e1a0100u;

        // Builds a named attribute whose single initial value is read through pValue. The
        // description keeps the pointer rather than the float, so the float must outlive it
        // (ItemTable::strength, or the second test's local health). Both name and fullname get the
        // same id.
        AttributeDescription makeAttribute( uint32_t name, float* pValue )
        {
            AttributeDescription description{};
            description.attribute.name = name;
            description.attribute.hasName = true;
            description.attribute.fullname = name;
            description.attribute.dbgName = "test";
            description.initialValues = { pValue, 1u };
            return description;
        }

        // The item registry of three items: a ring whose equipment impact describes strength, a helmet whose
        // equipment impact describes none, and a stone that is no equipment at all.
        struct ItemTable
        {
            // The ring's Strength value of 6, which the second test expects to find on the ring's
            // carrier.
            float strength = 6.0f;
            AttributeDescription ringAttributes[ 1 ] = { makeAttribute( Strength, &strength ) };
            ImpactDescription ringImpact{};
            ImpactDescription helmetImpact{};
            // The resources, the items array and the registry point at members declared above
            // them, so a table holds pointers into itself and must be used where it was
            // constructed, not copied or moved.
            ImpactDescriptionGenericResource ringResource{ &ringImpact };
            ImpactDescriptionGenericResource helmetResource{ &helmetImpact };
            ItemSpawnInfo ringInfo{};
            ItemSpawnInfo helmetInfo{};
            ServerItemInfo ring{};
            ServerItemInfo helmet{};
            ServerItemInfo stone{};
            // Registry order gives the indices the tests use: ring 0, helmet 1, stone 2; index 3
            // is one past the end.
            const ServerItemInfo* items[ 3 ] = { &ring, &helmet, &stone };
            ServerItemRegistryAccessor registry{ items, 3u, &isEntityItemInfo };

            ItemTable()
            {
                // Only the ring's impact gets attributes; the helmet's impact stays empty, which
                // is its "describes none" case.
                ringImpact.attributes = { ringAttributes, 1u };
                ringInfo.typeId = ItemSpawnInfoType_Equipment;
                ringInfo.equipmentSlotMask = 64u;
                ringInfo.equipImpact.pResource = &ringResource;
                ring.itemId = 0x100u;
                ring.spawnInfos = { &ringInfo, 1u };
                helmetInfo.typeId = ItemSpawnInfoType_Equipment;
                helmetInfo.equipmentSlotMask = 2u;
                helmetInfo.equipImpact.pResource = &helmetResource;
                helmet.itemId = 0x101u;
                helmet.spawnInfos = { &helmetInfo, 1u };
                // The stone gets no spawn infos, so nothing marks it as equipment.
                stone.itemId = 0x102u;
            }
        };
    }  // namespace

    // The island answers an item's equipment attributes from its item registry: the attributes of the item's
    // equipment impact, none for an item without them or beyond the registry.
    TEST( ItemEquipmentAttributes, AreTheAttributesOfTheItemsEquipmentImpact )
    {
        ItemTable table;
        ItemRegistryEquipmentAttributes source;
        const AttributeDescription* pAttributes = nullptr;
        uint64_t count = 0u;
        // While pItems is still null, the source answers false even for index 0.
        EXPECT_FALSE( source.getEquipmentAttributes( 0u, &pAttributes, &count ) ) << "no registry";
        source.pItems = &table.registry;
        ASSERT_TRUE( source.getEquipmentAttributes( 0u, &pAttributes, &count ) );
        EXPECT_EQ( table.ringAttributes, pAttributes );
        EXPECT_EQ( 1u, count );
        // Each of these must fail: the helmet (empty impact), the stone (no equipment), one past
        // the registry's three items, and the invalid index.
        for( const uint16_t index : { uint16_t( 1u ), uint16_t( 2u ), uint16_t( 3u ), uint16_t( InvalidItemIndex ) } )
        {
            // Outputs are reset before each call, so a failing call that left behind a previous
            // item's attributes would show up here.
            pAttributes = nullptr;
            count = 0u;
            EXPECT_FALSE( source.getEquipmentAttributes( index, &pAttributes, &count ) ) << index;
            EXPECT_EQ( nullptr, pAttributes );
            EXPECT_EQ( 0u, count );
        }
    }

    // An entity made for an item (a familiar, a piece of equipment with an entity of its own) starts its impact
    // with the item's equipment attributes besides its own, so that they reach the wearer its impact links to.
    TEST( ItemEquipmentAttributes, AnEntityMadeForAnItemStartsItsImpactWithThem )
    {
        // Component types use one allocator; the node registry and the impact system share the
        // other.
        test::RecordingAllocator typeAllocator;
        test::RecordingAllocator impactAllocator;
        ComponentTypeRegistry types{};
        ASSERT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
        NodeTypeRegistry registry;
        // The registry is created and given its base node before the impact system is created,
        // which receives it both directly and through impactContext.
        ASSERT_TRUE( registry.create( &impactAllocator ) );
        registry.registerBaseNode();
        ImpactContext impactContext;
        impactContext.pRegistry = &registry;
        auto pImpacts = std::make_unique< ImpactSystem >();
        ASSERT_TRUE(
            pImpacts->create( &impactAllocator, ImpactSystem::DefaultMemorySize, &impactContext, &registry ) );

        // The carrier's own attribute, Health 50, is read through health, which stays alive for
        // the whole test while entities are created from the template.
        float health = 50.0f;
        AttributeDescription own[ 1 ] = { makeAttribute( Health, &health ) };
        auto pBuilder = std::make_unique< ImpactBuilder >();
        pBuilder->setAttributes( own, 1u );
        ImpactComponent::InitData config{};
        // The built description becomes the impact component's init data, and startSpawnImpact is
        // set so that the entity has an impact for valueOf to read.
        config.impactDescription = *pBuilder->finish( 0x5e1a0200u, "carrier", false );
        config.startSpawnImpact = true;
        test::TemplateSpec spec;
        spec.templateCrc = CarrierTemplate;
        spec.name = "carrier";
        spec.components = { test::declare( EntityBaseServerComponent::TypeCrc, "base" ),
                            test::declare( ImpactComponent::TypeCrc, "impact", &config ) };
        // The item index reaches the impact component as its creation parameter (its fifth).
        spec.initSteps = { { CreationParameterField_ItemIndex, 1u, 4u } };
        // The world builds its template registry from this single spec, on top of the island's
        // predeclared component types.
        std::vector< test::TemplateSpec > specs = { spec };
        auto pWorld = std::make_unique< test::EntityTestWorld >(
            &types, std::move( specs ), EntityBaseServerComponent::TypeCrc, getIslandPredeclaredComponentTypes(),
            IslandPredeclaredComponentTypeCount );
        ASSERT_TRUE( pWorld->created );

        // This is the same three-item table as in the first test, so item index 0 is the ring with
        // Strength 6.
        ItemTable table;
        ItemRegistryEquipmentAttributes source;
        source.pItems = &table.registry;
        uint32_t settings = 0u;
        IslandComponentContext island;
        island.pAllocator = pWorld->context.pAllocator;
        island.pEntitySystem = &pWorld->entitySystem;
        island.pImpactSystem = pImpacts.get();
        island.pGameplaySettings = &settings;
        island.pItemAttributes = &source;
        // This is set before any createEntity so that the impact component can reach
        // pItemAttributes when the entity is created.
        pWorld->entitySystem.pComponentContext = &island;

        // Creates a new carrier whose only creation parameter is the given item index; each call
        // makes another entity.
        const auto make = [ & ]( uint16_t itemIndex )
        {
            CreationParameter parameter{};
            CreationParameter::setUint16( &parameter, CreationParameterField_ItemIndex, itemIndex,
                                          getDefaultCreationParameterConfig() );
            return pWorld->entitySystem.createEntity( CarrierTemplate, &parameter, 1u, true );
        };
        // Returns false if the entity has no impact component, if its impact id resolves to no
        // impact, or if the impact lacks the attribute; otherwise it writes the value to pValue.
        const auto valueOf = [ & ]( EntityId id, uint32_t attribute, float* pValue )
        {
            const ImpactComponent* pComponent = pWorld->entitySystem.getComponent< ImpactComponent >( id );
            const Impact* pImpact =
                pComponent != nullptr ? pImpacts->getConstImpact( ImpactComponentData::getImpactId( pComponent ) )
                                      : nullptr;
            return pImpact != nullptr && pImpacts->getAttributeValue( pValue, pImpact, attribute );
        };

        // Item 0 is the ring, so this carrier has the ring's Strength 6 alongside its own Health
        // 50.
        const EntityId ringCarrier = make( 0u );
        ASSERT_NE( InvalidEntityId, ringCarrier );
        float value = 0.0f;
        ASSERT_TRUE( valueOf( ringCarrier, Strength, &value ) );
        EXPECT_EQ( 6.0f, value );
        ASSERT_TRUE( valueOf( ringCarrier, Health, &value ) );
        EXPECT_EQ( 50.0f, value );
        // An item whose equipment describes nothing, and no item: the entity's own attributes only.
        for( const uint16_t index : { uint16_t( 1u ), uint16_t( InvalidItemIndex ) } )
        {
            const EntityId other = make( index );
            ASSERT_NE( InvalidEntityId, other );
            EXPECT_FALSE( valueOf( other, Strength, &value ) ) << index;
            EXPECT_TRUE( valueOf( other, Health, &value ) ) << index;
        }

        // Teardown runs in reverse of setup: entities go first, since their impact components hold
        // ids into pImpacts, then the impact system, the node registry and the component types.
        pWorld.reset();
        pImpacts->destroy();
        pImpacts.reset();
        registry.destroy();
        types.destroy();
    }
}  // namespace quor
