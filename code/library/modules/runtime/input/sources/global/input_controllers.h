#pragma once

#include "input/sources/global/input_platform.h"
#include "input/sources/global/input_system.h"

#include <cstddef>
#include <cstdint>

// Game pads: the polled pad library (four user indexes) and the older joystick interface (four further pads that
// the first does not serve). Both report in the button and axis ids of pad family A. Their platform calls go
// through function tables: this build's back end installs none, so it reports no pads; tests install fakes that
// answer synthetic states.

namespace quor
{
    // The pad library's state record: the 12-byte pad report behind a packet number.
    struct XInputGamepadState
    {
        uint16_t buttons;
        uint8_t leftTrigger;
        uint8_t rightTrigger;
        int16_t thumbLeftX;
        int16_t thumbLeftY;
        int16_t thumbRightX;
        int16_t thumbRightY;
    };
    static_assert( sizeof( XInputGamepadState ) == 12u );
    struct XInputStateRecord
    {
        uint32_t packetNumber;
        XInputGamepadState gamepad;
    };
    static_assert( sizeof( XInputStateRecord ) == 16u );
    struct XInputVibration
    {
        uint16_t leftMotorSpeed;
        uint16_t rightMotorSpeed;
    };
    static_assert( sizeof( XInputVibration ) == 4u );

    namespace xinput
    {
        // Results of the pad library.
        constexpr uint32_t ResultSuccess = 0u;
        constexpr uint32_t ResultBusy = 170u;
        constexpr uint32_t ResultDeviceNotConnected = 1167u;

        constexpr uint16_t DpadUp = 0x0001u;
        constexpr uint16_t DpadDown = 0x0002u;
        constexpr uint16_t DpadLeft = 0x0004u;
        constexpr uint16_t DpadRight = 0x0008u;
        constexpr uint16_t Start = 0x0010u;
        constexpr uint16_t Back = 0x0020u;
        constexpr uint16_t LeftThumb = 0x0040u;
        constexpr uint16_t RightThumb = 0x0080u;
        constexpr uint16_t LeftShoulder = 0x0100u;
        constexpr uint16_t RightShoulder = 0x0200u;
        constexpr uint16_t A = 0x1000u;
        constexpr uint16_t B = 0x2000u;
        constexpr uint16_t X = 0x4000u;
        constexpr uint16_t Y = 0x8000u;

        constexpr uint8_t TriggerThreshold = 30u;
        constexpr int16_t LeftThumbDeadZone = 7849;
        constexpr int16_t RightThumbDeadZone = 8689;
        constexpr uint32_t UserCount = 4u;
    }

    struct XInputFunctions
    {
        InputLibrary library;
        uint32_t ( *getState )( uint32_t userIndex, XInputStateRecord* pState );
        uint32_t ( *setState )( uint32_t userIndex, XInputVibration* pVibration );
        uint32_t ( *getCapabilities )( uint32_t userIndex, uint32_t flags, void* pCapabilities );
    };

    struct XInputController
    {
        InputSystem* pSystem;
        int32_t deviceId;  // a Controller device named "XInput"
        uint32_t userIndex;
        const XInputFunctions* pFunctions;
        uint8_t connected;
        uint8_t rumblePending;
        XInputGamepadState lastState;
        uint16_t leftMotorSpeed;
        uint16_t rightMotorSpeed;
    };

    // The joystick interface's identifiers and its extended joystick state.
    struct InputGuid
    {
        uint32_t data1;
        uint16_t data2;
        uint16_t data3;
        uint8_t data4[ 8 ];
    };
    static_assert( sizeof( InputGuid ) == 16u );

