#pragma once

// What the particle module hands the renderer after the updates (it draws nothing itself): render items (per run of
// particles of one type: instance data, model, material, ordering key), custom render data records written during
// the update, and the sequence events the effects passed.

#include "particle/sources/global/particle_system.h"

#include "base/sources/global/error.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr uint64_t ParticleRenderScratchSize = 0x10000u;

    struct ParticleRenderItem
    {
        uint64_t instanceCount;
        void* pInstanceData;  // from the caller's allocator, 16-byte aligned
        uint64_t dataSize;    // instanceCount x renderInstanceDataSize
        ModelHandle model;
        MaterialHandle material;
        uint16_t sortKey;  // emitter sortKey + particle type index
    };

    struct ParticleRenderItemList
    {
        ParticleRenderItem* pItems;
        uint64_t count;
        uint64_t capacity;
    };

    struct ParticleCustomRenderDataRecord
    {
        uint32_t customRenderDataType;
        uint32_t particleCount;
        const void* pData;  // right after this header
        uint64_t dataSize;
        uint8_t tag[ 16 ];
        ParticleEffectHandle effectHandle;
        uint8_t padding[ 4 ];
    };
    static_assert( sizeof( ParticleCustomRenderDataRecord ) == 48u &&
                   offsetof( ParticleCustomRenderDataRecord, pData ) == 8u &&
                   offsetof( ParticleCustomRenderDataRecord, dataSize ) == 16u &&
                   offsetof( ParticleCustomRenderDataRecord, tag ) == 24u &&
                   offsetof( ParticleCustomRenderDataRecord, effectHandle ) == 40u );

    struct ParticleCustomRenderDataRecordList
    {
        ParticleCustomRenderDataRecord* pRecords;
        uint64_t count;
        uint64_t capacity;
    };

    struct ParticleSequenceEventEntry
    {
        const float* pContext;
        const void* pEvent;  // a record starting with ParticleSequenceEventHeader
    };

    struct ParticleSequenceEventList
    {
        ParticleSequenceEventEntry* pEntries;
        uint64_t count;
        uint64_t capacity;
    };

    // Appends the render items of one effect; nothing for an invalid handle. View direction: x, y, z (w unused).
    void collectParticleRenderData( ParticleSystem* pSystem, MemoryAllocator* pAllocator, ParticleRenderItemList* pList,
                                    ParticleEffectHandle handle, const float ( &viewDirection )[ 4 ] );

    // Farthest along the view direction first: a stable radix sort of 10-bit depth keys. The permutation (n u16
    // entries) lies in the scratch; null when the scratch cannot hold keys, permutation and two buckets, or n is
    // above 65,535.
    const uint16_t* sortParticlesByDepth( const ParticleChunk* pFirstChunk, const ParticleChunk* pLastChunk,
                                          const ParticleList& list, uint64_t n, const float ( &viewDirection )[ 4 ],
                                          void* pScratch, uint64_t scratchSize );

    // Inside the update task: the records of the effect's particle types with a custom render data type. 36 when the
    // buffer ran full (the rest of this effect's records are missing then).
    ErrorId writeCustomRenderData( ParticleCustomDataBuffer* pBuffer, ParticleUpdateTask* pTask,
                                   ParticleWorkerContext* pWorker );

    // The headers of the records the last wait published, skipping the first (first - 1) when first >= 2.
    void getCustomRenderDataRecords( ParticleCustomRenderDataRecordList* pList, ParticleSystem* pSystem, uint32_t first );

    // Every sequence event each live effect passed in its last update, effect by effect in slot order.
    void collectParticleSequenceEvents( ParticleSequenceEventList* pList, ParticleSystem* pSystem );
}  // namespace quor
