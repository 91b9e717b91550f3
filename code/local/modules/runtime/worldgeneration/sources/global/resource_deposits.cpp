/*
 * Writes resource deposits into a sub-island's voxels and loads generated chunks into a live
 * island. placeSubIslandDeposits picks the block-type rules, then the ore-type rules, whose
 * template mask holds the island template's bit. It hands each rule to placeResourceDeposits,
 * which sizes a target from the rule's mantle range and the island footprint and dispatches by
 * shape. Bubbles and cave protrusions are noise blobs. Veins are thin noise bands. Layers are one
 * noisy slab across the whole box. Blobs and veins repeat through placeLayerByLayer until the
 * target is met; every shape replaces voxels by clearing and then placing, and skips protected
 * types. All of them draw from the same MersenneTwister in a fixed order, so call order changes
 * the result.
 */
#include "worldgeneration/sources/global/resource_deposits.h"

#include "base/sources/global/trace.h"
#include "base/sources/global/xx_hash.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "worldgeneration/sources/global/placement_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // The generated terrain voxel type: veins and layers replace only this, and bubbles
        // replace it too (cave protrusions also fill empty cells).
        constexpr uint8_t TerrainBlock = 1u;
        // Starting weight threshold of a blob; buildDepositBlob raises it for at most BlobRounds
        // rounds while the blob is larger than its limit.
        constexpr float BlobThreshold = 0.25f;
        constexpr uint32_t BlobRounds = 16u;
        constexpr float BlobNoiseScale = 0.2f;
        // Vein noise frequencies per 128 voxels, and the factors of the two vein tests in
        // placeSedimentVein.
        constexpr float VeinFrequencyA = 10.0f / 128.0f;
        constexpr float VeinFrequencyB = 13.5f / 128.0f;
        constexpr float VeinFactorA = 10.0f;
        constexpr float VeinFactorB = 1.2f;
        // Vertical noise frequency of layers per 128 voxels; LayerMinimumThickness is in voxels.
        constexpr float LayerVerticalFrequency = 5.0f / 128.0f;
        constexpr uint32_t LayerMinimumThickness = 5u;
        // Scales layer thickness on the main sub-island only.
        constexpr float MainSubIslandLayerShare = 0.4f;
        // Blob hashes that getOrCreateIslandChunk maps to classes 0 and 1; any other hash gives
        // class 2.
        constexpr uint32_t EmptyBlobHash = 0x32c153deu;
        constexpr uint32_t TerrainBlobHash = 0x4fc3e9d9u;

        // A rule's vertical extent in world height, half-open as rangesOverlap compares it.
        struct MantleRange
        {
            float bottom;
            float top;
        };

        // Layers come from game data: a value beyond the deepest layer counts as the deepest one, so the layer walk
        // below always ends.
        uint32_t toMantle( EarthMantle mantle )
        {
            // Values above the crust clamp to the crust too, so every rule maps to a valid layer
            // index; larger indices are deeper.
            return mantle < EarthMantle_EarthsCrust ? uint32_t( EarthMantle_EarthsCrust )
                   : mantle > EarthMantle_Lower    ? uint32_t( EarthMantle_Lower )
                                                   : uint32_t( mantle );
        }

        // The bottom comes from the bottommost layer and the top from the topmost one; a rule
        // whose layers are given the wrong way round yields bottom >= top, which
        // placeResourceDeposits rejects.
        MantleRange getRuleRange( const TerrainContext& context, const DepositRule& rule )
        {
            return MantleRange{ getMantleBottom( context, toMantle( rule.bottommostOccurrence ) ),
                                getMantleTop( context, toMantle( rule.topmostOccurrence ) ) };
        }

        // Truncates toward zero; negative values, and NaN since the comparison fails, give 0.
        uint32_t toWhole( float value )
        {
            return value > 0.0f ? uint32_t( value ) : 0u;
        }

        // Linear scan; a null list or a zero count white-lists nothing.
        bool isWhiteListed( const DepositWhiteList& whiteList, uint8_t type )
        {
            for( uint32_t i = 0u; whiteList.pTypes != nullptr && i < whiteList.count; ++i )
            {
                if( whiteList.pTypes[ i ] == type )
                {
                    return true;
                }
            }
            return false;
        }

        // Empty and invisible voxels: a blob must touch something other than these to be placed.
        bool isOpenBlock( uint8_t type )
        {
            return type == 0u || type == BlockTypeIds_InvisibleDisplacesFluid || type == BlockTypeIds_Invisible ||
                   type == BlockTypeIds_InvisiblePickable;
        }

        // Types a deposit neither needs white-listed nor replaces: props and markers.
        bool isIgnoredByDepositTest( uint8_t type )
        {
            return type == BlockTypeIds_InvisibleDisplacesFluid ||
                   type == BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid ||
                   type >= BlockTypeIds_ConservativeBlock;
        }

        // The mask holds one byte per (x, y) column with bit z for height, e.g. cell (1, 2, 3) is
        // bit 3 of byte 1 * side + 2. Cells outside the box read as unset, so neighbour tests at
        // the border need no extra checks.
        bool isBlobCell( const uint8_t* pMask, int32_t x, int32_t y, int32_t z )
        {
            const int32_t side = int32_t( DepositBlobSide );
            if( x < 0 || y < 0 || z < 0 || x >= side || y >= side || z >= side )
            {
                return false;
            }
            return ( ( pMask[ x * side + y ] >> z ) & 1u ) != 0u;
        }

        // Replaces a voxel by the deposit block: the voxel is cleared first, as the block writer only fills empty ones.
        void replaceVoxel( const TerrainContext& context, VoxelIndex index, uint8_t voxelType )
        {
            worldgeneration::clearVoxel( context.edit, index, 0u );
            placeGeneratedBlock( context.edit, voxelType, index, 0u );
        }

        // The veins and layers replace terrain only.
        bool replaceTerrainAt( const TerrainContext& context, int32_t x, int32_t y, int32_t z, uint8_t voxelType,
                               const DoNotOverrideSet& doNotOverride )
        {
            // An invalid index means the position lies outside what the voxel index can encode. If
            // terrain itself is in the do-not-override set, every vein and layer write fails.
            const VoxelIndex index = encodeVoxelMortonIndex( float( x ), float( y ), float( z ) );
            if( index == InvalidVoxelIndex || context.pChunks->getVoxel( index ) != TerrainBlock ||
                doNotOverride.contains( TerrainBlock ) )
            {
                return false;
            }
            replaceVoxel( context, index, voxelType );
            return true;
        }

        // The common loop of the blob and vein shapes: first one deposit per layer from the topmost down, then
        // deposits anywhere in the range until the target is met or too many fail in a row.
        template< typename PlaceOne >
        uint64_t placeLayerByLayer( const DepositRule& rule, uint8_t voxelType, uint64_t target, PlaceOne placeOne )
        {
            uint64_t placed = 0u;
            const uint32_t topmost = toMantle( rule.topmostOccurrence );
            const uint32_t bottommost = toMantle( rule.bottommostOccurrence );
            uint32_t mantle = topmost;
            uint32_t failures = 0u;
            while( placed < target )
            {
                // First phase: one deposit per layer, topmost to bottommost. Success moves to the
                // next layer; DepositFailureLimit failures in a row skip the layer with a warning.
                // If topmost is deeper than bottommost this phase is skipped.
                if( mantle <= bottommost )
                {
                    // The budget is what remains of the target; bubbles stop at it, veins ignore
                    // it, so placed may pass the target and end the loop.
                    const uint64_t count = placeOne( mantle, mantle, target - placed );
                    placed += count;
                    if( count > 0u )
                    {
                        ++mantle;
                        failures = 0u;
                    }
                    else if( ++failures >= DepositFailureLimit )
                    {
                        traceWarning( "Couldn't place resource deposit (%u) initially in earth mantle %u.\n",
                                      uint32_t( voxelType ), mantle );
                        ++mantle;
                        failures = 0u;
                    }
                    continue;
                }
                // Second phase: the whole range at once, ending at the target or after
                // DepositFailureLimit failures in a row.
                const uint64_t count = placeOne( topmost, bottommost, target - placed );
                placed += count;
                if( count > 0u )
                {
                    failures = 0u;
                }
                else if( ++failures >= DepositFailureLimit )
                {
                    traceWarning( "Aborted resource deposit (%u) placement after %u of %u blocks.\n",
                                  uint32_t( voxelType ), uint32_t( placed ), uint32_t( target ) );
                    break;
                }
            }
            return placed;
        }

        // Strict comparisons: ranges that only touch do not overlap, e.g. [10, 20] and [20, 30].
        bool rangesOverlap( const MantleRange& a, const MantleRange& b )
        {
            return a.bottom < b.top && b.bottom < a.top;
        }

        // Visits every rule of every rule set whose template mask has the bit; null arrays are
        // skipped.
        template< typename Visit >
        void forEachMatchingRule( const DepositBlockTypeList& types, uint32_t templateBit, Visit visit )
        {
            for( uint32_t t = 0u; types.pTypes != nullptr && t < types.count; ++t )
            {
                const DepositBlockType& type = types.pTypes[ t ];
                for( uint32_t s = 0u; type.pRuleSets != nullptr && s < type.ruleSetCount; ++s )
                {
                    const DepositRuleSet& set = type.pRuleSets[ s ];
                    if( ( set.templateMask & templateBit ) == 0u )
                    {
                        continue;
                    }
                    for( uint32_t r = 0u; set.pRules != nullptr && r < set.ruleCount; ++r )
                    {
                        visit( type, set.pRules[ r ] );
                    }
                }
            }
        }
    }  // namespace

    // Every ore type is protected, plus the block types flagged doNotOverride.
    DoNotOverrideSet buildDoNotOverrideSet( const DepositBlockTypeList& blockTypes, const DepositBlockTypeList& oreTypes )
    {
        DoNotOverrideSet set{};
        for( uint32_t i = 0u; oreTypes.pTypes != nullptr && i < oreTypes.count; ++i )
        {
            set.add( oreTypes.pTypes[ i ].voxelType );
        }
        for( uint32_t i = 0u; blockTypes.pTypes != nullptr && i < blockTypes.count; ++i )
        {
            if( blockTypes.pTypes[ i ].doNotOverride )
            {
                set.add( blockTypes.pTypes[ i ].voxelType );
            }
        }
        return set;
    }

    uint64_t placeSubIslandDeposits( const TerrainContext& context, MersenneTwister* pRandom, uint32_t islandTemplateId,
                                     const DepositBlockTypeList& blockTypes, const DepositBlockTypeList& oreTypes,
                                     const DepositWhiteList& whiteList )
    {
        const DoNotOverrideSet doNotOverride = buildDoNotOverrideSet( blockTypes, oreTypes );
        // The id wraps at 32, so ids 3 and 35 select the same rule sets.
        const uint32_t templateBit = 1u << ( islandTemplateId % 32u );
        uint64_t placed = 0u;
        forEachMatchingRule( blockTypes, templateBit, [ & ]( const DepositBlockType& type, const DepositRule& rule ) {
            const MantleRange range = getRuleRange( context, rule );
            // Counts the sediment-layer rules whose range overlaps this one, including this rule
            // itself when it is a layer with a non-empty range. The layers then split the
            // thickness between them.
            uint32_t overlapping = 0u;
            forEachMatchingRule( blockTypes, templateBit, [ & ]( const DepositBlockType&, const DepositRule& other ) {
                if( other.depositShape == DepositShape_SedimentLayer &&
                    rangesOverlap( range, getRuleRange( context, other ) ) )
                {
                    ++overlapping;
                }
            } );
            placed += placeResourceDeposits( context, pRandom, rule, type.voxelType, overlapping, whiteList, doNotOverride );
        } );
        // Ores come after all block types; they get no overlap count, which placeResourceDeposits
        // treats as one layer.
        forEachMatchingRule( oreTypes, templateBit, [ & ]( const DepositBlockType& type, const DepositRule& rule ) {
            placed += placeResourceDeposits( context, pRandom, rule, type.voxelType, 0u, whiteList, doNotOverride );
        } );
        return placed;
    }

    uint64_t placeResourceDeposits( const TerrainContext& context, MersenneTwister* pRandom, const DepositRule& rule,
                                    uint8_t voxelType, uint32_t overlappingLayers, const DepositWhiteList& whiteList,
                                    const DoNotOverrideSet& doNotOverride )
    {
        const MantleRange range = getRuleRange( context, rule );
        // An empty or inverted range places nothing, and a zero blocksPerOre is rejected before it
        // can divide.
        if( !( range.bottom < range.top ) || rule.blocksPerOre == 0u )
        {
            return 0u;
        }
        // Target = range height * depth * width / blocksPerOre, each factor truncated; e.g. height
        // 40 on a 64 by 64 footprint with 512 blocks per ore gives 40 * 64 * 64 / 512 = 320.
        const uint64_t target = uint64_t( toWhole( range.top - range.bottom ) ) * uint64_t( toWhole( context.size.z ) ) *
                                uint64_t( toWhole( context.size.x ) ) / rule.blocksPerOre;
        switch( rule.depositShape )
        {
            case DepositShape_Bubble:
            case DepositShape_CaveProtrusions:
            {
                // Bubbles search the whole volume; cave protrusions search cave walls, and
                // placeBubbleDeposit then also fills empty cells.
                const DistributionScheme scheme = rule.depositShape == DepositShape_Bubble
                                                      ? DistributionScheme_RandomDontIgnoreEndOfWorld
                                                      : DistributionScheme_CaveWalls;
                // Each call places at most one blob, so the loop retries until the target is met.
                return placeLayerByLayer( rule, voxelType, target, [ & ]( uint32_t top, uint32_t bottom, uint64_t budget ) {
                    uint64_t count = 0u;
                    placeBubbleDeposit( &count, context, pRandom, scheme, top, bottom, budget, rule, voxelType, whiteList,
                                        doNotOverride );
                    return count;
                } );
            }
            case DepositShape_SedimentVein:
            {
                // Both noises come from the run's random state, A first.
                Noise noiseA;
                Noise noiseB;
                Noise::create( &noiseA, pRandom );
                Noise::create( &noiseB, pRandom );
                return placeLayerByLayer( rule, voxelType, target, [ & ]( uint32_t top, uint32_t bottom, uint64_t ) {
                    return placeSedimentVein( context, pRandom, top, bottom, noiseA, noiseB, voxelType, doNotOverride );
                } );
            }
            // A layer is placed once over the whole box; the target does not apply.
            case DepositShape_SedimentLayer:
            {
                Noise noise;
                Noise::create( &noise, pRandom );
                // A rule that is not counted among the overlapping layers (ore types) counts as one layer, so that
                // its thickness stays bounded by the range.
                const float layers = float( std::max( overlappingLayers, 1u ) );
                // E.g. the main sub-island with two overlapping layers gives 0.4 / 2 = 0.2 of the
                // range height.
                const float factor = ( context.isMainSubIsland ? MainSubIslandLayerShare : 1.0f ) / layers;
                return placeSedimentLayer( context, pRandom, toMantle( rule.topmostOccurrence ), toMantle( rule.bottommostOccurrence ), factor,
                                           noise, voxelType, doNotOverride );
            }
            default:
                return 0u;
        }
    }

    // Makes up to DepositBlobRetries attempts. An attempt is dropped if the found position scores
    // below the scheme's acceptance, or the blob's box holds a type that is neither ignored nor
    // white-listed, or the blob and its one-voxel shell touch only open voxels. The first attempt
    // that passes is written and ends the call, even if none of its cells could be replaced; the
    // count stays 0 when every attempt fails.
    void placeBubbleDeposit( uint64_t* pCount, const TerrainContext& context, MersenneTwister* pRandom,
                             DistributionScheme scheme, uint32_t topMantle, uint32_t bottomMantle, uint64_t budget,
                             const DepositRule& rule, uint8_t voxelType, const DepositWhiteList& whiteList,
                             const DoNotOverrideSet& doNotOverride )
    {
        *pCount = 0u;
        const float acceptance = getAcceptanceScore( scheme );
        const bool fillsCaves = scheme == DistributionScheme_CaveWalls;
        const VolumeSearch search{ scheme, topMantle, bottomMantle, 0.0f, 0.0f, false };
        for( uint32_t attempt = 0u; attempt < DepositBlobRetries; ++attempt )
        {
            Vector3 position{};
            if( findVolumePosition( &position, context, pRandom, search ) < acceptance )
            {
                continue;
            }
            // A reversed size range counts as its smaller bound.
            const uint32_t size = pRandom->nextIntInRange(
                rule.minDepositSize, std::max< uint32_t >( rule.minDepositSize, rule.maxDepositSize ) );
            uint8_t mask[ DepositBlobMaskSize ] = {};
            // The blob limit is the drawn size, but never below 8 cells, e.g. budget 3 and size 20
            // gives limit 8; the write pass still stops at the budget.
            buildDepositBlob( mask, pRandom, std::min< uint64_t >( std::max< uint64_t >( budget, 8u ), size ) );
            // The 2.5 offset puts the blob's centre cell (index 2 in buildDepositBlob) around the
            // found position.
            const float cornerX = position.x - 2.5f;
            const float cornerY = position.y - 2.5f;
            const float cornerZ = position.z - 2.5f;

            bool touches = false;
            bool allowed = true;
            for( int32_t x = 0; x < int32_t( DepositBlobSide ) && allowed; ++x )
            {
                for( int32_t y = 0; y < int32_t( DepositBlobSide ) && allowed; ++y )
                {
                    // Cells whose index is invalid are neither tested nor written.
                    for( int32_t z = 0; z < int32_t( DepositBlobSide ); ++z )
                    {
                        const VoxelIndex index =
                            encodeVoxelMortonIndex( cornerX + float( x ), cornerY + float( y ), cornerZ + float( z ) );
                        if( index == InvalidVoxelIndex )
                        {
                            continue;
                        }
                        const uint8_t type = context.pChunks->getVoxel( index );
                        if( !isIgnoredByDepositTest( type ) && !isWhiteListed( whiteList, type ) )
                        {
                            allowed = false;
                            break;
                        }
                        // A cell counts as grown when it or one of its six face neighbours is in
                        // the mask, so a blob may sit in an open space next to rock and still
                        // touch it.
                        const bool grown = isBlobCell( mask, x, y, z ) || isBlobCell( mask, x - 1, y, z ) ||
                                           isBlobCell( mask, x + 1, y, z ) || isBlobCell( mask, x, y - 1, z ) ||
                                           isBlobCell( mask, x, y + 1, z ) || isBlobCell( mask, x, y, z - 1 ) ||
                                           isBlobCell( mask, x, y, z + 1 );
                        touches = touches || ( grown && !isOpenBlock( type ) );
                    }
                }
            }
            if( !allowed || !touches )
            {
                continue;
            }

            uint64_t count = 0u;
            // Writes only mask cells, up to the budget; existing types other than terrain (or
            // empty, for cave walls) and protected types are left alone.
            for( int32_t x = 0; x < int32_t( DepositBlobSide ) && count < budget; ++x )
            {
                for( int32_t y = 0; y < int32_t( DepositBlobSide ) && count < budget; ++y )
                {
                    for( int32_t z = 0; z < int32_t( DepositBlobSide ) && count < budget; ++z )
                    {
                        if( !isBlobCell( mask, x, y, z ) )
                        {
                            continue;
                        }
                        const VoxelIndex index =
                            encodeVoxelMortonIndex( cornerX + float( x ), cornerY + float( y ), cornerZ + float( z ) );
                        if( index == InvalidVoxelIndex )
                        {
                            continue;
                        }
                        const uint8_t type = context.pChunks->getVoxel( index );
                        if( !( type == TerrainBlock || ( fillsCaves && type == 0u ) ) || doNotOverride.contains( type ) )
                        {
                            continue;
                        }
                        if( context.pChunks->getOrCreateChunk( getChunkIndex( index ) ) == nullptr )
                        {
                            continue;  // outside the island box (traced)
                        }
                        replaceVoxel( context, index, voxelType );
                        ++count;
                    }
                }
            }
            *pCount = count;
            return;
        }
    }

    // Each cell's weight is (2.5 - distance from the centre cell) times the noise halved and
    // shifted by a half. Cells at distance 2.5 or more therefore never enter while the noise term
    // is not negative. Each round rebuilds the mask and stops once it holds at most limit cells.
    // Otherwise the threshold moves a tenth of the way to 1: 0.25, 0.325, 0.3925 and so on. After
    // BlobRounds rounds the last mask is kept even if still above the limit; the answer is its
    // cell count.
    uint64_t buildDepositBlob( uint8_t* pMask, MersenneTwister* pRandom, uint64_t limit )
    {
        Noise noise;
        Noise::create( &noise, pRandom );
        // The noise of each cell does not change between rounds; only the threshold rises.
        float weights[ DepositBlobSide ][ DepositBlobSide ][ DepositBlobSide ];
        for( int32_t x = 0; x < int32_t( DepositBlobSide ); ++x )
        {
            for( int32_t y = 0; y < int32_t( DepositBlobSide ); ++y )
            {
                for( int32_t z = 0; z < int32_t( DepositBlobSide ); ++z )
                {
                    const float cx = float( x - 2 );
                    const float cy = float( y - 2 );
                    const float cz = float( z - 2 );
                    const float length = std::sqrt( cx * cx + cy * cy + cz * cz );
                    const float n = noise.sample3d( BlobNoiseScale * cx, BlobNoiseScale * cy, BlobNoiseScale * cz );
                    weights[ x ][ y ][ z ] = ( 2.5f - length ) * ( n * 0.5f + 0.5f );
                }
            }
        }
        float threshold = BlobThreshold;
        uint64_t count = 0u;
        for( uint32_t round = 0u; round < BlobRounds; ++round )
        {
            std::memset( pMask, 0, DepositBlobMaskSize );
            count = 0u;
            for( uint32_t x = 0u; x < DepositBlobSide; ++x )
            {
                for( uint32_t y = 0u; y < DepositBlobSide; ++y )
                {
                    for( uint32_t z = 0u; z < DepositBlobSide; ++z )
                    {
                        if( threshold < weights[ x ][ y ][ z ] )
                        {
                            pMask[ x * DepositBlobSide + y ] = uint8_t( pMask[ x * DepositBlobSide + y ] | ( 1u << z ) );
                            ++count;
                        }
                    }
                }
            }
            if( count <= limit )
            {
                break;
            }
            threshold += ( 1.0f - threshold ) * 0.1f;
        }
        return count;
    }

    // Fills a band of k rows just below a random height y0 across the whole box; with y0 = 30 and
    // k = 2 the rows are 28 and 29. The min keeps the start from wrapping below zero. The budget
    // is not consulted.
    uint64_t placeSedimentVein( const TerrainContext& context, MersenneTwister* pRandom, uint32_t topMantle,
                                uint32_t bottomMantle, const Noise& noiseA, const Noise& noiseB, uint8_t voxelType,
                                const DoNotOverrideSet& doNotOverride )
    {
        const uint32_t bottom = toWhole( getMantleBottom( context, bottomMantle ) );
        const uint32_t top = toWhole( getMantleTop( context, topMantle ) );
        const uint32_t y0 = pRandom->nextIntInRange( bottom, std::max( bottom, top ) );
        const uint32_t k = pRandom->nextIntInRange( 1u, 2u );
        const int32_t minX = int32_t( context.boxMin.x );
        const int32_t maxX = int32_t( context.boxMax.x );
        const int32_t minZ = int32_t( context.boxMin.z );
        const int32_t maxZ = int32_t( context.boxMax.z );
        uint64_t count = 0u;
        for( uint32_t y = y0 - std::min( y0, k ); y < y0; ++y )
        {
            for( int32_t x = minX; x < maxX; ++x )
            {
                for( int32_t z = minZ; z < maxZ; ++z )
                {
                    // Noise coordinates are taken from the centre of the island size, not the box
                    // corner.
                    const float ox = float( x ) - context.size.x * 0.5f;
                    const float oy = float( y ) - context.size.y * 0.5f;
                    const float oz = float( z ) - context.size.z * 0.5f;
                    const float a = noiseA.sample3d( ox * VeinFrequencyA, oy * VeinFrequencyA, oz * VeinFrequencyA );
                    const float b = noiseB.sample3d( ox * VeinFrequencyB, oy * VeinFrequencyB, oz * VeinFrequencyB );
                    // The tests pass for |a| <= 0.05 and b <= 1/6; written as negations so that a
                    // NaN sample places nothing.
                    if( !( 1.0f - VeinFactorA * std::fabs( a ) >= 0.5f ) || !( ( 0.5f - b * 0.5f ) * VeinFactorB >= 0.5f ) )
                    {
                        continue;
                    }
                    count += replaceTerrainAt( context, x, int32_t( y ), z, voxelType, doNotOverride ) ? 1u : 0u;
                }
            }
        }
        return count;
    }

    // Thickness is drawn between a third of h and h, where h is the range height times the factor,
    // and is never below LayerMinimumThickness. E.g. a range of 100 with factor 0.2 gives h = 20
    // and a thickness between 6 and 20. Each column's bottom and top surfaces are base and base +
    // thickness shifted by noise times amplitude and clamped into the box. Between them, cells
    // whose noise exceeds the threshold stay terrain.
    uint64_t placeSedimentLayer( const TerrainContext& context, MersenneTwister* pRandom, uint32_t topMantle,
                                 uint32_t bottomMantle, float thicknessFactor, const Noise& noise, uint8_t voxelType,
                                 const DoNotOverrideSet& doNotOverride )
    {
        const uint32_t bottom = toWhole( getMantleBottom( context, bottomMantle ) );
        // Clamping top to bottom keeps the unsigned subtractions below from wrapping.
        const uint32_t top = std::max( bottom, toWhole( getMantleTop( context, topMantle ) ) );
        const float h = float( top - bottom ) * thicknessFactor;
        const uint32_t low = toWhole( 0.33f * h );
        const uint32_t thickness =
            std::max( LayerMinimumThickness, pRandom->nextIntInRange( low, std::max( low, toWhole( h ) ) ) );
        // A layer thicker than the range starts at its bottom.
        const uint32_t span = top - bottom;
        const uint32_t base = bottom + pRandom->nextIntInRange( 0u, span > thickness ? span - thickness : 0u );
        // Horizontal noise frequency per 128 voxels, and the height by which noise moves each
        // surface.
        const float fh = pRandom->nextFloatInRange( 2.0f, 10.0f );
        const float amplitude = pRandom->nextFloatInRange( 5.0f, 16.0f );
        const float upperMantleTop = getMantleTop( context, EarthMantle_Upper );
        // A layer reaching above the top of the upper mantle gets a lower threshold range, so
        // fewer of its cells are replaced.
        const float threshold = upperMantleTop < float( base + thickness ) ? pRandom->nextFloatInRange( -0.05f, 0.2f )
                                                                           : pRandom->nextFloatInRange( 0.1f, 0.4f );
        const float lowestY = context.boxMin.y;
        const float highestY = context.boxMax.y - 1.0f;
        const int32_t minX = int32_t( context.boxMin.x );
        const int32_t maxX = int32_t( context.boxMax.x );
        const int32_t minZ = int32_t( context.boxMin.z );
        const int32_t maxZ = int32_t( context.boxMax.z );
        uint64_t count = 0u;
        for( int32_t x = minX; x < maxX; ++x )
        {
            for( int32_t z = minZ; z < maxZ; ++z )
            {
                const float nx = float( x ) * fh / 128.0f;
                const float nz = float( z ) * fh / 128.0f;
                const float lower = std::min( std::max( noise.sample3d( nx, float( base ) * LayerVerticalFrequency, nz ) * amplitude +
                                                            float( base ),
                                                        lowestY ),
                                              highestY );
                const float upper = std::min(
                    std::max( noise.sample3d( nx, float( base + thickness ) * LayerVerticalFrequency, nz ) * amplitude +
                                  float( base + thickness ),
                              lowestY ),
                    highestY );
                // Rows run from the lower surface up to, not including, the upper one; a column
                // where they cross gets nothing.
                for( int32_t y = int32_t( lower ); y < int32_t( upper ); ++y )
                {
                    if( noise.sample3d( nx, float( y ) * LayerVerticalFrequency, nz ) > threshold )
                    {
                        continue;
                    }
                    count += replaceTerrainAt( context, x, int32_t( y ), z, voxelType, doNotOverride ) ? 1u : 0u;
                }
            }
        }
        return count;
    }

    void getOrCreateIslandChunk( LiveIslandChunks* pIsland, ChunkIndex chunk )
    {
        ChunkHandler* pChunks = pIsland->getChunkHandler();
        // A missing handler or index map, or a chunk past the index map, leaves the island
        // unchanged.
        if( pChunks == nullptr || pChunks->pIndexMap == nullptr || chunk >= pChunks->indexMapSize )
        {
            return;
        }
        ChunkRecord* pRecord = pChunks->getOrCreateChunk( chunk );
        if( pRecord == nullptr )
        {
            return;  // outside the island box (traced) or no free record
        }
        pRecord->getChecksum();
        // Replication is reset and blob classes are set before the chunk is loaded.
        pIsland->resetChunkReplication( chunk );
        for( uint32_t blob = 0u; blob < ChunkBlobCount; ++blob )
        {
            const uint32_t hash = computeXxHash32( pRecord->voxels + blob * ChunkBlobSize, ChunkBlobSize );
            // Each blob is classed by the xxHash of its voxel bytes against the two known hashes;
            // anything else is class 2.
            const uint8_t blobClass = hash == EmptyBlobHash ? 0u : ( hash == TerrainBlobHash ? 1u : 2u );
            pIsland->setChunkBlobClass( chunk, blob, blobClass );
        }
        pIsland->loadChunk( chunk );
    }
}  // namespace quor
