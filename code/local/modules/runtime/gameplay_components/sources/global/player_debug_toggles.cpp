/*
 * Applies the debug gameplay settings on each tick. For every player whose impact id connector
 * resolves to an impact, god mode resets health and oxygen to their maximum and infinite mana
 * resets mana. No players are walked unless one of the two bits is set and an impact system
 * exists.
 */
#include "gameplay_components/sources/global/player_debug_toggles.h"

#include "server_components/sources/global/server_component_types.h"
#include "vx_impacts/sources/global/attribute.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

namespace quor
{
    namespace
    {
        void resetToMax( Attribute* pRecords, uint64_t count, uint32_t attribute )
        {
            // An attribute missing from the impact's records is skipped.
            if( Attribute* pAttribute = findAttribute( pRecords, count, attribute ) )
            {
                pAttribute->resetToMax();
            }
        }
    }  // namespace

    void applyDebugTogglesToAttributes( Attribute* pRecords, uint64_t count, uint32_t gameplaySettings )
    {
        // Null records mean there is nothing to reset.
        if( pRecords == nullptr )
        {
            return;
        }
        if( ( gameplaySettings & SessionGameplaySetting::GodMode ) != 0u )
        {
            resetToMax( pRecords, count, PlayerHealthAttribute );
            resetToMax( pRecords, count, PlayerOxygenAttribute );
        }
        if( ( gameplaySettings & SessionGameplaySetting::InfiniteMana ) != 0u )
        {
            resetToMax( pRecords, count, PlayerManaAttribute );
        }
    }

    void applyPlayerDebugToggles( const ComponentUpdateRange& players, ImpactSystem* pImpactSystem,
                                  uint32_t gameplaySettings )
    {
        // Checked once before the loop, so a session with neither toggle costs no per-player
        // lookups.
        const uint32_t toggles = SessionGameplaySetting::GodMode | SessionGameplaySetting::InfiniteMana;
        if( pImpactSystem == nullptr || ( gameplaySettings & toggles ) == 0u )
        {
            return;
        }
        for( ServerPlayerControlComponent* pPlayer : players.as< ServerPlayerControlComponent >() )
        {
            // The connector holds the impact id; an unbound connector or an id with no impact
            // skips that player.
            const uint32_t* pImpactId = static_cast< const uint32_t* >( pPlayer->connectorImpactId.get() );
            Impact* pImpact = pImpactId != nullptr ? pImpactSystem->getImpact( *pImpactId ) : nullptr;
            if( pImpact != nullptr )
            {
                applyDebugTogglesToAttributes( pImpact->pAttributes, pImpact->attributeCount, gameplaySettings );
            }
        }
    }

    void updatePlayerDebugToggles( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // Reads the impact system and the settings from the tick context on every call, so a
        // changed setting takes effect on the next tick.
        applyPlayerDebugToggles( range, context.pImpactSystem, context.gameplaySettings );
    }
}  // namespace quor
