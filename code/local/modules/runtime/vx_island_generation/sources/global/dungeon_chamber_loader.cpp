/*
 * Starts and ends resource loads for the dungeon chambers an island needs.
 * loadIslandDungeonChambers gathers the bundle's fallback dungeons, the cluster node's dungeon
 * lists and, through SpawnerDungeonActions, a starting world event's injected dungeons into a
 * temporary DungeonChamberSourcesScratch of fixed arrays. loadDungeonChambers then walks those
 * lists, and startLoadDungeonChamber requests each chamber reference into
 * DungeonChamberLoaderState::loads. finishLoads polls the requests without waiting, and
 * unloadDungeonChambers repeats it until none is pending before releasing every loaded resource.
 * Every array has a capacity: surplus entries are dropped, and only chambers are traced when that
 * happens.
 */
#include "vx_island_generation/sources/global/dungeon_chamber_loader.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/trace.h"
#include "resource/sources/global/resource_system.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/world_event_island_actions.h"
#include "vx_world/sources/global/world_event_spawner.h"

namespace quor
{
    namespace
    {
        // Shared by the scratch and by startLoadDungeonChamber, so both report chamber overflow
        // with the same line.
        void traceChamberCapacityExceeded()
        {
            traceInfo( "[startLoadDungeonChamber] Capacity for dungeon chamber load infos exceeded.\n" );
        }

        // Starts one load per definition, in list order; nothing merges duplicates, so a chamber
        // listed twice starts two requests.
        void addChamberList( DungeonChamberLoaderState* pState, const DungeonChamberDefinitionList& list )
        {
            for( uint64_t index = 0u; index < list.count; ++index )
            {
                startLoadDungeonChamber( pState, list.ppDefinitions[ index ] );
            }
        }

        void addPools( DungeonChamberLoaderState* pState, const DungeonChamberDefinitionList* pPools, uint64_t count )
        {
            for( uint64_t pool = 0u; pool < count; ++pool )
            {
                addChamberList( pState, pPools[ pool ] );
            }
        }

        void addDungeonList( DungeonChamberLoaderState* pState, const DungeonChamberSourcesList& list )
        {
            for( uint64_t index = 0u; index < list.count; ++index )
            {
                addDungeonChamberLoad( pState, list.pDungeons[ index ] );
            }
        }

        // Copies the non-null chamber definitions of handles into the scratch's chamber array and
        // returns a view of just those, beginning where the array stood on entry. Example: three
        // handles, one of them null, with 10 chambers already stored give a list at chambers[10]
        // with count 2.
        template< typename Handles >
        DungeonChamberDefinitionList addHandleList( DungeonChamberSourcesScratch* pScratch, const Handles& handles )
        {
            const uint64_t first = pScratch->chamberCount;
            for( uint32_t index = 0u; handles.pData != nullptr && index < handles.count; ++index )
            {
                const DungeonChamberDefinition* pDefinition = handles.pData[ index ].get();
                if( pDefinition == nullptr )
                {
                    continue;
                }
                if( pScratch->chamberCount >= DungeonChamberLoadCapacity )
                {
                    // Its load would be refused as well: said the same way, once per chamber.
                    traceChamberCapacityExceeded();
                    continue;
                }
                pScratch->chambers[ pScratch->chamberCount++ ] = pDefinition;
            }
            return DungeonChamberDefinitionList{ &pScratch->chambers[ first ], pScratch->chamberCount - first };
        }

        // The pools' lists follow each other in the scratch: the first one and the count describe them.
        const DungeonChamberDefinitionList* addPoolLists( DungeonChamberSourcesScratch* pScratch,
                                                          const ds::DynamicArray< DungeonDeadEndChamberPool >& pools,
                                                          uint64_t* pCount )
        {
            const uint64_t first = pScratch->poolCount;
            for( uint32_t index = 0u; pools.pData != nullptr && index < pools.count; ++index )
            {
                // Pools past DungeonChamberSourcePoolCapacity are dropped without a trace. Each
                // kept pool's chambers are stored first, and its list is then put into the pool
                // array.
                if( pScratch->poolCount < DungeonChamberSourcePoolCapacity )
                {
                    const DungeonChamberDefinitionList list = addHandleList( pScratch, pools.pData[ index ].dungeonDeadEnds );
                    pScratch->pools[ pScratch->poolCount++ ] = list;
                }
            }
            *pCount = pScratch->poolCount - first;
            return &pScratch->pools[ first ];
        }

