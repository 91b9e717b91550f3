/*
 * Fixes the numbering of the input stream: device kinds, event kinds, the six keyboard modifiers,
 * and the button and axis ids of every device family, plus lookups between those ids and their
 * text names. Button and axis ids come from X-macro lists that are expanded more than once, so one
 * ordered list yields both the sequential enumerators and each family's DefinitionStart alias. The
 * static_asserts pin where blocks and some runs start, because the scan-code and virtual-key code
 * adds offsets to the first id of a run. Small wrapper structs give ids their own type so the
 * string formatter can print them by name.
 */
#pragma once

#include "base/sources/global/format_string.h"

#include <cstddef>
#include <cstdint>

// The vocabulary of the input stream: device kinds, event kinds, modifiers, and the button and axis ids of every
// device family with their text names. Controller families carry neutral names (a letter per pad family); only the
// ids and their order matter to saved bindings.

namespace quor
{
    using VxButtonId = uint32_t;
    using VxAxisId = uint32_t;
    using VxKeyboardModifierMask = uint8_t;
    using VxKeyboardModifier = uint8_t;

    // The signed 32-bit base lets Invalid be -1; being negative, it lies outside any 0..Count
    // range, so loops up to Count never meet it.
    enum InputDeviceType : int32_t
    {
        InputDeviceType_Controller = 0,
        InputDeviceType_Keyboard = 1,
        InputDeviceType_Mouse = 2,
        InputDeviceType_TouchScreen = 3,
        InputDeviceType_Mouse3D = 4,  // a multi-axis (six degrees of freedom) mouse
        InputDeviceType_Midi = 5,
        InputDeviceType_VrController = 6,
        // Count is written out as 7 rather than left implicit, so adding a kind means updating it
        // by hand.
        InputDeviceType_Count = 7,
        InputDeviceType_Invalid = -1,
    };

    // Stored in one byte; the 34 kinds 0..33 fit, and Count must stay below 256 if kinds are
    // added.
    enum InputEventType : uint8_t
    {
        InputEventType_ControllerConnected = 0,
        InputEventType_ControllerDisconnected = 1,
        InputEventType_ButtonDown = 2,
        InputEventType_ButtonUp = 3,
        InputEventType_Axis = 4,
        InputEventType_Key = 5,
        InputEventType_MouseMove = 6,
        InputEventType_MouseRelativeMovement = 7,
        InputEventType_MouseWheel = 8,
        InputEventType_MouseDoubleClick = 9,
        InputEventType_FocusLost = 10,
        InputEventType_TouchBegin = 11,
        InputEventType_TouchEnd = 12,
        InputEventType_TouchCancel = 13,
        InputEventType_TouchMove = 14,
        InputEventType_Mouse3DRelativeMovement = 15,
        InputEventType_VirtualKeyboardOpened = 16,
        InputEventType_VirtualKeyboardText = 17,
        InputEventType_VirtualKeyboardConfirmed = 18,
        InputEventType_VirtualKeyboardClosed = 19,
        InputEventType_VirtualKeyboardCaretMoved = 20,
        InputEventType_ButtonSequenceEntered = 21,
        InputEventType_SecondWordTyped = 22,
        InputEventType_FirstWordTyped = 23,
        InputEventType_MidiNoteDown = 24,
        InputEventType_MidiNoteUp = 25,
        InputEventType_MidiController = 26,
        InputEventType_DropFiles = 27,
        InputEventType_MenuButton = 28,
        InputEventType_BackButton = 29,
        InputEventType_VrControllerMove = 30,
        InputEventType_TouchPadBegin = 31,
        InputEventType_TouchPadMove = 32,
        InputEventType_TouchPadEnd = 33,
        // Count is explicit here too and must be kept one past the last kind.
        InputEventType_Count = 34,
    };

    // The values are consecutive indices 0..5, not bit masks; a VxKeyboardModifier holds one of
    // them, and getModifierName rejects anything past 5.
    enum InputKeyboardModifier : uint8_t
    {
        InputKeyboardModifier_LeftControl = 0,
        InputKeyboardModifier_RightControl = 1,
        InputKeyboardModifier_LeftAlt = 2,
        InputKeyboardModifier_RightAlt = 3,
        InputKeyboardModifier_LeftShift = 4,
        InputKeyboardModifier_RightShift = 5,
        // Six modifiers, so a uint8_t VxKeyboardModifierMask has room for one bit per modifier
        // index.
        InputKeyboardModifier_Count = 6,
    };

