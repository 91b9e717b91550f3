/*
 * Smooths networked component values between received simulation ticks by keeping, per entity,
 * three frame slots named by fromFrame, toFrame and nextFrame, and writing a blended value into
 * the entity's component image on each update. Entries live in a fixed pool and are found through
 * a power-of-two bucket table chained by pNextInBucket; create must succeed before any other call,
 * and destroy releases every entry's arrays. update, or updateStorage over every chunk, registers
 * an entity with addEntity, stores the latest received state in the next slot through
 * setFrameTick, then advances the entity's clock in updateEntityTime, which rotates slots, speeds
 * up or slows down, and calls writeValues. Bindings built by addEntity hold pointers into the
 * component image, so that image must outlive the entry, which is why shutdown removes the entry
 * before freeing the buffer.
 */
#include "entity/sources/global/component_interpolator.h"

#include "base/sources/global/hash_map.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/transport_buffer.h"
#include "math/sources/global/rotation.h"

#include <cmath>
#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Farther behind than this many ticks the clock speeds up; twice as far, it snaps to the newest state.
        constexpr uint32_t LagLimitTicks = 5u;
        // Scales the elapsed milliseconds while the newest received state is more than
        // LagLimitTicks ticks past the to frame; the result is still capped at the to frame's
        // time, so catching up never overshoots it.
        constexpr float CatchUpSpeed = 1.1f;
        // Scales the elapsed milliseconds when no newer state has arrived and the clock would pass
        // the to frame, stretching the wait for the next state; this result is capped at the to
        // frame's time as well.
        constexpr float SlowDownSpeed = 0.75f;

        // The per-tick step is an integer division, so a tick rate that does not divide 1000
        // evenly gives a step rounded down.
        uint32_t getFrameTime( uint32_t tick ) { return tick * ( 1000u / SimulationTicksPerSecond ); }

        bool isInterpolated( const BindingDescriptor& descriptor )
        {
            // Descriptors of interpolation type None get no slot, no binding and no copy anywhere
            // in this file.
            return descriptor.interpolationType != ComponentInterpolationType_None;
        }

        // Vectors and quaternions both take 16 bytes as four floats, which is why writeValues
        // writes a zero fourth component for vectors.
        uint32_t getInterpolatedSize( uint32_t valueType ) { return valueType == ComponentValueType_Float ? 4u : 16u; }

        // A value that does not lie inside an image is never read or written.
        bool fitsImage( uint32_t offset, uint32_t size, uint32_t imageSize )
        {
            // Testing imageSize >= size first keeps imageSize - size from wrapping below zero;
            // e.g. offset 12, size 4, image 16 passes (12 <= 12) while offset 13 fails.
            return imageSize >= size && offset <= imageSize - size;
        }

        uint64_t getBucketIndex( const ComponentInterpolator* pInterpolator, EntityId entityId )
        {
            // Masking works as a modulo only because create keeps bucketCount a power of two,
            // starting at 8 and doubling.
            return mixHash32( entityId ) & ( pInterpolator->bucketCount - 1u );
        }

        // Nulling each pointer and zeroing bindingCount makes a second release harmless and leaves
        // writeValues nothing to walk, which matters because addEntity may release an entry and
        // then removeEntity releases it again.
        void releaseArrays( MemoryAllocator* pAllocator, ComponentInterpolatorEntry* pEntry )
        {
            for( InterpolationFrame& frame : pEntry->frames )
            {
                MemoryAllocator::freeIfSet( pAllocator, frame.pFloats );
                MemoryAllocator::freeIfSet( pAllocator, frame.pVectors );
                MemoryAllocator::freeIfSet( pAllocator, frame.pQuaternions );
                frame.pFloats = nullptr;
                frame.pVectors = nullptr;
                frame.pQuaternions = nullptr;
            }
            MemoryAllocator::freeIfSet( pAllocator, pEntry->pBindings );
            pEntry->pBindings = nullptr;
            pEntry->bindingCount = 0u;
        }

        // A zero count succeeds with a null array; the pointer is cleared first so that after a
        // failed allocation it never keeps an old address that releaseArrays would later free.
        template< typename T >
        bool allocateArray( MemoryAllocator* pAllocator, T** ppArray, uint32_t count, const char* pName )
        {
            *ppArray = nullptr;
            if( count == 0u )
            {
                return true;
            }
            *ppArray = static_cast< T* >( pAllocator->allocate( uint64_t( count ) * sizeof( T ), 16u, 0u, pName ) );
            return *ppArray != nullptr;
        }

        // Both slots must already hold arrays sized by the entry's current counts, since the copy
        // length comes from those counts.
        void copyFrame( ComponentInterpolatorEntry* pEntry, uint32_t target, uint32_t source )
        {
            InterpolationFrame& to = pEntry->frames[ target ];
            const InterpolationFrame& from = pEntry->frames[ source ];
            to.tick = from.tick;
            to.time = from.time;
            if( pEntry->floatCount != 0u )
            {
                memcpy( to.pFloats, from.pFloats, pEntry->floatCount * sizeof( float ) );
            }
            if( pEntry->vectorCount != 0u )
            {
                memcpy( to.pVectors, from.pVectors, pEntry->vectorCount * sizeof( Vector3 ) );
            }
            if( pEntry->quaternionCount != 0u )
            {
                memcpy( to.pQuaternions, from.pQuaternions, pEntry->quaternionCount * sizeof( Quaternion ) );
            }
        }

        // Any type other than Float and Vector3 is read as a quaternion; only bindings built by
        // addEntity, whose types were checked there, reach this.
        void* getFrameValue( InterpolationFrame* pFrame, const InterpolationBinding& binding )
        {
            switch( binding.valueType )
            {
            case ComponentValueType_Float: return &pFrame->pFloats[ binding.valueIndex ];
            case ComponentValueType_Vector3: return &pFrame->pVectors[ binding.valueIndex ];
            default: return &pFrame->pQuaternions[ binding.valueIndex ];
            }
        }

        // Takes the shorter way around the circle: from 3.0 to -3.0 differs by -6.0, below -Pi, so
        // to becomes about 3.28 and the halfway value is about 3.14 before wrapAngle brings it
        // into range.
        float interpolateAngle( float from, float to, float f )
        {
            if( to - from < -Pi )
            {
                to += TwoPi;
            }
            else if( to - from > Pi )
            {
                to -= TwoPi;
            }
            return wrapAngle( from + ( to - from ) * f );
        }

        // A normalized linear blend: components are mixed by f, then divided by the length so the
        // result is a unit quaternion.
        Quaternion interpolateQuaternion( const Quaternion& from, Quaternion to, float f )
        {
            // q and -q are the same rotation: blend towards the one on this side, never through zero.
            if( from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w < 0.0f )
            {
                to = Quaternion{ -to.x, -to.y, -to.z, -to.w };
            }
            Quaternion q{ from.x + ( to.x - from.x ) * f, from.y + ( to.y - from.y ) * f, from.z + ( to.z - from.z ) * f,
                          from.w + ( to.w - from.w ) * f };
            const float squaredLength = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
            // A zero-length blend cannot be normalized, so the from value is returned rather than
            // dividing by zero.
            if( squaredLength == 0.0f )
            {
                return from;
            }
            const float length = std::sqrt( squaredLength );
            return Quaternion{ q.x / length, q.y / length, q.z / length, q.w / length };
        }

        // f runs from 0 at the from frame to 1 at the to frame; results go straight into the
        // component image through each binding's pValue.
        void writeValues( ComponentInterpolatorEntry* pEntry, float f )
        {
            InterpolationFrame* pFrom = &pEntry->frames[ pEntry->fromFrame ];
            InterpolationFrame* pTo = &pEntry->frames[ pEntry->toFrame ];
            for( uint32_t index = 0u; index < pEntry->bindingCount; ++index )
            {
                const InterpolationBinding& binding = pEntry->pBindings[ index ];
                switch( binding.valueType )
                {
                case ComponentValueType_Float:
                {
                    const float from = pFrom->pFloats[ binding.valueIndex ];
                    const float to = pTo->pFloats[ binding.valueIndex ];
                    float value;
                    if( binding.interpolationType == ComponentInterpolationType_Linear )
                    {
                        value = from + ( to - from ) * f;
                    }
                    else if( binding.interpolationType == ComponentInterpolationType_Angle )
                    {
                        value = interpolateAngle( from, to, f );
                    }
                    else
                    {
                        traceError( "Unsupported Float Interpolation\n" );
                        // Leaving the switch here skips the memcpy below, so the image keeps its
                        // previous value for this binding.
                        break;
                    }
                    memcpy( binding.pValue, &value, sizeof( value ) );
                    break;
                }
                case ComponentValueType_Vector3:
                {
                    const Vector3& from = pFrom->pVectors[ binding.valueIndex ];
                    const Vector3& to = pTo->pVectors[ binding.valueIndex ];
                    // The fourth component is written as zero because the 16-byte copy covers it.
                    const Vector3 value{ from.x + ( to.x - from.x ) * f, from.y + ( to.y - from.y ) * f,
                                         from.z + ( to.z - from.z ) * f, 0.0f };
                    memcpy( binding.pValue, &value, sizeof( value ) );
                    break;
                }
                case ComponentValueType_Quaternion:
                {
                    const Quaternion value = interpolateQuaternion( pFrom->pQuaternions[ binding.valueIndex ],
                                                                    pTo->pQuaternions[ binding.valueIndex ], f );
                    memcpy( binding.pValue, &value, sizeof( value ) );
                    break;
                }
                default:
                    traceError( "[ComponentInterpolator::updateEntityTime] Unsupported Value Type\n" );
                    break;
                }
            }
        }
    }

    // Sizes the bucket table so that a full pool averages at most four entries per bucket: 100
    // entities gives 8, 16, then 32 buckets, since 32 * 4 = 128 is not below 100. A
    // maximumEntities of 0 or 1 still gets one slot. On any failed allocation it returns false
    // with nothing left allocated.
    bool ComponentInterpolator::create( ComponentInterpolator* pInterpolator, MemoryAllocator* pAllocator,
                                        uint32_t maximumEntities )
    {
        *pInterpolator = ComponentInterpolator{};
        pInterpolator->pAllocator = pAllocator;
        const uint64_t capacity = maximumEntities < 2u ? 1u : maximumEntities;
        uint64_t bucketCount = 8u;
        while( bucketCount * 4u < capacity )
        {
            bucketCount *= 2u;
        }
        pInterpolator->ppBuckets = static_cast< ComponentInterpolatorEntry** >( pAllocator->allocate(
            bucketCount * sizeof( ComponentInterpolatorEntry* ), 8u, AllocationFlag_Zero, "HashMapEntries" ) );
        if( pInterpolator->ppBuckets == nullptr )
        {
            return false;
        }
        memset( pInterpolator->ppBuckets, 0, bucketCount * sizeof( ComponentInterpolatorEntry* ) );
        // bucketCount is stored only after the table exists, so a failed table allocation leaves
        // zero buckets and destroy or findEntity walk nothing.
        pInterpolator->bucketCount = bucketCount;

        const uint64_t blockSize = capacity * sizeof( ComponentInterpolatorEntry );
        pInterpolator->pEntryBlock = pAllocator->allocate( blockSize, 16u, 0u, "ComponentInterpolator::Entities" );
        pInterpolator->entries.create( MemoryRange{ pInterpolator->pEntryBlock,
                                                    pInterpolator->pEntryBlock == nullptr ? 0u : blockSize },
                                       sizeof( ComponentInterpolatorEntry ) );
        // A failed block allocation hands the pool an empty range and so a capacity of zero; any
        // capacity other than the requested one is treated as failure.
        if( pInterpolator->entries.capacity != capacity )
        {
            destroy( pInterpolator );
            return false;
        }
        return true;
    }

    void ComponentInterpolator::destroy( ComponentInterpolator* pInterpolator )
    {
        MemoryAllocator* pAllocator = pInterpolator->pAllocator;
        // A null allocator marks an interpolator that was never created or was already destroyed,
        // so calling destroy twice does nothing the second time.
        if( pAllocator == nullptr )
        {
            return;
        }
        for( uint64_t bucket = 0u; bucket < pInterpolator->bucketCount; ++bucket )
        {
            for( ComponentInterpolatorEntry* pEntry = pInterpolator->ppBuckets[ bucket ]; pEntry != nullptr;
                 pEntry = pEntry->pNextInBucket )
            {
                // Only entries linked into buckets are reached; the pool block is freed whole
                // below, so entries need no separate free.
                releaseArrays( pAllocator, pEntry );
            }
        }
        MemoryAllocator::freeIfSet( pAllocator, pInterpolator->ppBuckets );
        MemoryAllocator::freeIfSet( pAllocator, pInterpolator->pEntryBlock );
        *pInterpolator = ComponentInterpolator{};
    }

    ComponentInterpolatorEntry* ComponentInterpolator::findEntity( const ComponentInterpolator* pInterpolator,
                                                                   EntityId entityId )
    {
        // Zero buckets means create never succeeded, so every lookup yields null.
        if( pInterpolator->bucketCount == 0u )
        {
            return nullptr;
        }
        for( ComponentInterpolatorEntry* pEntry = pInterpolator->ppBuckets[ getBucketIndex( pInterpolator, entityId ) ];
             pEntry != nullptr; pEntry = pEntry->pNextInBucket )
        {
            if( pEntry->entityId == entityId )
            {
                return pEntry;
            }
        }
        return nullptr;
    }

    // Registers an entity or rebuilds its existing entry from the description. With no description
    // or no interpolation data it returns true without making an entry, and callers then find none
    // and skip the entity. Returns false when the pool is full, a value lies outside the image,
    // the image is null or an allocation fails.
    bool ComponentInterpolator::addEntity( ComponentInterpolator* pInterpolator, EntityId entityId, uint8_t* pImage,
                                           uint32_t imageSize, const TransportBufferDescription* pDescription )
    {
        if( pDescription == nullptr || !pDescription->hasInterpolationData )
        {
            return true;
        }
        ComponentInterpolatorEntry* pEntry = findEntity( pInterpolator, entityId );
        // Only a new entry needs a free pool slot; an existing one is reused in place.
        if( pEntry == nullptr && pInterpolator->entries.isFull() )
        {
            traceError( "ComponentInterpolator::addEntity m_entities is full\n" );
            return false;
        }
        if( pEntry != nullptr )
        {
            // The old arrays are freed because the new description may have different counts and
            // layout.
            releaseArrays( pInterpolator->pAllocator, pEntry );
        }
        else
        {
            pEntry = static_cast< ComponentInterpolatorEntry* >( pInterpolator->entries.allocate() );
            // The pool returns raw memory, so the entry is constructed in place and then pushed at
            // the head of its bucket chain.
            new( pEntry ) ComponentInterpolatorEntry{};
            pEntry->entityId = entityId;
            ComponentInterpolatorEntry** ppBucket = &pInterpolator->ppBuckets[ getBucketIndex( pInterpolator, entityId ) ];
            pEntry->pNextInBucket = *ppBucket;
            *ppBucket = pEntry;
        }
        // Slots start as from 0, to 1, next 2 with no first frame, so the first state setFrameTick
        // accepts fills all three.
        pEntry->currentTime = 0u;
        pEntry->carry = 0.0f;
        pEntry->hasFirstFrame = false;
        pEntry->fromFrame = 0u;
        pEntry->toFrame = 1u;
        pEntry->nextFrame = 2u;
        pEntry->floatCount = 0u;
        pEntry->vectorCount = 0u;
        pEntry->quaternionCount = 0u;

        const ds::DynamicArray< BindingDescriptor >& descriptors = pDescription->descriptors;
        uint32_t bindingCount = 0u;
        bool fits = true;
        // First pass counts each value type to size the frame arrays, and checks that every value
        // lies inside the image.
        for( uint32_t index = 0u; index < descriptors.count; ++index )
        {
            const BindingDescriptor& descriptor = descriptors.pData[ index ];
            if( !isInterpolated( descriptor ) )
            {
                continue;
            }
            switch( descriptor.type )
            {
            case ComponentValueType_Float: ++pEntry->floatCount; break;
            case ComponentValueType_Vector3: ++pEntry->vectorCount; break;
            case ComponentValueType_Quaternion: ++pEntry->quaternionCount; break;
            // Only Float, Vector3 and Quaternion values can be interpolated; anything else stops
            // here.
            default: componentSystemFatal( "an interpolated value of a type without interpolation", descriptor.type );
            }
            fits = fits && fitsImage( descriptor.bufferOffset, getInterpolatedSize( descriptor.type ), imageSize );
            ++bindingCount;
        }

        MemoryAllocator* pAllocator = pInterpolator->pAllocator;
        // Once allocated is false, later allocateArray calls still run but with a count of zero,
        // which only nulls their pointers, and the trailing && allocated keeps the failure; every
        // array pointer is then valid or null before removeEntity releases them.
        bool allocated = fits && pImage != nullptr;
        for( InterpolationFrame& frame : pEntry->frames )
        {
            frame.tick = NoInterpolationTick;
            frame.time = 0u;
            allocated = allocateArray( pAllocator, &frame.pFloats, allocated ? pEntry->floatCount : 0u,
                                       "ComponentInterpolator::Floats" ) && allocated;
            allocated = allocateArray( pAllocator, &frame.pVectors, allocated ? pEntry->vectorCount : 0u,
                                       "ComponentInterpolator::Vectors" ) && allocated;
            allocated = allocateArray( pAllocator, &frame.pQuaternions, allocated ? pEntry->quaternionCount : 0u,
                                       "ComponentInterpolator::Quaternions" ) && allocated;
        }
        allocated = allocateArray( pAllocator, &pEntry->pBindings, allocated ? bindingCount : 0u,
                                   "ComponentInterpolator::Bindings" ) && allocated;
        if( !allocated )
        {
            // An image that cannot hold its own values counts as a failure too: nothing is left half made.
            if( !fits || pImage == nullptr )
            {
                traceError( "[ComponentInterpolator::addEntity] entity %u: an interpolated value lies outside its image\n",
                            uint32_t( entityId ) );
            }
            // This drops the entry entirely, including one that existed before this call.
            removeEntity( pInterpolator, entityId );
            return false;
        }

        // Second pass gives each binding the next slot of its own type: descriptors Float,
        // Vector3, Float get valueIndex 0, 0 and 1.
        uint32_t counters[ 3 ] = { 0u, 0u, 0u };
        uint32_t bindingIndex = 0u;
        for( uint32_t index = 0u; index < descriptors.count; ++index )
        {
            const BindingDescriptor& descriptor = descriptors.pData[ index ];
            if( !isInterpolated( descriptor ) )
            {
                continue;
            }
            const uint32_t kind = descriptor.type == ComponentValueType_Float     ? 0u
                                  : descriptor.type == ComponentValueType_Vector3 ? 1u
                                                                                  : 2u;
            // pValue points into pImage, so that image must stay at the same address for as long
            // as the entry exists.
            pEntry->pBindings[ bindingIndex++ ] = InterpolationBinding{ descriptor.type, descriptor.interpolationType,
                                                                        pImage + descriptor.bufferOffset,
                                                                        descriptor.bufferOffset, counters[ kind ]++ };
        }
        pEntry->bindingCount = bindingCount;
        return true;
    }

    // Walking a pointer to the link itself lets the bucket head and a later entry be unlinked the
    // same way; an unknown id is ignored.
    void ComponentInterpolator::removeEntity( ComponentInterpolator* pInterpolator, EntityId entityId )
    {
        if( pInterpolator->bucketCount == 0u )
        {
            return;
        }
        ComponentInterpolatorEntry** ppLink = &pInterpolator->ppBuckets[ getBucketIndex( pInterpolator, entityId ) ];
        while( *ppLink != nullptr && ( *ppLink )->entityId != entityId )
        {
            ppLink = &( *ppLink )->pNextInBucket;
        }
        ComponentInterpolatorEntry* pEntry = *ppLink;
        if( pEntry == nullptr )
        {
            return;
        }
        *ppLink = pEntry->pNextInBucket;
        releaseArrays( pInterpolator->pAllocator, pEntry );
        // The slot goes back to the pool only after its arrays are freed.
        pInterpolator->entries.free( pEntry );
    }

    // Stores a received state in the next slot only when its tick is newer than both the next and
    // to frames; an equal or older tick, or a null image, gives false. update calls this every
    // frame with the last received tick, so repeats are rejected here, and several states arriving
    // before the clock reaches them leave only the newest in the next slot.
    bool ComponentInterpolator::setFrameTick( ComponentInterpolatorEntry* pEntry, uint32_t tick,
                                              const uint8_t* pReceiveImage, uint32_t receiveImageSize )
    {
        InterpolationFrame* pNext = &pEntry->frames[ pEntry->nextFrame ];
        const InterpolationFrame& to = pEntry->frames[ pEntry->toFrame ];
        const bool newerThanNext = pNext->tick == NoInterpolationTick || pNext->tick < tick;
        const bool newerThanTo = to.tick == NoInterpolationTick || to.tick < tick;
        if( !newerThanNext || !newerThanTo || pReceiveImage == nullptr )
        {
            return false;
        }
        pNext->tick = tick;
        pNext->time = getFrameTime( tick );
        for( uint32_t index = 0u; index < pEntry->bindingCount; ++index )
        {
            const InterpolationBinding& binding = pEntry->pBindings[ index ];
            const uint32_t size = getInterpolatedSize( binding.valueType );
            // A value that does not fit the received image is skipped, so its slot keeps what it
            // held before.
            if( fitsImage( binding.bufferOffset, size, receiveImageSize ) )
            {
                memcpy( getFrameValue( pNext, binding ), pReceiveImage + binding.bufferOffset, size );
            }
        }
        // The first state is copied into from and to so both times are equal and the blend starts
        // at rest on it with f of 0.
        if( !pEntry->hasFirstFrame )
        {
            pEntry->hasFirstFrame = true;
            copyFrame( pEntry, pEntry->fromFrame, pEntry->nextFrame );
            copyFrame( pEntry, pEntry->toFrame, pEntry->nextFrame );
        }
        return true;
    }

    // Advances the entity's clock by the frame time in whole milliseconds, steps through the slots
    // when the to frame is reached, then writes the blend.
    void ComponentInterpolator::updateEntityTime( ComponentInterpolatorEntry* pEntry, float frameSeconds )
    {
        // A clock never runs backwards: a negative or undefined frame time counts as none.
        const float seconds = frameSeconds > 0.0f ? frameSeconds + pEntry->carry : pEntry->carry;
        const float wholeMilliseconds = std::trunc( seconds * 1000.0f );
        // Very long frames are clamped to the largest uint32_t rather than overflowing the
        // conversion.
        const uint32_t ms = wholeMilliseconds < 4294967295.0f ? uint32_t( wholeMilliseconds ) : 0xffffffffu;
        // The dropped fraction carries into the next frame: 0.0167 s gives 16 ms and a carry of
        // about 0.0007, so the next 0.0167 s becomes 0.0174 s and 17 ms.
        pEntry->carry = seconds - float( ms ) / 1000.0f;

        const InterpolationFrame* pFrom = &pEntry->frames[ pEntry->fromFrame ];
        // The clock never trails the from frame's time, which jumps ahead after the first state or
        // a snap.
        uint32_t current = pEntry->currentTime > pFrom->time ? pEntry->currentTime : pFrom->time;
        uint32_t target = current + ms;
        InterpolationFrame* pTo = &pEntry->frames[ pEntry->toFrame ];
        InterpolationFrame* pNext = &pEntry->frames[ pEntry->nextFrame ];
        // A newer state is waiting in next; otherwise the to frame is the latest known state.
        if( pNext->tick > pTo->tick )
        {
            // Snaps when next is too far past from: from at tick 10 and next at tick 21 differ by
            // 11, more than 10, so from and to become copies of next and the target lands on it at
            // once.
            if( pNext->tick - pFrom->tick > 2u * LagLimitTicks )
            {
                copyFrame( pEntry, pEntry->fromFrame, pEntry->nextFrame );
                copyFrame( pEntry, pEntry->toFrame, pEntry->nextFrame );
                target = pTo->time;
            }
            else if( pNext->tick - pTo->tick > LagLimitTicks )
            {
                const uint32_t faster = current + uint32_t( std::trunc( float( ms ) * CatchUpSpeed ) );
                target = faster < pTo->time ? faster : pTo->time;
            }
            // Reaching the to frame rotates the slots: to becomes from, next becomes to, and the
            // old from slot is recycled as next.
            if( target >= pTo->time )
            {
                const uint8_t oldFrom = pEntry->fromFrame;
                pEntry->fromFrame = pEntry->toFrame;
                pEntry->toFrame = pEntry->nextFrame;
                pEntry->nextFrame = oldFrom;
                pTo = &pEntry->frames[ pEntry->toFrame ];
                // The recycled slot takes the new to frame's tick and time, so setFrameTick
                // accepts only ticks beyond it and the newer-state test above stays false until
                // one arrives; its values stay stale until then.
                pEntry->frames[ oldFrom ].tick = pTo->tick;
                pEntry->frames[ oldFrom ].time = pTo->time;
                // One step never passes the new to frame's time.
                target = target < pTo->time ? target : pTo->time;
            }
        }
        else if( target >= pTo->time )
        {
            // E.g. current 100, 16 ms and to at 110: 116 would pass it, so 100 + 12 gives 112,
            // then the cap gives 110.
            const uint32_t slower = current + uint32_t( std::trunc( float( ms ) * SlowDownSpeed ) );
            target = slower < pTo->time ? slower : pTo->time;
        }

        pEntry->currentTime = target;
        pFrom = &pEntry->frames[ pEntry->fromFrame ];
        // E.g. from at 100, to at 150 and target 125 gives 0.5; equal times, as after a snap, give
        // 0.
        const float f = pTo->time > pFrom->time && target > pFrom->time
                            ? float( target - pFrom->time ) / float( pTo->time - pFrom->time )
                            : 0.0f;
        writeValues( pEntry, f );
    }

    // For each occupied, active slot it either copies received values straight through, when the
    // bound isActive value is not 1, or keeps the entity registered, feeds it the latest received
    // state and advances its clock.
    void ComponentInterpolator::update( ComponentInterpolator* pInterpolator, InterpolatorComponent* pInstances,
                                        uint64_t count, float frameSeconds )
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            InterpolatorComponent* pComponent = &pInstances[ index ];
            if( pComponent->header.entityId == InvalidEntityId ||
                ( pComponent->header.flags & ComponentFlag_Active ) == 0u )
            {
                continue;
            }
            const EntityId entityId = pComponent->header.entityId;
            const ReceiveTransportBufferComponent* pReceive = pComponent->pReceiveComponent;
            if( pComponent->isActive.isBound() && *static_cast< const uint8_t* >( pComponent->isActive.get() ) != 1u )
            {
                if( pComponent->isInInterpolator )
                {
                    // Leaving interpolation drops the entry, so becoming active again rebuilds it
                    // with empty frames.
                    removeEntity( pInterpolator, entityId );
                    pComponent->isInInterpolator = false;
                }
                // Inactive: the received values are shown as they are.
                const TransportBufferDescription* pDescription = pComponent->pDescription;
                if( pReceive == nullptr || pReceive->pBuffer == nullptr || pComponent->pBuffer == nullptr ||
                    pDescription == nullptr )
                {
                    continue;
                }
                for( uint32_t d = 0u; d < pDescription->descriptors.count; ++d )
                {
                    const BindingDescriptor& descriptor = pDescription->descriptors.pData[ d ];
                    const uint32_t size = getInterpolatedSize( descriptor.type );
                    // Only interpolated values that fit both the received buffer and the component
                    // buffer are copied.
                    if( isInterpolated( descriptor ) && fitsImage( descriptor.bufferOffset, size, pReceive->bufferSize ) &&
                        fitsImage( descriptor.bufferOffset, size, pComponent->bufferSize ) )
                    {
                        memcpy( pComponent->pBuffer + descriptor.bufferOffset, pReceive->pBuffer + descriptor.bufferOffset,
                                size );
                    }
                }
                continue;
            }
            if( !pComponent->isInInterpolator )
            {
                if( !addEntity( pInterpolator, entityId, pComponent->pBuffer, pComponent->bufferSize,
                                pComponent->pDescription ) )
                {
                    // The flag stays false on failure, so registration is tried again on the next
                    // update.
                    continue;
                }
                pComponent->isInInterpolator = true;
            }
            ComponentInterpolatorEntry* pEntry = findEntity( pInterpolator, entityId );
            if( pEntry == nullptr )
            {
                continue;  // nothing of the entity is interpolated
            }
            if( pReceive != nullptr )
            {
                // The receive component's lastUpdateTime is used as the frame tick.
                setFrameTick( pEntry, pReceive->lastUpdateTime, pReceive->pBuffer, pReceive->bufferSize );
            }
            updateEntityTime( pEntry, frameSeconds );
        }
    }

    // slotCount includes empty slots, which update skips by their invalid entity id.
    void ComponentInterpolator::updateStorage( ComponentInterpolator* pInterpolator,
                                               const ChunkedComponentStorage* pStorage, float frameSeconds )
    {
        for( const ChunkHeader* pChunk = pStorage->getFirstChunk( InterpolatorComponent::getType() ); pChunk != nullptr;
             pChunk = pChunk->pNext )
        {
            update( pInterpolator, reinterpret_cast< InterpolatorComponent* >( pChunk->pData ), pChunk->slotCount,
                    frameSeconds );
        }
    }

    // Points into the next slot, where setFrameTick writes the newest received values; null for a
    // missing entry or an index past bindingCount.
    void* ComponentInterpolator::getValuePointer( ComponentInterpolatorEntry* pEntry, uint32_t bindingIndex )
    {
        if( pEntry == nullptr || bindingIndex >= pEntry->bindingCount )
        {
            return nullptr;
        }
        return getFrameValue( &pEntry->frames[ pEntry->nextFrame ], pEntry->pBindings[ bindingIndex ] );
    }

    // Returns the vector and quaternion arrays of the first slot in array order whose tick
    // matches; floats are not returned, and the outputs are untouched on false. The arrays are
    // freed when the entry is released and overwritten when that slot is refilled.
    bool ComponentInterpolator::getValueAtTick( const ComponentInterpolator* pInterpolator, EntityId entityId,
                                                uint32_t tick, const Vector3** ppVectors,
                                                const Quaternion** ppQuaternions )
    {
        const ComponentInterpolatorEntry* pEntry = findEntity( pInterpolator, entityId );
        if( pEntry == nullptr || tick == NoInterpolationTick )
        {
            return false;
        }
        for( const InterpolationFrame& frame : pEntry->frames )
        {
            if( frame.tick == tick )
            {
                *ppVectors = frame.pVectors;
                *ppQuaternions = frame.pQuaternions;
                return true;
            }
        }
        return false;
    }

    uint32_t ComponentInterpolator::getTargetTick( const ComponentInterpolator* pInterpolator, EntityId entityId )
    {
        const ComponentInterpolatorEntry* pEntry = findEntity( pInterpolator, entityId );
        // The to frame holds the state the clock is moving toward.
        return pEntry == nullptr ? NoInterpolationTick : pEntry->frames[ pEntry->toFrame ].tick;
    }

    // Links the matching receive component, then registers the entity. Returns 0 only when
    // registration succeeded and a receive component was found, otherwise 1; the same trace is
    // written for a missing context and for any addEntity failure.
    int32_t InterpolatorComponent::initialize( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        InterpolatorComponent* pComponent = reinterpret_cast< InterpolatorComponent* >( pInstance );
        pComponent->pReceiveComponent = nullptr;
        if( pContext != nullptr && pContext->pEntitySystem != nullptr )
        {
            pComponent->pReceiveComponent = reinterpret_cast< ReceiveTransportBufferComponent* >(
                pContext->pEntitySystem->findComponent( ReceiveTransportBufferComponent::getType(), pInstance->entityId ) );
        }
        if( pContext == nullptr || pContext->pInterpolator == nullptr ||
            !ComponentInterpolator::addEntity( pContext->pInterpolator, pInstance->entityId, pComponent->pBuffer,
                                               pComponent->bufferSize, pComponent->pDescription ) )
        {
            traceError( "Out of Interpolation entries. Can not create entity\n" );
            pComponent->isInInterpolator = false;
            return 1;
        }
        pComponent->isInInterpolator = true;
        return pComponent->pReceiveComponent != nullptr ? 0 : 1;
    }

    // The entry is removed before pBuffer is freed because its bindings point into that buffer;
    // clearing the flag, pointer and size makes a second shutdown do nothing.
    void InterpolatorComponent::shutdown( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        InterpolatorComponent* pComponent = reinterpret_cast< InterpolatorComponent* >( pInstance );
        if( pComponent->isInInterpolator && pContext != nullptr && pContext->pInterpolator != nullptr )
        {
            ComponentInterpolator::removeEntity( pContext->pInterpolator, pInstance->entityId );
        }
        pComponent->isInInterpolator = false;
        if( pComponent->pBuffer != nullptr && pContext != nullptr && pContext->pAllocator != nullptr )
        {
            pContext->pAllocator->free( pComponent->pBuffer, 0u );
        }
        pComponent->pBuffer = nullptr;
        pComponent->bufferSize = 0u;
    }
}
