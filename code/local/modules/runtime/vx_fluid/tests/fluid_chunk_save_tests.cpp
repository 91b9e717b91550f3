/*
 * Checks how 32 x 32 x 32 fluid chunks are saved and loaded. buildFluidColumnSet turns each (x, z)
 * column of a chunk into spans of wet height and answers an xxHash32 checksum over the whole
 * buffer. applyFluidColumnSet writes such spans back as levels and leaves displacing cells alone.
 * A plain cell-by-cell builder checks the real one byte for byte on dry, wet and edge columns. On
 * the save side, IslandFluidPersistence runs step by step against a save-data container. Forced
 * saves write changed chunks, and time-driven saves check only chunks whose last check lies more
 * than an interval back. Loading skips damaged or foreign documents without touching cells.
 */
#include "vx_fluid/sources/global/fluid_chunk_save.h"

#include "base/sources/global/xx_hash.h"
#include "testsupport/sources/global/test_output.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_fluid_test_support.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace quor::test
{
    namespace
    {
        // A displacing cell value. Like any value of 128 or above, it reads as level 0 when spans
        // are built.
        constexpr uint8_t Displacing = 129u;

        struct ColumnSet
        {
            // The buffer is held on the heap; checksum holds what buildFluidColumnSet answered for
            // it.
            std::unique_ptr< FluidColumnSetBuffer > pBuffer = std::make_unique< FluidColumnSetBuffer >();
            uint32_t checksum = 0u;
        };

        ColumnSet build( FluidFixture& f, VoxelCoordinates origin = { 0u, 0u, 0u } )
        {
            ColumnSet set;
            set.checksum = buildFluidColumnSet( set.pBuffer.get(), f.pFluid, origin );
            return set;
        }

        // The spans of column (dx, dz) of a set built over a chunk where only that column holds fluid.
        std::vector< FluidColumnSpan > columnSpans( const FluidColumnSetBuffer& buffer, uint32_t column )
        {
            std::vector< FluidColumnSpan > spans;
            // Each column's spans run up to one with last set, so counting those gives each span
            // its column number dx * 32 + dz.
            uint32_t current = 0u;
            for( uint32_t i = 0u; i < buffer.columnCount; ++i )
            {
                if( current == column )
                {
                    spans.push_back( buffer.spans[ i ] );
                }
                if( buffer.spans[ i ].last != 0u )
                {
                    ++current;
                }
            }
            return spans;
        }

        void writeDocument( SaveDataContainerLock* pLock, uint64_t key, uint64_t id, uint32_t count,
                            const std::vector< FluidColumnSpan >& spans, bool withSet = true )
        {
            // Writes a FluidChunk document by hand under key, so a load can be fed ids, counts and
            // spans the builder would never produce. withSet false leaves out the columnSet field.
            SaveDataSaveState* pSave = pLock->openSaveState( key );
            ASSERT_NE( pSave, nullptr );
            pSave->beginObject( "FluidChunk" );
            pSave->writeUInt64( "id", id );
            pSave->writeUInt32( "columnCount", count );
            if( withSet )
            {
                pSave->writeBinary( "columnSet", spans.data(), spans.size() * sizeof( FluidColumnSpan ) );
            }
            pSave->endObject();
            ASSERT_TRUE( pLock->closeSaveState( pSave ) );
        }

        FluidColumnSpan span( uint16_t start, uint16_t end, bool last )
        {
            // The fields in order are started, a zero byte, start, ended, a zero byte, end, last
            // and a zero byte: the 10 bytes SpansOfTypicalColumns checks.
            return FluidColumnSpan{ 1u, 0u, start, 1u, 0u, end, uint8_t( last ? 1u : 0u ), 0u };
        }
    }  // namespace

    TEST( FluidColumnSet, ChunkNumbersRunXThenYThenZ )
    {
        const IslandSize size = { 512u, 256u, 512u };
        // With 32-voxel chunks, 512 / 32 = 16 and 256 / 32 = 8. Chunk (3 * 8 + 5) * 16 + 7 sits at
        // x 3 * 32, y 5 * 32, z 7 * 32, so z counts fastest in the number and x slowest.
        EXPECT_EQ( getFluidChunkCount( size ), 16u * 8u * 16u );
        const VoxelCoordinates origin = getFluidChunkOrigin( size, ( 3u * 8u + 5u ) * 16u + 7u );
        EXPECT_EQ( origin.x, 96u );
        EXPECT_EQ( origin.y, 160u );
        EXPECT_EQ( origin.z, 224u );
        // The blob id puts a fixed tag in the high 32 bits over the chunk number.
        EXPECT_EQ( makeFluidChunkBlobId( 9u ), ( uint64_t( 0x4b434c46u ) << 32u ) | 9u );
    }

    TEST( FluidColumnSet, SpansOfTypicalColumns )
    {
        FluidFixture f;
        // Without fluid: 1,024 spans, only "last" set.
        ColumnSet empty = build( f );
        EXPECT_EQ( empty.pBuffer->columnCount, 1024u );
        // A dry column's span has only byte 8, the last flag, set.
        const std::vector< uint8_t > noFluid = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 0 };
        for( uint32_t i = 0u; i < 1024u; ++i )
        {
            const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( &empty.pBuffer->spans[ i ] );
            ASSERT_EQ( std::vector< uint8_t >( pBytes, pBytes + 10 ), noFluid ) << i;
        }
        // The checksum covers the whole buffer, unused spans included, so those spans must be zero
        // for equal sets to hash alike.
        EXPECT_EQ( empty.checksum, computeXxHash32( empty.pBuffer.get(), sizeof( FluidColumnSetBuffer ) ) );

        // 127, 127, 50, 0: one span 0..305.
        f.at( 0u, 0u, 1u ) = 127u;
        f.at( 0u, 1u, 1u ) = 127u;
        f.at( 0u, 2u, 1u ) = 50u;
        // 60 in cell 3, 127 in cell 7 over a displacing cell 8: [384, 443] and [896, 1023].
        f.at( 0u, 3u, 2u ) = 60u;
        f.at( 0u, 7u, 2u ) = 127u;
        f.at( 0u, 8u, 2u ) = Displacing;
        ColumnSet set = build( f );
        // One more span than columns, for the second span of column 2.
        EXPECT_EQ( set.pBuffer->columnCount, 1025u );
        const std::vector< FluidColumnSpan > one = columnSpans( *set.pBuffer, 1u );
        ASSERT_EQ( one.size(), 1u );
        EXPECT_EQ( one[ 0 ].start, 0u );
        EXPECT_EQ( one[ 0 ].end, 305u );
        const std::vector< FluidColumnSpan > two = columnSpans( *set.pBuffer, 2u );
        ASSERT_EQ( two.size(), 2u );
        EXPECT_EQ( two[ 0 ].start, 384u );
        EXPECT_EQ( two[ 0 ].end, 443u );
        EXPECT_EQ( two[ 0 ].last, 0u );
        EXPECT_EQ( two[ 1 ].start, 896u );
        EXPECT_EQ( two[ 1 ].end, 1023u );
        EXPECT_EQ( two[ 1 ].last, 1u );
        const uint8_t expected[ 10 ] = { 1, 0, 0x80, 0x01, 1, 0, 0xbb, 0x01, 0, 0 };  // little-endian 384, 443
        EXPECT_EQ( memcmp( &two[ 0 ], expected, 10u ), 0 );

        // Reading back gives the same levels.
        FluidFixture back;
        // The displacing cell is placed before the apply, and the comparison below needs it kept.
        back.at( 0u, 8u, 2u ) = Displacing;
        applyFluidColumnSet( back.pFluid, *set.pBuffer, VoxelCoordinates{ 0u, 0u, 0u } );
        for( uint32_t y = 0u; y < 32u; ++y )
        {
            for( uint32_t z = 1u; z <= 2u; ++z )
            {
                EXPECT_EQ( back.at( 0u, y, z ), f.at( 0u, y, z ) ) << y << " " << z;
            }
        }
    }

    TEST( FluidColumnSet, AFullTopCellEndsInTheCellAbove )
    {
        FluidFixture f;
        // A full top cell leaves the span open at the chunk's top, so its end comes from the cell
        // above.
        f.at( 0u, 31u, 0u ) = 127u;
        f.at( 0u, 32u, 0u ) = 40u;
        ColumnSet set = build( f );
        EXPECT_EQ( set.pBuffer->spans[ 0 ].start, 31u * 128u );
        EXPECT_EQ( set.pBuffer->spans[ 0 ].end, 4096u + 40u - 1u );
        // Top chunk: the cell after the column's top is the bottom of the next column.
        f.at( 5u, 63u, 6u ) = 127u;
        f.at( 5u, 0u, 7u ) = 20u;
        ColumnSet top = build( f, VoxelCoordinates{ 0u, 32u, 0u } );
        const std::vector< FluidColumnSpan > spans = columnSpans( *top.pBuffer, 5u * 32u + 6u );
        ASSERT_EQ( spans.size(), 1u );
        EXPECT_EQ( spans[ 0 ].end, 4096u + 20u - 1u );
        // Read back, the span stays inside its column.
        FluidFixture back;
        applyFluidColumnSet( back.pFluid, *top.pBuffer, VoxelCoordinates{ 0u, 32u, 0u } );
        // The full cell comes back as 127 even though its span reaches past it.
        EXPECT_EQ( back.at( 5u, 63u, 6u ), 127u );
        EXPECT_EQ( back.at( 5u, 0u, 7u ), 0u );
    }

    TEST( FluidColumnSet, RandomChunksRoundTrip )
    {
        FluidFixture f;
        FluidFixture back;
        std::mt19937 random( 113u );
        for( uint32_t x = 0u; x < 32u; ++x )
        {
            for( uint32_t z = 0u; z < 32u; ++z )
            {
                for( uint32_t y = 32u; y < 64u; ++y )
                {
                    // Five kinds: displacing, full, empty, or any value 0..127, which comes twice
                    // as often.
                    const uint32_t kind = random() % 5u;
                    const uint8_t cell = kind == 0u   ? Displacing
                                         : kind == 1u ? 127u
                                         : kind == 2u ? 0u
                                                      : uint8_t( random() % 128u );
                    f.at( x, y, z ) = cell;
                    // back keeps the same displacing cells and gets random values elsewhere, which
                    // the apply must overwrite.
                    back.at( x, y, z ) = cell == Displacing ? Displacing : uint8_t( random() % 128u );
                }
            }
        }
        const VoxelCoordinates origin = { 0u, 32u, 0u };
        ColumnSet set = build( f, origin );
        applyFluidColumnSet( back.pFluid, *set.pBuffer, origin );
        for( uint32_t x = 0u; x < 32u; ++x )
        {
            for( uint32_t z = 0u; z < 32u; ++z )
            {
                for( uint32_t y = 32u; y < 64u; ++y )
                {
                    ASSERT_EQ( back.at( x, y, z ), f.at( x, y, z ) ) << x << " " << y << " " << z;
                }
            }
        }
        // Building from back gives the same checksum, so the round trip holds over the whole
        // buffer.
        EXPECT_EQ( build( back, origin ).checksum, set.checksum );
    }

    namespace
    {
        // The spans read cell by cell through bounds-checked reads (a cell outside the island is an empty one that
        // can hold fluid), every column walked whole.
        uint32_t plainColumnSet( FluidColumnSetBuffer* pBuffer, FluidFixture& f, const VoxelCoordinates& origin )
        {
            // Zeroing first makes unused spans match the real builder's, so checksums over the
            // whole buffer can be compared.
            memset( pBuffer, 0, sizeof( *pBuffer ) );
            auto read = [ & ]( uint32_t x, uint32_t y, uint32_t z ) -> uint8_t
            { return f.pFluid->contains( x, y, z ) ? f.at( x, y, z ) : uint8_t( 0u ); };
            uint32_t count = 0u;
            for( uint32_t dx = 0u; dx < 32u; ++dx )
            {
                for( uint32_t dz = 0u; dz < 32u; ++dz )
                {
                    const uint32_t x = origin.x + dx;
                    const uint32_t z = origin.z + dz;
                    // Every column opens with a span of its own, even when dry.
                    FluidColumnSpan* pSpan = &pBuffer->spans[ count++ ];
                    for( uint32_t k = 0u; k < 32u; ++k )
                    {
                        const uint8_t cell = read( x, origin.y + k, z );
                        const uint32_t level = cell < 128u ? cell : 0u;
                        // A level opens a span: after an ended span it moves to the next slot,
                        // then sets started with start = k * 128.
                        if( level > 0u )
                        {
                            if( pSpan->ended != 0u )
                            {
                                pSpan = &pBuffer->spans[ count++ ];
                            }
                            if( pSpan->started == 0u )
                            {
                                pSpan->started = 1u;
                                pSpan->start = uint16_t( k * 128u );
                            }
                        }
                        // Anything below full ends an open span at k * 128 + level - 1, so a level
                        // of 0 ends it at the top of the cell below.
                        if( level < 127u && pSpan->started != 0u && pSpan->ended == 0u )
                        {
                            pSpan->ended = 1u;
                            pSpan->end = uint16_t( k * 128u + level - 1u );
                        }
                    }
                    // A span still open after cell 31 ends in the cell above the chunk.
                    if( pSpan->started != 0u && pSpan->ended == 0u )
                    {
                        uint32_t above = 0u;
                        // This lookup runs only when the chunk's top cell lies inside the island;
                        // otherwise above stays 0 and the end is 4095.
                        if( f.pFluid->contains( x, origin.y + 31u, z ) )
                        {
                            // The next offset is the next cell in memory; at the island's top it
                            // is the bottom of the next column, as AFullTopCellEndsInTheCellAbove
                            // shows. It counts only when in range and below 128; for example, 40
                            // gives an end of 4096 + 39.
                            const uint64_t next = f.pFluid->getCellOffset( x, origin.y + 31u, z ) + 1u;
                            above = next < f.pFluid->cellCount && f.pFluid->pCells[ next ] < 128u
                                        ? f.pFluid->pCells[ next ]
                                        : 0u;
                        }
                        pSpan->ended = 1u;
                        pSpan->end = uint16_t( 4096u + above - 1u );
                    }
                    // Whatever span is current when the column is done carries last.
                    pSpan->last = 1u;
                }
            }
            // columnCount counts spans, not columns.
            pBuffer->columnCount = count;
            return computeXxHash32( pBuffer, sizeof( *pBuffer ) );
        }
    }  // namespace

    TEST( FluidColumnSet, BuildsWhatACellByCellReadGivesOnDryWetAndEdgeColumns )
    {
        FluidFixture f;
        std::mt19937 random( 133u );
        // Per column one style: empty, empty and displacing, displacing only, random cells, full, a level only in the
        // top cell (its span ends in the cell above), a level only in the lowest cell.
        for( uint32_t x = 0u; x < 64u; ++x )
        {
            for( uint32_t z = 0u; z < 64u; ++z )
            {
                const uint32_t style = random() % 7u;
                for( uint32_t y = 0u; y < 64u; ++y )
                {
                    // k is the height inside a 32-cell chunk, so styles 5 and 6 place their level
                    // at each chunk's top or bottom cell.
                    const uint32_t k = y % 32u;
                    uint8_t cell = 0u;
                    switch( style )
                    {
                        case 1u: cell = random() % 2u == 0u ? uint8_t( 128u + random() % 4u ) : 0u; break;
                        case 2u: cell = uint8_t( 128u + random() % 4u ); break;
                        case 3u: cell = uint8_t( random() % 132u ); break;
                        case 4u: cell = 127u; break;
                        case 5u: cell = k == 31u ? uint8_t( 1u + random() % 127u ) : 0u; break;
                        case 6u: cell = k == 0u ? uint8_t( 1u + random() % 127u ) : Displacing; break;
                        default: break;
                    }
                    f.at( x, y, z ) = cell;
                }
            }
        }
        // Whole chunks, chunks reaching past the island's sides and past its top.
        const VoxelCoordinates origins[] = { { 0u, 0u, 0u },    { 32u, 32u, 32u }, { 0u, 32u, 32u },
                                             { 48u, 16u, 40u }, { 16u, 48u, 16u }, { 40u, 40u, 8u } };
        // For origins reaching past 64 on any side, the plain builder reads outside cells as 0 and
        // takes no cell above; the real builder must give the same bytes.
        for( const VoxelCoordinates& origin : origins )
        {
            ColumnSet set = build( f, origin );
            ColumnSet plain;
            plain.checksum = plainColumnSet( plain.pBuffer.get(), f, origin );
            EXPECT_EQ( set.checksum, plain.checksum ) << origin.x << " " << origin.y << " " << origin.z;
            EXPECT_EQ( set.pBuffer->columnCount, plain.pBuffer->columnCount );
            // The whole buffer must match, unused spans included.
            EXPECT_EQ( memcmp( set.pBuffer.get(), plain.pBuffer.get(), sizeof( FluidColumnSetBuffer ) ), 0 );
        }
    }

    namespace
    {
        struct FluidSaveFixture : WorldSaveFixture
        {
            // 64 cells a side gives 2 x 2 x 2 = 8 fluid chunks.
            IslandSize size = { 64u, 64u, 64u };
            FluidFixture fluid{ size };
            // pState is built from fluid and size, which are declared above it and so are
            // initialized first.
            FluidSaveHandlerState* pState = FluidSaveHandlerState::create( &allocator, fluid.pFluid, size );

            ~FluidSaveFixture() { FluidSaveHandlerState::destroy( &allocator, pState ); }

            // Every step of a save at the tick; the number of calls.
            uint32_t saveAll( uint32_t tick )
            {
                SaveDataContainerLock islandLock = lock( island );
                IslandFluidPersistence persistence( pState );
                IslandFluidSave* pSave = &persistence;
                // start(0, tick), then step until an answer other than ErrorId_TimeOut; calls
                // counts every step, the last one included.
                pSave->start( 0u, tick );
                uint32_t calls = 1u;
                while( pSave->step( &islandLock, nullptr ) == ErrorId_TimeOut )
                {
                    ++calls;
                }
                return calls;
            }

            uint32_t loadAll( FluidSaveHandlerState* pInto, uint32_t tick )
            {
                SaveDataContainerLock islandLock = lock( island );
                IslandFluidPersistence persistence( pInto );
                IslandFluidLoad* pLoad = &persistence;
                pLoad->start( &islandLock );
                uint32_t calls = 1u;
                while( pLoad->step( &islandLock, tick ) == ErrorId_TimeOut )
                {
                    ++calls;
                }
                return calls;
            }

            uint32_t countBlobs()
            {
                SaveDataContainerLock islandLock = lock( island );
                // Counts the FluidChunk blobs in the island container.
                return islandLock.listBlobKeys( nullptr, SaveBlobTag_FluidChunk );
            }
        };
    }  // namespace

    TEST( FluidChunkSave, ForcedSavesWriteChangedChunksAndLoadsBringThemBack )
    {
        FluidSaveFixture f;
        ASSERT_NE( f.pState, nullptr );
        ASSERT_EQ( f.pState->fluidChunkCount, 8u );
        f.fluid.at( 3u, 40u, 50u ) = 90u;
        f.fluid.at( 3u, 41u, 50u ) = Displacing;
        // 8 chunks, 10 a call: one call that works and the one that answers 0.
        EXPECT_EQ( f.saveAll( ForcedSaveTime ), 2u );
        // Every chunk differs from the checksum 0 it starts with.
        EXPECT_EQ( f.countBlobs(), 8u );
        f.writeOutAndReopen();

        FluidFixture copy( f.size );
        // The copy is given the displacing cell too, and the cell must survive the load.
        copy.at( 3u, 41u, 50u ) = Displacing;
        copy.at( 10u, 10u, 10u ) = 33u;  // no fluid there in the save
        FluidSaveHandlerState* pCopy = FluidSaveHandlerState::create( &f.allocator, copy.pFluid, f.size );
        // The load also takes 2 steps for 8 chunks.
        EXPECT_EQ( f.loadAll( pCopy, 700u ), 2u );
        EXPECT_EQ( copy.at( 3u, 40u, 50u ), 90u );
        EXPECT_EQ( copy.at( 3u, 41u, 50u ), Displacing );
        EXPECT_EQ( copy.at( 10u, 10u, 10u ), 0u );
        const uint32_t chunk = ( 0u * 2u + 1u ) * 2u + 1u;  // x 0, y 32, z 32
        // The loaded chunk keeps the saved checksum and counts as checked at the load tick 700.
        EXPECT_EQ( pCopy->pChunkInfos[ chunk ].checksum, f.pState->pChunkInfos[ chunk ].checksum );
        EXPECT_EQ( pCopy->pChunkInfos[ chunk ].lastCheckTick, 700u );
        FluidSaveHandlerState::destroy( &f.allocator, pCopy );
    }

    TEST( FluidChunkSave, TimeDrivenSavesCheckEachChunkOnceAnIntervalAndSpendNoStepOnTheOthers )
    {
        FluidSaveFixture f;
        EXPECT_EQ( f.saveAll( ForcedSaveTime ), 2u );
        {
            SaveDataContainerLock islandLock = f.lock( f.island );
            islandLock.clearBlobs();
        }
        // A forced save leaves every chunk due for the next regular save; nothing changed, so nothing is written.
        // 8 chunks, one checked a step, and the step that answers 0.
        EXPECT_EQ( f.saveAll( 5000u ), 9u );
        EXPECT_EQ( f.countBlobs(), 0u );
        // (40, 3, 3) lies in chunk (1 * 2 + 0) * 2 + 0 = 4 of the 8.
        f.fluid.at( 40u, 3u, 3u ) = 12u;
        // Checked at 5000, no chunk is due yet: the first step passes over all of them and answers 0.
        EXPECT_EQ( f.saveAll( 5000u + FluidChunkCheckIntervalTicks ), 1u );
        EXPECT_EQ( f.countBlobs(), 0u );
        // One tick later every chunk is due: 8 steps of one chunk each plus the closing one, and
        // only chunk 4 changed.
        EXPECT_EQ( f.saveAll( 5000u + FluidChunkCheckIntervalTicks + 1u ), 9u );
        EXPECT_EQ( f.countBlobs(), 1u );
        // A sub-state of FluidSubStateInvalid makes both the save step and the load step answer
        // ErrorId_Internal.
        FluidChunkSubState invalid = { FluidSubStateInvalid, f.pState, 0u };
        SaveDataContainerLock islandLock = f.lock( f.island );
        EXPECT_EQ( saveFluidChunks( &invalid, &islandLock ), ErrorId_Internal );
        EXPECT_EQ( updateLoadFluid( &invalid, &islandLock ), ErrorId_Internal );
    }

    // A step checks as many due chunks as a sweep over the island within FluidSweepTicks needs, and goes on from
    // the chunk after the last it looked at; chunks that are not due cost no step.
    TEST( FluidChunkSave, ATimeDrivenStepChecksEnoughDueChunksForASweepOfTheIslandInTenSeconds )
    {
        const struct
        {
            uint64_t chunks;
            uint32_t perStep;
        } cases[] = { { 1u, 1u }, { 8u, 1u }, { 300u, 1u }, { 301u, 2u }, { 512u, 2u }, { 1152u, 4u }, { 8192u, 28u } };
        // Each listed case equals chunks / 300 rounded up: 301 gives 2, and 8,192 gives 28.
        for( const auto& c : cases )
        {
            EXPECT_EQ( getFluidChunksCheckedPerStep( c.chunks ), c.perStep ) << c.chunks;
        }

        // An island of 288 x 256 x 288 voxels (9 x 8 x 9 = 648 fluid chunks): 3 due chunks a step.
        WorldSaveFixture world;
        const IslandSize size = { 288u, 256u, 288u };
        FluidFixture fluid( size );
        FluidSaveHandlerState* pState = FluidSaveHandlerState::create( &world.allocator, fluid.pFluid, size );
        ASSERT_NE( pState, nullptr );
        ASSERT_EQ( pState->fluidChunkCount, 648u );
        ASSERT_EQ( getFluidChunksCheckedPerStep( 648u ), 3u );
        // Checked a moment ago but chunks 10, 11, 500, 501, 502, 647.
        for( uint64_t chunk = 0u; chunk < pState->fluidChunkCount; ++chunk )
        {
            // At the step tick 4100, a check at 4000 is not due, while the six chunks set to
            // ForcedSaveTime below are.
            pState->pChunkInfos[ chunk ].lastCheckTick = 4000u;
        }
        for( const uint32_t chunk : { 10u, 11u, 500u, 501u, 502u, 647u } )
        {
            pState->pChunkInfos[ chunk ].lastCheckTick = ForcedSaveTime;
        }
        const VoxelCoordinates wet = getFluidChunkOrigin( size, 647u );
        fluid.at( wet.x, wet.y, wet.z ) = 50u;
        SaveDataContainerLock islandLock = world.lock( world.island );
        // stepCounter starts at 0 and the tick is 4100.
        FluidChunkSubState save = { 0u, pState, 4100u };
        EXPECT_EQ( saveFluidChunks( &save, &islandLock ), ErrorId_TimeOut );
        // Chunks 0..9 are passed over at no cost, the three due chunks fill the step, and
        // stepCounter points past the last chunk looked at.
        EXPECT_EQ( save.stepCounter, 501u );  // 10, 11 and 500 checked
        EXPECT_EQ( saveFluidChunks( &save, &islandLock ), ErrorId_TimeOut );
        EXPECT_EQ( save.stepCounter, 648u );  // 501, 502 and 647
        // No due chunk remains after 647, so the third step ends with ErrorId_Ok.
        EXPECT_EQ( saveFluidChunks( &save, &islandLock ), ErrorId_Ok );
        for( const uint32_t chunk : { 10u, 11u, 500u, 501u, 502u, 647u } )
        {
            EXPECT_EQ( pState->pChunkInfos[ chunk ].lastCheckTick, 4100u ) << chunk;
        }
        EXPECT_EQ( pState->pChunkInfos[ 12u ].lastCheckTick, 4000u );
        // Every checked chunk differed from the checksum 0 it was created with.
        EXPECT_EQ( islandLock.listBlobKeys( nullptr, SaveBlobTag_FluidChunk ), 6u );
        FluidSaveHandlerState::destroy( &world.allocator, pState );
    }

    TEST( FluidChunkSave, AChunkWhoseWriteFailedIsWrittenAtItsNextCheck )
    {
        FluidSaveFixture f;
        f.fluid.at( 40u, 3u, 3u ) = 12u;
        // A read-only container refuses every blob update.
        f.handler.closeContainer( f.island );
        f.settle();
        f.handler.openContainer( f.island, SaveContainerType_Island, true );
        f.settle();
        // Errors printed by the refused writes are captured rather than checked.
        captureOutput( [ & ] { f.saveAll( 100u ); } );
        EXPECT_EQ( f.countBlobs(), 0u );
        f.handler.closeContainer( f.island );
        f.settle();
        f.handler.openContainer( f.island, SaveContainerType_Island, false );
        f.settle();
        // Nothing changed in the cells since, but the chunk was never stored.
        f.saveAll( 100u + 1801u );
        EXPECT_EQ( f.countBlobs(), 8u );
    }

    TEST( FluidChunkSave, DamagedOrForeignBlobsAreSkipped )
    {
        FluidSaveFixture f;
        const std::vector< FluidColumnSpan > full = { span( 0u, 4095u, true ) };
        {
            SaveDataContainerLock islandLock = f.lock( f.island );
            // Chunk 0: the wrong id. Chunk 1: too many spans. Chunk 2: no "columnSet". Chunk 9,000: no such chunk.
            writeDocument( &islandLock, makeFluidChunkBlobId( 0u ), 5u, 1u, full );
            writeDocument( &islandLock, makeFluidChunkBlobId( 1u ), 1u, 32769u, full );
            writeDocument( &islandLock, makeFluidChunkBlobId( 2u ), 2u, 1u, full, false );
            writeDocument( &islandLock, makeFluidChunkBlobId( 9000u ), 9000u, 1u, full );
            // Chunk 3 (x 0, y 32, z 32): spans past the column, a missing "last", a count above what is stored.
            writeDocument( &islandLock, makeFluidChunkBlobId( 3u ), 3u, 5u,
                           { span( 4000u, 60000u, false ), span( 64u, 100u, false ), span( 0u, 200u, true ) } );
        }
        f.fluid.at( 0u, 0u, 0u ) = 21u;
        // The load takes 2 steps even though most documents are refused.
        const std::string output = captureOutput( [ & ] { EXPECT_EQ( f.loadAll( f.pState, 1u ), 2u ); } );
        EXPECT_NE( output.find( "[updateLoadFluid] Invalid chunk id 00002328.\n" ), std::string::npos );
        // Chunk 0 came under a wrong id and is not applied, so cell (0, 0, 0) keeps its 21.
        EXPECT_EQ( f.fluid.at( 0u, 0u, 0u ), 21u );
        EXPECT_EQ( f.fluid.at( 0u, 32u, 1u ), 0u );
        // The first column took every span (none ended it before the third): cell 31 gets 95, cell 1 73.
        EXPECT_EQ( f.fluid.at( 0u, 63u, 32u ), 95u );
        EXPECT_EQ( f.fluid.at( 0u, 32u, 32u ), 127u );  // 64..127 (64) and 0..127 (128) clamp at 127
        EXPECT_EQ( f.fluid.at( 0u, 33u, 32u ), 73u );
        // Column 1 of chunk 3 got no span, so it stays dry.
        EXPECT_EQ( f.fluid.at( 0u, 32u, 33u ), 0u );
    }
}  // namespace quor::test
