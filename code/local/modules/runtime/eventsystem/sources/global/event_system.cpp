/*
 * Keeps one EventBox per event type, each owning a fixed pool of event records chained into a free
 * list and a used list, plus an array of listening handlers. EventSystem builds its allocator on a
 * memory block and holds the boxes, a pending queue and a dispatch queue of record pointers.
 * postEvent takes a record from the type's box and appends it to pending. dispatchEvents moves
 * pending into dispatch and calls each listener of the box for each event, repeating while
 * handlers post more, up to a pass limit. While a dispatch runs, removed handlers and dropped
 * events are nulled rather than erased, so the running index walks stay valid.
 */
#include "eventsystem/sources/global/event_system.h"

#include "base/sources/global/trace.h"

namespace quor
{
    // takeRecord stores this name when it gets a null source name, so a taken record never has a
    // null pSourceName.
    const char* const UnknownEventSourceName = "EVENT_OF_UNKNOWN_SOURCE";

    namespace
    {
        // Allocates 16-byte aligned room for capacity pointers and starts with count 0. On failure
        // capacity becomes 0, so the list holds nothing, and false is returned.
        template< typename T >
        bool allocateList( EventPointerList< T >* pList, MemoryAllocator* pAllocator, uint64_t capacity )
        {
            pList->ppEntries = static_cast< T** >( pAllocator->allocate( capacity * sizeof( T* ), 16u, 0u, nullptr ) );
            pList->count = 0u;
            pList->capacity = pList->ppEntries != nullptr ? capacity : 0u;
            return pList->ppEntries != nullptr;
        }

        // Frees the entries and resets the list to its default value, so a second call finds
        // ppEntries null and frees nothing.
        template< typename T >
        void freeList( EventPointerList< T >* pList, MemoryAllocator* pAllocator )
        {
            if( pList->ppEntries != nullptr )
            {
                pAllocator->free( pList->ppEntries, 0u );
            }
            *pList = EventPointerList< T >{};
        }

        // Removes entry index and moves the later ones down, keeping their order.
        template< typename T >
        void eraseEntry( T** ppEntries, uint64_t* pCount, uint64_t index )
        {
            // Example: with count 4 and index 1, entries 2 and 3 move to 1 and 2 and count becomes
            // 3. The cost is linear in the entries after index.
            for( uint64_t next = index + 1u; next < *pCount; ++next )
            {
                ppEntries[ next - 1u ] = ppEntries[ next ];
            }
            --*pCount;
        }
    }  // namespace

    // ------------------------------------------------------------------------------------------------------------
    // EventBox

    bool EventBox::createBox( MemoryAllocator* pAllocator, uint32_t dataType, uint16_t eventCapacity,
                              uint64_t newListenerCapacity, uint64_t size, uint64_t payloadOffset,
                              uint64_t payloadSize )
    {
        // The record layout is set first because createPool sizes storage from recordSize. If the
        // listener array is not asked for or cannot be allocated, listenerCapacity is left as it
        // was and the box is still created; only the pool's result is returned.
        type = dataType;
        blocked = false;
        listenerCount = 0u;
        recordSize = size;
        recordPayloadOffset = payloadOffset;
        recordPayloadSize = payloadSize;
        if( newListenerCapacity > 0u )
        {
            ppListeners = static_cast< EventHandler** >(
                pAllocator->allocate( newListenerCapacity * sizeof( EventHandler* ), 16u, 0u, nullptr ) );
            if( ppListeners != nullptr )
            {
                listenerCapacity = newListenerCapacity;
            }
        }
        return createPool( pAllocator, eventCapacity );
    }

    bool EventBox::createPool( MemoryAllocator* pAllocator, uint16_t eventCapacity )
    {
        // A slot index has 10 bits; a larger pool could not be told apart by its handles.
        if( eventCapacity == 0u || eventCapacity > EventBoxMaximumEventCapacity )
        {
            return false;
        }
        // Allocates one link per slot and eventCapacity * recordSize bytes of storage, both
        // 16-byte aligned. On either failure nothing stays allocated and capacity is untouched.
        // Example: 4 slots of 64-byte records take 256 bytes.
        pLinks = static_cast< EventSlotLink* >(
            pAllocator->allocate( eventCapacity * sizeof( EventSlotLink ), 16u, 0u, nullptr ) );
        if( pLinks == nullptr )
        {
            return false;
        }
        pStorage = pAllocator->allocate( eventCapacity * recordSize, 16u, 0u, nullptr );
        if( pStorage == nullptr )
        {
            pAllocator->free( pLinks, 0u );
            pLinks = nullptr;
            return false;
        }
        capacity = eventCapacity;
        for( uint16_t slot = 0u; slot < capacity; ++slot )
        {
            // Each slot starts with its unused handle; takeRecord advances it on every use.
            pLinks[ slot ].handle = makeUnusedPoolHandle( slot );
        }
        resetFreeList();
        return true;
    }

