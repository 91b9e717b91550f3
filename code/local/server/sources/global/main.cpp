#include "gameframework/sources/global/crash_report.h"
#include "gameframework/sources/global/process_entry.h"
#include "server/sources/global/dedicated_server_application.h"

int main( int argumentCount, char** ppArguments )
{
    if( quor::isCrashPackRequest( argumentCount, ppArguments ) )
    {
        return quor::runCrashPackRequest( argumentCount, ppArguments );
    }
    // Before any thread starts, so that every thread inherits the mask and only the quit thread takes them.
    quor::platform::setUpProcessSignals();
    const int32_t exitCode = quor::runProcessEntry( argumentCount, ppArguments, quor::getApplication() );
    quor::platform::finishQuitSignalThread();
    return exitCode;
}
