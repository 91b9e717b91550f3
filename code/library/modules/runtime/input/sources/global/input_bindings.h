#pragma once

#include "input/sources/global/input_identifiers.h"

#include <cstddef>
#include <cstdint>

// Input bindings: the ids a player binds actions to (a platform button, or a generic pad button that stands for the
// same physical button on every supported pad family), and the compilation of the 44 configured bindings into
// key-sorted lookup arrays. Trigger and action numbers belong to the game's input handling; they are only carried.

namespace quor
{
    // Platform button ids 0..417 stand for themselves.
    enum VxMappedButtonId : uint32_t
    {
        VxMappedButtonId_Gamepad_DPad_Left = 0x40000000u,
        VxMappedButtonId_Gamepad_DPad_Right,
        VxMappedButtonId_Gamepad_DPad_Up,
        VxMappedButtonId_Gamepad_DPad_Down,
        VxMappedButtonId_Gamepad_Face_Down,
        VxMappedButtonId_Gamepad_Face_Right,
        VxMappedButtonId_Gamepad_Face_Up,
        VxMappedButtonId_Gamepad_Face_Left,
        VxMappedButtonId_Gamepad_LeftShoulder_Top,
        VxMappedButtonId_Gamepad_LeftShoulder_Bottom,
        VxMappedButtonId_Gamepad_RightShoulder_Top,
        VxMappedButtonId_Gamepad_RightShoulder_Bottom,
        VxMappedButtonId_Gamepad_LeftThumb,
        VxMappedButtonId_Gamepad_RightThumb,
        VxMappedButtonId_Gamepad_FunctionLeft,
        VxMappedButtonId_Gamepad_FunctionRight,
        VxMappedButtonId_Gamepad_LeftAxis_Left,
        VxMappedButtonId_Gamepad_LeftAxis_Right,
        VxMappedButtonId_Gamepad_LeftAxis_Up,
        VxMappedButtonId_Gamepad_LeftAxis_Down,
        VxMappedButtonId_Gamepad_RightAxis_Left,
        VxMappedButtonId_Gamepad_RightAxis_Right,
        VxMappedButtonId_Gamepad_RightAxis_Up,
        VxMappedButtonId_Gamepad_RightAxis_Down,
        VxMappedButtonId_Mouse_WheelUp,
        VxMappedButtonId_Mouse_WheelDown,
        VxMappedButtonId_End,
        VxMappedButtonId_None = 0x7FFFFFFFu,

        VxMappedButtonId_Begin = VxMappedButtonId_Gamepad_DPad_Left,
        VxMappedButtonId_Gamepad_First = VxMappedButtonId_Gamepad_DPad_Left,
        VxMappedButtonId_Gamepad_Last = VxMappedButtonId_Gamepad_RightAxis_Down,
        VxMappedButtonId_Mouse_First = VxMappedButtonId_Mouse_WheelUp,
        VxMappedButtonId_Mouse_Last = VxMappedButtonId_Mouse_WheelDown,
    };
    static_assert( VxMappedButtonId_Gamepad_RightThumb == 0x4000000Du && VxMappedButtonId_Gamepad_Last == 0x40000017u );
    static_assert( VxMappedButtonId_Mouse_WheelDown == 0x40000019u && VxMappedButtonId_End == 0x4000001Au );

    // Platform axis ids stand for themselves.
    enum VxMappedAxisId : uint32_t
    {
        VxMappedAxisId_Begin = 0x40000000u,
        VxMappedAxisId_Gamepad_LeftX = 0x40000001u,
        VxMappedAxisId_Gamepad_LeftY = 0x40000002u,
        VxMappedAxisId_Gamepad_RightX = 0x40000003u,
        VxMappedAxisId_Gamepad_RightY = 0x40000004u,
        VxMappedAxisId_End = 0x40000005u,
        VxMappedAxisId_None = 0x7FFFFFFFu,
    };

    // 0..5: the keyboard modifiers; 127: none.
    enum VxMappedKeyboardModifier : uint32_t
    {
        VxMappedKeyboardModifier_None = 127u,
    };