        // Builds DungeonChamberSources for each element of an untyped array header, read as
        // Element, with definitionOf picking out its DungeonDefinition. addDungeon counts nothing
        // once the dungeon array is full, so the returned count is the number of dungeons actually
        // added.
        template< typename Element, typename Definition >
        DungeonChamberSourcesList addDungeonHeader( DungeonChamberSourcesScratch* pScratch,
                                                    const ds::DynamicArrayHeader& header, Definition definitionOf )
        {
            const Element* pElements = static_cast< const Element* >( header.pData );
            const uint64_t first = pScratch->dungeonCount;
            for( uint32_t index = 0u; pElements != nullptr && index < header.count; ++index )
            {
                pScratch->addDungeon( definitionOf( pElements[ index ] ) );
            }
            return DungeonChamberSourcesList{ &pScratch->dungeons[ first ], pScratch->dungeonCount - first };
        }

        // The spawner's event definitions as chamber loading reads them: the InjectDungeon actions of every action
        // configuration, their dungeons resolved into the scratch.
        class SpawnerDungeonActions final : public WorldEventDungeonActions
        {
          public:
            SpawnerDungeonActions( const WorldEventSpawner* pSpawner, DungeonChamberSourcesScratch* pScratch )
                : m_pSpawner( pSpawner ), m_pScratch( pScratch )
            {
            }

            // Looks the event up in the spawner and answers false when it is not found. Each call
            // appends to the scratch and returns only its own actions, starting at the action
            // count on entry.
            bool findEventActions( WorldEventId eventId, const WorldEventDungeonAction** ppActions,
                                   uint64_t* pCount ) override
            {
                const WorldEvent* pEvent = nullptr;
                if( !WorldEventSpawner::findEventDefinition( &pEvent, eventId, m_pSpawner ) || pEvent == nullptr )
                {
                    return false;
                }
                const uint64_t first = m_pScratch->actionCount;
                for( uint32_t config = 0u; pEvent->actionConfigs.pData != nullptr && config < pEvent->actionConfigs.count;
                     ++config )
                {
                    const WorldEventActionArray& actions = pEvent->actionConfigs.pData[ config ].actions;
                    for( uint32_t index = 0u; index < actions.getCount(); ++index )
                    {
                        const WorldEventInjectDungeon* pInject = actions.getElementAs< WorldEventInjectDungeon >( index );
                        // Actions for which getElementAs gives null are skipped, and so is
                        // everything once the action array is full. A dungeon that no longer fits
                        // leaves the action's pointer null, and loadDungeonChambers skips such
                        // actions.
                        if( pInject == nullptr || m_pScratch->actionCount >= DungeonChamberSourceActionCapacity )
                        {
                            continue;
                        }
                        m_pScratch->actions[ m_pScratch->actionCount++ ] = WorldEventDungeonAction{
                            pInject->affiliationMask, pInject->typeId, m_pScratch->addDungeon( pInject->dungeonDefinition ) };
                    }
                }
                *ppActions = &m_pScratch->actions[ first ];
                *pCount = m_pScratch->actionCount - first;
                return true;
            }

          private:
            const WorldEventSpawner* m_pSpawner;
            // Receives the resolved actions and dungeons; the returned action pointers point into
            // it.
            DungeonChamberSourcesScratch* m_pScratch;
        };
    }  // namespace

    // Records one dungeon's chamber lists in the scratch and returns a pointer into its dungeons
    // array, or null once DungeonChamberSourceDungeonCapacity dungeons are held. The basement
    // lists are filled only when the basement handle resolves, and hasBasement tells readers
    // whether they hold anything.
    const DungeonChamberSources* DungeonChamberSourcesScratch::addDungeon( const DungeonDefinition& definition )
    {
        if( dungeonCount >= DungeonChamberSourceDungeonCapacity )
        {
            return nullptr;
        }
        DungeonChamberSources sources{};
        sources.dungeonEntrances = addHandleList( this, definition.dungeonEntrances );
        const DungeonBasementDefinition* pBasement = definition.dungeonBasement.get();
        sources.hasBasement = pBasement != nullptr;
        if( pBasement != nullptr )
        {
            sources.basementChambers = addHandleList( this, pBasement->dungeonChambers );
            sources.basementCorridors = addHandleList( this, pBasement->dungeonCorridors );
            sources.pBasementDeadEndPools =
                addPoolLists( this, pBasement->dungeonDeadEndPools, &sources.basementDeadEndPoolCount );
        }
        sources.pSpecialDeadEndPools =
            addPoolLists( this, definition.dungeonSpecialDeadEndPools, &sources.specialDeadEndPoolCount );
        dungeons[ dungeonCount ] = sources;
        return &dungeons[ dungeonCount++ ];
    }

