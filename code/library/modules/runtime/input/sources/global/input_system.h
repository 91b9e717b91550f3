#pragma once

#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "input/sources/global/input_event.h"
#include "input/sources/global/virtual_keyboard.h"
#include "math/sources/global/math_types.h"
#include "user/sources/global/user_handle.h"

#include <cstdint>

namespace quor
{
    struct EventNotifier;
    struct UserSystem;
    struct InputPlatformState;

    constexpr uint32_t InputDeviceCapacity = 32u;
    constexpr uint32_t InputHeldEventCapacity = 128u;
    constexpr uint64_t InputEventDataHeapSize = 131072u;
    constexpr uint32_t InputTouchSlotCount = 10u;
    constexpr uint32_t InputControllerSlotCount = 7u;
    constexpr uint32_t InputVirtualKeyboardCount = 3u;
    constexpr uint32_t InputDeviceNameCapacity = 64u;
    constexpr uint32_t InputTypedCharacterCount = 8u;
    // Stick hysteresis: a direction button goes down at 0.6 and up again at 0.4.
    constexpr float InputAxisPressThreshold = 0.6f;
    constexpr float InputAxisReleaseThreshold = 0.4f;
    constexpr uint32_t InputButtonSequenceLength = 10u;

    struct InputSystemCreationParameters
    {
        UserSystem* pUserSystem;
        EventNotifier* pNotifier;  // signalled after every queued event; may be null
        uint32_t eventQueueCapacity;
        void* pWindow;             // the game window; null without one
        bool enableDropFiles;
        bool createVirtualKeyboards;
    };

    struct InputDevice
    {
        int32_t id;  // (counter << 5) | slot; -1 when free
        UserHandle user;
        char name[ InputDeviceNameCapacity ];
        uint8_t type;  // InputDeviceType; 255 in a slot never used
        uint8_t connectFlag;
        uint8_t connected;
        uint8_t sequenceProgress;
        uint8_t controllerSlot;
    };
    static_assert( sizeof( InputDevice ) == 80u );

    struct InputDeviceInfo
    {
        int32_t id;
        uint8_t type;
        uint8_t connectFlag;
        char name[ InputDeviceNameCapacity ];
        UserHandle user;
        bool connected;
    };

    struct InputDeviceFilter
    {
        uint32_t typeMask;  // bit n admits device type n
        uint8_t includeConnected;
        uint8_t includeDisconnected;
        uint8_t includeWithUser;
        uint8_t includeWithoutUser;
        UserHandle user;  // 0: any user
    };

    struct InputSystem
    {
        Mutex queueMutex;  // "InputSystemData"
        InputEvent* pEventQueue;
        uint32_t eventCount;
        uint32_t readIndex;
        uint32_t writeIndex;
        uint32_t eventCapacity;
        EventNotifier* pNotifier;
        UserSystem* pUserSystem;
        InputPlatformState* pPlatformState;
        InputEvent* pHeldEvents;
        uint32_t heldCount;
        uint32_t heldCapacity;
        LockedTlsfAllocator eventDataHeap;  // "InputEventData": texts and dropped-file streams of events
        void* pEventDataBlock;
        Mutex requestMutex;  // "InputSystem": the virtual-keyboard request slots
        VirtualKeyboardRequestSlot virtualKeyboardSlots[ InputVirtualKeyboardCount ];
        int64_t touchIds[ InputTouchSlotCount ];
        Vector2 touchPositions[ InputTouchSlotCount ];
        Vector2 mousePosition;
        VxKeyboardModifierMask modifierMask;
        uint8_t mouseButtonMask;
        InputDevice devices[ InputDeviceCapacity ];
        int32_t primaryMouse;
        uint32_t deviceCounter;
        uint8_t connectedCount[ InputDeviceType_Count ];
        uint8_t typedCharacters[ InputTypedCharacterCount ];
        uint32_t typedIndex;
        uint8_t controllerSlotUsed[ InputControllerSlotCount ];
        uint8_t directionDown[ InputControllerSlotCount ][ InputAxisDirectionCount ];
        MemoryAllocator* pAllocator;
    };

    static_assert( InputVirtualKeyboardCount == VirtualKeyboardSlotCount );

    namespace input
    {
        // The clock of touch controls and gestures: the engine clock unless a test installs its own (null restores
        // the engine clock).
        using InputClockFunction = uint64_t ( * )();
        void setInputClock( InputClockFunction function );
        uint64_t getInputTime();

        // Life cycle.
        InputSystem* createInputSystem( MemoryAllocator* pAllocator, const InputSystemCreationParameters& parameters );
        void destroyInputSystem( MemoryAllocator* pAllocator, InputSystem* pSystem );
        void updateInputSystem( InputSystem* pSystem );

