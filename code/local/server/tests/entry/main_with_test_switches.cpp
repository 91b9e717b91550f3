// The program as the test build runs it: the same code as the shipped program, plus switches through which the
// program's tests crash it or stop it at chosen moments. The shipped program has none of them, so that whoever can
// pass it arguments cannot crash it.
//
//   -testQuitWhenStarted     quit once the start-up is complete
//   -testCrash <kind>        crash once the start-up is complete: "segv", "bus", "ill", "fpe", "abort" on the main
//                            thread, "thread" on a thread of its own
//   -testSignalAt <moment>   interrupt the process (as Ctrl+C does) at a moment of the start-up and wait until the
//                            quit thread has taken it: "static" (while the static initialisers run, before main and
//                            before the quit thread exists; not waited for), "start" (before the framework runs) or a
//                            step of the server's state machine as "<state>:<phase>:<step>", for example
//                            "StartServer:Enter:1"
//   -testSessionAddress <ipv4:port>
//                            host the session on this address instead of the settings' one, so that each test
//                            takes a loopback port of its own
//   -testFileSystemFault <fault>
//                            the folder behaves as a full or read-only file system: "full:<bytes>:<folder>" (writes
//                            beyond that many bytes fail with "no space left on device") or "readonly:<folder>"

#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "gameframework/sources/global/crash_report.h"
#include "gameframework/sources/global/game_framework.h"
#include "gameframework/sources/global/process_entry.h"
#include "server/sources/global/dedicated_server_application.h"
#include "file_testsupport/sources/global/file_system_faults.h"

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        bool s_quitWhenStarted = false;
        const char* s_pCrashKind = nullptr;
        const char* s_pSignalMoment = nullptr;

        const char* const s_stateNames[] = { "StartServer", "ReadyToServe", "CriticalError", "Stopped" };
        static_assert( sizeof( s_stateNames ) / sizeof( s_stateNames[ 0 ] ) == ServerState_Count );

        // Takes the switch (and its value, when it has one) off the arguments; true when it was there.
        bool takeSwitch( int* pCount, char** ppArguments, const char* pName, const char** ppValue )
        {
            for( int index = 1; index < *pCount; ++index )
            {
                if( !isStringEqual( ppArguments[ index ], pName ) )
                {
                    continue;
                }
                const int taken = ppValue != nullptr ? 2 : 1;
                if( index + taken > *pCount )
                {
                    return false;
                }
                if( ppValue != nullptr )
                {
                    *ppValue = ppArguments[ index + 1 ];
                }
                for( int rest = index; rest + taken <= *pCount; ++rest )
                {
                    ppArguments[ rest ] = ppArguments[ rest + taken ];
                }
                *pCount -= taken;
                return true;
            }
            return false;
        }

        void* crashOnThisThread( void* pKind );

        void crash( const char* pKind )
        {
            if( isStringEqual( pKind, "segv" ) )
            {
                // A page without access: the write faults in hardware, past every compiler check.
                void* pPage = mmap( nullptr, size_t( getpagesize() ), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0 );
                if( pPage != MAP_FAILED )
                {
                    *static_cast< volatile uint32_t* >( pPage ) = 1u;
                }
            }
            else if( isStringEqual( pKind, "ill" ) )
            {
                __builtin_trap();
            }
            else if( isStringEqual( pKind, "abort" ) )
            {
                abort();
            }
            else if( isStringEqual( pKind, "fpe" ) )
            {
                raise( SIGFPE );
            }
            else if( isStringEqual( pKind, "bus" ) )
            {
                raise( SIGBUS );
            }
            else if( isStringEqual( pKind, "thread" ) )
            {
                pthread_t thread;
                static const char s_segv[] = "segv";
                if( pthread_create( &thread, nullptr, &crashOnThisThread, const_cast< char* >( s_segv ) ) == 0 )
                {
                    pthread_join( thread, nullptr );
                }
            }
        }

        void* crashOnThisThread( void* pKind )
        {
            crash( static_cast< const char* >( pKind ) );
            return nullptr;
        }

        // Interrupts the process the way an operator's Ctrl+C does and returns once the quit thread has taken it, so
        // that the moment is exact.
        void sendInterrupt()
        {
            kill( getpid(), SIGINT );
            while( !DedicatedServerApplication::isQuitRequestPending() )
            {
                sched_yield();
            }
        }

        // An initialiser of the program's own, which runs after the signals are set up and before main: an
        // interrupt here is the earliest the program can be asked to quit.
        void interruptDuringStaticInitialisation( int argumentCount, char** ppArguments, char** /*ppEnvironment*/ )
        {
            for( int index = 1; index + 1 < argumentCount; ++index )
            {
                if( isStringEqual( ppArguments[ index ], "-testSignalAt" ) &&
                    isStringEqual( ppArguments[ index + 1 ], "static" ) )
                {
                    kill( getpid(), SIGINT );
                }
            }
        }
        [[gnu::used, gnu::section( ".init_array" )]] void ( *s_interruptDuringStaticInitialisation )( int, char**,
                                                                                                      char** ) =
            &interruptDuringStaticInitialisation;

        void observeStep( uint64_t state, uint32_t phase, uint64_t step, bool firstCall )
        {
            if( state >= ServerState_Count )
            {
                return;
            }
            if( s_pSignalMoment != nullptr && firstCall )
            {
                char moment[ 64 ];
                formatStringToBuffer( moment, sizeof( moment ), "%s:%s:%u", s_stateNames[ state ],
                                      getServerFsmPhaseName( phase ), uint32_t( step ) );
                if( isStringEqual( moment, s_pSignalMoment ) )
                {
                    s_pSignalMoment = nullptr;
                    sendInterrupt();
                }
            }
            // ReadyToServe runs every frame; the framework's start-up is complete once its application state is up.
            const bool started = getGameFramework()->stateTree.currentState == GameFrameworkState_Application;
            if( state == ServerState_ReadyToServe && phase == ServerFsmPhase_Execute && started )
            {
                if( s_pCrashKind != nullptr )
                {
                    crash( s_pCrashKind );
                }
                if( s_quitWhenStarted )
                {
                    s_quitWhenStarted = false;
                    getApplication()->handleQuitRequest();
                }
            }
        }
    }  // namespace
}  // namespace quor

