// One fluid simulation step (the island's most urgent 45 x 256 x 45 column of a 512 x 256 x 512 island, with the
// urgency search over its 144 columns) for a dry column, a column full of standing water and a column draining
// through the island's floor, against the same cellular rules written plainly over one flat row-major grid without
// change tracking (what a program without blob replication would run); and the blob wire form, encode and decode
// per 4 x 32 x 4 blob, against snappy over the same 512 raw bytes (the general fast compressor a user would pick).
// Both sides are checked to give the same cells before they are timed; "ratio ours / peer" below 1 means ours is
// faster.
//
// Release, machine load 24-38, two interleaved runs each, the step before and after it passed the dry stretches of a
// column sixteen cells at a time: dry column 0.091-0.157 -> 0.013-0.019 of the peer (36 us a step after), standing
// water 0.143-0.319 -> 0.133-0.142, draining 0.256-0.420 -> 0.373-0.378 (within what runs differ by here).
//
// A tick of fluid replication with four players (16 blobs of a shore chunk change and each player is sent the 16):
// the island's blob cache, which encodes a blob once while its cells stay the same, against encoding each blob for
// each player as before. Release, machine load 13-20, five repetitions: 24.6 us against 118 us a tick, ratio 0.21.
#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include "vx_fluid/sources/global/fluid_blob.h"
#include "vx_fluid/sources/global/voxel_fluid.h"

