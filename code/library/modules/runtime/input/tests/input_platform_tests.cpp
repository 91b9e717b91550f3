/*
 * Tests the input module's window back end: each test sends window messages, raw input packets or
 * multi-axis reports through input::inputWindowProc and the handle functions, then drains the
 * queued events and checks their types and payloads. InputWindowBackEnd creates the input system
 * for one window handle before each test and destroys it afterwards. InputWindowSystemCalls also
 * installs a table of platform functions whose lambdas read and record state in a FakeWindowSystem
 * reached through s_pFake. That table must be in place before the system is created, because
 * creation already opens MIDI inputs through it. Standalone tests cover scan-code tables, key
 * characters, pad-mask emulation from key messages and library loading.
 */
#include "input_test_support.h"

#include "base/sources/global/error.h"
#include "base/sources/global/string_utilities.h"

#include <linux/input-event-codes.h>

#include <cstring>
#include <string>

namespace quor
{
    namespace
    {
        using test::typesOf;
        namespace msg = inputmessage;

        // Only the address of this object is used: it gives the tests a distinct, non-null window
        // handle that the back end can hook and look up.
        int s_windowObject = 0;
        InputWindowHandle const s_window = &s_windowObject;

        // Packs a client position the way mouse messages carry it: x in the low 16 bits and y in
        // the next 16, each as a signed 16-bit value. For example, (-3, 7) gives x = 0xFFFD and y
        // = 0x0007 << 16, so the result is 0x0007FFFD.
        intptr_t makePosition( int32_t x, int32_t y )
        {
            // The int16_t then uint16_t casts keep a negative coordinate to its own 16 bits, so it
            // cannot sign-extend into y's half.
            return intptr_t( ( uint32_t( uint16_t( int16_t( y ) ) ) << 16u ) | uint16_t( int16_t( x ) ) );
        }

        class InputWindowBackEnd : public test::InputSystemTest
        {
          protected:
            // Every test starts with a system created with 64 and hooked to s_window, so handlers
            // and findWindowEntry( s_window ) work without further setup.
            void SetUp() override { create( 64u, s_window ); }
            void TearDown() override
            {
                destroy();
                // Clears any platform function table a derived fixture installed, so a later test
                // without fakes never calls lambdas whose s_pFake is null.
                setInputPlatformFunctions( nullptr );
            }

            // Delivers one message to the hooked window exactly as the window system would, and
            // returns the procedure's result so forwarding can be checked.
            intptr_t send( uint32_t message, uintptr_t wParam = 0u, intptr_t lParam = 0 )
            {
                return input::inputWindowProc( s_window, message, wParam, lParam );
            }

            InputRawPacket keyboardPacket( uint16_t virtualKey, uint16_t makeCode, uint16_t flags )
            {
                InputRawPacket packet;
                // Zeroing first leaves every field not set below at zero, so one test case cannot
                // leak a flag into the next.
                memset( &packet, 0, sizeof( packet ) );
                packet.type = InputRawPacketType_Keyboard;
                packet.size = sizeof( packet );
                // Brace order follows the packet's keyboard layout: make code, then flags, then
                // virtual key. The parameters come in a different order, so check this line when
                // editing either.
                packet.keyboard = { makeCode, flags, virtualKey };
                return packet;
            }
        };

        // Fakes of the window system's MIDI, drop and cursor calls.
        struct FakeWindowSystem
        {
            // Indexed by MIDI input number: input 0 opens, and input 1 answers "bad device id",
            // which the back end treats as a silently absent device.
            uint32_t openResults[ 2 ] = { InputMidiResult_Ok, InputMidiResult_BadDeviceId };
            uint32_t startResult = InputMidiResult_Ok;
            std::vector< uintptr_t > closed;
            bool dropInside = true;
            std::vector< std::string > files;
            // 0xFFFFFFFF matches no real file index, because the file-name fake treats that index
            // as a request for the count.
            uint32_t failingFile = 0xFFFFFFFFu;
            std::vector< uintptr_t > finished;
            // Mirrors the window system's cursor display counter: each show call adds one, each
            // hide call subtracts one, and the cursor counts as shown while it is zero or more.
            int32_t displayCount = 0;
            uint32_t showCalls = 0u;
        };
        // Only valid while an InputWindowSystemCalls test runs; every lambda below dereferences it
        // without a check.
        FakeWindowSystem* s_pFake = nullptr;

        // The entries are positional: capabilities, open, start, close, drop point, file name,
        // finish drop and cursor show. Lambdas without captures convert to plain function
        // pointers, which is why they reach the fake through s_pFake.
        const InputPlatformFunctions s_fakeFunctions = {
            []( uint32_t index, InputMidiCapabilities* pCapabilities ) {
                // Input 0 reports the product name "Keys" and every other index reports "Drums";
                // the MIDI test reads the name back through getInputDeviceInfo.
                copyString( pCapabilities->productName, sizeof( pCapabilities->productName ),
                            index == 0u ? "Keys" : "Drums" );
                return true;
            },
            []( uint32_t index, InputWindowHandle, uintptr_t* pHandle ) {
                *pHandle = 0x1230u + index;
                // Each opened input gets handle 0x1230 plus its index, so input 0 is 0x1230, the
                // handle the MIDI messages below use.
                return s_pFake->openResults[ index ];
            },
            []( uintptr_t ) { return s_pFake->startResult; },
            []( uintptr_t handle ) { s_pFake->closed.push_back( handle ); },
            []( uintptr_t, int32_t* pX, int32_t* pY ) {
                *pX = 40;
                *pY = 50;
                // The drop point is always (40, 50). The return value decides whether the drop
                // counts as inside the client area.
                return s_pFake->dropInside;
            },
            []( uintptr_t, uint32_t index, char* pBuffer, uint32_t capacity ) -> uint32_t {
                // With this index the call asks for the number of files rather than a name.
                if( index == 0xFFFFFFFFu )
                {
                    return uint32_t( s_pFake->files.size() );
                }
                // Returning zero length stands for a name the system could not read. It is
                // returned past the end of the list and for the one index chosen as failing.
                if( index >= s_pFake->files.size() || index == s_pFake->failingFile )
                {
                    return 0u;
                }
                copyString( pBuffer, capacity, s_pFake->files[ index ].c_str() );
                // Returns the length without the terminator, as copied into a buffer of the
                // caller's capacity.
                return uint32_t( s_pFake->files[ index ].size() );
            },
            []( uintptr_t drop ) { s_pFake->finished.push_back( drop ); },
            []( bool show ) {
                s_pFake->showCalls += 1u;
                // The new count is returned so the caller can loop until it reaches the sign it
                // needs. Starting from 2, a hide loop needs three calls to reach -1.
                s_pFake->displayCount += show ? 1 : -1;
                return s_pFake->displayCount;
            },
        };

