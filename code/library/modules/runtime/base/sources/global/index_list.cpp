/*
 * Index bookkeeping over flat arrays of IndexLink pairs or uint32_t values. BoundedIndexList
 * threads all its slots into a free list on create and reset. IndexStack fills an array with
 * indices in descending order. TwoListIndex keeps each index below capacity in one of two
 * ascending doubly linked lists, marks membership with TwoListIndexSecondBit in the links, and
 * moves indices between the lists with insert and remove. Flags share each stored word with the
 * index and are stripped with IndexMask.
 */
#include "base/sources/global/index_list.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        constexpr uint32_t IndexMask = 0x7fffffffu;
    }

    bool BoundedIndexList::create( MemoryAllocator* pLinkAllocator, uint64_t count, const char* pName )
    {
        // An oversized request is refused before any state changes.
        if( count > MaximumBoundedIndexListSize )
        {
            traceError( "Max list size is %08x\n", uint32_t( MaximumBoundedIndexListSize ) );
            return false;
        }
        *this = BoundedIndexList{};
        // The list is emptied first. The allocator is kept even for count 0, which gives a valid
        // list with no slots.
        pAllocator = pLinkAllocator;
        if( count == 0u )
        {
            return true;
        }
        pLinks = static_cast< IndexLink* >( pLinkAllocator->allocate( count * sizeof( IndexLink ), 16u, 0u, pName ) );
        // On failure pLinks is null and slotCount is 0, so destroy frees nothing.
        if( pLinks == nullptr )
        {
            return false;
        }
        slotCount = count;
        reset();
        return true;
    }

    void BoundedIndexList::reset()
    {
        if( slotCount == 0u )
        {
            return;
        }
        // Every slot joins the free list in index order, each link flagged with IndexLinkFreeBit.
        // For 3 slots this gives 0, 1, 2, with freeFirst 0 and freeLast 2. Slot 0's previous link
        // wraps here and is replaced just after.
        for( uint64_t i = 0u; i < slotCount; ++i )
        {
            pLinks[ i ].next = uint32_t( i + 1u ) | IndexLinkFreeBit;
            pLinks[ i ].previous = uint32_t( i - 1u ) | IndexLinkFreeBit;
        }
        pLinks[ 0 ].previous = IndexLinkNone;
        pLinks[ slotCount - 1u ].next = IndexLinkNone;
        freeFirst = IndexLinkFreeBit;
        freeLast = uint32_t( slotCount - 1u ) | IndexLinkFreeBit;
        usedCount = 0u;
    }

    void BoundedIndexList::destroy()
    {
        if( pLinks != nullptr && pAllocator != nullptr )
        {
            pAllocator->free( pLinks, 0u );
        }
        *this = BoundedIndexList{};
    }

    bool IndexStack::create( MemoryAllocator* pAllocator, uint64_t indexCount )
    {
        pIndices = nullptr;
        count = 0u;
        if( indexCount == 0u )
        {
            return true;
        }
        // Indices 0 to UINT32_MAX all fit in a uint32_t, so the limit is 2^32 entries.
        if( indexCount > uint64_t( UINT32_MAX ) + 1u )
        {
            return false;
        }
        pIndices =
            static_cast< uint32_t* >( pAllocator->allocate( indexCount * sizeof( uint32_t ), 16u, 0u, nullptr ) );
        if( pIndices == nullptr )
        {
            return false;
        }
        count = fillIndexStack( pIndices, indexCount );
        return true;
    }

    void IndexStack::destroy( MemoryAllocator* pAllocator )
    {
        // This must be the allocator that create used.
        MemoryAllocator::freeIfSet( pAllocator, pIndices );
        pIndices = nullptr;
        count = 0u;
    }

    uint64_t fillIndexStack( uint32_t* pIndices, uint64_t indexCount )
    {
        // Descending order, so the last element is 0: a count of 4 gives 3, 2, 1, 0.
        for( uint64_t i = 0u; i < indexCount; ++i )
        {
            pIndices[ i ] = uint32_t( indexCount - 1u - i );
        }
        return indexCount;
    }

    bool TwoListIndex::create( MemoryAllocator* pAllocator, uint32_t indexCount, const char* pName )
    {
        *this = TwoListIndex{};
        if( indexCount == 0u )
        {
            return true;
        }
        // Indices must stay within IndexMask, because every link and head stores an index together
        // with a flag.
        if( indexCount > IndexMask )
        {
            return false;
        }
        pLinks = static_cast< IndexLink* >(
            pAllocator->allocate( uint64_t( indexCount ) * sizeof( IndexLink ), alignof( IndexLink ), 0u, pName ) );
        if( pLinks == nullptr )
        {
            return false;
        }
        capacity = indexCount;
        // Every index starts in the second list. Rising i always lands after the tail, or in the
        // empty list for 0, so building takes one step per index.
        for( uint32_t i = 0u; i < indexCount; ++i )
        {
            insertAscending( i, &secondHead, &secondTail, TwoListIndexSecondBit );
        }
        secondCount = indexCount;
        return true;
    }

    bool TwoListIndex::isInSecondList( uint32_t index ) const
    {
        // The flag lives in the next field. Callers check that index is below capacity.
        return ( pLinks[ index ].next & TwoListIndexSecondBit ) != 0u;
    }

    // Neighbours are rejoined carrying the list's bit. pLinks[index] is left stale until the index
    // is inserted elsewhere.
    void TwoListIndex::unlink( uint32_t index, uint32_t* pHead, uint32_t* pTail, uint32_t bit )
    {
        const uint32_t next = pLinks[ index ].next & IndexMask;
        const uint32_t previous = pLinks[ index ].previous & IndexMask;
        if( previous != TwoListIndexNone )
        {
            pLinks[ previous ].next = next | bit;
        }
        else
        {
            *pHead = next | bit;
        }
        if( next != TwoListIndexNone )
        {
            pLinks[ next ].previous = previous | bit;
        }
        else
        {
            *pTail = previous | bit;
        }
    }

    void TwoListIndex::insertAscending( uint32_t index, uint32_t* pHead, uint32_t* pTail, uint32_t bit )
    {
        // Requires an index that is not already in this list. The empty list and positions before
        // the head or after the tail take constant time.
        const uint32_t head = *pHead & IndexMask;
        const uint32_t tail = *pTail & IndexMask;
        if( head == TwoListIndexNone )
        {
            pLinks[ index ] = IndexLink{ TwoListIndexNone | bit, TwoListIndexNone | bit };
            *pHead = index | bit;
            *pTail = index | bit;
            return;
        }
        if( index < head )
        {
            pLinks[ index ] = IndexLink{ head | bit, TwoListIndexNone | bit };
            pLinks[ head ].previous = index | bit;
            *pHead = index | bit;
            return;
        }
        if( index > tail )
        {
            pLinks[ index ] = IndexLink{ TwoListIndexNone | bit, tail | bit };
            pLinks[ tail ].next = index | bit;
            *pTail = index | bit;
            return;
        }
        // Walk from both ends towards the place; whichever side is nearer finds it first.
        uint32_t forward = head;
        uint32_t backward = tail;
        uint32_t before;
        uint32_t after;
        // For the list 2, 5, 9 and index 7: forward 2 has next 5, which is not above 7. Backward 9
        // has previous 5, which is below 7, so 7 goes between 5 and 9. Since head < index < tail,
        // some gap always holds the index.
        for( ;; )
        {
            const uint32_t forwardNext = pLinks[ forward ].next & IndexMask;
            if( forwardNext > index )
            {
                before = forward;
                after = forwardNext;
                break;
            }
            const uint32_t backwardPrevious = pLinks[ backward ].previous & IndexMask;
            if( backwardPrevious < index )
            {
                before = backwardPrevious;
                after = backward;
                break;
            }
            forward = forwardNext;
            backward = backwardPrevious;
        }
        pLinks[ index ] = IndexLink{ after | bit, before | bit };
        pLinks[ before ].next = index | bit;
        pLinks[ after ].previous = index | bit;
    }

    void TwoListIndex::insert( uint32_t index )
    {
        if( index >= capacity || !isInSecondList( index ) )
        {
            return;
        }
        // unlink must run first because it reads the links that insertAscending overwrites.
        unlink( index, &secondHead, &secondTail, TwoListIndexSecondBit );
        --secondCount;
        insertAscending( index, &firstHead, &firstTail, 0u );
        ++firstCount;
    }

    uint32_t TwoListIndex::remove( uint32_t index )
    {
        if( index >= capacity || isInSecondList( index ) )
        {
            return TwoListIndexNone;
        }
        // The successor is read before the links are overwritten, so a caller walking the first
        // list can continue from it. It is TwoListIndexNone when index was the tail.
        const uint32_t successor = pLinks[ index ].next & IndexMask;
        unlink( index, &firstHead, &firstTail, 0u );
        --firstCount;
        insertAscending( index, &secondHead, &secondTail, TwoListIndexSecondBit );
        ++secondCount;
        return successor;
    }

    bool TwoListIndex::checkList( uint32_t head, uint32_t tail, uint32_t bit, uint32_t expectedCount ) const
    {
        if( ( head & TwoListIndexSecondBit ) != bit || ( tail & TwoListIndexSecondBit ) != bit )
        {
            return false;
        }
        uint32_t previous = TwoListIndexNone;
        uint32_t walked = 0u;
        for( uint32_t index = head & IndexMask; index != TwoListIndexNone; )
        {
            // walked bounds the walk at capacity steps, so a cycle fails the check instead of
            // looping.
            if( index >= capacity || walked >= capacity )
            {
                return false;
            }
            const IndexLink link = pLinks[ index ];
            // Each link must carry the list's flag and point back to the node before it, and the
            // indices must strictly ascend.
            if( ( link.next & TwoListIndexSecondBit ) != bit || ( link.previous & TwoListIndexSecondBit ) != bit ||
                ( link.previous & IndexMask ) != previous || ( previous != TwoListIndexNone && previous >= index ) )
            {
                return false;
            }
            previous = index;
            index = link.next & IndexMask;
            ++walked;
        }
        // An empty list passes only with a none tail and an expected count of 0.
        return ( tail & IndexMask ) == previous && walked == expectedCount;
    }

    bool TwoListIndex::check() const
    {
        if( pLinks == nullptr || capacity == 0u )
        {
            return true;
        }
        // Counts summing to capacity, strictly ascending lists and one flag per link mean each
        // index lies in exactly one list.
        return uint64_t( firstCount ) + secondCount == capacity && checkList( firstHead, firstTail, 0u, firstCount ) &&
               checkList( secondHead, secondTail, TwoListIndexSecondBit, secondCount );
    }

    void TwoListIndex::destroy( MemoryAllocator* pAllocator )
    {
        // Both lists are left empty.
        MemoryAllocator::freeIfSet( pAllocator, pLinks );
        pLinks = nullptr;
        capacity = 0u;
        firstHead = TwoListIndexNone;
        firstTail = TwoListIndexNone;
        firstCount = 0u;
        secondHead = IndexLinkNone;
        secondTail = IndexLinkNone;
        secondCount = 0u;
    }
}
