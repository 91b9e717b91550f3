/*
 * Advances particle effects by one time step each: emitter state and timed state changes first,
 * then spawn events, then spawning of new particles into pending chunks, then the per-particle
 * update, which also rebuilds the effect's bounds, and finally event-sequence playback and the
 * finishing and dead states. runParticleEffectUpdate fixes this order because later stages read
 * what earlier ones left in the effect instance: the emitter cursor, the pending spawn window and
 * the loop-count rows. updateParticleEffect either runs an update at once on worker context 0 or
 * queues a copy of the task. beginParticleUpdates, dispatchParticleUpdates and
 * waitForParticleUpdates then run the queued tasks on the task queue and clean up after them.
 * Every temporary buffer comes from the worker's stack allocator and is freed in the reverse of
 * the order it was taken.
 */
#include "particle/sources/global/particle_update.h"

#include "particle/sources/global/particle_render_data.h"
#include "particle/sources/global/particle_run.h"
#include "particle/sources/global/particle_sequence_events.h"

#include "base/sources/global/trace.h"
#include "task/sources/global/task_system.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Converts between seconds and sequence frames. For example, 0.5 s is frame 30, and a
        // sequence length of 90 frames is 1.5 s.
        constexpr float FramesPerSecond = 60.0f;
        // A looped sequence restarts at most this often in one step; a loop window of almost no time would
        // otherwise spin.
        constexpr uint32_t MaximumSequenceRestartsPerStep = 1024u;

        // Returns the frame stamped in the header at the start of an event record. memcpy reads
        // the header without treating the event bytes as an aligned header object.
        uint32_t getSequenceEventFrame( const ParticleEventSequenceRecord& sequence, uint64_t index )
        {
            ParticleSequenceEventHeader header;
            memcpy( &header, sequence.events.pData[ index ], sizeof( header ) );
            return header.time;
        }

        // Truncates toward zero, so 0.51 s (30.6 frames) gives frame 30. Negative times and NaN
        // fail the > 0 test and give frame 0.
        uint32_t toFrame( float time )
        {
            const float frames = time * FramesPerSecond;
            return frames > 0.0f ? uint32_t( frames ) : 0u;
        }

        // Moves passed forward over every event whose frame is at or before toFrameIndex, and
        // never moves it back. The scan stops at the first later event, so events must be stored
        // in frame order for each one to be counted.
        void countPassedEvents( ParticleSequencePlaybackState* pState, uint32_t toFrameIndex )
        {
            const ParticleEventSequenceRecord& sequence = *pState->pSequence;
            while( pState->passed < sequence.events.count &&
                   getSequenceEventFrame( sequence, pState->passed ) <= toFrameIndex )
            {
                ++pState->passed;
            }
        }

        // A stop request on the effect turns looping off, so a looped sequence runs on to its end
        // instead of wrapping again.
        bool isLooping( const LoopData& loopData, uint32_t effectFlags )
        {
            return loopData.isLooped && ( effectFlags & ParticleEffectFlags_StopRequested ) == 0u;
        }

        ParticleEffectInstance* getEffect( ParticleUpdateTask* pTask )
        {
            return pTask->pEffect;
        }

        // Follows the emitter's definition handle to the shared emitter definition.
        const ParticleEmitterDefinition* getEmitterDefinition( const ParticleEffectInstance* pEffect, uint32_t emitter )
        {
            return pEffect->pDefinition->emitterParameters.pData[ emitter ].emitterDefinitionHandle->pData;
        }

        // Emitter state functions with one element: output and EmitterState the emitter's state.
        ParticleRunSpaces makeEmitterSpaces( ParticleEffectInstance* pEffect, uint32_t emitter )
        {
            const ParticleEmitterDefinition* pEmitter = getEmitterDefinition( pEffect, emitter );
            ParticleRunSpaces spaces = {};
            spaces.output = makeParticleBroadcastSpace( getParticleEmitterState( pEffect, emitter ), pEmitter->stateSize );
            // The emitter-state input is the same space as the output, so emitter functions read
            // and write the emitter state in place.
            spaces.inputs[ ParticleInputSpace_EmitterState ] = spaces.output;
            spaces.inputs[ ParticleInputSpace_Uniform ] =
                makeParticleBroadcastSpace( getParticleEmitterUniforms( pEffect, emitter ), pEmitter->uniformsSize );
            spaces.inputs[ ParticleInputSpace_EffectContext ] =
                makeParticleBroadcastSpace( getParticleEffectContext( pEffect ), pEffect->pDefinition->contextSize );
            return spaces;
        }

        // Runs the timed state changes that fall due in this step, then the emitter's update
        // function, each on the single emitter-state element with the time step as argument.
        void updateParticleEmitter( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker, uint32_t emitter )
        {
            ParticleEffectInstance* pEffect = getEffect( pTask );
            const ParticleEmitterParameters& parameters = pEffect->pDefinition->emitterParameters.pData[ emitter ];
            const ParticleEmitterDefinition* pEmitter = getEmitterDefinition( pEffect, emitter );
            runEmitterParameterInit( pTask->pSystem, pEffect, emitter, pWorker );
            bool fits = false;
            // Reserves temporaries for one element. If they do not fit, the emitter is skipped for
            // this step, and advanceEmitterStateChanges is not called either, so its state-change
            // cursor stays where it was.
            void* pTemporaries = reserveParticleTemporaries( pWorker, pEmitter->updateFunction, 1u, &fits );
            if( !fits )
            {
                return;
            }
            const ParticleFunctionEnvironment environment = makeParticleEnvironment( pEffect, parameters.animationIndices );
            ParticleRunSpaces spaces = makeEmitterSpaces( pEffect, emitter );
            spaces.inputs[ ParticleInputSpace_Argument ] = makeParticleBroadcastSpace( &pTask->timeStep, 1u );
            const ParticleSpawnSequence& sequence = parameters.spawnSequence;
            // Must run before advanceEmitterSpawnEvents in the same step. This call reads the
            // cursor time without storing it, and the spawn-event call is the one that moves it
            // forward.
            const ParticleEventWindow changes = advanceEmitterStateChanges(
                getParticleEmitterCursor( pEffect, emitter ), sequence, pEffect->flags, pTask->timeStep );
            // A window of {-1,-1} (sequence over) and a window with count 0 both run no changes.
            for( int32_t index = 0; index < changes.count; ++index )
            {
                const ParticleFunction& change = sequence.stateChanges.pData[ changes.first + index ].stateChange;
                // State changes run with the temporaries sized for the update function.
                if( change.maxTemporaryCount <= pEmitter->updateFunction.maxTemporaryCount )
                {
                    runParticleFunction( pWorker, change, spaces, pTemporaries, 1u, environment );
                }
                else
                {
                    // A change that needs more temporaries than the update function gets its own
                    // reservation inside this call.
                    runParticleFunctionWithTemporaries( pWorker, change, spaces, 1u, environment );
                }
            }
            // Runs after the state changes, so the update sees the state they wrote.
            runParticleFunction( pWorker, pEmitter->updateFunction, spaces, pTemporaries, 1u, environment );
            ParticleStackAllocator::free( pWorker, pTemporaries );
        }

        // Finds the spawn events due in this step, stores their window as the emitter's pending
        // events, and fills one loop-count row per event for spawnParticles to read later in the
        // same update.
        void runEmitterSpawnEvents( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker, uint32_t emitter )
        {
            ParticleEffectInstance* pEffect = getEffect( pTask );
            const ParticleEmitterParameters& parameters = pEffect->pDefinition->emitterParameters.pData[ emitter ];
            const ParticleEmitterDefinition* pEmitter = getEmitterDefinition( pEffect, emitter );
            ParticleEventWindow window = advanceEmitterSpawnEvents( getParticleEmitterCursor( pEffect, emitter ),
                                                                    parameters.spawnSequence, pEffect->flags,
                                                                    pTask->timeStep );
            ParticlePendingSpawnEvents* pPending = getParticlePendingSpawnEvents( pEffect, emitter );
            // Clamps an oversized window, keeping only its earliest events. The loop-count storage
            // holds only ParticleMaxSpawnEventsPerUpdate rows.
            if( window.count > int32_t( ParticleMaxSpawnEventsPerUpdate ) )
            {
                traceError( "[particle] Maximum spawn event count per emitter per frame exceeded (%u). Only %u "
                            "allowed.\n",
                            uint32_t( window.count ), ParticleMaxSpawnEventsPerUpdate );
                window.count = int32_t( ParticleMaxSpawnEventsPerUpdate );
            }
            // The window is stored even when negative. A count below zero tells spawnParticles and
            // updateParticleEffectLifetime that this emitter's spawn sequence is over, while 0
            // means it is still running.
            pPending->first = window.first;
            pPending->count = window.count;
            if( window.count < 0 )
            {
                return;
            }
            runEmitterParameterInit( pTask->pSystem, pEffect, emitter, pWorker );
            const ParticleFunctionEnvironment environment = makeParticleEnvironment( pEffect, parameters.animationIndices );
            // Each row has one float per particle type. spawnParticles reads the count for event
            // index and type at index * rowWidth + type.
            const uint32_t rowWidth = getParticleLoopCountRowWidth( pEffect, emitter );
            float* pLoopCounts = getParticleLoopCounts( pEffect, emitter );
            for( int32_t index = 0; index < window.count; ++index )
            {
                const ParticleSpawnEvent& event = parameters.spawnSequence.spawnEvents.pData[ window.first + index ];
                float* pRow = pLoopCounts + uint64_t( index ) * rowWidth;
                // Zeroes the row first, so any type the loop-count function does not write spawns
                // no particles.
                memset( pRow, 0, rowWidth * sizeof( float ) );
                ParticleRunSpaces spaces = makeEmitterSpaces( pEffect, emitter );
                spaces.inputs[ ParticleInputSpace_Argument ] =
                    makeParticleBroadcastSpace( reinterpret_cast< const float* >( event.valueChunks.pData ), event.valueCount );
                // The prologue writes the emitter state through the default output. Only then is
                // the output moved to the row, so the loop-count function can read what the
                // prologue set.
                runParticleFunctionWithTemporaries( pWorker, pEmitter->onEmitPrologueFunction, spaces, 1u, environment );
                spaces.output = makeParticleBroadcastSpace( pRow, rowWidth );
                runParticleFunctionWithTemporaries( pWorker, pEmitter->onEmitLoopCountsFunction, spaces, 1u, environment );
            }
        }

        // Argument column i gets the spawn data column whose slot id equals argument slot id i; columns without a
        // match stay as they are (zeroed by the caller).
        void matchSpawnDataColumns( const ParticleEmitterDefinition* pEmitter, const ParticleDefinition* pParticle,
                                    const float* pSpawnData, float* pArguments, uint64_t n )
        {
            // Slot ids are compared as single bytes.
            const uint8_t* pSpawnSlots = reinterpret_cast< const uint8_t* >( pEmitter->onEmitSpawnDataSlotIndices.pData );
            const uint8_t* pArgumentSlots =
                reinterpret_cast< const uint8_t* >( pParticle->particleInitArgumentSlotIndices.pData );
            for( uint32_t argument = 0u; argument < pParticle->particleInitArgumentSlotCount; ++argument )
            {
                for( uint32_t slot = 0u; slot < pEmitter->onEmitSpawnDataSlotCount; ++slot )
                {
                    if( pSpawnSlots[ slot ] == pArgumentSlots[ argument ] )
                    {
                        // Copies a whole column of n floats, and the first matching spawn slot
                        // wins. For example, with argument slots {4,7} and spawn slots {7,2,4},
                        // argument 0 takes spawn column 2 and argument 1 takes spawn column 0.
                        memcpy( pArguments + argument * n, pSpawnData + slot * n, n * sizeof( float ) );
                        break;
                    }
                }
            }
        }

        // One batch of new particles in a fresh pending chunk; false when the stack could not hold its buffers.
        bool spawnBatch( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker, uint32_t emitter, uint32_t type,
                         const ParticleSpawnEvent& event, ParticleChunk* pChunk, const ParticleList& list,
                         const float* pIncrements, uint64_t b )
        {
            ParticleEffectInstance* pEffect = getEffect( pTask );
            const ParticleEmitterParameters& parameters = pEffect->pDefinition->emitterParameters.pData[ emitter ];
            const ParticleEmitterDefinition* pEmitter = getEmitterDefinition( pEffect, emitter );
            const ParticleTypeParameters& typeParameters = parameters.particleTypeParameters.pData[ type ];
            const ParticleDefinition* pParticle = typeParameters.particleDefinitionHandle->pData;
            // The emit-time function is chosen per particle type and runs with the emitter's
            // spaces. The particle init function belongs to the particle definition.
            const ParticleFunction& emitFunction = pEmitter->onEmitParticleInitFunctions.pData[ type ];
            const ParticleFunction& initFunction = pParticle->functions[ ParticleFunctionSlot_ParticleInit ];

            // New slots hold whatever the chunk held before: clear them before anything reads them.
            for( uint32_t column = 0u; column < list.columnCount; ++column )
            {
                memset( &pChunk->state[ column * list.capacity ], 0, b * sizeof( float ) );
            }
            using Stack = ParticleStackAllocator;
            bool fits = false;
            // Takes five buffers from the low end in a fixed order and frees them in reverse at
            // the end. The increment buffer of spawnParticles sits at the high end, so it stays
            // valid underneath them.
            void* pEmitTemporaries = reserveParticleTemporaries( pWorker, emitFunction, b, &fits );
            if( !fits )
            {
                return false;
            }
            float* pUniforms = nullptr;
            void* pInitTemporaries = nullptr;
            float* pSpawnData = nullptr;
            float* pArguments = nullptr;
            bool ok = true;
            // Each buffer holds one float (4 bytes) per slot per element. For example, 3 uniform
            // floats for b = 100 particles needs 1200 bytes.
            const uint64_t uniformBytes = uint64_t( pParticle->uniformsSize ) * b * 4u;
            const uint64_t spawnBytes = uint64_t( pEmitter->onEmitSpawnDataSlotCount ) * b * 4u;
            const uint64_t argumentBytes = uint64_t( pParticle->particleInitArgumentSlotCount ) * b * 4u;
            if( uniformBytes != 0u )
            {
                pUniforms = static_cast< float* >( Stack::allocate( pWorker, uniformBytes, Stack::End_Low ) );
                ok = pUniforms != nullptr;
            }
            if( ok )
            {
                // ok takes the fit result, so a failed reservation skips every later step. The
                // frees below still run on whatever was reserved.
                pInitTemporaries = reserveParticleTemporaries( pWorker, initFunction, b, &ok );
            }
            if( ok && spawnBytes != 0u )
            {
                pSpawnData = static_cast< float* >( Stack::allocate( pWorker, spawnBytes, Stack::End_Low ) );
                ok = pSpawnData != nullptr;
            }
            if( ok && argumentBytes != 0u )
            {
                pArguments = static_cast< float* >( Stack::allocate( pWorker, argumentBytes, Stack::End_Low ) );
                ok = pArguments != nullptr;
            }
            if( ok )
            {
                // Zeroed so that argument columns without a matching spawn slot, and spawn slots
                // the emit function leaves unwritten, read as 0.
                if( pSpawnData != nullptr )
                {
                    memset( pSpawnData, 0, spawnBytes );
                }
                if( pArguments != nullptr )
                {
                    memset( pArguments, 0, argumentBytes );
                }
                const ParticleOperandSpace state = makeParticleChunkSpace( pChunk, list, 0u );
                const ParticleOperandSpace eventValues =
                    makeParticleBroadcastSpace( reinterpret_cast< const float* >( event.valueChunks.pData ), event.valueCount );
                ParticleRunSpaces emitSpaces = makeEmitterSpaces( pEffect, emitter );
                // The emit function writes one column per spawn-data slot, with b rows, one per
                // new particle.
                emitSpaces.output = makeParticleColumnSpace( pSpawnData, pEmitter->onEmitSpawnDataSlotCount, b );
                emitSpaces.inputs[ ParticleInputSpace_Argument ] = eventValues;
                // Gives each new particle its number within the spawn event. For the second batch
                // of an event this starts at the offset where the first batch ended.
                emitSpaces.inputs[ ParticleInputSpace_IncrementBuffer ] =
                    makeParticleColumnSpace( const_cast< float* >( pIncrements ), 1u, b );
                // Fills the per-particle uniform columns for this batch before either function
                // reads them.
                runParticleTypeParameterInit( pEffect, emitter, type, pWorker, state, pUniforms, b );
                runParticleFunction( pWorker, emitFunction, emitSpaces,
                                     pEmitTemporaries, b, makeParticleEnvironment( pEffect, parameters.animationIndices ) );
                matchSpawnDataColumns( pEmitter, pParticle, pSpawnData, pArguments, b );
                // Clears the state slots again after the parameter init, so the particle init
                // function starts from zeros.
                for( uint32_t column = 0u; column < list.columnCount; ++column )
                {
                    memset( &pChunk->state[ column * list.capacity ], 0, b * sizeof( float ) );
                }
                ParticleRunSpaces initSpaces = {};
                initSpaces.output = state;
                initSpaces.inputs[ ParticleInputSpace_ParticleState ] = state;
                initSpaces.inputs[ ParticleInputSpace_Uniform ] = makeParticleColumnSpace( pUniforms, pParticle->uniformsSize, b );
                initSpaces.inputs[ ParticleInputSpace_Argument ] =
                    makeParticleColumnSpace( pArguments, pParticle->particleInitArgumentSlotCount, b );
                initSpaces.inputs[ ParticleInputSpace_EffectContext ] =
                    makeParticleBroadcastSpace( getParticleEffectContext( pEffect ), pEffect->pDefinition->contextSize );
                runParticleFunction( pWorker, initFunction, initSpaces, pInitTemporaries, b,
                                     makeParticleEnvironment( pEffect, typeParameters.animationIndices ) );
            }
            Stack::free( pWorker, pArguments );
            Stack::free( pWorker, pSpawnData );
            Stack::free( pWorker, pInitTemporaries );
            Stack::free( pWorker, pUniforms );
            Stack::free( pWorker, pEmitTemporaries );
            return ok;
        }

        // Turns each pending spawn event's loop counts into new particles, splitting each event's
        // count over as many pending chunks as the list hands out.
        void spawnParticles( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker, uint32_t emitter )
        {
            ParticleEffectInstance* pEffect = getEffect( pTask );
            const ParticleEmitterParameters& parameters = pEffect->pDefinition->emitterParameters.pData[ emitter ];
            const ParticlePendingSpawnEvents* pPending = getParticlePendingSpawnEvents( pEffect, emitter );
            if( pPending->count < 0 )
            {
                return;
            }
            runEmitterParameterInit( pTask->pSystem, pEffect, emitter, pWorker );
            const uint32_t rowWidth = getParticleLoopCountRowWidth( pEffect, emitter );
            const float* pLoopCounts = getParticleLoopCounts( pEffect, emitter );
            ParticleList* pLists = getParticleLists( pEffect, emitter );
            for( uint32_t type = 0u; type < parameters.particleTypeParameters.count; ++type )
            {
                for( int32_t index = 0; index < pPending->count; ++index )
                {
                    // The loop count is read from the row that runEmitterSpawnEvents wrote for
                    // this event and type.
                    const float loopCount = pLoopCounts[ uint64_t( index ) * rowWidth + type ];
                    // Negative, NaN or beyond any pool: no particles (the pool bounds what can spawn anyway).
                    if( !( loopCount >= 1.0f ) || loopCount > 16777216.0f )
                    {
                        continue;
                    }
                    // Truncates, so a loop count of 3.7 spawns 3 particles.
                    uint64_t n = uint64_t( loopCount );
                    // Numbers 0..n-1 for the whole event, taken from the high end of the stack. If
                    // it cannot be allocated, the event spawns nothing for this type.
                    float* pIncrements = static_cast< float* >(
                        ParticleStackAllocator::allocate( pWorker, n * sizeof( float ), ParticleStackAllocator::End_High ) );
                    if( pIncrements == nullptr )
                    {
                        continue;
                    }
                    for( uint64_t number = 0u; number < n; ++number )
                    {
                        pIncrements[ number ] = float( number );
                    }
                    const ParticleSpawnEvent& event = parameters.spawnSequence.spawnEvents.pData[ pPending->first + index ];
                    uint64_t offset = 0u;
                    while( n > 0u )
                    {
                        // n is changed only by this call. The loop ends when n reaches zero or
                        // when no chunk is handed out, and the rest of the event then spawns
                        // nothing.
                        PendingParticleChunk* pEntry = acquirePendingParticleChunk( pTask->pSystem, &pLists[ type ], &n );
                        if( pEntry == nullptr )
                        {
                            break;
                        }
                        const uint64_t b = pEntry->count;
                        if( spawnBatch( pTask, pWorker, emitter, type, event, pEntry->pChunk, pLists[ type ],
                                        pIncrements + offset, b ) )
                        {
                            pEffect->liveParticleCount += uint32_t( b );
                        }
                        else
                        {
                            // Nothing ran for the batch: the owner gives the empty chunk back when it merges.
                            pEntry->count = 0u;
                        }
                        // The offset advances even when a batch fails, so later batches keep their
                        // numbering. For example, 100 particles split 64 + 36 give the second
                        // batch increments 64..99.
                        offset += b;
                    }
                    ParticleStackAllocator::free( pWorker, pIncrements );
                }
            }
        }

        // Widens the box to hold [min - pad, max + pad] on each axis. The x, y and z fields are
        // indexed as consecutive floats.
        void growBounds( AxisAlignedBox* pBox, const float* pMin, const float* pMax, float pad )
        {
            float* pBoxMin = &pBox->min.x;
            float* pBoxMax = &pBox->max.x;
            for( uint32_t axis = 0u; axis < 3u; ++axis )
            {
                pBoxMin[ axis ] = std::fmin( pBoxMin[ axis ], pMin[ axis ] - pad );
                pBoxMax[ axis ] = std::fmax( pBoxMax[ axis ], pMax[ axis ] + pad );
            }
        }

        // Runs the particle update function on every chunk of one list. Before that, it grows the
        // effect bounds from each chunk's first three state columns, taken as x, y, z positions
        // before the update.
        void updateParticlesOfList( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker, uint32_t emitter,
                                    uint32_t type )
        {
            ParticleEffectInstance* pEffect = getEffect( pTask );
            const ParticleEmitterParameters& parameters = pEffect->pDefinition->emitterParameters.pData[ emitter ];
            const ParticleEmitterDefinition* pEmitter = getEmitterDefinition( pEffect, emitter );
            const ParticleTypeParameters& typeParameters = parameters.particleTypeParameters.pData[ type ];
            const ParticleDefinition* pParticle = typeParameters.particleDefinitionHandle->pData;
            const ParticleFunction& update = pParticle->functions[ ParticleFunctionSlot_ParticleUpdate ];
            const ParticleList& list = getParticleLists( pEffect, emitter )[ type ];
            for( ParticleChunk* pChunk = list.pFirstChunk; pChunk != nullptr; pChunk = pChunk->pNext )
            {
                // Only the last chunk can be partly filled; every earlier chunk counts as full.
                const uint64_t n = pChunk == list.pLastChunk ? list.lastChunkCount : list.capacity;
                if( n == 0u )
                {
                    continue;
                }
                if( list.columnCount >= 3u )
                {
                    float minimum[ 3 ] = { FLT_MAX, FLT_MAX, FLT_MAX };
                    float maximum[ 3 ] = { -FLT_MAX, -FLT_MAX, -FLT_MAX };
                    for( uint32_t axis = 0u; axis < 3u; ++axis )
                    {
                        const float* pColumn = &pChunk->state[ axis * list.capacity ];
                        for( uint64_t slot = 0u; slot < n; ++slot )
                        {
                            // fmin and fmax return the other operand when one is NaN, so NaN
                            // positions are ignored. A column that is all NaN leaves minimum above
                            // maximum, and the test below then skips that chunk.
                            minimum[ axis ] = std::fmin( minimum[ axis ], pColumn[ slot ] );
                            maximum[ axis ] = std::fmax( maximum[ axis ], pColumn[ slot ] );
                        }
                    }
                    if( minimum[ 0 ] <= maximum[ 0 ] && minimum[ 1 ] <= maximum[ 1 ] && minimum[ 2 ] <= maximum[ 2 ] )
                    {
                        // Pads by half the largest particle size, so the box covers the particle's
                        // extent and not just its center.
                        growBounds( &pEffect->bounds, minimum, maximum, typeParameters.maxParticleSize * 0.5f );
                    }
                }
                bool fits = false;
                void* pTemporaries = reserveParticleTemporaries( pWorker, update, n, &fits );
                if( !fits )
                {
                    // A chunk whose temporaries do not fit is not updated in this step. Its bounds
                    // were already counted above.
                    continue;
                }
                const uint64_t uniformBytes = uint64_t( pParticle->uniformsSize ) * n * 4u;
                float* pUniforms = nullptr;
                if( uniformBytes != 0u )
                {
                    pUniforms = static_cast< float* >(
                        ParticleStackAllocator::allocate( pWorker, uniformBytes, ParticleStackAllocator::End_Low ) );
                    if( pUniforms == nullptr )
                    {
                        ParticleStackAllocator::free( pWorker, pTemporaries );
                        continue;
                    }
                }
                const ParticleOperandSpace state = makeParticleChunkSpace( pChunk, list, 0u );
                // Per-particle uniforms are filled for this chunk before the update reads them.
                runParticleTypeParameterInit( pEffect, emitter, type, pWorker, state, pUniforms, n );
                ParticleRunSpaces spaces = {};
                spaces.output = state;
                spaces.inputs[ ParticleInputSpace_ParticleState ] = state;
                spaces.inputs[ ParticleInputSpace_EmitterState ] =
                    makeParticleBroadcastSpace( getParticleEmitterState( pEffect, emitter ), pEmitter->stateSize );
                spaces.inputs[ ParticleInputSpace_Uniform ] = makeParticleColumnSpace( pUniforms, pParticle->uniformsSize, n );
                spaces.inputs[ ParticleInputSpace_Argument ] = makeParticleBroadcastSpace( &pTask->timeStep, 1u );
                spaces.inputs[ ParticleInputSpace_EffectContext ] =
                    makeParticleBroadcastSpace( getParticleEffectContext( pEffect ), pEffect->pDefinition->contextSize );
                runParticleFunction( pWorker, update, spaces, pTemporaries, n,
                                     makeParticleEnvironment( pEffect, typeParameters.animationIndices ) );
                ParticleStackAllocator::free( pWorker, pUniforms );
                ParticleStackAllocator::free( pWorker, pTemporaries );
            }
        }

        // Intersects the bounds with the definition's maximum box, carried into world space by the
        // effect context's rotation rows and position. The world extent on each axis is the sum of
        // |local extent * rotation entry|. For example, local extents (1,2,0) with rotX = (0,1,0)
        // and rotY = (-1,0,0) give a world x extent of 2 and a y extent of 1.
        void clampBoundsToDefinition( ParticleEffectInstance* pEffect )
        {
            const AxisAlignedBox& limit = pEffect->pDefinition->maxBoundingBox;
            ParticleEffectBaseContext context;
            // Copies the base context out of the context floats, so its fields can be read as a
            // typed struct.
            memcpy( &context, getParticleEffectContext( pEffect ), sizeof( context ) );
            const float center[ 3 ] = { ( limit.min.x + limit.max.x ) * 0.5f, ( limit.min.y + limit.max.y ) * 0.5f,
                                        ( limit.min.z + limit.max.z ) * 0.5f };
            const float extent[ 3 ] = { ( limit.max.x - limit.min.x ) * 0.5f, ( limit.max.y - limit.min.y ) * 0.5f,
                                        ( limit.max.z - limit.min.z ) * 0.5f };
            const float3* pRows[ 3 ] = { &context.rotX, &context.rotY, &context.rotZ };
            float* pMin = &pEffect->bounds.min.x;
            float* pMax = &pEffect->bounds.max.x;
            for( uint32_t axis = 0u; axis < 3u; ++axis )
            {
                float worldCenter = context.pos.values[ axis ];
                float worldExtent = 0.0f;
                for( uint32_t row = 0u; row < 3u; ++row )
                {
                    worldCenter += center[ row ] * pRows[ row ]->values[ axis ];
                    worldExtent += std::fabs( extent[ row ] * pRows[ row ]->values[ axis ] );
                }
                pMin[ axis ] = std::fmax( pMin[ axis ], worldCenter - worldExtent );
                pMax[ axis ] = std::fmin( pMax[ axis ], worldCenter + worldExtent );
            }
        }

        // Rebuilds the effect bounds from every enabled emitter's particle lists while updating
        // them. It then advances the effect's event sequences and marks the effect as finishing
        // once they are done and spawning is over.
        void updateParticlesAndBounds( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker, uint32_t maskValue )
        {
            ParticleEffectInstance* pEffect = getEffect( pTask );
            // Starts inverted, so the first chunk's positions set the box.
            pEffect->bounds.min = Vector3{ FLT_MAX, FLT_MAX, FLT_MAX, 0.0f };
            pEffect->bounds.max = Vector3{ -FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f };
            const ParticleEffectDefinition* pDefinition = pEffect->pDefinition;
            for( uint32_t emitter = 0u; emitter < pDefinition->emitterParameters.count; ++emitter )
            {
                if( !isParticleEmitterEnabled( pEffect, emitter, maskValue ) )
                {
                    continue;
                }
                for( uint32_t type = 0u; type < pDefinition->emitterParameters.pData[ emitter ].particleTypeParameters.count;
                     ++type )
                {
                    updateParticlesOfList( pTask, pWorker, emitter, type );
                }
            }
            AxisAlignedBox& box = pEffect->bounds;
            // If no chunk grew the box on some axis, min stays above max and the box is reset to a
            // default-constructed one.
            if( !( box.min.x <= box.max.x ) || !( box.min.y <= box.max.y ) || !( box.min.z <= box.max.z ) )
            {
                box = AxisAlignedBox{};
            }
            else if( getParticleSystemSettings().clampBoundsToDefinition )
            {
                clampBoundsToDefinition( pEffect );
            }
            const bool sequencesFinished = advanceParticleEffectSequences( pEffect, pTask->timeStep );
            // Finishing is set only once, so stopTimeout is loaded from the settings a single
            // time. updateParticleEffectLifetime counts it down from there.
            if( ( pEffect->flags & ParticleEffectFlags_Finishing ) == 0u && sequencesFinished && pEffect->spawningOver )
            {
                pEffect->flags |= ParticleEffectFlags_Finishing;
                pEffect->stopTimeout = getParticleSystemSettings().stopTimeout;
            }
        }
    }  // namespace

    // Resets the playback state and positions it at startTime, counting every event up to that
    // frame as passed.
    void startParticleSequencePlayback( ParticleSequencePlaybackState* pState, const ParticleEventSequenceRecord* pSequence,
                                        float startTime )
    {
        *pState = ParticleSequencePlaybackState{};
        // A flags value of -1 marks a state with no sequence. 0 marks one that is playing.
        pState->flags = -1;
        if( pSequence == nullptr )
        {
            return;
        }
        pState->flags = 0;
        pState->pSequence = pSequence;
        pState->length = float( pSequence->length ) / FramesPerSecond;
        pState->time = startTime;
        pState->frame = toFrame( startTime );
        countPassedEvents( pState, pState->frame );
        // A later start skips what lies before it; a start at 0 hands out the events of frame 0.
        if( startTime != 0.0f )
        {
            pState->handedOut = pState->passed;
        }
    }

    // Returns false without moving once time has reached the length. The step that crosses the
    // length still returns true. For example, with length 1.0, time 0.99 and step 0.02, time
    // becomes 1.01 and the call returns true, and the next call returns false.
    bool advanceParticleSequencePlayback( ParticleSequencePlaybackState* pState, float timeStep )
    {
        if( pState->pSequence == nullptr || pState->time >= pState->length )
        {
            return false;
        }
        pState->time += timeStep;
        pState->frame = toFrame( pState->time );
        countPassedEvents( pState, pState->frame );
        return true;
    }

    // Hands out events that have passed but not yet been given out, in order. Any that do not fit
    // in the effect's collected-event array stay pending and go out on a later call.
    void copyParticleSequenceEvents( ParticleEffectInstance* pEffect, ParticleSequencePlaybackState* pState )
    {
        if( pState->pSequence == nullptr )
        {
            return;
        }
        while( pState->handedOut < pState->passed && pEffect->collectedEventCount < ParticleEffectSequenceEventCapacity )
        {
            pEffect->collectedEvents[ pEffect->collectedEventCount++ ] = pState->pSequence->events.pData[ pState->handedOut ];
            ++pState->handedOut;
        }
    }

    bool advanceParticleEffectSequences( ParticleEffectInstance* pEffect, float timeStep )
    {
        // The collected events hold only what this step hands out.
        pEffect->collectedEventCount = 0u;
        bool allFinished = true;
        const ParticleEffectDefinition* pDefinition = pEffect->pDefinition;
        for( uint32_t sequence = 0u; sequence < pDefinition->eventSequences.count; ++sequence )
        {
            const EventSequenceData& data = pDefinition->eventSequences.pData[ sequence ];
            ParticleSequencePlaybackState* pState = &pEffect->pSequencePlayback[ sequence ];
            const bool looping = isLooping( data.loopData, pEffect->flags );
            float remaining = timeStep;
            bool playing = false;
            // When looping, each pass advances only up to loop.end and then restarts at loop.start
            // with the time left over. For example, with start 1, end 2, time 1.9 and step 0.25:
            // the first pass steps 0.1 and restarts at 1.0, and the second pass steps 0.15 to
            // reach 1.15.
            for( uint32_t restart = 0u; restart < MaximumSequenceRestartsPerStep; ++restart )
            {
                float step = remaining;
                if( looping )
                {
                    // Clamped at 0 when the playback time is already past loop.end. A zero step
                    // ends the restart loop.
                    step = std::fmax( 0.0f, std::fmin( remaining, data.loopData.end - pState->time ) );
                }
                playing = advanceParticleSequencePlayback( pState, step );
                remaining -= step;
                copyParticleSequenceEvents( pEffect, pState );
                if( !( looping && remaining > 0.0f && step > 0.0f ) )
                {
                    break;
                }
                // A restart at a start above 0 skips events before it. A loop starting at 0 hands
                // out frame-0 events again.
                startParticleSequencePlayback( pState, &data.sequenceData, data.loopData.start );
            }
            // The content tools count a sequence as over at the whole seconds of its length.
            const float wholeSeconds = std::floor( float( data.sequenceData.length ) / FramesPerSecond );
            // For example, a 90-frame sequence (1.5 s) counts as finished once its time reaches
            // 1.0.
            const bool finished = !playing || pState->time >= wholeSeconds;
            allFinished = allFinished && finished;
        }
        return allFinished;
    }

    // Moves the emitter cursor forward by timeStep and returns the spawn events that fell due.
    // {-1,-1} means the sequence has no events, or is not looping and is past its length or its
    // last event. A count of 0 means it is still running with nothing due.
    ParticleEventWindow advanceEmitterSpawnEvents( ParticleEmitterCursor* pCursor, const ParticleSpawnSequence& sequence,
                                                   uint32_t effectFlags, float timeStep )
    {
        const uint32_t eventCount = sequence.spawnEvents.count;
        const bool looping = isLooping( sequence.loopData, effectFlags );
        if( eventCount == 0u ||
            ( !looping && ( pCursor->time >= sequence.length || pCursor->nextSpawnEvent >= eventCount ) ) )
        {
            return ParticleEventWindow{ -1, -1 };
        }
        const float oldTime = pCursor->time;
        uint32_t first = pCursor->nextSpawnEvent;
        pCursor->time += timeStep;
        while( pCursor->nextSpawnEvent < eventCount &&
               sequence.spawnEvents.pData[ pCursor->nextSpawnEvent ].time <= pCursor->time )
        {
            ++pCursor->nextSpawnEvent;
        }
        const LoopData& loop = sequence.loopData;
        if( looping && pCursor->time > loop.end )
        {
            // Wraps the overshoot back into the loop, and a loop end at or below 0 resets the time
            // to 0. For example, start 1, end 3, time 2.9 and step 0.2 give 3.1, which wraps to
            // 1.1.
            pCursor->time = loop.end > 0.0f ? pCursor->time - loop.end + loop.start : 0.0f;
            // If the cursor was already inside the loop, the window restarts at the first event at
            // or after loop.start. Together with the recount below, it then covers the events in
            // [loop.start, wrapped time]. In the example, those are the events timed from 1.0 to
            // 1.1.
            if( oldTime >= loop.start )
            {
                first = 0u;
                while( first < eventCount && sequence.spawnEvents.pData[ first ].time < loop.start )
                {
                    ++first;
                }
            }
            pCursor->nextSpawnEvent = 0u;
            while( pCursor->nextSpawnEvent < eventCount &&
                   sequence.spawnEvents.pData[ pCursor->nextSpawnEvent ].time <= pCursor->time &&
                   sequence.spawnEvents.pData[ pCursor->nextSpawnEvent ].time < loop.end )
            {
                ++pCursor->nextSpawnEvent;
            }
        }
        const int32_t count = pCursor->nextSpawnEvent > first ? int32_t( pCursor->nextSpawnEvent - first ) : 0;
        return ParticleEventWindow{ int32_t( first ), count };
    }

    // Returns the state changes due by cursor time + timeStep without storing the time;
    // advanceEmitterSpawnEvents moves it later. An empty list gives {0,0}. A non-looping sequence
    // past its length gives {-1,-1} after its cursor has moved over the last changes.
    ParticleEventWindow advanceEmitterStateChanges( ParticleEmitterCursor* pCursor, const ParticleSpawnSequence& sequence,
                                                    uint32_t effectFlags, float timeStep )
    {
        const uint32_t changeCount = sequence.stateChanges.count;
        if( changeCount == 0u )
        {
            return ParticleEventWindow{ 0, 0 };
        }
        const bool looping = isLooping( sequence.loopData, effectFlags );
        const float time = pCursor->time + timeStep;
        uint32_t first = pCursor->nextStateChange;
        while( pCursor->nextStateChange < changeCount &&
               sequence.stateChanges.pData[ pCursor->nextStateChange ].time <= time )
        {
            ++pCursor->nextStateChange;
        }
        if( !looping && time > sequence.length )
        {
            return ParticleEventWindow{ -1, -1 };
        }
        const LoopData& loop = sequence.loopData;
        // On a wrap, the window spans from the first change at or after loop.start up to the
        // wrapped time, kept below loop.end.
        if( looping && time > loop.end )
        {
            first = 0u;
            while( first < changeCount && sequence.stateChanges.pData[ first ].time < loop.start )
            {
                ++first;
            }
            const float wrapped = time - loop.end + loop.start;
            pCursor->nextStateChange = 0u;
            while( pCursor->nextStateChange < changeCount &&
                   sequence.stateChanges.pData[ pCursor->nextStateChange ].time <= wrapped &&
                   sequence.stateChanges.pData[ pCursor->nextStateChange ].time < loop.end )
            {
                ++pCursor->nextStateChange;
            }
        }
        const int32_t count = pCursor->nextStateChange > first ? int32_t( pCursor->nextStateChange - first ) : 0;
        return ParticleEventWindow{ int32_t( first ), count };
    }

    // Runs the emitter stage for each emitter enabled under the effect's current mask value.
    void updateEmittersOfEffect( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker )
    {
        ParticleEffectInstance* pEffect = getEffect( pTask );
        const uint32_t mask = getParticleEmitterMaskValue( pEffect );
        for( uint32_t emitter = 0u; emitter < pEffect->pDefinition->emitterParameters.count; ++emitter )
        {
            if( isParticleEmitterEnabled( pEffect, emitter, mask ) )
            {
                updateParticleEmitter( pTask, pWorker, emitter );
            }
        }
    }

    // Runs the spawn-event stage for each enabled emitter. It must come after
    // updateEmittersOfEffect in the same step, because it moves the cursor time that the
    // state-change stage reads.
    void collectSpawnEventsOfEffect( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker )
    {
        ParticleEffectInstance* pEffect = getEffect( pTask );
        const uint32_t mask = getParticleEmitterMaskValue( pEffect );
        for( uint32_t emitter = 0u; emitter < pEffect->pDefinition->emitterParameters.count; ++emitter )
        {
            if( isParticleEmitterEnabled( pEffect, emitter, mask ) )
            {
                runEmitterSpawnEvents( pTask, pWorker, emitter );
            }
        }
    }

    // Counts down the stop timeout and the effect lifetime, then spawns the pending particles of
    // each enabled emitter. Returns false only after the timeout has run out and all chunks have
    // been released.
    bool updateParticleEffectLifetime( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker )
    {
        ParticleEffectInstance* pEffect = getEffect( pTask );
        const float dt = pTask->timeStep;
        // Only a timeout of 0 or more counts down, so a negative timeout never releases the
        // chunks. For example, 2.0 with dt 0.5 reaches 0 after four steps and releases on the
        // fifth.
        if( ( pEffect->flags & ParticleEffectFlags_Finishing ) != 0u && pEffect->stopTimeout >= 0.0f )
        {
            pEffect->stopTimeout -= dt;
            if( pEffect->stopTimeout < 0.0f )
            {
                releaseParticleEffectChunks( pTask->pSystem, pEffect );
                pEffect->liveParticleCount = 0u;
                return false;
            }
        }
        if( ( pEffect->flags & ParticleEffectFlags_HasLifetime ) != 0u )
        {
            pEffect->remainingLifetime -= dt;
            if( pEffect->remainingLifetime <= 0.0f )
            {
                // The flag is cleared first, so the stop is requested only once.
                pEffect->flags &= ~uint32_t( ParticleEffectFlags_HasLifetime );
                requestParticleEffectStop( pEffect );
            }
        }
        const uint32_t mask = getParticleEmitterMaskValue( pEffect );
        bool anyPending = false;
        for( uint32_t emitter = 0u; emitter < pEffect->pDefinition->emitterParameters.count; ++emitter )
        {
            if( isParticleEmitterEnabled( pEffect, emitter, mask ) )
            {
                // Read before spawnParticles runs. A pending count of 0 still counts as pending,
                // and only negative windows on every enabled emitter mark spawning as over.
                anyPending = anyPending || getParticlePendingSpawnEvents( pEffect, emitter )->count >= 0;
                spawnParticles( pTask, pWorker, emitter );
            }
        }
        pEffect->spawningOver = !anyPending;
        return true;
    }

    // Runs one full step for one effect. The order matters: state changes read the cursor time
    // before the spawn stage moves it, and spawning reads the windows and rows the spawn stage
    // wrote.
    void runParticleEffectUpdate( ParticleUpdateTask* pTask, ParticleWorkerContext* pWorker )
    {
        ParticleEffectInstance* pEffect = getEffect( pTask );
        updateEmittersOfEffect( pTask, pWorker );
        collectSpawnEventsOfEffect( pTask, pWorker );
        // A finishing effect with no live particles is marked dead here and skips the rest of the
        // step. waitForParticleUpdates later collects dead effects.
        if( ( pEffect->flags & ParticleEffectFlags_Finishing ) != 0u && pEffect->liveParticleCount == 0u )
        {
            pEffect->flags |= ParticleEffectFlags_Dead;
            return;
        }
        updateParticleEffectLifetime( pTask, pWorker );
        updateParticlesAndBounds( pTask, pWorker, getParticleEmitterMaskValue( pEffect ) );
        // The bounds are published only once the step has rebuilt them.
        pEffect->publishedBounds = pEffect->bounds;
        writeCustomRenderData( pTask->pCustomData, pTask, pWorker );
    }

    void runParticleEffectUpdateTask( const TaskContext* pContext )
    {
        // pData points at the array of queued tasks, and taskIndex selects this one. Each worker
        // uses its own context, so workers do not share stack buffers.
        ParticleUpdateTask* pTask = static_cast< ParticleUpdateTask* >( pContext->pData ) + pContext->taskIndex;
        runParticleEffectUpdate( pTask, &pTask->pWorkerContexts[ pContext->workerIndex ] );
    }

    // Stores the context data, then updates the effect now or queues a task for
    // dispatchParticleUpdates. The task capacity is checked first, even for updates that will run
    // at once.
    ErrorId updateParticleEffect( ParticleSystem* pSystem, const void*, ParticleEffectHandle handle,
                                  const void* pContextData, uint64_t contextSize, float timeStep,
                                  const uint8_t ( &tag )[ 16 ] )
    {
        if( pSystem->updateTaskCount >= pSystem->updateTaskCapacity )
        {
            return ErrorId_OutOfMemory;
        }
        ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
        if( pEffect == nullptr || pEffect->pStateBlock == nullptr )
        {
            return ErrorId_InvalidState;
        }
        setParticleEffectContext( pEffect, pContextData, contextSize );
        // A time step of zero, below zero or NaN only stores the context.
        if( !( timeStep > 0.0f ) )
        {
            return ErrorId_Ok;
        }
        const float maximum = getParticleSystemSettings().maximumTimeStep;
        ParticleUpdateTask task = {};
        task.pSystem = pSystem;
        task.pEffect = pEffect;
        task.pContext = getParticleEffectContext( pEffect );
        task.contextFloatCount = pEffect->pDefinition->contextSize;
        task.handle = handle;
        task.pWorkerContexts = pSystem->pWorkerContexts;
        memcpy( task.tag, tag, sizeof( task.tag ) );
        task.pCustomData = &pSystem->customData;
        // Clamps long steps. For example, a maximum of 0.1 turns a step of 0.25 into 0.1.
        task.timeStep = timeStep < maximum ? timeStep : maximum;
        if( !getParticleSystemSettings().threadedUpdates )
        {
            // Without threading, the update runs on the calling thread with worker context 0.
            runParticleEffectUpdate( &task, &pSystem->pWorkerContexts[ 0 ] );
            return ErrorId_Ok;
        }
        // The task is copied into the system's array and holds pointers into the effect, so the
        // effect must live until waitForParticleUpdates returns.
        pSystem->pUpdateTasks[ pSystem->updateTaskCount++ ] = task;
        return ErrorId_Ok;
    }

    ParticleUpdateDispatcher beginParticleUpdates( ParticleSystem* pSystem )
    {
        // Records the current task count, so dispatch submits only the tasks queued after this
        // call.
        pSystem->dispatcher = ParticleUpdateDispatcher{ pSystem, pSystem->updateTaskCount };
        return pSystem->dispatcher;
    }

    // Submits the tasks queued since beginParticleUpdates as one task list.
    void dispatchParticleUpdates( const ParticleUpdateDispatcher& dispatcher )
    {
        ParticleSystem* pSystem = dispatcher.pSystem;
        if( pSystem->updateTaskCount <= dispatcher.firstTask )
        {
            return;
        }
        const TaskListDescription list = { &runParticleEffectUpdateTask, pSystem->pUpdateTasks + dispatcher.firstTask,
                                           pSystem->updateTaskCount - dispatcher.firstTask, 1u, false };
        if( TaskQueue::addTaskList( pSystem->pTaskQueue, list ) != ErrorId_Ok )
        {
            // If the queue does not take the list, the tasks run one after another before this
            // call returns.
            TaskList::executeSerially( list );
        }
        // Set on both paths, so waitForParticleUpdates always does the cleanup after a dispatch.
        pSystem->updatesInFlight = true;
    }

    // After the dispatched tasks finish, publishes the custom render data size, collects the
    // effects marked dead, and resets the task array and the custom-data counter for the next
    // round. Collecting happens only after the wait, so no task still touches an effect being
    // removed.
    void waitForParticleUpdates( ParticleSystem* pSystem )
    {
        if( !pSystem->updatesInFlight )
        {
            return;
        }
        TaskList::waitUntilFinished( pSystem->pTaskQueue );
        pSystem->updatesInFlight = false;
        pSystem->publishedCustomDataSize = pSystem->customData.used.load();
        collectDeadParticleEffects( pSystem );
        pSystem->updateTaskCount = 0u;
        pSystem->dispatcher.firstTask = 0u;
        pSystem->customData.used.store( 0u );
    }
}  // namespace quor
