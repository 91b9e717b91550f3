#pragma once

// Pacifiers: once activated (their input true, or no input at all) and their activation time run out, they clear
// their surroundings and announce the pacification; mining an activated pacifier out announces its end.

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    class SaveDataStream;
    struct MiningEventData;

    constexpr uint32_t PacifyActivatedMessageType = 6u;    // GameplayMessageType_PacifyActivated
    constexpr uint32_t PacifyDeactivatedMessageType = 7u;  // GameplayMessageType_PacifyDeactivated

    // Keeps the configuration (enemy spawners read its shield) and builds the mined-event handler.
    int32_t createPacifyComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    // Binds the handler to the island's event system; without an input and with no activation time the pacifier
    // is activated at once.
    int32_t initializePacifyComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    void shutdownPacifyComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    void savePacifyComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadPacifyComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                              uint32_t phase );
    void updatePacify( ServerPacifyComponent* pPacify, const ComponentUpdateContext& context );
    void updatePacifyComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    // What the handler does with one mining event.
    void handlePacifyMiningEvent( ServerPacifyComponent* pPacify, const MiningEventData& event );
}  // namespace quor
