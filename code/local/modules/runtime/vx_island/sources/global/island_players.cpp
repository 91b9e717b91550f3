#include "vx_island/sources/global/island_players.h"

#include "entity/sources/global/player_count.h"
#include "vx_world/sources/global/planet.h"


#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/creation_parameter.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "quest/sources/global/quest_system.h"
#include "savedata/sources/global/savedata_stream.h"
#include "os/sources/global/os_time.h"
#include "vx_island/sources/global/arrival_placement.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island/sources/global/island_interactions.h"
#include "vx_island/sources/global/island_player_actions.h"
#include "vx_island/sources/global/island_playing.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "quest/sources/global/island_quests.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/player_entity.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_world_sync/sources/global/replication_driver.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_header.h"

namespace quor
{
    namespace
    {
        // Players own the ids of their client slots.
        const EntityIdPoolDescription s_idPools[] = {
            { 0u, 4u, 0xffffffffu, "Players" },
            { 1u, 40000u, 0xff00ffffu, "Entities" },
            { 2u, 4096u, 0xff0080ffu, "PIDEs" },
            { 3u, 4096u, 0xffff0000u, "ClientOnlyEntities" },
        };

        WorldStateIsland makeWorldState( IslandServer* pIsland, IslandPlayers* pPlayers )
        {
            WorldStateIsland state{};
            state.instanceNr = pIsland->instanceNr;
            state.tick = pIsland->tickCounter;
            if( const DayTimeState* pDayTime = pIsland->pDayTime )
            {
                state.dayTimeTarget = pDayTime->dayTimeTarget;
                state.dayTimeOrigin = pDayTime->dayTimeOrigin;
                state.dayTimeInterpolation = pDayTime->dayTimeInterpolation;
                state.dayTimeTargetSpeed = pDayTime->dayTimeTargetSpeed;
            }
            state.bossEntity = pIsland->bossEntity;
            state.useEventWeather = 0u;
            state.pIslandData = &pIsland->currentIsland;
            if( const UniverseHeader* pUniverse = pIsland->settings.pUniverseHeader )
            {
                state.homePlanetId = pUniverse->data.homeland.planetId;
                state.homeClusterId = pUniverse->data.homeland.clusterId;
                state.homeIslandId = pUniverse->data.homeland.islandId;
            }
            const IslandEventCopyHandlers& copies = pIsland->eventCopies;
            const auto count = []( const auto& handler ) { return uint32_t( handler.count ); };
            state.events = WorldStateEvents{ copies.hitEffects.pEntries,           count( copies.hitEffects ),
                                             copies.lockFocusTargets.pEntries,     count( copies.lockFocusTargets ),
                                             copies.pickupLoot.pEntries,           count( copies.pickupLoot ),
                                             copies.gameplayEvents.pEntries,       count( copies.gameplayEvents ),
                                             copies.showGameplayMessages.pEntries, count( copies.showGameplayMessages ),
                                             copies.creditsChanged.pEntries,       count( copies.creditsChanged ) };
            if( const ServerBundle* pBundle = pIsland->settings.pServerBundle )
            {
                state.pKnownGameplayEventTypes = pBundle->gameplayEventTypes.pData;
                state.knownGameplayEventTypeCount = uint32_t( pBundle->gameplayEventTypes.count );
            }
            state.pPlanetRecord = pIsland->pPlanetRecord;
            state.pSaveDataHandler = pIsland->settings.pSaveDataHandler;
            state.pQueries = pPlayers;
            return state;
        }
    }  // namespace

    bool ServerEntityPlayerIsland::hasEntitySystem()
    {
        return pEntities != nullptr && pEntities->isCreated();
    }

    bool ServerEntityPlayerIsland::entityExists( EntityId id )
    {
        return hasEntitySystem() && pEntities->getEntitySystem().entityExists( id );
    }

    uint32_t ServerEntityPlayerIsland::getEntityTemplateCrc( EntityId id )
    {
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
        if( !entityExists( id ) )
        {
            return false;
        }
        return EntityReplicationState::isCreatedOnClient(
            pEntities->getEntitySystem().getComponent< EntityReplicationStateComponent >( id ), client );
    }

    IslandPlayers::IslandPlayers() : positions( nullptr, nullptr ), configs( nullptr, nullptr, nullptr )
    {
        collision.construct();
    }

    IslandPlayers::~IslandPlayers()
    {
        destroyCollision();
        collision.releaseBuffers();
    }

