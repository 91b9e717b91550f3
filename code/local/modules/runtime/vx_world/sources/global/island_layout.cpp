/*
 * Turns an editable custom planet layout into a heap-built IslandPlanetInfo, looks clusters and
 * islands up in it, and edits and checks the custom record itself. createFromCustom builds a tree
 * from one allocator: the info, its array of cluster handles, and per cluster a generic resource
 * holder pointing at an IslandCluster. Each cluster has its island array and one name copy per
 * island. On failure the partial tree goes to release, which walks the same links and frees
 * children before parents. The find functions are linear scans returning the first match or null,
 * while getOrAddNode, removeNode and isValid edit and check the record's fixed tables in place.
 */
#include "vx_world/sources/global/island_layout.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A count of 0 gives null without allocating. Zeroed memory means counts start at 0 and
        // pointers at null, which release relies on when it walks a partly built tree.
        template< typename T >
        T* allocateZeroed( MemoryAllocator* pAllocator, uint64_t count, const char* pName )
        {
            if( count == 0u )
            {
                return nullptr;
            }
            void* pMemory = pAllocator->allocate( sizeof( T ) * count, alignof( T ), 0u, pName );
            if( pMemory != nullptr )
            {
                memset( pMemory, 0, sizeof( T ) * count );
            }
            return static_cast< T* >( pMemory );
        }

        // The copy runs up to the first zero within capacity, or over all capacity bytes when
        // there is none, and always gets its own terminator: a three-letter name in a 32-byte
        // field gives length 3 and a 4-byte allocation.
        char* copyName( MemoryAllocator* pAllocator, const char* pName, uint64_t capacity )
        {
            const void* pEnd = memchr( pName, 0, capacity );
            const uint64_t length = pEnd != nullptr ? uint64_t( static_cast< const char* >( pEnd ) - pName ) : capacity;
            char* pCopy =
                static_cast< char* >( pAllocator->allocate( length + 1u, 1u, 0u, "IslandClusterNode::islandName" ) );
            if( pCopy != nullptr )
            {
                memcpy( pCopy, pName, length );
                pCopy[ length ] = '\0';
            }
            return pCopy;
        }

        void fillCustomNode( IslandClusterNode* pNode, const CustomIslandClusterNode& custom, GameplayMode mode )
        {
            // Everything not set below stays zero, including islandName, which the caller fills
            // afterwards.
            memset( pNode, 0, sizeof( *pNode ) );
            pNode->islandId = custom.islandId;
            pNode->islandThemeCRC = custom.islandThemeCRC;
            pNode->islandTemplateId = custom.islandTemplateId;
            // Custom islands always carry their own size, with the override flag set.
            pNode->islandSizeOverride = UniverseSize( custom.islandSize );
            pNode->overrideIslandSize = true;
            pNode->isMarkableAsHomeland = true;
            pNode->canPlayersModifyWorld = true;
            pNode->providesFallDamage = true;
            pNode->distanceFogData.pFogTexture = nullptr;
            pNode->distanceFogData.color = DistanceFogColor{ 0.5f, 0.6f, 0.7f };
            pNode->distanceFogData.alpha = 0.8f;
            pNode->distanceFogData.startDistance = 50.0f;
            pNode->distanceFogData.maximumDistance = 120.0f;
            pNode->distanceFogData.enabled = true;
            // Any mode other than creative gets the workshop loading effect and sound.
            const bool creative = mode == GameplayMode_Creative;
            pNode->islandLoadingEffectId = creative ? TravelEffects_CreativeMode : TravelEffects_WorkshopMode;
            pNode->islandLoadingSfxId = creative ? TravelSfx_CreativeMode : TravelSfx_WorkshopMode;
            pNode->bossKeyQuestGroup = BossKeyQuestGroup_None;
        }
    }  // namespace

    IslandPlanetInfo* IslandPlanetInfo::createFromCustom( MemoryAllocator* pAllocator,
                                                          const CustomIslandPlanetInfo& custom, uint8_t planetId,
                                                          GameplayMode mode )
    {
        // Without an allocator nothing can be built, so null comes back before any allocation.
        if( pAllocator == nullptr )
        {
            return nullptr;
        }
        IslandPlanetInfo* pInfo = allocateZeroed< IslandPlanetInfo >( pAllocator, 1u, "new:IslandPlanetInfo" );
        if( pInfo == nullptr )
        {
            return nullptr;
        }
        pInfo->planetId = planetId;
        pInfo->defaultSelectionClusterId = custom.defaultSelectionClusterId;
        pInfo->defaultSelectionIslandId = custom.defaultSelectionIslandId;
        // The counts are checked against their tables when the record is loaded; they are bounded here as well so
        // that no record can lead the copy past them.
        const uint32_t clusterCount =
            custom.islandClusterCount < MaxCustomClusters ? custom.islandClusterCount : MaxCustomClusters;
        // A layout without clusters is a valid result: the info is returned with an empty handle
        // array.
        if( clusterCount == 0u )
        {
            return pInfo;
        }
        pInfo->clusterHandles.pData = allocateZeroed< IslandClusterResourceHandle >(
            pAllocator, clusterCount, "IslandPlanetInfo::clusterHandles" );
        if( pInfo->clusterHandles.pData == nullptr )
        {
            // The handle count is still 0 here, so release frees only the info.
            release( pAllocator, pInfo );
            return nullptr;
        }
        // Set only after the array exists, so release never indexes a missing array; handles of
        // clusters not yet built stay null from the zeroed allocation and release skips them.
        pInfo->clusterHandles.count = clusterCount;
        for( uint32_t c = 0u; c < clusterCount; ++c )
        {
            const CustomIslandCluster& customCluster = custom.islandClusters[ c ];
            IslandCluster* pCluster = allocateZeroed< IslandCluster >( pAllocator, 1u, "new:IslandCluster" );
            IslandClusterGenericResource* pHolder =
                allocateZeroed< IslandClusterGenericResource >( pAllocator, 1u, "new:IslandClusterGenericResource" );
            if( pCluster == nullptr || pHolder == nullptr )
            {
                // Neither object is linked into the handle array yet, so release could not find
                // them and they are freed here first.
                MemoryAllocator::freeIfSet( pAllocator, pCluster );
                MemoryAllocator::freeIfSet( pAllocator, pHolder );
                release( pAllocator, pInfo );
                return nullptr;
            }
            // Linked before any further allocation, so every later failure in this cluster is
            // cleaned up by release alone.
            pHolder->pData = pCluster;
            pInfo->clusterHandles.pData[ c ].pResource = pHolder;

            pCluster->clusterId = customCluster.clusterId;
            // All four sub-island configurations get the same default.
            for( SubIslandConfig* pConfig :
                 { &pCluster->subIslandConfigs.configModerateStart, &pCluster->subIslandConfigs.configModerateEnd,
                   &pCluster->subIslandConfigs.configExtremeStart, &pCluster->subIslandConfigs.configExtremeEnd } )
            {
                *pConfig = SubIslandConfig{ 1u, 1.0f, 0.0f, 0.0f, 0.0f };
            }
            pCluster->isOriginalAchievementCluster = true;
            const uint32_t islandCount = customCluster.islandCount < MaxCustomIslandsPerCluster
                                             ? customCluster.islandCount
                                             : MaxCustomIslandsPerCluster;
            pCluster->standardIslandCount = uint8_t( islandCount );
            if( islandCount == 0u )
            {
                // A cluster without islands keeps a null island array and count 0.
                continue;
            }
            pCluster->islands.pData =
                allocateZeroed< IslandClusterNode >( pAllocator, islandCount, "IslandCluster::islands" );
            if( pCluster->islands.pData == nullptr )
            {
                // islands.count is still 0, so release frees the cluster and its holder without
                // touching the array.
                release( pAllocator, pInfo );
                return nullptr;
            }
            // Set before the names are copied; nodes not yet filled are still zero, so their name
            // pointers are null when release walks all of them after a failed copy.
            pCluster->islands.count = islandCount;
            for( uint32_t i = 0u; i < islandCount; ++i )
            {
                IslandClusterNode* pNode = &pCluster->islands.pData[ i ];
                fillCustomNode( pNode, customCluster.islands[ i ], mode );
                pNode->islandName = copyName( pAllocator, customCluster.islands[ i ].islandName.name,
                                              sizeof( customCluster.islands[ i ].islandName.name ) );
                if( pNode->islandName == nullptr )
                {
                    release( pAllocator, pInfo );
                    return nullptr;
                }
            }
        }
        return pInfo;
    }

    void IslandPlanetInfo::release( MemoryAllocator* pAllocator, IslandPlanetInfo* pInfo )
    {
        if( pInfo == nullptr )
        {
            return;
        }
        // Children go before the parents that hold their pointers: names, island array, cluster,
        // holder, then the handle array and the info itself.
        for( uint32_t c = 0u; c < pInfo->clusterHandles.count; ++c )
        {
            IslandClusterGenericResource* pHolder = pInfo->clusterHandles.pData[ c ].pResource;
            // Null holders come from a build that failed before this cluster was linked.
            if( pHolder == nullptr )
            {
                continue;
            }
            IslandCluster* pCluster = pHolder->pData;
            if( pCluster != nullptr )
            {
                for( uint32_t i = 0u; i < pCluster->islands.count; ++i )
                {
                    MemoryAllocator::freeIfSet( pAllocator, pCluster->islands.pData[ i ].islandName );
                }
                MemoryAllocator::freeIfSet( pAllocator, pCluster->islands.pData );
                pAllocator->free( pCluster, 0u );
            }
            pAllocator->free( pHolder, 0u );
        }
        MemoryAllocator::freeIfSet( pAllocator, pInfo->clusterHandles.pData );
        pAllocator->free( pInfo, 0u );
    }

    const IslandCluster* IslandPlanetInfo::getCluster( const IslandPlanetInfo* pInfo, uint32_t index )
    {
        // An out-of-range index or a missing array or holder gives null instead of reading past
        // the table.
        if( pInfo == nullptr || index >= pInfo->clusterHandles.count || pInfo->clusterHandles.pData == nullptr )
        {
            return nullptr;
        }
        const IslandClusterGenericResource* pHolder = pInfo->clusterHandles.pData[ index ].pResource;
        return pHolder != nullptr ? pHolder->pData : nullptr;
    }

    const IslandCluster* IslandPlanetInfo::findCluster( uint8_t clusterId, const IslandPlanetInfo* pInfo )
    {
        // A null info counts as zero clusters, so the answer is null; with repeated ids the first
        // cluster wins.
        const uint32_t count = pInfo != nullptr ? pInfo->clusterHandles.count : 0u;
        for( uint32_t c = 0u; c < count; ++c )
        {
            const IslandCluster* pCluster = getCluster( pInfo, c );
            if( pCluster != nullptr && pCluster->clusterId == clusterId )
            {
                return pCluster;
            }
        }
        return nullptr;
    }

    const IslandClusterNode* IslandPlanetInfo::findIslandInCluster( uint8_t islandId, const IslandCluster* pCluster )
    {
        if( pCluster == nullptr )
        {
            return nullptr;
        }
        for( uint32_t i = 0u; i < pCluster->islands.count; ++i )
        {
            if( pCluster->islands.pData[ i ].islandId == islandId )
            {
                return &pCluster->islands.pData[ i ];
            }
        }
        return nullptr;
    }

    const IslandClusterNode* IslandPlanetInfo::findIsland( uint8_t clusterId, uint8_t islandId,
                                                           const IslandPlanetInfo* pInfo )
    {
        // A missing cluster yields null, which findIslandInCluster answers with null.
        return findIslandInCluster( islandId, findCluster( clusterId, pInfo ) );
    }

    const IslandPlanetInfo* IslandPlanetInfo::findByPlanetId( const ds::DynamicArray< IslandPlanetInfo* >& layouts,
                                                              uint8_t planetId )
    {
        for( uint32_t i = 0u; i < layouts.count; ++i )
        {
            // Null entries in the list are skipped; the first layout with the planet id is
            // returned.
            if( layouts.pData[ i ] != nullptr && layouts.pData[ i ]->planetId == planetId )
            {
                return layouts.pData[ i ];
            }
        }
        return nullptr;
    }

    namespace
    {
        // The custom cluster with the id, or null; *pCount is the number of used clusters (bounded by the table).
        CustomIslandCluster* findCustomCluster( CustomIslandPlanetInfo* pInfo, uint8_t clusterId, uint32_t* pCount )
        {
            // The stored count is bounded by the table before it serves as a loop end and, in
            // getOrAddNode, as the index of the next free cluster.
            const uint32_t clusterCount =
                pInfo->islandClusterCount < MaxCustomClusters ? pInfo->islandClusterCount : MaxCustomClusters;
            *pCount = clusterCount;
            for( uint32_t c = 0u; c < clusterCount; ++c )
            {
                if( pInfo->islandClusters[ c ].clusterId == clusterId )
                {
                    return &pInfo->islandClusters[ c ];
                }
            }
            return nullptr;
        }

        uint32_t getUsedIslandCount( const CustomIslandCluster& cluster )
        {
            // Same bound for islands, so a stored count above the table never reads past it.
            return cluster.islandCount < MaxCustomIslandsPerCluster ? cluster.islandCount : MaxCustomIslandsPerCluster;
        }
    }  // namespace

    // An island already present is returned untouched, not cleared. Otherwise a zeroed node with
    // the id is appended: a cluster with 3 islands puts it in slot 3 and then counts 4. A missing
    // cluster is appended as a new cluster whose first island is the node. A full cluster or a
    // full cluster table gives null.
    CustomIslandClusterNode* CustomIslandPlanetInfo::getOrAddNode( CustomIslandPlanetInfo* pInfo, uint8_t clusterId,
                                                                   uint8_t islandId )
    {
        uint32_t clusterCount = 0u;
        if( CustomIslandCluster* pCluster = findCustomCluster( pInfo, clusterId, &clusterCount ) )
        {
            const uint32_t islandCount = getUsedIslandCount( *pCluster );
            for( uint32_t i = 0u; i < islandCount; ++i )
            {
                if( pCluster->islands[ i ].islandId == islandId )
                {
                    return &pCluster->islands[ i ];
                }
            }
            if( islandCount >= MaxCustomIslandsPerCluster )
            {
                return nullptr;
            }
            CustomIslandClusterNode* pNode = &pCluster->islands[ islandCount ];
            memset( pNode, 0, sizeof( *pNode ) );
            pNode->islandId = islandId;
            pCluster->islandCount = uint8_t( islandCount + 1u );
            return pNode;
        }
        if( clusterCount >= MaxCustomClusters )
        {
            return nullptr;
        }
        CustomIslandCluster& cluster = pInfo->islandClusters[ clusterCount ];
        // The whole cluster is zeroed, every island slot included, before its first island is
        // written.
        memset( &cluster, 0, sizeof( cluster ) );
        cluster.clusterId = clusterId;
        cluster.islandCount = 1u;
        cluster.islands[ 0 ].islandId = islandId;
        pInfo->islandClusterCount = uint8_t( clusterCount + 1u );
        return &cluster.islands[ 0 ];
    }

    // The last island is moved into the removed slot, so order is not kept: removing B from A, B,
    // C, D leaves A, D, C, with the old last slot zeroed. The cluster stays even when it becomes
    // empty. The answer is false when the cluster or island is not found.
    bool CustomIslandPlanetInfo::removeNode( CustomIslandPlanetInfo* pInfo, uint8_t clusterId, uint8_t islandId )
    {
        uint32_t clusterCount = 0u;
        CustomIslandCluster* pCluster = findCustomCluster( pInfo, clusterId, &clusterCount );
        const uint32_t islandCount = pCluster != nullptr ? getUsedIslandCount( *pCluster ) : 0u;
        for( uint32_t i = 0u; i < islandCount; ++i )
        {
            if( pCluster->islands[ i ].islandId == islandId )
            {
                pCluster->islands[ i ] = pCluster->islands[ islandCount - 1u ];
                memset( &pCluster->islands[ islandCount - 1u ], 0, sizeof( pCluster->islands[ 0 ] ) );
                pCluster->islandCount = uint8_t( islandCount - 1u );
                return true;
            }
        }
        return false;
    }

    bool CustomIslandPlanetInfo::isValid( const CustomIslandPlanetInfo* pInfo )
    {
        // pInfo must not be null. Checks stop at the first failure, which is traced, in this
        // order: the cluster count, then per cluster its id, island count and each island's id and
        // name, and last the default selection.
        if( pInfo->islandClusterCount > MaxCustomClusters )
        {
            traceError( "[vx_world] Custom layout: %u clusters stored, at most %u fit; the layout is refused.\n",
                        pInfo->islandClusterCount, MaxCustomClusters );
            return false;
        }
        bool hasDefault = false;
        for( uint32_t c = 0u; c < pInfo->islandClusterCount; ++c )
        {
            const CustomIslandCluster& cluster = pInfo->islandClusters[ c ];
            bool repeated = false;
            for( uint32_t other = 0u; other < c; ++other )
            {
                // Only earlier clusters are compared, so of two clusters with the same id the
                // later one is reported.
                repeated = repeated || pInfo->islandClusters[ other ].clusterId == cluster.clusterId;
            }
            if( cluster.clusterId == InvalidWorldNodeId || repeated )
            {
                traceError( "[vx_world] Custom layout: cluster %u has the id 0x%02x, which is no cluster of its own; "
                            "the layout is refused.\n",
                            c, cluster.clusterId );
                return false;
            }
            if( cluster.islandCount > MaxCustomIslandsPerCluster )
            {
                traceError( "[vx_world] Custom layout: cluster 0x%02x stores %u islands, at most %u fit; the layout "
                            "is refused.\n",
                            cluster.clusterId, cluster.islandCount, MaxCustomIslandsPerCluster );
                return false;
            }
            // The stored count can be used directly here because the check above bounds it.
            for( uint32_t i = 0u; i < cluster.islandCount; ++i )
            {
                const CustomIslandClusterNode& node = cluster.islands[ i ];
                bool islandRepeated = false;
                for( uint32_t other = 0u; other < i; ++other )
                {
                    islandRepeated = islandRepeated || cluster.islands[ other ].islandId == node.islandId;
                }
                if( node.islandId == InvalidWorldNodeId || islandRepeated )
                {
                    traceError( "[vx_world] Custom layout: island %u of cluster 0x%02x has the id 0x%02x, which is no "
                                "island of its own in the cluster; the layout is refused.\n",
                                i, cluster.clusterId, node.islandId );
                    return false;
                }
                if( !isNameTerminated( node.islandName.name, sizeof( node.islandName.name ) ) )
                {
                    traceError( "[vx_world] Custom layout: the name of island 0x%02x of cluster 0x%02x has no "
                                "terminating zero; the layout is refused.\n",
                                node.islandId, cluster.clusterId );
                    return false;
                }
                // Set while scanning, so the default must name a cluster and an island that are
                // actually stored together.
                hasDefault = hasDefault || ( cluster.clusterId == pInfo->defaultSelectionClusterId &&
                                             node.islandId == pInfo->defaultSelectionIslandId );
            }
        }
        // Only both ids being InvalidWorldNodeId means no default. A half-set default, with just
        // one id invalid, is refused. This follows because ids equal to InvalidWorldNodeId are
        // refused above and so can never match.
        const bool noDefault = pInfo->defaultSelectionClusterId == InvalidWorldNodeId &&
                               pInfo->defaultSelectionIslandId == InvalidWorldNodeId;
        if( !noDefault && !hasDefault )
        {
            traceError( "[vx_world] Custom layout: the default island 0x%02x of cluster 0x%02x is not in the layout; "
                        "the layout is refused.\n",
                        pInfo->defaultSelectionIslandId, pInfo->defaultSelectionClusterId );
            return false;
        }
        return true;
    }
}  // namespace quor
