#pragma once

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct MetricsEventBase;

    // The event types a listener handles.
    struct MetricsEventTypeList
    {
        static constexpr uint32_t Capacity = 128u;

        uint32_t types[ Capacity ];
        uint32_t count;

        void append( uint32_t type )
        {
            if( count < Capacity )
            {
                types[ count++ ] = type;
            }
        }
    };

    // A consumer of metrics events on an island.
    class MetricsListener
    {
    public:
        virtual ~MetricsListener() = default;
        virtual void destroy() = 0;
        virtual void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) = 0;
        virtual void appendHandledEventTypes( MetricsEventTypeList* pList ) = 0;
    };

    struct MetricsBackendRegistryEntry
    {
        static constexpr uint32_t MaximumListenerCount = 4u;

        uint32_t eventType;
        MetricsListener* listeners[ MaximumListenerCount ];
        uint64_t listenerCount;
        MetricsBackendRegistryEntry* pNextOfType;  // the next entry registered for the same type
    };

    // Which listeners get which event types on one island. Built before the island's first tick and torn down after
    // its last, on the server thread, without a lock. Dispatch finds an event type's entries through a hash table.
    struct MetricsBackendRegistry
    {
        MetricsBackendRegistryEntry* pEntries;  // the pool, in registration order
        MetricsBackendRegistryEntry** ppSlots;  // hash table of the first entry of each type
        uint32_t capacity;
        uint32_t slotCount;  // a power of two, at least twice the capacity
        uint32_t count;

        // One allocation "MetricsBackendRegistry"; false when it fails.
        bool create( MemoryAllocator* pAllocator, uint32_t entryCapacity );
        void destroy( MemoryAllocator* pAllocator );

        // False when the pool is full.
        bool registerEventType( uint32_t eventType );
        // The listener joins the first entry of each of its types that has room for it; a fifth listener of a type
        // and a type without entry are ignored.
        void registerListener( MetricsListener* pListener );
        void unregisterListener( MetricsListener* pListener );

        // The first entry of the type, or null.
        MetricsBackendRegistryEntry* findEntry( uint32_t eventType ) const;
    };

    // Hands the event to every listener of every entry of its type, in order. A type without entry reaches nobody.
    void MetricsEventDispatch( const MetricsBackendRegistry* pRegistry, const MetricsEventBase* pEvent,
                               uint16_t playerIndex );
}
