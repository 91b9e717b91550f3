#pragma once

#include "base/sources/global/pool_allocator.h"
#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

// Receiving-side smoothing of replicated values: an entity with an InterpolatorComponent next to its
// ReceiveTransportBufferComponent keeps its last three received states as frames stamped with the server tick, and
// every client frame its InterpolatorComponent image receives values between two of them, following the server's
// tick clock at a slight delay and catching up or slowing down as states arrive.
namespace quor
{
    class MemoryAllocator;
    struct ChunkedComponentStorage;
    struct InterpolatorComponent;
    struct TransportBufferDescription;

    // The island simulation's rate; a frame's time is tick x (1000 / rate) ms in whole numbers (33 ms per tick).
    constexpr uint32_t SimulationTicksPerSecond = 30u;
    constexpr uint32_t NoInterpolationTick = 0xffffffffu;

    struct InterpolationFrame
    {
        uint32_t tick;  // NoInterpolationTick: none
        uint32_t time;  // ms
        float* pFloats;
        Vector3* pVectors;
        Quaternion* pQuaternions;
    };

    // One interpolated value of the entity, in descriptor order.
    struct InterpolationBinding
    {
        uint32_t valueType;          // ComponentValueType: Float, Vector3 or Quaternion
        uint32_t interpolationType;  // ComponentInterpolationType
        uint8_t* pValue;             // in the InterpolatorComponent's image
        uint16_t bufferOffset;       // of the value in both images
        uint32_t valueIndex;         // among the entity's interpolated values of its type
    };

    struct ComponentInterpolatorEntry
    {
        ComponentInterpolatorEntry* pNextInBucket;
        EntityId entityId;
        uint8_t fromFrame;
        uint8_t toFrame;
        uint8_t nextFrame;
        float carry;           // seconds not yet turned into whole milliseconds
        uint32_t currentTime;  // ms
        InterpolationFrame frames[ 3 ];
        InterpolationBinding* pBindings;
        uint32_t bindingCount;
        uint32_t floatCount;
        uint32_t vectorCount;
        uint32_t quaternionCount;
        bool hasFirstFrame;
    };

    struct ComponentInterpolator
    {
        MemoryAllocator* pAllocator;
        ComponentInterpolatorEntry** ppBuckets;  // "HashMapEntries"
        uint64_t bucketCount;                    // a power of two, at least 8, one per four entities
        void* pEntryBlock;                       // "ComponentInterpolator::Entities"
        BasePoolAllocator entries;

        // A maximum below 2 counts as 1. False when the map or the pool cannot be made (nothing is left behind).
        static bool create( ComponentInterpolator* pInterpolator, MemoryAllocator* pAllocator, uint32_t maximumEntities );
        static void destroy( ComponentInterpolator* pInterpolator );

        // Success without an entry for a description without interpolated values. An entity added again starts
        // over. False (traced) when the pool is full or an allocation fails.
        static bool addEntity( ComponentInterpolator* pInterpolator, EntityId entityId, uint8_t* pImage,
                               uint32_t imageSize, const TransportBufferDescription* pDescription );
        static void removeEntity( ComponentInterpolator* pInterpolator, EntityId entityId );

        // Once per client frame over a run of InterpolatorComponent slots (free ones are skipped).
        static void update( ComponentInterpolator* pInterpolator, InterpolatorComponent* pInstances, uint64_t count,
                            float frameSeconds );
        // The same over every chunk of InterpolatorComponents of the storage.
        static void updateStorage( ComponentInterpolator* pInterpolator, const ChunkedComponentStorage* pStorage,
                                   float frameSeconds );
        static void updateEntityTime( ComponentInterpolatorEntry* pEntry, float frameSeconds );

        // Lookups.
        static ComponentInterpolatorEntry* findEntity( const ComponentInterpolator* pInterpolator, EntityId entityId );
        // The value of the next frame for a binding index; null past the list.
        static void* getValuePointer( ComponentInterpolatorEntry* pEntry, uint32_t bindingIndex );
        // The vectors and quaternions of the entity's frame with this tick; false when no frame has it.
        static bool getValueAtTick( const ComponentInterpolator* pInterpolator, EntityId entityId, uint32_t tick,
                                    const Vector3** ppVectors, const Quaternion** ppQuaternions );
        // Stores a received state of the given tick into the next frame, when it is newer than the next and to
        // frames; the first state fills all three frames. Answers whether it was stored.
        static bool setFrameTick( ComponentInterpolatorEntry* pEntry, uint32_t tick, const uint8_t* pReceiveImage,
                                  uint32_t receiveImageSize );
        // The to frame's tick; NoInterpolationTick when the entity is not in the interpolator.
        static uint32_t getTargetTick( const ComponentInterpolator* pInterpolator, EntityId entityId );
    };
}
