/*
 * Implements the island-side world event actions and the loop that runs them for one island. A
 * static table pairs each action's name and type id with its handler and record size; registration
 * copies the table into a `WorldEventActionRegistry` and keeps the index the registry assigns to
 * each row. `updateIslandEvent` and `finishStoppedEvent` read the island's active and stopped
 * event records from the `Planet`, run the actions that belong to the current state through
 * `runActions`, and write the advanced state back. Every handler casts its untyped record, status
 * and context, and works through the shared `WorldEventIslandContext`: its services, random
 * generator, enemy spawn overrides, loot lists and fog flag. `WorldEventIslandContext::init` must
 * run before any handler, and `shutdown` releases the shuffle bags that pool replacement creates.
 */
#include "vx_world/sources/global/world_event_island_actions.h"

#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_queries.h"

#include "server_components/sources/global/shuffle_bag.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <algorithm>

namespace quor
{
    namespace
    {
        // Size of the stack buffer handed to `collectLiveEntities`; each template's result is
        // clamped to it, so at most 256 entities per template are destroyed, replaced or counted
        // per call.
        constexpr uint32_t CollectedEntityCapacity = 256u;
        // Upper bound on the candidate voxel positions taken from one analysis grid; any larger
        // count reported by the grid is cut down to this.
        constexpr uint64_t SpawnPositionCapacity = 512u;

        // One row of the island action table: the registry key and name, the handler, and the full
        // size and alignment of that action's record.
        struct IslandAction
        {
            WorldEventActionInfo info;
            WorldEventActionFunction function;
            uint64_t size;  // of the action's record, checked before a handler reads it
            // Passed to `getElement` together with `size`, so a record is fetched with its own
            // type's alignment rather than the header's.
            uint64_t alignment;
        };

        // The position of a row is its order: `registerIslandWorldEventActions`,
        // `s_islandActionIndices` and `getIslandWorldEventActionInfos` all use the same position,
        // so rows must not be reordered independently of those.
        const IslandAction s_islandActions[ IslandWorldEventActionCount ] = {
            { { "SpawnEntities", WorldEventSpawnEntities::TypeId }, &applyWorldEventSpawnEntities,
              sizeof( WorldEventSpawnEntities ), alignof( WorldEventSpawnEntities ) },
            { { "DespawnEntities", WorldEventDespawnEntities::TypeId }, &applyWorldEventDespawnEntities,
              sizeof( WorldEventDespawnEntities ), alignof( WorldEventDespawnEntities ) },
            { { "DeleteIsland", WorldEventDeleteIsland::TypeId }, &applyWorldEventDeleteIsland,
              sizeof( WorldEventDeleteIsland ), alignof( WorldEventDeleteIsland ) },
            { { "ReplaceEntitiesByVoxels", WorldEventReplaceEntitiesByVoxels::TypeId },
              &applyWorldEventReplaceEntitiesByVoxels, sizeof( WorldEventReplaceEntitiesByVoxels ), alignof( WorldEventReplaceEntitiesByVoxels ) },
            { { "ReplaceEnemySpawnDefinitions", WorldEventReplaceEnemySpawnDefinitions::TypeId },
              &applyWorldEventReplaceEnemySpawnDefinitions, sizeof( WorldEventReplaceEnemySpawnDefinitions ), alignof( WorldEventReplaceEnemySpawnDefinitions ) },
            { { "ReplaceEnemyPools", WorldEventReplaceEnemyPools::TypeId }, &applyWorldEventReplaceEnemyPools,
              sizeof( WorldEventReplaceEnemyPools ), alignof( WorldEventReplaceEnemyPools ) },
            { { "RefillEntities", WorldEventRefillEntities::TypeId }, &applyWorldEventRefillEntities,
              sizeof( WorldEventRefillEntities ), alignof( WorldEventRefillEntities ) },
            { { "InjectDungeon", WorldEventInjectDungeon::TypeId }, &applyWorldEventInjectDungeon,
              sizeof( WorldEventInjectDungeon ), alignof( WorldEventInjectDungeon ) },
            { { "StartQuest", WorldEventStartQuest::TypeId }, &applyWorldEventStartQuest, sizeof( WorldEventStartQuest ), alignof( WorldEventStartQuest ) },
            { { "StartEvent", WorldEventStartEvent::TypeId }, &applyWorldEventStartEvent, sizeof( WorldEventStartEvent ), alignof( WorldEventStartEvent ) },
            { { "StopEvent", WorldEventStopEvent::TypeId }, &applyWorldEventStopEvent, sizeof( WorldEventStopEvent ), alignof( WorldEventStopEvent ) },
            { { "ModifyLoot", WorldEventModifyLoot::TypeId }, &applyWorldEventModifyLoot, sizeof( WorldEventModifyLoot ), alignof( WorldEventModifyLoot ) },
            { { "SetFog", WorldEventSetFog::TypeId }, &applyWorldEventSetFog, sizeof( WorldEventSetFog ), alignof( WorldEventSetFog ) },
        };

