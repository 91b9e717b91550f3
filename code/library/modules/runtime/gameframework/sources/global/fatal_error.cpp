/*
 * Turns fatal error codes into names for traces and into the caption and text shown to the user. A
 * code's name comes from a linear search of a code-to-name table. For a graphics failure, the
 * language picks a row of two string-table ids, and both texts are copied into static buffers. For
 * every other code, the caption is the caller's title and the text is a fixed English literal.
 * selectErrorMessageLanguage supplies the language from the user's locale. The graphics texts stay
 * valid only until the next graphics-failure message, because every caller shares the same two
 * buffers.
 */
#include "gameframework/sources/global/fatal_error.h"

#include "base/sources/global/enum_tables.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // One row of the name table; codes the table lacks, such as 6 or 8, which fall in the
        // enum's gaps, have no name.
        struct FatalErrorName
        {
            int32_t code;
            const char* pName;
        };
        // Searched front to back by getFatalErrorName, so if a code appeared twice, the first row
        // would win.
        const FatalErrorName s_fatalErrorNames[] = {
            { GameFrameworkFatalError_Ok, "Ok" },
            { GameFrameworkFatalError_Generic, "Generic" },
            { GameFrameworkFatalError_GraphicsInitializationFailed, "Graphics_InitializationFailed" },
            { GameFrameworkFatalError_MemorySystemInitializationFailed, "MemorySystem_InitializationFailed" },
            { GameFrameworkFatalError_SaveDataInitializationFailed, "SaveData_InitalizationFailed" },
            { GameFrameworkFatalError_RendererInitializationFailed, "Renderer_InitializationFailed" },
            { GameFrameworkFatalError_CoreResourcePackageNotFound, "Steam_CoreResourcePackageNotFound" },
            { GameFrameworkFatalError_FileSystem, "FileSystem" },
            { GameFrameworkFatalError_OutOfMemory, "OutOfMemory" },
            { GameFrameworkFatalError_Unknown, "Unknown" },
            { GameFrameworkFatalError_ProgramFolderTooLong, "ProgramFolderTooLong" },
        };

        // Rows of the graphics failure message: the language, then the string-table ids of caption and text.
        struct ErrorMessageRow
        {
            uint32_t language;
            uint32_t captionId;
            uint32_t textId;
        };
        // Each row's ids must exist in s_stringTable, or loadStringTableText finds no text for
        // that caption or message.
        const ErrorMessageRow s_errorMessageRows[] = {
            { Language_En_Us, 302u, 402u }, { Language_En_Gb, 301u, 401u }, { Language_Fr_Fr, 304u, 404u },
            { Language_It_It, 305u, 405u }, { Language_Es_Es, 306u, 406u }, { Language_Ru_Ru, 307u, 407u },
            { Language_Pl_Pl, 308u, 408u }, { Language_Ja_Jp, 309u, 409u },
        };

        struct StringTableEntry
        {
            uint32_t id;
            const char* pText;
        };
        // Searched linearly by findStringTableText; ids are unique here, so the order of rows does
        // not change any result.
        const StringTableEntry s_stringTable[] = {
            { 301u, "Error" },
            { 302u, "Error" },
            { 304u, "Erreur" },
            { 305u, "Errore" },
            { 306u, "Error" },
            { 307u, "Ошибка" },
            { 308u, "Błąd" },
            { 309u, "エラー" },
            { 401u, "Graphics System couldn't be initialized." },
            { 402u, "Graphics System couldn't be initialized." },
            { 404u, "Le système graphique n'a pas pu être initialisé." },
            { 405u, "Impossibile inizializzare il sistema grafico." },
            { 406u, "No se pudo inicializar el sistema gráfico." },
            { 407u, "Не удалось инициализировать графическую систему." },
            { 408u, "Nie można zainicjalizować systemu graficznego." },
            { 409u, "グラフィックシステムを初期化できませんでした。" },
        };

        // Texts loaded from the string table live here until the next message.
        constexpr size_t StringTableTextCapacity = 4048u;
        char s_loadedCaption[ StringTableTextCapacity ];
        char s_loadedText[ StringTableTextCapacity ];

        // Matches on the language alone. Any language without a row gets row 0, the US English ids
        // 302 and 402, so the lookup never fails.
        const ErrorMessageRow& findErrorMessageRow( uint32_t language )
        {
            for( const ErrorMessageRow& row : s_errorMessageRows )
            {
                if( row.language == language )
                {
                    return row;
                }
            }
            return s_errorMessageRows[ 0 ];
        }
    }

    // Linear search over the name table. For example, code 9 gives "FileSystem", while code 6
    // matches no row and gives null.
    const char* getFatalErrorName( int32_t code )
    {
        for( const FatalErrorName& entry : s_fatalErrorNames )
        {
            if( entry.code == code )
            {
                return entry.pName;
            }
        }
        return nullptr;
    }

    // Reads the formatter's argument as an int32_t and writes the name followed by the number, so
    // code 9 prints as "FileSystem (9)"; the format specification is not consulted.
    void formatFatalErrorArgument( WriteStream* pStream, const FormatSpecification* /*pSpec*/,
                                   const void* pValue )
    {
        const int32_t code = *static_cast< const int32_t* >( pValue );
        formatString( pStream, "%s (%d)", getFatalErrorName( code ), code );
    }

    // Joins the locale's language and country with a dash and looks the result up. For example,
    // "fr" and "FR" give "fr-FR", and Language_None from findLanguageByCode means there is no
    // match.
    uint32_t selectErrorMessageLanguage()
    {
        // Zeroed so the names are terminated even if the reader fills less than the whole buffer.
        char language[ 6 ] = {};
        char country[ 6 ] = {};
        if( !platform::readUserLocaleNames( language, sizeof( language ), country, sizeof( country ) ) )
        {
            traceWarning( "Found Unsupported locale '%s'.. falling back to English\n" );
            return Language_En_Us;
        }
        // Ten bytes are enough for two names of up to five characters each, the dash and the
        // terminator.
        char code[ 10 ];
        formatStringToBuffer( code, sizeof( code ), "%s-%s", language, country );
        const uint32_t result = findLanguageByCode( code );
        if( result != Language_None )
        {
            return result;
        }
        traceWarning( "Found Unsupported locale '%s'.. using fall back.\n", code );
        return Language_En_Us;
    }

    // Only the graphics failure brings its own localized caption and ignores pTitle. Every other
    // listed code pairs pTitle with a fixed English text.
    FatalErrorMessage getFatalErrorMessage( int32_t code, uint32_t language, const char* pTitle )
    {
        switch( code )
        {
        case GameFrameworkFatalError_GraphicsInitializationFailed:
        {
            // An unsupported language falls back to the US English row inside findErrorMessageRow,
            // so the graphics case always has ids to load.
            const ErrorMessageRow& row = findErrorMessageRow( language );
            loadStringTableText( s_loadedCaption, sizeof( s_loadedCaption ), row.captionId );
            loadStringTableText( s_loadedText, sizeof( s_loadedText ), row.textId );
            return FatalErrorMessage{ s_loadedCaption, s_loadedText };
        }
        case GameFrameworkFatalError_MemorySystemInitializationFailed:
            return FatalErrorMessage{ pTitle, "FATAL error: could not setup memory system!\n" };
        case GameFrameworkFatalError_SaveDataInitializationFailed:
            return FatalErrorMessage{
                pTitle, "FATAL error: could not initialize save data system. Please reinstall the game.!\n" };
        case GameFrameworkFatalError_CoreResourcePackageNotFound:
            return FatalErrorMessage{
                pTitle, "FATAL error: could not find core resource package. Please reinstall the game.!\n" };
        case GameFrameworkFatalError_FileSystem:
            return FatalErrorMessage{ pTitle,
                                      "FATAL error: Could not find content files. Please reinstall the game.!\n" };
        case GameFrameworkFatalError_ProgramFolderTooLong:
            return FatalErrorMessage{
                pTitle, "FATAL error: the program's folder path is too long; move the program to a shorter path.\n" };
        // Ok, Generic, RendererInitializationFailed, OutOfMemory, Unknown and any unnamed number
        // all end here with the generic internal-error text.
        default:
            return FatalErrorMessage{ pTitle, "FATAL error: Internal error. Please reinstall the game.!\n" };
        }
    }

    // Linear lookup by id; an id with no entry gives null.
    const char* findStringTableText( uint32_t id )
    {
        for( const StringTableEntry& entry : s_stringTable )
        {
            if( entry.id == id )
            {
                return entry.pText;
            }
        }
        return nullptr;
    }

    // The result tells whether the id was found, so callers can tell a missing text from one that
    // was loaded.
    bool loadStringTableText( char* pBuffer, size_t capacity, uint32_t id )
    {
        const char* pText = findStringTableText( id );
        copyString( pBuffer, capacity, pText );
        return pText != nullptr;
    }
}
