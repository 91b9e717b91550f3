/*
 * Tests ChunkHandler and ChunkRecord against a recording allocator. create sizes the record pool
 * from the island size and rejects sizes outside the voxel space. getOrCreateChunk hands out
 * records only for chunks inside the island box and only while records remain, and reads of voxels
 * in absent chunks give 0 without creating anything. Calling create again either reuses or
 * replaces the arrays. The ChunkRecord checks tie the checksum to the XXH32 hash (seed 0) of the
 * voxel bytes, and show how deferral, clear and reset treat the checksum and save fields. Warnings
 * are checked by capturing the console output of each call.
 */
#include "vx_world/sources/global/chunk_storage.h"

#include "testsupport/sources/global/test_output.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <xxhash.h>

#include <gtest/gtest.h>

#include <vector>

namespace quor::test
{
    TEST( ChunkHandler, CapacityFollowsTheIslandSize )
    {
        struct Case
        {
            IslandSize size;
            bool created;
            uint64_t capacity;
        };
        // Each accepted capacity fits width/32 × height/32 × depth/32, rounded down: 384 × 256 ×
        // 384 gives 12 × 8 × 12 = 1152, and 48 × 32 × 32 gives 1. The rejected sizes are a zero or
        // 16-wide side, a width of 2048 and a height of 0xffffffff, and each must print the
        // out-of-voxel-space warning.
        const Case cases[] = {
            { { 128u, 128u, 128u }, true, 64u },       { { 256u, 256u, 256u }, true, 512u },
            { { 384u, 256u, 384u }, true, 1152u },     { { 512u, 256u, 512u }, true, 2048u },
            { { 48u, 32u, 32u }, true, 1u },
            { { 0u, 128u, 128u }, false, 0u },         { { 16u, 128u, 128u }, false, 0u },
            { { 2048u, 256u, 2048u }, false, 0u },     { { 128u, 0xffffffffu, 128u }, false, 0u },
        };
        for( const Case& c : cases )
        {
            // A fresh allocator and handler for each case, so the request counts and live blocks
            // checked below belong to this case alone.
            RecordingAllocator allocator;
            ChunkHandler chunks;
            chunks.pAllocator = &allocator;
            // create runs inside captureOutput so its warning text can be searched. capacity is
            // checked for failed cases too, where it must stay 0.
            const std::string output = captureOutput( [ & ] { EXPECT_EQ( chunks.create( c.size ), c.created ); } );
            EXPECT_EQ( chunks.capacity, c.capacity ) << c.size.width;
            if( c.created )
            {
                EXPECT_EQ( chunks.recordCount, 0u );
                // The index map size is the same for every accepted island size, whatever the
                // capacity.
                EXPECT_EQ( chunks.indexMapSize, 32768u );
                EXPECT_EQ( chunks.boxMax.x, float( c.size.width ) );
                EXPECT_EQ( chunks.boxMax.y, float( c.size.height ) );
                EXPECT_EQ( chunks.boxMax.z, float( c.size.depth ) );
                EXPECT_EQ( chunks.boxMin.x, 0.0f );
                // A successful create makes exactly one request per named array and keeps both
                // blocks alive.
                EXPECT_EQ( allocator.countRequests( "ChunkHandlerChunks" ), 1u );
                EXPECT_EQ( allocator.countRequests( "ChunkHandlerLoadedChunks" ), 1u );
                EXPECT_EQ( allocator.liveBlocks.size(), 2u );
            }
            else
            {
                EXPECT_NE( output.find( "outside the voxel space" ), std::string::npos ) << output;
            }
            // destroy runs for both outcomes, so each case tears the handler down before its
            // allocator goes out of scope.
            chunks.destroy();
        }
    }

    TEST( ChunkHandler, ShortMemoryLeavesNothingAllocated )
    {
        RecordingAllocator allocator;
        // failAfter = 1 lets the allocator grant its first request and refuse later ones. create
        // must then return false and give back what it already got, and the handler stays
        // unusable: no chunk is handed out and every voxel reads as 0.
        allocator.failAfter = 1;
        ChunkHandler chunks;
        chunks.pAllocator = &allocator;
        EXPECT_FALSE( chunks.create( IslandSize{ 128u, 128u, 128u } ) );
        EXPECT_EQ( allocator.getLiveCount(), 0u );
        EXPECT_EQ( chunks.getOrCreateChunk( 0u ), nullptr );
        EXPECT_EQ( chunks.getVoxel( 0u ), 0u );
    }

