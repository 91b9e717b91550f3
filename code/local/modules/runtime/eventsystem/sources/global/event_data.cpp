/*
 * Builds and tears down the island's event system and gives each island event type its box.
 * createIslandEventSystem takes a block from the island allocator, creates the system over it and
 * registers every type through registerType, which fills in the default capacities.
 * destroyIslandEventSystem undoes these steps in reverse order. The EventSystem post* and create*
 * members below are thin per-type wrappers over the templated postEvent and postEventData.
 */
#include "eventsystem/sources/global/event_data.h"

#include "eventsystem/sources/global/event_system.h"

namespace quor
{
    namespace
    {
        // Events each box holds and handlers it takes. Most types have 256 of both; GameplayEventData has many
        // listeners (every behaviour-tree host, enemy, NPC and spawner), hit effects a fair number.
        constexpr uint16_t DefaultEventCapacity = 256u;
        // Both defaults apply when registerType gets only the system. A call may override the
        // event count, or both counts, by position.
        constexpr uint64_t DefaultListenerCapacity = 256u;

        // Forwards to the system's templated registration, so each call site names just the
        // payload type. For example, registerType< TradeItemEventData >( p, 16u ) asks for 16
        // events and the default 256 listeners.
        template< typename T >
        bool registerType( EventSystem* pEventSystem, uint16_t eventCapacity = DefaultEventCapacity,
                           uint64_t listenerCapacity = DefaultListenerCapacity )
        {
            return pEventSystem->registerEventType< T >( eventCapacity, listenerCapacity );
        }

        // A comma fold calls unregisterEventType once per listed type, left to right in the
        // written order.
        template< typename... Types >
        void unregisterTypes( EventSystem* pEventSystem )
        {
            ( pEventSystem->unregisterEventType< Types >(), ... );
        }
    }  // namespace

    bool registerIslandEventTypes( EventSystem* pEventSystem )
    {
        // Every type is registered even when an earlier one failed: a type without a box would be unknown to its
        // posters, one with a failed box refuses them.
        bool created = true;
        // Using &= on a bool still evaluates every right-hand call, unlike &&, so one false does
        // not skip the registrations after it. The result stays true only if every call returned
        // true.
        created &= registerType< ContactEventData >( pEventSystem );
        created &= registerType< HitEventData >( pEventSystem );
        created &= registerType< MissEventData >( pEventSystem );
        created &= registerType< LockFocusTargetEventData >( pEventSystem );
        // Gameplay events keep the default 256 event slots but take 4096 listeners. Hit effects on
        // the next line take 1024.
        created &= registerType< GameplayEventData >( pEventSystem, DefaultEventCapacity, 4096u );
        created &= registerType< HitEffectEventData >( pEventSystem, DefaultEventCapacity, 1024u );
        created &= registerType< InventorySlotChangedEventData >( pEventSystem );
        created &= registerType< LearnRecipeEventData >( pEventSystem );
        created &= registerType< SpawnEventData >( pEventSystem );
        created &= registerType< DestroyEventData >( pEventSystem );
        created &= registerType< MiningEventData >( pEventSystem );
        created &= registerType< EquipmentEquippedEventData >( pEventSystem );
        created &= registerType< DayTimeEventData >( pEventSystem );
        created &= registerType< EquipmentUnequippedEventData >( pEventSystem );
        created &= registerType< LootDropItemStackEventData >( pEventSystem );
        created &= registerType< LootDropItemStacksEventData >( pEventSystem );
        created &= registerType< LootDropTableEventData >( pEventSystem );
        // Pickup loot allows only 8 listeners.
        created &= registerType< PickupLootEventData >( pEventSystem, DefaultEventCapacity, 8u );
        created &= registerType< TravelEventData >( pEventSystem );
        created &= registerType< TalentLineSelectionEventData >( pEventSystem );
        created &= registerType< ShowGameplayMessageEventData >( pEventSystem );
        created &= registerType< QuestCompletedEventData >( pEventSystem );
        created &= registerType< MarkAsDirtyForSaveEventData >( pEventSystem );
        created &= registerType< QuestFinalizedEventData >( pEventSystem );
        created &= registerType< EarnCreditsEventData >( pEventSystem );
        // Trade items get 16 event slots and the default 256 listeners. Credits changes get 8 of
        // each.
        created &= registerType< TradeItemEventData >( pEventSystem, 16u );
        created &= registerType< CreditsChangedEventData >( pEventSystem, 8u, 8u );
        created &= registerType< StartCraftingItemEventData >( pEventSystem );
        created &= registerType< PlaceEventData >( pEventSystem );
        // Posted by impacts (an item use refused), the player's respawn (its beam) and its fall damage (a hit to
        // show): without their boxes each of those posts failed and no handler could hear them.
        created &= registerType< ItemUseFeedbackEventData >( pEventSystem );
        created &= registerType< TriggerBeamEventData >( pEventSystem );
        created &= registerType< UiHitEventData >( pEventSystem );
        return created;
    }

