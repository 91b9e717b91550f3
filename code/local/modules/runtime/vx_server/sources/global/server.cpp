/*
 * Holds the server-wide state around the islands. construct empties the fields. init takes the
 * settings and builds metrics, templates, customization, quests, the day-time state, client slots
 * and gifting. load reads the universe header, planet 0 and the quest contexts from the locked
 * universe container. saveQuestContexts writes the universe, the planet records and the quest
 * contexts, but only while saveRequested is set, and a busy container keeps the request for a
 * later pass. Shutdown has two stages: beginShutdown either drops players at once or starts their
 * graceful logout, then shutdownStep saves and frees once and is repeated until every release
 * reports done. destruct frees whatever remains.
 */
#include "vx_server/sources/global/server.h"

#include "entity/sources/global/player_count.h"
#include "component_core/sources/global/day_time_state.h"
#include "gameplay_components/sources/global/game_content_layout.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_server/sources/global/server_pass_handlers.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template_registry.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "quest/sources/global/quest_system.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The saved-hash array starts at 16 entries and grows by 8 each time writeQuestContexts
        // fills it.
        constexpr uint32_t SavedQuestHashInitialCapacity = 16u;
        constexpr uint32_t SavedQuestHashGrowth = 8u;

        // Two contexts are the same only when both location and userData match.
        bool sameContext( quest::ContextId a, quest::ContextId b )
        {
            return a.location == b.location && a.userData == b.userData;
        }

        // Clears the rights a gameplay mode takes away from every group, then packs the rest.
        uint8_t computeUserRights( GroupSettings* pGroup, GameplayMode mode )
        {
            // Creative removes crafting, chest and NPC interaction, and Workshop also removes
            // world changes and decorative storage. The group settings themselves are cleared, not
            // a copy, so the cleared flags stay in settings.groups.
            if( mode == GameplayMode_Creative )
            {
                pGroup->canInteractWithCraftingStations = false;
                pGroup->canInteractWithChests = false;
                pGroup->canInteractWithNPCs = false;
            }
            else if( mode == GameplayMode_Workshop )
            {
                pGroup->canModifyWorld = false;
                pGroup->canInteractWithCraftingStations = false;
                pGroup->canInteractWithChests = false;
                pGroup->canInteractWithDecorativeStorage = false;
                pGroup->canInteractWithNPCs = false;
            }
            const struct
            {
                bool allowed;
                uint8_t bit;
            } rights[] = { { pGroup->canKickPlayers, UserRightsMask_KickPlayers },
                           { pGroup->canModifyWorld, UserRightsMask_CanModifyWorld },
                           { pGroup->canInteractWithCraftingStations, UserRightsMask_CanInteractWithCraftingStations },
                           { pGroup->canInteractWithChests, UserRightsMask_CanInteractWithChests },
                           { pGroup->canInteractWithDecorativeStorage, UserRightsMask_CanInteractWithDecorativeStorage },
                           { pGroup->canInteractWithNPCs, UserRightsMask_CanInteractWithNPCs } };
            // For example, a group allowed only to kick players and modify the world keeps just
            // the kick bit in Workshop, because canModifyWorld was cleared above.
            uint8_t mask = 0u;
            for( const auto& right : rights )
            {
                mask = uint8_t( mask | ( right.allowed ? right.bit : 0u ) );
            }
            return mask;
        }
    }  // namespace

    // The quest context blob reuses the universe header's blob index under its own tag, giving one
    // such blob per universe id.
    SaveBlobId getQuestContextsBlobId( uint8_t universeId )
    {
        return makeSaveBlobId( SaveBlobTag_QuestContexts, getUniverseHeaderBlobIndex( universeId ) );
    }

    // Creative and Workshop get their fixed setting sets; every other mode gets 0.
    uint32_t getGameplaySettingsForMode( GameplayMode mode )
    {
        return mode == GameplayMode_Creative ? CreativeGameplaySettings
               : mode == GameplayMode_Workshop ? WorkshopGameplaySettings
                                               : 0u;
    }

    // Puts every field into its empty state without allocating. A universeId of 0xff is what
    // shutdownStep checks to tell that no universe was loaded.
    void Server::construct()
    {
        stopping = 0u;
        finished = 0u;
        lastUpdateTime = 0u;
        lastWorldEventTime = 0u;
        settings = ServerSettings{};
        firstIsland = InvalidIslandReference;
        firstIslandStartup = ServerFirstIsland{};
        memset( static_cast< void* >( &universe ), 0, sizeof( universe ) );
        universe.resetForLoad();
        universe.universeId = 0xffu;
        pDayTimeState = nullptr;
        planetRecordCount = 0u;
        ppQuestList = nullptr;
        questCount = 0u;
        pQuestHandler = nullptr;
        ownsQuestHandler = false;
        clients.construct();
        instances.construct();
        pMessaging = nullptr;
        clientWarnings = RateLimitedWarnings{};
        clientWarnings.pTag = "[server]";
        clientWarnings.nameSource = nameClientWarningSource;
        memset( static_cast< void* >( &gameMetrics ), 0, sizeof( gameMetrics ) );
        memset( static_cast< void* >( &playerMetrics ), 0, sizeof( playerMetrics ) );
        pGifting = nullptr;
        highestPlayerLevel = 0u;
        serverKind = ServerKind;
        saveRequested = 0u;
        pSavedQuestHashes = nullptr;
        savedQuestHashCount = 0u;
        savedQuestHashCapacity = 0u;
        pPassHandlers = getDefaultServerPassHandlers();
        textCommands.count = 0u;
        shutdownSaved = false;
        templates = EntityTemplateRegistry{};
        templatesCreated = false;
        customizationLookups.setData( nullptr );
        ppStandardLayouts = nullptr;
        standardLayoutCount = 0u;
    }

    void Server::init( const ServerSettings& newSettings )
    {
        stopping = 0u;
        finished = 0u;
        settings = newSettings;
        serverKind = ServerKind;
        MemoryAllocator* pAllocator = settings.pAllocator;

        // If this allocation fails the capacity stays 0. writeQuestContexts then records no
        // hashes, and every non-player context later counts as changed.
        pSavedQuestHashes = static_cast< SavedQuestHash* >(
            pAllocator->allocate( sizeof( SavedQuestHash ) * SavedQuestHashInitialCapacity, 8u, 0u, "SavedQuestHashes" ) );
        savedQuestHashCapacity = pSavedQuestHashes != nullptr ? SavedQuestHashInitialCapacity : 0u;

        gameMetrics.init( settings.pMetricsBackend, settings.serverGuid, settings.gameGuid, settings.metricsFlag != 0u );
        playerMetrics.init( &gameMetrics );

        pMessaging = settings.pMessaging;

        // The bundle's template list, customisations, quests and standard planet layouts.
        const ServerBundle* pBundle = settings.pServerBundle;
        if( pBundle != nullptr )
        {
            templateSource = ResourceSystemTemplateSource( settings.pResourceSystem, getGameContentLayoutRules() );
            // Every template is pinned, so all load at start and stay: an island starts only once no load is
            // queued, and the entities its chunks hold can then always be made. No policy: nothing is released early.
            const EntityTemplateRegistryParameters parameters{ pBundle->serverEntityTemplateRegistry.get(), nullptr,
                                                               true };
            // Without the rules a record that names its own layout could not be checked whole: no templates then.
            const bool rulesSet = getGameContentLayoutRules() != nullptr;
            if( !rulesSet )
            {
                traceError( "[Server] The layout rules of the game content do not fit; no templates are loaded\n" );
            }
            // templatesCreated stays false when the rules are missing or create fails, and
            // shutdownStep then skips templates.destroy.
            templatesCreated = rulesSet && templates.create( pAllocator, parameters, &templateSource );
            customizationLookups.setData( pBundle->characterCustomizationRegistry.get() );
            // The server's own registry is built only when the settings bring none. It is then
            // reached through settings.pCustomization and freed by shutdownStep or destruct.
            if( settings.pCustomization == nullptr && !ownCustomization.isCreated() &&
                ownCustomization.create( pAllocator, pBundle->characterCustomizationRegistry.get(),
                                         settings.pResourceSystem ) )
            {
                settings.pCustomization = &ownCustomization;
            }
            // The quest list is kept as raw holder pointers, and createQuestHandler reads them
            // below. That is why the handler is created after this block.
            ppQuestList = reinterpret_cast< const void* const* >( pBundle->questList.pData );
            questCount = pBundle->questList.pData != nullptr ? pBundle->questList.count : 0u;
            const ServerIslandUniverse* pIslandUniverse = pBundle->serverIslandUniverse.get();
            const uint32_t planetCount = pIslandUniverse != nullptr ? pIslandUniverse->islandPlanetInfoPointers.count : 0u;
            // The array has room for every planet in the bundle, but standardLayoutCount counts
            // only the non-null infos placed in it. If the allocation fails, the loop below does
            // not run.
            if( planetCount != 0u )
            {
                ppStandardLayouts = static_cast< IslandPlanetInfo** >(
                    pAllocator->allocate( sizeof( IslandPlanetInfo* ) * planetCount, 8u, 0u, "StandardPlanetLayouts" ) );
            }
            for( uint32_t index = 0u; index < planetCount && ppStandardLayouts != nullptr; ++index )
            {
                // The planets read the standard layouts and never change them.
                const IslandPlanetInfo* pInfo = ServerIslandUniverse::getPlanetInfo( pIslandUniverse, index );
                if( pInfo != nullptr )
                {
                    ppStandardLayouts[ standardLayoutCount++ ] = const_cast< IslandPlanetInfo* >( pInfo );
                }
            }
        }

        createQuestHandler();

        pDayTimeState = DayTimeState::create( pAllocator );

        clients.init( pAllocator );

        pGifting = settings.pGifting;
        // Gifting from the settings wins. Otherwise the server's own gifting is used, but only
        // when it became active.
        if( pGifting == nullptr )
        {
            // Without an HTTP client or gift URLs gifting stays off and no request is made.
            ownGifting.init( pAllocator, settings.pHttpClient, settings.pGiftUrlList );
            pGifting = ownGifting.isActive() ? &ownGifting : nullptr;
        }
    }

    // The container is locked only for the header, planet and quest reads. Failing to lock it or
    // to read the header or planet returns false, while a quest context read error only traces.
    // Afterwards every instance drops its travel requests, the clients record their sync data, and
    // the gameplay settings and each group's rights are recomputed from the loaded gameplay mode.
    bool Server::load( IslandReference newFirstIsland )
    {
        firstIsland = newFirstIsland;
        saveRequested = 0u;
        SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( settings.universeContainerId, true );
        if( !lock.isLocked() )
        {
            traceError( "[server] could not lock universe container. Error: %s\n", getErrorText( lock.getError() ) );
            return false;
        }
        const uint8_t universeId = firstIsland.universeId;
        if( !loadUniverseHeader( &lock, universeId ) || !loadNextPlanetRecord( &lock, universeId ) )
        {
            return false;
        }
        readQuestContexts( &lock );
        lock.unlock();

        for( InstanceSlot& instance : instances )
        {
            instance.resetTravelRequests();
        }
        clients.recordSyncData();

        const GameplayMode mode = universe.data.gameplayMode;
        settings.gameplaySettings = getGameplaySettingsForMode( mode );
        for( uint32_t group = 0u; group < UserGroup_Count; ++group )
        {
            settings.userRights[ group ] = computeUserRights( &settings.groups[ group ], mode );
        }

        lastUpdateTime = 0u;
        lastWorldEventTime = 0u;
        // Every loading step listed here is reported as the same span, from the settings' start
        // time to now.
        const uint64_t starts[ MetricsServerLoadingStepCount ] = { settings.startTime, settings.startTime,
                                                                    settings.startTime };
        const uint64_t now = getTimeNs();
        const uint64_t ends[ MetricsServerLoadingStepCount ] = { now, now, now };
        Metrics::reportServerLoadingTime( &playerMetrics, starts, ends );
        // From here on the server's context, and so every island's copy of it, names the universe.
        Metrics::reportMultiplayerGameStarted( &gameMetrics, universe.data );
        return true;
    }

    // A missing header blob is not an error: the universe keeps the data from resetForLoad and is
    // still marked with this id. A header that exists but fails to load returns false, leaving
    // universeId at 0xff. settings.pUniverseHeader then points at this universe, and
    // IslandServer::initialize reads the size for its component storage from it.
    bool Server::loadUniverseHeader( SaveDataContainerLock* pLock, uint8_t universeId )
    {
        universe.resetForLoad();
        universe.universeId = 0xffu;
        if( hasUniverseHeaderBlob( pLock, universeId ) && !universe.load( pLock, universeId ) )
        {
            return false;
        }
        universe.universeId = universeId;
        if( pDayTimeState != nullptr )
        {
            pDayTimeState->setDayTime( universe.data.dayTime );
            // Either lock keeps the universe's time where it was saved: no time passed while the server was off.
            const uint32_t frozen = SessionGameplaySetting::LockDownDayTime | SessionGameplaySetting::LockDownStartDayTime;
            if( ( settings.gameplaySettings & frozen ) == 0u )
            {
                pDayTimeState->advance( double( universe.getPassedSecondsSinceLastPlayed() ) );
            }
        }
        settings.pUniverseHeader = &universe;
        return true;
    }

    // Holds at most ServerPlanetRecordCount records; once full it returns true and does nothing.
    // The record gets the standard layouts and the gameplay mode. It is then either loaded from
    // its saved header or created fresh when no header blob exists, and the count grows only on
    // success.
    bool Server::loadNextPlanetRecord( SaveDataContainerLock* pLock, uint8_t universeId )
    {
        if( planetRecordCount >= ServerPlanetRecordCount )
        {
            return true;
        }
        PlanetRecord* pRecord = &planetRecords[ planetRecordCount ];
        const ds::DynamicArray< IslandPlanetInfo* > layouts{ ppStandardLayouts, standardLayoutCount };
        pRecord->init( settings.pAllocator, layouts, universe.data.gameplayMode );
        // Every gameplay mode plays on planet 0.
        const uint8_t planetId = 0u;
        const bool ok = hasPlanetHeaderBlob( pLock, universeId, planetId )
                            ? pRecord->load( pLock, universeId, planetId )
                            : pRecord->getPlanet()->create( universeId, planetId );
        if( !ok )
        {
            return false;
        }
        ++planetRecordCount;
        return true;
    }

    // True when any client slot is on the island, as isClientOnIsland decides.
    bool Server::isIslandOccupied( IslandReference island ) const
    {
        for( const ClientSlot& slot : clients )
        {
            if( isClientOnIsland( slot, island ) )
            {
                return true;
            }
        }
        return false;
    }

    // The handler comes from the settings if present. Otherwise it is a quest system built on the
    // save data handler and given the bundle's quests, or else a bare context store. Only the last
    // two are owned and later destroyed by the server. settings.pQuestHandler afterwards names the
    // chosen handler, or null when all three fail.
    void Server::createQuestHandler()
    {
        pQuestHandler = settings.pQuestHandler;
        if( pQuestHandler == nullptr && settings.pSaveDataHandler != nullptr )
        {
            quest::QuestSystem* pSystem = quest::createHandler( settings.pAllocator, settings.pSaveDataHandler );
            if( pSystem != nullptr )
            {
                // The bundle lists holders whose only member points to the quest.
                const Quest** ppQuests = questCount != 0u ? static_cast< const Quest** >( settings.pAllocator->allocate(
                                                                sizeof( Quest* ) * questCount, 8u, 0u, "QuestList" ) )
                                                          : nullptr;
                uint32_t count = 0u;
                for( uint32_t index = 0u; index < questCount && ppQuests != nullptr && ppQuestList != nullptr; ++index )
                {
                    const QuestGenericResource* pHolder = static_cast< const QuestGenericResource* >( ppQuestList[ index ] );
                    // Null or empty holders are skipped, so count can be smaller than questCount.
                    if( pHolder != nullptr && pHolder->pData != nullptr )
                    {
                        ppQuests[ count++ ] = static_cast< const Quest* >( pHolder->pData );
                    }
                }
                pSystem->setQuestPool( ppQuests, count );
                MemoryAllocator::freeIfSet( settings.pAllocator, ppQuests );
                pQuestHandler = pSystem;
                ownsQuestHandler = true;
            }
        }
        if( pQuestHandler == nullptr )
        {
            pQuestHandler = quest::ContextStore::create( settings.pAllocator );
            ownsQuestHandler = pQuestHandler != nullptr;
        }
        settings.pQuestHandler = pQuestHandler;
    }

    // A missing blob means no contexts are read. Each element holds a location, data and a binary
    // buffer whose size is asked for first with a null buffer. Elements missing either id are
    // skipped, and a buffer that cannot be allocated or read whole only traces. A context's data
    // is applied only when createContext accepts the id.
    void Server::readQuestContexts( SaveDataContainerLock* pLock )
    {
        SaveDataLoadState* pState = pLock->openLoadState( getQuestContextsBlobId( universe.universeId ) );
        if( pState == nullptr )
        {
            return;
        }
        if( pState->enterArray( "QCSA" ) )
        {
            do
            {
                quest::ContextId id{};
                if( !pState->readUInt32( &id.location, "CLoc" ) || !pState->readUInt32( &id.userData, "CData" ) )
                {
                    // continue inside a do-while jumps to the nextElement test, so the loop still
                    // advances past the bad element.
                    continue;
                }
                const uint64_t size = pState->readBinary( nullptr, 0u, "BBuffer" );
                uint8_t* pBuffer = size != 0u ? static_cast< uint8_t* >( settings.pAllocator->allocate(
                                                    size, 16u, 0u, "QuestContextBuffer" ) )
                                              : nullptr;
                const uint64_t read = pBuffer != nullptr ? pState->readBinary( pBuffer, size, "BBuffer" ) : 0u;
                if( pBuffer == nullptr || read != size )
                {
                    traceError( "[QuestComponent::save] Failed to load Quest Context\n" );
                }
                else if( pQuestHandler->createContext( id ) )
                {
                    pQuestHandler->updateContextDataFromBuffer( id, pBuffer, size );
                }
                MemoryAllocator::freeIfSet( settings.pAllocator, pBuffer );
            } while( pState->nextElement() );
            pState->leaveArray();
        }
        pLock->closeLoadState( pState );
    }

    // Asks the handler for at most ServerQuestContextCapacity ids and rebuilds the saved-hash list
    // from zero. For each context, the size is asked first and the data then fetched into a buffer
    // of that size; a size mismatch skips the context. The hash returned with the data is kept
    // with its id, and haveQuestContextsChanged compares against it later.
    bool Server::writeQuestContexts( SaveDataContainerLock* pLock )
    {
        quest::ContextId ids[ ServerQuestContextCapacity ];
        const uint32_t listed = pQuestHandler->listContextIds( ids, ServerQuestContextCapacity );
        const uint32_t count = listed < ServerQuestContextCapacity ? listed : ServerQuestContextCapacity;
        savedQuestHashCount = 0u;
        SaveDataSaveState* pState = pLock->openSaveState( getQuestContextsBlobId( universe.universeId ) );
        if( pState == nullptr )
        {
            return false;
        }
        pState->beginArray( "QCSA" );
        for( uint32_t index = 0u; index < count; ++index )
        {
            // Player contexts travel with the character, not with the universe.
            if( ids[ index ].location == 0u )
            {
                continue;
            }
            uint32_t hash = 0u;
            const uint64_t size = pQuestHandler->getContextSaveData( nullptr, 0u, &hash, ids[ index ] );
            // At least one byte is allocated, so an empty context still gets a buffer for the
            // second call.
            uint8_t* pBuffer = static_cast< uint8_t* >(
                settings.pAllocator->allocate( size != 0u ? size : 1u, 16u, 0u, "QuestContextBuffer" ) );
            const uint64_t second =
                pBuffer != nullptr ? pQuestHandler->getContextSaveData( pBuffer, size, &hash, ids[ index ] ) : 0u;
            if( pBuffer == nullptr || second != size )
            {
                MemoryAllocator::freeIfSet( settings.pAllocator, pBuffer );
                traceError( "[QuestComponent::save] Failed to save Quest Context\n" );
                continue;
            }
            if( !pState->beginObject( "" ) )
            {
                traceError( "[QuestComponent::save] Failed to serialize Quest Context to savegame\n" );
            }
            else
            {
                pState->writeUInt32( "CLoc", ids[ index ].location );
                pState->writeUInt32( "CData", ids[ index ].userData );
                pState->writeBinary( "BBuffer", pBuffer, size );
                pState->endObject();
            }
            settings.pAllocator->free( pBuffer, 0u );
            // When the list is full it grows by SavedQuestHashGrowth. If growing fails, the hash
            // is dropped, and haveQuestContextsChanged then treats that context as changed.
            if( savedQuestHashCount == savedQuestHashCapacity && pSavedQuestHashes != nullptr )
            {
                SavedQuestHash* pGrown = static_cast< SavedQuestHash* >( settings.pAllocator->allocate(
                    sizeof( SavedQuestHash ) * ( savedQuestHashCapacity + SavedQuestHashGrowth ), 8u, 0u,
                    "SavedQuestHashes" ) );
                if( pGrown != nullptr )
                {
                    memcpy( pGrown, pSavedQuestHashes, sizeof( SavedQuestHash ) * savedQuestHashCount );
                    settings.pAllocator->free( pSavedQuestHashes, 0u );
                    pSavedQuestHashes = pGrown;
                    savedQuestHashCapacity += SavedQuestHashGrowth;
                }
            }
            if( savedQuestHashCount < savedQuestHashCapacity )
            {
                pSavedQuestHashes[ savedQuestHashCount++ ] = SavedQuestHash{ ids[ index ], hash };
            }
        }
        pState->endArray();
        return pLock->closeSaveState( pState );
    }

    // Returns true as soon as one non-player context has no saved hash, or the handler reports
    // that its data no longer matches the saved hash. Player contexts at location 0 are skipped
    // here just as in writeQuestContexts. The saved hashes are searched linearly.
    bool Server::haveQuestContextsChanged()
    {
        quest::ContextId ids[ ServerQuestContextCapacity ];
        const uint32_t listed = pQuestHandler->listContextIds( ids, ServerQuestContextCapacity );
        const uint32_t count = listed < ServerQuestContextCapacity ? listed : ServerQuestContextCapacity;
        for( uint32_t index = 0u; index < count; ++index )
        {
            if( ids[ index ].location == 0u )
            {
                continue;
            }
            const SavedQuestHash* pSaved = nullptr;
            for( uint32_t saved = 0u; saved < savedQuestHashCount && pSaved == nullptr; ++saved )
            {
                pSaved = sameContext( pSavedQuestHashes[ saved ].id, ids[ index ] ) ? &pSavedQuestHashes[ saved ] : nullptr;
            }
            if( pSaved == nullptr || !pQuestHandler->isContextSynchronized( ids[ index ], pSaved->hash ) )
            {
                return true;
            }
        }
        return false;
    }

    // Does nothing unless a save was requested. A time-out or in-use error keeps the request,
    // while any other lock error drops it. The current day time is stored in the universe before
    // the universe, each planet record and the quest contexts are written. The request is cleared
    // whatever writeQuestContexts returns.
    void Server::saveQuestContexts()
    {
        if( saveRequested == 0u )
        {
            return;
        }
        SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( settings.universeContainerId, false );
        if( !lock.isLocked() )
        {
            const ErrorId error = lock.getError();
            if( error == ErrorId_TimeOut || error == ErrorId_InUse )
            {
                return;  // a later pass tries again
            }
            traceError( "[server] could not lock universe container. Error: %s\n", getErrorText( error ) );
            saveRequested = 0u;
            return;
        }
        if( pDayTimeState != nullptr )
        {
            universe.data.dayTime = pDayTimeState->getDayTime();
        }
        universe.save( &lock, &settings.gameplaySettings, true, true );
        for( uint64_t index = 0u; index < planetRecordCount; ++index )
        {
            planetRecords[ index ].save( &lock, &settings.gameplaySettings );
        }
        writeQuestContexts( &lock );
        saveRequested = 0u;
    }

    // Each island in use saves first, and then the universe-level save is forced by setting the
    // request.
    void Server::forceSave()
    {
        for( InstanceSlot& instance : instances )
        {
            if( instance.inUse != 0u && instance.pIsland != nullptr )
            {
                instance.pIsland->forceSave();
            }
        }
        saveRequested = 1u;
        saveQuestContexts();
    }

    void Server::suspend()
    {
        traceInfo( "[Server::suspend] Server suspend started\n" );
        forceSave();
        traceInfo( "[Server::suspend] Server suspend finish\n" );
    }

    // Matches by planet id alone, so the cluster and island ids are not compared. Returns null
    // when no loaded record has that planet.
    PlanetRecord* Server::findPlanetRecord( IslandReference island )
    {
        for( uint64_t index = 0u; index < planetRecordCount; ++index )
        {
            if( planetRecords[ index ].getPlanetId() == island.planetId )
            {
                return &planetRecords[ index ];
            }
        }
        return nullptr;
    }

    // The departure is reported before the slot is reset, while the slot still holds its handle.
    void Server::reportPlayerLeft( ClientSlot* pSlot )
    {
        Metrics::reportPlayerLeft( &playerMetrics, pSlot->handle );
        ServerClients::resetClientSlot( pSlot, settings.pAllocator );
    }

    // Runs once, and later calls return at once. Immediate mode removes each occupied slot from
    // its island's instance, reports it as left and resets it, then asks every island in use to
    // stop. Otherwise each occupied slot not yet logging out loses LoggedIn, gains LoggingOut, is
    // prepared for a switch to no island and gets the graceful logout timer.
    void Server::beginShutdown( bool immediate )
    {
        if( stopping != 0u )
        {
            return;
        }
        stopping = 1u;
        if( immediate )
        {
            for( ClientSlot& slot : clients )
            {
                // A handle of 0 marks a slot that is skipped here.
                if( slot.handle == 0u )
                {
                    continue;
                }
                if( InstanceSlot* pInstance = instances.findInstanceByIsland( slot.currentIsland ) )
                {
                    if( pInstance->pIsland != nullptr )
                    {
                        pInstance->pIsland->removePlayer( getPlayerSlotIndex( slot.handle ) );
                    }
                }
                reportPlayerLeft( &slot );
            }
            for( InstanceSlot& instance : instances )
            {
                if( instance.inUse != 0u && instance.pIsland != nullptr )
                {
                    instance.pIsland->requestStop();
                }
            }
            return;
        }
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            ClientSlot& slot = clients[ index ];
            if( slot.handle == 0u || slot.has( ClientSlotFlags_LoggingOut ) )
            {
                continue;
            }
            slot.flags = ( slot.flags & ~uint32_t( ClientSlotFlags_LoggedIn ) ) | ClientSlotFlags_LoggingOut;
            pPassHandlers->preparePlayerIslandSwitch( this, index, InvalidIslandReference );
            slot.logoutTimer = ServerGracefulLogoutSeconds;
        }
    }

    // On the first call, guarded by shutdownSaved, it reports performance, resets the client
    // slots, saves a loaded universe and frees the quest, day-time and layout data. The releases
    // after that block run on every call, and true comes back only when all of them report done,
    // so the caller repeats the call until then. The server's own registry is destroyed only after
    // releaseAll succeeds.
    bool Server::shutdownStep( bool first )
    {
        if( first && !shutdownSaved )
        {
            shutdownSaved = true;
            Metrics::reportServerPerformance( &playerMetrics, uint8_t( instances.countInUse() ),
                                              uint8_t( clients.countLoggedIn() ), 0u, 0u, true );
            for( ClientSlot& slot : clients )
            {
                ServerClients::resetClientSlot( &slot, settings.pAllocator );
            }
            if( pDayTimeState != nullptr )
            {
                universe.data.dayTime = pDayTimeState->getDayTime();
            }
            // Only a universe that was loaded is written back.
            if( universe.universeId != 0xffu && pQuestHandler != nullptr )
            {
                saveRequested = 1u;
                saveQuestContexts();
            }
            MemoryAllocator::freeIfSet( settings.pAllocator, pSavedQuestHashes );
            pSavedQuestHashes = nullptr;
            savedQuestHashCount = savedQuestHashCapacity = 0u;
            for( uint64_t index = 0u; index < planetRecordCount; ++index )
            {
                planetRecords[ index ].releaseLayout();
            }
            DayTimeState::destroy( settings.pAllocator, pDayTimeState );
            pDayTimeState = nullptr;
            playerMetrics.detach();
            if( ownsQuestHandler && pQuestHandler != nullptr )
            {
                pQuestHandler->destroy();
            }
            pQuestHandler = nullptr;
            settings.pQuestHandler = nullptr;
            ppQuestList = nullptr;
            questCount = 0u;
        }
        // Every release is asked on every call.
        bool done = true;
        if( templatesCreated )
        {
            // done stays on the right of each conjunction, so every release still runs after an
            // earlier one has not finished.
            done = templates.destroy() && done;
        }
        done = Metrics::reportMultiplayerGameEnded( &gameMetrics ) && done;
        if( settings.pCustomization != nullptr )
        {
            const bool released = settings.pCustomization->releaseAll();
            done = released && done;
            if( released && settings.pCustomization == &ownCustomization )
            {
                ownCustomization.destroy();
                settings.pCustomization = nullptr;
            }
        }
        return done;
    }

    void Server::updateGifting()
    {
        if( pGifting != nullptr )
        {
            pGifting->update();
        }
    }

    // Resets the gifting object, whether it is the server's own or came from the settings, and
    // then forgets it.
    void Server::resetGifting()
    {
        if( pGifting != nullptr )
        {
            pGifting->reset();
        }
        pGifting = nullptr;
    }

    // Frees what shutdownStep may have left: gifting, the server's own registry, every planet
    // record, the saved hashes, an owned quest handler, the day-time state and the standard layout
    // array. shutdownStep leaves ownsQuestHandler set but nulls the handler pointer, so the
    // handler is not destroyed a second time here.
    void Server::destruct()
    {
        resetGifting();
        // A server whose shut-down did not run to its end still frees its own registry (the resource system
        // releases what it loaded).
        if( settings.pCustomization == &ownCustomization )
        {
            settings.pCustomization = nullptr;
        }
        ownCustomization.destroy();
        for( PlanetRecord& record : planetRecords )
        {
            record.destroy();
        }
        planetRecordCount = 0u;
        MemoryAllocator::freeIfSet( settings.pAllocator, pSavedQuestHashes );
        pSavedQuestHashes = nullptr;
        if( ownsQuestHandler && pQuestHandler != nullptr )
        {
            pQuestHandler->destroy();
        }
        pQuestHandler = nullptr;
        DayTimeState::destroy( settings.pAllocator, pDayTimeState );
        pDayTimeState = nullptr;
        // Freed after the planet records, which were initialized with a view of this array.
        MemoryAllocator::freeIfSet( settings.pAllocator, ppStandardLayouts );
        ppStandardLayouts = nullptr;
        standardLayoutCount = 0u;
    }
}  // namespace quor
