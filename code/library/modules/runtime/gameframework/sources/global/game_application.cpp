/*
 * Default bodies for GameApplication's optional hooks, so an application overrides only the ones
 * it needs. Each lifecycle and platform handler just writes its own name to the trace,
 * registerReflectionTypes and signalQuitEvent do nothing, handleDidBecomeActive answers true and
 * query answers false.
 */
#include "gameframework/sources/global/game_application.h"

#include "base/sources/global/trace.h"

namespace quor
{
    // Empty, so an application without reflected types of its own need not override it.
    void GameApplication::registerReflectionTypes() {}

    bool GameApplication::handleDidBecomeActive()
    {
        traceInfo( "GameApplication::handleDidBecomeActive\n" );
        return true;
    }

    void GameApplication::handleWillResignActive()
    {
        traceInfo( "GameApplication::handleWillResignActive\n" );
    }

    void GameApplication::handleWillTerminate()
    {
        traceInfo( "GameApplication::handleWillTerminate\n" );
    }

    void GameApplication::handleSaveState()
    {
        traceInfo( "GameApplication::handleSaveState\n" );
    }

    void GameApplication::handleLocalNotification()
    {
        traceInfo( "GameApplication::handleLocalNotification\n" );
    }

    void GameApplication::userRatesApp()
    {
        traceInfo( "GameApplication::userRatesApp\n" );
    }

    void GameApplication::handleQuitRequest()
    {
        traceInfo( "GameApplication::handleQuitRequest\n" );
    }

    void GameApplication::signalQuitEvent() {}

    bool GameApplication::query()
    {
        return false;
    }
}