    TEST( ChunkRecord, ChecksumIsTheHashOfTheVoxelsUnlessDeferred )
    {
        ChunkFixture fixture;
        ChunkRecord* pRecord = fixture.chunks.getOrCreateChunk( 0u );
        ASSERT_NE( pRecord, nullptr );
        const std::vector< uint8_t > zeros( ChunkVoxelCount, 0u );
        // Pins EmptyChunkChecksum to the XXH32 hash, seed 0, of ChunkVoxelCount zero bytes; a
        // fresh record's checksum must equal it.
        EXPECT_EQ( XXH32( zeros.data(), zeros.size(), 0u ), EmptyChunkChecksum );
        EXPECT_EQ( pRecord->getChecksum(), EmptyChunkChecksum );

        pRecord->voxels[ 77 ] = 9u;
        // The checksum expected once only the edit at offset 77 remains. The edit at 78 below is
        // undone before deferral ends, so this is what the recomputation must produce.
        const uint32_t edited = uint32_t( XXH32( pRecord->voxels, ChunkVoxelCount, 0u ) );
        fixture.chunks.setChecksumDeferred( true );
        pRecord->voxels[ 78 ] = 9u;
        EXPECT_EQ( pRecord->getChecksum(), EmptyChunkChecksum );  // deferred: unchanged
        pRecord->voxels[ 78 ] = 0u;
        // The direct writes at 77 and 78 left the checksum stale. Ending deferral recomputes it
        // from the current voxels and also copies it into checksumAtLastSave.
        fixture.chunks.setChecksumDeferred( false );
        EXPECT_EQ( pRecord->checksum, edited );
        EXPECT_EQ( pRecord->checksumAtLastSave, edited );

        pRecord->dirty = true;
        pRecord->lastSaveTick = 55u;
        // clear puts the checksum back to EmptyChunkChecksum and clears dirty.
        pRecord->clear();
        EXPECT_EQ( pRecord->checksum, EmptyChunkChecksum );
        EXPECT_FALSE( pRecord->dirty );
        // reset rebinds the record to chunk index 9 and zeroes checksumAtLastSave.
        ChunkRecord::reset( pRecord, 9u );
        EXPECT_EQ( pRecord->index, 9u );
        EXPECT_EQ( pRecord->checksumAtLastSave, 0u );
        EXPECT_EQ( pRecord->lastSaveTick, 55u );  // a reset keeps the save tick
    }

    TEST( ChunkHandler, ChunksAreCreatedInsideTheBoxOnly )
    {
        // 128 × 256 × 96 is 4 × 8 × 3 chunks of 32. The box ends at x 128, y 256 and z 96, so the
        // first coordinate past each end is rejected with a warning that names the point.
        ChunkFixture fixture( IslandSize{ 128u, 256u, 96u } );
        ChunkHandler& chunks = fixture.chunks;
        struct Case
        {
            uint32_t x, y, z;
            const char* pWarning;  // null: created
        };
        const Case cases[] = {
            { 0u, 0u, 0u, nullptr },
            { 96u, 224u, 64u, nullptr },
            { 128u, 0u, 0u, "[getNewChunk::load] New Chunk is out of Box 128 0 0\n" },
            { 0u, 256u, 0u, "[getNewChunk::load] New Chunk is out of Box 0 256 0\n" },
            { 0u, 0u, 96u, "[getNewChunk::load] New Chunk is out of Box 0 0 96\n" },
            { 992u, 992u, 992u, "[getNewChunk::load] New Chunk is out of Box 992 992 992\n" },
        };
        for( const Case& c : cases )
        {
            // The chunk index of a voxel position is derived from its integer Morton index.
            const ChunkIndex index = getChunkIndex( encodeVoxelMortonIndexInteger( c.x, c.y, c.z ) );
            ChunkRecord* pRecord = nullptr;
            const std::string output = captureOutput( [ & ] { pRecord = chunks.getOrCreateChunk( index ); } );
            if( c.pWarning == nullptr )
            {
                ASSERT_NE( pRecord, nullptr );
                EXPECT_EQ( pRecord->index, index );
                EXPECT_EQ( pRecord->checksum, EmptyChunkChecksum );
                EXPECT_EQ( pRecord->lastSaveTick, 0u );
                // A second request for the same index returns the same record instead of taking
                // another one.
                EXPECT_EQ( chunks.getOrCreateChunk( index ), pRecord );
                EXPECT_EQ( chunks.findChunk( index ), pRecord );
                EXPECT_TRUE( output.empty() ) << output;
            }
            else
            {
                EXPECT_EQ( pRecord, nullptr );
                EXPECT_EQ( output, c.pWarning );
                EXPECT_EQ( chunks.findChunk( index ), nullptr );
            }
        }
        // Only the two in-box cases took records; the rejected cases took none.
        EXPECT_EQ( chunks.recordCount, 2u );
        // 40000 lies past the 32768-entry index map, so both lookups answer null.
        EXPECT_EQ( chunks.findChunk( 40000u ), nullptr );
        EXPECT_EQ( chunks.getOrCreateChunk( 40000u ), nullptr );
    }

