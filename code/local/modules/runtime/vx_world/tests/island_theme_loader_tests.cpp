/*
 * Tests IslandThemeLoader in two ways. IslandThemeExtraction builds a ServerIslandTheme in memory
 * through ThemeBuilder and calls extractTheme directly. It checks which enemy pools, area slots,
 * night pool and prop definitions are kept for one island template, which templates get pinned in
 * a registry, how full lists drop extra entries, and that unloadTheme gives back every allocation.
 * IslandThemeLoading instead writes a two-theme package into a resource system and drives
 * requestTheme, then loadTheme while it answers TimeOut, for a good load, a failed one and a theme
 * the bundle lacks. In both, init comes first, and unloadTheme returns the loader to its unset
 * state.
 */
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/server_bundle.h"

#include "server_components/sources/global/shuffle_bag.h"

#include "base/sources/global/random.h"
#include "entity/sources/global/entity_template_registry.h"
#include "resource_testsupport/sources/global/resource_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

namespace quor::test
{
    namespace
    {
        template< typename T >
        ds::DynamicArray< T > view( std::vector< T >& values )
        {
            // Wraps the vector's storage without copying, with a null pointer for an empty vector.
            // The array is valid only while the vector keeps that buffer.
            return ds::DynamicArray< T >{ values.empty() ? nullptr : values.data(), uint32_t( values.size() ) };
        }

        // Owns the arrays that an in-memory theme points into.
        struct ThemeBuilder
        {
            // Deques, because push_back never moves existing elements, so views taken into earlier
            // vectors stay valid as more lists are added.
            std::deque< std::vector< uint32_t > > templateLists;
            std::deque< std::vector< EntityPool > > poolLists;
            std::deque< std::vector< EnemyClusterSpawnDefinitionPool > > clusterPools;
            std::deque< std::vector< EntityDistributionDefinition > > definitionBlocks;
            std::deque< std::vector< uint32_t > > offsetLists;
            // Plain vectors whose views are taken only in finish, after every config has been
            // pushed.
            std::vector< EnemySpawnConfig > enemyConfigs;
            std::vector< PropSpawnConfig > ambienceConfigs;
            std::vector< PropSpawnConfig > propConfigs;
            ServerIslandTheme theme = {};

            // Stores the template list in the builder and returns a pool whose template array
            // views it.
            EntityPool pool( uint32_t poolId, std::vector< uint32_t > templates )
            {
                templateLists.push_back( std::move( templates ) );
                return EntityPool{ poolId, false, view( templateLists.back() ) };
            }

            // Each listed slot gets a one-entry cluster pool list; the other slots keep an empty
            // list. The first test expects a slot with an empty list in a matching config not to
            // replace an earlier config's slot.
            EnemySpawnConfig& addEnemyConfig( uint32_t mask, std::vector< EntityPool > pools,
                                             std::initializer_list< uint32_t > slotsWithClusterPools,
                                             EntityPool nightPool = {} )
            {
                poolLists.push_back( std::move( pools ) );
                EnemySpawnConfig config = {};
                config.templateMask.mask = mask;
                config.entityPools = view( poolLists.back() );
                for( uint32_t slot : slotsWithClusterPools )
                {
                    clusterPools.push_back( { EnemyClusterSpawnDefinitionPool{ 3u, {} } } );
                    config.areaSpawnDefinitions[ slot ].clusterSpawnDefinitionPools = view( clusterPools.back() );
                }
                config.nightEnemySpawnDefinition.entityPool = nightPool;
                enemyConfigs.push_back( config );
                return enemyConfigs.back();
            }

