// An analysis's part of the "ILAS" blob: its state as a reflected sub-document, and its clusters as one binary
// element of 560-byte records. The bytes come from disk: every value that the update or the queries use as a count,
// an index or a state is checked before the analysis takes it, and anything that does not fit resets the analysis.

#include "vx_world/sources/global/island_analysis.h"

#include "base/sources/global/format_string.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"

#include <cmath>

namespace quor
{
    namespace
    {
        constexpr uint64_t ClusterElementNameCapacity = 64u;

        bool makeClusterElementName( char ( &name )[ ClusterElementNameCapacity ], const char* pName )
        {
            const FormatToBufferResult result = formatStringToBuffer( name, sizeof( name ), "%s.blob", pName );
            return result.error == ErrorId_Ok && result.isTerminated;
        }

        bool isFinite( const Vector3& position )
        {
            return std::isfinite( position.x ) && std::isfinite( position.y ) && std::isfinite( position.z );
        }

        // What the update and the queries rely on: counts within the node array, and centres that are numbers.
        bool areClustersUsable( const IslandAnalysis& analysis )
        {
            for( uint32_t index = 0u; index < analysis.clusterCount; ++index )
            {
                const IslandAnalysisCluster& cluster = analysis.pClusters[ index ];
                if( cluster.nodesCount > IslandAnalysisClusterCapacity || !isFinite( cluster.position ) ||
                    !isFinite( cluster.initialPosition ) )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    bool IslandAnalysis::saveState( SaveDataSaveState* pState, const char* pName )
    {
        char clusterName[ ClusterElementNameCapacity ];
        if( !makeClusterElementName( clusterName, pName ) )
        {
            return false;
        }
        state.blobDataVersion = IslandAnalysisBlobVersion;
        const bool stateWritten =
            SaveData::writeReflectedStruct( pState, pName, &state, "IslandAnalysisSavedStateConfig" );
        const bool clustersWritten =
            pState->writeBinary( clusterName, pClusters, uint64_t( clusterCount ) * sizeof( IslandAnalysisCluster ) );
        return stateWritten && clustersWritten;
    }

    bool IslandAnalysis::loadState( SaveDataLoadState* pState, const char* pName )
    {
        char clusterName[ ClusterElementNameCapacity ];
        if( !makeClusterElementName( clusterName, pName ) )
        {
            return false;
        }
        IslandAnalysisSavedStateConfig stored = {};
        if( SaveData::readReflectedStruct( nullptr, &stored, pState, pName, "IslandAnalysisSavedStateConfig" ) !=
            SaveDataReadResult_Complete )
        {
            return false;
        }
        if( stored.clusterCountX != state.clusterCountX || stored.clusterCountZ != state.clusterCountZ )
        {
            reset();
            return false;
        }
        // A state the machine does not know would be carried along for ever; a version that is not ours means the
        // clusters may have another layout.
        if( stored.analysisState > IslandAnalysisState_Complete || stored.blobDataVersion != IslandAnalysisBlobVersion )
        {
            reset();
            return false;
        }
        const uint64_t expectedBytes = uint64_t( clusterCount ) * sizeof( IslandAnalysisCluster );
        // The read answers the stored length: a shorter or longer element is refused (what it copied is reset).
        if( pState->readBinary( pClusters, expectedBytes, clusterName ) != expectedBytes || !areClustersUsable( *this ) )
        {
            reset();
            return false;
        }
        state = stored;
        completionTimer = 0.0f;
        return true;
    }
}  // namespace quor
