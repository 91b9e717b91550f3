/*
 * Turns an effect's live particles into render instance data and render items, and moves custom
 * render records and sequence events out to callers. collectParticleRenderData waits for updates,
 * then runs each enabled emitter's init. For each particle type it groups consecutive chunks into
 * runs that fit the static scratch, and renderChunk fills the scratch one chunk at a time. An
 * optional depth sort reorders the run, which is copied into allocator memory as one render item.
 * writeCustomRenderData appends header-plus-data records to a shared buffer through an atomic
 * reservation; getCustomRenderDataRecords reads the headers back after waiting for updates, and
 * collectParticleSequenceEvents gathers each live effect's collected events.
 */
#include "particle/sources/global/particle_render_data.h"

#include "particle/sources/global/particle_run.h"
#include "particle/sources/global/particle_update.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Keys run from 0 to 1023, so a radix sort with d-bit digits takes ceil(10 / d) passes.
        constexpr uint32_t DepthKeyBits = 10u;
        constexpr uint32_t DepthKeyMax = ( 1u << DepthKeyBits ) - 1u;

        // Owner thread only (collectParticleRenderData waits for the updates first).
        alignas( 16 ) uint8_t s_renderScratch[ ParticleRenderScratchSize ];

        // Only the list's last chunk can be partly filled; every other chunk holds capacity
        // particles.
        uint64_t getChunkCount( const ParticleList& list, const ParticleChunk* pChunk )
        {
            return pChunk == list.pLastChunk ? list.lastChunkCount : list.capacity;
        }

        // Runs the type's uniforms and render function over one chunk into pOutput; false when the stack could not
        // hold the temporaries.
        bool renderChunk( ParticleEffectInstance* pEffect, uint32_t emitter, uint32_t type, ParticleWorkerContext* pWorker,
                          ParticleChunk* pChunk, const ParticleList& list, uint64_t n, uint8_t* pOutput,
                          uint64_t outputBytes )
        {
            const ParticleTypeParameters& typeParameters =
                pEffect->pDefinition->emitterParameters.pData[ emitter ].particleTypeParameters.pData[ type ];
            const ParticleDefinition* pParticle = typeParameters.particleDefinitionHandle->pData;
            const ParticleFunction& render = pParticle->functions[ ParticleFunctionSlot_ParticleRender ];
            bool fits = false;
            // When the temporaries do not fit, this returns before any uniform space is taken.
            void* pTemporaries = reserveParticleTemporaries( pWorker, render, n, &fits );
            if( !fits )
            {
                return false;
            }
            // uniformsSize floats per particle, 4 bytes each: 6 uniforms over 64 particles take
            // 1536 bytes.
            const uint64_t uniformBytes = uint64_t( pParticle->uniformsSize ) * n * 4u;
            float* pUniforms = nullptr;
            if( uniformBytes != 0u )
            {
                pUniforms = static_cast< float* >(
                    ParticleStackAllocator::allocate( pWorker, uniformBytes, ParticleStackAllocator::End_Low ) );
                if( pUniforms == nullptr )
                {
                    // The two blocks are released in the reverse of the order they were taken,
                    // here and at the end.
                    ParticleStackAllocator::free( pWorker, pTemporaries );
                    return false;
                }
            }
            const ParticleOperandSpace state = makeParticleChunkSpace( pChunk, list, 0u );
            // Fills the uniforms before the render function reads them through the Uniform space.
            runParticleTypeParameterInit( pEffect, emitter, type, pWorker, state, pUniforms, n );
            ParticleRunSpaces spaces = {};
            // Component stride 4 (one float) and element stride the instance size, so particle e's
            // instance is a contiguous record at pOutput + e x instanceSize.
            spaces.output = ParticleOperandSpace{ pOutput, pOutput + outputBytes, 4u, pParticle->renderInstanceDataSize };
            spaces.inputs[ ParticleInputSpace_ParticleState ] = state;
            spaces.inputs[ ParticleInputSpace_Uniform ] = makeParticleColumnSpace( pUniforms, pParticle->uniformsSize, n );
            // Broadcast: every particle reads the same effect context.
            spaces.inputs[ ParticleInputSpace_EffectContext ] =
                makeParticleBroadcastSpace( getParticleEffectContext( pEffect ), pEffect->pDefinition->contextSize );
            runParticleFunction( pWorker, render, spaces, pTemporaries, n,
                                 makeParticleEnvironment( pEffect, typeParameters.animationIndices ) );
            ParticleStackAllocator::free( pWorker, pUniforms );
            ParticleStackAllocator::free( pWorker, pTemporaries );
            return true;
        }

        // Counts the right shifts until the value is at most 1, so 40 gives 5, and 0 and 1 give 0.
        uint32_t floorLog2( uint64_t value )
        {
            uint32_t result = 0u;
            while( value > 1u )
            {
                value >>= 1u;
                ++result;
            }
            return result;
        }
    }  // namespace

    const uint16_t* sortParticlesByDepth( const ParticleChunk* pFirstChunk, const ParticleChunk* pLastChunk,
                                          const ParticleList& list, uint64_t n, const float ( &viewDirection )[ 4 ],
                                          void* pScratch, uint64_t scratchSize )
    {
        // Positions are stored as uint16_t, which limits n to 65535; the keys and the order array
        // take 4 bytes per particle.
        if( n == 0u || n > 65535u || scratchSize < 4u * n )
        {
            return nullptr;
        }
        // Counts how many buckets of n + 1 uint16_t fit in the remaining scratch. With the
        // caller's 8n + 4 bytes, the remainder is 4n + 4 bytes, or 2(n + 1) entries, which makes
        // exactly 2 buckets, 1-bit digits and 10 passes.
        const uint64_t groups = ( ( scratchSize - 4u * n ) / 2u ) / ( n + 1u );
        if( groups < 2u )
        {
            return nullptr;
        }
        // The digit width is capped at 5 bits (32 buckets), which sorts 10-bit keys in two passes.
        const uint32_t digitBits = floorLog2( groups ) < 5u ? floorLog2( groups ) : 5u;
        uint16_t* pKeys = static_cast< uint16_t* >( pScratch );
        uint16_t* pOrder = pKeys + n;
        uint16_t* pBuckets = pOrder + n;
        const uint64_t bucketCount = uint64_t( 1u ) << digitBits;
        // Each bucket starts with its fill count, followed by up to n element positions, so a
        // single bucket can hold every particle.
        const uint64_t bucketStride = n + 1u;

        // Depths first (in run order, keys are written after min and max are known).
        float minimum = 1e37f;
        float maximum = -1e37f;
        // Visits the particles in chain order from pFirstChunk, with index running on across
        // chunks; it stops after n particles or after pLastChunk.
        const auto forEachParticle = [ & ]( auto&& visit ) {
            uint64_t index = 0u;
            for( const ParticleChunk* pChunk = pFirstChunk; pChunk != nullptr && index < n; pChunk = pChunk->pNext )
            {
                const uint64_t count = getChunkCount( list, pChunk );
                for( uint64_t slot = 0u; slot < count && index < n; ++slot, ++index )
                {
                    // The first three state columns hold x, y and z, each capacity floats apart;
                    // the value is the negated dot product with the view direction, and the sort
                    // orders it ascending.
                    const float depth = -( viewDirection[ 0 ] * pChunk->state[ slot ] +
                                           viewDirection[ 1 ] * pChunk->state[ list.capacity + slot ] +
                                           viewDirection[ 2 ] * pChunk->state[ 2u * list.capacity + slot ] );
                    visit( index, depth );
                }
                if( pChunk == pLastChunk )
                {
                    break;
                }
            }
        };
        forEachParticle( [ & ]( uint64_t, float depth ) {
            minimum = depth < minimum ? depth : minimum;
            maximum = depth > maximum ? depth : maximum;
        } );
        // When all depths are equal, a range of 1 avoids dividing by zero and puts every key at 0.
        const float range = maximum > minimum ? maximum - minimum : 1.0f;
        for( uint64_t index = 0u; index < n; ++index )
        {
            pKeys[ index ] = 0u;
            pOrder[ index ] = uint16_t( index );
        }
        forEachParticle( [ & ]( uint64_t index, float depth ) {
            // With minimum 2 and range 10, a depth of 7 scales to 5 x 102.3 = 511.5, which
            // truncates to key 511.
            float scaled = ( depth - minimum ) * ( float( DepthKeyMax ) / range );
            // NaN positions sort first rather than into an undefined key.
            scaled = scaled >= 0.0f ? ( scaled <= float( DepthKeyMax ) ? scaled : float( DepthKeyMax ) ) : 0.0f;
            pKeys[ index ] = uint16_t( scaled );
        } );
        // Least-significant-digit first: each pass keeps the previous order within a bucket, so
        // equal keys keep their run order; 5-bit digits use shifts 0 and 5.
        for( uint32_t shift = 0u; shift < DepthKeyBits; shift += digitBits )
        {
            for( uint64_t bucket = 0u; bucket < bucketCount; ++bucket )
            {
                pBuckets[ bucket * bucketStride ] = 0u;
            }
            const uint32_t mask = uint32_t( bucketCount - 1u );
            for( uint64_t index = 0u; index < n; ++index )
            {
                const uint16_t element = pOrder[ index ];
                // Appending in pOrder's current order is what makes each pass stable.
                uint16_t* pBucket = pBuckets + ( ( pKeys[ element ] >> shift ) & mask ) * bucketStride;
                pBucket[ 1u + pBucket[ 0 ] ] = element;
                ++pBucket[ 0 ];
            }
            uint64_t out = 0u;
            for( uint64_t bucket = 0u; bucket < bucketCount; ++bucket )
            {
                const uint16_t* pBucket = pBuckets + bucket * bucketStride;
                // Concatenates the buckets in ascending digit order back into pOrder.
                memcpy( pOrder + out, pBucket + 1u, pBucket[ 0 ] * sizeof( uint16_t ) );
                out += pBucket[ 0 ];
            }
        }
        // Points into the caller's scratch, so it is valid only while that scratch is held.
        return pOrder;
    }

    void collectParticleRenderData( ParticleSystem* pSystem, MemoryAllocator* pAllocator, ParticleRenderItemList* pList,
                                    ParticleEffectHandle handle, const float ( &viewDirection )[ 4 ] )
    {
        // Waiting keeps updates off the chunk states and the static scratch while they are read
        // here.
        waitForParticleUpdates( pSystem );
        ParticleEffectInstance* pEffect = findParticleEffect( pSystem, handle );
        if( pEffect == nullptr || pEffect->pStateBlock == nullptr )
        {
            return;
        }
        // Renders on worker 0's context, stack and random generator.
        ParticleWorkerContext* pWorker = &pSystem->pWorkerContexts[ 0 ];
        const uint32_t mask = getParticleEmitterMaskValue( pEffect );
        const ParticleEffectDefinition* pDefinition = pEffect->pDefinition;
        for( uint32_t emitter = 0u; emitter < pDefinition->emitterParameters.count; ++emitter )
        {
            if( !isParticleEmitterEnabled( pEffect, emitter, mask ) )
            {
                continue;
            }
            const ParticleEmitterParameters& parameters = pDefinition->emitterParameters.pData[ emitter ];
            runEmitterParameterInit( pSystem, pEffect, emitter, pWorker );
            ParticleList* pLists = getParticleLists( pEffect, emitter );
            for( uint32_t type = 0u; type < parameters.particleTypeParameters.count; ++type )
            {
                const ParticleTypeParameters& typeParameters = parameters.particleTypeParameters.pData[ type ];
                const ParticleList& list = pLists[ type ];
                const uint32_t instanceSize = typeParameters.particleDefinitionHandle->pData->renderInstanceDataSize;
                // Skips custom types (writeCustomRenderData handles those), types without a model
                // or material, empty lists and zero-size instances, which would also make the
                // division below by zero.
                if( typeParameters.customRenderDataType != 0u || typeParameters.material == nullptr ||
                    typeParameters.model == nullptr || list.pFirstChunk == nullptr || instanceSize == 0u )
                {
                    continue;
                }
                // For example, a 49152-byte scratch with 48-byte instances holds 1024 instances.
                const uint64_t scratchInstances = ParticleRenderScratchSize / instanceSize;
                ParticleChunk* pChunk = list.pFirstChunk;
                // Stops once the render item list is full; the remaining chunks produce no items.
                while( pChunk != nullptr && pList->count < pList->capacity )
                {
                    // A chunk whose instances alone exceed the scratch could never be rendered: skip it.
                    if( getChunkCount( list, pChunk ) >= scratchInstances )
                    {
                        traceWarning( "[particle] A chunk of %u particles does not fit the render scratch of %u "
                                      "instances; skipped.\n",
                                      uint32_t( getChunkCount( list, pChunk ) ), uint32_t( scratchInstances ) );
                        pChunk = pChunk->pNext;
                        continue;
                    }
                    ParticleChunk* pRunFirst = pChunk;
                    ParticleChunk* pRunLast = pChunk;
                    uint64_t count = 0u;
                    bool complete = true;  // a chunk skipped inside the run would shift the sort's indices
                    // A chunk joins the run only while it fits strictly inside the remaining
                    // scratch: with room for 1024 and chunks of 512, the run ends after one chunk.
                    // The chunk that did not fit starts the next run, because pChunk is not
                    // advanced past it.
                    while( pChunk != nullptr && getChunkCount( list, pChunk ) < scratchInstances - count )
                    {
                        const uint64_t chunkCount = getChunkCount( list, pChunk );
                        if( renderChunk( pEffect, emitter, type, pWorker, pChunk, list, chunkCount,
                                         s_renderScratch + count * instanceSize,
                                         ParticleRenderScratchSize - count * instanceSize ) )
                        {
                            count += chunkCount;
                            pRunLast = pChunk;
                        }
                        else
                        {
                            // The failed chunk does not advance count, so the next chunk writes
                            // over its slot; the sort would still walk that chunk, so sorting is
                            // turned off.
                            complete = false;
                        }
                        pChunk = pChunk->pNext;
                    }
                    // Every chunk of the run failed; pChunk has already moved past them.
                    if( count == 0u )
                    {
                        continue;
                    }
                    const uint64_t bytes = count * instanceSize;
                    void* pData = pAllocator->allocate( bytes, 16u, AllocationFlag_NoOutOfMemoryReport, "ParticleInstanceData" );
                    if( pData == nullptr )
                    {
                        traceWarning( "Could not allocate particle instance data from frame allocator!" );
                        // Only this run is dropped; the walk goes on with the next chunk.
                        continue;
                    }
                    const uint16_t* pOrder = nullptr;
                    void* pSortScratch = nullptr;
                    if( count > 1u && parameters.sortParticles && complete )
                    {
                        // 4n bytes of keys and order plus 2 x (n + 1) x 2 bytes of buckets, which
                        // is exactly two buckets.
                        const uint64_t scratchBytes = 8u * count + 4u;
                        pSortScratch = ParticleStackAllocator::allocate( pWorker, scratchBytes, ParticleStackAllocator::End_Low );
                        if( pSortScratch != nullptr )
                        {
                            pOrder = sortParticlesByDepth( pRunFirst, pRunLast, list, count, viewDirection, pSortScratch,
                                                           scratchBytes );
                        }
                    }
                    // Without an order (sort skipped, no scratch, or refused), the run is copied
                    // in chain order.
                    if( pOrder != nullptr )
                    {
                        for( uint64_t index = 0u; index < count; ++index )
                        {
                            // Gathers the instance at the sorted position into the next output
                            // slot.
                            memcpy( static_cast< uint8_t* >( pData ) + index * instanceSize,
                                    s_renderScratch + uint64_t( pOrder[ index ] ) * instanceSize, instanceSize );
                        }
                    }
                    else
                    {
                        memcpy( pData, s_renderScratch, bytes );
                    }
                    ParticleStackAllocator::free( pWorker, pSortScratch );
                    // The key is offset by the type, so each type of an emitter gets its own key;
                    // it is truncated to 16 bits.
                    pList->pItems[ pList->count++ ] =
                        ParticleRenderItem{ count, pData, bytes, typeParameters.model, typeParameters.material,
                                            uint16_t( parameters.sortKey + type ) };
                }
            }
        }
    }

    ErrorId writeCustomRenderData( ParticleCustomDataBuffer* pBuffer, ParticleUpdateTask* pTask,
                                   ParticleWorkerContext* pWorker )
    {
        ParticleEffectInstance* pEffect = pTask->pEffect;
        const ParticleEffectDefinition* pDefinition = pEffect->pDefinition;
        const uint32_t mask = getParticleEmitterMaskValue( pEffect );
        for( uint32_t emitter = 0u; emitter < pDefinition->emitterParameters.count; ++emitter )
        {
            const ParticleEmitterParameters& parameters = pDefinition->emitterParameters.pData[ emitter ];
            if( !isParticleEmitterEnabled( pEffect, emitter, mask ) )
            {
                continue;
            }
            bool hasCustom = false;
            for( uint32_t type = 0u; type < parameters.particleTypeParameters.count; ++type )
            {
                // The emitter's init runs only when at least one of its types writes custom data.
                hasCustom = hasCustom || parameters.particleTypeParameters.pData[ type ].customRenderDataType != 0u;
            }
            if( !hasCustom )
            {
                continue;
            }
            runEmitterParameterInit( pTask->pSystem, pEffect, emitter, pWorker );
            const ParticleList* pLists = getParticleLists( pEffect, emitter );
            for( uint32_t type = 0u; type < parameters.particleTypeParameters.count; ++type )
            {
                const ParticleTypeParameters& typeParameters = parameters.particleTypeParameters.pData[ type ];
                if( typeParameters.customRenderDataType == 0u )
                {
                    continue;
                }
                const ParticleList& list = pLists[ type ];
                const uint32_t instanceSize = typeParameters.particleDefinitionHandle->pData->renderInstanceDataSize;
                for( ParticleChunk* pChunk = list.pFirstChunk; pChunk != nullptr; pChunk = pChunk->pNext )
                {
                    const uint64_t n = getChunkCount( list, pChunk );
                    const uint64_t size = sizeof( ParticleCustomRenderDataRecord ) + n * instanceSize;
                    // fetch_add returns the old end, so concurrent workers each reserve a separate
                    // range. On overflow the reservation is taken back and the call returns,
                    // keeping the records it has already written.
                    const uint64_t end = pBuffer->used.fetch_add( size ) + size;
                    if( end > pBuffer->capacity )
                    {
                        pBuffer->used.fetch_sub( size );
                        return ErrorId_OutOfMemory;
                    }
                    // The record starts at the reserved range's start: header first, then the
                    // data, which header.pData points to.
                    uint8_t* pRecord = pBuffer->pData + ( end - size );
                    ParticleCustomRenderDataRecord header = {};
                    header.customRenderDataType = typeParameters.customRenderDataType;
                    header.particleCount = uint32_t( n );
                    header.pData = pRecord + sizeof( header );
                    header.dataSize = n * instanceSize;
                    memcpy( header.tag, pTask->tag, sizeof( header.tag ) );
                    header.effectHandle = pTask->handle;
                    memcpy( pRecord, &header, sizeof( header ) );
                    // Data whose render function could not run is zero rather than another update's leftovers.
                    memset( pRecord + sizeof( header ), 0, n * instanceSize );
                    // The result is ignored, so a chunk whose render function could not run keeps
                    // the zeroed data.
                    renderChunk( pEffect, emitter, type, pWorker, pChunk, list, n, pRecord + sizeof( header ),
                                 n * instanceSize );
                }
            }
        }
        return ErrorId_Ok;
    }

    void getCustomRenderDataRecords( ParticleCustomRenderDataRecordList* pList, ParticleSystem* pSystem, uint32_t first )
    {
        waitForParticleUpdates( pSystem );
        pList->count = 0u;
        // first 0 or 1 skips nothing; first = 3 skips the records at index 0 and 1.
        const uint64_t skip = first >= 2u ? first - 1u : 0u;
        uint64_t offset = 0u;
        uint64_t index = 0u;
        // The walk never reads past the buffer's capacity, whatever size was published.
        const uint64_t published = pSystem->publishedCustomDataSize < pSystem->customData.capacity
                                       ? pSystem->publishedCustomDataSize
                                       : pSystem->customData.capacity;
        // Stops at a header that would not fit whole, or when the output list is full; the copied
        // headers' pData still points into customData.
        while( offset + sizeof( ParticleCustomRenderDataRecord ) <= published && pList->count < pList->capacity )
        {
            ParticleCustomRenderDataRecord header;
            memcpy( &header, pSystem->customData.pData + offset, sizeof( header ) );
            if( index >= skip )
            {
                pList->pRecords[ pList->count++ ] = header;
            }
            ++index;
            // The next header follows directly after this record's data, matching the layout
            // writeCustomRenderData builds.
            offset += sizeof( header ) + header.dataSize;
        }
    }

    void collectParticleSequenceEvents( ParticleSequenceEventList* pList, ParticleSystem* pSystem )
    {
        waitForParticleUpdates( pSystem );
        pList->count = 0u;
        for( uint32_t slot = 0u; slot < pSystem->maxEffectCount; ++slot )
        {
            ParticleEffectInstance* pEffect = &pSystem->pEffects[ slot ];
            // Dead effects and effects without a state block contribute no events.
            if( !pEffect->live || pEffect->pStateBlock == nullptr )
            {
                continue;
            }
            for( uint32_t event = 0u; event < pEffect->collectedEventCount; ++event )
            {
                // A full list warns once and ends the whole collection, so the events of all later
                // effects are dropped too.
                if( pList->count == pList->capacity )
                {
                    traceWarning( "Too many particle sequence events for buffer capacity %u. Discarding remaining "
                                  "events...\n",
                                  uint32_t( pList->capacity ) );
                    return;
                }
                pList->pEntries[ pList->count++ ] =
                    ParticleSequenceEventEntry{ getParticleEffectContext( pEffect ), pEffect->collectedEvents[ event ] };
            }
        }
    }
}  // namespace quor