        class InputWindowSystemCalls : public InputWindowBackEnd
        {
          protected:
            void SetUp() override
            {
                // The fake pointer and table are set before the base SetUp, because creating the
                // system already opens and starts MIDI inputs through these functions.
                s_pFake = &fake;
                setInputPlatformFunctions( &s_fakeFunctions );
                InputWindowBackEnd::SetUp();
            }
            void TearDown() override
            {
                // Destroying first lets the close calls still reach the fake; nulling s_pFake
                // before that would make the close lambda dereference null.
                InputWindowBackEnd::TearDown();
                s_pFake = nullptr;
            }

            // Collects every byte until the stream reports an error, which is either end of file
            // or a read failure. The guard caps the loop at 10000 bytes if a stream never errs.
            std::string readAll( ReadStream* pStream )
            {
                std::string text;
                for( uint32_t guard = 0u; guard < 10000u; ++guard )
                {
                    const uint8_t byte = pStream->readByte();
                    // The byte read with the error is not part of the content, so it is dropped.
                    if( pStream->hasError() )
                    {
                        break;
                    }
                    text.push_back( char( byte ) );
                }
                return text;
            }

            // Each test gets a fresh fake with the defaults above, and the test body may change it
            // before sending messages.
            FakeWindowSystem fake;
        };
    }

    TEST_F( InputWindowBackEnd, TheSameMousePositionTwiceMakesOneMove )
    {
        send( msg::MouseMove, 0u, makePosition( 10, 20 ) );
        // A second identical position must not queue a move, so only the first and third messages
        // produce events.
        send( msg::MouseMove, 0u, makePosition( 10, 20 ) );
        send( msg::MouseMove, 0u, makePosition( -3, 7 ) );
        const std::vector< InputEvent > events = drain();
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( 10.0f, events[ 0 ].payload.mouseMove.x );
        EXPECT_EQ( 20.0f, events[ 0 ].payload.mouseMove.y );
        EXPECT_EQ( -3.0f, events[ 1 ].payload.mouseMove.x );
        // Each move carries the previous mapped position, here the (10, 20) from the first event.
        EXPECT_EQ( 10.0f, events[ 1 ].payload.mouseMove.previousX );
        EXPECT_EQ( pState->mouseId, events[ 1 ].device );

        // Viewport, offset and scale map the client position.
        input::setViewport( pState, 100, 50, 640, 480 );
        input::setMouseOffset( pState, Vector2{ 10.0f, 0.0f } );
        input::setMouseScale( pState, Vector2{ 0.5f, 2.0f } );
        // The expected numbers agree with removing the viewport origin, then the offset, then
        // scaling: x = (130 − 100 − 10) × 0.5 = 10 and y = (60 − 50 − 0) × 2 = 20.
        send( msg::MouseMove, 0u, makePosition( 130, 60 ) );
        const InputEvent mapped = drain().front();
        EXPECT_EQ( 10.0f, mapped.payload.mouseMove.x );
        EXPECT_EQ( 20.0f, mapped.payload.mouseMove.y );
        EXPECT_EQ( 10.0f, input::getMousePosition( pSystem ).x );
    }

    TEST_F( InputWindowBackEnd, MouseButtonsDoubleClicksWheelAndExtraButtons )
    {
        send( msg::LeftButtonDown );
        send( msg::LeftButtonUp );
        // A double click is reported as its own event type, yet it is followed by an ordinary
        // button-up for the same left button.
        send( msg::LeftButtonDoubleClick );
        send( msg::LeftButtonUp );
        std::vector< InputEvent > events = drain();
        EXPECT_EQ( ( std::vector< uint32_t >{ InputEventType_ButtonDown, InputEventType_ButtonUp,
                                              InputEventType_MouseDoubleClick, InputEventType_ButtonUp } ),
                   typesOf( events ) );
        for( const InputEvent& event : events )
        {
            EXPECT_EQ( InputButton_Mouse_Left, event.payload.button.button );
        }

        // The wheel delta sits in the high word of wParam as a signed 16-bit value. The test
        // expects -240 to become -2 vertical steps and no horizontal steps.
        send( msg::MouseWheel, uintptr_t( uint16_t( int16_t( -240 ) ) ) << 16u );
        // Extra-button messages name the button in the high word of wParam. Code 2 maps to
        // Button5.
        send( msg::ExtraButtonDown, uintptr_t( 2u ) << 16u );
        send( msg::RightButtonDown );
        // A middle button-up is queued even though the middle button was never pressed, and it
        // does not disturb the held mask checked below.
        send( msg::MiddleButtonUp );
        events = drain();
        ASSERT_EQ( 4u, events.size() );
        EXPECT_EQ( InputEventType_MouseWheel, events[ 0 ].type );
        EXPECT_EQ( 0.0f, events[ 0 ].payload.mouseWheel.horizontalSteps );
        EXPECT_EQ( -2.0f, events[ 0 ].payload.mouseWheel.verticalSteps );
        EXPECT_EQ( InputButton_Mouse_Button5, events[ 1 ].payload.button.button );
        EXPECT_EQ( InputButton_Mouse_Right, events[ 2 ].payload.button.button );
        EXPECT_EQ( InputButton_Mouse_Middle, events[ 3 ].payload.button.button );
        EXPECT_EQ( 0x14u, pSystem->mouseButtonMask );  // Right (bit 2) and Button5 (bit 4) held

        // Code 3 names no extra button: nothing is queued, and an error naming the code is traced.
        send( msg::ExtraButtonUp, uintptr_t( 3u ) << 16u );
        EXPECT_TRUE( drain().empty() );
        EXPECT_TRUE( traces.contains( TraceLevel_Error, "[input] Unknown button code 0x0003 for WM_XBUTTONUP.\n" ) );
    }

