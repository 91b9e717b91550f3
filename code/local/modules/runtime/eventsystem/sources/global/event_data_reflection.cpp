/*
 * Gathers the event payload reflection records that the header declares into one static table
 * named "eventsystem" and hands that table to registerReflectionTypeTable.
 */
#include "eventsystem/sources/global/event_data_reflection.h"

namespace quor
{
    // Returns whatever registerReflectionTypeTable reports. The array and the table are function
    // statics, so the pointer passed on stays valid after return, and repeated calls pass the same
    // table.
    bool registerEventSystemReflectionTypes()
    {
        // Only the payloads are listed here, in alphabetical order. A payload missing from this
        // array is not part of the table, even if the header declares its record.
        static const ReflectionType* const s_types[] = {
            getReflectionType< ContactEventData >(),
            getReflectionType< CreditsChangedEventData >(),
            getReflectionType< DayTimeEventData >(),
            getReflectionType< DestroyEventData >(),
            getReflectionType< EarnCreditsEventData >(),
            getReflectionType< EquipmentEquippedEventData >(),
            getReflectionType< EquipmentUnequippedEventData >(),
            getReflectionType< GameplayEventData >(),
            getReflectionType< HitEffectEventData >(),
            getReflectionType< HitEventData >(),
            getReflectionType< InventorySlotChangedEventData >(),
            getReflectionType< LearnRecipeEventData >(),
            getReflectionType< LockFocusTargetEventData >(),
            getReflectionType< LootDropItemStackEventData >(),
            getReflectionType< LootDropItemStacksEventData >(),
            getReflectionType< LootDropTableEventData >(),
            getReflectionType< MarkAsDirtyForSaveEventData >(),
            getReflectionType< MiningEventData >(),
            getReflectionType< MissEventData >(),
            getReflectionType< PickupLootEventData >(),
            getReflectionType< PlaceEventData >(),
            getReflectionType< QuestCompletedEventData >(),
            getReflectionType< QuestFinalizedEventData >(),
            getReflectionType< ShowGameplayMessageEventData >(),
            getReflectionType< SpawnEventData >(),
            getReflectionType< StartCraftingItemEventData >(),
            getReflectionType< TalentLineSelectionEventData >(),
            getReflectionType< TradeItemEventData >(),
            getReflectionType< TravelEventData >(),
            getReflectionType< TriggerBeamEventData >(),
            getReflectionType< UiHitEventData >(),
        };
        // The count is taken from the array size, so 31 entries give 31 and adding a line needs no
        // second edit.
        static const ReflectionTypeTable s_table = { "eventsystem", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