    bool IslandPlayers::createCollision( EventSystem* pEvents, const ChunkHandler* pVoxelWorld )
    {
        if( collisionCreated )
        {
            return true;
        }
        MemoryAllocator* pAllocator = pIsland != nullptr ? pIsland->settings.pAllocator : nullptr;
        collisionCreated = true;
        if( !collision.create( pAllocator, pEvents, getPositionProvider(), pVoxelWorld ) )
        {
            traceError( "[IslandServer] Could not create the collision system of the island\n" );
            destroyCollision();
            return false;
        }
        componentContext.pCollisionSystem = &collision;
        componentContext.pEventSystem = pEvents;
        componentContext.pPositions = getPositionProvider();
        componentContext.pEntityConfig = getEntityConfigProvider();
        return true;
    }

    void IslandPlayers::destroyCollision()
    {
        componentContext.pCollisionSystem = nullptr;
        componentContext.pEventSystem = nullptr;
        componentContext.pInteractions = nullptr;
        componentContext.pPositions = nullptr;
        componentContext.pEntityConfig = nullptr;
        spawnerServices = SpawnerServices{};
        if( collisionCreated )
        {
            collision.destroy();
            collisionCreated = false;
        }
    }

    bool IslandPlayers::create( IslandServer* pOwner )
    {
        if( isCreated() )
        {
            return true;
        }
        MemoryAllocator* pAllocator = pOwner->settings.pAllocator;
        componentContext = IslandComponentContext{};
        componentContext.pAllocator = pAllocator;
        componentContext.pCustomization = pOwner->pCustomization;
        componentContext.pQuests = pOwner->settings.pQuestHandler;
        componentContext.pCurrentTick = &pOwner->tickCounter;
        componentContext.pPlanet = pOwner->pPlanetRecord != nullptr ? pOwner->pPlanetRecord->getPlanet() : nullptr;
        // Before the entities: a history component takes its slot at initialize. Without the memory the island
        // plays on and keeps no history (its history components are then not refused either).
        if( pAllocator != nullptr && history.create( pAllocator ) )
        {
            componentContext.pHistory = &history;
            positions.pHistoryBuffer = &history;
        }
        else
        {
            traceError( "[IslandServer] No memory for the history buffer: the island keeps no entity history\n" );
        }
        EntitySystemParameters parameters{};
        parameters.pAllocator = pAllocator;
        parameters.pServerEntitySystem = &entities;
        parameters.pComponentTypeRegistry = &pOwner->componentTypes;
        parameters.pTemplateRegistry = pOwner->pTemplateRegistry;
        parameters.dataStreamSize = DataStreamSize;
        parameters.baseComponentTypeCrc = EntityBaseServerComponent::TypeCrc;
        // The item controller writes its fields (stack size, age, ...) with the server's layout: the entities are read
        // with the same one. Its first five fields are the default's, which the players' creation uses.
        parameters.pCreationParameterConfig = pOwner->settings.pCreationParameterConfig != nullptr
                                                  ? pOwner->settings.pCreationParameterConfig
                                                  : getDefaultCreationParameterConfig();
        parameters.pComponentContext = &componentContext;
        parameters.pStorageName = "S";
        parameters.pIdPools = s_idPools;
        parameters.idPoolCount = sizeof( s_idPools ) / sizeof( s_idPools[ 0 ] );
        parameters.pPredeclaredTypeCrcs = getIslandPredeclaredComponentTypes();
        parameters.predeclaredTypeCount = IslandPredeclaredComponentTypeCount;
        parameters.pComponentMemory = pOwner->componentStorage.pData;
        parameters.componentMemorySize = pOwner->componentStorage.size;
        parameters.replicationMemorySize = ServerEntitySystem::IslandReplicationMemorySize;
        if( pAllocator == nullptr || pOwner->componentStorage.pData == nullptr ||
            !entities.create( pAllocator, parameters ) )
        {
            traceError( "[IslandServer] Could not create the entity system of the island\n" );
            releaseHistory();
            return false;
        }
        if( !saveHandler.create( pAllocator, entities.getEntitySystem().getEntityIdCount() ) )
        {
            traceError( "[IslandServer] Could not create the entity system of the island\n" );
            entities.destroyAllEntities();
            releaseHistory();
            return false;
        }
        // An entity that leaves the island leaves the chunk blob that holds it.
        entities.setRemovalListener(
            EntityRemovalObserver{ &EntitySystemEntitySaveHandler::onEntityRemoved, &saveHandler } );
        pIsland = pOwner;
        pEntities = &entities;
        // Without it the lookups are the same, only slower: the island plays on.
        pBlockingIndex = WorldBlockingIndex::create( pAllocator );
        if( pBlockingIndex == nullptr )
        {
            traceError( "[IslandServer] No memory for the world blocking index: blocking lookups walk every shape\n" );
        }
        positions.pEntitySystem = &entities.getEntitySystem();
        positions.pBlockingIndex = pBlockingIndex;
        configs.pEntitySystem = &entities.getEntitySystem();
        configs.pTemplateRegistry = pOwner->pTemplateRegistry;
        itemSpawner.pServerEntitySystem = &entities;
        itemSpawner.pPositionProvider = &positions;
        itemController.pSpawner = &itemSpawner;
        // Spawns from gameplay code write the entities' layout until the item services bring theirs.
        itemSpawner.pParameterConfig = parameters.pCreationParameterConfig;
        inventories.pServerEntitySystem = &entities;
        // The server loaded its item registry and the creation-parameter layout once; every island uses them.
        const ServerSettings& settings = pOwner->settings;
        if( settings.pItemRegistry != nullptr && settings.pItemRegistry->items.pData != nullptr &&
            settings.pCreationParameterConfig != nullptr )
        {
            itemRegistry.ppItems = settings.pItemRegistry->items.pData;
            itemRegistry.itemCount = uint32_t( settings.pItemRegistry->items.count );
            setItemServices( &itemRegistry, settings.pCreationParameterConfig );
        }
        // The players' control components start their equipment controllers over these as their characters load.
        refreshItemServices();
        componentContext.pEquipment = &equipmentServices;
        componentContext.pLoot = &loot.handler;
        presentOnClientMask = 0u;
        saveHandler.chunkIndex = InvalidChunkIndex;
        // Every slot counts as a guest until the server adds its client.
        userRights = ServerUserRightsAccessor( pOwner->settings.userRights );
        const ServerBundle* pBundle = pOwner->settings.pServerBundle;
        // The recipes the players' knowledge bits stand for and the stations craft; those the server cannot use are
        // named once here and left out.
        recipeRegistry = ServerRecipeRegistryAccessor( pBundle != nullptr ? pBundle->serverRecipeRegistry.get() : nullptr );
        recipeRegistry.traceFaultyRecipes();
        componentContext.pRecipes = &recipeRegistry;
        componentContext.pCharacterClasses = pBundle != nullptr ? pBundle->characterClasses.pData : nullptr;
        componentContext.characterClassCount = pBundle != nullptr ? pBundle->characterClasses.count : 0u;
        configs.pRecipeAccessor = &recipeRegistry;
        playerTemplate = pBundle != nullptr ? pBundle->playerEntityTemplate : 0u;
        // Loaded by the server's template loads while the island waits for its first player.
        if( playerTemplate != 0u && pOwner->pTemplateRegistry != nullptr )
        {
            pOwner->pTemplateRegistry->addReference( playerTemplate );
            playerTemplateAsked = true;
        }
        return true;
    }

