/*
 * Manages each client's character quest context on the island through the owning island's quest
 * handler. createContext makes the context, and activateContext binds it to the island's impacts
 * and events and keeps the binding per client. deactivateContext or deactivateAll unbind it, and
 * startInitialQuests only runs for a client whose binding exists. getQuestAccess rebinds the one
 * shared access object on each call, so it reflects the island's current handler and bundle.
 */
#include "vx_island/sources/global/island_character_quests.h"

#include "quest/sources/global/island_quests.h"
#include "quest/sources/global/quest_system.h"
#include "savedata/sources/global/savedata_stream.h"
#include "vx_island/sources/global/island_entity_system.h"
#include "vx_island/sources/global/island_player_metrics.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/server_settings.h"

namespace quor
{
    void IslandCharacterQuests::createContext( uint32_t client )
    {
        IslandServer* pIsland = pEntities->getOwner();
        quest::Handler* pQuests = pIsland != nullptr ? pIsland->settings.pQuestHandler : nullptr;
        if( pQuests != nullptr )
        {
            pQuests->createContext( getCharacterQuestContext( client ) );
        }
    }

    void IslandCharacterQuests::activateContext( uint32_t client )
    {
        ImpactSystem* pImpacts = pEntities->getImpactSystem();
        // An out-of-range client, an existing binding or missing impacts leave the slot as it is,
        // so activating twice keeps the first binding.
        if( client >= MaxPlayerCount || pCharacterQuests[ client ] != nullptr || pImpacts == nullptr )
        {
            return;
        }
        IslandServer* pIsland = pEntities->getOwner();
        pCharacterQuests[ client ] = quest::bindIslandQuests(
            pIsland->settings.pAllocator, pIsland->settings.pQuestHandler, getCharacterQuestContext( client ), pImpacts,
            pEntities->getEventSystem(), nullptr, 0u, pMetrics->getCollector() );
    }

    void IslandCharacterQuests::deactivateContext( uint32_t client )
    {
        if( client < MaxPlayerCount )
        {
            // The slot is cleared after unbinding so a later activateContext can bind it again.
            quest::unbindIslandQuests( pCharacterQuests[ client ] );
            pCharacterQuests[ client ] = nullptr;
        }
    }

    void IslandCharacterQuests::deactivateAll()
    {
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            deactivateContext( client );
        }
    }

    void IslandCharacterQuests::importLegacyQuests( uint32_t client, SaveDataStream* pCharacter )
    {
        IslandServer* pIsland = pEntities->getOwner();
        quest::Handler* pQuests = pIsland != nullptr ? pIsland->settings.pQuestHandler : nullptr;
        quest::QuestSystem* pSystem = pQuests != nullptr ? pQuests->getQuestSystem() : nullptr;
        // Nothing is imported when the island, its quest handler, the quest system, the stream or
        // its load state is missing.
        if( pSystem != nullptr && pCharacter != nullptr && pCharacter->pLoadState != nullptr )
        {
            pSystem->importLegacyQuestArray( getCharacterQuestContext( client ), pCharacter->pLoadState );
        }
    }

    IslandQuestAccess* IslandCharacterQuests::getQuestAccess()
    {
        IslandServer* pIsland = pEntities->getOwner();
        // The lambda turns a slot into the class CRC of that entity, using the island's entity
        // system passed as its context.
        questAccess.bind(
            pIsland != nullptr ? pIsland->settings.pQuestHandler : nullptr,
            []( void* pContext, uint32_t slot )
            { return static_cast< IslandEntitySystem* >( pContext )->getClassCrc( EntityId( slot ) ); },
            pEntities );
        questAccess.setServerBundle( pIsland != nullptr ? pIsland->settings.pServerBundle : nullptr );
        return &questAccess;
    }

    void IslandCharacterQuests::startInitialQuests( uint32_t client )
    {
        if( client < MaxPlayerCount && pCharacterQuests[ client ] != nullptr )
        {
            // Needs a bound context; the quests start for this client under the theme the island
            // loaded.
            quor::startInitialQuests( getQuestAccess(), pEntities->getOwner()->themeLoader.pTheme, client );
        }
    }
}  // namespace quor
