/*
 * Tests the particle resource layer: the emitter condition, the context defaults, the checks that
 * refuse a malformed emitter, particle or effect definition with a trace, and loading a sample
 * package through the resource system. SampleEffect holds in-memory images of the sample
 * definitions, with the effect reaching the two definitions through holder objects. A test can
 * change one field and call checkAll, which runs the three resource checks in order and then
 * validates the effect with its definitions. The loading tests register the three formats, add a
 * package and poll the load until it settles or times out. The last test writes the sample images
 * as fuzz seeds when a folder is given.
 */
#include "particle/sources/global/particle_resources.h"

#include "particle/sources/global/particle_function_validation.h"
#include "particle_testsupport/sources/global/particle_test_image.h"

#include "resource/sources/global/resource_system.h"
#include "resource_testsupport/sources/global/resource_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        // Removes const so that tests can change the materialized images in place.
        template< typename T >
        T* mutableOf( const T* pValue )
        {
            return const_cast< T* >( pValue );
        }

        // The sample effect and its two definitions in memory, the effect's references resolved to the definitions.
        struct SampleEffect
        {
            // The emitter and particle images are built first. The effect is materialized last
            // because its references are the addresses of the two holders, which must already
            // point at the definitions' roots.
            SampleEffect()
                : emitterImage( test::makeSampleEmitterDefinition().materialize() ),
                  particleImage( test::makeSampleParticleDefinition().materialize() )
            {
                emitterHolder.pData = static_cast< const ParticleEmitterDefinition* >( emitterImage.pRoot );
                particleHolder.pData = static_cast< const ParticleDefinition* >( particleImage.pRoot );
                effectImage = test::makeSampleEffectDefinition().materialize( { &emitterHolder, &particleHolder } );
            }

            ParticleEffectDefinition* effect() const
            {
                return mutableOf( static_cast< const ParticleEffectDefinition* >( effectImage.pRoot ) );
            }
            // Each accessor follows the effect to its first emitter or that emitter's first
            // particle type, or reaches a definition through its holder.
            ParticleEmitterParameters* emitter() const { return mutableOf( effect()->emitterParameters.pData ); }
            ParticleTypeParameters* type() const { return mutableOf( emitter()->particleTypeParameters.pData ); }
            ParticleEmitterDefinition* emitterDefinition() const { return mutableOf( emitterHolder.pData ); }
            ParticleDefinition* particleDefinition() const { return mutableOf( particleHolder.pData ); }

            // The first instruction byte of a function (the tests change programs in place).
            static uint8_t* code( const ParticleFunction& function )
            {
                // Returns the command stream's bytes. The cases overwrite single bytes of it to
                // change an opcode or an operand.
                return mutableOf( function.commandStream.pData )->values;
            }

            test::ParticleImage::Materialized emitterImage;
            test::ParticleImage::Materialized particleImage;
            test::ParticleImage::Materialized effectImage;
            // The effect refers to these holders by address, which is why clearing
            // particleHolder.pData later makes the effect name no loaded particle definition. A
            // SampleEffect is therefore used only where it was built.
            ParticleEmitterDefinitionGenericResource emitterHolder = {};
            ParticleDefinitionGenericResource particleHolder = {};
        };

        // The three checks, the way the resource system runs them, then the effect with its definitions.
        std::string checkAll( const SampleEffect& sample, ErrorId* pError )
        {
            ErrorId error = ErrorId_Ok;
            // All output of the checks is captured and returned, so a test can match the refusal
            // message.
            const std::string output = test::captureOutput( [ & ] {
                error = checkParticleEmitterDefinitionResource( sample.emitterImage.pRoot, sample.emitterImage.sections );
                // The checks stop at the first failure, so a broken case reports the message of
                // the earliest check that sees its fault.
                if( error == ErrorId_Ok )
                {
                    error = checkParticleDefinitionResource( sample.particleImage.pRoot, sample.particleImage.sections );
                }
                if( error == ErrorId_Ok )
                {
                    error = checkParticleEffectDefinitionResource( sample.effectImage.pRoot, sample.effectImage.sections );
                }
                if( error == ErrorId_Ok )
                {
                    // Runs last, because it follows the effect into the definitions that the
                    // earlier checks accepted.
                    error = validateParticleEffectDefinition( sample.effect(), nullptr );
                }
            } );
            *pError = error;
            return output;
        }
    }  // namespace

    TEST( ParticleResourcesTest, TheEmitterConditionTestsEveryBitOfTheMask )
    {
        struct Case
        {
            uint32_t conditionMask;
            bool positiveLogic;
            uint32_t maskValue;
            bool enabled;
        };
        // The table pins the rule. A zero mask always enables. Otherwise, positive logic needs
        // every mask bit set in the value, and negative logic enables unless every mask bit is
        // set. For example, with mask 6 (bits 1 and 2), value 7 enables under positive logic, and
        // value 2 enables only under negative logic.
        const Case cases[] = {
            { 0u, false, 0xffffffffu, true }, { 0u, true, 0u, true },   { 1u, false, 0u, true },
            { 1u, false, 1u, false },         { 1u, true, 1u, true },   { 1u, true, 2u, false },
            { 6u, true, 2u, false },          { 6u, true, 7u, true },   { 6u, false, 2u, true },
            { 6u, false, 6u, false },
        };
        for( const Case& entry : cases )
        {
            ParticleEmitterParameters parameters = {};
            parameters.conditionMask = entry.conditionMask;
            parameters.positiveLogic = entry.positiveLogic;
            EXPECT_EQ( entry.enabled, isEmitterEnabled( parameters, entry.maskValue ) )
                << entry.conditionMask << " " << entry.positiveLogic << " " << entry.maskValue;
        }
    }

    TEST( ParticleResourcesTest, TheContextStartsWithItsDefaults )
    {
        const ParticleEffectContext context = makeDefaultParticleEffectContext();
        // Reads the context as consecutive floats, slot by slot.
        const float* pFloats = reinterpret_cast< const float* >( &context );
        // isRunning, opacity, strength, width, range, ambientOcclusion, effectValue are 1; the rest 0.
        const uint32_t ones[] = { 19u, 20u, 24u, 26u, 27u, 38u, 39u };
        // The first 40 slots are compared, each against 1 if listed and 0 otherwise.
        for( uint32_t slot = 0u; slot < 40u; ++slot )
        {
            bool one = false;
            for( const uint32_t index : ones )
            {
                one = one || index == slot;
            }
            EXPECT_EQ( one ? 1.0f : 0.0f, pFloats[ slot ] ) << slot;
        }
        // The mask slot is 25, one of the slots that default to 0.
        EXPECT_EQ( 25u, ParticleEffectContextMaskSlot );
    }

    TEST( ParticleResourcesTest, TheSampleEffectPassesEveryCheck )
    {
        const SampleEffect sample;
        ErrorId error = ErrorId_Ok;
        const std::string output = checkAll( sample, &error );
        EXPECT_EQ( ErrorId_Ok, error ) << output;
        // Passing checks print nothing at all.
        EXPECT_EQ( "", output );
    }

    TEST( ParticleResourcesTest, ABrokenResourceIsRefusedWithItsFault )
    {
        struct Case
        {
            const char* pName;
            std::function< void( SampleEffect& ) > breakIt;
            const char* pTrace;
        };
        // Each case breaks one field of a fresh sample and gives the trace, or a distinctive part
        // of it, that the refusal must print.
        const Case cases[] = {
            { "code version 3", []( SampleEffect& s ) { s.effect()->particleCodeVersion = 3u; },
              "[particle] Incompatible particle code version! got 3 but expected 4\n" },
            { "context below the runtime's floats", []( SampleEffect& s ) { s.effect()->contextSize = 19u; },
              "Particle effect definition refused: its context is smaller than the runtime's or its mask slot lies outside it." },
            { "mask slot outside the context", []( SampleEffect& s ) { s.effect()->emitterConditionMaskContextSlotIndex = 40u; },
              "its mask slot lies outside it" },
            { "emitters past the resource", []( SampleEffect& s ) { s.effect()->emitterParameters.count = 1000u; },
              "Particle effect definition refused: its tables lie outside the resource." },
            { "a flag byte of 2",
              []( SampleEffect& s ) { memset( reinterpret_cast< uint8_t* >( &s.emitter()->sortParticles ), 2, 1u ); },
              "a flag is neither true nor false" },
            { "a curve the effect does not have",
              []( SampleEffect& s ) { mutableOf( s.emitter()->animationIndices.table.pData )->values[ 0 ] = 2u; },
              "an animation index table names a curve the effect does not have" },
            { "spawn values past their chunks",
              []( SampleEffect& s ) { mutableOf( s.emitter()->spawnSequence.spawnEvents.pData )->valueCount = 5u; },
              "a spawn event's values lie outside the resource" },
            { "an unknown opcode in the effect",
              []( SampleEffect& s ) { SampleEffect::code( s.emitter()->parameterInitFunction )[ 0 ] = 99u; },
              "Particle effect definition refused: its command stream holds an unknown opcode." },
            { "the effect reads a context float it does not have",
              []( SampleEffect& s ) { SampleEffect::code( s.emitter()->parameterInitFunction )[ 4 ] = 40u; },
              "Particle effect definition refused: an instruction reads past the columns of its space." },
            { "an emitter definition without one emit function per type",
              []( SampleEffect& s ) { s.emitterDefinition()->particleTypeCount = 2u; },
              "Particle emitter definition refused: it has not one emit function per particle type." },
            { "the emitter update reads a second argument",
              []( SampleEffect& s ) { SampleEffect::code( s.emitterDefinition()->updateFunction )[ 6 ] = 1u; },
              "Particle emitter definition refused: an instruction reads past the columns of its space." },
            { "more spawn data slots than the table",
              []( SampleEffect& s ) { s.emitterDefinition()->onEmitSpawnDataSlotCount = 17u; },
              "Particle emitter definition refused: it counts more spawn data slots than its table holds." },
            { "particle state size 0", []( SampleEffect& s ) { s.particleDefinition()->stateSize = 0u; },
              "Particle definition refused: its particle state size is 0 or above 255." },
            { "life column outside the state", []( SampleEffect& s ) { s.particleDefinition()->lifeStateIndex = 8u; },
              "Particle definition refused: its life column lies outside the particle state." },
            { "render data smaller than the render function writes",
              []( SampleEffect& s ) { s.particleDefinition()->renderInstanceDataSize = 12u; },
              "Particle definition refused: an instruction writes past the columns of its space." },
            { "an event of a sequence outside the resource",
              []( SampleEffect& s ) {
                  // The event table is made writable, and its first entry is pointed at the test's
                  // own SampleEffect, an address outside the resource.
                  const void** ppEvents = const_cast< const void** >( s.effect()->eventSequences.pData->sequenceData.events.pData );
                  ppEvents[ 0 ] = &s;
              },
              "Particle effect definition refused: an event of an event sequence lies outside the resource." },
            { "a sequence description outside the resource",
              []( SampleEffect& s ) { mutableOf( s.effect()->eventSequences.pData )->sequenceData.dbgDescription = "elsewhere"; },
              "Particle effect definition refused: an event sequence lies outside the resource." },
            // What only the effect with its definitions shows.
            { "an emitter without definition",
              []( SampleEffect& s ) { s.emitter()->emitterDefinitionHandle = nullptr; },
              "Particle effect definition refused: an emitter names no loaded emitter definition." },
            { "a definition that did not load", []( SampleEffect& s ) { s.particleHolder.pData = nullptr; },
              "Particle effect definition refused: a particle type names no loaded particle definition." },
            { "emitter uniforms fewer than the effect writes", []( SampleEffect& s ) { s.emitterDefinition()->uniformsSize = 1u; },
              "Particle effect definition refused: an instruction writes past the columns of its space." },
            { "spawn events with fewer values than the emit functions read",
              []( SampleEffect& s ) { mutableOf( s.emitter()->spawnSequence.spawnEvents.pData )->valueCount = 1u; },
              "Particle effect definition refused: an instruction reads past the columns of its space." },
            // The type's Copy (after its 6-byte curve sample) writes uniform 2 of the particle's 2.
            { "particle uniforms fewer than the type writes",
              []( SampleEffect& s ) { SampleEffect::code( s.type()->parameterInitFunction )[ 8 ] = 2u; },
              "Particle effect definition refused: an instruction writes past the columns of its space." },
            { "a type table without the slot the type samples",
              []( SampleEffect& s ) { mutableOf( s.type() )->animationIndices.entryCount = 0u; },
              "an instruction samples an animation slot its table does not have" },
        };
        for( const Case& entry : cases )
        {
            // A fresh sample per case, so one case's damage does not carry into the next.
            SampleEffect sample;
            entry.breakIt( sample );
            ErrorId error = ErrorId_Ok;
            const std::string output = checkAll( sample, &error );
            // Every case fails with ErrorId_CorruptData, whichever check finds it.
            EXPECT_EQ( ErrorId_CorruptData, error ) << entry.pName;
            EXPECT_TRUE( test::contains( output, entry.pTrace ) ) << entry.pName << ": " << output;
        }
    }

    TEST( ParticleResourcesTest, AnEffectWithoutEmittersIsValid )
    {
        // It only plays its event sequences.
        SampleEffect sample;
        // An effect with zero emitters must still pass every check.
        sample.effect()->emitterParameters.count = 0u;
        ErrorId error = ErrorId_Ok;
        const std::string output = checkAll( sample, &error );
        EXPECT_EQ( ErrorId_Ok, error ) << output;
        // The sequence table is untouched by the emitter change.
        EXPECT_EQ( 1u, sample.effect()->eventSequences.count );
    }

    TEST( ParticleResourcesTest, AResolverDecidesWhichHandlesAreDefinitions )
    {
        const SampleEffect sample;
        struct Answer
        {
            uint32_t refusedType;
        };
        // The resolver reports a definition as loaded unless its type code is the refused one; the
        // handle argument is ignored.
        const auto isLoaded = []( void* pContext, const void*, uint32_t typeCode ) {
            return typeCode != static_cast< Answer* >( pContext )->refusedType;
        };
        // A refused type of 0 refuses neither of the two types here, so the effect validates.
        Answer answer = { 0u };
        ParticleDefinitionResolver resolver = { &answer, isLoaded };
        EXPECT_EQ( ErrorId_Ok, validateParticleEffectDefinition( sample.effect(), &resolver ) );
        // Refusing either definition type alone is enough to refuse the effect.
        for( const uint32_t type : { ParticleEmitterDefinitionResourceType, ParticleDefinitionResourceType } )
        {
            answer.refusedType = type;
            const std::string output = test::captureOutput(
                [ & ] { EXPECT_EQ( ErrorId_CorruptData, validateParticleEffectDefinition( sample.effect(), &resolver ) ); } );
            EXPECT_TRUE( test::contains( output, "names no loaded" ) ) << output;
        }
    }

    namespace
    {
        class ParticleResourceLoadingTest : public test::ResourceSystemFixture
        {
          protected:
            // The package descriptions use these same numbers, so each resource reaches the type
            // registered for it.
            static constexpr uint32_t EffectFormat = 11u;
            static constexpr uint32_t EmitterFormat = 12u;
            static constexpr uint32_t ParticleFormat = 13u;

            void SetUp() override
            {
                test::ResourceSystemFixture::SetUp();
                // A failed registration stops the test here, before any package is added.
                ASSERT_EQ( ErrorId_Ok, registerParticleResourceTypes( pSystem, EffectFormat, EmitterFormat, ParticleFormat ) );
            }

            // The sample effect "sparks" with its definitions "spark_emitter" and "spark"; the emitter definition
            // changed first when a change is given.
            void addSamplePackage( const std::function< void( test::ParticleImage& ) >& changeEmitter = {} )
            {
                test::ParticleImage emitter = test::makeSampleEmitterDefinition();
                if( changeEmitter )
                {
                    changeEmitter( emitter );
                }
                // The package is JSON text listing three resources. The effect names its two
                // dependencies by name and four-letter code.
                addPackage( "{\"resources\":[" +
                            test::makeSampleEffectDefinition().describe( "sparks", "PEDD", EffectFormat,
                                                                         { { "spark_emitter", "PEMD" }, { "spark", "PARD" } } ) +
                            "," + emitter.describe( "spark_emitter", "PEMD", EmitterFormat ) + "," +
                            test::makeSampleParticleDefinition().describe( "spark", "PARD", ParticleFormat ) + "]}" );
            }

            ErrorId loadEffect( ParticleEffectDefinitionHandle* pHandle )
            {
                const Result< ResourceLoadRequest* > request =
                    ResourceSystem::requestLoad( pSystem, test::makeKey( "sparks", "PEDD" ) );
                if( !request.isOk() )
                {
                    return request.error;
                }
                // Starts as TimeOut so that the loop polls at least once.
                ErrorId error = ErrorId_TimeOut;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
                // Polls until the load settles or 60 seconds pass. If the deadline is reached,
                // TimeOut is returned.
                while( error == ErrorId_TimeOut && std::chrono::steady_clock::now() < deadline )
                {
                    error = pollParticleEffectDefinitionLoad( pSystem, request.value, pHandle );
                    // update lets the resource system advance loading between polls, and yield
                    // gives its other threads time.
                    ResourceSystem::update( pSystem );
                    std::this_thread::yield();
                }
                return error;
            }
        };
    }  // namespace

    TEST_F( ParticleResourceLoadingTest, ALoadedEffectReachesItsDefinitionsAndTheirFunctionsRun )
    {
        addSamplePackage();
        ParticleEffectDefinitionHandle handle = nullptr;
        ASSERT_EQ( ErrorId_Ok, loadEffect( &handle ) );
        ASSERT_NE( nullptr, handle );
        const ParticleEffectDefinition* pEffect = handle->pData;
        ASSERT_EQ( 1u, pEffect->emitterParameters.count );
        const ParticleEmitterParameters& emitter = pEffect->emitterParameters.pData[ 0 ];
        EXPECT_EQ( 100u, emitter.sortKey );
        EXPECT_EQ( 4u, emitter.emitterDefinitionHandle->pData->stateSize );
        const ParticleDefinition* pParticle = emitter.particleTypeParameters.pData[ 0 ].particleDefinitionHandle->pData;
        ASSERT_NE( nullptr, pParticle );

        // The loaded update function over three particles: position += velocity x dt, life -= dt.
        const uint64_t count = 3u;
        // Eight state columns stored column by column: column c of particle p sits at c * count +
        // p.
        std::vector< float > state( 8u * count, 0.0f );
        for( uint64_t particle = 0u; particle < count; ++particle )
        {
            state[ 3u * count + particle ] = float( particle + 1u );  // velocity x
            state[ 7u * count + particle ] = 1.0f;                    // life
        }
        std::vector< float > temporaries( count, 0.0f );
        // After one step of 0.5, column 4 holds -0.5 * 9.81, so the update subtracts uniform 1
        // times the step from it.
        float uniforms[ 2 ] = { 1.0f, 9.81f };
        float timeStep = 0.5f;
        uint32_t ids = 0u;
        ParticleWorkerContext worker = { nullptr, 0u, 64u, 0u, 0u, MwcRandom{ 1u, 2u }, &ids };
        uint8_t* pState = reinterpret_cast< uint8_t* >( state.data() );
        uint8_t* pTemporaries = reinterpret_cast< uint8_t* >( temporaries.data() );
        // The chunk and temporary spaces cover whole buffers with 4 * count and 4 as their last
        // two values. The uniform and argument spaces have no end and 0 as their last value.
        const ParticleOperandSpace chunk = { pState, pState + state.size() * 4u, 4u * count, 4u };
        const ParticleOperandSpace temporary = { pTemporaries, pTemporaries + temporaries.size() * 4u, 4u * count, 4u };
        // Only the state and temporaries are written; the other input spaces stay zeroed.
        const ParticleOperandSpace outputs[ ParticleOutputSpace_Count ] = { chunk, temporary };
        ParticleOperandSpace inputs[ ParticleInputSpace_Count ] = {};
        inputs[ ParticleInputSpace_ParticleState ] = chunk;
        inputs[ ParticleInputSpace_Temporary ] = temporary;
        inputs[ ParticleInputSpace_Uniform ] = { reinterpret_cast< uint8_t* >( uniforms ), nullptr, 4u, 0u };
        inputs[ ParticleInputSpace_Argument ] = { reinterpret_cast< uint8_t* >( &timeStep ), nullptr, 4u, 0u };
        const ParticleFunction& update = pParticle->functions[ ParticleFunctionSlot_ParticleUpdate ];
        // Executes the loaded bytes directly on the three particles.
        executeParticleFunction( &worker, outputs, inputs, count, getParticleCommandBytes( update ), {} );
        for( uint64_t particle = 0u; particle < count; ++particle )
        {
            // For example, particle 2 has velocity 3, so x = 3 * 0.5 = 1.5 and its life goes from
            // 1 to 0.5.
            EXPECT_EQ( 0.5f * float( particle + 1u ), state[ particle ] );
            EXPECT_EQ( -0.5f * 9.81f, state[ 4u * count + particle ] );
            EXPECT_EQ( 0.5f, state[ 7u * count + particle ] );
        }
        // Releases the reference that the successful load handed out.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference(
                                   pSystem, const_cast< ParticleEffectDefinitionGenericResource* >( handle ) ) );
    }

    TEST_F( ParticleResourceLoadingTest, AnEffectWhoseEmitterReadsPastItsSpacesIsRefused )
    {
        // The update function's operand reads argument 3: the time step is the only argument.
        addSamplePackage( []( test::ParticleImage& emitter ) {
            // The update function's byte offset in the definition, where setFunction writes the
            // replacement program.
            const uint32_t update = offsetof( ParticleEmitterDefinition, updateFunction );
            emitter.setFunction( update, test::ParticleProgram{}
                                             .op( ParticleOpcode_Add_Float, ParticleOutputSpace_Output, 0,
                                                  { test::in( ParticleInputSpace_EmitterState, 0 ),
                                                    test::in( ParticleInputSpace_Argument, 3 ) } )
                                             .exit() );
        } );
        ParticleEffectDefinitionHandle handle = nullptr;
        ErrorId error = ErrorId_Ok;
        const std::string output = test::captureOutput( [ & ] { error = loadEffect( &handle ); } );
        EXPECT_NE( ErrorId_Ok, error );
        // A refused load hands out no handle.
        EXPECT_EQ( nullptr, handle );
        EXPECT_TRUE( test::contains(
            output, "[particle] Particle emitter definition refused: an instruction reads past the columns of its space.\n" ) )
            << output;
        // The refused effect's parts are released by the resource system's own loading thread: on a loaded machine
        // that takes more than one update.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
        // A do-while, so update runs at least once before the count is checked.
        do
        {
            ResourceSystem::update( pSystem );
            std::this_thread::yield();
        } while( ResourceSystem::getLoadedResourceCount( pSystem ) != 0u && std::chrono::steady_clock::now() < deadline );
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
    }
}  // namespace quor

