/*
 * Tests the island handler's stepped save and load of chunk voxel blobs, island analyses, fluids
 * and chunk entities into save containers. IslandFixture owns an island header and a handler with
 * a fixed clock, writes voxels straight into chunk records, and drives whole operations. A save is
 * the header step under the universe lock followed by save steps under the island lock; a load is
 * startLoad followed by load steps. Both repeat while the answer is ErrorId_TimeOut. Fakes for
 * analyses and fluids count their calls and record their arguments. The tests cover step counts,
 * prop blocks on load, checks on damaged blobs, time-driven versus forced saves, settings masks,
 * entities and a full-size round trip.
 */
#include "vx_world/sources/global/island_load_save.h"

#include "base/sources/global/xx_hash.h"
#include "testsupport/sources/global/test_output.h"
#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace quor::test
{
    namespace
    {
        // A fixed clock makes the save time stamped into the header the same on every run.
        TimeValue fixedClock() { return TimeValue{ 1765612800 }; }  // 2025-12-13 08:00 UTC

        // Voxel coordinates to their Morton index, and to the index of the chunk that holds them.
        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }
        ChunkIndex chunkAt( uint32_t x, uint32_t y, uint32_t z ) { return getChunkIndex( at( x, y, z ) ); }

        // One island analysis: its part of the blob is a number under its name.
        struct FakeAnalysis : IslandAnalysisBlobPart
        {
            // Counts every call, even one whose object is missing; in that case value keeps what
            // it had.
            void load( SaveDataLoadState* pState, const char* pName ) override
            {
                if( pState->enterObject( pName ) )
                {
                    pState->readUInt32( &value, "value" );
                    pState->leaveObject();
                }
                ++loads;
            }
            // A failed beginObject returns false before anything is written or counted.
            bool save( SaveDataSaveState* pState, const char* pName ) override
            {
                if( !pState->beginObject( pName ) )
                {
                    return false;
                }
                pState->writeUInt32( "value", value );
                pState->endObject();
                ++saves;
                return true;
            }
            uint32_t value = 0u;
            uint32_t loads = 0u;
            uint32_t saves = 0u;
        };

        // Answers TimeOut while the count of earlier steps is below answersBeforeDone, then
        // finalAnswer. With the default of 2, steps 0 and 1 time out and step 2 gives Ok, three
        // steps in all.
        struct FakeFluidLoad : IslandFluidLoad
        {
            void start( SaveDataContainerLock* ) override { ++starts; }
            ErrorId step( SaveDataContainerLock*, uint32_t tick ) override
            {
                lastTick = tick;
                return steps++ < answersBeforeDone ? ErrorId_TimeOut : finalAnswer;
            }
            uint32_t starts = 0u;
            uint32_t steps = 0u;
            uint32_t answersBeforeDone = 2u;
            ErrorId finalAnswer = ErrorId_Ok;
            uint32_t lastTick = 0u;
        };

        // One TimeOut, then finalAnswer. startChunk starts at 99 so that a test can see the start
        // call set it to 0.
        struct FakeFluidSave : IslandFluidSave
        {
            void start( uint32_t firstChunk, uint32_t now ) override
            {
                ++starts;
                startChunk = firstChunk;
                startNow = now;
            }
            ErrorId step( SaveDataContainerLock*, const uint32_t* ) override
            {
                return steps++ < 1u ? ErrorId_TimeOut : finalAnswer;
            }
            uint32_t starts = 0u;
            uint32_t steps = 0u;
            uint32_t startChunk = 99u;
            uint32_t startNow = 0u;
            ErrorId finalAnswer = ErrorId_Ok;
        };

        struct IslandFixture : WorldSaveFixture
        {
            // The handler keeps a pointer to this header, so it lives on the heap for the
            // fixture's whole lifetime.
            std::unique_ptr< IslandHeader > pHeader{ new IslandHeader{} };
            IslandHandler islandHandler;
            FakeAnalysis analyses[ IslandAnalysisKindCount ];
            // Handed to the handler only when analyses are wanted; each entry points at the fake
            // of the same kind.
            IslandAnalysisBlobPart* analysisParts[ IslandAnalysisKindCount ] = { &analyses[ 0 ], &analyses[ 1 ],
                                                                                 &analyses[ 2 ], &analyses[ 3 ],
                                                                                 &analyses[ 4 ] };

            explicit IslandFixture( const IslandSize& size = IslandSize{ 128u, 128u, 128u }, bool withAnalyses = false )
            {
                // Size and reference are set before init, because the room the handler makes for
                // chunk blob keys follows the header's size: a 128-cube is 4 by 4 by 4 chunks, so
                // 64 keys.
                pHeader->reset();
                pHeader->islandReference = reference;
                pHeader->islandSize = size;
                init( withAnalyses );
            }
            // The handler is released before the header it points at.
            ~IslandFixture() { islandHandler.release(); }

            void init( bool withAnalyses )
            {
                // Called again before each load and between cases, so the handler starts empty
                // each time.
                EXPECT_TRUE( islandHandler.init( &allocator, pHeader.get(), withAnalyses ? analysisParts : nullptr ) );
                // Replaces the handler's clock with the fixed one.
                islandHandler.getCurrentTime = &fixedClock;
            }

            void set( uint32_t x, uint32_t y, uint32_t z, uint8_t value )
            {
                const VoxelIndex index = at( x, y, z );
                // Creates the chunk record on first use.
                ChunkRecord* pRecord = islandHandler.chunks.getOrCreateChunk( getChunkIndex( index ) );
                ASSERT_NE( pRecord, nullptr );
                pRecord->voxels[ getVoxelOffsetInChunk( index ) ] = value;
                // Updating the checksum after the write makes the chunk differ from its checksum
                // at last save, so the next save treats it as changed.
                pRecord->getChecksum();  // as the voxel edits do
            }
            uint8_t get( uint32_t x, uint32_t y, uint32_t z ) const
            {
                return islandHandler.chunks.getVoxel( at( x, y, z ) );
            }

            // A whole save: the header step under the universe lock, then every step under the island lock.
            std::vector< ErrorId > save( uint32_t now, const uint32_t* pSettings = nullptr,
                                         IslandFluidSave* pFluid = nullptr, ChunkEntityHandler* pEntities = nullptr )
            {
                std::vector< ErrorId > answers;
                // The same state carries the save from the header step into the island steps.
                IslandSaveState state{};
                {
                    // The universe lock is scoped to the header step and is given up before the
                    // island lock is taken.
                    SaveDataContainerLock universeLock = lock( universe );
                    answers.push_back( islandHandler.saveIslandHeader( &state, &universeLock, pFluid, pEntities,
                                                                       pSettings, now, nullptr, nullptr ) );
                }
                // A refused header step, such as NoPermission, ends the save with that single
                // answer.
                if( answers.back() != ErrorId_Ok )
                {
                    return answers;
                }
                SaveDataContainerLock islandLock = lock( island );
                do
                {
                    answers.push_back( islandHandler.save( &state, &islandLock, pSettings ) );
                } while( answers.back() == ErrorId_TimeOut && answers.size() < 100000u );
                return answers;
            }

            // A whole load into a freshly set-up handler; the answers of startLoad and every step.
            std::vector< ErrorId > load( IslandFluidLoad* pFluid = nullptr, ChunkEntityHandler* pEntities = nullptr,
                                         bool withAnalyses = false )
            {
                init( withAnalyses );
                std::vector< ErrorId > answers;
                SaveDataContainerLock islandLock = lock( island );
                IslandLoadState state{};
                // Tick 321 is passed on to the fluid load's steps, as StepsOneStateAtATime checks.
                answers.push_back( islandHandler.startLoad( &state, &islandLock, pFluid, pEntities, nullptr, 321u ) );
                // After a failed start one load step is still made and recorded, to show what load
                // answers then.
                if( answers.back() != ErrorId_Ok )
                {
                    answers.push_back( islandHandler.load( &state, &islandLock ) );
                    return answers;
                }
                do
                {
                    answers.push_back( islandHandler.load( &state, &islandLock ) );
                } while( answers.back() == ErrorId_TimeOut && answers.size() < 100000u );
                return answers;
            }

            bool hasChunkBlob( ChunkIndex index )
            {
                SaveDataContainerLock islandLock = lock( island );
                // Each helper takes the island lock only for its own check or clear.
                return islandLock.hasBlob( makeChunkBlobId( index ) );
            }
            void deleteChunkBlobs()
            {
                SaveDataContainerLock islandLock = lock( island );
                islandLock.clearBlobs();
            }
            bool hasAnalysesBlob()
            {
                SaveDataContainerLock islandLock = lock( island );
                return islandLock.hasBlob( makeIslandAnalysesBlobId( reference ) );
            }
        };

        // All bits set tells writeChunkBlob to leave out the voxelData field entirely.
        constexpr uint64_t NoVoxelData = ~0ull;

        // A chunk blob as a damaged or foreign file could hold it: the id and the voxel data's length chosen.
        void writeChunkBlob( IslandFixture& f, uint32_t blobIndex, uint64_t id, uint64_t voxelBytes )
        {
            // Writes the blob under blobIndex but puts the separate id inside it, so the two can
            // disagree; every voxel byte is 3.
            SaveDataContainerLock lock = f.lock( f.island );
            SaveDataSaveState* pState = lock.openSaveState( makeChunkBlobId( blobIndex ) );
            ASSERT_NE( pState, nullptr );
            pState->beginObject( "Chunk" );
            pState->writeUInt64( "id", id );
            if( voxelBytes != NoVoxelData )
            {
                const std::vector< uint8_t > voxels( voxelBytes, 3u );
                pState->writeBinary( "voxelData", voxels.data(), voxels.size() );
            }
            pState->endObject();
            EXPECT_TRUE( lock.closeSaveState( pState ) );
        }

        // startLoad's Ok, six TimeOuts from the load steps, then the final Ok.
        const std::vector< ErrorId > SixTimeOutsThenDone = { ErrorId_Ok,      ErrorId_TimeOut, ErrorId_TimeOut,
                                                             ErrorId_TimeOut, ErrorId_TimeOut, ErrorId_TimeOut,
                                                             ErrorId_TimeOut, ErrorId_Ok };
    }  // namespace

    TEST( IslandLoad, NineChunkBlobsTakeSixStepsThenDone )
    {
        IslandFixture f;
        // No analyses save has happened yet; 64 keys for the 128-cube island.
        EXPECT_EQ( f.islandHandler.lastAnalysesSaveTick, 0xffffffffu );
        EXPECT_EQ( f.islandHandler.chunkBlobKeys.capacity, 64u );
        for( uint32_t i = 0u; i < 9u; ++i )
        {
            // Chunk x is i % 4, chunk z is i / 4, and y = i stays below 32. This gives nine
            // distinct chunks, from (0, 0, 0) up to chunk z 2, each holding one voxel of value 10
            // + i.
            f.set( ( i % 4u ) * 32u + i, i, ( i / 4u ) * 32u + 5u, uint8_t( 10u + i ) );
        }
        EXPECT_EQ( f.islandHandler.chunks.recordCount, 9u );
        const std::vector< ErrorId > saved = f.save( ForcedSaveTime );
        EXPECT_EQ( saved.back(), ErrorId_Ok );
        // Header step, 3 chunk calls and the one that finds none left, one call per further state, then done.
        EXPECT_EQ( saved.size(), 1u + 4u + 1u + 1u + 1u );

        const std::vector< ErrorId > answers = f.load();
        // Nine chunk blobs take three chunk calls, one closing call and three further calls, the
        // last of which is Ok.
        EXPECT_EQ( answers, SixTimeOutsThenDone );
        EXPECT_EQ( f.islandHandler.chunks.recordCount, 9u );
        for( uint32_t i = 0u; i < 9u; ++i )
        {
            EXPECT_EQ( f.get( ( i % 4u ) * 32u + i, i, ( i / 4u ) * 32u + 5u ), 10u + i );
        }
        // Checksums were computed once, at the end of the chunk state.
        for( uint64_t i = 0u; i < f.islandHandler.chunks.recordCount; ++i )
        {
            ChunkRecord& record = f.islandHandler.chunks.pRecords[ i ];
            EXPECT_FALSE( record.checksumDeferred );
            EXPECT_EQ( record.checksumAtLastSave, record.checksum );
            EXPECT_EQ( record.checksum, computeXxHash32( record.voxels, ChunkVoxelCount ) );
            // A chunk just loaded counts as never saved by time.
            EXPECT_EQ( record.lastSaveTick, 0u );
        }
    }

    TEST( IslandLoad, StepsOneStateAtATime )
    {
        IslandFixture f;
        for( uint32_t i = 0u; i < 9u; ++i )
        {
            // Nine chunks again, one voxel each at its origin corner.
            f.set( ( i % 4u ) * 32u, 0u, ( i / 4u ) * 32u, 1u );
        }
        f.save( ForcedSaveTime );
        f.init( false );
        SaveDataContainerLock islandLock = f.lock( f.island );
        IslandLoadState state{};
        FakeFluidLoad fluid;
        ASSERT_EQ( f.islandHandler.startLoad( &state, &islandLock, &fluid, nullptr, nullptr, 321u ), ErrorId_Ok );
        // Each pair is the state and step after a TimeOut. The chunk state steps 1 to 3, then
        // states change one per call, and state 2 shows three times because the fake fluid load
        // times out twice before answering Ok.
        const uint32_t expected[][ 2 ] = { { 0u, 1u }, { 0u, 2u }, { 0u, 3u }, { 1u, 0u }, { 2u, 0u },
                                           { 2u, 0u }, { 2u, 0u }, { 3u, 0u }, { 4u, 0u } };
        for( const auto& e : expected )
        {
            EXPECT_EQ( f.islandHandler.load( &state, &islandLock ), ErrorId_TimeOut );
            EXPECT_EQ( state.state, e[ 0 ] );
            EXPECT_EQ( state.step, e[ 1 ] );
        }
        EXPECT_EQ( f.islandHandler.load( &state, &islandLock ), ErrorId_Ok );
        // Once done, further calls keep answering Ok.
        EXPECT_EQ( f.islandHandler.load( &state, &islandLock ), ErrorId_Ok );
        EXPECT_EQ( fluid.starts, 1u );
        EXPECT_EQ( fluid.steps, 3u );
        EXPECT_EQ( fluid.lastTick, 321u );
        // A state number outside the load's states answers ErrorId_Internal.
        state.state = 9u;
        EXPECT_EQ( f.islandHandler.load( &state, &islandLock ), ErrorId_Internal );

        // A fluid error ends the call and leaves the load in the fluid state.
        f.init( false );
        FakeFluidLoad failing;
        // With no TimeOuts before it, the first fluid step already answers CorruptData.
        failing.answersBeforeDone = 0u;
        failing.finalAnswer = ErrorId_CorruptData;
        ASSERT_EQ( f.islandHandler.startLoad( &state, &islandLock, &failing, nullptr, nullptr, 0u ), ErrorId_Ok );
        ErrorId answer = ErrorId_TimeOut;
        while( answer == ErrorId_TimeOut )
        {
            answer = f.islandHandler.load( &state, &islandLock );
        }
        EXPECT_EQ( answer, ErrorId_CorruptData );
        EXPECT_EQ( state.state, uint32_t( IslandLoadStep_FluidChunks ) );
    }

    TEST( IslandLoad, PropBlocksAreEmptiedWhenAChunkLoads )
    {
        IslandFixture f;
        // loaded[i] pairs with values[i]: zero where the load cleared the stored block, the same
        // value where it kept it.
        const uint8_t values[] = { 243u, 244u, 245u, 246u, 249u, 250u, 251u, 252u, 253u, 254u, 255u };
        const uint8_t loaded[] = { 243u, 0u, 0u, 246u, 249u, 250u, 0u, 0u, 0u, 0u, 0u };
        for( uint32_t i = 0u; i < sizeof( values ); ++i )
        {
            f.set( i, 5u, 5u, values[ i ] );
        }
        f.save( ForcedSaveTime );
        EXPECT_EQ( f.load().back(), ErrorId_Ok );
        for( uint32_t i = 0u; i < sizeof( values ); ++i )
        {
            EXPECT_EQ( f.get( i, 5u, 5u ), loaded[ i ] ) << int( values[ i ] );
        }
    }

    TEST( IslandLoad, PropBlocksAShapeWroteIntoAChunkBeforeItLoadedStay )
    {
        // Two chunks with a stone each; the entities of whichever loads first stand for a prop whose shape reaches
        // into the other: they write its prop blocks there at once, one into a cell that chunk keeps empty, one
        // into the cell of its stone.
        IslandFixture f;
        f.set( 5u, 5u, 5u, 1u );
        f.set( 40u, 5u, 5u, 1u );
        f.save( ForcedSaveTime );
        // Stands in for an entity handler whose entities write prop blocks into a neighbouring
        // chunk that has not loaded yet.
        struct ShapeWriter final : ChunkEntityHandler
        {
            // The base gets no list and no config; this override never touches them.
            explicit ShapeWriter( IslandFixture* pFixture ) : ChunkEntityHandler( nullptr, nullptr ), pF( pFixture ) {}
            bool load( SaveDataLoadState* ) override
            {
                // Only the first chunk to load writes anything. If that is the chunk holding the
                // stone at x = 5, x is 32, so the empty cell is (33, 5, 5) and the stone cell (40,
                // 5, 5); otherwise they are (1, 5, 5) and (5, 5, 5).
                if( firstChunk == InvalidChunkIndex )
                {
                    firstChunk = chunkIndex;
                    const uint32_t x = chunkIndex == getChunkIndex( at( 5u, 5u, 5u ) ) ? 32u : 0u;
                    empty = { x + 1u, 5u, 5u };
                    stone = { x == 0u ? 5u : 40u, 5u, 5u };
                    pF->set( empty[ 0 ], empty[ 1 ], empty[ 2 ], 253u );
                    pF->set( stone[ 0 ], stone[ 1 ], stone[ 2 ], 253u );
                }
                return true;
            }
            IslandFixture* pF;
            ChunkIndex firstChunk = InvalidChunkIndex;
            std::array< uint32_t, 3 > empty{};
            std::array< uint32_t, 3 > stone{};
        } writer( &f );
        EXPECT_EQ( f.load( nullptr, &writer ).back(), ErrorId_Ok );
        ASSERT_NE( writer.firstChunk, InvalidChunkIndex );
        // The later chunk keeps the prop block in its empty cell; its own stone wins over the other.
        EXPECT_EQ( f.get( writer.empty[ 0 ], writer.empty[ 1 ], writer.empty[ 2 ] ), 253u );
        EXPECT_EQ( f.get( writer.stone[ 0 ], writer.stone[ 1 ], writer.stone[ 2 ] ), 1u );
        EXPECT_EQ( f.get( 5u, 5u, 5u ), 1u );
        EXPECT_EQ( f.get( 40u, 5u, 5u ), 1u );
        // The chunk's own stored prop blocks still go: only what was written before it loaded is kept.
        f.set( 41u, 6u, 5u, 253u );
        f.save( ForcedSaveTime );
        EXPECT_EQ( f.load().back(), ErrorId_Ok );
        EXPECT_EQ( f.get( 41u, 6u, 5u ), 0u );
    }

    TEST( IslandLoad, BlobsFromDiskAreChecked )
    {
        struct Case
        {
            const char* pName;
            void ( *write )( IslandFixture& f );
            const char* pTrace;
            // When true, chunk 5 must end with an all-zero record; when false it must have none.
            bool chunkKept;  // the chunk has a record (empty) after the load
        };
        const Case cases[] = {
            { "a chunk blob holding another chunk's id",
              []( IslandFixture& f ) { writeChunkBlob( f, 5u, 6u, ChunkVoxelCount ); },
              "[IslandHandler::loadChunk] Chunk 5 holds the id 6 and is not loaded.\n", true },
            { "voxel data of the wrong size", []( IslandFixture& f ) { writeChunkBlob( f, 5u, 5u, 100u ); },
              "[IslandHandler::loadChunk] Chunk 5 has 100 bytes of voxel data instead of 32768.\n", true },
            { "voxel data longer than a chunk",
              []( IslandFixture& f ) { writeChunkBlob( f, 5u, 5u, ChunkVoxelCount + 1u ); },
              "has 32769 bytes of voxel data instead of 32768", true },
            { "no voxel data", []( IslandFixture& f ) { writeChunkBlob( f, 5u, 5u, NoVoxelData ); },
              "has 0 bytes of voxel data", true },
            { "a blob that is no document",
              []( IslandFixture& f ) {
                  ASSERT_EQ( f.put( f.island, makeChunkBlobId( 5u ), std::string( "not a document at all" ) ),
                             ErrorId_Ok );
              },
              "[IslandHandler::loadChunk] Chunk 5 has no readable blob.\n", true },
            { "a chunk whose origin lies at the island's width",
              []( IslandFixture& f ) {
                  SaveDataContainerLock lock = f.lock( f.island );
                  ChunkRecord record{};
                  // The chunk whose origin is x = 128, just past the edge of a 128-wide island,
                  // written as a well-formed document.
                  ChunkRecord::reset( &record, chunkAt( 128u, 0u, 0u ) );
                  SaveDataSaveState* pState = lock.openSaveState( makeChunkBlobId( record.index ) );
                  writeChunkDocument( &record, pState );
                  lock.closeSaveState( pState );
              },
              "[IslandHandler::load] Ignoring Chunk With base index 128 0 0\n", false },
            { "a blob index that names no chunk",
              []( IslandFixture& f ) { writeChunkBlob( f, 0x10005u, 0x10005u, NoVoxelData ); },
              "[IslandHandler::load] Ignoring chunk blob 00010005: no chunk has that index.\n", false },
        };
        IslandFixture f;
        for( const Case& c : cases )
        {
            // Blobs and handler are reset so that one case's bad blob cannot reach the next.
            f.deleteChunkBlobs();
            f.init( false );
            // The good chunk must load even when a bad one sits beside it.
            f.set( 0u, 0u, 0u, 9u );  // one good chunk beside the bad one
            f.save( ForcedSaveTime );
            c.write( f );
            std::vector< ErrorId > answers;
            // captureOutput collects the trace text the load prints, so each case can look for its
            // own line.
            const std::string output = captureOutput( [ & ] { answers = f.load(); } );
            // A bad chunk blob is reported, but the load as a whole still succeeds.
            EXPECT_EQ( answers.back(), ErrorId_Ok ) << c.pName;
            EXPECT_NE( output.find( c.pTrace ), std::string::npos ) << c.pName << ": " << output;
            EXPECT_EQ( f.get( 0u, 0u, 0u ), 9u ) << c.pName;
            const ChunkRecord* pRecord = f.islandHandler.chunks.findChunk( 5u );
            EXPECT_EQ( pRecord != nullptr, c.chunkKept ) << c.pName;
            if( pRecord != nullptr )
            {
                for( uint32_t i = 0u; i < ChunkVoxelCount; ++i )
                {
                    ASSERT_EQ( pRecord->voxels[ i ], 0u ) << c.pName;
                }
                // A kept but rejected chunk is left empty with the checksum of an empty chunk.
                EXPECT_EQ( pRecord->checksum, EmptyChunkChecksum ) << c.pName;
            }
        }
    }

    TEST( IslandLoad, WithoutChunkBlobsOrRoomTheIslandIsGeneratedInstead )
    {
        IslandFixture f;
        std::vector< ErrorId > answers;
        std::string output = captureOutput( [ & ] { answers = f.load(); } );
        // With no chunk blobs, both startLoad and the load step after it answer FileNotFound.
        EXPECT_EQ( answers, ( std::vector< ErrorId >{ ErrorId_FileNotFound, ErrorId_FileNotFound } ) );
        EXPECT_EQ( output, "[IslandHandler::startLoad] No chunk blobs found.\n" );

        f.set( 0u, 0u, 0u, 9u );
        f.save( ForcedSaveTime );
        // A width of 5000 asks for more chunk room than the allocator can give, so startLoad
        // answers OutOfMemory and the load step after it does too.
        f.pHeader->islandSize.width = 5000u;  // as a damaged header would name it
        SaveDataContainerLock islandLock = f.lock( f.island );
        IslandLoadState state{};
        output = captureOutput( [ & ] {
            EXPECT_EQ( f.islandHandler.startLoad( &state, &islandLock, nullptr, nullptr, nullptr, 0u ),
                       ErrorId_OutOfMemory );
        } );
        EXPECT_NE( output.find( "[IslandHandler::startLoad] Failed to allocate chunks.\n" ), std::string::npos )
            << output;
        EXPECT_EQ( f.islandHandler.load( &state, &islandLock ), ErrorId_OutOfMemory );
    }

    TEST( IslandLoad, AHeaderOfALargerIslandGetsRoomForAllItsChunkKeys )
    {
        // 128 by 32 by 128 is 4 by 1 by 4 chunks; setting one voxel per 32-step of x and z fills
        // all 16.
        IslandFixture f( IslandSize{ 128u, 32u, 128u } );
        for( uint32_t x = 0u; x < 128u; x += 32u )
        {
            for( uint32_t z = 0u; z < 128u; z += 32u )
            {
                f.set( x, 0u, z, 1u );
            }
        }
        f.save( ForcedSaveTime );
        // The handler was set up for a small island (room for 4 keys); the header read afterwards names the
        // larger one with 16 chunk blobs.
        f.pHeader->islandSize = IslandSize{ 64u, 32u, 64u };
        f.islandHandler.release();
        f.init( false );
        EXPECT_EQ( f.islandHandler.chunkBlobKeys.capacity, 4u );
        f.pHeader->islandSize = IslandSize{ 128u, 32u, 128u };
        SaveDataContainerLock islandLock = f.lock( f.island );
        // loadAll must grow the key room to the 16 blobs the restored header calls for, and load
        // every one of them.
        EXPECT_TRUE( f.islandHandler.loadAll( &islandLock, nullptr, nullptr, nullptr, 0u ) );
        EXPECT_EQ( f.islandHandler.chunkBlobKeys.count, 16u );
        EXPECT_EQ( f.islandHandler.chunks.recordCount, 16u );
        EXPECT_EQ( f.get( 96u, 0u, 96u ), 1u );
    }

    TEST( IslandSave, TimeDrivenChunkWritesAndForcedSaves )
    {
        IslandFixture f;
        f.set( 1u, 1u, 1u, 5u );
        f.set( 40u, 1u, 1u, 5u );
        f.save( ForcedSaveTime );
        // After the load every chunk's lastSaveTick is 0, and deleting the blobs makes any later
        // write visible.
        EXPECT_EQ( f.load().back(), ErrorId_Ok );
        const ChunkIndex edited = chunkAt( 1u, 1u, 1u );
        const ChunkIndex untouched = chunkAt( 40u, 1u, 1u );
        f.deleteChunkBlobs();

        // Edited at tick 100, never written since the load: written by the first time-driven save at or after the
        // interval (ten seconds of ticks).
        constexpr uint32_t Interval = ChunkSaveIntervalTicks;
        static_assert( Interval == 300u );
        f.set( 2u, 1u, 1u, 6u );
        // Tick 299 is 299 after 0, short of 300, so nothing is written; at 300 the edited chunk
        // is.
        f.save( Interval - 1u );
        EXPECT_FALSE( f.hasChunkBlob( edited ) );
        f.save( Interval );
        EXPECT_TRUE( f.hasChunkBlob( edited ) );
        // The chunk at x = 40 is unchanged since its load and is never written by time.
        EXPECT_FALSE( f.hasChunkBlob( untouched ) );  // unchanged: never written
        EXPECT_EQ( f.islandHandler.chunks.findChunk( edited )->lastSaveTick, Interval );

        // Saved at the interval: not again before twice the interval unless forced.
        f.deleteChunkBlobs();
        f.set( 3u, 1u, 1u, 6u );
        // Tick 599 is only 299 after 300, so the edited chunk waits; the forced save below writes
        // it anyway.
        f.save( 2u * Interval - 1u );
        EXPECT_FALSE( f.hasChunkBlob( edited ) );
        f.save( ForcedSaveTime );
        EXPECT_TRUE( f.hasChunkBlob( edited ) );
        EXPECT_FALSE( f.hasChunkBlob( untouched ) );
        EXPECT_EQ( f.islandHandler.chunks.findChunk( edited )->lastSaveTick, Interval );  // a forced save keeps it

        // Changed again after its forced write: the next time-driven save at twice the interval writes it.
        f.deleteChunkBlobs();
        f.set( 4u, 1u, 1u, 6u );
        // Tick 600 is 300 after the last timed save, and the chunk changed after its forced write,
        // so it is written and stamped 600.
        f.save( 2u * Interval );
        EXPECT_TRUE( f.hasChunkBlob( edited ) );
        EXPECT_EQ( f.islandHandler.chunks.findChunk( edited )->lastSaveTick, 2u * Interval );

        // Changed entities alone make a chunk due.
        f.deleteChunkBlobs();
        // Only the dirty flag is set, with no voxel change; the write clears it.
        f.islandHandler.chunks.findChunk( untouched )->dirty = true;
        f.save( ForcedSaveTime );
        EXPECT_TRUE( f.hasChunkBlob( untouched ) );
        EXPECT_FALSE( f.hasChunkBlob( edited ) );
        EXPECT_FALSE( f.islandHandler.chunks.findChunk( untouched )->dirty );
    }

    TEST( IslandSave, TheChunkWriterWithASaveTime )
    {
        IslandFixture f;
        f.set( 1u, 1u, 1u, 5u );
        ChunkRecord* pRecord = f.islandHandler.chunks.findChunk( chunkAt( 1u, 1u, 1u ) );
        SaveDataContainerLock islandLock = f.lock( f.island );
        SaveDataSaveState* pState = islandLock.openSaveState( makeChunkBlobId( pRecord->index ) );
        ASSERT_NE( pState, nullptr );
        // A timed write stamps its tick on the record; a forced write leaves the stamp at 77.
        EXPECT_TRUE( writeChunkRecord( pRecord, pState, 77u ) );
        EXPECT_EQ( pRecord->lastSaveTick, 77u );
        EXPECT_TRUE( writeChunkRecord( pRecord, pState, ForcedSaveTime ) );
        EXPECT_EQ( pRecord->lastSaveTick, 77u );
        islandLock.closeSaveState( pState );
        EXPECT_EQ( getChunkBlobTag(), uint32_t( 'B' ) | uint32_t( 'K' ) << 8 | uint32_t( 'C' ) << 16 |
                                          uint32_t( 'K' ) << 24 );
    }

    TEST( IslandSave, AChunkWhoseWriteFailedStaysChanged )
    {
        IslandFixture f;
        f.set( 1u, 1u, 1u, 5u );
        // A read-only container refuses every blob update.
        f.handler.closeContainer( f.island );
        f.settle();
        f.handler.openContainer( f.island, SaveContainerType_Island, true );
        f.settle();
        const ChunkRecord* pRecord = f.islandHandler.chunks.findChunk( chunkAt( 1u, 1u, 1u ) );
        // The failure traces are captured so they do not reach the test output.
        captureOutput( [ & ] { f.save( ForcedSaveTime ); } );
        // A failed write does not update the checksum at last save, so the chunk still counts as
        // changed.
        EXPECT_NE( pRecord->checksum, pRecord->checksumAtLastSave );
        EXPECT_FALSE( f.hasChunkBlob( pRecord->index ) );
    }

    TEST( IslandSave, AnalysesAreWrittenMoreThan900TicksApart )
    {
        {
            // lastAnalysesSaveTick starts at 0xffffffff, so the unsigned difference at tick 899
            // wraps to 900. That is not more than 900, so no blob is written.
            IslandFixture f( IslandSize{ 128u, 128u, 128u }, true );
            f.save( 899u );
            EXPECT_FALSE( f.hasAnalysesBlob() );
            f.save( 900u );  // 900 - 0xffffffff = 901
            EXPECT_TRUE( f.hasAnalysesBlob() );
            EXPECT_EQ( f.islandHandler.lastAnalysesSaveTick, 900u );
        }
        IslandFixture f( IslandSize{ 128u, 128u, 128u }, true );
        // The first save at 1000 writes. 1900 is exactly 900 later and does not; 1901 is 901 later
        // and does.
        f.save( 1000u );
        EXPECT_TRUE( f.hasAnalysesBlob() );
        f.deleteChunkBlobs();
        f.save( 1900u );
        EXPECT_FALSE( f.hasAnalysesBlob() );
        f.save( 1901u );
        EXPECT_TRUE( f.hasAnalysesBlob() );
        f.deleteChunkBlobs();
        // A forced save writes the analyses but keeps 1901 as the last analyses save tick.
        f.save( ForcedSaveTime );
        EXPECT_TRUE( f.hasAnalysesBlob() );
        EXPECT_EQ( f.islandHandler.lastAnalysesSaveTick, 1901u );

        // Each analysis reads its own part back.
        for( uint32_t kind = 0u; kind < IslandAnalysisKindCount; ++kind )
        {
            f.analyses[ kind ].value = 100u + kind;
        }
        // A chunk is set so that the save leaves a chunk blob; without one the load would answer
        // FileNotFound before reading any analyses.
        f.set( 0u, 0u, 0u, 1u );
        f.save( ForcedSaveTime );
        for( FakeAnalysis& analysis : f.analyses )
        {
            analysis.value = 0u;
        }
        // The fakes are zeroed first, so the values that come back can only have come from the
        // blob.
        EXPECT_EQ( f.load( nullptr, nullptr, true ).back(), ErrorId_Ok );
        for( uint32_t kind = 0u; kind < IslandAnalysisKindCount; ++kind )
        {
            EXPECT_EQ( f.analyses[ kind ].value, 100u + kind ) << getIslandAnalysisBlobName( kind );
            EXPECT_EQ( f.analyses[ kind ].loads, 1u );
        }
    }

    TEST( IslandSave, SettingsDecideWhatIsWritten )
    {
        // Saving of the world switched off: chunks and analyses are written, header and fluids are not; the save
        // time is stamped all the same.
        {
            IslandFixture f( IslandSize{ 128u, 128u, 128u }, true );
            f.set( 1u, 1u, 1u, 5u );
            FakeFluidSave fluid;
            const uint32_t noSaving = SessionGameplaySettingsMask_DisableSavingWorld;
            EXPECT_EQ( f.save( ForcedSaveTime, &noSaving, &fluid ).back(), ErrorId_Ok );
            EXPECT_TRUE( f.hasChunkBlob( chunkAt( 1u, 1u, 1u ) ) );
            EXPECT_TRUE( f.hasAnalysesBlob() );
            SaveDataContainerLock universeLock = f.lock( f.universe );
            EXPECT_FALSE( hasIslandHeaderBlob( &universeLock, f.reference ) );
            EXPECT_EQ( fluid.starts, 0u );
            // The year comes from the fixed clock, as makeLocalSaveTime turns it into local time.
            EXPECT_EQ( f.pHeader->lastSaveTime.year, makeLocalSaveTime( fixedClock() ).year );
            EXPECT_TRUE( isSaveTimeSet( f.pHeader->lastSaveTime ) );
        }
        // Modification switched off: no save starts, nothing changes.
        {
            IslandFixture f( IslandSize{ 128u, 128u, 128u }, true );
            f.set( 1u, 1u, 1u, 5u );
            const uint32_t noModification = SessionGameplaySettingsMask_DisableIslandModification;
            // The header step refuses, so the save stops after that single answer and nothing is
            // written or stamped.
            EXPECT_EQ( f.save( ForcedSaveTime, &noModification ), std::vector< ErrorId >{ ErrorId_NoPermission } );
            EXPECT_FALSE( isSaveTimeSet( f.pHeader->lastSaveTime ) );
            EXPECT_FALSE( f.hasChunkBlob( chunkAt( 1u, 1u, 1u ) ) );
            IslandSaveState state{};
            SaveDataContainerLock universeLock = f.lock( f.universe );
            EXPECT_EQ( f.islandHandler.saveIslandHeader( &state, &universeLock, nullptr, nullptr, &noModification, 5u,
                                                         nullptr, nullptr ),
                       ErrorId_NoPermission );
            SaveDataContainerLock islandLock = f.lock( f.island );
            // The island save step and startSave refuse under the same mask.
            EXPECT_EQ( f.islandHandler.save( &state, &islandLock, &noModification ), ErrorId_NoPermission );
            EXPECT_FALSE( f.islandHandler.startSave( &islandLock, &universeLock, &noModification, nullptr, nullptr,
                                                     nullptr ) );
        }
        // A time-driven save soon after a forced one: the header blob stays, the save time is stamped.
        {
            IslandFixture f;
            f.save( ForcedSaveTime );
            {
                SaveDataContainerLock universeLock = f.lock( f.universe );
                // With the header blob deleted and the save time cleared, the next save shows
                // whether it writes the header again.
                universeLock.deleteBlob( makeIslandHeaderBlobId( f.reference ) );
            }
            f.pHeader->lastSaveTime = SaveTime{};
            FakeFluidSave fluid;
            // Tick 10000 is a time-driven save: the header blob is not written again, but the time
            // is stamped and the fluid save runs.
            EXPECT_EQ( f.save( 10000u, nullptr, &fluid ).back(), ErrorId_Ok );
            SaveDataContainerLock universeLock = f.lock( f.universe );
            EXPECT_FALSE( hasIslandHeaderBlob( &universeLock, f.reference ) );
            EXPECT_TRUE( isSaveTimeSet( f.pHeader->lastSaveTime ) );
            EXPECT_EQ( fluid.starts, 1u );
            EXPECT_EQ( fluid.startChunk, 0u );
            EXPECT_EQ( fluid.startNow, 10000u );
            // The fake fluid save answers one TimeOut and then Ok, which makes two steps.
            EXPECT_EQ( fluid.steps, 2u );
        }
    }

    TEST( IslandSave, FluidErrorsEndTheStepAndStayInTheFluidState )
    {
        IslandFixture f;
        FakeFluidSave fluid;
        fluid.finalAnswer = ErrorId_WriteError;
        const std::vector< ErrorId > answers = f.save( ForcedSaveTime, nullptr, &fluid );
        EXPECT_EQ( answers.back(), ErrorId_WriteError );
        IslandSaveState state{};
        // A save state number outside the save's states answers ErrorId_Internal.
        state.state = 7u;
        SaveDataContainerLock islandLock = f.lock( f.island );
        EXPECT_EQ( f.islandHandler.save( &state, &islandLock, nullptr ), ErrorId_Internal );
    }

    // A generated entity stands where the generator put it, often in a chunk without voxels: it is stored in that
    // chunk all the same. One outside the island box has no chunk to go to.
    TEST( ChunkEntities, AnEntityInAChunkWithoutVoxelsIsStoredInIt )
    {
        IslandFixture f;
        f.set( 1u, 1u, 1u, 5u );
        const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
        ChunkEntityEntry entries[ 3 ] = {};
        // One entity beside the voxel at (1, 1, 1), one at (70, 100, 70) in a chunk with no
        // voxels, and one at x = 200, outside the 128-wide island.
        const uint32_t places[ 3 ][ 3 ] = { { 2u, 2u, 2u }, { 70u, 100u, 70u }, { 200u, 2u, 2u } };
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            entries[ index ].templateCRC = 0xaaaa0001u + index;
            entries[ index ].voxelIndex = at( places[ index ][ 0 ], places[ index ][ 1 ], places[ index ][ 2 ] );
        }
        ChunkEntityList list{ entries, 3u, 3u };
        {
            SaveDataContainerLock universeLock = f.lock( f.universe );
            SaveDataContainerLock islandLock = f.lock( f.island );
            std::string output;
            output = captureOutput( [ & ] {
                EXPECT_TRUE(
                    f.islandHandler.startSave( &islandLock, &universeLock, nullptr, nullptr, &list, pConfig ) );
            } );
            // Saving the entities must not print an "out of Box" trace.
            EXPECT_EQ( output.find( "out of Box" ), std::string::npos ) << output;
            // The chunk that holds no voxels still gets a blob, for its entity.
            EXPECT_TRUE( islandLock.hasBlob( makeChunkBlobId( chunkAt( 70u, 100u, 70u ) ) ) );
        }
        ChunkEntityEntry loaded[ 3 ] = {};
        ChunkEntityList loadedList{ loaded, 0u, 3u };
        ChunkEntityHandler entityHandler( &loadedList, pConfig );
        EXPECT_EQ( f.load( nullptr, &entityHandler ).back(), ErrorId_Ok );
        // Only the two entities inside the island come back.
        ASSERT_EQ( loadedList.count, 2u );
        // Adding the CRCs checks both entities whatever order they load in.
        EXPECT_EQ( loaded[ 0 ].templateCRC + loaded[ 1 ].templateCRC, 0xaaaa0001u + 0xaaaa0002u );
    }

    TEST( ChunkEntities, StoredEntitiesTravelWithTheirChunk )
    {
        IslandFixture f;
        f.set( 1u, 1u, 1u, 5u );
        f.set( 40u, 1u, 1u, 5u );
        const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
        ChunkEntityEntry entries[ 3 ] = {};
        entries[ 0 ].templateCRC = 0xaaaa0001u;
        entries[ 0 ].voxelIndex = at( 2u, 2u, 2u );
        // Only the first entity carries a creation parameter, so the load can be checked against
        // its bytes.
        CreationParameter::setVector3( &entries[ 0 ].creationParameter, CreationParameterField_Position,
                                       Vector3{ 2.5f, 2.0f, 2.5f, 0.0f }, pConfig );
        entries[ 1 ].templateCRC = 0xaaaa0002u;
        entries[ 1 ].voxelIndex = at( 3u, 3u, 3u );
        entries[ 2 ].templateCRC = 0xbbbb0001u;
        // x = 45 lies in the same chunk as the voxel at x = 40.
        entries[ 2 ].voxelIndex = at( 45u, 3u, 3u );  // the other chunk
        ChunkEntityList list{ entries, 3u, 3u };
        SaveDataContainerLock universeLock = f.lock( f.universe );
        {
            SaveDataContainerLock islandLock = f.lock( f.island );
            EXPECT_TRUE( f.islandHandler.startSave( &islandLock, &universeLock, nullptr, nullptr, &list, pConfig ) );
            // A chunk without entities still carries the array; a chunk saved without an entity handler too.
            EXPECT_TRUE( f.islandHandler.saveChunk( chunkAt( 100u, 1u, 1u ), &islandLock, nullptr, 5u ) );
            for( const ChunkIndex index : { chunkAt( 1u, 1u, 1u ), chunkAt( 40u, 1u, 1u ), chunkAt( 100u, 1u, 1u ) } )
            {
                SaveDataLoadState* pState = islandLock.openLoadState( makeChunkBlobId( index ) );
                ASSERT_NE( pState, nullptr );
                EXPECT_TRUE( pState->hasElement( "EntityArray", BsonElementType_Array ) );
                islandLock.closeLoadState( pState );
            }
        }
        // The universe lock is given up before load takes the island lock.
        universeLock.unlock();

        ChunkEntityEntry loaded[ 4 ] = {};
        ChunkEntityList loadedList{ loaded, 0u, 4u };
        ChunkEntityHandler entityHandler( &loadedList, pConfig );
        EXPECT_EQ( f.load( nullptr, &entityHandler ).back(), ErrorId_Ok );
        ASSERT_EQ( loadedList.count, 3u );
        uint32_t found = 0u;
        for( const ChunkEntityEntry& entry : loaded )
        {
            if( entry.templateCRC == 0xaaaa0001u )
            {
                ++found;
                EXPECT_EQ( entry.creationParameter.creationMask, entries[ 0 ].creationParameter.creationMask );
                EXPECT_EQ( memcmp( entry.creationParameter.payload, entries[ 0 ].creationParameter.payload,
                                   entries[ 0 ].creationParameter.size ),
                           0 );
                // Entity positions are not stored in the blob, so the loaded entity's index comes
                // back 0.
                EXPECT_EQ( entry.voxelIndex, 0u );  // not stored
            }
            found += entry.templateCRC == 0xaaaa0002u || entry.templateCRC == 0xbbbb0001u ? 1u : 0u;
        }
        EXPECT_EQ( found, 3u );

        // A full list stops the chunk's entities with "buffer too small".
        ChunkEntityEntry tiny[ 1 ] = {};
        // Room for only one entity: the rest of that chunk's entities are refused with a trace,
        // but the load still succeeds.
        ChunkEntityList tinyList{ tiny, 0u, 1u };
        ChunkEntityHandler tinyHandler( &tinyList, pConfig );
        std::vector< ErrorId > answers;
        const std::string output = captureOutput( [ & ] { answers = f.load( nullptr, &tinyHandler ); } );
        EXPECT_EQ( answers.back(), ErrorId_Ok );
        EXPECT_NE( output.find( "with 'buffer too small'" ), std::string::npos ) << output;
        EXPECT_EQ( tinyList.count, 1u );
    }

    TEST( IslandSave, TheLargestIslandRoundTripsVoxelForVoxel )
    {
        // 1024 by 256 by 1024 is 32 by 8 by 32 chunks, 8192 in all, which is the capacity checked
        // next.
        const IslandSize largest{ 1024u, 256u, 1024u };
        IslandFixture f( largest );
        EXPECT_EQ( f.islandHandler.chunks.capacity, 8192u );
        // Chunks spread over the whole box, corners included, each with its own content: terrain layers, a
        // sparse pattern, and bytes that cover every block type (props among them).
        std::vector< ChunkIndex > filled;
        for( uint32_t i = 0u; i < 40u; ++i )
        {
            // Chunk coordinates are encoded directly as chunk indices: x and z within 0..31 and y
            // within 0..7, so every filled chunk lies inside the box, and i = 0 gives the origin
            // corner.
            const uint32_t x = ( i * 7u ) % 32u;
            const uint32_t y = ( i * 3u ) % 8u;
            const uint32_t z = ( i * 13u + i / 4u ) % 32u;
            filled.push_back( encodeVoxelMortonIndexInteger( x, y, z ) );
        }
        // The far corner chunk.
        filled.push_back( encodeVoxelMortonIndexInteger( 31u, 7u, 31u ) );
        // Chooses each voxel from chunk % 3. Pattern 0 is a slope of value 1 + chunk % 200 below
        // (x + z) / 4; pattern 1 puts a value from 246 to 250 at every 97th offset; pattern 2
        // fills every byte by a multiply and shift. With stripped set, prop blocks read as 0, as
        // they do after a load.
        const auto expectedVoxel = []( ChunkIndex chunk, uint32_t offset, bool stripped ) -> uint8_t {
            const VoxelCoordinates c = decodeVoxelMortonIndexInteger( offset );
            uint8_t value = 0u;
            switch( chunk % 3u )
            {
                case 0u:
                    value = c.y < ( c.x + c.z ) / 4u ? uint8_t( 1u + ( chunk % 200u ) ) : uint8_t( 0u );
                    break;
                case 1u:
                    value = ( offset % 97u ) == 0u ? uint8_t( 246u + offset % 5u ) : uint8_t( 0u );
                    break;
                default:
                    value = uint8_t( offset * 2654435761u >> 24u );
                    break;
            }
            return stripped && isPropBlock( value ) ? uint8_t( 0u ) : value;
        };
        for( const ChunkIndex chunk : filled )
        {
            ChunkRecord* pRecord = f.islandHandler.chunks.getOrCreateChunk( chunk );
            ASSERT_NE( pRecord, nullptr );
            for( uint32_t offset = 0u; offset < ChunkVoxelCount; ++offset )
            {
                pRecord->voxels[ offset ] = expectedVoxel( chunk, offset, false );
            }
            // Updates the checksum, so each chunk counts as changed when saved.
            pRecord->getChecksum();
        }
        f.pHeader->seed = 0x5eedu;
        {
            SaveDataContainerLock islandLock = f.lock( f.island );
            SaveDataContainerLock universeLock = f.lock( f.universe );
            // A single startSave call with no fluids, entities or settings must write every chunk.
            EXPECT_TRUE( f.islandHandler.startSave( &islandLock, &universeLock, nullptr, nullptr, nullptr, nullptr ) );
        }
        f.writeOutAndReopen();
        ASSERT_NE( f.file( f.island ), nullptr );

        // Everything read back from the container files into the same handler, set up anew.
        std::unique_ptr< IslandHeader > pSaved( new IslandHeader( *f.pHeader ) );
        {
            SaveDataContainerLock universeLock = f.lock( f.universe );
            // The header is read back from the universe container, and its seed and size must
            // survive.
            EXPECT_TRUE( f.pHeader->load( &universeLock, f.reference ) );
        }
        EXPECT_EQ( f.pHeader->seed, 0x5eedu );
        EXPECT_EQ( f.pHeader->islandSize.width, 1024u );
        EXPECT_EQ( f.pHeader->islandSize.height, 256u );
        const std::vector< ErrorId > answers = f.load();
        ASSERT_EQ( answers.back(), ErrorId_Ok );
        // 41 chunk blobs: 11 chunk calls, the closing one, then three more states.
        EXPECT_EQ( answers.size(), 1u + 11u + 1u + 3u );
        EXPECT_EQ( f.islandHandler.chunks.recordCount, filled.size() );
        std::vector< uint8_t > expected( ChunkVoxelCount );
        uint64_t chunksInBox = 0u;
        // Every chunk index in the box must have a record exactly when it was filled. Indices
        // whose origin lies outside 1024 by 256 by 1024 are skipped.
        for( ChunkIndex chunk = 0u; chunk < ChunkIndexCount; ++chunk )
        {
            const VoxelCoordinates origin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( chunk ) );
            if( origin.x >= 1024u || origin.y >= 256u || origin.z >= 1024u )
            {
                continue;
            }
            ++chunksInBox;
            const ChunkRecord* pRecord = f.islandHandler.chunks.findChunk( chunk );
            const bool wasFilled = std::find( filled.begin(), filled.end(), chunk ) != filled.end();
            ASSERT_EQ( pRecord != nullptr, wasFilled ) << chunk;
            if( pRecord == nullptr )
            {
                continue;
            }
            for( uint32_t offset = 0u; offset < ChunkVoxelCount; ++offset )
            {
                expected[ offset ] = expectedVoxel( chunk, offset, true );
            }
            // Loaded voxels must equal the pattern with prop blocks cleared, and the checksum must
            // be the hash of those same bytes.
            ASSERT_EQ( memcmp( pRecord->voxels, expected.data(), ChunkVoxelCount ), 0 ) << chunk;
            EXPECT_EQ( pRecord->checksum, computeXxHash32( expected.data(), ChunkVoxelCount ) );
        }
        EXPECT_EQ( chunksInBox, 8192u );
    }
}  // namespace quor::test