        // Filled by the registry through the pointer passed in `registerIslandWorldEventActions`;
        // until then every slot reads as unregistered, which is what
        // `getIslandWorldEventActionIndex` reports.
        uint32_t s_islandActionIndices[ IslandWorldEventActionCount ] = {
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex };

        // Finds the table row for the type id and fetches the element with that type's full size
        // and alignment; an id not in the table falls back to the size of the common
        // `WorldEventAction` header, so unknown types are still fetched at the header size.
        const void* getActionRecord( const WorldEventActionArray& actions, uint32_t index, uint32_t typeId )
        {
            for( const IslandAction& action : s_islandActions )
            {
                if( action.info.key == typeId )
                {
                    return actions.getElement( index, action.size, action.alignment );
                }
            }
            return actions.getElement( index, sizeof( WorldEventAction ), alignof( WorldEventAction ) );
        }

        template< typename T >
        uint32_t countOf( const ds::DynamicArray< T >& array )
        {
            // A null data pointer counts as empty whatever `count` holds, so every loop over a
            // `DynamicArray` in this file is skipped for unset arrays.
            return array.pData != nullptr ? array.count : 0u;
        }

        WorldEventIslandContext* asContext( void* pContext ) { return static_cast< WorldEventIslandContext* >( pContext ); }
        // Dereferences without a check, so every handler that reads the status needs a non-null
        // `pStatus`; `runActions` always passes one.
        const WorldEventStatusInfo& asStatus( const void* pStatus )
        {
            return *static_cast< const WorldEventStatusInfo* >( pStatus );
        }

        // When `minimum` is not below `maximum` the minimum is returned and no random number is
        // drawn. For example, 3 and 3 give 3, and 5 and 2 give 5. This keeps the generator's
        // sequence unchanged for fixed counts.
        uint32_t drawCount( MersenneTwister* pRandom, uint8_t minimum, uint8_t maximum )
        {
            return minimum >= maximum ? minimum : pRandom->nextIntInRange( minimum, maximum );
        }

        // Destroys (or replaces by voxels) the live entities of each template of the pool.
        void forEachLiveEntity( WorldEventIslandContext* pContext, const WorldEventEntityPool& pool, bool replace )
        {
            // Without services nothing can be collected or destroyed, so the action silently does
            // nothing.
            if( pContext->pServices == nullptr )
            {
                return;
            }
            // One buffer is reused for each template in turn; entities from earlier templates are
            // acted on before it is overwritten.
            EntityId entities[ CollectedEntityCapacity ];
            for( uint32_t index = 0u; index < countOf( pool.templateCRCs ); ++index )
            {
                // The clamp guards against a service that reports more matches than the capacity
                // it was given.
                const uint32_t count = std::min(
                    pContext->pServices->collectLiveEntities( pool.templateCRCs.pData[ index ], entities, CollectedEntityCapacity ),
                    CollectedEntityCapacity );
                for( uint32_t entity = 0u; entity < count; ++entity )
                {
                    if( replace )
                    {
                        pContext->pServices->replaceEntityByVoxels( entities[ entity ] );
                    }
                    else
                    {
                        pContext->pServices->destroyEntity( entities[ entity ] );
                    }
                }
            }
        }

        // Sums the live entities over all templates of the pool, each clamped to 256. For example,
        // templates with 300 and 10 live entities give 266. Without services it returns 0, which
        // lets a refill always proceed.
        uint32_t countLiveEntities( WorldEventIslandContext* pContext, const WorldEventEntityPool& pool )
        {
            if( pContext->pServices == nullptr )
            {
                return 0u;
            }
            EntityId entities[ CollectedEntityCapacity ];
            uint32_t total = 0u;
            for( uint32_t index = 0u; index < countOf( pool.templateCRCs ); ++index )
            {
                total += std::min( pContext->pServices->collectLiveEntities( pool.templateCRCs.pData[ index ], entities,
                                                                             CollectedEntityCapacity ),
                                   CollectedEntityCapacity );
            }
            return total;
        }
    }

    // The handler must later be passed to `destroy` with the same allocator it was created from.
    WorldEventEventsHandler* WorldEventEventsHandler::create( MemoryAllocator* pAllocator )
    {
        return newObject< WorldEventEventsHandler >( pAllocator, QUOR_NEW_NAME( WorldEventEventsHandler ) );
    }

    void WorldEventEventsHandler::destroy( MemoryAllocator* pAllocator, WorldEventEventsHandler* pHandler )
    {
        MemoryAllocator::deleteObject( pAllocator, pHandler );
    }

