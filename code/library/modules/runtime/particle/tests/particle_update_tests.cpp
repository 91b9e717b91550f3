/*
 * Tests for the particle system's per-frame update, built on the ParticleSystemTest fixture. Each
 * test first installs small bytecode programs into the effect's emitter, particle or state-change
 * function slots and sets spawn events. It then calls finish() to get a definition, spawns one or
 * more instances, and steps them with frame() or with the begin/update/dispatch/wait calls.
 * Afterwards it reads emitter state, particle list columns, effect flags, the chunk pool and
 * traces. The two helpers below install programs that several tests share, and they must run
 * before finish() so that the definition carries them.
 */
#include "particle_system_test_support.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        using test::in;
        using test::ParticleProgram;
        using test::ParticleSystemTest;
        using test::TestEffect;

        // Emitter state 0 counts the time steps it was given.
        void countEmitterTime( TestEffect& effect )
        {
            // The update program adds argument 0, the time step the emitter was given, to emitter
            // state 0 and writes the sum back to output 0. State 0 therefore holds the total time
            // the emitter was updated with, which is how the tests see clamped or skipped steps.
            effect.setFunction( &effect.emitterDefinition.updateFunction,
                                ParticleProgram{}
                                    .op( ParticleOpcode_Add_Float, ParticleOutputSpace_Output, 0,
                                         { in( ParticleInputSpace_EmitterState, 0 ), in( ParticleInputSpace_Argument, 0 ) } )
                                    .exit() );
        }

        // Particle life (column 7) runs down with the time step.
        void ageParticles( TestEffect& effect )
        {
            // Each particle update subtracts the time step from column 7. Together with an init
            // program that writes column 7, this gives particles a finite life.
            effect.setFunction( &effect.particle.functions[ ParticleFunctionSlot_ParticleUpdate ],
                                ParticleProgram{}
                                    .op( ParticleOpcode_Sub_Float, ParticleOutputSpace_Output, 7,
                                         { in( ParticleInputSpace_ParticleState, 7 ), in( ParticleInputSpace_Argument, 0 ) } )
                                    .exit() );
        }

        TEST_F( ParticleSystemTest, AZeroStepOnlyAppliesTheContextAndLongStepsAreClamped )
        {
            // The argument sizes the update task array: AFullTaskArrayRefusesTheUpdate shows that
            // 1 admits a single queued update.
            createSystem( 2u );
            countEmitterTime( effect );
            // Even an event at time 0 must not fire on a zero step; the first particle appears
            // only once a real step runs.
            effect.setSpawnEvents( { 0.0f } );
            const ParticleEffectHandle handle = spawn( effect.finish() );
            ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
            // Together with rotX and rotY, this moves the position to x = 3 and turns the x axis
            // onto +y and the y axis onto -x, which the checks below read back.
            context.pos = float3{ { 3.0f, 0.0f, 0.0f } };
            context.rotX = float3{ { 0.0f, 1.0f, 0.0f } };
            context.rotY = float3{ { -1.0f, 0.0f, 0.0f } };
            // A zero step still writes the context into the instance but does not advance the
            // emitter. Emitter state 0 stays 0 and no particle is spawned.
            frame( { handle }, 0.0f );
            const float* pContext = getParticleEffectContext( pEffect );
            // Context float 0 is the position's x, so 3 comes straight from context.pos.
            EXPECT_EQ( 3.0f, pContext[ 0 ] );
            // A quarter turn about z.
            const float* pOrientation = pContext + offsetof( ParticleEffectBaseContext, orientation ) / 4u;
            // The byte offset of the orientation is divided by 4 to index floats. A 90° turn about
            // z has z and w both equal to sqrt(0.5), about 0.7071, with x and y zero; fabs accepts
            // either sign of the quaternion.
            EXPECT_NEAR( std::sqrt( 0.5f ), std::fabs( pOrientation[ 2 ] ), 1e-5f );
            EXPECT_NEAR( std::sqrt( 0.5f ), std::fabs( pOrientation[ 3 ] ), 1e-5f );
            EXPECT_EQ( 0.0f, getParticleEmitterState( pEffect, 0u )[ 0 ] );
            EXPECT_EQ( 0u, liveParticles( handle ) );
            frame( { handle }, 1.0f );
            // The step of 1 s is clamped: the emitter only accumulates 1/15 s, about 0.0667, not
            // 1.
            EXPECT_FLOAT_EQ( 1.0f / 15.0f, getParticleEmitterState( pEffect, 0u )[ 0 ] );
            // The clamped step still passes the event at time 0, so exactly one particle is live
            // and listed.
            EXPECT_EQ( 1u, liveParticles( handle ) );
            EXPECT_EQ( 1u, listedParticles( handle ) );
        }

        TEST_F( ParticleSystemTest, TheSampleEffectSpawnsItsParticlesAndTheyAreMergedAfterTheWait )
        {
            createSystem( 2u );
            // The two dependency images are materialised first so that their roots can be handed
            // to the effect's references.
            const test::ParticleImage emitterImage = test::makeSampleEmitterDefinition();
            const test::ParticleImage particleImage = test::makeSampleParticleDefinition();
            const auto emitter = emitterImage.materialize();
            const auto particle = particleImage.materialize();
            ParticleEmitterDefinitionGenericResource emitterResource = {
                static_cast< const ParticleEmitterDefinition* >( emitter.pRoot ) };
            ParticleDefinitionGenericResource particleResource = { static_cast< const ParticleDefinition* >( particle.pRoot ) };
            // The order of this vector matters: the effect image references dependency 0 for the
            // emitter and 1 for the particle.
            const auto effect = test::makeSampleEffectDefinition().materialize( { &emitterResource, &particleResource } );
            ParticleEffectDefinitionGenericResource effectResource = {
                static_cast< const ParticleEffectDefinition* >( effect.pRoot ) };
            // The materialised effect must pass validation before it is spawned; a failure stops
            // the test here.
            ASSERT_EQ( ErrorId_Ok, validateParticleEffectDefinition( effectResource.pData, nullptr ) );
            const ParticleEffectHandle handle = spawn( &effectResource );
            ASSERT_NE( ParticleEffectHandle_None, handle );
            // After 1/15 s, about 0.067 s, the clock is still short of the event at 0.1 s, so
            // nothing has spawned yet.
            frame( { handle }, 1.0f / 15.0f );
            EXPECT_EQ( 0u, liveParticles( handle ) );
            // The event at 0.1 s: 4 x the rate (twice the strength of 1).
            frame( { handle }, 1.0f / 15.0f );
            // The loop-count program multiplies event value 0 (4) by emitter state 1. The
            // emitter's init copies that state from uniform 0, which its parameter program sets to
            // uniform 24 times 2.
            EXPECT_EQ( 8u, liveParticles( handle ) );
            EXPECT_EQ( 8u, listedParticles( handle ) );
            // One more step, so each spawned particle has run one update before its state is read.
            frame( { handle }, 1.0f / 15.0f );
            ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
            // The particles moved along their speed between 1 and 3 from offsets 0 .. 1.75.
            const ParticleList& list = getParticleLists( pEffect, 0u )[ 0 ];
            for( uint32_t slot = 0u; slot < 8u; ++slot )
            {
                // Particle state is stored column by column: column c of slot s sits at c ×
                // capacity + s, so column 7 (life) of slot 3 is at 7 × capacity + 3.
                EXPECT_GT( list.pFirstChunk->state[ 7u * list.capacity + slot ], 0.0f );
            }
            // The published bounds must be ordered and lie inside the definition's maxBoundingBox
            // of ±4.
            EXPECT_LE( pEffect->publishedBounds.min.x, pEffect->publishedBounds.max.x );
            EXPECT_GE( pEffect->publishedBounds.min.x, -4.0f );
            EXPECT_LE( pEffect->publishedBounds.max.x, 4.0f );
            // The definitions live in this scope.
            destroyParticleSystem( &allocator, pSystem );
            // The fixture's pointer is cleared after the explicit destroy, so the destroyed system
            // is not reached through it again.
            pSystem = nullptr;
        }

        TEST_F( ParticleSystemTest, SpawnEventsBeyondTwentyFourInOneStepAreDroppedWithOneTrace )
        {
            createSystem( 2u );
            // Thirty events at 0.01 s all fall inside the single 0.05 s step below.
            effect.setSpawnEvents( std::vector< float >( 30u, 0.01f ) );
            const ParticleEffectHandle handle = spawn( effect.finish() );
            // The recorder is created after the spawn, so it only sees what the frame emits.
            test::TraceRecorder traces;
            frame( { handle }, 0.05f );
            // The cap gives exactly one trace per emitter and frame, reporting the requested count
            // (30) and the limit (24), not one trace per dropped event.
            EXPECT_EQ( 1u, traces.count( "[particle] Maximum spawn event count per emitter per frame exceeded (30). Only "
                                         "24 allowed.\n" ) );
            // One particle per processed event, so the cap shows up directly as 24 live and 24
            // listed.
            EXPECT_EQ( 24u, liveParticles( handle ) );
            EXPECT_EQ( 24u, listedParticles( handle ) );
        }

        TEST_F( ParticleSystemTest, LoopCountsAreTruncatedAndNegativeOnesSpawnNothing )
        {
            createSystem( 2u );
            // Loop count = the event's value.
            effect.setFunction( &effect.emitterDefinition.onEmitLoopCountsFunction,
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0,
                                         { in( ParticleInputSpace_Argument, 0 ) } )
                                    .exit() );
            // The cases expect 2.9 to give 2 (truncation), -1, 0.5 and NaN to give 0, and 200 to
            // give all 200 particles.
            const struct
            {
                float value;
                uint32_t particles;
            } cases[] = { { 2.9f, 2u }, { -1.0f, 0u }, { 0.5f, 0u }, { NAN, 0u }, { 200.0f, 200u } };
            for( const auto& entry : cases )
            {
                // Each case gives one event at 0.01 s whose single value becomes the loop count
                // through the program above.
                effect.setSpawnEvents( { 0.01f }, { entry.value } );
                // Each case finishes and spawns a fresh instance, so particle counts do not carry
                // over between cases.
                const ParticleEffectHandle handle = spawn( effect.finish() );
                frame( { handle }, 0.05f );
                EXPECT_EQ( entry.particles, liveParticles( handle ) ) << entry.value;
                EXPECT_EQ( entry.particles, listedParticles( handle ) ) << entry.value;
                // Each instance is stopped at once, so its chunks should return before the next
                // case. The pool check after the loop confirms this across all five cases.
                stopParticleEffect( pSystem, handle, ParticleStopOption_Immediately );
            }
            EXPECT_EQ( 0u, pSystem->chunkPool.usedCount );
        }

        TEST_F( ParticleSystemTest, SpawnDataReachTheInitArgumentsByTheirSlotIds )
        {
            createSystem( 2u );
            // A constant loop count of 3 gives three particles, numbered 0, 1 and 2.
            effect.setFunction( &effect.emitterDefinition.onEmitLoopCountsFunction,
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0,
                                         { in( ParticleInputSpace_Constant, 0 ) } )
                                    .exit(),
                                { 3.0f } );
            // Spawn data: slot 5 = the particle's number, slot 9 = 7.
            Uint8ChunkAligned16 spawnSlots = {};
            spawnSlots.values[ 0 ] = 5u;
            spawnSlots.values[ 1 ] = 9u;
            // The slot table is one 16-byte chunk; the slot count of 2 says that only its first
            // two bytes are used.
            effect.emitterDefinition.onEmitSpawnDataSlotIndices = { &spawnSlots, 1u };
            effect.emitterDefinition.onEmitSpawnDataSlotCount = 2u;
            // Emit output 0 is the increment buffer (the particle's number within the spawn) and
            // output 1 is the constant 7. Through the slot table they land in spawn data slots 5
            // and 9.
            effect.setFunction( &effect.emitFunction,
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0,
                                         { in( ParticleInputSpace_IncrementBuffer, 0 ) } )
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 1,
                                         { in( ParticleInputSpace_Constant, 0 ) } )
                                    .exit(),
                                { 7.0f } );
            // Arguments: 0 is slot 9, 1 is slot 4 (no spawn data: zero), 2 is slot 5.
            Uint8ChunkAligned16 argumentSlots = {};
            argumentSlots.values[ 0 ] = 9u;
            argumentSlots.values[ 1 ] = 4u;
            argumentSlots.values[ 2 ] = 5u;
            // The argument table reads spawn data slots 9, 4 and 5 into init arguments 0, 1 and 2.
            // Slot 4 is never written, so argument 1 is zero.
            effect.particle.particleInitArgumentSlotIndices = { &argumentSlots, 1u };
            effect.particle.particleInitArgumentSlotCount = 3u;
            // Init copies arguments 0 to 2 into columns 0 to 2 and writes 100 into column 7, so
            // the particles are still live when they are read.
            effect.setFunction( &effect.particle.functions[ ParticleFunctionSlot_ParticleInit ],
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0, { in( ParticleInputSpace_Argument, 0 ) } )
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 1, { in( ParticleInputSpace_Argument, 1 ) } )
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 2, { in( ParticleInputSpace_Argument, 2 ) } )
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 7, { in( ParticleInputSpace_Constant, 0 ) } )
                                    .exit(),
                                { 100.0f } );
            effect.setSpawnEvents( { 0.01f } );
            const ParticleEffectHandle handle = spawn( effect.finish() );
            frame( { handle }, 0.05f );
            ASSERT_EQ( 3u, liveParticles( handle ) );
            const ParticleList& list = getParticleLists( findParticleEffect( pSystem, handle ), 0u )[ 0 ];
            for( uint32_t slot = 0u; slot < 3u; ++slot )
            {
                // Expected per particle: column 0 = 7 (slot 9), column 1 = 0 (empty slot 4),
                // column 2 = the particle's number (slot 5). Slot 1, for example, gives 7, 0 and
                // 1.
                EXPECT_EQ( 7.0f, list.pFirstChunk->state[ slot ] );
                EXPECT_EQ( 0.0f, list.pFirstChunk->state[ list.capacity + slot ] );
                EXPECT_EQ( float( slot ), list.pFirstChunk->state[ 2u * list.capacity + slot ] );
            }
        }

        TEST_F( ParticleSystemTest, DeadParticlesAreRemovedAtTheWaitAndTheirChunkGoesBack )
        {
            createSystem( 2u );
            ageParticles( effect );
            // Life starts at 0.1 and falls by 0.05 per update through ageParticles.
            effect.setFunction( &effect.particle.functions[ ParticleFunctionSlot_ParticleInit ],
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 7,
                                         { in( ParticleInputSpace_Constant, 0 ) } )
                                    .exit(),
                                { 0.1f } );
            effect.setSpawnEvents( { 0.01f } );
            const ParticleEffectHandle handle = spawn( effect.finish() );
            // The first step passes the event at 0.01 s: one particle, which takes one chunk from
            // the pool.
            frame( { handle }, 0.05f );
            EXPECT_EQ( 1u, liveParticles( handle ) );
            EXPECT_EQ( 1u, pSystem->chunkPool.usedCount );
            frame( { handle }, 0.05f );
            EXPECT_EQ( 1u, liveParticles( handle ) );
            frame( { handle }, 0.05f );
            // By the third 0.05 s step the particle has died. It is gone from both counts, its
            // chunk is back in the pool, and the list's first and last chunk pointers are null.
            EXPECT_EQ( 0u, liveParticles( handle ) );
            EXPECT_EQ( 0u, listedParticles( handle ) );
            EXPECT_EQ( 0u, pSystem->chunkPool.usedCount );
            const ParticleList& list = getParticleLists( findParticleEffect( pSystem, handle ), 0u )[ 0 ];
            EXPECT_EQ( nullptr, list.pFirstChunk );
            EXPECT_EQ( nullptr, list.pLastChunk );
        }

        TEST_F( ParticleSystemTest, ALoopedTimelineRepeatsItsWindowUntilStoppedThenRunsOutAndDies )
        {
            createSystem( 2u );
            effect.emitter.spawnSequence.length = 2.0f;
            // The timeline is 2 s long and wraps from 1.5 back to 0.5 while it runs, so the event
            // at 1.75 cannot be reached until the loop is released.
            effect.emitter.spawnSequence.loopData = LoopData{ 0.5f, 1.5f, true };
            effect.setSpawnEvents( { 0.25f, 0.75f, 1.25f, 1.75f } );
            const ParticleEffectHandle handle = spawn( effect.finish() );
            ASSERT_TRUE( hasLoopedSpawnSequence( &effect.effect ) );
            // 3.5 s: the first pass to 1.5 (3 events), then two passes of [0.5, 1.5] (2 events each).
            for( uint32_t step = 0u; step < 70u; ++step )
            {
                // 70 steps of 0.05 s make 3.5 s of timeline.
                frame( { handle }, 0.05f );
            }
            EXPECT_EQ( 7u, liveParticles( handle ) );
            // Stop option 0 is not an immediate stop: the timeline is released from looping but
            // keeps running, and particles stay.
            stopParticleEffect( pSystem, handle, 0u );
            EXPECT_TRUE( isParticleEffectStopping( pSystem, handle ) );
            // No wrap any more: on to 2 s, passing 1.75 once; then the timeline is over and the effect finishes.
            ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
            ASSERT_NE( nullptr, pEffect );
            uint32_t steps = 0u;
            // The 40-step guard bounds the wait in case Finishing is never set; the check below
            // asserts that it was not hit.
            while( ( pEffect->flags & ParticleEffectFlags_Finishing ) == 0u && steps < 40u )
            {
                frame( { handle }, 0.05f );
                ++steps;
            }
            EXPECT_LT( steps, 40u );
            // Running on to 2 s passes 1.75 exactly once, adding the eighth particle.
            EXPECT_EQ( 8u, liveParticles( handle ) );
            // A finishing instance still counts as alive while it holds particles.
            EXPECT_TRUE( isParticleEffectAlive( pSystem, handle ) );
            // The stop time-out of 5 s drops the remaining particles; the next update finds it empty and it dies.
            steps = 0u;
            while( findParticleEffect( pSystem, handle ) != nullptr && steps < 200u )
            {
                frame( { handle }, 0.05f );
                ++steps;
            }
            // A 5 s time-out at 0.05 s per step is 100 steps. The range 99 to 103 allows for float
            // accumulation and the extra update that finds the effect empty.
            EXPECT_GE( steps, 99u );
            EXPECT_LE( steps, 103u );
            EXPECT_FALSE( isParticleEffectAlive( pSystem, handle ) );
            EXPECT_EQ( 0u, pSystem->chunkPool.usedCount );
        }

        TEST_F( ParticleSystemTest, StateChangesRunOncePerPassOfALoopedTimeline )
        {
            createSystem( 2u );
            // Emitter state 1 counts the state changes that ran.
            ParticleStateModificationEvent changes[ 2 ] = {};
            changes[ 0 ].time = 0.1f;
            changes[ 1 ].time = 0.3f;
            // Both changes run the same program, adding constant 1 to emitter state 1 each time
            // one of them fires.
            for( ParticleStateModificationEvent& change : changes )
            {
                effect.setFunction( &change.stateChange,
                                    ParticleProgram{}
                                        .op( ParticleOpcode_Add_Float, ParticleOutputSpace_Output, 1,
                                             { in( ParticleInputSpace_EmitterState, 1 ), in( ParticleInputSpace_Constant, 0 ) } )
                                        .exit(),
                                    { 1.0f } );
            }
            effect.emitter.spawnSequence.stateChanges = { changes, 2u };
            effect.emitter.spawnSequence.length = 1.0f;
            // The timeline loops over [0, 0.5], so the changes at 0.1 and 0.3 and the event at
            // 0.45 are all inside the window.
            effect.emitter.spawnSequence.loopData = LoopData{ 0.0f, 0.5f, true };
            effect.setSpawnEvents( { 0.45f } );
            const ParticleEffectHandle handle = spawn( effect.finish() );
            const float* pState = getParticleEmitterState( findParticleEffect( pSystem, handle ), 0u );
            for( uint32_t step = 0u; step < 9u; ++step )
            {
                frame( { handle }, 0.05f );
            }
            // 9 × 0.05 = 0.45 s, one pass through 0.1 and 0.3, so two changes.
            EXPECT_EQ( 2.0f, pState[ 1 ] );
            for( uint32_t step = 0u; step < 11u; ++step )
            {
                frame( { handle }, 0.05f );
            }
            // After 20 steps (1 s), two passes have run: four changes. The event at 0.45 fired
            // once per pass, giving two particles.
            EXPECT_EQ( 4.0f, pState[ 1 ] );
            EXPECT_EQ( 2u, liveParticles( handle ) );
            // Stopped, the timeline runs on to its length without wrapping and its changes end there.
            stopParticleEffect( pSystem, handle, 0u );
            for( uint32_t step = 0u; step < 40u; ++step )
            {
                frame( { handle }, 0.05f );
            }
            // After the stop, the timeline runs from 0 to its length of 1 s once more without
            // wrapping. That passes 0.1 and 0.3 (six changes) and 0.45 (a third particle), and
            // nothing fires after that.
            EXPECT_EQ( 6.0f, pState[ 1 ] );
            EXPECT_EQ( 3u, liveParticles( handle ) );
        }

        TEST_F( ParticleSystemTest, AnEffectWithoutParticlesDiesAtTheUpdateAfterFinishing )
        {
            createSystem( 2u );
            // A 0.1 s timeline with no spawn events and no particles.
            effect.emitter.spawnSequence.length = 0.1f;
            const ParticleEffectHandle handle = spawn( effect.finish() );
            frame( { handle }, 0.05f );
            ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
            ASSERT_NE( nullptr, pEffect );
            // The first update already marks the instance as finishing, and from then on it no
            // longer counts as alive even though it can still be found.
            EXPECT_NE( 0u, pEffect->flags & ParticleEffectFlags_Finishing );
            EXPECT_FALSE( isParticleEffectAlive( pSystem, handle ) );
            frame( { handle }, 0.05f );
            // The next update removes the finished instance, so the handle resolves to nothing.
            EXPECT_EQ( nullptr, findParticleEffect( pSystem, handle ) );
        }

        TEST_F( ParticleSystemTest, ALifetimeRequestsTheStopAndArmsTheTimeout )
        {
            createSystem( 2u );
            effect.emitter.spawnSequence.length = 10.0f;
            effect.setSpawnEvents( { 5.0f } );
            // The second argument gives the instance a lifetime of 0.1 s, shorter than the 5 s at
            // which the only event sits.
            const ParticleEffectHandle handle = spawn( effect.finish(), 0.1f );
            frame( { handle }, 0.05f );
            EXPECT_FALSE( isParticleEffectStopping( pSystem, handle ) );
            frame( { handle }, 0.05f );
            // The second step reaches the 0.1 s lifetime and requests the stop.
            EXPECT_TRUE( isParticleEffectStopping( pSystem, handle ) );
            ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
            // Once the stop has been requested, the lifetime flag is cleared, so the stop is
            // requested only once, and the stop time-out is armed at 5 s.
            EXPECT_EQ( 0u, pEffect->flags & ParticleEffectFlags_HasLifetime );
            EXPECT_FLOAT_EQ( 5.0f, pEffect->stopTimeout );
            // No particle ever spawned, so the stopped instance can be released at once without
            // waiting for the time-out.
            releaseStoppedParticleEffects( pSystem );
            EXPECT_EQ( nullptr, findParticleEffect( pSystem, handle ) );
        }

        TEST_F( ParticleSystemTest, AFullTaskArrayRefusesTheUpdate )
        {
            createSystem( 1u );
            const ParticleEffectHandle handle = spawn( effect.finish() );
            const uint8_t tag[ 16 ] = {};
            // Updates queued between begin and dispatch take slots in the task array, which holds
            // one entry here.
            const ParticleUpdateDispatcher dispatcher = beginParticleUpdates( pSystem );
            EXPECT_EQ( ErrorId_Ok, updateParticleEffect( pSystem, nullptr, handle, nullptr, 0u, 0.05f, tag ) );
            // With the only slot taken, even a second update of the same handle is refused.
            EXPECT_EQ( ErrorId_OutOfMemory, updateParticleEffect( pSystem, nullptr, handle, nullptr, 0u, 0.05f, tag ) );
            // An unknown handle (9) also gets OutOfMemory, not a handle error, because the full
            // array is reported first.
            EXPECT_EQ( ErrorId_OutOfMemory, updateParticleEffect( pSystem, nullptr, 9u, nullptr, 0u, 0.05f, tag ) );
            dispatchParticleUpdates( dispatcher );
            waitForParticleUpdates( pSystem );
            // After the dispatch and the wait, no queued task remains.
            EXPECT_EQ( 0u, pSystem->updateTaskCount );
        }

        TEST_F( ParticleSystemTest, ManyEffectsUpdateTogetherOnTheWorkers )
        {
            createSystem( 32u );
            ageParticles( effect );
            countEmitterTime( effect );
            effect.emitter.spawnSequence.length = 1.0f;
            effect.emitter.spawnSequence.loopData = LoopData{ 0.0f, 1.0f, true };
            // Forty particles per event. With four events per 1 s pass and a 0.3 s life, each
            // instance keeps only recent spawns alive.
            effect.setFunction( &effect.emitterDefinition.onEmitLoopCountsFunction,
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0,
                                         { in( ParticleInputSpace_Constant, 0 ) } )
                                    .exit(),
                                { 40.0f } );
            // Each particle gets life 0.3 in column 7 and a fresh value from the system's unique
            // id counter in column 6, so the counter counts every particle spawned.
            effect.setFunction( &effect.particle.functions[ ParticleFunctionSlot_ParticleInit ],
                                ParticleProgram{}
                                    .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 7,
                                         { in( ParticleInputSpace_Constant, 0 ) } )
                                    .op( ParticleOpcode_Get_Unique_Id, ParticleOutputSpace_Output, 6, {} )
                                    .exit(),
                                { 0.3f } );
            effect.setSpawnEvents( { 0.1f, 0.35f, 0.6f, 0.85f } );
            const ParticleEffectDefinitionHandle definition = effect.finish();
            std::vector< ParticleEffectHandle > handles;
            for( uint32_t index = 0u; index < 32u; ++index )
            {
                handles.push_back( spawn( definition ) );
            }
            // 60 steps of 0.05 s make 3 s, or three full passes of the looped 1 s timeline.
            for( uint32_t step = 0u; step < 60u; ++step )
            {
                // Each step first waits for the previous batch, because a new batch must not begin
                // while the workers still run the last one.
                waitForParticleUpdates( pSystem );
                const ParticleUpdateDispatcher dispatcher = beginParticleUpdates( pSystem );
                const uint8_t tag[ 16 ] = {};
                for( const ParticleEffectHandle handle : handles )
                {
                    // All 32 instances are queued in each batch, which exactly fills the 32-entry
                    // task array.
                    ASSERT_EQ( ErrorId_Ok, updateParticleEffect( pSystem, nullptr, handle, nullptr, 0u, 0.05f, tag ) );
                }
                dispatchParticleUpdates( dispatcher );
            }
            // A final wait so that the last batch has finished before any state is read.
            waitForParticleUpdates( pSystem );
            uint32_t total = 0u;
            for( const ParticleEffectHandle handle : handles )
            {
                EXPECT_EQ( liveParticles( handle ), listedParticles( handle ) );
                // The emitter time adds up to 60 × 0.05 = 3 s for each instance, so no step was
                // lost or applied twice.
                EXPECT_NEAR( 3.0f, getParticleEmitterState( findParticleEffect( pSystem, handle ), 0u )[ 0 ], 1e-4f );
                total += liveParticles( handle );
            }
            // Events at 2.6 s and 2.85 s spawned particles that are still under their 0.3 s life
            // at 3 s, so some remain live.
            EXPECT_GT( total, 0u );
            // 4 events × 32 instances × 40 particles × 3 passes = 15360 unique ids drawn.
            EXPECT_EQ( uint64_t( 4u * 32u * 40u * 3u ), uint64_t( pSystem->uniqueIdCounter.load() ) );
            killAllParticleEffects( pSystem );
            EXPECT_EQ( 0u, pSystem->chunkPool.usedCount );
        }

        TEST_F( ParticleSystemTest, WithoutThreadsTheUpdateRunsAtOnce )
        {
            createSystem( 2u );
            // With threaded updates off, updateParticleEffect works without begin, dispatch or
            // wait.
            getParticleSystemSettings().threadedUpdates = false;
            countEmitterTime( effect );
            const ParticleEffectHandle handle = spawn( effect.finish() );
            const uint8_t tag[ 16 ] = {};
            EXPECT_EQ( ErrorId_Ok, updateParticleEffect( pSystem, nullptr, handle, nullptr, 0u, 0.05f, tag ) );
            // The update ran inside the call, so the emitter time already holds the 0.05 s step.
            EXPECT_FLOAT_EQ( 0.05f, getParticleEmitterState( findParticleEffect( pSystem, handle ), 0u )[ 0 ] );
            // Nothing was queued, so the task count stays at zero.
            EXPECT_EQ( 0u, pSystem->updateTaskCount );
        }
    }  // namespace
}  // namespace quor
