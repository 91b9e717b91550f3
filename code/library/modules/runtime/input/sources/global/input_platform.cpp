/*
 * Turns window messages and raw packets into input-system events for a build with no native window
 * system. Messages enter through inputWindowProc, which finds the window's entry in the shared
 * s_windowEntries array, handles resize, activation and device change itself, passes the message
 * to handleWindowMessage, then updates the entry's focus and capture counters. Every outside call
 * (MIDI, drag and drop, cursor display) goes through s_functions, a table of default functions
 * that do nothing, which setInputPlatformFunctions can override slot by slot.
 * createInputPlatformState must run before messages arrive, since it creates the devices and
 * claims the window slot; destroyInputPlatformState releases both. Keyboard translation uses two
 * compile-time tables built from scan code set 1.
 */
#include "input/sources/global/input_platform.h"

#include "input/sources/global/input_controllers.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <array>
#include <cstring>

namespace quor
{
    namespace input
    {
        // Scale factors for the multi-axis mouse vectors in handleMouse3DReport; at 1.0 a raw
        // translation of 512 or a raw rotation of 2048 comes out as 1.0.
        float Mouse3DTranslationFactor = 1.0f;
        float Mouse3DRotationFactor = 1.0f;

        // Default rows for updatePadMask when the caller passes no table: each key sets one of
        // twelve distinct bits 0x1..0x800, so a 16-bit mask holds them all; letters are given as
        // uppercase characters, which is how letter virtual keys are numbered here.
        const PadKeyBit DefaultPadKeyTable[ 12 ] = {
            { 'A', 0x1u },
            { 'B', 0x2u },
            { inputmessage::KeySpace, 0x4u },
            { inputmessage::KeyReturn, 0x8u },
            { inputmessage::KeyArrowRight, 0x10u },
            { inputmessage::KeyArrowLeft, 0x20u },
            { inputmessage::KeyArrowUp, 0x40u },
            { inputmessage::KeyArrowDown, 0x80u },
            { 'R', 0x100u },
            { 'L', 0x200u },
            { 'X', 0x400u },
            { 'Y', 0x800u },
        };
    }

    namespace
    {
        using namespace inputmessage;

        // Keyboard scan code set 1 (the low seven bits) to keyboard buttons; 0 is no button.
        constexpr std::array< VxButtonId, 128 > makeScanCodeTable()
        {
            // Zero-initialised, so any code not assigned below stays 0, which is
            // InputButton_Unknown.
            std::array< VxButtonId, 128 > table = {};
            table[ 0x01 ] = InputButton_Keyboard_Escape;
            // Scan codes 0x02..0x0A are the keys 1..9; for example digit 3 goes to slot 0x04 as
            // Keyboard_0 + 3, which relies on the digit ids being consecutive.
            for( uint32_t digit = 1u; digit <= 9u; ++digit )
            {
                table[ 0x01 + digit ] = InputButton_Keyboard_0 + digit;
            }
            // The 0 key comes after 9 on the row, so it is set on its own at 0x0B.
            table[ 0x0B ] = InputButton_Keyboard_0;
            table[ 0x0C ] = InputButton_Keyboard_Minus_Underscore;
            table[ 0x0D ] = InputButton_Keyboard_EqualSign_Plus;
            table[ 0x0E ] = InputButton_Keyboard_Backspace;
            table[ 0x0F ] = InputButton_Keyboard_Tab;
            // Letters are placed by their row order on a plain layout; for example index 1, 'W',
            // writes slot 0x11 with Keyboard_A + 22.
            const char* pTopRow = "QWERTYUIOP";
            for( uint32_t index = 0u; index < 10u; ++index )
            {
                table[ 0x10 + index ] = InputButton_Keyboard_A + VxButtonId( pTopRow[ index ] - 'A' );
            }
            table[ 0x1A ] = InputButton_Keyboard_OpenBrackets_OpenBraces;
            table[ 0x1B ] = InputButton_Keyboard_CloseBrackets_CloseBraces;
            table[ 0x1C ] = InputButton_Keyboard_Return;
            table[ 0x1D ] = InputButton_Keyboard_LeftCtrl;
            // The home row starts at 0x1E with 'A', which the static_assert on the reverse table
            // checks.
            const char* pHomeRow = "ASDFGHJKL";
            for( uint32_t index = 0u; index < 9u; ++index )
            {
                table[ 0x1E + index ] = InputButton_Keyboard_A + VxButtonId( pHomeRow[ index ] - 'A' );
            }
            table[ 0x27 ] = InputButton_Keyboard_Semicolon_Colon;
            table[ 0x28 ] = InputButton_Keyboard_SingleQuote_DoubleQuotes;
            table[ 0x29 ] = InputButton_Keyboard_Backtick_Tilde;
            table[ 0x2A ] = InputButton_Keyboard_LeftShift;
            table[ 0x2B ] = InputButton_Keyboard_Backslash_Pipe;
            // The bottom row starts at 0x2C with 'Z'.
            const char* pBottomRow = "ZXCVBNM";
            for( uint32_t index = 0u; index < 7u; ++index )
            {
                table[ 0x2C + index ] = InputButton_Keyboard_A + VxButtonId( pBottomRow[ index ] - 'A' );
            }
            table[ 0x33 ] = InputButton_Keyboard_Comma_OpenAngleBracket;
            table[ 0x34 ] = InputButton_Keyboard_Period_CloseAngleBracket;
            table[ 0x35 ] = InputButton_Keyboard_Slash_QuestionMark;
            table[ 0x36 ] = InputButton_Keyboard_RightShift;
            table[ 0x37 ] = InputButton_Keyboard_Multiply;
            table[ 0x38 ] = InputButton_Keyboard_LeftAlt;
            table[ 0x39 ] = InputButton_Keyboard_Space;
            table[ 0x3A ] = InputButton_Keyboard_CapsLock;
            // F1..F10 are consecutive at 0x3B..0x44; F11 and F12 sit apart at 0x57 and 0x58.
            for( uint32_t index = 0u; index < 10u; ++index )
            {
                table[ 0x3B + index ] = InputButton_Keyboard_F1 + index;
            }
            table[ 0x45 ] = InputButton_Keyboard_NumLock;
            table[ 0x46 ] = InputButton_Keyboard_ScrollLock;
            // Scan code set 1 shares these codes between the number block and the navigation keys; the navigation
            // meaning is the one kept (the number block arrives by its virtual keys).
            table[ 0x47 ] = InputButton_Keyboard_Home;
            table[ 0x48 ] = InputButton_Keyboard_ArrowUp;
            table[ 0x49 ] = InputButton_Keyboard_PageUp;
            table[ 0x4A ] = InputButton_Keyboard_NumpadMinus;
            table[ 0x4B ] = InputButton_Keyboard_ArrowLeft;
            table[ 0x4C ] = InputButton_Keyboard_Center;
            table[ 0x4D ] = InputButton_Keyboard_ArrowRight;
            table[ 0x4E ] = InputButton_Keyboard_NumpadPlus;
            table[ 0x4F ] = InputButton_Keyboard_End;
            table[ 0x50 ] = InputButton_Keyboard_ArrowDown;
            table[ 0x51 ] = InputButton_Keyboard_PageDown;
            table[ 0x52 ] = InputButton_Keyboard_Insert;
            table[ 0x53 ] = InputButton_Keyboard_Delete;
            table[ 0x57 ] = InputButton_Keyboard_F11;
            table[ 0x58 ] = InputButton_Keyboard_F12;
            table[ 0x5B ] = InputButton_Keyboard_LeftWindows;
            table[ 0x5C ] = InputButton_Keyboard_RightWindows;
            table[ 0x5D ] = InputButton_Keyboard_MenuWindows;
            table[ 0x5E ] = InputButton_Keyboard_Power;
            table[ 0x5F ] = InputButton_Keyboard_Sleep;
            return table;
        }
        // Built at compile time; every reader masks the index with 0x7F, so any index stays inside
        // the 128 slots.
        constexpr std::array< VxButtonId, 128 > s_scanCodeTable = makeScanCodeTable();