    // Chains every slot into the free list in index order and empties the used list. Example:
    // capacity 3 gives next 1, 2, none and previous none, 0, 1, with freeHead 0. Handles are left
    // as they are.
    void EventBox::resetFreeList()
    {
        for( uint16_t slot = 0u; slot < capacity; ++slot )
        {
            pLinks[ slot ].next = slot + 1u < capacity ? uint16_t( slot + 1u ) : PoolHandleNone;
            pLinks[ slot ].previous = slot > 0u ? uint16_t( slot - 1u ) : PoolHandleNone;
        }
        freeHead = capacity > 0u ? 0u : PoolHandleNone;
        usedHead = PoolHandleNone;
        usedTail = PoolHandleNone;
    }

    // After freeing, capacity and all heads are cleared, so a later takeRecord finds no free slot
    // and a second call frees nothing.
    void EventBox::destroyPool( MemoryAllocator* pAllocator )
    {
        if( pLinks != nullptr )
        {
            resetFreeList();
            pAllocator->free( pLinks, 0u );
            pLinks = nullptr;
            capacity = 0u;
            freeHead = PoolHandleNone;
            usedHead = PoolHandleNone;
            usedTail = PoolHandleNone;
        }
        if( pStorage != nullptr )
        {
            pAllocator->free( pStorage, 0u );
            pStorage = nullptr;
        }
    }

    // The pool is destroyed first. Each remaining listener then loses its pEventSystem pointer,
    // and null entries left by removal during dispatch are skipped.
    void EventBox::destroyBox( MemoryAllocator* pAllocator )
    {
        destroyPool( pAllocator );
        for( uint64_t index = 0u; index < listenerCount; ++index )
        {
            if( ppListeners[ index ] != nullptr )
            {
                ppListeners[ index ]->pEventSystem = nullptr;
            }
        }
        listenerCount = 0u;
        if( ppListeners != nullptr )
        {
            pAllocator->free( ppListeners, 0u );
        }
        ppListeners = nullptr;
        listenerCapacity = 0u;
    }

    // Walks the free list only as far as count. A blocked box reports no room even for count 0;
    // otherwise count 0 is always true. Example: two free slots and count 3 give found 2, so the
    // result is false.
    bool EventBox::hasFreeRecords( uint32_t count ) const
    {
        uint32_t found = 0u;
        for( uint16_t slot = freeHead; !blocked && found < count && slot != PoolHandleNone; slot = pLinks[ slot ].next )
        {
            ++found;
        }
        return !blocked && found >= count;
    }

    EventHeader* EventBox::takeRecord( const char* pSourceName )
    {
        // Fails on a blocked box or an empty free list. Otherwise the free head moves to the front
        // of the used list, and usedTail is set only when that list was empty, so it keeps the
        // oldest record.
        if( blocked || freeHead == PoolHandleNone )
        {
            return nullptr;
        }
        const uint16_t slot = freeHead;
        EventSlotLink& link = pLinks[ slot ];
        freeHead = link.next;
        if( freeHead != PoolHandleNone )
        {
            pLinks[ freeHead ].previous = PoolHandleNone;
        }
        // The newest record heads the used list.
        if( usedTail == PoolHandleNone )
        {
            usedTail = slot;
        }
        if( usedHead != PoolHandleNone )
        {
            pLinks[ usedHead ].previous = slot;
        }
        link.next = usedHead;
        link.previous = PoolHandleNone;
        usedHead = slot;
        link.handle = advancePoolHandle( link.handle );

        // The payload lies recordPayloadOffset bytes past the header inside the same record.
        // referenceCount starts at 1, and deliver drops it once all listeners are called.
        EventHeader* pHeader = getRecord( slot );
        pHeader->type = type;
        pHeader->pSourceName = pSourceName != nullptr ? pSourceName : UnknownEventSourceName;
        pHeader->handle = link.handle;
        pHeader->pData = reinterpret_cast< uint8_t* >( pHeader ) + recordPayloadOffset;
        pHeader->dataSize = recordPayloadSize;
        pHeader->referenceCount = 1u;
        return pHeader;
    }

