/*
 * Exercises the input system through its public functions, using a fixture that supplies the
 * allocator, a trace recorder, the back end's state and the system itself. The tests cover device
 * ids and slots, connect and disconnect, the fixed-capacity event queue, the held-input list,
 * modifier and mouse-button masks, stick direction buttons, button sequences, typed words and the
 * memory behind event text. Most tests push events with the input:: push functions and then drain
 * the queue to compare what came out, in order. Traces are matched by exact text, so rewording a
 * message in the system breaks these tests. Several tests also read system fields such as
 * heldCount or modifierMask directly.
 */
#include "input_test_support.h"

#include <cstring>
#include <string>

namespace quor
{
    namespace
    {
        using test::typesOf;

        // Adds nothing to test::InputSystemTest; pSystem, pState, allocator, traces, create,
        // destroy, drain and connectedDevice all come from that base.
        class InputSystemCore : public test::InputSystemTest
        {
        };

        // Builds a bare key event for pushRawEvent. The memset zeroes every field and any padding,
        // so user, modifiers, time and the unused payload bytes start at zero unless a test sets
        // them.
        InputEvent keyEvent( int32_t device, uint32_t character )
        {
            InputEvent event;
            memset( &event, 0, sizeof( event ) );
            event.device = device;
            event.type = InputEventType_Key;
            event.payload.key.character = character;
            return event;
        }
    }

