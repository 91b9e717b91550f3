/*
 * Passes an island's quest questions to the quest system behind a bound handler, and reads class
 * default quests from the server bundle. The quest system is looked up through the handler on
 * every call, so a handler bound later takes effect at once. While the handler, the class callback
 * or the bundle is missing, each method falls back to false, QuestState_Invalid, no start, class 0
 * or no quests. Player classes come from a callback that receives its own context pointer; bind
 * sets the handler, the callback and that context together.
 */
#include "vx_island/sources/global/island_quest_access.h"

#include "quest/sources/global/quest_system.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        quest::QuestSystem* getSystem( quest::Handler* pHandler )
        {
            return pHandler != nullptr ? pHandler->getQuestSystem() : nullptr;
        }
    }  // namespace

    bool IslandQuestRuntimeAccess::findQuest( uint32_t questId, uint32_t* pLocation )
    {
        quest::QuestSystem* pSystem = getSystem( m_pHandler );
        // An unknown id and a missing quest system are both reported as false, and *pLocation is
        // left untouched.
        const Quest* pQuest = pSystem != nullptr ? pSystem->findQuest( questId ) : nullptr;
        if( pQuest == nullptr )
        {
            return false;
        }
        *pLocation = pQuest->location;
        return true;
    }

    uint32_t IslandQuestRuntimeAccess::getQuestState( quest::ContextId context, uint32_t questId )
    {
        quest::QuestSystem* pSystem = getSystem( m_pHandler );
        // The last argument is -1, where getQuestEntryState passes an entry index; its range check
        // keeps entry indices from ever reaching -1.
        return pSystem != nullptr ? uint32_t( pSystem->getQuestState( questId, context, -1 ) ) : QuestState_Invalid;
    }

    uint32_t IslandQuestRuntimeAccess::getQuestEntryState( quest::ContextId context, uint32_t questId,
                                                           uint32_t entryIndex )
    {
        quest::QuestSystem* pSystem = getSystem( m_pHandler );
        // The range check keeps the int32_t cast non-negative: 0x7fffffff becomes 2147483647,
        // while 0x80000000 would wrap to a negative index, so it gives QuestState_Invalid instead.
        return pSystem != nullptr && entryIndex <= 0x7fffffffu
                   ? uint32_t( pSystem->getQuestState( questId, context, int32_t( entryIndex ) ) )
                   : QuestState_Invalid;
    }

    void IslandQuestRuntimeAccess::startQuest( quest::ContextId context, uint32_t questId )
    {
        if( quest::QuestSystem* pSystem = getSystem( m_pHandler ); pSystem != nullptr )
        {
            pSystem->startQuest( questId, context );
        }
    }

    uint32_t IslandQuestRuntimeAccess::getPlayerClassCrc( uint32_t playerSlot )
    {
        return m_getClass != nullptr ? m_getClass( m_pClassContext, playerSlot ) : 0u;
    }

    const uint32_t* IslandQuestRuntimeAccess::getClassDefaultQuests( uint32_t classCrc, uint32_t* pCount )
    {
        *pCount = 0u;
        // pCount is zeroed first, so every null return also reports zero quests; class 0 counts as
        // no class.
        if( m_pBundle == nullptr || classCrc == 0u )
        {
            return nullptr;
        }
        const CharacterClass* pMatch = nullptr;
        const ds::DynamicArray< CharacterClassGenericResourceHandle >& classes = m_pBundle->characterClasses;
        // The scan does not stop at a match, so if two classes share a CRC, the later one's quests
        // are returned.
        for( uint32_t index = 0u; index < classes.count; ++index )
        {
            const CharacterClass* pClass = classes.pData[ index ].get();
            if( pClass != nullptr && pClass->guidCRC == classCrc )
            {
                pMatch = pClass;
            }
        }
        if( pMatch == nullptr )
        {
            return nullptr;
        }
        *pCount = pMatch->defaultQuests.count;
        return pMatch->defaultQuests.pData;
    }
}  // namespace quor