    void EventBox::releaseDeliveredRecords()
    {
        // Each slot's successor is saved before any relinking, because moving the slot to the free
        // list rewrites its next. Records with reference count 0 are unlinked, with usedHead or
        // usedTail fixed when they sat at an end, and pushed on the free list's front; records
        // still referenced stay in the used list.
        uint16_t slot = usedHead;
        while( slot != PoolHandleNone )
        {
            EventSlotLink& link = pLinks[ slot ];
            const uint16_t following = link.next;
            if( getRecord( slot )->referenceCount == 0u )
            {
                // A stale handle of this record no longer matches.
                link.handle = advancePoolHandle( link.handle );
                if( link.previous != PoolHandleNone )
                {
                    pLinks[ link.previous ].next = link.next;
                }
                else
                {
                    usedHead = link.next;
                }
                if( link.next != PoolHandleNone )
                {
                    pLinks[ link.next ].previous = link.previous;
                }
                else
                {
                    usedTail = link.previous;
                }
                link.next = freeHead;
                link.previous = PoolHandleNone;
                if( freeHead != PoolHandleNone )
                {
                    pLinks[ freeHead ].previous = slot;
                }
                freeHead = slot;
            }
            slot = following;
        }
    }

    // ------------------------------------------------------------------------------------------------------------
    // EventSystem

    bool EventSystem::create( MemoryRange block )
    {
        // The pending, dispatch and box lists are taken from this allocator, and boxes are deleted
        // through it.
        if( !createNamedMemoryAllocator( &allocator, block, 0u, "EventSystemAllocator" ) )
        {
            return false;
        }
        memoryBlock = block;
        dispatching = false;
        // pending and dispatch get the same capacity, so one pass can move every pending pointer
        // into dispatch. On any failure destroy frees what was made so far.
        if( !allocateList( &pending, &allocator, EventSystemPendingCapacity ) ||
            !allocateList( &dispatch, &allocator, EventSystemPendingCapacity ) ||
            !allocateList( &boxes, &allocator, EventSystemBoxCapacity ) )
        {
            destroy();
            return false;
        }
        return true;
    }

    MemoryRange EventSystem::destroy()
    {
        // Any box still registered is reported, destroyed and deleted. The lists are freed before
        // the leak report, so the report sees only what else remains. The block goes back to the
        // caller and is forgotten here.
        for( uint64_t index = 0u; index < boxes.count; ++index )
        {
            EventBox* pBox = boxes.ppEntries[ index ];
            traceError( "[eventsystem] Please unregister event type '0x%08x' before destroying the event system.\n",
                        pBox->type );
            pBox->destroy( &allocator );
            MemoryAllocator::deleteObject( &allocator, pBox );
        }
        boxes.count = 0u;
        freeList( &boxes, &allocator );
        freeList( &pending, &allocator );
        freeList( &dispatch, &allocator );
        reportAllocatorLeaks( &allocator );
        const MemoryRange block = memoryBlock;
        memoryBlock = MemoryRange{};
        return block;
    }

    bool EventSystem::addBox( EventBox* pBox, uint16_t eventCapacity, uint64_t listenerCapacity )
    {
        // Takes ownership of pBox: when the box list is full it is deleted at once and false is
        // returned.
        if( pBox == nullptr )
        {
            return false;
        }
        if( boxes.isFull() )
        {
            MemoryAllocator::deleteObject( &allocator, pBox );
            return false;
        }
        const bool created = pBox->create( &allocator, eventCapacity, listenerCapacity );
        // A box without a pool stays registered: it refuses posts instead of leaving the type unknown.
        boxes.ppEntries[ boxes.count++ ] = pBox;
        return created;
    }

