/*
 * Joins a planet's island layout with its island states, builds a fresh planet or loads one from
 * two save blobs, and writes both back only when a CRC of the state differs from the last saved or
 * loaded one. create and load first set the universe and planet ids. They then take a standard
 * layout by planet id in Adventure, or build a custom layout in Creative and Workshop. Last, they
 * bring the state tables in line with that layout. computeStateHash caches its CRC until
 * stateChanged is set again, and save and needsSave compare it with savedStateHash. PlanetRecord
 * owns one Planet: construct runs in its constructor, destroy in its destructor, and every other
 * call is passed through.
 */
#include "vx_world/sources/global/planet.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // The header and custom layout blobs share the index from getPlanetBlobIndex and differ
        // only in tag; universe 1, planet 2 gives index 0x0102ffff under either tag.
        SaveBlobId getPlanetHeaderBlobId( uint8_t universeId, uint8_t planetId )
        {
            return makeSaveBlobId( PlanetHeaderBlobTag, getPlanetBlobIndex( universeId, planetId ) );
        }

        SaveBlobId getCustomLayoutBlobId( uint8_t universeId, uint8_t planetId )
        {
            return makeSaveBlobId( CustomIslandPlanetInfoBlobTag, getPlanetBlobIndex( universeId, planetId ) );
        }

        // A partial read counts as found; whether its contents are usable is judged afterwards by
        // the validators.
        bool wasFound( SaveDataReadResult result )
        {
            return result == SaveDataReadResult_Partial || result == SaveDataReadResult_Complete;
        }

        // The state with every padding byte zero, so that the change hash depends on the fields alone.
        IslandState makeHashableState( const IslandState& state )
        {
            IslandState copy;
            memset( &copy, 0, sizeof( copy ) );
            copy.islandId = state.islandId;
            copy.isUnlocked = state.isUnlocked;
            copy.hasBeenVisited = state.hasBeenVisited;
            copy.forceRegenerate = state.forceRegenerate;
            copy.islandLevel = state.islandLevel;
            copy.clusterProgress = state.clusterProgress;
            copy.metaDataMask = state.metaDataMask;
            copy.stoppedEvent = copyWorldEventStatusInfo( state.stoppedEvent );
            copy.activeEvent = copyWorldEventStatusInfo( state.activeEvent );
            copy.isBossKeyQuestCompleted = state.isBossKeyQuestCompleted;
            return copy;
        }
    }  // namespace

    // Zeroing first leaves all flags false, level, progress and mask 0; the two events are then
    // set explicitly to getEmptyWorldEventStatusInfo instead of being left as zero bytes.
    void initializeIslandState( IslandState* pState, uint8_t islandId )
    {
        memset( pState, 0, sizeof( *pState ) );
        pState->islandId = islandId;
        pState->stoppedEvent = getEmptyWorldEventStatusInfo();
        pState->activeEvent = getEmptyWorldEventStatusInfo();
    }

    // Must run before init: it leaves both ids invalid, so isSetUp is false and destroy does
    // nothing until the planet is used. resetStates sets stateChanged, so the first hash is
    // computed and not read from the cache.
    void Planet::construct()
    {
        gameplayMode = GameplayMode_Adventure;
        pAllocator = nullptr;
        pCustomLayout = nullptr;
        standardLayouts = { nullptr, 0u };
        pStandardLayout = nullptr;
        layoutVersion = 0u;
        stateHash = 0u;
        universeId = InvalidWorldNodeId;
        planetId = InvalidWorldNodeId;
        resetStates();
    }

    // Only stores its arguments; create and load later search the layouts array by planet id, and
    // a custom layout starts from its planet 0 entry.
    void Planet::init( MemoryAllocator* pLayoutAllocator, const ds::DynamicArray< IslandPlanetInfo* >& layouts,
                       GameplayMode mode )
    {
        pAllocator = pLayoutAllocator;
        standardLayouts = layouts;
        gameplayMode = mode;
    }

    bool Planet::usesCustomIslands() const
    {
        // Any other mode, Adventure included, uses a standard layout.
        return gameplayMode == GameplayMode_Creative || gameplayMode == GameplayMode_Workshop;
    }

    bool Planet::isSetUp() const
    {
        return universeId != InvalidWorldNodeId && planetId != InvalidWorldNodeId;
    }

    const IslandPlanetInfo* Planet::getLayout() const
    {
        // Null before create or load, after releaseLayout, or when building the custom layout
        // failed.
        return usesCustomIslands() ? pCustomLayout : pStandardLayout;
    }

    void Planet::resetStates()
    {
        // This also zeroes both size fields and every cluster id; each island slot then gets
        // InvalidWorldNodeId. savedStateHash 0 means the next save writes unless the state hash
        // happens to be 0.
        memset( &header, 0, sizeof( header ) );
        for( IslandClusterState& cluster : header.islandClusterStates )
        {
            for( IslandState& state : cluster.islandStates )
            {
                initializeIslandState( &state, InvalidWorldNodeId );
            }
        }
        stateChanged = true;
        savedStateHash = 0u;
    }

    // The ids are set before any lookup, so even after a false result the planet counts as set up
    // and destroy will release it.
    bool Planet::create( uint8_t newUniverseId, uint8_t newPlanetId )
    {
        universeId = newUniverseId;
        planetId = newPlanetId;
        resetStates();
        if( !usesCustomIslands() )
        {
            pStandardLayout = IslandPlanetInfo::findByPlanetId( standardLayouts, newPlanetId );
            if( pStandardLayout == nullptr )
            {
                traceError( "[vx_world] Planet::create: no standard layout for planet %u.\n", newPlanetId );
                return false;
            }
            // Bumped so holders of a cached layout pointer refresh; as a uint8_t it wraps to 0
            // after 255.
            ++layoutVersion;
        }
        else
        {
            // A custom layout always starts from planet 0's layout, whatever newPlanetId is.
            const IslandPlanetInfo* pTemplate = IslandPlanetInfo::findByPlanetId( standardLayouts, 0u );
            if( pTemplate == nullptr )
            {
                traceError( "[vx_world] Planet::create: no standard layout of planet 0 to start a custom layout.\n" );
                return false;
            }
            // The template keeps planet 0's clusters and island ids, nothing else of them.
            CustomIslandPlanetInfo custom;
            exportCustomLayout( &custom, pTemplate );
            custom.defaultSelectionClusterId = InvalidWorldNodeId;
            custom.defaultSelectionIslandId = InvalidWorldNodeId;
            // Every field of each island except its id is zeroed, so each island starts blank.
            for( uint32_t c = 0u; c < custom.islandClusterCount; ++c )
            {
                CustomIslandCluster& cluster = custom.islandClusters[ c ];
                for( uint32_t i = 0u; i < cluster.islandCount; ++i )
                {
                    const uint8_t islandId = cluster.islands[ i ].islandId;
                    memset( &cluster.islands[ i ], 0, sizeof( cluster.islands[ i ] ) );
                    cluster.islands[ i ].islandId = islandId;
                }
            }
            // On failure there is no custom layout, and the planet stays set up with cleared
            // states.
            if( !rebuildCustomLayout( custom ) )
            {
                return false;
            }
        }
        // Runs only once a layout exists, so the state tables follow the clusters and islands that
        // getLayout returns.
        if( !syncStatesWithLayout() )
        {
            return false;
        }
        const IslandPlanetInfo* pLayout = getLayout();
        // The default island is unlocked only when the layout names both a cluster and an island.
        if( pLayout->defaultSelectionClusterId != InvalidWorldNodeId &&
            pLayout->defaultSelectionIslandId != InvalidWorldNodeId )
        {
            unlockIsland( pLayout->defaultSelectionClusterId, pLayout->defaultSelectionIslandId );
        }
        return true;
    }

    // Checks run in order: the cluster count, then for each cluster its id (not invalid, not equal
    // to an earlier cluster's), its island count, and each island id (not invalid, not equal to an
    // earlier island's in the cluster). The first failure traces and refuses; with at most 8
    // clusters and 32 islands the quadratic scans stay small.
    bool Planet::isHeaderDataValid( const PlanetHeaderData* pHeader )
    {
        if( pHeader->islandClusterStatesSize > MaxIslandClustersPerPlanet )
        {
            traceError( "[vx_world] Planet: %u cluster states stored, at most %u fit; the planet is refused.\n",
                        pHeader->islandClusterStatesSize, MaxIslandClustersPerPlanet );
            return false;
        }
        for( uint32_t c = 0u; c < pHeader->islandClusterStatesSize; ++c )
        {
            const IslandClusterState& cluster = pHeader->islandClusterStates[ c ];
            if( cluster.clusterId == InvalidWorldNodeId )
            {
                traceError( "[vx_world] Planet: cluster state %u has no cluster id; the planet is refused.\n", c );
                return false;
            }
            for( uint32_t other = 0u; other < c; ++other )
            {
                if( pHeader->islandClusterStates[ other ].clusterId == cluster.clusterId )
                {
                    traceError( "[vx_world] Planet: cluster 0x%02x is stored twice; the planet is refused.\n",
                                cluster.clusterId );
                    return false;
                }
            }
            if( cluster.islandStatesSize > MaxIslandsPerCluster )
            {
                traceError( "[vx_world] Planet: cluster 0x%02x stores %u island states, at most %u fit; the planet "
                            "is refused.\n",
                            cluster.clusterId, cluster.islandStatesSize, MaxIslandsPerCluster );
                return false;
            }
            for( uint32_t i = 0u; i < cluster.islandStatesSize; ++i )
            {
                const uint8_t islandId = cluster.islandStates[ i ].islandId;
                bool repeated = false;
                for( uint32_t other = 0u; other < i; ++other )
                {
                    // The scan continues past a match, but the result is the same; the later of
                    // two equal ids is the one reported.
                    repeated = repeated || cluster.islandStates[ other ].islandId == islandId;
                }
                if( islandId == InvalidWorldNodeId || repeated )
                {
                    traceError( "[vx_world] Planet: island state %u of cluster 0x%02x has the id 0x%02x, which is no "
                                "island of its own in the cluster; the planet is refused.\n",
                                i, cluster.clusterId, islandId );
                    return false;
                }
            }
        }
        return true;
    }

    bool Planet::readHeaderData( PlanetHeaderData* pHeader, SaveDataLoadState* pState )
    {
        // The struct is filled in place, so after a refusal the caller must discard what was read,
        // as load does with resetStates.
        const SaveDataReadResult result =
            SaveData::readReflectedStruct( nullptr, pHeader, pState, PlanetHeaderElementName, "PlanetHeaderData" );
        if( !wasFound( result ) )
        {
            traceError( "[vx_world] Planet: the planet header could not be read.\n" );
            return false;
        }
        return isHeaderDataValid( pHeader );
    }

    bool Planet::readCustomLayout( CustomIslandPlanetInfo* pCustom, SaveDataLoadState* pState )
    {
        const SaveDataReadResult result = SaveData::readReflectedStruct(
            nullptr, pCustom, pState, CustomIslandPlanetInfoElementName, "CustomIslandPlanetInfo" );
        if( !wasFound( result ) )
        {
            traceError( "[vx_world] Planet: the custom layout could not be read.\n" );
            return false;
        }
        return CustomIslandPlanetInfo::isValid( pCustom );
    }

    // The ids and stateChanged are set before anything can fail; in custom modes the layout blob
    // is read and rebuilt before the header is opened.
    bool Planet::load( SaveDataContainerLock* pLock, uint8_t loadUniverseId, uint8_t loadPlanetId )
    {
        universeId = loadUniverseId;
        planetId = loadPlanetId;
        stateChanged = true;
        if( !usesCustomIslands() )
        {
            pStandardLayout = IslandPlanetInfo::findByPlanetId( standardLayouts, loadPlanetId );
            if( pStandardLayout == nullptr )
            {
                traceError( "[vx_world] Planet::load: no standard layout for planet %u.\n", loadPlanetId );
                return false;
            }
            ++layoutVersion;
        }
        else
        {
            SaveDataLoadState* pState = pLock->openLoadState( getCustomLayoutBlobId( loadUniverseId, loadPlanetId ) );
            if( pState == nullptr )
            {
                traceError( "[vx_world] Planet::load: the custom layout of planet %u is missing.\n", loadPlanetId );
                return false;
            }
            CustomIslandPlanetInfo custom;
            // Zeroed so fields missing from a partial read stay zero.
            memset( &custom, 0, sizeof( custom ) );
            const bool read = readCustomLayout( &custom, pState );
            // Closed before the result is checked, so the load state is closed on both paths.
            pLock->closeLoadState( pState );
            if( !read )
            {
                return false;
            }
            if( !rebuildCustomLayout( custom ) )
            {
                return false;
            }
        }

        SaveDataLoadState* pState = pLock->openLoadState( getPlanetHeaderBlobId( loadUniverseId, loadPlanetId ) );
        if( pState == nullptr )
        {
            traceError( "[vx_world] Planet::load: the header of planet %u is missing.\n", loadPlanetId );
            return false;
        }
        // Cleared before reading, so slots the blob does not fill hold the defaults of
        // initializeIslandState.
        resetStates();
        const bool read = readHeaderData( &header, pState );
        pLock->closeLoadState( pState );
        if( !read )
        {
            // Nothing of a refused document stays in the tables.
            resetStates();
            return false;
        }
        // The hash of the states as stored, before the levels are made whole: a planet loaded without a change
        // does not need saving.
        savedStateHash = computeStateHash();
        for( uint32_t c = 0u; c < header.islandClusterStatesSize; ++c )
        {
            IslandClusterState& cluster = header.islandClusterStates[ c ];
            for( uint32_t i = 0u; i < cluster.islandStatesSize; ++i )
            {
                // Levels are cut to whole numbers, e.g. 3.7 becomes 3.0.
                cluster.islandStates[ i ].islandLevel = floorf( cluster.islandStates[ i ].islandLevel );
            }
        }
        if( !syncStatesWithLayout() )
        {
            return false;
        }
        // Runs only after the states match the layout.
        applyLayoutRules();
        return true;
    }

    // Returns the cached stateHash unless stateChanged is set, so a change made without setting
    // that flag is not seen by save or needsSave. The loops stop at both the stored sizes and the
    // table limits. In custom modes the whole exported layout is hashed too, so a layout edit also
    // makes the planet dirty.
    uint32_t Planet::computeStateHash()
    {
        if( !stateChanged )
        {
            return stateHash;
        }
        uint32_t crc = 0u;
        for( uint32_t c = 0u; c < header.islandClusterStatesSize && c < MaxIslandClustersPerPlanet; ++c )
        {
            const IslandClusterState& cluster = header.islandClusterStates[ c ];
            for( uint32_t i = 0u; i < cluster.islandStatesSize && i < MaxIslandsPerCluster; ++i )
            {
                const IslandState state = makeHashableState( cluster.islandStates[ i ] );
                crc = continueCrc32( crc, &state, sizeof( state ) );
            }
        }
        if( usesCustomIslands() && pCustomLayout != nullptr )
        {
            CustomIslandPlanetInfo custom;
            exportCustomLayout( &custom, pCustomLayout );
            crc = continueCrc32( crc, &custom, sizeof( custom ) );
        }
        // The start time of the next random event is saved with the states: a change of it alone must make the
        // planet dirty too, or it would be lost at the next start.
        crc = continueCrc32( crc, &header.nextRndEventStartTime, sizeof( header.nextRndEventStartTime ) );
        stateHash = crc;
        stateChanged = false;
        return crc;
    }

    // False whenever world saving is disabled, however the hash differs.
    bool Planet::needsSave( const uint32_t* pSettings )
    {
        if( isWorldSavingDisabled( pSettings ) )
        {
            return false;
        }
        return computeStateHash() != savedStateHash;
    }

    // False means either nothing to save or a failure; the two cannot be told apart from the
    // result. The custom layout is written first, and the header is still written if that failed.
    // savedStateHash moves only when every write and close succeeded, so a failed save is tried
    // again on the next call.
    bool Planet::save( SaveDataContainerLock* pLock, const uint32_t* pSettings )
    {
        if( isWorldSavingDisabled( pSettings ) )
        {
            return false;
        }
        const uint32_t hash = computeStateHash();
        if( hash == savedStateHash )
        {
            return false;
        }
        bool success = true;
        if( usesCustomIslands() && pCustomLayout != nullptr )
        {
            CustomIslandPlanetInfo custom;
            exportCustomLayout( &custom, pCustomLayout );
            SaveDataSaveState* pState = pLock->openSaveState( getCustomLayoutBlobId( universeId, planetId ) );
            if( pState == nullptr )
            {
                success = false;
            }
            else
            {
                const bool written = SaveData::writeReflectedStruct( pState, CustomIslandPlanetInfoElementName, &custom,
                                                                     "CustomIslandPlanetInfo" );
                // closeSaveState is called even when the write failed, and both must succeed.
                success = pLock->closeSaveState( pState ) && written;
            }
        }
        SaveDataSaveState* pState = pLock->openSaveState( getPlanetHeaderBlobId( universeId, planetId ) );
        if( pState == nullptr )
        {
            success = false;
        }
        else
        {
            const bool written =
                SaveData::writeReflectedStruct( pState, PlanetHeaderElementName, &header, "PlanetHeaderData" );
            // The earlier layout result is folded in, so success stays false if the layout blob
            // failed.
            success = pLock->closeSaveState( pState ) && written && success;
        }
        if( success )
        {
            savedStateHash = hash;
        }
        return success;
    }

    // A standard layout is only dropped, since the planet does not own it; a custom one is
    // returned to pAllocator. Clearing the ids, layouts and allocator means init must run again
    // before another create or load.
    void Planet::releaseLayout()
    {
        if( !usesCustomIslands() )
        {
            ++layoutVersion;
            pStandardLayout = nullptr;
        }
        else if( pCustomLayout != nullptr )
        {
            IslandPlanetInfo::release( pAllocator, pCustomLayout );
            ++layoutVersion;
            pCustomLayout = nullptr;
        }
        universeId = InvalidWorldNodeId;
        planetId = InvalidWorldNodeId;
        standardLayouts = { nullptr, 0u };
        pAllocator = nullptr;
    }

    void Planet::destroy()
    {
        // Skipped after construct alone or after releaseLayout, since those leave the ids invalid
        // and the allocator null; a second destroy therefore does nothing.
        if( isSetUp() || pAllocator != nullptr )
        {
            releaseLayout();
        }
    }

    // Looks only for the header blob; a custom layout blob is not checked.
    bool hasPlanetHeaderBlob( SaveDataContainerLock* pLock, uint8_t universeId, uint8_t planetId )
    {
        return pLock->hasBlob( getPlanetHeaderBlobId( universeId, planetId ) );
    }

    // Paired with the destructor's destroy, so the embedded Planet is prepared and released with
    // the record.
    PlanetRecord::PlanetRecord()
    {
        planet.construct();
    }

    PlanetRecord::~PlanetRecord()
    {
        planet.destroy();
    }

    void PlanetRecord::init( MemoryAllocator* pLayoutAllocator, const ds::DynamicArray< IslandPlanetInfo* >& layouts,
                             GameplayMode mode )
    {
        planet.init( pLayoutAllocator, layouts, mode );
    }

    bool PlanetRecord::load( SaveDataContainerLock* pLock, uint8_t universeId, uint8_t planetId )
    {
        return planet.load( pLock, universeId, planetId );
    }

    bool PlanetRecord::save( SaveDataContainerLock* pLock, const uint32_t* pSettings )
    {
        return planet.save( pLock, pSettings );
    }

    // May recompute and re-cache the hash when the state changed.
    uint32_t PlanetRecord::getStateHash()
    {
        return planet.computeStateHash();
    }

    void PlanetRecord::releaseLayout()
    {
        planet.releaseLayout();
    }

    void PlanetRecord::destroy()
    {
        planet.destroy();
    }

    IslandState* PlanetRecord::findIslandState( uint8_t clusterId, uint8_t islandId )
    {
        return planet.findIslandState( clusterId, islandId );
    }

    bool PlanetRecord::addCustomIsland( uint8_t clusterId, uint8_t islandId, uint32_t themeCrc,
                                        IslandTemplateId templateId, uint8_t size, const char* pName )
    {
        return planet.addCustomIsland( clusterId, islandId, themeCrc, templateId, size, pName );
    }

    bool PlanetRecord::removeCustomIsland( uint8_t clusterId, uint8_t islandId )
    {
        return planet.removeCustomIsland( clusterId, islandId );
    }

    bool PlanetRecord::setCustomIslandName( uint8_t clusterId, uint8_t islandId, const char* pName )
    {
        return planet.setCustomIslandName( clusterId, islandId, pName );
    }
}  // namespace quor
