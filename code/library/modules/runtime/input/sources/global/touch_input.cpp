/*
 * Turns raw touches into higher-level touch controls in two layers. pushTouchEvent maps each
 * platform touch identifier onto one of the input system's ten touch slots, remembers each slot's
 * last position and queues Touch events into the input system. A TouchInputController then
 * receives those events through handleTouchEvent and offers them to its controls (stick, swipe,
 * pinch, drag and tap), which are kept sorted by descending priority after every add or priority
 * change. A begin or move stops at the first control that claims it, while an end or cancel
 * reaches every control. Controls report through a fixed ring of TouchControlEvent records that
 * the caller drains with popTouchControlEvent; stick regrab and swipe duration are timed with
 * getInputTime, so a test clock drives them.
 */
#include "input/sources/global/touch_input.h"

#include "base/sources/global/trace.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Half-open test: the left and top edges are inside, the right and bottom edges are not.
        // With left 10 and width 20, x = 10 is inside and x = 30 is outside. A zero or negative
        // size contains nothing, and a NaN coordinate fails every comparison, so it counts as
        // outside.
        bool isInside( const TouchRect& rect, Vector2 point )
        {
            return rect.left <= point.x && rect.top <= point.y && point.x - rect.left < rect.width &&
                   point.y - rect.top < rect.height;
        }

        // The read and write indices run freely and never reset here; unsigned subtraction still
        // gives the number waiting after a uint32 wrap. When the ring is full the new event is
        // dropped silently, so the older events survive.
        void queueControlEvent( TouchInputController* pController, const TouchControlEvent& event )
        {
            const uint32_t waiting = pController->writeIndex - pController->readIndex;
            if( waiting >= pController->eventCapacity )
            {
                return;
            }
            pController->pEvents[ pController->writeIndex % pController->eventCapacity ] = event;
            pController->writeIndex += 1u;
        }

        // The whole record is zeroed so union fields that a given kind does not set read as zero.
        // Only the type and the control's key are filled in.
        TouchControlEvent makeControlEvent( TouchControlEventType type, const TouchControl& control )
        {
            TouchControlEvent event;
            memset( &event, 0, sizeof( event ) );
            event.type = type;
            event.key = control.key;
            return event;
        }

        // StickEnd carries only type and key. Begin and Move also carry the origin and the current
        // value, so the caller must store the new value in the control before calling, and pass
        // the old one as previousValue.
        void queueStickEvent( TouchInputController* pController, TouchControlEventType type,
                              const TouchControl& control, Vector2 previousValue )
        {
            TouchControlEvent event = makeControlEvent( type, control );
            if( type != TouchControlEventType_StickEnd )
            {
                event.stick.origin = control.stick.origin;
                event.stick.value = control.stick.value;
                event.stick.previousValue = previousValue;
            }
            queueControlEvent( pController, event );
        }

        // For PinchBegin the previous fields repeat the new ones. Otherwise they are read from the
        // control's stored pinch values, so this must be called before the caller stores the new
        // centre, angle and distance, as beginTouch and moveTouch do.
        void queuePinchEvent( TouchInputController* pController, TouchControlEventType type,
                              const TouchControl& control, Vector2 centre, float angle, float distance )
        {
            TouchControlEvent event = makeControlEvent( type, control );
            event.pinch.centre = centre;
            event.pinch.angle = angle;
            event.pinch.distance = distance;
            event.pinch.previousCentre = type == TouchControlEventType_PinchBegin ? centre : control.pinch.centre;
            event.pinch.previousAngle = type == TouchControlEventType_PinchBegin ? angle : control.pinch.angle;
            event.pinch.previousDistance =
                type == TouchControlEventType_PinchBegin ? distance : control.pinch.distance;
            queueControlEvent( pController, event );
        }

        // Snapshot of one touch event for the control handlers: the slot, the main position, the
        // payload's second position and the input-clock time of handling.
        struct TouchInput
        {
            int32_t slot;
            Vector2 position;
            Vector2 second;
            uint64_t time;
        };

        // Returns true when the control claims the touch, which stops handleTouchEvent from
        // offering it to lower-priority controls. Swipe and drag record the touch but return
        // false, so controls below them still see it. Pinch claims only the second finger that
        // completes a pair.
        bool beginTouch( TouchInputController* pController, TouchControl& control, const TouchInput& touch )
        {
            const bool inside = isInside( control.rect, touch.position );
            switch( control.kind )
            {
            case TouchControlKind_Stick:
                // A begin on the slot the stick already holds means the earlier touch on that slot
                // never ended, so the stick closes it with StickEnd before trying to grab again.
                if( control.activeTouch == touch.slot )
                {
                    control.activeTouch = -1;
                    queueStickEvent( pController, TouchControlEventType_StickEnd, control, control.stick.value );
                }
                else if( control.activeTouch != -1 )
                {
                    // A stick held by another finger ignores new touches.
                    return false;
                }
                if( !inside )
                {
                    return false;
                }
                control.activeTouch = touch.slot;
                // Regrab window: if the finger returns no more than regrabTimeMs after the last
                // move or release, the old origin and value are kept, so the stick resumes where
                // it was. With regrabTimeMs 250 and a release at 1.000 s, a touch at 1.200 s
                // resumes. A touch at 1.300 s recentres the origin on the finger and zeroes the
                // value. An earlier time wraps the unsigned difference and also recentres.
                if( touch.time - control.stick.lastActivityTime >
                    uint64_t( control.stick.regrabTimeMs ) * NanosecondsPerMillisecond )
                {
                    control.stick.origin = touch.position;
                    control.stick.value = Vector2{ 0.0f, 0.0f };
                }
                queueStickEvent( pController, TouchControlEventType_StickBegin, control, control.stick.value );
                return true;
            // A swipe tracks the payload's second position, not the main one. A swipe never claims
            // a touch.
            case TouchControlKind_Swipe:
                if( control.activeTouch == touch.slot )
                {
                    control.activeTouch = -1;
                }
                else if( control.activeTouch != -1 )
                {
                    return false;
                }
                // A touch outside the rect leaves the swipe idle; when it re-began on the held
                // slot, the old track is cleared too.
                if( inside )
                {
                    control.activeTouch = touch.slot;
                    control.swipe.start = touch.second;
                    control.swipe.current = touch.second;
                    control.swipe.startTime = touch.time;
                }
                return false;
            case TouchControlKind_Pinch:
                // The pinch ignores slots it already tracks and touches that start outside its
                // rect.
                if( touch.slot == control.activeTouch || touch.slot == control.pinch.secondTouch || !inside )
                {
                    return false;
                }
                // The first finger is only recorded. No event is sent, and the touch is not
                // claimed.
                if( control.activeTouch == -1 )
                {
                    control.activeTouch = touch.slot;
                    control.pinch.firstPosition = touch.position;
                    return false;
                }
                // Second finger: the pinch begins from the midpoint, the screen angle and the
                // distance. First (0,0) and second (4,0) give centre (2,0), distance 4 and angle
                // 0.
                if( control.pinch.secondTouch == -1 )
                {
                    control.pinch.secondTouch = touch.slot;
                    control.pinch.secondPosition = touch.position;
                    const Vector2 first = control.pinch.firstPosition;
                    const Vector2 second = control.pinch.secondPosition;
                    const Vector2 centre = { ( first.x + second.x ) * 0.5f, ( first.y + second.y ) * 0.5f };
                    const float angle = input::getTouchScreenAngle( first, second );
                    const float distance = input::getTouchDistance( first, second );
                    queuePinchEvent( pController, TouchControlEventType_PinchBegin, control, centre, angle, distance );
                    control.pinch.centre = centre;
                    control.pinch.angle = angle;
                    control.pinch.distance = distance;
                    return true;
                }
                // A third finger while both are held is ignored and not claimed.
                return false;
            // A drag records its start from the second position and stays unstarted until a move
            // passes the threshold. It never claims the touch.
            case TouchControlKind_Drag:
                if( control.activeTouch == touch.slot )
                {
                    control.activeTouch = -1;
                }
                else if( control.activeTouch != -1 )
                {
                    return false;
                }
                if( inside )
                {
                    control.activeTouch = touch.slot;
                    control.drag.start = touch.second;
                    control.drag.lastPosition = touch.position;
                    control.drag.started = 0u;
                }
                return false;
            // A tap claims a touch that starts inside its rect and remembers the position for the
            // check at release.
            case TouchControlKind_Tap:
                if( control.activeTouch == touch.slot )
                {
                    control.activeTouch = -1;
                }
                else if( control.activeTouch != -1 )
                {
                    return false;
                }
                if( !inside )
                {
                    return false;
                }
                control.activeTouch = touch.slot;
                control.tap.lastPosition = touch.position;
                return true;
            default:
                return false;
            }
        }

        // Pinch is handled first because it follows two slots. Every other kind reacts only to the
        // slot it holds. The return value claims the move as in beginTouch.
        bool moveTouch( TouchInputController* pController, TouchControl& control, const TouchInput& touch )
        {
            if( control.kind == TouchControlKind_Pinch )
            {
                if( touch.slot == control.activeTouch )
                {
                    control.pinch.firstPosition = touch.position;
                }
                else if( touch.slot == control.pinch.secondTouch && touch.slot != -1 )
                {
                    control.pinch.secondPosition = touch.position;
                }
                else
                {
                    return false;
                }
                // PinchMove is queued only while both fingers are down. A lone finger's move just
                // updates its stored position but still claims the move.
                if( control.activeTouch != -1 && control.pinch.secondTouch != -1 )
                {
                    const Vector2 first = control.pinch.firstPosition;
                    const Vector2 second = control.pinch.secondPosition;
                    const Vector2 centre = { ( first.x + second.x ) * 0.5f, ( first.y + second.y ) * 0.5f };
                    const float angle = input::getTouchScreenAngle( first, second );
                    const float distance = input::getTouchDistance( first, second );
                    queuePinchEvent( pController, TouchControlEventType_PinchMove, control, centre, angle, distance );
                    control.pinch.centre = centre;
                    control.pinch.angle = angle;
                    control.pinch.distance = distance;
                }
                return true;
            }
            if( control.activeTouch != touch.slot )
            {
                return false;
            }
            switch( control.kind )
            {
            case TouchControlKind_Stick:
            {
                // The offset from the origin is clamped to the radius and scaled to unit length.
                // With origin (100,100) and radius 50, a touch at (125,100) gives (0.5,0), and one
                // at (200,100) gives (1,0). A radius of zero or less, or a touch exactly at the
                // origin, gives (0,0).
                const Vector2 previous = control.stick.value;
                const float dx = touch.position.x - control.stick.origin.x;
                const float dy = touch.position.y - control.stick.origin.y;
                const float radius = control.stick.radius;
                const float length = std::sqrt( dx * dx + dy * dy );
                const float h = radius > 0.0f ? std::fmin( length, radius ) / radius : 0.0f;
                const float angle = std::atan2( dy, dx );
                control.stick.value = Vector2{ std::cos( angle ) * h, std::sin( angle ) * h };
                queueStickEvent( pController, TouchControlEventType_StickMove, control, previous );
                // Every move restarts the regrab window measured in beginTouch.
                control.stick.lastActivityTime = touch.time;
                return true;
            }
            // A swipe only follows the second position here. It is judged when the finger lifts.
            case TouchControlKind_Swipe:
                control.swipe.current = touch.second;
                return false;
            case TouchControlKind_Drag:
                // Dead zone: while the second position stays less than startThreshold from the
                // start on both axes, only lastPosition follows the finger. With threshold 10 and
                // start (0,0), a move to (6,8) is still idle, and a move to (12,0) starts the
                // drag.
                if( control.drag.started == 0u &&
                    std::fabs( touch.second.x - control.drag.start.x ) < control.drag.startThreshold &&
                    std::fabs( touch.second.y - control.drag.start.y ) < control.drag.startThreshold )
                {
                    control.drag.lastPosition = touch.position;
                    return false;
                }
                // The move that leaves the dead zone fixes dragOrigin at the main position. This
                // move and every later one queue a Drag with the new position, the position before
                // it and that origin.
                if( control.drag.started == 0u )
                {
                    control.drag.started = 1u;
                    control.drag.dragOrigin = touch.position;
                }
                {
                    TouchControlEvent event = makeControlEvent( TouchControlEventType_Drag, control );
                    event.drag.position = touch.position;
                    event.drag.lastPosition = control.drag.lastPosition;
                    event.drag.dragOrigin = control.drag.dragOrigin;
                    queueControlEvent( pController, event );
                }
                control.drag.lastPosition = touch.position;
                return false;
            // A tap has no event on move. The last position decides at release whether the tap
            // fires.
            case TouchControlKind_Tap:
                control.tap.lastPosition = touch.position;
                return true;
            default:
                return false;
            }
        }

        // Ends and cancels take the same path. It returns true when this control held the slot,
        // but handleTouchEvent offers the end to every control regardless.
        bool endTouch( TouchInputController* pController, TouchControl& control, const TouchInput& touch )
        {
            if( control.kind == TouchControlKind_Pinch )
            {
                if( touch.slot == control.activeTouch )
                {
                    // If the first finger lifts while the second is down, the second becomes the
                    // first and the pinch ends. A new finger can then form a fresh pair with it.
                    if( control.pinch.secondTouch != -1 )
                    {
                        control.activeTouch = control.pinch.secondTouch;
                        control.pinch.firstPosition = control.pinch.secondPosition;
                        control.pinch.secondTouch = -1;
                        queueControlEvent( pController,
                                           makeControlEvent( TouchControlEventType_PinchEnd, control ) );
                    }
                    else
                    {
                        // A lone first finger lifts without an event, since no PinchBegin was sent
                        // for it.
                        control.activeTouch = -1;
                    }
                    return true;
                }
                if( touch.slot == control.pinch.secondTouch )
                {
                    control.pinch.secondTouch = -1;
                    queueControlEvent( pController, makeControlEvent( TouchControlEventType_PinchEnd, control ) );
                    return true;
                }
                return false;
            }
            if( control.activeTouch != touch.slot )
            {
                return false;
            }
            // The control is released before its kind is handled, so it is free again whatever
            // event follows.
            control.activeTouch = -1;
            switch( control.kind )
            {
            case TouchControlKind_Stick:
                // The release time opens the regrab window for the next touch.
                control.stick.lastActivityTime = touch.time;
                queueStickEvent( pController, TouchControlEventType_StickEnd, control, control.stick.value );
                break;
            case TouchControlKind_Swipe:
            {
                // A swipe is reported only if the finger lifted within maximumDuration seconds and
                // travelled at least minimumDistance. With 0.3 s and 50, a lift after 250 ms and
                // 80 units queues a Swipe at the start-to-current angle. The durations are
                // compared as doubles, so seconds scaled to nanoseconds cannot overflow an
                // integer.
                const float length = input::getTouchDistance( control.swipe.start, control.swipe.current );
                const uint64_t duration = touch.time - control.swipe.startTime;
                if( double( duration ) <= double( control.swipe.maximumDuration ) * double( NanosecondsPerSecond ) &&
                    length >= control.swipe.minimumDistance )
                {
                    TouchControlEvent event = makeControlEvent( TouchControlEventType_Swipe, control );
                    event.swipe.start = control.swipe.start;
                    event.swipe.angle = input::getTouchScreenAngle( control.swipe.start, control.swipe.current );
                    event.swipe.length = length;
                    queueControlEvent( pController, event );
                }
                break;
            }
            // A finger that slid off the tap's rect before lifting gives no tap. A drag's release
            // queues nothing.
            case TouchControlKind_Tap:
                if( isInside( control.rect, control.tap.lastPosition ) )
                {
                    TouchControlEvent event = makeControlEvent( TouchControlEventType_Tap, control );
                    event.tap.position = control.tap.lastPosition;
                    queueControlEvent( pController, event );
                }
                break;
            default:
                break;
            }
            return true;
        }

        // Linear search by key. Keys are unique because addControl refuses duplicates.
        TouchControl* findControl( TouchInputController* pController, uint64_t key )
        {
            for( uint32_t index = 0u; index < pController->controlCount; ++index )
            {
                if( pController->pControls[ index ].key == key )
                {
                    return &pController->pControls[ index ];
                }
            }
            return nullptr;
        }

        // Insertion sort by descending priority; equal priorities keep their order.
        void sortControls( TouchInputController* pController )
        {
            // New controls are appended, so among equal priorities the older control stays ahead
            // and is offered touches first.
            for( uint32_t index = 1u; index < pController->controlCount; ++index )
            {
                const TouchControl control = pController->pControls[ index ];
                uint32_t position = index;
                while( position > 0u && pController->pControls[ position - 1u ].priority < control.priority )
                {
                    pController->pControls[ position ] = pController->pControls[ position - 1u ];
                    position -= 1u;
                }
                pController->pControls[ position ] = control;
            }
        }

        // Fails when the array is full or the key is taken; with a capacity of zero every add
        // fails before the controls array is touched. The new control is zeroed and marked free,
        // with the pinch's second slot also free. The caller must sort afterwards and should not
        // keep the pointer, since sorting moves records.
        TouchControl* addControl( TouchInputController* pController, TouchControlKind kind, uint64_t key,
                                  const TouchRect& rect, float priority )
        {
            if( pController->controlCount >= pController->controlCapacity || findControl( pController, key ) )
            {
                return nullptr;
            }
            TouchControl& control = pController->pControls[ pController->controlCount ];
            memset( &control, 0, sizeof( control ) );
            control.kind = kind;
            control.key = key;
            control.rect = rect;
            control.priority = priority;
            control.activeTouch = -1;
            if( kind == TouchControlKind_Pinch )
            {
                control.pinch.secondTouch = -1;
            }
            pController->controlCount += 1u;
            return &control;
        }

        // Converts seconds to whole milliseconds, truncating: 0.25 gives 250. Zero, negative and
        // NaN values give 0, and anything from 4e9 ms up saturates at 4000000000.
        uint32_t toMilliseconds( float seconds )
        {
            const float milliseconds = seconds * 1000.0f;
            return milliseconds > 0.0f ? ( milliseconds < 4.0e9f ? uint32_t( milliseconds ) : 4000000000u ) : 0u;
        }

        // Releases every control's touch. With withEvents, held sticks get StickEnd and complete
        // pinches get PinchEnd, while pending swipes, drags and taps are dropped with no event. A
        // stick's regrab time is not refreshed here.
        void dropTouches( TouchInputController* pController, bool withEvents )
        {
            for( uint32_t index = 0u; index < pController->controlCount; ++index )
            {
                TouchControl& control = pController->pControls[ index ];
                if( withEvents && control.kind == TouchControlKind_Stick && control.activeTouch != -1 )
                {
                    queueStickEvent( pController, TouchControlEventType_StickEnd, control, control.stick.value );
                }
                if( control.kind == TouchControlKind_Pinch )
                {
                    if( withEvents && control.activeTouch != -1 && control.pinch.secondTouch != -1 )
                    {
                        queueControlEvent( pController,
                                           makeControlEvent( TouchControlEventType_PinchEnd, control ) );
                    }
                    control.pinch.secondTouch = -1;
                }
                control.activeTouch = -1;
            }
        }
    }

    namespace input
    {
        // Euclidean distance in the units of the positions.
        float getTouchDistance( Vector2 first, Vector2 second )
        {
            const float dx = first.x - second.x;
            const float dy = first.y - second.y;
            return std::sqrt( dx * dx + dy * dy );
        }

        // Angle of the direction from first to second, in [0, 2π), counted counterclockwise as
        // seen on a screen whose y grows downward. With second at (4,0) from first at (0,0) the
        // result is 0, and with second at (0,-4), straight up on screen, it is π/2.
        float getTouchScreenAngle( Vector2 first, Vector2 second )
        {
            constexpr float TwoPi = 6.28318530717958647692f;
            constexpr float Pi = 3.14159265358979323846f;
            return TwoPi - ( std::atan2( first.y - second.y, first.x - second.x ) + Pi );
        }

        // An end or cancel frees its slot and reports the slot's last stored position instead of
        // the one passed in; an unknown identifier is rejected. A begin or move reuses the
        // identifier's slot, or else takes the first free slot (free slots hold -1), so a move
        // with a new identifier also gets one. A move to the unchanged position queues nothing and
        // returns false, and other event types are rejected. The previous coordinates come from
        // the stored position, which a begin overwrites first, so a begin reports previous equal
        // to current. A time of 0 is replaced by the input clock.
        bool pushTouchEvent( InputSystem* pSystem, InputEventType type, int32_t device, int64_t identifier,
                             Vector2 position, uint64_t time )
        {
            int32_t slot = -1;
            for( uint32_t index = 0u; index < InputTouchSlotCount && slot == -1; ++index )
            {
                if( pSystem->touchIds[ index ] == identifier )
                {
                    slot = int32_t( index );
                }
            }
            if( type == InputEventType_TouchEnd || type == InputEventType_TouchCancel )
            {
                if( slot == -1 )
                {
                    traceWarning( "Unknown TouchIdentifier %p received\n",
                                  reinterpret_cast< const void* >( uintptr_t( identifier ) ) );
                    return false;
                }
                pSystem->touchIds[ slot ] = -1;
                position = pSystem->touchPositions[ slot ];
            }
            else if( type == InputEventType_TouchBegin || type == InputEventType_TouchMove )
            {
                for( uint32_t index = 0u; index < InputTouchSlotCount && slot == -1; ++index )
                {
                    if( pSystem->touchIds[ index ] == -1 )
                    {
                        slot = int32_t( index );
                        pSystem->touchIds[ index ] = identifier;
                    }
                }
                if( slot == -1 )
                {
                    traceError( "[input] touchId %i is greater than max %d\n", int32_t( InputTouchSlotCount ),
                                int32_t( InputTouchSlotCount ) );
                    return false;
                }
                if( type == InputEventType_TouchBegin )
                {
                    pSystem->touchPositions[ slot ] = position;
                }
                else if( pSystem->touchPositions[ slot ].x == position.x &&
                         pSystem->touchPositions[ slot ].y == position.y )
                {
                    return false;
                }
            }
            else
            {
                return false;
            }
            InputEvent event;
            memset( &event, 0, sizeof( event ) );
            event.device = device;
            event.type = type;
            event.time = time != 0u ? time : getInputTime();
            event.payload.touch.slot = uint32_t( slot );
            event.payload.touch.x = position.x;
            event.payload.touch.y = position.y;
            event.payload.touch.previousX = pSystem->touchPositions[ slot ].x;
            event.payload.touch.previousY = pSystem->touchPositions[ slot ].y;
            const bool queued = pushInputEvent( pSystem, event );
            // The stored position follows the touch even when the queue refused the event.
            if( type == InputEventType_TouchBegin || type == InputEventType_TouchMove )
            {
                pSystem->touchPositions[ slot ] = position;
            }
            return queued;
        }

        // The controller record is zeroed, so both ring indices start empty. The controls array is
        // made only for a nonzero capacity, while the event ring always holds
        // TouchControlEventCapacity records. On any failed allocation, whatever was allocated is
        // freed through destroyTouchInputController and null is returned; the capacities are set
        // only on success.
        TouchInputController* createTouchInputController( MemoryAllocator* pAllocator, uint32_t controlCapacity )
        {
            TouchInputController* pController = static_cast< TouchInputController* >(
                pAllocator->allocate( sizeof( TouchInputController ), alignof( TouchInputController ),
                                      AllocationFlag_Zero, QUOR_NEW_NAME( TouchInputController ) ) );
            if( pController == nullptr )
            {
                return nullptr;
            }
            pController->pAllocator = pAllocator;
            if( controlCapacity != 0u )
            {
                pController->pControls = static_cast< TouchControl* >(
                    pAllocator->allocate( uint64_t( controlCapacity ) * sizeof( TouchControl ), alignof( TouchControl ),
                                          AllocationFlag_Zero, "TouchInputControls" ) );
            }
            pController->pEvents = static_cast< TouchControlEvent* >(
                pAllocator->allocate( TouchControlEventCapacity * sizeof( TouchControlEvent ),
                                      alignof( TouchControlEvent ), AllocationFlag_Zero, "TouchInputEvents" ) );
            if( ( controlCapacity != 0u && pController->pControls == nullptr ) || pController->pEvents == nullptr )
            {
                destroyTouchInputController( pController );
                return nullptr;
            }
            pController->controlCapacity = controlCapacity;
            pController->eventCapacity = TouchControlEventCapacity;
            return pController;
        }

        // Accepts null. Frees both arrays and then the controller, all through the allocator
        // stored at creation.
        void destroyTouchInputController( TouchInputController* pController )
        {
            if( pController == nullptr )
            {
                return;
            }
            MemoryAllocator* pAllocator = pController->pAllocator;
            MemoryAllocator::freeIfSet( pAllocator, pController->pControls );
            MemoryAllocator::freeIfSet( pAllocator, pController->pEvents );
            pAllocator->free( pController, 0u );
        }

        // The stick fields are set before sorting, because the sort moves records and pControl
        // could then point at a different control.
        bool addTouchStick( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority,
                            float radius, float regrabSeconds )
        {
            TouchControl* pControl = addControl( pController, TouchControlKind_Stick, key, rect, priority );
            if( pControl == nullptr )
            {
                return false;
            }
            pControl->stick.radius = radius;
            pControl->stick.regrabTimeMs = toMilliseconds( regrabSeconds );
            sortControls( pController );
            return true;
        }

        // maximumDuration is in seconds. minimumDistance is in the units of the touch's second
        // position, which the swipe tracks.
        bool addTouchSwipe( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority,
                            float maximumDuration, float minimumDistance )
        {
            TouchControl* pControl = addControl( pController, TouchControlKind_Swipe, key, rect, priority );
            if( pControl == nullptr )
            {
                return false;
            }
            pControl->swipe.maximumDuration = maximumDuration;
            pControl->swipe.minimumDistance = minimumDistance;
            sortControls( pController );
            return true;
        }

        bool addTouchPinch( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority )
        {
            if( addControl( pController, TouchControlKind_Pinch, key, rect, priority ) == nullptr )
            {
                return false;
            }
            sortControls( pController );
            return true;
        }

        bool addTouchDrag( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority,
                           float threshold )
        {
            TouchControl* pControl = addControl( pController, TouchControlKind_Drag, key, rect, priority );
            if( pControl == nullptr )
            {
                return false;
            }
            pControl->drag.startThreshold = threshold;
            sortControls( pController );
            return true;
        }

        bool addTouchTap( TouchInputController* pController, uint64_t key, const TouchRect& rect, float priority )
        {
            if( addControl( pController, TouchControlKind_Tap, key, rect, priority ) == nullptr )
            {
                return false;
            }
            sortControls( pController );
            return true;
        }

        // No re-sort is needed. A touch already held stays bound even if it now lies outside, and
        // a tap's release check uses the new rect.
        bool setTouchControlRect( TouchInputController* pController, uint64_t key, const TouchRect& rect )
        {
            TouchControl* pControl = findControl( pController, key );
            if( pControl == nullptr )
            {
                return false;
            }
            pControl->rect = rect;
            return true;
        }

        // Re-sorting moves whole records, so touches held by controls stay with them.
        bool setTouchControlPriority( TouchInputController* pController, uint64_t key, float priority )
        {
            TouchControl* pControl = findControl( pController, key );
            if( pControl == nullptr )
            {
                return false;
            }
            pControl->priority = priority;
            sortControls( pController );
            return true;
        }

        // Only a drag accepts a threshold. The new threshold applies from the next move of a drag
        // that has not started yet.
        bool setTouchDragThreshold( TouchInputController* pController, uint64_t key, float threshold )
        {
            TouchControl* pControl = findControl( pController, key );
            if( pControl == nullptr || pControl->kind != TouchControlKind_Drag )
            {
                return false;
            }
            pControl->drag.startThreshold = threshold;
            return true;
        }

        // Only a stick accepts these. regrabSeconds is converted as at creation.
        bool setTouchStickParameters( TouchInputController* pController, uint64_t key, float radius,
                                      float regrabSeconds )
        {
            TouchControl* pControl = findControl( pController, key );
            if( pControl == nullptr || pControl->kind != TouchControlKind_Stick )
            {
                return false;
            }
            pControl->stick.radius = radius;
            pControl->stick.regrabTimeMs = toMilliseconds( regrabSeconds );
            return true;
        }

        // Later controls shift down one place, so the priority order holds. A touch held by the
        // removed control ends without an event, and events already queued with its key stay in
        // the ring.
        bool removeTouchControl( TouchInputController* pController, uint64_t key )
        {
            TouchControl* pControl = findControl( pController, key );
            if( pControl == nullptr )
            {
                return false;
            }
            const uint32_t index = uint32_t( pControl - pController->pControls );
            for( uint32_t next = index + 1u; next < pController->controlCount; ++next )
            {
                pController->pControls[ next - 1u ] = pController->pControls[ next ];
            }
            pController->controlCount -= 1u;
            return true;
        }

        // FocusLost ends every control's touch with events and returns false. Non-touch events and
        // slots of 10 or more are ignored. Time is read from the input clock at handling, not from
        // the event. The return value tells whether a control claimed the event.
        bool handleTouchEvent( TouchInputController* pController, const InputEvent& event )
        {
            if( event.type == InputEventType_FocusLost )
            {
                dropTouches( pController, true );
                return false;
            }
            if( event.type != InputEventType_TouchBegin && event.type != InputEventType_TouchEnd &&
                event.type != InputEventType_TouchCancel && event.type != InputEventType_TouchMove )
            {
                return false;
            }
            if( event.payload.touch.slot >= InputTouchSlotCount )
            {
                return false;
            }
            TouchInput touch;
            touch.slot = int32_t( event.payload.touch.slot );
            touch.position = Vector2{ event.payload.touch.x, event.payload.touch.y };
            touch.second = Vector2{ event.payload.touch.secondX, event.payload.touch.secondY };
            touch.time = getInputTime();
            bool taken = false;
            for( uint32_t index = 0u; index < pController->controlCount; ++index )
            {
                TouchControl& control = pController->pControls[ index ];
                switch( event.type )
                {
                case InputEventType_TouchBegin:
                    taken = beginTouch( pController, control, touch );
                    break;
                case InputEventType_TouchMove:
                    taken = moveTouch( pController, control, touch );
                    break;
                // Ends and cancels are offered to every control, so each one holding the slot can
                // release it. The result is true if any control held the slot.
                default:
                    // Every control sees an end.
                    taken = endTouch( pController, control, touch ) || taken;
                    continue;
                }
                // A claimed begin or move is not offered to lower-priority controls.
                if( taken )
                {
                    break;
                }
            }
            return taken;
        }

        // Releases all touches without events and discards every queued control event.
        void resetTouchControls( TouchInputController* pController )
        {
            dropTouches( pController, false );
            pController->readIndex = 0u;
            pController->writeIndex = 0u;
        }

        // Returns queued control events oldest first, and false once the ring is empty.
        bool popTouchControlEvent( TouchControlEvent* pEvent, TouchInputController* pController )
        {
            if( pController->readIndex == pController->writeIndex )
            {
                return false;
            }
            *pEvent = pController->pEvents[ pController->readIndex % pController->eventCapacity ];
            pController->readIndex += 1u;
            return true;
        }
    }
}
