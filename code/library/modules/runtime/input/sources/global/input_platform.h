#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"
#include "input/sources/global/input_system.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

// The platform half of the input system. This build has no window system: the back end creates and connects the
// mouse, keyboard and touch devices, loads libraries through the dynamic loader, and answers the window-only
// services (raw-input registration, MIDI, dropped files, cursor and focus) cleanly without input. Its decoders of
// window messages, raw keyboard and multi-axis mouse reports and MIDI messages are pure and take the message values
// of that window system, so that a window layer can feed them as they come.

namespace quor
{
    struct InputControllerState;
    using InputWindowHandle = void*;
    using InputWindowProcedure = intptr_t ( * )( InputWindowHandle window, uint32_t message, uintptr_t wParam,
                                                 intptr_t lParam );

    // Message, virtual-key and flag values of the window system whose messages the decoders read.
    namespace inputmessage
    {
        constexpr uint32_t Destroy = 0x0002u;
        constexpr uint32_t Size = 0x0005u;
        constexpr uint32_t Activate = 0x0006u;
        constexpr uint32_t SetFocus = 0x0007u;
        constexpr uint32_t KillFocus = 0x0008u;
        constexpr uint32_t Close = 0x0010u;
        constexpr uint32_t Input = 0x00FFu;
        constexpr uint32_t KeyDown = 0x0100u;
        constexpr uint32_t KeyUp = 0x0101u;
        constexpr uint32_t Char = 0x0102u;
        constexpr uint32_t SysKeyDown = 0x0104u;
        constexpr uint32_t SysKeyUp = 0x0105u;
        constexpr uint32_t SysCommand = 0x0112u;
        constexpr uint32_t MouseMove = 0x0200u;
        constexpr uint32_t LeftButtonDown = 0x0201u;
        constexpr uint32_t LeftButtonUp = 0x0202u;
        constexpr uint32_t LeftButtonDoubleClick = 0x0203u;
        constexpr uint32_t RightButtonDown = 0x0204u;
        constexpr uint32_t RightButtonUp = 0x0205u;
        constexpr uint32_t RightButtonDoubleClick = 0x0206u;
        constexpr uint32_t MiddleButtonDown = 0x0207u;
        constexpr uint32_t MiddleButtonUp = 0x0208u;
        constexpr uint32_t MiddleButtonDoubleClick = 0x0209u;
        constexpr uint32_t MouseWheel = 0x020Au;
        constexpr uint32_t ExtraButtonDown = 0x020Bu;
        constexpr uint32_t ExtraButtonUp = 0x020Cu;
        constexpr uint32_t EnterMenuLoop = 0x0211u;
        constexpr uint32_t DeviceChange = 0x0219u;
        constexpr uint32_t DropFiles = 0x0233u;
        constexpr uint32_t MidiInputOpen = 0x03C1u;
        constexpr uint32_t MidiInputClose = 0x03C2u;
        constexpr uint32_t MidiInputData = 0x03C3u;

        constexpr uintptr_t CommandKeyMenu = 0xF100u;
        constexpr uintptr_t CommandMouseMenu = 0xF090u;
        constexpr uint32_t ActivateInactive = 0u;

        // Virtual keys.
        constexpr uint16_t KeyBackspace = 0x08u;
        constexpr uint16_t KeyTab = 0x09u;
        constexpr uint16_t KeyReturn = 0x0Du;
        constexpr uint16_t KeyShift = 0x10u;
        constexpr uint16_t KeyControl = 0x11u;
        constexpr uint16_t KeyMenu = 0x12u;
        constexpr uint16_t KeyPause = 0x13u;
        constexpr uint16_t KeyEscape = 0x1Bu;
        constexpr uint16_t KeySpace = 0x20u;
        constexpr uint16_t KeyArrowLeft = 0x25u;
        constexpr uint16_t KeyArrowUp = 0x26u;
        constexpr uint16_t KeyArrowRight = 0x27u;
        constexpr uint16_t KeyArrowDown = 0x28u;
        constexpr uint16_t KeyPrint = 0x2Au;
        constexpr uint16_t KeySnapshot = 0x2Cu;
        constexpr uint16_t KeyNumpad0 = 0x60u;
        constexpr uint16_t KeyNumpad9 = 0x69u;
        constexpr uint16_t KeyDecimal = 0x6Eu;
        constexpr uint16_t KeyNumLock = 0x90u;
        constexpr uint16_t KeyLeftShift = 0xA0u;
        constexpr uint16_t KeyRightShift = 0xA1u;
        constexpr uint16_t KeyBrowserBack = 0xA6u;
        constexpr uint16_t KeyLaunchApp2 = 0xB7u;
        constexpr uint16_t KeyIgnored = 0xFFu;