    void EventSystem::unregisterEventType( uint32_t type )
    {
        // Only the first box of the type is removed. The last box takes its index, so box order is
        // not kept.
        for( uint64_t index = 0u; index < boxes.count; ++index )
        {
            EventBox* pBox = boxes.ppEntries[ index ];
            if( pBox->type != type )
            {
                continue;
            }
            // Queued events of the type live in the box's storage, which is about to be freed.
            dropQueuedEvents( type );
            pBox->destroy( &allocator );
            MemoryAllocator::deleteObject( &allocator, pBox );
            boxes.ppEntries[ index ] = boxes.ppEntries[ boxes.count - 1u ];
            --boxes.count;
            return;
        }
    }

    void EventSystem::dropQueuedEvents( uint32_t type )
    {
        // Compacts pending in order. Example: [A, B, A] for type A becomes [B] with count 1.
        uint64_t kept = 0u;
        for( uint64_t index = 0u; index < pending.count; ++index )
        {
            if( pending.ppEntries[ index ]->type != type )
            {
                pending.ppEntries[ kept++ ] = pending.ppEntries[ index ];
            }
        }
        pending.count = kept;
        // The running pass skips a null entry and stops delivering the one whose type goes away under it.
        for( uint64_t index = 0u; index < dispatch.count; ++index )
        {
            if( dispatch.ppEntries[ index ] != nullptr && dispatch.ppEntries[ index ]->type == type )
            {
                dispatch.ppEntries[ index ] = nullptr;
            }
        }
    }

    EventBox* EventSystem::findEventType( uint32_t type ) const
    {
        // A linear search in which the first box of the type wins; null means the type is not
        // registered.
        for( uint64_t index = 0u; index < boxes.count; ++index )
        {
            if( boxes.ppEntries[ index ]->type == type )
            {
                return boxes.ppEntries[ index ];
            }
        }
        return nullptr;
    }

    bool EventSystem::postEvent( EventHeader** ppHeader, uint32_t type, const char* pSourceName )
    {
        // The pending queue is checked before a record is taken, so a record is never taken
        // without a queue slot. On any failure false is returned and *ppHeader is not written.
        if( pending.isFull() )
        {
            return false;
        }
        EventBox* pBox = findEventType( type );
        if( pBox == nullptr )
        {
            return false;
        }
        EventHeader* pHeader = pBox->takeRecord( pSourceName );
        if( pHeader == nullptr )
        {
            return false;
        }
        pending.ppEntries[ pending.count++ ] = pHeader;
        *ppHeader = pHeader;
        return true;
    }

    bool EventSystem::hasRoomFor( uint32_t type, uint32_t count ) const
    {
        // Both the pending queue and the type's free records must fit count; an unregistered or
        // blocked type has no room.
        if( !hasPendingRoom( count ) )
        {
            return false;
        }
        const EventBox* pBox = findEventType( type );
        return pBox != nullptr && pBox->hasFreeRecords( count );
    }

    void EventSystem::addHandler( EventHandler* pHandler )
    {
        // pEventSystem is set even if nothing gets bound. Types are bound in list order: an
        // unregistered type stops binding the rest, while a full listener array skips only that
        // type. A type listed twice adds the handler twice.
        pHandler->pEventSystem = this;
        uint32_t types[ EventHandlerBindTypeCapacity ];
        EventTypeList list{ types, 0u, EventHandlerBindTypeCapacity };
        pHandler->appendHandledEventTypes( &list );
        const uint64_t count = list.getStoredCount();
        for( uint64_t index = 0u; index < count; ++index )
        {
            EventBox* pBox = findEventType( types[ index ] );
            if( pBox == nullptr )
            {
                return;
            }
            if( pBox->isListenerListFull() )
            {
                continue;
            }
            pBox->ppListeners[ pBox->listenerCount++ ] = pHandler;
        }
    }

    void EventSystem::removeListener( EventHandler* pHandler )
    {
        uint32_t types[ EventHandlerUnbindTypeCapacity ];
        EventTypeList list{ types, 0u, EventHandlerUnbindTypeCapacity };
        pHandler->appendHandledEventTypes( &list );
        // The back pointer is cleared before removal. With a complete list, each listed type
        // removes one entry of the handler from its box, so a type listed twice removes two;
        // unknown types are skipped.
        pHandler->pEventSystem = nullptr;
        if( !list.isComplete() )
        {
            // The types past the list's end would stay bound to a handler that is about to go away.
            removeFromEveryBox( pHandler );
            return;
        }
        for( uint64_t index = 0u; index < list.count; ++index )
        {
            EventBox* pBox = findEventType( types[ index ] );
            if( pBox != nullptr )
            {
                removeFromBox( pBox, pHandler );
            }
        }
    }

