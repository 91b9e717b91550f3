/*
 * Keeps per-entity histories of replicated states for delta coding as singly linked lists, newest
 * first, whose nodes come from one heap per island that CompressedStateAllocator counts. A sender
 * gives each pushed image the next id and trims its list to 33 states. On each client
 * acknowledgement it frees states older than the oldest id any client still holds, and caches the
 * acknowledged node per client. Running out of ids starts a new send cycle that drops every state
 * and every client's ids. A receiver lists nodes it allocates and fills, keeping its 33 newest.
 * Both use the list walks in the anonymous namespace, whose observer hook lets the sender clear
 * cached pointers to nodes it frees.
 */
#include "replication/sources/global/compressed_state.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"

#include <cstring>
#include <new>

namespace quor
{
    CompressedStateAllocator* CompressedStateAllocator::create( MemoryAllocator* pAllocator, MemoryRange block,
                                                                const char* pName )
    {
        // The object's memory is zeroed before construction. If the heap cannot be set up, the
        // object is destroyed and its memory returned, so a null result leaves nothing allocated.
        void* pMemory = pAllocator->allocate( sizeof( CompressedStateAllocator ), 8u, AllocationFlag_Zero,
                                              QUOR_NEW_NAME( CompressedStateAllocator ) );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        CompressedStateAllocator* pStateAllocator = new( pMemory ) CompressedStateAllocator{};
        // A block without data fails before the heap is asked to set up over it; on every path the
        // block stays the caller's.
        if( block.pData == nullptr || !pStateAllocator->heap.create( block, pName ) )
        {
            pStateAllocator->~CompressedStateAllocator();
            pAllocator->free( pMemory, 0u );
            return nullptr;
        }
        pStateAllocator->block = block;
        pStateAllocator->liveStateCount = 0u;
        return pStateAllocator;
    }

    void CompressedStateAllocator::destroy( MemoryAllocator* pAllocator, CompressedStateAllocator* pStateAllocator )
    {
        if( pStateAllocator == nullptr )
        {
            return;
        }
        // Each state still counted was handed out by allocate and never freed; the report does not
        // stop the teardown.
        if( pStateAllocator->liveStateCount != 0u )
        {
            traceError( "[replicationwriter] %s: %u compressed states were not freed\n", pStateAllocator->heap.name,
                        pStateAllocator->liveStateCount );
        }
        pStateAllocator->heap.destroy();
        MemoryAllocator::deleteObject( pAllocator, pStateAllocator );
    }

    void* CompressedStateAllocator::allocate( uint64_t size )
    {
        // Nodes are 8-byte aligned. The live count rises only on success and falls in free, so it
        // tracks the states the heap still holds.
        void* pMemory = heap.allocate( size, 8u, 0u );
        if( pMemory != nullptr )
        {
            ++liveStateCount;
        }
        return pMemory;
    }

    void CompressedStateAllocator::free( void* pMemory )
    {
        // A null pointer is ignored, so it never unbalances the live count.
        if( pMemory != nullptr )
        {
            heap.free( pMemory, 0u );
            --liveStateCount;
        }
    }

    CompressedStateSender* CompressedStateSender::create( MemoryAllocator* pAllocator,
                                                          CompressedStateAllocator* pStateAllocator,
                                                          uint32_t totalBitCount )
    {
        void* pMemory = pAllocator->allocate( sizeof( CompressedStateSender ), 8u, AllocationFlag_Zero,
                                              QUOR_NEW_NAME( CompressedStateSender ) );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // One zeroed id pair per possible client, so every client starts with both ids at NoState.
        // If this allocation fails, the sender's memory goes back before anything is constructed.
        void* pIds = pAllocator->allocate( sizeof( CompressedStateClientIds ) * MaxPlayerCount, 16u, AllocationFlag_Zero,
                                           "CompressedStateSender" );
        if( pIds == nullptr )
        {
            pAllocator->free( pMemory, 0u );
            return nullptr;
        }
        CompressedStateSender* pSender = new( pMemory ) CompressedStateSender{};
        pSender->pStateAllocator = pStateAllocator;
        pSender->pNewest = nullptr;
        pSender->pClientIds = static_cast< CompressedStateClientIds* >( pIds );
        pSender->clientCount = MaxPlayerCount;
        // Bits become bytes, rounded up to a multiple of 4: 37 bits give (37 + 7) / 8 = 5 bytes,
        // then (5 + 3) & ~3 = 8.
        pSender->stateSize = ( ( totalBitCount + 7u ) / 8u + 3u ) & ~3u;
        // Id 0 is NoState, so the first pushed state gets id 1.
        pSender->nextId = 1u;
        pSender->oddSendCycle = 0u;
        pSender->stateCount = 0u;
        return pSender;
    }

