/*
 * Polls game pads through two back ends and turns each poll's difference from the last stored
 * state into button, axis, connect and disconnect events for an InputSystem. One back end is a pad
 * library loaded at run time by symbol name; the other is a joystick interface whose entry points
 * are installed beforehand with setDirectInputFunctions. createInputControllers allocates the
 * shared InputControllerState, loads the pad functions, makes one pad record per user slot,
 * enumerates joysticks (skipping any the device-id list shows to be pads) and then runs
 * refreshControllerConnections; destroyInputControllers undoes these steps in reverse. Each poll
 * reads a state, lets an apply*ReadResult helper connect or disconnect the device, compares the
 * new state with lastState, and then stores it, so only changes are reported. Separate helpers map
 * raw trigger and stick values past a dead zone to 0..1 or -1..1, and diff two VR controller
 * states into move, button and axis events.
 */
#include "input/sources/global/input_controllers.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quor
{
    namespace directinput
    {
        // Object kinds matched byte for byte by isSameGuid in countObject; only these four axis
        // kinds count towards the axis total, and other axis kinds a device reports are ignored.
        const InputGuid XAxisGuid = { 0xA36D02E0u, 0xC9F3u, 0x11CFu, { 0xBFu, 0xC7u, 0x44u, 0x45u, 0x53u, 0x54u, 0x00u, 0x00u } };
        const InputGuid YAxisGuid = { 0xA36D02E1u, 0xC9F3u, 0x11CFu, { 0xBFu, 0xC7u, 0x44u, 0x45u, 0x53u, 0x54u, 0x00u, 0x00u } };
        const InputGuid ZAxisGuid = { 0xA36D02E2u, 0xC9F3u, 0x11CFu, { 0xBFu, 0xC7u, 0x44u, 0x45u, 0x53u, 0x54u, 0x00u, 0x00u } };
        const InputGuid RotationXAxisGuid = { 0xA36D02F4u, 0xC9F3u, 0x11CFu, { 0xBFu, 0xC7u, 0x44u, 0x45u, 0x53u, 0x54u, 0x00u, 0x00u } };
        const InputGuid ButtonGuid = { 0xA36D02F0u, 0xC9F3u, 0x11CFu, { 0xBFu, 0xC7u, 0x44u, 0x45u, 0x53u, 0x54u, 0x00u, 0x00u } };
        const InputGuid PovGuid = { 0xA36D02F2u, 0xC9F3u, 0x11CFu, { 0xBFu, 0xC7u, 0x44u, 0x45u, 0x53u, 0x54u, 0x00u, 0x00u } };
        // Compared with the product GUID as formatInputGuid writes it (lowercase hex,
        // hyphen-separated groups), so it must keep that exact layout to ever match; a matching
        // device is refused in openDirectInputController.
        const char* const ExcludedProductGuidText = "05c4054c-0000-0000-0000-504944564944";
    }

    namespace
    {
        // The pad library of the window system; this build's loader finds none, so no pad record is made.
        constexpr const char* s_xinputLibraryNames[] = { "XInput1_4.dll", "XInput1_3.dll", "XInput9_1_0.dll" };
        // Position matters: createInputControllers casts symbols[0], [1] and [2] to getState,
        // setState and getCapabilities in this order.
        constexpr const char* s_xinputSymbolNames[] = { "XInputGetState", "XInputSetState", "XInputGetCapabilities" };

        // Zero-initialised, so every entry is null until setDirectInputFunctions runs; each entry
        // used in this file is checked for null before it is called.
        DirectInputFunctions s_directInput = {};

        // Pairs a bit in the pad's button word with the event button reported for it.
        struct XInputButton
        {
            uint16_t mask;
            VxButtonId button;
        };
        // In the order the changes are reported.
        constexpr XInputButton s_xinputButtons[] = {
            { xinput::DpadRight, InputButton_ControllerA_Right },
            { xinput::DpadLeft, InputButton_ControllerA_Left },
            { xinput::DpadUp, InputButton_ControllerA_Up },
            { xinput::DpadDown, InputButton_ControllerA_Down },
            { xinput::A, InputButton_ControllerA_A },
            { xinput::B, InputButton_ControllerA_B },
            { xinput::X, InputButton_ControllerA_X },
            { xinput::Y, InputButton_ControllerA_Y },
            { xinput::LeftShoulder, InputButton_ControllerA_LB },
            { xinput::RightShoulder, InputButton_ControllerA_RB },
            { xinput::LeftThumb, InputButton_ControllerA_LeftThumb },
            { xinput::RightThumb, InputButton_ControllerA_RightThumb },
            { xinput::Start, InputButton_ControllerA_Start },
            { xinput::Back, InputButton_ControllerA_Back },
        };

        // Joystick button index -> pad button, by index.
        constexpr VxButtonId s_directInputButtons[ 12 ] = {
            InputButton_ControllerA_Y,  InputButton_ControllerA_B,         InputButton_ControllerA_A,
            InputButton_ControllerA_X,  InputButton_ControllerA_LB,        InputButton_ControllerA_RB,
            InputButton_ControllerA_LT, InputButton_ControllerA_RT,        InputButton_ControllerA_Back,
            InputButton_ControllerA_Start, InputButton_ControllerA_LeftThumb, InputButton_ControllerA_RightThumb,
        };
        // The order in which button changes are reported.
        constexpr uint8_t s_directInputButtonOrder[ 12 ] = { 2u, 1u, 3u, 0u, 4u, 5u, 6u, 7u, 10u, 11u, 9u, 8u };

        // Pairs one POV reading with a d-pad button; the poll treats the button as held only while
        // pov[0] equals angle exactly, so a reading equal to none of the four angles holds none of
        // them.
        struct PovDirection
        {
            uint32_t angle;
            VxButtonId button;
        };
        // The order here is also the order in which POV changes are reported.
        constexpr PovDirection s_povDirections[ 4 ] = {
            { directinput::PovUp, InputButton_ControllerA_Up },
            { directinput::PovRight, InputButton_ControllerA_Right },
            { directinput::PovDown, InputButton_ControllerA_Down },
            { directinput::PovLeft, InputButton_ControllerA_Left },
        };

        // Sends exactly one event; callers push only after they have seen the pressed state differ
        // from the last one.
        void pushButtonChange( InputSystem* pSystem, int32_t device, VxButtonId button, bool down )
        {
            if( down )
            {
                input::pushButtonDownEvent( pSystem, device, button );
            }
            else
            {
                input::pushButtonUpEvent( pSystem, device, button );
            }
        }

        void pushTriggerButton( InputSystem* pSystem, int32_t device, VxButtonId button, uint8_t raw, uint8_t oldRaw )
        {
            // Both readings below the threshold normalise to 0, so neither can be pressed and
            // nothing can change.
            if( raw < xinput::TriggerThreshold && oldRaw < xinput::TriggerThreshold )
            {
                return;
            }
            // The press point is half of the travel left after the threshold. For example, with a
            // threshold of 30 the limit is about 0.1176, so pressed needs raw/255 >= 0.1176 + 0.5
            // * 0.8824, about 0.559, which is raw 143 or more; raw 142 gives about 0.498.
            const bool pressed = input::normalizeTriggerValue( raw, xinput::TriggerThreshold ) >= 0.5f;
            const bool wasPressed = input::normalizeTriggerValue( oldRaw, xinput::TriggerThreshold ) >= 0.5f;
            if( pressed != wasPressed )
            {
                pushButtonChange( pSystem, device, button, pressed );
            }
        }

        // Reports the trigger as an axis holding both new and old normalised values; equal
        // readings, or two readings that both normalise to 0, send nothing.
        void pushTriggerAxis( InputSystem* pSystem, int32_t device, VxAxisId axis, uint8_t raw, uint8_t oldRaw )
        {
            if( raw == oldRaw || ( raw < xinput::TriggerThreshold && oldRaw < xinput::TriggerThreshold ) )
            {
                return;
            }
            input::pushAxisEvent( pSystem, device, axis, input::normalizeTriggerValue( raw, xinput::TriggerThreshold ),
                                  input::normalizeTriggerValue( oldRaw, xinput::TriggerThreshold ) );
        }

        // The dead zone is tested on each axis's own magnitude, not on the stick's combined
        // radius; a change that stays inside it on both ends is dropped, because both values would
        // normalise to 0.
        void pushStickAxis( InputSystem* pSystem, int32_t device, VxAxisId axis, int32_t raw, int32_t oldRaw,
                            int32_t deadZone )
        {
            if( raw == oldRaw || ( std::abs( raw ) < deadZone && std::abs( oldRaw ) < deadZone ) )
            {
                return;
            }
            input::pushAxisEvent( pSystem, device, axis, input::normalizeStickValue( raw, deadZone ),
                                  input::normalizeStickValue( oldRaw, deadZone ) );
        }

        // A centred joystick: what the last state starts as, and is again after a disconnect, so that the first
        // report presses only what is really held.
        DirectInputJoystickState makeCentredJoystickState()
        {
            DirectInputJoystickState state;
            // Zeroing first leaves every button released and every field not set below at 0.
            memset( &state, 0, sizeof( state ) );
            // Axes start at the centre, so pushJoystickAxis sees a zero offset and the first read
            // moves only the axes that are really off centre.
            state.x = int32_t( directinput::AxisCentre );
            state.y = int32_t( directinput::AxisCentre );
            state.z = int32_t( directinput::AxisCentre );
            state.rotationZ = int32_t( directinput::AxisCentre );
            for( uint32_t& pov : state.pov )
            {
                // Every POV slot is filled, although the poll reads only pov[0].
                pov = 0xFFFFFFFFu;
            }
            return state;
        }

        // Joystick axes are treated as unsigned 16-bit readings. They are masked, optionally
        // mirrored, and shifted around AxisCentre so that pushStickAxis can apply the same
        // dead-zone rules as pad sticks. For example, with a centre of 32767, raw 0 gives -32767;
        // inverted it becomes 65535, which gives 32768, and normalizeStickValue clamps that to 1.
        void pushJoystickAxis( InputSystem* pSystem, int32_t device, VxAxisId axis, int32_t raw, int32_t oldRaw,
                               bool inverted )
        {
            uint32_t value = uint32_t( raw ) & 0xFFFFu;
            uint32_t oldValue = uint32_t( oldRaw ) & 0xFFFFu;
            // Compared before mirroring; mirroring both values keeps them equal or unequal, so the
            // early return is the same either way.
            if( value == oldValue )
            {
                return;
            }
            if( inverted )
            {
                // Both values are mirrored so that the pair stays comparable for the dead-zone
                // test.
                value = 0xFFFFu - value;
                oldValue = 0xFFFFu - oldValue;
            }
            const int32_t centred = int32_t( value ) - int32_t( directinput::AxisCentre );
            const int32_t oldCentred = int32_t( oldValue ) - int32_t( directinput::AxisCentre );
            pushStickAxis( pSystem, device, axis, centred, oldCentred, int32_t( directinput::AxisDeadZone ) );
        }

        // Connects or disconnects a pad by the outcome of a state read (the first two steps of a poll).
        void applyXInputReadResult( XInputController* pController, bool answered )
        {
            // On a failed read only a pad that was connected is disconnected; one already
            // disconnected stays quiet.
            if( !answered )
            {
                if( pController->connected != 0u )
                {
                    input::disconnectInputDevice( pController->pSystem, pController->deviceId );
                    pController->connected = 0u;
                    // Zeroing lastState makes the next connection compare against a released,
                    // centred pad, so whatever is held at that time is reported as a press.
                    memset( &pController->lastState, 0, sizeof( pController->lastState ) );
                }
                return;
            }
            if( pController->connected == 0u )
            {
                // The connect event is sent only on the transition, so repeated successful reads
                // send no extra connects.
                input::connectInputDevice( pController->pSystem, pController->deviceId, 0u );
            }
            pController->connected = 1u;
            // A rumble that got a busy answer is retried on each later successful read until
            // sendRumble clears rumblePending.
            if( pController->rumblePending != 0u )
            {
                input::sendRumble( pController );
            }
        }

        void disconnectDirectInputController( DirectInputController* pController )
        {
            if( pController->connected != 0u )
            {
                input::disconnectInputDevice( pController->pSystem, pController->deviceId );
                pController->connected = 0u;
                // Reset to the centred state so a later reconnect is diffed against a neutral
                // joystick rather than against stale input.
                pController->lastState = makeCentredJoystickState();
            }
        }

        // The result rules of a joystick read; true when the read succeeded and the state may be used.
        bool applyDirectInputReadResult( DirectInputController* pController, bool succeeded, int32_t result )
        {
            if( succeeded )
            {
                // The first successful read after open or after a disconnect sends the connect
                // event before the caller diffs any state.
                if( pController->connected == 0u )
                {
                    input::connectInputDevice( pController->pSystem, pController->deviceId, 0u );
                    pController->connected = 1u;
                }
                return true;
            }
            // Lost or not acquired: the device is disconnected and then reacquired so that a later
            // read can succeed; this poll still fails, and the return value of acquire is not
            // checked.
            if( result == directinput::ResultInputLost || result == directinput::ResultNotAcquired )
            {
                disconnectDirectInputController( pController );
                pController->pDevice->pFunctions->acquire( pController->pDevice );
            }
            else if( result == directinput::ResultNotReady || result == directinput::ResultInvalidParameter )
            {
                // Disconnected without any attempt to reacquire.
                disconnectDirectInputController( pController );
            }
            // Any other failing result leaves the connection state as it is; the caller only
            // learns that the state may not be used.
            return false;
        }

        bool isSameGuid( const InputGuid& first, const InputGuid& second )
        {
            // Byte-wise equality over the whole InputGuid.
            return memcmp( &first, &second, sizeof( InputGuid ) ) == 0;
        }

        // Callback for enumerateObjects; pContext must point to a DirectInputObjectCounts. Object
        // kinds not listed here are ignored, and returning true asks for the next object (the
        // callbacks here return false to stop).
        bool countObject( const InputGuid* pType, void* pContext )
        {
            DirectInputObjectCounts* pCounts = static_cast< DirectInputObjectCounts* >( pContext );
            if( isSameGuid( *pType, directinput::ButtonGuid ) )
            {
                pCounts->buttons += 1u;
            }
            else if( isSameGuid( *pType, directinput::PovGuid ) )
            {
                pCounts->povs += 1u;
            }
            else if( isSameGuid( *pType, directinput::XAxisGuid ) || isSameGuid( *pType, directinput::YAxisGuid ) ||
                     isSameGuid( *pType, directinput::ZAxisGuid ) ||
                     isSameGuid( *pType, directinput::RotationXAxisGuid ) )
            {
                pCounts->axes += 1u;
            }
            return true;
        }

        // Context for matchXInputDeviceId: productId is the packed vendor/product value to look
        // for, and found is set on a match.
        struct XInputDeviceSearch
        {
            uint32_t productId;
            bool found;
        };

        // Called once per device-id string. Ids without the "IG_" tag fail parseXInputDeviceId and
        // are passed over. The first match returns false to stop the listing.
        bool matchXInputDeviceId( const char* pDeviceId, void* pContext )
        {
            XInputDeviceSearch* pSearch = static_cast< XInputDeviceSearch* >( pContext );
            uint32_t productId = 0u;
            if( input::parseXInputDeviceId( pDeviceId, &productId ) &&
                productId == pSearch->productId )
            {
                pSearch->found = true;
                return false;
            }
            return true;
        }

        // The number after a "VID_" or "PID_" tag, read as hexadecimal; 0 when the tag or the number is missing.
        uint32_t parseTaggedHexNumber( const char* pText, const char* pTag )
        {
            // Only the first occurrence of the tag is used.
            const char* pFound = strstr( pText, pTag );
            if( pFound == nullptr )
            {
                return 0u;
            }
            const char* pNumber = pFound + strlen( pTag );
            char* pEnd = nullptr;
            // Reads hex digits until the first character that is not one, so "PID_1234&IG_00"
            // yields 0x1234.
            const unsigned long long value = strtoull( pNumber, &pEnd, 16 );
            // pEnd equal to pNumber means no digit was read; the result keeps only the low 32
            // bits.
            return pEnd == pNumber ? 0u : uint32_t( value & 0xFFFFFFFFull );
        }

        // NaN fails the first comparison and so gives 0; negatives give 0, and values above 1 give
        // 1.
        float clampUnit( float value ) { return value >= 0.0f ? ( value <= 1.0f ? value : 1.0f ) : 0.0f; }
    }

    // Copies the table by value; passing null resets every entry to null, which turns off joystick
    // creation, enumeration and the pad-id check. It must run before createInputControllers for
    // any joystick to be found.
    void setDirectInputFunctions( const DirectInputFunctions* pFunctions )
    {
        s_directInput = pFunctions != nullptr ? *pFunctions : DirectInputFunctions{};
    }

    namespace input
    {
        // Maps 0..255 to 0..1 with the threshold band removed: any raw value below the threshold,
        // and the threshold itself, give 0, and 255 gives 1.
        float normalizeTriggerValue( uint8_t raw, uint8_t threshold )
        {
            const float value = float( raw ) / 255.0f;
            const float limit = float( threshold ) / 255.0f;
            return value < limit ? 0.0f : ( value - limit ) / ( 1.0f - limit );
        }

        // Maps a signed stick reading to -1..1 with the dead zone removed on both sides. For
        // example, with a dead zone of 7849, raw 20000 gives 0.6104, and then (0.6104 - 0.2395) /
        // 0.7605, which is about 0.488; raw -20000 gives about -0.488.
        float normalizeStickValue( int32_t raw, int32_t deadZone )
        {
            const float value = float( raw ) / 32767.0f;
            const float limit = float( deadZone ) / 32767.0f;
            if( std::fabs( value ) < limit )
            {
                return 0.0f;
            }
            // copysign moves the limit towards zero for either sign, so the output starts at 0
            // just outside the dead zone on both sides.
            const float scaled = ( value - std::copysign( limit, value ) ) / ( 1.0f - limit );
            // -32768 lies a step beyond the end stop.
            return scaled < -1.0f ? -1.0f : ( scaled > 1.0f ? 1.0f : scaled );
        }

        void createXInputController( XInputController* pController, InputSystem* pSystem, uint32_t userIndex,
                                     const XInputFunctions* pFunctions )
        {
            // Zeroing first leaves the pad disconnected, with no rumble pending and an all-zero
            // lastState to diff the first read against.
            memset( pController, 0, sizeof( *pController ) );
            pController->pSystem = pSystem;
            pController->userIndex = userIndex;
            pController->pFunctions = pFunctions;
            // A -1 result makes poll and destroy do nothing for this record; pFunctions points
            // into the shared InputControllerState table and is not owned.
            pController->deviceId = createInputDevice( pSystem, InputDeviceType_Controller, "XInput" );
        }

        void destroyXInputController( XInputController* pController )
        {
            // Setting deviceId to -1 at the end makes a second call do nothing.
            if( pController->pSystem == nullptr || pController->deviceId == -1 )
            {
                return;
            }
            if( pController->connected != 0u )
            {
                // The disconnect event goes out before the device is destroyed.
                disconnectInputDevice( pController->pSystem, pController->deviceId );
                pController->connected = 0u;
            }
            destroyInputDevice( pController->pSystem, pController->deviceId );
            pController->deviceId = -1;
        }

        bool readXInputState( XInputController* pController, XInputGamepadState* pState )
        {
            // Returns false, leaving *pState untouched, when getState is missing or answers
            // anything but success.
            if( pController->pFunctions == nullptr || pController->pFunctions->getState == nullptr )
            {
                return false;
            }
            XInputStateRecord record;
            memset( &record, 0, sizeof( record ) );
            if( pController->pFunctions->getState( pController->userIndex, &record ) != xinput::ResultSuccess )
            {
                return false;
            }
            *pState = record.gamepad;
            return true;
        }

        void pollXInputController( XInputController* pController )
        {
            // A deviceId of -1 means createInputDevice failed or the record was destroyed.
            if( pController->pFunctions == nullptr || pController->pFunctions->getState == nullptr ||
                pController->deviceId == -1 )
            {
                return;
            }
            XInputGamepadState state;
            const bool answered = readXInputState( pController, &state );
            // Applied before the diff, so a connect event comes before any button events from the
            // same read; on failure lastState is already zeroed.
            applyXInputReadResult( pController, answered );
            if( !answered )
            {
                return;
            }
            InputSystem* pSystem = pController->pSystem;
            const int32_t device = pController->deviceId;
            const XInputGamepadState& last = pController->lastState;
            // Events go out in this order: table buttons, trigger buttons, stick axes, then
            // trigger axes.
            for( const XInputButton& entry : s_xinputButtons )
            {
                const bool down = ( state.buttons & entry.mask ) != 0u;
                if( down != ( ( last.buttons & entry.mask ) != 0u ) )
                {
                    pushButtonChange( pSystem, device, entry.button, down );
                }
            }
            pushTriggerButton( pSystem, device, InputButton_ControllerA_LT, state.leftTrigger, last.leftTrigger );
            pushTriggerButton( pSystem, device, InputButton_ControllerA_RT, state.rightTrigger, last.rightTrigger );
            // The left and right sticks use their own dead zones.
            pushStickAxis( pSystem, device, InputAxis_ControllerA_LeftX, state.thumbLeftX, last.thumbLeftX,
                           xinput::LeftThumbDeadZone );
            pushStickAxis( pSystem, device, InputAxis_ControllerA_LeftY, state.thumbLeftY, last.thumbLeftY,
                           xinput::LeftThumbDeadZone );
            pushStickAxis( pSystem, device, InputAxis_ControllerA_RightX, state.thumbRightX, last.thumbRightX,
                           xinput::RightThumbDeadZone );
            pushStickAxis( pSystem, device, InputAxis_ControllerA_RightY, state.thumbRightY, last.thumbRightY,
                           xinput::RightThumbDeadZone );
            pushTriggerAxis( pSystem, device, InputAxis_ControllerA_LT, state.leftTrigger, last.leftTrigger );
            pushTriggerAxis( pSystem, device, InputAxis_ControllerA_RT, state.rightTrigger, last.rightTrigger );
            // last refers into lastState, so storing the new state any earlier would hide every
            // change from the compares above.
            pController->lastState = state;
        }

        void sendRumble( XInputController* pController )
        {
            // While disconnected the speeds stay stored and rumblePending is left as it was.
            if( pController->connected == 0u || pController->pFunctions == nullptr ||
                pController->pFunctions->setState == nullptr )
            {
                return;
            }
            XInputVibration vibration = { pController->leftMotorSpeed, pController->rightMotorSpeed };
            const uint32_t result = pController->pFunctions->setState( pController->userIndex, &vibration );
            if( result == xinput::ResultSuccess )
            {
                // Success clears the pending flag, which stops the retries from
                // applyXInputReadResult.
                pController->rumblePending = 0u;
            }
            else if( result == xinput::ResultBusy )
            {
                // Busy keeps the request pending, and the next successful read sends it again.
                pController->rumblePending = 1u;
            }
            else
            {
                // A pad that is gone, or any other refusal: said once, not retried (the next request sends again).
                traceWarning( "[rumble] XInputSetState returned result value 0x%08x.\n", result );
                pController->rumblePending = 0u;
            }
        }

        // For example, 0.5 gives 0.5 * 65535 = 32767.5, which truncates to 32767; 1.0 gives 65535
        // and 0 gives 0.
        void setRumble( XInputController* pController, float left, float right )
        {
            // Clamped first: a value outside 0..1 (or NaN) has no motor speed.
            pController->leftMotorSpeed = uint16_t( clampUnit( left ) * 65535.0f );
            pController->rightMotorSpeed = uint16_t( clampUnit( right ) * 65535.0f );
            sendRumble( pController );
        }

        // Finds the pad whose input device id matches and sets its rumble. It returns false when
        // there is no controller state, no pad library, an id of -1, or an id that belongs to no
        // pad record; joysticks have no rumble path here.
        bool setControllerRumble( InputPlatformState* pState, int32_t deviceId, float left, float right )
        {
            InputControllerState* pControllers = pState->pControllers;
            // The -1 check keeps a pad slot whose createInputDevice failed, and so still holds -1,
            // from being matched.
            if( pControllers == nullptr || pControllers->xinputAvailable == 0u || deviceId == -1 )
            {
                return false;
            }
            for( XInputController& controller : pControllers->xinputControllers )
            {
                if( controller.deviceId == deviceId )
                {
                    setRumble( &controller, left, right );
                    return true;
                }
            }
            return false;
        }

        void createInputControllers( InputPlatformState* pState )
        {
            // Zero-filled, so counts, flags, handles and pointers all start at 0 or null.
            InputControllerState* pControllers = static_cast< InputControllerState* >(
                pState->pAllocator->allocate( sizeof( InputControllerState ), alignof( InputControllerState ),
                                              AllocationFlag_Zero, QUOR_NEW_NAME( InputControllerState ) ) );
            // Stored even when null, so later calls see null and return early.
            pState->pControllers = pControllers;
            if( pControllers == nullptr )
            {
                return;
            }
            pControllers->window = pState->window;
            // Every slot is marked unused with -1, since the guards in poll, close and rumble test
            // for -1, not for 0.
            for( DirectInputController& controller : pControllers->directInputControllers )
            {
                controller.deviceId = -1;
            }
            for( XInputController& controller : pControllers->xinputControllers )
            {
                controller.deviceId = -1;
            }

            XInputFunctions& functions = pControllers->xinputFunctions;
            void* symbols[ 3 ] = {};
            // On success the symbols are cast in the order of s_xinputSymbolNames.
            if( loadInputLibrary( &functions.library, s_xinputLibraryNames, 3u, s_xinputSymbolNames, symbols, 3u ) )
            {
                functions.getState = reinterpret_cast< decltype( functions.getState ) >( symbols[ 0 ] );
                functions.setState = reinterpret_cast< decltype( functions.setState ) >( symbols[ 1 ] );
                functions.getCapabilities = reinterpret_cast< decltype( functions.getCapabilities ) >( symbols[ 2 ] );
                pControllers->xinputAvailable = 1u;
                // One record per user slot, all sharing the one functions table.
                for( uint32_t user = 0u; user < xinput::UserCount; ++user )
                {
                    createXInputController( &pControllers->xinputControllers[ user ], pState->pSystem, user,
                                            &functions );
                }
            }

            // Joysticks need both a window, which is used for background cooperation, and an
            // installed create function.
            if( pState->window != nullptr && s_directInput.create != nullptr )
            {
                DirectInputInterface* pDirectInput = nullptr;
                // A negative result is failure, matching how device reads treat result codes here.
                if( s_directInput.create( &pDirectInput ) < 0 || pDirectInput == nullptr )
                {
                    traceError( "[input] Could not create DirectInput\n" );
                }
                else
                {
                    // Set before enumeration, because openDirectInputController receives the
                    // interface from pControllers.
                    pControllers->pDirectInput = pDirectInput;
                    if( s_directInput.enumerateAttachedControllers != nullptr )
                    {
                        // pState is the context; enumerateDirectInputDevice fills
                        // directInputControllers from slot 0 upwards.
                        s_directInput.enumerateAttachedControllers( pDirectInput, &enumerateDirectInputDevice,
                                                                    pState );
                    }
                }
            }
            // Sends connect events for devices that answer now, without button or axis events; the
            // first poll then diffs against the zeroed or centred lastState.
            refreshControllerConnections( pState );
        }

        // Teardown runs in reverse of creation: joysticks are closed before their interface is
        // released, pad records are destroyed before the library is unloaded, and then the block
        // is freed and the pointer cleared, so a repeat call returns early.
        void destroyInputControllers( InputPlatformState* pState )
        {
            InputControllerState* pControllers = pState->pControllers;
            if( pControllers == nullptr )
            {
                return;
            }
            for( DirectInputController& controller : pControllers->directInputControllers )
            {
                // closeDirectInputController returns at once for slots without a device, so
                // walking all slots is fine.
                closeDirectInputController( &controller );
            }
            if( pControllers->pDirectInput != nullptr && s_directInput.release != nullptr )
            {
                s_directInput.release( pControllers->pDirectInput );
            }
            pControllers->pDirectInput = nullptr;
            if( pControllers->xinputAvailable != 0u )
            {
                for( XInputController& controller : pControllers->xinputControllers )
                {
                    destroyXInputController( &controller );
                }
            }
            unloadInputLibrary( &pControllers->xinputFunctions.library );
            pState->pAllocator->free( pControllers, 0u );
            pState->pControllers = nullptr;
        }

        // Changes only connection state and may resend a pending rumble; no button or axis events
        // are sent and lastState is untouched.
        void refreshControllerConnections( InputPlatformState* pState )
        {
            InputControllerState* pControllers = pState->pControllers;
            if( pControllers == nullptr )
            {
                return;
            }
            if( pControllers->xinputAvailable != 0u )
            {
                for( XInputController& controller : pControllers->xinputControllers )
                {
                    XInputGamepadState state;
                    applyXInputReadResult( &controller, readXInputState( &controller, &state ) );
                }
            }
            for( DirectInputController& controller : pControllers->directInputControllers )
            {
                if( controller.pDevice == nullptr || controller.deviceId == -1 )
                {
                    continue;
                }
                DirectInputJoystickState state;
                int32_t result = 0;
                const bool succeeded = readDirectInputState( &controller, &state, &result );
                applyDirectInputReadResult( &controller, succeeded, result );
            }
        }

        // Enumeration callback; returning false stops it once every slot is full. Devices the id
        // list shows to be pads are skipped so they are not reported by both back ends;
        // productGuid.data1 is compared with the vendor | product << 16 value that
        // parseXInputDeviceId builds.
        bool enumerateDirectInputDevice( const DirectInputDeviceInstance* pInstance, void* pContext )
        {
            InputPlatformState* pState = static_cast< InputPlatformState* >( pContext );
            InputControllerState* pControllers = pState->pControllers;
            if( pControllers == nullptr || pControllers->directInputCount >= directinput::ControllerCount )
            {
                return false;
            }
            if( isXInputDevice( pInstance->productGuid.data1 ) )
            {
                return true;
            }
            DirectInputController* pController =
                &pControllers->directInputControllers[ pControllers->directInputCount ];
            if( openDirectInputController( pController, pState->pSystem, pControllers->pDirectInput, pState->window,
                                           pInstance ) )
            {
                // The count grows only on success, so a device that fails to open leaves its slot
                // for the next one.
                pControllers->directInputCount += 1u;
            }
            return true;
        }

        DirectInputObjectCounts countDirectInputObjects( DirectInputDeviceInterface* pDevice )
        {
            DirectInputObjectCounts counts = {};
            // The return value of enumerateObjects is not checked; a device with no objects yields
            // all-zero counts.
            pDevice->pFunctions->enumerateObjects( pDevice, &countObject, &counts );
            return counts;
        }

        // Creates the device, sets its data format and cooperation, counts its objects, and
        // refuses devices with too few buttons or axes, no POV, or the excluded product; it then
        // acquires the device and registers it with the InputSystem. Each failure releases the
        // device, and the slot is written only on success.
        bool openDirectInputController( DirectInputController* pController, InputSystem* pSystem,
                                        DirectInputInterface* pDirectInput, InputWindowHandle window,
                                        const DirectInputDeviceInstance* pInstance )
        {
            DirectInputDeviceInterface* pDevice = nullptr;
            if( s_directInput.createDevice == nullptr ||
                s_directInput.createDevice( pDirectInput, pInstance, &pDevice ) < 0 || pDevice == nullptr )
            {
                return false;
            }
            const DirectInputDeviceFunctions* pFunctions = pDevice->pFunctions;
            pFunctions->setJoystickDataFormat( pDevice );
            pFunctions->setBackgroundCooperation( pDevice, window );
            const DirectInputObjectCounts counts = countDirectInputObjects( pDevice );
            // Room for the 36 characters formatInputGuid writes plus the terminator.
            char productText[ 40 ];
            formatInputGuid( productText, sizeof( productText ), pInstance->productGuid );
            if( counts.buttons < directinput::MinimumButtonCount || counts.axes < directinput::MinimumAxisCount ||
                counts.povs == 0u || isStringEqual( productText, directinput::ExcludedProductGuidText ) )
            {
                pFunctions->release( pDevice );
                return false;
            }
            pFunctions->acquire( pDevice );
            char name[ InputDeviceNameCapacity ];
            copyString( name, sizeof( name ), pInstance->instanceName );
            const int32_t deviceId = createInputDevice( pSystem, InputDeviceType_Controller, name );
            if( deviceId == -1 )
            {
                // Undone in reverse order of the acquire and create above.
                pFunctions->unacquire( pDevice );
                pFunctions->release( pDevice );
                return false;
            }
            pController->pSystem = pSystem;
            pController->deviceId = deviceId;
            pController->pDevice = pDevice;
            // The controller starts centred and disconnected; the first successful read, in
            // refresh or in poll, sends the connect event.
            pController->lastState = makeCentredJoystickState();
            pController->connected = 0u;
            return true;
        }

        // Unregisters the input device (sending a disconnect first if connected), then unacquires
        // and releases the device; clearing pDevice makes a second call do nothing.
        void closeDirectInputController( DirectInputController* pController )
        {
            if( pController->pDevice == nullptr )
            {
                return;
            }
            if( pController->deviceId != -1 )
            {
                if( pController->connected != 0u )
                {
                    disconnectInputDevice( pController->pSystem, pController->deviceId );
                    pController->connected = 0u;
                }
                destroyInputDevice( pController->pSystem, pController->deviceId );
                pController->deviceId = -1;
            }
            pController->pDevice->pFunctions->unacquire( pController->pDevice );
            pController->pDevice->pFunctions->release( pController->pDevice );
            pController->pDevice = nullptr;
        }

        bool parseXInputDeviceId( const char* pDeviceId, uint32_t* pProductId )
        {
            // Ids without "IG_" are refused; a missing VID_ or PID_ tag only leaves that half 0,
            // and the call still succeeds.
            if( pDeviceId == nullptr || strstr( pDeviceId, "IG_" ) == nullptr )
            {
                return false;
            }
            const uint32_t vendor = parseTaggedHexNumber( pDeviceId, "VID_" );
            const uint32_t product = parseTaggedHexNumber( pDeviceId, "PID_" );
            *pProductId = ( product << 16u ) | vendor;
            return true;
        }

        bool isXInputDevice( uint32_t productId )
        {
            // False when no listing function is installed, when the listing fails, or when no id
            // matches.
            if( s_directInput.listPnpDeviceIds == nullptr )
            {
                return false;
            }
            XInputDeviceSearch search = { productId, false };
            if( !s_directInput.listPnpDeviceIds( &matchXInputDeviceId, &search ) )
            {
                return false;
            }
            return search.found;
        }

        void formatInputGuid( char* pBuffer, uint32_t capacity, const InputGuid& guid )
        {
            // Writes 36 lowercase hex characters in five groups (8-4-4-4-12), with data4 split
            // into 2 and 6 bytes; snprintf truncates if capacity is smaller.
            snprintf( pBuffer, capacity, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.data1, guid.data2,
                      guid.data3, guid.data4[ 0 ], guid.data4[ 1 ], guid.data4[ 2 ], guid.data4[ 3 ], guid.data4[ 4 ],
                      guid.data4[ 5 ], guid.data4[ 6 ], guid.data4[ 7 ] );
        }

        bool readDirectInputState( DirectInputController* pController, DirectInputJoystickState* pState,
                                   int32_t* pResult )
        {
            // Passing the struct's size asks the device to fill exactly this layout.
            const int32_t result = pController->pDevice->pFunctions->getDeviceState(
                pController->pDevice, uint32_t( sizeof( DirectInputJoystickState ) ), pState );
            if( pResult != nullptr )
            {
                *pResult = result;
            }
            // The code is stored even on failure for applyDirectInputReadResult; any non-negative
            // result counts as success.
            return result >= 0;
        }

        void pollDirectInputController( DirectInputController* pController )
        {
            // Same shape as the pad poll: read, apply the result, diff against lastState, store
            // the new state.
            if( pController->pDevice == nullptr || pController->deviceId == -1 )
            {
                return;
            }
            DirectInputJoystickState state;
            int32_t result = 0;
            const bool succeeded = readDirectInputState( pController, &state, &result );
            if( !applyDirectInputReadResult( pController, succeeded, result ) )
            {
                return;
            }
            InputSystem* pSystem = pController->pSystem;
            const int32_t device = pController->deviceId;
            const DirectInputJoystickState& last = pController->lastState;
            for( const PovDirection& direction : s_povDirections )
            {
                // Only the first POV slot is read.
                const bool now = state.pov[ 0 ] == direction.angle;
                if( now != ( last.pov[ 0 ] == direction.angle ) )
                {
                    pushButtonChange( pSystem, device, direction.button, now );
                }
            }
            for( uint8_t index : s_directInputButtonOrder )
            {
                // Only bit 0x80 of each button byte counts as pressed; the other bits are ignored.
                const bool down = ( state.buttons[ index ] & 0x80u ) != 0u;
                if( down != ( ( last.buttons[ index ] & 0x80u ) != 0u ) )
                {
                    // The same index picks both the reading and its mapped button; only the first
                    // 12 buttons are reported.
                    pushButtonChange( pSystem, device, s_directInputButtons[ index ], down );
                }
            }
            // x and y drive the left stick and z and rotationZ drive the right stick; both Y axes
            // are mirrored.
            pushJoystickAxis( pSystem, device, InputAxis_ControllerA_LeftX, state.x, last.x, false );
            pushJoystickAxis( pSystem, device, InputAxis_ControllerA_LeftY, state.y, last.y, true );
            pushJoystickAxis( pSystem, device, InputAxis_ControllerA_RightX, state.z, last.z, false );
            pushJoystickAxis( pSystem, device, InputAxis_ControllerA_RightY, state.rotationZ, last.rotationZ, true );
            // Stored only after every compare, for the same reason as in the pad poll.
            pController->lastState = state;
        }

        // Diffs two VR states. One move event carrying the whole new pose is sent if any
        // orientation component differs at all or any position, velocity or angular-velocity
        // component differs beyond a tolerance; button and axis changes follow.
        void updateVrControllerState( InputSystem* pSystem, int32_t device, const VrControllerState& newState,
                                      const VrControllerState& oldState )
        {
            if( newState.tracking != oldState.tracking )
            {
                // No VR back end fills tracking yet: said once per direction, then the state is still compared.
                if( newState.tracking != 0u )
                {
                    QUOR_REPORT_NOT_IMPLEMENTED( "quor::input::updateVrControllerState" );
                }
                else
                {
                    QUOR_REPORT_NOT_IMPLEMENTED( "quor::input::updateVrControllerState" );
                }
            }
            bool moved = false;
            for( uint32_t index = 0u; index < 4u; ++index )
            {
                // Orientation components are compared exactly, with no tolerance.
                moved = moved || newState.pose[ index ] != oldState.pose[ index ];
            }
            const float* vectors[ 2 ][ 3 ] = {
                { newState.position, newState.velocity, newState.angularVelocity },
                { oldState.position, oldState.velocity, oldState.angularVelocity },
            };
            for( uint32_t vector = 0u; vector < 3u; ++vector )
            {
                for( uint32_t component = 0u; component < 3u; ++component )
                {
                    const float now = vectors[ 0 ][ vector ][ component ];
                    const float before = vectors[ 1 ][ vector ][ component ];
                    // The tolerance is 0.001 absolute up to magnitude 1 and 0.1% beyond it. For
                    // example, 5.0 against 5.004 gives a tolerance of 0.005 and a difference of
                    // 0.004, which is not a move.
                    const float tolerance = std::fmax( 0.001f, 0.001f * std::fmax( std::fabs( now ), std::fabs( before ) ) );
                    moved = moved || std::fabs( now - before ) > tolerance;
                }
            }
            if( moved )
            {
                InputEvent event;
                memset( &event, 0, sizeof( event ) );
                event.device = device;
                event.type = InputEventType_VrControllerMove;
                // The event carries absolute values from the new state, not deltas.
                memcpy( event.payload.vrPose.orientation, newState.pose, sizeof( newState.pose ) );
                memcpy( event.payload.vrPose.position, newState.position, sizeof( newState.position ) );
                memcpy( event.payload.vrPose.velocity, newState.velocity, sizeof( newState.velocity ) );
                memcpy( event.payload.vrPose.angularVelocity, newState.angularVelocity,
                        sizeof( newState.angularVelocity ) );
                pushRawEvent( pSystem, event );
            }
            for( uint32_t index = 0u; index < 8u; ++index )
            {
                // Any non-zero value counts as pressed; the index is added to
                // InputButton_VrController_Trigger to give the button id.
                if( newState.buttons[ index ] != oldState.buttons[ index ] )
                {
                    pushButtonChange( pSystem, device, InputButton_VrController_Trigger + index,
                                      newState.buttons[ index ] != 0u );
                }
            }
            for( uint32_t index = 0u; index < 5u; ++index )
            {
                // Axes are reported on any exact difference, with raw values and no dead zone, the
                // index being added to InputAxis_VrController_Trigger.
                if( newState.axes[ index ] != oldState.axes[ index ] )
                {
                    pushAxisEvent( pSystem, device, InputAxis_VrController_Trigger + index, newState.axes[ index ],
                                   oldState.axes[ index ] );
                }
            }
        }
    }
}
