#include "gameplay_components/sources/global/sun_direction.h"

#include <cmath>

namespace quor
{
    Vector3 computeSunDirectionUnflipped( float phase, float sunAngleDegrees )
    {
        constexpr double DegreesToRadians = 3.14159265358979323846 / 180.0;
        // The sun rises a little below the horizon and sets a little below it on the other side.
        const double theta = ( 2.0 * double( phase ) * 210.0 - 15.0 ) * DegreesToRadians;
        const double alpha = double( sunAngleDegrees ) * DegreesToRadians;
        return Vector3{ float( std::cos( theta ) ), float( std::sin( theta ) * std::cos( alpha ) ),
                        float( -std::sin( theta ) * std::sin( alpha ) ), 0.0f };
    }

    Vector3 computeSunDirection( float phase, float sunAngleDegrees )
    {
        Vector3 direction = computeSunDirectionUnflipped( phase, sunAngleDegrees );
        if( phase > 0.5f )
        {
            direction = Vector3{ -direction.x, -direction.y, -direction.z, 0.0f };
        }
        return direction;
    }
}  // namespace quor
