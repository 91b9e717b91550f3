/*
 * Places one dungeon and writes it into the terrain. The code makes up to
 * DungeonPlacementAttemptCount attempts. Each attempt searches a start position with the
 * definition's distribution scheme, keeps it only inside an ellipse round the terrain box centre,
 * lays out chambers, and rejects layouts that are too shallow or whose entrance does not sit on
 * the ground. A rejected attempt rolls the layout count back, so only the accepted attempt's
 * chambers remain. The accepted chambers are stamped, their doors spawned, and the XZ area of the
 * stamped box returned. A guaranteed dungeon that fails is recorded in the shared generation
 * state.
 */
#include "worldgeneration/sources/global/dungeon_builder.h"

#include "base/sources/global/trace.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "worldgeneration/sources/global/placement_search.h"
#include "worldgeneration/sources/global/sub_island_layout.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // Largest vertical distance, in voxels, allowed between the start height and the surface
        // height under each entrance corner.
        constexpr float EntranceGroundTolerance = 6.0f;
        // Corners are sampled at 85% of the half extents, so a corner never sits exactly on the
        // chamber's edge.
        constexpr float EntranceCornerInset = 0.85f;
        // Basement dungeons need at least this depth, but never more than maxChamberCount allows.
        constexpr uint64_t MinimumBasementDepth = 5u;

        // These schemes place with no border margin and ask the request to use the centre bounds.
        bool isIslandCentreScheme( DistributionScheme scheme )
        {
            return scheme == DistributionScheme_IslandCenter || scheme == DistributionScheme_IslandCenterOnSurface ||
                   scheme == DistributionScheme_IslandCenterOnBaseLayer;
        }

        // Only these schemes check afterwards that the entrance rests on the surface; every other
        // scheme skips that check.
        bool needsGroundCheck( DistributionScheme scheme )
        {
            return scheme == DistributionScheme_Random || scheme == DistributionScheme_RandomDontIgnoreEndOfWorld ||
                   scheme == DistributionScheme_RandomOnSurface || scheme == DistributionScheme_BattleField ||
                   scheme == DistributionScheme_Vegetation || scheme == DistributionScheme_UnderWater;
        }

        // The start position by the scheme's search; false when the score is too low (or no search exists). The
        // centre schemes try the columns round the centre on later attempts, as props bound to it do.
        bool searchStartPosition( Vector3* pPosition, const TerrainContext& terrain, MersenneTwister* pRandom,
                                  const DungeonDefinition& definition, float inset, float entranceMargin,
                                  uint32_t attempt )
        {
            // Attempt-dependent offset so that later attempts of the centre schemes try
            // neighbouring columns; the subterrain search does not take it.
            const Vector3 centreOffset = getCentreAttemptOffset( attempt );
            const DistributionScheme scheme = definition.distributionScheme;
            float score = 0.0f;
            float minimum = 0.0f;
            switch( scheme )
            {
                case DistributionScheme_Random:
                case DistributionScheme_RandomDontIgnoreEndOfWorld:
                case DistributionScheme_IslandCenter:
                case DistributionScheme_Caves:
                case DistributionScheme_CaveWalls:
                    score = findVolumePosition( pPosition, terrain, pRandom,
                                                VolumeSearch{ scheme, EarthMantle_EarthsCrust, EarthMantle_Lower, inset,
                                                              0.0f, definition.avoidSubterrain },
                                                centreOffset );
                    // Cave walls have their own acceptance threshold; the other volume schemes
                    // share one.
                    minimum = scheme == DistributionScheme_CaveWalls ? CaveWallAcceptanceScore : VolumeAcceptanceScore;
                    break;
                case DistributionScheme_CavesSubterrain:
                    // The subterrain search starts at the upper mantle layer and reserves room for
                    // the entrance margin plus its greatest height above ground.
                    score = findVolumePosition( pPosition, terrain, pRandom,
                                                VolumeSearch{ scheme, EarthMantle_Upper, EarthMantle_Lower, inset,
                                                              entranceMargin + definition.maxEntranceOvergroundHeight,
                                                              definition.avoidSubterrain } );
                    minimum = VolumeAcceptanceScore;
                    break;
                case DistributionScheme_RandomOnSurface:
                case DistributionScheme_IslandCenterOnSurface:
                case DistributionScheme_IslandCenterOnBaseLayer:
                case DistributionScheme_BattleField:
                case DistributionScheme_Vegetation:
                case DistributionScheme_Mountains:
                case DistributionScheme_VegetationAndMountains:
                case DistributionScheme_UnderWater:
                    score = findSurfacePosition( pPosition, terrain, pRandom,
                                                 SurfaceSearch{ scheme, inset, definition.avoidSubterrain, true },
                                                 centreOffset );
                    minimum = SurfaceAcceptanceScore;
                    break;
                default:
                    // A scheme beyond the known ones has no search: the attempt scores nothing.
                    return false;
            }
            // A position is kept only when its score reaches the scheme's threshold.
            return score >= minimum;
        }

        // The entrance's four corners, pulled in a little, must lie within a few voxels of the surface.
        bool isEntranceOnGround( const TerrainContext& terrain, const PlacedDungeonChamber& entrance,
                                 const Vector3& start )
        {
            if( terrain.pSurface == nullptr )
            {
                return false;
            }
            // Half extents of the rotated chamber; the corner offsets below scale them.
            const Vector3 e = computeChamberHalfExtents( entrance.transform, entrance.size );
            for( const float sx : { -1.0f, 1.0f } )
            {
                for( const float sz : { -1.0f, 1.0f } )
                {
                    // Floor gives the column index, e.g. start.x 100 and e.x 10 sample columns
                    // floor(91.5)=91 and floor(108.5)=108.
                    const float x = std::floor( start.x + sx * e.x * EntranceCornerInset );
                    const float z = std::floor( start.z + sz * e.z * EntranceCornerInset );
                    if( !( x >= 0.0f && z >= 0.0f && x < float( terrain.pSurface->getWidth() ) &&
                           z < float( terrain.pSurface->getDepth() ) ) )
                    {
                        return false;  // a column off the map has no ground to stand on
                    }
                    // Only the low 8 bits of the stored height value are used as the surface
                    // height.
                    const float h = float( terrain.pSurface->getHeight( uint32_t( x ), uint32_t( z ) ) & 0xffu );
                    // E.g. start.y 40 over a column of height 33 differs by 7, more than 6, so the
                    // entrance is rejected.
                    if( std::fabs( start.y - h ) > EntranceGroundTolerance )
                    {
                        return false;
                    }
                }
            }
            return true;
        }
    }  // namespace

    uint64_t buildDungeonLayout( DungeonLayout* pLayout, MersenneTwister* pRandom, GeneratedEntityList* pEntities,
                                 const TerrainContext& terrain, VoxelFluid* pFluid, DungeonGenerationState* pState,
                                 const DungeonDefinition& definition, const SubIslandRecord& subIsland,
                                 const DungeonLayoutInput& input )
    {
        uint64_t* pOutcomes = input.pOutcomes;
        // Counters are cleared so the outcomes describe only this dungeon's attempts.
        clearPlacementOutcomes( pOutcomes );
        const DistributionScheme scheme = definition.distributionScheme;
        const bool hasBasement = definition.dungeonBasement.get() != nullptr;
        const float entranceMargin = computeEntranceMargin( definition.maxEntranceRadius, definition.maxEntranceRadius );
        // Keep-out radius grows with the entrance size. Radius 20 gives 2 + 2.5 = 4.5; radius 0
        // gives 2.5, raised to 3; radius 60 gives 8.5, cut to 8.
        const float radius = std::clamp( 0.1f * definition.maxEntranceRadius + 2.5f, 3.0f, 8.0f );
        // Centre schemes use no margin, basement dungeons use the state's border margin, and all
        // others use the sub-island's margin.
        const float margin = isIslandCentreScheme( scheme ) ? 0.0f
                             : hasBasement                  ? pState->borderMargin
                                                            : subIsland.margin;
        // Total distance the search keeps the start away from the terrain edge.
        const float inset = entranceMargin + radius + margin;
        const Vector2 centre = { ( terrain.boxMin.x + terrain.boxMax.x ) / 2.0f,
                                 ( terrain.boxMin.z + terrain.boxMax.z ) / 2.0f };
        // Ellipse radii are clamped at zero, so a terrain narrower than twice radius plus margin
        // leaves only the centre point.
        const Vector2 radii = { std::max( 0.0f, terrain.size.x / 2.0f - radius - margin ),
                                std::max( 0.0f, terrain.size.z / 2.0f - radius - margin ) };

        DungeonPlacementRequest request;
        bool placed = false;
        // Layout count before any attempt; each attempt resets it, and a failed attempt truncates
        // back to it.
        uint64_t first = pLayout->count;
        Vector3 start{};
        for( uint32_t attempt = 0u; attempt < DungeonPlacementAttemptCount && !placed; ++attempt )
        {
            if( !searchStartPosition( &start, terrain, pRandom, definition, inset, entranceMargin, attempt ) )
            {
                countPlacementOutcome( pOutcomes, DungeonPlacementOutcome_ScoreTooLow );
                continue;
            }
            // Starts whose XZ position falls outside the ellipse round the box centre are dropped
            // before any chamber is built.
            if( !isInsideEllipse( Vector2{ start.x, start.z }, centre, radii ) )
            {
                countPlacementOutcome( pOutcomes, DungeonPlacementOutcome_OutsideEllipse );
                continue;
            }
            // Request is cleared each attempt so no field from an earlier attempt carries over.
            request = {};
            request.pOutcomes = pOutcomes;
            request.centreBounds = input.centreBounds;
            request.entranceBounds = input.entranceBounds;
            // Branch bounds copy the entrance bounds, but their top is lowered to the start
            // height.
            request.branchBounds = input.entranceBounds;
            request.branchBounds.max.y = start.y;
            request.startPosition = start;
            request.useCentreBounds = isIslandCentreScheme( scheme ) ? 1u : 0u;
            request.waterLevel = input.waterLevel;
            // No outcome is counted here when setup refuses the definition; the attempt is simply
            // skipped.
            if( !setupDungeonPlacementRequest( &request, definition ) )
            {
                continue;
            }
            // Chambers of this attempt are appended from here on.
            first = pLayout->count;
            uint64_t depth = 0u;
            if( !buildDungeonChamberPlacement( &depth, pLayout, pRandom, &request, pFluid ) )
            {
                countPlacementOutcome( pOutcomes, DungeonPlacementOutcome_PlacementFailed );
            }
            else if( hasBasement && depth < std::min< uint64_t >( MinimumBasementDepth, definition.maxChamberCount ) )
            {
                // E.g. maxChamberCount 3 lowers the requirement to min(5, 3) = 3, so a depth of 2
                // is rejected.
                countPlacementOutcome( pOutcomes, DungeonPlacementOutcome_TooShallow );
            }
            else if( needsGroundCheck( scheme ) && !isEntranceOnGround( terrain, pLayout->chambers[ first ], start ) )
            {
                // First chamber appended by this attempt is the entrance whose corners are
                // checked.
                countPlacementOutcome( pOutcomes, DungeonPlacementOutcome_NotOnGround );
            }
            else
            {
                placed = true;
                // With placed set, the loop ends and the truncation below is skipped, so the
                // accepted chambers stay.
                continue;
            }
            // Removes every chamber this attempt appended, leaving the layout as before the
            // attempt.
            pLayout->count = first;
        }

        uint64_t area = 0u;
        if( placed )
        {
            const DungeonStampInput stampInput = { input.pTemplates, input.pCreationParameterConfig, input.pRain,
                                                   input.waterLevel, pState->islandLevel, input.updateIslandAnalysis,
                                                   1u };
            // Starts empty (min above max) and grows by min and max over every successfully
            // stamped chamber.
            AxisAlignedBox box = makeEmptyVoxelBox();
            for( uint64_t i = first; i < pLayout->count; ++i )
            {
                PlacedDungeonChamber& chamber = pLayout->chambers[ i ];
                chamber.integrate = definition.integrateDungeon ? 1u : 0u;
                const DungeonStampResult stamped =
                    stampDungeonChamber( pEntities, terrain, pFluid, input.pChambers, chamber, stampInput );
                // Chambers whose stamp failed or produced an empty box do not widen the box.
                if( stamped.status != ErrorId_Ok || stamped.voxelBox.min.x > stamped.voxelBox.max.x )
                {
                    continue;
                }
                box.min.x = std::min( box.min.x, stamped.voxelBox.min.x );
                box.min.y = std::min( box.min.y, stamped.voxelBox.min.y );
                box.min.z = std::min( box.min.z, stamped.voxelBox.min.z );
                box.max.x = std::max( box.max.x, stamped.voxelBox.max.x );
                box.max.y = std::max( box.max.y, stamped.voxelBox.max.y );
                box.max.z = std::max( box.max.z, stamped.voxelBox.max.z );
            }
            // Doors are spawned in a second pass, after every chamber has been stamped.
            for( uint64_t i = first; i < pLayout->count; ++i )
            {
                const PlacedDungeonChamber& chamber = pLayout->chambers[ i ];
                for( uint64_t d = 0u; d < chamber.doorCount; ++d )
                {
                    const DungeonDoor& door = chamber.doors[ d ];
                    const EntityTemplate* pTemplate =
                        input.pTemplates != nullptr ? input.pTemplates->getTemplateData( door.templateCRC ) : nullptr;
                    if( pTemplate == nullptr )
                    {
                        // A door whose template is missing is traced and skipped; the rest of the
                        // dungeon is kept.
                        traceError( "[worldgeneration] Couldn't find door template 0x%8x.\n", door.templateCRC );
                        continue;
                    }
                    spawnDungeonDoor( pEntities, terrain, pTemplate, door.templateCRC, chamber.transform,
                                      door.localTransform, input.pCreationParameterConfig, input.updateIslandAnalysis );
                }
            }
            traceInfo( "[worldgeneration] Dungeon start position: %.2f, %.2f, %.2f (size: %u)\n", start.x, start.y,
                       start.z, uint32_t( pLayout->count - first ) );
            countPlacementOutcome( pOutcomes, DungeonPlacementOutcome_Placed );
            // A dungeon none of whose chambers could be stamped wrote nothing: its area is 0.
            if( box.min.x <= box.max.x )
            {
                // Area is the floored XZ footprint, e.g. x from 10 to 30 and z from 5 to 17 give
                // 12 * 20 = 240.
                area = uint64_t( std::floor( ( box.max.z - box.min.z ) * ( box.max.x - box.min.x ) ) );
            }
        }
        // Failure is recorded only for guaranteed dungeons that have no basement and are not
        // prioritised as basement dungeons.
        if( !placed && definition.guaranteePlacement && !hasBasement && !definition.prioritizeAsBasementDungeon )
        {
            // Only the first failing dungeon's description is kept; later failures just keep the
            // flag set.
            if( !pState->failed )
            {
                pState->pFailedDungeon = definition.description;
            }
            pState->failed = true;
        }
        // Returns 0 when no attempt succeeded.
        return area;
    }
}  // namespace quor
