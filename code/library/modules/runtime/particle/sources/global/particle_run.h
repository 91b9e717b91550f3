#pragma once

// How the particle runtime calls one ParticleFunction: the caller names the spaces it provides; the function's own
// constants and its temporaries (maxTemporaryCount columns of the batch, on the worker's stack) are bound here.

#include "particle/sources/global/particle_system.h"

#include <cstdint>

namespace quor
{
    struct ParticleRunSpaces
    {
        ParticleOperandSpace output;
        ParticleOperandSpace inputs[ ParticleInputSpace_Count ];  // Constant and Temporary are bound by the run
    };

    // A record of count floats read by every element alike.
    ParticleOperandSpace makeParticleBroadcastSpace( const float* pData, uint64_t count );
    // Columns of n floats, one element per float of a column.
    ParticleOperandSpace makeParticleColumnSpace( float* pData, uint64_t columns, uint64_t n );

    // Temporaries of a function for a batch of n on the low end of the worker's stack; null for a function without
    // temporaries (*pFits true) or when they do not fit (*pFits false).
    void* reserveParticleTemporaries( ParticleWorkerContext* pWorker, const ParticleFunction& function, uint64_t n,
                                      bool* pFits );

    // Runs the function with the temporaries given (from reserveParticleTemporaries). An empty stream does nothing.
    void runParticleFunction( ParticleWorkerContext* pWorker, const ParticleFunction& function, ParticleRunSpaces& spaces,
                              void* pTemporaries, uint64_t n, const ParticleFunctionEnvironment& environment );
    // Reserves, runs and frees; false (nothing run) when the temporaries do not fit.
    bool runParticleFunctionWithTemporaries( ParticleWorkerContext* pWorker, const ParticleFunction& function,
                                             ParticleRunSpaces& spaces, uint64_t n,
                                             const ParticleFunctionEnvironment& environment );

    ParticleFunctionEnvironment makeParticleEnvironment( const ParticleEffectInstance* pEffect,
                                                         const ParticleAnimationIndexTable& indexTable );
    // The state of a list's particles in one chunk as a space: column k at k x capacity.
    ParticleOperandSpace makeParticleChunkSpace( ParticleChunk* pChunk, const ParticleList& list, uint64_t firstSlot );

    // Runs a particle type's parameterInitFunction for a batch of n whose state is particleState, into uniforms
    // (uniformsSize columns of n). False when its temporaries do not fit.
    bool runParticleTypeParameterInit( ParticleEffectInstance* pEffect, uint32_t emitter, uint32_t type,
                                       ParticleWorkerContext* pWorker, const ParticleOperandSpace& particleState,
                                       float* pUniforms, uint64_t n );

    uint32_t getParticleEmitterMaskValue( ParticleEffectInstance* pEffect );
    bool isParticleEmitterEnabled( ParticleEffectInstance* pEffect, uint32_t emitter, uint32_t maskValue );
}  // namespace quor