    // Linear search; a null data pointer yields an empty range, so the result is false.
    bool containsBlock( const ds::DynamicArray< BlockId >& blocks, BlockId value )
    {
        const BlockId* pBegin = blocks.pData;
        const BlockId* pEnd = pBegin != nullptr ? pBegin + blocks.count : pBegin;
        return std::find( pBegin, pEnd, value ) != pEnd;
    }

    // Appends each template's live entities after the previous ones, giving the service only the
    // room left. With capacity 10, if the first template yields 7, the second may add at most 3.
    // Collection stops once the buffer is full, and null services give 0.
    uint32_t collectLiveEntitiesOfTemplates( WorldEventIslandServices* pServices, const ds::DynamicArray< uint32_t >& templates,
                                             EntityId* pEntities, uint32_t capacity )
    {
        uint32_t count = 0u;
        for( uint32_t index = 0u; pServices != nullptr && index < countOf( templates ) && count < capacity; ++index )
        {
            count += std::min( pServices->collectLiveEntities( templates.pData[ index ], pEntities + count, capacity - count ),
                               capacity - count );
        }
        return count;
    }

    // The whole context is reset before the fields below are assigned, so every member not set
    // here (counts, fog, loot lists, analyses, chunks) starts from its default.
    void WorldEventIslandContext::init( WorldEventSpawner* pEventSpawner, Planet* pIslandPlanet,
                                        IslandReference islandReference, WorldEventIslandServices* pIslandServices,
                                        MemoryAllocator* pBagAllocator, uint32_t seed )
    {
        *this = WorldEventIslandContext{};
        // `updateIslandEvent` acts only when the active state differs from this, so a fresh
        // context reacts to whatever state the planet already holds, unless that state is also
        // Invalid.
        lastSeenState = WorldEventState_Invalid;
        island = islandReference;
        random.seed( seed );
        pSpawner = pEventSpawner;
        pPlanet = pIslandPlanet;
        pServices = pIslandServices;
        pAllocator = pBagAllocator;
        // Stays -1 until `applyWorldEventReplaceEnemyPools` stores the event level.
        enemySpawnOverrides.eventLevel = -1.0f;
        // Handlers spawn only through this pointer, so replacing it after `init` changes how the
        // spawn and refill actions place entities.
        spawnFromPool = &WorldEventIsland::spawnEntitiesFromPool;
    }

    // Releases the bags that the local path of `applyWorldEventReplaceEnemyPools` created with
    // `pAllocator`, then empties the slots so the pool list can be filled again. Area definitions
    // and loot lists are left as they are.
    void WorldEventIslandContext::shutdown()
    {
        for( uint32_t index = 0u; index < enemySpawnOverrides.poolCount; ++index )
        {
            ShuffleBagState::destroy( pAllocator, enemySpawnOverrides.pools[ index ].pBag );
            enemySpawnOverrides.pools[ index ] = EntityPoolBag{};
        }
        enemySpawnOverrides.poolCount = 0u;
    }

    // Registers every table row in order; the registry writes the assigned index into the matching
    // slot of `s_islandActionIndices`.
    void registerIslandWorldEventActions( WorldEventActionRegistry* pRegistry )
    {
        for( uint32_t order = 0u; order < IslandWorldEventActionCount; ++order )
        {
            const IslandAction& action = s_islandActions[ order ];
            pRegistry->registerAction( &s_islandActionIndices[ order ], action.info.key, action.function,
                                       action.info.pName );
        }
    }

    const WorldEventActionInfo* getIslandWorldEventActionInfos()
    {
        // The copy is built once, on the first call, through the function-local static
        // initializer; later calls return the same table, which lives for the rest of the program.
        static const WorldEventActionInfo* s_infos = [] {
            static WorldEventActionInfo s_table[ IslandWorldEventActionCount ];
            for( uint32_t order = 0u; order < IslandWorldEventActionCount; ++order )
            {
                s_table[ order ] = s_islandActions[ order ].info;
            }
            return s_table;
        }();
        return s_infos;
    }

    uint32_t getIslandWorldEventActionIndex( uint32_t order )
    {
        // An order past the table yields `UnregisteredIndex`, the same value an unregistered row
        // holds.
        return order < IslandWorldEventActionCount ? s_islandActionIndices[ order ] : WorldEventActionRegistry::UnregisteredIndex;
    }

    // For each pool, draws a count between the pool's min and max and spawns through the context's
    // `spawnFromPool`. The status is ignored, so the same spawns happen in whichever state the
    // action is affiliated with.
    void applyWorldEventSpawnEntities( const void* pAction, const void*, void* pContextData )
    {
        WorldEventIslandContext* pContext = asContext( pContextData );
        const WorldEventSpawnEntities* pSpawn = static_cast< const WorldEventSpawnEntities* >( pAction );
        for( uint32_t index = 0u; index < countOf( pSpawn->pools ); ++index )
        {
            const WorldEventSpawnPool& pool = pSpawn->pools.pData[ index ];
            const uint32_t count = drawCount( &pContext->random, pool.min, pool.max );
            const uint32_t spawned = pContext->spawnFromPool( count, pool.entities, pool.islandArea, pContext );
            traceInfo( "Spawned %d World Event Entities from Pool %d\n", spawned, index );
        }
    }