            PropSpawnConfig propConfig( uint32_t mask, std::vector< EntityPool > pools )
            {
                definitionBlocks.emplace_back();
                offsetLists.emplace_back();
                for( const EntityPool& entry : pools )
                {
                    // Definitions lie back to back in one byte blob, and each offset is the byte
                    // position of its definition: the first is at 0 and the second at sizeof(
                    // EntityDistributionDefinition ).
                    offsetLists.back().push_back( uint32_t( definitionBlocks.back().size() * sizeof( EntityDistributionDefinition ) ) );
                    EntityDistributionDefinition definition = {};
                    definition.entityPool = entry;
                    definitionBlocks.back().push_back( definition );
                }
                PropSpawnConfig config = {};
                config.templateMask.mask = mask;
                config.spawnDefinitions.definitions = ds::DynamicArray< uint8_t >{
                    reinterpret_cast< uint8_t* >( definitionBlocks.back().data() ),
                    uint32_t( definitionBlocks.back().size() * sizeof( EntityDistributionDefinition ) ) };
                config.spawnDefinitions.offsets = view( offsetLists.back() );
                return config;
            }

            // Must be called after the last config is pushed, since a later push_back may move the
            // vectors' storage and leave the theme's arrays pointing at the old buffer.
            const ServerIslandTheme* finish()
            {
                theme.enemySpawnConfigs = view( enemyConfigs );
                theme.ambiencePropSpawnConfigs = view( ambienceConfigs );
                theme.propSpawnConfigs = view( propConfigs );
                return &theme;
            }
        };

        // A template registry over templates 1..199; nothing is ever loaded, requests only pin the records.
        class TemplateRegistryHolder
        {
          public:
            // Links templates 1..199, each to a resource reference of the same number, and create
            // over these links must succeed.
            TemplateRegistryHolder()
            {
                for( uint32_t crc = 1u; crc < 200u; ++crc )
                {
                    links.push_back( TemplateResourceLink{ crc, ResourceReference{ crc, 0u } } );
                }
                data.entityTemplates = ds::DynamicArray< const TemplateResourceLink >{ links.data(), uint32_t( links.size() ) };
                EXPECT_TRUE( registry.create( &allocator, EntityTemplateRegistryParameters{ &data, nullptr, false }, nullptr ) );
            }
            ~TemplateRegistryHolder()
            {
                // Unpins and releases everything, then frees the record array by hand through the
                // holder's own allocator.
                registry.unpinAll();
                registry.releaseAllResources();
                allocator.free( registry.pRecords, 0u );
            }
            // A template counts as requested when its record exists and its unpinned field is 0.
            bool isRequested( uint32_t crc ) const
            {
                const EntityTemplateRecord* pRecord = registry.findTemplate( crc, false );
                return pRecord != nullptr && pRecord->unpinned == 0u;
            }

            RecordingAllocator allocator;
            std::vector< TemplateResourceLink > links;
            EntityTemplateRegistryData data = {};
            EntityTemplateRegistry registry = {};
        };

        class IslandThemeExtraction : public ::testing::Test
        {
          protected:
            // A fixed seed gives the same random sequence to every run.
            void SetUp() override { random.seed( 4711u ); }
            void TearDown() override
            {
                loader.unloadTheme();
            }
            // No resource system is passed, because extractTheme works on the in-memory theme; the
            // registry and random source are the fixture's own.
            void extract( const ServerIslandTheme* pTheme, IslandTemplateId templateId )
            {
                loader.init( &allocator, nullptr, &templates.registry, &random, 0x1234u, templateId );
                loader.extractTheme( pTheme );
            }

            RecordingAllocator allocator;
            TemplateRegistryHolder templates;
            MersenneTwister random;
            ThemeBuilder builder;
            // Value-initialised so that unloadTheme in TearDown also runs on a loader that was
            // never initialised.
            IslandThemeLoader loader = {};
        };
    }