    TEST_F( InputWindowBackEnd, FocusMessagesCharactersAndCapture )
    {
        const InputWindowEntry* pEntry = input::findWindowEntry( s_window );
        ASSERT_NE( nullptr, pEntry );
        // The window counts as focused as soon as it is hooked.
        EXPECT_EQ( 1u, pEntry->focused );
        send( msg::Char, 'z' );
        send( msg::LeftButtonDown );
        send( msg::RightButtonDown );
        // Each button press adds one capture and each release removes one, so two held buttons
        // give a count of 2.
        EXPECT_EQ( 2u, pEntry->captureCount );
        send( msg::LeftButtonUp );
        EXPECT_EQ( 1u, pEntry->captureCount );
        // Losing focus drops all captures at once and zeroes the count. In the events below it
        // comes with a button-up for the still-held right button, followed by a focus-lost event.
        send( msg::KillFocus );
        EXPECT_EQ( 0u, pEntry->focused );
        EXPECT_EQ( 0u, pEntry->captureCount );
        send( msg::SetFocus );
        EXPECT_EQ( 1u, pEntry->focused );
        // A system command for the key menu counts as a focus loss, as does entering a menu loop.
        send( msg::SysCommand, msg::CommandKeyMenu | 0x3u );
        send( msg::SysCommand, 0xF020u );  // minimise: no focus loss
        send( msg::EnterMenuLoop );
        const std::vector< InputEvent > events = drain();
        EXPECT_EQ( ( std::vector< uint32_t >{ InputEventType_Key, InputEventType_ButtonDown, InputEventType_ButtonDown,
                                              InputEventType_ButtonUp, InputEventType_ButtonUp,
                                              InputEventType_FocusLost, InputEventType_FocusLost,
                                              InputEventType_FocusLost } ),
                   typesOf( events ) );
        EXPECT_EQ( uint32_t( 'z' ), events[ 0 ].payload.key.character );
        EXPECT_EQ( pState->keyboardId, events[ 0 ].device );

        // A window that is not hooked is not touched.
        int other = 0;
        // Messages for a window that was never hooked return 0 and queue nothing.
        EXPECT_EQ( 0, input::inputWindowProc( &other, msg::LeftButtonDown, 0u, 0 ) );
        EXPECT_TRUE( drain().empty() );
    }

    TEST_F( InputWindowBackEnd, MessagesGoOnToThePreviousProcedures )
    {
        // Static because the procedures are lambdas without captures, which must become plain
        // function pointers. They are reset each run so repeated runs start from zero.
        static uint32_t s_gameCalls = 0u;
        static uint32_t s_topCalls = 0u;
        s_gameCalls = 0u;
        s_topCalls = 0u;
        InputWindowEntry* pEntry = input::findWindowEntry( s_window );
        pEntry->previousProcedure = []( InputWindowHandle, uint32_t, uintptr_t, intptr_t ) -> intptr_t {
            s_gameCalls += 1u;
            return 7;
        };
        pEntry->previousTopLevelProcedure = []( InputWindowHandle, uint32_t, uintptr_t, intptr_t ) -> intptr_t {
            s_topCalls += 1u;
            return 9;
        };
        EXPECT_EQ( 7, send( msg::Char, 'a' ) );
        // Device changes go to the top-level procedure only when the top-level window differs from
        // the hooked one. Here both are s_window, so the game procedure answers.
        EXPECT_EQ( 7, send( msg::DeviceChange ) );  // the game window is its own top-level window
        int topLevel = 0;
        pEntry->topLevelWindow = &topLevel;
        // Once topLevelWindow points elsewhere, a message for that window goes through
        // previousTopLevelProcedure, which returns 9.
        EXPECT_EQ( 9, input::inputWindowProc( &topLevel, msg::DeviceChange, 0u, 0 ) );
        EXPECT_EQ( 2u, s_gameCalls );
        EXPECT_EQ( 1u, s_topCalls );
        // Restored so the entry does not keep pointing at the local topLevel after it goes out of
        // scope.
        pEntry->topLevelWindow = s_window;
    }

