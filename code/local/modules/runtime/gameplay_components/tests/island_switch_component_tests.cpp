#include "gameplay_components/sources/global/island_switch_component.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        struct Switch
        {
            Switch( uint32_t shape, const Quaternion& orientation )
            {
                config.toCenterOffset = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
                config.triggerShape = shape;
                const Vector3 position{ 10.0f, 20.0f, 30.0f, 0.0f };
                memcpy( component.slotPosition, &position, sizeof( position ) );
                memcpy( component.slotOrientation, &orientation, sizeof( orientation ) );
                EXPECT_EQ( createSwitchIslandComponent( &component.header, &config, nullptr ), 0 );
                EXPECT_EQ( initializeSwitchIslandComponent( &component.header, nullptr, 0u ), 0 );
            }
            ServerSwitchIslandInitData config{};
            alignas( 16 ) ServerSwitchIslandComponent component{};
        };
        const Quaternion Identity{ 0.0f, 0.0f, 0.0f, 1.0f };
    }  // namespace

    TEST( IslandSwitch, TheTriggerIsATwoUnitSegmentAlongTheEntitysXAxisThroughItsCentre )
    {
        Switch line( PortalTriggerShape_Line, Identity );
        const SwitchIslandState* pState = getSwitchIslandState( &line.component );
        EXPECT_FLOAT_EQ( pState->a.x, 9.0f );
        EXPECT_FLOAT_EQ( pState->b.x, 11.0f );
        EXPECT_FLOAT_EQ( pState->a.y, 21.0f );
        // Turned a quarter about +y: the segment runs along z.
        const float half = std::sqrt( 0.5f );
        Switch turned( PortalTriggerShape_Line, Quaternion{ 0.0f, half, 0.0f, half } );
        const SwitchIslandState* pTurned = getSwitchIslandState( &turned.component );
        EXPECT_NEAR( pTurned->a.x, 10.0f, 1e-5f );
        EXPECT_NEAR( std::fabs( pTurned->b.z - pTurned->a.z ), 2.0f, 1e-5f );
    }

    TEST( IslandSwitch, ALineMeasuresToTheSegmentAndACircleToItsMiddle )
    {
        Switch line( PortalTriggerShape_Line, Identity );
        Switch circle( PortalTriggerShape_Circle, Identity );
        struct Case
        {
            Vector3 point;
            float line;
            float circle;
        };
        const Case cases[] = { { { 10.5f, 21.0f, 33.0f, 0.0f }, 9.0f, 9.25f },   // beside the segment
                               { { 14.0f, 21.0f, 30.0f, 0.0f }, 9.0f, 16.0f },   // past its end
                               { { 10.0f, 21.0f, 30.0f, 0.0f }, 0.0f, 0.0f } };  // on its middle
        for( const Case& entry : cases )
        {
            EXPECT_FLOAT_EQ( getSwitchSquaredDistance( &line.component, entry.point ), entry.line );
            EXPECT_FLOAT_EQ( getSwitchSquaredDistance( &circle.component, entry.point ), entry.circle );
        }
    }

    TEST( IslandSwitch, ALinkedActiveForPlayerArrayDecidesPerPlayer )
    {
        Switch line( PortalTriggerShape_Line, Identity );
        EXPECT_TRUE( isSwitchUsableBy( &line.component, 2u ) );
        const uint8_t active[ 4 ] = { 1u, 0u, 2u, 1u };
        line.component.connectorActiveForPlayer = { active, nullptr };
        EXPECT_TRUE( isSwitchUsableBy( &line.component, 0u ) );
        EXPECT_FALSE( isSwitchUsableBy( &line.component, 1u ) );
        EXPECT_FALSE( isSwitchUsableBy( &line.component, 2u ) );
        EXPECT_TRUE( isSwitchUsableBy( &line.component, 3u ) );
        // Only player ids index the array.
        EXPECT_FALSE( isSwitchUsableBy( &line.component, 4u ) );
    }
}  // namespace quor
