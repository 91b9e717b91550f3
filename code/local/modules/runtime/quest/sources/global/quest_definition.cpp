/*
 * Reads a quest's entry tree in place. Entries sit at byte offsets inside one block, and the entry
 * count is bounded by both arrays. Lookups return null outside that range or for the wrong entry
 * type. The validity check visits every entry, so that following child and sibling links from a
 * tree it accepted stays within the entries and always moves forward. The name helper gives traces
 * a fallback.
 */
#include "quest/sources/global/quest_definition.h"

#include "base/sources/global/trace.h"

namespace quor
{
    uint32_t getQuestEntryCount( const Quest* pQuest )
    {
        if( pQuest->questEntries.pData == nullptr || pQuest->questEntryOffsets.pData == nullptr )
        {
            return 0u;
        }
        const uint32_t count = pQuest->questEntries.count;
        // The smaller of the two counts: 5 entries with 4 offsets gives 4, so no index reads past
        // the offset array.
        return count <= pQuest->questEntryOffsets.count ? count : pQuest->questEntryOffsets.count;
    }

    const QuestEntry* getQuestEntry( const Quest* pQuest, uint32_t index )
    {
        if( index >= getQuestEntryCount( pQuest ) )
        {
            return nullptr;
        }
        const uint8_t* pBlock = reinterpret_cast< const uint8_t* >( pQuest->questEntries.pData );
        // Offsets are in bytes from the block start, since leaf and flow entries differ in size
        // (104 against 12 bytes).
        return reinterpret_cast< const QuestEntry* >( pBlock + pQuest->questEntryOffsets.pData[ index ] );
    }

    const ImpactDescription* getQuestLeafImpact( const Quest* pQuest, uint32_t index )
    {
        const QuestEntry* pEntry = getQuestEntry( pQuest, index );
        if( pEntry == nullptr || pEntry->type != QuestFlowControllType::Leaf )
        {
            return nullptr;
        }
        return &static_cast< const QuestEntryLeaf* >( pEntry )->requirementImpact;
    }

    bool isQuestTreeValid( const Quest* pQuest )
    {
        const uint32_t count = getQuestEntryCount( pQuest );
        for( uint32_t index = 0u; index < count; ++index )
        {
            const uint32_t offset = pQuest->questEntryOffsets.pData[ index ];
            const QuestEntry* pEntry = getQuestEntry( pQuest, index );
            // An unaligned offset fails the entry before its type is read, as knownType, childOk
            // and siblingOk each require the previous check.
            const bool aligned = offset % alignof( QuestEntryLeaf ) == 0u;
            const bool knownType = aligned && uint32_t( pEntry->type ) <= uint32_t( QuestFlowControllType::Parallel );
            // Links point forward only, so that no walk can come back to an entry it has seen.
            const bool childOk = knownType && ( pEntry->childStartIndex == QuestNodeIndexNone ||
                                                ( pEntry->childStartIndex > index && pEntry->childStartIndex < count ) );
            const bool siblingOk =
                knownType && ( pEntry->nextSiblingIndex == QuestNodeIndexNone ||
                               ( pEntry->nextSiblingIndex > index && pEntry->nextSiblingIndex < count ) );
            // Example: entry 2 with childStartIndex 2, or with nextSiblingIndex 7 in a 5-entry
            // tree, fails; a quest with no entries passes.
            if( !childOk || !siblingOk )
            {
                traceError( "[quest::setQuestPool] Quest '%s' has an unsound entry %u: left out\n",
                            getQuestName( pQuest ), index );
                return false;
            }
        }
        return true;
    }

    bool hasImpactNodes( const ImpactDescription& description )
    {
        // A missing or empty node array counts as having no impact.
        return description.nodesDescription.nodes.pData != nullptr && description.nodesDescription.nodes.count != 0u;
    }

    const char* getQuestName( const Quest* pQuest )
    {
        return pQuest != nullptr && pQuest->pDbgName != nullptr ? pQuest->pDbgName : "UNKNOWN";
    }
}  // namespace quor
