// Island generation time and peak memory for the Normal (256 x 256 x 256) and XXLarge (1024 x 256 x 1024) size
// classes with terrain parameters like the project's meadow theme, one run each. Paired with what a user would
// write first for the same volume: a dense voxel array filled column by column up to a 2-D noise height (the same
// seeded noise and surface parameters), with no sub-islands, caves, water or chunks. The peer's output is checked
// against a count made independently before it is timed. It is a cost reference, not the same island, so the two
// are reported side by side without a ratio.
#include "bench_ratio.h"
#include "base/sources/global/memory_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_header.h"
#include "worldgeneration/sources/global/island_generator.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    using namespace quor;

    // Counts the bytes in use and their peak.
    class PeakAllocator final : public MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            // Alignments below 16 are raised to 16, so the header in front of each block can hold
            // a uint64_t and free can always find it 16 bytes before the pointer it was given. For
            // example, size 100 and alignment 8 give blockAlignment 16 and rounded 112 + 16 = 128,
            // and the caller gets pBlock + 16.
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            // std::aligned_alloc needs a size that is a multiple of the alignment. Both terms here
            // are multiples of blockAlignment, and the extra unit is the size header.
            const uint64_t rounded = ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment + blockAlignment;
            uint8_t* pBlock = static_cast< uint8_t* >( std::aligned_alloc( blockAlignment, rounded ) );
            if( pBlock == nullptr )
            {
                return nullptr;
            }
            *reinterpret_cast< uint64_t* >( pBlock ) = rounded;
            // inUse counts the rounded size, header included, so peak measures what was asked of
            // aligned_alloc rather than what callers requested.
            inUse += rounded;
            peak = std::max( peak, inUse );
            return pBlock + blockAlignment;
        }
        // A null pointer is ignored. Otherwise the size stored in the header is read back and
        // subtracted, so inUse returns to its earlier value after matching allocate and free
        // calls.
        void free( void* pMemory, uint32_t ) override
        {
            if( pMemory == nullptr )
            {
                return;
            }
            // Every block is at least 16-aligned with its size 16 bytes before (alignments above 16 are not used here).
            uint8_t* pBlock = static_cast< uint8_t* >( pMemory ) - 16u;
            inUse -= *reinterpret_cast< uint64_t* >( pBlock );
            std::free( pBlock );
        }
        // inUse is the current total and peak is its highest value since construction. Neither is
        // ever reset, so each Generation needs its own allocator.
        uint64_t inUse = 0u;
        uint64_t peak = 0u;
    };

    // Builds one parameter set. Every field not set here keeps its value-initialised default from
    // the {} above, and Generation copies the set twice, once for the main island and once for the
    // debris islands.
    IslandGenerationParameters makeMeadowParameters()
    {
        IslandGenerationParameters p{};
        p.generateIslandBase = true;
        p.baseLevel = 48.0f;
        p.baseFrequency = 2.0f;
        p.baseAmplitude = 6.0f;
        p.endOfWorldFrequency = 3.0f;
        p.endOfWorldAmplitude = 10.0f;
        p.endOfWorldExponent = 2.0f;
        p.generatePlateaus = true;
        p.plateauFlatness = 0.7f;
        p.plateauLevels = 6;
        p.plateauLevelVariation = 20;
        p.generateMountains = true;
        p.mountainFrequency = 1.5f;
        p.mountainAmplitude = 16.0f;
        p.mountainSteepness = 6.0f;
        p.mountainCutoff = 0.9f;
        p.generateCaves = true;
        p.caveFrequency = 6.0f;
        p.caveAmplitude = 1.2f;
        p.sealFalltrapCaves = true;
        p.islandWallDecay = 1.0f;
        p.generateRain = true;
        p.rainFillHeight = 18.0f;
        return p;
    }

    // Owns everything one generateIslandWorld call reads. Members are built in declaration order,
    // so the holders point at main and debris after those exist, and entities wraps buffer's
    // storage. allocator is the first member, so it outlives all the others.
    struct Generation
    {
        PeakAllocator allocator;
        ChunkHandler chunks;
        VoxelFluid* pFluid = nullptr;
        IslandGenerationParameters main = makeMeadowParameters();
        IslandGenerationParameters debris = makeMeadowParameters();
        IslandGenerationParametersGenericResource mainHolder{ &main };
        IslandGenerationParametersGenericResource debrisHolder{ &debris };
        IslandGenerationParametersEntry large[ 2 ] = {};
        IslandGenerationParametersEntry debrisEntries[ 1 ] = {};
        IslandGenerationConfig config{};
        std::vector< GeneratedEntity > buffer = std::vector< GeneratedEntity >( GeneratedEntityCapacity );
        // The list starts empty with capacity GeneratedEntityCapacity over buffer's data, so
        // buffer must not be resized while entities is in use.
        GeneratedEntityList entities{ buffer.data(), 0u, GeneratedEntityCapacity };
        std::unique_ptr< IslandHeaderData > pHeader = std::make_unique< IslandHeaderData >();
        uint8_t flags[ 256 ] = {};
        IslandGenerationInput input{};
        // Bytes in use after the chunks and fluid are created and before generation runs; reported
        // as chunksAndFluidMiB.
        uint64_t fixedBytes = 0u;

        Generation( uint32_t width, uint32_t height, uint32_t depth )
        {
            // The debris islands keep the meadow base and end-of-world terms but sit at a lower
            // base level, with plateaus, mountains, caves and rain switched off.
            debris.baseLevel = 12.0f;
            debris.generatePlateaus = false;
            debris.generateMountains = false;
            debris.generateCaves = false;
            debris.generateRain = false;
            large[ 0 ] = { true, { &mainHolder } };
            large[ 1 ] = { false, { &mainHolder } };
            debrisEntries[ 0 ] = { false, { &debrisHolder } };
            config.templateId = IslandTemplateId_Homeland;
            config.generationParametersSmallWorld = { false, { &mainHolder } };
            config.generationParametersLargeWorld = { large, 2u };
            config.generationParametersDebris = { debrisEntries, 1u };
            // Set before create so the chunk storage draws on the counting allocator.
            chunks.pAllocator = &allocator;
            if( !chunks.create( IslandSize{ width, height, depth } ) )
            {
                std::abort();
            }
            VoxelFluidCreateResult fluid = VoxelFluid::create( &allocator, IslandSize{ width, height, depth } );
            if( fluid.error != ErrorId_Ok )
            {
                std::abort();
            }
            // step returns ErrorId_TimeOut while clearing is unfinished, so the fluid is fully
            // cleared before fixedBytes is read and generation starts.
            while( fluid.clear.step() == ErrorId_TimeOut )
            {
            }
            pFluid = fluid.clear.pFluid;
            fixedBytes = allocator.inUse;
            // Every block type id except 0 gets flag value 1; id 0 keeps 0.
            for( uint32_t t = 1u; t < 256u; ++t )
            {
                flags[ t ] = 1u;
            }
            input.pAllocator = &allocator;
            input.pChunks = &chunks;
            input.pFluid = pFluid;
            input.pBlockTypeFlags = flags;
            input.pHeader = pHeader.get();
            input.pEntities = &entities;
            input.pConfig = &config;
            input.node.templateId = IslandTemplateId_Homeland;
            input.node.disableFallbackLandingPadPlacement = 1u;
            input.node.disableFallbackPortalPlacement = 1u;
            input.subIslandConfig = SubIslandConfig{ 4u, 0.8f, 15.0f, 2.0f, 15.0f };
            input.width = width;
            input.height = height;
            input.depth = depth;
            input.seed = 20261213u;
        }
        // Runs before the members are destroyed, while allocator is still alive, so the fluid and
        // chunks hand their memory back to it.
        ~Generation()
        {
            VoxelFluid::destroy( &allocator, pFluid );
            chunks.destroy();
        }
    };

    // Counts nonzero voxel bytes in every chunk record. Chunks that were never created count as
    // nothing.
    uint64_t countSolid( const ChunkHandler& chunks )
    {
        uint64_t total = 0u;
        for( uint64_t r = 0u; r < chunks.recordCount; ++r )
        {
            for( uint8_t voxel : chunks.pRecords[ r ].voxels )
            {
                total += voxel != 0u ? 1u : 0u;
            }
        }
        return total;
    }

    void generateOurs( benchmark::State& state )
    {
        const uint32_t width = uint32_t( state.range( 0 ) );
        const uint32_t depth = uint32_t( state.range( 1 ) );
        uint64_t solid = 0u;
        uint64_t peak = 0u;
        uint64_t fixed = 0u;
        for( auto _ : state )
        {
            // Construction and the solid count stay outside the timing, so only
            // generateIslandWorld is measured. With Iterations(1) the loop body runs once.
            state.PauseTiming();
            Generation generation( width, 256u, depth );
            state.ResumeTiming();
            generateIslandWorld( generation.input );
            state.PauseTiming();
            solid = countSolid( generation.chunks );
            peak = generation.allocator.peak;
            fixed = generation.fixedBytes;
            benchmark::DoNotOptimize( solid );
            state.ResumeTiming();
        }
        // On Linux ru_maxrss is in kilobytes and is the peak for the whole process, so it includes
        // whatever benchmarks ran earlier in this process.
        rusage usage{};
        getrusage( RUSAGE_SELF, &usage );
        state.counters[ "solidVoxels" ] = double( solid );
        state.counters[ "peakMiB" ] = double( peak ) / ( 1024.0 * 1024.0 );
        state.counters[ "chunksAndFluidMiB" ] = double( fixed ) / ( 1024.0 * 1024.0 );
        state.counters[ "processMaxRssMiB" ] = double( usage.ru_maxrss ) / 1024.0;
    }

    // The dense column fill: surface height from the same kind of seeded noise, one byte per voxel.
    uint64_t fillDense( std::vector< uint8_t >* pVoxels, const Noise& noise, uint32_t width, uint32_t height,
                        uint32_t depth )
    {
        const IslandGenerationParameters p = makeMeadowParameters();
        // The noise coordinate advances by baseFrequency / 128 per voxel: with 2.0, x = 64 samples
        // at 1.0.
        const float f = p.baseFrequency / 128.0f;
        uint64_t filled = 0u;
        for( uint32_t x = 0u; x < width; ++x )
        {
            for( uint32_t z = 0u; z < depth; ++z )
            {
                const float h = p.baseLevel + noise.sample2d( float( x ) * f, float( z ) * f ) * p.baseAmplitude;
                // The height is 48 + sample × 6, clamped to [0, height] and truncated. A sample of
                // 0.5 gives 51, so y 0 to 50 are filled. Because top never exceeds height, writes
                // stay inside the column.
                const uint32_t top = uint32_t( std::clamp( h, 0.0f, float( height ) ) );
                // Voxels are laid out x-major, then z, with y contiguous: column (x, z) starts at
                // (x × depth + z) × height.
                uint8_t* pColumn = pVoxels->data() + ( uint64_t( x ) * depth + z ) * height;
                for( uint32_t y = 0u; y < top; ++y )
                {
                    pColumn[ y ] = 1u;
                }
                // filled is the sum of column tops, computed without reading the array, which is
                // what lets the check before timing compare it against a count of the bytes.
                filled += top;
            }
        }
        return filled;
    }

    void generateDenseFill( benchmark::State& state )
    {
        const uint32_t width = uint32_t( state.range( 0 ) );
        const uint32_t depth = uint32_t( state.range( 1 ) );
        const uint32_t height = 256u;
        MersenneTwister random{};
        // The generator and noise are seeded and built once, outside the timing, and the same
        // noise serves both the check and every timed run.
        random.initDefault();
        random.seed( 20261213u );
        Noise noise{};
        Noise::create( &noise, &random );
        {
            // Checked once before timing: the fill writes exactly the columns' heights.
            std::vector< uint8_t > voxels( uint64_t( width ) * height * depth, 0u );
            const uint64_t filled = fillDense( &voxels, noise, width, height, depth );
            uint64_t counted = 0u;
            for( uint8_t voxel : voxels )
            {
                counted += voxel;
            }
            if( counted != filled )
            {
                std::abort();
            }
        }
        uint64_t filled = 0u;
        for( auto _ : state )
        {
            // A fresh zeroed vector each iteration, so allocation and zeroing are part of the
            // measured cost, as they would be for a user filling a new array.
            std::vector< uint8_t > voxels( uint64_t( width ) * height * depth, 0u );
            filled = fillDense( &voxels, noise, width, height, depth );
            benchmark::DoNotOptimize( voxels.data() );
            benchmark::ClobberMemory();
        }
        state.counters[ "solidVoxels" ] = double( filled );
        // One byte per voxel: 256 × 256 × 256 is 16 MiB and 1024 × 256 × 1024 is 256 MiB.
        state.counters[ "denseMiB" ] = double( uint64_t( width ) * height * depth ) / ( 1024.0 * 1024.0 );
    }
}  // namespace

// The two arguments are width and depth; the height is fixed at 256 inside the benchmark.
BENCHMARK( generateOurs )
    ->Args( { 256, 256 } )
    ->Args( { 1024, 1024 } )
    ->Iterations( 1 )
    ->Unit( benchmark::kMillisecond );
BENCHMARK( generateDenseFill )
    ->Args( { 256, 256 } )
    ->Args( { 1024, 1024 } )
    ->Iterations( 1 )
    ->Unit( benchmark::kMillisecond );

QUOR_BENCH_MAIN();