    void CompressedStateSender::destroy( MemoryAllocator* pAllocator, CompressedStateSender* pSender )
    {
        if( pSender == nullptr )
        {
            return;
        }
        pSender->freeAllStates();
        pAllocator->free( pSender->pClientIds, 0u );
        MemoryAllocator::deleteObject( pAllocator, pSender );
    }

    namespace
    {
        // Every list of states is newest first; sender and receiver free and search them alike.
        // What a list walk tells its owner of every state it frees or keeps (the receiver wants neither).
        struct IgnoreStates
        {
            void freeing( const CompressedState* ) const {}
            void keeping( const CompressedState* ) const {}
        };

        // Answers the states kept.
        template< typename Observer = IgnoreStates >
        uint32_t freeStatesAfterIn( CompressedStateAllocator* pStateAllocator, CompressedState** ppNewest,
                                    uint32_t keepCount, Observer observer = {} )
        {
            // The walk holds a pointer to the link rather than to the node, so cutting at the head
            // works like cutting anywhere. With keepCount 2 on ids 5, 4, 3, the link ends at 4's
            // next and is set to null, and 3 is freed. A list no longer than keepCount loses
            // nothing, and its length is answered.
            CompressedState** ppLink = ppNewest;
            uint32_t kept = 0u;
            for( ; kept < keepCount && *ppLink != nullptr; ++kept )
            {
                ppLink = &( *ppLink )->pNext;
            }
            CompressedState* pState = *ppLink;
            *ppLink = nullptr;
            while( pState != nullptr )
            {
                // The next pointer is read before the node goes back to the heap.
                CompressedState* pNext = pState->pNext;
                observer.freeing( pState );
                pStateAllocator->free( pState );
                pState = pNext;
            }
            return kept;
        }

        // Answers the states freed.
        template< typename Predicate, typename Observer = IgnoreStates >
        uint32_t freeStatesWhereIn( CompressedStateAllocator* pStateAllocator, CompressedState** ppNewest,
                                    Predicate drop, Observer observer = {} )
        {
            // Unlinking through the link pointer lets a dropped head update pNewest itself; the
            // link advances only past kept nodes.
            CompressedState** ppLink = ppNewest;
            uint32_t freed = 0u;
            while( *ppLink != nullptr )
            {
                CompressedState* pState = *ppLink;
                if( drop( pState->id ) )
                {
                    *ppLink = pState->pNext;
                    observer.freeing( pState );
                    pStateAllocator->free( pState );
                    ++freed;
                }
                else
                {
                    observer.keeping( pState );
                    ppLink = &pState->pNext;
                }
            }
            return freed;
        }

        const CompressedState* findStateIn( const CompressedState* pNewest, uint16_t id )
        {
            for( const CompressedState* pState = pNewest; pState != nullptr; pState = pState->pNext )
            {
                if( pState->id == id )
                {
                    return pState;
                }
            }
            return nullptr;
        }

        uint32_t getStateCountIn( const CompressedState* pNewest )
        {
            uint32_t count = 0u;
            for( const CompressedState* pState = pNewest; pState != nullptr; pState = pState->pNext )
            {
                ++count;
            }
            return count;
        }
    }

    namespace
    {
        // The sender's walks: a freed state leaves the clients' acknowledged states, and the kept state of one id
        // may be wanted.
        struct SenderStates
        {
            CompressedStateSender* pSender;
            uint16_t keptId;
            const CompressedState** ppKept;

            void freeing( const CompressedState* pState ) const
            {
                // A freed node must not stay cached as any client's acknowledged state, or a later
                // findAcknowledgedState would read released memory.
                for( const CompressedState*& pAcknowledged : pSender->pAcknowledgedStates )
                {
                    pAcknowledged = pAcknowledged == pState ? nullptr : pAcknowledged;
                }
            }
            void keeping( const CompressedState* pState ) const
            {
                // freeStatesAfter passes no slot, and its walk never calls keeping in any case.
                if( ppKept != nullptr && pState->id == keptId )
                {
                    *ppKept = pState;
                }
            }
        };
    }

    void CompressedStateSender::freeStatesAfter( uint32_t keepCount )
    {
        // The walk answers how many states stayed, which becomes the count without a second walk.
        stateCount = freeStatesAfterIn( pStateAllocator, &pNewest, keepCount, SenderStates{ this, NoState, nullptr } );
    }

