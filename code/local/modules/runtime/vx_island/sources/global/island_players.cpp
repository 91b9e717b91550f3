/*
 * Connects the island's entity system, quests, metrics, impacts, user rights and voxel
 * synchronisation to the player entity code. ServerEntityPlayerIsland wraps entity operations so
 * that each fails softly while the entity system is absent or not created. IslandPlayers adds
 * player control values, attributes and the client lifecycle. It hands loading, storing and
 * removal to the shared player functions through a PlayerEntityContext made anew per call. The
 * free functions at the end apply the queued client states and route streams, template lookups and
 * landing-pad returns to the island's players.
 */
#include "vx_island/sources/global/island_players.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "entity/sources/global/creation_parameter.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "os/sources/global/os_time.h"
#include "quest/sources/global/island_quests.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_island/sources/global/arrival_placement.h"
#include "vx_island/sources/global/island_player_actions.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_world/sources/global/universe_header.h"

namespace quor
{
    // ---- the entity operations of the player entity code
    bool ServerEntityPlayerIsland::hasEntitySystem()
    {
        // Every wrapper below checks this first, so a null pointer and an entity system not yet
        // created behave alike.
        return pEntities != nullptr && pEntities->isCreated();
    }

    bool ServerEntityPlayerIsland::entityExists( EntityId id )
    {
        return hasEntitySystem() && pEntities->getEntitySystem().entityExists( id );
    }

    uint32_t ServerEntityPlayerIsland::getEntityTemplateCrc( EntityId id )
    {
        // 0 is the answer when there is no entity system.
        return hasEntitySystem() ? pEntities->getEntitySystem().getEntityTemplateCrc( id ) : 0u;
    }