    TEST_F( InputWindowBackEnd, RawKeyboardMapsVirtualKeysMakeCodesAndFlags )
    {
        struct Case
        {
            uint16_t virtualKey;
            uint16_t makeCode;
            uint16_t flags;
            // A zero type marks a packet that must queue no event, such as an ignored virtual key
            // or a scan code with no button.
            uint32_t type;  // 0: nothing queued
            VxButtonId button;
        };
        // Taken together, the rows show that the E0 flag picks the right-hand or numpad twin of a
        // key, the break flag turns a press into a release, and shift's make code picks the side.
        const Case cases[] = {
            { msg::KeyMenu, 0x38u, msg::RawKeyE0, InputEventType_ButtonDown, InputButton_Keyboard_RightAlt },
            { msg::KeyMenu, 0x38u, 0u, InputEventType_ButtonDown, InputButton_Keyboard_LeftAlt },
            { msg::KeyReturn, 0x1Cu, msg::RawKeyE0, InputEventType_ButtonDown, InputButton_Keyboard_NumpadReturn },
            { msg::KeyReturn, 0x1Cu, msg::RawKeyBreak, InputEventType_ButtonUp, InputButton_Keyboard_Return },
            { msg::KeyControl, 0x1Du, msg::RawKeyE0, InputEventType_ButtonDown, InputButton_Keyboard_RightCtrl },
            { msg::KeyShift, 0x36u, 0u, InputEventType_ButtonDown, InputButton_Keyboard_RightShift },
            { msg::KeyShift, 0x2Au, msg::RawKeyBreak, InputEventType_ButtonUp, InputButton_Keyboard_LeftShift },
            { 'A', 0x1Eu, 0u, InputEventType_ButtonDown, InputButton_Keyboard_A },
            { 'A', 0x1Eu, msg::RawKeyBreak, InputEventType_ButtonUp, InputButton_Keyboard_A },
            { msg::KeyIgnored, 0x1Eu, 0u, 0u, 0u },
            { msg::KeyNumpad0 + 5u, 0x4Cu, 0u, InputEventType_ButtonDown, InputButton_Keyboard_Numpad5 },
            { msg::KeyDecimal, 0x53u, 0u, InputEventType_ButtonDown, InputButton_Keyboard_NumpadDecimal },
            { 0x26u, 0x48u, msg::RawKeyE0, InputEventType_ButtonDown, InputButton_Keyboard_ArrowUp },
            { msg::KeyPause, 0x1Du, msg::RawKeyE1, InputEventType_ButtonDown, InputButton_Keyboard_Pause },
            { msg::KeyNumLock, 0x45u, 0u, InputEventType_ButtonDown, InputButton_Keyboard_NumLock },
            { msg::KeySnapshot, 0x37u, msg::RawKeyE0, InputEventType_ButtonDown, InputButton_Keyboard_Print },
            { msg::KeyBrowserBack, 0x6Au, msg::RawKeyE0, InputEventType_ButtonDown, InputButton_Keyboard_Browser_Back },
            { msg::KeyLaunchApp2, 0x21u, msg::RawKeyE0, InputEventType_ButtonDown, InputButton_Keyboard_Launch_App2 },
            { 0xE2u, 0x56u, 0u, 0u, 0u },  // a scan code without a button
            { 0x7Au, 0x57u, 0u, InputEventType_ButtonDown, InputButton_Keyboard_F11 },
        };
        for( const Case& entry : cases )
        {
            InputRawPacket packet = keyboardPacket( entry.virtualKey, entry.makeCode, entry.flags );
            // The packet's address travels in lParam, as raw input messages carry it.
            send( msg::Input, 0u, reinterpret_cast< intptr_t >( &packet ) );
            const std::vector< InputEvent > events = drain();
            if( entry.type == 0u )
            {
                EXPECT_TRUE( events.empty() ) << entry.virtualKey;
                continue;
            }
            ASSERT_EQ( 1u, events.size() ) << entry.virtualKey;
            EXPECT_EQ( entry.type, events[ 0 ].type ) << entry.virtualKey;
            EXPECT_EQ( entry.button, events[ 0 ].payload.button.button ) << entry.virtualKey << " " << entry.makeCode;
            EXPECT_EQ( pState->keyboardId, events[ 0 ].device );
        }
    }

    TEST_F( InputWindowBackEnd, RawPacketsOfTheWrongSizeAreSkippedWithAWarning )
    {
        InputRawPacket packet;
        memset( &packet, 0, sizeof( packet ) );
        packet.type = InputRawPacketType_Mouse;
        packet.size = sizeof( packet );
        packet.mouse = { 5, -6 };
        // A relative mouse packet queues one relative movement event carrying its deltas; the
        // following packet with (0, 0) queues nothing.
        input::handleRawInput( pState, &packet );
        packet.mouse = { 0, 0 };
        input::handleRawInput( pState, &packet );
        std::vector< InputEvent > events = drain();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( InputEventType_MouseRelativeMovement, events[ 0 ].type );
        EXPECT_EQ( -6.0f, events[ 0 ].payload.mouseRelative.dy );

        packet.mouse = { 1, 1 };
        // Declared sizes that do not match the buffer are rejected before any data is used, each
        // with its own warning. A size of 129 is reported against the 128-byte buffer.
        packet.size = 129u;
        input::handleRawInput( pState, &packet );
        EXPECT_TRUE( traces.contains( TraceLevel_Warning, "[input] Buffer for raw input data too small: buffer size "
                                                          "is 128 bytes, needed 129 bytes\n" ) );
        packet.size = 4u;
        input::handleRawInput( pState, &packet );
        EXPECT_TRUE( traces.contains( TraceLevel_Warning, "[input] Unable to obtain raw input data.\n" ) );
        // A null packet stands for a failure to learn the buffer size, and it is traced as well.
        input::handleRawInput( pState, nullptr );
        EXPECT_TRUE(
            traces.contains( TraceLevel_Warning, "[input] Unable to determine buffer size for GetRawInputData()\n" ) );
        // None of the three rejected packets queued an event.
        EXPECT_TRUE( drain().empty() );
    }

