/*
 * Storage helpers for the engine's plain array records. setArrayCapacity moves trivially copyable
 * elements into storage of an exact size, and freeArrayStorage and the destroyArray overloads
 * release storage and reset records to zero fields. appendBytes fills a byte array and calls its
 * grow function when it runs short. The cursor helpers measure the room left after aligning a
 * position.
 */
#include "base/sources/global/dynamic_array.h"

#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    bool setArrayCapacity( void** ppData, uint64_t* pCount, uint64_t* pCapacity, MemoryAllocator* pAllocator,
                           uint64_t newCapacity, uint64_t elementSize, uint64_t elementAlignment )
    {
        if( newCapacity == *pCapacity )
        {
            return true;
        }
        void* pNewData = nullptr;
        if( newCapacity > 0u )
        {
            // Both refusals return before any field changes, so the array stays as it was. The
            // division check rejects a byte size past 64 bits; for example, 12-byte elements allow
            // at most UINT64_MAX / 12.
            if( pAllocator == nullptr || newCapacity > UINT64_MAX / elementSize )
            {
                return false;
            }
            // The caller decides what a refused capacity means, so the allocator stays silent.
            pNewData = pAllocator->allocate( newCapacity * elementSize, elementAlignment,
                                             AllocationFlag_NoOutOfMemoryReport, "" );
            if( pNewData == nullptr )
            {
                return false;
            }
        }
        // Shrinking below the count drops the tail: count 10 into capacity 4 copies 4 elements and
        // leaves count 4. A capacity of 0 copies nothing and leaves null data, and the old block
        // is freed only after this copy.
        const uint64_t keptCount = *pCount < newCapacity ? *pCount : newCapacity;
        if( keptCount != 0u )
        {
            memcpy( pNewData, *ppData, keptCount * elementSize );
        }
        freeArrayStorage( *ppData, pAllocator );
        *ppData = pNewData;
        *pCount = keptCount;
        *pCapacity = newCapacity;
        return true;
    }

    void freeArrayStorage( void* pData, MemoryAllocator* pAllocator )
    {
        if( pData != nullptr && pAllocator != nullptr )
        {
            pAllocator->free( pData, 0u );
        }
    }

    void destroyArray( AllocatorOwnedArray* pArray )
    {
        freeArrayStorage( pArray->pData, pArray->pAllocator );
        *pArray = AllocatorOwnedArray{};
    }

    void destroyArray( PlainArray* pArray, MemoryAllocator* pAllocator )
    {
        freeArrayStorage( pArray->pData, pAllocator );
        *pArray = PlainArray{};
    }

    void destroyArray( CountedDataRecord* pRecord, MemoryAllocator* pAllocator )
    {
        freeArrayStorage( pRecord->pData, pAllocator );
        *pRecord = CountedDataRecord{};
    }

    ByteArray makeByteArrayView( void* pStorage )
    {
        return ByteArray{ static_cast< uint8_t* >( pStorage ), 0u, 0u, nullptr };
    }

    uint8_t* appendBytes( ByteArray* pArray, const void* pBegin, const void* pEnd )
    {
        const uint8_t* pFirst = static_cast< const uint8_t* >( pBegin );
        const uint8_t* pLast = static_cast< const uint8_t* >( pEnd );
        if( pFirst == nullptr || pLast <= pFirst )
        {
            return nullptr;
        }
        const uint64_t size = uint64_t( pLast - pFirst );
        // Comparing with the free room avoids computing count + size before it is needed. The sum
        // is then checked for wraparound, and the capacity is checked again because a grow
        // function may report success with too little room. Count 10, capacity 16, 8 bytes: 8 > 6,
        // so growth to at least 18 is asked for.
        if( size > pArray->capacity - pArray->count )
        {
            const uint64_t needed = pArray->count + size;
            if( pArray->growFunction == nullptr || needed < size || !pArray->growFunction( pArray, needed ) ||
                pArray->capacity < needed )
            {
                return nullptr;
            }
        }
        uint8_t* pTarget = pArray->pData + pArray->count;
        memcpy( pTarget, pFirst, size );
        pArray->count += size;
        return pTarget;
    }

    uint64_t appendUint32Unchecked( U32List* pList, uint32_t value )
    {
        // No bound is checked; count 3 writes slot 3 and answers 4.
        pList->pData[ pList->count ] = value;
        return ++pList->count;
    }

    RangeCursor makeRangeCursor( uint64_t start, uint64_t size )
    {
        return RangeCursor{ start, start + size, 0u };
    }

    uint64_t getRemainingSize( const RangeCursor* pCursor, uint64_t alignment )
    {
        // Rounds up by masking, which needs a power-of-two alignment: position 13 with alignment 8
        // gives 16, and with end 40 the answer is 24. A sum that wraps past zero is caught by the
        // aligned < position test.
        const uint64_t aligned = ( pCursor->position + alignment - 1u ) & ~( alignment - 1u );
        if( aligned < pCursor->position || aligned > pCursor->end )
        {
            return 0u;
        }
        return pCursor->end - aligned;
    }
}
