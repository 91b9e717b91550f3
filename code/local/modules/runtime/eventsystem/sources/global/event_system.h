#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/pool_handle.h"

#include <cstddef>
#include <cstdint>

// The event system of an island: gameplay code posts typed events, the island tick delivers them to the handlers
// that listen to their type. Every capacity is fixed when the types are registered, so posting and dispatching never
// allocate; records stay readable until the next dispatch begins. Single-threaded (the server thread).

namespace quor
{
    class EventSystem;
    struct LootDropItemStacksEventData;
    struct TriggerBeamEventData;
    struct UiHitEventData;

    constexpr uint64_t EventSystemMemorySize = 0x100000u;
    constexpr uint64_t EventSystemPendingCapacity = 1024u;
    constexpr uint64_t EventSystemBoxCapacity = 64u;
    constexpr uint32_t EventSystemDispatchPassLimit = 10u;
    constexpr uint64_t EventBoxMaximumEventCapacity = PoolHandleMaximumSlotCount;
    // The type lists collected from a handler when it is bound and when it is unbound.
    constexpr uint64_t EventHandlerBindTypeCapacity = 128u;
    constexpr uint64_t EventHandlerUnbindTypeCapacity = 32u;

    // The source name of an event whose poster gives none.
    extern const char* const UnknownEventSourceName;

    // A queued event; the payload follows it in the same record.
    struct EventHeader
    {
        const char* pSourceName;  // static text naming the poster; stored, never interpreted
        uint32_t type;            // signature CRC of the payload's data type
        PoolHandle handle;        // the record's slot in its box
        uint64_t referenceCount;  // 1 from posting until delivery, 0 afterwards
        void* pData;              // the payload inside the same record
        uint64_t dataSize;
    };
    static_assert( sizeof( EventHeader ) == 40u && offsetof( EventHeader, type ) == 8u &&
                   offsetof( EventHeader, handle ) == 12u && offsetof( EventHeader, referenceCount ) == 16u &&
                   offsetof( EventHeader, pData ) == 24u && offsetof( EventHeader, dataSize ) == 32u );

    // One record of a box: the header, then the payload at its natural alignment (16-byte aligned payloads start at
    // 48).
    template< typename T >
    struct EventRecord
    {
        EventHeader header;
        T data;
    };
    // Where the payload starts in its record (payload types with bases are no standard layout, so no offsetof).
    template< typename T >
    constexpr uint64_t EventPayloadOffset = ( sizeof( EventHeader ) + alignof( T ) - 1u ) / alignof( T ) * alignof( T );

    // A slot of a box's pool: the record's current handle and its neighbours in the free or the used list.
    struct EventSlotLink
    {
        PoolHandle handle;
        uint16_t next;  // PoolHandleNone for none
        uint16_t previous;
    };
    static_assert( sizeof( EventSlotLink ) == 6u );

    // The event types a handler names, on the caller's stack. Appending past the capacity stores nothing but still
    // counts, so that the caller sees the list was cut short (count > capacity).
    struct EventTypeList
    {
        uint32_t* pEntries;
        uint64_t count;
        uint64_t capacity;

        void append( uint32_t type )
        {
            if( count < capacity )
            {
                pEntries[ count ] = type;
            }
            ++count;
        }
        bool isComplete() const { return count <= capacity; }
        uint64_t getStoredCount() const { return count < capacity ? count : capacity; }
    };

    // The consumer side: names the event types it wants and receives every delivered event of them.
    class EventHandler
    {
      public:
        explicit EventHandler( const char* pHandlerName ) : pName( pHandlerName ) {}
        virtual ~EventHandler() = default;
        EventHandler( const EventHandler& ) = delete;
        EventHandler& operator=( const EventHandler& ) = delete;

        // Once per delivered event of a listed type. The payload must not be kept past the next dispatch.
        virtual void handle( const EventHeader* pEvent ) = 0;
        // Appends the handler's types in its fixed order.
        virtual void appendHandledEventTypes( EventTypeList* pList ) const = 0;

        EventSystem* pEventSystem = nullptr;  // null while unbound
        const char* pName;
    };

