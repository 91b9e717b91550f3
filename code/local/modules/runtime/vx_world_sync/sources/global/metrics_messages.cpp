/*
 * Defines the wire descriptions of the metrics messages and two generic lookups over fixed-stride
 * records. Each field table names the type first and then, for the kinds that carry one, their
 * single 32-bit value, matching the struct layouts checked in the header;
 * makeMessageTypeDescription pairs a name with a table. The reader depends on type being the first
 * field, since it decodes the type before choosing a description and then decodes the whole
 * message again from bit 0.
 */
#include "vx_world_sync/sources/global/metrics_messages.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Only the type: shared by every kind whose event carries no value.
        constinit const ProtocolMessageFieldDescription s_baseFields[] = {
            QUOR_PROTOCOL_FIELD( BaseMetricsMessage, type, UInt32 ) };
        constinit const ProtocolMessageFieldDescription s_itemCraftingStartedFields[] = {
            QUOR_PROTOCOL_FIELD( ItemCraftingStartedMetricsMessage, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( ItemCraftingStartedMetricsMessage, recipeId, UInt32 ) };
        // characterLevel is a full 32-bit field on the wire; the reader refuses values above 255.
        constinit const ProtocolMessageFieldDescription s_levelUpFields[] = {
            QUOR_PROTOCOL_FIELD( LevelUpMetricsMessage, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( LevelUpMetricsMessage, characterLevel, UInt32 ) };
        constinit const ProtocolMessageFieldDescription s_craftingstationUpgradeStartedFields[] = {
            QUOR_PROTOCOL_FIELD( CraftingstationUpgradeStartedMetricsMessage, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( CraftingstationUpgradeStartedMetricsMessage, recipeId, UInt32 ) };
        constinit const ProtocolMessageFieldDescription s_propPlacedFields[] = {
            QUOR_PROTOCOL_FIELD( PropPlacedMetricsMessage, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( PropPlacedMetricsMessage, entityTemplate, UInt32 ) };
        constinit const ProtocolMessageFieldDescription s_achievementFulfilledFields[] = {
            QUOR_PROTOCOL_FIELD( AchievementFulfilledMetricsMessage, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( AchievementFulfilledMetricsMessage, achievementId, UInt32 ) };
        constinit const ProtocolMessageFieldDescription s_enemyKilledFields[] = {
            QUOR_PROTOCOL_FIELD( EnemyKilledMetricsMessage, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( EnemyKilledMetricsMessage, entityTemplate, UInt32 ) };
    }  // namespace

    // constinit forces constant initialisation, so these descriptions are complete before any
    // dynamic initialiser of another file can reach them through their extern declarations.
    constinit const ProtocolMessageTypeDescription BaseMetricsMessageDescription =
        protocol::makeMessageTypeDescription< BaseMetricsMessage >( "BaseMetricsMessage", s_baseFields );
    constinit const ProtocolMessageTypeDescription ItemCraftingStartedMetricsMessageDescription =
        protocol::makeMessageTypeDescription< ItemCraftingStartedMetricsMessage >( "ItemCraftingStartedMetricsMessage",
                                                                                   s_itemCraftingStartedFields );
    constinit const ProtocolMessageTypeDescription LevelUpMetricsMessageDescription =
        protocol::makeMessageTypeDescription< LevelUpMetricsMessage >( "LevelUpMetricsMessage", s_levelUpFields );
    constinit const ProtocolMessageTypeDescription CraftingstationUpgradeStartedMetricsMessageDescription =
        protocol::makeMessageTypeDescription< CraftingstationUpgradeStartedMetricsMessage >(
            "CraftingstationUpgradeStartedMetricsMessage", s_craftingstationUpgradeStartedFields );
    constinit const ProtocolMessageTypeDescription PropPlacedMetricsMessageDescription =
        protocol::makeMessageTypeDescription< PropPlacedMetricsMessage >( "PropPlacedMetricsMessage",
                                                                          s_propPlacedFields );
    constinit const ProtocolMessageTypeDescription AchievementFulfilledMetricsMessageDescription =
        protocol::makeMessageTypeDescription< AchievementFulfilledMetricsMessage >(
            "AchievementFulfilledMetricsMessage", s_achievementFulfilledFields );
    constinit const ProtocolMessageTypeDescription EnemyKilledMetricsMessageDescription =
        protocol::makeMessageTypeDescription< EnemyKilledMetricsMessage >( "EnemyKilledMetricsMessage",
                                                                           s_enemyKilledFields );

    // Compares only the byte at each record's start, index * stride: with stride 8 and a key
    // matching the byte at offset 16 the result is 2; with no match, or count 0, the result is
    // count.
    uint64_t findRecordIndexByFirstByte( const void* pRecords, uint64_t count, uint64_t stride, uint8_t key )
    {
        const uint8_t* pBytes = static_cast< const uint8_t* >( pRecords );
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( pBytes[ index * stride ] == key )
            {
                return index;
            }
        }
        return count;
    }

    const void* findRecordByUint32Key( const void* pRecords, uint64_t count, uint64_t stride, uint32_t key )
    {
        // Key 0 finds nothing even when a record starts with zero.
        if( key == 0u )
        {
            return nullptr;
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pRecords );
        for( uint64_t index = 0u; index < count; ++index )
        {
            uint32_t recordKey = 0u;
            // memcpy reads the four bytes whatever the record's alignment, in the host's byte
            // order.
            memcpy( &recordKey, pBytes + index * stride, sizeof( recordKey ) );
            if( recordKey == key )
            {
                // Returns the record's start within the caller's array, not a copy.
                return pBytes + index * stride;
            }
        }
        return nullptr;
    }
}  // namespace quor