    template< typename Predicate >
    void CompressedStateSender::freeStatesWhere( Predicate drop, uint16_t keptId, const CompressedState** ppKept )
    {
        stateCount -= freeStatesWhereIn( pStateAllocator, &pNewest, drop, SenderStates{ this, keptId, ppKept } );
    }

    void CompressedStateSender::freeAllStates() { freeStatesAfter( 0u ); }

    bool CompressedStateSender::pushState( const void* pBytes, uint64_t byteCount )
    {
        if( pStateAllocator == nullptr )
        {
            return false;
        }
        // The node and its state bytes come as one allocation, and pData points just past the
        // node.
        const uint64_t nodeSize = sizeof( CompressedState ) + stateSize;
        void* pMemory = pStateAllocator->allocate( nodeSize );
        if( pMemory == nullptr )
        {
            // Only this sender's own older states are shed, down to 17, before the single retry;
            // other users of the same heap are left alone.
            traceInfo( "Compressed state allocator is out of memory .. calling freeSurplusCompressedStates!\n" );
            freeStatesAfter( KeptWhenHeapIsFull );
            pMemory = pStateAllocator->allocate( nodeSize );
            if( pMemory == nullptr )
            {
                return false;
            }
        }
        CompressedState* pState = static_cast< CompressedState* >( pMemory );
        pState->pData = reinterpret_cast< uint8_t* >( pState + 1 );
        // Input is cut to the state size and the rest zeroed. Five bytes into an 8-byte state copy
        // 5 and clear 3; zero bytes leave the state all zero without reading pBytes.
        const uint64_t copied = byteCount < stateSize ? byteCount : stateSize;
        if( copied != 0u )
        {
            memcpy( pState->pData, pBytes, copied );
        }
        memset( pState->pData + copied, 0, stateSize - copied );

        if( nextId > LastId )
        {
            // Ids are used up: start again with a new cycle, so that no client can confuse an old id with a new one;
            // every client then receives a full state.
            freeAllStates();
            nextId = 1u;
            oddSendCycle = uint8_t( oddSendCycle ^ 1u );
            for( uint64_t client = 0u; client < clientCount; ++client )
            {
                // Both ids return to NoState. With a last sent id of 0, every acknowledgement
                // fails the range check until that id is raised again.
                pClientIds[ client ] = CompressedStateClientIds{ NoState, NoState };
            }
        }
        // The id is taken after any reset, so the first state of a new cycle gets 1.
        pState->id = nextId++;
        pState->pNext = pNewest;
        pNewest = pState;
        // The trim runs only when the count passes 33 and keeps the 33 newest. Each dropped node
        // is also cleared from every client's cached acknowledged state.
        if( ++stateCount > MaxStateCount )
        {
            freeStatesAfter( MaxStateCount );
        }
        return true;
    }

    void CompressedStateSender::acknowledge( uint32_t client, uint16_t id )
    {
        if( client >= clientCount )
        {
            return;
        }
        CompressedStateClientIds& ids = pClientIds[ client ];
        // Only a newer id that was sent counts. With acknowledged 10 and last sent 15, ids 11 to
        // 15 are taken; stale, repeated or unsent ids change nothing.
        if( !( ids.acknowledgedId < id && id <= ids.lastSentId ) )
        {
            return;
        }
        ids.acknowledgedId = id;
        const CompressedState* pAcknowledged = nullptr;
        // The bound is the oldest id any client still acknowledges, this one included; clients at
        // NoState are skipped. With others at 10 and 14 and this acknowledgement at 12, the bound
        // is 10, so ids below 10 are freed.
        uint16_t oldestNeeded = id;
        for( uint64_t other = 0u; other < clientCount; ++other )
        {
            const uint16_t acknowledged = pClientIds[ other ].acknowledgedId;
            if( acknowledged != NoState && acknowledged < oldestNeeded )
            {
                oldestNeeded = acknowledged;
            }
        }
        const uint16_t newestId = getNewestId();
        // The walk that frees what no client needs finds the acknowledged state on its way.
        if( newestId >= oldestNeeded )
        {
            // The same walk records the listed state with this client's id; it stays null when
            // that state is no longer listed.
            freeStatesWhere( [ oldestNeeded ]( uint16_t stateId ) { return stateId < oldestNeeded; }, id,
                             &pAcknowledged );
        }
        else
        {
            // When the newest id is below the bound (an empty list gives NoState), the walk drops
            // only ids above the newest but still looks for the acknowledged state.
            freeStatesWhere( [ newestId ]( uint16_t stateId ) { return stateId > newestId; }, id, &pAcknowledged );
        }
        // The cache has MaxPlayerCount slots, while the id table has clientCount entries.
        if( client < MaxPlayerCount )
        {
            pAcknowledgedStates[ client ] = pAcknowledged;
        }
    }