    // The pool and the listeners of one event data type. The record layout comes from the concrete box of each type
    // (TypedEventBox< T >); the list handling is shared here.
    class EventBox
    {
      public:
        virtual ~EventBox() = default;
        // Allocates the listener array and the pool. False when the pool could not be built: the box then refuses
        // every post; without a listener array it accepts no handler.
        virtual bool create( MemoryAllocator* pAllocator, uint16_t eventCapacity, uint64_t listenerCapacity ) = 0;
        // Frees every record that was delivered (reference count 0).
        virtual void releaseUnusedEvents() = 0;
        // Frees the pool and the listener array and unbinds the listed handlers.
        virtual void destroy( MemoryAllocator* pAllocator ) = 0;
        virtual uint16_t getCapacity() const = 0;

        // Takes a free record for a post and queues nothing: null when the box is blocked or full.
        EventHeader* takeRecord( const char* pSourceName );
        // Whether count records could be taken now (none while the box is blocked).
        bool hasFreeRecords( uint32_t count ) const;
        EventHeader* getRecord( uint16_t slot ) const
        {
            return reinterpret_cast< EventHeader* >( static_cast< uint8_t* >( pStorage ) + slot * recordSize );
        }
        bool isListenerListFull() const { return listenerCount >= listenerCapacity; }

        uint32_t type = 0u;
        EventHandler** ppListeners = nullptr;  // entries may be null while a dispatch runs
        uint64_t listenerCount = 0u;
        uint64_t listenerCapacity = 0u;
        EventSlotLink* pLinks = nullptr;
        void* pStorage = nullptr;
        uint16_t capacity = 0u;
        uint16_t freeHead = PoolHandleNone;
        uint16_t usedHead = PoolHandleNone;
        uint16_t usedTail = PoolHandleNone;
        // While set every post of this type fails; set and cleared by the box's owner.
        bool blocked = false;

      protected:
        bool createBox( MemoryAllocator* pAllocator, uint32_t dataType, uint16_t eventCapacity,
                        uint64_t listenerCapacity, uint64_t size, uint64_t payloadOffset, uint64_t payloadSize );
        bool createPool( MemoryAllocator* pAllocator, uint16_t eventCapacity );
        void destroyPool( MemoryAllocator* pAllocator );
        void resetFreeList();
        void releaseDeliveredRecords();
        void destroyBox( MemoryAllocator* pAllocator );

        uint64_t recordSize = 0u;
        uint64_t recordPayloadOffset = 0u;
        uint64_t recordPayloadSize = 0u;
    };

    // The box of one event data type T (T::SignatureCrc names the type).
    template< typename T >
    class TypedEventBox final : public EventBox
    {
      public:
        using EventDataType = T;

        bool create( MemoryAllocator* pAllocator, uint16_t eventCapacity, uint64_t listenerCapacity ) override
        {
            return createBox( pAllocator, T::SignatureCrc, eventCapacity, listenerCapacity, sizeof( EventRecord< T > ),
                              EventPayloadOffset< T >, sizeof( T ) );
        }
        void releaseUnusedEvents() override { releaseDeliveredRecords(); }
        void destroy( MemoryAllocator* pAllocator ) override { destroyBox( pAllocator ); }
        uint16_t getCapacity() const override { return capacity; }
    };

    // {array of pointers, count, capacity}
    template< typename T >
    struct EventPointerList
    {
        T** ppEntries = nullptr;
        uint64_t count = 0u;
        uint64_t capacity = 0u;

        bool isFull() const { return count >= capacity; }
    };

    class EventSystem
    {
      public:
        // Builds the allocator over the owner's block (EventSystemMemorySize bytes, alignment 16) and the pending,
        // dispatch and box lists. False when the block is missing or too small for them.
        bool create( MemoryRange block );
        // Traces every box still registered, destroys them and the lists, reports what the allocator still holds
        // and answers the block for the owner to return.
        MemoryRange destroy();

        // A type registered twice keeps its first box and capacities. False when no box could be added or its pool
        // could not be built (such a box stays registered and refuses every post).
        template< typename T >
        bool registerEventType( uint16_t eventCapacity, uint64_t listenerCapacity )
        {
            if( findEventType( T::SignatureCrc ) != nullptr )
            {
                return true;
            }
            TypedEventBox< T >* pBox =
                newObject< TypedEventBox< T > >( &allocator, "new:EventBox< typename T::EventDataType >" );
            return addBox( pBox, eventCapacity, listenerCapacity );
        }
        template< typename T >
        void unregisterEventType()
        {
            unregisterEventType( T::SignatureCrc );
        }
        void unregisterEventType( uint32_t type );

