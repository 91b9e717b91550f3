/*
 * Places generated props for one spawn definition and offers helpers for their blocking shapes and
 * fluid coverage. placeProps takes the number of props it wants from the distribution type, then
 * runs up to a fixed number of attempts for each. On each attempt, findVolumePosition or
 * findSurfacePosition yields a scored position, and a rim-distance rule and the template's
 * footprints filter it. On success the footprints are stamped into the voxels and a
 * GeneratedEntity with its creation parameters is appended, so later footprint tests see earlier
 * props. Every template walk goes through forEachBlockingData, and getDefaultShape picks the shape
 * that is tested and stamped.
 */
#include "worldgeneration/sources/global/prop_placement.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template.h"
#include "entity/sources/global/entity_template_registry.h"
#include "math/sources/global/matrix.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "worldgeneration/sources/global/placement_search.h"
#include "math/sources/global/rotation.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // A PlaceOnce prop gets 60 attempts. Only the first 50 apply the rim-distance rule, so the
        // last 10 may stand at the rim.
        constexpr uint32_t PlaceOnceAttempts = 60u;
        constexpr uint32_t PlaceOnceRimAttempts = 50u;
        constexpr uint32_t QuantityAttempts = 50u;
        // Density props get one attempt each, at the full rim distance, so a failed position is
        // simply dropped.
        constexpr uint32_t DensityAttempts = 1u;
        constexpr float FluidCoverageLimit = 0.1f;
        // Written to both the cluster id and the island id of generated props.
        constexpr uint8_t ClusterNone = 255u;

        // The distance from the position to the sub-island's ellipse along the ray from its centre (negative
        // outside).
        float getRimDistance( const TerrainContext& context, const Vector3& position )
        {
            // Example: a box 128 by 64 gives a = 64 and b = 32. A point 16 along +x from the
            // centre has direction (1, 0), ellipse radius 64 and distance 48. At the exact centre
            // no direction exists, so the smaller semi-axis is returned.
            const float a = context.size.x * 0.5f;
            const float b = context.size.z * 0.5f;
            const float dx = position.x - ( context.boxMin.x + a );
            const float dz = position.z - ( context.boxMin.z + b );
            const float distance = std::sqrt( dx * dx + dz * dz );
            if( distance <= 0.0f )
            {
                return std::min( a, b );
            }
            const float cx = dx / distance;
            const float cz = dz / distance;
            const float radius = 1.0f / std::sqrt( ( cx / a ) * ( cx / a ) + ( cz / b ) * ( cz / b ) );
            return radius - distance;
        }

        const BlockingConfig* getDefaultShape( const WorldBlockingCommonInitData& data )
        {
            // Null when the data has no configs or the default index is past their end.
            return ( data.blockingConfigs.pData != nullptr && data.defaultBlockingConfigIndex < data.blockingConfigs.count )
                       ? &data.blockingConfigs.pData[ data.defaultBlockingConfigIndex ]
                       : nullptr;
        }

        template< typename Visit >
        void forEachBlockingData( const EntityTemplate* pTemplate, Visit visit )
        {
            // pTemplate must be non-null. Components with another signature or without init data
            // are skipped.
            const ds::DynamicArray< ComponentDeclaration >& components = pTemplate->components;
            for( uint32_t i = 0u; components.pData != nullptr && i < components.count; ++i )
            {
                if( components.pData[ i ].initDataTypeSignatureCrc ==
                        ComponentConfigList::WorldBlockingInitDataSignatureCrc &&
                    components.pData[ i ].pInitData != nullptr )
                {
                    visit( static_cast< const WorldBlockingInitData* >( components.pData[ i ].pInitData )->commonInitData );
                }
            }
        }

        // Props that make room may stand in terrain (type 1) but not in other blocks or marker blocks; the others
        // need every voxel free and, when they list support, supported.
        bool isFootprintFree( const ChunkHandler* pChunks, const WorldBlockingCommonInitData& data, const Vector3& position,
                              const Quaternion& orientation )
        {
            // A blocking component without a default shape does not block placement.
            const BlockingConfig* pShape = getDefaultShape( data );
            if( pShape == nullptr )
            {
                return true;
            }
            if( hasWorldBlockingFlag( data.flags, WorldBlockingFlags_MakeRoomOnPlacement ) )
            {
                return !testFootprint( FootprintTest_SpecialVoxel, pChunks, *pShape, position, orientation ) &&
                       !testFootprint( FootprintTest_VoxelAboveOne, pChunks, *pShape, position, orientation );
            }
            return !testFootprint( FootprintTest_AnyVoxel, pChunks, *pShape, position, orientation ) &&
                   testPropShapeLists( pShape->attachBlocks,
                                       hasWorldBlockingFlag( data.flags, WorldBlockingFlags_PlaceableOnDirtOnly ), pChunks,
                                       position, orientation );
        }

        void stampFootprint( const TerrainContext& context, const WorldBlockingCommonInitData& data, const Vector3& position,
                             const Quaternion& orientation, uint8_t updateHeightMap = 0u )
        {
            const BlockingConfig* pShape = getDefaultShape( data );
            // Nothing is written for a missing shape or one with no block data.
            if( pShape == nullptr || pShape->blockData.pData == nullptr )
            {
                return;
            }
            for( uint32_t e = 0u; e < pShape->blockData.count; ++e )
            {
                const BlockEntry& entry = pShape->blockData.pData[ e ];
                if( entry.blockType == BlockTypeIds_Empty || entry.blocks.pData == nullptr )
                {
                    continue;  // free cells are only tested
                }
                // Each non-empty entry goes in as a one-run shape, with the entry's block type
                // narrowed to uint8_t.
                const VoxelShapeRun run{ uint8_t( entry.blockType ), entry.blocks.pData, entry.blocks.count };
                placeVoxelShape( context.edit, VoxelShape{ &run, 1u }, position, orientation, updateHeightMap, 0u );
            }
        }
    }  // namespace

    bool isGeneratedPropOverridden( const ChunkHandler* pChunks, const EntityTemplate* pTemplate, const Vector3& position,
                                    const Quaternion& orientation )
    {
        bool overridden = false;
        if( pTemplate == nullptr )
        {
            return false;
        }
        forEachBlockingData( pTemplate, [ & ]( const WorldBlockingCommonInitData& data ) {
            const BlockingConfig* pShape = getDefaultShape( data );
            // Once true, || skips the footprint checks of later components. Components that make
            // room on placement are never reported.
            overridden = overridden ||
                         ( pShape != nullptr && hasWorldBlockingFlag( data.flags, WorldBlockingFlags_DestroyIfOverridden ) &&
                           !hasWorldBlockingFlag( data.flags, WorldBlockingFlags_MakeRoomOnPlacement ) &&
                           isGeneratedFootprintTaken( pChunks, *pShape, position, orientation ) );
        } );
        return overridden;
    }

    void stampTemplateBlockingShapes( const TerrainContext& context, const EntityTemplate* pTemplate,
                                      const Vector3& position, const Quaternion& orientation, uint8_t updateHeightMap )
    {
        // Unlike the neighbouring entry points, this does not check pTemplate, so it must be
        // non-null.
        forEachBlockingData( pTemplate, [ & ]( const WorldBlockingCommonInitData& data ) {
            stampFootprint( context, data, position, orientation, updateHeightMap );
        } );
    }

    const BlockingConfig* findTemplateBlockingShape( const EntityTemplate* pTemplate )
    {
        const BlockingConfig* pFound = nullptr;
        if( pTemplate != nullptr )
        {
            forEachBlockingData( pTemplate, [ & ]( const WorldBlockingCommonInitData& data ) {
                // Keeps the first non-null default shape in component order.
                pFound = pFound != nullptr ? pFound : getDefaultShape( data );
            } );
        }
        return pFound;
    }

    const EntityTemplate* RegistryPropTemplateLookup::getTemplateData( uint32_t templateCrc ) const
    {
        return m_pRegistry != nullptr ? m_pRegistry->getTemplateData( templateCrc ) : nullptr;
    }

    uint64_t placeProps( GeneratedEntityList* pEntities, const TerrainContext& context, MersenneTwister* pRandom,
                         const PropSpawnDefinition& definition, const PropPlacementInput& input )
    {
        if( definition.pTemplateCrcs == nullptr || definition.templateCount == 0u )
        {
            return 0u;
        }
        uint64_t wanted = 0u;
        uint32_t attempts = 0u;
        uint32_t rimAttempts = 0u;
        switch( definition.distributionType )
        {
            case PlaceOnceDistributionSignature:
                wanted = 1u;
                attempts = PlaceOnceAttempts;
                rimAttempts = PlaceOnceRimAttempts;
                break;
            case QuantityDistributionSignature:
                // The max keeps the range valid when maxCount is below minCount: min 5 with max 3
                // becomes a range of 5 to 5.
                wanted = pRandom->nextIntInRange( definition.minCount, std::max( definition.minCount, definition.maxCount ) );
                attempts = QuantityAttempts;
                rimAttempts = QuantityAttempts;
                break;
            case DensityDistributionSignature:
            {
                // Example: a 64 by 64 box (area 4096) with densities 0.5 and 1 gives round(20.48)
                // = 20 and round(40.96) = 41. The clamp to 4294967040, the largest float below
                // 2^32, keeps the casts to uint32_t in range.
                const float area = context.size.z * context.size.x;
                const float low = std::round( area * definition.minDensity / 100.0f );
                const float high = std::round( area * definition.maxDensity / 100.0f );
                const uint32_t lowCount = low > 0.0f ? uint32_t( std::min( low, 4294967040.0f ) ) : 0u;
                const uint32_t highCount = high > 0.0f ? uint32_t( std::min( high, 4294967040.0f ) ) : 0u;
                wanted = pRandom->nextIntInRange( lowCount, std::max( lowCount, highCount ) );
                attempts = DensityAttempts;
                rimAttempts = DensityAttempts;
                break;
            }
            default:
                return 0u;
        }
        // Capped at the room left in pEntities, and the inner min avoids unsigned wrap when count
        // already exceeds capacity. Each wanted prop appends at most once, so the count++ below
        // stays within capacity.
        wanted = std::min( wanted, pEntities->capacity - std::min( pEntities->count, pEntities->capacity ) );

        const DistributionScheme scheme = definition.distributionScheme;
        const float acceptance = getAcceptanceScore( scheme );
        uint64_t placed = 0u;
        for( uint64_t e = 0u; e < wanted; ++e )
        {
            // An attempt that fails moves on to the next; a prop whose attempts all fail is
            // dropped and not counted.
            for( uint32_t attempt = 0u; attempt < attempts; ++attempt )
            {
                Vector3 position{};
                float score = 0.0f;
                if( isVolumeScheme( scheme ) )
                {
                    // CavesSubterrain searches up to the upper mantle and other volume schemes up
                    // to the crust. All start at the lower mantle with no inset or lift.
                    const uint32_t top = scheme == DistributionScheme_CavesSubterrain ? EarthMantle_Upper
                                                                                        : EarthMantle_EarthsCrust;
                    score = findVolumePosition( &position, context, pRandom,
                                                VolumeSearch{ scheme, top, EarthMantle_Lower, 0.0f, 0.0f,
                                                              definition.avoidSubterrain },
                                                getCentreAttemptOffset( attempt ) );
                }
                else
                {
                    // Surface props are never allowed under water here. The attempt number shifts
                    // centre schemes outward ring by ring, and other schemes ignore the offset.
                    score = findSurfacePosition( &position, context, pRandom,
                                                 SurfaceSearch{ scheme, 0.0f, definition.avoidSubterrain, false },
                                                 getCentreAttemptOffset( attempt ) );
                }
                if( score < acceptance )
                {
                    continue;
                }
                if( definition.avoidIslandBorders && attempt < rimAttempts )
                {
                    // Early attempts keep the full rim distance; later ones accept props ever closer to the rim.
                    const float progress = float( attempt ) / float( rimAttempts );
                    // Example: with 50 rim attempts, attempt 25 needs (1 - 0.5^8) ≈ 99.6% of
                    // PropRimDistance and attempt 45 about 57%. From attempt rimAttempts on, the
                    // rule is skipped.
                    const float required = ( 1.0f - std::pow( progress, 8.0f ) ) * PropRimDistance;
                    if( getRimDistance( context, position ) < required )
                    {
                        continue;
                    }
                }
                // Every draw advances pRandom, so the order of draws here (template, orientation,
                // age) decides what a given seed produces. The template is drawn even if the
                // attempt fails later.
                const uint32_t templateCrc = definition.pTemplateCrcs[ pRandom->nextUint32() % definition.templateCount ];
                // x and z move to the middle of their voxel before the index is encoded.
                position.x = std::floor( position.x ) + 0.5f;
                position.z = std::floor( position.z ) + 0.5f;
                const VoxelIndex voxelIndex = encodeVoxelMortonIndex( position );
                if( voxelIndex == InvalidVoxelIndex )
                {
                    continue;
                }
                // The quaternion (0, sin a, 0, cos a) turns by 2a about y, so k in 0..3 gives
                // turns of k * HalfPi.
                const float angle = float( pRandom->nextUint32() & 3u ) * HalfPi * 0.5f;
                const Quaternion orientation{ 0.0f, std::sin( angle ), 0.0f, std::cos( angle ) };
                const EntityTemplate* pTemplate =
                    input.pTemplates != nullptr ? input.pTemplates->getTemplateData( templateCrc ) : nullptr;
                // A template missing from the lookup, or a missing lookup, logs an error and uses
                // up the attempt.
                if( pTemplate == nullptr )
                {
                    traceError( "[worldgeneration] Invalid Prop TemplateCRC 0x%8x.\n", templateCrc );
                    continue;
                }
                bool free = true;
                // Every blocking component must find its footprint free before anything is
                // stamped.
                forEachBlockingData( pTemplate, [ & ]( const WorldBlockingCommonInitData& data ) {
                    free = free && isFootprintFree( context.pChunks, data, position, orientation );
                } );
                if( !free )
                {
                    continue;
                }
                // Stamped now so that later attempts and props test against this footprint.
                forEachBlockingData( pTemplate, [ & ]( const WorldBlockingCommonInitData& data ) {
                    stampFootprint( context, data, position, orientation );
                } );
                GeneratedEntity& entity = pEntities->pEntries[ pEntities->count++ ];
                // Reset to defaults first, so no field carries over from an earlier use of the
                // slot.
                entity = GeneratedEntity{};
                entity.templateCRC = templateCrc;
                entity.voxelIndex = voxelIndex;
                const EntityCreationParameterConfig* pConfig = input.pCreationParameterConfig;
                CreationParameter* pParameter = &entity.creationParameter;
                CreationParameter::setVector3( pParameter, CreationParameterField_Position, position, pConfig );
                CreationParameter::setQuaternion( pParameter, CreationParameterField_Orientation, orientation, pConfig );
                CreationParameter::setUint8( pParameter, CreationParameterField_ClusterId, ClusterNone, pConfig );
                CreationParameter::setUint8( pParameter, CreationParameterField_IslandId, ClusterNone, pConfig );
                CreationParameter::setFloat( pParameter, CreationParameterField_Age,
                                             pRandom->nextFloatInRange( PropMinimumAge, PropMaximumAge ), pConfig );
                CreationParameter::setFloat( pParameter, CreationParameterField_IslandLevel, input.islandLevel, pConfig );
                ++placed;
                break;
            }
        }
        return placed;
    }

    float computeVoxelCoverage( const VoxelFluid* pFluid, const BlockingConfig& footprint, const Vector3& position,
                                const Quaternion& orientation )
    {
        // Counts every point of every entry, whatever its block type. A positive count implies
        // blockData.pData is non-null, which the second loop relies on.
        uint64_t pointCount = 0u;
        for( uint32_t e = 0u; footprint.blockData.pData != nullptr && e < footprint.blockData.count; ++e )
        {
            pointCount += footprint.blockData.pData[ e ].blocks.pData != nullptr ? footprint.blockData.pData[ e ].blocks.count
                                                                                 : 0u;
        }
        if( pFluid == nullptr || pointCount == 0u )
        {
            return 0.0f;
        }
        Matrix33 rotation{};
        computeRotationRows( rotation.rows, orientation );
        float covered = 0.0f;
        for( uint32_t e = 0u; e < footprint.blockData.count; ++e )
        {
            const ds::DynamicArray< Vector3 >& blocks = footprint.blockData.pData[ e ].blocks;
            for( uint32_t i = 0u; blocks.pData != nullptr && i < blocks.count; ++i )
            {
                Vector3 turned{};
                transformDirection( turned, rotation, blocks.pData[ i ] );
                const float x = std::floor( turned.x + position.x );
                // y is rounded to the nearest cell while x and z are floored. Points outside
                // 0..4096 or outside the fluid grid add nothing but still count in pointCount.
                const float y = std::floor( turned.y + position.y + 0.5f );
                const float z = std::floor( turned.z + position.z );
                if( !( x >= 0.0f && y >= 0.0f && z >= 0.0f && x < 4096.0f && y < 4096.0f && z < 4096.0f ) )
                {
                    continue;
                }
                const uint32_t cx = uint32_t( x );
                const uint32_t cy = uint32_t( y );
                const uint32_t cz = uint32_t( z );
                if( !pFluid->contains( cx, cy, cz ) )
                {
                    continue;
                }
                const uint8_t cell = pFluid->pCells[ pFluid->getCellOffset( cx, cy, cz ) ];
                // Each point adds its fill fraction divided by pointCount, so covered ends as the
                // mean fill over all points.
                covered += float( getFluidLevel( cell ) ) / 127.0f / float( pointCount );
            }
        }
        // Coverage under FluidCoverageLimit gives 0, and the rest is stretched to 0..1: covered
        // 0.55 gives 0.45 / 0.9 = 0.5.
        return covered >= FluidCoverageLimit ? ( covered - FluidCoverageLimit ) / ( 1.0f - FluidCoverageLimit ) : 0.0f;
    }
}  // namespace quor
