#pragma once

#include "base/sources/global/memory_allocator.h"
#include "input/sources/global/input_event.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

// Touch gestures for a touch screen: a virtual stick in a screen zone (or a circle), taps, holds, swipes, one-finger
// drags and two-finger pinches, and a pointer while a touch is undecided. Every touch starts pending; time and
// movement decide what it becomes. Positions are in the units of the touch events the game feeds.

namespace quor
{
    enum GestureEventType : uint32_t
    {
        GesturePoint = 0,
        GestureStickBegin = 1,
        GestureStickMove = 2,
        GestureStickEnd = 3,
        GestureHoldBegin = 4,
        GestureHoldEnd = 5,
        GestureSwipe = 6,
        GestureUnused = 7,  // a kind nothing produces
        GestureTap = 8,
        GestureDrag = 9,
        GesturePinch = 10,
    };

    struct alignas( 16 ) GestureEvent
    {
        uint32_t type;  // GestureEventType
        uint32_t milliseconds;  // since the previous drag step; GestureDrag only
        union
        {
            struct
            {
                Vector2 position;
            } point;  // Point, HoldBegin, Tap
            struct
            {
                Vector2 centre;
                Vector2 vector;
                Vector2 position;
            } stick;  // StickBegin, StickMove
            struct
            {
                Vector2 direction;  // unit length
            } swipe;
            struct
            {
                Vector2 position;
                Vector2 secondPosition;  // the touch event's second position
                Vector2 startPosition;
            } drag;
            struct
            {
                Vector2 centre;
                float angle;
                float distance;
                Vector2 previousCentre;
                float previousAngle;
                float previousDistance;
            } pinch;
        };
    };
    static_assert( sizeof( GestureEvent ) == 48u && offsetof( GestureEvent, pinch ) == 8u );

    // As read: a head the recognizer does not read, then the zone and stick values.
    struct GestureLayout
    {
        uint8_t head[ 16 ];
        float zoneWidth;
        float zoneHeight;
        float zoneLeft;
        float zoneBottomMargin;
        float stickRadius;
        float circleCentreX;
        float circleCentreHeight;  // above the bottom of the screen
    };
    static_assert( sizeof( GestureLayout ) == 44u && offsetof( GestureLayout, zoneWidth ) == 16u );

    // The process-wide tuning values and switches; their setters belong to the game.
    struct GestureTuning
    {
        float swipeTime = 0.2f;  // s
        float swipeDistance = 0.008f;
        float holdTime = 0.5f;  // s
        float moveThreshold = 0.001f;
        float idleTime = 0.1f;  // s
        float reportedValue = 0.25f;  // offered by a getter; no step reads it
        uint32_t tapMode = 1u;  // 1: a pending touch that ends is a tap anywhere; else only outside the stick zone
        bool useDefaultLayout = false;
        float defaultZoneWidth = 0.025f;
        float defaultZoneHeight = 0.03f;
        float defaultZoneLeft = 0.0f;
        float defaultZoneBottomMargin = 0.0f;
        float defaultStickRadius = 0.01f;
        float defaultCircleCentreX = 0.012f;
        float defaultCircleCentreHeight = 0.012f;
        bool secondFinger = false;  // a second touch may take part in drags and pinches
    };

    struct GestureTracker
    {
        int32_t touchId;  // -1 = free
        uint64_t startTime;
        Vector2 startPosition;
        Vector2 currentPosition;
    };

    struct GesturePendingTouch
    {
        int32_t touchId;
        uint64_t startTime;
        Vector2 position;
    };

    constexpr uint32_t GestureEventCapacity = 32u;
    constexpr uint32_t GesturePendingCapacity = 4u;
    constexpr float DotsPerInchToDotsPerMetre = 39.37008f;

    struct GestureRecognizer
    {
        GestureEvent* pEvents;  // "GestureEvents", 32 records
        uint32_t readIndex;
        uint32_t writeIndex;
        uint32_t eventCapacity;
        float densityDotsPerMetre;
        float zoneLeft;
        float zoneTop;
        float zoneWidth;
        float zoneHeight;
        float stickRadius;
        float reportedValue;
        float swipeTime;
        float swipeDistance;
        float holdTime;
        float moveThreshold;
        uint8_t circleMode;
        Vector2 lastPinchCentre;
        float lastPinchAngle;
        float lastPinchDistance;
        uint64_t now;
        uint64_t latestEventTime;
        uint64_t dragTime;
        uint64_t lastTapTime;
        uint8_t tapFlag;
        GestureTracker hold;
        GestureTracker stick;
        GestureTracker drag;
        GestureTracker second;
        GesturePendingTouch pending[ GesturePendingCapacity ];
        uint32_t pendingCount;
        Vector2 circleCentre;
        MemoryAllocator* pAllocator;
    };

    namespace input
    {
        GestureTuning& getGestureTuning();

        bool createGestureRecognizer( GestureRecognizer* pRecognizer, MemoryAllocator* pAllocator,
                                      float densityDotsPerInch );
        void destroyGestureRecognizer( GestureRecognizer* pRecognizer );
        void configureGestureRecognizer( GestureRecognizer* pRecognizer, Vector2 screenSize, bool circleMode,
                                         const GestureLayout& layout );
        void updateGestureRecognizer( GestureRecognizer* pRecognizer, Vector2 screenSize, bool circleMode,
                                      const GestureLayout& layout );
        bool handleGestureInput( GestureRecognizer* pRecognizer, const InputEvent& event );
        bool popGestureEvent( GestureEvent* pEvent, GestureRecognizer* pRecognizer );

        // Makers for the game to inject events.
        bool pushGestureEvent( GestureRecognizer* pRecognizer, const GestureEvent& event );
        void emitStickMove( GestureRecognizer* pRecognizer, Vector2 position );
        void emitPinch( GestureRecognizer* pRecognizer );
        void pushGesturePoint( GestureRecognizer* pRecognizer, Vector2 position );
        void pushGestureTap( GestureRecognizer* pRecognizer, Vector2 position );
        void pushGestureHoldBegin( GestureRecognizer* pRecognizer, Vector2 position );
        void pushGestureHoldEnd( GestureRecognizer* pRecognizer );
        void pushGestureStickBegin( GestureRecognizer* pRecognizer, Vector2 centre, Vector2 position );
        void pushGestureStickEnd( GestureRecognizer* pRecognizer );
        void pushGestureSwipe( GestureRecognizer* pRecognizer, Vector2 direction );

        bool isGestureIdle( const GestureRecognizer* pRecognizer );
        bool isGestureIdleWithoutHold( const GestureRecognizer* pRecognizer );
        float getHoldProgress( const GestureRecognizer* pRecognizer );
        float getTimeSinceTap( const GestureRecognizer* pRecognizer );
        bool getGestureTapFlag( const GestureRecognizer* pRecognizer );
        void clearTapFlag( GestureRecognizer* pRecognizer );
        float getGestureReportedValue( const GestureRecognizer* pRecognizer );
        bool isInsideStickZone( const GestureRecognizer* pRecognizer, Vector2 point );
        void resetGestureRecognizer( GestureRecognizer* pRecognizer );
        void resetGestureHold( GestureRecognizer* pRecognizer );
        void resetGestureStick( GestureRecognizer* pRecognizer );
        void resetGestureDragAndSecond( GestureRecognizer* pRecognizer );
    }
}