    struct DirectInputJoystickState
    {
        int32_t x;
        int32_t y;
        int32_t z;
        int32_t rotationX;
        int32_t rotationY;
        int32_t rotationZ;
        int32_t sliders[ 2 ];
        uint32_t pov[ 4 ];  // hundredths of a degree clockwise from up; 0xFFFFFFFF when centred
        uint8_t buttons[ 128 ];
        int32_t velocity[ 6 ];
        int32_t velocitySliders[ 2 ];
        int32_t acceleration[ 6 ];
        int32_t accelerationSliders[ 2 ];
        int32_t force[ 6 ];
        int32_t forceSliders[ 2 ];
    };
    static_assert( sizeof( DirectInputJoystickState ) == 272u );
    static_assert( offsetof( DirectInputJoystickState, pov ) == 32u &&
                   offsetof( DirectInputJoystickState, buttons ) == 48u );

    namespace directinput
    {
        constexpr int32_t ResultOk = 0;
        constexpr int32_t ResultInputLost = int32_t( 0x8007001Eu );
        constexpr int32_t ResultNotAcquired = int32_t( 0x8007000Cu );
        constexpr int32_t ResultNotReady = int32_t( 0x80070015u );
        constexpr int32_t ResultInvalidParameter = int32_t( 0x80070057u );
        constexpr int32_t ResultDataPending = int32_t( 0x8000000Au );

        constexpr uint32_t AxisCentre = 0x8000u;
        constexpr uint32_t AxisDeadZone = 2048u;
        constexpr uint32_t PovUp = 0u;
        constexpr uint32_t PovRight = 9000u;
        constexpr uint32_t PovDown = 18000u;
        constexpr uint32_t PovLeft = 27000u;
        constexpr uint32_t ControllerCount = 4u;
        constexpr uint32_t MinimumButtonCount = 12u;
        constexpr uint32_t MinimumAxisCount = 4u;

        // The standard object types counted on a candidate device.
        extern const InputGuid XAxisGuid;
        extern const InputGuid YAxisGuid;
        extern const InputGuid ZAxisGuid;
        extern const InputGuid RotationXAxisGuid;
        extern const InputGuid ButtonGuid;
        extern const InputGuid PovGuid;
        // A pad family that presents itself here but is served elsewhere; refused by its product identifier.
        extern const char* const ExcludedProductGuidText;
    }

    struct DirectInputDeviceInstance
    {
        InputGuid instanceGuid;
        InputGuid productGuid;
        char instanceName[ 260 ];  // UTF-8
    };

    // One opened device of the joystick interface, as the platform hands it over.
    struct DirectInputDeviceInterface;
    using DirectInputObjectCallback = bool ( * )( const InputGuid* pObjectType, void* pContext );  // false: stop
    struct DirectInputDeviceFunctions
    {
        int32_t ( *setJoystickDataFormat )( DirectInputDeviceInterface* pDevice );
        int32_t ( *setBackgroundCooperation )( DirectInputDeviceInterface* pDevice, InputWindowHandle window );
        int32_t ( *enumerateObjects )( DirectInputDeviceInterface* pDevice, DirectInputObjectCallback callback,
                                       void* pContext );
        int32_t ( *acquire )( DirectInputDeviceInterface* pDevice );
        int32_t ( *unacquire )( DirectInputDeviceInterface* pDevice );
        int32_t ( *getDeviceState )( DirectInputDeviceInterface* pDevice, uint32_t size, void* pState );
        void ( *release )( DirectInputDeviceInterface* pDevice );
    };
    struct DirectInputDeviceInterface
    {
        const DirectInputDeviceFunctions* pFunctions;
    };

    // The joystick interface itself and the system's device inventory.
    struct DirectInputInterface;
    using DirectInputEnumerationCallback = bool ( * )( const DirectInputDeviceInstance* pInstance,
                                                       void* pContext );  // false: stop
    struct DirectInputFunctions
    {
        // Null when the platform has no joystick interface at all (this build): no set-up, no trace.
        int32_t ( *create )( DirectInputInterface** ppInterface );
        void ( *enumerateAttachedControllers )( DirectInputInterface* pInterface,
                                                DirectInputEnumerationCallback callback, void* pContext );
        int32_t ( *createDevice )( DirectInputInterface* pInterface, const DirectInputDeviceInstance* pInstance,
                                   DirectInputDeviceInterface** ppDevice );
        void ( *release )( DirectInputInterface* pInterface );
        // The device-inventory query: calls back with each plug-and-play device id until the callback answers false;
        // false when the inventory cannot be read.
        bool ( *listPnpDeviceIds )( bool ( *callback )( const char* pDeviceId, void* pContext ), void* pContext );
    };
    // Null entries stay absent; null restores the defaults (no joystick interface).
    void setDirectInputFunctions( const DirectInputFunctions* pFunctions );