    constexpr uint32_t InputBindingSlotCount = 44u;
    constexpr uint32_t InputBindingNoSlot = 44u;
    constexpr uint32_t InputBindingFirstSetSlotCount = 25u;   // slots 0..24
    constexpr uint32_t InputBindingSecondSetFirstSlot = 25u;  // slots 25..35
    constexpr uint32_t InputBindingSecondSetSlotCount = 11u;
    constexpr uint32_t InputBindingAxisFirstSlot = 36u;  // slots 36..43
    constexpr uint32_t InputBindingAxisSlotCount = 8u;
    constexpr uint32_t InputAxisActionCount = 5u;
    constexpr uint32_t InputAxisActionNone = 5u;
    constexpr uint32_t InputBindingPairCount = 4u;
    constexpr uint8_t InputModifierMaskAny = 64u;
    constexpr uint32_t FirstSetEmptyAction = 46u;
    constexpr uint32_t SecondSetEmptyAction = 14u;

    struct InputBinding
    {
        uint32_t button;  // VxMappedButtonId; None when unbound
        uint8_t modifier;  // VxMappedKeyboardModifier
    };
    static_assert( sizeof( InputBinding ) == 8u );

    struct InputBindingConfiguration
    {
        InputBinding slots[ InputBindingSlotCount ];
    };

    struct InputTriggerAction
    {
        uint32_t trigger;
        uint32_t action;
    };

    struct ButtonBinding
    {
        uint32_t key;  // VxMappedButtonId
        // 0: no modifier may be held; 1 << m: modifier m must be held; 64: any modifier state.
        uint8_t modifierMask;
        InputTriggerAction pairs[ InputBindingPairCount ];
    };
    static_assert( sizeof( ButtonBinding ) == 40u && offsetof( ButtonBinding, pairs ) == 8u );

    struct AxisBinding
    {
        uint32_t axis;  // VxMappedAxisId or a platform axis
        uint32_t axisAction;  // 0..4, 5 = none
        float scale;  // -1, 0 or +1
    };
    static_assert( sizeof( AxisBinding ) == 12u );

    struct AxisButtonBinding
    {
        uint32_t key;
        uint8_t modifierMask;
        uint32_t axisAction;
        int32_t direction;  // -1, +1; 0 when the slot is in no pair
    };
    static_assert( sizeof( AxisButtonBinding ) == 16u );

    struct InputBindingSet
    {
        ButtonBinding buttons[ InputBindingFirstSetSlotCount ];
        AxisBinding axes[ InputAxisActionCount ];
        AxisButtonBinding axisButtons[ InputBindingAxisSlotCount ];
        ButtonBinding secondSetButtons[ InputBindingSecondSetSlotCount ];
    };

    namespace input
    {
        VxMappedButtonId getMappedGamepadButton( VxButtonId button );
        VxMappedAxisId getMappedGamepadAxis( VxAxisId axis );

        // The reflected names first, then the platform button names; None when neither matches.
        uint32_t parseMappedButtonId( const char* pText );
        // Null for an id that has no name.
        const char* getMappedButtonIdName( uint32_t id );
        uint32_t parseMappedKeyboardModifier( const char* pText );
        // Null outside 0..5 and 127.
        const char* getMappedKeyboardModifierName( uint32_t modifier );

        uint32_t getOppositeMappedButton( uint32_t button );
        bool getMappedAxisOfButton( uint32_t button, uint32_t* pAxis, float* pSign );
        // The slot's partner in its axis action, InputBindingNoSlot (44) when it has none; true when it has one.
        bool getPartnerBindingSlot( uint32_t slot, uint32_t* pPartner );

        void clearInputBindingSet( InputBindingSet* pSet );
        void buildInputBindingSet( InputBindingSet* pSet, const InputBindingConfiguration& configuration );

        const ButtonBinding* findButtonBinding( const InputBindingSet* pSet, uint32_t key );
        const ButtonBinding* findSecondSetBinding( const InputBindingSet* pSet, uint32_t key );
        const AxisBinding* findAxisBinding( const InputBindingSet* pSet, uint32_t axis );
        const AxisButtonBinding* findAxisButtonBinding( const InputBindingSet* pSet, uint32_t key );
        const ButtonBinding* nextBindingWithKey( const InputBindingSet* pSet, const ButtonBinding* pBinding );
        const AxisBinding* nextBindingWithKey( const InputBindingSet* pSet, const AxisBinding* pBinding );
        const AxisButtonBinding* nextBindingWithKey( const InputBindingSet* pSet, const AxisButtonBinding* pBinding );

        // A key bound both with and without a modifier fires its modifier-less binding only while no modifier is
        // held; a key bound only without one fires whatever is held.
        void resolveModifierRequirements( InputBindingSet* pSets, uint32_t count );
        void allowAnyModifiers( InputBindingSet* pSet );
    }
}
