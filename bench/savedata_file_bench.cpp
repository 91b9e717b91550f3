// One container update through the file provider (journal written and flushed, backup deleted, main renamed to
// backup, journal renamed to main, folder synced) against writing the same image to a temporary file, fsync,
// rename over the target and fsync of the folder. Both in one loop; "ratio" is ours / peer.
#include "bench_heap_allocator.h"
#include "file/sources/global/file_system.h"
#include "savedata/sources/global/file_savedata_provider.h"
#include "savedata/sources/global/savedata_system.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using namespace quor;
    using Clock = std::chrono::steady_clock;

    using HeapAllocator = bench::HeapAllocator<>;

    // Turns a steady-clock duration into fractional seconds, so that sub-second times can be
    // summed without being truncated to whole ticks.
    double seconds( Clock::duration duration ) { return std::chrono::duration< double >( duration ).count(); }

    // Polls until the provider reports anything other than ErrorId_TimeOut, yielding the thread
    // between polls. It then releases the operation and returns the result written by the last
    // poll. Every start call in this file goes through here, so each operation is released as soon
    // as it has finished.
    SaveDataProviderOperationResult waitFor( SaveDataProvider* pProvider, SaveDataProviderUser* pUser,
                                             SaveDataProviderOperation* pOperation )
    {
        SaveDataProviderOperationResult result{};
        while( pProvider->pollOperation( pUser, pOperation, &result ) == ErrorId_TimeOut )
        {
            std::this_thread::yield();
        }
        pProvider->releaseOperation( pOperation );
        return result;
    }

    // This is the peer path. It truncates and writes plain.tmp, fsyncs it, renames it onto
    // "plain", then fsyncs the folder so that the rename itself is durable. The names are the same
    // on every iteration, so each rename replaces the previous image.
    void writeSyncRename( const std::string& folder, const std::vector< uint8_t >& bytes )
    {
        const std::string temporary = folder + "/plain.tmp";
        const int file = open( temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600 );
        benchmark::DoNotOptimize( write( file, bytes.data(), bytes.size() ) );
        fsync( file );
        close( file );
        rename( temporary.c_str(), ( folder + "/plain" ).c_str() );
        const int directory = open( folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC );
        fsync( directory );
        close( directory );
    }

    void updateContainer( benchmark::State& state )
    {
        // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable char array and
        // not a pointer to a string literal.
        char pattern[] = "/tmp/savedata_bench_XXXXXX";
        const std::string folder = mkdtemp( pattern );
        HeapAllocator allocator;
        FileSystem* pFileSystem =
            FileSystem::create( FileSystemDescription{ &allocator, nullptr, nullptr, 64u, 128u, 32u, 64u, 32u, 64u, 4u } ).value;
        SaveDataSettings settings{};
        // Pointing the save folder at the temporary directory puts the provider's container files
        // and the peer's plain file in the same folder, on the same file system.
        settings.saveFolder.parse( folder.c_str(), true );
        setSaveDataSettings( settings );
        FileSaveDataProvider provider;
        provider.initialize( &allocator, SaveDataProviderSettings{ "", "bench", nullptr, pFileSystem, nullptr } );
        SaveDataProviderUser* pUser = provider.openUser( 8u ).value;
        const SaveDataProviderOperationResult opened =
            waitFor( &provider, pUser, provider.startOpenContainer( pUser, SaveDataProviderOpenArguments{ "", nullptr } ).value );
        SaveDataProviderContainer* pContainer = static_cast< SaveDataProviderContainer* >( opened.pValue );

        // The size comes from the benchmark argument, either 4096 or 262144 bytes.
        std::vector< uint8_t > image( uint64_t( state.range( 0 ) ) );
        for( uint64_t i = 0u; i < image.size(); ++i )
        {
            // Fills the image with varying bytes. For example, i = 2 gives 262, which truncates to
            // 6.
            image[ i ] = uint8_t( i * 131u );
        }
        double oursTime = 0.0;
        double peerTime = 0.0;
        for( auto _ : state )
        {
            const Clock::time_point start = Clock::now();
            const SaveDataProviderUpdateEntry entry{ SaveDataUpdateKind_Write, "0300000000000000", image.data(), image.size(),
                                                     0u };
            const SaveDataProviderOperationResult result =
                waitFor( &provider, pUser, provider.startUpdateData( pContainer, &entry, 1u ).value );
            benchmark::DoNotOptimize( result.error );
            const Clock::time_point middle = Clock::now();
            writeSyncRename( folder, image );
            const Clock::time_point end = Clock::now();
            oursTime += seconds( middle - start );
            peerTime += seconds( end - middle );
            // Under UseManualTime only the provider's time is reported per iteration. The peer
            // time feeds only the ratio counter.
            state.SetIterationTime( seconds( middle - start ) );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( image.size() ) );
        // The check guards against a zero peer total. For example, 0.4 s ours against 0.2 s peer
        // gives 2.0.
        state.counters[ "ratio" ] = peerTime > 0.0 ? oursTime / peerTime : 0.0;

        // Teardown runs in reverse order of setup: the container is closed before its user, and
        // the provider is shut down before the file system it writes through is destroyed.
        waitFor( &provider, pUser, provider.startCloseContainer( pContainer ).value );
        provider.closeUser( pUser );
        provider.shutdown( &allocator );
        FileSystem::destroy( pFileSystem );
        setSaveDataSettings( SaveDataSettings{} );
        system( ( "rm -rf '" + folder + "'" ).c_str() );
    }
}

// Both arguments run a fixed 200 iterations, so the ours and peer totals always cover the same
// number of updates.
BENCHMARK( updateContainer )->Arg( 4096 )->Arg( 262144 )->UseManualTime()->Iterations( 200 );

BENCHMARK_MAIN();
