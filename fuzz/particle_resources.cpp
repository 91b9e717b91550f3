// Particle effect resources from untrusted bytes, as the resource system hands them over (see
// support/fuzz_resource_sections.h). The first byte chooses which of the three comes from the input: 0 the effect
// definition, 1 its emitter definition, 2 its particle definition; the other two are the sample effect's own. The
// one from the input passes its load check, then the effect with its definitions passes validation, and then every
// function of the effect runs over spaces exactly as wide as the ones it was validated against. A reference of the
// effect resolves to the harness's definitions, of whichever type; validation must tell them apart. Nothing may
// read or write outside the sections or the spaces.
#include "particle/sources/global/particle_function_validation.h"
#include "particle/sources/global/particle_resources.h"
#include "particle_testsupport/sources/global/particle_test_image.h"
#include "support/fuzz_resource_sections.h"

#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
    using namespace quor;

    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    constexpr uint64_t ElementCount = 3u;
    // Component indices are one byte and vector results reach 3 further: no instruction the check accepts reaches
    // past this many columns, however many a definition declares (the runtime skips what does not fit its memory).
    constexpr uint64_t ReachableColumns = 259u;

    uint64_t reachable( uint64_t columns )
    {
        return columns < ReachableColumns ? columns : ReachableColumns;
    }

    struct Harness
    {
        test::ParticleImage::Materialized emitterImage = test::makeSampleEmitterDefinition().materialize();
        test::ParticleImage::Materialized particleImage = test::makeSampleParticleDefinition().materialize();
        ParticleEmitterDefinitionGenericResource emitter = {
            static_cast< const ParticleEmitterDefinition* >( emitterImage.pRoot ) };
        ParticleDefinitionGenericResource particle = { static_cast< const ParticleDefinition* >( particleImage.pRoot ) };
    };

    Harness& getHarness()
    {
        static Harness* s_pHarness = new Harness();
        return *s_pHarness;
    }

    // The definitions an effect may name: the ones the case put in place, each as its own type only.
    struct Definitions
    {
        const void* pEmitter;
        const void* pParticle;
    };

    bool isDefinition( void* pContext, const void* pHandle, uint32_t typeCode )
    {
        const Definitions* pDefinitions = static_cast< const Definitions* >( pContext );
        return ( typeCode == ParticleEmitterDefinitionResourceType && pHandle == pDefinitions->pEmitter ) ||
               ( typeCode == ParticleDefinitionResourceType && pHandle == pDefinitions->pParticle );
    }

    void* resolveDependency( void* pContext, uint32_t dependencyIndex )
    {
        const Definitions* pDefinitions = static_cast< const Definitions* >( pContext );
        return const_cast< void* >( dependencyIndex % 2u == 0u ? pDefinitions->pEmitter : pDefinitions->pParticle );
    }

    float sampleField( const void*, float x, float, float z )
    {
        return x * z;
    }

    struct RunContext
    {
        const ParticleEffectDefinition* pEffect;
        float total;
    };

    void runFunction( void* pContext, const ParticleFunction& function, const ParticleFunctionBindings& bindings,
                      const ParticleAnimationIndexTable* pIndexTable )
    {
        RunContext* pRun = static_cast< RunContext* >( pContext );
        const auto bind = []( std::vector< float >& values ) {
            uint8_t* pBegin = reinterpret_cast< uint8_t* >( values.data() );
            return ParticleOperandSpace{ pBegin, pBegin + values.size() * 4u, 4u * ElementCount, 4u };
        };
        std::vector< float > output( reachable( bindings.outputColumns ) * ElementCount, 0.5f );
        std::vector< float > temporary( reachable( function.maxTemporaryCount ) * ElementCount, 0.0f );
        std::vector< float > inputs[ ParticleInputSpace_Count ];
        ParticleOperandSpace outputSpaces[ ParticleOutputSpace_Count ] = { bind( output ), bind( temporary ) };
        ParticleOperandSpace inputSpaces[ ParticleInputSpace_Count ] = {};
        for( uint32_t space = 0u; space < ParticleInputSpace_Count; ++space )
        {
            inputs[ space ].assign( reachable( bindings.inputColumns[ space ] ) * ElementCount, 1.25f );
            inputSpaces[ space ] = bind( inputs[ space ] );
        }
        // The constants are read in place from the resource, as the runtime reads them.
        const FloatChunkAligned16* pConstants = function.constantsTable.pData;
        uint8_t* pConstantBytes = const_cast< uint8_t* >( reinterpret_cast< const uint8_t* >( pConstants ) );
        inputSpaces[ ParticleInputSpace_Constant ] = ParticleOperandSpace{
            pConstantBytes, pConstantBytes + uint64_t( function.constantsCount ) * 4u, 4u, 0u };
        inputSpaces[ ParticleInputSpace_Temporary ] = outputSpaces[ ParticleOutputSpace_Temporary ];

        // Not dereferenced here: an empty table's pointer may be anything.
        const uint16_t* pTable =
            pIndexTable != nullptr ? reinterpret_cast< const uint16_t* >( pIndexTable->table.pData ) : nullptr;
        const ParticleVectorField field = { nullptr, &sampleField, &sampleField };
        const ParticleFunctionEnvironment environment = { pRun->pEffect->animations.pData, pTable, &field, nullptr };
        uint32_t uniqueIds = 0u;
        ParticleWorkerContext worker = { nullptr, 0u, 64u, 0u, 0u, MwcRandom{ 1u, 2u }, &uniqueIds };
        executeParticleFunction( &worker, outputSpaces, inputSpaces, ElementCount, getParticleCommandBytes( function ),
                                 environment );
        for( const float value : output )
        {
            pRun->total += value;
        }
    }

    void runEffect( const ParticleEffectDefinition* pEffect, const Definitions& definitions )
    {
        const ParticleDefinitionResolver resolver = { const_cast< Definitions* >( &definitions ), &isDefinition };
        if( validateParticleEffectDefinition( pEffect, &resolver ) != ErrorId_Ok )
        {
            return;
        }
        RunContext run = { pEffect, 0.0f };
        visitParticleEffectFunctions( pEffect, &runFunction, &run );
        uint32_t bits;
        memcpy( &bits, &run.total, sizeof( bits ) );
        asm volatile( "" : : "r"( bits ) : "memory" );
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    setTraceCallback( &ignoreTrace, nullptr );
    if( size < 1u )
    {
        return 0;
    }
    Harness& harness = getHarness();
    const uint32_t kind = pData[ 0 ] % 3u;
    fuzz::FuzzResourceSections resource;
    if( kind == 0u )
    {
        Definitions definitions = { &harness.emitter, &harness.particle };
        if( !resource.load( pData + 1u, size - 1u, 2u, &resolveDependency, &definitions ) ||
            checkParticleEffectDefinitionResource( resource.pRoot, resource.sections ) != ErrorId_Ok )
        {
            return 0;
        }
        runEffect( static_cast< const ParticleEffectDefinition* >( resource.pRoot ), definitions );
        return 0;
    }
    if( !resource.load( pData + 1u, size - 1u ) )
    {
        return 0;
    }
    ParticleEmitterDefinitionGenericResource emitter = harness.emitter;
    ParticleDefinitionGenericResource particle = harness.particle;
    if( kind == 1u )
    {
        if( checkParticleEmitterDefinitionResource( resource.pRoot, resource.sections ) != ErrorId_Ok )
        {
            return 0;
        }
        emitter.pData = static_cast< const ParticleEmitterDefinition* >( resource.pRoot );
    }
    else
    {
        if( checkParticleDefinitionResource( resource.pRoot, resource.sections ) != ErrorId_Ok )
        {
            return 0;
        }
        particle.pData = static_cast< const ParticleDefinition* >( resource.pRoot );
    }
    // The sample effect around the definition from the input.
    const test::ParticleImage::Materialized effect = test::makeSampleEffectDefinition().materialize( { &emitter, &particle } );
    runEffect( static_cast< const ParticleEffectDefinition* >( effect.pRoot ), Definitions{ &emitter, &particle } );
    return 0;
}