    void CompressedStateSender::resetClient( uint32_t client )
    {
        // Both ids and the cached state are cleared, so the client's next delta has no base until
        // it acknowledges again.
        if( client < clientCount )
        {
            pClientIds[ client ] = CompressedStateClientIds{ NoState, NoState };
        }
        if( client < MaxPlayerCount )
        {
            pAcknowledgedStates[ client ] = nullptr;
        }
    }

    const CompressedState* CompressedStateSender::findState( uint16_t id ) const { return findStateIn( pNewest, id ); }

    const CompressedState* CompressedStateSender::findAcknowledgedState( uint32_t client ) const
    {
        if( client >= clientCount )
        {
            return nullptr;
        }
        const uint16_t id = pClientIds[ client ].acknowledgedId;
        if( id == NoState )
        {
            return nullptr;
        }
        const CompressedState* pState = client < MaxPlayerCount ? pAcknowledgedStates[ client ] : nullptr;
        // The id of a listed state never changes; a client's acknowledged id may have been set by hand.
        return pState != nullptr && pState->id == id ? pState : findState( id );
    }

    uint32_t CompressedStateSender::getStateCount() const { return stateCount; }

    CompressedStateReceiver* CompressedStateReceiver::create( MemoryAllocator* pAllocator,
                                                              CompressedStateAllocator* pStateAllocator,
                                                              uint32_t totalBitCount )
    {
        void* pMemory = pAllocator->allocate( sizeof( CompressedStateReceiver ), 8u, AllocationFlag_Zero,
                                              QUOR_NEW_NAME( CompressedStateReceiver ) );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // Value-initialized on zeroed memory, the receiver starts with an empty list and a cycle
        // flag of 0.
        CompressedStateReceiver* pReceiver = new( pMemory ) CompressedStateReceiver{};
        pReceiver->pStateAllocator = pStateAllocator;
        pReceiver->stateSize = ( ( totalBitCount + 7u ) / 8u + 3u ) & ~3u;
        return pReceiver;
    }

    void CompressedStateReceiver::destroy( MemoryAllocator* pAllocator, CompressedStateReceiver* pReceiver )
    {
        if( pReceiver != nullptr )
        {
            // States go back to the shared heap before the receiver itself is freed.
            pReceiver->freeAllStates();
            MemoryAllocator::deleteObject( pAllocator, pReceiver );
        }
    }

    void CompressedStateReceiver::freeAllStates() { freeStatesAfterIn( pStateAllocator, &pNewest, 0u ); }

    void CompressedStateReceiver::freeStatesOlderThan( uint16_t id )
    {
        // Older states follow the newer ones; within a cycle ids only grow.
        freeStatesWhereIn( pStateAllocator, &pNewest, [ id ]( uint16_t stateId ) { return stateId < id; } );
    }

    CompressedState* CompressedStateReceiver::allocateState()
    {
        // The node comes back unlinked, with id NoState. The caller fills its bytes and id, then
        // either pushes it or returns it through freeState.
        CompressedState* pState =
            static_cast< CompressedState* >( pStateAllocator->allocate( sizeof( CompressedState ) + stateSize ) );
        if( pState != nullptr )
        {
            pState->pNext = nullptr;
            pState->pData = reinterpret_cast< uint8_t* >( pState + 1 );
            pState->id = NoState;
        }
        return pState;
    }

    void CompressedStateReceiver::freeState( CompressedState* pState ) { pStateAllocator->free( pState ); }

    void CompressedStateReceiver::pushState( CompressedState* pState, uint8_t isOddSendCycle )
    {
        // The list takes over the node, and the recorded cycle is that of the latest push. The
        // trim frees everything past the 33 newest.
        pState->pNext = pNewest;
        pNewest = pState;
        oddSendCycle = isOddSendCycle;
        freeStatesAfterIn( pStateAllocator, &pNewest, MaxStateCount );
    }

    const CompressedState* CompressedStateReceiver::findState( uint16_t id ) const
    {
        return findStateIn( pNewest, id );
    }

    uint32_t CompressedStateReceiver::getStateCount() const { return getStateCountIn( pNewest ); }
}  // namespace quor