    // Button ids: one block per family, in id order, each closed by its DefinitionEnd. S( Family, First ), right after a
    // family's first id, names that id Family_DefinitionStart as well in the reflected enum; B( Name ) is one id.
    // The blocks up to the VR controller are the reflected enum's; the two mobile pad families follow.
    // clang-format off
#define QUOR_INPUT_BUTTONS_REFLECTED( B, S ) \
    B( Unknown ) \
    B( ControllerA_Left ) S( ControllerA, Left ) \
    B( ControllerA_Right ) B( ControllerA_Up ) B( ControllerA_Down ) B( ControllerA_A ) \
    B( ControllerA_B ) B( ControllerA_Y ) B( ControllerA_X ) B( ControllerA_LB ) B( ControllerA_LT ) B( ControllerA_RB ) \
    B( ControllerA_RT ) B( ControllerA_LeftThumb ) B( ControllerA_RightThumb ) B( ControllerA_Start ) \
    B( ControllerA_Back ) B( ControllerA_LeftAxisLeft ) B( ControllerA_LeftAxisRight ) B( ControllerA_LeftAxisUp ) \
    B( ControllerA_LeftAxisDown ) B( ControllerA_RightAxisLeft ) B( ControllerA_RightAxisRight ) \
    B( ControllerA_RightAxisUp ) B( ControllerA_RightAxisDown ) B( ControllerA_DefinitionEnd ) \
    B( ControllerB_Left ) S( ControllerB, Left ) \
    B( ControllerB_Right ) B( ControllerB_Up ) B( ControllerB_Down ) B( ControllerB_Cross ) \
    B( ControllerB_Circle ) B( ControllerB_Triangle ) B( ControllerB_Square ) B( ControllerB_L1 ) B( ControllerB_L2 ) \
    B( ControllerB_R1 ) B( ControllerB_R2 ) B( ControllerB_L3 ) B( ControllerB_R3 ) B( ControllerB_Start ) \
    B( ControllerB_Select ) B( ControllerB_LeftAxisLeft ) B( ControllerB_LeftAxisRight ) B( ControllerB_LeftAxisUp ) \
    B( ControllerB_LeftAxisDown ) B( ControllerB_RightAxisLeft ) B( ControllerB_RightAxisRight ) \
    B( ControllerB_RightAxisUp ) B( ControllerB_RightAxisDown ) B( ControllerB_DefinitionEnd ) \
    B( Mouse_Left ) S( Mouse, Left ) \
    B( Mouse_Middle ) B( Mouse_Right ) B( Mouse_Button4 ) B( Mouse_Button5 ) B( Mouse_DefinitionEnd ) \
    B( Keyboard_NumLock ) S( Keyboard, NumLock ) \
    B( Keyboard_CapsLock ) B( Keyboard_ScrollLock ) B( Keyboard_Compose ) B( Keyboard_Kana ) \
    B( Keyboard_LeftShift ) B( Keyboard_LeftCtrl ) B( Keyboard_LeftAlt ) B( Keyboard_LeftWindows ) \
    B( Keyboard_RightShift ) B( Keyboard_RightCtrl ) B( Keyboard_RightAlt ) B( Keyboard_RightWindows ) \
    B( Keyboard_MenuWindows ) B( Keyboard_Power ) B( Keyboard_Sleep ) B( Keyboard_Break ) B( Keyboard_Backspace ) \
    B( Keyboard_Tab ) B( Keyboard_Return ) B( Keyboard_Pause ) B( Keyboard_Escape ) B( Keyboard_Space ) \
    B( Keyboard_PageUp ) B( Keyboard_PageDown ) B( Keyboard_End ) B( Keyboard_Home ) B( Keyboard_ArrowLeft ) \
    B( Keyboard_ArrowUp ) B( Keyboard_ArrowRight ) B( Keyboard_ArrowDown ) B( Keyboard_Center ) \
    B( Keyboard_NumpadMinus ) B( Keyboard_NumpadPlus ) B( Keyboard_NumpadReturn ) B( Keyboard_NumpadDecimal ) \
    B( Keyboard_Print ) B( Keyboard_Insert ) B( Keyboard_Delete ) \
    B( Keyboard_0 ) B( Keyboard_1 ) B( Keyboard_2 ) B( Keyboard_3 ) B( Keyboard_4 ) B( Keyboard_5 ) B( Keyboard_6 ) \
    B( Keyboard_7 ) B( Keyboard_8 ) B( Keyboard_9 ) \
    B( Keyboard_A ) B( Keyboard_B ) B( Keyboard_C ) B( Keyboard_D ) B( Keyboard_E ) B( Keyboard_F ) B( Keyboard_G ) \
    B( Keyboard_H ) B( Keyboard_I ) B( Keyboard_J ) B( Keyboard_K ) B( Keyboard_L ) B( Keyboard_M ) B( Keyboard_N ) \
    B( Keyboard_O ) B( Keyboard_P ) B( Keyboard_Q ) B( Keyboard_R ) B( Keyboard_S ) B( Keyboard_T ) B( Keyboard_U ) \
    B( Keyboard_V ) B( Keyboard_W ) B( Keyboard_X ) B( Keyboard_Y ) B( Keyboard_Z ) \
    B( Keyboard_Numpad0 ) B( Keyboard_Numpad1 ) B( Keyboard_Numpad2 ) B( Keyboard_Numpad3 ) B( Keyboard_Numpad4 ) \
    B( Keyboard_Numpad5 ) B( Keyboard_Numpad6 ) B( Keyboard_Numpad7 ) B( Keyboard_Numpad8 ) B( Keyboard_Numpad9 ) \
    B( Keyboard_Multiply ) B( Keyboard_Add ) B( Keyboard_Subtract ) B( Keyboard_Divide ) \
    B( Keyboard_F1 ) B( Keyboard_F2 ) B( Keyboard_F3 ) B( Keyboard_F4 ) B( Keyboard_F5 ) B( Keyboard_F6 ) \
    B( Keyboard_F7 ) B( Keyboard_F8 ) B( Keyboard_F9 ) B( Keyboard_F10 ) B( Keyboard_F11 ) B( Keyboard_F12 ) \
    B( Keyboard_F13 ) B( Keyboard_F14 ) B( Keyboard_F15 ) B( Keyboard_F16 ) B( Keyboard_F17 ) B( Keyboard_F18 ) \
    B( Keyboard_F19 ) B( Keyboard_F20 ) B( Keyboard_F21 ) B( Keyboard_F22 ) B( Keyboard_F23 ) B( Keyboard_F24 ) \
    B( Keyboard_ArrowLeftRight ) B( Keyboard_ArrowUpDown ) B( Keyboard_Minus_Underscore ) \
    B( Keyboard_EqualSign_Plus ) B( Keyboard_OpenBrackets_OpenBraces ) B( Keyboard_CloseBrackets_CloseBraces ) \
    B( Keyboard_Semicolon_Colon ) B( Keyboard_SingleQuote_DoubleQuotes ) B( Keyboard_Backtick_Tilde ) \
    B( Keyboard_Backslash_Pipe ) B( Keyboard_Comma_OpenAngleBracket ) B( Keyboard_Period_CloseAngleBracket ) \
    B( Keyboard_Slash_QuestionMark ) B( Keyboard_Browser_Back ) B( Keyboard_Browser_Forward ) \
    B( Keyboard_Browser_Refresh ) B( Keyboard_Browser_Stop ) B( Keyboard_Browser_Search ) \
    B( Keyboard_Browser_Favorites ) B( Keyboard_Browser_Home ) B( Keyboard_Volume_Mute ) B( Keyboard_Volume_Down ) \
    B( Keyboard_Volume_Up ) B( Keyboard_Media_Next_Track ) B( Keyboard_Media_Prev_Track ) B( Keyboard_Media_Stop ) \
    B( Keyboard_Media_Play_Pause ) B( Keyboard_Launch_Mail ) B( Keyboard_Launch_Media_Select ) \
    B( Keyboard_Launch_App1 ) B( Keyboard_Launch_App2 ) B( Keyboard_DefinitionEnd ) \
    B( Handheld_A ) S( Handheld, A ) \
    B( Handheld_B ) B( Handheld_Select ) B( Handheld_Start ) B( Handheld_Right ) B( Handheld_Left ) \
    B( Handheld_Up ) B( Handheld_Down ) B( Handheld_R ) B( Handheld_L ) B( Handheld_X ) B( Handheld_Y ) \
    B( Handheld_Debug ) B( Handheld_DefinitionEnd ) \
    B( ControllerC_A ) S( ControllerC, A ) \
    B( ControllerC_B ) B( ControllerC_X ) B( ControllerC_Y ) B( ControllerC_Start ) \
    B( ControllerC_Select ) B( ControllerC_Right ) B( ControllerC_Left ) B( ControllerC_Up ) B( ControllerC_Down ) \
    B( ControllerC_R ) B( ControllerC_ZR ) B( ControllerC_L ) B( ControllerC_ZL ) B( ControllerC_LeftAxisLeft ) \
    B( ControllerC_LeftAxisRight ) B( ControllerC_LeftAxisUp ) B( ControllerC_LeftAxisDown ) \
    B( ControllerC_RightAxisLeft ) B( ControllerC_RightAxisRight ) B( ControllerC_RightAxisUp ) \
    B( ControllerC_RightAxisDown ) B( ControllerC_DefinitionEnd ) \
    B( Remote_A ) S( Remote, A ) \
    B( Remote_B ) B( Remote_Start ) B( Remote_Select ) B( Remote_1 ) B( Remote_2 ) B( Remote_Right ) \
    B( Remote_Left ) B( Remote_Up ) B( Remote_Down ) B( Remote_DefinitionEnd ) \
    B( RemoteExtended_A ) S( RemoteExtended, A ) \
    B( RemoteExtended_B ) B( RemoteExtended_Z ) B( RemoteExtended_C ) \
    B( RemoteExtended_Start ) B( RemoteExtended_Select ) B( RemoteExtended_1 ) B( RemoteExtended_2 ) \
    B( RemoteExtended_Right ) B( RemoteExtended_Left ) B( RemoteExtended_Up ) B( RemoteExtended_Down ) \
    B( RemoteExtended_DefinitionEnd ) \
    B( ControllerD_A ) S( ControllerD, A ) \
    B( ControllerD_B ) B( ControllerD_Y ) B( ControllerD_X ) B( ControllerD_L ) B( ControllerD_R ) \
    B( ControllerD_ZL ) B( ControllerD_ZR ) B( ControllerD_LeftStick ) B( ControllerD_RightStick ) \
    B( ControllerD_Start ) B( ControllerD_Select ) B( ControllerD_Right ) B( ControllerD_Left ) B( ControllerD_Up ) \
    B( ControllerD_Down ) B( ControllerD_DefinitionEnd ) \
    B( ControllerE_A ) S( ControllerE, A ) \
    B( ControllerE_B ) B( ControllerE_X ) B( ControllerE_Y ) B( ControllerE_Start ) \
    B( ControllerE_Select ) B( ControllerE_StickL ) B( ControllerE_StickR ) B( ControllerE_Right ) \
    B( ControllerE_Left ) B( ControllerE_Up ) B( ControllerE_Down ) B( ControllerE_R ) B( ControllerE_ZR ) \
    B( ControllerE_L ) B( ControllerE_ZL ) B( ControllerE_Plus ) B( ControllerE_Minus ) \
    B( ControllerE_LeftAxisLeft ) B( ControllerE_LeftAxisRight ) B( ControllerE_LeftAxisUp ) \
    B( ControllerE_LeftAxisDown ) B( ControllerE_RightAxisLeft ) B( ControllerE_RightAxisRight ) \
    B( ControllerE_RightAxisUp ) B( ControllerE_RightAxisDown ) B( ControllerE_DefinitionEnd ) \
    B( Mouse3D_0 ) S( Mouse3D, 0 ) \
    B( Mouse3D_1 ) B( Mouse3D_DefinitionEnd ) \
    B( ControllerF_Left ) S( ControllerF, Left ) \
    B( ControllerF_Right ) B( ControllerF_Up ) B( ControllerF_Down ) B( ControllerF_Cross ) \
    B( ControllerF_Circle ) B( ControllerF_Triangle ) B( ControllerF_Square ) B( ControllerF_L1 ) B( ControllerF_L2 ) \
    B( ControllerF_R1 ) B( ControllerF_R2 ) B( ControllerF_L3 ) B( ControllerF_R3 ) B( ControllerF_Options ) \
    B( ControllerF_TouchPad ) B( ControllerF_LeftAxisLeft ) B( ControllerF_LeftAxisRight ) \
    B( ControllerF_LeftAxisUp ) B( ControllerF_LeftAxisDown ) B( ControllerF_RightAxisLeft ) \
    B( ControllerF_RightAxisRight ) B( ControllerF_RightAxisUp ) B( ControllerF_RightAxisDown ) \
    B( ControllerF_DefinitionEnd ) \
    B( ControllerG_Left ) S( ControllerG, Left ) \
    B( ControllerG_Right ) B( ControllerG_Up ) B( ControllerG_Down ) B( ControllerG_A ) \
    B( ControllerG_B ) B( ControllerG_Y ) B( ControllerG_X ) B( ControllerG_LB ) B( ControllerG_LT ) B( ControllerG_RB ) \
    B( ControllerG_RT ) B( ControllerG_LeftThumb ) B( ControllerG_RightThumb ) B( ControllerG_Menu ) \
    B( ControllerG_View ) B( ControllerG_LeftAxisLeft ) B( ControllerG_LeftAxisRight ) B( ControllerG_LeftAxisUp ) \
    B( ControllerG_LeftAxisDown ) B( ControllerG_RightAxisLeft ) B( ControllerG_RightAxisRight ) \
    B( ControllerG_RightAxisUp ) B( ControllerG_RightAxisDown ) B( ControllerG_DefinitionEnd ) \
    B( VrController_Trigger ) S( VrController, Trigger ) \
    B( VrController_Menu ) B( VrController_System ) B( VrController_Pad_Left ) \
    B( VrController_Pad_Right ) B( VrController_Pad_Up ) B( VrController_Pad_Down ) B( VrController_Grip ) \
    B( VrController_DefinitionEnd )

// Same B/S shape as the reflected list, for pad families H and I; it is expanded after that list,
// so ControllerH_Left is 369, one past VrController_DefinitionEnd, and the block ends at
// ControllerI_DefinitionEnd 417.
#define QUOR_INPUT_BUTTONS_MOBILE( B, S ) \
    B( ControllerH_Left ) S( ControllerH, Left ) \
    B( ControllerH_Right ) B( ControllerH_Up ) B( ControllerH_Down ) B( ControllerH_A ) \
    B( ControllerH_B ) B( ControllerH_C ) B( ControllerH_X ) B( ControllerH_Y ) B( ControllerH_Z ) B( ControllerH_L1 ) \
    B( ControllerH_L2 ) B( ControllerH_R1 ) B( ControllerH_R2 ) B( ControllerH_LeftThumb ) \
    B( ControllerH_RightThumb ) B( ControllerH_Start ) B( ControllerH_Select ) B( ControllerH_LeftAxisLeft ) \
    B( ControllerH_LeftAxisRight ) B( ControllerH_LeftAxisUp ) B( ControllerH_LeftAxisDown ) \
    B( ControllerH_RightAxisLeft ) B( ControllerH_RightAxisRight ) B( ControllerH_RightAxisUp ) \
    B( ControllerH_RightAxisDown ) B( ControllerH_DefinitionEnd ) \
    B( ControllerI_Dpad_Left ) S( ControllerI, Dpad_Left ) \
    B( ControllerI_Dpad_Right ) B( ControllerI_Dpad_Up ) B( ControllerI_Dpad_Down ) \
    B( ControllerI_A ) B( ControllerI_B ) B( ControllerI_X ) B( ControllerI_Y ) B( ControllerI_L1 ) B( ControllerI_L2 ) \
    B( ControllerI_R1 ) B( ControllerI_R2 ) B( ControllerI_Pause ) B( ControllerI_LeftAxisLeft ) \
    B( ControllerI_LeftAxisRight ) B( ControllerI_LeftAxisUp ) B( ControllerI_LeftAxisDown ) \
    B( ControllerI_RightAxisLeft ) B( ControllerI_RightAxisRight ) B( ControllerI_RightAxisUp ) \
    B( ControllerI_RightAxisDown ) B( ControllerI_DefinitionEnd )

// One flat list with no S parameter, so axis families get no DefinitionStart alias; ids are plain
// list positions from ControllerA_LeftX = 0, and each family still closes with its own
// DefinitionEnd.
#define QUOR_INPUT_AXES( A ) \
    A( ControllerA_LeftX ) A( ControllerA_LeftY ) A( ControllerA_RightX ) A( ControllerA_RightY ) A( ControllerA_LT ) \
    A( ControllerA_RT ) A( ControllerA_DefinitionEnd ) \
    A( ControllerB_LeftX ) A( ControllerB_LeftY ) A( ControllerB_RightX ) A( ControllerB_RightY ) \
    A( ControllerB_DigiPadRight ) A( ControllerB_DigiPadLeft ) A( ControllerB_DigiPadUp ) A( ControllerB_DigiPadDown ) \
    A( ControllerB_Triangle ) A( ControllerB_Circle ) A( ControllerB_Cross ) A( ControllerB_Square ) A( ControllerB_L1 ) \
    A( ControllerB_R1 ) A( ControllerB_L2 ) A( ControllerB_R2 ) A( ControllerB_MotionX ) A( ControllerB_MotionY ) \
    A( ControllerB_MotionZ ) A( ControllerB_MotionG ) A( ControllerB_DefinitionEnd ) \
    A( ControllerC_LeftX ) A( ControllerC_LeftY ) A( ControllerC_RightX ) A( ControllerC_RightY ) \
    A( ControllerC_DefinitionEnd ) \
    A( Remote_LeftX ) A( Remote_LeftY ) A( Remote_DefinitionEnd ) \
    A( RemoteExtended_LeftX ) A( RemoteExtended_LeftY ) A( RemoteExtended_DefinitionEnd ) \
    A( ControllerD_LeftX ) A( ControllerD_LeftY ) A( ControllerD_DefinitionEnd ) \
    A( ControllerE_LeftX ) A( ControllerE_LeftY ) A( ControllerE_RightX ) A( ControllerE_RightY ) \
    A( ControllerE_DefinitionEnd ) \
    A( ControllerF_LeftX ) A( ControllerF_LeftY ) A( ControllerF_RightX ) A( ControllerF_RightY ) A( ControllerF_L2 ) \
    A( ControllerF_R2 ) A( ControllerF_MotionX ) A( ControllerF_MotionY ) A( ControllerF_MotionZ ) \
    A( ControllerF_MotionG ) A( ControllerF_DefinitionEnd ) \
    A( ControllerG_LeftX ) A( ControllerG_LeftY ) A( ControllerG_RightX ) A( ControllerG_RightY ) A( ControllerG_LT ) \
    A( ControllerG_RT ) A( ControllerG_DefinitionEnd ) \
    A( VrController_Trigger ) A( VrController_Pad_Left ) A( VrController_Pad_Right ) A( VrController_Pad_Up ) \
    A( VrController_Pad_Down ) A( VrController_DefinitionEnd ) \
    A( ControllerH_X ) A( ControllerH_Y ) A( ControllerH_Z ) A( ControllerH_RX ) A( ControllerH_RY ) \
    A( ControllerH_RZ ) A( ControllerH_LT ) A( ControllerH_RT ) A( ControllerH_HAT_X ) A( ControllerH_HAT_Y ) \
    A( ControllerH_Unknown ) A( ControllerH_DefinitionEnd ) \
    A( ControllerI_LeftX ) A( ControllerI_LeftY ) A( ControllerI_RightX ) A( ControllerI_RightY ) \
    A( ControllerI_Dpad_X ) A( ControllerI_Dpad_Y ) A( ControllerI_A ) A( ControllerI_B ) A( ControllerI_X ) \
    A( ControllerI_Y ) A( ControllerI_L1 ) A( ControllerI_L2 ) A( ControllerI_R1 ) A( ControllerI_R2 ) \
    A( ControllerI_DefinitionEnd )
    // clang-format on

#define QUOR_INPUT_BUTTON_ENUMERATOR( Name ) InputButton_##Name,
// Expanding S to nothing makes the first pass emit only the sequential ids.
#define QUOR_INPUT_BUTTON_NO_ENUMERATOR( Family, First )
// Gives Family_DefinitionStart the explicit value of the family's first id; for example S(
// ControllerA, Left ) yields InputButton_ControllerA_DefinitionStart =
// InputButton_ControllerA_Left, which is 1.
#define QUOR_INPUT_BUTTON_START_ALIAS( Family, First ) \
    InputButton_##Family##_DefinitionStart = InputButton_##Family##_##First,
// Expanding B to nothing makes the second pass emit only the aliases.
#define QUOR_INPUT_BUTTON_NO_ALIAS( Name )

