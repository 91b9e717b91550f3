/*
 * Starts the dedicated server process: a crash-pack request is handled alone and skips the
 * application; otherwise the process entry runs the application and its exit code is returned.
 */
#include "gameframework/sources/global/crash_report.h"
#include "gameframework/sources/global/process_entry.h"
#include "server/sources/global/dedicated_server_application.h"

// The quit signals are set up before anything else of the program runs.
[[gnu::used, gnu::section( ".preinit_array" )]] static void ( *s_setUpProcessSignals )( int, char**, char** ) =
    &quor::platform::setUpProcessSignalsBeforeMain;

int main( int argumentCount, char** ppArguments )
{
    if( quor::isCrashPackRequest( argumentCount, ppArguments ) )
    {
        return quor::runCrashPackRequest( argumentCount, ppArguments );
    }
    const int32_t exitCode = quor::runProcessEntry( argumentCount, ppArguments, quor::getApplication() );
    // This runs only after the application has finished, and before its exit code goes back.
    quor::platform::finishQuitSignalThread();
    return exitCode;
}
