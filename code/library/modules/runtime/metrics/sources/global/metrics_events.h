#pragma once

#include "dataschema/sources/global/reflection_declaration.h"

#include <cstdint>

// Metrics events: small reflected records named "MetricsEvent" followed by the event's name. Each starts with the
// signature CRC of its own reflected type (its first field, `type`), by which the analytics backend finds how to copy
// and write it; the JSON upload writes the members by name. Texts (const char*) point into constant data that lives
// as long as the program; char[N] texts are copied with the event.
//
// The game declares its events itself (game_metrics); here are their base and the two events whose upload has a
// shape of its own: a level-up also names its level-up, and an item collection is written as a reward object.

namespace quor
{
    struct MetricsEventBase
    {
        uint32_t type;
    };

    enum ItemCollectedRewardName : int32_t
    {
        ItemCollectedRewardName_NpcShop = 0,
        ItemCollectedRewardName_Mail = 1,
        ItemCollectedRewardName_Quest = 2,
    };

    struct ItemCollectedItemEntry
    {
        uint32_t itemId;
        const char* itemName;
        const char* itemType;
        uint16_t itemAmount;
    };

    constexpr uint32_t MetricsItemCollectedEntryCount = 4u;

    struct MetricsEventItemCollected : MetricsEventBase
    {
        ItemCollectedRewardName rewardName;
        ItemCollectedItemEntry items[ MetricsItemCollectedEntryCount ];
        uint32_t itemsCount;
        uint32_t goldAmount;
    };

    struct MetricsEventLevelUp : MetricsEventBase
    {
        uint32_t characterLevel;
    };

    QUOR_REFLECT_STRUCT_WITH( MetricsEventBase, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x5cc8c58du ), QUOR_MEMBER( type ) );
    QUOR_REFLECT_ENUM( ItemCollectedRewardName, QUOR_ENUM_NAMED_VALUE( "NpcShop", ItemCollectedRewardName_NpcShop ),
                       QUOR_ENUM_NAMED_VALUE( "Mail", ItemCollectedRewardName_Mail ),
                       QUOR_ENUM_NAMED_VALUE( "Quest", ItemCollectedRewardName_Quest ) );
    QUOR_REFLECT_STRUCT( ItemCollectedItemEntry, QUOR_MEMBER( itemId ), QUOR_MEMBER( itemName ),
                         QUOR_MEMBER( itemType ), QUOR_MEMBER( itemAmount ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventItemCollected,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x44344fcbu, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( rewardName ), QUOR_MEMBER( items ), QUOR_MEMBER( itemsCount ), QUOR_MEMBER( goldAmount ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventLevelUp,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xd69bc38eu, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( characterLevel ) );

    // A zeroed event of type T with its type field set.
    template< typename T >
    T makeMetricsEvent()
    {
        T event{};
        event.type = getReflectionType< T >()->signatureCrc;
        return event;
    }

    // Registers the event types above (a module's registration function).
    bool registerMetricsReflectionTypes();
}