    // The reflected enum of button ids (VxButtonId); its record names ids 0..368, the text table 0..417.
    enum InputButton : uint32_t
    {
        // First pass: every B becomes the next implicit enumerator, so ids follow list order from
        // Unknown = 0 through ControllerI_DefinitionEnd = 417, and Count lands on 418.
        QUOR_INPUT_BUTTONS_REFLECTED( QUOR_INPUT_BUTTON_ENUMERATOR, QUOR_INPUT_BUTTON_NO_ENUMERATOR )
        QUOR_INPUT_BUTTONS_MOBILE( QUOR_INPUT_BUTTON_ENUMERATOR, QUOR_INPUT_BUTTON_NO_ENUMERATOR )
        InputButton_Count,
        // Second pass, placed after Count: each alias has an explicit value equal to an earlier id
        // and no implicit enumerator follows, so the aliases add names without adding ids or
        // shifting Count.
        QUOR_INPUT_BUTTONS_REFLECTED( QUOR_INPUT_BUTTON_NO_ALIAS, QUOR_INPUT_BUTTON_START_ALIAS )
        QUOR_INPUT_BUTTONS_MOBILE( QUOR_INPUT_BUTTON_NO_ALIAS, QUOR_INPUT_BUTTON_START_ALIAS )
    };

#define QUOR_INPUT_AXIS_ENUMERATOR( Name ) InputAxis_##Name,
    // Unlike InputButton there is no Unknown entry, so id 0 is a real axis, ControllerA_LeftX.
    enum InputAxis : uint32_t
    {
        // ControllerA's six axes take 0..5 and its DefinitionEnd 6; each later family continues
        // from the previous DefinitionEnd plus one.
        QUOR_INPUT_AXES( QUOR_INPUT_AXIS_ENUMERATOR )
        InputAxis_Count,
    };

