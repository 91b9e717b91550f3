// Bytes written to disk per minute for an island container while one player mines: the save-data system on the file
// provider over real files, the worker run by hand on a fake clock, a write every time the island's 10 s write-back
// delay runs out. The container is island-sized: one blob per 32^3 chunk of a Normal (256 x 256 x 256) or an XXLarge
// (1024 x 256 x 1024) island, each a voxel-like document (ground up to a rolling height, a few ore voxels) that the
// system compresses with zstd as it does every blob, plus a small header blob. Each 10 s two chunks lose a few voxels
// and the header changes.
//
// Three figures per size, from one run on the same changes: the bytes the container's writes take when each writes
// the whole container ("whole", how the save-data system wrote before), the bytes of the writes as the system makes
// them now ("ours": the changed blobs appended behind the image, whole now and then), and the floor: the compressed
// bytes of the changed blobs themselves. ratio_whole and ratio_ours are each divided by the floor. After the run
// both folders are loaded again and must hold the same blobs.
#include "bench_heap_allocator.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "file/sources/global/file_system.h"
#include "savedata/sources/global/file_savedata_provider.h"
#include "savedata/sources/global/savedata_compression.h"
#include "savedata/sources/global/savedata_system.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using namespace quor;
    using HeapAllocator = bench::HeapAllocator<>;

    constexpr uint64_t SecondNs = 1000000000ull;
    constexpr uint64_t WriteBackDelayNs = 10u * SecondNs;  // a playing island's
    constexpr uint32_t ChunkEdge = 32u;
    constexpr UserHandle User = 8u;

    uint64_t s_now = 1u;
    uint64_t getBenchTime() { return s_now; }

    class BenchUserAccess : public SaveDataUserAccess
    {
    public:
        void getPlayerHandles( UserHandle ( &handles )[ LocalPlayerSlotCount ] ) override
        {
            handles[ 0 ] = User;
            handles[ 1 ] = 0u;
        }
        bool isUserHandleValid( UserHandle handle ) override { return handle == User; }
        uint32_t createPlayerInteraction( UserHandle, uint32_t, uint32_t, uint32_t ) override { return 0u; }
        ErrorId takePlayerInteractionResult( uint32_t, uint32_t* ) override { return ErrorId_Canceled; }
    };

    // The provider as it was: every write is the whole container.
    class WholeWriteProvider : public FileSaveDataProvider
    {
    public:
        bool canAppendData() override { return false; }
    };

    SaveDataProvider* createWholeWriteProvider( MemoryAllocator* pAllocator, void* )
    {
        return newObject< WholeWriteProvider >( pAllocator, "new:WholeWriteProvider" );
    }

    struct Chunk
    {
        std::vector< uint8_t > voxels;  // one byte per voxel: 0 air, else a block type
    };

    uint8_t groundAt( uint32_t x, uint32_t y, uint32_t z, std::mt19937& random )
    {
        const double height = 96.0 + 24.0 * std::sin( x * 0.031 ) + 18.0 * std::cos( z * 0.027 + x * 0.011 );
        if( double( y ) > height )
        {
            return 0u;
        }
        if( random() % 97u == 0u )
        {
            return uint8_t( 4u + random() % 3u );  // ore
        }
        return double( y ) > height - 3.0 ? 2u : ( double( y ) > height - 12.0 ? 3u : 1u );
    }

    SaveContainerId makeContainerId()
    {
        SaveContainerId id{};
        id.userHandle = User;
        id.key.bytes[ 0 ] = 3u;
        id.key.bytes[ 8 ] = 1u;
        return id;
    }

    // One save-data system over a folder of its own.
    struct Storage
    {
        HeapAllocator* pAllocator;
        BenchUserAccess users;
        FileSystem* pFileSystem = nullptr;
        SaveDataSystem* pSystem = nullptr;

        Storage( HeapAllocator* pHeap, const std::string& folder, bool whole ) : pAllocator( pHeap )
        {
            pFileSystem = FileSystem::create(
                              FileSystemDescription{ pAllocator, nullptr, nullptr, 64u, 128u, 32u, 64u, 32u, 64u, 4u } )
                              .value;
            SaveDataSettings settings{};
            settings.saveFolder.parse( folder.c_str(), true );
            setSaveDataSettings( settings );
            SaveDataSystemSettings systemSettings{};
            systemSettings.pFirstName = "first";
            systemSettings.pSecondName = "bench";
            systemSettings.pUserAccess = &users;
            systemSettings.pFileSystem = pFileSystem;
            systemSettings.getTime = &getBenchTime;
            systemSettings.manualWorker = true;
            systemSettings.createProvider = whole ? &createWholeWriteProvider : nullptr;
            pSystem = SaveDataSystem::create( pAllocator, systemSettings );
            SaveDataSystem::setCompressionDictionary( pSystem, getSaveDataDictionary(), getSaveDataDictionarySize() );
            SaveDataSystem::requestOpenContainer( pSystem, makeContainerId(), SaveDataOpenArguments{ 0u, WriteBackDelayNs, {} } );
            settle();
        }

        ~Storage()
        {
            SaveDataSystem::requestCloseContainer( pSystem, makeContainerId() );
            while( !SaveDataSystem::destroy( pAllocator, pSystem ) )
            {
                SaveDataSystem::runWorkerPass( pSystem );
                std::this_thread::yield();
            }
            FileSystem::destroy( pFileSystem );
        }

        void settle()
        {
            while( SaveDataSystem::runWorkerPass( pSystem ).wait != WaitForeverNs )
            {
                std::this_thread::yield();
            }
        }

        uint64_t bytesWritten()
        {
            FileSystemStatistics statistics{};
            FileSystem::copyStatistics( &statistics, pFileSystem );
            return statistics.devices[ FileDeviceStatisticsIndex_Native ].bytesWritten;
        }

        void put( const std::map< SaveBlobId, std::vector< uint8_t > >& blobs )
        {
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, makeContainerId(), true );
            for( const auto& [ key, bytes ] : blobs )
            {
                SaveDataSystem::updateContainerBlob( pSystem, lock.pToken, key, bytes.data(), bytes.size() );
            }
            SaveDataSystem::unlockContainer( pSystem, lock.pToken );
        }

        // The compressed size of every blob, keyed.
        std::map< SaveBlobId, uint64_t > compressedSizes()
        {
            std::map< SaveBlobId, uint64_t > sizes;
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, makeContainerId(), true );
            lock.pToken->blobs.forEach( [ &sizes ]( SaveDataBlob* pBlob ) { sizes[ pBlob->id ] = pBlob->compressedSize; } );
            SaveDataSystem::unlockContainer( pSystem, lock.pToken );
            return sizes;
        }

        std::map< SaveBlobId, std::string > contents()
        {
            std::map< SaveBlobId, std::string > blobs;
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, makeContainerId(), true );
            std::vector< SaveBlobId > keys( 16384u );
            SaveBlobIdArray list{ keys.data(), 0u, uint32_t( keys.size() ) };
            SaveDataSystem::listContainerBlobKeys( lock.pToken, &list );
            for( uint32_t i = 0u; i < list.count; ++i )
            {
                const SaveDataBlobBytes bytes = SaveDataSystem::getContainerBlob( pSystem, lock.pToken, keys[ i ] );
                blobs[ keys[ i ] ] = std::string( reinterpret_cast< const char* >( bytes.pData ), bytes.size );
            }
            SaveDataSystem::unlockContainer( pSystem, lock.pToken );
            return blobs;
        }
    };

    // Args: the island's edge in x and z (256 Normal, 1024 XXLarge; its height is 256), and how many minutes the
    // player mines: over a long time the whole writes that the appended changes' budget brings count too.
    void islandSaveBytesPerMinute( benchmark::State& state )
    {
        const uint32_t edge = uint32_t( state.range( 0 ) );
        const uint32_t minutes = uint32_t( state.range( 1 ) );
        const uint32_t chunksX = edge / ChunkEdge;
        const uint32_t chunksY = 256u / ChunkEdge;
        std::mt19937 random( 133u );
        std::vector< Chunk > chunks( chunksX * chunksY * chunksX );
        std::map< SaveBlobId, std::vector< uint8_t > > all;
        const SaveBlobTag chunkTag = makeSaveBlobTag( 'V', 'X', 'C', 'H' );
        const SaveBlobId headerId = makeSaveBlobId( makeSaveBlobTag( 'I', 'S', 'H', 'D' ), 0u );
        for( uint32_t cz = 0u; cz < chunksX; ++cz )
        {
            for( uint32_t cy = 0u; cy < chunksY; ++cy )
            {
                for( uint32_t cx = 0u; cx < chunksX; ++cx )
                {
                    const uint32_t index = ( cz * chunksY + cy ) * chunksX + cx;
                    Chunk& chunk = chunks[ index ];
                    chunk.voxels.resize( ChunkEdge * ChunkEdge * ChunkEdge );
                    for( uint32_t v = 0u; v < chunk.voxels.size(); ++v )
                    {
                        const uint32_t x = cx * ChunkEdge + v % ChunkEdge;
                        const uint32_t y = cy * ChunkEdge + ( v / ChunkEdge ) % ChunkEdge;
                        const uint32_t z = cz * ChunkEdge + v / ( ChunkEdge * ChunkEdge );
                        chunk.voxels[ v ] = groundAt( x, y, z, random );
                    }
                    all[ makeSaveBlobId( chunkTag, index ) ] = chunk.voxels;
                }
            }
        }
        // The player mines where ground meets air.
        std::vector< uint32_t > surface;
        for( uint32_t index = 0u; index < chunks.size(); ++index )
        {
            const std::vector< uint8_t >& voxels = chunks[ index ].voxels;
            const size_t solid = voxels.size() - size_t( std::count( voxels.begin(), voxels.end(), uint8_t( 0u ) ) );
            if( solid > voxels.size() / 8u && solid < voxels.size() )
            {
                surface.push_back( index );
            }
        }
        std::vector< uint8_t > header( 240u, 0u );
        all[ headerId ] = header;

        char wholePattern[] = "/tmp/island_save_whole_XXXXXX";
        char oursPattern[] = "/tmp/island_save_ours_XXXXXX";
        const std::string wholeFolder = mkdtemp( wholePattern );
        const std::string oursFolder = mkdtemp( oursPattern );
        HeapAllocator allocator;
        uint64_t wholeBytes = 0u;
        uint64_t oursBytes = 0u;
        uint64_t floorBytes = 0u;
        uint64_t imageBytes = 0u;
        bool same = true;
        for( auto _ : state )
        {
            s_now = 1u;
            Storage whole( &allocator, wholeFolder, true );
            Storage ours( &allocator, oursFolder, false );
            whole.put( all );
            ours.put( all );
            // The island as generated: written once, whole, by both.
            s_now += WriteBackDelayNs + 1u;
            whole.settle();
            ours.settle();
            imageBytes = whole.bytesWritten();
            const uint64_t wholeStart = whole.bytesWritten();
            const uint64_t oursStart = ours.bytesWritten();

            // Minutes of mining: every 10 s, a few voxels of two chunks near the player are gone, and the header
            // changes; the write-back delay runs out and the worker writes.
            size_t next = surface.size() / 2u;
            for( uint32_t window = 0u; window < 6u * minutes; ++window )
            {
                std::map< SaveBlobId, std::vector< uint8_t > > changed;
                for( uint32_t k = 0u; k < 2u; ++k )
                {
                    const uint32_t chunk = surface[ next++ % surface.size() ];
                    std::vector< uint8_t >& voxels = chunks[ chunk ].voxels;
                    for( uint32_t mined = 0u; mined < 12u; )
                    {
                        uint8_t& voxel = voxels[ random() % voxels.size() ];
                        mined += voxel != 0u ? 1u : 0u;
                        voxel = 0u;
                    }
                    changed[ makeSaveBlobId( chunkTag, chunk ) ] = voxels;
                }
                header[ window % header.size() ] = uint8_t( window / header.size() + 1u );
                changed[ headerId ] = header;
                for( const auto& [ key, bytes ] : changed )
                {
                    all[ key ] = bytes;
                }
                whole.put( changed );
                ours.put( changed );
                s_now += WriteBackDelayNs + 1u;
                whole.settle();
                ours.settle();
                const std::map< SaveBlobId, uint64_t > sizes = ours.compressedSizes();
                for( const auto& entry : changed )
                {
                    floorBytes += sizes.at( entry.first );
                }
            }
            wholeBytes += whole.bytesWritten() - wholeStart;
            oursBytes += ours.bytesWritten() - oursStart;
        }
        {
            // Both folders load with the same blobs: the writes differ only in how many bytes they take.
            s_now = 1u;
            Storage wholeAgain( &allocator, wholeFolder, true );
            Storage oursAgain( &allocator, oursFolder, false );
            same = wholeAgain.contents() == oursAgain.contents() && oursAgain.contents().size() == all.size();
        }
        setSaveDataSettings( SaveDataSettings{} );
        system( ( "rm -rf '" + wholeFolder + "' '" + oursFolder + "'" ).c_str() );
        if( !same )
        {
            state.SkipWithError( "the two folders load with different blobs" );
            return;
        }
        const double runs = double( state.iterations() ) * double( minutes );
        state.counters[ "chunks" ] = double( chunks.size() );
        state.counters[ "image_bytes" ] = double( imageBytes );
        state.counters[ "whole_bytes_per_min" ] = double( wholeBytes ) / runs;
        state.counters[ "ours_bytes_per_min" ] = double( oursBytes ) / runs;
        state.counters[ "floor_bytes_per_min" ] = double( floorBytes ) / runs;
        state.counters[ "ratio_whole" ] = floorBytes != 0u ? double( wholeBytes ) / double( floorBytes ) : 0.0;
        state.counters[ "ratio_ours" ] = floorBytes != 0u ? double( oursBytes ) / double( floorBytes ) : 0.0;
    }
}

BENCHMARK( islandSaveBytesPerMinute )
    ->Args( { 256, 1 } )
    ->Args( { 256, 60 } )
    ->Args( { 1024, 1 } )
    ->Iterations( 1 )
    ->Unit( benchmark::kMillisecond );

BENCHMARK_MAIN();
