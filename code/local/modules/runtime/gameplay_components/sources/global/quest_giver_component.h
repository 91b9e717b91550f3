#pragma once

// Quest givers: an entity that offers its quest to the island (an island quest) or to each player on the island (a
// character quest), starts it at once or when a player comes near, and finalizes it once it is finished. Also the
// quest states as the island's quest triggers read them.

#include "gameplay_components/sources/global/component_tick.h"

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    struct ComponentContext;
    struct EntityTemplate;
    namespace quest
    {
        class QuestSystem;
    }

    int32_t createQuestGiverComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    // Fails without a bound Position or for a quest the quest runtime does not know.
    int32_t initializeQuestGiverComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t );

    // Tick step 4: every live quest giver, with the players on the island in slot order.
    void updateQuestGiverComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // The quest runtime's states for the quest triggers.
    class QuestSystemStates final : public QuestStateSource
    {
      public:
        explicit QuestSystemStates( quest::QuestSystem* pSystem ) : m_pSystem( pSystem ) {}
        bool getQuestState( quest::ContextId context, uint32_t questId, uint32_t* pState ) override;

      private:
        quest::QuestSystem* m_pSystem;
    };
}  // namespace quor
