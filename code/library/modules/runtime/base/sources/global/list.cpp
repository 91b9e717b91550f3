/*
 * Implements the List's linking operations and a key search over singly linked nodes. Each
 * insertion and removal updates the neighbours' links, pFirst/pLast, count and pBegin together, so
 * pBegin stays equal to pFirst; pEnd is only read, as the iteration end and the cursor's place
 * after a miss. The operations that move the cursor answer where they left it, so a caller can go
 * on walking from there.
 */
#include "base/sources/global/list.h"

#include <cstring>

namespace quor
{
    void List::init()
    {
        pFirst = nullptr;
        pLast = nullptr;
        count = 0u;
        pBegin = nullptr;
        pEnd = nullptr;
    }

    ListNode* List::pushBack( ListNode* pNode )
    {
        // The old last node is answered; null means the list was empty.
        ListNode* pOldLast = pLast;
        pNode->pNext = nullptr;
        pNode->pPrevious = pOldLast;
        if( pOldLast != nullptr )
        {
            pOldLast->pNext = pNode;
        }
        else
        {
            // In an empty list the node is also first, and pBegin must follow pFirst for iteration
            // to see it.
            pFirst = pNode;
            pBegin = pNode;
        }
        pLast = pNode;
        ++count;
        return pOldLast;
    }

    ListNode* List::pushBackAndSetCursor( ListNode* pNode )
    {
        pushBack( pNode );
        pCursor = pNode;
        return pCursor;
    }

    void List::pushFront( ListNode* pNode )
    {
        // Unlike insertAfter, the cursor is left where it was.
        pNode->pPrevious = nullptr;
        pNode->pNext = pFirst;
        if( pFirst != nullptr )
        {
            pFirst->pPrevious = pNode;
        }
        else
        {
            pLast = pNode;
        }
        pFirst = pNode;
        pBegin = pNode;
        ++count;
    }

    void List::insertAfter( ListNode* pNode, ListNode* pPosition )
    {
        // A null position means the front, for example inserting into an empty list makes the node
        // both first and last.
        if( pPosition == nullptr )
        {
            pushFront( pNode );
            pCursor = pNode;
            return;
        }
        ListNode* pFollowing = pPosition->pNext;
        pNode->pPrevious = pPosition;
        pNode->pNext = pFollowing;
        pPosition->pNext = pNode;
        if( pFollowing != nullptr )
        {
            pFollowing->pPrevious = pNode;
        }
        else
        {
            pLast = pNode;
        }
        ++count;
        pCursor = pNode;
    }

    ListNode* List::remove( ListNode* pNode )
    {
        ListNode* pFollowing = pNode->pNext;
        ListNode* pPreceding = pNode->pPrevious;
        if( pPreceding != nullptr )
        {
            pPreceding->pNext = pFollowing;
        }
        else
        {
            pFirst = pFollowing;
            pBegin = pFollowing;
        }
        if( pFollowing != nullptr )
        {
            pFollowing->pPrevious = pPreceding;
        }
        else
        {
            pLast = pPreceding;
        }
        pNode->pNext = nullptr;
        pNode->pPrevious = nullptr;
        --count;
        // Removing the last node leaves the cursor on pEnd, the end marker.
        pCursor = pFollowing != nullptr ? pFollowing : pEnd;
        return pCursor;
    }

    void List::resetCursor()
    {
        pCursor = pLast;
    }

    ListNode* List::find( ListNode* pNode )
    {
        // A linear walk, so a node linked into another list is not found here.
        for( ListNode* pWalk = pBegin; pWalk != pEnd; pWalk = pWalk->pNext )
        {
            if( pWalk == pNode )
            {
                pCursor = pWalk;
                return pCursor;
            }
        }
        pCursor = pEnd;
        return pCursor;
    }

    const void* findNodeByKey32( const void* pFirst, uint64_t keyOffset, uint32_t key )
    {
        const uint8_t* pNode = static_cast< const uint8_t* >( pFirst );
        while( pNode != nullptr )
        {
            uint32_t nodeKey;
            // memcpy reads the key and the leading next pointer without assuming the node's
            // alignment; with keyOffset 8 it reads bytes 8 to 11.
            memcpy( &nodeKey, pNode + keyOffset, sizeof( nodeKey ) );
            if( nodeKey == key )
            {
                return pNode;
            }
            const uint8_t* pNext;
            memcpy( &pNext, pNode, sizeof( pNext ) );
            pNode = pNext;
        }
        return nullptr;
    }
}