    TEST_F( IslandThemeExtraction, LaterConfigsWinPoolsAreTakenOnceAndOtherTemplatesContributeNothing )
    {
        // Template A is 1. Config 0 and 1 apply; config 2 is for template B only.
        builder.addEnemyConfig( 1u << 1, { builder.pool( 0xA, { 1u, 2u } ), builder.pool( 0xB, { 3u } ) }, { 0u, 2u },
                                builder.pool( 0x11, { 7u, 8u } ) );
        // Config 1 repeats pool 0xA with other templates and has an empty night pool, and only its
        // slot 0 has cluster pools.
        builder.addEnemyConfig( 1u << 1, { builder.pool( 0xA, { 4u } ), builder.pool( 0xC, { 5u } ) }, { 0u },
                                builder.pool( 0x12, {} ) );
        builder.addEnemyConfig( 1u << 2, { builder.pool( 0xD, { 6u } ) }, { 1u, 3u }, builder.pool( 0x13, { 9u } ) );
        // Prop pool 0x21 appears in both template A prop configs, and the later config's copy,
        // with templates 22 and 23, is the one kept.
        builder.propConfigs.push_back( builder.propConfig( 1u << 1, { builder.pool( 0x21, { 20u } ), builder.pool( 0x22, { 21u } ) } ) );
        builder.propConfigs.push_back( builder.propConfig( 1u << 1, { builder.pool( 0x21, { 22u, 23u } ) } ) );
        builder.propConfigs.push_back( builder.propConfig( 1u << 3, { builder.pool( 0x23, { 24u } ) } ) );
        const ServerIslandTheme* pTheme = builder.finish();
        extract( pTheme, IslandTemplateId_A );

        // Pools are taken from the last matching config backwards, skipping an id already taken.
        // Config 1 gives A and C, and config 0 adds only B, so there are three pools.
        ASSERT_EQ( loader.enemyPoolCount, 3u );
        const EnemySpawnConfig* pConfigs = pTheme->enemySpawnConfigs.pData;
        EXPECT_EQ( loader.enemyPools[ 0 ].pPool, &pConfigs[ 1 ].entityPools.pData[ 0 ] );  // the later "A"
        EXPECT_EQ( loader.enemyPools[ 1 ].pPool, &pConfigs[ 1 ].entityPools.pData[ 1 ] );
        EXPECT_EQ( loader.enemyPools[ 2 ].pPool, &pConfigs[ 0 ].entityPools.pData[ 1 ] );
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            ASSERT_NE( loader.enemyPools[ index ].pBag, nullptr );
            // Each bag draws straight from its pool's template array rather than from a copy.
            EXPECT_EQ( loader.enemyPools[ index ].pBag->pValues, loader.enemyPools[ index ].pPool->entityTemplates.pData );
        }
        // Slot 0 from the later config, slot 2 from the earlier; 1 and 3 only in the config of template B.
        EXPECT_EQ( loader.areaSpawnDefinitions[ 0 ], &pConfigs[ 1 ].areaSpawnDefinitions[ 0 ] );
        EXPECT_EQ( loader.areaSpawnDefinitions[ 1 ], nullptr );
        EXPECT_EQ( loader.areaSpawnDefinitions[ 2 ], &pConfigs[ 0 ].areaSpawnDefinitions[ 2 ] );
        EXPECT_EQ( loader.areaSpawnDefinitions[ 3 ], nullptr );
        EXPECT_EQ( loader.areaSpawnDefinitions[ IslandArea_RandomOnSurface ], nullptr );
        // The later config's night pool has no templates, so the earlier one's is taken.
        EXPECT_EQ( loader.pNightSpawnDefinition, &pConfigs[ 0 ].nightEnemySpawnDefinition );
        EXPECT_EQ( loader.nightPool.pPool, &pConfigs[ 0 ].nightEnemySpawnDefinition.entityPool );
        ASSERT_NE( loader.nightPool.pBag, nullptr );

        // Props follow the same rule: 0x21 comes from prop config 1 and 0x22 from config 0, while
        // prop config 2 is for another template.
        ASSERT_EQ( loader.propCount, 2u );
        EXPECT_EQ( loader.propDefinitions[ 0 ].pDefinition, pTheme->propSpawnConfigs.pData[ 1 ].spawnDefinitions.getDefinition( 0u ) );
        EXPECT_EQ( loader.propDefinitions[ 1 ].pDefinition, pTheme->propSpawnConfigs.pData[ 0 ].spawnDefinitions.getDefinition( 1u ) );
        EXPECT_NE( loader.propDefinitions[ 0 ].pBag, nullptr );
        EXPECT_EQ( loader.ambiencePropCount, 0u );