    TEST_F( InputSystemCore, TheWindowlessBackEndCreatesAndConnectsMouseKeyboardAndTouch )
    {
        // Recreating with a queue capacity of 16 consumes the back end's connect events inside
        // create(), which is why the system is destroyed and built again by hand below.
        create( 16u, nullptr );
        // create() took the connect events; make them again to look at them.
        destroy();
        InputSystemCreationParameters parameters = {};
        parameters.eventQueueCapacity = 16u;
        // Calling createInputSystem directly leaves the three connect events in the queue, so
        // drain() can check them.
        pSystem = input::createInputSystem( &allocator, parameters );
        ASSERT_NE( nullptr, pSystem );
        const std::vector< InputEvent > events = drain();
        ASSERT_EQ( 3u, events.size() );
        // The back end connects its devices in this order: mouse, keyboard, touch screen; the loop
        // compares by index.
        const uint32_t types[] = { InputDeviceType_Mouse, InputDeviceType_Keyboard, InputDeviceType_TouchScreen };
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            EXPECT_EQ( InputEventType_ControllerConnected, events[ index ].type );
            EXPECT_EQ( types[ index ], events[ index ].payload.device.deviceType );
            // Each connect event must carry a time stamp other than zero.
            EXPECT_NE( 0u, events[ index ].time );
        }
        EXPECT_EQ( pSystem->pPlatformState->mouseId, input::getPrimaryMouseDevice( pSystem ) );
        InputDeviceInfo info = {};
        ASSERT_TRUE( input::getInputDeviceInfo( &info, pSystem, pSystem->pPlatformState->touchId ) );
        EXPECT_STREQ( "Touch", info.name );
        EXPECT_TRUE( info.connected );
        EXPECT_EQ( 1u, input::getConnectedDeviceCount( pSystem, InputDeviceType_Keyboard ) );
        // The platform services of a window are quiet without one: no error or warning at start.
        for( const test::TraceRecorder::Text& text : traces.texts )
        {
            // Every trace from start-up must have a level above TraceLevel_Warning; the streamed
            // text names the offending message if one does not.
            EXPECT_GT( text.level, TraceLevel_Warning ) << text.text;
        }
        // The named blocks of the system.
        bool queue = false;
        bool held = false;
        bool heap = false;
        // Allocations are matched by name. The stored-events block and the event data heap must
        // also have these exact sizes, so changing either capacity or the record layout breaks
        // this check.
        for( const auto& allocation : allocator.allocations )
        {
            queue = queue || allocation.name == "InputSystemEventQueue";
            held = held || ( allocation.name == "InputSystemStoredEvents" && allocation.size == 128u * 80u );
            heap = heap || ( allocation.name == "InputEventData" && allocation.size == 131072u );
        }
        EXPECT_TRUE( queue && held && heap );
    }

    TEST_F( InputSystemCore, AFullQueueDropsTheNewestEvent )
    {
        // A capacity of 4 lets the fifth push hit a full queue.
        create( 4u, nullptr );
        const int32_t keyboard = pState->keyboardId;
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_TRUE( input::pushKeyEvent( pSystem, keyboard, '1' + index ) );
        }
        traces.clear();
        // The push that finds the queue full returns false and logs an error, and the four queued
        // events stay untouched: the newest event is the one lost.
        EXPECT_FALSE( input::pushKeyEvent( pSystem, keyboard, '5' ) );
        EXPECT_TRUE(
            traces.contains( TraceLevel_Error, "[input] dropping input event because the input event queue is full!\n" ) );
        InputEvent peeked = {};
        // Peeking returns the oldest event without removing it, so drain() below still sees all
        // four.
        EXPECT_TRUE( input::peekInputEvent( &peeked, pSystem ) );
        EXPECT_EQ( uint32_t( '1' ), peeked.payload.key.character );
        const std::vector< InputEvent > events = drain();
        ASSERT_EQ( 4u, events.size() );
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( '1' + index, events[ index ].payload.key.character );
        }
        // The ring wraps: after taking them all, four more fit.
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            // These pushes reuse the slots freed by the drain; the read and write positions have
            // passed the end once, so this checks the wrap-around.
            EXPECT_TRUE( input::pushKeyEvent( pSystem, keyboard, 'a' + index ) );
        }
        EXPECT_EQ( 'a', drain().front().payload.key.character );
        // Peeking an empty queue returns false, even with a null output pointer.
        EXPECT_FALSE( input::peekInputEvent( nullptr, pSystem ) );
    }

    TEST_F( InputSystemCore, EventsOfDevicesThatAreNotConnectedAreDropped )
    {
        // The pad is created but never connected, so the button event below is refused.
        const int32_t pad = input::createInputDevice( pSystem, InputDeviceType_Controller, "Pad" );
        EXPECT_FALSE( input::pushButtonDownEvent( pSystem, pad, InputButton_ControllerA_A ) );
        EXPECT_TRUE( traces.contains( TraceLevel_Debug, "[input] Dropping input event for not-connected device!\n" ) );
        EXPECT_TRUE( drain().empty() );
        // A ControllerConnected is the one kind that may name a device that is not connected yet.
        InputEvent connected;
        memset( &connected, 0, sizeof( connected ) );
        connected.device = pad;
        connected.type = InputEventType_ControllerConnected;
        // The raw connect event for the unconnected pad is accepted; it is the one event that
        // drain() returns below.
        EXPECT_TRUE( input::pushRawEvent( pSystem, connected ) );
        // A stale id (a destroyed device) and an id that was never made are dropped as well.
        EXPECT_FALSE( input::pushKeyEvent( pSystem, 12345, 'x' ) );
        EXPECT_EQ( 1u, drain().size() );
    }

    TEST_F( InputSystemCore, DeviceIdsCarryTheCounterAndTheSlot )
    {
        // The back end holds slots 0 to 2 with counters 0 to 2.
        EXPECT_EQ( ( 0 << 5 ) | 0, pState->mouseId );
        EXPECT_EQ( ( 2 << 5 ) | 2, pState->touchId );
        std::vector< int32_t > ids;
        // Each new device takes the next free slot, and its counter equals the slot number, so
        // slot 3 gets id 99 and so on, up to the last slot.
        for( uint32_t slot = 3u; slot < InputDeviceCapacity; ++slot )
        {
            ids.push_back( input::createInputDevice( pSystem, InputDeviceType_Controller, "Pad" ) );
            EXPECT_EQ( int32_t( ( slot << 5u ) | slot ), ids.back() );
        }
        traces.clear();
        // With every slot taken, creation returns -1 and logs an error.
        EXPECT_EQ( -1, input::createInputDevice( pSystem, InputDeviceType_Controller, "One too many" ) );
        EXPECT_TRUE( traces.contains( TraceLevel_Error, "[input] No free input device found.\n" ) );

        // Destroying frees exactly its slot; the next device there has a new id and the old id finds nothing.
        const int32_t old = ids[ 7 ];  // slot 10
        // ids[0] is slot 3, so ids[7] is slot 10; destroying it frees slot 10 only.
        input::destroyInputDevice( pSystem, old );
        const int32_t next = input::createInputDevice( pSystem, InputDeviceType_Controller, "Next" );
        // The counter has moved on to 32 while the slot is still 10, so the new id is 32 * 32 + 10
        // = 1034. The old id, 330, no longer matches the device in slot 10.
        EXPECT_EQ( int32_t( ( 32u << 5u ) | 10u ), next );
        traces.clear();
        EXPECT_EQ( nullptr, input::findInputDevice( pSystem, old ) );
        EXPECT_TRUE( traces.contains( TraceLevel_Error,
                                      "[input] No input device found with id " + std::to_string( old ) + "!\n" ) );
        EXPECT_EQ( nullptr, input::findInputDevice( pSystem, -1 ) );
        // Asking for the type of a stale id gives 255.
        EXPECT_EQ( 255u, input::getInputDeviceType( pSystem, old ) );
        // Destroying the same stale id a second time only logs a warning.
        input::destroyInputDevice( pSystem, old );
        EXPECT_TRUE( traces.contains( TraceLevel_Warning, "[input] Try to destroy not existing input device with id: " +
                                                              std::to_string( old ) + ".\n" ) );
        // A long name is cut to 63 bytes.
        input::destroyInputDevice( pSystem, next );
        const std::string longName( 100u, 'n' );
        // A 100-byte name is stored as its first 63 bytes.
        const int32_t named = input::createInputDevice( pSystem, InputDeviceType_Midi, longName.c_str() );
        EXPECT_EQ( std::string( 63u, 'n' ), input::findInputDevice( pSystem, named )->name );
    }

    TEST_F( InputSystemCore, ConnectingTwiceDisconnectsFirstAndDisconnectReleasesHeldButtons )
    {
        const int32_t pad = connectedDevice( InputDeviceType_Controller, "Pad" );
        EXPECT_EQ( 1u, input::getConnectedDeviceCount( pSystem, InputDeviceType_Controller ) );
        // Connecting a device that is already connected first queues a disconnect and then a
        // connect, so the connected count stays at 1.
        EXPECT_TRUE( input::connectInputDevice( pSystem, pad, 5u ) );
        EXPECT_EQ( ( std::vector< uint32_t >{ InputEventType_ControllerDisconnected,
                                              InputEventType_ControllerConnected } ),
                   typesOf( drain() ) );
        EXPECT_EQ( 1u, input::getConnectedDeviceCount( pSystem, InputDeviceType_Controller ) );

        EXPECT_TRUE( input::pushButtonDownEvent( pSystem, pad, InputButton_ControllerA_A ) );
        EXPECT_TRUE( input::pushAxisEvent( pSystem, pad, InputAxis_ControllerA_LT, 0.3f, 0.0f ) );
        drain();
        // Disconnecting releases whatever the device still holds. The held button comes back as a
        // ButtonUp and the held axis as an Axis event from 0.3 back to 0, both before the
        // ControllerDisconnected event.
        input::disconnectInputDevice( pSystem, pad );
        const std::vector< InputEvent > events = drain();
        ASSERT_EQ( 3u, events.size() );
        EXPECT_EQ( InputEventType_ButtonUp, events[ 0 ].type );
        EXPECT_EQ( InputButton_ControllerA_A, events[ 0 ].payload.button.button );
        EXPECT_EQ( InputEventType_Axis, events[ 1 ].type );
        EXPECT_EQ( 0.0f, events[ 1 ].payload.axis.value );
        EXPECT_EQ( 0.3f, events[ 1 ].payload.axis.previousValue );
        EXPECT_EQ( InputEventType_ControllerDisconnected, events[ 2 ].type );
        EXPECT_EQ( uint32_t( InputDeviceType_Controller ), events[ 2 ].payload.device.deviceType );
        EXPECT_EQ( 0u, pSystem->heldCount );
        EXPECT_EQ( 0u, input::getConnectedDeviceCount( pSystem, InputDeviceType_Controller ) );

        traces.clear();
        // A second disconnect only warns and queues nothing.
        input::disconnectInputDevice( pSystem, pad );
        EXPECT_TRUE( traces.contains( TraceLevel_Warning, "[input] Try to disconnect not connected input device " +
                                                              std::to_string( pad ) + "!\n" ) );
        // An id that was never created is reported as broken, and the connect fails.
        EXPECT_FALSE( input::connectInputDevice( pSystem, 4321, 0u ) );
        EXPECT_TRUE( traces.contains( TraceLevel_Error, "[input] Broken device id 4321!\n" ) );
    }

    TEST_F( InputSystemCore, ModifierBitIsSetBeforeQueueingAndFocusLossClearsIt )
    {
        const int32_t keyboard = pState->keyboardId;
        input::pushButtonDownEvent( pSystem, keyboard, InputButton_Keyboard_LeftShift );
        input::pushButtonDownEvent( pSystem, keyboard, InputButton_Keyboard_A );
        input::pushButtonUpEvent( pSystem, keyboard, InputButton_Keyboard_A );
        input::pushButtonUpEvent( pSystem, keyboard, InputButton_Keyboard_LeftShift );
        input::pushButtonDownEvent( pSystem, keyboard, InputButton_Keyboard_B );
        std::vector< InputEvent > events = drain();
        ASSERT_EQ( 5u, events.size() );
        // Each keyboard modifier has one bit in an 8-bit mask, indexed by its
        // InputKeyboardModifier value.
        const uint8_t shift = 1u << InputKeyboardModifier_LeftShift;
        EXPECT_EQ( shift, events[ 0 ].modifiers );  // the modifier's own press carries its bit
        EXPECT_EQ( shift, events[ 1 ].modifiers );
        EXPECT_EQ( shift, events[ 2 ].modifiers );
        // The mask is updated before the event is queued, so a modifier's own release already
        // carries the cleared bit.
        EXPECT_EQ( 0u, events[ 3 ].modifiers );  // its release no longer does
        EXPECT_EQ( 0u, events[ 4 ].modifiers );

        // Focus loss while Right Ctrl and the left mouse button are held: the releases keep the old masks, the next
        // press carries none.
        input::pushButtonDownEvent( pSystem, keyboard, InputButton_Keyboard_RightCtrl );
        input::pushButtonDownEvent( pSystem, pState->mouseId, InputButton_Mouse_Left );
        // Holding the left mouse button sets bit 0 of the mouse button mask.
        EXPECT_EQ( 1u, pSystem->mouseButtonMask );
        drain();
        // Focus loss synthesizes a ButtonUp for every held button, in the order they were pressed
        // (B was still held from the first part), and then queues FocusLost with device -1.
        EXPECT_TRUE( input::pushFocusLostEvent( pSystem ) );
        events = drain();
        ASSERT_EQ( 4u, events.size() );  // B, Right Ctrl and the mouse button up, then FocusLost
        EXPECT_EQ( InputEventType_ButtonUp, events[ 0 ].type );
        EXPECT_EQ( InputButton_Keyboard_B, events[ 0 ].payload.button.button );
        EXPECT_EQ( InputButton_Keyboard_RightCtrl, events[ 1 ].payload.button.button );
        // The release of Right Ctrl still carries its own bit, because the mask is cleared only
        // after the releases are queued.
        EXPECT_EQ( 1u << InputKeyboardModifier_RightControl, events[ 1 ].modifiers );
        EXPECT_EQ( InputEventType_FocusLost, events[ 3 ].type );
        EXPECT_EQ( -1, events[ 3 ].device );
        EXPECT_EQ( 0u, pSystem->modifierMask );
        EXPECT_EQ( 0u, pSystem->mouseButtonMask );
        input::pushButtonDownEvent( pSystem, keyboard, InputButton_Keyboard_C );
        // Both masks are now zero, so a new press starts with no modifiers.
        EXPECT_EQ( 0u, drain().front().modifiers );
    }

    TEST_F( InputSystemCore, HeldListKeepsOneRecordPerInputAndUpdatesAxes )
    {
        const int32_t keyboard = pState->keyboardId;
        // Key repeat: the second press is queued but held once.
        EXPECT_TRUE( input::pushButtonDownEvent( pSystem, keyboard, InputButton_Keyboard_W ) );
        // Both presses are queued, but the held list matches on the input and keeps a single
        // record.
        EXPECT_TRUE( input::pushButtonDownEvent( pSystem, keyboard, InputButton_Keyboard_W ) );
        EXPECT_EQ( 1u, pSystem->heldCount );
        const int32_t pad = connectedDevice( InputDeviceType_Controller, "Pad" );
        input::pushAxisEvent( pSystem, pad, InputAxis_ControllerA_RT, 0.2f, 0.0f );
        // A second nonzero value on the same axis updates the existing record in place instead of
        // adding one.
        input::pushAxisEvent( pSystem, pad, InputAxis_ControllerA_RT, 0.9f, 0.2f );
        EXPECT_EQ( 2u, pSystem->heldCount );
        // Index 0 holds the key W, so the pad's axis record is at index 1.
        EXPECT_EQ( 0.9f, pSystem->pHeldEvents[ 1 ].payload.axis.value );
        // An axis at zero ends its record; an up of the button ends the other, whatever device sends it.
        input::pushAxisEvent( pSystem, pad, InputAxis_ControllerA_RT, 0.0f, 0.9f );
        input::pushButtonUpEvent( pSystem, pad, InputButton_Keyboard_W );
        EXPECT_EQ( 0u, pSystem->heldCount );

        // A full list stops recording.
        for( uint32_t index = 0u; index < InputHeldEventCapacity + 5u; ++index )
        {
            // Each iteration uses a distinct axis id, 1000 and up, so each one would need a new
            // record. Draining after every push keeps the queue from filling, so only the held
            // list's capacity limits the count.
            input::pushAxisEvent( pSystem, pad, 1000u + index, 0.5f, 0.0f );
            drain();
        }
        // The five extra axes are not recorded, and the count stops exactly at the capacity.
        EXPECT_EQ( InputHeldEventCapacity, pSystem->heldCount );
    }

    TEST_F( InputSystemCore, StickHysteresisPressesAtPointSixAndReleasesAtPointFour )
    {
        const int32_t pad = connectedDevice( InputDeviceType_Controller, "Pad" );
        struct Step
        {
            float value;
            std::vector< uint32_t > types;
        };
        // Each step gives the stick value and the event types expected from it. A direction press
        // needs a magnitude above 0.6, and its release needs one below 0.4. For example, 0.5 after
        // 0.7 keeps the press, and 0.39 releases it.
        const Step steps[] = {
            { 0.5f, { InputEventType_Axis } },
            { 0.7f, { InputEventType_ButtonDown, InputEventType_Axis } },
            { 0.5f, { InputEventType_Axis } },
            { 0.41f, { InputEventType_Axis } },
            { 0.39f, { InputEventType_ButtonUp, InputEventType_Axis } },
            { -0.6f, { InputEventType_ButtonDown, InputEventType_Axis } },
            { 0.65f, { InputEventType_ButtonUp, InputEventType_ButtonDown, InputEventType_Axis } },
        };
        float previous = 0.0f;
        for( const Step& step : steps )
        {
            input::pushAxisEvent( pSystem, pad, InputAxis_ControllerA_LeftX, step.value, previous );
            const std::vector< InputEvent > events = drain();
            EXPECT_EQ( step.types, typesOf( events ) ) << step.value;
            for( const InputEvent& event : events )
            {
                if( event.type != InputEventType_Axis )
                {
                    // Direction buttons keep the axis values in their payload.
                    EXPECT_EQ( step.value, event.payload.axis.value );
                    EXPECT_EQ( previous, event.payload.axis.previousValue );
                    // A press follows the new value, a release the side that was pressed before.
                    const float side = event.type == InputEventType_ButtonDown ? step.value : previous;
                    const VxButtonId expected =
                        side > 0.0f ? InputButton_ControllerA_LeftAxisRight : InputButton_ControllerA_LeftAxisLeft;
                    EXPECT_EQ( expected, event.payload.button.button ) << step.value;
                }
            }
            previous = step.value;
        }
        // Direction buttons never enter the held list: only the axis is held.
        EXPECT_EQ( 1u, pSystem->heldCount );
        // A Y axis presses Up for plus.
        input::pushAxisEvent( pSystem, pad, InputAxis_ControllerA_LeftY, 0.8f, 0.0f );
        // The direction press is queued before its Axis event, so it is the first event drained.
        EXPECT_EQ( InputButton_ControllerA_LeftAxisUp, drain().front().payload.button.button );
    }

    TEST_F( InputSystemCore, DirectionButtonStateIsKeptPerControllerSlot )
    {
        const int32_t first = connectedDevice( InputDeviceType_Controller, "First" );
        const int32_t second = connectedDevice( InputDeviceType_Controller, "Second" );
        // Each connected controller gets its own controller slot, and direction state is kept per
        // slot.
        EXPECT_NE( input::findInputDevice( pSystem, first )->controllerSlot,
                   input::findInputDevice( pSystem, second )->controllerSlot );
        input::pushAxisEvent( pSystem, first, InputAxis_ControllerA_RightY, -0.9f, 0.0f );
        input::pushAxisEvent( pSystem, second, InputAxis_ControllerA_RightY, -0.9f, 0.0f );
        const std::vector< InputEvent > events = drain();
        // If the two pads shared state, the second -0.9 would find Down already pressed and queue
        // no second ButtonDown.
        EXPECT_EQ( ( std::vector< uint32_t >{ InputEventType_ButtonDown, InputEventType_Axis, InputEventType_ButtonDown,
                                              InputEventType_Axis } ),
                   typesOf( events ) );
    }

    TEST_F( InputSystemCore, QueueStampsUserAndTimeFromTheDevice )
    {
        const int32_t keyboard = pState->keyboardId;
        // The trace prints the user as eight hexadecimal digits.
        input::assignInputDeviceUser( pSystem, keyboard, 0x00010002u );
        EXPECT_TRUE( traces.contains( TraceLevel_Info, "[input] Assign device " + std::to_string( keyboard ) +
                                                           " to 00010002\n" ) );
        InputEvent event = keyEvent( keyboard, 'k' );
        event.user = 99u;
        event.modifiers = 0xFFu;
        event.time = 1234u;
        // The raw event carries its own user, modifiers and time.
        EXPECT_TRUE( input::pushRawEvent( pSystem, event ) );
        const InputEvent taken = drain().front();
        // The queue replaces the user with the device's assigned user and the modifiers with the
        // system's mask, which is empty here. The time given in the event is kept.
        EXPECT_EQ( 0x00010002u, taken.user );
        EXPECT_EQ( 0u, taken.modifiers );
        EXPECT_EQ( 1234u, taken.time );

        // Releasing a user's devices clears them, and only those of the mask.
        const int32_t pad = connectedDevice( InputDeviceType_Controller, "Pad" );
        input::assignInputDeviceUser( pSystem, pad, 0x00010002u );
        // The first argument is a bit mask of device types, here only controllers, so the keyboard
        // keeps the same user.
        input::releaseDevicesOfUser( pSystem, 1u << InputDeviceType_Controller, 0x00010002u );
        EXPECT_EQ( 0u, input::findInputDevice( pSystem, pad )->user );
        EXPECT_EQ( 0x00010002u, input::findInputDevice( pSystem, keyboard )->user );
    }

    TEST_F( InputSystemCore, FilteredListingCountsBeyondTheListsRoom )
    {
        const int32_t pad = input::createInputDevice( pSystem, InputDeviceType_Controller, "Idle pad" );
        int32_t ids[ 2 ] = { 0, 0 };
        // The return value counts all four devices (mouse, keyboard, touch and the idle pad), even
        // though only two ids fit. The ids that do fit are written in slot order.
        EXPECT_EQ( 4u, input::listInputDevices( ids, 2u, pSystem ) );
        EXPECT_EQ( pState->mouseId, ids[ 0 ] );
        EXPECT_EQ( pState->keyboardId, ids[ 1 ] );
        // These filters are aggregate-initialized in the declared order of the InputDeviceFilter
        // fields. This one limits the type mask to controllers and matches only the unconnected
        // pad.
        const InputDeviceFilter disconnectedPads = { 1u << InputDeviceType_Controller, 0u, 1u, 1u, 1u, 0u };
        EXPECT_EQ( 1u, input::findInputDevices( ids, 2u, pSystem, disconnectedPads ) );
        EXPECT_EQ( pad, ids[ 0 ] );
        const InputDeviceFilter withUser = { 0xFFFFFFFFu, 1u, 1u, 1u, 0u, 0u };
        // The type mask accepts every type, yet no device matches, so the count is zero and
        // nothing is written.
        EXPECT_EQ( 0u, input::findInputDevices( ids, 2u, pSystem, withUser ) );
    }

    TEST_F( InputSystemCore, ButtonSequenceOnAnyFamilyQueuesItsEventAndAWrongStepResets )
    {
        const int32_t pad = connectedDevice( InputDeviceType_Controller, "Pad" );
        // One button per generic input: a family-A pad's d-pad and face buttons.
        const VxButtonId byInput[ 6 ] = { InputButton_ControllerA_Up,    InputButton_ControllerA_Down,
                                          InputButton_ControllerA_Left,  InputButton_ControllerA_Right,
                                          InputButton_ControllerA_A,     InputButton_ControllerA_B };
        const auto enter = [ & ]( uint32_t steps ) {
            for( uint32_t step = 0u; step < steps; ++step )
            {
                // Each step is a press followed by a release of the button mapped from the step's
                // generic input.
                const VxButtonId button = byInput[ input::ButtonSequenceSteps[ step ] ];
                input::pushButtonDownEvent( pSystem, pad, button );
                input::pushButtonUpEvent( pSystem, pad, button );
            }
        };
        enter( InputButtonSequenceLength );
        std::vector< InputEvent > events = drain();
        ASSERT_FALSE( events.empty() );
        // The sequence completes on the last press, so its event is queued between that press and
        // its release, second from the end. Progress then returns to 0.
        EXPECT_EQ( InputEventType_ButtonSequenceEntered, events[ events.size() - 2u ].type );
        EXPECT_EQ( pad, events[ events.size() - 2u ].device );
        EXPECT_EQ( 0u, input::findInputDevice( pSystem, pad )->sequenceProgress );

        // A wrong button midway starts over; so does an event of another kind.
        enter( 5u );
        input::pushButtonDownEvent( pSystem, pad, InputButton_ControllerA_Start );
        EXPECT_EQ( 0u, input::findInputDevice( pSystem, pad )->sequenceProgress );
        enter( 5u );
        // An axis event counts as a wrong step too, so the progress resets here as well.
        input::pushAxisEvent( pSystem, pad, InputAxis_ControllerA_LT, 0.1f, 0.0f );
        EXPECT_EQ( 0u, input::findInputDevice( pSystem, pad )->sequenceProgress );
        for( const InputEvent& event : drain() )
        {
            EXPECT_NE( InputEventType_ButtonSequenceEntered, event.type );
        }

        // The keyboard's arrows count for the directions.
        EXPECT_TRUE( input::isGenericSequenceInput( InputButton_Keyboard_ArrowUp, 0u ) );
        EXPECT_TRUE( input::isGenericSequenceInput( InputButton_ControllerF_Cross, 4u ) );
        EXPECT_FALSE( input::isGenericSequenceInput( InputButton_Keyboard_W, 0u ) );
    }

    TEST_F( InputSystemCore, TypedWordsQueueTheirEvents )
    {
        const int32_t keyboard = pState->keyboardId;
        // The stray characters before and between the two words show that matching picks a word
        // out of the surrounding typing.
        const std::string typed = std::string( "xx" ) + input::FirstSecretWord + "y" + input::SecondSecretWord;
        for( char character : typed )
        {
            // Each character is sent as its own key event, with the char cast through uint8_t so
            // that it is not sign-extended.
            input::pushKeyEvent( pSystem, keyboard, uint8_t( character ) );
        }
        std::vector< uint32_t > words;
        for( const InputEvent& event : drain() )
        {
            if( event.type != InputEventType_Key )
            {
                words.push_back( event.type );
            }
        }
        // Each word queues its event once, in typing order, alongside the key events.
        EXPECT_EQ( ( std::vector< uint32_t >{ InputEventType_FirstWordTyped, InputEventType_SecondWordTyped } ),
                   words );
    }

    TEST_F( InputSystemCore, VirtualKeyboardTextLivesInTheEventDataHeapUntilReleased )
    {
        const int32_t keyboard = pState->keyboardId;
        // The text is copied into the event data heap, so the event's pointer stays valid after
        // the call.
        EXPECT_TRUE( input::pushVirtualKeyboardTextEvent( pSystem, keyboard, "hello" ) );
        const InputEvent event = drain().front();
        EXPECT_STREQ( "hello", event.payload.text.pText );
        EXPECT_EQ( 1u, pSystem->eventDataHeap.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );
        // The consumer must release every text event; this frees the one heap block.
        input::releaseInputEventData( pSystem, event );
        EXPECT_EQ( 0u, pSystem->eventDataHeap.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );

        // Text that is never released is reported when the system goes.
        EXPECT_TRUE( input::pushVirtualKeyboardTextEvent( pSystem, keyboard, "lost" ) );
        traces.clear();
        destroy();
        // Destroying the system with a live text block produces one leak report from the allocator
        // named "InputEventData".
        EXPECT_EQ( 1u, traces.withPrefix( "[base] Memory Allocator 'InputEventData' leaked " ).size() );
    }

    TEST_F( InputSystemCore, CreationFailsCleanlyWhenMemoryRunsOut )
    {
        // The fixture's system is destroyed first, so that the allocation counts below start from
        // only the fixture's own blocks.
        destroy();
        // The platform state is the last allocation of its own; failing it undoes the rest.
        for( int64_t allowed = 0; allowed < 5; ++allowed )
        {
            // Each pass lets 'allowed' more allocations succeed and fails the next one, so passes
            // 0 to 4 fail the creation's allocations one at a time. A system that still gets built
            // is destroyed so that the next pass starts clean.
            allocator.failAfter = int64_t( allocator.allocations.size() ) + allowed;
            InputSystemCreationParameters parameters = {};
            parameters.eventQueueCapacity = 8u;
            InputSystem* pFailed = input::createInputSystem( &allocator, parameters );
            if( pFailed != nullptr )
            {
                input::destroyInputSystem( &allocator, pFailed );
            }
            // A value of -1 turns failure off again before the next pass and before teardown.
            allocator.failAfter = -1;
        }
        // At least one of the passes must fail at the platform state allocation and log this
        // error.
        EXPECT_TRUE( traces.contains( TraceLevel_Error, "[input] Could not create input platform state!\n" ) );
    }
}