        // The first box of the type in registration order, or null.
        EventBox* findEventType( uint32_t type ) const;

        // Takes a record of the type and queues it. False (and nothing written) when the pending list is full, the
        // type is not registered, its box is blocked or full, checked in that order. The caller fills the payload
        // through the header's data pointer before the next dispatch.
        bool postEvent( EventHeader** ppHeader, uint32_t type, const char* pSourceName );
        template< typename T >
        bool postEvent( EventHeader** ppHeader, const char* pSourceName )
        {
            return postEvent( ppHeader, T::SignatureCrc, pSourceName );
        }
        // Whether a post of the type would be taken now (the checks of postEvent, nothing taken).
        bool hasRoomFor( uint32_t type ) const { return hasRoomFor( type, 1u ); }
        template< typename T >
        bool hasRoomFor() const
        {
            return hasRoomFor( T::SignatureCrc );
        }
        // Whether count posts of the type would all be taken now: a poster that must not stop half-way asks first.
        bool hasRoomFor( uint32_t type, uint32_t count ) const;
        template< typename T >
        bool hasRoomFor( uint32_t count ) const
        {
            return hasRoomFor( T::SignatureCrc, count );
        }
        // Whether the pending list takes count more posts, of whatever types.
        bool hasPendingRoom( uint64_t count ) const { return pending.capacity - pending.count >= count; }
        // Posts a copy of the payload.
        template< typename T >
        bool postEventData( const T& data, const char* pSourceName )
        {
            EventHeader* pHeader = nullptr;
            if( !postEvent< T >( &pHeader, pSourceName ) )
            {
                return false;
            }
            *static_cast< T* >( pHeader->pData ) = data;
            return true;
        }

        // The named posts of the types that have one (the others go through postEvent< T > at their posters).
        bool postCreditsChangedEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postDayTimeEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postDestroyEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postEquipmentEquippedEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postEquipmentUnequippedEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postGameplayEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postLootDropItemStackEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postLootDropItemStacksEvent( EventHeader** ppHeader, const char* pSourceName );
        // A stacks event with a copy of the prepared payload.
        bool postLootDropItemStacksEventData( const LootDropItemStacksEventData& data, const char* pSourceName );
        bool postLootDropTableEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postMarkAsDirtyForSaveEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postMiningEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postPickupLootEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postPlaceEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postQuestFinalizedEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postShowGameplayMessageEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postSpawnEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postStartCraftingItemEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postTradeItemEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postTravelEvent( EventHeader** ppHeader, const char* pSourceName );
        // Two types the island does not register (their posts answer false there): the beam and the hit display.
        // create* reserves and queues the event for the caller to fill; post* reserves and copies the payload.
        bool createTriggerBeamEvent( EventHeader** ppHeader, const char* pSourceName );
        bool createUiHitEvent( EventHeader** ppHeader, const char* pSourceName );
        bool postTriggerBeamEvent( const TriggerBeamEventData& data, const char* pSourceName );
        bool postUiHitEvent( const UiHitEventData& data, const char* pSourceName );

        // Binds the handler to the boxes of its types, in its order; stops at the first type without a box and skips
        // a type whose listener list is full. Binding twice delivers each event twice.
        void addHandler( EventHandler* pHandler );
        // Unbinds the handler from every type it lists. During a dispatch its entries become null and leave the
        // lists when the dispatch reaches them.
        void removeListener( EventHandler* pHandler );

        // Frees the records delivered by the previous dispatch, then delivers the pending events in up to ten passes
        // (events posted by handlers go into the next pass). Answers the number of handler calls.
        uint64_t dispatchEvents();

        // Forgets the pending events; their records stay in use until their box is destroyed.
        void clearPendingEvents() { pending.count = 0u; }

        MemoryRange memoryBlock = {};
        LockedTlsfAllocator allocator;
        EventPointerList< EventHeader > pending;
        EventPointerList< EventHeader > dispatch;
        EventPointerList< EventBox > boxes;
        const char* pName = "Server";
        bool dispatching = false;

      private:
        bool addBox( EventBox* pBox, uint16_t eventCapacity, uint64_t listenerCapacity );
        void dropQueuedEvents( uint32_t type );
        void removeFromEveryBox( EventHandler* pHandler );
        void removeFromBox( EventBox* pBox, EventHandler* pHandler );
        uint64_t deliver( EventBox* pBox, uint64_t dispatchIndex );
    };
}  // namespace quor
