#pragma once

// The player's quest component: the character's quest context travels in the character save game as the binary
// document "QB", written from the server's quest contexts and read back into them when the player is loaded.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    class SaveDataStream;

    void saveQuestComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    // Second pass only: the context was created before the entity and is activated after it.
    void loadQuestComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                             uint32_t phase );
}  // namespace quor