    TEST( InputScanCodes, SetOneCodesMatchTheLinuxKeyCodesExceptTheSharedNumberBlock )
    {
        struct Case
        {
            uint32_t linuxCode;
            VxButtonId button;
        };
        // clang-format off
        const Case cases[] = {
            { KEY_ESC, InputButton_Keyboard_Escape }, { KEY_1, InputButton_Keyboard_1 }, { KEY_2, InputButton_Keyboard_2 },
            { KEY_3, InputButton_Keyboard_3 }, { KEY_4, InputButton_Keyboard_4 }, { KEY_5, InputButton_Keyboard_5 },
            { KEY_6, InputButton_Keyboard_6 }, { KEY_7, InputButton_Keyboard_7 }, { KEY_8, InputButton_Keyboard_8 },
            { KEY_9, InputButton_Keyboard_9 }, { KEY_0, InputButton_Keyboard_0 },
            { KEY_MINUS, InputButton_Keyboard_Minus_Underscore }, { KEY_EQUAL, InputButton_Keyboard_EqualSign_Plus },
            { KEY_BACKSPACE, InputButton_Keyboard_Backspace }, { KEY_TAB, InputButton_Keyboard_Tab },
            { KEY_Q, InputButton_Keyboard_Q }, { KEY_W, InputButton_Keyboard_W }, { KEY_E, InputButton_Keyboard_E },
            { KEY_R, InputButton_Keyboard_R }, { KEY_T, InputButton_Keyboard_T }, { KEY_Y, InputButton_Keyboard_Y },
            { KEY_U, InputButton_Keyboard_U }, { KEY_I, InputButton_Keyboard_I }, { KEY_O, InputButton_Keyboard_O },
            { KEY_P, InputButton_Keyboard_P }, { KEY_LEFTBRACE, InputButton_Keyboard_OpenBrackets_OpenBraces },
            { KEY_RIGHTBRACE, InputButton_Keyboard_CloseBrackets_CloseBraces }, { KEY_ENTER, InputButton_Keyboard_Return },
            { KEY_LEFTCTRL, InputButton_Keyboard_LeftCtrl }, { KEY_A, InputButton_Keyboard_A },
            { KEY_S, InputButton_Keyboard_S }, { KEY_D, InputButton_Keyboard_D }, { KEY_F, InputButton_Keyboard_F },
            { KEY_G, InputButton_Keyboard_G }, { KEY_H, InputButton_Keyboard_H }, { KEY_J, InputButton_Keyboard_J },
            { KEY_K, InputButton_Keyboard_K }, { KEY_L, InputButton_Keyboard_L },
            { KEY_SEMICOLON, InputButton_Keyboard_Semicolon_Colon },
            { KEY_APOSTROPHE, InputButton_Keyboard_SingleQuote_DoubleQuotes },
            { KEY_GRAVE, InputButton_Keyboard_Backtick_Tilde }, { KEY_LEFTSHIFT, InputButton_Keyboard_LeftShift },
            { KEY_BACKSLASH, InputButton_Keyboard_Backslash_Pipe }, { KEY_Z, InputButton_Keyboard_Z },
            { KEY_X, InputButton_Keyboard_X }, { KEY_C, InputButton_Keyboard_C }, { KEY_V, InputButton_Keyboard_V },
            { KEY_B, InputButton_Keyboard_B }, { KEY_N, InputButton_Keyboard_N }, { KEY_M, InputButton_Keyboard_M },
            { KEY_COMMA, InputButton_Keyboard_Comma_OpenAngleBracket },
            { KEY_DOT, InputButton_Keyboard_Period_CloseAngleBracket },
            { KEY_SLASH, InputButton_Keyboard_Slash_QuestionMark }, { KEY_RIGHTSHIFT, InputButton_Keyboard_RightShift },
            { KEY_KPASTERISK, InputButton_Keyboard_Multiply }, { KEY_LEFTALT, InputButton_Keyboard_LeftAlt },
            { KEY_SPACE, InputButton_Keyboard_Space }, { KEY_CAPSLOCK, InputButton_Keyboard_CapsLock },
            { KEY_F1, InputButton_Keyboard_F1 }, { KEY_F2, InputButton_Keyboard_F2 }, { KEY_F3, InputButton_Keyboard_F3 },
            { KEY_F4, InputButton_Keyboard_F4 }, { KEY_F5, InputButton_Keyboard_F5 }, { KEY_F6, InputButton_Keyboard_F6 },
            { KEY_F7, InputButton_Keyboard_F7 }, { KEY_F8, InputButton_Keyboard_F8 }, { KEY_F9, InputButton_Keyboard_F9 },
            { KEY_F10, InputButton_Keyboard_F10 }, { KEY_NUMLOCK, InputButton_Keyboard_NumLock },
            { KEY_SCROLLLOCK, InputButton_Keyboard_ScrollLock }, { KEY_F11, InputButton_Keyboard_F11 },
            { KEY_F12, InputButton_Keyboard_F12 },
        };
        // clang-format on
        uint32_t covered = 0u;
        for( const Case& entry : cases )
        {
            // Every case must fit the set-one table, which ends at 0x58, or the uint8_t cast below
            // would lose bits.
            ASSERT_LE( entry.linuxCode, 0x58u );
            EXPECT_EQ( entry.button, input::getButtonOfScanCode( uint8_t( entry.linuxCode ) ) ) << entry.linuxCode;
            // The mapping must also hold in reverse, so scan code to button and button to scan
            // code agree for every case.
            EXPECT_EQ( entry.linuxCode, input::getScanCodeOfButton( entry.button ) ) << entry.linuxCode;
            covered += 1u;
        }
        // Every code 0x01-0x46 and 0x57-0x58 is one of the cases above; 0x54-0x56 name no key.
        EXPECT_EQ( 0x46u + 2u, covered );
        for( uint8_t code = 0x54u; code <= 0x56u; ++code )
        {
            EXPECT_EQ( 0u, input::getButtonOfScanCode( code ) );
        }
        // 0x47-0x53 are the number block's codes under Linux; this table keeps the navigation keys that share them,
        // except for the two number-block keys that have no navigation twin.
        EXPECT_EQ( InputButton_Keyboard_Home, input::getButtonOfScanCode( KEY_KP7 ) );
        // The number block's Linux codes yield the navigation keys, so KEY_KP8 gives ArrowUp
        // rather than Numpad8.
        EXPECT_EQ( InputButton_Keyboard_ArrowUp, input::getButtonOfScanCode( KEY_KP8 ) );
        EXPECT_EQ( InputButton_Keyboard_Center, input::getButtonOfScanCode( KEY_KP5 ) );
        EXPECT_EQ( InputButton_Keyboard_Delete, input::getButtonOfScanCode( KEY_KPDOT ) );
        // Minus and plus have no navigation twin, so their codes still yield numpad buttons.
        EXPECT_EQ( InputButton_Keyboard_NumpadMinus, input::getButtonOfScanCode( KEY_KPMINUS ) );
        EXPECT_EQ( InputButton_Keyboard_NumpadPlus, input::getButtonOfScanCode( KEY_KPPLUS ) );
        // The codes above the table.
        EXPECT_EQ( InputButton_Keyboard_LeftWindows, input::getButtonOfScanCode( 0x5Bu ) );
        EXPECT_EQ( InputButton_Keyboard_Sleep, input::getButtonOfScanCode( 0x5Fu ) );
        // 128 is returned for any button without a set-one scan code, whether a numpad key reached
        // only through navigation codes or a mouse button.
        EXPECT_EQ( 128u, input::getScanCodeOfButton( InputButton_Keyboard_Numpad0 ) );
        EXPECT_EQ( 128u, input::getScanCodeOfButton( InputButton_Mouse_Left ) );
    }