        struct Row
        {
            uint32_t templateCrc;
            bool requested;
        };
        // Requested are the templates of the kept pools: 4, 5 and 3 for enemies, 7 and 8 for the
        // night pool, and 22, 23 and 21 for props. The overridden pools (1, 2 and 20) and the
        // other template's pools (6, 9 and 24) stay unpinned.
        const Row rows[] = { { 4u, true },   { 5u, true },   { 3u, true },   { 7u, true },   { 8u, true },
                             { 22u, true },  { 23u, true },  { 21u, true },  { 1u, false },  { 2u, false },
                             { 6u, false },  { 9u, false },  { 20u, false }, { 24u, false } };
        for( const Row& row : rows )
        {
            EXPECT_EQ( templates.isRequested( row.templateCrc ), row.requested ) << row.templateCrc;
        }
    }

    TEST_F( IslandThemeExtraction, FullListsDropTheSurplus )
    {
        std::vector< EntityPool > enemyPools;
        std::vector< EntityPool > propPools;
        // Forty pools of one template each: enemy pool i holds template 100+i and prop pool i
        // holds template 150+i.
        for( uint32_t index = 0u; index < 40u; ++index )
        {
            enemyPools.push_back( builder.pool( 100u + index, { 100u + index } ) );
            propPools.push_back( builder.pool( 200u + index, { 150u + index } ) );
        }
        // 17 enemy pools, 9 ambience pools and all 40 as props overflow lists of 16, 8 and 32. The
        // first ones are kept, as pool 115 in slot 15 shows.
        builder.addEnemyConfig( 1u << 5, std::vector< EntityPool >( enemyPools.begin(), enemyPools.begin() + 17 ), {} );
        builder.ambienceConfigs.push_back( builder.propConfig( 1u << 5, std::vector< EntityPool >( propPools.begin(), propPools.begin() + 9 ) ) );
        builder.propConfigs.push_back( builder.propConfig( 1u << 5, propPools ) );
        extract( builder.finish(), IslandTemplateId( 5 ) );
        EXPECT_EQ( loader.enemyPoolCount, 16u );
        EXPECT_EQ( loader.ambiencePropCount, 8u );
        EXPECT_EQ( loader.propCount, 32u );
        EXPECT_EQ( loader.enemyPools[ 15 ].pPool->poolId, 115u );
        EXPECT_TRUE( templates.isRequested( 115u ) );
        EXPECT_FALSE( templates.isRequested( 116u ) );  // the 17th pool
        EXPECT_TRUE( templates.isRequested( 157u ) );   // the 8th ambience pool (and a prop pool)
        // No night pool and no cluster pools were given, so the night definition and every area
        // slot stay null.
        EXPECT_EQ( loader.pNightSpawnDefinition, nullptr );
        for( const EnemyAreaSpawnDefinition* pSlot : loader.areaSpawnDefinitions )
        {
            EXPECT_EQ( pSlot, nullptr );
        }
    }

    TEST_F( IslandThemeExtraction, UnloadGivesBackEveryBagAndForgetsTheIsland )
    {
        builder.addEnemyConfig( ~0u, { builder.pool( 1u, { 1u, 2u, 3u } ), builder.pool( 2u, { 4u } ) }, { 0u, 1u, 2u, 3u },
                                builder.pool( 3u, { 5u, 6u } ) );
        builder.propConfigs.push_back( builder.propConfig( ~0u, { builder.pool( 4u, { 7u, 8u } ) } ) );
        extract( builder.finish(), IslandTemplateId_Homeland );
        // Extraction allocates the bags. After unloadTheme the recording allocator must hold no
        // live block, and every field is back to its unset value.
        EXPECT_GT( allocator.liveBlocks.size(), 0u );
        loader.unloadTheme();
        EXPECT_TRUE( allocator.liveBlocks.empty() );
        EXPECT_EQ( loader.enemyPoolCount, 0u );
        EXPECT_EQ( loader.propCount, 0u );
        EXPECT_EQ( loader.pNightSpawnDefinition, nullptr );
        EXPECT_EQ( loader.nightPool.pBag, nullptr );
        EXPECT_EQ( loader.areaSpawnDefinitions[ 0 ], nullptr );
        EXPECT_EQ( loader.themeCrc, 0u );
        EXPECT_EQ( loader.templateId, IslandTemplateId_Count );
        EXPECT_EQ( loader.pAllocator, nullptr );
        EXPECT_EQ( loader.pTemplateRegistry, nullptr );
        EXPECT_EQ( loader.pRandom, nullptr );
        EXPECT_FALSE( loader.isLoaded() );
    }

    namespace
    {
        // Two themes: "good" with one enemy config for every template, "broken" whose content is removed from disk
        // after the package is added, so that its load fails.
        const char* const ThemePackage = R"({ "resources": [
            { "name": "good", "type": "SIST", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "hex": "GOOD" } ] },
            { "name": "broken", "type": "SIST", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "hex": "BROKEN" } ] } ] })";

        class IslandThemeLoading : public ResourceSystemFixture
        {
          protected:
            void SetUp() override
            {
                ResourceSystemFixture::SetUp();
                // Registers the theme resource type with the reflection signature of
                // ServerIslandTheme, the same value written below into each resource's
                // contentFormat.
                ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType(
                                           pSystem, ServerIslandThemeResourceType,
                                           getReflectionType< ServerIslandTheme >()->signatureCrc, 0u ) );
                ServerIslandTheme good = {};
                good.sunAngle = 0.25f;
                ServerIslandTheme broken = {};
                broken.sunAngle = 0.5f;
                std::string description = ThemePackage;
                // The placeholders become the hex bytes of each theme. The two themes differ only
                // in sunAngle, 0.25 for good and 0.5 for broken, and the failure test finds the
                // broken content by these bytes.
                description.replace( description.find( "GOOD" ), 4u, toHex( &good, sizeof( good ) ) );
                description.replace( description.find( "BROKEN" ), 6u, toHex( &broken, sizeof( broken ) ) );
                const std::string format =
                    "\"contentFormat\": " + std::to_string( getReflectionType< ServerIslandTheme >()->signatureCrc ) + ", ";
                // Inserts the contentFormat key before each sections key. After an insert the
                // found key sits format.size() further on, so the next search starts one character
                // past it and does not find the same key again.
                for( size_t at = description.find( "\"sections\"" ); at != std::string::npos;
                     at = description.find( "\"sections\"", at + format.size() + 1u ) )
                {
                    description.insert( at, format );
                }
                addPackage( description );
                // The bundle lists both themes under the crcs that the tests pass to init; a crc
                // not listed is never requested.
                themes[ 0 ] = ServerIslandThemeData{ { makeKey( "good", "SIST" ), 0x600du }, 0u, 0u };
                themes[ 1 ] = ServerIslandThemeData{ { makeKey( "broken", "SIST" ), 0xb20cu }, 0u, 0u };
                bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 2u };
                random.seed( 3u );
            }

            void TearDown() override
            {
                // Unloads first, then runs one more resource system update before the base fixture
                // tears the system down.
                loader.unloadTheme();
                ResourceSystem::update( pSystem );
                ResourceSystemFixture::TearDown();
            }

            // Polls as the island state does, running the resource system between polls.
            ErrorId pollUntilDone( uint32_t* pTimeOuts )
            {
                for( ;; )
                {
                    // While loading is pending, loadTheme answers TimeOut. Between polls the
                    // system runs update and then processes finished loads while holding its lock.
                    const ErrorId result = loader.loadTheme();
                    if( result != ErrorId_TimeOut )
                    {
                        return result;
                    }
                    ++*pTimeOuts;
                    ResourceSystem::update( pSystem );
                    pSystem->lock.lock();
                    ResourceSystem::processFinishedLoads( pSystem, WaitForeverNs );
                    pSystem->lock.unlock();
                }
            }

            ServerIslandThemeData themes[ 2 ] = {};
            ServerBundle bundle = {};
            MersenneTwister random;
            IslandThemeLoader loader = {};
        };
    }

    TEST_F( IslandThemeLoading, LoadsOnceAndAnswersOkAgainWithoutReloading )
    {
        loader.init( &allocator, pSystem, nullptr, &random, 0x600du, IslandTemplateId_A );
        EXPECT_EQ( loader.loadTheme(), ErrorId_Internal );  // nothing started
        ASSERT_EQ( loader.requestTheme( &bundle ), ErrorId_Ok );
        uint32_t timeOuts = 0u;
        ASSERT_EQ( pollUntilDone( &timeOuts ), ErrorId_Ok );
        // After success the request is released, and pTheme is the good theme, as its sunAngle of
        // 0.25 shows.
        ASSERT_TRUE( loader.isLoaded() );
        EXPECT_EQ( loader.pLoadRequest, nullptr );
        EXPECT_EQ( loader.pTheme->sunAngle, 0.25f );
        const uint64_t loadedCount = ResourceSystem::getLoadedResourceCount( pSystem );
        // A second loadTheme on a loaded theme answers Ok, and the unchanged loaded-resource count
        // shows that nothing was loaded again.
        EXPECT_EQ( loader.loadTheme(), ErrorId_Ok );
        EXPECT_EQ( ResourceSystem::getLoadedResourceCount( pSystem ), loadedCount );
        loader.unloadTheme();
        EXPECT_FALSE( loader.isLoaded() );
    }

    TEST_F( IslandThemeLoading, AFailedLoadTracesAndAnswersFileNotFound )
    {
        // Remove the broken theme's content file: its name is the SHA-1 of its bytes, and it is the only
        // content of that length.
        ServerIslandTheme broken = {};
        broken.sunAngle = 0.5f;
        bool removed = false;
        for( const auto& entry : std::filesystem::directory_iterator( folder.path() ) )
        {
            // Only files with a 40-character name and at least a theme's size are read and
            // compared with the broken theme's bytes.
            if( entry.path().filename().string().size() == 40u && std::filesystem::file_size( entry.path() ) >= sizeof( broken ) )
            {
                std::string bytes = readTextFile( entry.path().string() );
                if( bytes.size() >= sizeof( broken ) && std::memcmp( bytes.data(), &broken, sizeof( broken ) ) == 0 )
                {
                    std::filesystem::remove( entry.path() );
                    removed = true;
                }
            }
        }
        ASSERT_TRUE( removed );
        loader.init( &allocator, pSystem, nullptr, &random, 0xb20cu, IslandTemplateId_A );
        ASSERT_EQ( loader.requestTheme( &bundle ), ErrorId_Ok );
        TraceRecorder traces;
        uint32_t timeOuts = 0u;
        // With its content gone, polling ends in FileNotFound with exactly one trace under the
        // loader's prefix, and the load request is dropped.
        EXPECT_EQ( pollUntilDone( &timeOuts ), ErrorId_FileNotFound );
        EXPECT_FALSE( loader.isLoaded() );
        EXPECT_EQ( loader.pLoadRequest, nullptr );
        EXPECT_EQ( traces.withPrefix( "[islandtheme_loader] Could not load island theme <Unknown>! error='" ).size(), 1u );
        EXPECT_EQ( loader.loadTheme(), ErrorId_Internal );  // the request was cleared
    }

    TEST_F( IslandThemeLoading, AThemeMissingFromTheBundleIsNotRequested )
    {
        // 0x7777 matches neither bundle entry, so requestTheme fails at once and starts no load.
        loader.init( &allocator, pSystem, nullptr, &random, 0x7777u, IslandTemplateId_A );
        EXPECT_EQ( loader.requestTheme( &bundle ), ErrorId_FileNotFound );
        EXPECT_EQ( loader.pLoadRequest, nullptr );
    }
}