    void IslandPlayers::releaseHistory()
    {
        componentContext.pHistory = nullptr;
        positions.pHistoryBuffer = nullptr;
        history.destroy();
    }

    ErrorId IslandPlayers::destroyEntitiesStep( uint64_t* pCursor )
    {
        return isCreated() ? entities.destroyEntitiesStep( pCursor ) : ErrorId_Ok;
    }

    void IslandPlayers::destroy()
    {
        if( pIsland == nullptr )
        {
            return;
        }
        unbindCharacterQuests();
        entities.destroyAllEntities();
        saveHandler.destroy();
        if( playerTemplateAsked && pIsland->pTemplateRegistry != nullptr )
        {
            pIsland->pTemplateRegistry->releaseReference( playerTemplate );
        }
        playerTemplateAsked = false;
        pEntities = nullptr;
        positions.pEntitySystem = nullptr;
        positions.pBlockingIndex = nullptr;
        // The entities' history components gave their slots back as they went.
        releaseHistory();
        WorldBlockingIndex::destroy( pBlockingIndex );
        pBlockingIndex = nullptr;
        configs.pEntitySystem = nullptr;
        itemSpawner.pServerEntitySystem = nullptr;
        itemSpawner.pPositionProvider = nullptr;
        itemController.pSpawner = nullptr;
        inventories.pServerEntitySystem = nullptr;
        itemRegistry.ppItems = nullptr;
        itemRegistry.itemCount = 0u;
        setItemServices( nullptr, nullptr );
        pIsland = nullptr;
    }