    TEST( InputKeyboardHelpers, CharactersOfButtonsAndKeyNames )
    {
        uint32_t character = 0u;
        EXPECT_TRUE( input::getButtonCharacter( InputButton_Keyboard_A, &character ) );
        EXPECT_EQ( uint32_t( 'A' ), character );
        EXPECT_TRUE( input::getButtonCharacter( InputButton_Keyboard_7, &character ) );
        EXPECT_EQ( uint32_t( '7' ), character );
        EXPECT_TRUE( input::getButtonCharacter( InputButton_Keyboard_Space, &character ) );
        EXPECT_EQ( uint32_t( ' ' ), character );
        EXPECT_FALSE( input::getButtonCharacter( InputButton_Keyboard_F1, &character ) );       // no character
        // Numpad0 fails because it has no scan code, not because it lacks a character.
        EXPECT_FALSE( input::getButtonCharacter( InputButton_Keyboard_Numpad0, &character ) );  // no scan code
        char name[ 16 ] = "x";
        // Without a window system no key name is available: the call fails and leaves an empty
        // string in place of "x".
        EXPECT_FALSE( input::getButtonKeyName( name, sizeof( name ), InputButton_Keyboard_A ) );
        EXPECT_STREQ( "", name );
    }

    TEST_F( InputWindowBackEnd, MultiAxisMouseReportsPairTranslationWithRotation )
    {
        // The device must be registered first so the reports have a device to belong to.
        pState->mouse3DId = connectedDevice( InputDeviceType_Mouse3D, "Mouse3D" );
        const uint8_t translation[] = { 1u, 0x00, 0x02, 0x00, 0xFC, 0x00, 0x01 };  // 512, -1024, 256
        const uint8_t rotation[] = { 2u, 0x00, 0x08, 0x00, 0x00, 0x00, 0xF0 };     // 2048, 0, -4096
        // Report 1 carries translation and report 2 rotation, each as three little-endian signed
        // 16-bit values. A translation alone queues nothing until its rotation arrives.
        input::handleMouse3DReport( pState, translation, sizeof( translation ) );
        EXPECT_TRUE( drain().empty() );
        input::handleMouse3DReport( pState, rotation, sizeof( rotation ) );
        std::vector< InputEvent > events = drain();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( InputEventType_Mouse3DRelativeMovement, events[ 0 ].type );
        const InputMouse3DPayload& motion = events[ 0 ].payload.mouse3D;
        EXPECT_EQ( 1.0f, motion.translation[ 0 ] );
        EXPECT_EQ( -0.5f, motion.translation[ 1 ] );
        EXPECT_EQ( 2.0f, motion.translation[ 2 ] );
        EXPECT_EQ( 1.0f, motion.rotation[ 0 ] );
        EXPECT_EQ( 2.0f, motion.rotation[ 1 ] );
        EXPECT_EQ( 0.0f, motion.rotation[ 2 ] );
        // A rotation alone is again not enough.
        input::handleMouse3DReport( pState, rotation, sizeof( rotation ) );
        EXPECT_TRUE( drain().empty() );

        // Report 3 carries a button bit mask: bit 0 is Mouse3D_0 and bit 1 is Mouse3D_1. Going
        // from 0x3 to 0x1 releases only the second button.
        const uint8_t bothDown[] = { 3u, 0x3u };
        const uint8_t firstOnly[] = { 3u, 0x1u };
        input::handleMouse3DReport( pState, bothDown, sizeof( bothDown ) );
        input::handleMouse3DReport( pState, firstOnly, sizeof( firstOnly ) );
        events = drain();
        EXPECT_EQ( ( std::vector< uint32_t >{ InputEventType_ButtonDown, InputEventType_ButtonDown,
                                              InputEventType_ButtonUp } ),
                   typesOf( events ) );
        EXPECT_EQ( InputButton_Mouse3D_0, events[ 0 ].payload.button.button );
        EXPECT_EQ( InputButton_Mouse3D_1, events[ 2 ].payload.button.button );

        // Short and unknown reports change nothing.
        const uint8_t shortTranslation[] = { 1u, 0x10, 0x00 };
        const uint8_t unknown[] = { 9u, 1u, 2u, 3u };
        input::handleMouse3DReport( pState, shortTranslation, sizeof( shortTranslation ) );
        input::handleMouse3DReport( pState, unknown, sizeof( unknown ) );
        // A report cut down to its id byte, a null report, a too-short translation and an unknown
        // report id are all dropped without touching state.
        input::handleMouse3DReport( pState, bothDown, 1u );
        input::handleMouse3DReport( pState, nullptr, 0u );
        EXPECT_TRUE( drain().empty() );
        // The short translation did not even mark a translation as received, so a later rotation
        // cannot pair with it.
        EXPECT_FALSE( pState->mouse3DTranslationReceived );
    }

    TEST_F( InputWindowSystemCalls, MidiInputsOpenWithTheWindowAndQueueNotesAndControllers )
    {
        // Input 0 opened as "Keys"; input 1 answered "no such device" and stays absent without a trace.
        EXPECT_NE( -1, pState->midiInputs[ 0 ].deviceId );
        EXPECT_EQ( -1, pState->midiInputs[ 1 ].deviceId );
        // A "bad device id" answer is expected for missing inputs and therefore leaves no error
        // trace.
        EXPECT_EQ( 0u, traces.withPrefix( "Could not" ).size() );
        InputDeviceInfo info = {};
        ASSERT_TRUE( input::getInputDeviceInfo( &info, pSystem, pState->midiInputs[ 0 ].deviceId ) );
        EXPECT_STREQ( "Keys", info.name );
        // An input opened at creation stays unconnected until the window system confirms the open
        // with a message.
        EXPECT_FALSE( info.connected );

        // The open message marks input 0 connected and queues a connected event.
        send( msg::MidiInputOpen, 0x1230u );
        send( msg::MidiInputData, 0x1230u, 0x00643C90 );  // note on, note 60, velocity 100
        send( msg::MidiInputData, 0x1230u, 0x00003C80 );  // note off
        send( msg::MidiInputData, 0x1230u, 0x004007B3 );  // control change 7 = 64 on channel 4
        send( msg::MidiInputData, 0x1230u, 0x004000E0 );  // pitch bend: not queued
        // Data for a handle no input owns is ignored, so the same note-on sent here queues
        // nothing.
        send( msg::MidiInputData, 0x9999u, 0x00643C90 );  // another handle: not ours
        // The close message queues the disconnect event, but the device handle is closed only when
        // the system is destroyed, as checked below.
        send( msg::MidiInputClose, 0x1230u );
        const std::vector< InputEvent > events = drain();
        EXPECT_EQ( ( std::vector< uint32_t >{ InputEventType_ControllerConnected, InputEventType_MidiNoteDown,
                                              InputEventType_MidiNoteUp, InputEventType_MidiController,
                                              InputEventType_ControllerDisconnected } ),
                   typesOf( events ) );
        EXPECT_EQ( uint32_t( InputDeviceType_Midi ), events[ 0 ].payload.device.deviceType );
        EXPECT_EQ( 60u, events[ 1 ].payload.midi.first );
        EXPECT_EQ( 100u, events[ 1 ].payload.midi.second );
        EXPECT_EQ( 7u, events[ 3 ].payload.midi.first );
        EXPECT_EQ( 64u, events[ 3 ].payload.midi.second );

        destroy();
        // Destroying the system closes every input that was opened, and only those.
        EXPECT_EQ( ( std::vector< uintptr_t >{ 0x1230u } ), fake.closed );
    }

