/*
 * Feeds fluid into one cell of the island's fluid grid per source. Initialize turns the slot
 * position, its orientation and the configured offset into a cell, and stores it even when the
 * cell is refused. Each tick, update checks that cell against the current grid again, leaves
 * blocked cells alone, and writes the level that pourFluid computes. A cell byte holds a blocked
 * bit in bit 7 and a level from 0 to 127 below it. A blob is marked dirty only when its byte
 * changed.
 */
#include "gameplay_components/sources/global/fluid_source_component.h"

#include "base/sources/global/trace.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_fluid/sources/global/voxel_fluid.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Bit 7 of a cell byte; the low seven bits are the fluid level.
        constexpr uint8_t BlockedCellBit = 0x80u;
        constexpr int32_t FullLevel = 127;

        // A zero-length or non-finite quaternion cannot give a rotation matrix, so initialize
        // falls back to identity.
        bool isUsableRotation( const Quaternion& q )
        {
            const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
            return std::isfinite( lengthSquared ) && lengthSquared > 1e-6f;
        }

        // Conversion truncates toward zero, so a point at -0.5 still lands in cell 0.
        int32_t truncateToCell( float value )
        {
            // Out of any grid's range (or not a number): a cell the bounds check refuses.
            return std::isfinite( value ) && std::fabs( value ) < 1e6f ? int32_t( value ) : -1;
        }
    }  // namespace

    uint8_t pourFluid( uint8_t cell, float throughput, float dt )
    {
        // A blocked cell, a non-finite input, or a zero or negative step changes nothing.
        if( ( cell & BlockedCellBit ) != 0u || !std::isfinite( throughput ) || !std::isfinite( dt ) || dt <= 0.0f )
        {
            return cell;
        }
        // Whole levels per step, rounded up; counted in levels so a full cell's 127 stays exact.
        const double amount = std::ceil( double( std::fabs( throughput ) ) * double( dt ) * double( FullLevel ) );
        // The sign comes from the whole part: -0.5 truncates to -0.0, which is not below 0, so it
        // pours; -1.5 drains.
        const double sign = std::trunc( throughput ) < 0.0f ? -1.0 : 1.0;
        double level = double( cell & 0x7fu ) + sign * amount;
        level = level < 0.0 ? 0.0 : ( level > double( FullLevel ) ? double( FullLevel ) : level );
        // Worked example: throughput 4, dt 0.016 gives ceil(8.128) = 9, so a cell at level 10
        // becomes 19. The blocked bit is known to be clear here, so the result never sets it.
        return uint8_t( level );
    }

    int32_t createFluidSourceComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerFluidSourceComponent* pComponent = reinterpret_cast< ServerFluidSourceComponent* >( pInstance );
        pComponent->pInitData = static_cast< const ServerFluidSourceComponent::InitData* >( pInitData );
        // Cell (0, 0, 0) until initialize computes the real one.
        pComponent->cell[ 0 ] = pComponent->cell[ 1 ] = pComponent->cell[ 2 ] = 0;
        return 0;
    }

    int32_t initializeFluidSourceComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerFluidSourceComponent* pComponent = reinterpret_cast< ServerFluidSourceComponent* >( pInstance );
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        const VoxelFluid* pFluid = pIsland != nullptr ? pIsland->pFluid : nullptr;
        Vector3 offset{ 0.0f, 0.0f, 0.0f, 0.0f };
        if( pComponent->pInitData != nullptr )
        {
            offset = pComponent->pInitData->offset;
        }
        const Quaternion orientation = isUsableRotation( pComponent->slotOrientation )
                                           ? pComponent->slotOrientation
                                           : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        Matrix43 transform;
        quaternionToMatrix( transform, PositionAndRotation{ pComponent->slotPosition, orientation } );
        Vector3 point{};
        transformPoint( point, transform, offset );
        const int32_t x = truncateToCell( point.x );
        const int32_t y = truncateToCell( point.y );
        const int32_t z = truncateToCell( point.z );
        // Stored even when refused below, so update can check it against the grid on later ticks.
        pComponent->cell[ 0 ] = x;
        pComponent->cell[ 1 ] = y;
        pComponent->cell[ 2 ] = z;
        if( pFluid == nullptr || x < 0 || y < 0 || z < 0 ||
            !pFluid->contains( uint32_t( x ), uint32_t( y ), uint32_t( z ) ) )
        {
            return 1;
        }
        return 0;
    }

    void updateFluidSource( ServerFluidSourceComponent* pSource, VoxelFluid* pFluid, float dt )
    {
        const int32_t* pCell = pSource->cell;
        // Initialize refused every source outside the grid; a grid that changed since is checked again.
        if( pFluid == nullptr || pCell[ 0 ] < 0 || pCell[ 1 ] < 0 || pCell[ 2 ] < 0 ||
            !pFluid->contains( uint32_t( pCell[ 0 ] ), uint32_t( pCell[ 1 ] ), uint32_t( pCell[ 2 ] ) ) )
        {
            return;
        }
        uint8_t* pByte = pFluid->getCell( uint32_t( pCell[ 0 ] ), uint32_t( pCell[ 1 ] ), uint32_t( pCell[ 2 ] ) );
        if( ( *pByte & BlockedCellBit ) != 0u )
        {
            traceVerbose( "[ServerFluidSourceComponent::update] Can't add fluid at this position because it's "
                          "blocked.\n" );
            return;
        }
        // Without init data the source pours 4 full cells per second.
        const float throughput = pSource->pInitData != nullptr ? pSource->pInitData->fluidThroughput : 4.0f;
        const uint8_t poured = pourFluid( *pByte, throughput, dt );
        // Marking the blob dirty only on a change means a full cell under a pouring source, or an
        // empty one under a draining source, causes no further work.
        if( poured != *pByte )
        {
            *pByte = poured;
            pFluid->markBlobDirty( pByte );
        }
    }

    void updateFluidSourceComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // An island without a fluid grid runs none of its sources.
        if( context.pFluid == nullptr )
        {
            return;
        }
        for( ServerFluidSourceComponent* pSource : range.as< ServerFluidSourceComponent >() )
        {
            updateFluidSource( pSource, context.pFluid, context.dt );
        }
    }
}  // namespace quor
