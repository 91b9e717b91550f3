/*
 * Edits a creative planet's custom island layout. Each edit exports the live layout into a flat,
 * fixed-size CustomIslandPlanetInfo, changes that copy and rebuilds the layout from it, which also
 * advances layoutVersion. After that the island states are brought in line: states whose island
 * left the layout are removed by swapping in the last entry, and every island in the layout must
 * then have a state. The default selection lives in the layout; it is set for the first island
 * added and chosen again when the default island is removed. The three edits set stateChanged when
 * they succeed, and so does a new default choice.
 */
#include "vx_world/sources/global/planet.h"

#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Every slot is reset, not only the used ones, so no stale state remains beyond the new
        // size.
        void clearClusterState( IslandClusterState* pCluster )
        {
            pCluster->clusterId = 0u;
            pCluster->islandStatesSize = 0u;
            for( IslandState& state : pCluster->islandStates )
            {
                initializeIslandState( &state, InvalidWorldNodeId );
            }
        }

        bool hasDefaultIsland( const IslandPlanetInfo* pLayout )
        {
            // A default exists only when both the cluster and the island id are set.
            return pLayout->defaultSelectionClusterId != InvalidWorldNodeId &&
                   pLayout->defaultSelectionIslandId != InvalidWorldNodeId;
        }
    }  // namespace

    void Planet::exportCustomLayout( CustomIslandPlanetInfo* pCustom, const IslandPlanetInfo* pLayout )
    {
        // Cleared whole, so that the record's bytes (hashed, compared) depend on its fields alone.
        memset( pCustom, 0, sizeof( *pCustom ) );
        // A null layout gives an empty record with every count at zero.
        if( pLayout == nullptr )
        {
            return;
        }
        pCustom->defaultSelectionClusterId = pLayout->defaultSelectionClusterId;
        pCustom->defaultSelectionIslandId = pLayout->defaultSelectionIslandId;
        // Clusters beyond MaxCustomClusters are dropped, and null handles are skipped without
        // using a slot.
        for( uint32_t c = 0u; c < pLayout->clusterHandles.count && pCustom->islandClusterCount < MaxCustomClusters;
             ++c )
        {
            const IslandCluster* pCluster = IslandPlanetInfo::getCluster( pLayout, c );
            if( pCluster == nullptr )
            {
                continue;
            }
            CustomIslandCluster& target = pCustom->islandClusters[ pCustom->islandClusterCount++ ];
            target.clusterId = pCluster->clusterId;
            // Islands beyond MaxCustomIslandsPerCluster are dropped in the same way.
            for( uint32_t i = 0u; i < pCluster->islands.count && target.islandCount < MaxCustomIslandsPerCluster; ++i )
            {
                const IslandClusterNode& node = pCluster->islands.pData[ i ];
                CustomIslandClusterNode& island = target.islands[ target.islandCount++ ];
                island.islandId = node.islandId;
                island.islandThemeCRC = node.islandThemeCRC;
                island.islandTemplateId = node.islandTemplateId;
                // The size override is narrowed to a byte.
                island.islandSize = uint8_t( node.islandSizeOverride );
                copyBoundedName( island.islandName.name, sizeof( island.islandName.name ), node.islandName );
            }
        }
    }

    bool Planet::rebuildCustomLayout( const CustomIslandPlanetInfo& custom )
    {
        // The old layout is released first; if the build fails, pCustomLayout is null and the
        // answer is false.
        IslandPlanetInfo::release( pAllocator, pCustomLayout );
        pCustomLayout = IslandPlanetInfo::createFromCustom( pAllocator, custom, planetId, gameplayMode );
        // Also after a failed build: whoever cached pointers into the released layout must look again.
        ++layoutVersion;
        return pCustomLayout != nullptr;
    }

    bool Planet::syncStatesWithLayout()
    {
        const IslandPlanetInfo* pLayout = getLayout();
        if( pLayout == nullptr )
        {
            traceError( "[vx_world] Planet %u has no layout to bring its island states in line with.\n", planetId );
            return false;
        }
        // Removal moves the last entry into the freed place and additions go to the end: the states keep the
        // order of a custom layout, whose clusters and islands change the same way.
        uint32_t c = 0u;
        // After a removal c is not advanced, because the entry moved into slot c still has to be
        // checked. With states A, B, C and B gone, C moves to slot 1, slot 2 is cleared, the size
        // becomes 2, and slot 1 is checked again.
        while( c < header.islandClusterStatesSize )
        {
            IslandClusterState& cluster = header.islandClusterStates[ c ];
            const IslandCluster* pCluster = IslandPlanetInfo::findCluster( cluster.clusterId, pLayout );
            if( pCluster == nullptr )
            {
                const uint32_t last = header.islandClusterStatesSize - 1u;
                if( c != last )
                {
                    cluster = header.islandClusterStates[ last ];
                }
                clearClusterState( &header.islandClusterStates[ last ] );
                header.islandClusterStatesSize = uint8_t( last );
                continue;
            }
            uint32_t i = 0u;
            // The island states use the same swap-with-last removal, and the index stays put after
            // each removal.
            while( i < cluster.islandStatesSize )
            {
                if( IslandPlanetInfo::findIslandInCluster( cluster.islandStates[ i ].islandId, pCluster ) != nullptr )
                {
                    ++i;
                    continue;
                }
                const uint32_t last = cluster.islandStatesSize - 1u;
                if( i != last )
                {
                    cluster.islandStates[ i ] = cluster.islandStates[ last ];
                }
                initializeIslandState( &cluster.islandStates[ last ], InvalidWorldNodeId );
                cluster.islandStatesSize = uint8_t( last );
            }
            ++c;
        }
        // Every island of the layout must now have a state; a null answer from getIslandState is
        // treated as no room and fails the whole call.
        for( uint32_t layoutCluster = 0u; layoutCluster < pLayout->clusterHandles.count; ++layoutCluster )
        {
            const IslandCluster* pCluster = IslandPlanetInfo::getCluster( pLayout, layoutCluster );
            if( pCluster == nullptr )
            {
                continue;
            }
            for( uint32_t i = 0u; i < pCluster->islands.count; ++i )
            {
                if( getIslandState( pCluster->clusterId, pCluster->islands.pData[ i ].islandId ) == nullptr )
                {
                    traceError( "[vx_world] Planet %u: no room for the state of island 0x%02x of cluster 0x%02x.\n",
                                planetId, pCluster->islands.pData[ i ].islandId, pCluster->clusterId );
                    return false;
                }
            }
        }
        return true;
    }

    bool Planet::addCustomIsland( uint8_t clusterId, uint8_t islandId, uint32_t themeCrc, IslandTemplateId templateId,
                                  uint8_t size, const char* pName )
    {
        // Only creative planets accept the edit, and a zero theme is refused.
        if( gameplayMode != GameplayMode_Creative || themeCrc == 0u )
        {
            return false;
        }
        const IslandState* pExisting = findIslandState( clusterId, islandId );
        // An island that is unlocked cannot be added again; a locked one, such as a removed
        // island, is reused in place.
        if( pExisting != nullptr && pExisting->isUnlocked )
        {
            return false;
        }
        CustomIslandPlanetInfo custom;
        exportCustomLayout( &custom, pCustomLayout );
        CustomIslandClusterNode* pNode = CustomIslandPlanetInfo::getOrAddNode( &custom, clusterId, islandId );
        // The change is made on a local copy, so failing here leaves the planet untouched.
        if( pNode == nullptr )
        {
            return false;
        }
        pNode->islandThemeCRC = themeCrc;
        pNode->islandTemplateId = templateId;
        pNode->islandSize = size;
        copyBoundedName( pNode->islandName.name, sizeof( pNode->islandName.name ), pName );

        // The layout is rebuilt and the states synced before the unlock, so the new island already
        // has a state to unlock.
        rebuildCustomLayout( custom );
        const bool result = syncStatesWithLayout();
        unlockIslandWith( clusterId, islandId, 0.0f, 0.0f );
        // The first island added becomes the default when the layout has none.
        if( pCustomLayout != nullptr && !hasDefaultIsland( pCustomLayout ) )
        {
            pCustomLayout->defaultSelectionClusterId = clusterId;
            pCustomLayout->defaultSelectionIslandId = islandId;
        }
        // stateChanged is set even when the sync failed; the sync's result is what the call
        // answers.
        stateChanged = true;
        return result;
    }

    bool Planet::removeCustomIsland( uint8_t clusterId, uint8_t islandId )
    {
        const IslandState* pExisting = findIslandState( clusterId, islandId );
        // Only an existing, unlocked island can be removed.
        if( gameplayMode != GameplayMode_Creative || pExisting == nullptr || !pExisting->isUnlocked )
        {
            return false;
        }
        // The island stays in the layout; removing it locks it, so that adding it again finds its place.
        CustomIslandPlanetInfo custom;
        exportCustomLayout( &custom, pCustomLayout );
        // The copy is taken before the lock and is not changed afterwards, so the rebuilt layout
        // has the same content.
        lockIsland( clusterId, islandId );
        rebuildCustomLayout( custom );
        // The test reads the copy, because chooseNewDefaultIsland clears the default ids in
        // pCustomLayout first.
        if( pCustomLayout != nullptr && custom.defaultSelectionClusterId == clusterId &&
            custom.defaultSelectionIslandId == islandId )
        {
            // The new default is the first unlocked island; the island just locked no longer
            // qualifies.
            chooseNewDefaultIsland();
        }
        syncStatesWithLayout();
        stateChanged = true;
        return true;
    }

    bool Planet::setCustomIslandName( uint8_t clusterId, uint8_t islandId, const char* pName )
    {
        const IslandState* pExisting = findIslandState( clusterId, islandId );
        if( gameplayMode != GameplayMode_Creative || pExisting == nullptr || !pExisting->isUnlocked )
        {
            return false;
        }
        CustomIslandPlanetInfo custom;
        exportCustomLayout( &custom, pCustomLayout );
        CustomIslandClusterNode* pNode = CustomIslandPlanetInfo::getOrAddNode( &custom, clusterId, islandId );
        if( pNode == nullptr )
        {
            return false;
        }
        // Renaming also goes through a full rebuild, which advances layoutVersion.
        copyBoundedName( pNode->islandName.name, sizeof( pNode->islandName.name ), pName );
        rebuildCustomLayout( custom );
        stateChanged = true;
        return true;
    }

    void Planet::chooseNewDefaultIsland()
    {
        if( !usesCustomIslands() || pCustomLayout == nullptr )
        {
            return;
        }
        // The default selection is saved with the custom layout and counts for the change hash.
        stateChanged = true;
        // The default is cleared first, so it stays unset when no island is unlocked.
        pCustomLayout->defaultSelectionClusterId = InvalidWorldNodeId;
        pCustomLayout->defaultSelectionIslandId = InvalidWorldNodeId;
        // The loops are bounded by both the used sizes and the array limits.
        for( uint32_t c = 0u; c < header.islandClusterStatesSize && c < MaxIslandClustersPerPlanet; ++c )
        {
            const IslandClusterState& cluster = header.islandClusterStates[ c ];
            for( uint32_t i = 0u; i < cluster.islandStatesSize && i < MaxIslandsPerCluster; ++i )
            {
                if( cluster.islandStates[ i ].isUnlocked )
                {
                    pCustomLayout->defaultSelectionClusterId = cluster.clusterId;
                    pCustomLayout->defaultSelectionIslandId = cluster.islandStates[ i ].islandId;
                    return;
                }
            }
        }
    }
}  // namespace quor
