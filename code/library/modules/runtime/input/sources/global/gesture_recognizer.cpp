/*
 * Turns touch input events into gesture events (point, tap, hold, stick, swipe, drag, pinch) and
 * queues them in a ring buffer that the caller drains with popGestureEvent. A new touch waits in
 * the pending list; handleGestureInput gives it a role (stick, drag or second finger) once it
 * moves moveThreshold from its start, and updateGestureRecognizer promotes at most one pending
 * touch per call once it has been held longer than holdTime. Each role is a GestureTracker that is
 * free while its touchId is -1. All recognizers share one file-wide GestureTuning, whose values
 * configureGestureRecognizer copies on every update. now changes only in updateGestureRecognizer,
 * so touch start times and hold and swipe timing move in steps of update calls.
 */
#include "input/sources/global/gesture_recognizer.h"

#include "base/sources/global/timer.h"
#include "input/sources/global/input_system.h"
#include "input/sources/global/touch_input.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Shared by every recognizer; secondFinger, tapMode, idleTime and useDefaultLayout are
        // read directly, so changes to them act at once.
        GestureTuning s_tuning;

        // Non-positive seconds give 0; 0.25 s gives 250000000 ns. Conversion goes through double
        // to keep precision.
        uint64_t secondsToNs( float seconds ) { return seconds > 0.0f ? uint64_t( double( seconds ) * 1e9 ) : 0u; }

        // touchId -1 marks the tracker free; isTaken and isOwnedBy rely on it.
        void freeTracker( GestureTracker* pTracker ) { *pTracker = GestureTracker{ -1, 0u, {}, {} }; }

        // The tracker's start and current positions both begin at the pending touch's start
        // position, keeping its start time.
        GestureTracker takeFromPending( const GesturePendingTouch& pending )
        {
            return GestureTracker{ pending.touchId, pending.startTime, pending.position, pending.position };
        }

        GestureEvent makeGestureEvent( GestureEventType type )
        {
            GestureEvent event;
            // Zeroes every payload member the event type does not use.
            memset( &event, 0, sizeof( event ) );
            event.type = type;
            return event;
        }

        void queuePoint( GestureRecognizer* pRecognizer, GestureEventType type, Vector2 position )
        {
            GestureEvent event = makeGestureEvent( type );
            event.point.position = position;
            input::pushGestureEvent( pRecognizer, event );
        }

        void queueStick( GestureRecognizer* pRecognizer, GestureEventType type, Vector2 centre, Vector2 vector,
                         Vector2 position )
        {
            GestureEvent event = makeGestureEvent( type );
            event.stick.centre = centre;
            event.stick.vector = vector;
            event.stick.position = position;
            input::pushGestureEvent( pRecognizer, event );
        }

        // Swaps the last entry into the gap, so order is not kept: removing index 0 of [A, B, C]
        // leaves [C, B].
        void removePending( GestureRecognizer* pRecognizer, uint32_t index )
        {
            pRecognizer->pendingCount -= 1u;
            pRecognizer->pending[ index ] = pRecognizer->pending[ pRecognizer->pendingCount ];
        }

        // -1 when the id is not pending.
        int32_t findPending( const GestureRecognizer* pRecognizer, int32_t touchId )
        {
            for( uint32_t index = 0u; index < pRecognizer->pendingCount; ++index )
            {
                if( pRecognizer->pending[ index ].touchId == touchId )
                {
                    return int32_t( index );
                }
            }
            return -1;
        }

        bool isTaken( const GestureTracker& tracker ) { return tracker.touchId != -1; }

        bool isOwnedBy( const GestureTracker& tracker, int32_t touchId )
        {
            // The -1 check means a free tracker never matches.
            return tracker.touchId != -1 && tracker.touchId == touchId;
        }

        // The first pending touch other than the given one that would not become the stick.
        int32_t findSecondFingerCandidate( const GestureRecognizer* pRecognizer, int32_t exceptId )
        {
            for( uint32_t index = 0u; index < pRecognizer->pendingCount; ++index )
            {
                const GesturePendingTouch& pending = pRecognizer->pending[ index ];
                if( pending.touchId == exceptId )
                {
                    continue;
                }
                // A touch qualifies when it would not become the stick: circle mode, outside the
                // stick zone, or the stick already taken.
                if( pRecognizer->circleMode != 0u || !input::isInsideStickZone( pRecognizer, pending.position ) ||
                    isTaken( pRecognizer->stick ) )
                {
                    return int32_t( index );
                }
            }
            return -1;
        }

        void decideMovedPending( GestureRecognizer* pRecognizer, uint32_t index, uint64_t eventTime )
        {
            // Copied by value because the removals below reorder the array.
            const GesturePendingTouch pending = pRecognizer->pending[ index ];
            // Roles are tried in order stick (rectangle mode, inside the zone), drag, second
            // finger; a touch for which none is free is simply dropped from pending.
            if( !isTaken( pRecognizer->stick ) && pRecognizer->circleMode == 0u &&
                input::isInsideStickZone( pRecognizer, pending.position ) )
            {
                pRecognizer->stick = takeFromPending( pending );
                // The stick starts with a zero vector; in rectangle mode its centre is where the
                // touch began.
                queueStick( pRecognizer, GestureStickBegin, pending.position, Vector2{ 0.0f, 0.0f },
                            pending.position );
            }
            else if( !isTaken( pRecognizer->drag ) )
            {
                pRecognizer->drag = takeFromPending( pending );
                // Starts the clock for the milliseconds reported with the first Drag event.
                pRecognizer->dragTime = eventTime;
                if( s_tuning.secondFinger && !isTaken( pRecognizer->second ) )
                {
                    const int32_t candidate = findSecondFingerCandidate( pRecognizer, pending.touchId );
                    if( candidate != -1 )
                    {
                        // The second finger is taken from another pending touch, so a two-finger
                        // pinch can begin the moment the first finger moves.
                        pRecognizer->second = takeFromPending( pRecognizer->pending[ candidate ] );
                        removePending( pRecognizer, uint32_t( candidate ) );
                    }
                }
            }
            else if( s_tuning.secondFinger && !isTaken( pRecognizer->second ) )
            {
                pRecognizer->second = takeFromPending( pending );
            }
            // The candidate's removal may have moved this entry: remove it by its id.
            const int32_t current = findPending( pRecognizer, pending.touchId );
            if( current != -1 )
            {
                removePending( pRecognizer, uint32_t( current ) );
            }
        }
    }

    namespace input
    {
        GestureTuning& getGestureTuning() { return s_tuning; }

        bool createGestureRecognizer( GestureRecognizer* pRecognizer, MemoryAllocator* pAllocator,
                                      float densityDotsPerInch )
        {
            // Zeroing makes every touchId 0, which would read as taken; resetGestureRecognizer
            // below sets the trackers to -1.
            memset( pRecognizer, 0, sizeof( *pRecognizer ) );
            pRecognizer->pEvents = static_cast< GestureEvent* >(
                pAllocator->allocate( GestureEventCapacity * sizeof( GestureEvent ), alignof( GestureEvent ),
                                      AllocationFlag_Zero, "GestureEvents" ) );
            if( pRecognizer->pEvents == nullptr )
            {
                return false;
            }
            pRecognizer->pAllocator = pAllocator;
            pRecognizer->eventCapacity = GestureEventCapacity;
            pRecognizer->densityDotsPerMetre = densityDotsPerInch * DotsPerInchToDotsPerMetre;
            GestureLayout layout;
            memset( &layout, 0, sizeof( layout ) );
            // Placeholder screen size and zero layout: the caller's updateGestureRecognizer
            // reconfigures with real values on each call.
            configureGestureRecognizer( pRecognizer, Vector2{ 0.1f, 0.1f }, true, layout );
            resetGestureRecognizer( pRecognizer );
            return true;
        }

        void destroyGestureRecognizer( GestureRecognizer* pRecognizer )
        {
            // Clearing the pointer makes a second destroy do nothing.
            if( pRecognizer->pEvents != nullptr )
            {
                pRecognizer->pAllocator->free( pRecognizer->pEvents, 0u );
                pRecognizer->pEvents = nullptr;
            }
        }

        void configureGestureRecognizer( GestureRecognizer* pRecognizer, Vector2 screenSize, bool circleMode,
                                         const GestureLayout& layout )
        {
            GestureLayout used = layout;
            // With useDefaultLayout set, the tuning's layout replaces the one the caller passed.
            if( s_tuning.useDefaultLayout )
            {
                used.zoneWidth = s_tuning.defaultZoneWidth;
                used.zoneHeight = s_tuning.defaultZoneHeight;
                used.zoneLeft = s_tuning.defaultZoneLeft;
                used.zoneBottomMargin = s_tuning.defaultZoneBottomMargin;
                used.stickRadius = s_tuning.defaultStickRadius;
                used.circleCentreX = s_tuning.defaultCircleCentreX;
                used.circleCentreHeight = s_tuning.defaultCircleCentreHeight;
            }
            pRecognizer->zoneLeft = used.zoneLeft;
            // The zone is placed from the bottom edge: a 1080-high screen with zone height 300 and
            // margin 50 gives a top of 730.
            pRecognizer->zoneTop = screenSize.y - used.zoneHeight - used.zoneBottomMargin;
            pRecognizer->zoneWidth = used.zoneWidth;
            pRecognizer->zoneHeight = used.zoneHeight;
            pRecognizer->stickRadius = used.stickRadius;
            // Circle centre height is also measured up from the bottom edge.
            pRecognizer->circleCentre = Vector2{ used.circleCentreX, screenSize.y - used.circleCentreHeight };
            pRecognizer->circleMode = circleMode ? 1u : 0u;
            // Timing and threshold values are copied from the tuning on every call, so tuning
            // edits reach the recognizer at its next update.
            pRecognizer->reportedValue = s_tuning.reportedValue;
            pRecognizer->swipeTime = s_tuning.swipeTime;
            pRecognizer->swipeDistance = s_tuning.swipeDistance;
            pRecognizer->holdTime = s_tuning.holdTime;
            pRecognizer->moveThreshold = s_tuning.moveThreshold;
        }

        void updateGestureRecognizer( GestureRecognizer* pRecognizer, Vector2 screenSize, bool circleMode,
                                      const GestureLayout& layout )
        {
            configureGestureRecognizer( pRecognizer, screenSize, circleMode, layout );
            pRecognizer->now = getInputTime();
            // Pending touches held longer than holdTime are promoted; roles are tried in order
            // hold, stick, drag, second finger.
            const uint64_t holdTime = secondsToNs( pRecognizer->holdTime );
            for( uint32_t index = 0u; index < pRecognizer->pendingCount; ++index )
            {
                const GesturePendingTouch pending = pRecognizer->pending[ index ];
                // Skips touches whose start lies after now, which also keeps the unsigned
                // subtraction from wrapping, and those not yet held long enough.
                if( pRecognizer->now < pending.startTime || pRecognizer->now - pending.startTime <= holdTime )
                {
                    continue;
                }
                if( !isTaken( pRecognizer->hold ) )
                {
                    pRecognizer->hold = takeFromPending( pending );
                    queuePoint( pRecognizer, GesturePoint, pending.position );
                    queuePoint( pRecognizer, GestureHoldBegin, pending.position );
                }
                else if( !isTaken( pRecognizer->stick ) && isInsideStickZone( pRecognizer, pending.position ) )
                {
                    pRecognizer->stick = takeFromPending( pending );
                    const Vector2 centre = pRecognizer->circleMode != 0u ? pRecognizer->circleCentre : pending.position;
                    queueStick( pRecognizer, GestureStickBegin, centre, Vector2{ 0.0f, 0.0f },
                                pending.position );
                }
                else if( !isTaken( pRecognizer->drag ) )
                {
                    pRecognizer->drag = takeFromPending( pending );
                    // No input event is at hand here, so the drag clock starts at the latest event
                    // time seen.
                    pRecognizer->dragTime = pRecognizer->latestEventTime;
                    queuePoint( pRecognizer, GesturePoint, pending.position );
                }
                else if( s_tuning.secondFinger && !isTaken( pRecognizer->second ) )
                {
                    pRecognizer->second = takeFromPending( pending );
                }
                // A touch is removed from pending even when no role was free; the loop stops after
                // one touch because removal reorders the array.
                removePending( pRecognizer, index );
                break;
            }
            // While touches wait and neither hold nor drag is active, every update reports a Point
            // at the first pending touch.
            if( !isTaken( pRecognizer->hold ) && !isTaken( pRecognizer->drag ) && pRecognizer->pendingCount != 0u )
            {
                queuePoint( pRecognizer, GesturePoint, pRecognizer->pending[ 0 ].position );
            }
        }

        // Returns whether the event changed the recognizer's state; non-touch events are left to
        // others.
        bool handleGestureInput( GestureRecognizer* pRecognizer, const InputEvent& event )
        {
            if( event.type == InputEventType_FocusLost )
            {
                // Focus loss drops all touches and roles but is still reported as not consumed.
                resetGestureRecognizer( pRecognizer );
                return false;
            }
            if( event.type != InputEventType_TouchBegin && event.type != InputEventType_TouchEnd &&
                event.type != InputEventType_TouchCancel && event.type != InputEventType_TouchMove )
            {
                return false;
            }
            // latestEventTime only ever increases, so out-of-order events cannot move it back.
            if( event.time > pRecognizer->latestEventTime )
            {
                pRecognizer->latestEventTime = event.time;
            }
            const int32_t touchId = int32_t( event.payload.touch.slot );
            const Vector2 position = { event.payload.touch.x, event.payload.touch.y };

            if( event.type == InputEventType_TouchBegin )
            {
                // In circle mode a touch that begins within stickRadius of the circle centre
                // becomes the stick at once, skipping the pending list.
                if( pRecognizer->circleMode != 0u && !isTaken( pRecognizer->stick ) &&
                    input::getTouchDistance( position, pRecognizer->circleCentre ) <= pRecognizer->stickRadius )
                {
                    // The start time is the recognizer's now from the last update, not the event
                    // time.
                    pRecognizer->stick = GestureTracker{ touchId, pRecognizer->now, position, position };
                    queueStick( pRecognizer, GestureStickBegin, pRecognizer->circleCentre,
                                Vector2{ 0.0f, 0.0f }, position );
                    return true;
                }
                // With the pending list full the touch is ignored, and its later events find no
                // role and return false.
                if( pRecognizer->pendingCount >= GesturePendingCapacity )
                {
                    return false;
                }
                pRecognizer->pending[ pRecognizer->pendingCount ] =
                    GesturePendingTouch{ touchId, pRecognizer->now, position };
                pRecognizer->pendingCount += 1u;
                return true;
            }

            if( event.type == InputEventType_TouchEnd || event.type == InputEventType_TouchCancel )
            {
                bool applied = false;
                // Each role is checked on its own, so one touch ending frees every role it holds.
                if( isOwnedBy( pRecognizer->stick, touchId ) )
                {
                    const GestureTracker& stick = pRecognizer->stick;
                    const float distance = input::getTouchDistance( stick.startPosition, position );
                    // A swipe needs the stick released within swipeTime after its start and at
                    // least swipeDistance away; distance > 0 guards the division. From (100, 100)
                    // to (160, 180): distance 100, direction (0.6, 0.8).
                    if( pRecognizer->now >= stick.startTime &&
                        pRecognizer->now - stick.startTime <= secondsToNs( pRecognizer->swipeTime ) &&
                        distance >= pRecognizer->swipeDistance && distance > 0.0f )
                    {
                        GestureEvent swipe = makeGestureEvent( GestureSwipe );
                        swipe.swipe.direction = Vector2{ ( position.x - stick.startPosition.x ) / distance,
                                                         ( position.y - stick.startPosition.y ) / distance };
                        pushGestureEvent( pRecognizer, swipe );
                    }
                    pushGestureStickEnd( pRecognizer );
                    freeTracker( &pRecognizer->stick );
                    applied = true;
                }
                if( isOwnedBy( pRecognizer->hold, touchId ) )
                {
                    pushGestureHoldEnd( pRecognizer );
                    freeTracker( &pRecognizer->hold );
                    applied = true;
                }
                if( isOwnedBy( pRecognizer->drag, touchId ) )
                {
                    // A second finger that outlives the drag touch becomes the drag touch.
                    pRecognizer->drag = pRecognizer->second;
                    // If no second finger existed, drag receives a free tracker and the drag ends.
                    pRecognizer->dragTime = event.time;
                    freeTracker( &pRecognizer->second );
                    applied = true;
                }
                if( isOwnedBy( pRecognizer->second, touchId ) )
                {
                    freeTracker( &pRecognizer->second );
                    applied = true;
                }
                const int32_t pending = findPending( pRecognizer, touchId );
                if( pending != -1 )
                {
                    // A touch ending while still pending is a tap, except one ending inside the
                    // stick zone when tapMode is not 1.
                    if( s_tuning.tapMode == 1u || !isInsideStickZone( pRecognizer, position ) )
                    {
                        pushGestureTap( pRecognizer, position );
                        pRecognizer->lastTapTime = event.time;
                        // Stays set until clearTapFlag; isGestureIdle is false meanwhile.
                        pRecognizer->tapFlag = 1u;
                    }
                    removePending( pRecognizer, uint32_t( pending ) );
                    applied = true;
                }
                return applied;
            }

            // TouchMove.
            const int32_t pending = findPending( pRecognizer, touchId );
            // A pending touch gets a role only once it has moved moveThreshold from its start;
            // squared lengths avoid a square root. With threshold 10, a move of (6, 8) gives 100 ≥
            // 100 and decides. Smaller moves are still consumed.
            if( pending != -1 )
            {
                const Vector2 start = pRecognizer->pending[ pending ].position;
                const float dx = position.x - start.x;
                const float dy = position.y - start.y;
                if( dx * dx + dy * dy >= pRecognizer->moveThreshold * pRecognizer->moveThreshold )
                {
                    decideMovedPending( pRecognizer, uint32_t( pending ), event.time );
                }
                return true;
            }
            bool applied = false;
            bool point = false;
            bool pinch = false;
            // Each role the touch holds is updated; Point and Pinch are sent at most once at the
            // end even when several roles matched.
            if( isOwnedBy( pRecognizer->stick, touchId ) )
            {
                pRecognizer->stick.currentPosition = position;
                emitStickMove( pRecognizer, position );
                applied = true;
            }
            if( isOwnedBy( pRecognizer->hold, touchId ) )
            {
                pRecognizer->hold.currentPosition = position;
                point = true;
                applied = true;
            }
            if( isOwnedBy( pRecognizer->drag, touchId ) )
            {
                pRecognizer->drag.currentPosition = position;
                // Alone the drag touch reports Drag events; with a second finger its moves report
                // a pinch instead.
                if( !isTaken( pRecognizer->second ) )
                {
                    GestureEvent drag = makeGestureEvent( GestureDrag );
                    const uint64_t elapsed = event.time > pRecognizer->dragTime ? event.time - pRecognizer->dragTime : 0u;
                    // Milliseconds since the previous Drag event or drag start; 0 when the event
                    // time is not later.
                    drag.milliseconds = uint32_t( elapsed / NanosecondsPerMillisecond );
                    drag.drag.position = position;
                    drag.drag.secondPosition = Vector2{ event.payload.touch.secondX, event.payload.touch.secondY };
                    drag.drag.startPosition = pRecognizer->drag.startPosition;
                    pushGestureEvent( pRecognizer, drag );
                    pRecognizer->dragTime = event.time;
                    // A drag reports a Point too unless a hold is running; a moving hold reports
                    // its own Point above.
                    point = point || !isTaken( pRecognizer->hold );
                }
                else
                {
                    pinch = true;
                }
                applied = true;
            }
            // Moves of the second finger count only while secondFinger is enabled in the tuning.
            if( s_tuning.secondFinger && isOwnedBy( pRecognizer->second, touchId ) )
            {
                pRecognizer->second.currentPosition = position;
                pinch = true;
                applied = true;
            }
            if( point )
            {
                pushGesturePoint( pRecognizer, position );
            }
            if( pinch )
            {
                emitPinch( pRecognizer );
            }
            return applied;
        }

        // readIndex and writeIndex only grow; the slot is the index modulo capacity, and equal
        // indices mean empty.
        bool popGestureEvent( GestureEvent* pEvent, GestureRecognizer* pRecognizer )
        {
            if( pRecognizer->readIndex == pRecognizer->writeIndex )
            {
                return false;
            }
            *pEvent = pRecognizer->pEvents[ pRecognizer->readIndex % pRecognizer->eventCapacity ];
            pRecognizer->readIndex += 1u;
            return true;
        }

        bool pushGestureEvent( GestureRecognizer* pRecognizer, const GestureEvent& event )
        {
            // Full when the writer is capacity events ahead of the reader; the event is then
            // dropped and false returned, as it is without a buffer.
            if( pRecognizer->pEvents == nullptr ||
                pRecognizer->writeIndex - pRecognizer->readIndex >= pRecognizer->eventCapacity )
            {
                return false;
            }
            pRecognizer->pEvents[ pRecognizer->writeIndex % pRecognizer->eventCapacity ] = event;
            pRecognizer->writeIndex += 1u;
            return true;
        }

        void emitStickMove( GestureRecognizer* pRecognizer, Vector2 position )
        {
            // The stick is measured from the circle centre in circle mode and from the touch's
            // start otherwise.
            const Vector2 centre =
                pRecognizer->circleMode != 0u ? pRecognizer->circleCentre : pRecognizer->stick.startPosition;
            const float dx = position.x - centre.x;
            const float dy = position.y - centre.y;
            const float radius = pRecognizer->stickRadius;
            // h is the distance clamped to the radius and divided by it, so the vector's length
            // stays within [0, 1]. Radius 50 with offset (30, 40) gives (0.6, 0.8), and offset
            // (60, 80) gives the same; radius 0 gives a zero vector.
            const float h = radius > 0.0f ? std::fmin( std::sqrt( dx * dx + dy * dy ), radius ) / radius : 0.0f;
            const float angle = std::atan2( dy, dx );
            queueStick( pRecognizer, GestureStickMove, centre,
                        Vector2{ std::cos( angle ) * h, std::sin( angle ) * h }, position );
        }

        void emitPinch( GestureRecognizer* pRecognizer )
        {
            const Vector2 first = pRecognizer->drag.currentPosition;
            const Vector2 second = pRecognizer->second.currentPosition;
            GestureEvent event = makeGestureEvent( GesturePinch );
            event.pinch.centre = Vector2{ ( first.x + second.x ) * 0.5f, ( first.y + second.y ) * 0.5f };
            event.pinch.angle = getTouchScreenAngle( first, second );
            event.pinch.distance = input::getTouchDistance( first, second );
            // The previous values come from the last pinch emitted, whichever gesture it belonged
            // to; before the first pinch they are zero from creation.
            event.pinch.previousCentre = pRecognizer->lastPinchCentre;
            event.pinch.previousAngle = pRecognizer->lastPinchAngle;
            event.pinch.previousDistance = pRecognizer->lastPinchDistance;
            pushGestureEvent( pRecognizer, event );
            // Stored even when the queue was full and the event dropped.
            pRecognizer->lastPinchCentre = event.pinch.centre;
            pRecognizer->lastPinchAngle = event.pinch.angle;
            pRecognizer->lastPinchDistance = event.pinch.distance;
        }

        void pushGesturePoint( GestureRecognizer* pRecognizer, Vector2 position )
        {
            // Thin wrappers over queuePoint and pushGestureEvent; they return nothing, so a full
            // queue drops their events silently.
            queuePoint( pRecognizer, GesturePoint, position );
        }

        void pushGestureTap( GestureRecognizer* pRecognizer, Vector2 position )
        {
            queuePoint( pRecognizer, GestureTap, position );
        }

        void pushGestureHoldBegin( GestureRecognizer* pRecognizer, Vector2 position )
        {
            queuePoint( pRecognizer, GestureHoldBegin, position );
        }

        void pushGestureHoldEnd( GestureRecognizer* pRecognizer )
        {
            pushGestureEvent( pRecognizer, makeGestureEvent( GestureHoldEnd ) );
        }

        void pushGestureStickBegin( GestureRecognizer* pRecognizer, Vector2 centre, Vector2 position )
        {
            queueStick( pRecognizer, GestureStickBegin, centre, Vector2{ 0.0f, 0.0f }, position );
        }

        void pushGestureStickEnd( GestureRecognizer* pRecognizer )
        {
            pushGestureEvent( pRecognizer, makeGestureEvent( GestureStickEnd ) );
        }

        void pushGestureSwipe( GestureRecognizer* pRecognizer, Vector2 direction )
        {
            GestureEvent event = makeGestureEvent( GestureSwipe );
            event.swipe.direction = direction;
            pushGestureEvent( pRecognizer, event );
        }

        bool isGestureIdle( const GestureRecognizer* pRecognizer )
        {
            // Idle means nothing pending, no tap flag and more than idleTime between the latest
            // event and the last tap, both on the event clock.
            return pRecognizer->pendingCount == 0u && pRecognizer->tapFlag == 0u &&
                   pRecognizer->latestEventTime > pRecognizer->lastTapTime &&
                   pRecognizer->latestEventTime - pRecognizer->lastTapTime > secondsToNs( s_tuning.idleTime );
        }

        bool isGestureIdleWithoutHold( const GestureRecognizer* pRecognizer )
        {
            // Additionally false while a hold is active.
            return isGestureIdle( pRecognizer ) && !isTaken( pRecognizer->hold );
        }

        float getHoldProgress( const GestureRecognizer* pRecognizer )
        {
            // 1 during an active hold; 0 with a second finger or nothing pending.
            if( isTaken( pRecognizer->hold ) )
            {
                return 1.0f;
            }
            if( isTaken( pRecognizer->second ) || pRecognizer->pendingCount == 0u )
            {
                return 0.0f;
            }
            // A holdTime below 0.01 s counts as already complete, avoiding division by a near-zero
            // value.
            if( pRecognizer->holdTime < 0.01f )
            {
                return 1.0f;
            }
            // Uses the first pending entry, which after swap removals need not be the oldest
            // touch. Holding 0.2 s with holdTime 0.5 s gives 0.4.
            const uint64_t start = pRecognizer->pending[ 0 ].startTime;
            const double age = pRecognizer->now > start ? double( pRecognizer->now - start ) / 1e9 : 0.0;
            const double progress = age / double( pRecognizer->holdTime );
            return float( progress < 1.0 ? progress : 1.0 );
        }

        float getTimeSinceTap( const GestureRecognizer* pRecognizer )
        {
            // 0 until an event arrives after the last tap.
            if( pRecognizer->latestEventTime <= pRecognizer->lastTapTime )
            {
                return 0.0f;
            }
            return float( double( pRecognizer->latestEventTime - pRecognizer->lastTapTime ) / 1e9 );
        }

        bool getGestureTapFlag( const GestureRecognizer* pRecognizer ) { return pRecognizer->tapFlag != 0u; }

        void clearTapFlag( GestureRecognizer* pRecognizer ) { pRecognizer->tapFlag = 0u; }

        float getGestureReportedValue( const GestureRecognizer* pRecognizer ) { return pRecognizer->reportedValue; }

        bool isInsideStickZone( const GestureRecognizer* pRecognizer, Vector2 point )
        {
            if( pRecognizer->circleMode != 0u )
            {
                // Circle mode tests the distance to the centre; the rectangle includes its left
                // and top edges and excludes its right and bottom ones.
                return input::getTouchDistance( point, pRecognizer->circleCentre ) <= pRecognizer->stickRadius;
            }
            return pRecognizer->zoneLeft <= point.x && pRecognizer->zoneTop <= point.y &&
                   point.x - pRecognizer->zoneLeft < pRecognizer->zoneWidth &&
                   point.y - pRecognizer->zoneTop < pRecognizer->zoneHeight;
        }

        void resetGestureRecognizer( GestureRecognizer* pRecognizer )
        {
            // Frees all four roles and drops every pending touch; queued events, tap data and
            // pinch history are kept.
            resetGestureHold( pRecognizer );
            resetGestureStick( pRecognizer );
            resetGestureDragAndSecond( pRecognizer );
            pRecognizer->pendingCount = 0u;
        }

        void resetGestureHold( GestureRecognizer* pRecognizer ) { freeTracker( &pRecognizer->hold ); }

        void resetGestureStick( GestureRecognizer* pRecognizer ) { freeTracker( &pRecognizer->stick ); }

        void resetGestureDragAndSecond( GestureRecognizer* pRecognizer )
        {
            freeTracker( &pRecognizer->drag );
            freeTracker( &pRecognizer->second );
        }
    }
}
