#include "vx_server/sources/global/server_first_island.h"

#include "vx_server/sources/global/island_fsm.h"
#include "vx_server/sources/global/server.h"
#include "vx_server/sources/global/server_fsm.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_layout.h"

namespace quor
{
    namespace
    {
        enum class StoredHeader
        {
            Busy,     // the universe container is in use: ask again on the next pass
            Failed,   // it cannot be read at all
            Missing,  // no usable header: the island is still to be generated
            Stored,
        };

        // The header the island loader would find in the universe container, judged the way the loader judges it.
        StoredHeader readStoredHeader( Server* pServer, IslandReference island, uint64_t* pSeed )
        {
            const ServerSettings& settings = pServer->settings;
            SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( settings.universeContainerId, false );
            const ErrorId error = lock.getError();
            if( error == ErrorId_InUse || error == ErrorId_TimeOut )
            {
                return StoredHeader::Busy;
            }
            if( !lock.isLocked() )
            {
                traceError( "[server] Could not lock the universe container to look for the homeland island (%s).\n",
                            getErrorText( error ) );
                return StoredHeader::Failed;
            }
            if( !hasIslandHeaderBlob( &lock, island ) )
            {
                return StoredHeader::Missing;
            }
            IslandHeader* pHeader =
                newObject< IslandHeader >( settings.pAllocator, QUOR_NEW_NAME( IslandHeader ) );
            if( pHeader == nullptr )
            {
                return StoredHeader::Failed;
            }
            PlanetRecord* pRecord = pServer->findPlanetRecord( island );
            const IslandClusterNode* pNode =
                pRecord != nullptr
                    ? IslandPlanetInfo::findIsland( island.clusterId, island.islandId, pRecord->getPlanet()->getLayout() )
                    : nullptr;
            const bool usable = pHeader->load( &lock, island ) && !mustGenerateFromHeader( *pHeader, island, pNode );
            *pSeed = pHeader->seed;
            MemoryAllocator::deleteObject( settings.pAllocator, pHeader );
            if( !usable )
            {
                return StoredHeader::Missing;
            }
            const IslandState* pState =
                pRecord != nullptr ? pRecord->findIslandState( island.clusterId, island.islandId ) : nullptr;
            return pState != nullptr && pState->forceRegenerate ? StoredHeader::Missing : StoredHeader::Stored;
        }

        // Past Load Island Header: what the island plays on has been read back from the containers.
        bool isPastHeaderLoad( int32_t state )
        {
            return state == int32_t( IslandFsmState_LoadIslandTheme ) ||
                   state == int32_t( IslandFsmState_InitDungeonEditor ) || state == int32_t( IslandFsmState_Playing );
        }
    }  // namespace

