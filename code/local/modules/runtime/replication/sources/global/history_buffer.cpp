/*
 * Keeps a ring of FrameCount transforms for each entity that holds a slot, so that gameplay code
 * can look up where an entity stood at a recent server time. pSlotOfEntity maps any 16-bit id to a
 * slot, and allocateIndex and releaseIndex hand slots out and take them back. Each tick,
 * advanceFrame moves to the next frame and stamps it with the server time, and recordEntity then
 * writes into that frame. findEntry answers only for a frame whose key matches the time exactly,
 * and getVelocity differentiates the two frames before the current one.
 */
#include "replication/sources/global/history_buffer.h"

#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The reserved field is always written as 0.
        HistoryBufferEntry makeEntry( const Vector3& position, const Quaternion& orientation )
        {
            return HistoryBufferEntry{ { position.x, position.y, position.z },
                                       { orientation.x, orientation.y, orientation.z, orientation.w },
                                       0u };
        }
    }

    // pAllocator is set first so that destroy can free whichever allocation succeeded. The map
    // needs no zeroing because reset fills it with NoSlot.
    bool HistoryBuffer::create( MemoryAllocator* pMemoryAllocator )
    {
        pAllocator = pMemoryAllocator;
        pSlots = static_cast< Slot* >(
            pAllocator->allocate( sizeof( Slot ) * SlotCount, 16u, AllocationFlag_Zero, "HistoryBuffer" ) );
        pSlotOfEntity = static_cast< uint16_t* >(
            pAllocator->allocate( sizeof( uint16_t ) * EntityIdCount, 16u, 0u, "HistoryBuffer" ) );
        if( pSlots == nullptr || pSlotOfEntity == nullptr )
        {
            destroy();
            return false;
        }
        reset();
        return true;
    }

    void HistoryBuffer::destroy()
    {
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pSlots );
            MemoryAllocator::freeIfSet( pAllocator, pSlotOfEntity );
        }
        // The pointers are cleared, so a second call frees nothing.
        pSlots = nullptr;
        pSlotOfEntity = nullptr;
    }

    void HistoryBuffer::reset()
    {
        for( uint32_t slot = 0u; slot < SlotCount; ++slot )
        {
            // Only the inUse flags are cleared; old entries stay in memory until they are recorded
            // over or reset per entity.
            pSlots[ slot ].inUse = 0u;
        }
        // Filling with 0xff bytes makes every 16-bit entry 0xffff, which is NoSlot.
        memset( pSlotOfEntity, 0xff, sizeof( uint16_t ) * EntityIdCount );
        memset( frameKeys, 0, sizeof( frameKeys ) );
        recordedFrames = 0u;
        currentFrame = 0u;
    }

    bool HistoryBuffer::allocateIndex( EntityId id )
    {
        if( pSlotOfEntity[ id ] != NoSlot )
        {
            return true;
        }
        // Takes the first free slot in a linear scan, so an allocation can visit all 10000 slots.
        for( uint32_t slot = 0u; slot < SlotCount; ++slot )
        {
            if( pSlots[ slot ].inUse == 0u )
            {
                pSlots[ slot ].inUse = 1u;
                pSlotOfEntity[ id ] = uint16_t( slot );
                return true;
            }
        }
        traceWarning( "Could not allocate history buffer index.\n" );
        return false;
    }

    void HistoryBuffer::releaseIndex( EntityId id )
    {
        const uint16_t slot = pSlotOfEntity[ id ];
        if( slot != NoSlot )
        {
            pSlots[ slot ].inUse = 0u;
            pSlotOfEntity[ id ] = NoSlot;
        }
    }

    void HistoryBuffer::advanceFrame( uint32_t serverTime )
    {
        // The frame advances before it is stamped. After a reset the first tick therefore lands in
        // frame 1, and frame 31 wraps back to 0.
        currentFrame = currentFrame + 1u < FrameCount ? currentFrame + 1u : 0u;
        frameKeys[ currentFrame ] = serverTime;
        recordedFrames |= 1u << currentFrame;
    }

    void HistoryBuffer::recordEntity( EntityId id, const Vector3& position, const Quaternion& orientation )
    {
        const uint16_t slot = pSlotOfEntity[ id ];
        if( slot != NoSlot )
        {
            // Writes into the frame of the latest advanceFrame; entities without a slot are
            // ignored.
            pSlots[ slot ].entries[ currentFrame ] = makeEntry( position, orientation );
        }
    }

    void HistoryBuffer::resetEntityHistory( EntityId id, const Vector3& position, const Quaternion& orientation )
    {
        const uint16_t slot = pSlotOfEntity[ id ];
        if( slot != NoSlot )
        {
            for( HistoryBufferEntry& entry : pSlots[ slot ].entries )
            {
                entry = makeEntry( position, orientation );
            }
        }
    }

    bool HistoryBuffer::findEntry( EntityId id, uint32_t serverTime, Vector3* pPosition,
                                   Quaternion* pOrientation ) const
    {
        const uint16_t slot = pSlotOfEntity[ id ];
        if( slot == NoSlot )
        {
            return false;
        }
        // Returns the first recorded frame, in frame order, whose key equals serverTime. pPosition
        // must be given; pOrientation may be null.
        for( uint32_t frame = 0u; frame < FrameCount; ++frame )
        {
            if( ( recordedFrames & ( 1u << frame ) ) != 0u && frameKeys[ frame ] == serverTime )
            {
                const HistoryBufferEntry& entry = pSlots[ slot ].entries[ frame ];
                pPosition->x = entry.position[ 0 ];
                pPosition->y = entry.position[ 1 ];
                pPosition->z = entry.position[ 2 ];
                if( pOrientation != nullptr )
                {
                    *pOrientation = Quaternion{ entry.orientation[ 0 ], entry.orientation[ 1 ], entry.orientation[ 2 ],
                                                entry.orientation[ 3 ] };
                }
                return true;
            }
        }
        return false;
    }

    bool HistoryBuffer::getVelocity( EntityId id, Vector3* pVelocity ) const
    {
        const uint16_t slot = pSlotOfEntity[ id ];
        if( slot == NoSlot )
        {
            return false;
        }
        // With currentFrame 0, previous is 31 and beforePrevious is 30, wrapping backwards around
        // the ring.
        const uint64_t previous = ( currentFrame + FrameCount - 1u ) % FrameCount;
        const uint64_t beforePrevious = ( previous + FrameCount - 1u ) % FrameCount;
        const float elapsed = float( frameKeys[ previous ] - frameKeys[ beforePrevious ] );
        if( elapsed < 0.01f )
        {
            return false;
        }
        const HistoryBufferEntry& p = pSlots[ slot ].entries[ previous ];
        const HistoryBufferEntry& q = pSlots[ slot ].entries[ beforePrevious ];
        // Velocity is the position change times 1000 over the key difference. Example: keys 1000
        // and 1033 with x moving 0.33 give an x velocity of 10.
        const float scale = 1000.0f / elapsed;
        pVelocity->x = ( p.position[ 0 ] - q.position[ 0 ] ) * scale;
        pVelocity->y = ( p.position[ 1 ] - q.position[ 1 ] ) * scale;
        pVelocity->z = ( p.position[ 2 ] - q.position[ 2 ] ) * scale;
        return true;
    }
}  // namespace quor
