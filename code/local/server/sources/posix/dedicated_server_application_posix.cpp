#include "server/sources/global/dedicated_server_application.h"

#include "base/sources/global/trace.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>

namespace quor
{
    namespace
    {
        // Ctrl+C, a termination request and the closing of the terminal all ask for the orderly shut-down; the set
        // is fixed by setUpProcessSignals before any thread starts.
        sigset_t s_quitSignals;
        bool s_quitSignalsSet = false;

        bool ( *s_pQuitHandler )( uint32_t ) = nullptr;
        pthread_t s_quitThread;
        bool s_quitThreadStarted = false;
        std::atomic< bool > s_quitSignalTaken{ false };
        // Set when main wakes the thread itself: that is no request to report.
        std::atomic< bool > s_finishing{ false };

        const sigset_t& getQuitSignals()
        {
            if( !s_quitSignalsSet )
            {
                sigemptyset( &s_quitSignals );
                sigaddset( &s_quitSignals, SIGINT );
                sigaddset( &s_quitSignals, SIGTERM );
                // Started to ignore a closed terminal (nohup): blocking it would turn it into a quit request.
                struct sigaction hangUp = {};
                if( sigaction( SIGHUP, nullptr, &hangUp ) != 0 || hangUp.sa_handler != SIG_IGN )
                {
                    sigaddset( &s_quitSignals, SIGHUP );
                }
                s_quitSignalsSet = true;
            }
            return s_quitSignals;
        }

        const char* getQuitSignalName( int signal )
        {
            switch( signal )
            {
            case SIGINT:
                return "interrupt";
            case SIGTERM:
                return "termination request";
            case SIGHUP:
                return "closed terminal";
            default:
                return "other";
            }
        }

        // The signals are blocked in every thread, so they wait for this thread's sigwait instead of interrupting
        // anybody; the handler may then block as long as the shut-down takes, which a real signal handler may not.
        void* waitForQuitSignal( void* /*pArgument*/ )
        {
            const sigset_t& signals = getQuitSignals();
            int signal = 0;
            while( sigwait( &signals, &signal ) != 0 )
            {
            }
            s_quitSignalTaken.store( true );
            if( !s_finishing.load() )
            {
                traceInfo( "[vi_dezorurad_uzeduz] Quit requested by signal %d (%s)\n", signal,
                           getQuitSignalName( signal ) );
            }
            s_pQuitHandler( uint32_t( signal ) );
            return nullptr;
        }
    }

    namespace platform
    {
        void setUpProcessSignals()
        {
            // A reader that went away (program | head) makes writes fail with an error instead of ending the
            // process in the middle of its work.
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset( &ignore.sa_mask );
            sigaction( SIGPIPE, &ignore, nullptr );
            pthread_sigmask( SIG_BLOCK, &getQuitSignals(), nullptr );
        }

        void setUpProcessSignalsBeforeMain( int /*argumentCount*/, char** /*ppArguments*/, char** /*ppEnvironment*/ )
        {
            setUpProcessSignals();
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
                s_finishing.store( true );
                pthread_kill( s_quitThread, SIGTERM );
            }
            pthread_join( s_quitThread, nullptr );
            s_quitThreadStarted = false;
        }

        void hideConsoleWindow() {}

        bool isFileReadableByOthers( const char* pPath )
        {
            struct stat status;
            return pPath != nullptr && ::stat( pPath, &status ) == 0 && ( status.st_mode & ( S_IRGRP | S_IROTH ) ) != 0;
        }
    }
}