    void EventSystem::removeFromEveryBox( EventHandler* pHandler )
    {
        for( uint64_t boxIndex = 0u; boxIndex < boxes.count; ++boxIndex )
        {
            EventBox* pBox = boxes.ppEntries[ boxIndex ];
            // Every entry of the handler: the list it named may have held a type several times.
            uint64_t index = 0u;
            // index advances past other handlers and nulled entries; after an erase the next entry
            // has moved into index, so index stays put.
            while( index < pBox->listenerCount )
            {
                if( pBox->ppListeners[ index ] != pHandler )
                {
                    ++index;
                }
                else if( dispatching )
                {
                    // During dispatch the entry is nulled and stepped over, so a running deliver
                    // keeps its positions; deliver erases these nulls later.
                    pBox->ppListeners[ index++ ] = nullptr;
                }
                else
                {
                    eraseEntry( pBox->ppListeners, &pBox->listenerCount, index );
                }
            }
        }
    }

    void EventSystem::removeFromBox( EventBox* pBox, EventHandler* pHandler )
    {
        // Removes only the first entry of the handler, nulling it during dispatch and erasing it
        // otherwise.
        for( uint64_t index = 0u; index < pBox->listenerCount; ++index )
        {
            if( pBox->ppListeners[ index ] != pHandler )
            {
                continue;
            }
            if( dispatching )
            {
                pBox->ppListeners[ index ] = nullptr;
            }
            else
            {
                eraseEntry( pBox->ppListeners, &pBox->listenerCount, index );
            }
            return;
        }
    }

    uint64_t EventSystem::deliver( EventBox* pBox, uint64_t dispatchIndex )
    {
        // Calls each listener of the box with the event at dispatchIndex and returns the number of
        // calls. Null entries left by removals are erased here without advancing index.
        EventHeader* pEvent = dispatch.ppEntries[ dispatchIndex ];
        uint64_t calls = 0u;
        uint64_t index = 0u;
        // The count is read anew on every step: handlers appended during the walk are called in it.
        while( index < pBox->listenerCount )
        {
            EventHandler* pListener = pBox->ppListeners[ index ];
            if( pListener == nullptr )
            {
                eraseEntry( pBox->ppListeners, &pBox->listenerCount, index );
                continue;
            }
            pListener->handle( pEvent );
            ++calls;
            if( dispatch.ppEntries[ dispatchIndex ] == nullptr )
            {
                // A handler unregistered the type: the box and the record are gone.
                return calls;
            }
            ++index;
        }
        // Reached only when every listener ran. The count drops toward 0, at which point
        // releaseDeliveredRecords moves the record back to the free list.
        --pEvent->referenceCount;
        return calls;
    }

    uint64_t EventSystem::dispatchEvents()
    {
        // Records are released before the flag is set and before new deliveries begin.
        for( uint64_t index = 0u; index < boxes.count; ++index )
        {
            boxes.ppEntries[ index ]->releaseUnusedEvents();
        }
        // Makes handler removal null entries instead of erasing them, so the index walks in
        // deliver and removeFromEveryBox stay valid.
        dispatching = true;
        uint64_t calls = 0u;
        uint32_t passes = 0u;
        do
        {
            dispatch.count = 0u;
            // pending is emptied into dispatch before delivery, so events that handlers post
            // during this pass collect in pending for the next one.
            for( uint64_t index = 0u; index < pending.count && !dispatch.isFull(); ++index )
            {
                dispatch.ppEntries[ dispatch.count++ ] = pending.ppEntries[ index ];
            }
            pending.count = 0u;
            for( uint64_t index = 0u; index < dispatch.count; ++index )
            {
                EventHeader* pEvent = dispatch.ppEntries[ index ];
                // Entries nulled by dropQueuedEvents are skipped, and so is an event whose type
                // has no box.
                if( pEvent == nullptr )
                {
                    continue;
                }
                EventBox* pBox = findEventType( pEvent->type );
                if( pBox != nullptr )
                {
                    calls += deliver( pBox, index );
                }
            }
            dispatch.count = 0u;
            ++passes;
        } while( pending.count != 0u && passes < EventSystemDispatchPassLimit );
        dispatching = false;
        // Returns the handler calls summed over all passes.
        return calls;
    }
}  // namespace quor
