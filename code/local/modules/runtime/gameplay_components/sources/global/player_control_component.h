#pragma once

// The callbacks of a player's ServerPlayerControlComponent: its state made at create, its links to the entity's
// transform, impact and inventory at initialize, the character (setup, credits, customization, recipe knowledge and
// station unlocks) read and written with the entity, and its handlers taken off the event system when it goes.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    class SaveDataStream;
    struct EntityTemplate;
    struct ServerPlayerControlData;

    // At most this many known recipes are written or read.
    constexpr uint32_t MaxKnownRecipeIds = 512u;
    constexpr uint16_t InteractionHandleGenerationMask = 0xFC00u;

    int32_t createPlayerControlComponent( ComponentHeader* pInstance, const void* pInitData,
                                          const EntityTemplate* pTemplate );
    int32_t initializePlayerControlComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                              uint32_t creationMask );
    void loadPlayerControlComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                     uint32_t phase );
    void savePlayerControlComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void shutdownPlayerControlComponent( ComponentHeader* pInstance, ComponentContext* pContext );

    // The player's state inside its component.
    ServerPlayerControlData* getPlayerControlData( ComponentHeader* pInstance );
}  // namespace quor
