/*
 * Tests the controller back ends with fakes injected through function tables. A polled pad library
 * is driven by s_pad through s_fakeXInput, and an older joystick interface is driven by
 * s_directInput through s_fakeDirectInput. The fixtures build on InputSystemTest, which provides
 * pSystem, pState, create/destroy, drain() and the recorded traces. Each test changes the fake
 * device's state, polls, and checks the events drained in order. Pure helpers are tested directly:
 * dead-zone and trigger normalisation, device-id parsing, guid formatting, a back end created
 * without the joystick table, and comparison of VR controller states.
 */
#include "input/sources/global/input_controllers.h"

#include "base/sources/global/string_utilities.h"
#include "input_test_support.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // The synthetic pad behind the fake pad library.
        struct FakePad
        {
            // Cleared to make fakeGetState report the pad as not connected.
            bool present = true;
            XInputGamepadState state = {};
            std::vector< uint32_t > setStateResults;  // answered in order, then 0
            // Every vibration sent, including those answered with an error.
            std::vector< XInputVibration > vibrations;
        };
        // Shared by the fake functions; each XInput fixture resets it in SetUp.
        FakePad s_pad;

        uint32_t fakeGetState( uint32_t userIndex, XInputStateRecord* pState )
        {
            // Only user index 0 has a pad.
            if( userIndex != 0u || !s_pad.present )
            {
                return xinput::ResultDeviceNotConnected;
            }
            // The packet number grows on every successful read, so each poll sees a new packet.
            pState->packetNumber += 1u;
            pState->gamepad = s_pad.state;
            return xinput::ResultSuccess;
        }

        uint32_t fakeSetState( uint32_t, XInputVibration* pVibration )
        {
            s_pad.vibrations.push_back( *pVibration );
            // Results queued by a test are answered first, one per call; afterwards every call
            // succeeds.
            if( s_pad.setStateResults.empty() )
            {
                return xinput::ResultSuccess;
            }
            const uint32_t result = s_pad.setStateResults.front();
            s_pad.setStateResults.erase( s_pad.setStateResults.begin() );
            return result;
        }

        // Only the state-read and state-write entries are filled.
        const XInputFunctions s_fakeXInput = { {}, &fakeGetState, &fakeSetState, nullptr };

        class XInputControllerTest : public InputSystemTest
        {
          protected:
            void SetUp() override
            {
                InputSystemTest::SetUp();
                s_pad = FakePad{};
                // Creates the pad on user 0 and polls it once. The pad is present, so the first
                // poll yields exactly the connection event and each test starts connected.
                input::createXInputController( &pad, pSystem, 0u, &s_fakeXInput );
                input::pollXInputController( &pad );
                const std::vector< InputEvent > events = drain();
                ASSERT_EQ( 1u, events.size() );
                EXPECT_EQ( InputEventType_ControllerConnected, events[ 0 ].type );
            }
            void TearDown() override
            {
                // The pad is destroyed before the base fixture tears down the system it reports
                // into.
                input::destroyXInputController( &pad );
                InputSystemTest::TearDown();
            }

            std::vector< InputEvent > poll()
            {
                // Polls once and returns everything that poll queued.
                input::pollXInputController( &pad );
                return drain();
            }

            XInputController pad = {};
        };

        // Keeps the events of one type, in order.
        std::vector< InputEvent > ofType( const std::vector< InputEvent >& events, uint32_t type )
        {
            std::vector< InputEvent > result;
            for( const InputEvent& event : events )
            {
                if( event.type == type )
                {
                    result.push_back( event );
                }
            }
            return result;
        }
    }

    TEST( InputControllers, DeadZonesAndTriggerThresholdFollowTheirArithmetic )
    {
        const float d = 7849.0f / 32767.0f;
        // Outside the dead zone the value is rescaled to (|v| / 32767 − d) / (1 − d). For 9000
        // that is (0.27467 − 0.23954) / 0.76046 ≈ 0.0462.
        EXPECT_NEAR( ( 9000.0f / 32767.0f - d ) / ( 1.0f - d ), input::normalizeStickValue( 9000, 7849 ), 1e-6f );
        EXPECT_NEAR( 0.0462f, input::normalizeStickValue( 9000, 7849 ), 0.00005f );
        EXPECT_NEAR( -0.0462f, input::normalizeStickValue( -9000, 7849 ), 0.00005f );
        // Just inside the dead zone reads 0, and both extremes clamp to ±1, including −32768.
        EXPECT_EQ( 0.0f, input::normalizeStickValue( 7848, 7849 ) );
        EXPECT_EQ( 1.0f, input::normalizeStickValue( 32767, 7849 ) );
        EXPECT_EQ( -1.0f, input::normalizeStickValue( -32768, 7849 ) );
        // The trigger maps to (v − t) / (255 − t). 142 gives 112 / 225 ≈ 0.498, just under half,
        // and 143 gives 113 / 225 ≈ 0.502.
        EXPECT_NEAR( 112.0f / 225.0f, input::normalizeTriggerValue( 142u, 30u ), 1e-5f );
        EXPECT_LT( input::normalizeTriggerValue( 142u, 30u ), 0.5f );
        EXPECT_GE( input::normalizeTriggerValue( 143u, 30u ), 0.5f );
        EXPECT_EQ( 0.0f, input::normalizeTriggerValue( 29u, 30u ) );
        EXPECT_EQ( 1.0f, input::normalizeTriggerValue( 255u, 30u ) );
    }

    TEST_F( XInputControllerTest, SticksReportOnlyOutsideTheirDeadZone )
    {
        // 5000, 6000 and 7000 all lie inside the left stick's 7849 dead zone, so nothing is
        // reported.
        s_pad.state.thumbLeftX = 5000;
        EXPECT_TRUE( poll().empty() );
        s_pad.state.thumbLeftX = 6000;
        EXPECT_TRUE( poll().empty() );
        s_pad.state.thumbLeftX = 7000;
        EXPECT_TRUE( poll().empty() );
        s_pad.state.thumbLeftX = 9000;
        const std::vector< InputEvent > events = poll();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( InputEventType_Axis, events[ 0 ].type );
        EXPECT_EQ( uint32_t( InputAxis_ControllerA_LeftX ), events[ 0 ].payload.axis.axis );
        // The first report starts from a previous value of 0.
        EXPECT_EQ( 0.0f, events[ 0 ].payload.axis.previousValue );
        EXPECT_NEAR( 0.0462f, events[ 0 ].payload.axis.value, 0.00005f );

        // The right stick has its own, wider dead zone; full deflection presses the direction button.
        s_pad.state.thumbRightY = 8600;
        // 8600 is still inside the right stick's dead zone.
        EXPECT_TRUE( poll().empty() );
        // Full deflection presses the direction button before the axis event, at −1.
        s_pad.state.thumbRightY = -32768;
        const std::vector< InputEvent > right = poll();
        ASSERT_EQ( 2u, right.size() );
        EXPECT_EQ( InputEventType_ButtonDown, right[ 0 ].type );
        EXPECT_EQ( uint32_t( InputButton_ControllerA_RightAxisDown ), right[ 0 ].payload.button.button );
        EXPECT_EQ( InputEventType_Axis, right[ 1 ].type );
        EXPECT_EQ( -1.0f, right[ 1 ].payload.axis.value );
    }

    TEST_F( XInputControllerTest, TriggersPressAtHalfTheirTravelBeyondTheThreshold )
    {
        // 142 moves the axis but stays under half travel, so no button press.
        s_pad.state.leftTrigger = 142u;
        std::vector< InputEvent > events = poll();
        EXPECT_TRUE( ofType( events, InputEventType_ButtonDown ).empty() );
        ASSERT_EQ( 1u, ofType( events, InputEventType_Axis ).size() );
        EXPECT_EQ( uint32_t( InputAxis_ControllerA_LT ), events[ 0 ].payload.axis.axis );

        // 143 crosses half travel: the button press comes before the axis event.
        s_pad.state.leftTrigger = 143u;
        events = poll();
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( InputEventType_ButtonDown, events[ 0 ].type );
        EXPECT_EQ( uint32_t( InputButton_ControllerA_LT ), events[ 0 ].payload.button.button );
        EXPECT_EQ( InputEventType_Axis, events[ 1 ].type );

        // Below the threshold on both sides: no event at all.
        s_pad.state.leftTrigger = 10u;
        // 10 is under the threshold: release and the axis back to 0.
        events = poll();
        EXPECT_EQ( 2u, events.size() );  // release and the axis back to 0
        // 20 also normalises to 0, so nothing has changed and nothing is reported.
        s_pad.state.leftTrigger = 20u;
        EXPECT_TRUE( poll().empty() );
    }

    TEST_F( XInputControllerTest, ButtonChangesComeInTheirFixedOrder )
    {
        // Several buttons are set at once; the events follow a fixed order, not the order of the
        // bits.
        s_pad.state.buttons = uint16_t( xinput::Back | xinput::A | xinput::DpadLeft | xinput::DpadRight |
                                        xinput::LeftShoulder | xinput::Y );
        const std::vector< InputEvent > events = poll();
        const std::vector< uint32_t > expected = { InputButton_ControllerA_Right, InputButton_ControllerA_Left,
                                                   InputButton_ControllerA_A,     InputButton_ControllerA_Y,
                                                   InputButton_ControllerA_LB,    InputButton_ControllerA_Back };
        ASSERT_EQ( expected.size(), events.size() );
        for( size_t index = 0u; index < expected.size(); ++index )
        {
            EXPECT_EQ( InputEventType_ButtonDown, events[ index ].type );
            EXPECT_EQ( expected[ index ], events[ index ].payload.button.button ) << index;
        }
    }

    TEST_F( XInputControllerTest, APadThatGoesAwayReleasesWhatItHeldFirst )
    {
        // A is held so the disconnect below has something to release.
        s_pad.state.buttons = xinput::A;
        ASSERT_EQ( 1u, poll().size() );
        s_pad.present = false;
        // The held A is released before the disconnection is reported, and an absent pad then
        // stays silent.
        std::vector< InputEvent > events = poll();
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( InputEventType_ButtonUp, events[ 0 ].type );
        EXPECT_EQ( uint32_t( InputButton_ControllerA_A ), events[ 0 ].payload.button.button );
        EXPECT_EQ( InputEventType_ControllerDisconnected, events[ 1 ].type );
        EXPECT_TRUE( poll().empty() );
        // Back with A still held: connected, and A pressed again.
        s_pad.present = true;
        // On return the connection comes first, then A, still held, is pressed again.
        events = poll();
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( InputEventType_ControllerConnected, events[ 0 ].type );
        EXPECT_EQ( InputEventType_ButtonDown, events[ 1 ].type );
    }

    TEST_F( XInputControllerTest, ABusyPadGetsItsRumbleOnTheNextPoll )
    {
        // The first write answers busy.
        s_pad.setStateResults = { xinput::ResultBusy };
        // Strengths scale to 65535: 0.5 → 32767 and 1.0 → 65535.
        input::setRumble( &pad, 0.5f, 1.0f );
        ASSERT_EQ( 1u, s_pad.vibrations.size() );
        EXPECT_EQ( 32767u, s_pad.vibrations[ 0 ].leftMotorSpeed );
        EXPECT_EQ( 65535u, s_pad.vibrations[ 0 ].rightMotorSpeed );
        // A busy answer leaves the rumble pending.
        EXPECT_EQ( 1u, pad.rumblePending );
        // The next poll sends it again, the write succeeds and the pending flag clears. A further
        // poll sends nothing.
        poll();
        ASSERT_EQ( 2u, s_pad.vibrations.size() );
        EXPECT_EQ( 0u, pad.rumblePending );
        poll();
        EXPECT_EQ( 2u, s_pad.vibrations.size() );

        // A pad that is gone is said once and not retried; out-of-range strengths are clamped.
        s_pad.setStateResults = { xinput::ResultDeviceNotConnected };
        // −3 clamps to 0 and NaN also becomes 0. A not-connected answer is not kept for retry.
        input::setRumble( &pad, -3.0f, NAN );
        EXPECT_EQ( 0u, s_pad.vibrations.back().leftMotorSpeed );
        EXPECT_EQ( 0u, s_pad.vibrations.back().rightMotorSpeed );
        EXPECT_EQ( 0u, pad.rumblePending );
        // The failure is traced exactly once, with the result in hex.
        const std::vector< std::string > said = traces.withPrefix( "[rumble]" );
        ASSERT_EQ( 1u, said.size() );
        EXPECT_EQ( "[rumble] XInputSetState returned result value 0x0000048f.\n", said[ 0 ] );
    }

    TEST( InputControllers, DeviceIdsOfPadLibraryDevicesAreParsed )
    {
        struct Case
        {
            const char* pId;
            bool isPadLibraryDevice;
            uint32_t productId;
        };
        // A pad-library device needs IG_ in its id. The product id is PID in the high half and VID
        // in the low half, e.g. 0x3B4D1A2C. A missing or non-hex part gives 0, and lowercase hex
        // parses.
        const Case cases[] = {
            { "HID\\VID_1A2C&PID_3B4D&IG_00\\7&1234", true, 0x3B4D1A2Cu },
            { "HID\\VID_1A2B&IG_01", true, 0x00001A2Bu },
            { "HID\\PID_00ff&IG_02", true, 0x00FF0000u },
            { "HID\\VID_ZZ&PID_12&IG_03", true, 0x00120000u },
            { "HID\\VID_1A2C&PID_3B4D\\7&1234", false, 0u },
            { "", false, 0u },
        };
        for( const Case& entry : cases )
        {
            uint32_t productId = 0xDEADu;
            // productId is only compared when parsing succeeds.
            EXPECT_EQ( entry.isPadLibraryDevice, input::parseXInputDeviceId( entry.pId, &productId ) ) << entry.pId;
            if( entry.isPadLibraryDevice )
            {
                EXPECT_EQ( entry.productId, productId ) << entry.pId;
            }
        }
        char text[ 40 ];
        const InputGuid guid = { 0x05c4054cu, 0u, 0u, { 0u, 0u, 0x50u, 0x49u, 0x44u, 0x56u, 0x49u, 0x44u } };
        // The guid built here prints as ExcludedProductGuidText; the fixture gives the third
        // instance the same guid.
        input::formatInputGuid( text, sizeof( text ), guid );
        EXPECT_STREQ( directinput::ExcludedProductGuidText, text );
    }

    namespace
    {
        // A synthetic joystick of the older interface.
        struct FakeJoystick : DirectInputDeviceInterface
        {
            // The defaults, 12 buttons, one hat and 4 axes, are enough to be opened; the fixture
            // gives one joystick 11 buttons to make it too small.
            uint32_t buttons = 12u;
            uint32_t povs = 1u;
            uint32_t axes = 4u;
            DirectInputJoystickState state = {};
            // What a state read returns; a negative value leaves the caller's state untouched.
            int32_t result = directinput::ResultOk;
            uint32_t acquires = 0u;
            uint32_t releases = 0u;
        };

        // Valid because every device the fake creates is a FakeJoystick.
        FakeJoystick* asJoystick( DirectInputDeviceInterface* pDevice ) { return static_cast< FakeJoystick* >( pDevice ); }

        int32_t joystickOk( DirectInputDeviceInterface* ) { return 0; }
        int32_t joystickCooperation( DirectInputDeviceInterface*, InputWindowHandle ) { return 0; }
        // Reports buttons, then hats, then at most 4 axes in X, Y, Z, RotationX order.
        int32_t joystickObjects( DirectInputDeviceInterface* pDevice, DirectInputObjectCallback callback,
                                 void* pContext )
        {
            const FakeJoystick* pJoystick = asJoystick( pDevice );
            const InputGuid* axes[ 4 ] = { &directinput::XAxisGuid, &directinput::YAxisGuid, &directinput::ZAxisGuid,
                                           &directinput::RotationXAxisGuid };
            for( uint32_t index = 0u; index < pJoystick->buttons; ++index )
            {
                callback( &directinput::ButtonGuid, pContext );
            }
            for( uint32_t index = 0u; index < pJoystick->povs; ++index )
            {
                callback( &directinput::PovGuid, pContext );
            }
            for( uint32_t index = 0u; index < pJoystick->axes && index < 4u; ++index )
            {
                callback( axes[ index ], pContext );
            }
            return 0;
        }
        int32_t joystickAcquire( DirectInputDeviceInterface* pDevice )
        {
            asJoystick( pDevice )->acquires += 1u;
            return 0;
        }
        int32_t joystickState( DirectInputDeviceInterface* pDevice, uint32_t size, void* pState )
        {
            FakeJoystick* pJoystick = asJoystick( pDevice );
            // The controller must ask for a 272-byte state.
            EXPECT_EQ( 272u, size );
            if( pJoystick->result >= 0 )
            {
                memcpy( pState, &pJoystick->state, sizeof( pJoystick->state ) );
            }
            return pJoystick->result;
        }
        void joystickRelease( DirectInputDeviceInterface* pDevice ) { asJoystick( pDevice )->releases += 1u; }

        const DirectInputDeviceFunctions s_joystickFunctions = { &joystickOk,      &joystickCooperation,
                                                                 &joystickObjects, &joystickAcquire,
                                                                 &joystickOk,      &joystickState,
                                                                 &joystickRelease };

        struct FakeDirectInput
        {
            std::vector< DirectInputDeviceInstance > instances;
            std::vector< FakeJoystick > joysticks;  // one per instance
            std::vector< std::string > pnpIds;
            bool createFails = false;
        };
        FakeDirectInput s_directInput;
        int s_directInputInterface = 0;

        // With createFails set, creation returns a negative value and no interface.
        int32_t fakeCreate( DirectInputInterface** ppInterface )
        {
            if( s_directInput.createFails )
            {
                return int32_t( 0x80004005u );
            }
            *ppInterface = reinterpret_cast< DirectInputInterface* >( &s_directInputInterface );
            return 0;
        }
        // Enumeration stops as soon as the callback returns false.
        void fakeEnumerate( DirectInputInterface*, DirectInputEnumerationCallback callback, void* pContext )
        {
            for( const DirectInputDeviceInstance& instance : s_directInput.instances )
            {
                if( !callback( &instance, pContext ) )
                {
                    return;
                }
            }
        }
        // The device is picked by the instance's offset in the instances vector, so the pointer
        // given must point into that vector, as enumeration provides.
        int32_t fakeCreateDevice( DirectInputInterface*, const DirectInputDeviceInstance* pInstance,
                                  DirectInputDeviceInterface** ppDevice )
        {
            const size_t index = size_t( pInstance - s_directInput.instances.data() );
            *ppDevice = &s_directInput.joysticks[ index ];
            return 0;
        }
        void fakeRelease( DirectInputInterface* ) {}
        // Lists the PnP ids and stops early on false, yet always reports success.
        bool fakePnpIds( bool ( *callback )( const char*, void* ), void* pContext )
        {
            for( const std::string& id : s_directInput.pnpIds )
            {
                if( !callback( id.c_str(), pContext ) )
                {
                    break;
                }
            }
            return true;
        }
        const DirectInputFunctions s_fakeDirectInput = { &fakeCreate, &fakeEnumerate, &fakeCreateDevice, &fakeRelease,
                                                         &fakePnpIds };

        // The product id goes into data1, which is what the controller compares with parsed PnP
        // ids.
        DirectInputDeviceInstance makeInstance( uint32_t productId, const char* pName )
        {
            DirectInputDeviceInstance instance = {};
            instance.productGuid.data1 = productId;
            copyString( instance.instanceName, sizeof( instance.instanceName ), pName );
            return instance;
        }

        // Axes rest at 0x8000, the centre, and hats at 0xFFFFFFFF, meaning no direction. A fresh
        // joystick therefore reports nothing.
        FakeJoystick centredJoystick()
        {
            FakeJoystick joystick;
            joystick.pFunctions = &s_joystickFunctions;
            joystick.state.x = joystick.state.y = joystick.state.z = joystick.state.rotationZ = 0x8000;
            for( uint32_t& pov : joystick.state.pov )
            {
                pov = 0xFFFFFFFFu;
            }
            return joystick;
        }

        int s_window = 0;

        class DirectInputControllerTest : public InputSystemTest
        {
          protected:
            void SetUp() override
            {
                s_directInput = FakeDirectInput{};
                // The first is a pad of the polled library, the second has too few buttons, the third is excluded
                // by its product, the fourth is used.
                s_directInput.pnpIds = { "USB\\VID_1111&PID_2222\\1", "HID\\VID_1A2C&PID_3B4D&IG_00\\2" };
                // The first instance's product id matches the IG_ PnP id above (VID 1A2C, PID
                // 3B4D).
                s_directInput.instances = { makeInstance( 0x3B4D1A2Cu, "Polled pad" ),
                                            makeInstance( 0x12345678u, "Small pad" ),
                                            makeInstance( 0x05c4054cu, "Excluded pad" ),
                                            makeInstance( 0x22221111u, "Joystick pad" ) };
                // These bytes, with data1 0x05c4054c, make the third instance's guid the excluded
                // one formatted in the earlier test.
                s_directInput.instances[ 2 ].productGuid.data4[ 2 ] = 0x50u;
                s_directInput.instances[ 2 ].productGuid.data4[ 3 ] = 0x49u;
                s_directInput.instances[ 2 ].productGuid.data4[ 4 ] = 0x44u;
                s_directInput.instances[ 2 ].productGuid.data4[ 5 ] = 0x56u;
                s_directInput.instances[ 2 ].productGuid.data4[ 6 ] = 0x49u;
                s_directInput.instances[ 2 ].productGuid.data4[ 7 ] = 0x44u;
                s_directInput.joysticks.assign( 4u, centredJoystick() );
                // One button short, so this joystick is opened and then rejected.
                s_directInput.joysticks[ 1 ].buttons = 11u;
                setDirectInputFunctions( &s_fakeDirectInput );
                // Creates the system with the window; the joysticks are enumerated and opened
                // during creation.
                create( 64u, &s_window );
            }
            void TearDown() override
            {
                // The system is torn down while the fake table is still installed; only then is
                // the table cleared.
                InputSystemTest::TearDown();
                setDirectInputFunctions( nullptr );
            }

            // Only one joystick survives the checks, so it is always at index 0.
            DirectInputController& controller() { return pState->pControllers->directInputControllers[ 0 ]; }
            FakeJoystick& joystick() { return s_directInput.joysticks[ 3 ]; }
            std::vector< InputEvent > poll()
            {
                input::pollInputControllers( pState );
                return drain();
            }
        };
    }

    TEST_F( DirectInputControllerTest, OnlySuitableJoysticksAreOpened )
    {
        ASSERT_NE( nullptr, pState->pControllers );
        EXPECT_EQ( 1u, pState->pControllers->directInputCount );
        InputDeviceInfo info = {};
        ASSERT_TRUE( input::getInputDeviceInfo( &info, pSystem, controller().deviceId ) );
        EXPECT_STREQ( "Joystick pad", info.name );
        EXPECT_EQ( InputDeviceType_Controller, info.type );
        EXPECT_TRUE( info.connected );  // the refresh at creation read it
        // The polled-library pad is skipped before it is ever opened; the small and excluded pads
        // are opened and then released.
        EXPECT_EQ( 0u, s_directInput.joysticks[ 0 ].releases + s_directInput.joysticks[ 0 ].acquires );  // skipped
        EXPECT_EQ( 1u, s_directInput.joysticks[ 1 ].releases );
        EXPECT_EQ( 1u, s_directInput.joysticks[ 2 ].releases );
        EXPECT_EQ( 1u, joystick().acquires );
    }

    TEST_F( DirectInputControllerTest, HatButtonsAndAxesMapToThePadFamily )
    {
        EXPECT_TRUE( poll().empty() );
        // Hat at 0 presses Up.
        joystick().state.pov[ 0 ] = 0u;
        std::vector< InputEvent > events = poll();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( InputEventType_ButtonDown, events[ 0 ].type );
        EXPECT_EQ( uint32_t( InputButton_ControllerA_Up ), events[ 0 ].payload.button.button );
        // A diagonal releases Up and presses nothing.
        joystick().state.pov[ 0 ] = 4500u;
        // 4500 is a diagonal: Up is released and no other direction is pressed.
        events = poll();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( InputEventType_ButtonUp, events[ 0 ].type );
        EXPECT_EQ( uint32_t( InputButton_ControllerA_Up ), events[ 0 ].payload.button.button );

        // Pressing all twelve buttons gives the pad family's buttons in this fixed order.
        for( uint32_t index = 0u; index < 12u; ++index )
        {
            joystick().state.buttons[ index ] = 0x80u;
        }
        events = poll();
        const std::vector< uint32_t > expected = {
            InputButton_ControllerA_A,         InputButton_ControllerA_B,          InputButton_ControllerA_X,
            InputButton_ControllerA_Y,         InputButton_ControllerA_LB,         InputButton_ControllerA_RB,
            InputButton_ControllerA_LT,        InputButton_ControllerA_RT,         InputButton_ControllerA_LeftThumb,
            InputButton_ControllerA_RightThumb, InputButton_ControllerA_Start,     InputButton_ControllerA_Back };
        ASSERT_EQ( expected.size(), events.size() );
        for( size_t index = 0u; index < expected.size(); ++index )
        {
            EXPECT_EQ( expected[ index ], events[ index ].payload.button.button ) << index;
        }

        // Y is inverted: the low end of its range is up. Inside 2048 of the centre nothing moves.
        joystick().state.y = 0x8000 + 2000;
        // 2000 from the centre is inside the 2048 dead zone. Y is inverted, so 0, the low end,
        // reads +1 on LeftY.
        EXPECT_TRUE( poll().empty() );
        joystick().state.y = 0;
        events = ofType( poll(), InputEventType_Axis );
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( uint32_t( InputAxis_ControllerA_LeftY ), events[ 0 ].payload.axis.axis );
        EXPECT_FLOAT_EQ( 1.0f, events[ 0 ].payload.axis.value );
        // Z drives RightX. 4096 from the centre gives (4096 − 2048) / (32767 − 2048) ≈ 0.0667.
        joystick().state.z = 0x8000 + 4096;
        events = poll();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( uint32_t( InputAxis_ControllerA_RightX ), events[ 0 ].payload.axis.axis );
        EXPECT_NEAR( 2048.0f / ( 32767.0f - 2048.0f ), events[ 0 ].payload.axis.value, 1e-5f );
    }

    TEST_F( DirectInputControllerTest, ReadResultsDecideTheConnection )
    {
        joystick().state.buttons[ 2 ] = 0x80u;
        ASSERT_EQ( 1u, poll().size() );
        // Pending data changes nothing and the joystick stays connected.
        joystick().result = directinput::ResultDataPending;
        EXPECT_TRUE( poll().empty() );
        EXPECT_TRUE( input::isInputDeviceConnected( pSystem, controller().deviceId ) );

        // Lost input releases the held button, reports the disconnection and acquires the joystick
        // again.
        joystick().result = directinput::ResultInputLost;
        std::vector< InputEvent > events = poll();
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( InputEventType_ButtonUp, events[ 0 ].type );
        EXPECT_EQ( InputEventType_ControllerDisconnected, events[ 1 ].type );
        EXPECT_EQ( 2u, joystick().acquires );  // acquired again

        // A good read reconnects and presses the still-held button again.
        joystick().result = directinput::ResultOk;
        events = poll();
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( InputEventType_ControllerConnected, events[ 0 ].type );
        EXPECT_EQ( InputEventType_ButtonDown, events[ 1 ].type );

        // Not ready also disconnects, but does not acquire again: the count stays at 2.
        joystick().result = directinput::ResultNotReady;
        events = poll();
        EXPECT_EQ( InputEventType_ControllerDisconnected, events.back().type );
        EXPECT_EQ( 2u, joystick().acquires );
    }

    TEST_F( DirectInputControllerTest, DestroyingTheBackEndReleasesTheJoysticks )
    {
        // Destroying the system releases the joystick that was opened.
        destroy();
        EXPECT_EQ( 1u, joystick().releases );
        // If creation fails it is traced once; the controllers exist, but with no joysticks.
        s_directInput.createFails = true;
        create( 64u, &s_window );
        EXPECT_EQ( 1u, traces.withPrefix( "[input] Could not create DirectInput\n" ).size() );
        EXPECT_EQ( 0u, pState->pControllers->directInputCount );
    }

    TEST_F( InputSystemTest, TheWindowlessBackEndReportsNoControllersSilently )
    {
        // Recreated with the joystick table left as installed by the base fixture; the tests above
        // install theirs explicitly. The three devices listed include no controller.
        destroy();
        traces.texts.clear();
        create( 64u, &s_window );
        int32_t ids[ InputDeviceCapacity ];
        const uint32_t count = input::listInputDevices( ids, InputDeviceCapacity, pSystem );
        EXPECT_EQ( 3u, count );
        for( uint32_t index = 0u; index < count; ++index )
        {
            EXPECT_NE( InputDeviceType_Controller, input::getInputDeviceType( pSystem, ids[ index ] ) );
        }
        EXPECT_EQ( 0u, input::getConnectedDeviceCount( pSystem, InputDeviceType_Controller ) );
        // An update, a device-change message and a rumble request all do nothing. The rumble
        // reports failure because no controller exists.
        input::updateInputSystem( pSystem );
        input::handleWindowMessage( pState, input::findWindowEntry( &s_window ), inputmessage::DeviceChange, 0u, 0 );
        EXPECT_FALSE( input::setControllerRumble( pState, ids[ 0 ], 1.0f, 1.0f ) );
        EXPECT_TRUE( drain().empty() );
        // Every trace has a level above TraceLevel_Warning.
        for( const TraceRecorder::Text& text : traces.texts )
        {
            EXPECT_GT( text.level, int32_t( TraceLevel_Warning ) ) << text.text;
        }
    }

    TEST_F( InputSystemTest, VrControllerStatesAreCompared )
    {
        const int32_t device = connectedDevice( InputDeviceType_VrController, "Vr" );
        VrControllerState before = {};
        VrControllerState after = before;
        // Position changes within the absolute tolerance are ignored; a button and an axis change
        // are reported in that order.
        after.position[ 0 ] = 0.0009f;  // within the absolute tolerance
        after.buttons[ 7 ] = 1u;
        after.axes[ 1 ] = 0.25f;
        std::vector< InputEvent > events;
        input::updateVrControllerState( pSystem, device, after, before );
        events = drain();
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( InputEventType_ButtonDown, events[ 0 ].type );
        EXPECT_EQ( uint32_t( InputButton_VrController_Grip ), events[ 0 ].payload.button.button );
        EXPECT_EQ( InputEventType_Axis, events[ 1 ].type );
        // The second axis of the VR state reports as axis 66.
        EXPECT_EQ( 66u, events[ 1 ].payload.axis.axis );
        EXPECT_EQ( 0.25f, events[ 1 ].payload.axis.value );

        before = after;
        after.velocity[ 2 ] = 100.05f;
        // 100 vs 100.05 differ by 0.05, within 0.001 of the larger magnitude (≈ 0.1), so nothing
        // is reported.
        before.velocity[ 2 ] = 100.0f;  // within 0.001 of the larger magnitude
        input::updateVrControllerState( pSystem, device, after, before );
        EXPECT_TRUE( drain().empty() );
        // A pose and tracking change gives a move event on each of the two calls with the same
        // pair of states.
        after.pose[ 3 ] = 1.0f;
        after.tracking = 1u;
        input::updateVrControllerState( pSystem, device, after, before );
        input::updateVrControllerState( pSystem, device, after, before );
        events = drain();
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( InputEventType_VrControllerMove, events[ 0 ].type );
        EXPECT_EQ( 1.0f, events[ 0 ].payload.vrPose.orientation[ 3 ] );
        EXPECT_EQ( 100.05f, events[ 0 ].payload.vrPose.velocity[ 2 ] );
        // The missing tracking back end is reported once, not per change.
        EXPECT_EQ( 1u, traces.withPrefix( "code/library/modules/runtime/input/sources/global/input_controllers" ).size() );
    }
}
