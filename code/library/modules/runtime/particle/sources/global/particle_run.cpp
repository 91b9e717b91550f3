/*
 * Binds the operand spaces of one particle function run and executes it. A caller fills
 * ParticleRunSpaces with its output and inputs. runParticleFunction adds the temporaries as both
 * an output and an input, binds the function's constants as a broadcast input, and passes
 * everything to executeParticleFunction. runParticleFunctionWithTemporaries wraps that run in a
 * reserve and a free on the low end of the worker's stack. The emitter and particle-type parameter
 * inits build their spaces from the effect's state block, and both bind the effect context as the
 * Uniform and the EffectContext input.
 */
#include "particle/sources/global/particle_run.h"

namespace quor
{
    // The space spans count floats, so a count of 3 ends 12 bytes past pData. The trailing 4 and 0
    // give a four-byte step between operands and no step between elements, which is how every
    // element reads the same record.
    ParticleOperandSpace makeParticleBroadcastSpace( const float* pData, uint64_t count )
    {
        uint8_t* pBegin = reinterpret_cast< uint8_t* >( const_cast< float* >( pData ) );
        return ParticleOperandSpace{ pBegin, pBegin + count * 4u, 4u, 0u };
    }

    // Column c of element e sits at pData + 4 * (c * n + e), so the operand step is 4 * n bytes
    // and the element step is 4. For example, 2 columns of n = 8 span 64 bytes, with the columns
    // 32 bytes apart.
    ParticleOperandSpace makeParticleColumnSpace( float* pData, uint64_t columns, uint64_t n )
    {
        uint8_t* pBegin = reinterpret_cast< uint8_t* >( pData );
        return ParticleOperandSpace{ pBegin, pBegin + columns * n * 4u, 4u * n, 4u };
    }

    // The space starts at firstSlot of column 0, and its columns are 4 * capacity bytes apart, so
    // a batch that starts mid-chunk reads slot firstSlot onward in every column. The end is the
    // close of the chunk's whole state array, not of columnCount columns.
    ParticleOperandSpace makeParticleChunkSpace( ParticleChunk* pChunk, const ParticleList& list, uint64_t firstSlot )
    {
        uint8_t* pBegin = reinterpret_cast< uint8_t* >( &pChunk->state[ firstSlot ] );
        return ParticleOperandSpace{ pBegin, reinterpret_cast< uint8_t* >( pChunk->state + ParticleChunkFloatCount ),
                                     4u * uint64_t( list.capacity ), 4u };
    }

    void* reserveParticleTemporaries( ParticleWorkerContext* pWorker, const ParticleFunction& function, uint64_t n,
                                      bool* pFits )
    {
        // Each temporary takes one column of n floats, so 5 temporaries for n = 16 need 320 bytes.
        // Zero bytes reserves nothing, and the null block then counts as fitting.
        const uint64_t bytes = uint64_t( function.maxTemporaryCount ) * n * 4u;
        if( bytes == 0u )
        {
            *pFits = true;
            return nullptr;
        }
        // The block comes from the low end so that ParticleStackAllocator::free can pop it. A null
        // result means the stack lacks room.
        void* pBlock = ParticleStackAllocator::allocate( pWorker, bytes, ParticleStackAllocator::End_Low );
        *pFits = pBlock != nullptr;
        return pBlock;
    }

    void runParticleFunction( ParticleWorkerContext* pWorker, const ParticleFunction& function, ParticleRunSpaces& spaces,
                              void* pTemporaries, uint64_t n, const ParticleFunctionEnvironment& environment )
    {
        // The function returns before touching spaces, so with an empty stream or n = 0 the
        // caller's Temporary and Constant entries keep whatever they held.
        if( function.commandStream.count == 0u || n == 0u )
        {
            return;
        }
        const ParticleOperandSpace temporaries =
            makeParticleColumnSpace( static_cast< float* >( pTemporaries ), function.maxTemporaryCount, n );
        // The array is indexed by ParticleOutputSpace and holds the caller's output and the
        // temporaries, both of which the commands may write.
        const ParticleOperandSpace outputs[ ParticleOutputSpace_Count ] = { spaces.output, temporaries };
        // The same temporaries are also bound as an input, so later commands can read what earlier
        // ones wrote there. These entries are written into the caller's spaces and remain after
        // the call.
        spaces.inputs[ ParticleInputSpace_Temporary ] = temporaries;
        spaces.inputs[ ParticleInputSpace_Constant ] =
            makeParticleBroadcastSpace( reinterpret_cast< const float* >( function.constantsTable.pData ),
                                        function.constantsCount );
        executeParticleFunction( pWorker, outputs, spaces.inputs, n, getParticleCommandBytes( function ), environment );
    }

    bool runParticleFunctionWithTemporaries( ParticleWorkerContext* pWorker, const ParticleFunction& function,
                                             ParticleRunSpaces& spaces, uint64_t n,
                                             const ParticleFunctionEnvironment& environment )
    {
        bool fits = false;
        void* pTemporaries = reserveParticleTemporaries( pWorker, function, n, &fits );
        // On false nothing ran and nothing stays reserved on the stack.
        if( !fits )
        {
            return false;
        }
        runParticleFunction( pWorker, function, spaces, pTemporaries, n, environment );
        // The block is freed straight after the run, so it is still the top of the low end unless
        // another low block was reserved in between. A null block from a function without
        // temporaries is accepted by free.
        ParticleStackAllocator::free( pWorker, pTemporaries );
        return true;
    }