    TEST_F( InputWindowSystemCalls, MidiOpenAndStartFailuresAreTracedAndLeaveTheInputAbsent )
    {
        destroy();
        fake.closed.clear();
        // 4 is an open error other than "bad device id", so unlike the default case it is traced.
        fake.openResults[ 1 ] = 4u;
        fake.startResult = 11u;
        create( 64u, s_window );
        EXPECT_TRUE( traces.contains( TraceLevel_Error, "Could not open midi device 1 (Err:4)\n" ) );
        EXPECT_TRUE( traces.contains( TraceLevel_Error, "Could not start midi device 0 (Err:11)\n" ) );
        // Input 0 opened but failed to start, so it is closed again at once and left absent.
        EXPECT_EQ( ( std::vector< uintptr_t >{ 0x1230u } ), fake.closed );
        EXPECT_EQ( -1, pState->midiInputs[ 0 ].deviceId );
        EXPECT_EQ( -1, pState->midiInputs[ 1 ].deviceId );
    }

    TEST_F( InputWindowSystemCalls, ThreeDroppedFilesMakeOneEventWhoseStreamReadsThreeLines )
    {
        fake.files = { "C:\\games\\one.txt", "two", "d:\\three" };
        // wParam carries the drop handle, which is later passed back to the finish call.
        send( msg::DropFiles, 0x77u );
        std::vector< InputEvent > events = drain();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( InputEventType_DropFiles, events[ 0 ].type );
        // A drop belongs to no input device, so its device id is -1.
        EXPECT_EQ( -1, events[ 0 ].device );
        EXPECT_EQ( 40.0f, events[ 0 ].payload.dropFiles.x );
        EXPECT_EQ( 50.0f, events[ 0 ].payload.dropFiles.y );
        InputDropFileReadStream* pStream = events[ 0 ].payload.dropFiles.pStream;
        ASSERT_NE( nullptr, pStream );
        EXPECT_STREQ( "DropFilesStream", pStream->pName );
        // The stream yields each name on its own line, with backslashes turned into forward
        // slashes.
        EXPECT_EQ( "C:/games/one.txt\ntwo\nd:/three\n", readAll( pStream ) );
        EXPECT_EQ( ErrorId_EofReached, pStream->error );
        EXPECT_STREQ( "eof reached", getErrorText( pStream->error ) );
        // The drop stays open while its event is alive; releasing the event data ends the drop and
        // frees the stream.
        EXPECT_TRUE( fake.finished.empty() );
        input::releaseInputEventData( pSystem, events[ 0 ] );
        EXPECT_EQ( ( std::vector< uintptr_t >{ 0x77u } ), fake.finished );
        // After the release no allocation from the event data heap may remain live.
        EXPECT_EQ( 0u, pSystem->eventDataHeap.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );

        // A name that cannot be read ends the stream with a read error.
        fake.failingFile = 1u;
        send( msg::DropFiles, 0x78u );
        events = drain();
        ASSERT_EQ( 1u, events.size() );
        // Reading stops at the unreadable second name, so only the first line arrives and the
        // error is a read error rather than end of file.
        EXPECT_EQ( "C:/games/one.txt\n", readAll( events[ 0 ].payload.dropFiles.pStream ) );
        EXPECT_STREQ( "read error", getErrorText( events[ 0 ].payload.dropFiles.pStream->error ) );
        input::releaseInputEventData( pSystem, events[ 0 ] );

        // A drop outside the client area ends at once.
        fake.dropInside = false;
        send( msg::DropFiles, 0x79u );
        EXPECT_TRUE( drain().empty() );
        // The drop outside the client area is finished without queuing an event, so all three
        // handles were ended in order.
        EXPECT_EQ( ( std::vector< uintptr_t >{ 0x77u, 0x78u, 0x79u } ), fake.finished );
    }

    TEST_F( InputWindowSystemCalls, ADropThatCannotBeQueuedIsEndedAndFreed )
    {
        // Recreated with 1 so that a single pushed key event leaves no room for the drop.
        create( 1u, s_window );
        fake.files = { "a" };
        EXPECT_TRUE( input::pushKeyEvent( pSystem, pState->keyboardId, 'x' ) );  // the queue is now full
        send( msg::DropFiles, 0x80u );
        // The drop that could not be queued is still finished, and its stream is freed at once.
        EXPECT_EQ( ( std::vector< uintptr_t >{ 0x80u } ), fake.finished );
        EXPECT_EQ( 0u, pSystem->eventDataHeap.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );
    }