        constexpr uint32_t KeyboardButtonFirst = InputButton_Keyboard_NumLock;
        // Keyboard_DefinitionEnd 201 minus Keyboard_NumLock 57 gives 144 slots, one per keyboard
        // button.
        constexpr uint32_t KeyboardButtonCount = InputButton_Keyboard_DefinitionEnd - KeyboardButtonFirst;
        // 128 is outside the 0..127 range of the table, so it can mark a button that has no scan
        // code.
        constexpr uint8_t NoScanCode = 128u;
        // The reverse table, keyboard button to scan code; made with the forward one, so it needs no platform state.
        constexpr std::array< uint8_t, KeyboardButtonCount > makeButtonScanCodes()
        {
            // Every slot is set to NoScanCode first, so buttons that the forward table never
            // reaches read as having no code.
            std::array< uint8_t, KeyboardButtonCount > table = {};
            for( uint8_t& entry : table )
            {
                entry = NoScanCode;
            }
            // Walks the forward table in code order; ids outside the keyboard block, including
            // Unknown in unset slots, fail the range test and are skipped.
            for( uint32_t scanCode = 0u; scanCode < s_scanCodeTable.size(); ++scanCode )
            {
                const VxButtonId button = s_scanCodeTable[ scanCode ];
                if( button >= KeyboardButtonFirst && button < KeyboardButtonFirst + KeyboardButtonCount )
                {
                    table[ button - KeyboardButtonFirst ] = uint8_t( scanCode );
                }
            }
            return table;
        }
        constexpr std::array< uint8_t, KeyboardButtonCount > s_buttonScanCodes = makeButtonScanCodes();
        // Checks the round trip on one key: Keyboard_A came from slot 0x1E of the home row.
        static_assert( s_buttonScanCodes[ InputButton_Keyboard_A - KeyboardButtonFirst ] == 0x1Eu );

        // The virtual keys of scan codes that this back end knows without a keyboard layout (a plain layout).
        struct VirtualKeyScanCode
        {
            uint16_t virtualKey;
            uint8_t scanCode;
        };
        // Searched linearly in both directions by the two helpers below, and the first matching
        // row wins, so for scan code 0x45, listed for both KeyNumLock and KeyPause,
        // getVirtualKeyOfScanCode returns KeyNumLock.
        constexpr VirtualKeyScanCode s_virtualKeyScanCodes[] = {
            { KeyEscape, 0x01 }, { '1', 0x02 }, { '2', 0x03 }, { '3', 0x04 }, { '4', 0x05 }, { '5', 0x06 },
            { '6', 0x07 }, { '7', 0x08 }, { '8', 0x09 }, { '9', 0x0A }, { '0', 0x0B }, { KeyBackspace, 0x0E },
            { KeyTab, 0x0F }, { 'Q', 0x10 }, { 'W', 0x11 }, { 'E', 0x12 }, { 'R', 0x13 }, { 'T', 0x14 },
            { 'Y', 0x15 }, { 'U', 0x16 }, { 'I', 0x17 }, { 'O', 0x18 }, { 'P', 0x19 }, { KeyReturn, 0x1C },
            { KeyControl, 0x1D }, { 'A', 0x1E }, { 'S', 0x1F }, { 'D', 0x20 }, { 'F', 0x21 }, { 'G', 0x22 },
            { 'H', 0x23 }, { 'J', 0x24 }, { 'K', 0x25 }, { 'L', 0x26 }, { KeyLeftShift, 0x2A }, { 'Z', 0x2C },
            { 'X', 0x2D }, { 'C', 0x2E }, { 'V', 0x2F }, { 'B', 0x30 }, { 'N', 0x31 }, { 'M', 0x32 },
            { KeyRightShift, 0x36 }, { KeyMenu, 0x38 }, { KeySpace, 0x39 }, { KeyNumLock, 0x45 }, { KeyPause, 0x45 },
        };

        // Returns 0 for a virtual key that has no row.
        uint8_t getScanCodeOfVirtualKey( uint16_t virtualKey )
        {
            for( const VirtualKeyScanCode& entry : s_virtualKeyScanCodes )
            {
                if( entry.virtualKey == virtualKey )
                {
                    return entry.scanCode;
                }
            }
            return 0u;
        }

        // Returns 0 when no row has the code; getButtonCharacter treats 0 as no key.
        uint16_t getVirtualKeyOfScanCode( uint8_t scanCode )
        {
            for( const VirtualKeyScanCode& entry : s_virtualKeyScanCodes )
            {
                if( entry.scanCode == scanCode )
                {
                    return entry.virtualKey;
                }
            }
            return 0u;
        }

        // Letter and digit virtual keys equal their uppercase ASCII characters and are returned
        // unchanged, for example 'Q' gives 0x51; the few control keys listed map to their control
        // characters, and all others give 0, which getButtonCharacter treats as no character.
        uint32_t getCharacterOfVirtualKey( uint16_t virtualKey )
        {
            if( ( virtualKey >= 'A' && virtualKey <= 'Z' ) || ( virtualKey >= '0' && virtualKey <= '9' ) )
            {
                return virtualKey;
            }
            switch( virtualKey )
            {
            case KeySpace: return ' ';
            case KeyReturn: return '\r';
            case KeyTab: return '\t';
            case KeyBackspace: return '\b';
            case KeyEscape: return 0x1Bu;
            default: return 0u;
            }
        }

        // Defaults of the window system's calls: nothing there, nothing traced.
        bool noMidiCapabilities( uint32_t /*index*/, InputMidiCapabilities* /*pCapabilities*/ ) { return false; }
        // Reporting BadDeviceId makes openMidiInput return quietly, without tracing an error.
        uint32_t noMidiOpen( uint32_t /*index*/, InputWindowHandle /*window*/, uintptr_t* /*pHandle*/ )
        {
            return InputMidiResult_BadDeviceId;
        }
        uint32_t noMidiStart( uintptr_t /*handle*/ ) { return InputMidiResult_BadDeviceId; }
        void noMidiClose( uintptr_t /*handle*/ ) {}
        // Returning false makes handleDropFiles finish the drop at once, without allocating a
        // stream.
        bool noDropPoint( uintptr_t /*drop*/, int32_t* /*pX*/, int32_t* /*pY*/ ) { return false; }
        // Returns 0 both as the file count and as a name length, so with these defaults a drop
        // stream would hold no files.
        uint32_t noDropFile( uintptr_t /*drop*/, uint32_t /*index*/, char* /*pBuffer*/, uint32_t /*capacity*/ )
        {
            return 0u;
        }
        void noDropFinish( uintptr_t /*drop*/ ) {}
        // Counter for the default showCursor: starting from 0, each show adds 1, each hide
        // subtracts 1, and the new count is returned, which is what setCursorShown loops on.
        int32_t s_cursorDisplayCount = 0;
        int32_t countCursor( bool show )
        {
            s_cursorDisplayCount += show ? 1 : -1;
            return s_cursorDisplayCount;
        }