    ParticleFunctionEnvironment makeParticleEnvironment( const ParticleEffectInstance* pEffect,
                                                         const ParticleAnimationIndexTable& indexTable )
    {
        return ParticleFunctionEnvironment{ pEffect->pDefinition->animations.pData,
                                            reinterpret_cast< const uint16_t* >( indexTable.table.pData ),
                                            pEffect->pVectorField, pEffect->pHeightMap };
    }

    void runEmitterParameterInit( ParticleSystem*, ParticleEffectInstance* pEffect, uint32_t emitter,
                                  ParticleWorkerContext* pWorker )
    {
        const ParticleEffectDefinition* pDefinition = pEffect->pDefinition;
        const ParticleEmitterParameters& parameters = pDefinition->emitterParameters.pData[ emitter ];
        const ParticleEmitterDefinition* pEmitter = parameters.emitterDefinitionHandle->pData;
        ParticleRunSpaces spaces = {};
        // The run uses n = 1 and writes the emitter uniforms as its output. Its boolean result is
        // dropped, so if the temporaries do not fit, the uniforms keep their previous contents.
        spaces.output = makeParticleBroadcastSpace( getParticleEmitterUniforms( pEffect, emitter ), pEmitter->uniformsSize );
        spaces.inputs[ ParticleInputSpace_EmitterState ] =
            makeParticleBroadcastSpace( getParticleEmitterState( pEffect, emitter ), pEmitter->stateSize );
        spaces.inputs[ ParticleInputSpace_Uniform ] =
            makeParticleBroadcastSpace( getParticleEffectContext( pEffect ), pDefinition->contextSize );
        // The effect context serves as both the Uniform and the EffectContext input here.
        spaces.inputs[ ParticleInputSpace_EffectContext ] = spaces.inputs[ ParticleInputSpace_Uniform ];
        runParticleFunctionWithTemporaries( pWorker, parameters.parameterInitFunction, spaces, 1u,
                                            makeParticleEnvironment( pEffect, parameters.animationIndices ) );
    }

    bool runParticleTypeParameterInit( ParticleEffectInstance* pEffect, uint32_t emitter, uint32_t type,
                                       ParticleWorkerContext* pWorker, const ParticleOperandSpace& particleState,
                                       float* pUniforms, uint64_t n )
    {
        const ParticleEffectDefinition* pDefinition = pEffect->pDefinition;
        const ParticleEmitterParameters& parameters = pDefinition->emitterParameters.pData[ emitter ];
        const ParticleEmitterDefinition* pEmitter = parameters.emitterDefinitionHandle->pData;
        const ParticleTypeParameters& typeParameters = parameters.particleTypeParameters.pData[ type ];
        const ParticleDefinition* pParticle = typeParameters.particleDefinitionHandle->pData;
        ParticleRunSpaces spaces = {};
        // The outputs are per particle (uniformsSize columns of n floats). The emitter's uniforms
        // arrive instead as the broadcast Argument input.
        spaces.output = makeParticleColumnSpace( pUniforms, pParticle->uniformsSize, n );
        spaces.inputs[ ParticleInputSpace_ParticleState ] = particleState;
        spaces.inputs[ ParticleInputSpace_EmitterState ] =
            makeParticleBroadcastSpace( getParticleEmitterState( pEffect, emitter ), pEmitter->stateSize );
        spaces.inputs[ ParticleInputSpace_Uniform ] =
            makeParticleBroadcastSpace( getParticleEffectContext( pEffect ), pDefinition->contextSize );
        spaces.inputs[ ParticleInputSpace_EffectContext ] = spaces.inputs[ ParticleInputSpace_Uniform ];
        spaces.inputs[ ParticleInputSpace_Argument ] =
            makeParticleBroadcastSpace( getParticleEmitterUniforms( pEffect, emitter ), pEmitter->uniformsSize );
        return runParticleFunctionWithTemporaries( pWorker, typeParameters.parameterInitFunction, spaces, n,
                                                   makeParticleEnvironment( pEffect, typeParameters.animationIndices ) );
    }

    uint32_t getParticleEmitterMaskValue( ParticleEffectInstance* pEffect )
    {
        const float* pContext = getParticleEffectContext( pEffect );
        const uint32_t slot = pEffect->pDefinition->emitterConditionMaskContextSlotIndex;
        // A slot index outside the context yields 0 instead of reading past it.
        if( slot >= pEffect->pDefinition->contextSize )
        {
            return 0u;
        }
        uint32_t value;
        static_assert( sizeof( value ) == sizeof( float ) );
        // The float's bits are copied without conversion, so the mask keeps its exact bit pattern.
        // Going through memcpy keeps the reinterpretation well defined.
        __builtin_memcpy( &value, &pContext[ slot ], sizeof( value ) );
        return value;
    }

    bool isParticleEmitterEnabled( ParticleEffectInstance* pEffect, uint32_t emitter, uint32_t maskValue )
    {
        return isEmitterEnabled( pEffect->pDefinition->emitterParameters.pData[ emitter ], maskValue );
    }
}  // namespace quor
