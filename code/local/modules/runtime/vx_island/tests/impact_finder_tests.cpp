/*
 * Tests the server impact finder on a GameplayTestWorld, with a fake impact service holding
 * impacts in a map. FakeImpacts hands out pointers to its own records as impacts and casts them
 * back for attribute reads and writes. It answers owner and target queries with one fixed id each
 * and records the owner queries, so a test can check both what the finder resolves and what it
 * forwards. FinderFixture builds the finder over the world's entity system and the fake, and its
 * helpers write impact ids straight into an entity's impact or mining component. Each test fills
 * the map with the ids it needs and compares the finder's answers with the fake's own getImpact.
 */
#include "vx_island/sources/global/server_impact_finder.h"

#include "gameplay_test_world.h"

#include "server_components/sources/global/impact_component_data.h"

#include <gtest/gtest.h>

#include <map>

namespace quor
{
    namespace
    {
        using test::GameplayTestWorld;

        // Impacts by id, each with its attributes; an id not in the table is stale.
        struct FakeImpacts final : ImpactSystemServices
        {
            // The fake's impact: getImpact returns a Record's address reinterpreted as an Impact
            // and the attribute calls cast it back, so only pointers obtained from this fake may
            // be passed to them.
            struct Record
            {
                std::map< uint32_t, float > attributes;
            };
            // The keys are the live ids. std::map keeps each record's address stable while more
            // are inserted, so pointers from getImpact stay valid while a test adds ids.
            std::map< impactsystem::ImpactId, Record > impacts;
            // The crc and owner of each owner query, in call order; target queries are not
            // recorded here.
            std::vector< std::pair< uint32_t, EntityId > > ownerQueries;

            Impact* getImpact( impactsystem::ImpactId id ) override
            {
                const auto found = impacts.find( id );
                return found != impacts.end() ? reinterpret_cast< Impact* >( &found->second ) : nullptr;
            }
            void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                             EntityId owner ) override
            {
                // Records the query, then appends one fixed id whatever the crc or owner.
                ownerQueries.emplace_back( impactCrc, owner );
                pList->append( 0x2001u );
            }
            void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t,
                                              EntityId ) override
            {
                // Appends a different fixed id and records nothing, so a list holding only 0x2001
                // shows that the target query added nothing.
                pList->append( 0x4002u );
            }
            bool getAttributeValue( float* pValue, const Impact* pImpact, uint32_t nameId ) override
            {
                const Record* pRecord = reinterpret_cast< const Record* >( pImpact );
                const auto found = pRecord->attributes.find( nameId );
                // An unknown attribute name fails and leaves *pValue unwritten.
                if( found == pRecord->attributes.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            bool setAttributeValue( Impact* pImpact, uint32_t nameId, float value ) override
            {
                Record* pRecord = reinterpret_cast< Record* >( pImpact );
                const auto found = pRecord->attributes.find( nameId );
                // Only attributes already present can be set; an unknown name fails without adding
                // an entry.
                if( found == pRecord->attributes.end() )
                {
                    return false;
                }
                found->second = value;
                return true;
            }
        };

        struct FinderFixture : GameplayTestWorld
        {
            FakeImpacts impacts;
            // Members are initialised after the GameplayTestWorld base, so entities() is already
            // set; impacts is declared before the finder, so its address is valid here.
            ServerImpactFinder finder{ &entities(), &impacts };

            Impact* impact( impactsystem::ImpactId id ) { return impacts.getImpact( id ); }
            void setImpactComponentId( EntityId id, impactsystem::ImpactId impactId )
            {
                // Writes the id through ImpactComponentData's setter rather than at a raw offset.
                ImpactComponentData::setImpactId( component< ImpactComponent >( id ), impactId );
            }
            void setMiningId( EntityId id, impactsystem::ImpactId impactId )
            {
                *componentMember< impactsystem::ImpactId >( component< ServerMiningComponent >( id ),
                                                            MiningImpactIdOffset ) = impactId;
            }
        };
    }  // namespace

    // An entity with both components resolves through its impact component; one with mining alone
    // resolves through mining, and the const and non-const calls agree.
    TEST( ImpactFinderTest, ImpactComponentComesBeforeTheMiningComponent )
    {
        FinderFixture world;
        // Value-initialised records: the ids are live but have no attributes.
        world.impacts.impacts[ 11u ] = {};
        world.impacts.impacts[ 22u ] = {};
        const EntityId both = world.add( test::ImpactTemplateCrc, Vector3{} );
        world.setImpactComponentId( both, 11u );
        world.setMiningId( both, 22u );
        EXPECT_EQ( world.finder.getEntityImpact( both ), world.impact( 11u ) );

        const EntityId miner = world.add( test::MinerTemplateCrc, Vector3{} );
        world.setMiningId( miner, 22u );
        EXPECT_EQ( world.finder.getEntityImpact( miner ), world.impact( 22u ) );
        const ImpactFinder& constFinder = world.finder;
        EXPECT_EQ( constFinder.getEntityImpact( miner ), world.impact( 22u ) );

        // A stale id held by the component gives none, as do entities without either component or no entity.
        world.setImpactComponentId( both, 33u );
        // The mining component still holds 22, which is live, yet the result is none: a stale id
        // in the impact component is not replaced by the mining id.
        EXPECT_EQ( world.finder.getEntityImpact( both ), nullptr );
        EXPECT_EQ( world.finder.getEntityImpact( world.add( test::BareTemplateCrc, Vector3{} ) ), nullptr );
        EXPECT_EQ( world.finder.getEntityImpact( 999u ), nullptr );
        // getImpact by id is a plain lookup in the fake: 11 is in the map and 44 is not.
        EXPECT_EQ( world.finder.getImpact( 11u ), world.impact( 11u ) );
        EXPECT_EQ( world.finder.getImpact( 44u ), nullptr );
    }

