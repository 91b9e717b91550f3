/*
 * Keeps a LocationData cache of the current cluster, island, theme CRC and template, looked up
 * from the planet layout and looked up again whenever the planet's layoutVersion differs from the
 * one last seen. Writes and reads the client island states document: planet id, gameplay mode, and
 * per cluster the island states plus, on custom-island planets, each island's custom record.
 * Reading the document replaces the planet's states and layout and bumps layoutVersion, so every
 * cached location refreshes on its next getter call. UniverseWorldState builds that document from
 * received pieces and parses it only once an xxHash32 of the bytes gathered so far equals the
 * sender's checksum.
 */
#include "vx_world/sources/global/location_data.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/xx_hash.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Copies only the client-visible fields of an island state. The memset first means every
        // byte not assigned below, padding included, is zero in the written record.
        ClientIslandState makeClientIslandState( const IslandState& state )
        {
            ClientIslandState client;
            memset( &client, 0, sizeof( client ) );
            client.islandId = state.islandId;
            client.isUnlocked = state.isUnlocked;
            client.hasBeenVisited = state.hasBeenVisited;
            client.forceRegenerate = state.forceRegenerate;
            client.islandLevel = state.islandLevel;
            client.activeEvent = copyWorldEventStatusInfo( state.activeEvent );
            client.isBossKeyQuestCompleted = state.isBossKeyQuestCompleted;
            return client;
        }

        // Builds an island's custom record from its layout node. The size override is narrowed to
        // uint8_t, so values above 255 wrap. The name copy is bounded by the destination buffer.
        CustomClientIslandState makeCustomClientIslandState( const IslandClusterNode& node )
        {
            CustomClientIslandState custom;
            memset( &custom, 0, sizeof( custom ) );
            custom.islandThemeCRC = node.islandThemeCRC;
            custom.islandSize = uint8_t( node.islandSizeOverride );
            copyBoundedName( custom.islandName.name, sizeof( custom.islandName.name ), node.islandName );
            return custom;
        }

        // Appends one island to the cluster's states from the "I" record. On custom-island planets
        // it also appends a node to the custom cluster from the "CUI" record, so both counts rise
        // together. The caller must keep islandStatesSize below MaxIslandsPerCluster; this
        // function does not check it.
        void readIslandElement( Planet* pPlanet, IslandClusterState* pClusterState, CustomIslandCluster* pCustomCluster,
                                SaveDataLoadState* pState )
        {
            ClientIslandState client;
            memset( &client, 0, sizeof( client ) );
            // The struct is zeroed and given the empty event before the read, so it holds defined
            // values whatever the record supplies.
            client.activeEvent = getEmptyWorldEventStatusInfo();
            SaveData::readReflectedStruct( nullptr, &client, pState, "I", "ClientIslandState" );

            IslandState& island = pClusterState->islandStates[ pClusterState->islandStatesSize++ ];
            // initializeIslandState sets the new state's defaults for the id; the saved fields
            // then overwrite them.
            initializeIslandState( &island, client.islandId );
            island.isUnlocked = client.isUnlocked;
            island.hasBeenVisited = client.hasBeenVisited;
            island.forceRegenerate = client.forceRegenerate;
            island.islandLevel = client.islandLevel;
            island.activeEvent = copyWorldEventStatusInfo( client.activeEvent );
            island.isBossKeyQuestCompleted = client.isBossKeyQuestCompleted;

            if( !pPlanet->usesCustomIslands() )
            {
                return;
            }
            CustomIslandClusterNode& node = pCustomCluster->islands[ pCustomCluster->islandCount++ ];
            memset( &node, 0, sizeof( node ) );
            // The read targets only the CustomClientIslandState base of the node; islandId and
            // islandTemplateId are filled in afterwards from the client state.
            SaveData::readReflectedStruct( nullptr, static_cast< CustomClientIslandState* >( &node ), pState, "CUI",
                                           "CustomClientIslandState" );
            // Terminates the name in case the saved name fills the whole buffer.
            node.islandName.name[ sizeof( node.islandName.name ) - 1u ] = '\0';
            node.islandId = client.islandId;
            // Custom nodes get IslandTemplateId_Count, the same none-value LocationData::create
            // starts with.
            node.islandTemplateId = IslandTemplateId_Count;
        }
    }  // namespace

    // Returns an unresolved location: invalid ids, no layout pointers, no theme. Returns nullptr
    // when allocation fails. Because the ids start as InvalidWorldNodeId, a setLocation call with
    // those same ids does not resolve anything.
    LocationData* LocationData::create( MemoryAllocator* pAllocator, PlanetRecord* pPlanetRecord )
    {
        LocationData* pLocation = newObject< LocationData >( pAllocator, QUOR_NEW_NAME( LocationData ) );
        if( pLocation == nullptr )
        {
            return nullptr;
        }
        pLocation->pPlanetRecord = pPlanetRecord;
        pLocation->clusterId = InvalidWorldNodeId;
        pLocation->islandId = InvalidWorldNodeId;
        pLocation->pPlanetInfo = nullptr;
        pLocation->pCluster = nullptr;
        pLocation->pIsland = nullptr;
        pLocation->themeCrc = 0u;
        pLocation->templateId = IslandTemplateId_Count;
        // An island whose planet the server does not hold has a location without layout.
        pLocation->seenLayoutVersion = pPlanetRecord != nullptr ? pPlanetRecord->getPlanet()->layoutVersion : 0u;
        return pLocation;
    }

    void LocationData::destroy( MemoryAllocator* pAllocator, LocationData* pLocation )
    {
        MemoryAllocator::deleteObject( pAllocator, pLocation );
    }

    // An unchanged pair returns early and keeps the cached pointers; the getters still refresh
    // them if the layout version has moved.
    void LocationData::setLocation( uint8_t newClusterId, uint8_t newIslandId )
    {
        if( newClusterId == clusterId && newIslandId == islandId )
        {
            return;
        }
        clusterId = newClusterId;
        islandId = newIslandId;
        refresh();
        traceInfo( "[LocationData] Current location is now cluster 0x%02x island 0x%02x\n", clusterId, islandId );
    }

    void LocationData::refresh()
    {
        // Without a planet record everything is cleared and the template falls back to
        // IslandTemplateId_Test, not the IslandTemplateId_Count that create uses.
        if( pPlanetRecord == nullptr )
        {
            pPlanetInfo = nullptr;
            pCluster = nullptr;
            pIsland = nullptr;
            themeCrc = 0u;
            templateId = IslandTemplateId_Test;
            return;
        }
        const Planet* pPlanet = pPlanetRecord->getPlanet();
        pPlanetInfo = pPlanet->getLayout();
        // Looks up the cluster first, then the island within it. An island that is not found gives
        // theme 0 and IslandTemplateId_Test.
        pCluster = IslandPlanetInfo::findCluster( clusterId, pPlanetInfo );
        pIsland = IslandPlanetInfo::findIslandInCluster( islandId, pCluster );
        themeCrc = pIsland != nullptr ? pIsland->islandThemeCRC : 0u;
        templateId = pIsland != nullptr ? pIsland->islandTemplateId : IslandTemplateId_Test;
        seenLayoutVersion = pPlanet->layoutVersion;
    }

    // Each getter goes through this, so a layout replaced by readClientIslandStates, which
    // increments layoutVersion, is looked up again before cached values are returned.
    void LocationData::refreshIfStale()
    {
        if( pPlanetRecord != nullptr && pPlanetRecord->getPlanet()->layoutVersion != seenLayoutVersion )
        {
            refresh();
        }
    }

    const IslandPlanetInfo* LocationData::getPlanetInfo()
    {
        refreshIfStale();
        return pPlanetInfo;
    }

    const IslandCluster* LocationData::getCluster()
    {
        refreshIfStale();
        return pCluster;
    }

    const IslandClusterNode* LocationData::getIsland()
    {
        refreshIfStale();
        return pIsland;
    }

    uint32_t LocationData::getIslandThemeCrc()
    {
        refreshIfStale();
        return themeCrc;
    }

    IslandTemplateId LocationData::getIslandTemplateId()
    {
        refreshIfStale();
        return templateId;
    }

    // Writes "PI", "GM" and a "CSA" array of clusters, each with "CI" and an "ISA" array of
    // islands. Loops are capped at MaxIslandClustersPerPlanet and MaxIslandsPerCluster. Returns
    // false when no save state opens, the result is empty, or it exceeds capacity. *pSize still
    // receives the size in that last case.
    bool writeClientIslandStates( Planet* pPlanet, uint64_t* pSize, void* pBuffer, uint64_t capacity,
                                  SaveDataHandler* pHandler )
    {
        *pSize = 0u;
        SaveDataSaveState* pState = pHandler->openCustomSaveState();
        if( pState == nullptr )
        {
            return false;
        }
        pState->writeUInt8( "PI", pPlanet->planetId );
        pState->writeUInt8( "GM", uint8_t( pPlanet->gameplayMode ) );
        const bool custom = pPlanet->usesCustomIslands();
        const PlanetHeaderData& header = pPlanet->header;
        pState->beginArray( "CSA" );
        for( uint32_t c = 0u; c < header.islandClusterStatesSize && c < MaxIslandClustersPerPlanet; ++c )
        {
            const IslandClusterState& cluster = header.islandClusterStates[ c ];
            // States and custom layout pair by position: both keep the same order.
            const IslandCluster* pLayoutCluster =
                custom ? IslandPlanetInfo::getCluster( pPlanet->pCustomLayout, c ) : nullptr;
            pState->beginObject( "" );
            pState->writeUInt8( "CI", cluster.clusterId );
            pState->beginArray( "ISA" );
            for( uint32_t i = 0u; i < cluster.islandStatesSize && i < MaxIslandsPerCluster; ++i )
            {
                pState->beginObject( "" );
                const ClientIslandState client = makeClientIslandState( cluster.islandStates[ i ] );
                SaveData::writeReflectedStruct( pState, "I", &client, "ClientIslandState" );
                // When the layout cluster has fewer islands than the states, the extra islands are
                // written without a "CUI" record.
                if( pLayoutCluster != nullptr && i < pLayoutCluster->islands.count )
                {
                    const CustomClientIslandState customState =
                        makeCustomClientIslandState( pLayoutCluster->islands.pData[ i ] );
                    SaveData::writeReflectedStruct( pState, "CUI", &customState, "CustomClientIslandState" );
                }
                pState->endObject();
            }
            pState->endArray();
            pState->endObject();
        }
        pState->endArray();
        const uint64_t size = pHandler->finishCustomSaveState( pState, pBuffer, capacity, true );
        *pSize = size;
        return size != 0u && size <= capacity;
    }

    // Reads the document written by writeClientIslandStates into the planet and returns false only
    // when no load state opens or the mode is refused.
    bool readClientIslandStates( Planet* pPlanet, const void* pBytes, uint64_t size, SaveDataHandler* pHandler )
    {
        SaveDataLoadState* pState = pHandler->openCustomLoadState( pBytes, size );
        if( pState == nullptr )
        {
            return false;
        }
        uint8_t mode = 0u;
        pState->readUInt8( &mode, "GM" );
        // Values above GameplayMode_Workshop are refused before any planet state is reset, so a
        // refused document leaves the planet as it was.
        if( mode > GameplayMode_Workshop )
        {
            traceError( "[vx_world] Client island states name the gameplay mode %u, which does not exist.\n", mode );
            pHandler->closeCustomLoadState( pState );
            return false;
        }
        pPlanet->resetStates();
        // The custom record is large: it lives in the layout allocator's memory, not on the stack.
        CustomIslandPlanetInfo* pCustom = nullptr;
        // Without an allocator, or when allocation fails, pCustom stays null. Each cluster is then
        // read into scratchCluster, which is overwritten for every cluster, and no custom layout
        // is built.
        if( pPlanet->pAllocator != nullptr )
        {
            pCustom = static_cast< CustomIslandPlanetInfo* >( pPlanet->pAllocator->allocate(
                sizeof( CustomIslandPlanetInfo ), alignof( CustomIslandPlanetInfo ), 0u, "CustomIslandPlanetInfo" ) );
        }
        if( pCustom != nullptr )
        {
            memset( pCustom, 0, sizeof( *pCustom ) );
            pCustom->defaultSelectionClusterId = InvalidWorldNodeId;
            pCustom->defaultSelectionIslandId = InvalidWorldNodeId;
        }
        // Initialised with the current id, so the read keeps that id as its starting value.
        uint8_t planetId = pPlanet->planetId;
        pState->readUInt8( &planetId, "PI" );
        pPlanet->planetId = planetId;
        if( pPlanet->usesCustomIslands() && pPlanet->pCustomLayout != nullptr )
        {
            // The old custom layout is released before the clusters are read. On a custom-island
            // planet whose custom record could not be allocated, pCustomLayout stays null
            // afterwards.
            IslandPlanetInfo::release( pPlanet->pAllocator, pPlanet->pCustomLayout );
            pPlanet->pCustomLayout = nullptr;
        }
        pPlanet->gameplayMode = GameplayMode( mode );
        CustomIslandCluster scratchCluster;
        PlanetHeaderData& header = pPlanet->header;
        if( pState->enterArray( "CSA" ) )
        {
            do
            {
                if( header.islandClusterStatesSize >= MaxIslandClustersPerPlanet )
                {
                    // Inside do-while, continue jumps to the nextElement() condition, so surplus
                    // clusters are still stepped over, just not stored.
                    continue;  // further clusters are skipped
                }
                IslandClusterState& cluster = header.islandClusterStates[ header.islandClusterStatesSize++ ];
                CustomIslandCluster* pCustomCluster = &scratchCluster;
                if( pCustom != nullptr )
                {
                    // islandClusterCount rises in step with islandClusterStatesSize, so it stays
                    // within the same MaxIslandClustersPerPlanet bound.
                    pCustomCluster = &pCustom->islandClusters[ pCustom->islandClusterCount++ ];
                }
                memset( pCustomCluster, 0, sizeof( *pCustomCluster ) );
                uint8_t clusterId = 0u;
                pState->readUInt8( &clusterId, "CI" );
                cluster.clusterId = clusterId;
                pCustomCluster->clusterId = clusterId;
                if( pState->enterArray( "ISA" ) )
                {
                    do
                    {
                        // Islands beyond MaxIslandsPerCluster are skipped the same way: the loop
                        // still advances through them.
                        if( cluster.islandStatesSize < MaxIslandsPerCluster )
                        {
                            readIslandElement( pPlanet, &cluster, pCustomCluster, pState );
                        }
                    } while( pState->nextElement() );
                    pState->leaveArray();
                }
            } while( pState->nextElement() );
            pState->leaveArray();
        }
        // Custom planets build their layout from the gathered record with the read planet id and
        // mode. Standard planets pick theirs from standardLayouts by planet id.
        if( pPlanet->usesCustomIslands() )
        {
            if( pCustom != nullptr )
            {
                pPlanet->pCustomLayout = IslandPlanetInfo::createFromCustom( pPlanet->pAllocator, *pCustom, planetId,
                                                                             pPlanet->gameplayMode );
            }
        }
        else
        {
            pPlanet->pStandardLayout = IslandPlanetInfo::findByPlanetId( pPlanet->standardLayouts, planetId );
        }
        // Every LocationData compares against this counter and refreshes lazily on its next getter
        // call.
        ++pPlanet->layoutVersion;
        // The temporary record is freed only after createFromCustom has used it.
        MemoryAllocator::freeIfSet( pPlanet->pAllocator, pCustom );
        pHandler->closeCustomLoadState( pState );
        return true;
    }

    UniverseWorldState::UniverseWorldState()
    {
        construct();
    }

    UniverseWorldState::~UniverseWorldState()
    {
        planet.destroy();
    }

    // checksum stays 0 until a received document has been read successfully.
    void UniverseWorldState::construct()
    {
        planet.construct();
        memset( receiveBuffer, 0, sizeof( receiveBuffer ) );
        checksum = 0u;
    }

    void UniverseWorldState::init( MemoryAllocator* pLayoutAllocator,
                                   const ds::DynamicArray< IslandPlanetInfo* >& layouts )
    {
        // Passes the planet's own gameplayMode, so init keeps the mode the planet already has.
        planet.init( pLayoutAllocator, layouts, planet.gameplayMode );
    }

    // Each piece is copied at its offset, then the hash of bytes 0 to end of this piece is
    // compared with documentChecksum. Pieces therefore complete the document when the last one
    // arrives. Example: two 100-byte pieces at offsets 0 and 100; after the second, the hash
    // covers 200 bytes and, on a match, those bytes are parsed.
    void UniverseWorldState::receivePiece( uint32_t documentChecksum, uint32_t offset, uint32_t size,
                                           const void* pBytes, SaveDataHandler* pHandler )
    {
        // An offset past the buffer drops the piece. An offset equal to the buffer size copies
        // nothing and hashes the whole buffer.
        if( offset > sizeof( receiveBuffer ) )
        {
            return;
        }
        const uint64_t room = sizeof( receiveBuffer ) - offset;
        // A piece longer than the room left is cut at the buffer's end.
        const uint64_t copied = size < room ? size : room;
        if( copied != 0u )
        {
            memcpy( receiveBuffer + offset, pBytes, copied );
        }
        const uint64_t end = offset + copied;
        if( computeXxHash32( receiveBuffer, end ) != documentChecksum )
        {
            return;
        }
        if( readClientIslandStates( &planet, receiveBuffer, end, pHandler ) )
        {
            checksum = documentChecksum;
        }
    }
}  // namespace quor
