/*
 * Manages a fixed array of effect slots, each effect's state block, the chunked particle lists and
 * each worker's scratch stack. spawnParticleEffect pops a slot from a 16-bit free list and builds
 * a layout of three-word sections that carves the state block into cursors, uniforms, loop counts,
 * pending spawn events, particle lists, the context and the emitter states. It then runs the
 * emitter init functions and returns a handle that pairs the slot with its generation. Workers
 * take chunks through acquirePendingParticleChunk into a pending array. collectDeadParticleEffects
 * merges that array into the lists, removes particles whose life value is not positive and
 * releases dead effects. Most public calls wait for particle updates before touching slots.
 */
#include "particle/sources/global/particle_system.h"

#include "particle/sources/global/particle_run.h"
#include "particle/sources/global/particle_update.h"

#include "base/sources/global/trace.h"
#include "math/sources/global/rotation.h"
#include "task/sources/global/task_system.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Every stack block and its size header are padded to this many bytes. This matches the
        // 64-byte alignment of each worker's stack buffer, so every block handed out stays 64-byte
        // aligned.
        constexpr uint64_t StackBlockAlignment = 64u;
        // A layout section is three words: its byte offset into the state block, its byte size and
        // its element count.
        constexpr uint32_t SectionWords = 3u;

        uint64_t roundUp( uint64_t value, uint64_t alignment )
        {
            // Rounds up to a multiple of alignment: roundUp(100, 64) = 128 and roundUp(128, 64) =
            // 128. A value within alignment - 1 of the 64-bit limit wraps to a small result, which
            // allocate detects.
            return ( value + alignment - 1u ) / alignment * alignment;
        }

        uint32_t getEmitterCount( const ParticleEffectDefinition* pDefinition )
        {
            return pDefinition->emitterParameters.count;
        }

        const uint32_t* getSection( const ParticleEffectInstance* pEffect, uint32_t section )
        {
            // Sections are numbered in the order in which buildParticleEffectStateLayout adds
            // them.
            return pEffect->pLayout + section * SectionWords;
        }

        uint8_t* getSectionData( ParticleEffectInstance* pEffect, uint32_t section )
        {
            return pEffect->pStateBlock + getSection( pEffect, section )[ 0 ];
        }

        uint32_t getEmitterSection( uint32_t emitter, ParticleEffectStateSection section )
        {
            // The per-emitter sections come first, PerEmitterCount of them per emitter, so section
            // s of emitter 2 is entry 2 * PerEmitterCount + s.
            return emitter * ParticleEffectStateSection_PerEmitterCount + section;
        }

        void freeEffectMemory( ParticleSystem* pSystem, ParticleEffectInstance* pEffect )
        {
            // Hands the three allocations back through the system and nulls every pointer, so a
            // second call frees nothing. pLayoutEnd is cleared along with the layout it points
            // into.
            if( pEffect->pSequencePlayback != nullptr )
            {
                pSystem->free( pEffect->pSequencePlayback, 0u );
            }
            if( pEffect->pStateBlock != nullptr )
            {
                pSystem->free( pEffect->pStateBlock, 0u );
            }
            if( pEffect->pLayout != nullptr )
            {
                pSystem->free( pEffect->pLayout, 0u );
            }
            pEffect->pSequencePlayback = nullptr;
            pEffect->pStateBlock = nullptr;
            pEffect->pLayout = nullptr;
            pEffect->pLayoutEnd = nullptr;
        }

        void returnChunk( ParticleSystem* pSystem, ParticleChunk* pChunk )
        {
            // The chunk pool is shared by every effect and is also used by
            // acquirePendingParticleChunk, so each allocate or free on it holds this mutex.
            pSystem->chunkPoolMutex.lock();
            pSystem->chunkPool.free( pChunk );
            pSystem->chunkPoolMutex.unlock();
        }

        void seedWorkers( ParticleSystem* pSystem )
        {
            for( uint32_t worker = 0u; worker < pSystem->workerCount; ++worker )
            {
                // Each worker draws two values from the system generator in worker order, so the
                // worker seeds follow from the system seed and the worker count.
                const uint32_t first = pSystem->random.nextUint32();
                const uint32_t second = pSystem->random.nextUint32();
                pSystem->pWorkerContexts[ worker ].random.seed( uint64_t( first | second ) << 32 );
            }
        }

        // Each emitter's cursor learns where its state section lies; the states start cleared.
        void linkEmitterStates( ParticleEffectInstance* pEffect )
        {
            const uint32_t emitterCount = getEmitterCount( pEffect->pDefinition );
            for( uint32_t emitter = 0u; emitter < emitterCount; ++emitter )
            {
                const uint32_t* pSection =
                    getSection( pEffect, emitterCount * ParticleEffectStateSection_PerEmitterCount + 1u + emitter );
                getParticleEmitterCursor( pEffect, emitter )->stateOffset = pSection[ 0 ];
                // This clears the section's full rounded byte size (word 1), not just stateSize
                // floats.
                memset( pEffect->pStateBlock + pSection[ 0 ], 0, pSection[ 1 ] );
            }
        }

        // Builds the layout and the state block, resets the instance, starts its sequences, and
        // sets up the lists and the context. It then runs each emitter's parameter init and init
        // function. On failure it frees whatever it allocated and returns false without marking
        // the slot live.
        bool createParticleEffectInstance( ParticleSystem* pSystem, ParticleEffectInstance* pEffect,
                                   const ParticleEffectSpawnRequest& request )
        {
            const ParticleEffectDefinition* pDefinition = request.definitionHandle->pData;
            const uint32_t emitterCount = getEmitterCount( pDefinition );
            const uint64_t layoutWords = getParticleEffectStateLayoutWords( emitterCount );
            uint32_t* pLayout = static_cast< uint32_t* >(
                pSystem->allocate( layoutWords * 4u, 4u, AllocationFlag_NoOutOfMemoryReport, "ParticleEffectLayout" ) );
            if( pLayout == nullptr )
            {
                return false;
            }
            // This fails only when an emitter lacks a definition. The layout is freed here because
            // nothing else holds it yet.
            if( !buildParticleEffectStateLayout( pLayout, pDefinition ) )
            {
                traceError( "Invalid particle effect handle found.\n" );
                pSystem->free( pLayout, 0u );
                return false;
            }
            // The last section ends the block: it is the last emitter's state, or the context when
            // there are no emitters.
            const uint64_t size = getParticleEffectStateLayoutSize( pLayout, emitterCount );
            uint8_t* pState = static_cast< uint8_t* >(
                pSystem->allocate( size, 16u, AllocationFlag_NoOutOfMemoryReport, "ParticleEffectState" ) );
            if( pState == nullptr )
            {
                traceWarning( "[particle] Could not to allocate %i bytes of memory for a new effect instance of type "
                              "'%s'\n",
                              int32_t( size ), "effect" );
                pSystem->free( pLayout, 0u );
                return false;
            }
            // Nothing a function could read stays uninitialised.
            memset( pState, 0, size );
            // The caller sets the vector field and the height map before this call. They are saved
            // across the memset, which clears every other field, including live.
            const ParticleVectorField* pVectorField = pEffect->pVectorField;
            const ParticleHeightMap* pHeightMap = pEffect->pHeightMap;
            memset( static_cast< void* >( pEffect ), 0, sizeof( *pEffect ) );
            pEffect->pVectorField = pVectorField;
            pEffect->pHeightMap = pHeightMap;
            pEffect->pLayout = pLayout;
            pEffect->pLayoutEnd = pLayout + layoutWords;
            pEffect->pStateBlock = pState;
            // Running is set before setParticleEffectContext, so the context's isRunning starts at
            // 1.
            pEffect->flags = uint32_t( request.flags ) | ParticleEffectFlags_Running;
            pEffect->stateBlockSize = size;
            pEffect->pDefinition = pDefinition;
            pEffect->definitionHandle = request.definitionHandle;
            pEffect->serial = pSystem->serialCounter++;
            const uint32_t sequenceCount = pDefinition->eventSequences.count;
            if( sequenceCount != 0u )
            {
                const uint64_t bytes = uint64_t( sequenceCount ) * sizeof( ParticleSequencePlaybackState );
                pEffect->pSequencePlayback = static_cast< ParticleSequencePlaybackState* >(
                    pSystem->allocate( bytes, 16u, AllocationFlag_NoOutOfMemoryReport, "ParticleSequencePlayback" ) );
                if( pEffect->pSequencePlayback == nullptr )
                {
                    traceWarning( "[particle] Could not allocate sequence playback states for %u sequences with total "
                                  "size of %u bytes in effect '%s'\n",
                                  sequenceCount, uint32_t( bytes ), "effect" );
                    // The layout and the state are already stored in the instance, so
                    // freeEffectMemory releases them too.
                    freeEffectMemory( pSystem, pEffect );
                    return false;
                }
                for( uint32_t sequence = 0u; sequence < sequenceCount; ++sequence )
                {
                    startParticleSequencePlayback( &pEffect->pSequencePlayback[ sequence ],
                                                   &pDefinition->eventSequences.pData[ sequence ].sequenceData, 0.0f );
                }
            }
            pEffect->remainingLifetime = request.lifetime;
            // Only a positive lifetime sets HasLifetime; zero or a negative value leaves it off.
            if( request.lifetime > 0.0f )
            {
                pEffect->flags |= ParticleEffectFlags_HasLifetime;
            }
            if( pDefinition->receiveEffectLight )
            {
                pEffect->flags |= ParticleEffectFlags_ReceivesEffectLight;
            }
            pEffect->createdMarker = 1u;
            for( uint32_t emitter = 0u; emitter < emitterCount; ++emitter )
            {
                const ParticleEmitterParameters& parameters = pDefinition->emitterParameters.pData[ emitter ];
                getParticlePendingSpawnEvents( pEffect, emitter )->count = 0;
                ParticleList* pLists = getParticleLists( pEffect, emitter );
                for( uint32_t type = 0u; type < parameters.particleTypeParameters.count; ++type )
                {
                    const uint32_t stateSize =
                        parameters.particleTypeParameters.pData[ type ].particleDefinitionHandle->pData->stateSize;
                    // Each list starts empty. columnCount is the number of floats per particle and
                    // capacity the number of particles per chunk, both taken from the type's
                    // stateSize.
                    pLists[ type ] = ParticleList{};
                    pLists[ type ].columnCount = uint8_t( stateSize );
                    pLists[ type ].capacity = getParticleChunkCapacity( stateSize );
                }
            }
            // getParticleEmitterState reads the cursor's stateOffset, so the states are linked
            // before any emitter function runs.
            linkEmitterStates( pEffect );
            pEffect->contextOffset = getSection( pEffect, emitterCount * ParticleEffectStateSection_PerEmitterCount )[ 0 ];
            setParticleEffectContext( pEffect, request.pContextData, request.contextSize );
            // Creation runs on worker context 0, which createParticleSystem keeps for the owner
            // thread.
            ParticleWorkerContext* pWorker = &pSystem->pWorkerContexts[ 0 ];
            for( uint32_t emitter = 0u; emitter < emitterCount; ++emitter )
            {
                const ParticleEmitterParameters& parameters = pDefinition->emitterParameters.pData[ emitter ];
                const ParticleEmitterDefinition* pEmitter = parameters.emitterDefinitionHandle->pData;
                // Parameter init runs first because it writes the emitter uniforms that the init
                // function below reads as its Uniform input.
                runEmitterParameterInit( pSystem, pEffect, emitter, pWorker );
                float* pState = getParticleEmitterState( pEffect, emitter );
                memset( pState, 0, uint64_t( pEmitter->stateSize ) * 4u );
                ParticleRunSpaces spaces = {};
                spaces.output = makeParticleBroadcastSpace( pState, pEmitter->stateSize );
                // The emitter state is both the output and the EmitterState input, so the init
                // function reads back what it writes, starting from the state zeroed just above.
                spaces.inputs[ ParticleInputSpace_EmitterState ] = spaces.output;
                spaces.inputs[ ParticleInputSpace_Uniform ] =
                    makeParticleBroadcastSpace( getParticleEmitterUniforms( pEffect, emitter ), pEmitter->uniformsSize );
                spaces.inputs[ ParticleInputSpace_EffectContext ] =
                    makeParticleBroadcastSpace( getParticleEffectContext( pEffect ), pDefinition->contextSize );
                // A false result (the temporaries did not fit) is ignored, and the state then
                // stays zero.
                runParticleFunctionWithTemporaries( pWorker, pEmitter->initFunction, spaces, 1u,
                                                    makeParticleEnvironment( pEffect, parameters.animationIndices ) );
            }
            return true;
        }

        // Moves the last particle of the list into the slot (every column) and shrinks the list by one.
        void moveLastParticle( ParticleSystem* pSystem, ParticleList* pList, ParticleChunk* pChunk, uint32_t slot )
        {
            ParticleChunk* pLast = pList->pLastChunk;
            const uint32_t lastSlot = pList->lastChunkCount - 1u;
            // No copy is needed when the slot already holds the list's last particle.
            if( pLast != pChunk || lastSlot != slot )
            {
                for( uint32_t column = 0u; column < pList->columnCount; ++column )
                {
                    pChunk->state[ column * pList->capacity + slot ] = pLast->state[ column * pList->capacity + lastSlot ];
                }
            }
            --pList->lastChunkCount;
            // When the last chunk empties, it goes back to the pool and the previous chunk becomes
            // last with lastChunkCount = capacity, since only the last chunk of a list is ever
            // partly filled. For example, with capacity 4, a last chunk holding 1 and slot 2 of
            // its predecessor A removed: that one particle moves to A's slot 2, the chunk is
            // freed, and A becomes last holding 4. With no previous chunk the list ends up empty
            // with a count of 0.
            if( pList->lastChunkCount == 0u )
            {
                ParticleChunk* pPrevious = pLast->pPrevious;
                returnChunk( pSystem, pLast );
                pList->pLastChunk = pPrevious;
                if( pPrevious == nullptr )
                {
                    pList->pFirstChunk = nullptr;
                }
                else
                {
                    pPrevious->pNext = nullptr;
                    pList->lastChunkCount = pList->capacity;
                }
            }
        }
    }  // namespace

    ParticleSystemSettings& getParticleSystemSettings()
    {
        // This function-local static is built on the first call and shared by every caller.
        static ParticleSystemSettings s_settings;
        return s_settings;
    }

    uint16_t getParticleChunkCapacity( uint32_t stateSize )
    {
        if( stateSize == 0u )
        {
            return 0u;
        }
        // Gives the particles per chunk, rounded down to a multiple of four: a quotient of 341
        // becomes 340. Any quotient below 4 gives 0, which acquirePendingParticleChunk treats as a
        // list that can take no particles. A stateSize of 0 returns before the division.
        return uint16_t( ( ParticleChunkFloatCount / stateSize ) & ~3u );
    }

    // Two stacks share the worker buffer: the low end grows up from lowTop and the high end grows
    // down from highTop. Each block is preceded by a header of blockAlignment bytes whose first
    // eight hold the requested size, which free reads back.
    void* ParticleStackAllocator::allocate( ParticleWorkerContext* pContext, uint64_t size, End end )
    {
        const uint64_t alignment = pContext->blockAlignment;
        const uint64_t rounded = roundUp( size, alignment );
        // Allocation fails with no buffer, when rounding wrapped (rounded < size), when the tops
        // have crossed, or when the gap cannot hold both header and block. For example, with
        // alignment 64 and size 100, rounded is 128, so 192 free bytes are needed.
        if( pContext->pStackBuffer == nullptr || rounded < size ||
            pContext->highTop < pContext->lowTop || pContext->highTop - pContext->lowTop < alignment + rounded )
        {
            return nullptr;
        }
        uint64_t header;
        uint64_t block;
        // Low end from lowTop 0: the header goes at 0, the block at 64, and lowTop becomes 192.
        // High end from highTop 1024: the block goes at 896, the header at 832, and highTop
        // becomes 832.
        if( end == End_Low )
        {
            header = pContext->lowTop;
            block = header + alignment;
            pContext->lowTop = block + rounded;
        }
        else
        {
            block = pContext->highTop - rounded;
            header = block - alignment;
            pContext->highTop = header;
        }
        memcpy( pContext->pStackBuffer + header, &size, sizeof( size ) );
        return pContext->pStackBuffer + block;
    }

    void ParticleStackAllocator::free( ParticleWorkerContext* pContext, void* pBlock )
    {
        // Null is accepted so callers can free what reserveParticleTemporaries returns for a
        // function without temporaries.
        if( pBlock == nullptr )
        {
            return;
        }
        const uint64_t alignment = pContext->blockAlignment;
        const uint64_t block = uint64_t( static_cast< uint8_t* >( pBlock ) - pContext->pStackBuffer );
        uint64_t size;
        memcpy( &size, pContext->pStackBuffer + block - alignment, sizeof( size ) );
        const uint64_t rounded = roundUp( size, alignment );
        // A block below lowTop belongs to the low end, and any other block to the high end. Only
        // the topmost block of either end is popped, which resets that top to the block's header.
        // Freeing any other block changes nothing, so space comes back only when blocks are freed
        // in reverse order of allocation.
        if( block < pContext->lowTop )
        {
            if( block + rounded == pContext->lowTop )
            {
                pContext->lowTop = block - alignment;
            }
        }
        else if( block - alignment == pContext->highTop )
        {
            pContext->highTop = block + rounded;
        }
    }

    uint64_t getParticleEffectStateLayoutWords( uint32_t emitterCount )
    {
        // Each emitter takes six three-word sections (five in the first pass and its state in the
        // second), plus one section for the context, so 2 emitters need 39 words.
        return ( uint64_t( emitterCount ) * 18u + 3u );
    }

    bool buildParticleEffectStateLayout( uint32_t* pLayout, const ParticleEffectDefinition* pDefinition )
    {
        const uint32_t emitterCount = getEmitterCount( pDefinition );
        uint64_t offset = 0u;
        uint32_t* pEntry = pLayout;
        // Aligns the running offset, records offset, size and count, then advances past size
        // bytes. Offsets and sizes are stored cut down to 32 bits.
        const auto add = [ & ]( uint64_t alignment, uint64_t size, uint64_t count ) {
            offset = roundUp( offset, alignment );
            pEntry[ 0 ] = uint32_t( offset );
            pEntry[ 1 ] = uint32_t( size );
            pEntry[ 2 ] = uint32_t( count );
            pEntry += SectionWords;
            offset += size;
        };
        for( uint32_t emitter = 0u; emitter < emitterCount; ++emitter )
        {
            const ParticleEmitterParameters& parameters = pDefinition->emitterParameters.pData[ emitter ];
            // This check comes before any size is read, and the second loop depends on it, since
            // it dereferences the handles without checking.
            if( parameters.emitterDefinitionHandle == nullptr || parameters.emitterDefinitionHandle->pData == nullptr )
            {
                return false;
            }
            const ParticleEmitterDefinition* pEmitter = parameters.emitterDefinitionHandle->pData;
            const uint64_t types = parameters.particleTypeParameters.count;
            add( 4u, sizeof( ParticleEmitterCursor ), 1u );
            // Float data is padded to 16 bytes: a uniformsSize of 3 takes 16 bytes while the count
            // stays 3.
            add( 16u, roundUp( uint64_t( pEmitter->uniformsSize ) * 4u, 16u ), pEmitter->uniformsSize );
            // Loop counts hold ParticleMaxSpawnEventsPerUpdate rows, each with the type count
            // rounded up to a multiple of four floats, so 3 types use 4.
            // getParticleLoopCountRowWidth returns this same width.
            add( 16u, ParticleMaxSpawnEventsPerUpdate * roundUp( types, 4u ) * 4u, ParticleMaxSpawnEventsPerUpdate );
            add( 4u, sizeof( ParticlePendingSpawnEvents ), 1u );
            add( 4u, sizeof( ParticleList ) * types, types );
        }
        // The context follows every per-emitter section, at index emitterCount * PerEmitterCount,
        // and each emitter's state comes after it.
        add( 16u, roundUp( uint64_t( pDefinition->contextSize ) * 4u, 16u ), pDefinition->contextSize );
        for( uint32_t emitter = 0u; emitter < emitterCount; ++emitter )
        {
            const ParticleEmitterDefinition* pEmitter =
                pDefinition->emitterParameters.pData[ emitter ].emitterDefinitionHandle->pData;
            add( 16u, roundUp( uint64_t( pEmitter->stateSize ) * 4u, 16u ), pEmitter->stateSize );
        }
        return true;
    }

    uint64_t getParticleEffectStateLayoutSize( const uint32_t* pLayout, uint32_t emitterCount )
    {
        // The final three words are the last section. Offsets only grow, so that section's end is
        // the size of the whole block.
        const uint32_t* pLast = pLayout + ( getParticleEffectStateLayoutWords( emitterCount ) - SectionWords );
        return uint64_t( pLast[ 0 ] ) + pLast[ 1 ];
    }

    ParticleEmitterCursor* getParticleEmitterCursor( ParticleEffectInstance* pEffect, uint32_t emitter )
    {
        return reinterpret_cast< ParticleEmitterCursor* >(
            getSectionData( pEffect, getEmitterSection( emitter, ParticleEffectStateSection_EmitterCursor ) ) );
    }
    float* getParticleEmitterUniforms( ParticleEffectInstance* pEffect, uint32_t emitter )
    {
        return reinterpret_cast< float* >(
            getSectionData( pEffect, getEmitterSection( emitter, ParticleEffectStateSection_EmitterUniforms ) ) );
    }
    float* getParticleLoopCounts( ParticleEffectInstance* pEffect, uint32_t emitter )
    {
        return reinterpret_cast< float* >(
            getSectionData( pEffect, getEmitterSection( emitter, ParticleEffectStateSection_LoopCounts ) ) );
    }
    // Matches the loop-count row width that buildParticleEffectStateLayout reserves.
    uint32_t getParticleLoopCountRowWidth( const ParticleEffectInstance* pEffect, uint32_t emitter )
    {
        return uint32_t( roundUp( pEffect->pDefinition->emitterParameters.pData[ emitter ].particleTypeParameters.count, 4u ) );
    }
    ParticlePendingSpawnEvents* getParticlePendingSpawnEvents( ParticleEffectInstance* pEffect, uint32_t emitter )
    {
        return reinterpret_cast< ParticlePendingSpawnEvents* >(
            getSectionData( pEffect, getEmitterSection( emitter, ParticleEffectStateSection_PendingSpawnEvents ) ) );
    }
    ParticleList* getParticleLists( ParticleEffectInstance* pEffect, uint32_t emitter )
    {
        return reinterpret_cast< ParticleList* >(
            getSectionData( pEffect, getEmitterSection( emitter, ParticleEffectStateSection_ParticleLists ) ) );
    }
    float* getParticleEffectContext( ParticleEffectInstance* pEffect )
    {
        return reinterpret_cast< float* >( pEffect->pStateBlock + pEffect->contextOffset );
    }
    // Goes through the cursor's stateOffset, which linkEmitterStates sets, so the result is
    // meaningful only once the effect has been created.
    float* getParticleEmitterState( ParticleEffectInstance* pEffect, uint32_t emitter )
    {
        return reinterpret_cast< float* >( pEffect->pStateBlock +
                                           getParticleEmitterCursor( pEffect, emitter )->stateOffset );
    }

    void setParticleEffectContext( ParticleEffectInstance* pEffect, const void* pData, uint64_t size )
    {
        const ParticleEffectDefinition* pDefinition = pEffect->pDefinition;
        // Data larger than the context is ignored entirely, leaving the context and its base
        // fields unchanged. A size of 0 keeps the current contents but still refreshes the base
        // fields below.
        if( size > uint64_t( pDefinition->contextSize ) * 4u )
        {
            return;
        }
        float* pContext = getParticleEffectContext( pEffect );
        if( size != 0u )
        {
            memcpy( pContext, pData, size );
        }
        ParticleEffectBaseContext base;
        // The base fields sit at the start of the context and are read and written with memcpy
        // over the float array.
        memcpy( &base, pContext, sizeof( base ) );
        base.isRunning = ( pEffect->flags & ParticleEffectFlags_Running ) != 0u ? 1.0f : 0.0f;
        Matrix33 rows = {};
        const float3* pRows[ 3 ] = { &base.rotX, &base.rotY, &base.rotZ };
        // rotX, rotY and rotZ become matrix rows with w = 0. The quaternion built from them is
        // stored as orientation, so functions see an orientation that matches the rows.
        for( uint32_t row = 0u; row < 3u; ++row )
        {
            rows.rows[ row ] = Vector3{ pRows[ row ]->values[ 0 ], pRows[ row ]->values[ 1 ], pRows[ row ]->values[ 2 ], 0.0f };
        }
        Quaternion orientation;
        createQuaternionFromMatrix( orientation, rows );
        base.orientation = float4{ { orientation.x, orientation.y, orientation.z, orientation.w } };
        memcpy( pContext, &base, sizeof( base ) );
    }

    ParticleSystem* createParticleSystem( MemoryAllocator* pAllocator, const ParticleSystemDescription& description )
    {
        const uint64_t effectCount = description.maxEffectCount;
        // Slot indices are 16 bits and 0xffff marks the end of the free list, so at most 65535
        // slots (0 to 65534) fit.
        if( effectCount == 0u || effectCount > 65535u || description.pTaskSystem == nullptr )
        {
            traceError( "[particle] A particle system needs 1 to 65535 effects and a task system (got %zu).\n",
                        effectCount );
            return nullptr;
        }
        // The owner thread runs on worker context 0, so a pool without workers could run nothing.
        const uint32_t workerCount = TaskSystem::getWorkerCount( description.pTaskSystem, TaskPoolIndex_Default );
        if( workerCount == 0u )
        {
            traceError( "[particle] The task system's default pool has no worker.\n" );
            return nullptr;
        }
        // Zeroed memory lets destroyParticleSystem, which the failure path calls, tell allocated
        // members from missing ones with null checks.
        void* pMemory = pAllocator->allocate( sizeof( ParticleSystem ), 64u, AllocationFlag_Zero, "new:ParticleSystem" );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        ParticleSystem* pSystem = new( pMemory ) ParticleSystem();
        pSystem->pCreator = pAllocator;
        // The free list stays empty until the slot arrays exist, so a system that failed here
        // cannot spawn anything.
        pSystem->freeHead = 0xffffu;
        bool ok = true;
        const uint64_t n = effectCount;
        pSystem->maxEffectCount = uint32_t( n );
        pSystem->pEffects = static_cast< ParticleEffectInstance* >(
            pAllocator->allocate( n * sizeof( ParticleEffectInstance ), 16u, AllocationFlag_Zero, "ParticleEffects" ) );
        pSystem->pGenerations =
            static_cast< uint16_t* >( pAllocator->allocate( n * 2u, 2u, AllocationFlag_Zero, "ParticleEffectGenerations" ) );
        pSystem->pNextFree =
            static_cast< uint16_t* >( pAllocator->allocate( n * 2u, 2u, 0u, "ParticleEffectFreeList" ) );
        ok = pSystem->pEffects != nullptr && pSystem->pGenerations != nullptr && pSystem->pNextFree != nullptr;
        if( ok )
        {
            for( uint64_t slot = 0u; slot < n; ++slot )
            {
                // Chains slot i to i + 1 and the last slot to 0xffff, so with n = 3 the list runs
                // 0, 1, 2, end. Generations start at 0 from the zeroed allocation.
                pSystem->pNextFree[ slot ] = slot + 1u == n ? uint16_t( 0xffffu ) : uint16_t( slot + 1u );
            }
            pSystem->freeHead = 0u;
        }
        pSystem->random.seed( description.randomSeed );
        pSystem->uniqueIdCounter.store( 0u );
        if( ok )
        {
            pSystem->pWorkerContexts = static_cast< ParticleWorkerContext* >( pAllocator->allocate(
                uint64_t( workerCount ) * sizeof( ParticleWorkerContext ), 16u, AllocationFlag_Zero, "ParticleStackAlloc" ) );
            ok = pSystem->pWorkerContexts != nullptr;
        }
        if( ok )
        {
            pSystem->workerCount = workerCount;
            // The stack words are split evenly across the workers and each share is rounded up to
            // 64 bytes. For example, 1000 words over 3 workers gives 4000 / 3 = 1333, rounded to
            // 1344 bytes each.
            const uint64_t stackBytes = roundUp( description.stackWords * 4u / workerCount, 64u );
            for( uint32_t worker = 0u; worker < workerCount && ok; ++worker )
            {
                ParticleWorkerContext& context = pSystem->pWorkerContexts[ worker ];
                context.blockAlignment = StackBlockAlignment;
                context.pUniqueIdCounter = reinterpret_cast< uint32_t* >( &pSystem->uniqueIdCounter );
                // With stackBytes 0 no buffer exists, and every allocate on that context returns
                // null. lowTop starts at 0 from the zeroed allocation, and highTop starts at the
                // stack size.
                if( stackBytes != 0u )
                {
                    context.pStackBuffer =
                        static_cast< uint8_t* >( pAllocator->allocate( stackBytes, 64u, 0u, "ParticleStack" ) );
                    ok = context.pStackBuffer != nullptr;
                    context.stackSize = ok ? stackBytes : 0u;
                    context.highTop = context.stackSize;
                }
            }
            seedWorkers( pSystem );
        }
        // The chunk memory is sized per effect slot from the two chunk factors. If the allocation
        // fails, the pool is created over an empty range, and a size of zero still counts as
        // success.
        const uint64_t chunkBytes = n * description.chunkMemoryFactors[ 0 ] * description.chunkMemoryFactors[ 1 ] * 4u;
        if( ok )
        {
            pSystem->pChunkBuffer = pAllocator->allocate( chunkBytes, 16u, 0u, "ParticleChunk" );
            pSystem->chunkPool.create( MemoryRange{ pSystem->pChunkBuffer, pSystem->pChunkBuffer != nullptr ? chunkBytes : 0u },
                                       sizeof( ParticleChunk ) );
            ok = pSystem->pChunkBuffer != nullptr || chunkBytes == 0u;
        }
        // Effects spawned without a vector field sample this empty wind field. A cell size of 1
        // keeps its inverse at 1.
        pSystem->emptyWindField = WindField{};
        pSystem->emptyWindField.cellSize = 1.0f;
        pSystem->emptyWindField.inverseCellSize = 1.0f;
        pSystem->defaultVectorField =
            ParticleVectorField{ &pSystem->emptyWindField, &sampleWindFieldX, &sampleWindFieldZ };
        if( ok )
        {
            pSystem->pPendingChunks = static_cast< PendingParticleChunk* >( pAllocator->allocate(
                PendingParticleChunkCapacity * sizeof( PendingParticleChunk ), 64u, AllocationFlag_Zero,
                "ParticlePendingChunks" ) );
            pSystem->pUpdateTasks = static_cast< ParticleUpdateTask* >(
                pAllocator->allocate( n * sizeof( ParticleUpdateTask ), 16u, AllocationFlag_Zero, "ParticleUpdatTasks" ) );
            pSystem->updateTaskCapacity = n;
            pSystem->customData.pData = static_cast< uint8_t* >(
                pAllocator->allocate( ParticleCustomDataCapacity, 16u, 0u, "ParticleCustomData" ) );
            pSystem->customData.capacity = ParticleCustomDataCapacity;
            ok = pSystem->pPendingChunks != nullptr && pSystem->pUpdateTasks != nullptr &&
                 pSystem->customData.pData != nullptr;
        }
        if( ok )
        {
            // The region is sized per effect slot at factors[0] * factors[1] + 600 words and
            // handed to an allocator created on pSystem. The range is kept only when that
            // succeeds; otherwise the region is freed here.
            const uint64_t stateBytes =
                n * ( description.effectStateFactors[ 0 ] * description.effectStateFactors[ 1 ] + 600u ) * 4u;
            void* pRegion = pAllocator->allocate( stateBytes, 16u, 0u, "ParticleState" );
            if( pRegion != nullptr && createNamedMemoryAllocator( pSystem, MemoryRange{ pRegion, stateBytes },
                                                                  LockedTlsfAllocatorFlag_NoOutOfMemoryReport,
                                                                  "EffectStateAllocator" ) )
            {
                pSystem->stateRegion = MemoryRange{ pRegion, stateBytes };
            }
            else
            {
                MemoryAllocator::freeIfSet( pAllocator, pRegion );
                ok = false;
            }
        }
        if( ok )
        {
            ok = pSystem->chunkPoolMutex.create( "ParticlePoolAllocatorMutex" );
        }
        if( ok )
        {
            pSystem->pTaskQueue = TaskQueue::create(
                pAllocator, description.pTaskSystem,
                TaskQueueDescription{ TaskPoolIndex_Default, description.taskQueueCapacity, 16u, 0xffffffffu,
                                      "Particles", nullptr } );
            ok = pSystem->pTaskQueue != nullptr;
        }
        // This is set even on failure. Effects spawned later get serials from 1 upward.
        pSystem->serialCounter = 1u;
        if( !ok )
        {
            // destroyParticleSystem can take a partly built system, because every member it frees
            // is null-checked or flagged.
            destroyParticleSystem( pAllocator, pSystem );
            return nullptr;
        }
        return pSystem;
    }

    void destroyParticleSystem( MemoryAllocator* pAllocator, ParticleSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return;
        }
        if( pSystem->pTaskQueue != nullptr )
        {
            waitForParticleUpdates( pSystem );
            waitForParticleUpdates( pSystem );
        }
        // killAllParticleEffects walks the slot array and frees effect memory, so it needs both
        // the slots and the state region.
        if( pSystem->pEffects != nullptr && pSystem->stateRegion.pData != nullptr )
        {
            killAllParticleEffects( pSystem );
        }
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pUpdateTasks );
        if( pSystem->pTaskQueue != nullptr )
        {
            TaskQueue::destroy( pAllocator, pSystem->pTaskQueue );
        }
        if( pSystem->chunkPoolMutex.created )
        {
            pSystem->chunkPoolMutex.destroy();
        }
        pSystem->chunkPool = BasePoolAllocator{};
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pChunkBuffer );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->customData.pData );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pPendingChunks );
        if( pSystem->pWorkerContexts != nullptr )
        {
            for( uint32_t worker = 0u; worker < pSystem->workerCount; ++worker )
            {
                MemoryAllocator::freeIfSet( pAllocator, pSystem->pWorkerContexts[ worker ].pStackBuffer );
            }
            pAllocator->free( pSystem->pWorkerContexts, 0u );
        }
        // Effects still live at this point, such as those without a state block, which
        // collectDeadParticleEffects skips, are released so that their memory is returned before
        // the leak report.
        if( pSystem->pEffects != nullptr && pSystem->stateRegion.pData != nullptr )
        {
            for( uint32_t slot = 0u; slot < pSystem->maxEffectCount; ++slot )
            {
                if( pSystem->pEffects[ slot ].live )
                {
                    releaseParticleEffect( pSystem, slot );
                }
            }
        }
        if( pSystem->stateRegion.pData != nullptr )
        {
            // The leak report returns the region the effect allocator covered, and that region is
            // then freed.
            const MemoryRange region = reportAllocatorLeaks( pSystem );
            pAllocator->free( region.pData, 0u );
        }
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pNextFree );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pGenerations );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pEffects );
        // Since createParticleSystem used placement new, the destructor runs explicitly before the
        // raw memory is freed.
        pSystem->~ParticleSystem();
        pAllocator->free( pSystem, 0u );
    }

    void reseedParticleSystem( ParticleSystem* pSystem, uint64_t seed )
    {
        // Updates are waited on before the system and worker generators are reseeded.
        waitForParticleUpdates( pSystem );
        pSystem->random.seed( seed );
        seedWorkers( pSystem );
    }

    ParticleEffectInstance* findParticleEffect( ParticleSystem* pSystem, ParticleEffectHandle handle )
    {
        // A handle is generation << 16 | slot, so 0x00020005 names slot 5 at generation 2.
        // Releasing a slot bumps its generation, which makes old handles to it fail this check.
        const uint32_t slot = handle & 0xffffu;
        if( handle == ParticleEffectHandle_None || slot >= pSystem->maxEffectCount ||
            pSystem->pGenerations[ slot ] != ( handle >> 16 ) || !pSystem->pEffects[ slot ].live )
        {
            return nullptr;
        }
        return &pSystem->pEffects[ slot ];
    }

    ParticleEffectHandle spawnParticleEffect( ParticleSystem* pSystem, const ParticleEffectSpawnRequest& request )
    {
        if( !getParticleSystemSettings().particlesEnabled || request.definitionHandle == nullptr ||
            request.definitionHandle->pData == nullptr )
        {
            return ParticleEffectHandle_None;
        }
        const ParticleEffectDefinition* pDefinition = request.definitionHandle->pData;
        if( pDefinition->particleCodeVersion != ParticleCodeVersion )
        {
            traceError( "[particle] Incompatible particle code version! got %d but expected %d\n",
                        int32_t( pDefinition->particleCodeVersion ), int32_t( ParticleCodeVersion ) );
            return ParticleEffectHandle_None;
        }
        // Waits for updates before taking a slot and writing into an effect.
        waitForParticleUpdates( pSystem );
        if( pSystem->freeHead == 0xffffu )
        {
            traceWarning( "Could not spawn another particle effect.\n" );
            return ParticleEffectHandle_None;
        }
        const uint32_t slot = pSystem->freeHead;
        ParticleEffectInstance* pEffect = &pSystem->pEffects[ slot ];
        // These two are set before createParticleEffectInstance, which keeps them when it clears
        // the instance.
        pEffect->pVectorField = request.pVectorField != nullptr ? request.pVectorField : &pSystem->defaultVectorField;
        pEffect->pHeightMap = request.pHeightMap != nullptr ? request.pHeightMap : getEmptyParticleHeightMap();
        if( !createParticleEffectInstance( pSystem, pEffect, request ) )
        {
            // On failure the slot stays at the head of the free list, since freeHead changes only
            // after success.
            return ParticleEffectHandle_None;
        }
        pEffect->live = true;
        pSystem->freeHead = pSystem->pNextFree[ slot ];
        pEffect->pUserData = request.pUserData;
        return ( uint32_t( pSystem->pGenerations[ slot ] ) << 16 ) | slot;
    }

    void requestParticleEffectStop( ParticleEffectInstance* pEffect )
    {
        pEffect->flags |= ParticleEffectFlags_StopRequested;
        // The timeout restarts from the global setting each time a stop is requested.
        pEffect->stopTimeout = getParticleSystemSettings().stopTimeout;
    }

    void killParticleEffect( ParticleEffectInstance* pEffect )
    {
        // This only marks the effect. collectDeadParticleEffects later frees its chunks and
        // releases its slot.
        pEffect->flags |= ParticleEffectFlags_Dead;
    }

    void resetParticleEffectStopTimeout( ParticleEffectInstance* pEffect )
    {
        pEffect->stopTimeout = getParticleSystemSettings().stopTimeout;
    }

    void stopParticleEffect( ParticleSystem* pSystem, ParticleEffectHandle handle, uint32_t options )
    {
        waitForParticleUpdates( pSystem );
        ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
        if( pEffect == nullptr )
        {
            return;
        }
        // An effect without a state block has no context to update, so it is released at once.
        if( pEffect->pStateBlock == nullptr )
        {
            releaseParticleEffect( pSystem, handle & 0xffffu );
            return;
        }
        pEffect->flags &= ~uint32_t( ParticleEffectFlags_Running );
        // Writes isRunning directly into the context's float array at that field's word index.
        // This matches what setParticleEffectContext would derive from the cleared Running flag.
        reinterpret_cast< float* >( getParticleEffectContext( pEffect ) )[ offsetof( ParticleEffectBaseContext, isRunning ) / 4u ] =
            0.0f;
        if( ( options & ParticleStopOption_Immediately ) != 0u )
        {
            // An immediate stop marks the effect dead and collects at once, so the handle is
            // already stale when this returns.
            pEffect->flags |= ParticleEffectFlags_Dead;
            waitForParticleUpdates( pSystem );
            collectDeadParticleEffects( pSystem );
            return;
        }
        requestParticleEffectStop( pEffect );
    }

    bool isParticleEffectAlive( ParticleSystem* pSystem, ParticleEffectHandle handle )
    {
        waitForParticleUpdates( pSystem );
        const ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
        // An effect counts as alive until it is Finishing and also has no live particles.
        return pEffect != nullptr &&
               ( ( pEffect->flags & ParticleEffectFlags_Finishing ) == 0u || pEffect->liveParticleCount > 0u );
    }

    bool isParticleEffectStopping( ParticleSystem* pSystem, ParticleEffectHandle handle )
    {
        waitForParticleUpdates( pSystem );
        const ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
        return pEffect != nullptr && ( pEffect->flags & ParticleEffectFlags_StopRequested ) != 0u;
    }

    bool hasParticleEffectWithUserData( ParticleSystem* pSystem, const void* pUserData )
    {
        waitForParticleUpdates( pSystem );
        for( uint32_t slot = 0u; slot < pSystem->maxEffectCount; ++slot )
        {
            if( pSystem->pEffects[ slot ].live && pSystem->pEffects[ slot ].pUserData == pUserData )
            {
                return true;
            }
        }
        return false;
    }

    uint64_t getParticleEffectStateSize( ParticleSystem* pSystem, ParticleEffectHandle handle )
    {
        // Unlike the other queries, this one does not wait for updates first.
        const ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
        return pEffect != nullptr ? pEffect->stateBlockSize : 0u;
    }

    bool hasLoopedSpawnSequence( const ParticleEffectDefinition* pDefinition )
    {
        for( uint32_t emitter = 0u; emitter < pDefinition->emitterParameters.count; ++emitter )
        {
            if( pDefinition->emitterParameters.pData[ emitter ].spawnSequence.loopData.isLooped )
            {
                return true;
            }
        }
        return false;
    }

    void killAllParticleEffects( ParticleSystem* pSystem )
    {
        waitForParticleUpdates( pSystem );
        for( uint32_t slot = 0u; slot < pSystem->maxEffectCount; ++slot )
        {
            if( pSystem->pEffects[ slot ].live )
            {
                pSystem->pEffects[ slot ].flags |= ParticleEffectFlags_Dead;
            }
        }
        // The collection releases the marked effects and frees their chunks first.
        collectDeadParticleEffects( pSystem );
    }

    void releaseStoppedParticleEffects( ParticleSystem* pSystem )
    {
        waitForParticleUpdates( pSystem );
        collectDeadParticleEffects( pSystem );
        // Effects that requested a stop are released now together with their chunks, whether or
        // not their particles have died.
        for( uint32_t slot = 0u; slot < pSystem->maxEffectCount; ++slot )
        {
            ParticleEffectInstance& effect = pSystem->pEffects[ slot ];
            if( effect.live && ( effect.flags & ParticleEffectFlags_StopRequested ) != 0u )
            {
                releaseParticleEffectChunks( pSystem, &effect );
                releaseParticleEffect( pSystem, slot );
            }
        }
    }

    uint64_t getPeakParticleChunkCount( ParticleSystem* pSystem )
    {
        waitForParticleUpdates( pSystem );
        // Returns the peak recorded before this call, then folds in the pool's current use, so a
        // rise shows up only on the next call.
        const uint64_t peak = pSystem->peakChunkCount;
        if( pSystem->chunkPool.usedCount > pSystem->peakChunkCount )
        {
            pSystem->peakChunkCount = pSystem->chunkPool.usedCount;
        }
        return peak;
    }

    void releaseParticleEffect( ParticleSystem* pSystem, uint32_t slot )
    {
        ParticleEffectInstance* pEffect = &pSystem->pEffects[ slot ];
        // Bumping the 16-bit generation invalidates outstanding handles, and it wraps after 65536
        // releases of the same slot. The slot goes to the head of the free list, so it is the next
        // one spawned into. Chunks are not freed here, so callers must release them first.
        ++pSystem->pGenerations[ slot ];
        freeEffectMemory( pSystem, pEffect );
        pEffect->live = false;
        pSystem->pNextFree[ slot ] = pSystem->freeHead;
        pSystem->freeHead = uint16_t( slot );
    }

    void releaseParticleEffectChunks( ParticleSystem* pSystem, ParticleEffectInstance* pEffect )
    {
        // Without a state block there are no lists to walk.
        if( pEffect->pStateBlock == nullptr )
        {
            return;
        }
        // A single lock covers the whole walk rather than one lock per chunk.
        pSystem->chunkPoolMutex.lock();
        for( uint32_t emitter = 0u; emitter < pEffect->pDefinition->emitterParameters.count; ++emitter )
        {
            ParticleList* pLists = getParticleLists( pEffect, emitter );
            const uint32_t typeCount = pEffect->pDefinition->emitterParameters.pData[ emitter ].particleTypeParameters.count;
            for( uint32_t type = 0u; type < typeCount; ++type )
            {
                ParticleChunk* pChunk = pLists[ type ].pFirstChunk;
                while( pChunk != nullptr )
                {
                    ParticleChunk* pNext = pChunk->pNext;
                    pSystem->chunkPool.free( pChunk );
                    pChunk = pNext;
                }
                // columnCount and capacity are kept, so the lists can fill again.
                pLists[ type ].pFirstChunk = nullptr;
                pLists[ type ].pLastChunk = nullptr;
                pLists[ type ].lastChunkCount = 0u;
            }
        }
        pSystem->chunkPoolMutex.unlock();
    }

    PendingParticleChunk* acquirePendingParticleChunk( ParticleSystem* pSystem, ParticleList* pList,
                                                       uint64_t* pRequested )
    {
        // A definition whose particles do not fit a chunk could never fill one.
        if( pList->capacity == 0u || *pRequested == 0u )
        {
            return nullptr;
        }
        pSystem->chunkPoolMutex.lock();
        // The peak is updated under the same lock that guards usedCount.
        ParticleChunk* pChunk = static_cast< ParticleChunk* >( pSystem->chunkPool.allocate() );
        if( pSystem->chunkPool.usedCount > pSystem->peakChunkCount )
        {
            pSystem->peakChunkCount = pSystem->chunkPool.usedCount;
        }
        pSystem->chunkPoolMutex.unlock();
        if( pChunk == nullptr )
        {
            return nullptr;
        }
        // The pending index is claimed atomically so several workers can acquire at once. An index
        // past capacity undoes its increment and returns the chunk.
        const uint32_t index = pSystem->pendingChunkCount.fetch_add( 1u );
        if( index >= PendingParticleChunkCapacity )
        {
            pSystem->pendingChunkCount.fetch_sub( 1u );
            returnChunk( pSystem, pChunk );
            return nullptr;
        }
        // Takes at most one chunk's capacity and subtracts it from *pRequested, so callers call
        // again for the rest. For example, 300 requested with capacity 128 gives a batch of 128
        // and leaves 172.
        const uint64_t batch = *pRequested < pList->capacity ? *pRequested : pList->capacity;
        PendingParticleChunk* pEntry = &pSystem->pPendingChunks[ index ];
        pEntry->count = uint16_t( batch );
        pEntry->pChunk = pChunk;
        pEntry->pList = pList;
        // The chunk is not linked into the list here. mergePendingParticleChunks links it later,
        // so acquirers never write to the list.
        pChunk->pPrevious = nullptr;
        pChunk->pNext = nullptr;
        *pRequested -= batch;
        return pEntry;
    }

    void mergePendingParticleChunks( ParticleSystem* pSystem )
    {
        // Takes and resets the count in one step. The count can exceed capacity while a failed
        // acquire has not yet undone its increment, hence the clamp.
        uint32_t count = pSystem->pendingChunkCount.exchange( 0u );
        if( count > PendingParticleChunkCapacity )
        {
            count = PendingParticleChunkCapacity;
        }
        for( uint32_t index = 0u; index < count; ++index )
        {
            PendingParticleChunk& entry = pSystem->pPendingChunks[ index ];
            ParticleList* pList = entry.pList;
            ParticleChunk* pChunk = entry.pChunk;
            uint32_t entryCount = entry.count;
            ParticleChunk* pLast = pList->pLastChunk;
            // Every chunk of a list is full except the last. Free room in the last chunk is filled
            // first, taken from the tail of the pending chunk, so its remaining particles stay
            // packed at slots 0 to entryCount - moved - 1. For example, with capacity 8, a last
            // chunk holding 6 and an entry of 5, two particles move from slots 3 and 4, and the
            // pending chunk is appended holding 3.
            if( pLast != nullptr && pList->lastChunkCount < pList->capacity && entryCount != 0u )
            {
                const uint32_t room = pList->capacity - pList->lastChunkCount;
                const uint32_t moved = room < entryCount ? room : entryCount;
                for( uint32_t column = 0u; column < pList->columnCount; ++column )
                {
                    float* pTarget = &pLast->state[ column * pList->capacity + pList->lastChunkCount ];
                    const float* pSource = &pChunk->state[ column * pList->capacity + entryCount - moved ];
                    memcpy( pTarget, pSource, moved * sizeof( float ) );
                }
                pList->lastChunkCount = uint16_t( pList->lastChunkCount + moved );
                entryCount -= moved;
            }
            // A pending chunk that was fully absorbed goes back to the pool.
            if( entryCount == 0u )
            {
                returnChunk( pSystem, pChunk );
            }
            else
            {
                pChunk->pPrevious = pLast;
                pChunk->pNext = nullptr;
                if( pLast != nullptr )
                {
                    pLast->pNext = pChunk;
                }
                else
                {
                    pList->pFirstChunk = pChunk;
                }
                pList->pLastChunk = pChunk;
                pList->lastChunkCount = uint16_t( entryCount );
            }
            // Entries are cleared so that none is left pointing at a list or chunk.
            entry = PendingParticleChunk{};
        }
    }

    bool removeDeadParticles( ParticleSystem* pSystem, ParticleEffectInstance* pEffect )
    {
        // A dead effect drops all its chunks and reports true, so the caller releases its slot.
        if( ( pEffect->flags & ParticleEffectFlags_Dead ) != 0u )
        {
            releaseParticleEffectChunks( pSystem, pEffect );
            pEffect->liveParticleCount = 0u;
            return true;
        }
        const ParticleEffectDefinition* pDefinition = pEffect->pDefinition;
        uint32_t removed = 0u;
        for( uint32_t emitter = 0u; emitter < pDefinition->emitterParameters.count; ++emitter )
        {
            const ParticleEmitterParameters& parameters = pDefinition->emitterParameters.pData[ emitter ];
            ParticleList* pLists = getParticleLists( pEffect, emitter );
            for( uint32_t type = 0u; type < parameters.particleTypeParameters.count; ++type )
            {
                ParticleList* pList = &pLists[ type ];
                const uint32_t lifeColumn =
                    parameters.particleTypeParameters.pData[ type ].particleDefinitionHandle->pData->lifeStateIndex;
                ParticleChunk* pChunk = pList->pFirstChunk;
                while( pChunk != nullptr )
                {
                    uint32_t slot = 0u;
                    bool returned = false;  // the emptied last chunk went back to the pool
                    for( ;; )
                    {
                        const uint32_t count = pChunk == pList->pLastChunk ? pList->lastChunkCount : pList->capacity;
                        if( slot >= count )
                        {
                            break;
                        }
                        // A particle lives while its life column is above zero; zero or a negative
                        // value removes it.
                        if( pChunk->state[ lifeColumn * pList->capacity + slot ] > 0.0f )
                        {
                            ++slot;
                            continue;
                        }
                        ++removed;
                        const bool wasLast = pChunk == pList->pLastChunk && slot + 1u == count;
                        // After the move, the removed slot holds the moved particle, so slot is
                        // not advanced and that particle is tested next. count is read again on
                        // each pass because removal shrinks the last chunk.
                        moveLastParticle( pSystem, pList, pChunk, slot );
                        // Removing the list's final particle ends the walk of that chunk. If the
                        // chunk held only that particle, it has gone back to the pool and must not
                        // be touched, so the walk stops.
                        if( wasLast )
                        {
                            returned = count == 1u;
                            break;
                        }
                    }
                    pChunk = returned ? nullptr : pChunk->pNext;
                }
            }
        }
        // The count is clamped at zero rather than wrapping when more particles are removed than
        // were counted.
        pEffect->liveParticleCount = removed < pEffect->liveParticleCount ? pEffect->liveParticleCount - removed : 0u;
        return false;
    }

    void collectDeadParticleEffects( ParticleSystem* pSystem )
    {
        // Pending chunks are linked into their lists first, so their particles are checked too,
        // and a dead effect's chunks are freed along with its lists.
        mergePendingParticleChunks( pSystem );
        for( uint32_t slot = 0u; slot < pSystem->maxEffectCount; ++slot )
        {
            ParticleEffectInstance* pEffect = &pSystem->pEffects[ slot ];
            if( pEffect->live && pEffect->pStateBlock != nullptr && removeDeadParticles( pSystem, pEffect ) )
            {
                releaseParticleEffect( pSystem, slot );
            }
        }
    }
}  // namespace quor