    EntityId ServerEntityPlayerIsland::createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc,
                                                                       SaveDataStream* pStream,
                                                                       const CreationParameter* pParameter )
    {
        if( !hasEntitySystem() )
        {
            return InvalidEntityId;
        }
        // The created entity is given ReplicationRemovalMode_Destroy as its replication removal
        // mode.
        return pEntities->createEntityWithIdFromSaveGame( id, templateCrc, pStream, pParameter,
                                                          ReplicationRemovalMode_Destroy );
    }

    bool ServerEntityPlayerIsland::saveEntity( EntityId id, SaveDataStream* pStream )
    {
        return hasEntitySystem() && pEntities->saveEntity( id, pStream );
    }

    void ServerEntityPlayerIsland::destroyEntity( EntityId id )
    {
        if( hasEntitySystem() )
        {
            pEntities->destroyEntity( id );
        }
    }

    void ServerEntityPlayerIsland::registerClient( uint32_t client )
    {
        if( hasEntitySystem() )
        {
            pEntities->registerClient( client );
        }
    }

    void ServerEntityPlayerIsland::unregisterClient( uint32_t client )
    {
        if( hasEntitySystem() )
        {
            pEntities->unregisterClient( client );
        }
    }

    bool ServerEntityPlayerIsland::isCreatedOnClient( EntityId id, uint32_t client )
    {
        // Existence is checked first so the replication component is only looked up for an
        // existing entity.
        if( !entityExists( id ) )
        {
            return false;
        }
        return EntityReplicationState::isCreatedOnClient(
            pEntities->getEntitySystem().getComponent< EntityReplicationStateComponent >( id ), client );
    }

    void IslandPlayers::create()
    {
        // Sets the pointer the ServerEntityPlayerIsland wrappers test; until then they all report
        // no entity system.
        pEntities = pIslandEntities->getEntities();
        // The mask starts empty; the shared player functions reach it through makeContext, and
        // removePlayer clears a client's bit.
        presentOnClientMask = 0u;
        // Every slot counts as a guest until the server adds its client.
        userRights = ServerUserRightsAccessor( pIslandEntities->getOwner()->settings.userRights );
    }

    bool IslandPlayers::isCreated() const
    {
        return pIslandEntities != nullptr && pIslandEntities->isCreated();
    }

    EntityId IslandPlayers::createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, SaveDataStream* pStream,
                                                            const CreationParameter* pParameter )
    {
        IslandServer* pIsland = pIslandEntities->getOwner();
        // Until the server has loaded the template the player waits (the tick tries again), without a trace per tick.
        if( !isCreated() || pIsland->pTemplateRegistry == nullptr ||
            pIsland->pTemplateRegistry->getTemplateData( templateCrc ) == nullptr )
        {
            return InvalidEntityId;
        }
        // The character's equipment controller starts in its load: over the island's current event system.
        pItems->refresh();
        // The base wrapper also answers InvalidEntityId when the entities are not created.
        const EntityId created =
            ServerEntityPlayerIsland::createEntityWithIdFromSaveGame( id, templateCrc, pStream, pParameter );
        // The equipment started in the player control's load, before the player's impact took its saved values
        // (its load comes later): an item whose requirement those values meet is worn now.
        ServerPlayerControlComponent* pControl =
            created != InvalidEntityId
                ? pEntities->getEntitySystem().getComponent< ServerPlayerControlComponent >( created )
                : nullptr;
        // Only a live control component is touched; a failed creation or a dead component leaves
        // the equipment as loaded.
        if( pControl != nullptr && isLiveComponent( &pControl->header ) )
        {
            componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset )
                ->equipment.equipUnwornItems();
        }
        return created;
    }

    // ---- the player control values of a player's entity
    namespace
    {
        ServerPlayerControlData* findPlayerControl( ServerEntitySystem* pEntities, EntityId id )
        {
            ServerPlayerControlComponent* pControl =
                pEntities != nullptr ? pEntities->getEntitySystem().getComponent< ServerPlayerControlComponent >( id )
                                     : nullptr;
            // The control data sits at PlayerControlDataOffset inside the component; a missing
            // component gives null data instead of an offset from null.
            return pControl != nullptr ? componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset )
                                       : nullptr;
        }
    }  // namespace

    bool IslandPlayers::getPlayerProgress( EntityId id, PlayerProgress* pProgress )
    {
        const ServerPlayerControlData* pData = findPlayerControl( pIslandEntities->getEntities(), id );
        if( pData == nullptr )
        {
            return false;
        }
        // These three setup fields make up the progress; with no control data the answer is false
        // and pProgress is left unchanged.
        pProgress->playTime = pData->setup.playtime;
        pProgress->lastSaveTime = pData->setup.lastPlayedTime;
        pProgress->level = pData->setup.level;
        return true;
    }

    void IslandPlayers::setPlayerProgress( EntityId id, const PlayerProgress& progress )
    {
        if( ServerPlayerControlData* pData = findPlayerControl( pIslandEntities->getEntities(), id ) )
        {
            pData->setup.playtime = progress.playTime;
            pData->setup.lastPlayedTime = progress.lastSaveTime;
            pData->setup.level = progress.level;
            // The level goes into both the setup record and the live level, so the two agree after
            // the progress is set.
            pData->level = progress.level;
        }
    }

    bool IslandPlayers::getActionVersions( EntityId id, PlayerActionVersions* pVersions )
    {
        const ServerPlayerControlData* pData = findPlayerControl( pIslandEntities->getEntities(), id );
        if( pData == nullptr )
        {
            return false;
        }
        *pVersions = pData->simulation.actionVersions;
        return true;
    }

    void IslandPlayers::setActionVersions( EntityId id, const PlayerActionVersions& versions )
    {
        if( ServerPlayerControlData* pData = findPlayerControl( pIslandEntities->getEntities(), id ) )
        {
            // The whole set of versions is replaced at once.
            pData->simulation.actionVersions = versions;
        }
    }

    // ---- the player entity's impact attributes (level, health, ...)
    ServerImpactFinder* IslandPlayers::findImpacts()
    {
        IslandServer* pIsland = isCreated() ? pIslandEntities->getOwner() : nullptr;
        ServerImpactFinder* pFinder =
            pIsland != nullptr && pIsland->pPlaying != nullptr ? pIsland->pPlaying->runtime.pImpactFinder : nullptr;
        // A finder without an entity system counts as none, so the attribute calls below answer
        // false or do nothing.
        return pFinder != nullptr && pFinder->pEntitySystem != nullptr ? pFinder : nullptr;
    }

    bool IslandPlayers::getAttribute( EntityId id, uint32_t attribute, float* pValue )
    {
        ServerImpactFinder* pFinder = findImpacts();
        return pFinder != nullptr && pFinder->getEntityAttributeValue( pValue, id, attribute );
    }

    void IslandPlayers::setAttribute( EntityId id, uint32_t attribute, float value )
    {
        if( ServerImpactFinder* pFinder = findImpacts() )
        {
            pFinder->setEntityAttributeValue( value, id, attribute );
        }
    }

    bool IslandPlayers::getAttributeMaximum( EntityId id, uint32_t attribute, float* pValue )
    {
        ServerImpactFinder* pFinder = findImpacts();
        const Impact* pImpact =
            pFinder != nullptr ? static_cast< const ImpactFinder* >( pFinder )->getEntityImpact( id ) : nullptr;
        const Attribute* pAttribute =
            pImpact != nullptr ? findConstAttribute( pImpact->pAttributes, pImpact->attributeCount, attribute ) : nullptr;
        // No impact, no such attribute or an attribute without a maximum all give false, leaving
        // pValue unchanged.
        if( pAttribute == nullptr || pAttribute->getMax() == nullptr )
        {
            return false;
        }
        *pValue = pAttribute->getMaxValue();
        return true;
    }

    uint32_t IslandPlayers::getClassCrc( EntityId id )
    {
        return pIslandEntities->getClassCrc( id );
    }

    // ---- the rest of the island as the player entity code reaches it
    void IslandPlayers::postGameplayEvent( const GameplayEventData& event )
    {
        if( IslandServer* pIsland = pIslandEntities->getOwner() )
        {
            // Events are dropped when the entities have no owning island.
            pIsland->sendGameplayEvent( event );
        }
    }

    void IslandPlayers::reportEnteredIsland( uint32_t client, IslandReference island )
    {
        pMetrics->reportEnteredIsland( client, island );
    }

    void IslandPlayers::reportLeftIsland( uint32_t client )
    {
        pMetrics->reportLeftIsland( client );
    }

    void IslandPlayers::createQuestContext( uint32_t client )
    {
        pQuests->createContext( client );
    }

    void IslandPlayers::activateQuestContext( uint32_t client )
    {
        pQuests->activateContext( client );
    }

    void IslandPlayers::deactivateQuestContext( uint32_t client )
    {
        pQuests->deactivateContext( client );
    }

    void IslandPlayers::importLegacyQuests( uint32_t client, SaveDataStream* pCharacter )
    {
        pQuests->importLegacyQuests( client, pCharacter );
    }

    void IslandPlayers::startInitialQuests( uint32_t client )
    {
        pQuests->startInitialQuests( client );
    }

    void IslandPlayers::setScriptPlayerCount( uint32_t count )
    {
        scriptPlayerCount = count;
    }

    // The one place a client's chunks and fluids start over: a client added to or taken off the island is sent
    // everything again, and may modify nothing until its group's right is given.
    void IslandPlayers::resetClientSynchronisation( uint32_t client )
    {
        IslandServer* pIsland = pIslandEntities->getOwner();
        IslandPlaying* pPlaying = pIsland != nullptr ? pIsland->pPlaying : nullptr;
        // Slots at or beyond MaxPlayerCount, and islands not in play, are ignored.
        if( pPlaying != nullptr && client < MaxPlayerCount )
        {
            pPlaying->voxels.resetClient( client, false );
        }
    }

    void IslandPlayers::setUserRights( uint32_t client, int32_t userGroup )
    {
        if( !isCreated() || client >= MaxPlayerCount )
        {
            return;
        }
        // A negative group means none: -1 becomes NoGroup, while 2 stays group 2.
        userRights.setPlayerGroup( client, userGroup >= 0 ? uint32_t( userGroup ) : ServerUserRightsAccessor::NoGroup );
        IslandServer* pIsland = pIslandEntities->getOwner();
        ServerWorldSynchronizationState* pWorld =
            pIsland->pPlaying != nullptr ? pIsland->pPlaying->voxels.pWorld : nullptr;
        // The group is kept in userRights even when the island is not in play; restoreClientRights
        // calls this again for each client on the island, and the world's rights are set then.
        if( pWorld != nullptr )
        {
            // Only the CanModifyWorld bit of the client's rights decides whether it may modify the
            // world.
            IslandModificationRights::setUserCanModify(
                &pWorld->rights, client,
                ( userRights.getUserRights( uint16_t( client ) ) & UserRightsMask_CanModifyWorld ) != 0u );
        }
    }

    uint32_t IslandPlayers::getCalendarSeconds()
    {
        // The current time in seconds, cut to 32 bits.
        return uint32_t( getCurrentTimeSeconds().seconds );
    }

    // ---- the clients and their player entities
    PlayerEntityContext IslandPlayers::makeContext()
    {
        IslandServer* pIsland = pIslandEntities->getOwner();
        // Built fresh on each call, so tick, spawn point, template and records are read as they
        // are at that moment.
        PlayerEntityContext context{};
        context.pIsland = this;
        context.pSaveData = pIsland->settings.pSaveDataHandler;
        context.pCreationConfig = getDefaultCreationParameterConfig();
        context.playerTemplateCrc = pIslandEntities->getPlayerTemplate();
        context.island = pIsland->island;
        context.tick = pIsland->tickCounter;
        context.spawnPosition = pIsland->currentIsland.playerSpawnPosition;
        // The spare fourth component of the spawn position is zeroed.
        context.spawnPosition.unused = 0.0f;
        context.spawnOrientation = pIsland->currentIsland.playerSpawnOrientation;
        IslandPlaying* pPlaying = pIsland->pPlaying;
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        const ArrivalPlacement placement = getArrivalPlacement();
        // When an arrival placement hook is set and the island has a world, it may move the spawn
        // position and orientation using the world's chunks.
        if( placement != nullptr && pWorld != nullptr )
        {
            placement( pWorld->chunks, &context.spawnPosition, &context.spawnOrientation );
        }
        context.pRecords = pIsland->clientRecords;
        context.pPresentOnClientMask = &presentOnClientMask;
        // Without a world the context carries no voxels.
        context.pVoxels = pWorld != nullptr ? &pWorld->chunks : nullptr;
        return context;
    }

    bool IslandPlayers::loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask )
    {
        if( !isCreated() || pClients == nullptr )
        {
            return false;
        }
        PlayerEntityContext context = makeContext();
        // Qualified with quor:: to reach the shared free function rather than this member of the
        // same name, which would call itself.
        const bool anyPlayer = quor::loadClientCharacters( &context, pClients );
        // Called after the characters load, so the player entities and transforms it looks for can
        // exist.
        placeArrivalCompanion();
        const IslandReference island = pIslandEntities->getOwner()->island;
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            // Bits are only added here: the caller must start the mask empty. Clients 0 and 2 on
            // this island add 0b101.
            if( isClientOnIsland( pClients[ index ], island ) )
            {
                *pPlayersOnIslandMask |= 1u << index;
            }
        }
        return anyPlayer;
    }

    void IslandPlayers::placeArrivalCompanion()
    {
        const ArrivalCompanion companion = getArrivalCompanion();
        IslandPlaying* pPlaying = pIslandEntities->getOwner()->pPlaying;
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        EntitySpawnerImpl* pSpawner = pIslandEntities->getSpawnerImpl();
        // No hook, a companion already placed, no server entity system in the spawner, or no
        // world: nothing to do.
        if( companion == nullptr || arrivalCompanionPlaced || pSpawner->pServerEntitySystem == nullptr ||
            pWorld == nullptr )
        {
            return;
        }
        PositionProvider* pPositions = pIslandEntities->getPositionProvider();
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            Vector3 player{};
            Quaternion orientation{};
            // Player entities are the ids 0 to MaxPlayerCount-1; the first one with a current
            // transform is the one the companion is placed beside.
            if( !entityExists( EntityId( index ) ) ||
                !pPositions->getEntityTransform( &player, &orientation, EntityId( index ), CurrentTransformKey ) )
            {
                continue;
            }
            Vector3 position = player;
            const uint32_t templateCrc = companion( pWorld->chunks, player, &position );
            // A template CRC of 0 from the hook ends the search without marking the companion
            // placed, so a later load tries again.
            if( templateCrc == 0u )
            {
                return;
            }
            CreationParameter parameter{};
            CreationParameter::setVector3( &parameter, CreationParameterField_Position, position,
                                           pSpawner->pParameterConfig );
            // The companion starts with the identity orientation, whatever the player's
            // orientation is.
            CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation,
                                              Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, pSpawner->pParameterConfig );
            const ArrivalCompanionTarget target = getArrivalCompanionTarget();
            // Cluster and island ids are written only when the hook gives a target.
            if( target.given )
            {
                CreationParameter::setUint8( &parameter, CreationParameterField_ClusterId, target.clusterId,
                                             pSpawner->pParameterConfig );
                CreationParameter::setUint8( &parameter, CreationParameterField_IslandId, target.islandId,
                                             pSpawner->pParameterConfig );
            }
            // Marked before creation, so this IslandPlayers places at most one companion.
            arrivalCompanionPlaced = true;
            // A spawner among the companions spawns with the island's next spawner pass, as any spawner created
            // during play does.
            pSpawner->createEntity( templateCrc, &parameter );
            return;
        }
    }

    ClientSlot* IslandPlayers::findClient( uint32_t clientIndex )
    {
        IslandServer* pIsland = pIslandEntities->getOwner();
        ClientSlot* pClients = pIsland != nullptr ? pIsland->pCurrentClients : nullptr;
        // Null when not created, with no client array, or for an index out of range; the callers
        // below then do nothing.
        return isCreated() && pClients != nullptr && clientIndex < MaxPlayerCount ? &pClients[ clientIndex ] : nullptr;
    }

    void IslandPlayers::storePlayerEntity( uint32_t clientIndex )
    {
        if( ClientSlot* pClient = findClient( clientIndex ) )
        {
            PlayerEntityContext context = makeContext();
            // Qualified for the same reason as in loadClientCharacters.
            quor::storePlayerEntity( &context, pClient );
        }
    }

    void IslandPlayers::removePlayer( uint32_t clientIndex )
    {
        if( ClientSlot* pClient = findClient( clientIndex ) )
        {
            PlayerEntityContext context = makeContext();
            quor::removePlayer( &context, pClient );
            // Clears only this client's bit: removing client 1 turns 0b0111 into 0b0101.
            presentOnClientMask = uint8_t( presentOnClientMask & ~( 1u << clientIndex ) );
            // The slot's pending landing-pad return and its rate-limited warning state are
            // dropped, so the slot's next player starts without them.
            takeLandingPadReturn( EntityId( clientIndex ) );
            forgetRateLimitedSource( &actionWarnings, clientIndex );
        }
    }

    void IslandPlayers::addClient( uint32_t clientIndex, int32_t userGroup )
    {
        if( isCreated() && clientIndex < MaxPlayerCount )
        {
            // The entity system learns the client first; then the client's world is sent again
            // from the start and its rights are applied.
            pIslandEntities->getEntities()->registerClient( clientIndex );
            resetClientSynchronisation( clientIndex );
            setUserRights( clientIndex, userGroup );
        }
    }

    void IslandPlayers::restoreClientRights( const ClientSlot* pClients )
    {
        // The creation and array checks sit in the loop condition, so the loop ends as soon as
        // either fails.
        for( uint32_t client = 0u; isCreated() && pClients != nullptr && client < MaxPlayerCount; ++client )
        {
            // A client must be on this island and carry the OnIsland flag to get its rights back.
            if( isClientOnIsland( pClients[ client ], pIslandEntities->getOwner()->island ) &&
                pClients[ client ].has( ClientSlotFlags_OnIsland ) )
            {
                setUserRights( client, pClients[ client ].rightsGroup );
            }
        }
    }

    void IslandPlayers::receiveEntityStream( const uint8_t* pData, uint32_t size, uint32_t clientIndex )
    {
        if( !isCreated() || pData == nullptr || clientIndex >= MaxPlayerCount )
        {
            return;
        }
        BitReadStream reader;
        reader.open( pData, size );
        // The entity system decodes the client's stream from the size bytes at pData.
        pIslandEntities->getEntities()->receiveClientStream( &reader, clientIndex );
    }

    IslandPlayers* findIslandPlayers( IslandServer* pIsland )
    {
        IslandPlayingRuntime* pRuntime = findIslandPlayingRuntime( pIsland );
        return pRuntime != nullptr ? &pRuntime->players : nullptr;
    }

    // ---- the clients' states in the island's update
    namespace
    {
        PlanetMapSelectionServices makeSelectionServices( IslandServer* pIsland, IslandPlayers* pPlayers,
                                                          uint64_t slot, EntityId player )
        {
            const ServerSettings& settings = pIsland->settings;
            UserRightsAccessor* pRights = pPlayers->getUserRightsAccessor();
            // Without a rights accessor the rights are 0, so the selection may not modify the
            // world.
            const uint8_t rights = pRights != nullptr ? pRights->getUserRights( player ) : 0u;
            return PlanetMapSelectionServices{ settings.pUniverseHeader,
                                               pIsland->pPlanetRecords,
                                               pIsland->planetRecordCount,
                                               settings.pSaveDataHandler,
                                               settings.universeContainerId,
                                               &pPlayers->actionWarnings,
                                               uint64_t( pIsland->tickCounter ) * getIslandTickLengthNs(),
                                               slot,
                                               ( rights & UserRightsMask_CanModifyWorld ) != 0u };
        }

        // The look-around tutorial ends once the client reports it while the player runs the tutorial quest. Without
        // the quest runtime no quest is started, and nothing is sent.
        void checkLookAroundTutorial( IslandServer* pIsland, IslandPlayers* pPlayers, EntityId player,
                                      const PlayerInput& input )
        {
            IslandQuestAccess* pQuests = pIsland->pPlaying != nullptr ? pIsland->pPlaying->setup.pQuests : nullptr;
            // Nothing is sent unless the client reports the tutorial finished and the tutorial
            // quest entry has started for this player.
            if( !input.lookAroundTutorialFinished ||
                !isQuestEntryStarted( pQuests, player, LookAroundTutorialQuestId, LookAroundTutorialQuestEntry ) )
            {
                return;
            }
            GameplayEventData event = {};
            event.type = GameplayEventType_LookAroundTutorialFinished;
            event.zOrder = 0xffffffffu;
            event.sourceEntityId = player;
            event.targetEntityId = player;
            // The player is both source and target, with its template CRC on both sides.
            event.sourceEntityTemplateCRC = pPlayers->getEntityTemplateCrc( player );
            event.targetEntityTemplateCRC = event.sourceEntityTemplateCRC;
            pPlayers->postGameplayEvent( event );
        }
    }  // namespace

    void applyIslandClientStates( IslandServer* pIsland, ClientSlot* pClients )
    {
        WorldStateClientStates* pStates = pIsland->pWorldStates;
        // A queue set from outside is its owner's to apply.
        if( pStates == nullptr || pIsland->pClientStates != pStates || pClients == nullptr ||
            pIsland->isInjectionThreadRunning() )
        {
            return;
        }
        const ClientStateQueue< WorldStateMessage >& queue = pStates->queue;
        IslandPlayingRuntime* pRuntime = findIslandPlayingRuntime( pIsland );
        IslandPlayers* pPlayers = pRuntime != nullptr ? &pRuntime->players : nullptr;
        // Records are applied in queue order, so several states of one slot are applied one after
        // another.
        for( uint32_t index = 0u; index < queue.count; ++index )
        {
            const uint64_t slot = queue.records[ index ].playerSlot;
            if( slot >= MaxPlayerCount )
            {
                continue;
            }
            const ClientToServer& state = queue.records[ index ].state.clientToServer;
            // The client record takes the state for every valid slot, whether or not the client
            // has a player entity.
            applyClientStateRecord( &pIsland->clientRecords[ slot ], &pClients[ slot ], state, pIsland->tickCounter );
            // The player's entity is its client index, while the client has a player whose entity exists.
            const EntityId player = EntityId( pClients[ slot ].handle & 3u );
            if( pPlayers == nullptr || pClients[ slot ].handle == 0u || player != slot ||
                !pPlayers->entityExists( player ) )
            {
                continue;
            }
            if( state.hasInput != 0u )
            {
                // The planet map selection is applied only from a state that carries input.
                applyPlanetMapSelection( &pIsland->clientRecords[ slot ], state.input,
                                         makeSelectionServices( pIsland, pPlayers, slot, player ) );
            }
            if( ServerPlayerControlData* pControl = findPlayerControl( pRuntime->entities.getEntities(), player ) )
            {
                // The helmet flag is taken from every state, with or without input.
                pControl->actions.showHelmet = state.showHelmet;
            }
            if( state.hasInput == 0u )
            {
                continue;
            }
            if( applyPlayerInput( pIsland, pRuntime, player, state.input ) )
            {
                // The client's tick is confirmed only when the input was applied, so a rejected
                // tick is not acknowledged.
                confirmClientTick( &pIsland->clientRecords[ slot ], state.input.simulationTimeIndex,
                                   pIsland->tickCounter );
            }
            // Runs whether or not the input was applied.
            checkLookAroundTutorial( pIsland, pPlayers, player, state.input );
        }
    }

    void receiveIslandEntityStream( IslandServer* pIsland, const uint8_t* pData, uint32_t size, uint32_t playerSlot )
    {
        IslandPlayers* pPlayers = findIslandPlayers( pIsland );
        // Streams are dropped while the injection thread runs or while the island has no playing
        // runtime.
        if( pPlayers != nullptr && !pIsland->isInjectionThreadRunning() )
        {
            pPlayers->receiveEntityStream( pData, size, playerSlot );
        }
    }

    uint32_t getIslandEntityTemplateCrc( IslandServer* pIsland, uint16_t entity )
    {
        IslandPlayers* pPlayers = findIslandPlayers( pIsland );
        // 0 when the island has no players.
        return pPlayers != nullptr ? pPlayers->getEntityTemplateCrc( entity ) : 0u;
    }

    void returnIslandPlayerToLandingPad( IslandServer* pIsland, uint16_t player )
    {
        IslandPlayers* pPlayers = findIslandPlayers( pIsland );
        // Only an existing entity gets a landing-pad return request.
        if( pPlayers != nullptr && pPlayers->entityExists( player ) )
        {
            pPlayers->requestLandingPadReturn( player );
        }
    }
}  // namespace quor
