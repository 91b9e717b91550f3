#pragma once

// The per-frame update of particle effects. The owner calls beginParticleUpdates, updateParticleEffect per effect,
// dispatchParticleUpdates; the updates then run as one task per effect on the "Particles" queue, and every call that
// reads or changes particles first waits for them (waitForParticleUpdates), which also merges the new particles and
// removes the dead ones on the owner thread.

#include "particle/sources/global/particle_system.h"

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    struct TaskContext;

    // ErrorId_OutOfMemory when the task array is full (tested first); ErrorId_InvalidState for an invalid handle or
    // an effect without state block. The context is applied first; a time step of 0 or less ends the call there.
    ErrorId updateParticleEffect( ParticleSystem* pSystem, const void* pIgnored, ParticleEffectHandle handle,
                                  const void* pContextData, uint64_t contextSize, float timeStep,
                                  const uint8_t ( &tag )[ 16 ] );
    ParticleUpdateDispatcher beginParticleUpdates( ParticleSystem* pSystem );
    void dispatchParticleUpdates( const ParticleUpdateDispatcher& dispatcher );
    void waitForParticleUpdates( ParticleSystem* pSystem );

    // The task function; pData is the system's task array, the task index its entry.
    void runParticleEffectUpdateTask( const TaskContext* pContext );
    void runParticleEffectUpdate( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker );

    // The steps of the update, callable on their own.
    void updateEmittersOfEffect( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker );
    void collectSpawnEventsOfEffect( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker );
    // False when the effect's particles were dropped because its stop timeout ran out (spawning is skipped then).
    bool updateParticleEffectLifetime( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker );
    // Answers whether every event sequence counts as finished.
    bool advanceParticleEffectSequences( ParticleEffectInstance* pEffect, float timeStep );

    // Spawn timeline of an emitter: the window of events passed in this step, count -1 once the timeline is over.
    struct ParticleEventWindow
    {
        int32_t first;
        int32_t count;
    };
    ParticleEventWindow advanceEmitterSpawnEvents( ParticleEmitterCursor* pCursor, const ParticleSpawnSequence& sequence,
                                                   uint32_t effectFlags, float timeStep );
    ParticleEventWindow advanceEmitterStateChanges( ParticleEmitterCursor* pCursor,
                                                    const ParticleSpawnSequence& sequence, uint32_t effectFlags,
                                                    float timeStep );

    // Sequence playback of an effect's event sequences (run once; the effect restarts it to loop).
    void startParticleSequencePlayback( ParticleSequencePlaybackState* pState, const ParticleEventSequenceRecord* pSequence,
                                        float startTime );
    // False once it has ended (time at or past the length).
    bool advanceParticleSequencePlayback( ParticleSequencePlaybackState* pState, float timeStep );
    // Appends the passed events not handed out yet while the effect's list has room.
    void copyParticleSequenceEvents( ParticleEffectInstance* pEffect, ParticleSequencePlaybackState* pState );
}  // namespace quor
