#pragma once

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    struct IndexLink
    {
        uint32_t next;
        uint32_t previous;
    };
    static_assert( sizeof( IndexLink ) == 8 );

    constexpr uint32_t IndexLinkFreeBit = 0x80000000u;
    constexpr uint32_t IndexLinkNone = 0xffffffffu;
    constexpr uint64_t MaximumBoundedIndexListSize = 0x7fffffffu;

    // A list of at most 0x7FFFFFFF slots linked by index. Links with the top bit set refer to slots on the free
    // chain; 0xFFFFFFFF means none.
    struct BoundedIndexList
    {
        IndexLink* pLinks = nullptr;
        uint64_t slotCount = 0u;
        MemoryAllocator* pAllocator = nullptr;
        uint32_t freeFirst = IndexLinkNone;
        uint32_t freeLast = IndexLinkNone;
        uint64_t usedCount = 0u;

        // 0 slots succeeds without allocating; too many slots reports and fails.
        bool create( MemoryAllocator* pLinkAllocator, uint64_t count, const char* pName );
        // Chains every slot into the free chain again.
        void reset();
        void destroy();
    };

    // Indices handed out in ascending order: the array holds n - 1 down to 0 and pop takes the last entry.
    struct IndexStack
    {
        uint32_t* pIndices = nullptr;
        uint64_t count = 0u;

        bool create( MemoryAllocator* pAllocator, uint64_t indexCount );
        // The caller checks for empty first.
        uint32_t pop() { return pIndices[ --count ]; }
        bool isEmpty() const { return count == 0u; }
        void destroy( MemoryAllocator* pAllocator );
    };
    // Fills an existing array with n - 1 down to 0; answers n.
    uint64_t fillIndexStack( uint32_t* pIndices, uint64_t indexCount );

    constexpr uint32_t TwoListIndexNone = 0x7fffffffu;
    constexpr uint32_t TwoListIndexSecondBit = 0x80000000u;

    // Every index 0..capacity-1 is in exactly one of two lists, each kept in ascending order. Links of members of
    // the second list, and that list's head and tail, carry bit 31; 0x7FFFFFFF means none.
    struct TwoListIndex
    {
        IndexLink* pLinks = nullptr;
        uint32_t capacity = 0u;
        uint32_t firstHead = TwoListIndexNone;
        uint32_t firstTail = TwoListIndexNone;
        uint32_t firstCount = 0u;
        uint32_t secondHead = TwoListIndexNone | TwoListIndexSecondBit;
        uint32_t secondTail = TwoListIndexNone | TwoListIndexSecondBit;
        uint32_t secondCount = 0u;

        // Every index starts in the second list.
        bool create( MemoryAllocator* pAllocator, uint32_t indexCount, const char* pName );
        bool isInSecondList( uint32_t index ) const;
        // Moves an index of the second list into the first.
        void insert( uint32_t index );
        // Moves an index of the first list into the second; answers its former successor (0x7FFFFFFF for none).
        uint32_t remove( uint32_t index );
        // Heads, tails, back links, ascending order, membership bits, and counts that add up to the capacity.
        bool check() const;
        void destroy( MemoryAllocator* pAllocator );

      private:
        void unlink( uint32_t index, uint32_t* pHead, uint32_t* pTail, uint32_t bit );
        void insertAscending( uint32_t index, uint32_t* pHead, uint32_t* pTail, uint32_t bit );
        bool checkList( uint32_t head, uint32_t tail, uint32_t bit, uint32_t expectedCount ) const;
    };
}