    void Server::updateFirstIslandStartup()
    {
        FirstIslandStartup& startup = firstIslandStartup;
        if( startup.state == FirstIslandStartupState_Done )
        {
            return;
        }
        const IslandReference island = startup.island;
        if( stopping != 0u )
        {
            if( startup.state == FirstIslandStartupState_Generating )
            {
                traceInfo( "[server] The server stops while homeland island 0x%02x in cluster 0x%02x is being made; "
                           "what is not stored yet is made again at the next start.\n",
                           island.islandId, island.clusterId );
            }
            if( startup.outcome == FirstIslandOutcome_Pending )
            {
                startup.outcome = FirstIslandOutcome_Stopped;
            }
            startup.state = FirstIslandStartupState_Done;
            return;
        }

        if( startup.state == FirstIslandStartupState_Check )
        {
            if( !settings.makeHomelandAtStartUp )
            {
                startup.outcome = FirstIslandOutcome_Stored;
                startup.state = FirstIslandStartupState_Done;
                return;
            }
            startup.island = IslandReference{ universe.universeId, universe.data.homeland.planetId,
                                              universe.data.homeland.clusterId, universe.data.homeland.islandId };
            if( isIslandReferenceIncomplete( startup.island ) || settings.pSaveDataHandler == nullptr ||
                instances.pIslandFactory == nullptr )
            {
                traceInfo( "[server] The universe has no homeland island to make at start-up.\n" );
                startup.outcome = FirstIslandOutcome_Stored;
                startup.state = FirstIslandStartupState_Done;
                return;
            }
            if( universe.data.gameplayMode == GameplayMode_Workshop )
            {
                // Islands are never generated in Workshop mode: starting one would only end in its error state.
                startup.outcome = FirstIslandOutcome_Stored;
                startup.state = FirstIslandStartupState_Done;
                return;
            }
            uint64_t seed = 0u;
            const IslandReference homeland = startup.island;
            switch( readStoredHeader( this, homeland, &seed ) )
            {
            case StoredHeader::Busy:
                return;
            case StoredHeader::Failed:
                startup.outcome = FirstIslandOutcome_NotStored;
                startup.state = FirstIslandStartupState_Done;
                return;
            case StoredHeader::Stored:
                traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x is stored (seed %llu); it "
                           "is loaded when a player arrives.\n",
                           homeland.islandId, homeland.clusterId, homeland.planetId,
                           static_cast< unsigned long long >( seed ) );
                startup.outcome = FirstIslandOutcome_Stored;
                startup.state = FirstIslandStartupState_Done;
                return;
            case StoredHeader::Missing:
                break;
            }
            if( instances.findInstanceByIsland( homeland ) != nullptr )
            {
                // A player got there first: the island is made for the player.
                startup.outcome = FirstIslandOutcome_Stored;
                startup.state = FirstIslandStartupState_Done;
                return;
            }
            bool inUseBefore[ ServerInstanceCount ];
            for( uint32_t index = 0u; index < ServerInstanceCount; ++index )
            {
                inUseBefore[ index ] = instances[ index ].inUse != 0u;
            }
            traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x has not been made yet: "
                       "generating it now.\n",
                       homeland.islandId, homeland.clusterId, homeland.planetId );
            startInstance( homeland );
            // The instance that was started is the one to keep, also when the homeland fell back to another island.
            for( uint32_t index = 0u; index < ServerInstanceCount; ++index )
            {
                if( !inUseBefore[ index ] && instances[ index ].inUse != 0u )
                {
                    startup.instanceIndex = uint8_t( index );
                    startup.island = instances[ index ].island;
                }
            }
            if( startup.instanceIndex == 0xffu )
            {
                traceError( "[server] Homeland island 0x%02x in cluster 0x%02x could not be started; it is made when a "
                            "player arrives.\n",
                            homeland.islandId, homeland.clusterId );
                startup.outcome = FirstIslandOutcome_NotStored;
                startup.state = FirstIslandStartupState_Done;
                return;
            }
            startup.state = FirstIslandStartupState_Generating;
            return;
        }

        const InstanceSlot& instance = instances[ startup.instanceIndex ];
        const bool present = instance.inUse != 0u && instance.pIsland != nullptr && instance.island == island;
        if( startup.state == FirstIslandStartupState_Unloading )
        {
            if( !present )
            {
                traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x is stored and unloaded until a player "
                           "arrives.\n",
                           island.islandId, island.clusterId );
                startup.state = FirstIslandStartupState_Done;
            }
            return;
        }

        // Generating.
        if( !present || instance.pIsland->hasErrorFlag() ||
            instance.pIsland->getState() == IslandStateStopped )
        {
            traceError( "[server] Homeland island 0x%02x in cluster 0x%02x could not be made; it is tried again when a "
                        "player arrives.\n",
                        island.islandId, island.clusterId );
            startup.outcome = FirstIslandOutcome_NotStored;
            startup.state = FirstIslandStartupState_Done;
            return;
        }
        if( !isPastHeaderLoad( instance.pIsland->getState() ) )
        {
            return;
        }
        uint64_t seed = 0u;
        switch( readStoredHeader( this, island, &seed ) )
        {
        case StoredHeader::Busy:
            return;
        case StoredHeader::Stored:
            traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x is generated and stored "
                       "(seed %llu).\n",
                       island.islandId, island.clusterId, island.planetId, static_cast< unsigned long long >( seed ) );
            break;
        case StoredHeader::Missing:
        case StoredHeader::Failed:
            // The island loaded a header of its own container; there was nothing to generate.
            traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x was stored already.\n",
                       island.islandId, island.clusterId, island.planetId );
            break;
        }
        startup.outcome = FirstIslandOutcome_Stored;
        startup.state = FirstIslandStartupState_Unloading;
    }

    ClientSlot* Server::getInstanceClients( uint32_t instanceIndex )
    {
        const FirstIslandStartup& startup = firstIslandStartup;
        if( stopping == 0u && startup.state == FirstIslandStartupState_Generating &&
            startup.instanceIndex == instanceIndex && clients.countClientsOnIsland( startup.island ) == 0u )
        {
            return nullptr;
        }
        return clients.slots;
    }
}  // namespace quor
