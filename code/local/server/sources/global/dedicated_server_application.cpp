#include "server/sources/global/dedicated_server_application.h"

#include "base/sources/global/command_line.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/outside_text.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/timer.h"
#include "http_client/sources/global/http_client.h"
#include "base/sources/global/trace.h"
#include "gameframework/sources/global/game_framework.h"
#include "network/sources/global/network_address.h"
#include "server/sources/global/protocol_channels.h"
#include "server/sources/global/save_folder.h"
#include "server/sources/global/server_entity_templates.h"
#include "entity/sources/global/entity_reflection.h"
#include "character/sources/global/character_document.h"
#include "savedata/sources/global/savedata_compression.h"
#include "gameframework/sources/global/build_information.h"
#include "vx_world/sources/global/vx_world_reflection.h"
#include "behaviortree/sources/global/behavior_tree.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "loot/sources/global/loot_reflection.h"
#include "gameplay_components/sources/global/impact_component_reflection.h"
#include "enemy_behavior/sources/global/enemy_reflection_types.h"

#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quor
{
    namespace
    {
        constexpr uint64_t ServerFrameBudgetNs = 16000000u;
        // The longest rest of an idle main thread: what no event reports (the LAN game's pings and time-outs, the
        // HTTP client's requests, a quit) waits no longer than the server loop's own time-out.
        constexpr uint64_t IdleFrameWaitNs = ServerLoopWaitNs;
        constexpr double UpdatePeriodMilliseconds = 16.66;
        const char* const DefaultSettingsFileName = "server_config.json";

        // Set by the quit thread, taken by the main thread's update.
        std::atomic< bool > s_quitRequested{ false };
        static_assert( std::atomic< bool >::is_always_lock_free );
        // Holds the quit thread until the shut-down is complete.
        Event s_quitEvent;

        const ServerFsmTransition s_startServerTransitions[] = {
            { ServerCondition_Finished, ServerState_ReadyToServe, ServerFsmTransitionKind_Push, "finished" },
            { ServerCondition_Failed, ServerState_CriticalError, ServerFsmTransitionKind_Switch, "failed" },
            { ServerCondition_Stop, ServerState_Stopped, ServerFsmTransitionKind_Switch, "stop" },
        };
        const ServerFsmTransition s_readyToServeTransitions[] = {
            { ServerCondition_Failed, ServerState_CriticalError, ServerFsmTransitionKind_Switch, "failed" },
            { ServerCondition_Stop, ServerState_Stopped, ServerFsmTransitionKind_Switch, "stop" },
        };
        const ServerFsmTransition s_criticalErrorTransitions[] = {
            { ServerCondition_Finished, ServerState_StartServer, ServerFsmTransitionKind_Switch, "restart" },
            { ServerCondition_Failed, ServerState_Stopped, ServerFsmTransitionKind_Switch, "failed" },
            { ServerCondition_Stop, ServerState_Stopped, ServerFsmTransitionKind_Switch, "stop" },
        };
        const ServerFsmTransition s_stoppedTransitions[] = {
            { ServerCondition_Finished, ServerState_Stopped, ServerFsmTransitionKind_Switch, "finished" },
            { ServerCondition_Failed, ServerState_Stopped, ServerFsmTransitionKind_Switch, "failed" },
            { ServerCondition_Stop, ServerState_Stopped, ServerFsmTransitionKind_Switch, "stop" },
        };

        template< uint64_t Count >
        constexpr uint64_t countOf( const ServerFsmTransition ( & )[ Count ] )
        {
            return Count;
        }

        // Removes the option whose value the command line handed out: the value is its next argument, or follows
        // a '=' in the option itself.
        void removeOptionWithValue( CommandLine* pCommandLine, const char* pName, const char* pValue )
        {
            for( int32_t index = 0; index < pCommandLine->argumentCount; ++index )
            {
                const char* pArgument = pCommandLine->ppArguments[ index ];
                if( pArgument == nullptr || !hasPrefix( pArgument, pName ) )
                {
                    continue;
                }
                if( index + 1 < pCommandLine->argumentCount && pCommandLine->ppArguments[ index + 1 ] == pValue )
                {
                    pCommandLine->removeArguments( index, 2 );
                    return;
                }
                if( pValue > pArgument && pValue <= pArgument + getStringLength( pArgument ) )
                {
                    pCommandLine->removeArguments( index, 1 );
                    return;
                }
            }
        }

        void removeOption( CommandLine* pCommandLine, const char* pName )
        {
            for( int32_t index = 0; index < pCommandLine->argumentCount; ++index )
            {
                if( pCommandLine->ppArguments[ index ] != nullptr &&
                    hasPrefix( pCommandLine->ppArguments[ index ], pName ) )
                {
                    pCommandLine->removeArguments( index, 1 );
                    return;
                }
            }
        }

        // The program's options, the framework's included: what a warning about one that is not offers instead.
        struct ProgramOption
        {
            const char* pName;
            const char* pValue;  // what follows it; null for a switch
        };
        const ProgramOption s_programOptions[] = { { "-config", "<file>" },
                                                   { "-purgeSaveData", nullptr },
                                                   { "-sessionKey", "<64 hexadecimal digits>" },
                                                   { "-username", "<name>" },
                                                   { "-log", "<name>" } };

        // The option the argument most likely meant: the same name but for its dashes, its case or a "=value".
        const ProgramOption* findMeantOption( const char* pArgument )
        {
            while( *pArgument == '-' )
            {
                ++pArgument;
            }
            for( const ProgramOption& option : s_programOptions )
            {
                const char* pName = option.pName + 1;
                uint64_t index = 0u;
                while( pName[ index ] != '\0' && toLowerCase( pName[ index ] ) == toLowerCase( pArgument[ index ] ) )
                {
                    ++index;
                }
                if( pName[ index ] == '\0' && ( pArgument[ index ] == '\0' || pArgument[ index ] == '=' ) )
                {
                    return &option;
                }
            }
            return nullptr;
        }

        // Warns once for each argument that is left once every option has taken its own (once for a repeated one):
        // a mistyped option
        // ("--config", "-purgesavedata") would otherwise change what the server does without a word.
        void warnAboutUnknownArguments( const CommandLine& commandLine )
        {
            for( int32_t index = 1; index < commandLine.argumentCount; ++index )
            {
                const char* pArgument = commandLine.ppArguments[ index ];
                bool repeated = false;
                for( int32_t earlier = 1; earlier < index && pArgument != nullptr && !repeated; ++earlier )
                {
                    repeated = commandLine.ppArguments[ earlier ] != nullptr &&
                               isStringEqual( commandLine.ppArguments[ earlier ], pArgument );
                }
                if( pArgument == nullptr || repeated )
                {
                    continue;
                }
                const ProgramOption* pMeant = findMeantOption( pArgument );
                if( pMeant != nullptr && isStringEqual( pArgument, pMeant->pName ) )
                {
                    // Left without its value: -config and -log say so where they are read.
                    if( !isStringEqual( pArgument, "-config" ) && !isStringEqual( pArgument, "-log" ) )
                    {
                        traceWarning( "[vi_dezorurad_uzeduz] The option '%k' needs %s after it; it is ignored\n",
                                      OutsideText{ pArgument },
                                      pMeant->pValue != nullptr ? pMeant->pValue : "nothing" );
                    }
                }
                else if( pMeant != nullptr )
                {
                    traceWarning( "[vi_dezorurad_uzeduz] '%k' is not an option of this program and is ignored; did "
                                  "you mean '%s'?\n",
                                  OutsideText{ pArgument }, pMeant->pName );
                }
                else if( pArgument[ 0 ] == '-' )
                {
                    char options[ 256 ];
                    MemoryWriteStream list( options, sizeof( options ) - 1u, nullptr, "<memory>" );
                    constexpr uint64_t OptionCount = sizeof( s_programOptions ) / sizeof( s_programOptions[ 0 ] );
                    for( uint64_t option = 0u; option < OptionCount; ++option )
                    {
                        const char* pSeparator = option == 0u ? "" : ( option + 1u == OptionCount ? " and " : ", " );
                        formatString( &list, "%s%s", pSeparator, s_programOptions[ option ].pName );
                        if( s_programOptions[ option ].pValue != nullptr )
                        {
                            formatString( &list, " %s", s_programOptions[ option ].pValue );
                        }
                    }
                    options[ list.error == ErrorId_Ok ? list.getWrittenSize() : 0u ] = '\0';
                    traceWarning( "[vi_dezorurad_uzeduz] '%k' is not an option of this program and is ignored; its "
                                  "options are %s\n",
                                  OutsideText{ pArgument }, options );
                }
                else
                {
                    traceWarning( "[vi_dezorurad_uzeduz] The argument '%k' belongs to no option of this program and "
                                  "is ignored\n",
                                  OutsideText{ pArgument } );
                }
            }
        }
    }  // namespace

    uint64_t getUpdateRestSleepNs( uint64_t elapsedNs )
    {
        const double remaining = UpdatePeriodMilliseconds - double( elapsedNs ) / 1000000.0;
        return remaining > 0.0 ? uint64_t( remaining ) * 1000000u : 0u;
    }

    DedicatedServerApplication::DedicatedServerApplication()
        : m_states{}, m_stateMachine{}, m_pFramework( nullptr ), m_purgeSaveData( false ),
          m_settingsPathGiven( false ), m_settingsPath{}, m_settingsPathError( ErrorId_Ok ),
          m_pSettingsAllocator( nullptr ), m_configuration{}, m_readyReported( false ), m_homelandReported( false ),
          m_criticalErrorTraced( false ),
          m_sessionKeyGiven( false ), m_sessionKeyText{}, m_sessionKey{}, m_stepObserver( nullptr ),
          m_serverIp4Address( 0u ), m_pSessionAddressOverride( nullptr ),
          m_pSessionSystem( nullptr ), m_saveDataHandler{}, m_saveDataHandlerCreated( false ),
          m_resourceTypeHandlers{ FixedCopyResourceTypeHandler( ApplicationResourceTypes[ 0 ].copySize ),
                                  FixedCopyResourceTypeHandler( ApplicationResourceTypes[ 1 ].copySize ),
                                  FixedCopyResourceTypeHandler( ApplicationResourceTypes[ 2 ].copySize ) },
          m_pLoadRequest( nullptr ), m_pClientServerBundleData( nullptr ), m_pServerBundleData( nullptr ),
          m_pItemRegistryData( nullptr ), m_pHttpClient( nullptr ), m_metricsBackend{}, m_metricsStop{},
          m_pWorldEventSpawner( nullptr ), m_ppWorldEvents( nullptr ), m_worldEvents{}, m_pItemSellValues( nullptr ),
          m_itemSellValueCount( 0u ), m_universeContainerId{}, m_serverDataContainerId{}, m_serverGuid{},
          m_homeland( InvalidIslandReference ), m_serverMessaging{},
          m_serverMessagingCreated( false ), m_serverRunner{}, m_serverRunnerCreated( false ),
          m_hostPosted( false )
    {
        m_serverRunner.construct();
        m_serverMessaging.construct();
        static_assert( ApplicationResourceTypeCount == 3u, "one handler object per type" );
        copyString( m_settingsPath, sizeof( m_settingsPath ), DefaultSettingsFileName );
        m_states[ ServerState_StartServer ] = ServerFsmState{
            s_startServerTransitions, countOf( s_startServerTransitions ), StartServerStep_Count, "StartServer" };
        m_states[ ServerState_ReadyToServe ] =
            ServerFsmState{ s_readyToServeTransitions, countOf( s_readyToServeTransitions ), 1u, "ReadyToServe" };
        m_states[ ServerState_CriticalError ] =
            ServerFsmState{ s_criticalErrorTransitions, countOf( s_criticalErrorTransitions ), 1u, "CriticalError" };
        m_states[ ServerState_Stopped ] =
            ServerFsmState{ s_stoppedTransitions, countOf( s_stoppedTransitions ), 1u, "Stopped" };
    }

    void DedicatedServerApplication::destroy() {}

    void DedicatedServerApplication::registerReflectionTypes()
    {
        registerServerReflectionTypes();
        registerComponentSystemReflectionTypes();
        // The component configurations that templates carry (the player's is registered with the trees below).
        registerServerComponentReflectionTypes();
        // The players' character documents are read and written through these types.
        registerCharacterDocumentReflectionTypes();
        // The saved universe, planet and layout records.
        registerVxWorldReflectionTypes();
        // The behaviour-tree resources ("BTDA") and their records.
        registerBehaviorTreeReflectionTypes();
        // The loot drop component's configuration and its save record.
        registerLootReflectionTypes();
        // The impact component's configuration (an entity's impact with its attributes).
        registerGameplayComponentReflectionTypes();
        // The enemy control component's configuration and the records of the enemies' tree leaves.
        registerEnemyBehaviorReflectionTypes();
    }

    void DedicatedServerApplication::configure( CommandLine* pCommandLine, GameFramework* pFramework )
    {
        m_pFramework = pFramework;
        pFramework->useSaveDataSystem = true;
        // Nobody watches a dedicated server: it answers the save data's questions about failed writes itself.
        pFramework->saveDataSettings.answerInteractions = true;
        pFramework->applicationStepCount = 1u;
        pFramework->frameBudgetNs = ServerFrameBudgetNs;

        const char* pValue = nullptr;
        // A bare "-config" at the end is said below; asking for its value first would add a line that it is ignored.
        const int32_t lastIndex = pCommandLine->argumentCount - 1;
        const bool configIsLast = lastIndex >= 1 && pCommandLine->ppArguments[ lastIndex ] != nullptr &&
                                  isStringEqual( pCommandLine->ppArguments[ lastIndex ], "-config" );
        const bool configValueGiven = !configIsLast && pCommandLine->getArgumentValue( &pValue, "-config" );
        const ProgramOption* pValueOption = configValueGiven ? findMeantOption( pValue ) : nullptr;
        if( !configValueGiven || ( pValueOption != nullptr && isStringEqual( pValue, pValueOption->pName ) ) )
        {
            // "-config" alone (or followed by another option): falling back to the default file would run the
            // server on settings the operator did not mean.
            for( int32_t index = 1; index < pCommandLine->argumentCount; ++index )
            {
                const char* pArgument = pCommandLine->ppArguments[ index ];
                if( pArgument != nullptr &&
                    ( isStringEqual( pArgument, "-config" ) || isStringEqual( pArgument, "-config=" ) ) )
                {
                    m_settingsPathGiven = true;
                    m_settingsPathError = ErrorId_InvalidArgument;
                    traceError( "[vi_dezorurad_uzeduz] The option -config needs the settings file's name after it "
                                "(-config <file>)\n" );
                    pCommandLine->removeArguments( index, 1 );
                    break;
                }
            }
        }
        else
        {
            m_settingsPathGiven = true;
            // Never cut: a shortened path would name another file. The first start-up step reports it.
            if( getStringLength( pValue ) < sizeof( m_settingsPath ) )
            {
                copyString( m_settingsPath, sizeof( m_settingsPath ), pValue );
            }
            else
            {
                m_settingsPathError = ErrorId_PathTooLong;
                traceError( "[vi_dezorurad_uzeduz] The settings file path given with -config has %u bytes, more than "
                            "the %u a path may have: '%k'\n",
                            uint32_t( getStringLength( pValue ) ), uint32_t( sizeof( m_settingsPath ) - 1u ),
                            OutsideText{ pValue } );
            }
            removeOptionWithValue( pCommandLine, "-config", pValue );
        }
        m_purgeSaveData = pCommandLine->findArgument( "-purgeSaveData" );
        if( m_purgeSaveData )
        {
            removeOption( pCommandLine, "-purgeSaveData" );
        }
        if( pCommandLine->getArgumentValue( &pValue, "-sessionKey" ) )
        {
            // One character more than a key has, so that a longer text is refused rather than cut to size.
            m_sessionKeyGiven = true;
            copyString( m_sessionKeyText, 66u, pValue );
            removeOptionWithValue( pCommandLine, "-sessionKey", pValue );
        }
        else if( pCommandLine->findArgument( "-sessionKey" ) )
        {
            // Given without its value: an empty key, refused at start-up like every other bad one. Falling back to
            // the built-in key would hand the game's traffic to everyone who has the README.
            m_sessionKeyGiven = true;
            m_sessionKeyText[ 0 ] = '\0';
            removeOption( pCommandLine, "-sessionKey" );
        }
        pFramework->pCorePackageName = "server_core.rip";
        pFramework->pContentPackageName = "server_core";
        warnAboutUnknownArguments( *pCommandLine );
    }

    bool DedicatedServerApplication::initializeStep( uint32_t index, bool firstCall )
    {
        if( index != 0u )
        {
            return true;
        }
        if( firstCall )
        {
            m_stateMachine.create( this, &DedicatedServerApplication::handleState, m_states, ServerState_Count );
        }
        m_stateMachine.update( 0u );
        const bool ready = m_stateMachine.isTopState( ServerState_ReadyToServe );
        m_readyReported = m_readyReported || ready;
        return ready;
    }

    bool DedicatedServerApplication::shutdownStep( uint32_t index, bool firstCall )
    {
        if( index != 0u )
        {
            return true;
        }
        if( firstCall )
        {
            m_stateMachine.triggerCondition( ServerCondition_Stop );
        }
        m_stateMachine.update( 0u );
        return m_stateMachine.isEmpty() || isTopStateOneOf( ServerState_CriticalError, ServerState_Stopped );
    }

    void DedicatedServerApplication::update( float deltaSeconds )
    {
        if( m_pSessionSystem != nullptr )
        {
            Session::updateFromMainThread( m_pSessionSystem, deltaSeconds );
        }
        Timer timer;
        timer.start();
        m_stateMachine.update( 0u );
        if( m_pHttpClient != nullptr )
        {
            m_pHttpClient->update();
        }

        const bool quitRequested = s_quitRequested.exchange( false );
        if( quitRequested && isStartingUp() )
        {
            // Quitting the framework now would abandon the application step that is still being entered, and with
            // it the exit steps of what the machine has brought up: the machine stops itself, as on a failure, and
            // the framework follows once it is in Stopped.
            m_stateMachine.triggerCondition( ServerCondition_Stop );
        }
        else if( ( m_stateMachine.isTopState( ServerState_CriticalError ) && m_criticalErrorTraced ) ||
                 m_stateMachine.isTopState( ServerState_Stopped ) || quitRequested )
        {
            // (A CriticalError just pushed has not run its Execute yet: a loaded machine's update can end after its
            // Enter, and quitting then would lose the error's trace. The next update quits.)
            // Service managers and scripts learn of a failed start-up from the exit code.
            if( m_stateMachine.isTopState( ServerState_CriticalError ) && m_pFramework != nullptr )
            {
                m_pFramework->exitCode = 1;
            }
            handleQuitRequest();
        }

        const uint64_t sleepNs = getUpdateRestSleepNs( timer.getElapsedTime() );
        if( isIdle() )
        {
            // Nothing runs but the hosted game's waiting: rest until the session or its LAN has something.
            Session::waitFromMainThread( m_pSessionSystem, IdleFrameWaitNs );
        }
        else if( sleepNs != 0u )
        {
            thread::sleepNs( sleepNs );
        }
    }

    bool DedicatedServerApplication::isIdle()
    {
        // Not while the ready line waits for the homeland: it is printed on the frame after the island is stored.
        if( m_pSessionSystem == nullptr || !m_serverRunnerCreated || m_serverRunner.busy.load() ||
            !m_homelandReported || !m_stateMachine.isTopState( ServerState_ReadyToServe ) || isQuitRequestPending() ||
            ( m_pHttpClient != nullptr && m_pHttpClient->hasActiveRequests() ) )
        {
            return false;
        }
        // Players or not: the server thread keeps its own clock, the session signals a changed player or machine
        // list and the LAN its protocol messages, and the LAN's pings and time-outs count in whole seconds.
        SessionStatus status{};
        Session::getSessionInfo( &status, m_pSessionSystem );
        return status.inGame != 0u && status.busy == 0u;
    }

    bool DedicatedServerApplication::isStartingUp() const
    {
        // Once the application step has answered done, leaving the framework's application state runs it down.
        if( m_readyReported || m_stateMachine.isEmpty() ||
            isTopStateOneOf( ServerState_CriticalError, ServerState_Stopped ) )
        {
            return false;
        }
        // A machine on its way out already ends in a state that quits.
        return m_stateMachine.getTop()->phase != ServerFsmPhase_Exit;
    }

    bool DedicatedServerApplication::isQuitRequestPending()
    {
        return s_quitRequested.load();
    }

    void DedicatedServerApplication::handleQuitRequest()
    {
        if( m_pFramework != nullptr )
        {
            GameFramework::requestQuit( m_pFramework );
        }
    }

    void DedicatedServerApplication::signalQuitEvent()
    {
        if( s_quitEvent.created )
        {
            s_quitEvent.signal();
        }
    }

    bool DedicatedServerApplication::isTopStateOneOf( uint64_t first, uint64_t second ) const
    {
        return m_stateMachine.isTopState( first ) || m_stateMachine.isTopState( second );
    }

    bool DedicatedServerApplication::handleState( void* pOwner, uint64_t state, uint32_t phase, uint64_t /*parameter*/,
                                                  uint64_t step, bool firstCall )
    {
        DedicatedServerApplication* pApplication = static_cast< DedicatedServerApplication* >( pOwner );
        if( pApplication->m_stepObserver != nullptr )
        {
            pApplication->m_stepObserver( state, phase, step, firstCall );
        }
        switch( state )
        {
        case ServerState_StartServer:
            // The server thread runs on the main thread's clock while its state is up, its stop included: on a
            // frozen clock no island ticks, so an island with players never leaves Playing and the stop never ends.
            if( pApplication->m_serverRunnerCreated )
            {
                pApplication->m_serverRunner.setCurrentTime( getTimeNs() );
            }
            if( phase == ServerFsmPhase_Enter )
            {
                return pApplication->startServer( step, firstCall );
            }
            if( phase == ServerFsmPhase_Execute )
            {
                pApplication->m_stateMachine.triggerCondition( ServerCondition_Finished );
                return true;
            }
            return pApplication->stopServer( step, firstCall );
        case ServerState_ReadyToServe:
            if( phase == ServerFsmPhase_Enter && pApplication->m_configuration.hideConsoleWindow )
            {
                platform::hideConsoleWindow();
            }
            // The server thread runs on the main thread's clock, and this wakes it.
            if( phase == ServerFsmPhase_Execute && pApplication->m_serverRunnerCreated )
            {
                pApplication->m_serverRunner.setCurrentTime( getTimeNs() );
                pApplication->reportHomeland();
            }
            return true;
        case ServerState_CriticalError:
            if( phase == ServerFsmPhase_Execute )
            {
                traceError( "[vi_dezorurad_uzeduz] Critical Error\n" );
                pApplication->m_criticalErrorTraced = true;
                // A failed start-up is a failure for whoever started the program.
                if( pApplication->m_pFramework != nullptr )
                {
                    pApplication->m_pFramework->exitCode = 1;
                }
            }
            return true;
        default:
            return true;
        }
    }

    void DedicatedServerApplication::reportHomeland()
    {
        if( m_homelandReported )
        {
            return;
        }
        // Ready means a player who arrives now finds the homeland island stored, not still being made.
        switch( m_serverRunner.pollHomeland() )
        {
        case FirstIslandOutcome_Stored:
            traceInfo( "[vi_dezorurad_uzeduz] The server is ready. Stop it with Ctrl+C.\n" );
            break;
        case FirstIslandOutcome_NotStored:
            // The lines before say why: not made, not written, or a file that cannot be read and is left alone.
            // Players who arrived now would build on an island that is lost at the stop: the server stops instead,
            // and the exit code tells whoever started it.
            traceError( "[vi_dezorurad_uzeduz] The server stops: its homeland island is not stored, and players are "
                        "not admitted to a world that cannot be kept; the trace above says why\n" );
            if( m_pFramework != nullptr )
            {
                m_pFramework->exitCode = 1;
            }
            s_quitRequested.store( true );
            break;
        case FirstIslandOutcome_Stopped:
            break;
        default:
            return;
        }
        m_homelandReported = true;
    }

    bool DedicatedServerApplication::checkSaveFolderPath()
    {
        char saveFolder[ NativePathCapacity ];
        // A path that cannot be built is the save-data step's to name.
        if( buildAbsoluteSaveFolderPath( saveFolder, sizeof( saveFolder ), m_configuration.basicServerData.saveFolderPath,
                                         m_settingsPath ) != ErrorId_Ok )
        {
            return true;
        }
        // The save-data system reads a ':' as the end of a drive or alias name: the containers would go elsewhere.
        if( strchr( saveFolder, ':' ) != nullptr )
        {
            traceError( "[vi_dezorurad_uzeduz] The save folder '%k' has a ':' in its path, which the save data cannot "
                        "be kept under; choose another folder in the settings\n",
                        OutsideText{ saveFolder } );
            return false;
        }
        return true;
    }

    bool DedicatedServerApplication::startSaveData()
    {
        char saveFolder[ NativePathCapacity ];
        const ErrorId error = buildAbsoluteSaveFolderPath( saveFolder, sizeof( saveFolder ),
                                                           m_configuration.basicServerData.saveFolderPath, m_settingsPath );
        // A path cut to fit would put the containers somewhere else than asked.
        if( error != ErrorId_Ok || strlen( saveFolder ) >= FilePath::TextCapacity )
        {
            traceError( "[vi_dezorurad_uzeduz] The save folder '%k' is too long a path beside the settings file '%k'\n",
                        OutsideText{ m_configuration.basicServerData.saveFolderPath }, OutsideText{ m_settingsPath } );
            return false;
        }
        if( !checkSaveFolderPath() )
        {
            return false;
        }
        SaveDataSettings settings{};
        settings.saveFolder.parse( saveFolder, true );
        setSaveDataSettings( settings );

        SaveDataSystem* pSystem = m_pFramework != nullptr ? GameFramework::getSaveDataSystem( m_pFramework ) : nullptr;
        if( pSystem == nullptr || m_pSettingsAllocator == nullptr ||
            !m_saveDataHandler.create( m_pSettingsAllocator, pSystem ) )
        {
            return false;
        }
        m_saveDataHandlerCreated = true;
        SaveDataSystem::setCompressionDictionary( pSystem, getSaveDataDictionary(), getSaveDataDictionarySize() );
        return true;
    }

    bool DedicatedServerApplication::resolveSessionKey()
    {
        const char* pText = m_sessionKeyGiven ? m_sessionKeyText : getenv( SessionKeyVariableName );
        const bool isDefault = pText == nullptr;
        const ErrorId error = session::parseSessionKey( &m_sessionKey, isDefault ? DefaultSessionKeyText : pText );
        sodium_memzero( m_sessionKeyText, sizeof( m_sessionKeyText ) );
        if( error != ErrorId_Ok )
        {
            traceError( "[vi_dezorurad_uzeduz] Invalid session key: give exactly 64 hexadecimal digits with -sessionKey "
                        "or %s\n",
                        SessionKeyVariableName );
            return false;
        }
        if( isDefault )
        {
            traceWarning( "[vi_dezorurad_uzeduz] The session key is the built-in one: every peer can read this game's "
                          "traffic. Give every peer your own with -sessionKey or %s.\n",
                          SessionKeyVariableName );
        }
        return true;
    }

    bool consoleCtrlHandler( uint32_t /*controlEvent*/ )
    {
        s_quitRequested.store( true );
        // The process must not end before the shut-down is: the last framework step sets the event.
        if( s_quitEvent.created )
        {
            s_quitEvent.waitForever();
            s_quitEvent.destroy();
        }
        return true;
    }

    DedicatedServerApplication* getApplication()
    {
        static DedicatedServerApplication s_application;
        static const bool s_handlerInstalled = []
        {
            s_quitEvent.create( "QuitEvent", false );
            return platform::startQuitSignalThread( &consoleCtrlHandler );
        }();
        static_cast< void >( s_handlerInstalled );
        return &s_application;
    }
}  // namespace quor
