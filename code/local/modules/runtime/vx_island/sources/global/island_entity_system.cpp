#include "vx_island/sources/global/island_entity_system.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/creation_parameter.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/server_bundle.h"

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
    }  // namespace

    IslandEntitySystem::IslandEntitySystem() : positions( nullptr, nullptr ), configs( nullptr, nullptr, nullptr ) {}

    bool IslandEntitySystem::create( IslandServer* pOwner )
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
        // Without it the lookups are the same, only slower: the island plays on.
        pBlockingIndex = WorldBlockingIndex::create( pAllocator );
        if( pBlockingIndex == nullptr )
        {
            traceError( "[IslandServer] No memory for the world blocking index: blocking lookups walk every shape\n" );
        }
        // Spawns from gameplay code write the entities' layout until the item services bring theirs.
        spawner.pParameterConfig = parameters.pCreationParameterConfig;
        saveHandler.chunkIndex = InvalidChunkIndex;
        const ServerBundle* pBundle = pOwner->settings.pServerBundle;
        componentContext.pCharacterClasses = pBundle != nullptr ? pBundle->characterClasses.pData : nullptr;
        componentContext.characterClassCount = pBundle != nullptr ? pBundle->characterClasses.count : 0u;
        playerTemplate = pBundle != nullptr ? pBundle->playerEntityTemplate : 0u;
        // Loaded by the server's template loads while the island waits for its first player.
        if( playerTemplate != 0u && pOwner->pTemplateRegistry != nullptr )
        {
            pOwner->pTemplateRegistry->addReference( playerTemplate );
            playerTemplateAsked = true;
        }
        return true;
    }

    bool IslandEntitySystem::createProviders( EventSystem* pEvents, const uint32_t* pGameplaySettings,
                                              float islandLevel )
    {
        if( !isCreated() )
        {
            return false;
        }
        // A new Playing state starts without a past: nothing of an earlier one may be read back.
        if( componentContext.pHistory != nullptr )
        {
            history.reset();
        }
        positions.pEntitySystem = &entities.getEntitySystem();
        positions.pHistoryBuffer = componentContext.pHistory;
        positions.pBlockingIndex = pBlockingIndex;
        configs.pEntitySystem = &entities.getEntitySystem();
        configs.pTemplateRegistry = pIsland->pTemplateRegistry;
        spawner.pServerEntitySystem = &entities;
        spawner.pPositionProvider = &positions;
        spawner.pEventSystem = pEvents;
        spawner.pGameplaySettings = pGameplaySettings;
        spawner.islandLevel = islandLevel;
        providersCreated = true;
        return true;
    }

    void IslandEntitySystem::destroyProviders()
    {
        providersCreated = false;
        positions.pEntitySystem = nullptr;
        positions.pHistoryBuffer = nullptr;
        positions.pBlockingIndex = nullptr;
        configs.pEntitySystem = nullptr;
        configs.pTemplateRegistry = nullptr;
        spawner.pServerEntitySystem = nullptr;
        spawner.pPositionProvider = nullptr;
        spawner.pEventSystem = nullptr;
        spawner.pGameplaySettings = nullptr;
        spawner.islandLevel = 0.0f;
    }

    void IslandEntitySystem::releaseHistory()
    {
        componentContext.pHistory = nullptr;
        positions.pHistoryBuffer = nullptr;
        history.destroy();
    }

    ErrorId IslandEntitySystem::destroyEntitiesStep( uint64_t* pCursor )
    {
        return isCreated() ? entities.destroyEntitiesStep( pCursor ) : ErrorId_Ok;
    }

    void IslandEntitySystem::destroy()
    {
        if( pIsland == nullptr )
        {
            return;
        }
        entities.destroyAllEntities();
        saveHandler.destroy();
        if( playerTemplateAsked && pIsland->pTemplateRegistry != nullptr )
        {
            pIsland->pTemplateRegistry->releaseReference( playerTemplate );
        }
        playerTemplateAsked = false;
        // Gone with the entity system when the exit steps did not run (an island destroyed in Playing).
        destroyProviders();
        // The entities' history components gave their slots back as they went.
        releaseHistory();
        WorldBlockingIndex::destroy( pBlockingIndex );
        pBlockingIndex = nullptr;
        pIsland = nullptr;
    }

    void IslandEntitySystem::bindCollision( CollSystem* pCollision, EventSystem* pEvents )
    {
        componentContext.pCollisionSystem = pCollision;
        componentContext.pEventSystem = pEvents;
        componentContext.pPositions = getPositionProvider();
        componentContext.pEntityConfig = getEntityConfigProvider();
    }

    void IslandEntitySystem::unbindCollision()
    {
        componentContext.pCollisionSystem = nullptr;
        componentContext.pEventSystem = nullptr;
        componentContext.pInteractions = nullptr;
        componentContext.pPositions = nullptr;
        componentContext.pEntityConfig = nullptr;
        spawnerServices = SpawnerServices{};
    }
}  // namespace quor
