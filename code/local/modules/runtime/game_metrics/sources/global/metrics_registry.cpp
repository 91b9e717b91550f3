/*
 * Keeps a fixed-capacity table from metrics event types to the listeners that handle them, so
 * MetricsEventDispatch can hand an event to each listener of its type. create makes one zeroed
 * block holding the entries followed by an open-addressed slot table. registerEventType claims
 * entries in order: the first entry of a type goes into a slot, and later ones are chained behind
 * it through pNextOfType. Listeners are attached to a type's first entry and detached by scanning
 * the whole chain; before create, lookups find nothing and registrations fail.
 */
#include "game_metrics/sources/global/metrics_registry.h"

#include "base/sources/global/memory_allocator.h"
#include "game_metrics/sources/global/game_metrics_events.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The mask needs slotCount to be a power of two; type 0x1234ABCD with 16 slots lands in
        // slot 13.
        uint32_t getSlotIndex( uint32_t eventType, uint32_t slotCount )
        {
            // Event types are CRC-32 values already: their low bits are spread well.
            return eventType & ( slotCount - 1u );
        }
    }

    bool MetricsBackendRegistry::create( MemoryAllocator* pAllocator, uint32_t entryCapacity )
    {
        // Smallest power of two, at least 2, that is no less than twice the capacity: capacity 5
        // steps 2, 4, 8, 16 and gets 16 slots.
        uint32_t slots = 2u;
        while( slots < 2u * entryCapacity )
        {
            slots *= 2u;
        }
        const uint64_t entryBytes = uint64_t( entryCapacity ) * sizeof( MetricsBackendRegistryEntry );
        const uint64_t slotBytes = uint64_t( slots ) * sizeof( MetricsBackendRegistryEntry* );
        // Entries come first and slot pointers after; the zeroing leaves every slot empty.
        uint8_t* pMemory = static_cast< uint8_t* >( pAllocator->allocate(
            entryBytes + slotBytes, 16u, AllocationFlag_Zero | AllocationFlag_NoOutOfMemoryReport,
            "MetricsBackendRegistry" ) );
        // On failure the registry is reset to empty, so findEntry returns null and
        // registerEventType returns false.
        if( pMemory == nullptr )
        {
            *this = MetricsBackendRegistry{};
            return false;
        }
        pEntries = reinterpret_cast< MetricsBackendRegistryEntry* >( pMemory );
        ppSlots = reinterpret_cast< MetricsBackendRegistryEntry** >( pMemory + entryBytes );
        capacity = entryCapacity;
        slotCount = slots;
        count = 0u;
        return true;
    }

    void MetricsBackendRegistry::destroy( MemoryAllocator* pAllocator )
    {
        // pEntries is the start of the single block, so this also releases the slot table.
        MemoryAllocator::freeIfSet( pAllocator, pEntries );
        *this = MetricsBackendRegistry{};
    }

    MetricsBackendRegistryEntry* MetricsBackendRegistry::findEntry( uint32_t eventType ) const
    {
        // Without slots, the probe loop would index a table that does not exist.
        if( slotCount == 0u )
        {
            return nullptr;
        }
        // Linear probing from the masked slot; slots hold only the first entry of each type, so
        // the loop stops at that entry or at an empty slot.
        for( uint32_t index = getSlotIndex( eventType, slotCount );; index = ( index + 1u ) & ( slotCount - 1u ) )
        {
            MetricsBackendRegistryEntry* pEntry = ppSlots[ index ];
            if( pEntry == nullptr || pEntry->eventType == eventType )
            {
                return pEntry;
            }
        }
    }

    bool MetricsBackendRegistry::registerEventType( uint32_t eventType )
    {
        if( count >= capacity )
        {
            return false;
        }
        MetricsBackendRegistryEntry* pEntry = &pEntries[ count++ ];
        // Clears listenerCount and pNextOfType of the claimed entry.
        memset( static_cast< void* >( pEntry ), 0, sizeof( *pEntry ) );
        pEntry->eventType = eventType;
        // The new entry is in no slot yet, so this can only find an earlier entry of the same
        // type.
        MetricsBackendRegistryEntry* pFirst = findEntry( eventType );
        if( pFirst != nullptr )
        {
            // Appending at the end keeps entries of one type in registration order.
            while( pFirst->pNextOfType != nullptr )
            {
                pFirst = pFirst->pNextOfType;
            }
            pFirst->pNextOfType = pEntry;
            return true;
        }
        // At most half the slots are used, so a free one is always found.
        uint32_t index = getSlotIndex( eventType, slotCount );
        while( ppSlots[ index ] != nullptr )
        {
            index = ( index + 1u ) & ( slotCount - 1u );
        }
        ppSlots[ index ] = pEntry;
        return true;
    }

    void MetricsBackendRegistry::registerListener( MetricsListener* pListener )
    {
        MetricsEventTypeList list;
        list.count = 0u;
        pListener->appendHandledEventTypes( &list );
        for( uint32_t i = 0u; i < list.count; ++i )
        {
            // Only the first entry of the type gets the listener; once it holds
            // MaximumListenerCount, further listeners are silently skipped.
            MetricsBackendRegistryEntry* pEntry = findEntry( list.types[ i ] );
            if( pEntry != nullptr && pEntry->listenerCount < MetricsBackendRegistryEntry::MaximumListenerCount )
            {
                pEntry->listeners[ pEntry->listenerCount++ ] = pListener;
            }
        }
    }

    void MetricsBackendRegistry::unregisterListener( MetricsListener* pListener )
    {
        MetricsEventTypeList list;
        list.count = 0u;
        pListener->appendHandledEventTypes( &list );
        for( uint32_t i = 0u; i < list.count; ++i )
        {
            // Every entry in the chain is scanned and every copy of the listener removed, with the
            // remaining listeners compacted in their order.
            for( MetricsBackendRegistryEntry* pEntry = findEntry( list.types[ i ] ); pEntry != nullptr;
                 pEntry = pEntry->pNextOfType )
            {
                uint64_t kept = 0u;
                for( uint64_t j = 0u; j < pEntry->listenerCount; ++j )
                {
                    if( pEntry->listeners[ j ] != pListener )
                    {
                        pEntry->listeners[ kept++ ] = pEntry->listeners[ j ];
                    }
                }
                pEntry->listenerCount = kept;
            }
        }
    }

    void MetricsEventDispatch( const MetricsBackendRegistry* pRegistry, const MetricsEventBase* pEvent,
                               uint16_t playerIndex )
    {
        // A type that was never registered reaches no listener; a listener attached twice is
        // called twice.
        for( MetricsBackendRegistryEntry* pEntry = pRegistry->findEntry( pEvent->type ); pEntry != nullptr;
             pEntry = pEntry->pNextOfType )
        {
            for( uint64_t i = 0u; i < pEntry->listenerCount; ++i )
            {
                pEntry->listeners[ i ]->handle( pEvent, playerIndex );
            }
        }
    }
}