    void IslandPlayers::refreshItemServices()
    {
        EventSystem* pEvents = pIsland != nullptr ? pIsland->getEventSystem() : nullptr;
        ItemRegistryAccessor* pItems = getItemRegistry();
        const ServerSettings& settings = pIsland->settings;

        equipmentServices.pEntities = &entities;
        equipmentServices.pInventories = &inventories;
        equipmentServices.pItems = pItems;
        equipmentServices.pEvents = pEvents;
        equipmentServices.pWarnings = &actionWarnings;
        equipmentServices.now = uint64_t( pIsland->tickCounter ) * getIslandTickLengthNs();
        equipmentServices.pClassContext = this;
        equipmentServices.getClassCrc = []( void* pContext, EntityId id )
        { return static_cast< IslandPlayers* >( pContext )->getClassCrc( id ); };
        // The players' own impacts (their impact components') hold the attributes that items ask for and change.
        equipmentServices.pImpactContext = this;
        equipmentServices.getImpactSystem = []( void* pContext )
        { return static_cast< IslandPlayers* >( pContext )->getImpactSystem(); };
        equipmentServices.getImpactFinder = []( void* pContext ) -> ImpactFinder*
        {
            const IslandPlayers* pPlayers = static_cast< IslandPlayers* >( pContext );
            const IslandPlaying* pPlaying = pPlayers->pIsland != nullptr ? pPlayers->pIsland->pPlaying : nullptr;
            return pPlaying != nullptr && pPlayers->getImpactSystem() != nullptr ? pPlaying->runtime.pImpactFinder
                                                                                 : nullptr;
        };

        tradeServices.pEntities = &entities;
        tradeServices.pInventories = &inventories;
        tradeServices.pItems = pItems;
        tradeServices.pEvents = pEvents;
        tradeServices.pItemController = getItemController();
        tradeServices.pSellValues = settings.pItemSellValues;
        tradeServices.sellValueCount = settings.itemSellValueCount;
        tradeServices.pMetrics = getItemMetrics();
    }

    CraftingServices IslandPlayers::getCraftingServices()
    {
        CraftingServices services;
        if( !isCreated() )
        {
            return services;
        }
        services.pEntitySystem = &entities.getEntitySystem();
        services.pEvents = pIsland->getEventSystem();
        services.pRecipes = &recipeRegistry;
        services.pItems = getItemRegistry();
        services.pInventories = &inventories;
        services.pAvailability = &configs;
        services.pItemController = getItemController();
        return services;
    }

    TradeServices* IslandPlayers::getTradeServices()
    {
        if( !isCreated() )
        {
            return nullptr;
        }
        refreshItemServices();
        return &tradeServices;
    }

    EquipmentServices* IslandPlayers::getEquipmentServices()
    {
        if( !isCreated() )
        {
            return nullptr;
        }
        refreshItemServices();
        return &equipmentServices;
    }

    void IslandPlayers::setItemServices( ItemRegistryAccessor* pItems,
                                         const EntityCreationParameterConfig* pParameterConfig )
    {
        if( pParameterConfig != nullptr )
        {
            itemSpawner.pParameterConfig = pParameterConfig;
        }
        itemController.pItems = pItems;
        itemController.pParameterConfig = pParameterConfig;
        // The inventory components save, load and fill their stacks with the same registry and controller.
        componentContext.pItems = pItems;
        componentContext.pItemController = pItems != nullptr ? &itemController : nullptr;
    }

