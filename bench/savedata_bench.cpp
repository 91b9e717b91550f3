// Save-data blob compression and decompression (zstd level 19 with the program's dictionary) against zstd's own
// dictionary calls on the same bytes, and container image build and load against a plain copy and CRC-64 of the
// same bytes. Each benchmark times both sides in the same loop and reports ours / peer as "ratio".
#include "bench_heap_allocator.h"
#include "base/sources/global/crc.h"
#include "savedata/sources/global/memory_savedata_provider.h"
#include "savedata/sources/global/savedata_compression.h"
#include "savedata/sources/global/savedata_image.h"
#include "savedata/sources/global/savedata_system.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    using namespace quor;
    using Clock = std::chrono::steady_clock;

    using HeapAllocator = bench::HeapAllocator<>;

    // Reports that no users exist: both handles are 0, no handle is valid, and every interaction
    // ends as canceled. The benchmarks here use only compression and container images.
    class NoUsers : public SaveDataUserAccess
    {
    public:
        void getPlayerHandles( UserHandle ( &handles )[ 2 ] ) override { handles[ 0 ] = handles[ 1 ] = 0u; }
        bool isUserHandleValid( UserHandle ) override { return false; }
        uint32_t createPlayerInteraction( UserHandle, uint32_t, uint32_t, uint32_t ) override { return 0u; }
        ErrorId takePlayerInteractionResult( uint32_t, uint32_t* ) override { return ErrorId_Canceled; }
    };

    // The system, the blob bytes and the images all come from this one allocator, so every free in
    // this file goes back to it.
    HeapAllocator s_allocator;
    NoUsers s_users;

    SaveDataSystem* getSystem()
    {
        // A lambda initializes the static once. The dictionary is set before any benchmark first
        // asks for the compression object.
        static SaveDataSystem* s_pSystem = []
        {
            SaveDataSystemSettings settings{};
            settings.pUserAccess = &s_users;
            settings.manualWorker = true;
            SaveDataSystem* pSystem = SaveDataSystem::create( &s_allocator, settings );
            SaveDataSystem::setCompressionDictionary( pSystem, getSaveDataDictionary(), getSaveDataDictionarySize() );
            return pSystem;
        }();
        return s_pSystem;
    }

    // Bytes shaped like a save document: typed elements with recurring keys and varied values.
    std::vector< uint8_t > makeDocument( uint64_t size )
    {
        static const char* s_keys[] = { "TemplateCRC", "ComponentData", "dCRC", "itemCRC", "count", "durability",
                                        "position", "chunkIndex", "voxels", "state" };
        // The generator is seeded with the size, so a given size always yields the same bytes.
        // compressBlob and decompressBlob therefore work on the same document for the same
        // argument.
        std::mt19937 random{ uint32_t( size ) };
        std::vector< uint8_t > bytes;
        while( bytes.size() < size )
        {
            const char* pKey = s_keys[ random() % 10u ];
            // Each element starts with one type byte between 16 and 24, followed by its key with
            // the terminating zero and a 4-byte value.
            bytes.push_back( uint8_t( 16u + random() % 9u ) );
            bytes.insert( bytes.end(), pKey, pKey + strlen( pKey ) + 1u );
            // One value in four is a full 32-bit random number; the rest are below 100 and recur
            // often.
            const uint32_t value = random() % 4u == 0u ? uint32_t( random() ) : uint32_t( random() % 100u );
            bytes.insert( bytes.end(), reinterpret_cast< const uint8_t* >( &value ),
                          reinterpret_cast< const uint8_t* >( &value ) + 4 );
        }
        // The last element usually overruns the size and is cut off here. A 1024-byte document
        // thus ends in the middle of an element.
        bytes.resize( size );
        return bytes;
    }

    struct Peer
    {
        // Both contexts and both dictionaries are created once and reused by every iteration of
        // every benchmark.
        ZSTD_CCtx* pCompression = ZSTD_createCCtx();
        ZSTD_DCtx* pDecompression = ZSTD_createDCtx();
        // The same parameters as ours (level 19, source size not given, the dictionary's size), so that the pair
        // compares the calls and not two parameter choices of zstd.
        ZSTD_CDict* pCompressionDictionary = ZSTD_createCDict_advanced(
            getSaveDataDictionary(), getSaveDataDictionarySize(), ZSTD_dlm_byRef, ZSTD_dct_auto,
            ZSTD_getCParams( SaveDataCompressionLevel, 0u, getSaveDataDictionarySize() ), ZSTD_defaultCMem );
        ZSTD_DDict* pDecompressionDictionary = ZSTD_createDDict( getSaveDataDictionary(), getSaveDataDictionarySize() );
    };

    Peer& getPeer()
    {
        static Peer s_peer;
        return s_peer;
    }

    double seconds( Clock::duration duration ) { return std::chrono::duration< double >( duration ).count(); }

    void compressBlob( benchmark::State& state )
    {
        const std::vector< uint8_t > document = makeDocument( uint64_t( state.range( 0 ) ) );
        SaveDataCompression& ours = getSystem()->compression;
        // Both sides write into the same buffer, one after the other. The peer's output simply
        // overwrites ours.
        std::vector< uint8_t > output( ours.getCompressBound( document.size() ) );
        double oursTime = 0.0;
        double peerTime = 0.0;
        for( auto _ : state )
        {
            const Clock::time_point start = Clock::now();
            const uint64_t oursSize = ours.compressInto( output.data(), output.size(), document.data(), document.size() );
            benchmark::DoNotOptimize( oursSize );
            // ClobberMemory forces the compressed bytes to be written before the clock is read
            // again.
            benchmark::ClobberMemory();
            const Clock::time_point middle = Clock::now();
            const size_t peerSize = ZSTD_compress_usingCDict( getPeer().pCompression, output.data(), output.size(),
                                                              document.data(), document.size(),
                                                              getPeer().pCompressionDictionary );
            benchmark::DoNotOptimize( peerSize );
            benchmark::ClobberMemory();
            const Clock::time_point end = Clock::now();
            oursTime += seconds( middle - start );
            peerTime += seconds( end - middle );
            // Only our time becomes the reported iteration time. The peer's time appears only in
            // the ratio.
            state.SetIterationTime( seconds( middle - start ) );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( document.size() ) );
        state.counters[ "ratio" ] = peerTime > 0.0 ? oursTime / peerTime : 0.0;
    }

    void decompressBlob( benchmark::State& state )
    {
        const std::vector< uint8_t > document = makeDocument( uint64_t( state.range( 0 ) ) );
        SaveDataCompression& ours = getSystem()->compression;
        std::vector< uint8_t > frame( ours.getCompressBound( document.size() ) );
        // The frame is made once by our compressor and trimmed to its compressed size. Both sides
        // then decode that same frame.
        frame.resize( ours.compressInto( frame.data(), frame.size(), document.data(), document.size() ) );
        std::vector< uint8_t > output( document.size() );
        double oursTime = 0.0;
        double peerTime = 0.0;
        for( auto _ : state )
        {
            const Clock::time_point start = Clock::now();
            const SaveDataCompression::Decoded decoded = ours.decompress( frame.data(), frame.size() );
            benchmark::DoNotOptimize( decoded.pData );
            // Our decoder allocates its output, so freeing it inside the timed part keeps the
            // comparison fair with the peer's malloc and free.
            s_allocator.free( decoded.pData, 0u );
            const Clock::time_point middle = Clock::now();
            // The peer also allocates the output, as a caller of zstd that keeps the decoded bytes would.
            void* pOutput = std::malloc( document.size() + 1u );
            const size_t size = ZSTD_decompress_usingDDict( getPeer().pDecompression, pOutput, document.size(),
                                                            frame.data(), frame.size(), getPeer().pDecompressionDictionary );
            benchmark::DoNotOptimize( size );
            benchmark::DoNotOptimize( pOutput );
            std::free( pOutput );
            const Clock::time_point end = Clock::now();
            oursTime += seconds( middle - start );
            peerTime += seconds( end - middle );
            state.SetIterationTime( seconds( middle - start ) );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( document.size() ) );
        state.counters[ "ratio" ] = peerTime > 0.0 ? oursTime / peerTime : 0.0;
    }

    // A container of 64 blobs of the given size each; build and load of its image against copying the same bytes
    // and computing their CRC-64 once.
    void buildAndLoadImage( benchmark::State& state )
    {
        SaveDataSystem* pSystem = getSystem();
        const uint64_t blobSize = uint64_t( state.range( 0 ) );
        SaveDataContainer source;
        // The source container holds 64 blobs. The records come from the system and are returned
        // by freeAllBlobs after the loop.
        source.blobs.create( &s_allocator, 64u );
        for( uint32_t i = 0u; i < 64u; ++i )
        {
            SaveDataBlob* pBlob = SaveDataSystem::takeBlobRecord( pSystem );
            pBlob->id = makeSaveBlobId( makeSaveBlobTag( 'B', 'K', 'C', 'K' ), i );
            // The seed and length blobSize + i make each of the 64 blobs differ. The bytes are
            // stored as they are, without compression.
            const std::vector< uint8_t > bytes = makeDocument( blobSize + i );
            pBlob->pCompressed = static_cast< uint8_t* >( s_allocator.allocate( bytes.size(), 16u, 0u, "" ) );
            memcpy( pBlob->pCompressed, bytes.data(), bytes.size() );
            pBlob->compressedSize = bytes.size();
            source.blobs.insert( pBlob );
        }
        double oursTime = 0.0;
        double peerTime = 0.0;
        uint64_t imageSize = 0u;
        for( auto _ : state )
        {
            const Clock::time_point start = Clock::now();
            const SaveContainerImage image = buildContainerImage( &s_allocator, &source );
            SaveDataContainer target;
            target.blobs.create( &s_allocator, 64u );
            // Our side of the timing covers building the image, loading it into a fresh container,
            // and freeing what was loaded.
            benchmark::DoNotOptimize( loadContainerImage( pSystem, &target, image.pImage, image.size ) );
            SaveDataSystem::freeAllBlobs( pSystem, &target );
            target.blobs.release();
            const Clock::time_point middle = Clock::now();
            uint8_t* pCopy = static_cast< uint8_t* >( std::malloc( image.size ) );
            memcpy( pCopy, image.pImage, image.size );
            benchmark::DoNotOptimize( computeCrc64( pCopy, image.size ) );
            std::free( pCopy );
            const Clock::time_point end = Clock::now();
            imageSize = image.size;
            // The image is freed after the end timestamp, so neither side pays for it.
            s_allocator.free( image.pImage, 0u );
            oursTime += seconds( middle - start );
            peerTime += seconds( end - middle );
            state.SetIterationTime( seconds( middle - start ) );
        }
        SaveDataSystem::freeAllBlobs( pSystem, &source );
        source.blobs.release();
        // Every iteration builds the same container, so the last image size stands for all of
        // them.
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( imageSize ) );
        state.counters[ "ratio" ] = peerTime > 0.0 ? oursTime / peerTime : 0.0;
    }
}

// The sizes are 1 KiB, 32 KiB and 512 KiB. UseManualTime makes the time passed to SetIterationTime
// the reported one.
BENCHMARK( compressBlob )->Arg( 1024 )->Arg( 32768 )->Arg( 524288 )->UseManualTime();
BENCHMARK( decompressBlob )->Arg( 1024 )->Arg( 32768 )->Arg( 524288 )->UseManualTime();
BENCHMARK( buildAndLoadImage )->Arg( 1024 )->Arg( 32768 )->UseManualTime();

BENCHMARK_MAIN();
