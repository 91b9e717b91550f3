/*
 * Tests refreshIslandDiscoveryStates, which fills an island header's discovery lists from a loaded
 * theme. OreScene covers the ore list: it names every ore and block type in the bundle tables by a
 * fixed base plus the type, and gives each deposit a distribution config that either includes the
 * island's template or another one. PoolScene covers the enemy and entity lists: it registers
 * templates with optional text and config components in an EntityTestWorld, builds enemy and prop
 * pools over their keys, and passes the world's template registry. Both scenes fill the header
 * with Kept first, so entries the refresh leaves alone can be told from those it writes or clears.
 */
#include "vx_island/sources/global/island_discovery_states.h"

#include "gameplay_components/sources/global/island_component_types.h"
#include "server_components/sources/global/entity_config_component.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/island_theme_loader.h"

#include "entity_testsupport/sources/global/entity_test_support.h"
#include "entity_testsupport/sources/global/entity_test_world.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // The island's template; a deposit counts only when its config's mask has this template's
        // bit.
        constexpr IslandTemplateId OwnTemplate = IslandTemplateId_A;
        constexpr uint32_t OwnMask = 1u << uint32_t( OwnTemplate );
        constexpr uint32_t OtherMask = 1u << uint32_t( IslandTemplateId_Homeland );
        constexpr uint32_t Kept = 0x0eadbeefu;  // what the header held before

        // A distinct name per ore and block type, so expected lists can be built from the types
        // alone.
        uint32_t oreName( uint32_t oreType ) { return 0x0a000000u + oreType; }
        uint32_t blockName( uint32_t voxelType ) { return 0x0b000000u + voxelType; }

        // A theme's ore and block deposits, the bundle's names for them, and a header filled with Kept.
        struct OreScene
        {
            // Mask holding only the island's template bit.
            BlockDistributionConfig own{ { OwnMask }, {} };
            // Mask of another template, for deposits that must be passed over.
            BlockDistributionConfig other{ { OtherMask }, {} };
            // The theme's views point into these vectors and are rebuilt in refresh(), since
            // push_back can move their storage.
            std::vector< OreTypeDefinition > ores;
            std::vector< BlockTypeDefinition > blocks;
            ServerOreTypes oreTypes{};
            std::unique_ptr< ServerBlockTypes > pBlockTypes = std::make_unique< ServerBlockTypes >();
            ServerIslandTheme theme{};
            IslandThemeLoader loader{};
            std::unique_ptr< IslandHeader > pHeader = std::make_unique< IslandHeader >();

            OreScene()
            {
                for( uint32_t type = 0u; type < OreTypeCount; ++type )
                {
                    oreTypes.types[ type ].name.tagId = oreName( type );
                }
                for( uint32_t type = 0u; type < BlockTypeCount; ++type )
                {
                    pBlockTypes->types[ type ].name.tagId = blockName( type );
                }
                // Every ore entry starts as Kept.
                for( DiscoveryState& state : pHeader->oreDiscoveryStates )
                {
                    state.loca_tag_id = Kept;
                }
                loader.templateId = OwnTemplate;
            }
            void addOre( uint8_t voxelType, uint8_t oreType, bool counts )
            {
                OreTypeDefinition definition{};
                // counts picks the island's config or the other one.
                definition.distributionConfigs = { counts ? &own : &other, 1u };
                definition.voxelType = voxelType;
                definition.oreType = oreType;
                ores.push_back( definition );
            }
            void addBlock( uint8_t voxelType, bool counts )
            {
                BlockTypeDefinition definition{};
                definition.distributionConfigs = { counts ? &own : &other, 1u };
                definition.voxelType = voxelType;
                blocks.push_back( definition );
            }
            std::vector< uint32_t > refresh()
            {
                // Rebuilt on each call because push_back may have moved the vectors' data.
                theme.oreTypeDefinitions = { ores.data(), uint32_t( ores.size() ) };
                theme.blockTypeDefinitions = { blocks.data(), uint32_t( blocks.size() ) };
                loader.pTheme = &theme;
                // No template registry is passed, so only the ore list is in play.
                refreshIslandDiscoveryStates( pHeader.get(), loader, &oreTypes, pBlockTypes.get(), nullptr );
                std::vector< uint32_t > names;
                for( const DiscoveryState& state : pHeader->oreDiscoveryStates )
                {
                    names.push_back( state.loca_tag_id );
                }
                return names;
            }
        };
    }  // namespace

    // Ores first, then blocks, only those whose deposits the island's template has, at most four; an ore type
    // outside the bundle's table has no name and is passed over.
    TEST( IslandDiscoveryStates, OresAreTheNamesOfTheTemplatesOreThenBlockDepositsAtMostFour )
    {
        OreScene scene;
        // Ore 0 counts; ore 1 belongs to another template; NoOreType has no name; ore 2 counts,
        // giving two ores. Block 2 belongs to another template, blocks 5 and 6 fill the last two
        // entries, and block 7 is dropped once four are listed.
        scene.addOre( 9u, 0u, true );
        scene.addOre( 10u, 1u, false );
        scene.addOre( 11u, NoOreType, true );
        scene.addOre( 12u, 2u, true );
        scene.addBlock( 2u, false );
        scene.addBlock( 5u, true );
        scene.addBlock( 6u, true );
        scene.addBlock( 7u, true );
        EXPECT_EQ( ( std::vector< uint32_t >{ oreName( 0u ), oreName( 2u ), blockName( 5u ), blockName( 6u ) } ),
                   scene.refresh() );
    }

    // A name met again is not listed twice: the next free entry is cleared instead, and the entries behind those
    // written keep what the header held.
    TEST( IslandDiscoveryStates, ARepeatedOreNameClearsTheNextFreeEntryAndLaterEntriesAreKept )
    {
        OreScene scene;
        // Ore type 3 is given ore 0's name, so the second deposit repeats it.
        scene.oreTypes.types[ 3u ].name.tagId = oreName( 0u );
        scene.addOre( 9u, 0u, true );
        scene.addOre( 10u, 3u, true );
        // The repeat clears the second entry to 0, and the last two keep Kept.
        EXPECT_EQ( ( std::vector< uint32_t >{ oreName( 0u ), 0u, Kept, Kept } ), scene.refresh() );
    }

    TEST( IslandDiscoveryStates, WithoutALoadedThemeTheHeaderStaysAsItWas )
    {
        OreScene scene;
        // refresh() is bypassed, so loader.pTheme stays as value-initialised and no theme counts
        // as loaded.
        scene.addOre( 9u, 0u, true );
        scene.theme.oreTypeDefinitions = { scene.ores.data(), 1u };
        refreshIslandDiscoveryStates( scene.pHeader.get(), scene.loader, &scene.oreTypes, scene.pBlockTypes.get(),
                                      nullptr );
        EXPECT_EQ( Kept, scene.pHeader->oreDiscoveryStates[ 0 ].loca_tag_id );
    }

    namespace
    {
        // Element keys for the pool tests; 0 in a TemplateDescription means no config component.
        constexpr uint32_t ElementFire = 0x0f1e0000u;
        constexpr uint32_t ElementIce = 0x01ce0000u;

        // A template with a name (0: without LocaTextComponent) and an element (0: without Config Component).
        struct TemplateDescription
        {
            uint32_t templateCrc;
            uint32_t nameTag;
            uint32_t element;
        };

        // Templates in a registry, the loader's pools over them and a header filled with Kept.
        struct PoolScene
        {
            std::vector< LocaTextComponent::InitData > texts;
            std::vector< EntityConfigComponent::InitData > configs;
            std::unique_ptr< test::EntityTestWorld > pWorld;
            std::vector< std::unique_ptr< std::vector< TemplateCRC > > > templateLists;
            std::vector< std::unique_ptr< EntityDistributionDefinition > > props;
            std::vector< std::unique_ptr< EntityPool > > enemies;
            ServerIslandTheme theme{};
            IslandThemeLoader loader{};
            std::unique_ptr< IslandHeader > pHeader = std::make_unique< IslandHeader >();

            explicit PoolScene( const std::vector< TemplateDescription >& templates )
            {
                // Reserved, so that the declarations keep pointing at their records.
                texts.reserve( templates.size() );
                configs.reserve( templates.size() );
                std::vector< test::TemplateSpec > specs;
                for( const TemplateDescription& description : templates )
                {
                    test::TemplateSpec spec;
                    spec.templateCrc = description.templateCrc;
                    // Every template gets a component of type 0x1234, the key also passed to the
                    // world as its base type.
                    spec.components.push_back( test::declare( 0x1234u, "base" ) );
                    if( description.nameTag != 0u )
                    {
                        texts.push_back( LocaTextComponent::InitData{ description.nameTag, 1u, 0u, 0u } );
                        spec.components.push_back(
                            test::declare( LocaTextComponent::TypeCrc, "texts", &texts.back() ) );
                    }
                    if( description.element != 0u )
                    {
                        configs.push_back( EntityConfigComponent::InitData{} );
                        configs.back().elementTypeCRC = description.element;
                        spec.components.push_back(
                            test::declare( EntityConfigComponent::TypeCrc, "config", &configs.back() ) );
                    }
                    specs.push_back( std::move( spec ) );
                }
                // Built with no component registry and no predeclared keys.
                pWorld = std::make_unique< test::EntityTestWorld >( nullptr, std::move( specs ), 0x1234u, nullptr, 0u,
                                                                    getDefaultCreationParameterConfig(), 4096u,
                                                                    false );
                // The enemy and entity lists start as Kept, so untouched entries stay visible.
                for( EnemyDiscoveryState& state : pHeader->enemyDiscoveryStates )
                {
                    state = EnemyDiscoveryState{ Kept, Kept };
                }
                for( DiscoveryState& state : pHeader->entityDiscoveryStates )
                {
                    state.loca_tag_id = Kept;
                }
                loader.pTheme = &theme;
                loader.templateId = OwnTemplate;
            }
            // Keeps each key list on the heap, so the returned view stays valid as more lists are
            // added.
            ds::DynamicArray< TemplateCRC > list( std::vector< TemplateCRC > crcs )
            {
                templateLists.push_back( std::make_unique< std::vector< TemplateCRC > >( std::move( crcs ) ) );
                return { templateLists.back()->data(), uint32_t( templateLists.back()->size() ) };
            }
            void addEnemyPool( bool shown, std::vector< TemplateCRC > crcs )
            {
                enemies.push_back(
                    std::make_unique< EntityPool >( EntityPool{ 0u, shown, list( std::move( crcs ) ) } ) );
                // Appends a bag over the new pool and raises the loader's enemy pool count.
                loader.enemyPools[ loader.enemyPoolCount++ ] = EntityPoolBag{ enemies.back().get(), nullptr };
            }
            void addPropPool( bool shown, std::vector< TemplateCRC > crcs )
            {
                props.push_back( std::make_unique< EntityDistributionDefinition >() );
                props.back()->entityPool = EntityPool{ 0u, shown, list( std::move( crcs ) ) };
                // Appends a prop definition over the new pool and raises the loader's prop count.
                loader.propDefinitions[ loader.propCount++ ] = IslandThemePropDefinition{ props.back().get(), nullptr };
            }
            void refresh()
            {
                // No ore or block tables are passed, so only the pool lists are in play.
                refreshIslandDiscoveryStates( pHeader.get(), loader, nullptr, nullptr, &pWorld->templateRegistry );
            }
        };
    }  // namespace

    // The shown enemy pools in order: each found template's name and element; a name met again takes the later
    // element; a template without texts lists name 0, one without configuration element 0; at most five.
    TEST( IslandDiscoveryStates, EnemiesAreTheNamesAndElementsOfTheShownPoolsTemplatesAtMostFive )
    {
        PoolScene scene( { { 1u, 0x100u, ElementFire },
                           { 2u, 0u, ElementIce },
                           { 3u, 0x300u, 0u },
                           { 4u, 0x100u, ElementIce },
                           { 5u, 0x500u, ElementFire },
                           { 6u, 0x600u, ElementFire },
                           { 7u, 0x700u, ElementFire },
                           { 8u, 0x800u, ElementFire } } );
        // Pool 1 lists template 1 (0x100, fire) and template 2 (no name, ice), skipping 99; pool 2
        // is hidden. Pool 3 lists 3, then 4, whose name 0x100 repeats and puts ice on the first
        // entry, then 5 and 6; 7 is dropped at five.
        scene.addEnemyPool( true, { 1u, 99u, 2u } );  // 99 names no template
        scene.addEnemyPool( false, { 8u } );
        scene.addEnemyPool( true, { 3u, 4u, 5u, 6u, 7u } );
        scene.refresh();
        const EnemyDiscoveryState expected[] = {
            { 0x100u, ElementIce }, { 0u, ElementIce }, { 0x300u, 0u }, { 0x500u, ElementFire }, { 0x600u, ElementFire }
        };
        for( uint32_t index = 0u; index < IslandDiscoveryConfig_MaxEnemies; ++index )
        {
            EXPECT_EQ( expected[ index ].loca_tag_id, scene.pHeader->enemyDiscoveryStates[ index ].loca_tag_id ) << index;
            EXPECT_EQ( expected[ index ].elementTypeCRC, scene.pHeader->enemyDiscoveryStates[ index ].elementTypeCRC )
                << index;
        }
    }

    // The shown prop pools in order: each found template's name once; the entries behind stay as they were.
    TEST( IslandDiscoveryStates, EntitiesAreTheNamesOfTheShownPropPoolsTemplatesOnceAndLaterEntriesAreKept )
    {
        PoolScene scene( { { 1u, 0x100u, 0u }, { 2u, 0x100u, 0u }, { 3u, 0x300u, 0u }, { 4u, 0u, ElementFire },
                           { 5u, 0x500u, 0u } } );
        // Templates 1 and 2 share 0x100, which is listed once; pool 2 is hidden. Pool 3 adds
        // 0x300, then 0 for template 4, which has no texts, and skips template 1 as already
        // listed.
        scene.addPropPool( true, { 1u, 2u } );
        scene.addPropPool( false, { 5u } );
        scene.addPropPool( true, { 3u, 4u, 1u } );
        // The enemy list is not touched by props.
        scene.refresh();
        const uint32_t expected[ IslandDiscoveryConfig_MaxEntities ] = { 0x100u, 0x300u, 0u,   Kept,
                                                                          Kept,   Kept,   Kept, Kept };
        for( uint32_t index = 0u; index < IslandDiscoveryConfig_MaxEntities; ++index )
        {
            EXPECT_EQ( expected[ index ], scene.pHeader->entityDiscoveryStates[ index ].loca_tag_id ) << index;
        }
        // Props leave the first enemy entry at Kept.
        EXPECT_EQ( Kept, scene.pHeader->enemyDiscoveryStates[ 0 ].loca_tag_id );
    }

    TEST( IslandDiscoveryStates, AtMostEightEntitiesAreListed )
    {
        std::vector< TemplateDescription > templates;
        std::vector< TemplateCRC > crcs;
        // Ten templates with distinct names 0x100 * index, all in one shown pool; only the first
        // eight fit.
        for( uint32_t index = 1u; index <= 10u; ++index )
        {
            templates.push_back( { index, 0x100u * index, 0u } );
            crcs.push_back( index );
        }
        PoolScene scene( templates );
        scene.addPropPool( true, crcs );
        scene.refresh();
        for( uint32_t index = 0u; index < IslandDiscoveryConfig_MaxEntities; ++index )
        {
            // Entry i holds template i + 1's name, so the order of the pool is kept.
            EXPECT_EQ( 0x100u * ( index + 1u ), scene.pHeader->entityDiscoveryStates[ index ].loca_tag_id ) << index;
        }
    }
}  // namespace quor
