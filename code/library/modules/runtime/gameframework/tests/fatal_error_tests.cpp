/*
 * Tests the fatal-error names and the number formatter, the message for each code, and
 * graphics-failure texts drawn from the string table by language. It checks how the error-message
 * language is chosen from the locale variables and which warning is traced. It also tests the
 * POSIX locale parser and that showFatalErrorMessage writes caption and text to standard error.
 * ScopedLocale sets or removes all three locale variables for each case, because LC_ALL takes
 * precedence over LC_MESSAGES and LC_MESSAGES over LANG. Without it, a value from the test
 * environment could decide the outcome.
 */
#include "gameframework/sources/global/fatal_error.h"

#include "base/sources/global/enum_tables.h"
#include "testsupport/sources/global/test_environment.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        // The locale variables for the scope of a test, all three set (null: removed).
        struct ScopedLocale
        {
            test::ScopedVariable all;
            test::ScopedVariable messages;
            test::ScopedVariable language;

            // All three variables are handled together, so a value left over from the environment
            // can never win over the case's own.
            ScopedLocale( const char* pAll, const char* pMessages, const char* pLanguage )
                : all( "LC_ALL", pAll ), messages( "LC_MESSAGES", pMessages ), language( "LANG", pLanguage )
            {
            }
        };
    }

    TEST( FatalError, NamesAndFormatter )
    {
        // Codes 6 and 8 have no name and give null, while 11 is named "Unknown".
        EXPECT_STREQ( "Ok", getFatalErrorName( 0 ) );
        EXPECT_STREQ( "SaveData_InitalizationFailed", getFatalErrorName( 4 ) );
        EXPECT_STREQ( "Steam_CoreResourcePackageNotFound", getFatalErrorName( 7 ) );
        EXPECT_STREQ( "Unknown", getFatalErrorName( 11 ) );
        EXPECT_EQ( nullptr, getFatalErrorName( 6 ) );
        EXPECT_EQ( nullptr, getFatalErrorName( 8 ) );
        char text[ 64 ];
        // For this enum the formatter prints the name followed by the value in brackets.
        formatStringToBuffer( text, sizeof( text ), "%d", GameFrameworkFatalError_FileSystem );
        EXPECT_STREQ( "FileSystem (9)", text );
    }

    TEST( FatalError, MessagesOfTheCodes )
    {
        struct Case
        {
            int32_t code;
            const char* pText;
        };
        // Codes without a message of their own (1, 10 and -5) share the internal error text, and
        // the caption is the title passed in.
        const Case cases[] = {
            { 1, "FATAL error: Internal error. Please reinstall the game.!\n" },
            { 3, "FATAL error: could not setup memory system!\n" },
            { 4, "FATAL error: could not initialize save data system. Please reinstall the game.!\n" },
            { 7, "FATAL error: could not find core resource package. Please reinstall the game.!\n" },
            { 9, "FATAL error: Could not find content files. Please reinstall the game.!\n" },
            { 10, "FATAL error: Internal error. Please reinstall the game.!\n" },
            { 12, "FATAL error: the program's folder path is too long; move the program to a shorter path.\n" },
            { -5, "FATAL error: Internal error. Please reinstall the game.!\n" },
        };
        for( const Case& entry : cases )
        {
            const FatalErrorMessage message = getFatalErrorMessage( entry.code, Language_En_Us, "Title" );
            EXPECT_STREQ( "Title", message.pCaption ) << entry.code;
            EXPECT_STREQ( entry.pText, message.pText ) << entry.code;
        }
    }

    TEST( FatalError, GraphicsFailureComesFromTheStringTableOfTheLanguage )
    {
        struct Case
        {
            uint32_t language;
            const char* pCaption;
            const char* pText;
        };
        const Case cases[] = {
            { Language_En_Us, "Error", "Graphics System couldn't be initialized." },
            { Language_En_Gb, "Error", "Graphics System couldn't be initialized." },
            { Language_Fr_Fr, "Erreur", "Le système graphique n'a pas pu être initialisé." },
            { Language_Ja_Jp, "エラー", "グラフィックシステムを初期化できませんでした。" },
            // Without a row: English (US).
            { Language_De_De, "Error", "Graphics System couldn't be initialized." },
        };
        for( const Case& entry : cases )
        {
            const FatalErrorMessage message =
                getFatalErrorMessage( GameFrameworkFatalError_GraphicsInitializationFailed, entry.language, "Title" );
            EXPECT_STREQ( entry.pCaption, message.pCaption ) << entry.language;
            EXPECT_STREQ( entry.pText, message.pText ) << entry.language;
        }
        // Row 301 holds the caption, and row 303 does not exist.
        EXPECT_STREQ( "Error", findStringTableText( 301u ) );
        EXPECT_EQ( nullptr, findStringTableText( 303u ) );
        char cut[ 4 ];
        // The text is cut to three characters plus the terminator and still counts as found.
        EXPECT_TRUE( loadStringTableText( cut, sizeof( cut ), 402u ) );
        EXPECT_STREQ( "Gra", cut );
        // A missing id gives false and leaves an empty string.
        EXPECT_FALSE( loadStringTableText( cut, sizeof( cut ), 1u ) );
        EXPECT_STREQ( "", cut );
    }

    TEST( FatalError, LanguageFollowsTheLocale )
    {
        struct Case
        {
            const char* pAll;
            const char* pMessages;
            const char* pLanguage;
            uint32_t expected;
            const char* pWarning;  // null: none
        };
        // LC_ALL wins over LANG, and LC_MESSAGES wins over LANG. "C" and an unset locale fall back
        // to English with an empty name in the warning. An unknown pair is reported as "xx-YY",
        // joined by a hyphen.
        const Case cases[] = {
            { nullptr, nullptr, "fr_FR.UTF-8", Language_Fr_Fr, nullptr },
            { nullptr, nullptr, "ja_JP", Language_Ja_Jp, nullptr },
            { "pl_PL.UTF-8", nullptr, "fr_FR.UTF-8", Language_Pl_Pl, nullptr },
            { nullptr, "it_IT@euro", "fr_FR.UTF-8", Language_It_It, nullptr },
            { nullptr, nullptr, "en_GB", Language_En_Gb, nullptr },
            { nullptr, nullptr, "C", Language_En_Us, "Found Unsupported locale ''.. falling back to English\n" },
            { nullptr, nullptr, nullptr, Language_En_Us, "Found Unsupported locale ''.. falling back to English\n" },
            { nullptr, nullptr, "xx_YY.UTF-8", Language_En_Us,
              "Found Unsupported locale 'xx-YY'.. using fall back.\n" },
        };
        for( const Case& entry : cases )
        {
            ScopedLocale locale( entry.pAll, entry.pMessages, entry.pLanguage );
            test::TraceRecorder recorder;
            EXPECT_EQ( entry.expected, selectErrorMessageLanguage() ) << ( entry.pLanguage ? entry.pLanguage : "none" );
            // Only traces with this prefix count, and a warning case must produce exactly one.
            const std::vector< std::string > warnings = recorder.withPrefix( "Found Unsupported locale" );
            if( entry.pWarning == nullptr )
            {
                EXPECT_TRUE( warnings.empty() );
            }
            else
            {
                ASSERT_EQ( 1u, warnings.size() );
                EXPECT_EQ( entry.pWarning, warnings[ 0 ] );
            }
        }
    }

    TEST( FatalError, LocaleNamesAreReadFromTheVariable )
    {
        struct Case
        {
            const char* pValue;
            bool found;
            const char* pLanguage;
            const char* pCountry;
        };
        // With 6-byte buffers, "toolong" (7 letters) does not fit and fails. "es_419" passes
        // because digits are allowed in the country.
        const Case cases[] = {
            { "de_DE.UTF-8", true, "de", "DE" }, { "pt_BR", true, "pt", "BR" }, { "es_419", true, "es", "419" },
            { "POSIX", false, "", "" },          { "en", false, "", "" },       { "en_", false, "", "" },
            { "e_US", false, "", "" },           { "en_US-x", false, "", "" },  { "toolong_US", false, "", "" },
        };
        for( const Case& entry : cases )
        {
            ScopedLocale locale( nullptr, nullptr, entry.pValue );
            char language[ 6 ] = {};
            char country[ 6 ] = {};
            EXPECT_EQ( entry.found,
                       platform::readUserLocaleNames( language, sizeof( language ), country, sizeof( country ) ) )
                << entry.pValue;
            EXPECT_STREQ( entry.pLanguage, language ) << entry.pValue;
            EXPECT_STREQ( entry.pCountry, country ) << entry.pValue;
        }
    }

    TEST( FatalError, MessageGoesToStandardErrorWithItsCaption )
    {
        ScopedLocale locale( nullptr, nullptr, "en_US.UTF-8" );
        // The context's title becomes the caption of code-based messages.
        auto pContext = test::makeFramework();
        pContext->pTitle = "My Server";
        testing::internal::CaptureStderr();
        EXPECT_EQ( 1, GameFramework::showFatalErrorMessage( pContext.get(), 4 ) );
        EXPECT_EQ( 1, GameFramework::showFatalErrorMessage( pContext.get(), 2 ) );
        // Code 4 is captioned with the title. Code 2 takes caption and text from the English
        // string table, and its text gets a newline added on output.
        EXPECT_EQ( "My Server\nFATAL error: could not initialize save data system. Please reinstall the game.!\n"
                   "Error\nGraphics System couldn't be initialized.\n",
                   testing::internal::GetCapturedStderr() );
    }
}