    // Where every block ends: saved bindings hold these numbers.
    static_assert( InputButton_ControllerA_DefinitionEnd == 25u && InputButton_ControllerB_DefinitionEnd == 50u );
    // Mouse follows ControllerB directly: ControllerB_DefinitionEnd is 50, so Mouse_Left is 51,
    // and its five buttons put Mouse_DefinitionEnd at 56.
    static_assert( InputButton_Mouse_Left == 51u && InputButton_Mouse_DefinitionEnd == 56u );
    // These pin the run starts that the keyboard mapping reaches by addition: Keyboard_0 + digit,
    // Keyboard_A + ( letter - 'A' ), Keyboard_F1 + index and Keyboard_Numpad0 + offset; reordering
    // inside the keyboard block would break those sums even if DefinitionEnd still matched.
    static_assert( InputButton_Keyboard_NumLock == 57u && InputButton_Keyboard_0 == 96u &&
                   InputButton_Keyboard_A == 106u && InputButton_Keyboard_Numpad0 == 132u &&
                   InputButton_Keyboard_F1 == 146u && InputButton_Keyboard_DefinitionEnd == 201u );
    // Handheld starts at 202, one past Keyboard_DefinitionEnd, and its thirteen buttons end at
    // 215; ControllerC then runs 216..237.
    static_assert( InputButton_Handheld_DefinitionEnd == 215u && InputButton_ControllerC_DefinitionEnd == 238u );
    static_assert( InputButton_Remote_DefinitionEnd == 249u && InputButton_RemoteExtended_DefinitionEnd == 262u );
    static_assert( InputButton_ControllerD_DefinitionEnd == 279u && InputButton_ControllerE_DefinitionEnd == 306u );
    // Mouse3D has two buttons, 307 and 308; handleMouse3DReport maps report bits 0 and 1 onto them
    // by adding the bit index to Mouse3D_0.
    static_assert( InputButton_Mouse3D_DefinitionEnd == 309u && InputButton_ControllerF_DefinitionEnd == 334u );
    // ControllerG starts at 335, one past ControllerF's end; Menu is its fifteenth id, 335 + 14.
    static_assert( InputButton_ControllerG_Menu == 349u && InputButton_ControllerG_DefinitionEnd == 359u );
    // VrController closes the reflected part at 368; the mobile family H follows and ends at 395.
    static_assert( InputButton_VrController_DefinitionEnd == 368u && InputButton_ControllerH_DefinitionEnd == 395u );
    static_assert( InputButton_ControllerI_DefinitionEnd == 417u && InputButton_Count == 418u );
    // ControllerC_ZL is the fourteenth id from 216; ControllerE_DefinitionStart checks the alias
    // pass, since it must equal ControllerE_A, one past ControllerD_DefinitionEnd 279.
    static_assert( InputButton_ControllerC_ZL == 229u && InputButton_ControllerE_DefinitionStart == 280u );
    // Axis blocks: ControllerA ends at 6, and ControllerB's twenty axes from 7 put its end at 27.
    static_assert( InputAxis_ControllerA_DefinitionEnd == 6u && InputAxis_ControllerB_DefinitionEnd == 27u );
    static_assert( InputAxis_ControllerC_DefinitionEnd == 32u && InputAxis_Remote_DefinitionEnd == 35u );
    static_assert( InputAxis_RemoteExtended_DefinitionEnd == 38u && InputAxis_ControllerD_DefinitionEnd == 41u );
    static_assert( InputAxis_ControllerE_DefinitionEnd == 46u && InputAxis_ControllerF_DefinitionEnd == 57u );
    static_assert( InputAxis_ControllerG_DefinitionEnd == 64u && InputAxis_VrController_DefinitionEnd == 70u );
    // ControllerI's axes fill 83..97, so InputAxis_Count is 98, the same as InputAxisNameCount.
    static_assert( InputAxis_ControllerH_DefinitionEnd == 82u && InputAxis_Count == 98u );

