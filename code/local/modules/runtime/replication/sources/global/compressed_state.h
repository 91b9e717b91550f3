#pragma once

// The states of replicated entities kept for delta coding: every state of an island lives in one fixed block under
// a TLSF heap; each entity keeps its newest states in a list, newest first, until every client has acknowledged a
// newer one.

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/tlsf_allocator.h"
#include "entity/sources/global/player_count.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // One island's heap of entity states over the replication memory block.
    struct CompressedStateAllocator
    {
        static constexpr const char* pWriterName = "ComressedState_Writer";  // the heap's name, spelled so
        static constexpr const char* pReaderName = "ComressedState_Reader";

        TlsfAllocator heap;
        uint64_t liveStateCount;
        MemoryRange block;

        // Null when the heap cannot be set up over the block.
        static CompressedStateAllocator* create( MemoryAllocator* pAllocator, MemoryRange block, const char* pName );
        // Reports states still alive, then frees the object; the block stays the caller's.
        static void destroy( MemoryAllocator* pAllocator, CompressedStateAllocator* pStateAllocator );

        void* allocate( uint64_t size );
        void free( void* pMemory );
    };

    // A node and its state bytes in one piece: the bytes follow the node.
    struct CompressedState
    {
        CompressedState* pNext;  // the next older state
        uint8_t* pData;
        uint16_t id;
    };
    static_assert( sizeof( CompressedState ) == 24u && offsetof( CompressedState, id ) == 16u );

    struct CompressedStateClientIds
    {
        uint16_t acknowledgedId;
        uint16_t lastSentId;
    };
    static_assert( sizeof( CompressedStateClientIds ) == 4u );

    // The state history of one entity with a send transport buffer.
    struct CompressedStateSender
    {
        static constexpr uint32_t MaxStateCount = 33u;          // the newest and 32 older
        static constexpr uint32_t KeptWhenHeapIsFull = 17u;     // states an exhausted heap leaves the sender
        static constexpr uint16_t NoState = 0u;
        static constexpr uint16_t LastId = 0xfffeu;             // the next id 0xffff means the ids are used up

        CompressedStateAllocator* pStateAllocator;  // not owned
        CompressedState* pNewest;
        CompressedStateClientIds* pClientIds;
        uint64_t clientCount;
        uint32_t stateSize;  // bytes of every state: the image's bits in bytes, rounded up to a multiple of 4
        uint16_t nextId;
        uint8_t oddSendCycle;
        // The states listed: a push walks the list to trim it only when it has grown past its limit.
        uint32_t stateCount;
        // Per client the listed state of its acknowledged id, found when the acknowledgement came (none when it was
        // not listed, and again none once it is freed): the base of the client's next delta without a walk over
        // every newer state, whose nodes lie anywhere in the block.
        const CompressedState* pAcknowledgedStates[ MaxPlayerCount ];

        // A history for an image of totalBitCount bits; null when memory runs out.
        static CompressedStateSender* create( MemoryAllocator* pAllocator, CompressedStateAllocator* pStateAllocator,
                                              uint32_t totalBitCount );
        // Frees every state, the client ids and the sender.
        static void destroy( MemoryAllocator* pAllocator, CompressedStateSender* pSender );

        // Stores a new newest state of byteCount bytes (cut to the state size, zero-padded); false when the heap has
        // no room even after this sender's older states were shed.
        bool pushState( const void* pBytes, uint64_t byteCount );
        // Client k has state id: anything outside (acknowledged id, last sent id] is ignored, as is a slot beyond
        // the table. States that no client needs any more are freed.
        void acknowledge( uint32_t client, uint16_t id );
        // Every stored state goes back to the heap.
        void freeAllStates();
        void resetClient( uint32_t client );

        const CompressedState* findState( uint16_t id ) const;
        // The state of the client's acknowledged id; none when the client has none or it is no longer listed.
        const CompressedState* findAcknowledgedState( uint32_t client ) const;
        uint16_t getNewestId() const { return pNewest != nullptr ? pNewest->id : NoState; }
        uint32_t getStateCount() const;

    private:
        // Frees every state after the first keepCount ones.
        void freeStatesAfter( uint32_t keepCount );
        // Frees the listed states for which drop( id ) holds; pKept (may be none) gets the kept state of keptId.
        template< typename Predicate >
        void freeStatesWhere( Predicate drop, uint16_t keptId, const CompressedState** ppKept );
    };

    // The client's copy of one entity's states: the newest first, rebuilt from full states and deltas.
    struct CompressedStateReceiver
    {
        static constexpr uint16_t NoState = 0u;
        // The sender keeps its 33 newest states and bases deltas only on them; the receiver's ids only grow within a
        // cycle, so its 33 newest hold every base the sender can still name.
        static constexpr uint32_t MaxStateCount = CompressedStateSender::MaxStateCount;

        CompressedStateAllocator* pStateAllocator;  // not owned
        CompressedState* pNewest;
        uint32_t stateSize;  // rounded up to a multiple of 4, as the sender's
        uint8_t oddSendCycle;  // the cycle of the newest state

        // Null when memory runs out.
        static CompressedStateReceiver* create( MemoryAllocator* pAllocator,
                                                CompressedStateAllocator* pStateAllocator, uint32_t totalBitCount );
        static void destroy( MemoryAllocator* pAllocator, CompressedStateReceiver* pReceiver );

        void freeAllStates();
        void freeStatesOlderThan( uint16_t id );
        // A node with room for the state size, not yet listed; null when the heap is full.
        CompressedState* allocateState();
        void freeState( CompressedState* pState );
        // Lists the state as the newest and takes its cycle; states beyond the 33 newest are freed.
        void pushState( CompressedState* pState, uint8_t isOddSendCycle );
        const CompressedState* findState( uint16_t id ) const;
        uint16_t getNewestId() const { return pNewest != nullptr ? pNewest->id : NoState; }
        uint32_t getStateCount() const;
    };
}  // namespace quor
