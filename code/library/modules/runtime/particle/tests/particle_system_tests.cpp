/*
 * Exercises the particle runtime from small pieces up: the chunk capacity rule, the two-ended
 * stack allocator of a worker, system creation and its failure paths, effect slots and generations
 * in handles, spawn refusals, the state block layout of a spawned effect, and the merging of
 * pending chunks into particle lists. The first two tests build their inputs directly; the rest
 * use ParticleSystemTest, so each starts with a fresh task system and ends by checking that the
 * recording allocator holds no live blocks. Chunks taken outside an effect are returned to the
 * pool by hand at the end of the chunk tests.
 */
#include "particle_system_test_support.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using test::ParticleSystemTest;
        using test::TestEffect;

        // The cases match the largest multiple of four whose product with the state size stays
        // within 796 floats, e.g. 3 floats allow 265 particles, rounded down to 264. A zero state
        // size gives 0 rather than a division by zero, and from 200 floats on fewer than four
        // particles fit, so the capacity is 0.
        TEST( ParticleChunkCapacity, IsTheChunkDividedByTheStateSizeRoundedDownToFour )
        {
            const struct
            {
                uint32_t stateSize;
                uint16_t capacity;
            } cases[] = { { 0u, 0u }, { 1u, 796u }, { 3u, 264u }, { 8u, 96u }, { 16u, 48u }, { 199u, 4u }, { 200u, 0u },
                          { 255u, 0u } };
            for( const auto& entry : cases )
            {
                EXPECT_EQ( entry.capacity, getParticleChunkCapacity( entry.stateSize ) ) << entry.stateSize;
            }
        }

        // Blocks come from the low end upward or the high end downward, each behind a 64-byte
        // header and rounded up to 64 bytes; free moves a top back only when given that end's most
        // recent block.
        TEST( ParticleStackAllocator, ReclaimsOnlyTheLastBlockOfEitherEnd )
        {
            alignas( 64 ) uint8_t buffer[ 1024 ];
            ParticleWorkerContext worker = {};
            worker.pStackBuffer = buffer;
            worker.stackSize = sizeof( buffer );
            worker.blockAlignment = 64u;
            // highTop starts at the buffer's end; lowTop is 0 from the zeroed context.
            worker.highTop = sizeof( buffer );
            using Stack = ParticleStackAllocator;
            // 10 bytes: header at 0, data at 64, rounded up to 64, so lowTop reaches 128.
            uint8_t* pLow = static_cast< uint8_t* >( Stack::allocate( &worker, 10u, Stack::End_Low ) );
            ASSERT_EQ( buffer + 64, pLow );
            EXPECT_EQ( 128u, worker.lowTop );
            // 64 bytes: header at 128, data at 192, lowTop 256.
            uint8_t* pLow2 = static_cast< uint8_t* >( Stack::allocate( &worker, 64u, Stack::End_Low ) );
            EXPECT_EQ( buffer + 192, pLow2 );
            // 100 bytes round up to 128 placed at the end, so the data starts at 896 and its
            // header sits below at 832, which becomes highTop.
            uint8_t* pHigh = static_cast< uint8_t* >( Stack::allocate( &worker, 100u, Stack::End_High ) );
            EXPECT_EQ( buffer + 1024 - 128, pHigh );
            EXPECT_EQ( 1024u - 192u, worker.highTop );
            // 256 low + 192 high used: 576 left, so 512 + its header fits and one byte more does not.
            EXPECT_EQ( nullptr, Stack::allocate( &worker, 513u, Stack::End_Low ) );
            void* pFits = Stack::allocate( &worker, 512u, Stack::End_High );
            EXPECT_NE( nullptr, pFits );
            // Freeing the newest high block first puts highTop back at 832, leaving pHigh as that
            // end's top.
            Stack::free( &worker, pFits );
            // Out of order: ignored.
            Stack::free( &worker, pLow );
            EXPECT_EQ( 256u, worker.lowTop );
            Stack::free( &worker, pLow2 );
            EXPECT_EQ( 128u, worker.lowTop );
            // With pLow2 gone, pLow is the low top again and freeing it empties the low end.
            Stack::free( &worker, pLow );
            EXPECT_EQ( 0u, worker.lowTop );
            Stack::free( &worker, pHigh );
            EXPECT_EQ( 1024u, worker.highTop );
        }

        // Creation must request each named allocation at least once, place the system on a 64-byte
        // boundary, give one context per default worker and size the chunk pool by effect count:
        // four effects give 64 chunks.
        TEST_F( ParticleSystemTest, CreationNamesItsMemoryAndSeedsEveryWorker )
        {
            createSystem( 4u );
            for( const char* pName : { "new:ParticleSystem", "ParticleEffects", "ParticleStackAlloc", "ParticleStack",
                                       "ParticleChunk", "ParticleUpdatTasks", "ParticleCustomData", "ParticleState" } )
            {
                EXPECT_NE( 0u, allocator.countRequests( pName ) ) << pName;
            }
            EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( pSystem ) % 64u );
            const uint32_t workers = TaskSystem::getWorkerCount( pTaskSystem, TaskPoolIndex_Default );
            ASSERT_GE( workers, 2u );
            EXPECT_EQ( workers, pSystem->workerCount );
            EXPECT_EQ( 4u * 16u, pSystem->chunkPool.capacity );
            EXPECT_EQ( ParticleCustomDataCapacity, pSystem->customData.capacity );
            EXPECT_STREQ( "EffectStateAllocator", pSystem->getName() );
            // Worker i: the OR of two successive system draws in the upper half.
            MwcRandom reference = {};
            reference.seed( 12345u );
            std::vector< uint64_t > states;
            for( uint32_t worker = 0u; worker < workers; ++worker )
            {
                const uint32_t first = reference.nextUint32();
                const uint32_t second = reference.nextUint32();
                MwcRandom expected = {};
                // Each worker's seed is the two draws ORed together and shifted into the upper 32
                // bits, e.g. draws 0x1 and 0x2 give 0x3 << 32.
                expected.seed( uint64_t( first | second ) << 32 );
                states.push_back( expected.getState() );
                EXPECT_EQ( states.back(), pSystem->pWorkerContexts[ worker ].random.getState() );
                // All stacks share 65,536 words, each rounded up to 64 bytes.
                EXPECT_EQ( ( 262144u / workers + 63u ) / 64u * 64u, pSystem->pWorkerContexts[ worker ].stackSize );
            }
            // Distinct states show that no two workers start from the same generator state.
            EXPECT_EQ( workers, std::set< uint64_t >( states.begin(), states.end() ).size() );
            // Advancing one generator gives the reseed something to undo: reseeding with the
            // creation seed must restore every worker, including this one.
            pSystem->pWorkerContexts[ 2 ].random.nextUint32();
            reseedParticleSystem( pSystem, 12345u );
            for( uint32_t worker = 0u; worker < workers; ++worker )
            {
                EXPECT_EQ( states[ worker ], pSystem->pWorkerContexts[ worker ].random.getState() );
            }
        }

        // For each failAfter value from 0 to 19 a creation may stop at a different allocation;
        // whatever it returns, null or a system, is destroyed, and a second creation with
        // failAfter back at -1 must still succeed.
        TEST_F( ParticleSystemTest, CreationThatRunsOutOfMemoryLeavesNothingBehind )
        {
            for( int64_t fail = 0; fail < 20; ++fail )
            {
                allocator.failAfter = fail;
                ParticleSystem* pPartial =
                    createParticleSystem( &allocator, test::makeParticleSystemDescription( pTaskSystem, 2u ) );
                allocator.failAfter = -1;
                destroyParticleSystem( &allocator, pPartial );
                // Only the task system's own blocks stay.
                ParticleSystem* pProbe =
                    createParticleSystem( &allocator, test::makeParticleSystemDescription( pTaskSystem, 2u ) );
                ASSERT_NE( nullptr, pProbe );
                // A leak from any pass would show in TearDown's live count.
                destroyParticleSystem( &allocator, pProbe );
            }
        }

        // Each of the three refused descriptions, too many effects, zero effects and no task
        // system, writes one trace with the same prefix.
        TEST_F( ParticleSystemTest, DescriptionsOutsideTheLimitsAreRefused )
        {
            test::TraceRecorder traces;
            ParticleSystemDescription description = test::makeParticleSystemDescription( pTaskSystem, 65536u );
            EXPECT_EQ( nullptr, createParticleSystem( &allocator, description ) );
            description.maxEffectCount = 0u;
            EXPECT_EQ( nullptr, createParticleSystem( &allocator, description ) );
            description.maxEffectCount = 2u;
            description.pTaskSystem = nullptr;
            EXPECT_EQ( nullptr, createParticleSystem( &allocator, description ) );
            EXPECT_EQ( 3u, traces.withPrefix( "[particle] A particle system needs" ).size() );
        }

        // The reused value 1 << 16 for slot 0 shows the generation held above the slot index in a
        // handle.
        TEST_F( ParticleSystemTest, AFullPoolRefusesAndReleasedSlotsComeBackWithANewGeneration )
        {
            createSystem( 2u );
            const ParticleEffectDefinitionHandle definition = effect.finish();
            const ParticleEffectHandle first = spawn( definition );
            const ParticleEffectHandle second = spawn( definition );
            // The first spawns get slots 0 and 1 at generation 0, so the handles equal the slot
            // numbers.
            EXPECT_EQ( 0u, first );
            EXPECT_EQ( 1u, second );
            {
                test::TraceRecorder traces;
                // Both slots of the two-effect pool are taken.
                EXPECT_EQ( ParticleEffectHandle_None, spawn( definition ) );
                EXPECT_TRUE( traces.contains( TraceLevel_Warning, "Could not spawn another particle effect.\n" ) );
            }
            // Stopping immediately frees slot 0 at once, so the next spawn reuses it with
            // generation 1.
            stopParticleEffect( pSystem, first, ParticleStopOption_Immediately );
            const ParticleEffectHandle reused = spawn( definition );
            EXPECT_EQ( ( 1u << 16 ) | 0u, reused );
            // The stale handle names the right slot with the old generation: every call refuses it.
            EXPECT_FALSE( isParticleEffectAlive( pSystem, first ) );
            EXPECT_FALSE( isParticleEffectStopping( pSystem, first ) );
            EXPECT_EQ( 0u, getParticleEffectStateSize( pSystem, first ) );
            const uint8_t tag[ 16 ] = {};
            EXPECT_EQ( ErrorId_InvalidState, updateParticleEffect( pSystem, nullptr, first, nullptr, 0u, 0.1f, tag ) );
            // Stopping through the stale handle must leave the effect now in slot 0 running, as
            // the next checks show.
            stopParticleEffect( pSystem, first, 0u );
            EXPECT_TRUE( isParticleEffectAlive( pSystem, reused ) );
            EXPECT_FALSE( isParticleEffectStopping( pSystem, reused ) );
            EXPECT_NE( 0u, getParticleEffectStateSize( pSystem, reused ) );
            EXPECT_FALSE( isParticleEffectAlive( pSystem, ParticleEffectHandle_None ) );
            // 7 names a slot beyond the two in this pool.
            EXPECT_FALSE( isParticleEffectAlive( pSystem, 7u ) );
        }

        // Spawn reads the definition through the handle at spawn time, so changes made after
        // finish, like the code version here, take effect.
        TEST_F( ParticleSystemTest, SpawnRefusesDisabledParticlesAndOtherCodeVersions )
        {
            createSystem( 2u );
            const ParticleEffectDefinitionHandle definition = effect.finish();
            // The global switch refuses spawns; SetUp and TearDown reset it.
            getParticleSystemSettings().particlesEnabled = false;
            EXPECT_EQ( ParticleEffectHandle_None, spawn( definition ) );
            getParticleSystemSettings().particlesEnabled = true;
            EXPECT_EQ( ParticleEffectHandle_None, spawn( nullptr ) );
            effect.effect.particleCodeVersion = 3u;
            test::TraceRecorder traces;
            EXPECT_EQ( ParticleEffectHandle_None, spawn( definition ) );
            EXPECT_TRUE( traces.contains( TraceLevel_Error, "[particle] Incompatible particle code version! got 3 but "
                                                            "expected 4\n" ) );
        }

        // A spawn whose state cannot be allocated must refuse with one trace and leave the
        // system's live allocation count as it was.
        TEST_F( ParticleSystemTest, AnEffectWhoseStateDoesNotFitLeavesNothingBehind )
        {
            createSystem( 2u );
            const ParticleEffectDefinitionHandle definition = effect.finish();
            const uint64_t before = pSystem->getCounter( LockedTlsfAllocatorCounter_LiveAllocations );
            // 40 MB of emitter uniforms: far beyond the state region.
            effect.emitterDefinition.uniformsSize = 10000000u;
            test::TraceRecorder traces;
            EXPECT_EQ( ParticleEffectHandle_None, spawn( definition ) );
            EXPECT_EQ( 1u, traces.withPrefix( "[particle] Could not to allocate " ).size() );
            EXPECT_EQ( before, pSystem->getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );
            // The slot stayed free.
            effect.emitterDefinition.uniformsSize = 4u;
            // Slot 0 still has generation 0, so the handle is 0.
            EXPECT_EQ( 0u, spawn( definition ) );
            EXPECT_EQ( ParticleEffectHandle_None, spawn( nullptr ) );
        }

        // The layout is read back from a spawned effect, spawned with a lifetime and user data so
        // the flags and the user data search can be checked too.
        TEST_F( ParticleSystemTest, TheStateBlockFollowsTheLayoutAndTheContextIsApplied )
        {
            createSystem( 2u );
            effect.emitterDefinition.uniformsSize = 5u;  // 20 bytes, rounded to 32
            // init: state 2 = 42.
            effect.setFunction( &effect.emitterDefinition.initFunction,
                                test::ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 2,
                                         { test::in( ParticleInputSpace_Constant, 0 ) } )
                                    .exit(),
                                { 42.0f } );
            const ParticleEffectHandle handle = spawn( effect.finish(), 2.0f, &effect );
            ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
            ASSERT_NE( nullptr, pEffect );
            // cursor 0..16, uniforms 16..48, loop counts 48..432 (24 rows of 4), pending 432..448, lists 448..480,
            // context 480..640, emitter state 640..656.
            const uint32_t expected[] = { 0u,   16u, 1u,   16u,  32u,  5u,   48u, 384u, 24u, 432u, 16u,
                                          1u,   448u, 32u, 1u, 480u, 160u, 40u, 640u, 16u,  4u };
            ASSERT_EQ( 21u, uint64_t( pEffect->pLayoutEnd - pEffect->pLayout ) );
            for( uint32_t index = 0u; index < 21u; ++index )
            {
                EXPECT_EQ( expected[ index ], pEffect->pLayout[ index ] ) << index;
            }
            EXPECT_EQ( 656u, getParticleEffectStateSize( pSystem, handle ) );
            EXPECT_EQ( 480u, pEffect->contextOffset );
            // State 2 holds the 42 that the init function wrote.
            EXPECT_EQ( 42.0f, getParticleEmitterState( pEffect, 0u )[ 2 ] );
            const ParticleList& list = getParticleLists( pEffect, 0u )[ 0 ];
            // Columns follow the particle's 8 state floats, and 96 is the chunk capacity for 8; no
            // chunk exists before any frame has run.
            EXPECT_EQ( 8u, list.columnCount );
            EXPECT_EQ( 96u, list.capacity );
            EXPECT_EQ( nullptr, list.pFirstChunk );
            const float* pContext = getParticleEffectContext( pEffect );
            // Spawning marks the context running and sets the orientation's fourth component to 1.
            EXPECT_EQ( 1.0f, pContext[ offsetof( ParticleEffectBaseContext, isRunning ) / 4u ] );
            EXPECT_EQ( 1.0f, pContext[ offsetof( ParticleEffectBaseContext, orientation ) / 4u + 3u ] );
            // A nonzero spawn lifetime sets HasLifetime.
            EXPECT_NE( 0u, pEffect->flags & ParticleEffectFlags_HasLifetime );
            EXPECT_NE( 0u, pEffect->flags & ParticleEffectFlags_Running );
            EXPECT_EQ( 1u, pEffect->serial );
            EXPECT_TRUE( hasParticleEffectWithUserData( pSystem, &effect ) );
            EXPECT_FALSE( hasParticleEffectWithUserData( pSystem, this ) );
            // Too much context is ignored.
            std::vector< float > tooMuch( 41u, 9.0f );
            // 41 floats exceed the 40-float context, so nothing is copied and the first value
            // stays as it was.
            setParticleEffectContext( pEffect, tooMuch.data(), tooMuch.size() * 4u );
            EXPECT_NE( 9.0f, pContext[ 0 ] );
        }

        // State in a chunk is stored column by column: column c of slot s sits at c × 48 + s, so
        // columns 0 and 15 are written as a value and its negative to check that merging moves
        // whole particles.
        TEST_F( ParticleSystemTest, APendingChunkOfTenFillsFourFreeSlotsAndAppendsTheOtherSix )
        {
            createSystem( 2u );
            ParticleList list = {};
            list.columnCount = 16u;
            list.capacity = getParticleChunkCapacity( 16u );
            ASSERT_EQ( 48u, list.capacity );
            // A list of 44: one chunk with 4 free slots.
            uint64_t requested = 44u;
            // One chunk holds all 44, so requested drops to 0.
            PendingParticleChunk* pFirst = acquirePendingParticleChunk( pSystem, &list, &requested );
            ASSERT_NE( nullptr, pFirst );
            EXPECT_EQ( 0u, requested );
            for( uint32_t slot = 0u; slot < 44u; ++slot )
            {
                pFirst->pChunk->state[ slot ] = float( slot );
                pFirst->pChunk->state[ 15u * 48u + slot ] = -float( slot );
            }
            mergePendingParticleChunks( pSystem );
            ASSERT_EQ( 44u, list.lastChunkCount );
            requested = 10u;
            // Merging 10 into a chunk holding 44 of 48 fills its 4 free slots and links a second
            // chunk with the other 6.
            PendingParticleChunk* pSecond = acquirePendingParticleChunk( pSystem, &list, &requested );
            ASSERT_NE( nullptr, pSecond );
            for( uint32_t slot = 0u; slot < 10u; ++slot )
            {
                pSecond->pChunk->state[ slot ] = float( 100u + slot );
                pSecond->pChunk->state[ 15u * 48u + slot ] = -float( 100u + slot );
            }
            mergePendingParticleChunks( pSystem );
            ASSERT_NE( list.pFirstChunk, list.pLastChunk );
            EXPECT_EQ( list.pFirstChunk, list.pLastChunk->pPrevious );
            EXPECT_EQ( 6u, list.lastChunkCount );
            EXPECT_EQ( 2u, pSystem->chunkPool.usedCount );
            // The order within the list may change, so the values are compared as multisets.
            std::multiset< float > seen;
            for( const ParticleChunk* pChunk = list.pFirstChunk; pChunk != nullptr; pChunk = pChunk->pNext )
            {
                const uint32_t count = pChunk == list.pLastChunk ? list.lastChunkCount : list.capacity;
                for( uint32_t slot = 0u; slot < count; ++slot )
                {
                    seen.insert( pChunk->state[ slot ] );
                    EXPECT_EQ( -pChunk->state[ slot ], pChunk->state[ 15u * 48u + slot ] );
                }
            }
            std::multiset< float > expected;
            for( uint32_t slot = 0u; slot < 44u; ++slot )
            {
                expected.insert( float( slot ) );
            }
            for( uint32_t slot = 0u; slot < 10u; ++slot )
            {
                expected.insert( float( 100u + slot ) );
            }
            EXPECT_EQ( expected, seen );
            // Four new ones exactly fill the last chunk, so their chunk goes straight back.
            requested = 42u;
            ASSERT_NE( nullptr, acquirePendingParticleChunk( pSystem, &list, &requested ) );
            mergePendingParticleChunks( pSystem );
            EXPECT_EQ( 48u, list.lastChunkCount );
            EXPECT_EQ( 2u, pSystem->chunkPool.usedCount );
            EXPECT_EQ( 3u, getPeakParticleChunkCount( pSystem ) );
            // The list belongs to no effect, so its chunks are handed back to the pool here.
            ParticleChunk* pChunk = list.pFirstChunk;
            while( pChunk != nullptr )
            {
                ParticleChunk* pNext = pChunk->pNext;
                pSystem->chunkPool.free( pChunk );
                pChunk = pNext;
            }
        }

        // With one effect the pool has 16 chunks; each acquire takes one chunk of 96 particles
        // until acquire returns null after 16, lowering requested by 16 × 96 = 1536.
        TEST_F( ParticleSystemTest, AChunkPoolOrPendingTableRunningOutStopsTheRequest )
        {
            createSystem( 1u );
            ParticleList list = {};
            list.columnCount = 8u;
            list.capacity = 96u;
            uint64_t requested = 100000u;
            uint32_t taken = 0u;
            while( acquirePendingParticleChunk( pSystem, &list, &requested ) != nullptr )
            {
                ++taken;
            }
            EXPECT_EQ( 16u, taken );
            EXPECT_EQ( 100000u - 16u * 96u, requested );
            // Merging a list of 16 chunks builds a proper chain.
            mergePendingParticleChunks( pSystem );
            EXPECT_EQ( 96u, list.lastChunkCount );
            uint32_t chained = 0u;
            for( ParticleChunk* pChunk = list.pFirstChunk; pChunk != nullptr; pChunk = pChunk->pNext )
            {
                ++chained;
            }
            EXPECT_EQ( 16u, chained );
            // A list with 200 columns and its capacity left at 0 has no room for any particle, so
            // no chunk is taken.
            ParticleList zeroCapacity = {};
            zeroCapacity.columnCount = 200u;
            requested = 5u;
            EXPECT_EQ( nullptr, acquirePendingParticleChunk( pSystem, &zeroCapacity, &requested ) );
            ParticleChunk* pChunk = list.pFirstChunk;
            while( pChunk != nullptr )
            {
                ParticleChunk* pNext = pChunk->pNext;
                pSystem->chunkPool.free( pChunk );
                pChunk = pNext;
            }
        }
    }  // namespace
}  // namespace quor
