/*
 * Decides which quests an island starts. Island quests come from the theme's default list, started
 * in the island's context. A player's character context gets the theme's list plus the character
 * class's defaults. Each list is filtered by the location the quest is kept at, so one theme list
 * can hold both island and character quests and each caller picks its share. All access goes
 * through IslandQuestAccess, which also backs the check of a single quest entry's state and the
 * check that a player's tutorial quests are all finalized.
 */
#include "quest/sources/global/island_quests.h"

#include "vx_world/sources/global/island_theme.h"

namespace quor
{
    namespace
    {
        const uint32_t* getThemeQuests( const ServerIslandTheme* pTheme, uint32_t* pCount )
        {
            // A count without its array (damaged game data) lists nothing.
            const bool present = pTheme != nullptr && pTheme->defaultQuests.pData != nullptr;
            *pCount = present ? pTheme->defaultQuests.count : 0u;
            return present ? pTheme->defaultQuests.pData : nullptr;
        }
    }  // namespace

    quest::ContextId getIslandQuestContext( IslandReference island )
    {
        return quest::ContextId{ QuestStateLocation_Island, islandReferenceToNumber( island ) };
    }

    quest::ContextId getCharacterQuestContext( uint32_t playerSlot )
    {
        return quest::ContextId{ QuestStateLocation_Character, playerSlot };
    }

    uint32_t startMissingQuests( IslandQuestAccess* pAccess, quest::ContextId context, const uint32_t* pQuestIds,
                                 uint32_t count, uint32_t location )
    {
        uint32_t started = 0u;
        // A null list starts nothing whatever count says; pAccess itself is not checked here and
        // must be valid.
        for( uint32_t i = 0u; pQuestIds != nullptr && i < count; ++i )
        {
            uint32_t questLocation = 0u;
            // A quest already present in any state, Finalized included, is left alone, so calling
            // this again starts only what is still missing. Unknown quests and quests kept at
            // another location are skipped.
            if( pAccess->findQuest( pQuestIds[ i ], &questLocation ) && questLocation == location &&
                pAccess->getQuestState( context, pQuestIds[ i ] ) == QuestState_Invalid )
            {
                pAccess->startQuest( context, pQuestIds[ i ] );
                ++started;
            }
        }
        return started;
    }

    uint32_t startIslandDefaultQuests( IslandQuestAccess* pAccess, const ServerIslandTheme* pTheme,
                                       IslandReference island )
    {
        uint32_t count = 0u;
        const uint32_t* pQuests = getThemeQuests( pTheme, &count );
        // Filtering by Island here and by Character in startInitialQuests lets one theme list
        // serve both.
        return startMissingQuests( pAccess, getIslandQuestContext( island ), pQuests, count,
                                   QuestStateLocation_Island );
    }

    uint32_t startInitialQuests( IslandQuestAccess* pAccess, const ServerIslandTheme* pTheme, uint32_t playerSlot )
    {
        const quest::ContextId context = getCharacterQuestContext( playerSlot );
        uint32_t count = 0u;
        const uint32_t* pQuests = getThemeQuests( pTheme, &count );
        uint32_t started = startMissingQuests( pAccess, context, pQuests, count, QuestStateLocation_Character );
        uint32_t classCount = 0u;
        // Class quests run after the theme's, so a quest in both lists is started once: the second
        // pass finds it present.
        const uint32_t* pClassQuests =
            pAccess->getClassDefaultQuests( pAccess->getPlayerClassCrc( playerSlot ), &classCount );
        started += startMissingQuests( pAccess, context, pClassQuests, classCount, QuestStateLocation_Character );
        return started;
    }

    bool isQuestEntryStarted( IslandQuestAccess* pAccess, uint32_t playerSlot, uint32_t questId, uint32_t entryIndex )
    {
        const quest::ContextId context = getCharacterQuestContext( playerSlot );
        // A null access answers false; the entry is asked about only once the quest itself is
        // Started.
        return pAccess != nullptr && pAccess->getQuestState( context, questId ) == QuestState_Started &&
               pAccess->getQuestEntryState( context, questId, entryIndex ) == QuestState_Started;
    }

    bool hasFinishedTutorial( IslandQuestAccess* pAccess, const uint32_t* pTutorialQuests, uint32_t count,
                              uint32_t playerSlot, uint8_t universeId )
    {
        if( pTutorialQuests == nullptr || count == 0u )
        {
            return false;
        }
        // Built once before the loop, since every island tutorial quest is looked up in this one
        // context.
        const quest::ContextId tutorialIsland = getIslandQuestContext( IslandReference{ universeId, 0u, 1u, 0u } );
        for( uint32_t i = 0u; i < count; ++i )
        {
            // Starts as Character, so a quest that findQuest does not place is looked for in the
            // player's character context.
            uint32_t location = QuestStateLocation_Character;
            pAccess->findQuest( pTutorialQuests[ i ], &location );
            const quest::ContextId context =
                location == QuestStateLocation_Island ? tutorialIsland : getCharacterQuestContext( playerSlot );
            // The first quest not Finalized ends the search with false; Finished (4) alone does
            // not count.
            if( pAccess->getQuestState( context, pTutorialQuests[ i ] ) != QuestState_Finalized )
            {
                return false;
            }
        }
        return true;
    }
}  // namespace quor
