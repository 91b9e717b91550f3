/*
 * Tests how the particle runtime turns live particles into render data. It covers the depth sort
 * that orders a chunk list's particles along a view vector, the render items and custom render
 * records built from the render function's per-particle output, and the collection of sequence
 * events. The depth sort is checked against a separate stable sort of ten-bit keys. The system
 * tests build an effect with renderPositions, spawn it, advance frames through the fixture, then
 * read the caller-owned lists that the collect functions fill up to their capacity. The render
 * tests reset a list's count to 0 before each reuse.
 */
#include "particle_system_test_support.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace quor
{
    namespace
    {
        using test::in;
        using test::ParticleProgram;
        using test::ParticleSystemTest;
        using test::TestEffect;

        // The keys as the sort defines them, computed here on their own.
        std::vector< uint16_t > referenceKeys( const std::vector< float >& depths )
        {
            // Start outside any plausible depth so that the first depth sets both bounds. With no
            // depths the bounds stay crossed and the range falls back to 1.
            float minimum = 1e37f;
            float maximum = -1e37f;
            for( const float depth : depths )
            {
                minimum = std::min( minimum, depth );
                maximum = std::max( maximum, depth );
            }
            // Equal depths give a zero span. Using 1 then maps every depth to key 0 instead of
            // dividing by zero.
            const float range = maximum > minimum ? maximum - minimum : 1.0f;
            std::vector< uint16_t > keys;
            for( const float depth : depths )
            {
                // Depths map linearly onto 0..1023 and are truncated. For depths -5, -1, -3 the
                // range is 4, so the keys are 0, 1023 and int(511.5) = 511. The clamp keeps
                // rounding error inside the ten-bit range.
                const float scaled = std::clamp( ( depth - minimum ) * ( 1023.0f / range ), 0.0f, 1023.0f );
                keys.push_back( uint16_t( scaled ) );
            }
            return keys;
        }

        // Chunks of a list with 8 columns (96 per chunk), positions given; linked like a particle list.
        struct ChunkRun
        {
            // The list points into this vector, so a ChunkRun must be neither copied nor have its
            // vector resized after construction.
            std::vector< ParticleChunk > chunks;
            ParticleList list = {};

            // Writes the positions into state columns 0..2 of chunks holding 96 particles each. It
            // then chains the chunks both ways and records how many particles the last one holds.
            explicit ChunkRun( const std::vector< std::array< float, 3 > >& positions )
            {
                list.columnCount = 8u;
                list.capacity = 96u;
                // Rounds up: 97 positions need two chunks.
                chunks.resize( ( positions.size() + 95u ) / 96u );
                for( size_t index = 0u; index < positions.size(); ++index )
                {
                    ParticleChunk& chunk = chunks[ index / 96u ];
                    for( uint32_t axis = 0u; axis < 3u; ++axis )
                    {
                        // Each chunk stores a column's 96 values one after another. For example,
                        // particle 100's y lands in chunk 1 at 1 * 96 + 4.
                        chunk.state[ axis * 96u + index % 96u ] = positions[ index ][ axis ];
                    }
                }
                for( size_t index = 0u; index < chunks.size(); ++index )
                {
                    chunks[ index ].pPrevious = index == 0u ? nullptr : &chunks[ index - 1u ];
                    chunks[ index ].pNext = index + 1u == chunks.size() ? nullptr : &chunks[ index + 1u ];
                }
                list.pFirstChunk = &chunks.front();
                list.pLastChunk = &chunks.back();
                // Only the last chunk may be partial. 97 positions give 97 - 96 = 1 here, while 96
                // positions give a full last chunk of 96.
                list.lastChunkCount = uint16_t( positions.size() - ( chunks.size() - 1u ) * 96u );
            }
        };

        TEST( ParticleDepthSort, PutsTheFarthestAlongTheViewFirst )
        {
            // Three particles on the x axis. With depth taken as the negated dot product (as in
            // the next test), the keys are 0 for x = 5, 511 for x = 3 and 1023 for x = 1.
            const ChunkRun run( { { 5.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 3.0f, 0.0f, 0.0f } } );
            const float view[ 4 ] = { 1.0f, 0.0f, 0.0f, 0.0f };
            // Eight bytes per particle plus four: the size the next test calls the standard
            // scratch.
            std::vector< uint8_t > scratch( 8u * 3u + 4u );
            const uint16_t* pOrder = sortParticlesByDepth( run.list.pFirstChunk, run.list.pLastChunk, run.list, 3u, view,
                                                           scratch.data(), scratch.size() );
            ASSERT_NE( nullptr, pOrder );
            EXPECT_EQ( ( std::vector< uint16_t >{ 0u, 2u, 1u } ), std::vector< uint16_t >( pOrder, pOrder + 3 ) );
            // A 19-byte scratch is too small for three particles, and the sort then returns null
            // rather than an order.
            EXPECT_EQ( nullptr, sortParticlesByDepth( run.list.pFirstChunk, run.list.pLastChunk, run.list, 3u, view,
                                                      scratch.data(), 12u + 2u * 4u - 1u ) );
        }

        TEST( ParticleDepthSort, AgreesWithAStableSortOfTheTenBitKeysOverSeveralChunks )
        {
            // A fixed seed keeps the positions, and so any failure, reproducible.
            std::mt19937 generator( 98u );
            std::uniform_real_distribution< float > coordinate( -50.0f, 50.0f );
            // Counts below one chunk of 96, just under it, just over it and across many chunks, so
            // the chunk walk and the partial last chunk are both exercised.
            for( const uint32_t count : { 2u, 95u, 97u, 300u, 1000u } )
            {
                std::vector< std::array< float, 3 > > positions;
                for( uint32_t index = 0u; index < count; ++index )
                {
                    // Many equal positions, so that stability matters.
                    const float x = std::round( coordinate( generator ) / 10.0f );
                    positions.push_back( { x, coordinate( generator ), coordinate( generator ) } );
                }
                const ChunkRun run( positions );
                // A unit view vector in the x-z plane (0.36 + 0.64 = 1), so depths mix x and z.
                const float view[ 4 ] = { 0.6f, 0.0f, 0.8f, 0.0f };
                std::vector< float > depths;
                for( const auto& position : positions )
                {
                    // Depth is the negated dot product with the view. Particles farthest along the
                    // view get the smallest keys and come first.
                    depths.push_back( -( view[ 0 ] * position[ 0 ] + view[ 1 ] * position[ 1 ] + view[ 2 ] * position[ 2 ] ) );
                }
                const std::vector< uint16_t > keys = referenceKeys( depths );
                std::vector< uint16_t > expected( count );
                std::iota( expected.begin(), expected.end(), uint16_t( 0u ) );
                // The stable sort of indices by key is the expected order: ties keep particle
                // order, and the sort under test must do the same.
                std::stable_sort( expected.begin(), expected.end(),
                                  [ & ]( uint16_t a, uint16_t b ) { return keys[ a ] < keys[ b ]; } );
                // The standard scratch (one-bit digits) and roomier ones (wider digits) give the same order.
                for( const uint64_t scratchSize : { 8u * count + 4u, 20u * count + 100u, 80u * count + 200u } )
                {
                    std::vector< uint8_t > scratch( scratchSize );
                    const uint16_t* pOrder = sortParticlesByDepth( run.list.pFirstChunk, run.list.pLastChunk, run.list,
                                                                   count, view, scratch.data(), scratch.size() );
                    ASSERT_NE( nullptr, pOrder );
                    // The message names the count and scratch size, so a failure identifies its
                    // case.
                    EXPECT_EQ( expected, std::vector< uint16_t >( pOrder, pOrder + count ) ) << count << " " << scratchSize;
                }
            }
        }

        // Particles at x = 0, 1, 2, ... (their number within the spawn), rendered as (x, y, z, life).
        void renderPositions( TestEffect& effect, float particles )
        {
            // The emit loop count function copies its constant, so the given particle count is
            // emitted per spawn.
            effect.setFunction( &effect.emitterDefinition.onEmitLoopCountsFunction,
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0,
                                         { in( ParticleInputSpace_Constant, 0 ) } )
                                    .exit(),
                                { particles } );
            // Static, so the slot table outlives this function; the definitions keep its address.
            static Uint8ChunkAligned16 s_slots = { { 1u } };
            // The same one-entry table, slot 1, serves the emitter's spawn data and the particle
            // init argument. This ties what emit writes to the init function's argument 0.
            effect.emitterDefinition.onEmitSpawnDataSlotIndices = { &s_slots, 1u };
            effect.emitterDefinition.onEmitSpawnDataSlotCount = 1u;
            effect.particle.particleInitArgumentSlotIndices = { &s_slots, 1u };
            effect.particle.particleInitArgumentSlotCount = 1u;
            effect.setFunction( &effect.emitFunction,
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0,
                                         { in( ParticleInputSpace_IncrementBuffer, 0 ) } )
                                    .exit() );
            // Init writes x from that argument and writes 100 into state column 7, the life.
            effect.setFunction( &effect.particle.functions[ ParticleFunctionSlot_ParticleInit ],
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0, { in( ParticleInputSpace_Argument, 0 ) } )
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 7, { in( ParticleInputSpace_Constant, 0 ) } )
                                    .exit(),
                                { 100.0f } );
            // The render output is four floats, (x, y, z, life). Each instance is therefore 16
            // bytes, and 3 particles give the 48 bytes the next test expects.
            ParticleProgram render;
            for( uint8_t column = 0u; column < 3u; ++column )
            {
                render.op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, column,
                           { in( ParticleInputSpace_ParticleState, column ) } );
            }
            render.op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 3, { in( ParticleInputSpace_ParticleState, 7 ) } );
            effect.setFunction( &effect.particle.functions[ ParticleFunctionSlot_ParticleRender ], render.exit() );
            effect.setSpawnEvents( { 0.01f } );
        }

        // Only the addresses of these two are used, as identities that an item's model and
        // material must match.
        const int s_model = 1;
        const int s_material = 2;

        TEST_F( ParticleSystemTest, RenderItemsCarryTheInstancesSortedWhenTheEmitterAsks )
        {
            createSystem( 2u );
            renderPositions( effect, 3.0f );
            effect.type.model = &s_model;
            effect.type.material = &s_material;
            // The sort key is passed through to the item. sortParticles makes the instances come
            // out in depth order.
            effect.emitter.sortKey = 40u;
            effect.emitter.sortParticles = true;
            const ParticleEffectHandle handle = spawn( effect.finish() );
            frame( { handle }, 0.05f );
            ParticleRenderItem items[ 4 ];
            ParticleRenderItemList list = { items, 0u, 4u };
            const float view[ 4 ] = { -1.0f, 0.0f, 0.0f, 0.0f };
            collectParticleRenderData( pSystem, &allocator, &list, handle, view );
            // All three particles fit one run, so there is exactly one item.
            ASSERT_EQ( 1u, list.count );
            EXPECT_EQ( 3u, items[ 0 ].instanceCount );
            EXPECT_EQ( 48u, items[ 0 ].dataSize );
            EXPECT_EQ( &s_model, items[ 0 ].model );
            EXPECT_EQ( &s_material, items[ 0 ].material );
            EXPECT_EQ( 40u, items[ 0 ].sortKey );
            // Instance data must be 16-byte aligned.
            EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( items[ 0 ].pInstanceData ) % 16u );
            const float* pInstances = static_cast< const float* >( items[ 0 ].pInstanceData );
            // Looking along -x: the smallest x is farthest.
            EXPECT_EQ( 0.0f, pInstances[ 0 ] );
            EXPECT_EQ( 1.0f, pInstances[ 4 ] );
            EXPECT_EQ( 2.0f, pInstances[ 8 ] );
            EXPECT_EQ( 100.0f, pInstances[ 3 ] );
            // The collector allocates instance data from the fixture's allocator; the test owns
            // each block and frees it.
            allocator.free( items[ 0 ].pInstanceData, 0u );

            // No material or no model: no item.
            list.count = 0u;
            effect.type.material = nullptr;
            collectParticleRenderData( pSystem, &allocator, &list, handle, view );
            EXPECT_EQ( 0u, list.count );
            effect.type.material = &s_material;
            effect.type.model = nullptr;
            collectParticleRenderData( pSystem, &allocator, &list, handle, view );
            EXPECT_EQ( 0u, list.count );
            // An invalid handle adds no item either.
            collectParticleRenderData( pSystem, &allocator, &list, ParticleEffectHandle_None, view );
            EXPECT_EQ( 0u, list.count );
        }

        TEST_F( ParticleSystemTest, RunsSplitWhereTheScratchIsFullAndAFailedAllocationAddsNothing )
        {
            createSystem( 2u );
            // 4096-byte instances: 16 fit the scratch, so chunks of 96 never do; 8 per chunk here.
            effect.particle.stateSize = 96u;
            effect.particle.renderInstanceDataSize = 4096u;
            renderPositions( effect, 20.0f );
            effect.type.model = &s_model;
            effect.type.material = &s_material;
            const ParticleEffectHandle handle = spawn( effect.finish() );
            frame( { handle }, 0.05f );
            // One frame spawns all 20, in chunks of 8, 8 and 4.
            ASSERT_EQ( 20u, liveParticles( handle ) );
            ParticleRenderItem items[ 4 ];
            ParticleRenderItemList list = { items, 0u, 4u };
            const float view[ 4 ] = { 1.0f, 0.0f, 0.0f, 0.0f };
            collectParticleRenderData( pSystem, &allocator, &list, handle, view );
            // A chunk joins a run only when it is smaller than the room left: 8 | 8 + 4.
            ASSERT_EQ( 2u, list.count );
            EXPECT_EQ( 8u, items[ 0 ].instanceCount );
            EXPECT_EQ( 12u, items[ 1 ].instanceCount );
            allocator.free( items[ 0 ].pInstanceData, 0u );
            allocator.free( items[ 1 ].pInstanceData, 0u );

            list.count = 0u;
            // With allocation refused, each of the two runs traces once and adds no item.
            allocator.refuse = true;
            test::TraceRecorder traces;
            collectParticleRenderData( pSystem, &allocator, &list, handle, view );
            allocator.refuse = false;
            EXPECT_EQ( 0u, list.count );
            EXPECT_EQ( 2u, traces.count( "Could not allocate particle instance data from frame allocator!" ) );
        }

        TEST_F( ParticleSystemTest, AChunkLargerThanTheScratchIsSkippedWithATrace )
        {
            createSystem( 2u );
            effect.particle.stateSize = 8u;  // 96 per chunk
            effect.particle.renderInstanceDataSize = 1024u;  // 64 fit the scratch
            renderPositions( effect, 100.0f );
            effect.type.model = &s_model;
            effect.type.material = &s_material;
            const ParticleEffectHandle handle = spawn( effect.finish() );
            frame( { handle }, 0.05f );
            // 100 particles fill one chunk of 96 and leave 4 in a second chunk.
            ASSERT_EQ( 100u, liveParticles( handle ) );
            ParticleRenderItem items[ 4 ];
            ParticleRenderItemList list = { items, 0u, 4u };
            const float view[ 4 ] = { 1.0f, 0.0f, 0.0f, 0.0f };
            test::TraceRecorder traces;
            collectParticleRenderData( pSystem, &allocator, &list, handle, view );
            // The full chunk exceeds the 64 instances the scratch holds, so it is skipped with one
            // trace. Only the 4-particle chunk becomes an item.
            EXPECT_EQ( 1u, traces.withPrefix( "[particle] A chunk of 96 particles does not fit" ).size() );
            ASSERT_EQ( 1u, list.count );
            EXPECT_EQ( 4u, items[ 0 ].instanceCount );
            allocator.free( items[ 0 ].pInstanceData, 0u );
        }

        TEST_F( ParticleSystemTest, CustomRenderDataStopsWhereTheBufferIsFull )
        {
            createSystem( 8u );
            effect.particle.stateSize = 96u;
            effect.particle.renderInstanceDataSize = 1024u;
            renderPositions( effect, 20.0f );
            // The custom render data type is carried into every record.
            effect.type.customRenderDataType = 77u;
            const ParticleEffectDefinitionHandle definition = effect.finish();
            std::vector< ParticleEffectHandle > handles;
            // Four effects from one definition offer 12 records, more than the custom data buffer
            // holds.
            for( uint32_t index = 0u; index < 4u; ++index )
            {
                handles.push_back( spawn( definition ) );
            }
            // Spawning frame: the particles are merged only at its wait.
            frame( { handles[ 0 ], handles[ 1 ], handles[ 2 ], handles[ 3 ] }, 0.05f );
            // Each effect writes 3 records (chunks of 8, 8, 4): 48 + 8 KiB, 48 + 8 KiB, 48 + 4 KiB.
            frame( { handles[ 0 ], handles[ 1 ], handles[ 2 ], handles[ 3 ] }, 0.05f );
            ParticleCustomRenderDataRecord records[ 32 ];
            ParticleCustomRenderDataRecordList list = { records, 0u, 32u };
            getCustomRenderDataRecords( &list, pSystem, 0u );
            uint64_t bytes = 0u;
            for( uint64_t index = 0u; index < list.count; ++index )
            {
                EXPECT_EQ( 77u, records[ index ].customRenderDataType );
                // Each record's data is 1024 bytes per particle, the render instance size.
                EXPECT_EQ( records[ index ].particleCount * 1024u, records[ index ].dataSize );
                EXPECT_EQ( 7u, records[ index ].tag[ 0 ] );
                // 48 bytes are counted per record as its header, which matches the per-effect
                // total of 20,624.
                bytes += 48u + records[ index ].dataSize;
                const float* pData = static_cast< const float* >( records[ index ].pData );
                // Float 3 of the first instance is the life, 100.
                EXPECT_EQ( 100.0f, pData[ 3 ] );
            }
            // 20,624 bytes per effect; the tasks interleave, but each effect's records stop at its first that does not fit.
            EXPECT_LE( bytes, ParticleCustomDataCapacity );
            // Between 8 and 11 records fit, so the buffer took some effects' records but not all
            // twelve.
            EXPECT_GE( list.count, 8u );
            EXPECT_LT( list.count, 12u );
            const uint64_t all = list.count;
            list.count = 0u;
            getCustomRenderDataRecords( &list, pSystem, 3u );
            // Passing 3 as the last argument returns two fewer records than passing 0 did.
            EXPECT_EQ( all - 2u, list.count );
            list.capacity = 4u;
            // With capacity 4 the list is filled to exactly 4 records.
            getCustomRenderDataRecords( &list, pSystem, 0u );
            EXPECT_EQ( 4u, list.count );
        }

        TEST_F( ParticleSystemTest, SequenceEventsBeyondTheListAreDiscardedWithAWarning )
        {
            createSystem( 4u );
            effect.setEventSequence( 30u, 8u, 0u );
            const ParticleEffectDefinitionHandle definition = effect.finish();
            const ParticleEffectHandle first = spawn( definition );
            const ParticleEffectHandle second = spawn( definition );
            const ParticleEffectHandle third = spawn( definition );
            frame( { first, second, third }, 0.05f );
            ParticleSequenceEventEntry entries[ 16 ];
            ParticleSequenceEventList list = { entries, 0u, 16u };
            test::TraceRecorder traces;
            collectParticleSequenceEvents( &list, pSystem );
            // Three effects offer more events than the 16 entries, so the list ends full.
            EXPECT_EQ( 16u, list.count );
            EXPECT_TRUE( traces.contains( TraceLevel_Warning, "Too many particle sequence events for buffer capacity 16. "
                                                              "Discarding remaining events...\n" ) );
            EXPECT_EQ( getParticleEffectContext( findParticleEffect( pSystem, first ) ), entries[ 0 ].pContext );
            // Entries 0 and 8 belong to the first and second effect. Each effect contributes 8
            // events in spawn order, and the third effect's events are discarded.
            EXPECT_EQ( getParticleEffectContext( findParticleEffect( pSystem, second ) ), entries[ 8 ].pContext );
            // Handed out once: the next update collects nothing new.
            frame( { first, second, third }, 0.05f );
            // The list still held 16 before this call; the collector resets the count itself.
            collectParticleSequenceEvents( &list, pSystem );
            EXPECT_EQ( 0u, list.count );
        }
    }  // namespace
}  // namespace quor
