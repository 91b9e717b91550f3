/*
 * Gives the input button enum and the mapped binding ids their reflected names, so that values can
 * be written and read back by name. The button list comes from the QUOR_INPUT_BUTTONS_REFLECTED
 * list macro, which is expanded with one helper for each button's own name and one for a family's
 * start alias. Static asserts pin the number of named values, so a list that drifts from the
 * expected count stops the build. registerInputReflectionTypes hands these reflected types to the
 * type indexes.
 */
#pragma once

#include "dataschema/sources/global/reflection_declaration.h"
#include "input/sources/global/input_bindings.h"
#include "input/sources/global/input_identifiers.h"

namespace quor
{
// Turns one list entry into a name and value pair whose name is the entry's suffix as text. For
// example, the name Mouse_Left yields "Mouse_Left" with the value InputButton_Mouse_Left.
#define QUOR_INPUT_BUTTON_REFLECTED_VALUE( Name ) QUOR_ENUM_NAMED_VALUE( #Name, InputButton_##Name ),
// Gives a family's first button a second name. Family X with first button Y yields the name
// "X_DefinitionStart" with the value InputButton_X_Y, so a family's start can be named in data
// without knowing which button comes first.
#define QUOR_INPUT_BUTTON_REFLECTED_ALIAS( Family, First ) \
    QUOR_ENUM_NAMED_VALUE( #Family "_DefinitionStart", InputButton_##Family##_##First ),

    // Ids 0..368 under their enum names, each family's first id also under Family_DefinitionStart; the alias comes
    // after the button's own name, so that a value reads back as the button.
    QUOR_REFLECT_ENUM_TERMINATED( InputButton, ( ::quor::ReflectionEnumOptions{} ),
                                  QUOR_INPUT_BUTTONS_REFLECTED( QUOR_INPUT_BUTTON_REFLECTED_VALUE,
                                                                QUOR_INPUT_BUTTON_REFLECTED_ALIAS )::quor::
                                      ReflectionEnumValue{} );
    // The count includes the DefinitionStart aliases as well as the button names. Adding a button
    // or a family without updating InputReflectedButtonNameCount makes this assert fail at compile
    // time.
    static_assert( ReflectionTypeOf< InputButton >::valueCount == InputReflectedButtonNameCount );

    // The generic ids under their names; an alias comes after the id's own name, so that a value reads back as the
    // button.
    QUOR_REFLECT_ENUM_TERMINATED(
        VxMappedButtonId, ( ::quor::ReflectionEnumOptions{} ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_DPad_Left", VxMappedButtonId_Gamepad_DPad_Left ),
        QUOR_ENUM_NAMED_VALUE( "Begin", VxMappedButtonId_Gamepad_DPad_Left ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_First", VxMappedButtonId_Gamepad_DPad_Left ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_DPad_Right", VxMappedButtonId_Gamepad_DPad_Right ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_DPad_Up", VxMappedButtonId_Gamepad_DPad_Up ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_DPad_Down", VxMappedButtonId_Gamepad_DPad_Down ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_Face_Down", VxMappedButtonId_Gamepad_Face_Down ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_Face_Right", VxMappedButtonId_Gamepad_Face_Right ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_Face_Up", VxMappedButtonId_Gamepad_Face_Up ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_Face_Left", VxMappedButtonId_Gamepad_Face_Left ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftShoulder_Top", VxMappedButtonId_Gamepad_LeftShoulder_Top ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftShoulder_Bottom", VxMappedButtonId_Gamepad_LeftShoulder_Bottom ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_RightShoulder_Top", VxMappedButtonId_Gamepad_RightShoulder_Top ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_RightShoulder_Bottom", VxMappedButtonId_Gamepad_RightShoulder_Bottom ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftThumb", VxMappedButtonId_Gamepad_LeftThumb ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_RightThumb", VxMappedButtonId_Gamepad_RightThumb ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_FunctionLeft", VxMappedButtonId_Gamepad_FunctionLeft ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_FunctionRight", VxMappedButtonId_Gamepad_FunctionRight ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftAxis_Left", VxMappedButtonId_Gamepad_LeftAxis_Left ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftAxis_Right", VxMappedButtonId_Gamepad_LeftAxis_Right ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftAxis_Up", VxMappedButtonId_Gamepad_LeftAxis_Up ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftAxis_Down", VxMappedButtonId_Gamepad_LeftAxis_Down ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_RightAxis_Left", VxMappedButtonId_Gamepad_RightAxis_Left ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_RightAxis_Right", VxMappedButtonId_Gamepad_RightAxis_Right ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_RightAxis_Up", VxMappedButtonId_Gamepad_RightAxis_Up ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_RightAxis_Down", VxMappedButtonId_Gamepad_RightAxis_Down ),
        QUOR_ENUM_NAMED_VALUE( "Gamepad_Last", VxMappedButtonId_Gamepad_RightAxis_Down ),
        QUOR_ENUM_NAMED_VALUE( "Mouse_WheelUp", VxMappedButtonId_Mouse_WheelUp ),
        QUOR_ENUM_NAMED_VALUE( "Mouse_First", VxMappedButtonId_Mouse_WheelUp ),
        QUOR_ENUM_NAMED_VALUE( "Mouse_WheelDown", VxMappedButtonId_Mouse_WheelDown ),
        QUOR_ENUM_NAMED_VALUE( "Mouse_Last", VxMappedButtonId_Mouse_WheelDown ),
        QUOR_ENUM_NAMED_VALUE( "End", VxMappedButtonId_End ),
        QUOR_ENUM_NAMED_VALUE( "None", VxMappedButtonId_None ),
        ::quor::ReflectionEnumValue{} );
    // 33 is every named entry above: 24 gamepad ids, 2 mouse wheel ids, the 5 aliases (Begin,
    // Gamepad_First, Gamepad_Last, Mouse_First, Mouse_Last), End and None. The empty terminator is
    // not among them. Adding a name means raising this number.
    static_assert( ReflectionTypeOf< VxMappedButtonId >::valueCount == 33u );
    // Uses the plain form, with no terminator entry and no count check. The four stick axes,
    // Begin, End and None are the only names this enum reads and writes.
    QUOR_REFLECT_ENUM( VxMappedAxisId, QUOR_ENUM_NAMED_VALUE( "Begin", VxMappedAxisId_Begin ),
                       QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftX", VxMappedAxisId_Gamepad_LeftX ),
                       QUOR_ENUM_NAMED_VALUE( "Gamepad_LeftY", VxMappedAxisId_Gamepad_LeftY ),
                       QUOR_ENUM_NAMED_VALUE( "Gamepad_RightX", VxMappedAxisId_Gamepad_RightX ),
                       QUOR_ENUM_NAMED_VALUE( "Gamepad_RightY", VxMappedAxisId_Gamepad_RightY ),
                       QUOR_ENUM_NAMED_VALUE( "End", VxMappedAxisId_End ),
                       QUOR_ENUM_NAMED_VALUE( "None", VxMappedAxisId_None ) );
    // None is the only named value, so any other modifier value has no name to be written or read
    // under.
    QUOR_REFLECT_ENUM( VxMappedKeyboardModifier, QUOR_ENUM_NAMED_VALUE( "None", VxMappedKeyboardModifier_None ) );

    // Registers the module's reflected types (the button enum and the mapped ids of bindings) with the type indexes.
    bool registerInputReflectionTypes();
}