    // Destroys up to 256 live entities of each template listed in the record's pool.
    void applyWorldEventDespawnEntities( const void* pAction, const void*, void* pContext )
    {
        forEachLiveEntity( asContext( pContext ), static_cast< const WorldEventDespawnEntities* >( pAction )->entities,
                           false );
    }

    void applyWorldEventDeleteIsland( const void*, const void*, void* ) {}

    // Like the despawn action, but each collected entity is handed to `replaceEntityByVoxels`
    // instead of being destroyed.
    void applyWorldEventReplaceEntitiesByVoxels( const void* pAction, const void*, void* pContext )
    {
        forEachLiveEntity( asContext( pContext ),
                           static_cast< const WorldEventReplaceEntitiesByVoxels* >( pAction )->entities, true );
    }

    // When the services accept overrides, the definition goes to them directly. Otherwise only a
    // pointer into the action record is kept in the context, so the record must outlive the
    // context's use of it. Definitions past `AreaDefinitionCapacity` are dropped without notice.
    void applyWorldEventReplaceEnemySpawnDefinitions( const void* pAction, const void*, void* pContextData )
    {
        WorldEventIslandContext* pContext = asContext( pContextData );
        const EnemyAreaSpawnDefinition* pDefinition =
            &static_cast< const WorldEventReplaceEnemySpawnDefinitions* >( pAction )->enemyAreaSpawnDefinition;
        if( pContext->pServices != nullptr && pContext->pServices->takesEnemySpawnOverrides() )
        {
            pContext->pServices->addEnemyAreaDefinition( pDefinition );
            return;
        }
        WorldEventEnemySpawnOverrides& overrides = pContext->enemySpawnOverrides;
        if( overrides.areaDefinitionCount < WorldEventEnemySpawnOverrides::AreaDefinitionCapacity )
        {
            overrides.areaDefinitions[ overrides.areaDefinitionCount++ ] = pDefinition;
        }
    }

    // Either forwards the record's pools to services that accept overrides, or builds local
    // shuffle bags over each pool's templates. Both paths store the status's event level in the
    // context.
    void applyWorldEventReplaceEnemyPools( const void* pAction, const void* pStatus, void* pContextData )
    {
        WorldEventIslandContext* pContext = asContext( pContextData );
        WorldEventEnemySpawnOverrides& overrides = pContext->enemySpawnOverrides;
        const WorldEventReplaceEnemyPools* pReplace = static_cast< const WorldEventReplaceEnemyPools* >( pAction );
        const float level = asStatus( pStatus ).eventLevel;
        WorldEventIslandServices* pServices = pContext->pServices;
        if( pServices != nullptr && pServices->takesEnemySpawnOverrides() )
        {
            // The island's respawn state draws from these pools in place of its own, with the event's level.
            for( uint32_t index = 0u; index < countOf( pReplace->entityPools ); ++index )
            {
                // A full list refuses the rest; a pool without templates is skipped.
                pServices->addEnemyPool( &pReplace->entityPools.pData[ index ] );
            }
            overrides.eventLevel = level;
            pServices->setEnemyPoolLevel( level );
            return;
        }
        // Local path: each pool takes one slot until `PoolCapacity` is reached, and the remaining
        // pools are ignored. Each slot keeps a pointer into the action record and a bag drawing
        // from the context's generator; without an allocator the bag is null.
        for( uint32_t index = 0u; index < countOf( pReplace->entityPools ); ++index )
        {
            if( overrides.poolCount == WorldEventEnemySpawnOverrides::PoolCapacity )
            {
                break;
            }
            const EntityPool& pool = pReplace->entityPools.pData[ index ];
            ShuffleBagState* pBag = pContext->pAllocator != nullptr
                                        ? ShuffleBagState::create( pContext->pAllocator, &pContext->random,
                                                                   pool.entityTemplates.pData, countOf( pool.entityTemplates ) )
                                        : nullptr;
            overrides.pools[ overrides.poolCount++ ] = EntityPoolBag{ &pool, pBag };
        }
        overrides.eventLevel = level;
    }

