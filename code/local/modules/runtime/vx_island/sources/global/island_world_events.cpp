/*
 * Implements the island services that world-event actions call, and manages the event context's
 * lifetime. Each service reaches its target (entities, spawner, voxel world, quests, dungeon
 * injection, enemy respawn) through the pIsland and pIslandEntities pointers, and returns a
 * neutral result when a link is missing. IslandWorldEvents::create first tears down any earlier
 * context, then binds the services and initialises the context with the island's spawner, planet,
 * analyses and chunks. update runs the event only after a successful create, and destroy shuts the
 * context down and resets both parts. bindReplacementPools keeps the spawners' pool set in step
 * after pool or level changes.
 */
#include "vx_island/sources/global/island_world_events.h"

#include "vx_island/sources/global/enemy_respawn.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_entity_system.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island_generation/sources/global/island_injection_thread.h"

#include "gameplay_components/sources/global/replace_by_voxels_component.h"
#include "gameplay_components/sources/global/spawner_component.h"
#include "quest/sources/global/quest_system.h"
#include "quest/sources/global/island_quests.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world_sync/sources/global/island_world_blocking.h"

namespace quor
{
    namespace
    {
        EnemyRespawnState* findRespawn( const IslandServer* pIsland )
        {
            // Null when the island has no Playing state, so every respawn service sees no respawn
            // state outside play.
            return pIsland != nullptr && pIsland->pPlaying != nullptr ? pIsland->pPlaying->pRespawn : nullptr;
        }

        quest::QuestSystem* findQuests( const IslandServer* pIsland )
        {
            quest::Handler* pHandler = pIsland != nullptr ? pIsland->settings.pQuestHandler : nullptr;
            // Quests are reached only through the server's quest handler; without the handler or
            // its system, the quest services do nothing or answer false.
            return pHandler != nullptr ? pHandler->getQuestSystem() : nullptr;
        }
    }  // namespace

    void bindReplacementPools( SpawnerPoolSet* pPools, const EnemyRespawnState* pRespawn )
    {
        // With no respawn state the set is cleared: no pools, count 0 and level -1.
        pPools->pReplacements = pRespawn != nullptr ? pRespawn->replacementPools : nullptr;
        pPools->replacementCount = pRespawn != nullptr ? pRespawn->replacementPoolCount : 0u;
        pPools->replacementLevel = pRespawn != nullptr ? pRespawn->nextRespawnValue : -1.0f;
    }

    uint32_t IslandWorldEventServices::collectLiveEntities( uint32_t templateCrc, EntityId* pEntities,
                                                            uint32_t capacity )
    {
        ServerEntitySystem* pServerEntities = pIslandEntities != nullptr ? pIslandEntities->getEntities() : nullptr;
        if( pServerEntities == nullptr )
        {
            return 0u;
        }
        const EntitySystem& entities = pServerEntities->getEntitySystem();
        uint32_t count = 0u;
        const uint64_t idCount = entities.getEntityIdCount();
        // Scans ids upward from 0 and stops at the id count, at InvalidEntityId or after capacity
        // entries. Matches beyond capacity are not reported, and the result is the number written.
        for( uint64_t id = 0u; id < idCount && id < InvalidEntityId && count < capacity; ++id )
        {
            if( entities.entityExistsWithTemplate( EntityId( id ), templateCrc ) )
            {
                pEntities[ count++ ] = EntityId( id );
            }
        }
        return count;
    }

    void IslandWorldEventServices::destroyEntity( EntityId entity )
    {
        EntitySpawner* pSpawner = pIslandEntities != nullptr ? pIslandEntities->getEntitySpawner() : nullptr;
        if( pSpawner != nullptr )
        {
            pSpawner->destroyEntity( entity, false );
        }
    }