        // Aggregate initialisation, so the slot order must match the field order of
        // InputPlatformFunctions.
        constexpr InputPlatformFunctions s_defaultFunctions = {
            &noMidiCapabilities, &noMidiOpen, &noMidiStart, &noMidiClose, &noDropPoint, &noDropFile, &noDropFinish,
            &countCursor };
        // The live table read by every outside call in this file; setInputPlatformFunctions resets
        // it to the defaults before applying overrides.
        InputPlatformFunctions s_functions = s_defaultFunctions;

        // Shared by every platform state; static storage starts every slot with a null window,
        // which marks it free, and findWindowEntry scans all InputWindowEntryCount slots.
        InputWindowEntry s_windowEntries[ InputWindowEntryCount ];


        // Stops at the first failure: no capabilities or BadDeviceId end quietly, other open
        // errors are traced, and a start failure closes the handle again before tracing. Only when
        // every step succeeds is the slot filled, so a failed index keeps the deviceId of -1 set
        // in createInputPlatformState, which findMidiInput and the destroy loop test.
        void openMidiInput( InputPlatformState* pState, uint32_t index )
        {
            // midiInputs is indexed directly by the device index; the callers pass 0 and 1.
            InputMidiInput& input = pState->midiInputs[ index ];
            InputMidiCapabilities capabilities = {};
            if( !s_functions.getMidiCapabilities( index, &capabilities ) )
            {
                return;
            }
            uintptr_t handle = 0u;
            const uint32_t opened = s_functions.openMidiInput( index, pState->window, &handle );
            if( opened == InputMidiResult_BadDeviceId )
            {
                return;
            }
            if( opened != InputMidiResult_Ok )
            {
                traceError( "Could not open midi device %d (Err:%d)\n", int32_t( index ), int32_t( opened ) );
                return;
            }
            const uint32_t started = s_functions.startMidiInput( handle );
            if( started != InputMidiResult_Ok )
            {
                s_functions.closeMidiInput( handle );
                traceError( "Could not start midi device %d (Err:%d)\n", int32_t( index ), int32_t( started ) );
                return;
            }
            // Forces a terminator into the last byte, so a product name that fills the buffer is
            // still read as a string by createInputDevice.
            capabilities.productName[ sizeof( capabilities.productName ) - 1u ] = '\0';
            input.deviceIndex = index;
            input.handle = handle;
            input.deviceId = input::createInputDevice( pState->pSystem, InputDeviceType_Midi, capabilities.productName );
        }

        // Only slots with a device are compared, so an unused slot's handle cannot match.
        InputMidiInput* findMidiInput( InputPlatformState* pState, uintptr_t handle )
        {
            for( InputMidiInput& input : pState->midiInputs )
            {
                if( input.deviceId != -1 && input.handle == handle )
                {
                    return &input;
                }
            }
            return nullptr;
        }

        // Calls showCursor until its returned count has the wanted sign: zero or more when
        // showing, negative when hiding; for example hiding from a count of 2 takes three calls
        // (1, 0, -1). The loop gives up after 64 calls even if the sign is never reached.
        void setCursorShown( bool show )
        {
            // The display count is the window system's; a few rounds reach any sign it can hold.
            for( uint32_t round = 0u; round < 64u; ++round )
            {
                const int32_t count = s_functions.showCursor( show );
                if( show ? count >= 0 : count < 0 )
                {
                    return;
                }
            }
        }

        void handleMouseMove( InputPlatformState* pState, InputWindowEntry* pEntry, intptr_t lParam )
        {
            // lParam packs x in the low 16 bits and y in the next 16, each signed; a low word of
            // 0xFFFE gives x = -2, so positions left of or above the window stay negative.
            const int32_t x = int16_t( uint16_t( uintptr_t( lParam ) & 0xFFFFu ) );
            const int32_t y = int16_t( uint16_t( ( uintptr_t( lParam ) >> 16u ) & 0xFFFFu ) );
            // Repeated positions are dropped, which also swallows the message that re-centring
            // produces.
            if( pEntry->lastMouseX == x && pEntry->lastMouseY == y )
            {
                return;
            }
            pEntry->lastMouseX = x;
            pEntry->lastMouseY = y;
            // In relative mode every focused window of this state reports its offset from the
            // client centre rather than an absolute position; getWindowClientSize reports 0 x 0
            // here, so the centre is (0, 0) and the offset equals the raw position.
            if( pState->relativeMouseMode != 0u )
            {
                for( InputWindowEntry& entry : s_windowEntries )
                {
                    if( entry.pPlatformState != pState || entry.focused == 0u )
                    {
                        continue;
                    }
                    int32_t width = 0;
                    int32_t height = 0;
                    input::getWindowClientSize( entry.window, &width, &height );
                    const Vector2 position = { float( x - width / 2 ), float( y - height / 2 ) };
                    // The cursor goes back to the centre; the move that this causes must not count.
                    entry.lastMouseX = width / 2;
                    entry.lastMouseY = height / 2;
                    input::pushMouseMoveEvent( pState->pSystem, pState->mouseId, position );
                }
                return;
            }
            // Absolute mode: the position is taken relative to the viewport origin, shifted by
            // mouseOffset and then scaled; for example x 300, viewportX 100, offset 0 and scale
            // 0.5 give 100.
            const Vector2 position = {
                ( float( x - pState->viewportX ) - pState->mouseOffset.x ) * pState->mouseScale.x,
                ( float( y - pState->viewportY ) - pState->mouseOffset.y ) * pState->mouseScale.y };
            input::pushMouseMoveEvent( pState->pSystem, pState->mouseId, position );
        }

        // Refill callback of the drop stream: each call yields one dropped file name, with
        // backslashes turned into slashes and a newline appended, as the stream's next window. The
        // window starts where the previous one ended (windowOffset + size), so offsets stay
        // continuous across files. After the last file it sets EofReached, and a zero length from
        // queryDropFile sets ReadError.
        uint64_t refillDropFileStream( ReadStream* pStream )
        {
            InputDropFileReadStream* pSelf = static_cast< InputDropFileReadStream* >( pStream );
            const uint64_t nextOffset = pSelf->windowOffset + pSelf->size;
            if( pSelf->nextFile >= pSelf->fileCount )
            {
                pSelf->setError( ErrorId_EofReached );
                return 0u;
            }
            constexpr uint32_t NameCapacity = 261u;  // 260 characters and the terminator
            const uint32_t length = s_functions.queryDropFile( pSelf->drop, pSelf->nextFile, pSelf->line, NameCapacity );
            if( length == 0u )
            {
                pSelf->setError( ErrorId_ReadError );
                return 0u;
            }
            // Clamps the name to 260 characters so that it and the trailing newline fit in
            // NameCapacity; a reported length of 300 keeps 260 characters and yields a 261-byte
            // window.
            const uint32_t used = length < NameCapacity - 1u ? length : NameCapacity - 1u;
            // A temporary terminator bounds replaceCharacter to the name; the newline then
            // overwrites it, so the window holds no terminator.
            pSelf->line[ used ] = '\0';
            replaceCharacter( pSelf->line, '\\', '/' );
            pSelf->line[ used ] = '\n';
            pSelf->nextFile += 1u;
            pSelf->showWindow( ReadWindow{ pSelf->line, used + 1u, nextOffset } );
            return used + 1u;
        }