    // Attribute reads and writes first resolve the entity's impact (here through mining id 11) and
    // then go to the fake; an unknown name or entity fails.
    TEST( ImpactFinderTest, AttributesOfTheEntityImpact )
    {
        FinderFixture world;
        world.impacts.impacts[ 11u ].attributes[ 0xa77u ] = 4.0f;
        const EntityId miner = world.add( test::MinerTemplateCrc, Vector3{} );
        world.setMiningId( miner, 11u );
        // The -1 sentinel shows whether a failed read wrote the value.
        float value = -1.0f;
        ASSERT_TRUE( world.finder.getEntityAttributeValue( &value, miner, 0xa77u ) );
        EXPECT_FLOAT_EQ( value, 4.0f );
        value = -1.0f;
        EXPECT_FALSE( world.finder.getEntityAttributeValue( &value, miner, 0xb88u ) );
        EXPECT_FLOAT_EQ( value, -1.0f );  // untouched
        EXPECT_TRUE( world.finder.setEntityAttributeValue( 6.5f, miner, 0xa77u ) );
        // Read straight from the fake's map, so the write is seen on the record itself.
        EXPECT_FLOAT_EQ( world.impacts.impacts[ 11u ].attributes[ 0xa77u ], 6.5f );
        EXPECT_FALSE( world.finder.setEntityAttributeValue( 1.0f, miner, 0xb88u ) );
        EXPECT_FALSE( world.finder.setEntityAttributeValue( 1.0f, 999u, 0xa77u ) );
        EXPECT_FALSE( world.finder.getEntityAttributeValue( &value, 999u, 0xa77u ) );
    }

    TEST( ImpactFinderTest, InventorySlotsReachOnlyEntityItemsInsideTheInventory )
    {
        FinderFixture world;
        world.impacts.impacts[ 11u ] = {};
        const EntityId item = world.add( test::MinerTemplateCrc, Vector3{} );
        world.setMiningId( item, 11u );
        // Slot 0 is an ordinary stack of count 3; slot 1's index has bit 0x8000 set and its second
        // field holds the item entity's id, whose mining impact 11 is expected; slot 2 holds
        // InvalidItemIndex.
        ItemStack slots[ 3 ] = { { { 0x0005u }, 3u },
                                 { { uint16_t( 0x8000u | 7u ) }, item },
                                 { { InvalidItemIndex }, 0u } };
        const EntityId player = world.addWithId( 0u, test::PlayerTemplateCrc, Vector3{} );
        *componentMember< Inventory >( world.component< ServerInventoryComponent >( player ), InventoryOffset ) =
            Inventory{ slots, 3u };

        // Slot indices with the expected outcome; 3 and 0xffffffff both lie outside the three-slot
        // inventory.
        const struct
        {
            uint32_t slot;
            bool found;
        } cases[] = { { 0u, false },  // an ordinary stack
                      { 1u, true },   // an entity item
                      { 2u, false },  // empty
                      { 3u, false },  // one past the inventory
                      { 0xffffffffu, false } };
        for( const auto& c : cases )
        {
            // Streaming the slot names the failing case in the report.
            EXPECT_EQ( world.finder.getInventorySlotImpact( player, c.slot ), c.found ? world.impact( 11u ) : nullptr )
                << c.slot;
        }
        // A Miner has no inventory component, so any slot gives none.
        EXPECT_EQ( world.finder.getInventorySlotImpact( item, 1u ), nullptr );  // no inventory
        EXPECT_EQ( world.finder.getInventorySlotImpact( 999u, 1u ), nullptr );
    }

    TEST( ImpactFinderTest, EquipmentSlotsAndCollections )
    {
        FinderFixture world;
        world.impacts.impacts[ 11u ] = {};
        const EntityId player = world.addWithId( 1u, test::PlayerTemplateCrc, Vector3{} );
        ServerPlayerControlData* pData = componentMember< ServerPlayerControlData >(
            world.component< ServerPlayerControlComponent >( player ), PlayerControlDataOffset );
        // Only slot 2 is given a live id; slot 3 keeps whatever the component started with, and
        // resolves to none.
        pData->equipmentImpactIds[ 2 ] = 11u;
        EXPECT_EQ( world.finder.getEquipmentSlotImpact( player, 2u ), world.impact( 11u ) );
        EXPECT_EQ( world.finder.getEquipmentSlotImpact( player, 3u ), nullptr );
        // EquipmentSlotCount is one past the last slot, so it is out of range.
        EXPECT_EQ( world.finder.getEquipmentSlotImpact( player, ServerPlayerControlData::EquipmentSlotCount ), nullptr );
        // Only id 1 was created in this test, so entity 2 does not exist.
        EXPECT_EQ( world.finder.getEquipmentSlotImpact( 2u, 2u ), nullptr );

        impactsystem::ImpactId ids[ 1 ] = {};
        // An empty list over one element with capacity 1, so the owner query fills it.
        BoundedList< impactsystem::ImpactId > list{ ids, 0u, 1u };
        world.finder.collectImpactsOfOwnerByCrc( &list, 0xc0ffeeu, player );
        world.finder.collectImpactsOfTargetByCrc( &list, 0xc0ffeeu, player );  // full: nothing more
        EXPECT_EQ( list.count, 1u );
        EXPECT_EQ( ids[ 0 ], 0x2001u );
        // The owner query reached the fake with the crc and the entity exactly as given.
        ASSERT_EQ( world.impacts.ownerQueries.size(), 1u );
        EXPECT_EQ( world.impacts.ownerQueries[ 0 ].first, 0xc0ffeeu );
        EXPECT_EQ( world.impacts.ownerQueries[ 0 ].second, player );
    }
}  // namespace quor
