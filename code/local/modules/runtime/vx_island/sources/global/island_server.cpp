/*
 * Runs one island on the server as a state machine whose states load the container, header and
 * theme, generate or play the island, and unload it again. initialize allocates the island's
 * memory in sequence, and any failure runs destroy, which frees whatever exists so far. Each
 * update advances the tick clock, reads the messages of the clients on this island, steps the
 * machine with an argument held on the stack, replicates when at least one tick passed, and then
 * reacts to the gameplay events copied during the tick, such as the start, end and restart of boss
 * fights. The Generate and Playing states and replication are delegated to the island's parts; the
 * bare parts fail generation.
 */
#include "vx_island/sources/global/island_server.h"

#include "game_metrics/sources/global/achievement_event_handler.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island_generation/sources/global/dungeon_chamber_loader.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/island_voxel_streams.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "vx_world/sources/global/universe_header.h"
#include "vx_world/sources/global/world_event_island_actions.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // The range is emptied after the free, so a later destroy passes a null pointer rather
        // than the freed block.
        void freeRange( MemoryAllocator* pAllocator, MemoryRange* pRange )
        {
            MemoryAllocator::freeIfSet( pAllocator, pRange->pData );
            *pRange = MemoryRange{};
        }
    }  // namespace

    // The bare parts do nothing in Playing and report every phase as handled.
    bool BareIslandParts::handlePlayingState( IslandServer*, uint32_t, const IslandFsmArgument*, uint64_t, bool )
    {
        return true;
    }

    bool BareIslandParts::handleGenerateIslandState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument*,
                                                     uint64_t, bool )
    {
        // With the bare parts, generation cannot run: the execute phase traces an error and
        // triggers the Failed condition.
        if( phase == ServerFsmPhase_Execute )
        {
            traceError( "%s(%i) : %s is not implemented\n", getSourcePath( __FILE__ ), int32_t( __LINE__ ),
                        "IslandServer::generateIsland" );
            pIsland->fsm.triggerCondition( IslandFsmCondition_Failed );
        }
        return true;
    }

    // Returns one function-local static instance that is built on the first call and shared by
    // every caller.
    IslandServerParts* getBareIslandParts()
    {
        struct Parts final : BareIslandParts
        {
        };
        static Parts s_parts;
        return &s_parts;
    }

    SaveContainerId getNoSaveContainerId()
    {
        SaveContainerId id;
        // An id whose every byte is 0xff stands for no container; hasIslandContainer compares
        // against exactly this value.
        memset( &id, 0xff, sizeof( id ) );
        return id;
    }

    // For example, UniverseSize_Large gives 60 × 0x100000 = 62914560 bytes. Any size that is not
    // listed, including the Small that initialize uses without a universe header, gets 15 MiB.
    uint64_t getComponentStorageSize( UniverseSize size )
    {
        constexpr uint64_t MiB = 0x100000u;
        switch( size )
        {
        case UniverseSize_Normal:
            return 20u * MiB;
        case UniverseSize_Large:
            return 60u * MiB;
        case UniverseSize_XLarge:
            return 80u * MiB;
        case UniverseSize_XXLarge:
            return 100u * MiB;
        default:
            return 15u * MiB;
        }
    }

    // ---- boss fights

    void BossFightListener::appendHandledEventTypes( MetricsEventTypeList* pList )
    {
        pList->append( EnemyHitEventType );
        pList->append( EnemyKilledEventType );
    }

    void BossFightListener::handle( const MetricsEventBase* pEvent, uint16_t playerIndex )
    {
        if( pAchievements != nullptr )
        {
            pAchievements->handle( pEvent, playerIndex );
        }
    }

    void BossFightListener::startListening( MetricsBackendRegistry* pRegistry )
    {
        // Registering is idempotent: while registered, a second start does nothing, and a null
        // registry leaves the flag clear so that a later call can still register.
        if( registered != 0u || pRegistry == nullptr )
        {
            return;
        }
        pRegistry->registerListener( this );
        registered = 1u;
    }

    void BossFightListener::stopListening( MetricsBackendRegistry* pRegistry )
    {
        if( registered == 0u )
        {
            return;
        }
        // The flag is cleared even without a registry, so the next start registers again.
        if( pRegistry != nullptr )
        {
            pRegistry->unregisterListener( this );
        }
        registered = 0u;
    }

    // ---- the island server

    IslandServer::IslandServer()
    {
        // The machine is bound to this island here, before any state records exist; initialize
        // later builds it over its own copy of the records.
        createIslandFsm( &fsm, this, &IslandServer::handleFsmState );
        islandContainerId = getNoSaveContainerId();
        resetCurrentIslandData( &currentIsland, InvalidIslandReference );
        // A new island is generated into this header without loading one: what the generator leaves unset (the
        // spawn orientation of an island without a landing pad) must be the empty header's, not zeros.
        header.reset();
        for( IslandClientRecord& record : clientRecords )
        {
            record.planetStream = PlanetStateStream{};
            record.pPlanetRecord = nullptr;
            // A client that selects this island on its map is shown the island's own header.
            record.pCachedHeader = &header;
            record.reset();
            record.lastClientStateTick = 0xffffffffu;
        }
    }

    bool IslandServer::initialize( const ServerSettings& serverSettings, uint8_t instanceNumber,
                                   IslandReference reference, EntityTemplateRegistry* pTemplates,
                                   CharacterCustomizationRegistry* pCustomizations, PlanetRecord* pPlanets,
                                   uint64_t planetCount, MetricsSession* pMetricsHandle, float dayTime, uint32_t mode )
    {
        pTemplateRegistry = pTemplates;
        pCustomization = pCustomizations;
        settings = serverSettings;
        pMetrics = pMetricsHandle;
        serverMode = mode;
        pPlanetRecords = pPlanets;
        // The count is forced to zero with no array, so the search below and later
        // bindPlanetRecord calls never index a null pointer.
        planetRecordCount = pPlanets != nullptr ? planetCount : 0u;
        pPlanetRecord = nullptr;
        // A linear search by planet id; when nothing matches, pPlanetRecord stays null and
        // LocationData::create receives null.
        for( uint64_t index = 0u; index < planetRecordCount; ++index )
        {
            if( pPlanets[ index ].getPlanetId() == reference.planetId )
            {
                pPlanetRecord = &pPlanets[ index ];
                break;
            }
        }
        MemoryAllocator* pAllocator = settings.pAllocator;
        // Without its location the island cannot find its node, theme or state.
        pLocation = LocationData::create( pAllocator, pPlanetRecord );
        if( pLocation == nullptr )
        {
            destroy();
            return false;
        }
        pLocation->setLocation( reference.clusterId, reference.islandId );

        instanceNr = instanceNumber;
        island = reference;
        tickClock = 0u;
        tickCounter = 0u;
        // The same value that the end of a boss fight writes back in finishUpdate.
        bossEntity = 0xFFFFu;
        errorFlag = 0u;
        resetCurrentIslandData( &currentIsland, reference );
        islandContainerId = getNoSaveContainerId();
        containerError = ErrorId_Ok;
        // Unlike the constructor, this loop leaves each planetStream alone, because the streams
        // are created further down.
        for( IslandClientRecord& record : clientRecords )
        {
            record.pPlanetRecord = nullptr;
            // A client that selects this island on its map is shown the island's own header.
            record.pCachedHeader = &header;
            record.reset();
            record.lastClientStateTick = 0xffffffffu;
        }

        // Without storage the tutorial list simply stays empty.
        pTutorialQuests = static_cast< quest::TutorialQuestEntry* >(
            pAllocator->allocate( TutorialQuestCapacity * sizeof( quest::TutorialQuestEntry ), 8u, 0u, "" ) );
        tutorialQuestCount = 0u;
        if( pTutorialQuests != nullptr && settings.pQuestHandler != nullptr )
        {
            const uint32_t written =
                settings.pQuestHandler->collectTutorialAchievementQuests( pTutorialQuests, TutorialQuestCapacity );
            // A count above TutorialQuestCapacity is clamped to it, so later reads stay inside the
            // allocated entries.
            tutorialQuestCount = written < TutorialQuestCapacity ? written : TutorialQuestCapacity;
        }

        void* pLua = pAllocator->allocate( LuaBlockSize, 16u, 0u, "ServerLua" );
        if( pLua == nullptr )
        {
            destroy();
            return false;
        }
        // The range is recorded before the allocator is made over it, so destroy frees the block
        // even when the allocator creation fails.
        luaBlock = MemoryRange{ pLua, LuaBlockSize };
        if( !createNamedMemoryAllocator( &luaAllocator, luaBlock, 0u, "ServerLuaAllocator" ) )
        {
            destroy();
            return false;
        }

        // Without a universe header the size falls back to Small, which getComponentStorageSize
        // maps to its 15 MiB default.
        const UniverseSize size =
            settings.pUniverseHeader != nullptr ? settings.pUniverseHeader->data.universeSize : UniverseSize_Small;
        const uint64_t storageSize = getComponentStorageSize( size );
        void* pStorage = pAllocator->allocate( storageSize, 16u, 0u, "ServerComponentStorageMemoryBlock" );
        if( pStorage == nullptr )
        {
            destroy();
            return false;
        }
        componentStorage = MemoryRange{ pStorage, storageSize };

        pDayTime = DayTimeState::create( pAllocator );
        if( pDayTime == nullptr )
        {
            destroy();
            return false;
        }
        // The day clock begins at the dayTime that the caller passed in.
        pDayTime->startAt( dayTime );

        if( !createIslandComponentTypes( &componentTypes, pAllocator, getServerComponentCallbacks() ) )
        {
            destroy();
            return false;
        }

        // The island cannot run without its states or its chamber loads: a failure here fails the island.
        pStateRecords = static_cast< ServerFsmState* >(
            pAllocator->allocate( IslandFsmState_Count * sizeof( ServerFsmState ), 16u, 0u, "" ) );
        if( pStateRecords == nullptr )
        {
            destroy();
            return false;
        }
        // The island keeps its own copy of the shared state table; destroy frees it after
        // rebinding the machine.
        memcpy( static_cast< void* >( pStateRecords ), getIslandFsmStates(),
                IslandFsmState_Count * sizeof( ServerFsmState ) );
        stateRecordCount = IslandFsmState_Count;
        pChamberLoader = DungeonChamberLoaderState::create( pAllocator, settings.pResourceSystem, nullptr );
        if( pChamberLoader == nullptr )
        {
            destroy();
            return false;
        }
        // Each client's planet map data is kept whole for it; the island cannot serve clients without.
        for( IslandClientRecord& record : clientRecords )
        {
            // One slot whose stream cannot be made fails the whole island; destroy then calls
            // destroy on every slot's stream, including ones never created.
            if( !record.planetStream.create( pAllocator ) )
            {
                destroy();
                return false;
            }
        }
        // The clients' GameData states, decoded as world state messages.
        void* pQueue = pAllocator->allocate( sizeof( WorldStateClientStates ), 16u, 0u,
                                             QUOR_NEW_NAME( WorldStateClientStates ) );
        if( pQueue == nullptr )
        {
            destroy();
            return false;
        }
        // Constructed in place in allocator memory, so destroy runs the destructor explicitly
        // before it frees the block. pClientStates is an alias of it that update and
        // handleReceivedMsg use.
        pWorldStates = new( pQueue ) WorldStateClientStates( WorldStateDecoder{} );
        pWorldStates->reset();
        pClientStates = pWorldStates;
        // Built last, over the copied records and with IslandFsmStackDepth levels.
        fsm.create( this, &IslandServer::handleFsmState, pStateRecords, stateRecordCount, "IslandFSM: ",
                    IslandFsmStackDepth );

        if( settings.pWorldEventSpawner != nullptr )
        {
            // World event actions are registered only when a spawner is set; without one, the
            // island registers none.
            registerIslandWorldEventActions( &settings.pWorldEventSpawner->actionRegistry );
        }
        return true;
    }

    void IslandServer::destroy()
    {
        MemoryAllocator* pAllocator = settings.pAllocator;
        // Without an allocator, settings were never filled, so nothing was allocated and nothing
        // is touched.
        if( pAllocator == nullptr )
        {
            return;
        }
        // The generation run is abandoned and the injection joined before the playing state and
        // any memory are released.
        generationRun.abandon( pAllocator );
        injection.join();
        releaseIslandPlaying( this );
        if( pChamberLoader != nullptr )
        {
            DungeonChamberLoaderState::destroy( pAllocator, pChamberLoader );
            pChamberLoader = nullptr;
        }
        if( pDayTime != nullptr )
        {
            DayTimeState::destroy( pAllocator, pDayTime );
            pDayTime = nullptr;
        }
        // The theme is unloaded both when it is loaded and when a load request is still pending.
        if( themeLoader.isLoaded() || themeLoader.pLoadRequest != nullptr )
        {
            unloadIslandTheme( this, themeWait, pThemeWaitContext );
        }
        componentTypes.destroy();
        // The machine must not keep pointing at the records it is about to lose.
        createIslandFsm( &fsm, this, &IslandServer::handleFsmState );
        MemoryAllocator::freeIfSet( pAllocator, pStateRecords );
        pStateRecords = nullptr;
        stateRecordCount = 0u;
        // Leaks are reported only when an allocator was created over a region, and before its
        // block is freed.
        if( luaAllocator.region.pData != nullptr )
        {
            reportAllocatorLeaks( &luaAllocator );
        }
        freeRange( pAllocator, &luaBlock );
        if( pLocation != nullptr )
        {
            LocationData::destroy( pAllocator, pLocation );
            pLocation = nullptr;
        }
        MemoryAllocator::freeIfSet( pAllocator, pTutorialQuests );
        pTutorialQuests = nullptr;
        tutorialQuestCount = 0u;
        freeRange( pAllocator, &componentStorage );
        for( IslandClientRecord& record : clientRecords )
        {
            record.planetStream.destroy( pAllocator );
        }
        if( pWorldStates != nullptr )
        {
            // The alias is cleared only when it still points at this queue, so client states that
            // were set elsewhere stay in place.
            if( pClientStates == pWorldStates )
            {
                pClientStates = nullptr;
            }
            pWorldStates->~WorldStateClientStates();
            pAllocator->free( pWorldStates, 0u );
            pWorldStates = nullptr;
        }
    }

    IslandState* IslandServer::findIslandState()
    {
        // Without a planet record there is nothing to search, and the result is null.
        return pPlanetRecord != nullptr ? pPlanetRecord->findIslandState( island.clusterId, island.islandId ) : nullptr;
    }

    bool IslandServer::hasIslandContainer() const
    {
        return !( islandContainerId == getNoSaveContainerId() );
    }

    bool IslandServer::handleFsmState( void* pOwner, uint64_t state, uint32_t phase, uint64_t argument, uint64_t step,
                                       bool firstCall )
    {
        // update packs a pointer to its stack IslandFsmArgument into the integer argument; it is
        // valid only while fsm.update runs.
        IslandServer* pIsland = static_cast< IslandServer* >( pOwner );
        const IslandFsmArgument* pArgument =
            reinterpret_cast< const IslandFsmArgument* >( static_cast< uintptr_t >( argument ) );
        // A Playing state of its own making the hook refreshes on every entry; one set from outside is used as is.
        if( state == IslandFsmState_Playing && pIsland->pPlaying != nullptr && pIsland->pPlayingRuntime == nullptr )
        {
            return pIsland->pPlaying->handleFsmStep( phase, argument, step, firstCall );
        }
        // Both theme states share one handler, and InitDungeonEditor completes on its execute
        // phase alone. Generate and Playing go to the parts, and every other state returns true.
        switch( state )
        {
        case IslandFsmState_Start:
            return handleIslandStartState( pIsland, phase );
        case IslandFsmState_LoadIslandContainer:
            return handleLoadIslandContainerState( pIsland, phase );
        case IslandFsmState_LoadIslandHeader:
            return handleLoadIslandHeaderState( pIsland, phase );
        case IslandFsmState_LoadIslandTheme:
        case IslandFsmState_LoadIslandGeneratorTheme:
            return handleLoadIslandThemeState( pIsland, phase );
        case IslandFsmState_InitDungeonEditor:
            if( phase == ServerFsmPhase_Execute )
            {
                pIsland->fsm.triggerCondition( IslandFsmCondition_Done );
            }
            return true;
        case IslandFsmState_GenerateIsland:
            return pIsland->pParts->handleGenerateIslandState( pIsland, phase, pArgument, step, firstCall );
        case IslandFsmState_Playing:
            return pIsland->pParts->handlePlayingState( pIsland, phase, pArgument, step, firstCall );
        case IslandFsmState_Error:
            return handleIslandErrorState( pIsland, phase );
        case IslandFsmState_UnloadContainer:
            return handleUnloadIslandContainerState( pIsland, phase );
        default:
            // Stopped: the server removes the island.
            return true;
        }
    }

    int32_t IslandServer::getState()
    {
        // Returns -1 while the machine's stack is empty, otherwise the top state's value.
        return fsm.depth == 0u ? -1 : int32_t( fsm.getTop()->state );
    }

    IslandUpdateReport IslandServer::update( uint64_t elapsedNs, ClientSlot* pClients, const void* pGiftInfo )
    {
        if( pGiftInfo != nullptr )
        {
            // New gift info replaces the stored copy; a null pointer keeps the previous one.
            memcpy( &giftInfo, pGiftInfo, sizeof( giftInfo ) );
        }
        pCurrentClients = pClients;
        clientWarningClock += elapsedNs;
        flushRateLimitedWarnings( &clientWarnings, clientWarningClock );
        // The clock converts elapsed time into whole ticks; zero ticks skips replication, and
        // mustRunIslandStateMachine decides whether the machine runs.
        const IslandTickAdvance advance = advanceIslandTickClock( &tickClock, elapsedNs );
        const bool runStateMachine = mustRunIslandStateMachine( fsm, advance.ticks );
        const bool replicate = advance.ticks > 0u;
        if( pClientStates != nullptr )
        {
            // Cleared on every call, so a tick sees only the client states received during this
            // call.
            pClientStates->reset();
        }
        if( pClients != nullptr )
        {
            ServerMessaging* pMessaging = settings.pMessaging;
            // Only clients on this island are read, each until no message is left on the island's
            // channels; every message is released after it is handled.
            for( uint32_t slot = 0u; slot < MaxPlayerCount && pMessaging != nullptr; ++slot )
            {
                const ClientSlot& client = pClients[ slot ];
                if( !isClientOnIsland( client, island ) )
                {
                    continue;
                }
                ServerReceivedMessage message{};
                while( pMessaging->receiveClientMessage( &message, client.handle, IslandChannelMask ) )
                {
                    const OutsideInputScope scope( &clientWarnings, clientWarningClock, message.senderHandle );
                    handleReceivedMsg( message, client );
                    pMessaging->releaseMessage( message );
                }
            }
            pParts->applyClientStates( this, pClients );
        }
        tickCounter += advance.ticks;
        if( runStateMachine )
        {
            // The argument carries the clients and the duration of the elapsed ticks; it lives on
            // the stack for the duration of this call only.
            IslandFsmArgument argument{ pClients, getIslandTicksDuration( advance.ticks ) };
            fsm.update( uint64_t( reinterpret_cast< uintptr_t >( &argument ) ) );
        }
        if( replicate )
        {
            pParts->replicateEntities( this );
            pParts->replicateChunkUpdates( this );
            pParts->replicateFluids( this );
        }
        if( runStateMachine )
        {
            // The copied gameplay events are handled only in calls where the machine ran, and they
            // are cleared there.
            finishUpdate();
        }
        if( pClients != nullptr )
        {
            // Runs on every call that has clients, so the stop request can follow the last client
            // leaving.
            requestIslandStopWhenEmpty( &fsm, pClients, MaxPlayerCount, island );
        }
        return IslandUpdateReport{ advance.ticks, advance.nanosecondsToNextTick };
    }

    void IslandServer::handleReceivedMsg( const ServerReceivedMessage& message, const ClientSlot& client )
    {
        // Messages from clients that are not logged in, or that are logging out, are dropped
        // unread.
        if( !client.has( ClientSlotFlags_LoggedIn ) || client.has( ClientSlotFlags_LoggingOut ) )
        {
            return;
        }
        const uint32_t playerSlot = getPlayerSlotIndex( message.senderHandle );
        if( message.channel == ProtocolChannel_GameData )
        {
            if( pClientStates == nullptr )
            {
                return;
            }
            pClientStates->receive( client, message.senderHandle, island, instanceNr, message.pData, message.size );
            return;
        }
        // Replication streams are accepted only in states that acceptsEntityReplication allows;
        // other channels are ignored.
        if( message.channel == ProtocolChannel_EntityReplication && acceptsEntityReplication( fsm ) )
        {
            pParts->receiveEntityStream( this, message.pData, message.size, playerSlot );
        }
    }

    void IslandServer::finishUpdate()
    {
        GameplayEventCopyHandler& gameplayEvents = eventCopies.gameplayEvents;
        // The count is clamped to the capacity, so with count 70 and capacity 64 only the first 64
        // entries are read.
        const uint64_t count = gameplayEvents.count < gameplayEvents.capacity ? gameplayEvents.count
                                                                              : gameplayEvents.capacity;
        for( uint64_t index = 0u; index < count; ++index )
        {
            const GameplayEventData& event = gameplayEvents.pEntries[ index ];
            switch( event.type )
            {
            case GameplayEventType_BossFightStarted:
                // The fight records its boss entity and template, registers the listener with the
                // island's metrics, and resets the counter before the tracker starts.
                bossEntity = event.sourceEntityId;
                bossFightListener.bossTemplate = pParts->getEntityTemplateCrc( this, event.sourceEntityId );
                bossFightListener.startListening( pIslandMetrics );
                bossFightListener.counter = 0u;
                bossFightListener.active = 1u;
                // The tracker hears the fight through the listener: it registers with no registry of its own.
                if( bossFightListener.pAchievements != nullptr )
                {
                    bossFightListener.pAchievements->startBossFight( nullptr, bossFightListener.bossTemplate );
                }
                break;
            case GameplayEventType_BossFightEnded:
                // Ending a fight unregisters the listener and clears the boss; the active flag is
                // not changed here.
                bossFightListener.stopListening( pIslandMetrics );
                bossEntity = 0xFFFFu;
                break;
            case GameplayEventType_BossFightRestarted:
                // A restart keeps the existing registration and only resets the counter and the
                // tracker.
                bossFightListener.counter = 0u;
                bossFightListener.active = 1u;
                if( bossFightListener.pAchievements != nullptr )
                {
                    bossFightListener.pAchievements->resetBossFight();
                }
                break;
            case GameplayEventType_PlayerTravelledToItsIsland:
                // Only player entities, with ids below MaxPlayerCount, are returned to the landing
                // pad.
                if( event.sourceEntityId < MaxPlayerCount )
                {
                    pParts->returnPlayerToLandingPad( this, event.sourceEntityId );
                }
                break;
            default:
                break;
            }
        }
        // Cleared after handling, so the next update does not see the same events again.
        eventCopies.clearClientCopies();
    }

    void IslandServer::removePlayer( uint32_t clientIndex )
    {
        // The player systems store and remove the entity and start the client's synchronisation over.
        if( pPlaying != nullptr && pPlaying->setup.pSystems != nullptr && clientIndex < MaxPlayerCount )
        {
            pPlaying->setup.pSystems->removePlayer( clientIndex );
        }
    }

    bool IslandServer::receiveReplicationAcks( uint32_t channel, const uint8_t* pData, uint64_t size,
                                               uint32_t clientIndex )
    {
        // Out-of-range indices return false before anything is passed on.
        return clientIndex < MaxPlayerCount &&
               receiveIslandReplicationAcks( pPlaying, channel, pData, size, clientIndex );
    }

    IslandTravelSchedule* IslandServer::getTravelSchedule( uint32_t clientIndex )
    {
        // Returns null for an index outside the player slots.
        return clientIndex < MaxPlayerCount ? &clientRecords[ clientIndex ].travel : nullptr;
    }

    void IslandServer::addClient( uint32_t clientIndex, const ClientSlot& slot )
    {
        if( clientIndex >= MaxPlayerCount )
        {
            traceError( "[IslandServer::addClient] Client index %u out of range\n", clientIndex );
            return;
        }
        // A new arrival starts from nothing sent: island description and planet data go out again.
        IslandClientRecord& record = clientRecords[ clientIndex ];
        // The record is reset and rebound to this island's planet before the player systems hear
        // of the client.
        record.reset();
        record.bindPlanetRecord( island.universeId, island.planetId, pPlanetRecords, planetRecordCount,
                                 settings.pSaveDataHandler );
        // Its entity packets start, every chunk and fluid goes out again, modifying takes its group's right.
        IslandPlayers* pPlayers = findIslandPlayers( this );
        // Without player systems, or with a handle of 0, only the record is prepared.
        if( pPlayers != nullptr && slot.handle != 0u )
        {
            pPlayers->addClient( clientIndex, slot.rightsGroup );
        }
    }

    void IslandServer::storePlayerEntity( uint32_t clientIndex, CharacterDataTransfer* )
    {
        // The player systems write the entity into the client slot's own save game.
        if( pPlaying != nullptr && pPlaying->setup.pSystems != nullptr && clientIndex < MaxPlayerCount )
        {
            pPlaying->setup.pSystems->storePlayerEntity( clientIndex );
        }
    }

    EventSystem* IslandServer::getEventSystem()
    {
        // Null until the playing state has created its events; addEventHandler and
        // sendGameplayEvent both depend on this.
        return pPlaying != nullptr && pPlaying->eventsCreated ? &pPlaying->events : nullptr;
    }

    bool IslandServer::addEventHandler( EventHandler* pHandler )
    {
        EventSystem* pEvents = getEventSystem();
        if( pEvents == nullptr )
        {
            return false;
        }
        pEvents->addHandler( pHandler );
        return true;
    }

    void IslandServer::sendGameplayEvent( const GameplayEventData& event )
    {
        EventSystem* pEvents = getEventSystem();
        // The island's entities name the templates of the event's source and target.
        IslandPlayingRuntime* pRuntime = findIslandPlayingRuntime( this );
        EntityConfigProvider* pProvider = pRuntime != nullptr ? pRuntime->entities.getEntityConfigProvider() : nullptr;
        // The event is dropped with a warning when no event system exists or the send fails; the
        // provider may be null.
        if( pEvents == nullptr || !quor::sendGameplayEvent( pEvents, pProvider, event, "IslandServer" ) )
        {
            traceWarning( "[IslandServer::sendGameplayEvent] Event 0x%08x dropped\n", event.type );
        }
    }

    void IslandServer::requestStop()
    {
        // Stopping runs through the machine's Stop condition rather than acting directly.
        fsm.triggerCondition( IslandFsmCondition_Stop );
    }

    void IslandServer::forceSave()
    {
        // Only a playing island saves; otherwise this call just traces.
        if( pPlaying != nullptr )
        {
            pPlaying->forceSave( fsm );
            return;
        }
        traceInfo( "[IslandServer::forceSave] Island server saved\n" );
    }
}  // namespace quor
