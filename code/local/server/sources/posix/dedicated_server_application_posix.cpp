#include "server/sources/global/dedicated_server_application.h"

#include "base/sources/global/string_utilities.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // Ctrl+C, a termination request and the closing of the terminal all ask for the orderly shut-down.
        sigset_t getQuitSignals()
        {
            sigset_t signals;
            sigemptyset( &signals );
            sigaddset( &signals, SIGINT );
            sigaddset( &signals, SIGTERM );
            sigaddset( &signals, SIGHUP );
            return signals;
        }

        bool ( *s_pQuitHandler )( uint32_t ) = nullptr;
        pthread_t s_quitThread;
        bool s_quitThreadStarted = false;
        std::atomic< bool > s_quitSignalTaken{ false };

        // The signals are blocked in every thread, so they wait for this thread's sigwait instead of interrupting
        // anybody; the handler may then block as long as the shut-down takes, which a real signal handler may not.
        void* waitForQuitSignal( void* /*pArgument*/ )
        {
            const sigset_t signals = getQuitSignals();
            int signal = 0;
            while( sigwait( &signals, &signal ) != 0 )
            {
            }
            s_quitSignalTaken.store( true );
            s_pQuitHandler( uint32_t( signal ) );
            return nullptr;
        }

        void* crashOnThisThread( void* /*pArgument*/ )
        {
            platform::crashForTest( "segv" );
            return nullptr;
        }
    }

    namespace platform
    {
        void blockQuitSignals()
        {
            const sigset_t signals = getQuitSignals();
            pthread_sigmask( SIG_BLOCK, &signals, nullptr );
        }

        bool startQuitSignalThread( bool ( *handler )( uint32_t controlEvent ) )
        {
            if( s_quitThreadStarted || handler == nullptr )
            {
                return s_quitThreadStarted;
            }
            s_pQuitHandler = handler;
            s_quitThreadStarted = pthread_create( &s_quitThread, nullptr, &waitForQuitSignal, nullptr ) == 0;
            if( s_quitThreadStarted )
            {
                pthread_setname_np( s_quitThread, "QuitSignals" );
            }
            return s_quitThreadStarted;
        }

        void finishQuitSignalThread()
        {
            if( !s_quitThreadStarted )
            {
                return;
            }
            if( !s_quitSignalTaken.load() )
            {
                // Taken like any other quit request: the event is already set, so the handler returns at once.
                pthread_kill( s_quitThread, SIGTERM );
            }
            pthread_join( s_quitThread, nullptr );
            s_quitThreadStarted = false;
        }

        void hideConsoleWindow() {}

        void crashForTest( const char* pKind )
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
                // A crash of another thread than the main thread is not the framework's to report.
                pthread_t thread;
                if( pthread_create( &thread, nullptr, &crashOnThisThread, nullptr ) == 0 )
                {
                    pthread_join( thread, nullptr );
                }
            }
        }
    }
}