        // Every failure path calls finishDrop. On success the drop stays open inside the stream
        // that the pushed event carries, until releaseDropFileStream finishes it and frees the
        // stream.
        void handleDropFiles( InputPlatformState* pState, uintptr_t drop )
        {
            int32_t x = 0;
            int32_t y = 0;
            if( !s_functions.queryDropPoint( drop, &x, &y ) )
            {
                s_functions.finishDrop( drop );
                return;
            }
            MemoryAllocator* pHeap = input::getInputEventDataAllocator( pState->pSystem );
            InputDropFileReadStream* pStream =
                pHeap != nullptr ? newObject< InputDropFileReadStream >( pHeap, QUOR_NEW_NAME( InputDropFileReadStream ) )
                                 : nullptr;
            if( pStream == nullptr )
            {
                s_functions.finishDrop( drop );
                return;
            }
            pStream->drop = drop;
            // The result of this call, made with index 0xFFFFFFFF and no buffer, is stored as the
            // number of files.
            pStream->fileCount = s_functions.queryDropFile( drop, 0xFFFFFFFFu, nullptr, 0u );
            pStream->nextFile = 0u;
            // The stream opens on an empty window, so the first read calls refillDropFileStream
            // for file 0.
            pStream->line[ 0 ] = '\0';
            pStream->open( ReadWindow{ pStream->line, 0u, 0u }, &refillDropFileStream, nullptr, "DropFilesStream" );
            input::pushDropFilesEvent( pState->pSystem, pStream, Vector2{ float( x ), float( y ) } );
        }

        // The high word of wParam selects the extra button: 1 is Button4 and 2 is Button5; any
        // other value is traced and returned as Unknown, which handleWindowMessage then drops.
        VxButtonId getExtraButton( uintptr_t wParam, bool down )
        {
            const uint32_t code = uint32_t( ( wParam >> 16u ) & 0xFFFFu );
            if( code == 1u )
            {
                return InputButton_Mouse_Button4;
            }
            if( code == 2u )
            {
                return InputButton_Mouse_Button5;
            }
            if( down )
            {
                traceError( "[input] Unknown button code 0x%04x for WM_XBUTTONDOWN.\n", code );
            }
            else
            {
                traceError( "[input] Unknown button code 0x%04x for WM_XBUTTONUP.\n", code );
            }
            return InputButton_Unknown;
        }

        // Runs after the message has been handled (see inputWindowProc), so a button-down event is
        // pushed before captureCount rises. Each down raises the count and each up lowers it,
        // never below zero; left down, right down, left up leaves 1.
        void updateFocusAndCapture( InputWindowEntry* pEntry, uint32_t message )
        {
            switch( message )
            {
            case SetFocus:
                pEntry->focused = 1u;
                break;
            case KillFocus:
                pEntry->focused = 0u;
                // The capture goes with the focus (the window system has no capture here to release).
                pEntry->captureCount = 0u;
                break;
            case LeftButtonDown:
            case RightButtonDown:
            case MiddleButtonDown:
                pEntry->captureCount += 1u;
                break;
            case LeftButtonUp:
            case RightButtonUp:
            case MiddleButtonUp:
                if( pEntry->captureCount != 0u )
                {
                    pEntry->captureCount -= 1u;
                }
                break;
            default:
                break;
            }
        }
    }

    // Resets to the defaults before copying, so overrides from an earlier call do not survive and
    // a null table restores every default; null slots in the given table keep their default.
    void setInputPlatformFunctions( const InputPlatformFunctions* pFunctions )
    {
        s_functions = s_defaultFunctions;
        if( pFunctions == nullptr )
        {
            return;
        }
        // clang-format off
        if( pFunctions->getMidiCapabilities != nullptr ) { s_functions.getMidiCapabilities = pFunctions->getMidiCapabilities; }
        if( pFunctions->openMidiInput != nullptr ) { s_functions.openMidiInput = pFunctions->openMidiInput; }
        if( pFunctions->startMidiInput != nullptr ) { s_functions.startMidiInput = pFunctions->startMidiInput; }
        if( pFunctions->closeMidiInput != nullptr ) { s_functions.closeMidiInput = pFunctions->closeMidiInput; }
        if( pFunctions->queryDropPoint != nullptr ) { s_functions.queryDropPoint = pFunctions->queryDropPoint; }
        if( pFunctions->queryDropFile != nullptr ) { s_functions.queryDropFile = pFunctions->queryDropFile; }
        if( pFunctions->finishDrop != nullptr ) { s_functions.finishDrop = pFunctions->finishDrop; }
        if( pFunctions->showCursor != nullptr ) { s_functions.showCursor = pFunctions->showCursor; }
        // clang-format on
    }

    namespace input
    {
        // Allocates a zeroed state, so every field not set below starts at 0. It then creates the
        // mouse, keyboard and touch devices, claims a window slot, opens MIDI inputs 0 and 1,
        // connects the three core devices and sets up controllers. Returns null only when the
        // allocation fails.
        InputPlatformState* createInputPlatformState( MemoryAllocator* pAllocator, InputSystem* pSystem,
                                                      const InputSystemCreationParameters& parameters )
        {
            InputPlatformState* pState = static_cast< InputPlatformState* >(
                pAllocator->allocate( sizeof( InputPlatformState ), alignof( InputPlatformState ), AllocationFlag_Zero,
                                      QUOR_NEW_NAME( InputPlatformState ) ) );
            if( pState == nullptr )
            {
                return nullptr;
            }
            pState->pAllocator = pAllocator;
            pState->pSystem = pSystem;
            pState->window = parameters.pWindow;
            // -1 means no device, the value destroyInputPlatformState tests; with zeroed memory, 0
            // would otherwise look like a real id.
            pState->mouse3DId = -1;
            for( InputMidiInput& input : pState->midiInputs )
            {
                input.pSystem = pSystem;
                input.deviceId = -1;
            }
            // The cursor starts as shown, so a first setCursorVisible( true ) returns early
            // without touching the display count.
            pState->cursorShown = 1u;
            // Identity scale and zero offset make handleMouseMove report viewport-relative
            // positions unchanged.
            pState->mouseScale = Vector2{ 1.0f, 1.0f };
            pState->mouseOffset = Vector2{ 0.0f, 0.0f };

            pState->mouseId = createInputDevice( pSystem, InputDeviceType_Mouse, "Mouse" );
            pState->keyboardId = createInputDevice( pSystem, InputDeviceType_Keyboard, "Keyboard" );
            pState->touchId = createInputDevice( pSystem, InputDeviceType_TouchScreen, "Touch" );


            // Raw input: there are no raw devices to register here, so no multi-axis mouse either.
            pState->rawDeviceCount = 0u;
            pState->registeredHidCount = 0u;

            if( pState->window != nullptr )
            {
                // A window that already has an entry reuses it; otherwise the first free slot is
                // taken. If all slots are taken the window gets no entry, and inputWindowProc
                // ignores its messages.
                InputWindowEntry* pEntry = findWindowEntry( pState->window );
                for( uint32_t index = 0u; pEntry == nullptr && index < InputWindowEntryCount; ++index )
                {
                    if( s_windowEntries[ index ].window == nullptr )
                    {
                        pEntry = &s_windowEntries[ index ];
                    }
                }
                if( pEntry != nullptr )
                {
                    // Without a window system there is no parent and no procedure to replace: the window is its own
                    // top-level window, and messages reach the input module through inputWindowProc.
                    pEntry->window = pState->window;
                    pEntry->topLevelWindow = pState->window;
                    pEntry->pPlatformState = pState;
                    pEntry->captureCount = 0u;
                    // Starts focused, so pollInputControllers does not skip polling before the
                    // first focus message.
                    pEntry->focused = 1u;
                    pEntry->lastMouseX = 0;
                    pEntry->lastMouseY = 0;
                }
                if( parameters.enableDropFiles )
                {
                    traceInfo( "[input] Enabling drag&drop support!\n" );
                }
                getWindowClientSize( pState->window, &pState->viewportWidth, &pState->viewportHeight );
                // Both indices are tried; a failed open leaves that slot's deviceId at -1.
                openMidiInput( pState, 0u );
                openMidiInput( pState, 1u );
            }

            connectInputDevice( pSystem, pState->mouseId, 0u );
            connectInputDevice( pSystem, pState->keyboardId, 0u );
            connectInputDevice( pSystem, pState->touchId, 0u );
            createInputControllers( pState );
            return pState;
        }

