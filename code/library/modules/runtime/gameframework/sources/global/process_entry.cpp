/*
 * Starts the process. A crash-pack request is answered at once; that is a run the crash handler
 * started to pack a report. Otherwise the executable's module handle is recorded and the affinity
 * is narrowed on large machines. The framework then runs between installCrashGuard and
 * removeCrashGuard, so the crash handler covers only that call.
 */
#include "gameframework/sources/global/process_entry.h"

#include "base/sources/global/debug_system.h"
#include "gameframework/sources/global/crash_report.h"
#include "gameframework/sources/global/framework_platform.h"
#include "gameframework/sources/global/game_framework.h"

namespace quor
{
    namespace
    {
        constexpr uint32_t MaximumProcessorCount = 16u;
    }

    uint64_t selectProcessAffinityMask( uint32_t processorCount )
    {
        // Above 16 processors the mask keeps bits 0 to 15: 32 processors give (1 << 16) - 1 =
        // 0xFFFF. With 16 or fewer the answer is 0 and the caller leaves the affinity alone.
        return processorCount > MaximumProcessorCount ? ( uint64_t( 1u ) << MaximumProcessorCount ) - 1u : 0u;
    }

    int32_t runProcessEntry( int32_t argumentCount, char** ppArguments, GameApplication* pApplication )
    {
        if( isCrashPackRequest( argumentCount, ppArguments ) )
        {
            return runCrashPackRequest( argumentCount, ppArguments );
        }
        setModuleHandle( platform::getExecutableModuleHandle() );
        const uint64_t affinityMask = selectProcessAffinityMask( getProcessorCount() );
        if( affinityMask != 0u )
        {
            platform::setProcessAffinityMask( affinityMask );
        }

        // Only the framework's run is guarded.
        installCrashGuard();
        const int32_t exitCode = GameFramework::run( argumentCount, ppArguments, pApplication );
        removeCrashGuard();
        return exitCode;
    }

    bool setDpiAwareness()
    {
        return false;
    }
}
