/*
 * Checks that drawDebugAxes does nothing while the global flag is off, runs the draw and
 * orientation callbacks once while it is on, and tolerates a non-unit orientation; then checks
 * getDebugAxesUpRotation's up axis for known quarter turns and that a failing call writes nothing.
 */
#include "debugdraw/sources/global/debug_axes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        struct DrawRecord
        {
            int calls = 0;
            float length = 0.0f;
            uint32_t color = 0u;
        };

        void recordDraw( void* pContext, const Vector3&, float length, uint32_t color )
        {
            DrawRecord* pRecord = static_cast< DrawRecord* >( pContext );
            ++pRecord->calls;
            pRecord->length = length;
            pRecord->color = color;
        }

        // Never reset, so the counts the first test expects (0, then 1) hold only while no other
        // test calls giveOrientation first.
        int s_orientationCalls = 0;
        void giveOrientation( const DebugAxesObject&, Quaternion& orientation )
        {
            ++s_orientationCalls;
            orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        }
    }  // namespace

    TEST( DebugAxes, NothingHappensUnlessTheDebugDrawFlagIsSet )
    {
        EXPECT_FALSE( isDebugDrawEnabled() );
        DrawRecord record;
        const DebugAxesObject object{ &recordDraw, &record, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, &giveOrientation };
        EXPECT_FALSE( drawDebugAxes( object, Vector3{}, 2.0f, 0xff00ff00u ) );
        EXPECT_EQ( 0, record.calls );
        EXPECT_EQ( 0, s_orientationCalls );

        // The flag is process-wide; each enabled section switches it off again so later tests
        // start with it off.
        setDebugDrawEnabled( true );
        EXPECT_TRUE( drawDebugAxes( object, Vector3{}, 2.0f, 0xff00ff00u ) );
        setDebugDrawEnabled( false );
        EXPECT_EQ( 1, record.calls );
        EXPECT_EQ( 2.0f, record.length );
        EXPECT_EQ( 0xff00ff00u, record.color );
        EXPECT_EQ( 1, s_orientationCalls );

        // A broken orientation is no reason to end the process.
        setDebugDrawEnabled( true );
        // (3, 1, 0, 2) gives axis (6, -17, 12), squared length 469, so the up rotation fails, yet
        // the call returns true because the draw callback ran; with a null orientation callback
        // the stored orientation is used.
        const DebugAxesObject broken{ &recordDraw, &record, Quaternion{ 3.0f, 1.0f, 0.0f, 2.0f }, nullptr };
        EXPECT_TRUE( drawDebugAxes( broken, Vector3{}, 1.0f, 0u ) );
        setDebugDrawEnabled( false );
        EXPECT_EQ( 2, record.calls );
    }

    TEST( DebugAxes, TheUpAxisOfTheOrientationAndItsQuarterTurn )
    {
        struct Case
        {
            Quaternion orientation;
            Vector3 up;
        };
        const float half = 0.70710677f;
        // half is about 1/sqrt(2), so half*half is 0.5: for (0, 0, half, half) the axis is
        // (-2*0.5, 1 - 2*0.5, 0) = (-1, 0, 0), and for (half, 0, 0, half) it is (0, 1 - 2*0.5,
        // 2*0.5) = (0, 0, 1).
        const Case cases[] = {
            { { 0.0f, 0.0f, 0.0f, 1.0f }, { 0.0f, 1.0f, 0.0f, 0.0f } },
            { { 0.0f, 0.0f, half, half }, { -1.0f, 0.0f, 0.0f, 0.0f } },  // a quarter turn about z
            { { half, 0.0f, 0.0f, half }, { 0.0f, 0.0f, 1.0f, 0.0f } },   // a quarter turn about x
        };
        for( const Case& entry : cases )
        {
            Vector3 up{};
            Matrix33 quarterTurn{};
            ASSERT_TRUE( getDebugAxesUpRotation( entry.orientation, up, quarterTurn ) );
            EXPECT_NEAR( entry.up.x, up.x, 1e-6f );
            EXPECT_NEAR( entry.up.y, up.y, 1e-6f );
            EXPECT_NEAR( entry.up.z, up.z, 1e-6f );
            // The turn keeps its axis.
            const Vector3 turned{
                up.x * quarterTurn.rows[ 0 ].x + up.y * quarterTurn.rows[ 1 ].x + up.z * quarterTurn.rows[ 2 ].x,
                up.x * quarterTurn.rows[ 0 ].y + up.y * quarterTurn.rows[ 1 ].y + up.z * quarterTurn.rows[ 2 ].y,
                up.x * quarterTurn.rows[ 0 ].z + up.y * quarterTurn.rows[ 1 ].z + up.z * quarterTurn.rows[ 2 ].z,
                0.0f };
            EXPECT_NEAR( up.x, turned.x, 1e-6f );
            EXPECT_NEAR( up.y, turned.y, 1e-6f );
            EXPECT_NEAR( up.z, turned.z, 1e-6f );
        }
        // Filled with 9s so the check below shows that the failing call leaves up untouched; (1,
        // 1, 0, 0) yields an axis of squared length 5.
        Vector3 up{ 9.0f, 9.0f, 9.0f, 0.0f };
        Matrix33 quarterTurn{};
        EXPECT_FALSE( getDebugAxesUpRotation( Quaternion{ 1.0f, 1.0f, 0.0f, 0.0f }, up, quarterTurn ) );
        EXPECT_EQ( 9.0f, up.x );
    }
}  // namespace quor
