/*
 * Exercises the location tracker and the client island-state document a planet record writes.
 * DocumentFixture builds planet 0 with three two-island clusters, a save-data handler and a planet
 * record, and write() serializes the planet into a byte vector. readShape reopens those bytes
 * through the same handler and walks the nested cluster ("CSA") and island ("ISA") arrays into a
 * DocumentShape. The tests compare that shape per gameplay mode, rebuild a planet from the bytes,
 * check the answer for a buffer that is too small, and feed the document to UniverseWorldState in
 * pieces checked against a 32-bit xxHash.
 */
#include "vx_world/sources/global/location_data.h"

#include "base/sources/global/xx_hash.h"
#include "testsupport/sources/global/test_output.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "universe_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Planet 0 with three clusters of two islands each.
        struct DocumentFixture
        {
            // Members are built in declaration order, so layouts and saveData exist before the
            // constructor body hands them to the handler and the record.
            TestLayouts layouts;
            SaveDataFixture saveData;
            SaveDataHandler handler;
            PlanetRecord record;

            // Reflection types are registered before anything is created. The three clusters give
            // the island ids {0,1}, {2,3}, {4,5} that the Adventure test expects back in that
            // order. Failures here are recorded with EXPECT and construction carries on.
            explicit DocumentFixture( GameplayMode mode )
            {
                registerVxWorldReflectionTypes();
                IslandPlanetInfo* pInfo = layouts.addPlanet( 0u, 1u, 3u );
                layouts.addCluster( pInfo, 0u, { 0u, 1u } );
                layouts.addCluster( pInfo, 1u, { 2u, 3u } );
                layouts.addCluster( pInfo, 2u, { 4u, 5u } );
                EXPECT_TRUE( handler.create( &saveData.allocator, saveData.pSystem ) );
                record.init( &saveData.allocator, layouts.list(), mode );
                EXPECT_TRUE( record.getPlanet()->create( 0u, 0u ) );
            }
            // The record is torn down before the handler, the reverse of the order the constructor
            // sets them up.
            ~DocumentFixture()
            {
                record.destroy();
                handler.destroy();
            }

            // The buffer starts at ClientIslandStateBufferSize and is cut to the size
            // writeClientIslandStates reports, so callers get only the document bytes.
            std::vector< uint8_t > write()
            {
                std::vector< uint8_t > buffer( ClientIslandStateBufferSize );
                uint64_t size = 0u;
                EXPECT_TRUE(
                    writeClientIslandStates( record.getPlanet(), &size, buffer.data(), buffer.size(), &handler ) );
                buffer.resize( size );
                return buffer;
            }
        };

        // A 0xff default marks a field readShape never reached; islandIds[i] holds the islands of
        // clusterIds[i].
        struct DocumentShape
        {
            uint8_t planetId = 0xffu;
            uint8_t mode = 0xffu;
            std::vector< uint32_t > clusterIds;
            std::vector< std::vector< uint32_t > > islandIds;
            uint32_t customCount = 0u;
            std::vector< std::string > names;
        };

        // Returns the default shape when the handler cannot open the bytes. Each array is read as
        // enterArray, then a do/while over nextElement, then leaveArray, so an entered array is
        // taken to hold at least one element.
        DocumentShape readShape( SaveDataHandler& handler, const std::vector< uint8_t >& bytes )
        {
            DocumentShape shape;
            SaveDataLoadState* pState = handler.openCustomLoadState( bytes.data(), bytes.size() );
            EXPECT_NE( pState, nullptr );
            if( pState == nullptr )
            {
                return shape;
            }
            pState->readUInt8( &shape.planetId, "PI" );
            pState->readUInt8( &shape.mode, "GM" );
            if( pState->enterArray( "CSA" ) )
            {
                do
                {
                    uint8_t clusterId = 0xffu;
                    pState->readUInt8( &clusterId, "CI" );
                    shape.clusterIds.push_back( clusterId );
                    // The island list is pushed before the island array is entered, so a cluster
                    // without islands still gets an empty list and both vectors keep the same
                    // length.
                    shape.islandIds.emplace_back();
                    if( pState->enterArray( "ISA" ) )
                    {
                        do
                        {
                            ClientIslandState client{};
                            EXPECT_EQ(
                                SaveData::readReflectedStruct( nullptr, &client, pState, "I", "ClientIslandState" ),
                                SaveDataReadResult_Complete );
                            shape.islandIds.back().push_back( client.islandId );
                            // Only islands that carry a "CUI" element add a name, so names.size()
                            // equals customCount.
                            if( pState->hasElement( "CUI" ) )
                            {
                                CustomClientIslandState custom{};
                                SaveData::readReflectedStruct( nullptr, &custom, pState, "CUI",
                                                               "CustomClientIslandState" );
                                shape.names.push_back( custom.islandName.name );
                                ++shape.customCount;
                            }
                        } while( pState->nextElement() );
                        pState->leaveArray();
                    }
                } while( pState->nextElement() );
                pState->leaveArray();
            }
            // An error from any of the reads above shows up here, once, before the load state goes
            // back to the handler.
            EXPECT_FALSE( pState->hasError() );
            handler.closeCustomLoadState( pState );
            return shape;
        }
    }  // namespace

    // A fresh LocationData reports cluster 0xff and IslandTemplateId_Count until setLocation runs.
    TEST( LocationData, SettingTheSameLocationTwiceTracesOnce )
    {
        RecordingAllocator allocator;
        TestLayouts layouts;
        IslandPlanetInfo* pInfo = layouts.addPlanet( 0u );
        layouts.addCluster( pInfo, 4u, { 2u } );
        PlanetRecord record;
        record.init( &allocator, layouts.list(), GameplayMode_Adventure );
        ASSERT_TRUE( record.getPlanet()->create( 0u, 0u ) );
        LocationData* pLocation = LocationData::create( &allocator, &record );
        ASSERT_NE( pLocation, nullptr );
        // create makes exactly one allocation, tagged new:LocationData.
        EXPECT_EQ( allocator.countRequests( "new:LocationData" ), 1u );
        EXPECT_EQ( pLocation->getClusterId(), 0xffu );
        EXPECT_EQ( pLocation->templateId, IslandTemplateId_Count );
        const std::string output = captureOutput(
            [ & ]
            {
                // The second call with unchanged ids prints nothing, so the capture holds one line
                // with both ids as two hex digits.
                pLocation->setLocation( 4u, 2u );
                pLocation->setLocation( 4u, 2u );
            } );
        EXPECT_EQ( output, "[LocationData] Current location is now cluster 0x04 island 0x02\n" );
        EXPECT_EQ( pLocation->getPlanetInfo(), pInfo );
        EXPECT_EQ( pLocation->getCluster()->clusterId, 4u );
        // Theme CRC and template come from the cluster 4, island 2 node that TestLayouts built.
        EXPECT_EQ( pLocation->getIslandThemeCrc(), 0x1002u );
        EXPECT_EQ( pLocation->getIslandTemplateId(), IslandTemplateId_A );

        // A location the layout does not have.
        captureOutput( [ & ] { pLocation->setLocation( 4u, 9u ); } );
        // An island the layout lacks leaves the island null but keeps the cluster, and theme and
        // template fall back to 0 and IslandTemplateId_Test.
        EXPECT_EQ( pLocation->getIsland(), nullptr );
        EXPECT_NE( pLocation->getCluster(), nullptr );
        EXPECT_EQ( pLocation->getIslandThemeCrc(), 0u );
        EXPECT_EQ( pLocation->getIslandTemplateId(), IslandTemplateId_Test );
        // Without a layout at all.
        record.releaseLayout();
        // After releaseLayout the planet info and cluster lookups come back null, so they follow
        // the record's layout rather than what setLocation found.
        EXPECT_EQ( pLocation->getPlanetInfo(), nullptr );
        EXPECT_EQ( pLocation->getCluster(), nullptr );
        LocationData::destroy( &allocator, pLocation );

        // With the allocator refusing, create returns null rather than an object.
        allocator.refuse = true;
        EXPECT_EQ( LocationData::create( &allocator, &record ), nullptr );
    }

    TEST( ClientIslandStates, AdventureDocumentHasClustersInStorageOrderAndNoCustomStates )
    {
        DocumentFixture fixture( GameplayMode_Adventure );
        const std::vector< uint8_t > bytes = fixture.write();
        const DocumentShape shape = readShape( fixture.handler, bytes );
        EXPECT_EQ( shape.planetId, 0u );
        EXPECT_EQ( shape.mode, GameplayMode_Adventure );
        EXPECT_EQ( shape.clusterIds, ( std::vector< uint32_t >{ 0u, 1u, 2u } ) );
        EXPECT_EQ( shape.islandIds, ( std::vector< std::vector< uint32_t > >{ { 0u, 1u }, { 2u, 3u }, { 4u, 5u } } ) );
        // An Adventure document carries no "CUI" element on any island.
        EXPECT_EQ( shape.customCount, 0u );
    }

    TEST( ClientIslandStates, CreativeDocumentCarriesTheCustomStateOfEveryIsland )
    {
        DocumentFixture fixture( GameplayMode_Creative );
        // Cluster 1, island 3 is the fourth island in storage order (0, 1, 2, 3), hence names[3].
        // A customCount of 6 shows every island carries a custom state, not only the one added.
        ASSERT_TRUE( fixture.record.addCustomIsland( 1u, 3u, 0x33u, IslandTemplateId_CreativeD, 2u, "Cove" ) );
        const std::vector< uint8_t > bytes = fixture.write();
        const DocumentShape shape = readShape( fixture.handler, bytes );
        EXPECT_EQ( shape.mode, GameplayMode_Creative );
        EXPECT_EQ( shape.customCount, 6u );
        ASSERT_EQ( shape.names.size(), 6u );
        EXPECT_EQ( shape.names[ 3 ], "Cove" );

        // The receiving side rebuilds states and layout from the document.
        Planet rebuilt;
        rebuilt.construct();
        // The Adventure mode given here is replaced by the Creative mode the document carries, as
        // the check after the read shows.
        rebuilt.init( &fixture.saveData.allocator, fixture.layouts.list(), GameplayMode_Adventure );
        ASSERT_TRUE( readClientIslandStates( &rebuilt, bytes.data(), bytes.size(), &fixture.handler ) );
        EXPECT_EQ( rebuilt.gameplayMode, GameplayMode_Creative );
        const IslandState* pState = rebuilt.findIslandState( 1u, 3u );
        ASSERT_NE( pState, nullptr );
        EXPECT_TRUE( pState->isUnlocked );
        const IslandClusterNode* pNode = IslandPlanetInfo::findIsland( 1u, 3u, rebuilt.getLayout() );
        ASSERT_NE( pNode, nullptr );
        EXPECT_STREQ( pNode->islandName, "Cove" );
        EXPECT_EQ( pNode->islandThemeCRC, 0x33u );
        // Name and theme CRC come back from the document, but the template id given to
        // addCustomIsland does not: the rebuilt node reports IslandTemplateId_Count.
        EXPECT_EQ( pNode->islandTemplateId, IslandTemplateId_Count );
        rebuilt.destroy();
    }

    TEST( ClientIslandStates, ADocumentTooLargeForTheBufferIsReported )
    {
        DocumentFixture fixture( GameplayMode_Adventure );
        // Sixteen bytes cannot hold the document. The write fails, but it still reports in size a
        // length beyond the buffer.
        std::vector< uint8_t > buffer( 16u );
        uint64_t size = 0u;
        EXPECT_FALSE( writeClientIslandStates( fixture.record.getPlanet(), &size, buffer.data(), buffer.size(),
                                               &fixture.handler ) );
        EXPECT_GT( size, 16u );
    }

    TEST( UniverseWorldState, ThePlanetIsRebuiltOnlyOnceEveryPieceHasArrived )
    {
        DocumentFixture fixture( GameplayMode_Adventure );
        fixture.record.getPlanet()->markIslandVisited( 2u, 5u );
        const std::vector< uint8_t > bytes = fixture.write();
        ASSERT_GT( bytes.size(), 8u );
        // The checksum covers the whole document, which receivePiece compares once every piece is
        // in.
        const uint32_t checksum = computeXxHash32( bytes.data(), bytes.size() );
        auto pState = std::make_unique< UniverseWorldState >();
        pState->init( &fixture.saveData.allocator, fixture.layouts.list() );

        // For example, a 101-byte document gives half = 50 and a second piece of 51 bytes at
        // offset 50.
        const uint32_t half = uint32_t( bytes.size() / 2u );
        pState->receivePiece( checksum, 0u, half, bytes.data(), &fixture.handler );
        // Until the document is complete the checksum reads 0 and no cluster state is rebuilt.
        EXPECT_EQ( pState->getChecksum(), 0u );
        EXPECT_EQ( pState->getPlanet()->header.islandClusterStatesSize, 0u );
        // A piece beyond the buffer is ignored.
        pState->receivePiece( checksum, ClientIslandStateBufferSize + 1u, 4u, bytes.data(), &fixture.handler );
        EXPECT_EQ( pState->getChecksum(), 0u );

        pState->receivePiece( checksum, half, uint32_t( bytes.size() ) - half, bytes.data() + half, &fixture.handler );
        // The second half completes the document: the stored checksum matches, all three clusters
        // come back with the visited flag of island 2/5, and the planet takes planet 0's layout
        // from the list.
        EXPECT_EQ( pState->getChecksum(), checksum );
        EXPECT_EQ( pState->getPlanet()->header.islandClusterStatesSize, 3u );
        EXPECT_TRUE( pState->getPlanet()->findIslandState( 2u, 5u )->hasBeenVisited );
        EXPECT_EQ( pState->getPlanet()->getLayout(), fixture.layouts.list().pData[ 0 ] );
    }
}  // namespace quor::test
