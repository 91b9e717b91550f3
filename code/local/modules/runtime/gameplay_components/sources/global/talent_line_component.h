#pragma once

// Talent lines: a player's choice of talent per level step of its character class, saved with the character; the
// chosen talents the player's level has reached keep their impact running and their entity spawned.

#include "gameplay_components/sources/global/component_tick.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    struct CharacterClass;

    int32_t createTalentLineComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    int32_t initializeTalentLineComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t );
    void shutdownTalentLineComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    void saveTalentLineComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadTalentLineComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                  uint32_t phase );

    // The class of a character that has not chosen one yet: its talent line stays empty (no steps, no error).
    constexpr uint32_t NoCharacterClass = 0u;

    // The class a component bound at initialize; null before and for a character without a class.
    const CharacterClass* getTalentLineClass( const TalentLineComponent* pComponent );

    // The character level as talents compare it: the value truncated, modulo 256 (0 for no number).
    uint8_t toTalentLevel( float value );

    // What a player's selection action did to its talent line components.
    struct TalentSelectionOutcome
    {
        uint32_t components = 0u;  // the player's live talent line components
        uint32_t changed = 0u;
        uint32_t invalidLevel = 0u;
        uint32_t invalidSelection = 0u;
        const CharacterClass* pChangedClass = nullptr;  // the class of the last changed one
    };
    // Hands the selection to every live talent line component of the player.
    TalentSelectionOutcome selectPlayerTalent( EntitySystem* pEntities, EntityId player, uint8_t level,
                                               uint8_t selection );

    void updateTalentLineComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
