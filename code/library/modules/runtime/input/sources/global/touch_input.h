#pragma once

#include "base/sources/global/memory_allocator.h"
#include "input/sources/global/input_system.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

// Touches: platform touch identifiers mapped to the input system's ten slots, and on-screen touch controls (sticks,
// swipe, pinch, drag and tap areas) that turn touch events into control events of their own.

namespace quor
{
    enum TouchControlKind : uint32_t
    {
        TouchControlKind_Stick = 0,
        TouchControlKind_Swipe = 1,
        TouchControlKind_Pinch = 2,
        TouchControlKind_Drag = 3,
        TouchControlKind_Tap = 4,
    };

    struct TouchRect
    {
        float left;
        float top;
        float width;
        float height;
    };

    struct TouchControl
    {
        uint32_t kind;  // TouchControlKind
        uint64_t key;   // the caller's identifier, unique within the controller
        TouchRect rect;
        float priority;
        int32_t activeTouch;  // touch slot; -1 = none
        union
        {
            struct
            {
                float radius;
                Vector2 origin;
                Vector2 value;
                uint64_t lastActivityTime;  // ns
                uint32_t regrabTimeMs;
            } stick;
            struct
            {
                Vector2 start;
                Vector2 current;
                float maximumDuration;  // s
                float minimumDistance;
                uint64_t startTime;  // ns
            } swipe;
            struct
            {
                int32_t secondTouch;
                Vector2 firstPosition;
                Vector2 secondPosition;
                float angle;
                float distance;
                Vector2 centre;
            } pinch;
            struct
            {
                Vector2 start;
                Vector2 dragOrigin;
                Vector2 lastPosition;
                float startThreshold;
                uint8_t started;
            } drag;
            struct
            {
                Vector2 lastPosition;
            } tap;
        };
    };

    enum TouchControlEventType : uint32_t
    {
        TouchControlEventType_StickBegin = 0,
        TouchControlEventType_StickMove = 1,
        TouchControlEventType_StickEnd = 2,
        TouchControlEventType_Swipe = 3,
        TouchControlEventType_PinchBegin = 4,
        TouchControlEventType_PinchMove = 5,
        TouchControlEventType_PinchEnd = 6,
        TouchControlEventType_Tap = 7,
        TouchControlEventType_Drag = 8,
    };

    struct TouchControlEvent
    {
        uint32_t type;  // TouchControlEventType
        uint64_t key;
        union
        {
            struct
            {
                Vector2 origin;
                Vector2 value;
                Vector2 previousValue;
            } stick;
            struct
            {
                Vector2 start;
                float angle;
                float length;
            } swipe;
            struct
            {
                Vector2 centre;
                float angle;
                float distance;
                Vector2 previousCentre;
                float previousAngle;
                float previousDistance;
            } pinch;
            struct
            {
                Vector2 position;
            } tap;
            struct
            {
                Vector2 position;
                Vector2 lastPosition;
                Vector2 dragOrigin;
            } drag;
        };
    };

    constexpr uint32_t TouchControlEventCapacity = 32u;

    struct TouchInputController
    {
        TouchControl* pControls;  // "TouchInputControls", sorted by descending priority
        uint32_t controlCount;
        uint32_t controlCapacity;
        TouchControlEvent* pEvents;  // "TouchInputEvents"
        uint32_t readIndex;
        uint32_t writeIndex;
        uint32_t eventCapacity;
        MemoryAllocator* pAllocator;
    };

    namespace input
    {
        // The distance of two touch points, and the angle of the line between them as the screen sees it (clockwise,
        // 2 pi minus the mathematical angle from the second point to the first, plus pi); shared with the gestures.
        float getTouchDistance( Vector2 first, Vector2 second );
        float getTouchScreenAngle( Vector2 first, Vector2 second );

        // Maps the platform identifier to a touch slot and queues the event (TouchBegin, TouchEnd, TouchCancel or
        // TouchMove); time 0 stamps it now.
        bool pushTouchEvent( InputSystem* pSystem, InputEventType type, int32_t device, int64_t identifier,
                             Vector2 position, uint64_t time );

        TouchInputController* createTouchInputController( MemoryAllocator* pAllocator, uint32_t controlCapacity );
        void destroyTouchInputController( TouchInputController* pController );

        bool addTouchStick( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority,
                            float radius, float regrabSeconds );
        bool addTouchSwipe( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority,
                            float maximumDuration, float minimumDistance );
        bool addTouchPinch( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority );
        bool addTouchDrag( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority,
                           float threshold );
        bool addTouchTap( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority );
        bool setTouchControlRect( TouchInputController* pController, uint64_t key, const TouchRect& rect );
        bool setTouchControlPriority( TouchInputController* pController, uint64_t key, float priority );
        bool setTouchDragThreshold( TouchInputController* pController, uint64_t key, float threshold );
        bool setTouchStickParameters( TouchInputController* pController, uint64_t key, float radius,
                                      float regrabSeconds );
        bool removeTouchControl( TouchInputController* pController, uint64_t key );

        // True when a control took the touch (begin and move); for ends, when a control held it.
        bool handleTouchEvent( TouchInputController* pController, const InputEvent& event );
        // Every control drops its touch without events; waiting control events are dropped.
        void resetTouchControls( TouchInputController* pController );
        bool popTouchControlEvent( TouchControlEvent* pEvent, TouchInputController* pController );
    }
}
