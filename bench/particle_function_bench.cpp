// The particle function interpreter on a typical per-particle program (the sample particle's update: integrate the
// position by the velocity, gravity on the velocity, spin and life by the time step; 7 instructions) over chunks of
// 96 particles stored structure-of-arrays, against the same update written as plain C++ over the same arrays (the
// floor). Both run over the same bytes; the set-up checks that both give the same particles. Reports particles per
// second; goal: the interpreter within 3x of the floor.

#include "particle/sources/global/particle_function.h"
#include "particle/sources/global/particle_function_validation.h"
#include "particle_testsupport/sources/global/particle_test_image.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint64_t ChunkCapacity = 96u;  // 796 floats / 8 columns, down to a multiple of 4
        // 64 chunks of 96 give 6144 particles per iteration.
        constexpr uint64_t ChunkCount = 64u;
        // Eight float columns per particle, the layout updateChunkByHand reads.
        constexpr uint32_t StateSize = 8u;
        constexpr float TimeStep = 1.0f / 60.0f;
        // Index 1 is the gravity the hand update reads: 9.81 × 1/60 ≈ 0.1635 comes off velocity y
        // each step; index 0 is not read by the hand update.
        constexpr float Uniforms[ 2 ] = { 1.0f, 9.81f };

        struct Chunks
        {
            // All chunks in one vector: 64 × 96 × 8 = 49152 floats, each chunk a block of 768
            // floats holding eight consecutive columns of 96.
            std::vector< float > state = std::vector< float >( ChunkCount * ChunkCapacity * StateSize );

            Chunks()
            {
                for( size_t index = 0u; index < state.size(); ++index )
                {
                    // A deterministic pattern from 0.00 to 0.96 that repeats every 97 floats, so
                    // both sides of the check start from identical bytes.
                    state[ index ] = float( index % 97u ) * 0.01f;
                }
            }
            // For example, chunk 2 starts at float 2 × 96 × 8 = 1536.
            float* chunk( uint64_t index ) { return state.data() + index * ChunkCapacity * StateSize; }
        };

        class Interpreter
        {
          public:
            // m_image is declared before m_pDefinition, and members initialise in declaration
            // order, so m_image.pRoot already exists when m_pDefinition reads it.
            Interpreter()
                : m_image( test::makeSampleParticleDefinition().materialize() ),
                  m_pDefinition( static_cast< const ParticleDefinition* >( m_image.pRoot ) )
            {
                const ParticleFunction& update = m_pDefinition->functions[ ParticleFunctionSlot_ParticleUpdate ];
                m_pStream = getParticleCommandBytes( update );
                // One 96-float column for each temporary the update needs.
                m_temporaries.resize( update.maxTemporaryCount * ChunkCapacity );
            }

            void updateChunk( float* pState )
            {
                uint8_t* pBegin = reinterpret_cast< uint8_t* >( pState );
                uint8_t* pTemporaries = reinterpret_cast< uint8_t* >( m_temporaries.data() );
                // The chunk spans 96 × 8 × 4 = 3072 bytes, and 4 × ChunkCapacity = 384 bytes
                // equals the distance between columns in the layout updateChunkByHand uses.
                const ParticleOperandSpace chunk = { pBegin, pBegin + ChunkCapacity * StateSize * 4u, 4u * ChunkCapacity, 4u };
                const ParticleOperandSpace temporary = { pTemporaries, pTemporaries + m_temporaries.size() * 4u,
                                                         4u * ChunkCapacity, 4u };
                // The state and the temporaries serve as both output and input spaces, so the
                // program updates the chunk in place.
                const ParticleOperandSpace outputs[ ParticleOutputSpace_Count ] = { chunk, temporary };
                ParticleOperandSpace inputs[ ParticleInputSpace_Count ] = {};
                inputs[ ParticleInputSpace_ParticleState ] = chunk;
                inputs[ ParticleInputSpace_Temporary ] = temporary;
                inputs[ ParticleInputSpace_Uniform ] = { reinterpret_cast< uint8_t* >( const_cast< float* >( Uniforms ) ),
                                                         nullptr, 4u, 0u };
                inputs[ ParticleInputSpace_Argument ] = {
                    reinterpret_cast< uint8_t* >( const_cast< float* >( &TimeStep ) ), nullptr, 4u, 0u };
                // All 96 slots are processed, because every chunk is full.
                executeParticleFunction( &m_worker, outputs, inputs, ChunkCapacity, m_pStream, m_environment );
            }

          private:
            test::ParticleImage::Materialized m_image;
            const ParticleDefinition* m_pDefinition;
            const uint8_t* m_pStream = nullptr;
            std::vector< float > m_temporaries;
            uint32_t m_ids = 0u;
            ParticleWorkerContext m_worker = { nullptr, 0u, 64u, 0u, 0u, MwcRandom{ 1u, 2u }, &m_ids };
            ParticleFunctionEnvironment m_environment = {};
        };

        // The same update by hand: columns 0-2 position, 3-5 velocity, 6 spin, 7 life.
        void updateChunkByHand( float* pState )
        {
            float* pColumns[ StateSize ];
            for( uint32_t column = 0u; column < StateSize; ++column )
            {
                // Column c starts c × 96 floats into the chunk, so column 3, velocity x, starts at
                // float 288.
                pColumns[ column ] = pState + column * ChunkCapacity;
            }
            const float fall = Uniforms[ 1 ] * TimeStep;
            for( uint64_t particle = 0u; particle < ChunkCapacity; ++particle )
            {
                pColumns[ 0 ][ particle ] += pColumns[ 3 ][ particle ] * TimeStep;
                pColumns[ 1 ][ particle ] += pColumns[ 4 ][ particle ] * TimeStep;
                pColumns[ 2 ][ particle ] += pColumns[ 5 ][ particle ] * TimeStep;
                pColumns[ 4 ][ particle ] -= fall;
                pColumns[ 6 ][ particle ] += TimeStep;
                pColumns[ 7 ][ particle ] -= TimeStep;
            }
        }

        // Both walks give the same particles, or the pair measures nothing.
        bool checkSameResults()
        {
            Chunks interpreted;
            Chunks byHand;
            Interpreter interpreter;
            // Three steps let differences build up before the comparison; the 1e-5 tolerance
            // allows for float rounding differences between the two.
            for( uint32_t step = 0u; step < 3u; ++step )
            {
                for( uint64_t chunk = 0u; chunk < ChunkCount; ++chunk )
                {
                    interpreter.updateChunk( interpreted.chunk( chunk ) );
                    updateChunkByHand( byHand.chunk( chunk ) );
                }
            }
            for( size_t index = 0u; index < interpreted.state.size(); ++index )
            {
                if( std::abs( interpreted.state[ index ] - byHand.state[ index ] ) > 1e-5f )
                {
                    std::fprintf( stderr, "particle update differs at %zu\n", index );
                    return false;
                }
            }
            return true;
        }

        void particleUpdateInterpreter( benchmark::State& state )
        {
            // The check runs each time this benchmark is set up, before timing starts; on
            // disagreement the benchmark reports the error instead of a time.
            if( !checkSameResults() )
            {
                state.SkipWithError( "the interpreter and the plain update disagree" );
                return;
            }
            // Fresh chunks, since the check's chunks are gone, so the timed state starts from the
            // same pattern as the plain benchmark.
            Chunks chunks;
            Interpreter interpreter;
            for( auto _ : state )
            {
                for( uint64_t chunk = 0u; chunk < ChunkCount; ++chunk )
                {
                    interpreter.updateChunk( chunks.chunk( chunk ) );
                }
                benchmark::DoNotOptimize( chunks.state.data() );
                // ClobberMemory makes each iteration's stores happen, so updates cannot be merged
                // across iterations.
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( ChunkCount * ChunkCapacity ) );
        }

        void particleUpdatePlain( benchmark::State& state )
        {
            Chunks chunks;
            for( auto _ : state )
            {
                for( uint64_t chunk = 0u; chunk < ChunkCount; ++chunk )
                {
                    updateChunkByHand( chunks.chunk( chunk ) );
                }
                benchmark::DoNotOptimize( chunks.state.data() );
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( ChunkCount * ChunkCapacity ) );
        }
    }  // namespace
}  // namespace quor

BENCHMARK( quor::particleUpdateInterpreter )->Name( "particle_update/interpreter" );
BENCHMARK( quor::particleUpdatePlain )->Name( "particle_update/plain" );
QUOR_BENCH_RATIO( "particle_update/interpreter", "particle_update/plain" );

QUOR_BENCH_MAIN()
