#pragma once

// The quests an island starts on its own: the theme's island quests when the island enters play, and for each
// player whose character is on the island the theme's and the character class's character quests. Also the test
// whether a player has finalized every quest of the island's tutorial.

#include "quest/sources/global/quest_handler.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    struct ServerIslandTheme;

    constexpr uint32_t QuestState_Invalid = 0u;  // not present in the context yet
    constexpr uint32_t QuestState_Started = 3u;
    constexpr uint32_t QuestState_Finalized = 5u;

    // What the island needs of the quest runtime and of the players' characters.
    class IslandQuestAccess
    {
      public:
        // False for a quest the game data does not know.
        virtual bool findQuest( uint32_t questId, uint32_t* pLocation ) = 0;
        virtual uint32_t getQuestState( quest::ContextId context, uint32_t questId ) = 0;
        // The state of one entry of the quest; QuestState_Invalid for an entry or quest the context does not hold.
        virtual uint32_t getQuestEntryState( quest::ContextId context, uint32_t questId, uint32_t entryIndex ) = 0;
        virtual void startQuest( quest::ContextId context, uint32_t questId ) = 0;
        // The class GUID CRC of the player's character (0 without one).
        virtual uint32_t getPlayerClassCrc( uint32_t playerSlot ) = 0;
        // The default quests of the character class whose CRC matches (the last match of the bundle's list wins);
        // null without one.
        virtual const uint32_t* getClassDefaultQuests( uint32_t classCrc, uint32_t* pCount ) = 0;

      protected:
        ~IslandQuestAccess() = default;
    };

    // {Island, the reference read big-endian}.
    quest::ContextId getIslandQuestContext( IslandReference island );
    // {Character, player slot}.
    quest::ContextId getCharacterQuestContext( uint32_t playerSlot );

    // Starts every listed quest that is known, kept at the location and not present in the context yet; answers how
    // many were started.
    uint32_t startMissingQuests( IslandQuestAccess* pAccess, quest::ContextId context, const uint32_t* pQuestIds,
                                 uint32_t count, uint32_t location );

    // The theme's island quests, when the island enters play.
    uint32_t startIslandDefaultQuests( IslandQuestAccess* pAccess, const ServerIslandTheme* pTheme,
                                       IslandReference island );

    // The theme's and the character class's character quests of one player.
    uint32_t startInitialQuests( IslandQuestAccess* pAccess, const ServerIslandTheme* pTheme, uint32_t playerSlot );

    // The quest and its entry both Started in the player's character context.
    bool isQuestEntryStarted( IslandQuestAccess* pAccess, uint32_t playerSlot, uint32_t questId, uint32_t entryIndex );

    // Every tutorial quest finalized for the player: island quests in the universe's tutorial island context
    // {Island, universe << 24 | 0x100}, the others in the player's character context. False for an empty list.
    bool hasFinishedTutorial( IslandQuestAccess* pAccess, const uint32_t* pTutorialQuests, uint32_t count,
                              uint32_t playerSlot, uint8_t universeId );
}  // namespace quor