        // Raw keyboard flags.
        constexpr uint16_t RawKeyBreak = 0x1u;
        constexpr uint16_t RawKeyE0 = 0x2u;
        constexpr uint16_t RawKeyE1 = 0x4u;

        constexpr uint32_t KeyRepeatFlag = 1u << 30u;
    }

    // A raw-input packet as the window system hands it over (this back end's raw-input handle points to one).
    enum InputRawPacketType : uint32_t
    {
        InputRawPacketType_Mouse = 0,
        InputRawPacketType_Keyboard = 1,
        InputRawPacketType_Hid = 2,
    };
    struct InputRawPacket
    {
        uint32_t type;  // InputRawPacketType
        uint32_t size;  // bytes of the whole packet
        union
        {
            struct
            {
                int32_t lastX;
                int32_t lastY;
            } mouse;
            struct
            {
                uint16_t makeCode;
                uint16_t flags;
                uint16_t virtualKey;
            } keyboard;
            struct
            {
                uint32_t reportSize;
                uint8_t report[ 32 ];
            } hid;
        };
    };
    constexpr uint32_t InputRawPacketCapacity = 128u;

    // The window system's calls that the back end makes. This build has none: the defaults answer "nothing there"
    // without tracing; a window layer (or a test) installs its own.
    struct InputMidiCapabilities
    {
        char productName[ 64 ];
    };
    enum InputMidiResult : uint32_t
    {
        InputMidiResult_Ok = 0,
        InputMidiResult_BadDeviceId = 2,
    };
    struct InputPlatformFunctions
    {
        bool ( *getMidiCapabilities )( uint32_t index, InputMidiCapabilities* pCapabilities );
        uint32_t ( *openMidiInput )( uint32_t index, InputWindowHandle window, uintptr_t* pHandle );
        uint32_t ( *startMidiInput )( uintptr_t handle );
        void ( *closeMidiInput )( uintptr_t handle );
        // The drop point in client coordinates; false when it lies outside the client area.
        bool ( *queryDropPoint )( uintptr_t drop, int32_t* pX, int32_t* pY );
        // The number of dropped files when index is 0xFFFFFFFF; else the length of name index (written up to
        // capacity - 1 bytes, terminated), 0 on failure.
        uint32_t ( *queryDropFile )( uintptr_t drop, uint32_t index, char* pBuffer, uint32_t capacity );
        void ( *finishDrop )( uintptr_t drop );
        // The new display count.
        int32_t ( *showCursor )( bool show );
    };
    // Null entries fall back to the defaults; null restores all of them.
    void setInputPlatformFunctions( const InputPlatformFunctions* pFunctions );

    struct InputWindowEntry
    {
        InputWindowHandle window;
        InputWindowHandle topLevelWindow;
        InputWindowProcedure previousProcedure;
        InputWindowProcedure previousTopLevelProcedure;
        InputPlatformState* pPlatformState;
        uint32_t captureCount;
        uint8_t focused;
        int32_t lastMouseX;
        int32_t lastMouseY;
    };
    constexpr uint32_t InputWindowEntryCount = 4u;

    struct InputMidiInput
    {
        InputSystem* pSystem;
        int32_t deviceId;
        uint32_t deviceIndex;
        uintptr_t handle;
    };

    // A library loaded at run time through the dynamic loader.
    struct InputLibrary
    {
        void* pHandle;
    };

    struct InputPlatformState
    {
        InputSystem* pSystem;
        InputWindowHandle window;
        int32_t mouseId;
        int32_t keyboardId;
        int32_t touchId;
        InputControllerState* pControllers;  // the pads (none without a pad library)
        // Raw input.
        int32_t mouse3DId;
        uint32_t rawDeviceCount;
        uint32_t registeredHidCount;
        float mouse3DTranslation[ 3 ];
        float mouse3DRotation[ 3 ];
        bool mouse3DTranslationReceived;
        bool mouse3DRotationReceived;
        uint8_t mouse3DButtons;
        InputMidiInput midiInputs[ 2 ];
        uint8_t cursorShown;
        uint8_t cursorClipped;
        uint8_t relativeMouseMode;
        uint8_t customViewport;
        int32_t viewportX;
        int32_t viewportY;
        int32_t viewportWidth;
        int32_t viewportHeight;
        Vector2 mouseScale;
        Vector2 mouseOffset;
        MemoryAllocator* pAllocator;
    };

