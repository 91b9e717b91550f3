#pragma once

#include <cstdint>

namespace quor
{
    // The two links every node of a List begins with; the owner's data follows.
    struct ListNode
    {
        ListNode* pNext;
        ListNode* pPrevious;
    };

    // Intrusive doubly linked list: never allocates, every operation but find is constant time. A node is in at most
    // one list at a time. Iteration runs from pBegin along pNext to pEnd (always null).
    struct List
    {
        ListNode* pFirst = nullptr;
        ListNode* pLast = nullptr;
        uint64_t count = 0u;
        ListNode* pBegin = nullptr;   // kept equal to pFirst
        ListNode* pEnd = nullptr;     // the end marker
        ListNode* pCursor = nullptr;  // where the last positioning operation left off

        // Empties the list without touching the nodes; the cursor keeps its value.
        void init();
        bool isEmpty() const { return count == 0u; }

        // Answers the node that was last before.
        ListNode* pushBack( ListNode* pNode );
        // Also leaves the cursor on the node; answers the cursor.
        ListNode* pushBackAndSetCursor( ListNode* pNode );
        void pushFront( ListNode* pNode );
        // Links the node right behind pPosition (at the front when pPosition is null) and leaves the cursor on it.
        void insertAfter( ListNode* pNode, ListNode* pPosition );
        // Unlinks the node and clears its links; the cursor moves to the node that followed it. Answers the cursor.
        ListNode* remove( ListNode* pNode );
        // The cursor goes to the last node, for walking backwards.
        void resetCursor();
        // The cursor goes to the node when it is in the list, else to the end marker. Answers the cursor.
        ListNode* find( ListNode* pNode );
    };
    static_assert( sizeof( List ) == 48 );

    // A smaller list {head, count} whose links sit wherever the node type keeps them.
    template< typename Node, Node* Node::*NextLink, Node* Node::*PreviousLink >
    struct IntrusiveStackList
    {
        Node* pHead = nullptr;
        uint64_t count = 0u;

        // Links the node in front of the head; answers the old head.
        Node* push( Node* pNode )
        {
            Node* pOldHead = pHead;
            pNode->*NextLink = pOldHead;
            pNode->*PreviousLink = nullptr;
            if( pOldHead != nullptr )
            {
                pOldHead->*PreviousLink = pNode;
            }
            pHead = pNode;
            ++count;
            return pOldHead;
        }

        void remove( Node* pNode )
        {
            Node* pNext = pNode->*NextLink;
            Node* pPrevious = pNode->*PreviousLink;
            if( pPrevious != nullptr )
            {
                pPrevious->*NextLink = pNext;
            }
            if( pNext != nullptr )
            {
                pNext->*PreviousLink = pPrevious;
            }
            if( pHead == pNode )
            {
                pHead = pNext;
            }
            pNode->*NextLink = nullptr;
            pNode->*PreviousLink = nullptr;
            --count;
        }
    };

    // Singly linked nodes with the next pointer first: the first node whose 32-bit key at keyOffset equals key, or
    // null (the end) when there is none.
    const void* findNodeByKey32( const void* pFirst, uint64_t keyOffset, uint32_t key );
}