        // Queue.
        bool pushInputEvent( InputSystem* pSystem, const InputEvent& event );
        bool popInputEvent( InputEvent* pEvent, InputSystem* pSystem );
        bool peekInputEvent( InputEvent* pEvent, InputSystem* pSystem );
        void releaseInputEventData( InputSystem* pSystem, const InputEvent& event );

        // Devices.
        int32_t createInputDevice( InputSystem* pSystem, InputDeviceType type, const char* pName );
        void destroyInputDevice( InputSystem* pSystem, int32_t id );
        bool connectInputDevice( InputSystem* pSystem, int32_t id, uint8_t flag );
        void disconnectInputDevice( InputSystem* pSystem, int32_t id );
        void assignInputDeviceUser( InputSystem* pSystem, int32_t id, UserHandle user );
        void releaseDevicesOfUser( InputSystem* pSystem, uint32_t typeMask, UserHandle user );
        InputDevice* findInputDevice( InputSystem* pSystem, int32_t id );
        bool getInputDeviceInfo( InputDeviceInfo* pInfo, InputSystem* pSystem, int32_t id );
        bool isInputDeviceConnected( InputSystem* pSystem, int32_t id );
        uint8_t getInputDeviceType( InputSystem* pSystem, int32_t id );
        // Both answer the number of devices that pass, also those that did not fit in the list.
        uint32_t listInputDevices( int32_t* pIds, uint32_t capacity, InputSystem* pSystem );
        uint32_t findInputDevices( int32_t* pIds, uint32_t capacity, InputSystem* pSystem,
                                   const InputDeviceFilter& filter );
        uint32_t getConnectedDeviceCount( InputSystem* pSystem, InputDeviceType type );
        int32_t getPrimaryMouseDevice( InputSystem* pSystem );
        Vector2 getMousePosition( InputSystem* pSystem );

        // Event makers of the back ends: each fills a zeroed record and queues it.
        bool pushButtonDownEvent( InputSystem* pSystem, int32_t device, VxButtonId button );
        bool pushButtonUpEvent( InputSystem* pSystem, int32_t device, VxButtonId button );
        bool pushAxisEvent( InputSystem* pSystem, int32_t device, VxAxisId axis, float value, float previousValue );
        bool pushFocusLostEvent( InputSystem* pSystem );
        bool pushKeyEvent( InputSystem* pSystem, int32_t device, uint32_t character );
        bool pushMouseMoveEvent( InputSystem* pSystem, int32_t device, Vector2 position );
        bool pushMouseRelativeEvent( InputSystem* pSystem, int32_t device, Vector2 delta );
        bool pushMouseWheelEvent( InputSystem* pSystem, int32_t device, float xSteps, float ySteps );
        bool pushMouseDoubleClickEvent( InputSystem* pSystem, int32_t device, VxButtonId button );
        bool pushMouse3DEvent( InputSystem* pSystem, int32_t device, const float translation[ 3 ],
                               const float rotation[ 3 ] );
        // type: MidiNoteDown, MidiNoteUp or MidiController.
        bool pushMidiEvent( InputSystem* pSystem, int32_t device, InputEventType type, uint8_t first, uint8_t second );
        bool pushMenuButtonEvent( InputSystem* pSystem );
        bool pushBackButtonEvent( InputSystem* pSystem );
        bool pushCaretMovedEvent( InputSystem* pSystem, int32_t device, uint32_t position );
        // The event owns the stream from here on, also when it cannot be queued (it is then released at once).
        bool pushDropFilesEvent( InputSystem* pSystem, InputDropFileReadStream* pStream, Vector2 point );
        bool pushVirtualKeyboardTextEvent( InputSystem* pSystem, int32_t device, const char* pText );
        bool pushTypedEvent( InputSystem* pSystem, int32_t device, InputEventType type );
        bool pushRawEvent( InputSystem* pSystem, const InputEvent& event );

        // Releases (queues ButtonUp or a zero Axis for) every held input of the device; -1 releases all.
        void releaseHeldInputs( InputSystem* pSystem, int32_t device );

        // The event-data heap (texts and streams that events own).
        MemoryAllocator* getInputEventDataAllocator( InputSystem* pSystem );

        // The hidden input sequences that the core recognises.
        extern const char* const FirstSecretWord;
        extern const char* const SecondSecretWord;
        // The ten generic steps: 0 up, 1 down, 2 left, 3 right, 4 first face button, 5 second face button.
        extern const uint8_t ButtonSequenceSteps[ InputButtonSequenceLength ];
        // Whether the button stands for the generic input (0..5) on a pad family or the keyboard's arrows.
        bool isGenericSequenceInput( VxButtonId button, uint8_t genericInput );
    }
}
