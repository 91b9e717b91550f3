/*
 * Wires the five island analysis scans to the island's sources and runs one analysis update at a
 * time. bind gives each scan state the sources it reads, and the forest scan reads entity
 * positions back through this object. setSpawnPosition copies one position into all five states.
 * update picks the scan by analysis kind and does nothing until the height map and fluid are
 * bound. The cave and random-surface scans also need chunks or a generator, and the forest scan
 * first refreshes its copy of the island's forest list.
 */
#include "vx_island/sources/global/island_analysis_scans.h"

#include "server_components/sources/global/forest_list.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <algorithm>

namespace quor
{
    void IslandAnalysisScans::bind( const IslandAnalysisScanSources& sources )
    {
        m_sources = sources;
        battleField.pHeightMap = sources.pHeightMap;
        battleField.pFluid = sources.pFluid;
        underWater.pHeightMap = sources.pHeightMap;
        underWater.pFluid = sources.pFluid;
        caveFloor.pChunks = sources.pChunks;
        caveFloor.pFluid = sources.pFluid;
        // The forest scan asks this object for positions, so an entity the world state no longer
        // has reports no position.
        forest.pEntities = this;
        forest.pFluid = sources.pFluid;
        randomOnSurface.pRandom = sources.pRandom;
        randomOnSurface.pHeightMap = sources.pHeightMap;
        randomOnSurface.pFluid = sources.pFluid;
    }

    void IslandAnalysisScans::setSpawnPosition( const Vector3& position )
    {
        battleField.spawnPosition = position;
        caveFloor.spawnPosition = position;
        forest.spawnPosition = position;
        underWater.spawnPosition = position;
        randomOnSurface.spawnPosition = position;
    }

    bool IslandAnalysisScans::getEntityPosition( EntityId entityId, Vector3* pPosition )
    {
        // Existence is checked first, so getEntityPosition is only asked about entities the world
        // state still has; with no entity source every lookup fails.
        return m_sources.pEntities != nullptr && m_sources.pEntities->entityExists( entityId ) &&
               m_sources.pEntities->getEntityPosition( pPosition, entityId );
    }

    void IslandAnalysisScans::update( uint32_t kind, IslandAnalysis* pAnalysis, float dt )
    {
        if( pAnalysis == nullptr || !isBound() )
        {
            return;
        }
        switch( kind )
        {
        case IslandArea_BattleField:
            updateBattleField( pAnalysis, &battleField, dt );
            break;
        case IslandArea_CaveFloor:
            if( m_sources.pChunks != nullptr )
            {
                updateCaveFloor( pAnalysis, &caveFloor, dt );
            }
            break;
        case IslandArea_Forest:
        {
            // The forest components keep the island's list; the scan walks its own copy of it.
            const ForestList* pList = m_sources.pForest;
            // The copy is cut at the scan's capacity, and a missing list gives an empty scan.
            const uint32_t count = pList != nullptr ? std::min( pList->count, ForestScanCapacity ) : 0u;
            if( count != 0u )
            {
                std::copy( pList->entities, pList->entities + count, forest.entityIds );
            }
            forest.count = count;
            // The list can shrink between updates: a cursor at 12 over a list now 5 long is set to
            // 5, the end, so the scan never reads past the copied ids.
            forest.cursor = std::min( forest.cursor, forest.count );
            updateForest( pAnalysis, &forest, dt );
            break;
        }
        case IslandArea_UnderWater:
            updateUnderWater( pAnalysis, &underWater, dt );
            break;
        case IslandArea_RandomOnSurface:
            if( m_sources.pRandom != nullptr )
            {
                updateRandomOnSurface( pAnalysis, &randomOnSurface, dt );
            }
            break;
        default:
            break;
        }
    }
}  // namespace quor
