/*
 * Builds a minimal particle effect from plain in-memory records and a gtest fixture that runs a
 * particle system on a real task system. TestEffect owns every record plus the byte and float
 * chunks its functions point into; a test edits the public records or calls setFunction,
 * setSpawnEvents and setEventSequence, then calls finish to link the records and get the
 * definition handle. ParticleSystemTest creates the task system in SetUp, creates the particle
 * system only when a test calls createSystem, and in TearDown destroys both and expects the
 * recording allocator to hold no live blocks. Its frame helper puts a wait before and after each
 * batch of updates, so results are read only after every update of that frame has run.
 */
#pragma once

// A particle system on a real task system for the runtime tests, and effects built as plain records in memory: one
// emitter with one particle type whose functions each test writes (ParticleProgram from particle_test_image.h).

#include "particle/sources/global/particle_render_data.h"
#include "particle/sources/global/particle_system.h"
#include "particle/sources/global/particle_sequence_events.h"
#include "particle/sources/global/particle_update.h"
#include "particle_testsupport/sources/global/particle_test_image.h"

#include "task/sources/global/task_system.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace quor::test
{
    // The stream of a program as chunks, kept alive by the effect.
    struct StoredFunction
    {
        // Program bytes padded up to whole 16-byte chunks; the function's command stream length
        // counts these chunks, not bytes.
        std::vector< Uint8ChunkAligned16 > stream;
        // Constants packed four floats per chunk, matching the (n + 3) / 4 sizing in setFunction.
        std::vector< FloatChunkAligned16 > constants;
    };

    // Holds the effect definition records; finish makes them point at one another and at private
    // members, so an instance must stay in place while any handle it returned is in use.
    class TestEffect
    {
      public:
        TestEffect()
        {
            // Each particle has 8 state floats and keeps its life in column 7, the column the
            // default init program writes.
            particle.stateSize = 8u;
            particle.lifeStateIndex = 7u;
            particle.renderInstanceDataSize = 16u;
            // Emitter state of 4 floats and 4 uniform floats; the layout test reads these back as
            // the 16-byte emitter state and, after raising uniforms to 5, as a 32-byte uniform
            // block.
            emitterDefinition.stateSize = 4u;
            emitterDefinition.uniformsSize = 4u;
            emitterDefinition.particleTypeCount = 1u;
            type.maxParticleSize = 0.5f;
            emitter.spawnSequence.length = 10.0f;
            // 40 context floats, which the layout test sees as a 160-byte context region.
            effect.contextSize = 40u;
            effect.emitterConditionMaskContextSlotIndex = uint8_t( ParticleEffectContextMaskSlot );
            // Must equal the runtime's version, or spawning is refused with an error trace.
            effect.particleCodeVersion = ParticleCodeVersion;
            effect.maxBoundingBox.min = Vector3{ -100.0f, -100.0f, -100.0f, 0.0f };
            effect.maxBoundingBox.max = Vector3{ 100.0f, 100.0f, 100.0f, 0.0f };
            // Every new particle lives 100 s unless a test says otherwise.
            setFunction( &particle.functions[ ParticleFunctionSlot_ParticleInit ],
                         ParticleProgram{}
                             .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 7,
                                  { in( ParticleInputSpace_Constant, 0 ) } )
                             .exit(),
                         { 100.0f } );
            // One particle per spawn event.
            setFunction( &emitterDefinition.onEmitLoopCountsFunction,
                         ParticleProgram{}
                             .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0,
                                  { in( ParticleInputSpace_Constant, 0 ) } )
                             .exit(),
                         { 1.0f } );
        }
        // A copy's records would still point into the original's members.
        TestEffect( const TestEffect& ) = delete;
        TestEffect& operator=( const TestEffect& ) = delete;

        // Stores bytes and constants in chunk form owned by this effect and points pFunction at
        // them; constantsCount keeps the exact float count while the table length is in chunks,
        // e.g. 5 constants give 2 chunks and a count of 5.
        void setFunction( ParticleFunction* pFunction, const std::vector< uint8_t >& bytes,
                          const std::vector< float >& constants = {}, uint32_t temporaries = 0u )
        {
            // A deque keeps earlier elements in place when appending at the end, so functions set
            // by earlier calls keep valid pointers.
            functions.emplace_back();
            StoredFunction& stored = functions.back();
            // Rounds up to whole chunks: 17 bytes need 2.
            stored.stream.resize( ( bytes.size() + 15u ) / 16u );
            memcpy( stored.stream.data(), bytes.data(), bytes.size() );
            stored.constants.resize( ( constants.size() + 3u ) / 4u );
            // An empty constant list copies nothing and leaves the table at zero chunks.
            if( !constants.empty() )
            {
                memcpy( stored.constants.data(), constants.data(), constants.size() * sizeof( float ) );
            }
            pFunction->commandStream = { stored.stream.data(), uint32_t( stored.stream.size() ) };
            pFunction->constantsTable = { stored.constants.data(), uint32_t( stored.constants.size() ) };
            pFunction->constantsCount = uint16_t( constants.size() );
            pFunction->maxTemporaryCount = temporaries;
        }

        // Spawn events at the given times, each with the given values.
        void setSpawnEvents( const std::vector< float >& times, const std::vector< float >& values = { 1.0f } )
        {
            // All events share one value buffer; a later call resizes it and rebuilds every event,
            // so no event keeps a pointer into an old buffer.
            valueChunks.resize( ( values.size() + 3u ) / 4u );
            memcpy( valueChunks.data(), values.data(), values.size() * sizeof( float ) );
            events.clear();
            for( const float time : times )
            {
                ParticleSpawnEvent event = {};
                event.time = time;
                event.valueChunks = { valueChunks.data(), uint32_t( valueChunks.size() ) };
                // Counted in floats, while valueChunks counts groups of four.
                event.valueCount = uint8_t( values.size() );
                events.push_back( event );
            }
        }

        // An event sequence of the given frames length with count events at the given frame.
        void setEventSequence( uint16_t length, uint32_t count, uint16_t frame )
        {
            // Replaces any earlier sequence; every header gets the same frame.
            sequenceEvents.assign( count, ParticleSequenceEventHeader{ frame, 0u, 0x1234u } );
            sequencePointers.clear();
            // The pointers are rebuilt after assign because assign may move the headers.
            for( const ParticleSequenceEventHeader& header : sequenceEvents )
            {
                sequencePointers.push_back( &header );
            }
            sequence = EventSequenceData{};
            sequence.sequenceData.events = { sequencePointers.data(), uint32_t( sequencePointers.size() ) };
            sequence.sequenceData.length = length;
            // The effect gets exactly one sequence, this one.
            effect.eventSequences = { &sequence, 1u };
        }

        // Ties the records together; call after the last change.
        ParticleEffectDefinitionHandle finish()
        {
            // The span is taken from the vector as it is now, so a later setSpawnEvents could
            // leave it pointing at a moved buffer; finish has to run again after such a change.
            emitter.spawnSequence.spawnEvents = { events.data(), uint32_t( events.size() ) };
            emitterDefinition.onEmitParticleInitFunctions = { &emitFunction, 1u };
            emitterResource.pData = &emitterDefinition;
            particleResource.pData = &particle;
            emitter.emitterDefinitionHandle = &emitterResource;
            type.particleDefinitionHandle = &particleResource;
            emitter.particleTypeParameters = { &type, 1u };
            effect.emitterParameters = { &emitter, 1u };
            effectResource.pData = &effect;
            // The handle is the address of a member, valid only while this TestEffect lives; edits
            // to the records after finish are seen by later spawns through these pointers.
            return &effectResource;
        }

        ParticleDefinition particle = {};
        ParticleEmitterDefinition emitterDefinition = {};
        ParticleFunction emitFunction = {};
        ParticleTypeParameters type = {};
        ParticleEmitterParameters emitter = {};
        alignas( 16 ) ParticleEffectDefinition effect = {};
        EventSequenceData sequence = {};

      private:
        std::deque< StoredFunction > functions;
        std::vector< FloatChunkAligned16 > valueChunks;
        std::vector< ParticleSpawnEvent > events;
        std::vector< ParticleSequenceEventHeader > sequenceEvents;
        std::vector< const void* > sequencePointers;
        ParticleEmitterDefinitionGenericResource emitterResource = {};
        ParticleDefinitionGenericResource particleResource = {};
        ParticleEffectDefinitionGenericResource effectResource = {};
    };

    // Task system settings for the tests: the given number of default workers, one background
    // worker with no background task capacity, and every processor table entry set to ~0u.
    inline TaskSystemConfig makeParticleTaskConfig( uint32_t workers )
    {
        TaskSystemConfig config{};
        config.defaultWorkerCount = workers;
        config.backgroundWorkerCount = 1u;
        for( uint32_t index = 0u; index < TaskProcessorTableSize; ++index )
        {
            config.defaultProcessors[ index ] = ~0u;
            config.backgroundProcessors[ index ] = ~0u;
        }
        config.stackSize = 65536u;
        config.maxQueuesPerWorker = 32u;
        config.backgroundTaskCapacity = 0u;
        return config;
    }

    // System description for the tests; the fixed seed 12345 lets the creation test rebuild each
    // worker's expected random state.
    inline ParticleSystemDescription makeParticleSystemDescription( TaskSystem* pTaskSystem, uint64_t effects )
    {
        ParticleSystemDescription description = {};
        description.maxEffectCount = effects;
        description.taskQueueCapacity = 16u;
        // 16 chunks per effect.
        description.chunkMemoryFactors[ 0 ] = 800u;
        description.chunkMemoryFactors[ 1 ] = 16u;
        description.effectStateFactors[ 0 ] = 64u;
        description.effectStateFactors[ 1 ] = 64u;
        // 65,536 stack words shared by all workers; the creation test expects 262,144 bytes split
        // evenly and rounded up to 64.
        description.stackWords = 65536u;
        description.randomSeed = 12345u;
        description.pTaskSystem = pTaskSystem;
        return description;
    }

    // Fixture giving each test a fresh task system and recording allocator; tests call
    // createSystem themselves so they can choose the effect count or test creation directly.
    class ParticleSystemTest : public ::testing::Test
    {
      protected:
        void SetUp() override
        {
            // The settings are global, so they are reset here and in TearDown to keep one test's
            // changes, such as disabling particles, from reaching the next.
            getParticleSystemSettings() = ParticleSystemSettings{};
            // Identity rotation for the context passed at spawn and on every frame.
            context.rotX = float3{ { 1.0f, 0.0f, 0.0f } };
            context.rotY = float3{ { 0.0f, 1.0f, 0.0f } };
            context.rotZ = float3{ { 0.0f, 0.0f, 1.0f } };
            // Four default workers are requested; the ASSERT ends the test early if creation
            // fails.
            pTaskSystem = TaskSystem::create( &allocator, makeParticleTaskConfig( 4u ) );
            ASSERT_NE( nullptr, pTaskSystem );
        }
        void TearDown() override
        {
            // The particle system goes before the task system it was created on; pSystem is still
            // null if the test never called createSystem.
            destroyParticleSystem( &allocator, pSystem );
            TaskSystem::destroy( &allocator, pTaskSystem );
            getParticleSystemSettings() = ParticleSystemSettings{};
            // Any block still live means a leak, and the name of the first one is printed.
            EXPECT_EQ( 0u, allocator.getLiveCount() ) << allocator.getFirstLiveName();
        }
        void createSystem( uint64_t effects )
        {
            pSystem = createParticleSystem( &allocator, makeParticleSystemDescription( pTaskSystem, effects ) );
            ASSERT_NE( nullptr, pSystem );
        }
        // Spawns one effect with the fixture's context; lifetime defaults to 0, and pUserData is
        // what hasParticleEffectWithUserData searches for.
        ParticleEffectHandle spawn( ParticleEffectDefinitionHandle definition, float lifetime = 0.0f,
                                    void* pUserData = nullptr )
        {
            ParticleEffectSpawnRequest request = {};
            request.definitionHandle = definition;
            request.pContextData = &context;
            request.contextSize = sizeof( context );
            request.lifetime = lifetime;
            request.pUserData = pUserData;
            return spawnParticleEffect( pSystem, request );
        }
        // One frame for every given effect.
        void frame( std::initializer_list< ParticleEffectHandle > handles, float timeStep )
        {
            // Waits first so no update from an earlier call is still running while this frame's
            // updates are queued.
            waitForParticleUpdates( pSystem );
            const ParticleUpdateDispatcher dispatcher = beginParticleUpdates( pSystem );
            // A 16-byte tag whose first byte is 7 and the rest zero, passed to every update.
            const uint8_t tag[ 16 ] = { 7u };
            for( const ParticleEffectHandle handle : handles )
            {
                EXPECT_EQ( ErrorId_Ok,
                           updateParticleEffect( pSystem, nullptr, handle, &context, sizeof( context ), timeStep, tag ) );
            }
            // Queued updates run only after dispatch; the final wait makes the frame's results
            // readable on return.
            dispatchParticleUpdates( dispatcher );
            waitForParticleUpdates( pSystem );
        }
        uint32_t liveParticles( ParticleEffectHandle handle )
        {
            // A handle that no longer finds an effect counts as 0.
            waitForParticleUpdates( pSystem );
            const ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
            return pEffect != nullptr ? pEffect->liveParticleCount : 0u;
        }
        // Particles in the effect's lists, counted chunk by chunk.
        uint32_t listedParticles( ParticleEffectHandle handle )
        {
            ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
            if( pEffect == nullptr )
            {
                return 0u;
            }
            const ParticleList& list = getParticleLists( pEffect, 0u )[ 0 ];
            uint32_t count = 0u;
            for( const ParticleChunk* pChunk = list.pFirstChunk; pChunk != nullptr; pChunk = pChunk->pNext )
            {
                // Every chunk but the last is full; e.g. capacity 96 with two chunks and a last
                // count of 6 gives 102.
                count += pChunk == list.pLastChunk ? list.lastChunkCount : list.capacity;
            }
            return count;
        }

        test::RecordingAllocator allocator;
        TaskSystem* pTaskSystem = nullptr;
        ParticleSystem* pSystem = nullptr;
        // Outlives the system: its destruction still reads the effects' definitions.
        TestEffect effect;
        // Default context from the runtime; SetUp then overrides its rotation.
        ParticleEffectContext context = makeDefaultParticleEffectContext();
    };
}  // namespace quor::test