    // Equals InputButton_Count; the name table also covers the two mobile families.
    constexpr uint32_t InputButtonNameCount = 418u;
    constexpr uint32_t InputReflectedButtonNameCount = 383u;  // ids 0..368 and the 14 DefinitionStart aliases
    // Equals InputAxis_Count.
    constexpr uint32_t InputAxisNameCount = 98u;
    constexpr uint32_t InputAxisDirectionCount = 56u;

    // One row of the table that ties stick axes to their direction buttons.
    struct InputAxisDirection
    {
        VxAxisId axis;
        VxButtonId button;
        float sign;
    };
    // Two 4-byte ids and a 4-byte float with no padding; the assert keeps each row at 12 bytes.
    static_assert( sizeof( InputAxisDirection ) == 12u );

    // Returns only a pointer, with no length, so the caller must know the row count separately.
    const InputAxisDirection* getInputAxisDirectionTable();

    // A button or axis id as "%s (%u)": name, then number.
    struct FormattedButtonId
    {
        // A distinct type around the plain uint32_t id, so a formatter can be attached to it
        // without changing how every other uint32_t prints.
        VxButtonId id;
    };
    struct FormattedAxisId
    {
        VxAxisId id;
    };
    // Both take the value as an untyped pointer, as the custom formatter signature requires, so
    // each must be registered only for its own wrapper type.
    void formatButtonIdArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatAxisIdArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    // Binds each wrapper type to its format function, so passing FormattedButtonId{ id } or
    // FormattedAxisId{ id } as an argument selects the name-and-number output.
    QUOR_DECLARE_CUSTOM_FORMATTER( FormattedButtonId, formatButtonIdArgument );
    QUOR_DECLARE_CUSTOM_FORMATTER( FormattedAxisId, formatAxisIdArgument );

