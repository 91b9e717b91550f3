/*
 * Keeps a process-wide debug-draw flag and, when it is set, hands an object's axes to its draw
 * callback, then derives the object's up axis and the quarter turn about it from its orientation.
 */
#include "debugdraw/sources/global/debug_axes.h"

#include "math/sources/global/rotation.h"

#include <atomic>
#include <cmath>

namespace quor
{
    namespace
    {
        // Relaxed ordering: the flag guards no other data here, so readers only need some recent
        // value.
        std::atomic< bool > s_debugDrawEnabled{ false };
    }

    void setDebugDrawEnabled( bool enabled )
    {
        s_debugDrawEnabled.store( enabled, std::memory_order_relaxed );
    }

    bool isDebugDrawEnabled()
    {
        return s_debugDrawEnabled.load( std::memory_order_relaxed );
    }

    bool getDebugAxesUpRotation( const Quaternion& q, Vector3& up, Matrix33& quarterTurn )
    {
        // The second column of q's rotation matrix, which is q applied to +y; the identity (0, 0,
        // 0, 1) gives (0, 1, 0).
        const Vector3 axis{ 2.0f * q.x * q.y - 2.0f * q.w * q.z, 1.0f - 2.0f * ( q.x * q.x + q.z * q.z ),
                            2.0f * q.y * q.z + 2.0f * q.w * q.x, 0.0f };
        // The axis-angle rotation ends the process for an axis that is not unit length; a debug hook must not.
        const float squaredLength = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
        // The negated comparison also returns false for a NaN length; (1, 1, 0, 0) gives axis (2,
        // -1, 0), squared length 5, and fails.
        if( !( std::fabs( squaredLength - 1.0f ) <= 0.01f ) )
        {
            return false;
        }
        up = axis;
        createRotationAroundAxis( quarterTurn, axis, HalfPi );
        return true;
    }

    bool drawDebugAxes( const DebugAxesObject& object, const Vector3& position, float length, uint32_t color )
    {
        if( !isDebugDrawEnabled() || object.drawCallback == nullptr )
        {
            return false;
        }
        object.drawCallback( object.pCallbackContext, position, length, color );
        Quaternion orientation = object.orientation;
        if( object.orientationCallback != nullptr )
        {
            object.orientationCallback( object, orientation );
        }
        Vector3 up{};
        Matrix33 quarterTurn{};
        // A false answer is ignored: the draw callback has already run, so the call still returns
        // true.
        static_cast< void >( getDebugAxesUpRotation( orientation, up, quarterTurn ) );
        return true;
    }
}  // namespace quor
