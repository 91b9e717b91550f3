/*
 * Tests the shared component helpers against a small catalogue world and against hand-built
 * tables. It covers counting and listing the entities of a template, finding a live component by
 * type and template, player proximity, impact descriptions for blocks and ores, key sorting, the
 * growth rule of growable arrays and a small-value hash. Each test builds its own world or data.
 */
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include "component_core/sources/global/component_helpers.h"
#include "gameplay_components/sources/global/server_entity_config_provider.h"
#include "vx_world/sources/global/island_theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace quor
{
    TEST( FindEntitiesOfTemplate, AFullListStillAnswersTheFullCount )
    {
        test::CatalogueWorld world;
        std::vector< EntityId > triggers;
        for( int index = 0; index < 5; ++index )
        {
            triggers.push_back( world.add( test::CatalogueTriggerTemplate ) );
        }
        // With includeBase set, this entity from the base template also matches the trigger
        // template, which raises the count from 5 to 6.
        const EntityId derived = world.add( test::CatalogueBaseTemplate );
        world.add( test::CataloguePlayerTemplate );
        world.add( test::CatalogueTriggerTemplate, false );  // not live: not counted

        // All cases share these three slots, but list.count restarts at 0 each time, so only the
        // entries written in the current case are read.
        EntityId ids[ 3 ] = {};
        const struct
        {
            uint32_t capacity;
            bool includeBase;
            uint32_t matches;
        } cases[] = { { 3u, false, 5u }, { 3u, true, 6u }, { 0u, true, 6u }, { 3u, false, 5u } };
        for( const auto& c : cases )
        {
            EntityIdList list{ ids, 0u, c.capacity };
            EXPECT_EQ(
                findEntitiesOfTemplate( &world.entities(), &list, test::CatalogueTriggerTemplate, c.includeBase ),
                c.matches );
            EXPECT_EQ( list.count, std::min( c.capacity, c.matches ) );
            for( uint32_t index = 0u; index < list.count; ++index )
            {
                // Every filled id must be one of the live triggers or, when bases count, the base
                // template's entity.
                EXPECT_TRUE( std::count( triggers.begin(), triggers.end(), ids[ index ] ) == 1 ||
                             ids[ index ] == derived );
            }
        }
        // A null list asks for the count alone, and only the single base template entity matches
        // without bases.
        EXPECT_EQ( findEntitiesOfTemplate( &world.entities(), nullptr, test::CatalogueBaseTemplate, false ), 1u );
    }

    TEST( HasComponentWithConfigHash, OnlyALiveComponentOfTheTypeOnAnEntityOfTheTemplateCounts )
    {
        test::CatalogueWorld world;
        EXPECT_FALSE( hasComponentWithConfigHash( &world.entities(), SqrTriggerComponent::TypeCrc,
                                                  test::CatalogueTriggerTemplate ) );
        // A component on an entity that is not live does not count.
        world.add( test::CatalogueTriggerTemplate, false );
        EXPECT_FALSE( hasComponentWithConfigHash( &world.entities(), SqrTriggerComponent::TypeCrc,
                                                  test::CatalogueTriggerTemplate ) );
        const EntityId id = world.add( test::CatalogueTriggerTemplate );
        EXPECT_TRUE( hasComponentWithConfigHash( &world.entities(), SqrTriggerComponent::TypeCrc,
                                                 test::CatalogueTriggerTemplate ) );
        EXPECT_FALSE( hasComponentWithConfigHash( &world.entities(), SqrTriggerComponent::TypeCrc,
                                                  test::CataloguePlayerTemplate ) );
        // A type hash that no component carries finds nothing, even on a matching entity.
        EXPECT_FALSE( hasComponentWithConfigHash( &world.entities(), 0x0badf00du, test::CatalogueTriggerTemplate ) );
        // Once the entity is destroyed, its component no longer counts.
        world.entities().destroyEntity( id );
        EXPECT_FALSE( hasComponentWithConfigHash( &world.entities(), SqrTriggerComponent::TypeCrc,
                                                  test::CatalogueTriggerTemplate ) );
    }

    TEST( IsAnyPlayerNearPosition, APlayerCountsInsideTwentyTwoUnits )
    {
        test::CatalogueWorld world;
        Vector3 position{ 0.0f, 0.0f, 0.0f, 0.0f };
        const EntityId player = world.add( test::CataloguePlayerTemplate );
        // connectorPosition points at the local position, so the player stands at the origin.
        world.component< ServerPlayerControlComponent >( player )->connectorPosition = { &position, nullptr };
        // The range is taken once before the cases, and the later clear is still seen through it,
        // so it reads the stored components.
        const auto players = world.entities().getConstComponentRange< ServerPlayerControlComponent >();
        const struct
        {
            float x;
            bool near;
        } cases[] = { { 21.9f, true }, { 22.0f, false }, { -10.0f, true }, { 30.0f, false } };
        for( const auto& c : cases )
        {
            EXPECT_EQ( isAnyPlayerNearPosition( Vector3{ c.x, 0.0f, 0.0f, 0.0f }, players ), c.near ) << c.x;
        }
        // Without a connector position the player is near nothing, not even a point one unit away.
        world.component< ServerPlayerControlComponent >( player )->connectorPosition = {};
        EXPECT_FALSE( isAnyPlayerNearPosition( Vector3{ 1.0f, 0.0f, 0.0f, 0.0f }, players ) );
    }

    TEST( FindBlockImpactDescription, OreBlocksTakeTheirOreTypesDescription )
    {
        // Both tables live on the heap and are reset to a value-initialized state before the test
        // fills a few entries.
        auto pBlocks = std::make_unique< ServerBlockTypes >();
        auto pOres = std::make_unique< ServerOreTypes >();
        *pBlocks = ServerBlockTypes{};
        *pOres = ServerOreTypes{};
        pBlocks->types[ 20 ].flags = 8u;  // ore blocks
        pBlocks->types[ 21 ].flags = 8u;
        pBlocks->types[ 22 ].flags = 8u;
        pBlocks->types[ 23 ].flags = 8u;
        // Voxel 20 maps to ore 3, voxel 21 to NoOreType and voxel 22 to an ore past the table;
        // voxel 23 is flagged as ore but has no definition at all.
        OreTypeDefinition definitions[ 3 ] = {};
        definitions[ 0 ].voxelType = 20u;
        definitions[ 0 ].oreType = 3u;
        definitions[ 1 ].voxelType = 21u;
        definitions[ 1 ].oreType = NoOreType;
        definitions[ 2 ].voxelType = 22u;
        definitions[ 2 ].oreType = 40u;  // past the ore table
        auto pTheme = std::make_unique< ServerIslandTheme >();
        pTheme->oreTypeDefinitions.pData = definitions;
        pTheme->oreTypeDefinitions.count = 3u;

        const struct
        {
            uint8_t voxel;
            const ImpactDescriptionGenericResourceHandle* pExpected;
        } cases[] = { { 5u, &pBlocks->types[ 5 ].impactDescription },
                      { 20u, &pOres->types[ 3 ].impactDescription },
                      { 21u, nullptr },
                      { 22u, nullptr },
                      { 23u, nullptr } };
        for( const auto& c : cases )
        {
            EXPECT_EQ( findBlockImpactDescription( pBlocks.get(), pOres.get(), pTheme.get(), c.voxel ), c.pExpected )
                << int( c.voxel );
        }
        // Without a block table, nothing can be found.
        EXPECT_EQ( findBlockImpactDescription( nullptr, pOres.get(), pTheme.get(), 5u ), nullptr );
        // Unhooks the stack array before the theme is destroyed at the end of the scope.
        pTheme->oreTypeDefinitions.pData = nullptr;
    }

    TEST( SortByUint32Key, SortsRecordsOfEverySizeByTheirKey )
    {
        // A fixed seed makes the records repeat from run to run.
        std::mt19937 random( 7u );
        // The sizes cover empty, one, two, both sides of 16, and larger counts up to 1000.
        for( uint64_t count : { 0u, 1u, 2u, 16u, 17u, 100u, 1000u } )
        {
            std::vector< Uint32KeyedRecord > records( count );
            for( uint64_t index = 0u; index < count; ++index )
            {
                // Each key is one of 50 multiples of 0x05000000, all within 32 bits and differing
                // only in the top byte, so many records share a key; the payload is the original
                // index.
                records[ index ] = { uint32_t( random() % 50u ) * 0x05000000u, uint32_t( index ) };
            }
            std::vector< Uint32KeyedRecord > expected = records;
            sortByUint32Key( records.data(), count );
            std::stable_sort( expected.begin(), expected.end(),
                              []( const Uint32KeyedRecord& a, const Uint32KeyedRecord& b ) { return a.key < b.key; } );
            for( uint64_t index = 0u; index < count; ++index )
            {
                // Only the keys are compared, so records with equal keys may come out in any
                // order.
                EXPECT_EQ( records[ index ].key, expected[ index ].key ) << count;
            }
        }
    }

    TEST( GrowableArrays, GrowthRequestsFollowTheStep )
    {
        const struct
        {
            uint64_t capacity;
            int64_t step;
            // A positive request sets that capacity outright. A negative one asks for at least its
            // magnitude, met from the current capacity by the step: 0 refuses, a positive step
            // rounds up to a multiple (17 gives 24), -1 doubles (4 to 8, or 1, 2, 4, 8 from empty)
            // and -2 quadruples (3, 12, 48 for 13).
            int64_t request;
            bool granted;
            uint64_t result;
        } cases[] = {
            { 4u, 0, 10, true, 10u },                              // a capacity is set as asked
            { 4u, 0, 0, true, 0u },     { 4u, 0, -5, false, 0u },  // room without a step: refused
            { 4u, 0, -3, true, 4u },                               // enough room already
            { 4u, 8, -5, true, 8u },                               // rounded up to the step
            { 4u, 8, -17, true, 24u },  { 4u, -1, -5, true, 8u },  // doubled
            { 0u, -1, -5, true, 8u },                              // from 1 when empty
            { 3u, -2, -13, true, 48u },                            // times 4
        };
        for( const auto& c : cases )
        {
            // The result is read only when growth is granted.
            uint64_t result = 0u;
            EXPECT_EQ( computeGrowCapacity( c.capacity, c.step, c.request, &result ), c.granted )
                << c.capacity << " " << c.step << " " << c.request;
            if( c.granted )
            {
                EXPECT_EQ( result, c.result ) << c.capacity << " " << c.step << " " << c.request;
            }
        }

        test::RecordingAllocator allocator;
        ContextIdArray contexts;
        contexts.array.pAllocator = &allocator;
        // With step 4, asking for 3 gives 4, and after one push asking for 6 rounds up to 8.
        contexts.growStep = 4;
        ASSERT_TRUE( ContextIdArray::grow( &contexts, -3 ) );
        EXPECT_EQ( contexts.array.capacity, 4u );
        ASSERT_TRUE( contexts.array.pushBack( quest::ContextId{ 1u, 2u } ) );
        ASSERT_TRUE( ContextIdArray::grow( &contexts, -6 ) );
        EXPECT_EQ( contexts.array.capacity, 8u );
        // The pushed element survives the regrowth with its fields intact.
        EXPECT_EQ( contexts.array.pData[ 0 ].userData, 2u );
        contexts.array.release();

        TripleWordArray words;
        words.array.pAllocator = &allocator;
        // A fresh TripleWordArray refuses a request for room, yet a positive request still sets
        // capacity 3 exactly.
        EXPECT_FALSE( TripleWordArray::grow( &words, -1 ) );
        ASSERT_TRUE( TripleWordArray::grow( &words, 3 ) );
        EXPECT_EQ( words.array.capacity, 3u );
        words.array.release();
    }

    TEST( HashSmallValue, MultipliesAndFoldsTwice )
    {
        const struct
        {
            uint32_t value;
            uint32_t hash;
        } cases[] = {
            { 0u, 0u }, { 1u, 0x31251ba7u }, { 2u, 0x66a79298u }, { 255u, 0x23ebf387u }, { 0x12345678u, 0x055ccaceu } };
        for( const auto& c : cases )
        {
            EXPECT_EQ( hashSmallValue( c.value ), c.hash ) << c.value;
        }
    }
}  // namespace quor
