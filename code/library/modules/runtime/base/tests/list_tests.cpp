/*
 * Tests the intrusive list types. List links ListNode members embedded in the caller's items and
 * keeps first, last, begin, a cursor and a count; IntrusiveStackList links items through two
 * pointer members chosen as template arguments; findNodeByKey32 searches a singly linked chain by
 * a field offset. The lists allocate no nodes, so items live on the test's stack and each test
 * checks the links, cursor and count after the operations it runs. Several tests also walk the
 * list backward to prove both link directions agree.
 */
#include "base/sources/global/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    namespace
    {
        // link is the first member, so a ListNode pointer taken from the list converts back to its
        // Item with reinterpret_cast.
        struct Item
        {
            ListNode link;
            int value;
        };

        // Walks from pBegin along pNext until pEnd and reads each item's value.
        std::vector< int > collect( const List& list )
        {
            std::vector< int > values;
            for( ListNode* p = list.pBegin; p != list.pEnd; p = p->pNext )
            {
                values.push_back( reinterpret_cast< Item* >( p )->value );
            }
            return values;
        }

        // The back links mirror the forward links.
        std::vector< int > collectBackwards( const List& list )
        {
            std::vector< int > values;
            // Walks from pLast along pPrevious and inserts at the front, so the result comes out
            // in forward order and can be compared with collect.
            for( ListNode* p = list.pLast; p != nullptr; p = p->pPrevious )
            {
                values.insert( values.begin(), reinterpret_cast< Item* >( p )->value );
            }
            return values;
        }
    }

    TEST( List, PushBackOntoAnEmptyListSetsFirstLastAndBegin )
    {
        List list;
        Item a = { {}, 1 };
        // pushBack answers the node that was last before; on an empty list there is none, and the
        // new node becomes first, last and begin with both links null.
        EXPECT_EQ( nullptr, list.pushBack( &a.link ) );
        EXPECT_EQ( &a.link, list.pFirst );
        EXPECT_EQ( &a.link, list.pLast );
        EXPECT_EQ( &a.link, list.pBegin );
        EXPECT_EQ( 1u, list.count );
        EXPECT_EQ( nullptr, a.link.pNext );
        EXPECT_EQ( nullptr, a.link.pPrevious );
    }

    TEST( List, PushBackAnswersThePreviousLastNode )
    {
        List list;
        Item a = { {}, 1 }, b = { {}, 2 }, c = { {}, 3 };
        list.pushBack( &a.link );
        EXPECT_EQ( &a.link, list.pushBack( &b.link ) );
        // pushBackAndSetCursor answers the new node and leaves the cursor on it.
        EXPECT_EQ( &c.link, list.pushBackAndSetCursor( &c.link ) );
        EXPECT_EQ( &c.link, list.pCursor );
        EXPECT_EQ( ( std::vector< int >{ 1, 2, 3 } ), collect( list ) );
        EXPECT_EQ( collect( list ), collectBackwards( list ) );
    }

    TEST( List, PushFrontBecomesTheBegin )
    {
        List list;
        Item a = { {}, 1 }, b = { {}, 2 };
        list.pushFront( &a.link );
        EXPECT_EQ( &a.link, list.pLast );
        list.pushFront( &b.link );
        EXPECT_EQ( &b.link, list.pBegin );
        EXPECT_EQ( &b.link, list.pFirst );
        EXPECT_EQ( ( std::vector< int >{ 2, 1 } ), collect( list ) );
        EXPECT_EQ( collect( list ), collectBackwards( list ) );
        EXPECT_EQ( 2u, list.count );
    }

    TEST( List, InsertAfterLinksBehindThePositionAndMovesTheCursor )
    {
        List list;
        Item a = { {}, 1 }, b = { {}, 2 }, c = { {}, 3 }, d = { {}, 4 };
        list.pushBack( &a.link );
        list.pushBack( &c.link );
        // insertAfter links b behind a and moves the cursor to the inserted node.
        list.insertAfter( &b.link, &a.link );
        EXPECT_EQ( &b.link, list.pCursor );
        list.insertAfter( &d.link, &c.link );  // behind the last: becomes the last
        EXPECT_EQ( &d.link, list.pLast );
        EXPECT_EQ( ( std::vector< int >{ 1, 2, 3, 4 } ), collect( list ) );
        EXPECT_EQ( collect( list ), collectBackwards( list ) );
        EXPECT_EQ( 4u, list.count );
    }

    TEST( List, RemoveMovesTheCursorToTheFollower )
    {
        List list;
        Item items[ 3 ] = { { {}, 1 }, { {}, 2 }, { {}, 3 } };
        for( Item& item : items )
        {
            list.pushBack( &item.link );
        }
        // remove answers the node that followed the removed one and clears the removed node's
        // links, so the node can be linked again.
        EXPECT_EQ( &items[ 2 ].link, list.remove( &items[ 1 ].link ) );
        EXPECT_EQ( nullptr, items[ 1 ].link.pNext );
        EXPECT_EQ( nullptr, items[ 1 ].link.pPrevious );
        EXPECT_EQ( &items[ 2 ].link, list.remove( &items[ 0 ].link ) );  // the first: begin moves on
        EXPECT_EQ( &items[ 2 ].link, list.pBegin );
        EXPECT_EQ( &items[ 2 ].link, list.pFirst );
        EXPECT_EQ( ( std::vector< int >{ 3 } ), collect( list ) );
    }

    TEST( List, RemovingTheOnlyNodeEmptiesTheList )
    {
        List list;
        Item a = { {}, 1 };
        list.pushBack( &a.link );
        // Removing the only node answers pEnd and leaves the cursor there, with first, last and
        // begin null and the count at zero.
        EXPECT_EQ( list.pEnd, list.remove( &a.link ) );
        EXPECT_EQ( nullptr, list.pFirst );
        EXPECT_EQ( nullptr, list.pLast );
        EXPECT_EQ( nullptr, list.pBegin );
        EXPECT_EQ( 0u, list.count );
        EXPECT_EQ( list.pEnd, list.pCursor );
        EXPECT_TRUE( list.isEmpty() );
    }

    TEST( List, RemovingTheLastNodeMovesLastBack )
    {
        List list;
        Item a = { {}, 1 }, b = { {}, 2 };
        list.pushBack( &a.link );
        list.pushBack( &b.link );
        // The removed last node had no follower, so null is answered and a becomes last with no
        // next link.
        EXPECT_EQ( nullptr, list.remove( &b.link ) );
        EXPECT_EQ( &a.link, list.pLast );
        EXPECT_EQ( nullptr, a.link.pNext );
    }

    TEST( List, FindAndResetCursor )
    {
        List list;
        Item a = { {}, 1 }, b = { {}, 2 }, stranger = { {}, 3 };
        list.pushBack( &a.link );
        list.pushBack( &b.link );
        // find answers the node when it is in the list and null otherwise, and it leaves the
        // cursor null.
        EXPECT_EQ( &a.link, list.find( &a.link ) );
        EXPECT_EQ( nullptr, list.find( &stranger.link ) );
        EXPECT_EQ( nullptr, list.pCursor );
        // In this two-node list resetCursor puts the cursor on b, the last node.
        list.resetCursor();
        EXPECT_EQ( &b.link, list.pCursor );
    }

    TEST( List, InitEmptiesButKeepsTheCursor )
    {
        List list;
        Item a = { {}, 1 };
        list.pushBackAndSetCursor( &a.link );
        // init clears first, last, begin and count but leaves the cursor pointing at a node that
        // is no longer linked.
        list.init();
        EXPECT_EQ( nullptr, list.pFirst );
        EXPECT_EQ( nullptr, list.pLast );
        EXPECT_EQ( nullptr, list.pBegin );
        EXPECT_EQ( 0u, list.count );
        EXPECT_EQ( &a.link, list.pCursor );
    }

    namespace
    {
        // As the Stack template arguments choose, pDown leads to the item pushed before and pUp to
        // the item pushed after.
        struct StackItem
        {
            int value;
            StackItem* pUp;
            StackItem* pDown;
        };
        using Stack = IntrusiveStackList< StackItem, &StackItem::pDown, &StackItem::pUp >;
    }

    TEST( IntrusiveStackList, PushLinksInFrontAndRemoveUnlinksAnywhere )
    {
        Stack stack;
        StackItem a = { 1, nullptr, nullptr }, b = { 2, nullptr, nullptr }, c = { 3, nullptr, nullptr };
        // push answers the previous head, which is null for the first item, and makes the new item
        // the head.
        EXPECT_EQ( nullptr, stack.push( &a ) );
        EXPECT_EQ( &a, stack.push( &b ) );
        EXPECT_EQ( &b, stack.push( &c ) );
        EXPECT_EQ( &c, stack.pHead );
        EXPECT_EQ( &c, b.pUp );
        EXPECT_EQ( 3u, stack.count );

        // Removing from the middle joins its neighbours and clears both links of the removed item.
        stack.remove( &b );  // the middle
        EXPECT_EQ( &a, c.pDown );
        EXPECT_EQ( &c, a.pUp );
        EXPECT_EQ( nullptr, b.pDown );
        EXPECT_EQ( nullptr, b.pUp );
        // Removing the head makes the item below it the new head, with no item above it.
        stack.remove( &c );  // the head
        EXPECT_EQ( &a, stack.pHead );
        EXPECT_EQ( nullptr, a.pUp );
        EXPECT_EQ( 1u, stack.count );
    }

    TEST( List, FindNodeByKey32WalksASinglyLinkedList )
    {
        // pNext is the node's first member; findNodeByKey32 is given the byte offset of the 32-bit
        // field to compare.
        struct Node
        {
            Node* pNext;
            uint32_t other;
            uint32_t key;
        };
        Node c = { nullptr, 0u, 30u };
        Node b = { &c, 0u, 20u };
        Node a = { &b, 20u, 10u };
        // The search starts at a and answers the first node whose field matches: by key, 20 is b,
        // while by other it is a itself.
        EXPECT_EQ( &b, findNodeByKey32( &a, offsetof( Node, key ), 20u ) );
        EXPECT_EQ( &a, findNodeByKey32( &a, offsetof( Node, other ), 20u ) );
        EXPECT_EQ( nullptr, findNodeByKey32( &a, offsetof( Node, key ), 40u ) );
        // A null start, or a key that no node holds, answers null.
        EXPECT_EQ( nullptr, findNodeByKey32( nullptr, offsetof( Node, key ), 10u ) );
    }
}
