#pragma once

#include <cstdint>
#include <type_traits>

namespace quor
{
    class MemoryAllocator;

    // Resizes the storage of an array of trivially copyable elements to exactly capacity elements (see
    // DynamicArray::setCapacity). False, with the array unchanged, when the allocation fails or there is no allocator.
    bool setArrayCapacity( void** ppData, uint64_t* pCount, uint64_t* pCapacity, MemoryAllocator* pAllocator,
                           uint64_t newCapacity, uint64_t elementSize, uint64_t elementAlignment );
    // Frees the data through the allocator when both are set.
    void freeArrayStorage( void* pData, MemoryAllocator* pAllocator );

    // An array whose capacity the owner sets explicitly; it never grows by itself.
    template< typename T >
    struct DynamicArray
    {
        static_assert( std::is_trivially_copyable_v< T > );

        T* pData = nullptr;
        uint64_t count = 0u;
        uint64_t capacity = 0u;
        MemoryAllocator* pAllocator = nullptr;  // owns the data

        // The same capacity succeeds at once; otherwise the elements move to new storage of exactly that size (the
        // count is cut when it shrinks below it); 0 frees the storage. The allocation stays silent on failure.
        bool setCapacity( uint64_t newCapacity )
        {
            void* pStorage = pData;
            const bool result =
                setArrayCapacity( &pStorage, &count, &capacity, pAllocator, newCapacity, sizeof( T ), alignof( T ) );
            pData = static_cast< T* >( pStorage );
            return result;
        }

        // Appends within the capacity; false when full.
        bool pushBack( const T& value )
        {
            if( count >= capacity )
            {
                return false;
            }
            pData[ count++ ] = value;
            return true;
        }

        // Frees the data and clears every field, the allocator included.
        void release()
        {
            freeArrayStorage( pData, pAllocator );
            *this = DynamicArray{};
        }

        bool isEmpty() const { return count == 0u; }
    };

    struct alignas( 8 ) U32Pair
    {
        uint32_t first;
        uint32_t second;
    };
    static_assert( sizeof( U32Pair ) == 8 && alignof( U32Pair ) == 8 );

    // Three floats without padding, the element of position arrays.
    struct PackedVector3
    {
        float x;
        float y;
        float z;
    };
    static_assert( sizeof( PackedVector3 ) == 12 && alignof( PackedVector3 ) == 4 );

    using PointerArray = DynamicArray< void* >;
    using U32PairArray = DynamicArray< U32Pair >;
    using Vector3Array = DynamicArray< PackedVector3 >;

    // Arrays of other shapes that only need to be torn down; each destroy frees the data and clears every field.
    struct AllocatorOwnedArray
    {
        MemoryAllocator* pAllocator;
        void* pData;
        uint64_t count;
        uint64_t capacity;
    };
    // Frees only when both the allocator and the data are set.
    void destroyArray( AllocatorOwnedArray* pArray );

    struct PlainArray
    {
        void* pData;
        uint64_t count;
        uint64_t capacity;
    };
    void destroyArray( PlainArray* pArray, MemoryAllocator* pAllocator );

    // A record whose data pointer follows three counters.
    struct CountedDataRecord
    {
        uint64_t counters[ 3 ];
        void* pData;
    };
    void destroyArray( CountedDataRecord* pRecord, MemoryAllocator* pAllocator );

    // Bytes with a capacity and an optional function that enlarges the storage to at least minimumCapacity bytes.
    struct ByteArray;
    using ByteArrayGrowFunction = bool ( * )( ByteArray* pArray, uint64_t minimumCapacity );
    struct ByteArray
    {
        uint8_t* pData;
        uint64_t count;
        uint64_t capacity;
        ByteArrayGrowFunction growFunction;
    };

    // A record over caller storage: {data, count 0, capacity 0, no grow function}.
    ByteArray makeByteArrayView( void* pStorage );
    // Appends [pBegin, pEnd), growing through the grow function when short. Answers where the bytes were placed;
    // null for an empty range or when there is no room and no growth.
    uint8_t* appendBytes( ByteArray* pArray, const void* pBegin, const void* pEnd );

    // {data, count}: the caller guarantees the room. Answers the new count.
    struct U32List
    {
        uint32_t* pData;
        uint64_t count;
    };
    uint64_t appendUint32Unchecked( U32List* pList, uint32_t value );

    // A position inside [start, end).
    struct RangeCursor
    {
        uint64_t start;
        uint64_t end;
        uint64_t position;
    };
    RangeCursor makeRangeCursor( uint64_t start, uint64_t size );
    // end - (position rounded up to alignment, a power of two), or 0 when that passes the end.
    uint64_t getRemainingSize( const RangeCursor* pCursor, uint64_t alignment );
}
