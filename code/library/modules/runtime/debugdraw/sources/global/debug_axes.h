#pragma once

// The debug-drawing hook for an object's axes. The program never sets the debug-draw flag, and drawing is not part
// of it: the hook keeps the client's interface in place.

#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    struct DebugAxesObject;

    using DebugAxesDrawCallback = void ( * )( void* pContext, const Vector3& position, float length, uint32_t color );
    // Answers the object's orientation when it is not kept in the record itself.
    using DebugAxesOrientationCallback = void ( * )( const DebugAxesObject& object, Quaternion& orientation );

    struct DebugAxesObject
    {
        DebugAxesDrawCallback drawCallback;
        void* pCallbackContext;
        Quaternion orientation;
        DebugAxesOrientationCallback orientationCallback;  // optional
    };

    void setDebugDrawEnabled( bool enabled );
    bool isDebugDrawEnabled();

    // Nothing unless the debug-draw flag is set; then the object's draw callback gets the three arguments, and the
    // quarter turn about the object's up axis is computed. True when the callback ran.
    bool drawDebugAxes( const DebugAxesObject& object, const Vector3& position, float length, uint32_t color );

    // The object's up axis (its orientation applied to +y) and the quarter turn about it. False, and nothing
    // written, for an orientation that is not a unit quaternion (its axis would not be unit length).
    bool getDebugAxesUpRotation( const Quaternion& orientation, Vector3& up, Matrix33& quarterTurn );
}  // namespace quor