    // Tops up each pool without going over its `absolutMax`. The live count is taken per pool
    // before drawing.
    void applyWorldEventRefillEntities( const void* pAction, const void*, void* pContextData )
    {
        WorldEventIslandContext* pContext = asContext( pContextData );
        const WorldEventRefillEntities* pRefill = static_cast< const WorldEventRefillEntities* >( pAction );
        for( uint32_t index = 0u; index < countOf( pRefill->pools ); ++index )
        {
            const WorldEventRefillPool& pool = pRefill->pools.pData[ index ];
            const uint32_t existing = countLiveEntities( pContext, pool.entities );
            if( existing >= pool.absolutMax )
            {
                return;
            }
            // Clamp example: with `absolutMax` 10, 7 live and a draw of 5, the count becomes 3.
            // When the sum is exactly 10, the clamp yields the same value.
            uint32_t count = drawCount( &pContext->random, pool.min, pool.max );
            if( existing + count >= pool.absolutMax )
            {
                count = pool.absolutMax - existing;
            }
            // A draw of 0 (min and max both 0) skips the spawn and its trace.
            if( count > 0u )
            {
                const uint32_t spawned = pContext->spawnFromPool( count, pool.entities, pool.islandArea, pContext );
                traceInfo( "Refill spawned %d World Event Entities from Pool %d\n", spawned, index );
            }
        }
    }

    // Needs services to do anything. The record's fields are copied into a `LatecomerDungeon` that
    // points at the record's dungeon definition, and the event level and the context's generator
    // are passed along.
    void applyWorldEventInjectDungeon( const void* pAction, const void* pStatus, void* pContextData )
    {
        WorldEventIslandContext* pContext = asContext( pContextData );
        const WorldEventInjectDungeon* pInject = static_cast< const WorldEventInjectDungeon* >( pAction );
        if( pContext->pServices == nullptr )
        {
            return;
        }
        const LatecomerDungeon dungeon = { 0u,
                                           pInject->injectionArea,
                                           pInject->prioritizeIslandConservation,
                                           &pInject->dungeonDefinition,
                                           pInject->overridePortalTargetPlanetId,
                                           pInject->overridePortalTargetClusterId,
                                           pInject->overridePortalTargetIslandId };
        pContext->pServices->injectDungeon( dungeon, asStatus( pStatus ).eventLevel, &pContext->random );
    }

    void applyWorldEventStartQuest( const void* pAction, const void* pStatus, void* pContextData )
    {
        WorldEventIslandContext* pContext = asContext( pContextData );
        const QuestId questId = static_cast< const WorldEventStartQuest* >( pAction )->questId;
        if( pContext->pServices == nullptr )
        {
            return;
        }
        // On Initialize the quest is started. On Remove it is reset unless already finalized. In
        // every other state the action does nothing.
        const WorldEventState state = asStatus( pStatus ).state;
        if( state == WorldEventState_Initialize )
        {
            pContext->pServices->startQuest( questId );
        }
        else if( state == WorldEventState_Remove && !pContext->pServices->isQuestFinalized( questId ) )
        {
            pContext->pServices->resetQuest( questId );
        }
    }

    // Starts the referenced event on the target island only when its definition is known to the
    // spawner and the target planet is this island's planet. The new event gets a status built by
    // `copyWorldEventStatusInfo` from the current one.
    void applyWorldEventStartEvent( const void* pAction, const void* pStatus, void* pContextData )
    {
        WorldEventIslandContext* pContext = asContext( pContextData );
        const WorldEventStartEvent* pStart = static_cast< const WorldEventStartEvent* >( pAction );
        const WorldEvent* pDefinition = nullptr;
        if( WorldEventSpawner::findEventDefinition( &pDefinition, pStart->worldEventReference.worldEventCRC,
                                                    pContext->pSpawner ) &&
            pContext->island.planetId == pStart->targetPlanetId )
        {
            WorldEventSpawner::startIslandEvent( pContext->pSpawner, pDefinition, pContext->pPlanet,
                                                 pStart->targetClusterId, pStart->targetIslandId,
                                                 copyWorldEventStatusInfo( asStatus( pStatus ) ) );
        }
    }

    void applyWorldEventStopEvent( const void* pAction, const void*, void* pContextData )
    {
        WorldEventIslandContext* pContext = asContext( pContextData );
        const WorldEventStopEvent* pStop = static_cast< const WorldEventStopEvent* >( pAction );
        const WorldEvent* pDefinition = nullptr;
        // Whatever event runs on the target ends; the planet id of the record is not compared.
        if( WorldEventSpawner::findEventDefinition( &pDefinition, pStop->worldEventReference.worldEventCRC,
                                                    pContext->pSpawner ) )
        {
            WorldEventSpawner::stopIslandEvent( pContext->pSpawner, pContext->pPlanet, pStop->targetClusterId,
                                                pStop->targetIslandId );
        }
    }