        // Tears down the multi-axis mouse, the MIDI devices, then the three core devices and the
        // controllers, and finally frees every window slot this state owns so it can be reused.
        // Each device is disconnected only if still connected, then destroyed.
        void destroyInputPlatformState( MemoryAllocator* pAllocator, InputPlatformState* pState )
        {
            if( pState == nullptr )
            {
                return;
            }
            InputSystem* pSystem = pState->pSystem;
            if( pState->mouse3DId != -1 )
            {
                if( isInputDeviceConnected( pSystem, pState->mouse3DId ) )
                {
                    disconnectInputDevice( pSystem, pState->mouse3DId );
                }
                destroyInputDevice( pSystem, pState->mouse3DId );
                pState->mouse3DId = -1;
            }
            for( InputMidiInput& input : pState->midiInputs )
            {
                if( input.deviceId != -1 )
                {
                    if( isInputDeviceConnected( pSystem, input.deviceId ) )
                    {
                        disconnectInputDevice( pSystem, input.deviceId );
                    }
                    destroyInputDevice( pSystem, input.deviceId );
                    // The MIDI handle is closed after its device is destroyed; resetting deviceId
                    // to -1 keeps findMidiInput from matching the slot.
                    s_functions.closeMidiInput( input.handle );
                    input.deviceId = -1;
                }
            }
            for( int32_t id : { pState->touchId, pState->mouseId, pState->keyboardId } )
            {
                if( id == -1 )
                {
                    continue;
                }
                if( isInputDeviceConnected( pSystem, id ) )
                {
                    disconnectInputDevice( pSystem, id );
                }
                destroyInputDevice( pSystem, id );
            }
            destroyInputControllers( pState );
            for( InputWindowEntry& entry : s_windowEntries )
            {
                if( entry.pPlatformState == pState )
                {
                    // A value-initialised entry has a null window, which marks the slot free for
                    // the search in createInputPlatformState.
                    entry = InputWindowEntry{};
                }
            }
            // Freed with the allocator passed in, which must be the one the state was allocated
            // from.
            pAllocator->free( pState, 0u );
        }

        // Matches either the window itself or its recorded top-level window and returns the first
        // hit; a null handle returns null at once, so free slots with a null window are never
        // matched.
        InputWindowEntry* findWindowEntry( InputWindowHandle window )
        {
            if( window == nullptr )
            {
                return nullptr;
            }
            for( InputWindowEntry& entry : s_windowEntries )
            {
                if( entry.window == window || entry.topLevelWindow == window )
                {
                    return &entry;
                }
            }
            return nullptr;
        }

        // Messages for windows with no entry return 0 untouched. Size, Activate and DeviceChange
        // are handled here before the general handler, the focus and capture update runs last, and
        // the result comes from the previous procedure if one is recorded, otherwise 0.
        intptr_t inputWindowProc( InputWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam )
        {
            InputWindowEntry* pEntry = findWindowEntry( window );
            if( pEntry == nullptr )
            {
                return 0;
            }
            InputPlatformState* pState = pEntry->pPlatformState;
            if( pState != nullptr && pState->pSystem != nullptr )
            {
                switch( message )
                {
                case Size:
                    // A custom viewport set by setViewport survives resizes; only the default
                    // viewport follows the client size.
                    if( pState->customViewport == 0u )
                    {
                        pState->viewportX = 0;
                        pState->viewportY = 0;
                        getWindowClientSize( pEntry->window, &pState->viewportWidth, &pState->viewportHeight );
                    }
                    break;
                case Activate:
                    // The low word of wParam gives the activation state. While the cursor is meant
                    // to be hidden, activation hides it again and deactivation shows it, so it is
                    // visible while the window is inactive.
                    if( ( wParam & 0xFFFFu ) != ActivateInactive )
                    {
                        if( pState->cursorShown == 0u )
                        {
                            setCursorShown( false );
                        }
                    }
                    else if( pState->cursorShown == 0u )
                    {
                        setCursorShown( true );
                    }
                    break;
                case DeviceChange:
                    // Controllers are re-checked on every device change. If the message names the
                    // top-level window rather than the input window, it goes to the top-level's
                    // previous procedure and returns at once, skipping handleWindowMessage and the
                    // focus update.
                    refreshControllerConnections( pState );
                    if( window != pEntry->window || pEntry->topLevelWindow != pEntry->window )
                    {
                        return pEntry->previousTopLevelProcedure != nullptr
                                   ? pEntry->previousTopLevelProcedure( pEntry->topLevelWindow, message, wParam, lParam )
                                   : 0;
                    }
                    break;
                default:
                    break;
                }
                handleWindowMessage( pState, pEntry, message, wParam, lParam );
            }
            updateFocusAndCapture( pEntry, message );
            return pEntry->previousProcedure != nullptr ? pEntry->previousProcedure( window, message, wParam, lParam )
                                                        : 0;
        }

