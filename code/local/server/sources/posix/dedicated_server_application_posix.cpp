#include "server/sources/global/dedicated_server_application.h"

#include "base/sources/global/string_utilities.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // Set by the signal handler, taken by the main thread's update.
        std::atomic< bool > s_quitRequested{ false };
        static_assert( std::atomic< bool >::is_always_lock_free );

        void handleQuitSignal( int /*signal*/ )
        {
            s_quitRequested.store( true );
        }

        void* crashOnThisThread( void* /*pArgument*/ )
        {
            platform::crashForTest( "segv" );
            return nullptr;
        }
    }

    namespace platform
    {
        void installQuitSignalHandlers()
        {
            struct sigaction action = {};
            action.sa_handler = &handleQuitSignal;
            // The handler is used once: a second request while the services shut down ends the process.
            action.sa_flags = SA_RESETHAND;
            sigemptyset( &action.sa_mask );
            sigaction( SIGINT, &action, nullptr );
            sigaction( SIGTERM, &action, nullptr );
        }

        bool takeQuitRequest()
        {
            return s_quitRequested.exchange( false );
        }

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
