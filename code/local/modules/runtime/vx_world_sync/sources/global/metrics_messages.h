#pragma once

#include "protocol/sources/global/protocol_message_description.h"

#include <cstddef>
#include <cstdint>

// The small messages on the MetricsEvents channel that echo some of the server's metrics events to the player they
// concern. Every field is a 32-bit unsigned value; type is the signature CRC of the metrics event's type.

namespace quor
{
    constexpr uint32_t MetricsEventsGameChannel = 7u;
    constexpr uint32_t MetricsMessageMaximumSize = 8u;

    struct BaseMetricsMessage
    {
        uint32_t type;
    };
    struct ItemCraftingStartedMetricsMessage
    {
        uint32_t type;
        uint32_t recipeId;
    };
    struct LevelUpMetricsMessage
    {
        uint32_t type;
        uint32_t characterLevel;
    };
    struct CraftingstationUpgradeStartedMetricsMessage
    {
        uint32_t type;
        uint32_t recipeId;
    };
    struct PropPlacedMetricsMessage
    {
        uint32_t type;
        uint32_t entityTemplate;
    };
    struct AchievementFulfilledMetricsMessage
    {
        uint32_t type;
        uint32_t achievementId;
    };
    struct EnemyKilledMetricsMessage
    {
        uint32_t type;
        uint32_t entityTemplate;
    };
    static_assert( sizeof( BaseMetricsMessage ) == 4u );
    static_assert( sizeof( ItemCraftingStartedMetricsMessage ) == 8u &&
                   offsetof( ItemCraftingStartedMetricsMessage, recipeId ) == 4u );
    static_assert( sizeof( LevelUpMetricsMessage ) == 8u && offsetof( LevelUpMetricsMessage, characterLevel ) == 4u );
    static_assert( sizeof( CraftingstationUpgradeStartedMetricsMessage ) == 8u &&
                   offsetof( CraftingstationUpgradeStartedMetricsMessage, recipeId ) == 4u );
    static_assert( sizeof( PropPlacedMetricsMessage ) == 8u &&
                   offsetof( PropPlacedMetricsMessage, entityTemplate ) == 4u );
    static_assert( sizeof( AchievementFulfilledMetricsMessage ) == 8u &&
                   offsetof( AchievementFulfilledMetricsMessage, achievementId ) == 4u );
    static_assert( sizeof( EnemyKilledMetricsMessage ) == 8u &&
                   offsetof( EnemyKilledMetricsMessage, entityTemplate ) == 4u );

    extern const ProtocolMessageTypeDescription BaseMetricsMessageDescription;
    extern const ProtocolMessageTypeDescription ItemCraftingStartedMetricsMessageDescription;
    extern const ProtocolMessageTypeDescription LevelUpMetricsMessageDescription;
    extern const ProtocolMessageTypeDescription CraftingstationUpgradeStartedMetricsMessageDescription;
    extern const ProtocolMessageTypeDescription PropPlacedMetricsMessageDescription;
    extern const ProtocolMessageTypeDescription AchievementFulfilledMetricsMessageDescription;
    extern const ProtocolMessageTypeDescription EnemyKilledMetricsMessageDescription;

    // Two lookups over records of a fixed stride that the server does not call. The index of the first record whose
    // first byte is the key, or count.
    uint64_t findRecordIndexByFirstByte( const void* pRecords, uint64_t count, uint64_t stride, uint8_t key );
    // The first record whose leading uint32 is the key; null for key 0 or when none has it.
    const void* findRecordByUint32Key( const void* pRecords, uint64_t count, uint64_t stride, uint32_t key );
}  // namespace quor