    TEST( ChunkHandler, AFullHandlerCreatesNothingMore )
    {
        // 64 × 32 × 32 gives a capacity of 2 records, and chunks 0 and 1 use both.
        ChunkFixture fixture( IslandSize{ 64u, 32u, 32u } );
        EXPECT_NE( fixture.chunks.getOrCreateChunk( 0u ), nullptr );
        EXPECT_NE( fixture.chunks.getOrCreateChunk( 1u ), nullptr );
        // The box is 2 chunks wide; a third chunk inside the voxel space but outside the box, and the box full.
        const std::string output = captureOutput( [ & ] {
            EXPECT_EQ( fixture.chunks.getOrCreateChunk( 2u ), nullptr );
            // takeRecord also fails once every record is taken, and prints nothing.
            EXPECT_EQ( fixture.chunks.takeRecord( 2u ), nullptr );
        } );
        EXPECT_TRUE( output.empty() ) << output;  // silently: every record is in use
        EXPECT_EQ( fixture.chunks.recordCount, 2u );
    }

    TEST( ChunkHandler, VoxelsOfMissingChunksReadAsEmpty )
    {
        ChunkFixture fixture;
        // Writing one voxel creates the chunk that holds it. (10, 20, 31) lies in that chunk but
        // was never written, and (100, 100, 100) lies in a chunk that was never created.
        fixture.set( 10u, 20u, 30u, 7u );
        EXPECT_EQ( fixture.get( 10u, 20u, 30u ), 7u );
        EXPECT_EQ( fixture.get( 10u, 20u, 31u ), 0u );
        EXPECT_EQ( fixture.get( 100u, 100u, 100u ), 0u );
        EXPECT_EQ( fixture.chunks.getVoxel( InvalidVoxelIndex ), 0u );
        EXPECT_EQ( fixture.chunks.recordCount, 1u );  // reading created nothing
    }

    TEST( ChunkHandler, RecreatingWithTheSameCapacityEmptiesTheHandler )
    {
        ChunkFixture fixture;
        fixture.set( 1u, 2u, 3u, 5u );
        fixture.set( 40u, 2u, 3u, 6u );
        // The record the first chunk took, kept for comparison after re-creation.
        ChunkRecord* pFirst = fixture.chunks.pRecords;
        // Re-creating with the same size keeps the arrays but drops every chunk, so earlier voxels
        // read as 0.
        ASSERT_TRUE( fixture.chunks.create( IslandSize{ 128u, 128u, 128u } ) );
        EXPECT_EQ( fixture.chunks.pRecords, pFirst );  // the arrays are reused
        EXPECT_EQ( fixture.chunks.recordCount, 0u );
        EXPECT_EQ( fixture.get( 1u, 2u, 3u ), 0u );
        EXPECT_EQ( fixture.chunks.findChunk( 0u ), nullptr );
        // A new chunk takes the first record again, empty.
        ChunkRecord* pAgain = fixture.chunks.getOrCreateChunk( 5u );
        // The first record is handed out again, and its voxels were cleared.
        EXPECT_EQ( pAgain, pFirst );
        EXPECT_EQ( pAgain->voxels[ getVoxelOffsetInChunk( encodeVoxelMortonIndexInteger( 1u, 2u, 3u ) ) ], 0u );

        // Another size allocates anew.
        ASSERT_TRUE( fixture.chunks.create( IslandSize{ 256u, 128u, 128u } ) );
        // 256 × 128 × 128 gives 8 × 4 × 4 = 128 records.
        EXPECT_EQ( fixture.chunks.capacity, 128u );
        EXPECT_EQ( fixture.chunks.recordCount, 0u );
        // reset on an empty handler leaves the count at 0.
        fixture.chunks.reset();
        EXPECT_EQ( fixture.chunks.recordCount, 0u );
    }
}  // namespace quor::test