    bool createIslandEventSystem( EventSystem* pEventSystem, MemoryAllocator* pIslandAllocator )
    {
        // The block is sized by EventSystemMemorySize and tagged "EventSystemMemory" for the
        // allocator. A null result stops creation before the system is touched.
        void* pBlock = pIslandAllocator->allocate( EventSystemMemorySize, 16u, 0u, "EventSystemMemory" );
        if( pBlock == nullptr )
        {
            return false;
        }
        // If the system cannot be built over the block, the block goes straight back to the
        // allocator, so a failed creation holds no memory.
        if( !pEventSystem->create( MemoryRange{ pBlock, EventSystemMemorySize } ) )
        {
            pIslandAllocator->free( pBlock, 0u );
            return false;
        }
        // The registration result is not checked. Creation reports true once the system exists,
        // whichever boxes failed.
        registerIslandEventTypes( pEventSystem );
        return true;
    }

    void destroyIslandEventSystem( EventSystem* pEventSystem, MemoryAllocator* pIslandAllocator )
    {
        // Types are unregistered while the system is still live. The range that destroy() then
        // returns carries the block pointer, which goes back to the island allocator through
        // freeIfSet.
        unregisterIslandEventTypes( pEventSystem );
        MemoryAllocator::freeIfSet( pIslandAllocator, pEventSystem->destroy().pData );
    }

    void unregisterIslandEventTypes( EventSystem* pEventSystem )
    {
        // Lists the same 32 types that registerIslandEventTypes registers, so each box made there
        // is released here. A type added there needs adding here too.
        unregisterTypes< ContactEventData, HitEventData, MissEventData, LockFocusTargetEventData, GameplayEventData,
                         HitEffectEventData, InventorySlotChangedEventData, LearnRecipeEventData, SpawnEventData,
                         DestroyEventData, MiningEventData, EquipmentEquippedEventData, DayTimeEventData,
                         EquipmentUnequippedEventData, LootDropItemStackEventData, LootDropItemStacksEventData,
                         LootDropTableEventData, PickupLootEventData, TravelEventData, TalentLineSelectionEventData,
                         ShowGameplayMessageEventData, QuestCompletedEventData, MarkAsDirtyForSaveEventData,
                         QuestFinalizedEventData, EarnCreditsEventData, TradeItemEventData, CreditsChangedEventData,
                         StartCraftingItemEventData, PlaceEventData, ItemUseFeedbackEventData, TriggerBeamEventData,
                         UiHitEventData >( pEventSystem );
    }

    // Each post*Event wrapper calls postEvent with its payload type fixed. It passes ppHeader and
    // pSourceName through unchanged and returns postEvent's result.
    bool EventSystem::postCreditsChangedEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< CreditsChangedEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postDayTimeEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< DayTimeEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postDestroyEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< DestroyEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postEquipmentEquippedEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< EquipmentEquippedEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postEquipmentUnequippedEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< EquipmentUnequippedEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postGameplayEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< GameplayEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postLootDropItemStackEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< LootDropItemStackEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postLootDropItemStacksEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< LootDropItemStacksEventData >( ppHeader, pSourceName );
    }

    // Unlike the header-based wrappers, this one takes a finished payload and hands it to
    // postEventData, which deduces the type from the argument.
    bool EventSystem::postLootDropItemStacksEventData( const LootDropItemStacksEventData& data,
                                                       const char* pSourceName )
    {
        return postEventData( data, pSourceName );
    }

    bool EventSystem::postLootDropTableEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< LootDropTableEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postMarkAsDirtyForSaveEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< MarkAsDirtyForSaveEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postMiningEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< MiningEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postPickupLootEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< PickupLootEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postPlaceEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< PlaceEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postQuestFinalizedEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< QuestFinalizedEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postShowGameplayMessageEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< ShowGameplayMessageEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postSpawnEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< SpawnEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postStartCraftingItemEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< StartCraftingItemEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postTradeItemEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< TradeItemEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::postTravelEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< TravelEventData >( ppHeader, pSourceName );
    }

    // Despite the create prefix, this goes through the same postEvent path as the post*Event
    // wrappers above.
    bool EventSystem::createTriggerBeamEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< TriggerBeamEventData >( ppHeader, pSourceName );
    }

    bool EventSystem::createUiHitEvent( EventHeader** ppHeader, const char* pSourceName )
    {
        return postEvent< UiHitEventData >( ppHeader, pSourceName );
    }

    // These are the payload-based counterparts for beams and UI hits: the caller passes a filled
    // payload instead of filling one through a header.
    bool EventSystem::postTriggerBeamEvent( const TriggerBeamEventData& data, const char* pSourceName )
    {
        return postEventData( data, pSourceName );
    }

    bool EventSystem::postUiHitEvent( const UiHitEventData& data, const char* pSourceName )
    {
        return postEventData( data, pSourceName );
    }
}  // namespace quor