#include <thread>

namespace quor
{
    // A back end on a thread of its own queues while the game thread takes events: every event arrives once, in
    // order, or is refused as the queue is full (the producer then tries again).
    TEST_F( InputSystemCore, AProducerThreadQueuesWhileTheGameThreadTakes )
    {
        // A queue of only eight entries makes the producer find it full often, which exercises the
        // refusal and retry path.
        create( 8u, nullptr );
        const int32_t keyboard = pState->keyboardId;
        constexpr uint32_t Count = 3000u;
        std::thread producer( [ & ]() {
            for( uint32_t index = 0u; index < Count; )
            {
                // Characters start at 0x10000, past the range of a byte, so the check sees the
                // full 32-bit value. The index only advances when the push is accepted.
                if( input::pushKeyEvent( pSystem, keyboard, 0x10000u + index ) )
                {
                    index += 1u;
                }
                else
                {
                    std::this_thread::yield();
                }
            }
        } );
        uint32_t expected = 0u;
        while( expected < Count )
        {
            InputEvent event;
            if( input::popInputEvent( &event, pSystem ) )
            {
                // Each value must arrive exactly in sequence, so any lost, duplicated or reordered
                // event fails here.
                ASSERT_EQ( 0x10000u + expected, event.payload.key.character );
                expected += 1u;
            }
            else
            {
                std::this_thread::yield();
            }
        }
        // Joining before the final peek guarantees that the producer has finished pushing, so an
        // empty queue is expected.
        producer.join();
        EXPECT_FALSE( input::peekInputEvent( nullptr, pSystem ) );
    }
}