    PlayerEntityContext IslandPlayers::makeContext()
    {
        PlayerEntityContext context{};
        context.pIsland = this;
        context.pSaveData = pIsland->settings.pSaveDataHandler;
        context.pCreationConfig = getDefaultCreationParameterConfig();
        context.playerTemplateCrc = playerTemplate;
        context.island = pIsland->island;
        context.tick = pIsland->tickCounter;
        context.spawnPosition = pIsland->currentIsland.playerSpawnPosition;
        context.spawnPosition.unused = 0.0f;
        context.spawnOrientation = pIsland->currentIsland.playerSpawnOrientation;
        IslandPlaying* pPlaying = pIsland->pPlaying;
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        const ArrivalPlacement placement = getArrivalPlacement();
        if( placement != nullptr && pWorld != nullptr )
        {
            placement( pWorld->chunks, &context.spawnPosition, &context.spawnOrientation );
        }
        context.pRecords = pIsland->clientRecords;
        context.pPresentOnClientMask = &presentOnClientMask;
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
        const bool anyPlayer = quor::loadClientCharacters( &context, pClients );
        placeArrivalCompanion();
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            if( isClientOnIsland( pClients[ index ], pIsland->island ) )
            {
                *pPlayersOnIslandMask |= 1u << index;
            }
        }
        return anyPlayer;
    }

    Vector3 IslandPlayers::getLandingPadGround( const Vector3& pad )
    {
        IslandPlaying* pPlaying = pIsland->pPlaying;
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        if( pWorld == nullptr )
        {
            return pad;
        }
        if( !landingPadGroundKnown || pad.x != landingPadSearched.x || pad.y != landingPadSearched.y ||
            pad.z != landingPadSearched.z )
        {
            landingPadSearched = pad;
            landingPadGround = findPlayerArrivalPosition( &pWorld->chunks, pad );
            landingPadGroundKnown = true;
        }
        return landingPadGround;
    }

    void IslandPlayers::placeArrivalCompanion()
    {
        const ArrivalCompanion companion = getArrivalCompanion();
        IslandPlaying* pPlaying = pIsland->pPlaying;
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        if( companion == nullptr || arrivalCompanionPlaced || itemSpawner.pServerEntitySystem == nullptr ||
            pWorld == nullptr )
        {
            return;
        }
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            Vector3 player{};
            Quaternion orientation{};
            if( !entityExists( EntityId( index ) ) ||
                !positions.getEntityTransform( &player, &orientation, EntityId( index ), CurrentTransformKey ) )
            {
                continue;
            }
            Vector3 position = player;
            const uint32_t templateCrc = companion( pWorld->chunks, player, &position );
            if( templateCrc == 0u )
            {
                return;
            }
            CreationParameter parameter{};
            CreationParameter::setVector3( &parameter, CreationParameterField_Position, position,
                                           itemSpawner.pParameterConfig );
            CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation,
                                              Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, itemSpawner.pParameterConfig );
            const ArrivalCompanionTarget target = getArrivalCompanionTarget();
            if( target.given )
            {
                CreationParameter::setUint8( &parameter, CreationParameterField_ClusterId, target.clusterId,
                                             itemSpawner.pParameterConfig );
                CreationParameter::setUint8( &parameter, CreationParameterField_IslandId, target.islandId,
                                             itemSpawner.pParameterConfig );
            }
            arrivalCompanionPlaced = true;
            // A spawner among the companions spawns with the island's next spawner pass, as any spawner created
            // during play does.
            itemSpawner.createEntity( templateCrc, &parameter );
            return;
        }
    }

    ClientSlot* IslandPlayers::findClient( uint32_t clientIndex )
    {
        ClientSlot* pClients = pIsland != nullptr ? pIsland->pCurrentClients : nullptr;
        return isCreated() && pClients != nullptr && clientIndex < MaxPlayerCount ? &pClients[ clientIndex ]
                                                                                           : nullptr;
    }

    void IslandPlayers::storePlayerEntity( uint32_t clientIndex )
    {
        if( ClientSlot* pClient = findClient( clientIndex ) )
        {
            PlayerEntityContext context = makeContext();
            quor::storePlayerEntity( &context, pClient );
        }
    }

    void IslandPlayers::removePlayer( uint32_t clientIndex )
    {
        if( ClientSlot* pClient = findClient( clientIndex ) )
        {
            PlayerEntityContext context = makeContext();
            quor::removePlayer( &context, pClient );
            presentOnClientMask = uint8_t( presentOnClientMask & ~( 1u << clientIndex ) );
            takeLandingPadReturn( EntityId( clientIndex ) );
            forgetRateLimitedSource( &actionWarnings, clientIndex );
        }
    }

    void IslandPlayers::addClient( uint32_t clientIndex, int32_t userGroup )
    {
        if( isCreated() && clientIndex < MaxPlayerCount )
        {
            entities.registerClient( clientIndex );
            resetClientSynchronisation( clientIndex );
            setUserRights( clientIndex, userGroup );
        }
    }

    void IslandPlayers::restoreClientRights( const ClientSlot* pClients )
    {
        for( uint32_t client = 0u; isCreated() && pClients != nullptr && client < MaxPlayerCount; ++client )
        {
            if( isClientOnIsland( pClients[ client ], pIsland->island ) &&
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
        entities.receiveClientStream( &reader, clientIndex );
    }

    EntityId IslandPlayers::createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, SaveDataStream* pStream,
                                                            const CreationParameter* pParameter )
    {
        // Until the server has loaded the template the player waits (the tick tries again), without a trace per tick.
        if( !isCreated() || pIsland->pTemplateRegistry == nullptr ||
            pIsland->pTemplateRegistry->getTemplateData( templateCrc ) == nullptr )
        {
            return InvalidEntityId;
        }
        // The character's equipment controller starts in its load: over the island's current event system.
        refreshItemServices();
        const EntityId created =
            ServerEntityPlayerIsland::createEntityWithIdFromSaveGame( id, templateCrc, pStream, pParameter );
        // The equipment started in the player control's load, before the player's impact took its saved values
        // (its load comes later): an item whose requirement those values meet is worn now.
        ServerPlayerControlComponent* pControl =
            created != InvalidEntityId ? entities.getEntitySystem().getComponent< ServerPlayerControlComponent >( created )
                                       : nullptr;
        if( pControl != nullptr && isLiveComponent( &pControl->header ) )
        {
            componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset )->equipment.equipUnwornItems();
        }
        return created;
    }

    // The island has no attribute system yet: no entity carries attributes.
    bool IslandPlayers::getAttribute( EntityId, uint32_t, float* ) { return false; }
    void IslandPlayers::setAttribute( EntityId, uint32_t, float ) {}

    uint32_t IslandPlayers::getClassCrc( EntityId id )
    {
        return isCreated() ? configs.getPlayerClass( id ) : 0u;
    }

    void IslandPlayers::postGameplayEvent( const GameplayEventData& event )
    {
        if( pIsland != nullptr )
        {
            pIsland->sendGameplayEvent( event );
        }
    }

    // A player's time on the island and its aggregates go to the island's metrics (none without a collector).
    void IslandPlayers::reportEnteredIsland( uint32_t client, IslandReference island )
    {
        if( itemMetrics.pCollector != nullptr )
        {
            Metrics::reportLevelChanged( itemMetrics.pCollector, uint16_t( client ), island );
        }
    }

    void IslandPlayers::reportLeftIsland( uint32_t client )
    {
        if( itemMetrics.pCollector != nullptr )
        {
            Metrics::reportPlayerLeftIsland( itemMetrics.pCollector, uint16_t( client ) );
        }
    }
    void IslandPlayers::createQuestContext( uint32_t client )
    {
        quest::Handler* pQuests = pIsland != nullptr ? pIsland->settings.pQuestHandler : nullptr;
        if( pQuests != nullptr )
        {
            pQuests->createContext( getCharacterQuestContext( client ) );
        }
    }

    void IslandPlayers::activateQuestContext( uint32_t client )
    {
        if( client >= MaxPlayerCount || pCharacterQuests[ client ] != nullptr ||
            componentContext.pImpactSystem == nullptr )
        {
            return;
        }
        pCharacterQuests[ client ] =
            quest::bindIslandQuests( pIsland->settings.pAllocator, pIsland->settings.pQuestHandler,
                                     getCharacterQuestContext( client ), componentContext.pImpactSystem,
                                     componentContext.pEventSystem, nullptr, 0u, itemMetrics.pCollector );
    }

    void IslandPlayers::deactivateQuestContext( uint32_t client )
    {
        if( client < MaxPlayerCount )
        {
            quest::unbindIslandQuests( pCharacterQuests[ client ] );
            pCharacterQuests[ client ] = nullptr;
        }
    }

    void IslandPlayers::unbindCharacterQuests()
    {
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            deactivateQuestContext( client );
        }
    }
    void IslandPlayers::importLegacyQuests( uint32_t client, SaveDataStream* pCharacter )
    {
        quest::Handler* pQuests = pIsland != nullptr ? pIsland->settings.pQuestHandler : nullptr;
        quest::QuestSystem* pSystem = pQuests != nullptr ? pQuests->getQuestSystem() : nullptr;
        if( pSystem != nullptr && pCharacter != nullptr && pCharacter->pLoadState != nullptr )
        {
            pSystem->importLegacyQuestArray( getCharacterQuestContext( client ), pCharacter->pLoadState );
        }
    }
    IslandQuestAccess* IslandPlayers::getQuestAccess()
    {
        questAccess.bind( pIsland != nullptr ? pIsland->settings.pQuestHandler : nullptr,
                          []( void* pContext, uint32_t slot )
                          { return static_cast< IslandPlayers* >( pContext )->getClassCrc( EntityId( slot ) ); },
                          this );
        questAccess.setServerBundle( pIsland != nullptr ? pIsland->settings.pServerBundle : nullptr );
        return &questAccess;
    }

    // Each tick a player's entity is there: quests it has already (in any state) are left alone.
    void IslandPlayers::startInitialQuests( uint32_t client )
    {
        if( client < MaxPlayerCount && pCharacterQuests[ client ] != nullptr )
        {
            quor::startInitialQuests( getQuestAccess(), pIsland->themeLoader.pTheme, client );
        }
    }

    void IslandPlayers::setScriptPlayerCount( uint32_t count )
    {
        scriptPlayerCount = count;
    }

    // The one place a client's chunks and fluids start over: a client added to or taken off the island is sent
    // everything again, and may modify nothing until its group's right is given.
    void IslandPlayers::resetClientSynchronisation( uint32_t client )
    {
        IslandPlaying* pPlaying = pIsland != nullptr ? pIsland->pPlaying : nullptr;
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
        userRights.setPlayerGroup( client, userGroup >= 0 ? uint32_t( userGroup ) : ServerUserRightsAccessor::NoGroup );
        ServerWorldSynchronizationState* pWorld =
            pIsland->pPlaying != nullptr ? pIsland->pPlaying->voxels.pWorld : nullptr;
        if( pWorld != nullptr )
        {
            IslandModificationRights::setUserCanModify(
                &pWorld->rights, client,
                ( userRights.getUserRights( uint16_t( client ) ) & UserRightsMask_CanModifyWorld ) != 0u );
        }
    }

    uint32_t IslandPlayers::getCalendarSeconds()
    {
        return uint32_t( getCurrentTimeSeconds().seconds );
    }

    bool IslandPlayers::getEntityPosition( Vector3* pPosition, EntityId id )
    {
        Quaternion orientation{};
        return isCreated() && positions.getEntityTransform( pPosition, &orientation, id, CurrentTransformKey );
    }

    bool IslandPlayers::isMiningEntity( EntityId id )
    {
        const MiningEntry* pEntry = pIsland != nullptr && pIsland->pPlaying != nullptr
                                        ? pIsland->pPlaying->mining.findEntryOfMiningEntity( id )
                                        : nullptr;
        return pEntry != nullptr && pEntry->minedEntity == InvalidEntityId;
    }
    void IslandPlayers::appendInteractions( ServerToClient* pMessage, const Vector3& position, EntityId player )
    {
        const InteractionSystem* pInteractions =
            pIsland != nullptr && pIsland->pPlaying != nullptr ? pIsland->pPlaying->runtime.pInteractions : nullptr;
        if( pInteractions != nullptr )
        {
            writeNearestInteractions( *pInteractions, pMessage, player, position );
        }
    }

    IslandPlayers* findIslandPlayers( IslandServer* pIsland )
    {
        IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
        return pRuntime != nullptr && pRuntime->players.isCreated() ? &pRuntime->players : nullptr;
    }

    void replicateIslandEntities( IslandServer* pIsland )
    {
        ClientSlot* pClients = pIsland->pCurrentClients;
        ServerMessaging* pMessaging = pIsland->settings.pMessaging;
        if( pClients == nullptr || pMessaging == nullptr )
        {
            return;
        }
        IslandPlayers* pPlayers = findIslandPlayers( pIsland );
        WorldStateIsland worldState = makeWorldState( pIsland, pPlayers );
        IslandReplication replication{};
        replication.pMessaging = pMessaging;
        replication.island = pIsland->island;
        replication.instanceNr = pIsland->instanceNr;
        replication.tick = pIsland->tickCounter;
        replication.pRecords = pIsland->clientRecords;
        // While the dungeon injection works on the island its entities are not sent.
        replication.pEntities =
            pPlayers != nullptr && !pIsland->isInjectionThreadRunning() ? pPlayers->getEntities() : nullptr;
        replication.pPositions = pPlayers != nullptr ? pPlayers->getPositionProvider() : nullptr;
        replication.pWorldState = &worldState;
        replicateEntities( &replication, pClients );
    }

    // ---- the player control values of a player's entity
    namespace
    {
        ServerPlayerControlData* findPlayerControl( ServerEntitySystem* pEntities, EntityId id )
        {
            ServerPlayerControlComponent* pControl =
                pEntities != nullptr ? pEntities->getEntitySystem().getComponent< ServerPlayerControlComponent >( id )
                                     : nullptr;
            return pControl != nullptr ? componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset )
                                       : nullptr;
        }
    }  // namespace

    namespace
    {
        PlanetMapSelectionServices makeSelectionServices( IslandServer* pIsland, IslandPlayers* pPlayers,
                                                          uint64_t slot, EntityId player )
        {
            const ServerSettings& settings = pIsland->settings;
            UserRightsAccessor* pRights = pPlayers->getUserRightsAccessor();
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
        IslandPlayers* pPlayers = findIslandPlayers( pIsland );
        for( uint32_t index = 0u; index < queue.count; ++index )
        {
            const uint64_t slot = queue.records[ index ].playerSlot;
            if( slot >= MaxPlayerCount )
            {
                continue;
            }
            const ClientToServer& state = queue.records[ index ].state.clientToServer;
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
                applyPlanetMapSelection( &pIsland->clientRecords[ slot ], state.input,
                                         makeSelectionServices( pIsland, pPlayers, slot, player ) );
            }
            if( ServerPlayerControlData* pControl = findPlayerControl( pPlayers->getEntities(), player ) )
            {
                pControl->actions.showHelmet = state.showHelmet;
            }
            if( state.hasInput == 0u )
            {
                continue;
            }
            if( applyPlayerInput( pIsland, pPlayers, player, state.input ) )
            {
                confirmClientTick( &pIsland->clientRecords[ slot ], state.input.simulationTimeIndex,
                                   pIsland->tickCounter );
            }
            checkLookAroundTutorial( pIsland, pPlayers, player, state.input );
        }
    }

    void receiveIslandEntityStream( IslandServer* pIsland, const uint8_t* pData, uint32_t size, uint32_t playerSlot )
    {
        IslandPlayers* pPlayers = findIslandPlayers( pIsland );
        if( pPlayers != nullptr && !pIsland->isInjectionThreadRunning() )
        {
            pPlayers->receiveEntityStream( pData, size, playerSlot );
        }
    }

    uint32_t getIslandEntityTemplateCrc( IslandServer* pIsland, uint16_t entity )
    {
        IslandPlayers* pPlayers = findIslandPlayers( pIsland );
        return pPlayers != nullptr ? pPlayers->getEntityTemplateCrc( entity ) : 0u;
    }

    void returnIslandPlayerToLandingPad( IslandServer* pIsland, uint16_t player )
    {
        IslandPlayers* pPlayers = findIslandPlayers( pIsland );
        if( pPlayers != nullptr && pPlayers->entityExists( player ) )
        {
            pPlayers->requestLandingPadReturn( player );
        }
    }


    bool IslandPlayers::getPlayerProgress( EntityId id, PlayerProgress* pProgress )
    {
        const ServerPlayerControlData* pData = findPlayerControl( getEntities(), id );
        if( pData == nullptr )
        {
            return false;
        }
        pProgress->playTime = pData->setup.playtime;
        pProgress->lastSaveTime = pData->setup.lastPlayedTime;
        pProgress->level = pData->setup.level;
        return true;
    }

    void IslandPlayers::setPlayerProgress( EntityId id, const PlayerProgress& progress )
    {
        if( ServerPlayerControlData* pData = findPlayerControl( getEntities(), id ) )
        {
            pData->setup.playtime = progress.playTime;
            pData->setup.lastPlayedTime = progress.lastSaveTime;
            pData->setup.level = progress.level;
            pData->level = progress.level;
        }
    }

    bool IslandPlayers::getActionVersions( EntityId id, PlayerActionVersions* pVersions )
    {
        const ServerPlayerControlData* pData = findPlayerControl( getEntities(), id );
        if( pData == nullptr )
        {
            return false;
        }
        *pVersions = pData->simulation.actionVersions;
        return true;
    }

    void IslandPlayers::setActionVersions( EntityId id, const PlayerActionVersions& versions )
    {
        if( ServerPlayerControlData* pData = findPlayerControl( getEntities(), id ) )
        {
            pData->simulation.actionVersions = versions;
        }
    }
}  // namespace quor