        void handleWindowMessage( InputPlatformState* pState, InputWindowEntry* pEntry, uint32_t message,
                                  uintptr_t wParam, intptr_t lParam )
        {
            InputSystem* pSystem = pState->pSystem;
            const int32_t mouse = pState->mouseId;
            switch( message )
            {
            // Destroy and Close push nothing.
            case Destroy:
            case Close:
                break;
            // Focus loss and entering a menu loop both push a FocusLost event.
            case KillFocus:
            case EnterMenuLoop:
                pushFocusLostEvent( pSystem );
                break;
            case SysCommand:
                // The low four bits of the command are masked off before it is compared with the
                // two menu commands.
                if( ( wParam & 0xFFF0u ) == CommandKeyMenu || ( wParam & 0xFFF0u ) == CommandMouseMenu )
                {
                    pushFocusLostEvent( pSystem );
                }
                break;
            case Input:
                handleRawInput( pState, reinterpret_cast< const void* >( lParam ) );
                break;
            // The character code arrives in wParam and goes out unchanged as a key event.
            case Char:
                pushKeyEvent( pSystem, pState->keyboardId, uint32_t( wParam ) );
                break;
            case MouseMove:
                handleMouseMove( pState, pEntry, lParam );
                break;
            case LeftButtonDown:
                pushButtonDownEvent( pSystem, mouse, InputButton_Mouse_Left );
                break;
            case LeftButtonUp:
                pushButtonUpEvent( pSystem, mouse, InputButton_Mouse_Left );
                break;
            case MiddleButtonDown:
                pushButtonDownEvent( pSystem, mouse, InputButton_Mouse_Middle );
                break;
            case MiddleButtonUp:
                pushButtonUpEvent( pSystem, mouse, InputButton_Mouse_Middle );
                break;
            case RightButtonDown:
                pushButtonDownEvent( pSystem, mouse, InputButton_Mouse_Right );
                break;
            case RightButtonUp:
                pushButtonUpEvent( pSystem, mouse, InputButton_Mouse_Right );
                break;
            case ExtraButtonDown:
            {
                const VxButtonId button = getExtraButton( wParam, true );
                if( button != InputButton_Unknown )
                {
                    pushButtonDownEvent( pSystem, mouse, button );
                }
                break;
            }
            case ExtraButtonUp:
            {
                const VxButtonId button = getExtraButton( wParam, false );
                if( button != InputButton_Unknown )
                {
                    pushButtonUpEvent( pSystem, mouse, button );
                }
                break;
            }
            case LeftButtonDoubleClick:
                pushMouseDoubleClickEvent( pSystem, mouse, InputButton_Mouse_Left );
                break;
            case MiddleButtonDoubleClick:
                pushMouseDoubleClickEvent( pSystem, mouse, InputButton_Mouse_Middle );
                break;
            case RightButtonDoubleClick:
                pushMouseDoubleClickEvent( pSystem, mouse, InputButton_Mouse_Right );
                break;
            // The wheel delta is the signed high word of wParam divided by 120; 0xFF88 is -120 and
            // gives -1.0, 240 gives 2.0. The horizontal value is always 0.
            case MouseWheel:
                pushMouseWheelEvent( pSystem, mouse, 0.0f,
                                     float( int16_t( uint16_t( ( wParam >> 16u ) & 0xFFFFu ) ) ) / 120.0f );
                break;
            // wParam is the drop handle.
            case DropFiles:
                handleDropFiles( pState, wParam );
                break;
            case MidiInputOpen:
            case MidiInputClose:
            case MidiInputData:
            {
                // The message names its input by the handle that opening it gave.
                InputMidiInput* pInput = findMidiInput( pState, wParam );
                if( pInput == nullptr )
                {
                    break;
                }
                // Open connects and Close disconnects the input's device without destroying it;
                // data messages go to handleMidiData with the packed message in lParam.
                if( message == MidiInputOpen )
                {
                    connectInputDevice( pSystem, pInput->deviceId, 0u );
                }
                else if( message == MidiInputClose )
                {
                    disconnectInputDevice( pSystem, pInput->deviceId );
                }
                else
                {
                    handleMidiData( pState, pInput, uint32_t( uintptr_t( lParam ) ) );
                }
                break;
            }
            default:
                break;
            }
        }

        void handleRawInput( InputPlatformState* pState, const void* pRawInput )
        {
            // lParam is read as a pointer to an InputRawPacket.
            const InputRawPacket* pPacket = static_cast< const InputRawPacket* >( pRawInput );
            if( pPacket == nullptr )
            {
                traceWarning( "[input] Unable to determine buffer size for GetRawInputData()\n" );
                return;
            }
            // The size is checked against both bounds before any payload is read: more than
            // InputRawPacketCapacity or less than a whole InputRawPacket is rejected with a
            // warning.
            if( pPacket->size > InputRawPacketCapacity )
            {
                traceWarning( "[input] Buffer for raw input data too small: buffer size is %u bytes, needed %u "
                              "bytes\n",
                              InputRawPacketCapacity, pPacket->size );
                return;
            }
            if( pPacket->size < sizeof( InputRawPacket ) )
            {
                traceWarning( "[input] Unable to obtain raw input data.\n" );
                return;
            }
            switch( pPacket->type )
            {
            case InputRawPacketType_Mouse:
                // A relative move of zero on both axes is not pushed.
                if( pPacket->mouse.lastX != 0 || pPacket->mouse.lastY != 0 )
                {
                    pushMouseRelativeEvent( pState->pSystem, pState->mouseId,
                                            Vector2{ float( pPacket->mouse.lastX ), float( pPacket->mouse.lastY ) } );
                }
                break;
            case InputRawPacketType_Keyboard:
                mapRawKeyboard( pState, pPacket->keyboard.virtualKey, pPacket->keyboard.makeCode,
                                pPacket->keyboard.flags );
                break;
            case InputRawPacketType_Hid:
            {
                // The HID length is clamped to the report array, so handleMouse3DReport never
                // reads past it even if reportSize is larger.
                const uint32_t size = pPacket->hid.reportSize < sizeof( pPacket->hid.report )
                                          ? pPacket->hid.reportSize
                                          : uint32_t( sizeof( pPacket->hid.report ) );
                handleMouse3DReport( pState, pPacket->hid.report, size );
                break;
            }
            default:
                break;
            }
        }