    EntityId IslandWorldEventServices::createEntity( uint32_t templateCrc, const Vector3& position )
    {
        EntitySpawner* pSpawner = pIslandEntities != nullptr ? pIslandEntities->getEntitySpawner() : nullptr;
        if( pSpawner == nullptr )
        {
            // Callers see InvalidEntityId when the island has no spawner.
            return InvalidEntityId;
        }
        // No spawner, no target, the island's level.
        return pSpawner->createEntityFromSpawnDescription(
            makeSpawnDescriptionAt( templateCrc, position, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } ) );
    }

    bool IslandWorldEventServices::replaceEntityByVoxels( EntityId entity )
    {
        ServerEntitySystem* pServerEntities = pIslandEntities != nullptr ? pIslandEntities->getEntities() : nullptr;
        IslandPlaying* pPlaying = pIsland != nullptr ? pIsland->pPlaying : nullptr;
        // Entities are needed to find the component, and the Playing state's voxel world to block
        // against.
        if( pServerEntities == nullptr || pPlaying == nullptr || pPlaying->voxels.pWorld == nullptr )
        {
            return false;
        }
        const ServerReplaceByVoxelsComponent* pComponent =
            pServerEntities->getEntitySystem().getComponent< ServerReplaceByVoxelsComponent >( entity );
        if( pComponent == nullptr )
        {
            // Entities without the replace-by-voxels component are left untouched and report
            // false.
            return false;
        }
        // The blocking wrapper over the world and the Playing state's events lives only for this
        // call.
        IslandWorldBlocking blocking( pPlaying->voxels.pWorld, &pPlaying->events );
        quor::replaceEntityByVoxels( pComponent, pIslandEntities->getWorldBlockingComponents(), &blocking );
        return true;
    }

    bool IslandWorldEventServices::injectDungeon( const LatecomerDungeon& dungeon, float level,
                                                  MersenneTwister* pRandom )
    {
        // The generator, the dungeon's definition, the injection services' island and world and
        // the random generator are all required; otherwise false, with nothing changed.
        if( pIsland == nullptr || pIsland->pWorldGenerator == nullptr || dungeon.pDungeonDefinition == nullptr ||
            pIsland->injection.services.pIsland == nullptr || pIsland->injection.services.pWorld == nullptr ||
            pRandom == nullptr )
        {
            return false;
        }
        IslandWorldGenerator* pGenerator = pIsland->pWorldGenerator;
        IslandInjection& injection = pIsland->injection;
        ServerWorldSynchronizationState* pWorld = injection.services.pWorld;
        // Field-by-field copy into the generator's definition type; the dungeon definition itself
        // is copied by value.
        LatecomerDungeonDefinition definition = {};
        definition.identifier = dungeon.identifier;
        definition.injectionArea = dungeon.injectionArea;
        definition.prioritizeIslandConservation = dungeon.prioritizeIslandConservation;
        definition.dungeonDefinition = *dungeon.pDungeonDefinition;
        definition.overridePortalTargetPlanetId = dungeon.overridePortalTargetPlanetId;
        definition.overridePortalTargetClusterId = dungeon.overridePortalTargetClusterId;
        definition.overridePortalTargetIslandId = dungeon.overridePortalTargetIslandId;

        // In step 10 the step refreshes its own list of changed areas; in a tick this call does.
        IslandChangedAreaList areas = {};
        // A copy of the set-up's services, so the changes below leave injection.services as it
        // was.
        IslandDungeonInjectionContext context = injection.services;
        // The caller's generator state goes in and the advanced state is written back after the
        // injection, so the caller's sequence continues past the numbers the injection used.
        context.random = *pRandom;
        context.islandLevel = level;
        context.flag = 1u;
        // During set-up the areas go into the injection's shared list, which that step refreshes;
        // in a tick they go into the local list, refreshed below.
        context.pChangedAreas = inSetUp ? &injection.changedAreas : &areas;
        // Chunks and height map fall back to the world's own when the set-up services carry none.
        context.pChunks = context.pChunks != nullptr ? context.pChunks : pWorld->getChunks();
        context.pHeightMap = context.pHeightMap != nullptr ? context.pHeightMap : pWorld->pHeightMap;
        const bool injected = pGenerator->injectDungeon( &context, definition );
        *pRandom = context.random;
        if( !inSetUp )
        {
            // The refresh runs whether or not the injection succeeded.
            refreshChangedAreas( pWorld, injection.services.pFluid, pGenerator, areas );
        }
        return injected;
    }

    void IslandWorldEventServices::startQuest( QuestId questId )
    {
        if( quest::QuestSystem* pQuests = findQuests( pIsland ); pQuests != nullptr )
        {
            pQuests->startQuest( questId, getIslandQuestContext( pIsland->island ) );
        }
    }

    bool IslandWorldEventServices::isQuestFinalized( QuestId questId )
    {
        quest::QuestSystem* pQuests = findQuests( pIsland );
        return pQuests != nullptr &&
               uint32_t( pQuests->getQuestState( questId, getIslandQuestContext( pIsland->island ), -1 ) ) ==
                   QuestState_Finalized;
    }

    void IslandWorldEventServices::resetQuest( QuestId questId )
    {
        if( quest::QuestSystem* pQuests = findQuests( pIsland ); pQuests != nullptr )
        {
            pQuests->resetQuestInContext( questId, getIslandQuestContext( pIsland->island ) );
        }
    }

    bool IslandWorldEventServices::takesEnemySpawnOverrides() const
    {
        // True exactly when the island's Playing state has a respawn state.
        return findRespawn( pIsland ) != nullptr;
    }

    bool IslandWorldEventServices::addEnemyPool( const EntityPool* pPool )
    {
        EnemyRespawnState* pRespawn = findRespawn( pIsland );
        // With no respawn state the pool is not added and nothing is rebound.
        const bool added = pRespawn != nullptr && addEntityPoolShuffleBag( pRespawn, pPool );
        // Spawners that spawn later (their gameplay event) look the pool up too.
        if( added && pIslandEntities != nullptr )
        {
            bindReplacementPools( &pIslandEntities->spawnerServices.pools, pRespawn );
        }
        return added;
    }

    void IslandWorldEventServices::setEnemyPoolLevel( float level )
    {
        EnemyRespawnState* pRespawn = findRespawn( pIsland );
        if( pRespawn != nullptr )
        {
            // Spawners see the new level only through the rebind below, which copies it into the
            // pool set's replacementLevel.
            pRespawn->nextRespawnValue = level;
            if( pIslandEntities != nullptr )
            {
                bindReplacementPools( &pIslandEntities->spawnerServices.pools, pRespawn );
            }
        }
    }

    bool IslandWorldEventServices::addEnemyAreaDefinition( const EnemyAreaSpawnDefinition* pDefinition )
    {
        EnemyRespawnState* pRespawn = findRespawn( pIsland );
        // False without a respawn state; otherwise the respawn state's own answer.
        return pRespawn != nullptr && pRespawn->addOverride( pDefinition );
    }

    bool IslandWorldEvents::create( IslandServer* pIsland, IslandEntitySystem* pEntities, uint32_t seed )
    {
        // A repeated create releases the earlier context before binding again.
        destroy();
        WorldEventSpawner* pSpawner = pIsland != nullptr ? pIsland->settings.pWorldEventSpawner : nullptr;
        Planet* pPlanet =
            pIsland != nullptr && pIsland->pPlanetRecord != nullptr ? pIsland->pPlanetRecord->getPlanet() : nullptr;
        if( pSpawner == nullptr || pPlanet == nullptr )
        {
            // Returns with created false and nothing bound; any earlier context is already gone.
            return false;
        }
        services.pIsland = pIsland;
        services.pIslandEntities = pEntities;
        // Starts outside set-up, so dungeon injections refresh their own changed areas until
        // inSetUp is set.
        services.inSetUp = false;
        context.init( pSpawner, pPlanet, pIsland->island, &services, pIsland->settings.pAllocator, seed );
        IslandPlaying* pPlaying = pIsland->pPlaying;
        if( pPlaying != nullptr )
        {
            // Copies one analysis per area, up to whichever of IslandArea_Count and
            // EnemyRespawnKindCount is smaller.
            for( uint32_t area = 0u; area < IslandArea_Count && area < EnemyRespawnKindCount; ++area )
            {
                context.analyses[ area ] = pPlaying->pAnalyses[ area ];
            }
            IslandHandler* pWorld = pPlaying->getIslandWorld();
            // Without a Playing state, analyses and chunks stay as init left them; without a
            // world, the chunk pointer is null.
            context.pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;
        }
        created = true;
        return true;
    }

    void IslandWorldEvents::update()
    {
        // Does nothing before a successful create or after destroy.
        if( created )
        {
            WorldEventIsland::updateIslandEvent( &context );
        }
    }

    void IslandWorldEvents::destroy()
    {
        if( created )
        {
            context.shutdown();
            // Both parts go back to their defaults, so a later create starts from an empty context
            // and unbound services.
            context = WorldEventIslandContext{};
            services = IslandWorldEventServices{};
            created = false;
        }
    }
}  // namespace quor