namespace quor
{
    // The inputs of the particle_resources fuzz target (fuzz/particle_resources.cpp): with QUOR_PARTICLE_SEED_DIR
    // set they are written there as seeds.
    TEST( ParticleResourcesFuzzSeeds, TheSampleResourcesAsFuzzInputs )
    {
        // The effect with its references swapped: an emitter naming the particle definition.
        test::ParticleImage swapped = test::makeSampleEffectDefinition();
        swapped.swapDependencies( 0u, 1u );
        struct Seed
        {
            const char* pName;
            std::vector< uint8_t > bytes;
        };
        const Seed seeds[] = {
            { "sample_effect", test::makeSampleEffectDefinition().toFuzzInput( 0u ) },
            { "sample_emitter_definition", test::makeSampleEmitterDefinition().toFuzzInput( 1u ) },
            { "sample_particle_definition", test::makeSampleParticleDefinition().toFuzzInput( 2u ) },
            { "effect_with_swapped_references", swapped.toFuzzInput( 0u ) },
        };
        // Without the variable the test only checks the seeds' sizes.
        const char* pFolder = std::getenv( "QUOR_PARTICLE_SEED_DIR" );
        for( const Seed& seed : seeds )
        {
            // Each seed must be longer than 100 bytes.
            EXPECT_LT( 100u, seed.bytes.size() ) << seed.pName;
            if( pFolder != nullptr )
            {
                // One file per seed, named after it in the folder and written as raw bytes. A
                // folder that cannot be written fails the test at the first seed.
                FILE* pFile = std::fopen( ( std::string( pFolder ) + "/" + seed.pName ).c_str(), "wb" );
                ASSERT_NE( nullptr, pFile );
                std::fwrite( seed.bytes.data(), 1u, seed.bytes.size(), pFile );
                std::fclose( pFile );
            }
        }
    }
}  // namespace quor