    // Appends pointers to the record's entries, not copies, to the context's two loot lists, each
    // capped at `Capacity`. Excess entries are dropped, and a repeated run appends the same
    // entries again.
    void applyWorldEventModifyLoot( const void* pAction, const void*, void* pContextData )
    {
        WorldEventLootModifications& loot = asContext( pContextData )->lootModifications;
        const WorldEventModifyLoot* pModify = static_cast< const WorldEventModifyLoot* >( pAction );
        for( uint32_t index = 0u; index < countOf( pModify->lootDropTableLootModifications ) &&
                                  loot.dropTableModificationCount < WorldEventLootModifications::Capacity;
             ++index )
        {
            loot.dropTableModifications[ loot.dropTableModificationCount++ ] =
                &pModify->lootDropTableLootModifications.pData[ index ];
        }
        for( uint32_t index = 0u; index < countOf( pModify->entityLootModifications ) &&
                                  loot.entityModificationCount < WorldEventLootModifications::Capacity;
             ++index )
        {
            loot.entityModifications[ loot.entityModificationCount++ ] = &pModify->entityLootModifications.pData[ index ];
        }
    }

    void applyWorldEventSetFog( const void*, const void* pStatus, void* pContextData )
    {
        const WorldEventState state = asStatus( pStatus ).state;
        // Fog is on in Initialize and Update, and off in every other state the action runs in.
        asContext( pContextData )->fog = state == WorldEventState_Initialize || state == WorldEventState_Update;
    }

    namespace WorldEventIsland
    {
        // Runs each action of the selected config whose affiliation mask has the bit of the
        // current state. For example, a state with value 2 needs bit 4 set.
        void runActions( WorldEventIslandContext* pContext, const WorldEvent* pDefinition,
                         const WorldEventStatusInfo& status )
        {
            const uint32_t configCount = countOf( pDefinition->actionConfigs );
            // States of 8 or more have no mask bit here and are rejected, as are definitions
            // without configs and contexts without a spawner.
            if( configCount == 0u || uint32_t( status.state ) >= 8u || pContext->pSpawner == nullptr )
            {
                return;
            }
            // An out-of-range config index falls back to the first config instead of skipping the
            // event.
            const uint32_t configIndex = status.actionConfigIndex < configCount ? status.actionConfigIndex : 0u;
            const WorldEventActionArray& actions = pDefinition->actionConfigs.pData[ configIndex ].actions;
            const WorldEventActionRegistry& registry = pContext->pSpawner->actionRegistry;
            for( uint32_t index = 0u; index < actions.getCount(); ++index )
            {
                // Only the common header is read at this point, to get the mask and type id before
                // the full record is fetched.
                const WorldEventAction* pHead =
                    static_cast< const WorldEventAction* >( actions.getElement( index, sizeof( WorldEventAction ), alignof( WorldEventAction ) ) );
                if( pHead == nullptr || ( pHead->affiliationMask & ( 1u << uint32_t( status.state ) ) ) == 0u )
                {
                    continue;
                }
                const WorldEventActionEntry* pEntry = registry.findAction( pHead->typeId );
                // A record shorter than its type is not handed to the handler.
                const void* pRecord = getActionRecord( actions, index, pHead->typeId );
                // Types missing from the registry, registered without a handler, or lacking a full
                // record are skipped, and later actions still run.
                if( pEntry == nullptr || pEntry->function == nullptr || pRecord == nullptr )
                {
                    continue;
                }
                pEntry->function( pRecord, &status, pContext );
            }
        }

