/*
 * Turns a landing pad's entity template into a player spawn point. The pad's voxel index is
 * decoded to a world position. Every world-blocking component is then scanned for block groups of
 * a walkable type, and each of their blocks is rotated by the orientation and added to a bounding
 * box. The answer is centred on that box in x and z, sits on its top in y, and is offset by the
 * pad position. Without a template a warning is traced and a point two units above the pad is
 * returned. With no walkable block, the pad position itself is returned.
 */
#include "worldgeneration/sources/global/spawn_position.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template.h"
#include "math/sources/global/matrix.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <algorithm>

namespace quor
{
    namespace
    {
        // The voxels that carry a standing player.
        bool isWalkableBlockingType( uint32_t type )
        {
            return type == 251u || type == 253u;
        }

        // Multiplies v, taken as a row vector, by the matrix whose rows are rows[0..2], and sets w
        // to 0. For example, v = (1, 0, 0) yields rows[0].
        Vector3 rotate( const Vector3 rows[ 3 ], const Vector3& v )
        {
            return Vector3{ v.x * rows[ 0 ].x + v.y * rows[ 1 ].x + v.z * rows[ 2 ].x,
                            v.x * rows[ 0 ].y + v.y * rows[ 1 ].y + v.z * rows[ 2 ].y,
                            v.x * rows[ 0 ].z + v.y * rows[ 1 ].z + v.z * rows[ 2 ].z, 0.0f };
        }
    }  // namespace

    namespace worldgeneration
    {
        Vector3 determinePlayerSpawnPosition( const EntityTemplate* pTemplate, VoxelIndex voxelIndex,
                                              const Quaternion& orientation )
        {
            Vector3 pad{};
            // The pad's world position is used as the fallback answer and as the offset added to
            // the box computed in pad space.
            decodeVoxelMortonIndex( &pad, voxelIndex );
            if( pTemplate == nullptr )
            {
                traceWarning( "[worldgeneration::determinePlayerSpawnPosition] Can't properly determine player spawn "
                              "position. Taking a guess...\n" );
                return Vector3{ pad.x, pad.y + 2.0f, pad.z, 0.0f };
            }
            Vector3 rows[ 3 ];
            computeRotationRows( rows, orientation );
            // The bounds start inverted so that the first extend sets both of them; if no block is
            // ever added, the check after the loops still sees low above high.
            Vector3 low{ 3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f };
            Vector3 high{ -3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f };
            const auto extend = [ & ]( const Vector3& p )
            {
                low = Vector3{ std::min( low.x, p.x ), std::min( low.y, p.y ), std::min( low.z, p.z ), 0.0f };
                high = Vector3{ std::max( high.x, p.x ), std::max( high.y, p.y ), std::max( high.z, p.z ), 0.0f };
            };
            const ds::DynamicArray< ComponentDeclaration >& components = pTemplate->components;
            for( uint32_t c = 0u; components.pData != nullptr && c < components.count; ++c )
            {
                const ComponentDeclaration& component = components.pData[ c ];
                // The signature CRC identifies the init data type before the static_cast, so only
                // world-blocking components that carry init data are read.
                if( component.initDataTypeSignatureCrc != ComponentConfigList::WorldBlockingInitDataSignatureCrc ||
                    component.pInitData == nullptr )
                {
                    continue;
                }
                const WorldBlockingCommonInitData& data =
                    static_cast< const WorldBlockingInitData* >( component.pInitData )->commonInitData;
                for( uint32_t k = 0u; data.blockingConfigs.pData != nullptr && k < data.blockingConfigs.count; ++k )
                {
                    const ds::DynamicArray< BlockEntry >& groups = data.blockingConfigs.pData[ k ].blockData;
                    for( uint32_t g = 0u; groups.pData != nullptr && g < groups.count; ++g )
                    {
                        const BlockEntry& group = groups.pData[ g ];
                        if( !isWalkableBlockingType( uint32_t( group.blockType ) ) )
                        {
                            continue;
                        }
                        for( uint32_t o = 0u; group.blocks.pData != nullptr && o < group.blocks.count; ++o )
                        {
                            // Each block counts as a unit cube: its rotated origin and that point
                            // plus one on every axis both extend the box. With the identity
                            // rotation, a single block at (0,0,0) spans 0..1, so the spawn point
                            // is (0.5, 1, 0.5) plus the pad position.
                            const Vector3 r = rotate( rows, group.blocks.pData[ o ] );
                            extend( r );
                            extend( Vector3{ r.x + 1.0f, r.y + 1.0f, r.z + 1.0f, 0.0f } );
                        }
                    }
                }
            }
            if( low.x > high.x || low.y > high.y || low.z > high.z )
            {
                return pad;
            }
            // For example, rotated blocks at x 0 and 2 give low.x 0 and high.x 3, so the spawn x
            // is 1.5 plus pad.x, and y is the top of the highest block.
            return Vector3{ ( low.x + high.x ) / 2.0f + pad.x, high.y + pad.y, ( low.z + high.z ) / 2.0f + pad.z,
                            0.0f };
        }
    }  // namespace worldgeneration
}  // namespace quor
