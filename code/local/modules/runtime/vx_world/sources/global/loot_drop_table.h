#pragma once

// The loot drop tables of the server bundle ("LODT"): absolute-chance entries, each dropping on its own draw, and
// weighted groups, each firing on its own draw and then picking one of its entries by weight. An entry names an item
// and a count range, or stands for a nested table. Evaluation lives with the island's loot handling.

#include "vx_world/sources/global/game_data_handles.h"

#include "resource/sources/global/resource_reflection.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t LootDropTableResourceType = makeResourceType( 'L', 'O', 'D', 'T' );

    enum ItemDropType : int32_t
    {
        ItemDropType_None = 0,
        ItemDropType_HealthRegen = 1,
        ItemDropType_ManaRegen = 2,
        ItemDropType_ExpIncrease = 3,
    };
    QUOR_REFLECT_ENUM( ItemDropType, QUOR_ENUM_NAMED_VALUE( "None", ItemDropType_None ),
                       QUOR_ENUM_NAMED_VALUE( "HealthRegen", ItemDropType_HealthRegen ),
                       QUOR_ENUM_NAMED_VALUE( "ManaRegen", ItemDropType_ManaRegen ),
                       QUOR_ENUM_NAMED_VALUE( "ExpIncrease", ItemDropType_ExpIncrease ) );

    struct AbsoluteChanceDropEntry;
    struct WeightedDropGroup;

    struct LootDropTable
    {
        ds::DynamicArray< const AbsoluteChanceDropEntry > dropEntries;
        ds::DynamicArray< const WeightedDropGroup > weightedGroups;

        // Either array has an element.
        bool isNonEmpty() const { return dropEntries.count != 0u || weightedGroups.count != 0u; }
    };
    static_assert( sizeof( LootDropTable ) == 32u && offsetof( LootDropTable, weightedGroups ) == 16u );

    struct BaseDropEntry
    {
        ItemId dropItemId;
        // A non-empty nested table stands for the entry; the item fields are then ignored.
        LootDropTable dropTable;
        uint32_t minCount;
        uint32_t maxCount;
        uint16_t maxSpawnStackSize;  // 0: the whole count in one stack
        bool scalePerPlayer;
        ItemDropType itemDropType;
    };
    static_assert( sizeof( BaseDropEntry ) == 56u && offsetof( BaseDropEntry, dropTable ) == 8u &&
                   offsetof( BaseDropEntry, minCount ) == 40u && offsetof( BaseDropEntry, maxCount ) == 44u &&
                   offsetof( BaseDropEntry, maxSpawnStackSize ) == 48u &&
                   offsetof( BaseDropEntry, scalePerPlayer ) == 50u && offsetof( BaseDropEntry, itemDropType ) == 52u );

    struct AbsoluteChanceDropEntry : BaseDropEntry
    {
        float absoluteDropChance;  // percent
    };
    // The chance follows the 56 bytes of the base.
    static_assert( sizeof( AbsoluteChanceDropEntry ) == 64u );

    struct WeightedChanceDropEntry : BaseDropEntry
    {
        // The end of the entry's part of the group's range; the previous entry's end (0 for the first) is its start.
        float dropChanceRangeEnd;
    };
    static_assert( sizeof( WeightedChanceDropEntry ) == 64u );

    struct WeightedDropGroup
    {
        static constexpr uint32_t MaxEntryCount = 40u;
        float absoluteDropChance;  // percent
        ds::DynamicArray< const WeightedChanceDropEntry > dropEntries;
    };
    static_assert( sizeof( WeightedDropGroup ) == 24u && offsetof( WeightedDropGroup, dropEntries ) == 8u );

    // The content cannot write a table inside an entry (reflected records do not nest into themselves), so the
    // nested table is left out of the reflected entry and stays empty in compiled data; code-built tables may nest.
    QUOR_REFLECT_STRUCT( BaseDropEntry, QUOR_MEMBER_AS( dropItemId, &ReflectionType_ItemId ),
                         QUOR_MEMBER( minCount ), QUOR_MEMBER( maxCount ), QUOR_MEMBER( maxSpawnStackSize ),
                         QUOR_MEMBER( scalePerPlayer ), QUOR_MEMBER( itemDropType ) );
    QUOR_REFLECT_STRUCT_WITH( AbsoluteChanceDropEntry,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BaseDropEntry >() ),
                              QUOR_MEMBER_WITH( absoluteDropChance,
                                                ReflectionMemberFlag_HasMinimum | ReflectionMemberFlag_HasMaximum,
                                                0.0f, 0.0f, 100.0f ) );
    QUOR_REFLECT_STRUCT_WITH( WeightedChanceDropEntry,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BaseDropEntry >() ),
                              QUOR_MEMBER_WITH( dropChanceRangeEnd, ReflectionMemberFlag_HasMinimum, 0.0f, 0.0f,
                                                0.0f ) );
    QUOR_REFLECT_STRUCT( WeightedDropGroup,
                         QUOR_MEMBER_WITH( absoluteDropChance,
                                           ReflectionMemberFlag_HasMinimum | ReflectionMemberFlag_HasMaximum, 0.0f,
                                           0.0f, 100.0f ),
                         QUOR_MEMBER( dropEntries ) );
    QUOR_REFLECT_STRUCT_WITH( LootDropTable, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = LootDropTableResourceType ),
                              QUOR_MEMBER( dropEntries ), QUOR_MEMBER( weightedGroups ) );

}  // namespace quor