        // Picks a button from the virtual key and scan code, then pushes up or down according to
        // the break flag. Keys whose virtual key is shared between a left and right or main and
        // numpad twin are resolved from the flags or scan code first; everything else falls
        // through to the scan code table, and keys that find no button are dropped.
        void mapRawKeyboard( InputPlatformState* pState, uint16_t virtualKey, uint16_t makeCode, uint16_t flags )
        {
            if( virtualKey == KeyIgnored )
            {
                return;
            }
            uint32_t scanCode = makeCode;
            if( virtualKey == KeyShift )
            {
                // Shift is split by scan code: the right shift's code from the table gives
                // KeyRightShift, anything else KeyLeftShift. Neither reaches a special branch
                // below, so the button still comes from the scan code table, 0x36 or 0x2A.
                virtualKey = makeCode == getScanCodeOfVirtualKey( KeyRightShift ) ? KeyRightShift : KeyLeftShift;
            }
            else if( virtualKey == KeyNumLock )
            {
                // Num lock gets its table code 0x45 with bit 0x100 set; the 0x7F mask at the
                // lookup drops that bit, so 0x145 still reads slot 0x45, NumLock.
                scanCode = uint32_t( getScanCodeOfVirtualKey( virtualKey ) ) | 0x100u;
            }
            if( ( flags & RawKeyE1 ) != 0u )
            {
                // With the E1 flag the make code is replaced: Pause gets 0x45 and other keys their
                // code from s_virtualKeyScanCodes, or 0 if they have none.
                scanCode = virtualKey == KeyPause ? 0x45u : getScanCodeOfVirtualKey( virtualKey );
            }
            // E0 separates the right-hand or numpad twin of Return, Ctrl and Alt from the main
            // key.
            const bool extended = ( flags & RawKeyE0 ) != 0u;
            VxButtonId button = InputButton_Unknown;
            if( virtualKey == KeyReturn )
            {
                button = extended ? InputButton_Keyboard_NumpadReturn : InputButton_Keyboard_Return;
            }
            else if( virtualKey == KeyControl )
            {
                button = extended ? InputButton_Keyboard_RightCtrl : InputButton_Keyboard_LeftCtrl;
            }
            else if( virtualKey == KeyMenu )
            {
                button = extended ? InputButton_Keyboard_RightAlt : InputButton_Keyboard_LeftAlt;
            }
            else if( virtualKey == KeyPause )
            {
                button = InputButton_Keyboard_Pause;
            }
            else if( virtualKey == KeyPrint || virtualKey == KeySnapshot )
            {
                button = InputButton_Keyboard_Print;
            }
            else if( virtualKey >= KeyNumpad0 && virtualKey <= KeyNumpad9 )
            {
                // Numpad digits map by offset, relying on KeyNumpad0..9 and Keyboard_Numpad0..9
                // both being consecutive; KeyNumpad7 gives Numpad0 + 7, id 139.
                button = InputButton_Keyboard_Numpad0 + ( virtualKey - KeyNumpad0 );
            }
            else if( virtualKey == KeyDecimal )
            {
                button = InputButton_Keyboard_NumpadDecimal;
            }
            else if( virtualKey >= KeyBrowserBack && virtualKey <= KeyLaunchApp2 )
            {
                // The browser, volume, media and launch keys are mapped by one offset, relying on
                // both numberings keeping them in the same consecutive order from Browser_Back to
                // Launch_App2.
                button = InputButton_Keyboard_Browser_Back + ( virtualKey - KeyBrowserBack );
            }
            else
            {
                // Everything else goes by the low seven bits of the scan code; an unset slot gives
                // Unknown and the key is dropped below.
                button = s_scanCodeTable[ scanCode & 0x7Fu ];
            }
            if( button == InputButton_Unknown )
            {
                return;
            }
            if( ( flags & RawKeyBreak ) != 0u )
            {
                pushButtonUpEvent( pState->pSystem, pState->keyboardId, button );
            }
            else
            {
                pushButtonDownEvent( pState->pSystem, pState->keyboardId, button );
            }
        }

        // Byte 0 is the report kind: 1 carries translation and 2 rotation, each as three signed
        // 16-bit values from byte 1, and 3 carries two button bits in byte 1. A motion event is
        // pushed only once both a translation and a rotation have arrived, after which both flags
        // reset, so each event pairs one of each.
        void handleMouse3DReport( InputPlatformState* pState, const uint8_t* pReport, uint32_t size )
        {
            if( pReport == nullptr || size < 1u )
            {
                return;
            }
            const auto readValue = [ pReport ]( uint32_t index ) {
                // Value i occupies bytes 1 + 2i and 2 + 2i, low byte first; bytes 0x00 0xFE give
                // -512.
                const uint32_t offset = 1u + 2u * index;
                return float( int16_t( uint16_t( pReport[ offset ] | ( pReport[ offset + 1u ] << 8u ) ) ) );
            };
            switch( pReport[ 0 ] )
            {
            case 1u:
            case 2u:
            {
                // Three values need bytes 1..6, hence the minimum size of 7.
                if( size < 7u )
                {
                    return;  // a short report carries no complete vector
                }
                float* pTarget = pReport[ 0 ] == 1u ? pState->mouse3DTranslation : pState->mouse3DRotation;
                for( uint32_t axis = 0u; axis < 3u; ++axis )
                {
                    pTarget[ axis ] = readValue( axis );
                }
                ( pReport[ 0 ] == 1u ? pState->mouse3DTranslationReceived : pState->mouse3DRotationReceived ) = true;
                break;
            }
            case 3u:
            {
                if( size < 2u )
                {
                    return;
                }
                const uint8_t buttons = pReport[ 1 ] & 0x3u;
                // XOR with the stored bits leaves only buttons that changed, so one report can
                // push a down for one button and an up for the other, and an unchanged button
                // pushes nothing.
                const uint8_t changed = uint8_t( buttons ^ pState->mouse3DButtons );
                pState->mouse3DButtons = buttons;
                for( uint32_t bit = 0u; bit < 2u; ++bit )
                {
                    if( ( changed & ( 1u << bit ) ) == 0u )
                    {
                        continue;
                    }
                    // Bit 0 maps to Mouse3D_0 and bit 1 to Mouse3D_1.
                    const VxButtonId button = InputButton_Mouse3D_0 + bit;
                    if( ( buttons & ( 1u << bit ) ) != 0u )
                    {
                        pushButtonDownEvent( pState->pSystem, pState->mouse3DId, button );
                    }
                    else
                    {
                        pushButtonUpEvent( pState->pSystem, pState->mouse3DId, button );
                    }
                }
                break;
            }
            default:
                // Unknown kinds return before the pairing check, so they never trigger an event.
                return;
            }
            if( pState->mouse3DTranslationReceived && pState->mouse3DRotationReceived )
            {
                const float t = Mouse3DTranslationFactor / 512.0f;
                const float r = Mouse3DRotationFactor / 2048.0f;
                const float* pT = pState->mouse3DTranslation;
                const float* pR = pState->mouse3DRotation;
                // Components are reordered as (x, -z, -y) and scaled; raw translation (512, 0,
                // -1024) with factor 1 gives (1, 2, 0).
                const float translation[ 3 ] = { pT[ 0 ] * t, -pT[ 2 ] * t, -pT[ 1 ] * t };
                const float rotation[ 3 ] = { pR[ 0 ] * r, -pR[ 2 ] * r, -pR[ 1 ] * r };
                pushMouse3DEvent( pState->pSystem, pState->mouse3DId, translation, rotation );
                pState->mouse3DTranslationReceived = false;
                pState->mouse3DRotationReceived = false;
            }
        }

        void handleMidiData( InputPlatformState* pState, InputMidiInput* pInput, uint32_t message )
        {
            // The message is unpacked as status in bits 4..7, the first data byte in bits 8..14
            // and the second in bits 16..22; bits 0..3 are not read. 0x00403C90 gives status 9,
            // first 0x3C, second 0x40.
            const uint32_t status = ( message >> 4u ) & 0xFu;
            const uint8_t first = uint8_t( ( message >> 8u ) & 0x7Fu );
            const uint8_t second = uint8_t( ( message >> 16u ) & 0x7Fu );
            switch( status )
            {
            case 9u:
                pushMidiEvent( pState->pSystem, pInput->deviceId, InputEventType_MidiNoteDown, first, second );
                break;
            case 8u:
                pushMidiEvent( pState->pSystem, pInput->deviceId, InputEventType_MidiNoteUp, first, second );
                break;
            case 11u:
                pushMidiEvent( pState->pSystem, pInput->deviceId, InputEventType_MidiController, first, second );
                break;
            // Statuses other than 9, 8 and 11 push nothing.
            default:
                break;
            }
        }