        // First finishes the Remove phase of a stopped event, then reacts to a change in the
        // active event's state. Remove actions run here; Shutdown actions run only in
        // `finishStoppedEvent`.
        void updateIslandEvent( WorldEventIslandContext* pContext )
        {
            Planet* pPlanet = pContext->pPlanet;
            const uint8_t clusterId = pContext->island.clusterId;
            const uint8_t islandId = pContext->island.islandId;
            const IslandState* pState = pPlanet->findIslandState( clusterId, islandId );
            if( pState == nullptr )
            {
                return;
            }
            const WorldEvent* pDefinition = nullptr;
            WorldEventStatusInfo stopped = copyWorldEventStatusInfo( pState->stoppedEvent );
            if( stopped.state == WorldEventState_Remove )
            {
                if( WorldEventSpawner::findEventDefinition( &pDefinition, stopped.eventId, pContext->pSpawner ) )
                {
                    runActions( pContext, pDefinition, stopped );
                }
                // Written back as Shutdown even when the definition is unknown, so the Remove
                // actions are not attempted again on the next call.
                stopped.state = WorldEventState_Shutdown;
                pPlanet->setIslandStoppedEvent( stopped, clusterId, islandId );
            }

            // Looked up again so the active record is read from the planet after the stopped
            // record was written.
            pState = pPlanet->findIslandState( clusterId, islandId );
            WorldEventStatusInfo active = copyWorldEventStatusInfo( pState->activeEvent );
            // Active-event actions run only on a state change seen by this context, not on every
            // call.
            if( active.state == pContext->lastSeenState )
            {
                return;
            }
            pContext->lastSeenState = active.state;
            const bool known = WorldEventSpawner::findEventDefinition( &pDefinition, active.eventId, pContext->pSpawner );
            if( active.state == WorldEventState_Initialize )
            {
                if( known )
                {
                    float level = 0.0f;
                    // The tier level comes from the host character, the island or the event,
                    // depending on the definition; any other switch type leaves it at 0.
                    switch( pDefinition->actionConfigTierSwitchType )
                    {
                        case WorldEventTierSwitchType_HostCharacterLevel:
                            level = pContext->pSpawner->hostCharacterLevel;
                            break;
                        case WorldEventTierSwitchType_IslandLevel:
                            level = pState->islandLevel;
                            break;
                        case WorldEventTierSwitchType_EventLevel:
                            level = active.eventLevel;
                            break;
                        default:
                            break;
                    }
                    const uint32_t configCount = countOf( pDefinition->actionConfigs );
                    // Keeps the last config whose `minLevel` the level reaches, stopping at the
                    // first it does not. With minimum levels 0, 10 and 20 and level 15, the index
                    // becomes 1. If the first config's minimum is already above the level, the
                    // incoming index stays. The 255 limit keeps the index within `uint8_t`.
                    for( uint32_t config = 0u;
                         config < configCount && config < 255u && level >= pDefinition->actionConfigs.pData[ config ].minLevel;
                         ++config )
                    {
                        active.actionConfigIndex = uint8_t( config );
                    }
                    runActions( pContext, pDefinition, active );
                }
                // The event is promoted to Update and written back even when its definition is
                // unknown. Setting `lastSeenState` to Update means the next call returns early, so
                // Update actions do not also run right after Initialize.
                active.state = WorldEventState_Update;
                pPlanet->setIslandActiveEvent( active, clusterId, islandId );
                pContext->lastSeenState = WorldEventState_Update;
            }
            else if( active.state == WorldEventState_Update && known )
            {
                // Reached when this context first sees an event already in Update, for example
                // after `init`, so the Update actions still run once.
                runActions( pContext, pDefinition, active );
            }
        }

        // Advances the stopped event to the end in one call: each pass handles one state, writes
        // the result back and re-reads it. A record in Remove takes three passes: Remove actions,
        // then Shutdown actions, then clearing. The loop ends when no island state or no valid
        // stopped record remains.
        void finishStoppedEvent( WorldEventIslandContext* pContext )
        {
            Planet* pPlanet = pContext->pPlanet;
            const uint8_t clusterId = pContext->island.clusterId;
            const uint8_t islandId = pContext->island.islandId;
            for( ;; )
            {
                const IslandState* pState = pPlanet->findIslandState( clusterId, islandId );
                if( pState == nullptr )
                {
                    return;
                }
                WorldEventStatusInfo stopped = copyWorldEventStatusInfo( pState->stoppedEvent );
                if( stopped.eventId == InvalidWorldEventId || stopped.state == WorldEventState_Invalid )
                {
                    return;
                }
                const WorldEvent* pDefinition = nullptr;
                const bool known = WorldEventSpawner::findEventDefinition( &pDefinition, stopped.eventId, pContext->pSpawner );
                if( stopped.state == WorldEventState_Remove )
                {
                    if( known )
                    {
                        runActions( pContext, pDefinition, stopped );
                    }
                    // Shutdown actions are left for the next pass of the loop.
                    stopped.state = WorldEventState_Shutdown;
                }
                else if( stopped.state == WorldEventState_Shutdown )
                {
                    if( known )
                    {
                        runActions( pContext, pDefinition, stopped );
                    }
                    // Clearing the id and setting the state to Invalid is what ends the loop on
                    // the next pass.
                    stopped.eventId = InvalidWorldEventId;
                    stopped.startTime = 0u;
                    stopped.state = WorldEventState_Invalid;
                }
                else
                {
                    // A stopped record in another state came from elsewhere; it is dropped rather than looped on.
                    stopped = makeResetWorldEventStatusInfo();
                }
                pPlanet->setIslandStoppedEvent( stopped, clusterId, islandId );
            }
        }