    TEST_F( InputWindowSystemCalls, CursorVisibilityFollowsTheDisplayCount )
    {
        EXPECT_TRUE( input::isCursorVisible( pState ) );
        input::setCursorVisible( pState, true );
        // Showing an already visible cursor makes no call to the window system.
        EXPECT_EQ( 0u, fake.showCalls );
        fake.displayCount = 2;  // shown twice over by someone else
        // Hiding calls the show function until the count drops below zero: from 2 that takes three
        // calls and ends at -1.
        input::setCursorVisible( pState, false );
        EXPECT_EQ( -1, fake.displayCount );
        EXPECT_FALSE( input::isCursorVisible( pState ) );
        // Deactivation shows a hidden cursor, activation hides it again.
        send( msg::Activate, msg::ActivateInactive );
        EXPECT_EQ( 0, fake.displayCount );
        send( msg::Activate, 1u );
        EXPECT_EQ( -1, fake.displayCount );

        input::setRelativeMouseMode( pState, false );
        // Relative mouse mode hides the cursor while on and shows it again when turned off.
        EXPECT_TRUE( input::isCursorVisible( pState ) );
        input::setRelativeMouseMode( pState, true );
        EXPECT_FALSE( input::isCursorVisible( pState ) );
        // Relative moves are measured from the client centre, and the centre becomes the last position.
        send( msg::MouseMove, 0u, makePosition( 12, -4 ) );
        const InputEvent move = drain().back();
        EXPECT_EQ( 12.0f, move.payload.mouseMove.x );
        EXPECT_EQ( -4.0f, move.payload.mouseMove.y );
        EXPECT_EQ( 0, input::findWindowEntry( s_window )->lastMouseX );

        input::setCursorClipped( pState, true );
        input::setCursorClipped( pState, false );
        // Unclipping is traced with a null rectangle.
        EXPECT_TRUE( traces.contains( TraceLevel_Verbose, "ClipCursor( NULL )\n" ) );
        input::setMousePosition( pState, Vector2{ 3.0f, 4.0f } );
        // Setting the mouse position changes what getMousePosition reports.
        EXPECT_EQ( 4.0f, input::getMousePosition( pSystem ).y );
    }

    TEST_F( InputWindowBackEnd, SizeRestoresTheClientViewportUnlessACustomOneIsSet )
    {
        input::setViewport( pState, 5, 6, 7, 8 );
        // A size message keeps a viewport set by the caller instead of resetting it to the client
        // area.
        send( msg::Size );
        EXPECT_EQ( 5, pState->viewportX );
        input::clearViewport( pState );
        send( msg::Size );
        EXPECT_EQ( 0, pState->viewportX );
        // Once cleared, the viewport follows the client area on the next size message; with no
        // window system that area is all zero.
        EXPECT_EQ( 0, pState->viewportWidth );  // no window system, no client area
    }

    TEST( InputPadEmulation, KeyMessagesSetAndClearPadBits )
    {
        uint16_t mask = 0u;
        // A null table with count 0 uses the default key table, in which 'A' gives bit 0x01 and
        // ArrowUp gives bit 0x40. A system key-down counts the same as a key-down.
        input::updatePadMaskFromKeyMessage( &mask, nullptr, 0u, msg::KeyDown, 'A', 0u );
        input::updatePadMaskFromKeyMessage( &mask, nullptr, 0u, msg::SysKeyDown, msg::KeyArrowUp, 0u );
        EXPECT_EQ( 0x41u, mask );
        input::updatePadMaskFromKeyMessage( &mask, nullptr, 0u, msg::KeyUp, 'A', 0u );
        EXPECT_EQ( 0x40u, mask );
        // A repeated key-down does not press again after the key went up elsewhere.
        input::setPadMaskBits( &mask, 0x40u, false );
        // A key-down with the repeat flag is only auto-repeat, so it does not set the bit again.
        input::updatePadMaskFromKeyMessage( &mask, nullptr, 0u, msg::KeyDown, msg::KeyArrowUp, msg::KeyRepeatFlag );
        EXPECT_EQ( 0u, mask );
        const input::PadKeyBit table[] = { { 'Q', 0x1000u }, { 'Q', 0x2000u } };
        // Every table row that matches the key sets its bit, so the two rows for 'Q' set 0x1000 |
        // 0x2000. 'A' is not in this table and changes nothing.
        input::updatePadMaskFromKeyMessage( &mask, table, 2u, msg::KeyDown, 'Q', 0u );
        input::updatePadMaskFromKeyMessage( &mask, table, 2u, msg::KeyDown, 'A', 0u );
        EXPECT_EQ( 0x3000u, mask );
        // Losing focus clears the whole mask, whatever table is given.
        input::updatePadMaskFromKeyMessage( &mask, table, 2u, msg::KillFocus, 0u, 0u );
        EXPECT_EQ( 0u, mask );
        EXPECT_EQ( 0x800u, input::DefaultPadKeyTable[ 11 ].bit );
    }

    TEST( InputLibraries, TheFirstLibraryThatLoadsIsUsedOnlyWithEveryFunction )
    {
        // The first name cannot load, so the loader must go on to the second.
        const char* const names[] = { "libquor-no-such-library.so.9", "libm.so.6" };
        const char* const symbols[] = { "cos", "sin" };
        void* pFunctions[ 2 ] = {};
        InputLibrary library = {};
        // Success needs one library that loads and resolves every symbol, filling pFunctions in
        // symbol order.
        ASSERT_TRUE( input::loadInputLibrary( &library, names, 2u, symbols, pFunctions, 2u ) );
        EXPECT_NE( nullptr, library.pHandle );
        EXPECT_NE( nullptr, pFunctions[ 0 ] );
        EXPECT_NE( nullptr, pFunctions[ 1 ] );
        input::unloadInputLibrary( &library );
        EXPECT_EQ( nullptr, library.pHandle );

        const char* const incomplete[] = { "cos", "quor_no_such_function" };
        // When a symbol is missing, the library is unloaded and every function pointer is set back
        // to null, including the one for cos that did resolve.
        EXPECT_FALSE( input::loadInputLibrary( &library, names, 2u, incomplete, pFunctions, 2u ) );
        EXPECT_EQ( nullptr, library.pHandle );
        EXPECT_EQ( nullptr, pFunctions[ 0 ] );
        // With a count of 1 only the missing library is tried, so loading fails and no handle is
        // kept.
        EXPECT_FALSE( input::loadInputLibrary( &library, names, 1u, symbols, pFunctions, 2u ) );
        EXPECT_EQ( nullptr, library.pHandle );
    }
}
