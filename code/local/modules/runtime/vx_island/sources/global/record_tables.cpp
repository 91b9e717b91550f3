/*
 * Implements the record containers of record_tables.h: the growable array copies its records into
 * a larger or smaller block from its own allocator, the ring picks the slot after its newest entry
 * and drops the oldest when full, and the keyed table copies capped payloads into fixed entries.
 * Nothing here locks, and each container keeps its own count next to its storage.
 */
#include "vx_island/sources/global/record_tables.h"

#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    bool ReservableArray::reserve( uint64_t newCapacity )
    {
        if( newCapacity == capacity )
        {
            return true;
        }
        if( newCapacity == 0u )
        {
            return false;
        }
        // The old block is freed only after the new one exists, so a failed allocation leaves the
        // array, its data and its count as they were.
        void* pNew = pAllocator->allocate( newCapacity * elementSize, alignment, 0u, pName );
        if( pNew == nullptr )
        {
            return false;
        }
        // Shrinking drops the tail: with count 10 and newCapacity 4, the first 4 elements are
        // copied and count becomes 4.
        const uint64_t kept = count < newCapacity ? count : newCapacity;
        if( pData != nullptr )
        {
            memcpy( pNew, pData, kept * elementSize );
            pAllocator->free( pData, 0u );
        }
        pData = pNew;
        count = kept;
        capacity = newCapacity;
        return true;
    }

    bool appendRecord( ReservableArray* pArray, const void* pElement )
    {
        // Growth goes 0 or any capacity below 8 to 8, then 8 to 16 to 32 and so on; when reserve
        // fails nothing is written and the count stays.
        if( pArray->count == pArray->capacity &&
            !pArray->reserve( pArray->capacity < 8u ? 8u : pArray->capacity * 2u ) )
        {
            return false;
        }
        memcpy( static_cast< uint8_t* >( pArray->pData ) + pArray->count * pArray->elementSize, pElement,
                pArray->elementSize );
        ++pArray->count;
        return true;
    }

    uint32_t* Uint32Ring::takeSlot()
    {
        if( capacity == 0u || pEntries == nullptr )
        {
            return nullptr;
        }
        // Examples with capacity 4: oldest 2 and count 1 give slot 3 and count 2; oldest 2 and
        // count 4 give slot 2, the oldest entry's place, and oldest moves on to 3 while count
        // stays 4.
        const uint32_t slot = ( oldest + count ) % capacity;
        if( count == capacity )
        {
            oldest = ( oldest + 1u ) % capacity;
        }
        else
        {
            ++count;
        }
        return &pEntries[ slot ];
    }

    void Uint32Ring::push( uint32_t value )
    {
        uint32_t* pSlot = takeSlot();
        if( pSlot != nullptr )
        {
            *pSlot = value;
        }
    }

    void KeyedPayloadTable::append( uint32_t key, const void* pObject, const void* pPayload, uint32_t size )
    {
        if( count >= KeyedPayloadCapacity )
        {
            return;
        }
        KeyedPayload& entry = entries[ count++ ];
        entry.key = key;
        entry.pObject = pObject;
        entry.payloadSize = size < KeyedPayloadBytes ? size : KeyedPayloadBytes;
        // The whole payload is zeroed first, so bytes past payloadSize read as zero, and a null
        // payload leaves an all-zero entry whose payloadSize still records the capped size.
        memset( entry.payload, 0, sizeof( entry.payload ) );
        if( pPayload != nullptr )
        {
            memcpy( entry.payload, pPayload, entry.payloadSize );
        }
    }
}  // namespace quor