    void loadIslandDungeonChambers( DungeonChamberLoaderState* pState, MemoryAllocator* pAllocator,
                                    const ServerBundle* pBundle, const IslandClusterNode* pNode,
                                    const WorldEventSpawner* pSpawner, const WorldEventStatusInfo& activeEvent )
    {
        // Without a resource system nothing could be requested, so no scratch is built.
        if( pState->pResourceSystem == nullptr )
        {
            return;
        }
        DungeonChamberSourcesScratch* pScratch =
            newObject< DungeonChamberSourcesScratch >( pAllocator, QUOR_NEW_NAME( DungeonChamberSourcesScratch ) );
        if( pScratch == nullptr )
        {
            traceError( "[loadIslandDungeonChambers] Out of memory: no dungeon chamber is loaded.\n" );
            return;
        }
        // The scratch's lists are indexed from these counts, so they start at zero for each
        // island.
        pScratch->chamberCount = 0u;
        pScratch->poolCount = 0u;
        pScratch->dungeonCount = 0u;
        pScratch->actionCount = 0u;
        IslandDungeonChamberSources island{};
        if( pBundle != nullptr )
        {
            // A bundle dungeon that finds the scratch full leaves its pointer null, and
            // loadDungeonChambers then skips it.
            island.pFallbackLandingPadDungeon = pScratch->addDungeon( pBundle->fallbackLandingPadDungeon );
            island.pFallbackPortalDungeon = pScratch->addDungeon( pBundle->fallbackPortalDungeon );
        }
        if( pNode != nullptr )
        {
            // Plain dungeon arrays hand each element over as it is; latecomer entries below wrap
            // their DungeonDefinition.
            const auto itself = []( const DungeonDefinition& definition ) -> const DungeonDefinition& {
                return definition;
            };
            island.dungeonsMandatory = addDungeonHeader< DungeonDefinition >( pScratch, pNode->dungeonsMandatory, itself );
            island.dungeonsOptionalLargeWorld =
                addDungeonHeader< DungeonDefinition >( pScratch, pNode->dungeonsOptionalLargeWorld, itself );
            island.latecomerDungeonsMandatory = addDungeonHeader< LatecomerDungeonDefinition >(
                pScratch, pNode->latecomerDungeonsMandatory,
                []( const LatecomerDungeonDefinition& latecomer ) -> const DungeonDefinition& {
                    return latecomer.dungeonDefinition;
                } );
        }
        island.activeEvent = copyWorldEventStatusInfo( activeEvent );
        SpawnerDungeonActions spawnerActions( pSpawner, pScratch );
        // The spawner's actions are swapped in only for this call, and the state's own interface
        // is restored afterwards, because spawnerActions lives on this stack and points into the
        // scratch that is freed below.
        WorldEventDungeonActions* pOwnActions = pState->pWorldEvents;
        if( pSpawner != nullptr )
        {
            pState->pWorldEvents = &spawnerActions;
        }
        loadDungeonChambers( pState, island );
        pState->pWorldEvents = pOwnActions;
        // The scratch holds only pointers and lists, and the loads keep their requests, so it is
        // freed once loading has started.
        MemoryAllocator::deleteObject( pAllocator, pScratch );
    }

    DungeonChamberLoaderState* DungeonChamberLoaderState::create( MemoryAllocator* pAllocator,
                                                                  ResourceSystem* pResourceSystem,
                                                                  WorldEventDungeonActions* pWorldEvents )
    {
        DungeonChamberLoaderState* pState =
            newObject< DungeonChamberLoaderState >( pAllocator, QUOR_NEW_NAME( DungeonChamberLoaderState ) );
        // Assigning a default-constructed state clears every count and load before the two
        // pointers are set.
        if( pState != nullptr )
        {
            *pState = DungeonChamberLoaderState{};
            pState->pResourceSystem = pResourceSystem;
            pState->pWorldEvents = pWorldEvents;
        }
        return pState;
    }

    void DungeonChamberLoaderState::destroy( MemoryAllocator* pAllocator, DungeonChamberLoaderState* pState )
    {
        if( pState != nullptr )
        {
            // Unloading waits for any pending requests before the state's memory is deleted.
            unloadDungeonChambers( pState );
            MemoryAllocator::deleteObject( pAllocator, pState );
        }
    }

