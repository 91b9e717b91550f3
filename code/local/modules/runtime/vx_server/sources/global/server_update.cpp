#include "vx_server/sources/global/server.h"

#include "vx_island/sources/global/day_time_state.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template_registry.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "savedata/sources/global/savedata_handler.h"

namespace quor
{
    void Server::dispatchClientMessage( const ServerReceivedMessage& message )
    {
        const uint64_t bitCount = uint64_t( message.size ) * 8u;
        switch( message.channel )
        {
            case ProtocolChannel_Login:
                handleLogin( message );
                break;
            case ProtocolChannel_Logout:
            case ProtocolChannel_IslandReplication:
            case ProtocolChannel_FluidReplication:
            case ProtocolChannel_TextChat:
            case ProtocolChannel_PlayerInfo:
            case ProtocolChannel_SessionInfo:
            case ProtocolChannel_QuestData:
                pPassHandlers->handleMessage( this, message.channel, message.pData, bitCount, message.senderHandle );
                break;
            case ProtocolChannel_CharacterSaveGame:
            case ProtocolChannel_MetricsEvents:
                traceWarning( "Protocol Channel %u not handled by server\n", message.channel );
                break;
            default:
                traceWarning( "Invalid Protocol Channel %u\n", message.channel );
                break;
        }
    }

    void Server::handleProtocolChannels( uint64_t now )
    {
        ServerReceivedMessage message{};
        if( pMessaging != nullptr )
        {
            pMessaging->syncClientSockets( now );
        }
        while( pMessaging != nullptr && pMessaging->receiveNextMessage( &message, ServerLevelChannelMask ) )
        {
            // A message whose sender is unknown is only released.
            if( message.senderHandle != 0u )
            {
                dispatchClientMessage( message );
            }
            pMessaging->releaseMessage( message );
        }
        pPassHandlers->runTextCommands( this );
    }

    void Server::updateSessionPlayers()
    {
        for( uint32_t index = 0u; index < ServerSlotCount; ++index )
        {
            ClientSlot& slot = clients[ index ];
            clientSyncData[ index ] = ClientSyncData{};
            SessionPlayerInfo info{};
            if( slot.handle != 0u && settings.pSession != nullptr &&
                Session::getPlayerInfo( &info, settings.pSession, slot.handle ) != ErrorId_Ok )
            {
                if( InstanceSlot* pInstance = findInstanceByIsland( slot.currentIsland ) )
                {
                    if( pInstance->pIsland != nullptr )
                    {
                        pInstance->pIsland->removePlayer( index );
                    }
                }
                reportPlayerLeft( &slot );
            }
            ClientSyncData& record = clientSyncData[ index ];
            record.clientIndex = index;
            record.island = InvalidIslandReference;
            if( slot.has( ClientSlotFlags_LoggedIn ) )
            {
                record.island = slot.currentIsland;
                record.playerLevel = slot.playerLevel;
                record.classCRC = slot.classCRC;
            }
        }
        clientSyncDataHash = computeCrc32( clientSyncData, sizeof( clientSyncData ) );
    }