    namespace input
    {
        // Null above the 418 names.
        const char* getButtonName( VxButtonId id );
        // Name-to-id counterpart of getButtonName; the id goes out through pId, with the bool as
        // the status.
        bool findButtonIdByName( const char* pName, VxButtonId* pId );
        // Null above the 98 names.
        const char* getAxisName( VxAxisId id );
        // Null for a value outside 0..5.
        const char* getModifierName( VxKeyboardModifier modifier );
        // Name-to-value counterpart of getModifierName; the value goes out through pModifier.
        bool findModifierByName( const char* pName, VxKeyboardModifier* pModifier );
        // Empty for an unknown kind.
        const char* getInputEventTypeName( uint32_t type );
        // "Invalid" for -1, "VrController" for 6, empty otherwise outside the table.
        const char* getInputDeviceTypeName( int32_t type );
        // The name table indexed directly (its seventh entry is the short "Vr"); empty outside it.
        const char* getInputDeviceTypeTableName( int32_t type );
        // The styles of the two-handed pad family E; null outside 0..3.
        const char* getControllerStyleName( uint32_t style );
        // Its two outputs, an axis and a sign, are the fields of an InputAxisDirection row other
        // than the button, which is the input here.
        bool getAxisButtonDirection( VxButtonId button, VxAxisId* pAxis, float* pSign );
    }
}
