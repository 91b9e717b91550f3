#include "vx_island_generation/sources/global/dungeon_chamber_loader.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/trace.h"
#include "resource/sources/global/resource_system.h"

namespace quor
{
    namespace
    {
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
    }  // namespace

    DungeonChamberLoaderState* DungeonChamberLoaderState::create( MemoryAllocator* pAllocator,
                                                                  ResourceSystem* pResourceSystem,
                                                                  WorldEventDungeonActions* pWorldEvents )
    {
        DungeonChamberLoaderState* pState =
            newObject< DungeonChamberLoaderState >( pAllocator, QUOR_NEW_NAME( DungeonChamberLoaderState ) );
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
            unloadDungeonChambers( pState );
            MemoryAllocator::deleteObject( pAllocator, pState );
        }
    }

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

    void sleepForDungeonChamberLoads( void* pContext )
    {
        (void)pContext;
        thread::sleepNs( DungeonChamberUnloadPollNs );
    }

    void startLoadDungeonChamber( DungeonChamberLoaderState* pState, const DungeonChamberDefinition* pDefinition )
    {
        if( pState->count >= DungeonChamberLoadCapacity )
        {
            traceInfo( "[startLoadDungeonChamber] Capacity for dungeon chamber load infos exceeded.\n" );
            return;
        }
        if( pDefinition == nullptr )
        {
            return;
        }
        const Result< ResourceLoadRequest* > requested =
            ResourceSystem::requestLoad( pState->pResourceSystem, pDefinition->chamberReference );
        if( !requested.isOk() )
        {
            return;
        }
        pState->loads[ pState->count++ ] = DungeonChamberLoad{ requested.value, nullptr };
    }

    void addDungeonChamberLoad( DungeonChamberLoaderState* pState, const DungeonChamberSources& dungeon )
    {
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
            wait( pWaitContext );
        }
        for( uint64_t index = 0u; index < pState->count; ++index )
        {
            DungeonChamberLoad& load = pState->loads[ index ];
            if( load.pResource != nullptr )
            {
                const ErrorId released = ResourceSystem::releaseResource( pState->pResourceSystem, load.pResource );
                if( released != ErrorId_Ok )
                {
                    traceError( "[unloadDungeonChambers] Could not unload dungeon %s! error='%s'\n", "",
                                getErrorText( released ) );
                }
            }
            load = DungeonChamberLoad{};
        }
        pState->count = 0u;
    }
}  // namespace quor
