#pragma once

// The debug toggles of the gameplay settings: god mode keeps every player's health (and oxygen) full, infinite mana
// its mana.

#include "gameplay_components/sources/global/component_tick.h"

#include <cstdint>

namespace quor
{
    struct Attribute;
    struct ImpactSystem;

    constexpr uint32_t PlayerHealthAttribute = 0xceda2313u;
    constexpr uint32_t PlayerOxygenAttribute = 0x68ed562cu;
    constexpr uint32_t PlayerManaAttribute = 0x60d64632u;

    // Resets the attributes the settings (SessionGameplaySettingsMask bits) ask for to their maximum in one impact's
    // records; an attribute the impact lacks is left out.
    void applyDebugTogglesToAttributes( Attribute* pRecords, uint64_t count, uint32_t gameplaySettings );

    // Every live player's impact, through its impact id connector.
    void applyPlayerDebugToggles( const ComponentUpdateRange& players, ImpactSystem* pImpactSystem,
                                  uint32_t gameplaySettings );
    // The tick step of the player control components.
    void updatePlayerDebugToggles( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
