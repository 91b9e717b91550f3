#pragma once

#include "base/sources/global/command_line.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "gameframework/sources/global/game_application.h"
#include "gameframework/sources/global/game_framework.h"
#include "os/sources/global/os_paths.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quor::test
{
    // A monotonic clock that only moves when told to; the frame pacing's sleeps move it by what they were asked to
    // sleep.
    class FakeClock
    {
      public:
        FakeClock()
        {
            s_nanoseconds = 1000000000u;
            s_sleeps.clear();
            setClockSource( &m_source );
            setFrameSleepFunction( &FakeClock::sleep );
        }
        ~FakeClock()
        {
            setFrameSleepFunction( nullptr );
            setClockSource( nullptr );
        }
        FakeClock( const FakeClock& ) = delete;
        FakeClock& operator=( const FakeClock& ) = delete;

        static void advance( uint64_t nanoseconds ) { s_nanoseconds += nanoseconds; }
        static uint64_t now() { return s_nanoseconds; }
        static std::vector< uint64_t >& sleeps() { return s_sleeps; }
        // Runs during a pacing sleep, before the clock moves.
        static inline std::function< void() > onSleep;

      private:
        static uint64_t readCounter() { return s_nanoseconds; }
        static uint64_t readFrequency() { return 1000000000u; }
        static void sleep( uint64_t durationNs )
        {
            s_sleeps.push_back( durationNs );
            if( onSleep )
            {
                onSleep();
            }
            s_nanoseconds += durationNs;
        }

        static inline uint64_t s_nanoseconds = 0u;
        static inline std::vector< uint64_t > s_sleeps;
        const ClockSource m_source = { &FakeClock::readCounter, &FakeClock::readFrequency, &FakeClock::readCounter };
    };

    // An application whose answers the test chooses; it records what the framework asked of it. By default it
    // quits once the application state is up.
    class FakeApplication : public GameApplication
    {
      public:
        GameFramework* pFramework = nullptr;
        std::vector< std::string > events;
        std::vector< std::string > configuredArguments;
        std::vector< float > updateDeltas;
        std::function< void( GameFramework* ) > onConfigure;
        std::function< bool( uint32_t index, bool firstCall ) > onInitializeStep;
        std::function< bool( uint32_t index, bool firstCall ) > onShutdownStep;
        std::function< void( float ) > onUpdate;
        bool quitWhenStarted = true;

        void destroy() override { events.push_back( "destroy" ); }
        void configure( CommandLine* pCommandLine, GameFramework* pContext ) override
        {
            pFramework = pContext;
            events.push_back( "configure" );
            for( int32_t index = 0; index < pCommandLine->argumentCount; ++index )
            {
                configuredArguments.push_back( pCommandLine->ppArguments[ index ] );
            }
            // No pacing unless a test asks for it.
            pContext->frameBudgetNs = 0u;
            if( onConfigure )
            {
                onConfigure( pContext );
            }
        }
        bool initializeStep( uint32_t index, bool firstCall ) override
        {
            events.push_back( "initialize " + std::to_string( index ) + ( firstCall ? " first" : "" ) );
            return onInitializeStep ? onInitializeStep( index, firstCall ) : true;
        }
        bool shutdownStep( uint32_t index, bool firstCall ) override
        {
            events.push_back( "shutdown " + std::to_string( index ) + ( firstCall ? " first" : "" ) );
            return onShutdownStep ? onShutdownStep( index, firstCall ) : true;
        }
        void update( float deltaSeconds ) override
        {
            updateDeltas.push_back( deltaSeconds );
            if( onUpdate )
            {
                onUpdate( deltaSeconds );
            }
            if( quitWhenStarted && pFramework != nullptr &&
                pFramework->stateTree.currentState == GameFrameworkState_Application )
            {
                GameFramework::requestQuit( pFramework );
            }
        }
        void signalQuitEvent() override { events.push_back( "signalQuitEvent" ); }
    };

    // A mutable argument vector as main receives it.
    class Arguments
    {
      public:
        explicit Arguments( std::vector< std::string > texts ) : m_texts( std::move( texts ) )
        {
            for( std::string& text : m_texts )
            {
                m_pointers.push_back( text.data() );
            }
            m_pointers.push_back( nullptr );
        }
        int32_t count() const { return int32_t( m_texts.size() ); }
        char** data() { return m_pointers.data(); }

      private:
        std::vector< std::string > m_texts;
        std::vector< char* > m_pointers;
    };

    inline std::string getExecutableDirectory()
    {
        char path[ 260 ];
        EXPECT_EQ( ErrorId_Ok, getExecutablePath( path, sizeof( path ) ) );
        std::string text = path;
        return text.substr( 0u, text.rfind( '/' ) + 1u );
    }

    // Removes the file when the scope ends (the framework writes its configuration file beside the executable).
    class ScopedFileRemoval
    {
      public:
        explicit ScopedFileRemoval( std::string path ) : m_path( std::move( path ) ) { std::remove( m_path.c_str() ); }
        ~ScopedFileRemoval() { std::remove( m_path.c_str() ); }
        ScopedFileRemoval( const ScopedFileRemoval& ) = delete;
        ScopedFileRemoval& operator=( const ScopedFileRemoval& ) = delete;
        const std::string& path() const { return m_path; }

      private:
        std::string m_path;
    };

    // Runs frames until the tree has left every state; false when that took more frames than any run needs.
    inline bool runFrames( GameFramework* pContext, uint32_t maximumFrameCount = 10000u )
    {
        for( uint32_t frame = 0u; frame < maximumFrameCount; ++frame )
        {
            if( GameFramework::isFinished( pContext ) )
            {
                return true;
            }
            GameFramework::update( pContext );
        }
        return GameFramework::isFinished( pContext );
    }

    // Moves the tree to the state without running any step.
    inline void moveTreeWithoutSteps( StateTree* pTree, int32_t state )
    {
        pTree->startTransition( state );
        while( pTree->getActiveTransition() != nullptr )
        {
            pTree->advanceStep();
        }
    }

    inline std::unique_ptr< GameFramework > makeFramework()
    {
        return std::make_unique< GameFramework >();
    }

    // Calls an initialise step again until it is done, as the frame loop does; false when it raised a fatal error
    // or was still not done after 30 s (a step waiting for a command gets it well within that).
    inline bool initializeStepUntilDone( GameFramework* pContext, FrameworkStepId step )
    {
        const uint64_t deadline = getTimeNs() + 30000000000ull;
        for( bool first = true; getTimeNs() < deadline; first = false )
        {
            if( !first )
            {
                std::this_thread::yield();
            }
            if( GameFramework::initializeStep( pContext, step, first ) )
            {
                return true;
            }
            if( pContext->fatalErrorCode != 0 )
            {
                return false;
            }
        }
        return false;
    }
}  // namespace quor::test