namespace quor
{
    // Seven controller slots: the back end's mouse, keyboard and touch screen hold three of them. A device that
    // connects when all are taken shares slot 0; its disconnect must not free the slot that another device holds,
    // or the next device would share direction-button state with that one.
    TEST_F( InputSystemCore, ADeviceWithoutASlotOfItsOwnDoesNotFreeAnothersSlot )
    {
        int32_t pads[ 5 ];
        for( int32_t& pad : pads )
        {
            // The mouse, keyboard and touch hold slots 0 to 2, and pads 0 to 3 take slots 3 to 6.
            // Pad 4 finds no free slot.
            pad = connectedDevice( InputDeviceType_Controller, "Pad" );
        }
        EXPECT_EQ( 0u, input::findInputDevice( pSystem, pads[ 4 ] )->controllerSlot );
        EXPECT_EQ( 0u, input::findInputDevice( pSystem, pState->mouseId )->controllerSlot );
        // Pad 4 shares slot 0 with the mouse, so its disconnect must leave slot 0 marked as used.
        input::disconnectInputDevice( pSystem, pads[ 4 ] );
        EXPECT_EQ( 1u, pSystem->controllerSlotUsed[ 0 ] );
        // A slot that is really freed goes to the next device.
        input::disconnectInputDevice( pSystem, pads[ 1 ] );
        const int32_t next = connectedDevice( InputDeviceType_Controller, "Next" );
        EXPECT_EQ( 4u, input::findInputDevice( pSystem, next )->controllerSlot );
    }
}
