#pragma once

#include "base/sources/global/stream.h"
#include "input/sources/global/input_identifiers.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct InputDropFileReadStream;

    // Payloads of the event kinds, from byte 24 of the record; bytes a kind does not use stay zero.
    struct InputDeviceTypePayload
    {
        uint32_t deviceType;
    };
    // ButtonDown, ButtonUp (x, y: the mouse position, or the axis value and previous value of a direction button)
    // and MouseDoubleClick.
    struct InputButtonPayload
    {
        VxButtonId button;
        float x;
        float y;
    };
    struct InputAxisPayload
    {
        VxAxisId axis;
        float value;
        float previousValue;
    };
    struct InputKeyPayload
    {
        uint32_t character;  // one UTF-16 code unit of typed text
    };
    struct InputMouseMovePayload
    {
        float x;
        float y;
        float previousX;
        float previousY;
        uint32_t buttonMask;
    };
    struct InputMouseRelativePayload
    {
        float dx;
        float dy;
    };
    struct InputMouseWheelPayload
    {
        float horizontalSteps;  // 0 for the vertical wheel
        float verticalSteps;
        float x;
        float y;
    };
    struct InputTouchPayload
    {
        uint32_t slot;
        float x;
        float y;
        float previousX;
        float previousY;
        // A second position some touch sources supply (swipe and drag areas read it); zero from pushTouchEvent.
        float secondX;
        float secondY;
    };
    struct InputMouse3DPayload
    {
        float translation[ 3 ];
        float rotation[ 3 ];
    };
    struct InputTextPayload
    {
        char* pText;  // owned by the event, in the event-data heap
    };
    struct InputCaretPayload
    {
        uint32_t position;
    };
    struct InputMidiPayload
    {
        uint8_t first;   // note or controller number
        uint8_t second;  // velocity or value
    };
    struct InputDropFilesPayload
    {
        InputDropFileReadStream* pStream;  // owned by the event
        float x;
        float y;
    };
    struct InputVrPosePayload
    {
        float orientation[ 4 ];
        float position[ 3 ];
        float velocity[ 3 ];
        float angularVelocity[ 3 ];
    };
    struct InputTouchPadPayload
    {
        uint32_t id;
        float x;
        float y;
    };

    union InputEventPayload
    {
        uint8_t bytes[ 56 ];
        InputDeviceTypePayload device;
        InputButtonPayload button;
        InputAxisPayload axis;
        InputKeyPayload key;
        InputMouseMovePayload mouseMove;
        InputMouseRelativePayload mouseRelative;
        InputMouseWheelPayload mouseWheel;
        InputTouchPayload touch;
        InputMouse3DPayload mouse3D;
        InputTextPayload text;
        InputCaretPayload caret;
        InputMidiPayload midi;
        InputDropFilesPayload dropFiles;
        InputVrPosePayload vrPose;
        InputTouchPadPayload touchPad;
    };

    // One record of the input stream: plain, copyable, 80 bytes.
    struct alignas( 16 ) InputEvent
    {
        int32_t device;       // -1: the event belongs to no device
        uint32_t user;        // written by the queue from the device record
        uint8_t type;         // InputEventType
        uint8_t modifiers;    // modifier mask when queued, written by the queue
        uint8_t padding[ 6 ];
        uint64_t time;        // engine-clock nanoseconds; 0 asks the queue to stamp it
        InputEventPayload payload;
    };
    static_assert( sizeof( InputEventPayload ) == 56u );
    static_assert( sizeof( InputEvent ) == 80u && alignof( InputEvent ) == 16u );
    static_assert( offsetof( InputEvent, user ) == 4u && offsetof( InputEvent, type ) == 8u );
    static_assert( offsetof( InputEvent, modifiers ) == 9u && offsetof( InputEvent, time ) == 16u );
    static_assert( offsetof( InputEvent, payload ) == 24u );
    static_assert( offsetof( InputEvent, payload ) + offsetof( InputDropFilesPayload, x ) == 32u );

    namespace input
    {
        // "InputEvent: User:%d Dev:%d %s: " and the payload of the kind.
        void formatInputEvent( WriteStream* pStream, const InputEvent* pEvent );
    }
}