// The quit signals are set up before anything else of the program runs, as in the shipped program.
[[gnu::used, gnu::section( ".preinit_array" )]] static void ( *s_setUpProcessSignals )( int, char**, char** ) =
    &quor::platform::setUpProcessSignalsBeforeMain;

int main( int argumentCount, char** ppArguments )
{
    if( quor::isCrashPackRequest( argumentCount, ppArguments ) )
    {
        return quor::runCrashPackRequest( argumentCount, ppArguments );
    }
    quor::s_quitWhenStarted = quor::takeSwitch( &argumentCount, ppArguments, "-testQuitWhenStarted", nullptr );
    quor::takeSwitch( &argumentCount, ppArguments, "-testCrash", &quor::s_pCrashKind );
    quor::takeSwitch( &argumentCount, ppArguments, "-testSignalAt", &quor::s_pSignalMoment );
    if( quor::s_pSignalMoment != nullptr && quor::isStringEqual( quor::s_pSignalMoment, "static" ) )
    {
        quor::s_pSignalMoment = nullptr;  // sent already
    }
    const char* pSessionAddress = nullptr;
    quor::takeSwitch( &argumentCount, ppArguments, "-testSessionAddress", &pSessionAddress );
    const char* pFileSystemFault = nullptr;
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testFileSystemFault", &pFileSystemFault ) &&
        !quor::test::simulateFileSystemFault( pFileSystemFault ) )
    {
        return 2;
    }

    quor::DedicatedServerApplication* pApplication = quor::getApplication();
    pApplication->setStepObserver( &quor::observeStep );
    pApplication->setSessionAddressOverride( pSessionAddress );
    if( quor::s_pSignalMoment != nullptr && quor::isStringEqual( quor::s_pSignalMoment, "start" ) )
    {
        quor::s_pSignalMoment = nullptr;
        quor::sendInterrupt();
    }
    const int32_t exitCode = quor::runProcessEntry( argumentCount, ppArguments, pApplication );
    quor::platform::finishQuitSignalThread();
    return exitCode;
}