        // Picks a random entry of `positions` and tries the four horizontal neighbours of that
        // voxel. A neighbour counts when its column yields ground with an empty voxel above it, on
        // an allowed block if any are listed. One kept candidate is chosen at random; if none
        // qualifies, the picked voxel itself is used. Returns false only for an empty list or an
        // invalid entry.
        bool pickSpawnPosition( const ChunkHandler* pChunks, MersenneTwister* pRandom, const VoxelIndexList& positions,
                                const ds::DynamicArray< BlockId >& spawnOnBlocks, Vector3* pPosition,
                                uint64_t* pListIndex )
        {
            if( positions.count == 0u )
            {
                return false;
            }
            // The index is reported even when the function then fails, so the caller knows which
            // entry was drawn; the caller removes it only after a successful spawn.
            const uint64_t listIndex = pRandom->nextIntInRange( 0u, uint32_t( positions.count - 1u ) );
            *pListIndex = listIndex;
            const VoxelIndex picked = positions.pIndices[ listIndex ];
            if( picked == InvalidVoxelIndex )
            {
                return false;
            }
            const VoxelCoordinates p = decodeVoxelMortonIndexInteger( picked );
            VoxelCoordinates kept[ 4 ];
            uint32_t keptCount = 0u;
            const int32_t offsets[ 4 ][ 2 ] = { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } };
            for( const auto& offset : offsets )
            {
                const int64_t x = int64_t( p.x ) + offset[ 0 ];
                const int64_t z = int64_t( p.z ) + offset[ 1 ];
                // Neighbours outside the voxel space are skipped, and so is every neighbour when
                // there are no chunks, which leads to the fallback to the picked voxel.
                if( pChunks == nullptr || x < 0 || z < 0 || x >= VoxelSpaceSize || z >= VoxelSpaceSize )
                {
                    continue;
                }
                VoxelHit hit = {};
                const Vector3 start = { float( x ) + 0.5f, float( p.y ) + 0.5f, float( z ) + 0.5f, 0.0f };
                if( !VoxelWorld::queryColumn( pChunks, &hit, nullptr, start, 2u, 5u,
                                              VoxelColumnClasses{ true, true, false, false } ) )
                {
                    continue;
                }
                const VoxelCoordinates ground = decodeVoxelMortonIndexInteger( hit.index );
                // The spawn voxel sits one above the ground, so ground at the top layer has no
                // room and is skipped.
                if( ground.y + 1u >= VoxelSpaceSize )
                {
                    continue;
                }
                const VoxelCoordinates candidate = { ground.x, ground.y + 1u, ground.z };
                // Any nonzero voxel above the ground counts as occupied.
                if( pChunks->getVoxel( encodeVoxelMortonIndexInteger( candidate.x, candidate.y, candidate.z ) ) != 0u )
                {
                    continue;
                }
                // An empty block list accepts any ground block.
                if( countOf( spawnOnBlocks ) > 0u )
                {
                    if( !containsBlock( spawnOnBlocks, pChunks->getVoxel( hit.index ) ) )
                    {
                        continue;
                    }
                }
                kept[ keptCount++ ] = candidate;
            }
            const VoxelCoordinates chosen = keptCount > 0u ? kept[ pRandom->nextIntInRange( 0u, keptCount - 1u ) ] : p;
            *pPosition = Vector3{ float( chosen.x ) + 0.5f, float( chosen.y ), float( chosen.z ) + 0.5f, 0.0f };
            return true;
        }

        // Spawns up to `count` entities of random templates at distinct positions taken from the
        // area's analysis grid, and returns how many were created. Each failed position pick or
        // failed creation still uses up an attempt, so the result can be lower than `count`.
        uint32_t spawnEntitiesFromPool( uint32_t count, const WorldEventEntityPool& pool, IslandArea area,
                                        WorldEventIslandContext* pContext )
        {
            // The area must index a present analysis, and services are needed to create entities;
            // otherwise nothing spawns.
            if( uint32_t( area ) >= IslandArea_Count || pContext->analyses[ area ] == nullptr ||
                pContext->pServices == nullptr )
            {
                return 0u;
            }
            uint32_t storage[ SpawnPositionCapacity ];
            VoxelIndexList positions = { storage, 0u, SpawnPositionCapacity };
            IslandAnalysisGrid::collectPositions( &positions, pContext->analyses[ area ] );
            positions.count = std::min< uint64_t >( positions.count, SpawnPositionCapacity );
            if( positions.count == 0u )
            {
                return 0u;
            }
            uint32_t spawned = 0u;
            for( uint32_t attempt = 0u; attempt < count; ++attempt )
            {
                // A pool without templates stops all attempts at once.
                const uint32_t templateCount = countOf( pool.templateCRCs );
                if( templateCount == 0u )
                {
                    break;
                }
                // The template is drawn before the position, so the order of draws from the
                // context's generator is template first, then position.
                const uint32_t templateCrc = pool.templateCRCs.pData[ pContext->random.nextIntInRange( 0u, templateCount - 1u ) ];
                Vector3 position = {};
                uint64_t listIndex = 0u;
                if( !pickSpawnPosition( pContext->pChunks, &pContext->random, positions, pool.spawnOn, &position,
                                        &listIndex ) )
                {
                    continue;
                }
                if( pContext->pServices->createEntity( templateCrc, position ) == InvalidEntityId )
                {
                    continue;
                }
                // Removes the used entry by shifting the tail down one place while keeping order,
                // so the entry is not picked again. For example, [a,b,c,d] with index 1 becomes
                // [a,c,d].
                std::copy( positions.pIndices + listIndex + 1u, positions.pIndices + positions.count,
                           positions.pIndices + listIndex );
                --positions.count;
                ++spawned;
            }
            return spawned;
        }
    }
}