    void Server::update( uint64_t now, uint64_t* pNextWakeTime )
    {
        // 1. Time step.
        const uint64_t passStart = getTimeNs();
        if( lastUpdateTime == 0u )
        {
            lastUpdateTime = now;
        }
        uint64_t dt = now > lastUpdateTime ? now - lastUpdateTime : 0u;
        dt = dt < ServerMaximumUpdateStepNs ? dt : ServerMaximumUpdateStepNs;
        lastUpdateTime = now;
        serverKind = ServerKind;

        // 2. - 5. Messages, session players, synchronisation, island switches.
        handleProtocolChannels( now );
        updateSessionPlayers();
        pPassHandlers->sendClientSyncData( this );
        pPassHandlers->handlePlayerIslandSwitch( this );

        // 6. - 7. Quests and gifts.
        if( pQuestHandler != nullptr )
        {
            pQuestHandler->update();
        }
        if( pGifting != nullptr )
        {
            pGifting->update();
        }

        // 8. Logout timers: one tick's length per pass, whatever the passes' real spacing.
        uint32_t loggedInCount = 0u;
        uint32_t waitingCount = 0u;
        for( ClientSlot& slot : clients )
        {
            if( slot.handle == 0u )
            {
                continue;
            }
            SessionPlayerInfo info{};
            if( settings.pSession != nullptr &&
                Session::getPlayerInfo( &info, settings.pSession, slot.handle ) != ErrorId_Ok )
            {
                reportPlayerLeft( &slot );
                continue;
            }
            loggedInCount += slot.has( ClientSlotFlags_LoggedIn ) ? 1u : 0u;
            if( slot.has( ClientSlotFlags_LoggingOut ) )
            {
                slot.logoutTimer -= ServerLogoutTickSeconds;
                // Thirtieths do not add up exactly in floats: 5.0 would keep a few millionths after its 150th
                // pass. Less than half a pass left counts as run out.
                if( slot.logoutTimer <= ServerLogoutTickSeconds * 0.5f )
                {
                    traceWarning( "[Server::update] Logout Timeout CLient %i\n", slot.handle );
                    reportPlayerLeft( &slot );
                }
                else
                {
                    ++waitingCount;
                }
            }
        }

        // 9. Resource loading.
        if( templatesCreated )
        {
            templates.loadTemplateResources( dt );
        }
        if( settings.pCustomization != nullptr )
        {
            settings.pCustomization->update( dt );
        }

        // 10. Island instances.
        updateFirstIslandStartup();
        bool anyInstanceUpdated = false;
        uint64_t totalTicks = 0u;
        uint64_t nextTickDelay = 1000000000u;
        uint8_t touchedPlanets[ ServerPlanetRecordCount ] = {};
        uint32_t touchedCount = 0u;
        for( uint32_t index = 0u; index < ServerInstanceCount; ++index )
        {
            InstanceSlot& instance = instances[ index ];
            if( instance.inUse == 0u || instance.pIsland == nullptr )
            {
                continue;
            }
            if( instance.pIsland->getState() == IslandStateStopped )
            {
                pPassHandlers->stopInstance( this, index );
                continue;
            }
            anyInstanceUpdated = true;
            const IslandUpdateReport report = instance.pIsland->update(
                dt, getInstanceClients( index ), pGifting != nullptr ? pGifting->getGiftInfo() : nullptr );
            totalTicks += report.ticks;
            nextTickDelay = report.nextTickDelayNs < nextTickDelay ? report.nextTickDelayNs : nextTickDelay;
            if( report.ticks > 0u )
            {
                bool listed = false;
                for( uint32_t touched = 0u; touched < touchedCount; ++touched )
                {
                    listed = listed || touchedPlanets[ touched ] == instance.island.planetId;
                }
                if( !listed && touchedCount < ServerPlanetRecordCount )
                {
                    touchedPlanets[ touchedCount++ ] = instance.island.planetId;
                }
                pPassHandlers->handleTravelRequests( this, index );
                instance.travelRequests.count = 0u;
            }
        }
        // The universe's day advances once per pass, however many islands ran.
        if( anyInstanceUpdated && pDayTimeState != nullptr )
        {
            pDayTimeState->advance( double( dt ) / 1e9 );
        }

        // 11. World events, once per second.
        if( now - lastWorldEventTime > ServerWorldEventIntervalNs || now < lastWorldEventTime )
        {
            IslandReference islands[ ServerInstanceCount ];
            uint32_t islandCount = 0u;
            for( const InstanceSlot& instance : instances )
            {
                if( instance.inUse != 0u )
                {
                    islands[ islandCount++ ] = instance.island;
                }
            }
            for( uint32_t touched = 0u; touched < touchedCount && settings.pWorldEvents != nullptr; ++touched )
            {
                for( uint64_t record = 0u; record < planetRecordCount; ++record )
                {
                    Planet* pPlanet = planetRecords[ record ].getPlanet();
                    if( pPlanet->planetId == touchedPlanets[ touched ] && !pPlanet->usesCustomIslands() )
                    {
                        settings.pWorldEvents->updatePlanet( &universe, pPlanet, islands, islandCount );
                    }
                }
            }
            lastWorldEventTime = now;
        }

        // 12. Save decision, only when an island ticked.
        if( touchedCount != 0u && settings.pSaveDataHandler != nullptr )
        {
            SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( settings.universeContainerId, false );
            if( lock.isLocked() )
            {
                for( uint64_t record = 0u; record < planetRecordCount; ++record )
                {
                    if( planetRecords[ record ].getPlanet()->needsSave( &settings.gameplaySettings ) )
                    {
                        saveRequested = 1u;
                        break;
                    }
                }
                if( pQuestHandler != nullptr && haveQuestContextsChanged() )
                {
                    saveRequested = 1u;
                }
            }
        }

        // 13. Save.
        if( settings.pSaveDataHandler != nullptr && pQuestHandler != nullptr )
        {
            saveQuestContexts();
        }

        // 14. A stopping server is finished once nothing runs and nobody is logged in or logging out.
        if( stopping != 0u && !anyInstanceUpdated && loggedInCount == 0u && waitingCount == 0u )
        {
            finished = 1u;
        }

        // 15. - 16.
        if( pNextWakeTime != nullptr )
        {
            *pNextWakeTime = now + nextTickDelay;
        }
        uint8_t inUse = 0u;
        for( const InstanceSlot& instance : instances )
        {
            inUse = uint8_t( inUse + ( instance.inUse != 0u ? 1u : 0u ) );
        }
        const uint64_t passEnd = getTimeNs();
        Metrics::reportServerPerformance( &playerMetrics, inUse, uint8_t( loggedInCount ),
                                          passEnd > passStart ? passEnd - passStart : 0u, totalTicks, false );
    }
}  // namespace quor
