/*
 * Reads the user's message locale from the environment and splits it into a language code and a
 * country code. findMessageLocale returns the first non-empty value of LC_ALL, LC_MESSAGES and
 * LANG, in that order. readUserLocaleNames then takes a run of ASCII letters as the language and
 * requires an underscore after it. It takes a run of letters or digits as the country, which must
 * end the value or be followed by '.' or '@'. Neither output buffer is written unless both parts
 * pass their length and capacity checks.
 */
#include "gameframework/sources/global/fatal_error.h"

#include "base/sources/global/string_utilities.h"

#include <cstdlib>

namespace quor
{
    namespace
    {
        bool isAsciiLetter( char c )
        {
            return ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' );
        }

        // Digits are accepted so numeric region codes such as "419" in "es_419" pass.
        bool isAsciiLetterOrDigit( char c )
        {
            return isAsciiLetter( c ) || ( c >= '0' && c <= '9' );
        }

        // The locale the messages of the process follow, by the usual precedence of the variables.
        const char* findMessageLocale()
        {
            static const char* const s_variables[] = { "LC_ALL", "LC_MESSAGES", "LANG" };
            for( const char* pVariable : s_variables )
            {
                const char* pValue = getenv( pVariable );
                // An empty value counts as unset, so the search moves on to the next variable.
                if( pValue != nullptr && pValue[ 0 ] != '\0' )
                {
                    return pValue;
                }
            }
            return nullptr;
        }
    }

    namespace platform
    {
        bool readUserLocaleNames( char* pLanguage, size_t languageCapacity, char* pCountry, size_t countryCapacity )
        {
            // "language_COUNTRY[.codeset][@modifier]"; "C" and "POSIX" name no language.
            const char* pLocale = findMessageLocale();
            if( pLocale == nullptr )
            {
                return false;
            }
            const char* pLanguageEnd = pLocale;
            while( isAsciiLetter( *pLanguageEnd ) )
            {
                ++pLanguageEnd;
            }
            const size_t languageLength = size_t( pLanguageEnd - pLocale );
            // For "de_DE.UTF-8" the scan stops at '_' with length 2 and passes. "e_US" fails on
            // length. "POSIX" runs to '\0' rather than '_' and fails. The length must stay
            // strictly below the capacity to leave room for the terminator.
            if( languageLength < 2u || languageLength >= languageCapacity || *pLanguageEnd != '_' )
            {
                return false;
            }
            const char* pCountryBegin = pLanguageEnd + 1;
            const char* pCountryEnd = pCountryBegin;
            while( isAsciiLetterOrDigit( *pCountryEnd ) )
            {
                ++pCountryEnd;
            }
            const size_t countryLength = size_t( pCountryEnd - pCountryBegin );
            // "en_" gives a country length of 0 and fails. "en_US-x" fails because '-' follows the
            // country.
            if( countryLength < 2u || countryLength >= countryCapacity ||
                ( *pCountryEnd != '\0' && *pCountryEnd != '.' && *pCountryEnd != '@' ) )
            {
                return false;
            }
            // Copying only happens after both checks pass, so on false the caller's buffers keep
            // their old contents.
            copyCharacterRange( pLanguage, languageCapacity, pLocale, pLanguageEnd );
            copyCharacterRange( pCountry, countryCapacity, pCountryBegin, pCountryEnd );
            return true;
        }
    }
}