#include <benchmark/benchmark.h>
#include <snappy.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    using namespace quor;
    using HeapAllocator = bench::HeapAllocator<>;

    HeapAllocator s_allocator;

    constexpr IslandSize IslandBox = { 512u, 256u, 512u };
    constexpr uint32_t Edge = 45u;
    constexpr uint8_t Ground = 129u;

    enum Scenario
    {
        Scenario_Dry = 0,
        Scenario_Full = 1,
        Scenario_Draining = 2,
    };

    // The first column's cells of the scenario.
    uint8_t scenarioCell( int scenario, uint32_t y )
    {
        switch( scenario )
        {
            case Scenario_Dry:
                return y < 64u ? Ground : 0u;
            case Scenario_Full:
                return y < 64u ? Ground : ( y < 128u ? 127u : 0u );
            default:
                return y < 128u ? 127u : 0u;
        }
    }

    // The same rules over a grid indexed (y x depth + z) x width + x.
    struct PeerGrid
    {
        std::vector< uint8_t > cells = std::vector< uint8_t >( uint64_t( IslandBox.width ) * IslandBox.height * IslandBox.depth, 0u );
        uint8_t& at( uint32_t x, uint32_t y, uint32_t z )
        {
            return cells[ ( uint64_t( y ) * IslandBox.depth + z ) * IslandBox.width + x ];
        }

        void step( uint32_t flow )
        {
            for( uint32_t x = 0u; x < Edge; ++x )
            {
                for( uint32_t z = 0u; z < Edge; ++z )
                {
                    uint8_t& bottom = at( x, 0u, z );
                    if( bottom < 128u && bottom > 0u )
                    {
                        bottom = uint8_t( bottom - std::min< uint32_t >( bottom, flow ) );
                    }
                    for( uint32_t y = 1u; y < IslandBox.height; ++y )
                    {
                        uint8_t& cell = at( x, y, z );
                        if( cell >= 128u || cell == 0u )
                        {
                            continue;
                        }
                        uint32_t level = cell;
                        uint8_t& below = at( x, y - 1u, z );
                        if( below < 128u )
                        {
                            const uint32_t moved = std::min( { 127u - below, level, flow } );
                            level -= moved;
                            cell = uint8_t( level );
                            below = uint8_t( below + moved );
                            if( moved == flow )
                            {
                                continue;
                            }
                        }
                        uint8_t* sides[ 4 ];
                        uint32_t count = 0u;
                        if( x > 0u )
                        {
                            sides[ count++ ] = &at( x - 1u, y, z );
                        }
                        if( x + 1u < IslandBox.width )
                        {
                            sides[ count++ ] = &at( x + 1u, y, z );
                        }
                        if( z > 0u )
                        {
                            sides[ count++ ] = &at( x, y, z - 1u );
                        }
                        if( z + 1u < IslandBox.depth )
                        {
                            sides[ count++ ] = &at( x, y, z + 1u );
                        }
                        for( uint32_t n = 0u; n < count; ++n )
                        {
                            const uint32_t side = *sides[ n ];
                            if( side < 128u && level > side + 1u )
                            {
                                const uint32_t moved = std::min( ( level - side ) / 2u, flow );
                                level -= moved;
                                cell = uint8_t( level );
                                *sides[ n ] = uint8_t( side + moved );
                            }
                        }
                    }
                }
            }
        }
    };

    struct Island
    {
        VoxelFluid* pFluid = nullptr;
        PeerGrid peer;
        FluidPlayerPositions players = {};

        explicit Island( int scenario )
        {
            VoxelFluidCreateResult result = VoxelFluid::create( &s_allocator, IslandBox );
            if( result.error != ErrorId_Ok )
            {
                std::abort();
            }
            pFluid = result.clear.pFluid;
            while( result.clear.step() == ErrorId_TimeOut )
            {
            }
            fill( scenario );
            players.present[ 0 ] = 1u;
            players.position[ 0 ][ 0 ] = 20u;
            players.position[ 0 ][ 1 ] = 130u;
            players.position[ 0 ][ 2 ] = 20u;
        }
        ~Island() { VoxelFluid::destroy( &s_allocator, pFluid ); }

        // The column region and a ring of neighbours around it.
        void fill( int scenario )
        {
            for( uint32_t x = 0u; x <= Edge; ++x )
            {
                for( uint32_t z = 0u; z <= Edge; ++z )
                {
                    for( uint32_t y = 0u; y < IslandBox.height; ++y )
                    {
                        const uint8_t cell = scenarioCell( scenario, y );
                        *pFluid->getCell( x, y, z ) = cell;
                        peer.at( x, y, z ) = cell;
                    }
                }
            }
        }

        // Only the first column is due: the step's search still visits all 144.
        void stepOurs( uint32_t tick )
        {
            for( uint64_t column = 1u; column < pFluid->columnCount; ++column )
            {
                pFluid->pColumns[ column ].lastStepTick = tick;
            }
            pFluid->pColumns[ 0 ].lastStepTick = tick - 4u;
            pFluid->simulateStep( players, tick );
        }

        bool same()
        {
            for( uint32_t x = 0u; x <= Edge; ++x )
            {
                for( uint32_t z = 0u; z <= Edge; ++z )
                {
                    for( uint32_t y = 0u; y < IslandBox.height; ++y )
                    {
                        if( *pFluid->getCell( x, y, z ) != peer.at( x, y, z ) )
                        {
                            return false;
                        }
                    }
                }
            }
            return true;
        }
    };

    void checkSameStep( Island& island )
    {
        island.stepOurs( 1000u );
        island.peer.step( VoxelFluid::computeFlowLimit( 4u ) );
        if( !island.same() )
        {
            std::fprintf( stderr, "the simulation steps differ\n" );
            std::abort();
        }
    }

    void simulateStep( benchmark::State& state )
    {
        const int scenario = int( state.range( 0 ) );
        Island island( scenario );
        checkSameStep( island );
        island.fill( scenario );
        uint32_t tick = 2000u;
        for( auto _ : state )
        {
            if( scenario == Scenario_Draining )
            {
                state.PauseTiming();
                island.fill( scenario );
                state.ResumeTiming();
            }
            tick += 4u;
            island.stepOurs( tick );
            benchmark::DoNotOptimize( island.pFluid->pCells[ 0 ] );
        }
    }

    void simulateStepPeer( benchmark::State& state )
    {
        const int scenario = int( state.range( 0 ) );
        Island island( scenario );
        checkSameStep( island );
        island.fill( scenario );
        for( auto _ : state )
        {
            if( scenario == Scenario_Draining )
            {
                state.PauseTiming();
                island.fill( scenario );
                state.ResumeTiming();
            }
            island.peer.step( 17u );
            benchmark::DoNotOptimize( island.peer.cells[ 0 ] );
        }
    }

    // A shore: ground of varying height, water up to layer 20 with a partial surface, air above.
    struct BlobChunk
    {
        VoxelFluid* pFluid = nullptr;
        std::vector< std::vector< uint8_t > > encoded;
        std::vector< std::string > compressed;
        std::vector< std::vector< uint8_t > > raw;

        BlobChunk()
        {
            VoxelFluidCreateResult result = VoxelFluid::create( &s_allocator, IslandSize{ 32u, 32u, 32u } );
            if( result.error != ErrorId_Ok )
            {
                std::abort();
            }
            pFluid = result.clear.pFluid;
            for( uint32_t x = 0u; x < 32u; ++x )
            {
                for( uint32_t z = 0u; z < 32u; ++z )
                {
                    const uint32_t ground = 4u + ( x * 7u + z * 3u ) % 24u;
                    for( uint32_t y = 0u; y < 32u; ++y )
                    {
                        uint8_t cell = 0u;
                        if( y < ground )
                        {
                            cell = uint8_t( 128u + ( y + x ) % 4u / 3u );
                        }
                        else if( y < 20u )
                        {
                            cell = 127u;
                        }
                        else if( y == 20u )
                        {
                            cell = uint8_t( 30u + ( x + z ) % 60u );
                        }
                        *pFluid->getCell( x, y, z ) = cell;
                    }
                }
            }
            uint8_t buffer[ 512 ];
            for( uint32_t blob = 0u; blob < 64u; ++blob )
            {
                FluidBlobBuffer out = { buffer, 0u, sizeof( buffer ) };
                pFluid->encodeBlob( &out, 0u, blob );
                encoded.emplace_back( buffer, buffer + out.size );
                const VoxelCoordinates origin = getFluidBlobOrigin( pFluid, 0u, blob );
                std::vector< uint8_t > cells;
                for( uint32_t dx = 0u; dx < 4u; ++dx )
                {
                    for( uint32_t dz = 0u; dz < 4u; ++dz )
                    {
                        const uint8_t* pColumn = pFluid->getCell( origin.x + dx, origin.y, origin.z + dz );
                        cells.insert( cells.end(), pColumn, pColumn + 32 );
                    }
                }
                raw.push_back( cells );
                std::string packed;
                snappy::Compress( reinterpret_cast< const char* >( cells.data() ), cells.size(), &packed );
                compressed.push_back( packed );
                // Both forms give the cells back.
                uint8_t decoded[ 512 ];
                std::string unpacked;
                if( !decodeFluidBlobCells( decoded, encoded.back().data(), encoded.back().size() ) ||
                    memcmp( decoded, cells.data(), 512u ) != 0 ||
                    !snappy::Uncompress( packed.data(), packed.size(), &unpacked ) ||
                    memcmp( unpacked.data(), cells.data(), 512u ) != 0 )
                {
                    std::fprintf( stderr, "blob %u does not round-trip\n", blob );
                    std::abort();
                }
            }
            uint64_t ours = 0u;
            uint64_t theirs = 0u;
            for( uint32_t blob = 0u; blob < 64u; ++blob )
            {
                ours += encoded[ blob ].size();
                theirs += compressed[ blob ].size();
            }
            std::printf( "shore chunk: 32,768 cells -> blob codes %llu bytes, snappy %llu bytes\n",
                         static_cast< unsigned long long >( ours ), static_cast< unsigned long long >( theirs ) );
        }
        ~BlobChunk() { VoxelFluid::destroy( &s_allocator, pFluid ); }
    };

    BlobChunk& getBlobChunk()
    {
        static BlobChunk s_chunk;
        return s_chunk;
    }

    void blobEncode( benchmark::State& state )
    {
        BlobChunk& chunk = getBlobChunk();
        uint8_t buffer[ 512 ];
        for( auto _ : state )
        {
            for( uint32_t blob = 0u; blob < 64u; ++blob )
            {
                FluidBlobBuffer out = { buffer, 0u, sizeof( buffer ) };
                chunk.pFluid->encodeBlob( &out, 0u, blob );
                benchmark::DoNotOptimize( out.size );
                benchmark::ClobberMemory();
            }
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * 32768 );
    }

    void blobEncodePeer( benchmark::State& state )
    {
        BlobChunk& chunk = getBlobChunk();
        char buffer[ 1024 ];
        for( auto _ : state )
        {
            for( uint32_t blob = 0u; blob < 64u; ++blob )
            {
                size_t length = 0u;
                snappy::RawCompress( reinterpret_cast< const char* >( chunk.raw[ blob ].data() ), 512u, buffer,
                                     &length );
                benchmark::DoNotOptimize( length );
                benchmark::ClobberMemory();
            }
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * 32768 );
    }

    void blobDecode( benchmark::State& state )
    {
        BlobChunk& chunk = getBlobChunk();
        for( auto _ : state )
        {
            for( uint32_t blob = 0u; blob < 64u; ++blob )
            {
                const std::vector< uint8_t >& bytes = chunk.encoded[ blob ];
                benchmark::DoNotOptimize( chunk.pFluid->decodeBlob( 0u, blob, bytes.data(), bytes.size() ) );
                benchmark::ClobberMemory();
            }
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * 32768 );
    }

    void blobDecodePeer( benchmark::State& state )
    {
        BlobChunk& chunk = getBlobChunk();
        char cells[ 512 ];
        for( auto _ : state )
        {
            for( uint32_t blob = 0u; blob < 64u; ++blob )
            {
                const std::string& packed = chunk.compressed[ blob ];
                benchmark::DoNotOptimize( snappy::RawUncompress( packed.data(), packed.size(), cells ) );
                benchmark::ClobberMemory();
            }
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * 32768 );
    }

    // A tick of fluid replication with four players: 16 blobs of the shore chunk flow (a level cell of each moves)
    // and each player is sent the 16; ours through the island's blob cache, the peer encoding each blob for each
    // player. Both give the same bytes (checked).
    constexpr uint32_t FlowingBlobs = 16u;
    constexpr uint32_t Players = 4u;

    void flowTick( BlobChunk& chunk, uint32_t tick )
    {
        for( uint32_t index = 0u; index < FlowingBlobs; ++index )
        {
            const uint32_t blob = index * 4u;
            const VoxelCoordinates origin = getFluidBlobOrigin( chunk.pFluid, 0u, blob );
            uint8_t* pCell = chunk.pFluid->getCell( origin.x + tick % 4u, 20u, origin.z + index % 4u );
            *pCell = isFluidCapable( *pCell ) ? uint8_t( 1u + ( *pCell + tick ) % 126u ) : *pCell;
        }
    }

    // A check of what was sent: every byte when comparing the sides, else the sizes and end bytes (so that neither
    // side's encoding can be left out) without a walk that would cost more than the encoding.
    template< bool EveryByte, typename Encode >
    uint64_t sendBlobs( Encode encode )
    {
        uint8_t buffer[ 512 ];
        uint64_t check = 0u;
        for( uint32_t index = 0u; index < FlowingBlobs; ++index )
        {
            for( uint32_t player = 0u; player < Players; ++player )
            {
                FluidBlobBuffer out = { buffer, 0u, sizeof( buffer ) };
                encode( &out, index * 4u );
                const uint64_t count = EveryByte ? out.size : std::min< uint64_t >( out.size, 1u );
                for( uint64_t byte = 0u; byte < count; ++byte )
                {
                    check = check * 31u + buffer[ byte ];
                }
                check = check * 31u + out.size + ( out.size != 0u ? buffer[ out.size - 1u ] : 0u );
            }
        }
        return check;
    }

    template< typename Encode >
    uint64_t sendTick( BlobChunk& chunk, uint32_t tick, Encode encode )
    {
        flowTick( chunk, tick );
        return sendBlobs< false >( encode );
    }

    void blobsForFourPlayers( benchmark::State& state )
    {
        BlobChunk& chunk = getBlobChunk();
        FluidBlobEncodeCache* pCache = FluidBlobEncodeCache::create( &s_allocator );
        if( pCache == nullptr )
        {
            state.SkipWithError( "no memory for the cache" );
            return;
        }
        auto cached = [ & ]( FluidBlobBuffer* pOut, uint32_t blob ) { pCache->encode( chunk.pFluid, pOut, 0u, blob ); };
        auto plain = [ & ]( FluidBlobBuffer* pOut, uint32_t blob ) { chunk.pFluid->encodeBlob( pOut, 0u, blob ); };
        // The same ticks through both: the same bytes.
        for( uint32_t tick = 0u; tick < 8u; ++tick )
        {
            flowTick( chunk, tick );
            const uint64_t theirs = sendBlobs< true >( plain );
            if( sendBlobs< true >( cached ) != theirs )
            {
                state.SkipWithError( "the cache gave other bytes" );
                FluidBlobEncodeCache::destroy( pCache );
                return;
            }
        }
        uint32_t tick = 0u;
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( sendTick( chunk, tick++, cached ) );
        }
        FluidBlobEncodeCache::destroy( pCache );
        state.SetItemsProcessed( int64_t( state.iterations() ) * FlowingBlobs * Players );
    }

    void blobsForFourPlayersPeer( benchmark::State& state )
    {
        BlobChunk& chunk = getBlobChunk();
        auto plain = [ & ]( FluidBlobBuffer* pOut, uint32_t blob ) { chunk.pFluid->encodeBlob( pOut, 0u, blob ); };
        uint32_t tick = 0u;
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( sendTick( chunk, tick++, plain ) );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * FlowingBlobs * Players );
    }
}  // namespace

BENCHMARK( simulateStep )->DenseRange( 0, 2 )->Unit( benchmark::kMicrosecond );
BENCHMARK( simulateStepPeer )->DenseRange( 0, 2 )->Unit( benchmark::kMicrosecond );
BENCHMARK( blobEncode );
BENCHMARK( blobEncodePeer );
BENCHMARK( blobDecode );
BENCHMARK( blobDecodePeer );
BENCHMARK( blobsForFourPlayers );
BENCHMARK( blobsForFourPlayersPeer );
QUOR_BENCH_RATIO( "simulateStep/0", "simulateStepPeer/0" );
QUOR_BENCH_RATIO( "simulateStep/1", "simulateStepPeer/1" );
QUOR_BENCH_RATIO( "simulateStep/2", "simulateStepPeer/2" );
QUOR_BENCH_RATIO( "blobEncode", "blobEncodePeer" );
QUOR_BENCH_RATIO( "blobDecode", "blobDecodePeer" );
QUOR_BENCH_RATIO( "blobsForFourPlayers", "blobsForFourPlayersPeer" );

QUOR_BENCH_MAIN();
