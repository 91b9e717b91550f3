// Reads through the virtual file system against pread on an open descriptor, which is what a program without the
// file system would do: a synchronous 4 KiB read (the price of handing the command to the file-system threads and
// back), 64 asynchronous reads kept in flight, and batches of reads at shuffled positions that the native device
// gathers and sorts. Each of our benchmarks also reports its time per read divided by pread's (counter "ratio").
#include "bench_ratio.h"
#include "base/sources/global/growing_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/crc.h"
#include "file/sources/global/file_system.h"
#include "file/sources/global/qfc_archive.h"
#include "os/sources/global/native_file.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
    using namespace quor;

    // Every read is one 4 KiB block, and every position is a multiple of it, so no read crosses
    // the end of the file: the last block starts at FileSize - ReadSize.
    constexpr uint64_t ReadSize = 4096u;
    // 16 MiB holds 4,096 blocks of ReadSize, and makePositions draws block indices from that
    // range.
    constexpr uint64_t FileSize = 16u * 1024u * 1024u;
    // This is the depth of both queued benchmarks: the queue's command capacity, the number of
    // buffers, and the reads kept in flight or submitted per batch.
    constexpr uint32_t InFlight = 64u;

    // One file system over a 16 MiB file in a temporary folder, made once for the whole run.
    struct Setup
    {
        // The file system is given this allocator, so it is created first in the constructor and
        // destroyed last in the destructor, after FileSystem::destroy.
        GrowingAllocator allocator;
        FileSystem* pFileSystem = nullptr;
        std::string folder;
        // The descriptor is the pread side's own open of the same file, independent of the file
        // system's handle.
        int descriptor = -1;
        FileHandle handle = 0u;

        Setup()
        {
            createSystemMemoryAllocator( &allocator, 64u * 1024u * 1024u, 0u, 0u );
            char pattern[] = "/tmp/quor_file_bench_XXXXXX";
            // mkdtemp fills in the XXXXXX of the pattern in place; folder keeps the resulting
            // path, which the destructor removes.
            folder = mkdtemp( pattern );
            std::vector< uint8_t > bytes( FileSize );
            // The fixed seed makes the file's bytes the same on every run.
            std::mt19937 random( 1u );
            for( uint8_t& byte : bytes )
            {
                byte = uint8_t( random() );
            }
            const std::string path = folder + "/data.bin";
            // The file is written whole before either open, so pread and the file system read the
            // same bytes.
            writeWholeNativeFile( path.c_str(), bytes.data(), bytes.size() );
            descriptor = ::open( path.c_str(), O_RDONLY );
            pFileSystem = FileSystem::create( FileSystemDescription{ &allocator, nullptr, nullptr, 64u, 2048u, 32u, 64u,
                                                                     32u, 64u, 4u } )
                              .value;
            // Mounting the temporary folder at "/bench" makes "/bench/data.bin" name the file
            // written above.
            FileSystem::mountNativeDirectorySync( pFileSystem, "/bench", folder.c_str() );
            handle = FileSystem::openFileSync( pFileSystem, "/bench/data.bin", FileAccessMode_Read, false ).value;
        }

        // The file system's threads and events are the system's, not the allocator's: they end with it.
        ~Setup()
        {
            // The teardown runs in reverse order of construction: the handle before the file
            // system, the file system before the allocator it used, and the folder is removed
            // last.
            FileSystem::closeFileSync( pFileSystem, handle );
            FileSystem::destroy( pFileSystem );
            ::close( descriptor );
            GrowingAllocator::destroy( &allocator );
            std::filesystem::remove_all( folder );
        }
    };

    // Made at the first use, destroyed when the program ends.
    Setup& getSetup()
    {
        // A function-local static is built on the first call, so every file benchmark shares one
        // file and one file system, and it is destroyed at program exit.
        static Setup s_setup;
        return s_setup;
    }

    std::vector< uint64_t > makePositions( uint32_t count, uint32_t seed )
    {
        std::mt19937 random( seed );
        std::vector< uint64_t > positions( count );
        for( uint64_t& position : positions )
        {
            // The draw modulo 4,096 picks a block, and multiplying by ReadSize turns it into a
            // byte offset. For example, a draw of 10,000 gives block 1,808 and offset 7,405,568.
            position = ( random() % ( FileSize / ReadSize ) ) * ReadSize;
        }
        return positions;
    }

    // pread's time per read over the same positions, measured right before our loop.
    double measurePreadNsPerRead( const std::vector< uint64_t >& positions, uint32_t rounds )
    {
        Setup& setup = getSetup();
        std::vector< uint8_t > buffer( ReadSize );
        // The timing covers rounds passes over every position. With 4 rounds of 1,024 positions,
        // the elapsed time is divided by 4,096 reads.
        const uint64_t start = getTimeNs();
        uint64_t total = 0u;
        for( uint32_t round = 0u; round < rounds; ++round )
        {
            for( const uint64_t position : positions )
            {
                // The byte counts are summed and passed to DoNotOptimize so that the compiler
                // cannot drop the reads or their results.
                total += uint64_t( ::pread( setup.descriptor, buffer.data(), ReadSize, off_t( position ) ) );
                benchmark::DoNotOptimize( buffer.data() );
            }
        }
        benchmark::DoNotOptimize( total );
        return double( getTimeNs() - start ) / double( uint64_t( rounds ) * positions.size() );
    }

    void reportRatio( benchmark::State& state, uint64_t elapsedNs, uint64_t reads, double preadNsPerRead )
    {
        // The ratio is set only when there were reads and the peer time is positive, which avoids
        // a division by zero. Items and bytes are reported either way.
        if( reads != 0u && preadNsPerRead > 0.0 )
        {
            // The ratio divides our nanoseconds per read by pread's. For example, 40,000,000 ns
            // over 10,000 reads is 4,000 ns; against 1,000 ns for pread, the ratio is 4.0.
            state.counters[ "ratio" ] = ( double( elapsedNs ) / double( reads ) ) / preadNsPerRead;
        }
        state.SetItemsProcessed( int64_t( reads ) );
        state.SetBytesProcessed( int64_t( reads * ReadSize ) );
    }

    void fileSystemSyncRead( benchmark::State& state )
    {
        Setup& setup = getSetup();
        // Seed 2 matches preadSyncRead, so both sides visit the same positions in the same order.
        const std::vector< uint64_t > positions = makePositions( 1024u, 2u );
        // The peer is timed just before the loop, over four rounds (4,096 reads), so it sees the
        // page cache in the same state as our reads do.
        const double peer = measurePreadNsPerRead( positions, 4u );
        std::vector< uint8_t > buffer( ReadSize );
        uint64_t reads = 0u;
        // The clock runs around the whole loop, so the elapsed time also includes the benchmark
        // framework's own per-iteration work.
        const uint64_t start = getTimeNs();
        for( auto _ : state )
        {
            const Result< uint64_t > read = FileSystem::readFileSync(
                setup.pFileSystem, setup.handle, MemoryRange{ buffer.data(), ReadSize }, positions[ reads % positions.size() ] );
            benchmark::DoNotOptimize( read.value );
            benchmark::DoNotOptimize( buffer.data() );
            ++reads;
        }
        reportRatio( state, getTimeNs() - start, reads, peer );
    }

    void preadSyncRead( benchmark::State& state )
    {
        Setup& setup = getSetup();
        const std::vector< uint64_t > positions = makePositions( 1024u, 2u );
        std::vector< uint8_t > buffer( ReadSize );
        uint64_t reads = 0u;
        for( auto _ : state )
        {
            benchmark::DoNotOptimize(
                ::pread( setup.descriptor, buffer.data(), ReadSize, off_t( positions[ reads % positions.size() ] ) ) );
            benchmark::DoNotOptimize( buffer.data() );
            ++reads;
        }
        state.SetItemsProcessed( int64_t( reads ) );
        state.SetBytesProcessed( int64_t( reads * ReadSize ) );
    }

    // Keeps 64 reads in flight on one queue: each finished read is replaced by the next one.
    void fileSystemAsyncReads( benchmark::State& state )
    {
        Setup& setup = getSetup();
        // Seed 3 gives 4,096 positions, and a single peer round covers all of them.
        const std::vector< uint64_t > positions = makePositions( 4096u, 3u );
        const double peer = measurePreadNsPerRead( positions, 1u );
        FileCommandQueue* pQueue =
            FileCommandQueue::create( setup.pFileSystem, FileCommandQueueDescription{ 1u, InFlight, nullptr, nullptr, "Bench" } )
                .value;
        // Each slot has its own buffer, so reads in flight never write the same memory.
        std::vector< std::vector< uint8_t > > buffers( InFlight, std::vector< uint8_t >( ReadSize ) );
        uint64_t issued = 0u;
        uint64_t finished = 0u;
        // The slot travels in the first word of the user data, so a finished result names the
        // buffer that is now free. Positions advance by the issue count, independently of the
        // slot.
        auto issue = [ & ]( uint64_t slot ) {
            FileSystem::startReadFile( pQueue, setup.handle, MemoryRange{ buffers[ slot ].data(), ReadSize },
                                       positions[ issued % positions.size() ], FileCommandUserData{ { slot, 0u } } );
            ++issued;
        };
        const uint64_t start = getTimeNs();
        // The queue is primed with 64 reads before the loop, so each iteration waits for one
        // finish and refills that slot, keeping 64 in flight.
        for( uint64_t slot = 0u; slot < InFlight; ++slot )
        {
            issue( slot );
        }
        for( auto _ : state )
        {
            FileCommandResult result;
            // The wait is retried while it returns false, so each iteration counts exactly one
            // finished read.
            while( !FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) )
            {
            }
            benchmark::DoNotOptimize( result.bytesRead );
            ++finished;
            issue( result.userData.words[ 0 ] );
        }
        // The elapsed time is taken before the drain, so the 64 reads still outstanding after the
        // loop are not timed. They are waited for before the queue is released and the buffers go
        // out of scope.
        const uint64_t elapsed = getTimeNs() - start;
        while( finished < issued )
        {
            FileCommandResult result;
            finished += FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) ? 1u : 0u;
        }
        FileSystem::releaseCommandQueue( setup.pFileSystem, pQueue );
        // Each iteration finished one read, so the iteration count is the read count.
        reportRatio( state, elapsed, uint64_t( state.iterations() ), peer );
    }

    // Batches of 64 reads at shuffled positions, submitted together: the device reads them in ascending order.
    void fileSystemSortedBatch( benchmark::State& state )
    {
        Setup& setup = getSetup();
        // Seed 4 matches preadShuffledBatch. The peer runs 16 rounds over the 64 positions, which
        // is 1,024 reads.
        const std::vector< uint64_t > positions = makePositions( InFlight, 4u );
        const double peer = measurePreadNsPerRead( positions, 16u );
        FileCommandQueue* pQueue =
            FileCommandQueue::create( setup.pFileSystem, FileCommandQueueDescription{ 1u, InFlight, nullptr, nullptr, "Bench" } )
                .value;
        std::vector< std::vector< uint8_t > > buffers( InFlight, std::vector< uint8_t >( ReadSize ) );
        const uint64_t start = getTimeNs();
        for( auto _ : state )
        {
            // All 64 reads are issued before any wait, which is what fills the queue created with
            // room for InFlight commands. The user data stays empty because results are only
            // counted.
            for( uint32_t index = 0u; index < InFlight; ++index )
            {
                FileSystem::startReadFile( pQueue, setup.handle, MemoryRange{ buffers[ index ].data(), ReadSize },
                                           positions[ index ], FileCommandUserData{} );
            }
            // The whole batch must finish before the next one reuses the same buffers.
            for( uint32_t done = 0u; done < InFlight; )
            {
                FileCommandResult result;
                done += FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) ? 1u : 0u;
            }
        }
        const uint64_t elapsed = getTimeNs() - start;
        FileSystem::releaseCommandQueue( setup.pFileSystem, pQueue );
        // Each iteration is one batch, so the read count is iterations times 64.
        reportRatio( state, elapsed, uint64_t( state.iterations() ) * InFlight, peer );
    }

    void preadShuffledBatch( benchmark::State& state )
    {
        Setup& setup = getSetup();
        const std::vector< uint64_t > positions = makePositions( InFlight, 4u );
        std::vector< uint8_t > buffer( ReadSize );
        for( auto _ : state )
        {
            for( const uint64_t position : positions )
            {
                benchmark::DoNotOptimize( ::pread( setup.descriptor, buffer.data(), ReadSize, off_t( position ) ) );
                benchmark::DoNotOptimize( buffer.data() );
            }
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * InFlight );
        state.SetBytesProcessed( int64_t( state.iterations() ) * InFlight * int64_t( ReadSize ) );
    }

    // 10,000 paths in a qfc directory made in memory: one CRC-64 and a binary search per lookup, against the hash map
    // of names a user would keep instead.
    struct QfcLookupData
    {
        std::vector< std::string > paths;
        std::vector< uint8_t > directory;
        QfcDirectoryView view{};
        std::unordered_map< std::string, uint32_t > map;

        QfcLookupData()
        {
            std::vector< std::pair< uint64_t, uint32_t > > hashes;
            for( uint32_t index = 0u; index < 10000u; ++index )
            {
                // The multiplied index makes the directory parts varied, and the trailing index
                // keeps every path unique. For example, index 3 gives
                // "sections/23757/section_3.bin".
                paths.push_back( "sections/" + std::to_string( index * 7919u ) + "/section_" + std::to_string( index ) + ".bin" );
                hashes.emplace_back( computeStringCrc64( paths.back().c_str() ), index );
                map.emplace( paths.back(), index );
            }
            // Sorting the pairs orders the hashes ascending, the order the directory's search
            // relies on.
            std::sort( hashes.begin(), hashes.end() );
            const uint32_t count = uint32_t( hashes.size() );
            directory.resize( QfcHeaderSize + 24u * count + 8u * count );
            // The header is four 32-bit words copied to the front: the magic, the count twice,
            // then zero.
            const uint32_t header[ 4 ] = { QfcMagic, count, count, 0u };
            memcpy( directory.data(), header, sizeof( header ) );
            for( uint32_t index = 0u; index < count; ++index )
            {
                // Hash i is stored at QfcHeaderSize + 8 * i, and all count hashes come before any
                // entry.
                memcpy( directory.data() + QfcHeaderSize + 8u * index, &hashes[ index ].first, 8u );
                // The third field is firstBlock, as doLookupsAgree reads it, and it holds the
                // path's index, so it can be checked against the map's value.
                const QfcFileEntry entry = { 100u, 0u, hashes[ index ].second, 1u };
                // Entry i follows the hash array at 16 * i, which keeps it parallel to hash i.
                memcpy( directory.data() + QfcHeaderSize + 8u * count + 16u * index, &entry, 16u );
            }
            // The view reads the vector's bytes, so directory must not be resized afterwards.
            parseQfcDirectory( &view, directory.data(), directory.size() );
        }
    };

    QfcLookupData& getQfcLookupData()
    {
        // The 10,000 CRCs and the sort are built once, outside every timed loop, and shared by
        // both lookup benchmarks.
        static QfcLookupData s_data;
        return s_data;
    }

    // Both find every path, and the entry the directory finds is the one the map names.
    bool doLookupsAgree( const QfcLookupData& data )
    {
        for( const std::string& path : data.paths )
        {
            const int64_t index = findQfcFile( data.view, path.c_str() );
            // A negative index means the path was not found. Either a miss or an entry whose
            // firstBlock differs from the map's index fails the whole check.
            if( index < 0 || getQfcFileEntry( data.view, uint64_t( index ) ).firstBlock != data.map.at( path ) )
            {
                return false;
            }
        }
        return true;
    }

    void qfcLookup( benchmark::State& state )
    {
        QfcLookupData& data = getQfcLookupData();
        // The check runs untimed on every call, before the loop; a disagreement skips the
        // benchmark instead of timing wrong lookups.
        if( !doLookupsAgree( data ) )
        {
            state.SkipWithError( "the qfc directory and the map disagree" );
            return;
        }
        for( auto _ : state )
        {
            int64_t found = 0;
            for( const std::string& path : data.paths )
            {
                // The found indices are summed so that the lookups have a used result.
                found += findQfcFile( data.view, path.c_str() );
            }
            benchmark::DoNotOptimize( found );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( data.paths.size() ) );
    }

    void unorderedMapLookup( benchmark::State& state )
    {
        QfcLookupData& data = getQfcLookupData();
        if( !doLookupsAgree( data ) )
        {
            state.SkipWithError( "the qfc directory and the map disagree" );
            return;
        }
        for( auto _ : state )
        {
            int64_t found = 0;
            for( const std::string& path : data.paths )
            {
                // Dereferencing the result of find assumes a hit, which the check above
                // established for every path.
                found += int64_t( data.map.find( path )->second );
            }
            benchmark::DoNotOptimize( found );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( data.paths.size() ) );
    }
}

BENCHMARK( qfcLookup );
BENCHMARK( unorderedMapLookup );
BENCHMARK( fileSystemSyncRead );
BENCHMARK( preadSyncRead );
BENCHMARK( fileSystemAsyncReads );
BENCHMARK( fileSystemSortedBatch );
BENCHMARK( preadShuffledBatch );

QUOR_BENCH_RATIO( "qfcLookup", "unorderedMapLookup" );

QUOR_BENCH_MAIN();