    // A read stream of dropped file names: one name a refill, slashes for backslashes, each ended by a line break.
    struct InputDropFileReadStream : ReadStream
    {
        uintptr_t drop;
        uint32_t fileCount;
        uint32_t nextFile;
        char line[ 262 ];  // 260 characters, the line break and the terminator
    };

    namespace input
    {
        // Process-wide factors of the multi-axis mouse (1 by default).
        extern float Mouse3DTranslationFactor;
        extern float Mouse3DRotationFactor;

        InputPlatformState* createInputPlatformState( MemoryAllocator* pAllocator, InputSystem* pSystem,
                                                      const InputSystemCreationParameters& parameters );
        void destroyInputPlatformState( MemoryAllocator* pAllocator, InputPlatformState* pState );

        intptr_t inputWindowProc( InputWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam );
        void handleWindowMessage( InputPlatformState* pState, InputWindowEntry* pEntry, uint32_t message,
                                  uintptr_t wParam, intptr_t lParam );
        void handleRawInput( InputPlatformState* pState, const void* pRawInput );
        // The decoders the raw-input path uses.
        void mapRawKeyboard( InputPlatformState* pState, uint16_t virtualKey, uint16_t makeCode, uint16_t flags );
        void handleMouse3DReport( InputPlatformState* pState, const uint8_t* pReport, uint32_t size );
        void handleMidiData( InputPlatformState* pState, InputMidiInput* pInput, uint32_t message );

        // The window entry that holds the window (as game or top-level window), or null.
        InputWindowEntry* findWindowEntry( InputWindowHandle window );
        // Called once per frame by the input system: polls the pads of focused windows (none in this back end).
        void pollInputControllers( InputPlatformState* pState );

        // Cursor and coordinates.
        void setCursorVisible( InputPlatformState* pState, bool visible );
        bool isCursorVisible( InputPlatformState* pState );
        void setCursorClipped( InputPlatformState* pState, bool clipped );
        void setRelativeMouseMode( InputPlatformState* pState, bool relative );
        void setMousePosition( InputPlatformState* pState, Vector2 position );
        void setViewport( InputPlatformState* pState, int32_t x, int32_t y, int32_t width, int32_t height );
        void clearViewport( InputPlatformState* pState );
        void setMouseScale( InputPlatformState* pState, Vector2 scale );
        void setMouseOffset( InputPlatformState* pState, Vector2 offset );
        void getWindowClientSize( InputWindowHandle window, int32_t* pWidth, int32_t* pHeight );

        // Keyboard helpers.
        uint8_t getScanCodeOfButton( VxButtonId button );  // 128: none
        VxButtonId getButtonOfScanCode( uint8_t scanCode );  // 0: none
        bool getButtonCharacter( VxButtonId button, uint32_t* pCharacter );
        bool getButtonKeyName( char* pBuffer, uint32_t capacity, VxButtonId button );

        // Handheld-pad emulation from key messages: a 16-bit mask of pad buttons.
        struct PadKeyBit
        {
            uint16_t virtualKey;
            uint16_t bit;
        };
        extern const PadKeyBit DefaultPadKeyTable[ 12 ];
        void updatePadMaskFromKeyMessage( uint16_t* pMask, const PadKeyBit* pTable, uint32_t count, uint32_t message,
                                          uint16_t virtualKey, uint32_t flags );
        void updatePadMask( uint16_t* pMask, const PadKeyBit* pTable, uint32_t count, uint16_t virtualKey,
                            bool pressed );
        void setPadMaskBits( uint16_t* pMask, uint16_t bits, bool set );
        void clearPadMask( uint16_t* pMask );

        // Dropped files: ends the platform's drop operation and frees the stream (from the event-data heap).
        void releaseDropFileStream( InputSystem* pSystem, InputDropFileReadStream* pStream );

        // Libraries through the dynamic loader: the first of the names that loads, and only when it exports every
        // listed symbol (written to ppSymbols in order); otherwise nothing stays loaded.
        bool loadInputLibrary( InputLibrary* pLibrary, const char* const* ppNames, uint32_t nameCount,
                               const char* const* ppSymbolNames, void** ppSymbols, uint32_t symbolCount );
        void unloadInputLibrary( InputLibrary* pLibrary );
    }
}
