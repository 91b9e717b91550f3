#include "server/sources/global/dedicated_server_application.h"

#include "base/sources/global/command_line.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "gameframework/sources/global/game_framework.h"

namespace quor
{
    namespace
    {
        constexpr uint64_t ServerFrameBudgetNs = 16000000u;

        // Takes the option (and its value, when it needs one) off the command line; true when it was there.
        bool takeOption( CommandLine* pCommandLine, const char* pName, const char** ppValue )
        {
            for( int32_t index = 0; index < pCommandLine->argumentCount; ++index )
            {
                if( !isStringEqual( pCommandLine->ppArguments[ index ], pName ) )
                {
                    continue;
                }
                if( ppValue == nullptr )
                {
                    pCommandLine->removeArguments( index, 1 );
                    return true;
                }
                if( index + 1 < pCommandLine->argumentCount )
                {
                    *ppValue = pCommandLine->ppArguments[ index + 1 ];
                    pCommandLine->removeArguments( index, 2 );
                    return true;
                }
                return false;
            }
            return false;
        }
    }

    DedicatedServerApplication::DedicatedServerApplication()
        : m_pFramework( nullptr ), m_startedReported( false ), m_quitWhenStarted( false ), m_pCrashKind( nullptr )
    {
        platform::installQuitSignalHandlers();
    }

    void DedicatedServerApplication::destroy() {}

    void DedicatedServerApplication::configure( CommandLine* pCommandLine, GameFramework* pFramework )
    {
        m_pFramework = pFramework;
        pFramework->applicationStepCount = 1u;
        pFramework->frameBudgetNs = ServerFrameBudgetNs;
        m_quitWhenStarted = takeOption( pCommandLine, "-testQuitWhenStarted", nullptr );
        takeOption( pCommandLine, "-testCrash", &m_pCrashKind );
    }

    bool DedicatedServerApplication::initializeStep( uint32_t /*index*/, bool /*firstCall*/ )
    {
        return true;
    }

    bool DedicatedServerApplication::shutdownStep( uint32_t /*index*/, bool /*firstCall*/ )
    {
        return true;
    }

    void DedicatedServerApplication::update( float /*deltaSeconds*/ )
    {
        if( m_pFramework == nullptr )
        {
            return;
        }
        const bool started = GameFramework::isApplicationStateActive( m_pFramework );
        if( started && !m_startedReported )
        {
            m_startedReported = true;
            traceInfo( "[vi_dezorurad_uzeduz] The engine services are up; this build hosts no games yet. Stop it with "
                       "Ctrl+C.\n" );
        }
        if( started && m_pCrashKind != nullptr )
        {
            platform::crashForTest( m_pCrashKind );
        }
        if( platform::takeQuitRequest() || ( started && m_quitWhenStarted ) )
        {
            m_quitWhenStarted = false;
            handleQuitRequest();
        }
    }

    void DedicatedServerApplication::handleQuitRequest()
    {
        if( m_pFramework != nullptr )
        {
            GameFramework::requestQuit( m_pFramework );
        }
    }

    void DedicatedServerApplication::signalQuitEvent() {}

    DedicatedServerApplication* getApplication()
    {
        static DedicatedServerApplication s_application;
        return &s_application;
    }
}
