#pragma once

// Where selected entities stood over the last 32 island ticks, so that gameplay code can ask about a recent server
// time. A flat table written once per tick and entity, no allocation after creation.

#include "entity/sources/global/component_types.h"

#include "base/sources/global/memory_allocator.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    struct HistoryBufferEntry
    {
        float position[ 3 ];
        float orientation[ 4 ];  // x, y, z, w
        uint32_t reserved;       // 0
    };
    static_assert( sizeof( HistoryBufferEntry ) == 32u );

    struct HistoryBuffer
    {
        static constexpr uint32_t FrameCount = 32u;
        static constexpr uint32_t SlotCount = 10000u;
        static constexpr uint16_t NoSlot = 0xffffu;
        // Every 16-bit id is covered, so no id can index past the map.
        static constexpr uint32_t EntityIdCount = 0x10000u;

        struct Slot
        {
            HistoryBufferEntry entries[ FrameCount ];
            uint8_t inUse;
        };

        uint64_t currentFrame;
        Slot* pSlots;
        uint32_t frameKeys[ FrameCount ];
        // Bit f: frame f was advanced into since the reset. A frame never recorded keeps key 0, which is also a real
        // server time; only recorded frames may answer a query.
        uint32_t recordedFrames;
        uint16_t* pSlotOfEntity;
        MemoryAllocator* pAllocator;

        // False when memory runs out (nothing is then held).
        bool create( MemoryAllocator* pMemoryAllocator );
        void destroy();

        void reset();
        // A slot for the entity; an entity that already has one keeps it.
        bool allocateIndex( EntityId id );
        void releaseIndex( EntityId id );
        void advanceFrame( uint32_t serverTime );
        void recordEntity( EntityId id, const Vector3& position, const Quaternion& orientation );
        // Every frame answers with this transform: an entity that just entered the history has no older one.
        void resetEntityHistory( EntityId id, const Vector3& position, const Quaternion& orientation );
        bool findEntry( EntityId id, uint32_t serverTime, Vector3* pPosition, Quaternion* pOrientation ) const;
        // False (nothing written) when the two frames before the current one lie less than 0.01 apart.
        bool getVelocity( EntityId id, Vector3* pVelocity ) const;
    };
}  // namespace quor
