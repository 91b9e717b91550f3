/*
 * Checks computeSunDirection against a closed form. The elevation angle is 2 × phase × 210 − 15
 * degrees. The path is tilted about the x axis by the given angle. Past phase 0.5 the vector is
 * negated so that the light comes from the moon. Fixed points then pin dawn below the horizon and
 * an untilted noon straight up, and they show the night vector to be the exact negation of
 * computeSunDirectionUnflipped.
 */
#include "gameplay_components/sources/global/sun_direction.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    TEST( SunDirection, TheSunTurnsTwoPhaseTimes210DegreesLess15AndTheMoonLightsTheNight )
    {
        const double pi = 3.14159265358979323846;
        const struct
        {
            float phase;
            float angle;
        } cases[] = { { 0.0f, 0.0f }, { 0.25f, 0.0f }, { 0.1f, 30.0f }, { 0.5f, 45.0f }, { 0.75f, 20.0f }, { 1.0f, 0.0f } };
        for( const auto& c : cases )
        {
            const double theta = ( 2.0 * c.phase * 210.0 - 15.0 ) * pi / 180.0;
            const double alpha = c.angle * pi / 180.0;
            // The flip needs a phase strictly above 0.5, so phase 0.5 still gives the sun, at 2 ×
            // 0.5 × 210 − 15 = 195 degrees.
            const double sign = c.phase > 0.5f ? -1.0 : 1.0;
            const Vector3 direction = computeSunDirection( c.phase, c.angle );
            EXPECT_NEAR( direction.x, sign * std::cos( theta ), 1e-6 ) << c.phase;
            EXPECT_NEAR( direction.y, sign * std::sin( theta ) * std::cos( alpha ), 1e-6 ) << c.phase;
            EXPECT_NEAR( direction.z, -sign * std::sin( theta ) * std::sin( alpha ), 1e-6 ) << c.phase;
            // The tilt only splits sin(theta) between y and z, so the length stays 1 for every
            // phase and angle.
            EXPECT_NEAR( direction.x * direction.x + direction.y * direction.y + direction.z * direction.z, 1.0, 1e-5 );
        }
        // Dawn: 15 degrees below the horizon; noon of an untilted path: straight up (2 x 0.25 x 210 - 15 = 90).
        EXPECT_LT( computeSunDirection( 0.0f, 0.0f ).y, 0.0f );
        EXPECT_NEAR( computeSunDirection( 0.25f, 0.0f ).y, 1.0f, 1e-6f );
        // By night the light comes from the moon, opposite the sun.
        const Vector3 sun = computeSunDirectionUnflipped( 0.75f, 0.0f );
        const Vector3 moon = computeSunDirection( 0.75f, 0.0f );
        EXPECT_EQ( moon.x, -sun.x );
        EXPECT_EQ( moon.y, -sun.y );
        EXPECT_GT( moon.y, 0.0f );
    }
}  // namespace quor
