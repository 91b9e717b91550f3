#pragma once

// A quest as game data describes it: a tree of entries whose leaves are requirement impacts, the impacts run when
// it is checked, activated, finalized and reloaded, and its reward. Records are read in place and never changed.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/impact_nodes_rights.h"
#include "quest/sources/global/quest_handler.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t QuestStateLocation_Invalid = 0xffffffffu;

    enum class QuestState : uint32_t
    {
        Invalid = 0u,
        PreconditionFailed = 1u,
        Available = 2u,
        Started = 3u,
        Finished = 4u,
        Finalized = 5u,
        Sleeping = 6u,
        Count = 7u,
    };

    enum class QuestFlowControllType : uint32_t
    {
        Leaf = 0u,
        Sequence = 1u,
        Selector = 2u,
        Parallel = 3u,
    };

    using QuestNodeIndex = uint16_t;
    constexpr QuestNodeIndex QuestNodeIndexNone = 0xffffu;

    struct QuestEntry
    {
        QuestFlowControllType type;
        QuestNodeIndex parentIndex;
        QuestNodeIndex nextSiblingIndex;
        QuestNodeIndex childStartIndex;
    };
    static_assert( sizeof( QuestEntry ) == 12u );

    struct QuestEntryLeaf : QuestEntry
    {
        ImpactDescription requirementImpact;
    };
    static_assert( sizeof( QuestEntryLeaf ) == 104u );

    // The flow entries add nothing to the entry header: their children are walked from childStartIndex.
    struct QuestEntrySequence : QuestEntry
    {
    };
    struct QuestEntrySelector : QuestEntry
    {
    };
    struct QuestEntryParallel : QuestEntry
    {
    };
    static_assert( sizeof( QuestEntrySequence ) == 12u && sizeof( QuestEntrySelector ) == 12u &&
                   sizeof( QuestEntryParallel ) == 12u );

    struct QuestBase
    {
        uint32_t id;
        uint32_t crc;       // changes with the quest's structure: saved progress of another crc is dropped
        uint32_t location;  // QuestStateLocation
        QuestReward reward;
        bool isHidden;
        bool isMandatoryForFirstPortal;
        bool isTutorial;
        bool isTutorialAchievement;
        bool hasQuestGiver;
        const char* pDbgName;
        ds::DynamicArray< const char* > questEntriesDbgData;
    };
    static_assert( sizeof( QuestReward ) == 64u );
    static_assert( sizeof( QuestBase ) == 112u && offsetof( QuestBase, reward ) == 16u &&
                   offsetof( QuestBase, isHidden ) == 80u && offsetof( QuestBase, pDbgName ) == 88u );

    struct Quest : QuestBase
    {
        // One block holding every entry record; entry i starts at questEntryOffsets[ i ]; the count is the number of
        // entries. Entry 0 is the root.
        ds::DynamicArray< const QuestEntry > questEntries;
        ds::DynamicArray< const uint32_t > questEntryOffsets;
        ImpactDescription checkImpact;
        ImpactDescription activateImpact;
        ImpactDescription finalizeImpact;
        ImpactDescription onLoadImpact;
        bool isEventQuestForAchievement;
        bool isRestartable;
    };
    static_assert( sizeof( Quest ) == 504u );

    using QuestUiData = QuestBase;

    // The quest's entry count, and entry i (null outside the tree).
    uint32_t getQuestEntryCount( const Quest* pQuest );
    const QuestEntry* getQuestEntry( const Quest* pQuest, uint32_t index );
    // The requirement impact of a leaf entry; null for other entries.
    const ImpactDescription* getQuestLeafImpact( const Quest* pQuest, uint32_t index );
    // False, with a trace, for a tree that would send a walk out of the entries or round in a circle: every child
    // and next sibling must come after its entry, and every type must be known.
    bool isQuestTreeValid( const Quest* pQuest );
    bool hasImpactNodes( const ImpactDescription& description );
    const char* getQuestName( const Quest* pQuest );
}  // namespace quor
