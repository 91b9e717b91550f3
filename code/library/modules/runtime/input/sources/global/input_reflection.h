#pragma once

#include "dataschema/sources/global/reflection_declaration.h"
#include "input/sources/global/input_identifiers.h"

namespace quor
{
#define QUOR_INPUT_BUTTON_REFLECTED_VALUE( Name ) QUOR_ENUM_NAMED_VALUE( #Name, InputButton_##Name ),
#define QUOR_INPUT_BUTTON_REFLECTED_ALIAS( Family, First ) \
    QUOR_ENUM_NAMED_VALUE( #Family "_DefinitionStart", InputButton_##Family##_##First ),

    // Ids 0..368 under their enum names, each family's first id also under Family_DefinitionStart; the alias comes
    // after the button's own name, so that a value reads back as the button.
    QUOR_REFLECT_ENUM_TERMINATED( InputButton, ( ::quor::ReflectionEnumOptions{} ),
                                  QUOR_INPUT_BUTTONS_REFLECTED( QUOR_INPUT_BUTTON_REFLECTED_VALUE,
                                                                QUOR_INPUT_BUTTON_REFLECTED_ALIAS )::quor::
                                      ReflectionEnumValue{} );
    static_assert( ReflectionTypeOf< InputButton >::valueCount == InputReflectedButtonNameCount );

    // Registers the module's reflected types (the button enum) with the type indexes.
    bool registerInputReflectionTypes();
}
