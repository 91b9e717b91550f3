#pragma once

// The particle system: every byte the particle module uses at run time, reserved once at creation. Effects live in
// a fixed pool addressed by generation-checked handles; each has one state block (emitter cursors, uniforms, loop
// counts, particle lists, its context and the emitter states) from the system's own TLSF region. Particles live
// structure-of-arrays in fixed 3200-byte chunks from a shared pool. Updates run as one task per effect on the task
// system's workers; new particles go to private fresh chunks that the owner thread merges after the wait, so no two
// workers ever write the same list.

#include "particle/sources/global/particle_height_map.h"
#include "particle/sources/global/particle_resources.h"

#include "base/sources/global/error.h"
#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "base/sources/global/random.h"
#include "wind/sources/global/wind_field.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quor
{
    struct TaskSystem;
    struct TaskQueue;
    struct ParticleSystem;

    // Process-wide module settings; the owner changes them only while no update is in flight.
    struct ParticleSystemSettings
    {
        bool particlesEnabled = true;   // false: spawnParticleEffect answers the none handle
        bool threadedUpdates = true;    // false: updateParticleEffect runs the update at once on the caller
        float stopTimeout = 5.0f;       // seconds a finishing or stopped effect keeps its particles
        float maximumTimeStep = 1.0f / 15.0f;
        bool clampBoundsToDefinition = true;
    };
    ParticleSystemSettings& getParticleSystemSettings();

    struct ParticleSystemDescription
    {
        uint64_t maxEffectCount;          // at most 65,535
        uint64_t taskQueueCapacity;
        uint64_t chunkMemoryFactors[ 2 ];  // chunk buffer: N x f1 x f2 x 4 bytes
        uint64_t effectStateFactors[ 2 ];  // state region: N x (f1 x f2 + 600) x 4 bytes
        uint64_t stackWords;              // all worker stacks together: stackWords x 4 bytes
        uint64_t unused;
        uint64_t randomSeed;
        TaskSystem* pTaskSystem;          // its default pool runs the updates
    };

    constexpr uint32_t ParticleChunkFloatCount = 796u;
    struct ParticleChunk
    {
        float state[ ParticleChunkFloatCount ];  // column k of slot s at k x capacity + s
        ParticleChunk* pPrevious;
        ParticleChunk* pNext;
    };
    static_assert( sizeof( ParticleChunk ) == 3200u && offsetof( ParticleChunk, pPrevious ) == 3184u );

    struct ParticleList
    {
        uint16_t lastChunkCount;  // every chunk but the last is full
        ParticleChunk* pFirstChunk;
        ParticleChunk* pLastChunk;
        uint8_t columnCount;      // the particle definition's stateSize
        uint16_t capacity;        // particles per chunk: 796 / stateSize rounded down to 4
    };
    static_assert( sizeof( ParticleList ) == 32u && offsetof( ParticleList, pFirstChunk ) == 8u &&
                   offsetof( ParticleList, columnCount ) == 24u && offsetof( ParticleList, capacity ) == 26u );

    // One cache line each: workers filling different entries never share a line.
    struct alignas( 64 ) PendingParticleChunk
    {
        uint16_t count;
        ParticleChunk* pChunk;
        ParticleList* pList;
    };
    static_assert( sizeof( PendingParticleChunk ) == 64u );
    constexpr uint32_t PendingParticleChunkCapacity = 1024u;

    using ParticleEffectHandle = uint32_t;  // slot in the low 16 bits, generation in the high 16
    constexpr ParticleEffectHandle ParticleEffectHandle_None = 0xffffu;

    enum ParticleEffectFlags : uint32_t
    {
        ParticleEffectFlags_StopRequested = 0x10u,
        ParticleEffectFlags_Finishing = 0x20u,
        ParticleEffectFlags_Dead = 0x40u,
        ParticleEffectFlags_HasLifetime = 0x80u,
        ParticleEffectFlags_Running = 0x200u,
        ParticleEffectFlags_ReceivesEffectLight = 0x800u,
    };

    // Playback of an effect's event sequence, frames of 1/60 s: the effect loops it itself by restarting, so a
    // playback runs once from its start time to the sequence's length.
    struct ParticleSequencePlaybackState
    {
        int32_t flags;       // -1: no sequence
        uint32_t frame;      // whole part of time x 60
        float time;          // seconds
        float length;        // seconds
        const ParticleEventSequenceRecord* pSequence;
        uint64_t loopCount;  // always 0 here
        uint64_t passed;     // events passed so far
        uint64_t handedOut;  // passed events already copied out
    };
    static_assert( sizeof( ParticleSequencePlaybackState ) == 48u &&
                   offsetof( ParticleSequencePlaybackState, pSequence ) == 16u );

    constexpr uint32_t ParticleEffectSequenceEventCapacity = 8u;

    struct ParticleEffectInstance
    {
        ParticleEffectDefinitionHandle definitionHandle;
        const ParticleEffectDefinition* pDefinition;
        const ParticleVectorField* pVectorField;
        const ParticleHeightMap* pHeightMap;
        uint8_t* pStateBlock;
        uint32_t* pLayout;  // sections of {offset, size, count}
        uint32_t* pLayoutEnd;
        uint32_t liveParticleCount;
        uint32_t flags;  // ParticleEffectFlags; bits 0-15 from the spawn request
        uint32_t serial;
        ParticleSequencePlaybackState* pSequencePlayback;  // one per event sequence
        const void* collectedEvents[ ParticleEffectSequenceEventCapacity ];
        uint32_t collectedEventCount;
        float remainingLifetime;
        float stopTimeout;
        uint16_t createdMarker;  // 1 from creation on
        bool spawningOver;
        bool live;
        AxisAlignedBox bounds;
        AxisAlignedBox publishedBounds;  // copied at the end of each update
        uint64_t stateBlockSize;
        uint64_t contextOffset;  // of the context within the state block
        void* pUserData;
    };

    struct ParticleEffectSpawnRequest
    {
        ParticleEffectDefinitionHandle definitionHandle;
        const void* pContextData;
        uint64_t contextSize;  // bytes
        uint16_t flags;
        const ParticleVectorField* pVectorField;  // null: the system's empty wind field
        const ParticleHeightMap* pHeightMap;      // null: the empty map (-1000 everywhere)
        float lifetime;                           // seconds; 0 or less: none
        void* pUserData;
    };

    // Temporaries of one worker: blocks from the low end and the high end of one buffer, each with a header of one
    // alignment unit holding its size. Only the last block of either end is given back, so temporaries are freed in
    // the reverse order of allocation.
    struct ParticleStackAllocator
    {
        enum End : uint32_t
        {
            End_Low = 0u,
            End_High = 1u,
        };
        static void* allocate( ParticleWorkerContext* pContext, uint64_t size, End end );
        static void free( ParticleWorkerContext* pContext, void* pBlock );
    };

    struct ParticleCustomDataBuffer
    {
        uint8_t* pData;
        uint64_t capacity;
        std::atomic< uint64_t > used;
    };
    constexpr uint64_t ParticleCustomDataCapacity = 0x10000u;

    struct ParticleUpdateTask
    {
        ParticleSystem* pSystem;
        ParticleEffectInstance* pEffect;
        const float* pContext;
        uint32_t contextFloatCount;
        ParticleEffectHandle handle;
        ParticleWorkerContext* pWorkerContexts;
        uint8_t tag[ 16 ];
        ParticleCustomDataBuffer* pCustomData;
        float timeStep;
    };

    struct ParticleUpdateDispatcher
    {
        ParticleSystem* pSystem;
        uint64_t firstTask;
    };

    struct alignas( 64 ) ParticleSystem : public LockedTlsfAllocator
    {
        MemoryAllocator* pCreator;
        MemoryRange stateRegion;

        ParticleEffectInstance* pEffects;
        uint16_t* pGenerations;
        uint16_t* pNextFree;
        uint16_t freeHead;  // 0xffff: no free slot
        uint32_t maxEffectCount;

        MwcRandom random;
        std::atomic< uint32_t > uniqueIdCounter;

        ParticleWorkerContext* pWorkerContexts;
        uint32_t workerCount;

        BasePoolAllocator chunkPool;
        void* pChunkBuffer;
        Mutex chunkPoolMutex;
        uint64_t peakChunkCount;

        WindField emptyWindField;
        ParticleVectorField defaultVectorField;

        PendingParticleChunk* pPendingChunks;
        std::atomic< uint32_t > pendingChunkCount;

        ParticleUpdateTask* pUpdateTasks;
        uint64_t updateTaskCount;
        uint64_t updateTaskCapacity;

        ParticleCustomDataBuffer customData;
        uint64_t publishedCustomDataSize;

        TaskQueue* pTaskQueue;
        bool updatesInFlight;
        ParticleUpdateDispatcher dispatcher;

        uint32_t serialCounter;
    };

    ParticleSystem* createParticleSystem( MemoryAllocator* pAllocator, const ParticleSystemDescription& description );
    void destroyParticleSystem( MemoryAllocator* pAllocator, ParticleSystem* pSystem );
    void reseedParticleSystem( ParticleSystem* pSystem, uint64_t seed );

    ParticleEffectHandle spawnParticleEffect( ParticleSystem* pSystem, const ParticleEffectSpawnRequest& request );
    enum ParticleStopOption : uint32_t
    {
        ParticleStopOption_Immediately = 1u,
    };
    void stopParticleEffect( ParticleSystem* pSystem, ParticleEffectHandle handle, uint32_t options );
    void requestParticleEffectStop( ParticleEffectInstance* pEffect );
    void killParticleEffect( ParticleEffectInstance* pEffect );
    void resetParticleEffectStopTimeout( ParticleEffectInstance* pEffect );
    bool isParticleEffectAlive( ParticleSystem* pSystem, ParticleEffectHandle handle );
    bool isParticleEffectStopping( ParticleSystem* pSystem, ParticleEffectHandle handle );
    bool hasParticleEffectWithUserData( ParticleSystem* pSystem, const void* pUserData );
    uint64_t getParticleEffectStateSize( ParticleSystem* pSystem, ParticleEffectHandle handle );
    bool hasLoopedSpawnSequence( const ParticleEffectDefinition* pDefinition );
    void killAllParticleEffects( ParticleSystem* pSystem );
    void releaseStoppedParticleEffects( ParticleSystem* pSystem );
    uint64_t getPeakParticleChunkCount( ParticleSystem* pSystem );

    // The live effect of a valid handle, else null. Does not wait for updates.
    ParticleEffectInstance* findParticleEffect( ParticleSystem* pSystem, ParticleEffectHandle handle );
    // Particles per chunk for a state size (0 for a size above 199 or of 0).
    uint16_t getParticleChunkCapacity( uint32_t stateSize );

    // The state block's sections: per emitter cursor, uniforms, loop counts, pending spawn events, particle lists;
    // then the context; then the emitter states. Each entry {offset, size in bytes, count}.
    enum ParticleEffectStateSection : uint32_t
    {
        ParticleEffectStateSection_EmitterCursor = 0u,
        ParticleEffectStateSection_EmitterUniforms = 1u,
        ParticleEffectStateSection_LoopCounts = 2u,
        ParticleEffectStateSection_PendingSpawnEvents = 3u,
        ParticleEffectStateSection_ParticleLists = 4u,
        ParticleEffectStateSection_PerEmitterCount = 5u,
    };
    constexpr uint32_t ParticleMaxSpawnEventsPerUpdate = 24u;
    uint64_t getParticleEffectStateLayoutWords( uint32_t emitterCount );  // u32 words of the table
    // Fills the table (getParticleEffectStateLayoutWords entries); false for an emitter without definition.
    bool buildParticleEffectStateLayout( uint32_t* pLayout, const ParticleEffectDefinition* pDefinition );
    uint64_t getParticleEffectStateLayoutSize( const uint32_t* pLayout, uint32_t emitterCount );

    struct ParticleEmitterCursor
    {
        uint32_t nextSpawnEvent;
        uint32_t nextStateChange;
        float time;
        uint32_t stateOffset;  // of the emitter's state section
    };
    static_assert( sizeof( ParticleEmitterCursor ) == 16u );
    struct ParticlePendingSpawnEvents
    {
        int32_t first;
        int32_t count;  // -1: the spawn timeline is over
        uint32_t padding[ 2 ];
    };
    static_assert( sizeof( ParticlePendingSpawnEvents ) == 16u );

    // Accessors of an effect's state block.
    ParticleEmitterCursor* getParticleEmitterCursor( ParticleEffectInstance* pEffect, uint32_t emitter );
    float* getParticleEmitterUniforms( ParticleEffectInstance* pEffect, uint32_t emitter );
    float* getParticleLoopCounts( ParticleEffectInstance* pEffect, uint32_t emitter );  // rows of typeCount rounded up to 4
    ParticlePendingSpawnEvents* getParticlePendingSpawnEvents( ParticleEffectInstance* pEffect, uint32_t emitter );
    ParticleList* getParticleLists( ParticleEffectInstance* pEffect, uint32_t emitter );
    float* getParticleEffectContext( ParticleEffectInstance* pEffect );
    float* getParticleEmitterState( ParticleEffectInstance* pEffect, uint32_t emitter );
    uint32_t getParticleLoopCountRowWidth( const ParticleEffectInstance* pEffect, uint32_t emitter );

    void setParticleEffectContext( ParticleEffectInstance* pEffect, const void* pData, uint64_t size );

    // Owner thread, after the updates.
    void mergePendingParticleChunks( ParticleSystem* pSystem );
    // Answers true when the effect is Dead and is to be released.
    bool removeDeadParticles( ParticleSystem* pSystem, ParticleEffectInstance* pEffect );
    void collectDeadParticleEffects( ParticleSystem* pSystem );
    void releaseParticleEffect( ParticleSystem* pSystem, uint32_t slot );
    void releaseParticleEffectChunks( ParticleSystem* pSystem, ParticleEffectInstance* pEffect );

    // Workers: a fresh chunk and a batch of min(*pRequested, capacity) slots from slot 0 for the list; *pRequested
    // shrinks by the batch. Null when the pool or the pending table is full, or the list holds no particle.
    PendingParticleChunk* acquirePendingParticleChunk( ParticleSystem* pSystem, ParticleList* pList,
                                                       uint64_t* pRequested );

    // The run of functions shared by creation, the update and render data.
    void runEmitterParameterInit( ParticleSystem* pSystem, ParticleEffectInstance* pEffect, uint32_t emitter,
                                  ParticleWorkerContext* pWorker );
}  // namespace quor
