/*
 * Tests how IslandAnalysis state is saved and loaded through the save-data handler. Each analysis
 * writes a state object of reflected members under its area name, and its cluster array as raw
 * bytes under that name with ".blob" appended. Round trips cover all areas in one standalone
 * document, and in an island container that is written out and reopened. Hand-written documents
 * probe the load rules. A load restores only when the version, grid size and cluster byte count
 * match and the records pass the node-count and position checks. Otherwise it resets the analysis
 * to Invalid with empty clusters, keeping its own grid size. An unknown state name or a missing
 * state object instead leaves the analysis as it was.
 */
#include "vx_world/sources/global/island_analysis.h"

#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/vx_world_reflection.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // A save-data fixture that registers the reflected types, builds analyses through its
        // allocator and destroys every analysis it built when the test ends.
        struct BlobFixture : WorldSaveFixture
        {
            BlobFixture() { EXPECT_TRUE( registerVxWorldReflectionTypes() ); }

            IslandAnalysis* create( IslandArea kind, uint32_t extent )
            {
                // The analysis covers a square island of the given extent and height 128, using
                // the config that getIslandAnalysisConfig gives for the area kind.
                IslandAnalysis* pAnalysis =
                    IslandAnalysis::create( &allocator, getIslandAnalysisConfig( kind, IslandSize{ extent, 128u, extent } ),
                                            IslandAnalysisClusterDensity );
                EXPECT_NE( pAnalysis, nullptr );
                // Recorded so that the destructor destroys it.
                created.push_back( pAnalysis );
                return pAnalysis;
            }

            ~BlobFixture()
            {
                for( IslandAnalysis* pAnalysis : created )
                {
                    IslandAnalysis::destroy( &allocator, pAnalysis );
                }
            }

            // Builds a standalone save document: the callback writes into a custom save state, and
            // the bytes produced on close are copied out before their buffer is freed through the
            // fixture allocator.
            template< typename Write >
            std::vector< uint8_t > document( Write write )
            {
                SaveDataSaveState* pState = handler.openCustomSaveState();
                EXPECT_NE( pState, nullptr );
                write( pState );
                const SaveDataBytes bytes = handler.closeCustomSaveState( pState, &allocator, false );
                std::vector< uint8_t > result( bytes.pData, bytes.pData + bytes.size );
                MemoryAllocator::freeIfSet( &allocator, bytes.pData );
                return result;
            }

            // Loads the named analysis from bytes built by document. Returns false when no load
            // state opens or when loadState refuses the data, and closes any state it opened.
            bool load( IslandAnalysis* pAnalysis, const std::vector< uint8_t >& bytes, const char* pName )
            {
                SaveDataLoadState* pState = handler.openCustomLoadState( bytes.data(), bytes.size() );
                EXPECT_NE( pState, nullptr );
                if( pState == nullptr )
                {
                    return false;
                }
                const bool loaded = pAnalysis->loadState( pState, pName );
                handler.closeCustomLoadState( pState );
                return loaded;
            }

            // Every analysis built by create, in creation order.
            std::vector< IslandAnalysis* > created;
        };

        // A finished analysis with some nodes, so that a restore is visible.
        void fillAnalysis( IslandAnalysis* pAnalysis )
        {
            // Every third cluster gets a height, 1 to 128 nodes (1 + index % 128) and node orders
            // unique within the cluster, so restored data differs from a fresh analysis. The
            // clusters in between keep their initial values.
            for( uint32_t index = 0u; index < pAnalysis->clusterCount; index += 3u )
            {
                IslandAnalysisCluster& cluster = pAnalysis->pClusters[ index ];
                cluster.position.y = float( 10u + index );
                cluster.nodesCount = 1u + index % 128u;
                for( uint32_t node = 0u; node < cluster.nodesCount; ++node )
                {
                    cluster.nodes[ node ].zOrder = index * 1000u + node;
                }
            }
            // The completion timer is set to 42 so that a load resetting it to 0 can be told apart
            // from one that leaves the analysis alone.
            pAnalysis->state.analysisState = IslandAnalysisState_Complete;
            pAnalysis->state.analysisIterationIndex = 0u;
            pAnalysis->completionTimer = 42.0f;
        }

        // Five filled analyses of an island and five fresh ones of the same size to load into.
        void createFivePairs( BlobFixture* pFixture, uint32_t extent, IslandAnalysis** ppSaved, IslandAnalysis** ppLoaded )
        {
            // Each area kind gets a saved and a loaded analysis of the same size. The saved one's
            // iteration index is set to its kind, so each loaded analysis can be matched to its
            // own part of the document.
            for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
            {
                ppSaved[ kind ] = pFixture->create( IslandArea( kind ), extent );
                ppLoaded[ kind ] = pFixture->create( IslandArea( kind ), extent );
                fillAnalysis( ppSaved[ kind ] );
                ppSaved[ kind ]->state.analysisIterationIndex = kind;
            }
        }

        // The state element as the reflected writer lays it out, from parts a test chooses.
        struct StoredState
        {
            // The defaults describe a valid saved state for a 512 island: the current version, a
            // 10 × 10 grid, and state GrowClusters at iteration 1.
            uint32_t version = IslandAnalysisBlobVersion;
            uint64_t countX = 10u;
            uint64_t countZ = 10u;
            const char* pState = "GrowClusters";
            uint64_t iteration = 1u;
        };

        void writeState( SaveDataSaveState* pState, const char* pName, const StoredState& stored )
        {
            // Writes the state object by hand, with the member names the reflected writer uses, so
            // a case can plant a foreign version, grid size or state name.
            pState->beginObject( pName );
            pState->writeUInt32( "dCRC", 1u );
            pState->writeUInt32( "blobDataVersion", stored.version );
            pState->writeUInt64( "clusterCountX", stored.countX );
            pState->writeUInt64( "clusterCountZ", stored.countZ );
            pState->writeString( "analysisState", stored.pState );
            pState->writeUInt64( "analysisIterationIndex", stored.iteration );
            pState->endObject();
        }

        std::vector< uint8_t > clusterBytes( uint64_t count )
        {
            // Each record's position has z equal to its index, its initial position matches, and
            // nodesCount cycles through 0, 1 and 2. Record 7 therefore has z 7 and one node, which
            // the restore case checks.
            std::vector< IslandAnalysisCluster > clusters( count );
            for( uint64_t index = 0u; index < count; ++index )
            {
                clusters[ index ].position = Vector3{ 1.0f, 2.0f, float( index ), 0.0f };
                clusters[ index ].initialPosition = clusters[ index ].position;
                clusters[ index ].nodesCount = uint32_t( index % 3u );
            }
            const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( clusters.data() );
            // The raw bytes of all count records; callers write either all of them or a prefix.
            return std::vector< uint8_t >( pBytes, pBytes + count * sizeof( IslandAnalysisCluster ) );
        }
    }  // namespace

    TEST( IslandAnalysisBlob, TheFiveAnalysesComeBackAsTheyWereSaved )
    {
        BlobFixture f;
        IslandAnalysis* saved[ IslandArea_Count ];
        IslandAnalysis* loaded[ IslandArea_Count ];
        // Extent 512 gives a 10 × 10 cluster grid, which is 100 records of 560 bytes, as compared
        // below.
        createFivePairs( &f, 512u, saved, loaded );
        // One area gets a different state, so a mix-up between areas would show in the state
        // comparison.
        saved[ IslandArea_Forest ]->state.analysisState = IslandAnalysisState_RefineClusters;
        const std::vector< uint8_t > bytes = f.document( [ & ]( SaveDataSaveState* pState ) {
            for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
            {
                IslandAnalysisBlobPart* pPart = saved[ kind ];
                // Each analysis is saved through the IslandAnalysisBlobPart interface under its
                // own area name, all into one document.
                EXPECT_TRUE( pPart->save( pState, getIslandAnalysisBlobName( kind ) ) );
            }
        } );

        for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
        {
            EXPECT_TRUE( f.load( loaded[ kind ], bytes, getIslandAnalysisBlobName( kind ) ) ) << kind;
            EXPECT_EQ( loaded[ kind ]->state.blobDataVersion, IslandAnalysisBlobVersion );
            EXPECT_EQ( loaded[ kind ]->state.analysisState, saved[ kind ]->state.analysisState );
            EXPECT_EQ( loaded[ kind ]->state.analysisIterationIndex, kind );
            // The completion timer is not part of the saved data, so a restored analysis starts it
            // at 0.
            EXPECT_EQ( loaded[ kind ]->completionTimer, 0.0f );
            EXPECT_EQ( 0, memcmp( loaded[ kind ]->pClusters, saved[ kind ]->pClusters, 100u * 560u ) );
        }

        // The layout of the document: the state by member names, the clusters raw under "<name>.blob".
        SaveDataLoadState* pState = f.handler.openCustomLoadState( bytes.data(), bytes.size() );
        ASSERT_NE( pState, nullptr );
        // Reading with a null buffer and size 0 gives the byte size of the binary element: here,
        // the whole cluster array of one area.
        EXPECT_EQ( pState->readBinary( nullptr, 0u, "RandomOnSurface.blob" ), 100u * 560u );
        ASSERT_TRUE( pState->enterObject( "Forest" ) );
        uint32_t version = 0u;
        uint64_t countX = 0u;
        char stateName[ 32 ] = {};
        // Inside the area object, the state is stored member by member, with the analysis state
        // written as its name string.
        EXPECT_TRUE( pState->readUInt32( &version, "blobDataVersion" ) );
        EXPECT_TRUE( pState->readUInt64( &countX, "clusterCountX" ) );
        EXPECT_TRUE( pState->readString( stateName, sizeof( stateName ), "analysisState" ) );
        EXPECT_EQ( version, 0x2c2c17a8u );
        EXPECT_EQ( countX, 10u );
        EXPECT_STREQ( stateName, "RefineClusters" );
        pState->leaveObject();
        f.handler.closeCustomLoadState( pState );
    }

    TEST( IslandAnalysisBlob, DamagedOrForeignStateResetsOrLeavesTheAnalysis )
    {
        enum Outcome
        {
            Restored,
            Reset,
            Untouched,
        };
        struct Case
        {
            const char* pWhat;
            StoredState stored;
            int64_t clusterByteDelta;  // against 100 records; INT64_MIN: no cluster element
            uint32_t damagedCount;     // nodesCount written into record 5 (0: unchanged)
            bool nanPosition;
            bool writeState;
            Outcome outcome;
        };
        // Marks a case that writes no cluster element at all.
        const int64_t NoClusters = std::numeric_limits< int64_t >::min();
        // Restore happens only for the whole, matching data. A different grid, version or cluster
        // byte count, a node count above 128 or a NaN position causes a reset. An unknown state
        // name or a missing state object leaves the analysis untouched, whatever the cluster
        // bytes.
        const Case cases[] = {
            { "whole", StoredState{}, 0, 0u, false, true, Restored },
            { "another grid", StoredState{ IslandAnalysisBlobVersion, 19u, 19u, "Complete", 0u }, 0, 0u, false, true,
              Reset },
            { "another version", StoredState{ 0x12345678u, 10u, 10u, "Complete", 0u }, 0, 0u, false, true, Reset },
            { "short clusters", StoredState{}, -560, 0u, false, true, Reset },
            { "one byte short", StoredState{}, -1, 0u, false, true, Reset },
            { "long clusters", StoredState{}, 560, 0u, false, true, Reset },
            { "no clusters", StoredState{}, NoClusters, 0u, false, true, Reset },
            { "129 nodes", StoredState{}, 0, 129u, false, true, Reset },
            { "a huge count", StoredState{}, 0, 0xffffffffu, false, true, Reset },
            { "a centre that is no number", StoredState{}, 0, 0u, true, true, Reset },
            { "an unknown state name", StoredState{ IslandAnalysisBlobVersion, 10u, 10u, "Finished", 0u }, 0, 0u, false,
              true, Untouched },
            { "no state element", StoredState{}, 0, 0u, false, false, Untouched },
        };
        for( const Case& entry : cases )
        {
            BlobFixture f;
            IslandAnalysis* pAnalysis = f.create( IslandArea_BattleField, 512u );
            fillAnalysis( pAnalysis );
            const std::vector< uint8_t > bytes = f.document( [ & ]( SaveDataSaveState* pState ) {
                if( entry.writeState )
                {
                    writeState( pState, "BattleField", entry.stored );
                }
                if( entry.clusterByteDelta != NoClusters )
                {
                    // 101 records are built so the long case, 560 bytes past 100 records, still
                    // has bytes to write. The size written is 100 × 560 plus the case's delta, so
                    // -1 drops one byte.
                    std::vector< uint8_t > clusters = clusterBytes( 101u );
                    // Record 5 is the one that is damaged, and the one the reset case checks.
                    IslandAnalysisCluster* pFifth = reinterpret_cast< IslandAnalysisCluster* >( clusters.data() ) + 5;
                    if( entry.damagedCount != 0u )
                    {
                        pFifth->nodesCount = entry.damagedCount;
                    }
                    if( entry.nanPosition )
                    {
                        pFifth->position.x = std::nanf( "" );
                    }
                    pState->writeBinary( "BattleField.blob", clusters.data(),
                                         uint64_t( int64_t( 100u * 560u ) + entry.clusterByteDelta ) );
                }
            } );
            const bool loaded = f.load( pAnalysis, bytes, "BattleField" );
            // loadState reports success only in the Restored outcome.
            EXPECT_EQ( loaded, entry.outcome == Restored ) << entry.pWhat;
            switch( entry.outcome )
            {
                case Restored:
                    // Restored values come from the document: GrowClusters, iteration 1, and
                    // record 7 with z 7 and 7 % 3 = 1 node. The timer restarts at 0.
                    EXPECT_EQ( pAnalysis->state.analysisState, IslandAnalysisState_GrowClusters ) << entry.pWhat;
                    EXPECT_EQ( pAnalysis->state.analysisIterationIndex, 1u ) << entry.pWhat;
                    EXPECT_EQ( pAnalysis->pClusters[ 7 ].position.z, 7.0f ) << entry.pWhat;
                    EXPECT_EQ( pAnalysis->pClusters[ 7 ].nodesCount, 1u ) << entry.pWhat;
                    EXPECT_EQ( pAnalysis->completionTimer, 0.0f ) << entry.pWhat;
                    break;
                case Reset:
                    // A reset empties the analysis: state Invalid, no positions, positions back at
                    // their initial values, and the grid kept at the analysis's own 10 × 10 even
                    // when the document holds 19 × 19.
                    EXPECT_EQ( pAnalysis->state.analysisState, IslandAnalysisState_Invalid ) << entry.pWhat;
                    EXPECT_EQ( IslandAnalysisGrid::getTotalPositionCount( pAnalysis ), 0u ) << entry.pWhat;
                    EXPECT_EQ( pAnalysis->pClusters[ 5 ].position.x, pAnalysis->pClusters[ 5 ].initialPosition.x )
                        << entry.pWhat;
                    EXPECT_EQ( pAnalysis->state.clusterCountX, 10u ) << entry.pWhat;
                    break;
                case Untouched:
                    // Untouched keeps the values fillAnalysis set: state Complete, cluster 3 with
                    // 1 + 3 = 4 nodes, and the timer at 42.
                    EXPECT_EQ( pAnalysis->state.analysisState, IslandAnalysisState_Complete ) << entry.pWhat;
                    EXPECT_EQ( pAnalysis->pClusters[ 3 ].nodesCount, 4u ) << entry.pWhat;
                    EXPECT_EQ( pAnalysis->completionTimer, 42.0f ) << entry.pWhat;
                    break;
            }
        }
    }

    TEST( IslandAnalysisBlob, TheBlobSurvivesTheIslandContainerOnDisk )
    {
        BlobFixture f;
        IslandAnalysis* saved[ IslandArea_Count ];
        IslandAnalysis* loaded[ IslandArea_Count ];
        // Extent 1024 gives a 19 × 19 grid, so each area holds 361 records of 560 bytes.
        createFivePairs( &f, 1024u, saved, loaded );
        // The analyses are stored as one blob of the island container, identified through the
        // fixture's reference.
        const SaveBlobId id = makeIslandAnalysesBlobId( f.reference );
        {
            // The container stays locked while the save state is written and closed; closing must
            // succeed before the lock is released.
            SaveDataContainerLock lock = f.lock( f.island );
            SaveDataSaveState* pState = lock.openSaveState( id );
            ASSERT_NE( pState, nullptr );
            for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
            {
                EXPECT_TRUE( saved[ kind ]->saveState( pState, getIslandAnalysisBlobName( kind ) ) );
            }
            EXPECT_TRUE( lock.closeSaveState( pState ) );
            lock.unlock();
        }
        // Writing the container out and reopening it makes the load go through the stored
        // container.
        f.writeOutAndReopen();
        SaveDataContainerLock lock = f.lock( f.island );
        // Every area part is read from this one load state, each under its own area name.
        SaveDataLoadState* pState = lock.openLoadState( id );
        ASSERT_NE( pState, nullptr );
        for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
        {
            EXPECT_TRUE( loaded[ kind ]->loadState( pState, getIslandAnalysisBlobName( kind ) ) ) << kind;
            EXPECT_EQ( 0, memcmp( loaded[ kind ]->pClusters, saved[ kind ]->pClusters, 361u * 560u ) ) << kind;
        }
        // The load state is closed before the lock is released, as on the save side.
        lock.closeLoadState( pState );
        lock.unlock();
    }

    TEST( IslandAnalysisBlob, ABlobOfASmallerIslandResetsTheLargerOnesAnalyses )
    {
        BlobFixture f;
        // The same area kind at extents 512 and 1024, giving grids of 10 × 10 and 19 × 19.
        IslandAnalysis* pSmall = f.create( IslandArea_UnderWater, 512u );
        IslandAnalysis* pLarge = f.create( IslandArea_UnderWater, 1024u );
        fillAnalysis( pSmall );
        fillAnalysis( pLarge );
        const std::vector< uint8_t > bytes =
            f.document( [ & ]( SaveDataSaveState* pState ) { EXPECT_TRUE( pSmall->saveState( pState, "UnderWater" ) ); } );
        // The 10 × 10 document does not match the larger grid, so the load fails and resets the
        // analysis, which keeps its own 19 × 19 grid.
        EXPECT_FALSE( f.load( pLarge, bytes, "UnderWater" ) );
        EXPECT_EQ( pLarge->state.clusterCountX, 19u );
        EXPECT_EQ( pLarge->state.analysisState, IslandAnalysisState_Invalid );
        EXPECT_EQ( IslandAnalysisGrid::getTotalPositionCount( pLarge ), 0u );
    }
}  // namespace quor::test