        void pollInputControllers( InputPlatformState* pState )
        {
            // Without a pad library or joystick interface (this build) there are no records to poll.
            InputControllerState* pControllers = pState != nullptr ? pState->pControllers : nullptr;
            // Returns without polling when there are no controller records, or when the state's
            // window has an entry that is not focused; a state with no window or no entry is
            // polled regardless.
            if( pControllers == nullptr )
            {
                return;
            }
            const InputWindowEntry* pEntry = pState->window != nullptr ? findWindowEntry( pState->window ) : nullptr;
            if( pEntry != nullptr && pEntry->focused == 0u )
            {
                return;
            }
            // XInput records are polled only when availability is flagged; DirectInput records are
            // polled every time.
            if( pControllers->xinputAvailable != 0u )
            {
                for( XInputController& controller : pControllers->xinputControllers )
                {
                    pollXInputController( &controller );
                }
            }
            for( DirectInputController& controller : pControllers->directInputControllers )
            {
                pollDirectInputController( &controller );
            }
        }

        void setCursorVisible( InputPlatformState* pState, bool visible )
        {
            // Only a change of state reaches the display count, so repeated hides do not pile up.
            if( ( pState->cursorShown != 0u ) == visible )
            {
                return;
            }
            pState->cursorShown = visible ? 1u : 0u;
            setCursorShown( visible );
        }

        bool isCursorVisible( InputPlatformState* pState ) { return pState->cursorShown != 0u; }

        void setCursorClipped( InputPlatformState* pState, bool clipped )
        {
            // Only records the flag; clearing it also traces, and setting it does nothing more.
            pState->cursorClipped = clipped ? 1u : 0u;
            if( !clipped )
            {
                traceVerbose( "ClipCursor( NULL )\n" );
            }
        }

        void setRelativeMouseMode( InputPlatformState* pState, bool relative )
        {
            // Relative mode hides the cursor and leaving it shows it again, through
            // setCursorVisible, so the display count moves only on a real change.
            pState->relativeMouseMode = relative ? 1u : 0u;
            setCursorVisible( pState, !relative );
        }

        void setMousePosition( InputPlatformState* pState, Vector2 position )
        {
            // There is no cursor to place; the input system's position follows the request.
            pState->pSystem->mousePosition = position;
        }

        void setViewport( InputPlatformState* pState, int32_t x, int32_t y, int32_t width, int32_t height )
        {
            // Marks the viewport as custom so Size messages stop overwriting it until
            // clearViewport.
            pState->customViewport = 1u;
            pState->viewportX = x;
            pState->viewportY = y;
            pState->viewportWidth = width;
            pState->viewportHeight = height;
        }

        // Clears only the flag; the stored rectangle stays until the next Size message replaces
        // it.
        void clearViewport( InputPlatformState* pState ) { pState->customViewport = 0u; }

        void setMouseScale( InputPlatformState* pState, Vector2 scale ) { pState->mouseScale = scale; }

        void setMouseOffset( InputPlatformState* pState, Vector2 offset ) { pState->mouseOffset = offset; }

        // Always reports 0 x 0 here, so the default viewport and the relative-mode centre are both
        // zero-sized.
        void getWindowClientSize( InputWindowHandle /*window*/, int32_t* pWidth, int32_t* pHeight )
        {
            *pWidth = 0;
            *pHeight = 0;
        }

        uint8_t getScanCodeOfButton( VxButtonId button )
        {
            // Ids outside the keyboard block 57..200 give NoScanCode, as do keyboard buttons with
            // no code in the table.
            if( button < KeyboardButtonFirst || button >= KeyboardButtonFirst + KeyboardButtonCount )
            {
                return NoScanCode;
            }
            return s_buttonScanCodes[ button - KeyboardButtonFirst ];
        }

        // Only the low seven bits index the table, so any 8-bit code stays in range; 0x9E reads
        // slot 0x1E, Keyboard_A.
        VxButtonId getButtonOfScanCode( uint8_t scanCode ) { return s_scanCodeTable[ scanCode & 0x7Fu ]; }

        // Chains three lookups, button to scan code to virtual key to character, and fails at the
        // first gap; Keyboard_Q gives 0x10, then 'Q', then 'Q'. pCharacter is written only on
        // success.
        bool getButtonCharacter( VxButtonId button, uint32_t* pCharacter )
        {
            const uint8_t scanCode = getScanCodeOfButton( button );
            if( scanCode == NoScanCode )
            {
                return false;
            }
            const uint16_t virtualKey = getVirtualKeyOfScanCode( scanCode );
            if( virtualKey == 0u )
            {
                return false;
            }
            const uint32_t character = getCharacterOfVirtualKey( virtualKey );
            if( character == 0u )
            {
                return false;
            }
            *pCharacter = character;
            return true;
        }

        bool getButtonKeyName( char* pBuffer, uint32_t capacity, VxButtonId /*button*/ )
        {
            // Key names come from the keyboard layout of a window system; there is none here.
            if( pBuffer != nullptr && capacity != 0u )
            {
                // Leaves an empty string when the buffer has room, so callers that ignore the
                // result still read a valid string.
                pBuffer[ 0 ] = '\0';
            }
            return false;
        }

        void updatePadMask( uint16_t* pMask, const PadKeyBit* pTable, uint32_t count, uint16_t virtualKey,
                            bool pressed )
        {
            // A null table means DefaultPadKeyTable with its 12 rows; count is then replaced too.
            if( pTable == nullptr )
            {
                pTable = DefaultPadKeyTable;
                count = 12u;
            }
            // Every row matching the key is applied, so a key listed twice sets or clears the bits
            // of all its rows.
            for( uint32_t row = 0u; row < count; ++row )
            {
                if( pTable[ row ].virtualKey == virtualKey )
                {
                    setPadMaskBits( pMask, pTable[ row ].bit, pressed );
                }
            }
        }

        void updatePadMaskFromKeyMessage( uint16_t* pMask, const PadKeyBit* pTable, uint32_t count, uint32_t message,
                                          uint16_t virtualKey, uint32_t flags )
        {
            switch( message )
            {
            case KeyDown:
            case SysKeyDown:
                // Repeats are skipped on key-down so auto-repeat does not set bits again; key-up
                // always clears, and focus loss clears the whole mask so no pad bit stays held.
                if( ( flags & KeyRepeatFlag ) == 0u )
                {
                    updatePadMask( pMask, pTable, count, virtualKey, true );
                }
                break;
            case KeyUp:
            case SysKeyUp:
                updatePadMask( pMask, pTable, count, virtualKey, false );
                break;
            case KillFocus:
                clearPadMask( pMask );
                break;
            default:
                break;
            }
        }

        // With mask 0x0005 and bits 0x0004, clearing gives 0x0001 and setting leaves 0x0005.
        void setPadMaskBits( uint16_t* pMask, uint16_t bits, bool set )
        {
            *pMask = set ? uint16_t( *pMask | bits ) : uint16_t( *pMask & ~bits );
        }

        void clearPadMask( uint16_t* pMask ) { *pMask = 0u; }

        // Finishes the drop that handleDropFiles left open and frees the stream through the same
        // event-data allocator it came from.
        void releaseDropFileStream( InputSystem* pSystem, InputDropFileReadStream* pStream )
        {
            s_functions.finishDrop( pStream->drop );
            MemoryAllocator::deleteObject( getInputEventDataAllocator( pSystem ), pStream );
        }
    }
}
