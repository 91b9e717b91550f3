#pragma once

#include "base/sources/global/error.h"
#include "dataschema/sources/global/reflection_declaration.h"

#include <cstdint>

namespace quor
{
    // The framework configuration file's record: JSON of this type in "<program name>.cfg" beside the executable.
    struct GameFrameworkConfig
    {
        char gamebuild[ 260 ];
    };
    static_assert( sizeof( GameFrameworkConfig ) == 260u );

    QUOR_REFLECT_STRUCT( GameFrameworkConfig, QUOR_MEMBER( gamebuild ) );

    // The type's signature, by which the framework looks it up.
    constexpr uint32_t GameFrameworkConfigSignature = 0x2f2328f1u;

    // Registers the framework's reflected types; the framework calls it first thing at start-up.
    bool registerGameFrameworkReflectionTypes();

    // Reads JSON text into the record through the type registered under its signature (28 "not found" when none
    // is); the document's memory comes from the thread's allocator. Keys the text lacks keep the record's values.
    ErrorId readGameFrameworkConfigFromJson( GameFrameworkConfig* pConfig, const char* pText, uint64_t textLength,
                                             uint8_t useDefaults );
}
