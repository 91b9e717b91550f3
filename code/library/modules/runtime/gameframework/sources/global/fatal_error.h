#pragma once

#include "base/sources/global/format_string.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Why the framework stopped: the code its fatal-error state reports.
    enum GameFrameworkFatalError : int32_t
    {
        GameFrameworkFatalError_Ok = 0,
        GameFrameworkFatalError_Generic = 1,
        GameFrameworkFatalError_GraphicsInitializationFailed = 2,
        GameFrameworkFatalError_MemorySystemInitializationFailed = 3,
        GameFrameworkFatalError_SaveDataInitializationFailed = 4,
        GameFrameworkFatalError_RendererInitializationFailed = 5,
        GameFrameworkFatalError_CoreResourcePackageNotFound = 7,
        GameFrameworkFatalError_FileSystem = 9,
        GameFrameworkFatalError_OutOfMemory = 10,
        GameFrameworkFatalError_Unknown = 11,
        // Every path of the program's files would be too long: no content is missing, and none is to be reinstalled.
        GameFrameworkFatalError_ProgramFolderTooLong = 12,
    };

    // The code's name; null for numbers without one.
    const char* getFatalErrorName( int32_t code );
    // "%s (%d)": name and number.
    void formatFatalErrorArgument( WriteStream* pStream, const FormatSpecification* pSpec,
                                   const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( GameFrameworkFatalError, formatFatalErrorArgument );

    // The user's language for error messages, from the locale; English (US) when the locale is not supported.
    uint32_t selectErrorMessageLanguage();

    // The message shown for a fatal error code: the caption (the title unless the code brings its own) and the text.
    struct FatalErrorMessage
    {
        const char* pCaption;
        const char* pText;
    };
    FatalErrorMessage getFatalErrorMessage( int32_t code, uint32_t language, const char* pTitle );

    // The program's string table: texts by resource id, null for an id without a text.
    const char* findStringTableText( uint32_t id );
    // Copies the text of the id, cut at capacity - 1 bytes; false (empty text) for an id without one.
    bool loadStringTableText( char* pBuffer, size_t capacity, uint32_t id );

    // Operating-system layer.
    namespace platform
    {
        // The ISO 639 language and ISO 3166 country of the user's locale; false when the locale names none.
        bool readUserLocaleNames( char* pLanguage, size_t languageCapacity, char* pCountry, size_t countryCapacity );
    }
}
