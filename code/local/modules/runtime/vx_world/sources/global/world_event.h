/*
 * Lays out a world event record as it is loaded through the reflection system and reached through
 * a game data handle. Triggers, requirements, island filters and actions are each a
 * WorldEventPolymorphicArray: one byte block of differently typed elements plus an offset table.
 * Each element starts with a uint32 type id, which a reader compares with a type's TypeId before
 * casting through getElementAs. Filters nest because WorldEventCombinedFilter and
 * WorldEventSelectionRequirement hold such arrays themselves. The static_asserts pin sizes and
 * offsets, so changing a member's size or order fails to compile until they are revisited.
 */
#pragma once

// A world event's definition ("WERT"): when it starts (its trigger), where (the island filters and requirements),
// for how long, and what it does on the island in each tier (the action configurations).

#include "vx_world/sources/global/game_data_handles.h"
#include "vx_world/sources/global/universe_records.h"

#include "dataschema/sources/global/reflection_builders.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The one resource type shared by the WorldEvent reflection options and by its game data
    // handle below, so both always name the same record kind.
    constexpr uint32_t WorldEventRecordResourceType = makeResourceType( 'W', 'E', 'R', 'T' );

    using EventDuration = uint32_t;  // seconds
    using TriggerTime = uint32_t;    // seconds since 1970

    // Elements of different types back to back: element i starts at entries + entrtyOffset[ i ] and begins with the
    // uint32 signature CRC of its type.
    struct WorldEventPolymorphicArray
    {
        ds::DynamicArray< uint8_t > entries;
        ds::DynamicArray< uint32_t > entrtyOffset;

        // A null data pointer counts as empty whatever count holds, so an unfilled array reports 0
        // elements.
        uint32_t getCount() const { return entrtyOffset.pData != nullptr ? entrtyOffset.count : 0u; }
        // The type id of element i, 0 when the element does not lie inside the block.
        uint32_t getTypeId( uint32_t index ) const;
        // Element i when it lies whole inside the block (size bytes) at the alignment, else null.
        const void* getElement( uint32_t index, uint64_t size, uint64_t alignment ) const;
        template< typename T >
        const T* getElementAs( uint32_t index ) const
        {
            // The id is checked before any bytes are taken, so an element of another type, or one
            // that lies outside the block, yields null instead of a misread. T needs a static
            // TypeId that matches what getTypeId reads. For example, getElementAs< DateTrigger >(
            // 0 ) on an array whose first element is a RandomTrigger returns null.
            return getTypeId( index ) == T::TypeId
                       ? static_cast< const T* >( getElement( index, sizeof( T ), alignof( T ) ) )
                       : nullptr;
        }
    };
    // Two 16-byte DynamicArrays. The 40-byte WorldEventActionConfig (a float, padding, then this
    // array at offset 8) and the WorldEvent offsets rest on this size.
    static_assert( sizeof( WorldEventPolymorphicArray ) == 32u );
    QUOR_REFLECT_STRUCT( WorldEventPolymorphicArray, QUOR_MEMBER( entries ), QUOR_MEMBER( entrtyOffset ) );

    using WorldEventTriggerArray = WorldEventPolymorphicArray;
    using WorldEventRequirementArray = WorldEventPolymorphicArray;
    using WorldEventTargetFilterArray = WorldEventPolymorphicArray;
    using WorldEventActionArray = WorldEventPolymorphicArray;

    // The numbers are what data holds and the names below are their text form, so a value and its
    // name must change together.
    enum Reoccurring : int32_t
    {
        Reoccurring_Never = 0,
        Reoccurring_Daily = 1,
        Reoccurring_Weekly = 2,
        Reoccurring_Monthly = 3,
        Reoccurring_Yearly = 4,
    };
    QUOR_REFLECT_ENUM( Reoccurring, QUOR_ENUM_NAMED_VALUE( "Never", 0 ), QUOR_ENUM_NAMED_VALUE( "Daily", 1 ),
                       QUOR_ENUM_NAMED_VALUE( "Weekly", 2 ), QUOR_ENUM_NAMED_VALUE( "Monthly", 3 ),
                       QUOR_ENUM_NAMED_VALUE( "Yearly", 4 ) );

    enum EventRarity : int32_t
    {
        EventRarity_Common = 0,
        EventRarity_Rare = 1,
        EventRarity_Epic = 2,
        EventRarity_Legendary = 3,
        // Count is not among the reflected names, so data cannot select it by name.
        EventRarity_Count = 4,
    };
    QUOR_REFLECT_ENUM( EventRarity, QUOR_ENUM_NAMED_VALUE( "Common", 0 ), QUOR_ENUM_NAMED_VALUE( "Rare", 1 ),
                       QUOR_ENUM_NAMED_VALUE( "Epic", 2 ), QUOR_ENUM_NAMED_VALUE( "Legendary", 3 ) );

    enum WorldEventTierSwitchType : int32_t
    {
        WorldEventTierSwitchType_HostCharacterLevel = 0,
        WorldEventTierSwitchType_IslandLevel = 1,
        WorldEventTierSwitchType_EventLevel = 2,
    };
    QUOR_REFLECT_ENUM( WorldEventTierSwitchType, QUOR_ENUM_NAMED_VALUE( "HostCharacterLevel", 0 ),
                       QUOR_ENUM_NAMED_VALUE( "IslandLevel", 1 ), QUOR_ENUM_NAMED_VALUE( "EventLevel", 2 ) );

    // ---- triggers (only the first one of an event counts)
    struct DateTrigger
    {
        // A stored element's typeId member carries this same value; it is also the reflection
        // signature CRC, which is the id getTypeId reads.
        static constexpr uint32_t TypeId = 0xa71c8d6au;
        uint32_t typeId;
        TriggerTime start;
        Reoccurring repeatType;
    };
    QUOR_REFLECT_STRUCT_WITH( DateTrigger, QUOR_STRUCT_OPTIONS( .signatureCrc = DateTrigger::TypeId ),
                              QUOR_MEMBER( typeId ), QUOR_MEMBER( start ), QUOR_MEMBER( repeatType ) );

    struct RandomTrigger
    {
        static constexpr uint32_t TypeId = 0x2f448c71u;
        uint32_t typeId;
        EventRarity rarity;
        TriggerTime availableAfter;
    };
    QUOR_REFLECT_STRUCT_WITH( RandomTrigger, QUOR_STRUCT_OPTIONS( .signatureCrc = RandomTrigger::TypeId ),
                              QUOR_MEMBER( typeId ), QUOR_MEMBER( rarity ), QUOR_MEMBER( availableAfter ) );

    struct ManualTrigger
    {
        static constexpr uint32_t TypeId = 0x979a5ec7u;
        uint32_t typeId;
    };
    QUOR_REFLECT_STRUCT_WITH( ManualTrigger, QUOR_STRUCT_OPTIONS( .signatureCrc = ManualTrigger::TypeId ),
                              QUOR_MEMBER( typeId ) );

    struct WorldEventSelectionRequirement
    {
        static constexpr uint32_t TypeId = 0x3f700d52u;
        uint32_t typeId;
        uint32_t minimumResults;
        uint32_t maximumResults;
        WorldEventTargetFilterArray selection;
    };
    // The three uint32 fields end at 12, and padding moves the nested array to 16 so it starts
    // aligned.
    static_assert( offsetof( WorldEventSelectionRequirement, selection ) == 16u );
    QUOR_REFLECT_STRUCT_WITH( WorldEventSelectionRequirement,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = WorldEventSelectionRequirement::TypeId ),
                              QUOR_MEMBER( typeId ), QUOR_MEMBER( minimumResults ), QUOR_MEMBER( maximumResults ),
                              QUOR_MEMBER( selection ) );

    // ---- island filters
    namespace WorldEventFilterType
    {
        // Filter elements carry one of these ids in their first word. Several ids share one layout
        // (CheckCluster and CheckPlanet both use WorldEventValueFilter), so the id, not the
        // struct, tells a reader which test to apply.
        constexpr uint32_t True = 0x96fda1e4u;
        constexpr uint32_t Not = 0x09c791f8u;
        constexpr uint32_t And = 0x90d76ca6u;
        constexpr uint32_t Or = 0x6f6870bfu;
        constexpr uint32_t HomeIsland = 0xe8bfa850u;
        constexpr uint32_t IsIslandModifiableByPlayers = 0x473f792du;
        constexpr uint32_t CheckVisitedFlag = 0xc5a5d812u;
        constexpr uint32_t IsReachable = 0x397d1421u;
        constexpr uint32_t CheckCluster = 0xd1966d54u;
        constexpr uint32_t CheckPlanet = 0x2132c1cdu;
        constexpr uint32_t CheckIsland = 0xf616981eu;
        constexpr uint32_t CheckIslandId = 0x0da3a384u;
        constexpr uint32_t CheckIslandMetaData = 0x456d4fcau;
        constexpr uint32_t IslandLvl = 0x67989ab3u;
        constexpr uint32_t ThemeRef = 0x268ff50bu;
    }

    // NOT (first child), AND and OR.
    struct WorldEventCombinedFilter
    {
        uint32_t typeId;
        // The child filters; for Not only the first child is used.
        WorldEventTargetFilterArray filters;
    };
    // The uint32 id is padded to 8 before the nested array.
    static_assert( offsetof( WorldEventCombinedFilter, filters ) == 8u );

    // CheckVisitedFlag (visited in value), CheckCluster, CheckPlanet, CheckIsland, CheckIslandMetaData (the flag).
    struct WorldEventValueFilter
    {
        uint32_t typeId;
        uint32_t value;
    };

    struct WorldEventIslandLevelFilter
    {
        uint32_t typeId;
        float minIslandLevel;
        float maxIslandLevel;
    };

    struct WorldEventThemeFilter
    {
        uint32_t typeId;
        IslandThemeCRC themeCRC;
    };

    struct WorldEventWeakTemplates
    {
        ds::DynamicArray< uint32_t > templateCRCs;
    };
    QUOR_REFLECT_STRUCT( WorldEventWeakTemplates, QUOR_MEMBER( templateCRCs ) );

    // Every action begins with this head; the action runs in life-cycle state s when bit s of the mask is set.
    struct WorldEventAction
    {
        uint32_t typeId;
        // As a uint8, the mask covers states 0 to 7. For example, mask 0x05 runs the action in
        // states 0 and 2.
        uint8_t affiliationMask;
    };
    // Four bytes of id, one of mask and three of padding.
    static_assert( sizeof( WorldEventAction ) == 8u );
    QUOR_REFLECT_STRUCT( WorldEventAction, QUOR_MEMBER( typeId ), QUOR_MEMBER( affiliationMask ) );

    struct WorldEventActionConfig
    {
        float minLevel;
        // Each element begins with the WorldEventAction head above.
        WorldEventActionArray actions;
    };
    static_assert( sizeof( WorldEventActionConfig ) == 40u && offsetof( WorldEventActionConfig, actions ) == 8u );
    QUOR_REFLECT_STRUCT( WorldEventActionConfig, QUOR_MEMBER( minLevel ), QUOR_MEMBER( actions ) );

    struct WorldEvent
    {
        WorldEventId eventId;
        WorldEventWeakTemplates loadData;
        EventDuration duration;
        bool isUniqueEvent;
        uint16_t selectIslandCount;
        float eventLevelOffset;
        WorldEventRequirementArray requirements;
        WorldEventTriggerArray trigger;
        WorldEventTargetFilterArray islandSelection;
        WorldEventTierSwitchType actionConfigTierSwitchType;
        ds::DynamicArray< WorldEventActionConfig > actionConfigs;

        // The first trigger's type id, 0 without one.
        uint32_t getTriggerType() const { return trigger.getCount() > 0u ? trigger.getTypeId( 0u ) : 0u; }
    };
    // Worked from the members: loadData is 8 to 24, then duration 24, the bool 28, the uint16 30
    // and the float 32, padded to 40. Requirements, trigger and islandSelection take 32 bytes each
    // up to 136, and the 4-byte tier switch plus padding puts actionConfigs at 144.
    static_assert( offsetof( WorldEvent, loadData ) == 8u && offsetof( WorldEvent, duration ) == 24u &&
                   offsetof( WorldEvent, requirements ) == 40u && offsetof( WorldEvent, actionConfigs ) == 144u );
    // eventId is reflected with the explicit ReflectionType_WorldEventId instead of the type
    // deduced from the member, and the fourcc option ties the struct to its resource type.
    QUOR_REFLECT_STRUCT_WITH( WorldEvent, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = WorldEventRecordResourceType ),
                              QUOR_MEMBER_AS( eventId, &ReflectionType_WorldEventId ), QUOR_MEMBER( loadData ),
                              QUOR_MEMBER( duration ), QUOR_MEMBER( isUniqueEvent ), QUOR_MEMBER( selectIslandCount ),
                              QUOR_MEMBER( eventLevelOffset ), QUOR_MEMBER( requirements ), QUOR_MEMBER( trigger ),
                              QUOR_MEMBER( islandSelection ), QUOR_MEMBER( actionConfigTierSwitchType ),
                              QUOR_MEMBER( actionConfigs ) );

    QUOR_GAME_DATA_HANDLE( WorldEvent, WorldEventRecordResourceType );
}