    // Polls each pending request with a zero wait. The first request still running makes it return
    // ErrorId_TimeOut at once, so later entries wait for the next pass. Finished requests have
    // pRequest cleared, so later passes skip them. A failed request leaves pResource null, so
    // unloading releases nothing for it.
    ErrorId DungeonChamberLoaderState::finishLoads()
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            DungeonChamberLoad& load = loads[ index ];
            if( load.pRequest == nullptr )
            {
                continue;
            }
            const Result< void* > waited = ResourceSystem::waitForResource( pResourceSystem, load.pRequest, 0u );
            if( waited.error == ErrorId_TimeOut )
            {
                return ErrorId_TimeOut;
            }
            // Any other answer ends the request; only a loaded chamber is kept.
            load.pRequest = nullptr;
            if( waited.isOk() )
            {
                load.pResource = waited.value;
            }
        }
        return ErrorId_Ok;
    }

    // Serves as the DungeonChamberWait during unloading: it ignores its context and sleeps
    // DungeonChamberUnloadPollNs between polls.
    void sleepForDungeonChamberLoads( void* pContext )
    {
        (void)pContext;
        thread::sleepNs( DungeonChamberUnloadPollNs );
    }

    void startLoadDungeonChamber( DungeonChamberLoaderState* pState, const DungeonChamberDefinition* pDefinition )
    {
        // The capacity check comes before the null check, so even a null definition is traced when
        // loads are full.
        if( pState->count >= DungeonChamberLoadCapacity )
        {
            traceChamberCapacityExceeded();
            return;
        }
        if( pDefinition == nullptr )
        {
            return;
        }
        const Result< ResourceLoadRequest* > requested =
            ResourceSystem::requestLoad( pState->pResourceSystem, pDefinition->chamberReference );
        // A refused request is dropped silently and takes no slot.
        if( !requested.isOk() )
        {
            return;
        }
        pState->loads[ pState->count++ ] = DungeonChamberLoad{ requested.value, nullptr };
    }

    void addDungeonChamberLoad( DungeonChamberLoaderState* pState, const DungeonChamberSources& dungeon )
    {
        // Loads go in this order: entrances, then the basement's chambers, corridors and dead-end
        // pools when there is a basement, then the special dead-end pools.
        addChamberList( pState, dungeon.dungeonEntrances );
        if( dungeon.hasBasement )
        {
            addChamberList( pState, dungeon.basementChambers );
            addChamberList( pState, dungeon.basementCorridors );
            addPools( pState, dungeon.pBasementDeadEndPools, dungeon.basementDeadEndPoolCount );
        }
        addPools( pState, dungeon.pSpecialDeadEndPools, dungeon.specialDeadEndPoolCount );
    }

    void loadDungeonChambers( DungeonChamberLoaderState* pState, const IslandDungeonChamberSources& island )
    {
        if( island.pFallbackLandingPadDungeon != nullptr )
        {
            addDungeonChamberLoad( pState, *island.pFallbackLandingPadDungeon );
        }
        if( island.pFallbackPortalDungeon != nullptr )
        {
            addDungeonChamberLoad( pState, *island.pFallbackPortalDungeon );
        }
        addDungeonList( pState, island.dungeonsMandatory );
        addDungeonList( pState, island.dungeonsOptionalLargeWorld );
        addDungeonList( pState, island.latecomerDungeonsMandatory );

        // A starting world event may inject dungeons while the island loads.
        const WorldEventStatusInfo& event = island.activeEvent;
        // Only a valid event in its Initialize state, with an interface to ask, can inject
        // dungeons here.
        if( event.eventId == InvalidWorldEventId || event.state != WorldEventState_Initialize ||
            pState->pWorldEvents == nullptr )
        {
            return;
        }
        const WorldEventDungeonAction* pActions = nullptr;
        uint64_t actionCount = 0u;
        if( !pState->pWorldEvents->findEventActions( event.eventId, &pActions, &actionCount ) )
        {
            return;
        }
        for( uint64_t index = 0u; index < actionCount; ++index )
        {
            const WorldEventDungeonAction& action = pActions[ index ];
            // An action counts only when its affiliation includes Initialize, it is an
            // InjectDungeon and its dungeon was resolved.
            if( ( action.affiliationMask & WorldEventAffiliation_Initialize ) != 0u &&
                action.typeId == WorldEventInjectDungeonTypeId && action.pDungeonDefinition != nullptr )
            {
                addDungeonChamberLoad( pState, *action.pDungeonDefinition );
            }
        }
    }

    void unloadDungeonChambers( DungeonChamberLoaderState* pState, DungeonChamberWait wait, void* pWaitContext )
    {
        // A request still running would hand its resource to nobody: every load ends before anything is released.
        while( pState->finishLoads() == ErrorId_TimeOut )
        {
            // wait runs only after a pass that timed out; what earlier passes finished stays
            // finished.
            wait( pWaitContext );
        }
        for( uint64_t index = 0u; index < pState->count; ++index )
        {
            DungeonChamberLoad& load = pState->loads[ index ];
            // Loads whose request failed hold no resource and are only cleared.
            if( load.pResource != nullptr )
            {
                const ErrorId released = ResourceSystem::releaseResource( pState->pResourceSystem, load.pResource );
                if( released != ErrorId_Ok )
                {
                    traceError( "[unloadDungeonChambers] Could not unload dungeon %s! error='%s'\n", "",
                                getErrorText( released ) );
                }
            }
            // Every entry is reset and count is set to zero, so the state can take new loads
            // afterwards.
            load = DungeonChamberLoad{};
        }
        pState->count = 0u;
    }
}  // namespace quor
