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
            // A right-to-left override would show the line's end reversed; C1 controls reach the terminal too.
            { "a\xe2\x80\xae" "evil", "'a\\u202eevil'\n" },
            { "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f", "'\\u2066x\\u2069\\u200f'\n" },
            { "\xc2\x9b" "2J\xc2\x85", "'\\u009b2J\\u0085'\n" },
            // Other characters of the same lead bytes stay as they are: a dash, an ellipsis, a no-break space.
            { "\xe2\x80\x94\xe2\x80\xa6\xc2\xa0", "'\xe2\x80\x94\xe2\x80\xa6\xc2\xa0'\n" },
            // A sequence cut short by the text's end is written as it is, never read past.
            { "x\xe2\x80", "'x\xe2\x80'\n" },
            { "x\xc2", "'x\xc2'\n" },
        };
        for( const auto& c : cases )
        {
            EXPECT_EQ( formatOutside( c.pText ), c.pExpected ) << ( c.pText != nullptr ? c.pText : "null" );
        }
    }
}  // namespace quor
