/*
 * Tests that custom island layouts on a planet are built, exported, edited and kept in step with
 * the planet's per-island states. CustomFixture builds a planet from test layouts with a recording
 * allocator. Its two helpers list island ids by cluster position, one from the state side and one
 * from the layout side, so a test can check that the two stay paired. Custom records become an
 * IslandPlanetInfo through createFromCustom and come back through exportCustomLayout. The tests
 * check that this round trip is byte-equal, that the allocator ends with nothing live, and that
 * adding, removing and renaming islands change layoutVersion and move the default selection as
 * expected.
 */
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/planet.h"

#include "dataschema/sources/global/reflection.h"
#include "universe_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Planet 0 has cluster 0 (islands 0, 1, 2) and cluster 5 (island 3); Creative planets start from it.
        struct CustomFixture
        {
            // The planet is given pointers to the allocator and to the layouts' list in init, so
            // both are declared before it: members are destroyed in reverse order, which means
            // they outlive the planet.
            TestLayouts layouts;
            RecordingAllocator allocator;
            Planet planet;

            // Creative is the default; other tests pass Workshop or Adventure to see custom
            // islands refused.
            explicit CustomFixture( GameplayMode mode = GameplayMode_Creative )
            {
                IslandPlanetInfo* pInfo = layouts.addPlanet( 0u, 0u, 0u );
                layouts.addCluster( pInfo, 0u, { 0u, 1u, 2u } );
                layouts.addCluster( pInfo, 5u, { 3u } );
                // construct comes before init, and create(0, 0) must succeed before any test adds
                // or removes islands.
                planet.construct();
                planet.init( &allocator, layouts.list(), mode );
                EXPECT_TRUE( planet.create( 0u, 0u ) );
            }
            // The planet is destroyed here, while the allocator and layouts it points at are still
            // alive.
            ~CustomFixture() { planet.destroy(); }

            // Reads the state side by position in islandClusterStates, not by cluster id; index 1
            // is cluster 5 in this fixture.
            std::vector< uint32_t > stateIds( uint32_t clusterIndex ) const
            {
                std::vector< uint32_t > ids;
                const IslandClusterState& cluster = planet.header.islandClusterStates[ clusterIndex ];
                for( uint32_t i = 0u; i < cluster.islandStatesSize; ++i )
                {
                    ids.push_back( cluster.islandStates[ i ].islandId );
                }
                return ids;
            }

            // Reads the layout side by the same position; if the cluster is missing the list comes
            // back empty, so a comparison with stateIds then fails visibly.
            std::vector< uint32_t > layoutIds( uint32_t clusterIndex ) const
            {
                std::vector< uint32_t > ids;
                const IslandCluster* pCluster = IslandPlanetInfo::getCluster( planet.getLayout(), clusterIndex );
                for( uint32_t i = 0u; pCluster != nullptr && i < pCluster->islands.count; ++i )
                {
                    ids.push_back( pCluster->islands.pData[ i ].islandId );
                }
                return ids;
            }
        };

        // Builds three nodes in two clusters: islands 7 and 8 in cluster 2 and island 1 in cluster
        // 4, with 2/7 as the default selection and only island 7 given a theme, size, template and
        // name.
        CustomIslandPlanetInfo makeCustomRecord()
        {
            CustomIslandPlanetInfo custom;
            // Zeroing the whole record first makes padding and unused slots zero, which the byte
            // comparison after export relies on.
            memset( &custom, 0, sizeof( custom ) );
            custom.defaultSelectionClusterId = 2u;
            custom.defaultSelectionIslandId = 7u;
            CustomIslandClusterNode* pNode = CustomIslandPlanetInfo::getOrAddNode( &custom, 2u, 7u );
            pNode->islandThemeCRC = 0x77u;
            pNode->islandSize = UniverseSize_Large;
            pNode->islandTemplateId = IslandTemplateId_CreativeP;
            copyBoundedName( pNode->islandName.name, sizeof( pNode->islandName.name ), "Seven" );
            CustomIslandPlanetInfo::getOrAddNode( &custom, 2u, 8u );
            CustomIslandPlanetInfo::getOrAddNode( &custom, 4u, 1u );
            return custom;
        }
    }  // namespace

    // The game data's planet infos and clusters are generic resources: their codes must lead to these records.
    TEST( IslandLayouts, TheResourceCodesNameTheLayoutRecords )
    {
        // Types must be registered before the resource lookups below can find them.
        ASSERT_TRUE( registerVxWorldReflectionTypes() );
        EXPECT_EQ( findResourceReflectionType( IslandPlanetInfoResourceType ), getReflectionType< IslandPlanetInfo >() );
        EXPECT_EQ( findResourceReflectionType( IslandClusterResourceType ), getReflectionType< IslandCluster >() );
        EXPECT_EQ( getResourceTypeFourcc( getReflectionType< IslandPlanetInfo >() ), 0x494c5049u );  // "IPLI"
    }

    TEST( IslandLayouts, CustomLayoutsAreBuiltLikeStandardOnes )
    {
        struct Case
        {
            GameplayMode mode;
            TravelEffects effect;
        };
        // Both modes build the same layout; only the travel effect expected on the node differs.
        for( const Case& test : { Case{ GameplayMode_Creative, TravelEffects_CreativeMode },
                                  Case{ GameplayMode_Workshop, TravelEffects_WorkshopMode } } )
        {
            RecordingAllocator allocator;
            const CustomIslandPlanetInfo custom = makeCustomRecord();
            // The planet id 3 comes from the argument; the record holds none.
            IslandPlanetInfo* pInfo = IslandPlanetInfo::createFromCustom( &allocator, custom, 3u, test.mode );
            ASSERT_NE( pInfo, nullptr );
            EXPECT_EQ( pInfo->planetId, 3u );
            EXPECT_EQ( pInfo->defaultSelectionClusterId, 2u );
            // Two handles, one for cluster 2 and one for cluster 4.
            ASSERT_EQ( pInfo->clusterHandles.count, 2u );
            const IslandCluster* pCluster = IslandPlanetInfo::findCluster( 2u, pInfo );
            ASSERT_NE( pCluster, nullptr );
            // Islands 7 and 8 make cluster 2's two standard islands.
            EXPECT_EQ( pCluster->standardIslandCount, 2u );
            EXPECT_TRUE( pCluster->isOriginalAchievementCluster );
            EXPECT_FALSE( pCluster->isEventCluster );
            // These sub-island settings are not in the record, so the values checked here are the
            // ones createFromCustom fills in for every custom cluster.
            EXPECT_EQ( pCluster->subIslandConfigs.configExtremeEnd.subIslandCountMax, 1u );
            EXPECT_EQ( pCluster->subIslandConfigs.configExtremeEnd.subIslandCoveredAreaPercentage, 1.0f );
            const IslandClusterNode* pNode = IslandPlanetInfo::findIsland( 2u, 7u, pInfo );
            ASSERT_NE( pNode, nullptr );
            // Theme, size, template and name come from the record; the flags and fog values below
            // are not in the record and are expected to be the same for every custom island.
            EXPECT_EQ( pNode->islandThemeCRC, 0x77u );
            EXPECT_EQ( pNode->islandSizeOverride, UniverseSize_Large );
            EXPECT_EQ( pNode->islandTemplateId, IslandTemplateId_CreativeP );
            EXPECT_STREQ( pNode->islandName, "Seven" );
            EXPECT_TRUE( pNode->overrideIslandSize && pNode->isMarkableAsHomeland && pNode->canPlayersModifyWorld &&
                         pNode->providesFallDamage );
            EXPECT_FALSE( pNode->forceUnlocked || pNode->overrideIslandLevel || pNode->isBossIsland );
            EXPECT_EQ( pNode->distanceFogData.color.green, 0.6f );
            EXPECT_EQ( pNode->distanceFogData.alpha, 0.8f );
            EXPECT_EQ( pNode->distanceFogData.startDistance, 50.0f );
            EXPECT_EQ( pNode->distanceFogData.maximumDistance, 120.0f );
            EXPECT_TRUE( pNode->distanceFogData.enabled );
            EXPECT_EQ( pNode->islandLoadingEffectId, test.effect );
            // The loading effect and the sound id have different types, so both are compared as
            // integers: the sound must carry the same number as the effect.
            EXPECT_EQ( int32_t( pNode->islandLoadingSfxId ), int32_t( test.effect ) );
            EXPECT_EQ( pNode->portalLinks.count, 0u );
            EXPECT_EQ( pNode->bossKeyQuestGroup, BossKeyQuestGroup_None );
            // Island 9 is not in cluster 2, and there is no cluster 3.
            EXPECT_EQ( IslandPlanetInfo::findIsland( 2u, 9u, pInfo ), nullptr );
            EXPECT_EQ( IslandPlanetInfo::findIsland( 3u, 7u, pInfo ), nullptr );
            // Each request is logged by name: one planet info, then one cluster and one generic
            // resource for each of clusters 2 and 4.
            EXPECT_EQ( allocator.countRequests( "new:IslandPlanetInfo" ), 1u );
            EXPECT_EQ( allocator.countRequests( "new:IslandCluster" ), 2u );
            EXPECT_EQ( allocator.countRequests( "new:IslandClusterGenericResource" ), 2u );

            CustomIslandPlanetInfo exported;
            Planet::exportCustomLayout( &exported, pInfo );
            // The comparison covers every byte, so the export has to leave padding and unused
            // slots exactly as the zeroed record had them.
            EXPECT_EQ( memcmp( &exported, &custom, sizeof( custom ) ), 0 );
            IslandPlanetInfo::release( &allocator, pInfo );
            // Releasing the info must free the clusters and resources allocated with it.
            EXPECT_EQ( allocator.getLiveCount(), 0u );
        }
    }

    // Whichever allocation fails, nothing of the layout is kept.
    TEST( IslandLayouts, AFailedAllocationKeepsNothing )
    {
        const CustomIslandPlanetInfo custom = makeCustomRecord();
        // Each pass sets a different failAfter value on a new allocator. Whether the build then
        // returns null or a layout that is released afterwards, the live count must end at zero.
        for( int64_t failAfter = 0; failAfter < 20; ++failAfter )
        {
            RecordingAllocator allocator;
            allocator.failAfter = failAfter;
            IslandPlanetInfo* pInfo =
                IslandPlanetInfo::createFromCustom( &allocator, custom, 0u, GameplayMode_Creative );
            if( pInfo != nullptr )
            {
                IslandPlanetInfo::release( &allocator, pInfo );
            }
            EXPECT_EQ( allocator.getLiveCount(), 0u ) << failAfter;
        }
    }

    TEST( IslandLayouts, ExportCutsLongNames )
    {
        CustomFixture fixture;
        // A 100-character name is longer than the exported name field can hold.
        const std::string longName( 100u, 'L' );
        // The arguments are cluster, island, theme, template, size and name, in that order.
        ASSERT_TRUE( fixture.planet.addCustomIsland( 0u, 1u, 9u, IslandTemplateId_A, 1u, longName.c_str() ) );
        CustomIslandPlanetInfo exported;
        Planet::exportCustomLayout( &exported, fixture.planet.pCustomLayout );
        const CustomIslandClusterNode& node = exported.islandClusters[ 0 ].islands[ 1 ];
        // The export keeps 63 characters and puts the terminator at index 63.
        EXPECT_EQ( std::string( node.islandName.name ), std::string( 63u, 'L' ) );
        EXPECT_EQ( node.islandName.name[ 63 ], '\0' );
    }

    TEST( CustomIslands, TheFirstAddedIslandBecomesTheDefault )
    {
        CustomFixture fixture;
        Planet& planet = fixture.planet;
        // 0xff in the default fields means no island is selected yet.
        EXPECT_EQ( planet.getLayout()->defaultSelectionClusterId, 0xffu );
        const uint8_t version = planet.layoutVersion;
        ASSERT_TRUE(
            planet.addCustomIsland( 5u, 3u, 0x55u, IslandTemplateId_CreativeB, UniverseSize_XXLarge, "Five" ) );
        EXPECT_NE( planet.layoutVersion, version );
        EXPECT_EQ( planet.getLayout()->defaultSelectionClusterId, 5u );
        EXPECT_EQ( planet.getLayout()->defaultSelectionIslandId, 3u );
        const IslandState* pState = planet.findIslandState( 5u, 3u );
        // The added island starts unlocked, at level 0 and with no progress.
        EXPECT_TRUE( pState->isUnlocked );
        EXPECT_EQ( pState->islandLevel, 0.0f );
        EXPECT_EQ( pState->clusterProgress, 0.0f );
        // A nonzero size argument shows up as the node's size override.
        EXPECT_EQ( IslandPlanetInfo::findIsland( 5u, 3u, planet.getLayout() )->islandSizeOverride,
                   UniverseSize_XXLarge );

        // A second island keeps the default; a new cluster goes to the end of both sides.
        ASSERT_TRUE( planet.addCustomIsland( 6u, 0u, 0x66u, IslandTemplateId_CreativeC, 0u, "Six" ) );
        EXPECT_EQ( planet.getLayout()->defaultSelectionClusterId, 5u );
        // Clusters 0 and 5 take positions 0 and 1, so the new cluster 6 goes to position 2 on the
        // state side and on the layout side.
        EXPECT_EQ( planet.header.islandClusterStates[ 2 ].clusterId, 6u );
        EXPECT_EQ( IslandPlanetInfo::getCluster( planet.getLayout(), 2u )->clusterId, 6u );
    }

    TEST( CustomIslands, AddingIsRefusedOutsideCreativeAndWhenFull )
    {
        {
            CustomFixture workshop( GameplayMode_Workshop );
            // Only Creative planets accept custom islands.
            EXPECT_FALSE( workshop.planet.addCustomIsland( 0u, 0u, 1u, IslandTemplateId_A, 0u, "x" ) );
            CustomFixture adventure( GameplayMode_Adventure );
            EXPECT_FALSE( adventure.planet.addCustomIsland( 0u, 0u, 1u, IslandTemplateId_A, 0u, "x" ) );
        }
        CustomFixture fixture;
        Planet& planet = fixture.planet;
        // A theme of 0 is refused.
        EXPECT_FALSE( planet.addCustomIsland( 0u, 0u, 0u, IslandTemplateId_A, 0u, "no theme" ) );
        ASSERT_TRUE( planet.addCustomIsland( 0u, 0u, 1u, IslandTemplateId_A, 0u, "x" ) );
        // Island 0 was just added and is unlocked, so adding it again is refused whatever its new
        // arguments.
        EXPECT_FALSE( planet.addCustomIsland( 0u, 0u, 2u, IslandTemplateId_A, 0u, "already there" ) );
        // Ids 10 to 38 add 29 islands. With the standard islands 0, 1 and 2 (island 0 being
        // reused, not added), cluster 0 then holds 32 islands.
        for( uint8_t i = 10u; i < 39u; ++i )
        {
            ASSERT_TRUE( planet.addCustomIsland( 0u, i, 1u, IslandTemplateId_A, 0u, "x" ) ) << int( i );
        }
        const uint8_t version = planet.layoutVersion;
        const uint32_t hash = planet.computeStateHash();
        // Island 40 would be the 33rd. The refusal must leave both the layout version and the
        // state hash unchanged.
        EXPECT_FALSE( planet.addCustomIsland( 0u, 40u, 1u, IslandTemplateId_A, 0u, "33rd" ) );
        EXPECT_EQ( planet.layoutVersion, version );
        EXPECT_EQ( planet.computeStateHash(), hash );
    }

    TEST( CustomIslands, RemovingLocksAndMovesTheDefault )
    {
        CustomFixture fixture;
        Planet& planet = fixture.planet;
        ASSERT_TRUE( planet.addCustomIsland( 0u, 2u, 0x22u, IslandTemplateId_A, 0u, "Two" ) );
        ASSERT_TRUE( planet.addCustomIsland( 5u, 3u, 0x33u, IslandTemplateId_A, 0u, "Three" ) );
        planet.markIslandVisited( 0u, 2u );
        // Island 1 is a standard island that was never unlocked, so it cannot be removed.
        EXPECT_FALSE( planet.removeCustomIsland( 0u, 1u ) );  // not unlocked
        // Removing (0, 2), the first island added and so the default, moves the default to the
        // other unlocked island, 5/3.
        ASSERT_TRUE( planet.removeCustomIsland( 0u, 2u ) );
        const IslandState* pRemoved = planet.findIslandState( 0u, 2u );
        ASSERT_NE( pRemoved, nullptr );  // still in the layout, locked
        EXPECT_FALSE( pRemoved->isUnlocked );
        EXPECT_FALSE( pRemoved->hasBeenVisited );
        EXPECT_NE( IslandPlanetInfo::findIsland( 0u, 2u, planet.getLayout() ), nullptr );
        EXPECT_EQ( planet.getLayout()->defaultSelectionClusterId, 5u );
        EXPECT_EQ( planet.getLayout()->defaultSelectionIslandId, 3u );
        ASSERT_TRUE( planet.removeCustomIsland( 5u, 3u ) );
        // After 5/3 is removed no unlocked custom island is left, so both default fields go back
        // to 0xff.
        EXPECT_EQ( planet.getLayout()->defaultSelectionClusterId, 0xffu );
        EXPECT_EQ( planet.getLayout()->defaultSelectionIslandId, 0xffu );

        // Adding a removed island opens it again with what it is given now.
        ASSERT_TRUE( planet.addCustomIsland( 0u, 2u, 0x99u, IslandTemplateId_D, UniverseSize_Normal, "Again" ) );
        const IslandClusterNode* pNode = IslandPlanetInfo::findIsland( 0u, 2u, planet.getLayout() );
        EXPECT_EQ( pNode->islandThemeCRC, 0x99u );
        EXPECT_STREQ( pNode->islandName, "Again" );
        EXPECT_TRUE( planet.findIslandState( 0u, 2u )->isUnlocked );
        // With no default set, the re-added island becomes the default again.
        EXPECT_EQ( planet.getLayout()->defaultSelectionIslandId, 2u );
    }

    TEST( CustomIslands, RenameRebuildsTheLayoutAndLocationsFollow )
    {
        CustomFixture fixture;
        PlanetRecord record;
        // A PlanetRecord on the same layouts and allocator; LocationData reads the island through
        // it rather than through the fixture's planet.
        record.init( &fixture.allocator, fixture.layouts.list(), GameplayMode_Creative );
        ASSERT_TRUE( record.getPlanet()->create( 0u, 0u ) );
        ASSERT_TRUE( record.addCustomIsland( 0u, 1u, 0x11u, IslandTemplateId_B, 0u, "Old" ) );
        LocationData* pLocation = LocationData::create( &fixture.allocator, &record );
        ASSERT_NE( pLocation, nullptr );
        pLocation->setLocation( 0u, 1u );
        EXPECT_STREQ( pLocation->getIsland()->islandName, "Old" );
        // Island 0 is not unlocked, so it cannot be renamed.
        EXPECT_FALSE( record.setCustomIslandName( 0u, 0u, "locked" ) );
        const uint8_t version = record.getPlanet()->layoutVersion;
        ASSERT_TRUE( record.setCustomIslandName( 0u, 1u, "New" ) );
        EXPECT_NE( record.getPlanet()->layoutVersion, version );
        // Until the location is asked for its island it still holds the old version; getIsland
        // then catches up to the new layout and returns the new name.
        EXPECT_EQ( pLocation->seenLayoutVersion, version );
        EXPECT_STREQ( pLocation->getIsland()->islandName, "New" );
        EXPECT_EQ( pLocation->seenLayoutVersion, record.getPlanet()->layoutVersion );
        // Renaming keeps the island's theme and template.
        EXPECT_EQ( pLocation->getIslandThemeCrc(), 0x11u );
        EXPECT_EQ( pLocation->getIslandTemplateId(), IslandTemplateId_B );
        LocationData::destroy( &fixture.allocator, pLocation );
    }

    // Removing from the middle moves the last entry into the freed place, on the layout's side and on the states'
    // side alike, so that the two stay paired by position.
    TEST( CustomIslands, RemovalFromTheMiddleKeepsLayoutAndStatesInStep )
    {
        CustomFixture fixture;
        Planet& planet = fixture.planet;
        for( uint8_t i : { 4u, 5u, 6u } )
        {
            ASSERT_TRUE( planet.addCustomIsland( 0u, i, 0x40u + i, IslandTemplateId_A, 0u, "x" ) );
        }
        // Islands 4, 5 and 6 go after the three standard islands.
        EXPECT_EQ( fixture.layoutIds( 0u ), ( std::vector< uint32_t >{ 0u, 1u, 2u, 4u, 5u, 6u } ) );
        EXPECT_EQ( fixture.stateIds( 0u ), fixture.layoutIds( 0u ) );

        CustomIslandPlanetInfo custom;
        Planet::exportCustomLayout( &custom, planet.pCustomLayout );
        // A node can be removed only once; the second attempt finds nothing.
        ASSERT_TRUE( CustomIslandPlanetInfo::removeNode( &custom, 0u, 1u ) );
        EXPECT_FALSE( CustomIslandPlanetInfo::removeNode( &custom, 0u, 1u ) );
        // Building the planet from the edited record by hand takes three steps: free the old
        // layout, build the new one, and bump the version so that readers notice. Only then are
        // the states synced.
        IslandPlanetInfo::release( planet.pAllocator, planet.pCustomLayout );
        planet.pCustomLayout =
            IslandPlanetInfo::createFromCustom( planet.pAllocator, custom, 0u, GameplayMode_Creative );
        ++planet.layoutVersion;
        ASSERT_TRUE( planet.syncStatesWithLayout() );
        // Island 6, the last entry, takes the place island 1 left, so positions 0..4 read 0, 6, 2,
        // 4, 5.
        EXPECT_EQ( fixture.layoutIds( 0u ), ( std::vector< uint32_t >{ 0u, 6u, 2u, 4u, 5u } ) );
        EXPECT_EQ( fixture.stateIds( 0u ), fixture.layoutIds( 0u ) );
        // Island 6 keeps its unlocked flag, so its state moved together with its layout entry.
        EXPECT_TRUE( planet.findIslandState( 0u, 6u )->isUnlocked );

        Planet empty;
        empty.construct();
        // A planet that has only been constructed has no layout to sync with.
        EXPECT_FALSE( empty.syncStatesWithLayout() );
    }

    TEST( CustomIslands, ChoosingANewDefaultTakesTheFirstUnlockedState )
    {
        CustomFixture fixture;
        Planet& planet = fixture.planet;
        // Cluster 5's island is added first and becomes the default.
        ASSERT_TRUE( planet.addCustomIsland( 5u, 3u, 1u, IslandTemplateId_A, 0u, "x" ) );
        ASSERT_TRUE( planet.addCustomIsland( 0u, 2u, 1u, IslandTemplateId_A, 0u, "x" ) );
        EXPECT_EQ( planet.getLayout()->defaultSelectionClusterId, 5u );
        const uint32_t hash = planet.computeStateHash();
        // State order puts cluster 0 before cluster 5, and in cluster 0 islands 0 and 1 are
        // locked, so the first unlocked state is island 2 of cluster 0.
        planet.chooseNewDefaultIsland();
        EXPECT_EQ( planet.getLayout()->defaultSelectionClusterId, 0u );
        EXPECT_EQ( planet.getLayout()->defaultSelectionIslandId, 2u );
        // The default is saved with the layout: choosing another one is a change to save.
        EXPECT_NE( planet.computeStateHash(), hash );
    }
}  // namespace quor::test
