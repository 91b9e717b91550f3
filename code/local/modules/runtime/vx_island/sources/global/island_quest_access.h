#pragma once

// What an island asks of the quest runtime for the quests it starts itself (the theme's island quests, and each
// arriving player's theme and class quests), over the server's quest handler.

#include "quest/sources/global/island_quests.h"

#include <cstdint>

namespace quor
{
    namespace quest
    {
        class Handler;
    }
    struct ServerBundle;

    class IslandQuestRuntimeAccess final : public IslandQuestAccess
    {
      public:
        // The class of a player's character by its slot; none: no class.
        using ClassOfPlayer = uint32_t ( * )( void* pContext, uint32_t playerSlot );

        void bind( quest::Handler* pHandler, ClassOfPlayer getClass, void* pClassContext )
        {
            m_pHandler = pHandler;
            m_getClass = getClass;
            m_pClassContext = pClassContext;
        }

        bool findQuest( uint32_t questId, uint32_t* pLocation ) override;
        uint32_t getQuestState( quest::ContextId context, uint32_t questId ) override;
        uint32_t getQuestEntryState( quest::ContextId context, uint32_t questId, uint32_t entryIndex ) override;
        void startQuest( quest::ContextId context, uint32_t questId ) override;
        uint32_t getPlayerClassCrc( uint32_t playerSlot ) override;
        // The default quests of the bundle's character class of that CRC (the last match wins); none for class 0
        // or without a bundle.
        const uint32_t* getClassDefaultQuests( uint32_t classCrc, uint32_t* pCount ) override;
        void setServerBundle( const ServerBundle* pBundle ) { m_pBundle = pBundle; }

      private:
        quest::Handler* m_pHandler = nullptr;
        ClassOfPlayer m_getClass = nullptr;
        void* m_pClassContext = nullptr;
        const ServerBundle* m_pBundle = nullptr;
    };
}  // namespace quor
