/*
 * Wires the island server's nine copy handlers into and out of an event system and empties their
 * lists. forEachHandler is the one place that lists them, so addTo, removeFrom and clear always
 * visit the same set in the same order, while clearClientCopies resets only the first six by hand.
 */
#include "eventsystem/sources/global/event_copy_handler.h"

namespace quor
{
    namespace
    {
        template< typename Function >
        void forEachHandler( IslandEventCopyHandlers* pHandlers, Function function )
        {
            function( &pHandlers->hitEffects );
            function( &pHandlers->lockFocusTargets );
            function( &pHandlers->pickupLoot );
            function( &pHandlers->gameplayEvents );
            function( &pHandlers->showGameplayMessages );
            function( &pHandlers->creditsChanged );
            function( &pHandlers->questFinalized );
            function( &pHandlers->earnCredits );
            function( &pHandlers->tradeItems );
        }
    }  // namespace

    void IslandEventCopyHandlers::addTo( EventSystem* pEventSystem )
    {
        forEachHandler( this, [ pEventSystem ]( EventHandler* pHandler ) { pEventSystem->addHandler( pHandler ); } );
    }

    void IslandEventCopyHandlers::removeFrom( EventSystem* pEventSystem )
    {
        forEachHandler( this,
                        [ pEventSystem ]( EventHandler* pHandler ) { pEventSystem->removeListener( pHandler ); } );
    }

    void IslandEventCopyHandlers::clear()
    {
        // The generic lambda keeps each handler's own type, which gives it the count field to
        // zero.
        forEachHandler( this, []( auto* pHandler ) { pHandler->count = 0u; } );
    }

    void IslandEventCopyHandlers::clearClientCopies()
    {
        // questFinalized, earnCredits and tradeItems keep their counts here.
        hitEffects.count = 0u;
        lockFocusTargets.count = 0u;
        pickupLoot.count = 0u;
        gameplayEvents.count = 0u;
        showGameplayMessages.count = 0u;
        creditsChanged.count = 0u;
    }
}  // namespace quor
