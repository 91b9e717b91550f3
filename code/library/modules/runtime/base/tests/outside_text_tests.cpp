#include "base/sources/global/outside_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        std::string formatOutside( const char* pText )
        {
            char buffer[ 256 ];
            formatStringToBuffer( buffer, sizeof( buffer ), "'%k'\n", OutsideText{ pText } );
            return buffer;
        }
    }  // namespace

    // A name or chat line cannot write a trace line of its own or reach the terminal as a control sequence; what it
    // held stays readable, and an escape the text itself spells is told apart from an escaped byte.
    TEST( OutsideText, ControlBytesAreWrittenAsEscapes )
    {
        const struct
        {
            const char* pText;
            const char* pExpected;
        } cases[] = {
            { "Ann", "'Ann'\n" },
            { "Ann\nFAKE The server is ready.", "'Ann\\nFAKE The server is ready.'\n" },
            { "\x1b[2J\x1b]0;x\x07", "'\\x1b[2J\\x1b]0;x\\x07'\n" },
            { "a\rb\tc\x7f", "'a\\rb\\tc\\x7f'\n" },
            { "back\\nslash", "'back\\\\nslash'\n" },
            { "\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'\n" },
            { nullptr, "''\n" },
        };
        for( const auto& c : cases )
        {
            EXPECT_EQ( formatOutside( c.pText ), c.pExpected ) << ( c.pText != nullptr ? c.pText : "null" );
        }
    }
}  // namespace quor
