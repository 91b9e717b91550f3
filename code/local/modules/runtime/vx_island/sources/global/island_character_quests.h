#pragma once

// The quests of the characters on a playing island: each client's character quest context, bound to the island's
// impacts and events while its player entity is on the island, and the quests the island starts itself (the theme's
// island quests when it enters play, each player's theme and class quests when its entity is there).

#include "entity/sources/global/player_count.h"
#include "quest/sources/global/island_quest_binding.h"
#include "vx_island/sources/global/island_quest_access.h"

#include <cstdint>

namespace quor
{
    class IslandEntitySystem;
    class IslandPlayerMetrics;
    class SaveDataStream;

    class IslandCharacterQuests
    {
      public:
        // The island's entities (their island, impacts, events and the players' classes) and the metrics the quests
        // report to; set once.
        void wire( IslandEntitySystem* pIslandEntities, IslandPlayerMetrics* pPlayerMetrics )
        {
            pEntities = pIslandEntities;
            pMetrics = pPlayerMetrics;
        }

        void createContext( uint32_t client );
        // Bound to the island's impacts; nothing while the island has none or the context is bound already.
        void activateContext( uint32_t client );
        void deactivateContext( uint32_t client );
        // Every client's context; the contexts run their requirements as the island's impacts, so they go when
        // those change.
        void deactivateAll();
        // The legacy quest array of the character document, at the document's top level.
        void importLegacyQuests( uint32_t client, SaveDataStream* pCharacter );
        // Each tick a player's entity is there: quests it has already (in any state) are left alone.
        void startInitialQuests( uint32_t client );
        // The quests the island starts itself, over the server's quest runtime, as the island is now.
        IslandQuestAccess* getQuestAccess();

      private:
        IslandEntitySystem* pEntities = nullptr;
        IslandPlayerMetrics* pMetrics = nullptr;
        quest::IslandQuestBinding* pCharacterQuests[ MaxPlayerCount ] = {};
        IslandQuestRuntimeAccess questAccess;
    };
}  // namespace quor
