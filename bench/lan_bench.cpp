// LAN datagrams per second over loopback: through the "LanSend" and "LanReceive" threads (pooled messages,
// queues, the datagram codec) against a plain sendto/recvfrom pair on the same two sockets. Both move batches of
// 32 game messages of 1,200 bytes, the session's packet budget, and read every one back; the ratio is printed at
// the end.
#include "bench_heap_allocator.h"
#include "lan/sources/global/lan_p2p_notifier.h"
#include "lan/sources/global/lan_system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace
{
    using namespace quor;

    // This payload size is used both for the pooled messages and for the plain datagrams.
    constexpr uint16_t PayloadSize = 1200u;
    constexpr int BatchSize = 32;
    // The limit is one second, used for each wait on a datagram.
    constexpr uint64_t WaitLimitNs = 1000000000u;

    using HeapAllocator = bench::HeapAllocator<>;

    // Two bound loopback sockets with the host's options.
    struct SocketPairFixture
    {
        // As the first member, the allocator outlives the pool and sockets that are created from
        // it.
        HeapAllocator allocator;
        LanMessageAllocator pool = {};
        LanSocket sender = {};
        LanSocket receiver = {};
        NetworkAddress receiverAddress = {};

        bool open()
        {
            const uint32_t flags = SocketFlags_NonBlocking | SocketFlags_LargeReceiveBuffer | SocketFlags_LargeSendBuffer;
            // Port 0 lets the system choose a port, so the receiver's real address is read back at
            // the end of open.
            const NetworkAddress loopback = { makeIp4Address( 127, 0, 0, 1 ), 0u };
            // The && chain stops at the first failed step and returns false.
            return pool.create( &allocator ) &&
                   LanSystem::createSocket( &sender, &allocator, &pool, flags ) == ErrorId_Ok &&
                   LanSystem::createSocket( &receiver, &allocator, &pool, flags ) == ErrorId_Ok &&
                   LanSystem::bindSocket( &sender, loopback ) == ErrorId_Ok &&
                   LanSystem::bindSocket( &receiver, loopback ) == ErrorId_Ok &&
                   LanSystem::getSocketAddress( &receiverAddress, &receiver ) == ErrorId_Ok;
        }

        // Sockets are closed before the pool they were created with is destroyed.
        void close()
        {
            LanSystem::closeSocket( &sender );
            LanSystem::closeSocket( &receiver );
            pool.destroy();
        }
    };

    void lanThreads( benchmark::State& state )
    {
        SocketPairFixture fixture;
        LanP2pNotifier sending;
        LanP2pNotifier receiving;
        if( !fixture.open() || !sending.initialize() || !receiving.initialize() ||
            !sending.create( &fixture.allocator, &fixture.pool, &fixture.sender ) ||
            !receiving.create( &fixture.allocator, &fixture.pool, &fixture.receiver ) )
        {
            state.SkipWithError( "set-up failed" );
            return;
        }
        // Each message is filled with its batch index, so its last byte is that index. A full
        // batch adds 0 + 1 + … + 31 = 496.
        uint64_t checksum = 0u;
        for( auto _ : state )
        {
            for( int i = 0; i < BatchSize; ++i )
            {
                LanMessage* pMessage = LanSystem::allocateMessage( &fixture.pool, LanMessageKind_Game, PayloadSize );
                memset( pMessage->pPayload, i, PayloadSize );
                pMessage->address = fixture.receiverAddress;
                // The message is handed to the sending thread here, and this loop does not touch
                // it again.
                sending.queueMessage( pMessage );
            }
            for( int i = 0; i < BatchSize; ++i )
            {
                const Result< LanMessage* > taken = receiving.takeGameMessage( WaitLimitNs );
                if( !taken.isOk() )
                {
                    state.SkipWithError( "a datagram was lost" );
                    // This break leaves only the read loop. After SkipWithError, the state loop
                    // ends at its next check.
                    break;
                }
                checksum += taken.value->pPayload[ PayloadSize - 1u ];
                // Each message received is returned to the pool once its byte has been read.
                LanSystem::freeMessage( &fixture.pool, taken.value );
            }
        }
        benchmark::DoNotOptimize( checksum );
        state.SetItemsProcessed( int64_t( state.iterations() ) * BatchSize );
        // Both notifiers are shut down and released before the fixture closes the sockets and pool
        // they use.
        sending.shutdown( &fixture.allocator );
        receiving.shutdown( &fixture.allocator );
        sending.release();
        receiving.release();
        fixture.close();
    }

    void plainSendToReceiveFrom( benchmark::State& state )
    {
        SocketPairFixture fixture;
        if( !fixture.open() )
        {
            state.SkipWithError( "set-up failed" );
            return;
        }
        // The same work a caller without the LAN layer does: frame the payload, send, wait, receive, look at it.
        uint8_t datagram[ 3u + PayloadSize ];
        uint8_t received[ LanMaxDatagramSize ];
        uint64_t checksum = 0u;
        for( auto _ : state )
        {
            for( int i = 0; i < BatchSize; ++i )
            {
                // The 3-byte frame header is 1 followed by the payload size, high byte first. For
                // 1,200 (0x04B0) that gives 4 and 176.
                datagram[ 0 ] = 1u;
                datagram[ 1 ] = uint8_t( PayloadSize >> 8u );
                datagram[ 2 ] = uint8_t( PayloadSize );
                memset( datagram + 3, i, PayloadSize );
                sendToSocket( fixture.sender.handle, fixture.receiverAddress, datagram, sizeof( datagram ) );
            }
            for( int i = 0; i < BatchSize; ++i )
            {
                // This waits up to one second on the receiver's wait set before each read.
                if( waitForAsyncOperationResult( nullptr, &fixture.receiver.waitSet, nullptr, nullptr, WaitLimitNs ) !=
                    ErrorId_Ok )
                {
                    state.SkipWithError( "a datagram was lost" );
                    break;
                }
                NetworkAddress sender;
                const SocketResult result =
                    receiveFromSocket( fixture.receiver.handle, &sender, received, sizeof( received ) );
                // The result value is the number of bytes received. Its last byte is the batch
                // index, and an empty read adds nothing.
                checksum += result.value != 0u ? received[ result.value - 1u ] : 0u;
            }
        }
        benchmark::DoNotOptimize( checksum );
        state.SetItemsProcessed( int64_t( state.iterations() ) * BatchSize );
        fixture.close();
    }

    // Prints the ratio of the two rates after the usual console output.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        // Each run's items_per_second is recorded under its name before the normal console output.
        void ReportRuns( const std::vector< Run >& runs ) override
        {
            for( const Run& run : runs )
            {
                const auto found = run.counters.find( "items_per_second" );
                if( found != run.counters.end() )
                {
                    // A later run with the same name overwrites the earlier rate.
                    rates[ run.benchmark_name() ] = found->second.value;
                }
            }
            ConsoleReporter::ReportRuns( runs );
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            double lan = 0.0;
            double plain = 0.0;
            for( const auto& [ name, rate ] : rates )
            {
                // Testing rfind(prefix, 0) == 0 is a prefix match, so names with suffixes such as
                // "/real_time" still match.
                lan = name.rfind( "lanThreads", 0 ) == 0 ? rate : lan;
                plain = name.rfind( "plainSendToReceiveFrom", 0 ) == 0 ? rate : plain;
            }
            // The ratio is printed only when both benchmarks ran and reported a nonzero rate.
            if( lan > 0.0 && plain > 0.0 )
            {
                printf( "LAN threads / plain sendto+recvfrom datagram rate: %.2f\n", lan / plain );
            }
        }

    private:
        std::map< std::string, double > rates;
    };
}

// Wall-clock time is used because the work happens on the LAN threads, not just the benchmark
// thread.
BENCHMARK( lanThreads )->UseRealTime();
BENCHMARK( plainSendToReceiveFrom )->UseRealTime();

int main( int argc, char** argv )
{
    benchmark::Initialize( &argc, argv );
    RatioReporter reporter;
    // The custom reporter replaces the default one, so the ratio line follows the usual output.
    benchmark::RunSpecifiedBenchmarks( &reporter );
    benchmark::Shutdown();
    return 0;
}
