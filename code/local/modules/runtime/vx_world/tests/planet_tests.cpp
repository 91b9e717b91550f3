/*
 * Exercises Planet and PlanetRecord. It covers building island states from layouts for each
 * gameplay mode, saving and loading through a save container guarded by a change hash, bringing
 * loaded states in line with a changed layout, and refusing damaged header or custom-layout
 * records. StandardUniverse provides the layouts. TestPlanet runs construct and init and destroys
 * the planet at scope end; create or load must follow before the planet is used. writeRawHeader
 * and writeRawCustomLayout overwrite stored records directly. loadTraced loads them into a
 * separate planet while capturing the trace, so each refusal can be checked by the phrase it
 * prints.
 */
#include "vx_world/sources/global/planet.h"

#include "testsupport/sources/global/test_output.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "universe_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Planet 0: cluster 0 with islands 0-4 (the default island 0/1), cluster 3 with islands 7 and 9. Planet 1:
        // one cluster.
        struct StandardUniverse
        {
            // layouts owns the planet and cluster records; pFirstCluster is kept only so the
            // constructor can set cluster 0's level range.
            TestLayouts layouts;
            IslandCluster* pFirstCluster = nullptr;

            StandardUniverse()
            {
                IslandPlanetInfo* pPlanet0 = layouts.addPlanet( 0u, 0u, 1u );
                IslandPlanetInfo* pPlanet1 = layouts.addPlanet( 1u );
                pFirstCluster = layouts.addCluster( pPlanet0, 0u, { 0u, 1u, 2u, 3u, 4u } );
                // The fresh-planet test expects the default island at level 2.0, which is cluster
                // 0's minimum.
                pFirstCluster->minIslandLevel = 2u;
                pFirstCluster->maxIslandLevel = 10u;
                layouts.addCluster( pPlanet0, 3u, { 7u, 9u } );
                // Planet 1's single cluster checks that only planet 0's clusters reach a planet
                // created for planet 0.
                layouts.addCluster( pPlanet1, 5u, { 0u } );
            }
        };

        // A planet set up with the allocator and the layouts, destroyed with the test.
        struct TestPlanet
        {
            Planet planet;
            // Only construct and init run here; the test must still call create or load.
            explicit TestPlanet( MemoryAllocator* pAllocator, ds::DynamicArray< IslandPlanetInfo* > layouts,
                                 GameplayMode mode )
            {
                planet.construct();
                planet.init( pAllocator, layouts, mode );
            }
            ~TestPlanet() { planet.destroy(); }
            // Lets tests write planet->create as if holding a pointer.
            Planet* operator->() { return &planet; }
        };

        // Reads only the first islandStatesSize slots, in stored order.
        std::vector< uint32_t > getIslandIds( const Planet& planet, uint32_t clusterIndex )
        {
            std::vector< uint32_t > ids;
            const IslandClusterState& cluster = planet.header.islandClusterStates[ clusterIndex ];
            for( uint32_t i = 0u; i < cluster.islandStatesSize; ++i )
            {
                ids.push_back( cluster.islandStates[ i ].islandId );
            }
            return ids;
        }

        // Writes a header record as it is, bypassing every check, as damaged or hostile save data would.
        void writeRawHeader( UniverseSaveFixture& fixture, const PlanetHeaderData& header )
        {
            fixture.withLock(
                [ & ]( SaveDataContainerLock& lock )
                {
                    // This blob id is the one planet 0 of universe 1 is saved and loaded under, as
                    // the load that follows shows.
                    SaveDataSaveState* pState =
                        lock.openSaveState( makeSaveBlobId( PlanetHeaderBlobTag, 0x0100ffffu ) );
                    ASSERT_NE( pState, nullptr );
                    EXPECT_TRUE(
                        SaveData::writeReflectedStruct( pState, "PlanetHeaderData", &header, "PlanetHeaderData" ) );
                    EXPECT_TRUE( lock.closeSaveState( pState ) );
                } );
        }

        // Does the same as writeRawHeader for the custom layout record that a Creative planet
        // needs in order to load.
        void writeRawCustomLayout( UniverseSaveFixture& fixture, const CustomIslandPlanetInfo& custom )
        {
            fixture.withLock(
                [ & ]( SaveDataContainerLock& lock )
                {
                    SaveDataSaveState* pState =
                        lock.openSaveState( makeSaveBlobId( CustomIslandPlanetInfoBlobTag, 0x0100ffffu ) );
                    ASSERT_NE( pState, nullptr );
                    EXPECT_TRUE( SaveData::writeReflectedStruct( pState, "CustomIslandPlanetInfo", &custom,
                                                                 "CustomIslandPlanetInfo" ) );
                    EXPECT_TRUE( lock.closeSaveState( pState ) );
                } );
        }

        // result starts true, so only a load that answers false leaves it false. clusterStates and
        // hasCustomLayout record what the planet kept after that answer.
        struct RefusedLoad
        {
            bool result = true;
            std::string output;
            uint32_t clusterStates = 0u;
            bool hasCustomLayout = false;
        };

        // Loads planet 0 of universe 1 into a planet of its own: the answer, the trace and what the planet kept.
        RefusedLoad loadTraced( UniverseSaveFixture& fixture, ds::DynamicArray< IslandPlanetInfo* > layouts,
                                GameplayMode mode )
        {
            RefusedLoad load;
            // The planet is destroyed on return, so what it kept is copied into load first.
            TestPlanet loaded( &fixture.allocator, layouts, mode );
            load.output = captureOutput(
                [ & ] {
                    // The load runs inside captureOutput, so the trace of a refusal ends up in
                    // load.output.
                    fixture.withLock( [ & ]( SaveDataContainerLock& lock )
                                      { load.result = loaded->load( &lock, 1u, 0u ); } );
                } );
            load.clusterStates = loaded->header.islandClusterStatesSize;
            load.hasCustomLayout = loaded->pCustomLayout != nullptr;
            return load;
        }
    }  // namespace

    TEST( Planet, AFreshAdventurePlanetHasTheLayoutsIslandsWithTheDefaultUnlocked )
    {
        RecordingAllocator allocator;
        StandardUniverse universe;
        TestPlanet planet( &allocator, universe.layouts.list(), GameplayMode_Adventure );
        // create(1, 0) takes only planet 0's two clusters, in layout order, with exactly one
        // island unlocked.
        ASSERT_TRUE( planet->create( 1u, 0u ) );
        EXPECT_EQ( planet->header.islandClusterStatesSize, 2u );
        EXPECT_EQ( planet->header.islandClusterStates[ 0 ].clusterId, 0u );
        EXPECT_EQ( getIslandIds( planet.planet, 0u ), ( std::vector< uint32_t >{ 0u, 1u, 2u, 3u, 4u } ) );
        EXPECT_EQ( planet->header.islandClusterStates[ 1 ].clusterId, 3u );
        EXPECT_EQ( getIslandIds( planet.planet, 1u ), ( std::vector< uint32_t >{ 7u, 9u } ) );
        uint32_t unlocked = 0u;
        for( uint32_t c = 0u; c < 2u; ++c )
        {
            const IslandClusterState& cluster = planet->header.islandClusterStates[ c ];
            for( uint32_t i = 0u; i < cluster.islandStatesSize; ++i )
            {
                unlocked += cluster.islandStates[ i ].isUnlocked ? 1u : 0u;
                // Events start with eventId all ones and state WorldEventState_Invalid.
                EXPECT_EQ( cluster.islandStates[ i ].activeEvent.eventId, 0xffffffffu );
                EXPECT_EQ( cluster.islandStates[ i ].activeEvent.state, WorldEventState_Invalid );
            }
        }
        EXPECT_EQ( unlocked, 1u );
        const IslandState* pDefault = planet->findIslandState( 0u, 1u );
        ASSERT_NE( pDefault, nullptr );
        EXPECT_TRUE( pDefault->isUnlocked );
        EXPECT_EQ( pDefault->islandLevel, 2.0f );
        EXPECT_EQ( pDefault->clusterProgress, 0.25f );
        // A fresh planet starts at layoutVersion 1.
        EXPECT_EQ( planet->layoutVersion, 1u );
        // Unused slots are cleared ones.
        EXPECT_EQ( planet->header.islandClusterStates[ 0 ].islandStates[ 5 ].islandId, 0xffu );

        TestPlanet missing( &allocator, universe.layouts.list(), GameplayMode_Adventure );
        // No layout exists for planet 7, so create fails.
        EXPECT_FALSE( missing->create( 1u, 7u ) );
    }

    TEST( Planet, AFreshCreativePlanetStartsFromPlanetZerosIslands )
    {
        RecordingAllocator allocator;
        StandardUniverse universe;
        TestPlanet planet( &allocator, universe.layouts.list(), GameplayMode_Creative );
        // Planet 2 has no layout. Creative copies planet 0's clusters and islands into
        // pCustomLayout under planet id 2, with no default selection, theme CRC 0 and empty names.
        ASSERT_TRUE( planet->create( 1u, 2u ) );
        ASSERT_NE( planet->pCustomLayout, nullptr );
        const IslandPlanetInfo* pLayout = planet->getLayout();
        EXPECT_EQ( pLayout->planetId, 2u );
        EXPECT_EQ( pLayout->defaultSelectionClusterId, 0xffu );
        EXPECT_EQ( pLayout->defaultSelectionIslandId, 0xffu );
        ASSERT_EQ( pLayout->clusterHandles.count, 2u );
        const IslandClusterNode* pNode = IslandPlanetInfo::findIsland( 3u, 9u, pLayout );
        ASSERT_NE( pNode, nullptr );
        EXPECT_EQ( pNode->islandThemeCRC, 0u );
        EXPECT_STREQ( pNode->islandName, "" );
        EXPECT_EQ( getIslandIds( planet.planet, 0u ), ( std::vector< uint32_t >{ 0u, 1u, 2u, 3u, 4u } ) );
        for( uint32_t c = 0u; c < planet->header.islandClusterStatesSize; ++c )
        {
            const IslandClusterState& cluster = planet->header.islandClusterStates[ c ];
            for( uint32_t i = 0u; i < cluster.islandStatesSize; ++i )
            {
                // Unlike Adventure, a Creative planet starts with no island unlocked.
                EXPECT_FALSE( cluster.islandStates[ i ].isUnlocked );
            }
        }

        TestLayouts withoutPlanetZero;
        withoutPlanetZero.addPlanet( 4u );
        // With no planet 0 to copy from, create in Workshop mode fails as well.
        TestPlanet failing( &allocator, withoutPlanetZero.list(), GameplayMode_Workshop );
        EXPECT_FALSE( failing->create( 1u, 4u ) );
    }

    // Create, save, load in a fresh handler: the state comes back, fractional levels whole, and a planet just loaded
    // does not need saving because the levels are floored after the hash is taken.
    TEST( Planet, AdventureRoundTripThroughASaveContainer )
    {
        UniverseSaveFixture fixture;
        StandardUniverse universe;
        TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Adventure );
        ASSERT_TRUE( planet->create( 1u, 0u ) );
        // Level 4.75 is saved as it is and floored to 4.0 on load.
        planet->unlockIslandWith( 3u, 9u, 4.75f, 0.5f );
        planet->markIslandVisited( 3u, 9u );
        planet->setIslandMetaDataMask( 0u, 2u, IslandMetaDataFlag_Dock_02 | IslandMetaDataFlag_Dock_04 );
        // The active and stopped events on island 0/4 and the boss-key flag on 0/3 must survive
        // for the byte compare below to pass.
        planet->setIslandActiveEvent( makeWorldEventStatusInfo( 17u, 100u, 200u, 6.5f, WorldEventState_Update, 3u ), 0u,
                                      4u );
        planet->setIslandStoppedEvent( makeWorldEventStatusInfo( 16u, 10u, 20u, 2.0f, WorldEventState_Remove, 1u ), 0u,
                                       4u );
        planet->setIslandBossKeyQuestCompleted( 0u, 3u, true );
        planet->setNextRndEventStartTime( 123456u );
        // A change since create makes needsSave true, and a successful save resets it.
        EXPECT_TRUE( planet->needsSave( nullptr ) );
        fixture.withLock(
            [ & ]( SaveDataContainerLock& lock )
            {
                EXPECT_TRUE( planet->save( &lock, nullptr ) );
                // An Adventure planet writes no custom layout blob.
                EXPECT_FALSE( lock.hasBlob( makeSaveBlobId( CustomIslandPlanetInfoBlobTag, 0x0100ffffu ) ) );
            } );
        EXPECT_FALSE( planet->needsSave( nullptr ) );

        TestPlanet loaded( &fixture.allocator, universe.layouts.list(), GameplayMode_Adventure );
        fixture.withLock(
            [ & ]( SaveDataContainerLock& lock )
            {
                // hasPlanetHeaderBlob finds planet 0, which was saved, and not planet 1.
                EXPECT_TRUE( hasPlanetHeaderBlob( &lock, 1u, 0u ) );
                EXPECT_FALSE( hasPlanetHeaderBlob( &lock, 1u, 1u ) );
                ASSERT_TRUE( loaded->load( &lock, 1u, 0u ) );
            } );
        // The hash is taken before the levels are floored, so the loaded planet matches the saved
        // hash and needs no save.
        EXPECT_FALSE( loaded->needsSave( nullptr ) );
        EXPECT_EQ( loaded->header.nextRndEventStartTime, 123456u );
        const IslandState* pState = loaded->findIslandState( 3u, 9u );
        ASSERT_NE( pState, nullptr );
        EXPECT_EQ( pState->islandLevel, 4.0f );
        EXPECT_EQ( pState->clusterProgress, 0.5f );
        EXPECT_TRUE( pState->hasBeenVisited );
        // Everything but the floored level is as it was saved.
        planet->setIslandLevel( 3u, 9u, 4.0f );
        // With the original's level floored by hand, both headers match byte for byte, unused
        // slots included.
        EXPECT_EQ( memcmp( &loaded->header, &planet->header, sizeof( PlanetHeaderData ) ), 0 );
        // The next change counts the floored level too.
        loaded->markIslandVisited( 0u, 0u );
        // The next change rehashes the header with the floored level in it.
        EXPECT_TRUE( loaded->needsSave( nullptr ) );
    }

    TEST( Planet, CreativeRoundTripKeepsTheCustomLayout )
    {
        UniverseSaveFixture fixture;
        StandardUniverse universe;
        TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Creative );
        ASSERT_TRUE( planet->create( 1u, 0u ) );
        // Island 3/9 exists in planet 0's layout, while 6/1 adds a new cluster 6.
        ASSERT_TRUE(
            planet->addCustomIsland( 3u, 9u, 0xabcdu, IslandTemplateId_CreativeA, UniverseSize_XLarge, "Harbour" ) );
        ASSERT_TRUE( planet->addCustomIsland( 6u, 1u, 0x1234u, IslandTemplateId_Canvas, UniverseSize_Small, "New" ) );
        // 2.5 comes back as 2.0 after the load below.
        planet->setIslandLevel( 6u, 1u, 2.5f );
        fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { EXPECT_TRUE( planet->save( &lock, nullptr ) ); } );

        TestPlanet loaded( &fixture.allocator, universe.layouts.list(), GameplayMode_Creative );
        fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { ASSERT_TRUE( loaded->load( &lock, 1u, 0u ) ); } );
        EXPECT_FALSE( loaded->needsSave( nullptr ) );
        CustomIslandPlanetInfo saved;
        CustomIslandPlanetInfo restored;
        Planet::exportCustomLayout( &saved, planet->pCustomLayout );
        Planet::exportCustomLayout( &restored, loaded->pCustomLayout );
        // The exported layouts match byte for byte, and after the two additions the default
        // selection reads 3/9.
        EXPECT_EQ( memcmp( &saved, &restored, sizeof( saved ) ), 0 );
        EXPECT_EQ( restored.defaultSelectionClusterId, 3u );
        EXPECT_EQ( restored.defaultSelectionIslandId, 9u );
        const IslandClusterNode* pNode = IslandPlanetInfo::findIsland( 6u, 1u, loaded->getLayout() );
        ASSERT_NE( pNode, nullptr );
        EXPECT_STREQ( pNode->islandName, "New" );
        EXPECT_EQ( pNode->islandTemplateId, IslandTemplateId_Canvas );
        EXPECT_EQ( loaded->findIslandState( 6u, 1u )->islandLevel, 2.0f );

        // Without its custom layout a Creative planet does not load.
        TestPlanet orphan( &fixture.allocator, universe.layouts.list(), GameplayMode_Creative );
        fixture.withLock(
            [ & ]( SaveDataContainerLock& lock )
            {
                // Deleting the custom layout blob leaves a header that the Creative load refuses.
                lock.deleteBlob( makeSaveBlobId( CustomIslandPlanetInfoBlobTag, 0x0100ffffu ) );
                EXPECT_FALSE( orphan->load( &lock, 1u, 0u ) );
            } );
    }

    TEST( Planet, SavingWithoutAChangeWritesNothing )
    {
        UniverseSaveFixture fixture;
        StandardUniverse universe;
        TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Adventure );
        ASSERT_TRUE( planet->create( 1u, 0u ) );
        const SaveBlobId blob = makeSaveBlobId( PlanetHeaderBlobTag, 0x0100ffffu );
        fixture.withLock(
            [ & ]( SaveDataContainerLock& lock )
            {
                // The first save writes. After the blob is deleted the hash still matches, so the
                // second save writes nothing and the blob stays gone; save follows the hash, not
                // the container.
                EXPECT_TRUE( planet->save( &lock, nullptr ) );
                lock.deleteBlob( blob );
                EXPECT_FALSE( planet->save( &lock, nullptr ) );
                EXPECT_FALSE( lock.hasBlob( blob ) );
                // A change that is undone leaves the same hash: nothing to write.
                planet->setIslandLevel( 0u, 2u, 5.0f );
                // Going to 5.0 and back to 0.0 restores the hash that the last save recorded.
                planet->setIslandLevel( 0u, 2u, 0.0f );
                EXPECT_FALSE( planet->save( &lock, nullptr ) );
                // The next random event's start time is saved with the states, so changing it alone is a change.
                planet->setNextRndEventStartTime( 99u );
                EXPECT_TRUE( planet->needsSave( nullptr ) );
                EXPECT_TRUE( planet->save( &lock, nullptr ) );
                EXPECT_TRUE( lock.hasBlob( blob ) );
            } );
    }

    TEST( Planet, SavingDisabledChangesNoBlob )
    {
        UniverseSaveFixture fixture;
        StandardUniverse universe;
        TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Adventure );
        ASSERT_TRUE( planet->create( 1u, 0u ) );
        const uint32_t settings = SessionGameplaySettingsMask_DisableSavingWorld;
        planet->markIslandVisited( 0u, 1u );
        // With DisableSavingWorld set, needsSave answers false and save writes nothing.
        EXPECT_FALSE( planet->needsSave( &settings ) );
        fixture.withLock(
            [ & ]( SaveDataContainerLock& lock )
            {
                EXPECT_FALSE( planet->save( &lock, &settings ) );
                EXPECT_FALSE( hasPlanetHeaderBlob( &lock, 1u, 0u ) );
            } );
        // The change is still pending, as needsSave without settings shows.
        EXPECT_TRUE( planet->needsSave( nullptr ) );
    }

    // A state the layout no longer has disappears on load; an island the layout gained appears with defaults.
    TEST( Planet, LoadBringsTheStatesInLineWithTheLayout )
    {
        UniverseSaveFixture fixture;
        StandardUniverse universe;
        TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Adventure );
        ASSERT_TRUE( planet->create( 1u, 0u ) );
        // Unlocking 3/7 stores a state under cluster 3, which the changed layout drops.
        planet->unlockIslandWith( 3u, 7u, 1.0f, 0.0f );
        fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { EXPECT_TRUE( planet->save( &lock, nullptr ) ); } );

        TestLayouts changed;
        IslandPlanetInfo* pPlanet0 = changed.addPlanet( 0u );
        // The new layout has only cluster 0, with islands 0, 4, 1 and 11.
        changed.addCluster( pPlanet0, 0u, { 0u, 4u, 1u, 11u } );
        TestPlanet loaded( &fixture.allocator, changed.list(), GameplayMode_Adventure );
        fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { ASSERT_TRUE( loaded->load( &lock, 1u, 0u ) ); } );
        // Worked example: the saved ids are [0, 1, 2, 3, 4]. Removing 2 moves 4 into its place,
        // giving [0, 1, 4, 3]. 3 is then last and is removed, giving [0, 1, 4]. Appending 11 gives
        // [0, 1, 4, 11].
        EXPECT_EQ( loaded->header.islandClusterStatesSize, 1u );
        EXPECT_FALSE( loaded->hasClusterState( 3u ) );
        // 2 and 3 left by moving the last state into the freed place; 11 was appended.
        EXPECT_EQ( getIslandIds( loaded.planet, 0u ), ( std::vector< uint32_t >{ 0u, 1u, 4u, 11u } ) );
        // The unlocked default keeps its state, while the new island 11 starts locked.
        EXPECT_TRUE( loaded->findIslandState( 0u, 1u )->isUnlocked );
        EXPECT_FALSE( loaded->findIslandState( 0u, 11u )->isUnlocked );
    }

    TEST( Planet, TheDocumentHoldsEverySlotUsedOrNot )
    {
        UniverseSaveFixture fixture;
        StandardUniverse universe;
        TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Adventure );
        ASSERT_TRUE( planet->create( 1u, 0u ) );
        fixture.withLock(
            [ & ]( SaveDataContainerLock& lock )
            {
                // The record holds 8 cluster arrays of 32 island slots each, however few are used;
                // here only 2 clusters, with 5 and 2 islands, are in use.
                EXPECT_TRUE( planet->save( &lock, nullptr ) );
                SaveDataLoadState* pState = lock.openLoadState( makeSaveBlobId( PlanetHeaderBlobTag, 0x0100ffffu ) );
                ASSERT_NE( pState, nullptr );
                ASSERT_TRUE( pState->enterObject( "PlanetHeaderData" ) );
                uint32_t signature = 0u;
                EXPECT_TRUE( pState->readUInt32( &signature, "dCRC" ) );
                // The record's dCRC signature must read this constant.
                EXPECT_EQ( signature, 0x9bafc4bcu );
                uint32_t clusters = 0u;
                ASSERT_TRUE( pState->enterArray( "islandClusterStates" ) );
                do
                {
                    uint32_t islands = 0u;
                    ASSERT_TRUE( pState->enterArray( "islandStates" ) );
                    do
                    {
                        ++islands;
                    } while( pState->nextElement() );
                    pState->leaveArray();
                    EXPECT_EQ( islands, 32u );
                    ++clusters;
                } while( pState->nextElement() );
                pState->leaveArray();
                EXPECT_EQ( clusters, 8u );
                pState->leaveObject();
                lock.closeLoadState( pState );
            } );
    }

    // Counts and ids come from disk: each is checked against its table before the planet uses it.
    TEST( Planet, LoadRefusesStatesThatBreakTheirTables )
    {
        // Each case damages one field of a header copied from a fresh planet. The planet must
        // refuse the load, print the named phrase and keep no cluster state.
        struct Case
        {
            const char* pName;
            void ( *damage )( PlanetHeaderData* pHeader );
            const char* pTrace;
        };
        // Cases: 9 cluster states against the 8 stored, and 33 island states against 32 slots.
        // Island id 0xff, or a repeat of slot 0's id 0, leaves slot 2 without an island. Cluster 1
        // taking cluster 0's id stores cluster 0 twice.
        const Case cases[] = {
            { "cluster count", []( PlanetHeaderData* p ) { p->islandClusterStatesSize = 9u; }, "9 cluster states" },
            { "island count", []( PlanetHeaderData* p ) { p->islandClusterStates[ 1 ].islandStatesSize = 33u; },
              "stores 33 island states" },
            { "island id none",
              []( PlanetHeaderData* p ) { p->islandClusterStates[ 0 ].islandStates[ 2 ].islandId = 0xffu; },
              "no island of its own" },
            { "island id repeated",
              []( PlanetHeaderData* p ) { p->islandClusterStates[ 0 ].islandStates[ 2 ].islandId = 0u; },
              "no island of its own" },
            { "cluster id repeated", []( PlanetHeaderData* p ) { p->islandClusterStates[ 1 ].clusterId = 0u; },
              "stored twice" },
        };
        for( const Case& test : cases )
        {
            // Names the case in any failure message. Each case starts from a fresh fixture, so no
            // damage carries over.
            SCOPED_TRACE( test.pName );
            UniverseSaveFixture fixture;
            StandardUniverse universe;
            TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Adventure );
            ASSERT_TRUE( planet->create( 1u, 0u ) );
            PlanetHeaderData damaged = planet->header;
            test.damage( &damaged );
            writeRawHeader( fixture, damaged );
            const RefusedLoad load = loadTraced( fixture, universe.layouts.list(), GameplayMode_Adventure );
            EXPECT_FALSE( load.result );
            EXPECT_NE( load.output.find( test.pTrace ), std::string::npos ) << load.output;
            // Nothing from the refused header stays in the planet.
            EXPECT_EQ( load.clusterStates, 0u );
        }
    }

    TEST( Planet, LoadRefusesACustomLayoutThatBreaksItsTables )
    {
        struct Case
        {
            const char* pName;
            void ( *damage )( CustomIslandPlanetInfo* pCustom );
            const char* pTrace;
        };
        // Cases: 9 clusters, 33 islands in cluster 0, a repeated island id, a 64-byte name filled
        // with 'n' and no zero byte, and a default selection 0/40 that the layout does not hold.
        const Case cases[] = {
            { "cluster count", []( CustomIslandPlanetInfo* p ) { p->islandClusterCount = 9u; }, "9 clusters stored" },
            { "island count", []( CustomIslandPlanetInfo* p ) { p->islandClusters[ 0 ].islandCount = 33u; },
              "stores 33 islands" },
            { "island id repeated",
              []( CustomIslandPlanetInfo* p ) { p->islandClusters[ 0 ].islands[ 1 ].islandId = 0u; },
              "no island of its own" },
            { "name unterminated",
              []( CustomIslandPlanetInfo* p )
              { memset( p->islandClusters[ 1 ].islands[ 0 ].islandName.name, 'n', 64u ); },
              "has no terminating zero" },
            { "default elsewhere",
              []( CustomIslandPlanetInfo* p )
              {
                  p->defaultSelectionClusterId = 0u;
                  p->defaultSelectionIslandId = 40u;
              },
              "is not in the layout" },
        };
        for( const Case& test : cases )
        {
            SCOPED_TRACE( test.pName );
            UniverseSaveFixture fixture;
            StandardUniverse universe;
            TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Creative );
            ASSERT_TRUE( planet->create( 1u, 0u ) );
            // Saving first gives a valid header, so only the rewritten custom layout is at fault.
            fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { EXPECT_TRUE( planet->save( &lock, nullptr ) ); } );
            CustomIslandPlanetInfo custom;
            Planet::exportCustomLayout( &custom, planet->pCustomLayout );
            test.damage( &custom );
            writeRawCustomLayout( fixture, custom );
            const RefusedLoad load = loadTraced( fixture, universe.layouts.list(), GameplayMode_Creative );
            EXPECT_FALSE( load.result );
            EXPECT_NE( load.output.find( test.pTrace ), std::string::npos ) << load.output;
            // The refused custom layout is not kept.
            EXPECT_FALSE( load.hasCustomLayout );
        }
    }

    TEST( Planet, AMissingHeaderFailsTheLoad )
    {
        UniverseSaveFixture fixture;
        StandardUniverse universe;
        TestPlanet planet( &fixture.allocator, universe.layouts.list(), GameplayMode_Adventure );
        fixture.withLock(
            [ & ]( SaveDataContainerLock& lock )
            {
                // Nothing was saved, so the load fails and its trace names planet 0.
                const std::string output = captureOutput( [ & ] { EXPECT_FALSE( planet->load( &lock, 1u, 0u ) ); } );
                EXPECT_NE( output.find( "the header of planet 0 is missing" ), std::string::npos );
            } );
    }

    // The change hash runs over record bytes: padding must not make equal states differ.
    TEST( Planet, PaddingNeverReachesTheChangeHash )
    {
        RecordingAllocator allocator;
        StandardUniverse universe;
        TestPlanet clean( &allocator, universe.layouts.list(), GameplayMode_Adventure );
        // Both planets get the same field values; only the bytes outside those fields differ.
        TestPlanet dirty( &allocator, universe.layouts.list(), GameplayMode_Adventure );
        ASSERT_TRUE( clean->create( 1u, 0u ) );
        ASSERT_TRUE( dirty->create( 1u, 0u ) );
        WorldEventStatusInfo garbage;
        // Every byte of garbage, padding included, is 0x5a before its fields are set to the values
        // clean gets from makeWorldEventStatusInfo.
        memset( &garbage, 0x5a, sizeof( garbage ) );
        garbage.eventId = 3u;
        garbage.startTime = 4u;
        garbage.endTime = 5u;
        garbage.eventLevel = 6.0f;
        garbage.state = WorldEventState_Update;
        garbage.actionConfigIndex = 7u;
        clean->setIslandActiveEvent( makeWorldEventStatusInfo( 3u, 4u, 5u, 6.0f, WorldEventState_Update, 7u ), 0u, 2u );
        dirty->setIslandActiveEvent( garbage, 0u, 2u );
        dirty->setIslandStoppedEvent( garbage, 0u, 3u );
        clean->setIslandStoppedEvent( makeWorldEventStatusInfo( 3u, 4u, 5u, 6.0f, WorldEventState_Update, 7u ), 0u,
                                      3u );
        // Padding inside the stored state itself.
        reinterpret_cast< uint8_t* >( dirty->findIslandState( 0u, 4u ) )[ 65 ] = 0x77u;
        // The byte at offset 65 is written directly, so stateChanged is set by hand to make the
        // dirty planet rehash.
        dirty->stateChanged = true;
        // Equal field values must give equal hashes, whatever the padding bytes hold.
        EXPECT_EQ( clean->computeStateHash(), dirty->computeStateHash() );
    }

    TEST( PlanetRecord, ForwardsToItsPlanetAndReleasesTheLayout )
    {
        UniverseSaveFixture fixture;
        StandardUniverse universe;
        {
            PlanetRecord record;
            // Before init the record reports planet id 0xff.
            EXPECT_EQ( record.getPlanetId(), 0xffu );
            record.init( &fixture.allocator, universe.layouts.list(), GameplayMode_Creative );
            ASSERT_TRUE( record.getPlanet()->create( 1u, 0u ) );
            // The record forwards custom-island calls to its planet. The rename to "Deux" is
            // saved; the removal after the save is not.
            EXPECT_TRUE( record.addCustomIsland( 0u, 2u, 5u, IslandTemplateId_B, 1u, "Two" ) );
            EXPECT_TRUE( record.setCustomIslandName( 0u, 2u, "Deux" ) );
            EXPECT_NE( record.findIslandState( 0u, 2u ), nullptr );
            // getStateHash agrees with the planet's own computeStateHash.
            EXPECT_EQ( record.getStateHash(), record.getPlanet()->computeStateHash() );
            fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { EXPECT_TRUE( record.save( &lock, nullptr ) ); } );
            EXPECT_TRUE( record.removeCustomIsland( 0u, 2u ) );
        }
        PlanetRecord loaded;
        loaded.init( &fixture.allocator, universe.layouts.list(), GameplayMode_Creative );
        fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { ASSERT_TRUE( loaded.load( &lock, 1u, 0u ) ); } );
        EXPECT_EQ( loaded.getUniverseId(), 1u );
        // The load brings back the saved state, so island 0/2 still exists under the name "Deux".
        EXPECT_STREQ( IslandPlanetInfo::findIsland( 0u, 2u, loaded.getPlanet()->getLayout() )->islandName, "Deux" );
        const uint8_t version = loaded.getPlanet()->layoutVersion;
        // releaseLayout frees the custom layout, raises layoutVersion by one with uint8_t
        // wrap-around, and resets the planet id to 0xff.
        loaded.releaseLayout();
        EXPECT_EQ( loaded.getPlanet()->pCustomLayout, nullptr );
        EXPECT_EQ( loaded.getPlanet()->layoutVersion, uint8_t( version + 1u ) );
        EXPECT_EQ( loaded.getPlanetId(), 0xffu );
    }
}  // namespace quor::test
