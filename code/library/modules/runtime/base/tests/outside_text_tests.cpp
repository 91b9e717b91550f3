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

    // A name or chat line cannot write a trace line of its own or reach the terminal as a control sequence or a
    // broken character; what it held stays readable, and an escape the text itself spells is told apart from an
    // escaped byte.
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
            // Characters of every length stay as they are.
            { "\xd5\xa1\xe4\xb8\xad\xf0\x9f\x98\x80", "'\xd5\xa1\xe4\xb8\xad\xf0\x9f\x98\x80'\n" },
            // A sequence cut short by the text's end is escaped byte by byte, never read past.
            { "x\xe2\x80", "'x\\xe2\\x80'\n" },
            { "x\xc2", "'x\\xc2'\n" },
            { "Ann\xd5", "'Ann\\xd5'\n" },
            // Bytes that are no part of well-formed UTF-8: a stray continuation byte, a lead byte followed by
            // another character, over-long forms (of a line break, of '/'), an encoded surrogate, a value above
            // 0x10FFFF and bytes that never start a sequence.
            { "a\x80" "b", "'a\\x80b'\n" },
            { "\xd5" "A", "'\\xd5A'\n" },
            { "\xc0\x8a", "'\\xc0\\x8a'\n" },
            { "\xe0\x80\xaf", "'\\xe0\\x80\\xaf'\n" },
            { "\xed\xa0\x80", "'\\xed\\xa0\\x80'\n" },
            { "\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'\n" },
            { "\xf8\xff", "'\\xf8\\xff'\n" },
            // The highest and lowest characters of each length.
            { "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
              "'\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf'\n" },
        };
        for( const auto& c : cases )
        {
            EXPECT_EQ( formatOutside( c.pText ), c.pExpected ) << ( c.pText != nullptr ? c.pText : "null" );
        }
    }
}  // namespace quor