    struct DirectInputController
    {
        InputSystem* pSystem;
        int32_t deviceId;  // a Controller device named after the instance
        DirectInputDeviceInterface* pDevice;
        DirectInputJoystickState lastState;
        uint8_t connected;
    };

    struct DirectInputObjectCounts
    {
        uint32_t buttons;
        uint32_t povs;
        uint32_t axes;  // of X, Y, Z and X rotation
    };

    // A VR controller's state as its back end fills it.
    struct VrControllerState
    {
        float pose[ 4 ];
        float position[ 3 ];
        float velocity[ 3 ];
        float angularVelocity[ 3 ];
        uint8_t buttons[ 8 ];
        uint8_t tracking;
        float axes[ 5 ];
    };

    // The pads of one platform state.
    struct InputControllerState
    {
        XInputFunctions xinputFunctions;
        XInputController xinputControllers[ xinput::UserCount ];
        uint8_t xinputAvailable;
        DirectInputInterface* pDirectInput;
        DirectInputController directInputControllers[ directinput::ControllerCount ];
        uint32_t directInputCount;
        InputWindowHandle window;
    };

    namespace input
    {
        // The normalised values of the pad library: 0 inside the dead zone, then rising to 1 at the end stop.
        float normalizeTriggerValue( uint8_t raw, uint8_t threshold );
        float normalizeStickValue( int32_t raw, int32_t deadZone );

        void createXInputController( XInputController* pController, InputSystem* pSystem, uint32_t userIndex,
                                     const XInputFunctions* pFunctions );
        void destroyXInputController( XInputController* pController );
        void pollXInputController( XInputController* pController );
        bool readXInputState( XInputController* pController, XInputGamepadState* pState );
        void setRumble( XInputController* pController, float left, float right );
        void sendRumble( XInputController* pController );
        bool setControllerRumble( InputPlatformState* pState, int32_t deviceId, float left, float right );

        // Set-up and polling of the platform's pads (called by the platform state).
        void createInputControllers( InputPlatformState* pState );
        void destroyInputControllers( InputPlatformState* pState );
        void refreshControllerConnections( InputPlatformState* pState );

        bool enumerateDirectInputDevice( const DirectInputDeviceInstance* pInstance, void* pContext );
        bool openDirectInputController( DirectInputController* pController, InputSystem* pSystem,
                                        DirectInputInterface* pDirectInput, InputWindowHandle window,
                                        const DirectInputDeviceInstance* pInstance );
        void closeDirectInputController( DirectInputController* pController );
        DirectInputObjectCounts countDirectInputObjects( DirectInputDeviceInterface* pDevice );
        // productId: vendor id | product id << 16.
        bool isXInputDevice( uint32_t productId );
        // A plug-and-play device id of a pad-library device ("IG_" in it), with its vendor and product numbers (0
        // when missing) as vendor | product << 16; false for any other id.
        bool parseXInputDeviceId( const char* pDeviceId, uint32_t* pProductId );
        // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case; the buffer holds at least 37 bytes.
        void formatInputGuid( char* pBuffer, uint32_t capacity, const InputGuid& guid );

        void pollDirectInputController( DirectInputController* pController );
        // pResult (may be null) receives the interface's result.
        bool readDirectInputState( DirectInputController* pController, DirectInputJoystickState* pState,
                                   int32_t* pResult );

        void updateVrControllerState( InputSystem* pSystem, int32_t device, const VrControllerState& newState,
                                      const VrControllerState& oldState );
    }
}
