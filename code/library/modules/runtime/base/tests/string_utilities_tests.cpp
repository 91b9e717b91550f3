/*
 * Tests the C-string and StringRange helpers: hex digits, bounded copy and append, sub-ranges and
 * text extents, case folding, comparison, search, tokenizing, replacing, trimming, splitting and
 * allocator-backed duplication. Most tests are tables of cases run through one loop, so a new edge
 * case is one more row. The cases show that the helpers take null pointers without faulting and
 * fold only ASCII A-Z. They also show that ordering treats char as signed and that output is cut
 * to the buffer size with a terminator written. The copy functions return the full source length,
 * so a result at or above the buffer size means the text was cut. textOf turns a range into a
 * std::string and prints a null range as "<null>", so null and empty results can be told apart.
 */
#include "base/sources/global/string_utilities.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    using test::RecordingAllocator;

    namespace
    {
        std::string textOf( StringRange range )
        {
            // An empty range with a non-null begin gives "", which several tests rely on to tell
            // it from a null range.
            return range.pBegin == nullptr ? std::string( "<null>" ) : std::string( range.pBegin, range.pEnd );
        }
    }

    TEST( Characters, HexDigitValues )
    {
        const char* const pDigits = "0123456789abcdef";
        for( int32_t value = 0; value < 16; ++value )
        {
            EXPECT_EQ( value, getHexDigitValue( pDigits[ value ] ) );
            // Each digit is also checked in upper case, so 'a'..'f' and 'A'..'F' must both map to
            // 10..15.
            EXPECT_EQ( value, getHexDigitValue( toUpperCase( pDigits[ value ] ) ) );
        }
        // The first six characters sit just outside the ranges 0-9, A-F and a-f; the high byte is
        // negative when char is signed and must still give -1.
        for( const char c : { '/', ':', '@', 'G', '`', 'g', ' ', '\0', char( 0xc3 ) } )
        {
            EXPECT_EQ( -1, getHexDigitValue( c ) ) << int( c );
        }
    }

    TEST( StringCopy, CopyStringCutsAndReportsTheSourceLength )
    {
        struct Case
        {
            const char* pSource;
            uint64_t size;
            const char* pExpected;
            uint64_t result;
        };
        const Case cases[] = {
            { "hello", 16u, "hello", 5u },
            { "hello", 6u, "hello", 5u },
            { "hello", 5u, "hell", 5u },
            { "hello", 1u, "", 5u },
            { "", 4u, "", 0u },
            { nullptr, 4u, "", 0u },
        };
        for( const Case& c : cases )
        {
            char buffer[ 16 ];
            // Filling with 'Z' makes a missing terminator show up as extra characters in the
            // string comparison.
            memset( buffer, 'Z', sizeof( buffer ) );
            EXPECT_EQ( c.result, copyString( buffer, c.size, c.pSource ) );
            EXPECT_STREQ( c.pExpected, buffer );
        }
    }

    TEST( StringCopy, RangesAndCase )
    {
        char buffer[ 8 ];
        const char source[] = "ab\0cdefghij";
        // Only size - 1 = 7 bytes, "ab\0cdef", are copied before the terminator; the return is the
        // full range length 11.
        EXPECT_EQ( 11u, copyCharacterRange( buffer, sizeof( buffer ), source, source + 11 ) );
        EXPECT_EQ( 0, memcmp( buffer, "ab\0cdef", 8u ) );  // NULs inside the range are copied
        // A range whose end lies before its begin counts as empty: nothing is copied and 0 is
        // returned.
        EXPECT_EQ( 0u, copyCharacterRange( buffer, sizeof( buffer ), source + 2, source ) );
        EXPECT_STREQ( "", buffer );

        // With size 4 the text is cut to "xyz"; the returned range starts at the buffer and is
        // four bytes long.
        const StringRange occupied = copyStringRange( buffer, 4u, StringRange{ "xyzw", &"xyzw"[ 4 ] } );
        EXPECT_EQ( buffer, occupied.pBegin );
        EXPECT_EQ( buffer + 4, occupied.pEnd );
        EXPECT_STREQ( "xyz", buffer );

        // The buffer of 8 holds 7 bytes: "mixed" plus the two high bytes, which pass through
        // unchanged; "ABCD" is cut off.
        copyLowerCase( buffer, sizeof( buffer ), "MiXeD\xC3\x89" "ABCD" );
        EXPECT_STREQ( "mixed\xC3\x89", buffer );  // only A-Z fold
        copyUpperCase( buffer, 4u, "abcdef" );
        EXPECT_STREQ( "ABC", buffer );
        copyUpperCase( buffer, sizeof( buffer ), nullptr );
        EXPECT_STREQ( "", buffer );
        const char range[] = "AB\0C";
        // The range copy keeps the embedded NUL and adds a terminator after the fourth byte, so
        // five bytes are compared.
        copyLowerCaseRange( buffer, sizeof( buffer ), StringRange{ range, range + 4 } );
        EXPECT_EQ( 0, memcmp( buffer, "ab\0c", 5u ) );

        char16_t wide[ 4 ];
        // The size is in bytes: 8 bytes hold 4 char16_t, so 3 characters and a terminator, and the
        // source length 5 is returned.
        EXPECT_EQ( 5u, copyWideString( wide, sizeof( wide ), u"abcde" ) );
        EXPECT_EQ( std::u16string( u"abc" ), std::u16string( wide ) );
        EXPECT_EQ( 0u, copyWideString( wide, sizeof( wide ), nullptr ) );
        EXPECT_EQ( 0u, wide[ 0 ] );
        EXPECT_EQ( 5u, getWideStringLength( u"abcde" ) );
        EXPECT_EQ( 0u, getWideStringLength( nullptr ) );
    }

    TEST( StringCopy, Append )
    {
        struct Case
        {
            const char* pStart;
            const char* pAppend;
            uint64_t size;
            const char* pExpected;
            uint64_t appended;
        };
        const Case cases[] = {
            { "ab", "cd", 8u, "abcd", 2u },
            { "ab", "cdefgh", 6u, "abcde", 3u },
            { "abcde", "x", 6u, "abcde", 0u },  // already full
            { "ab", nullptr, 6u, "ab", 0u },
            { "", "xyz", 3u, "xy", 2u },
        };
        for( const Case& c : cases )
        {
            char buffer[ 8 ];
            copyString( buffer, sizeof( buffer ), c.pStart );
            EXPECT_EQ( c.appended, appendString( buffer, c.size, c.pAppend ) ) << c.pStart << c.pAppend;
            EXPECT_STREQ( c.pExpected, buffer );
        }
        char buffer[ 8 ] = "ab";
        const char* pText = "cdef";
        // Only the two characters of the range are appended.
        EXPECT_EQ( 2u, appendStringRange( buffer, sizeof( buffer ), pText, pText + 2 ) );
        EXPECT_STREQ( "abcd", buffer );
        char unterminated[ 4 ] = { 'a', 'b', 'c', 'd' };
        // No terminator within the given size means there is no end to append after, so nothing is
        // written.
        EXPECT_EQ( 0u, appendString( unterminated, sizeof( unterminated ), "x" ) );
    }

    TEST( StringRanges, LengthsSubRangesAndExtents )
    {
        EXPECT_EQ( 0u, getStringLength( nullptr ) );
        EXPECT_EQ( 3u, getStringLength( "abc" ) );
        EXPECT_EQ( 3u, makeStringRange( "abc" ).getLength() );
        EXPECT_EQ( 2u, makeStringRange( "abc", 2u ).getLength() );

        const StringRange text = makeStringRange( "abcdef" );
        struct Case
        {
            int32_t from;
            int32_t to;
            const char* pExpected;
        };
        const Case cases[] = {
            { -3, -1, "de" }, { 4, 2, "" }, { 1, 3, "bc" }, { 0, 100, "abcdef" }, { -100, 2, "ab" }, { 2, 2, "" },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.pExpected, textOf( getSubRange( text, c.from, c.to ) ) ) << c.from << " " << c.to;
        }
        // A reversed range yields an empty range inside the text, not a null range.
        EXPECT_NE( nullptr, getSubRange( text, 4, 2 ).pBegin );

        struct ExtentCase
        {
            const char* pText;
            uint32_t columns;
            uint32_t rows;
        };
        const ExtentCase extents[] = {
            { "ab\ncde\n\n", 3u, 2u }, { "", 0u, 0u }, { "\n\n", 0u, 0u }, { "\nabcd\nx", 4u, 3u }, { "xy", 2u, 1u },
        };
        for( const ExtentCase& c : extents )
        {
            const TextExtent extent = getStringExtent( c.pText );
            EXPECT_EQ( c.columns, extent.columns ) << c.pText;
            EXPECT_EQ( c.rows, extent.rows ) << c.pText;
        }
        EXPECT_EQ( 0u, getTextExtent( nullptr, nullptr ).rows );
    }

    TEST( StringRanges, CaseAndCounting )
    {
        char text[] = "Hello, World \xC3\x89";
        // In-place folding changes only ASCII letters and returns the same buffer.
        EXPECT_STREQ( "hello, world \xC3\x89", toLowerCaseInPlace( text ) );
        EXPECT_TRUE( isLowerCase( text ) );
        EXPECT_FALSE( isUpperCase( text ) );
        EXPECT_STREQ( "HELLO, WORLD \xC3\x89", toUpperCaseInPlace( text ) );
        EXPECT_TRUE( isUpperCase( text ) );
        // A text without lower-case letters counts as upper case, even with no letters at all.
        EXPECT_TRUE( isUpperCase( "123" ) );
        // Adjacent separators are each counted: two commas between b and c plus one earlier make
        // 3.
        EXPECT_EQ( 3u, countCharacter( "a,b,,c", ',' ) );
        EXPECT_EQ( 0u, countCharacter( nullptr, ',' ) );

        char padded[ 8 ] = { 'a', 'b', '\0', 'x', 'x', 'x', 'x', 'x' };
        // The text is padded up to 5 characters and terminated after them, overwriting the 'x' at
        // index 5.
        padString( padded, 5u, '.' );
        EXPECT_STREQ( "ab...", padded );
    }

    TEST( StringCompare, SignedCharactersAndNulls )
    {
        struct Case
        {
            const char* pLeft;
            const char* pRight;
            int32_t result;
        };
        const Case cases[] = {
            { nullptr, "", -1 },    { "", nullptr, 1 },    { nullptr, nullptr, 0 }, { "abc", "abc", 0 },
            { "abc", "abd", -1 },   { "abd", "abc", 1 },   { "ab", "abc", -1 },     { "abc", "ab", 1 },
            { "\xC3", "A", -1 },    { "A", "\xC3", 1 },    { "\x7F", "\x80", 1 },   { "", "", 0 },
            { "ABC", "abc", -1 },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.result, compareStrings( c.pLeft, c.pRight ) )
                << ( c.pLeft ? c.pLeft : "null" ) << " / " << ( c.pRight ? c.pRight : "null" );
            EXPECT_EQ( c.result == 0, isStringEqual( c.pLeft, c.pRight ) );
        }

        const Case ignoreCase[] = {
            { "ABC", "abd", -1 }, { "Path", "PATH", 0 }, { "\xC3\x89", "\xC3\xA9", -1 }, { nullptr, "a", -1 },
            { "[", "a", -1 },     // '[' lies between the cases: upper case would sort it after
        };
        for( const Case& c : ignoreCase )
        {
            EXPECT_EQ( c.result, compareStringsIgnoreCase( c.pLeft, c.pRight ) );
            EXPECT_EQ( c.result == 0, isStringEqualIgnoreCase( c.pLeft, c.pRight ) );
        }
        // Only the first 5 characters are compared, so the differing sixth is ignored; with 6 the
        // comparison reaches 'x' < 'y'.
        EXPECT_EQ( 0, compareStringsIgnoreCaseN( "HelloX", "helloY", 5u ) );
        EXPECT_EQ( -1, compareStringsIgnoreCaseN( "HelloX", "helloY", 6u ) );
        // A limit beyond both strings stops at their common terminator.
        EXPECT_EQ( 0, compareStringsIgnoreCaseN( "ab", "AB", 10u ) );
        EXPECT_TRUE( isStringEqualIgnoreCaseN( "ABCx", "abcy", 3u ) );
        EXPECT_FALSE( isStringEqualIgnoreCaseN( nullptr, "a", 3u ) );
    }

    TEST( StringCompare, RangesAgainstStringsAndRanges )
    {
        const char* pText = "abcdef";
        const StringRange abc = { pText, pText + 3 };
        struct Case
        {
            StringRange range;
            const char* pText;
            int32_t result;
        };
        const Case cases[] = {
            { abc, "abc", 0 },  { abc, "abcd", -1 }, { abc, "ab", 1 }, { abc, "abd", -1 },
            { abc, nullptr, 1 }, { { nullptr, nullptr }, nullptr, 0 }, { { nullptr, nullptr }, "", -1 },
            { { "a\0z", &"a\0z"[ 3 ] }, "a", 0 },  // a NUL inside the range ends the comparison
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.result, compareRangeWithString( c.range.pBegin, c.range.pEnd, c.pText ) );
            EXPECT_EQ( c.result, c.range.compare( c.pText ) );
            // compareStringRange returns equality as a bool, unlike the compare functions.
            EXPECT_EQ( c.result == 0, compareStringRange( c.range, c.pText ) );
            EXPECT_EQ( c.result == 0, isRangeEqualToString( c.range.pBegin, c.range.pEnd, c.pText ) );
        }

        const StringRange ab = { pText, pText + 2 };
        const StringRange other = makeStringRange( "abc" );
        EXPECT_EQ( 0, compareBoundedRanges( abc.pBegin, abc.pEnd, other.pBegin, other.pEnd ) );
        // A range that is a prefix of the other sorts first.
        EXPECT_EQ( -1, ab.compare( other ) );
        EXPECT_EQ( 1, other.compare( ab ) );
        EXPECT_TRUE( abc.isEqual( other ) );
        EXPECT_FALSE( ab.isEqual( other ) );
        // A null range is not equal to a non-empty one.
        EXPECT_FALSE( ab.isEqual( StringRange{ nullptr, nullptr } ) );
        EXPECT_TRUE( isRangeEqual( abc.pBegin, abc.pEnd, other.pBegin, other.pEnd ) );

        const StringRange upper = makeStringRange( "ABC" );
        EXPECT_EQ( 0, compareRangesIgnoreCase( abc.pBegin, abc.pEnd, upper.pBegin, upper.pEnd ) );
        // Null ranges sort first ignoring case too, and two null ranges compare equal.
        EXPECT_EQ( -1, compareRangesIgnoreCase( nullptr, nullptr, upper.pBegin, upper.pEnd ) );
        EXPECT_EQ( 1, compareRangesIgnoreCase( abc.pBegin, abc.pEnd, nullptr, nullptr ) );
        EXPECT_TRUE( isRangeEqualIgnoreCase( abc.pBegin, abc.pEnd, upper.pBegin, upper.pEnd ) );
        EXPECT_TRUE( isRangeEqualIgnoreCase( nullptr, nullptr, nullptr, nullptr ) );
        EXPECT_TRUE( abc.isEqualIgnoreCase( upper ) );
        EXPECT_TRUE( isRangeEqualToStringIgnoreCase( abc, "AbC" ) );
        EXPECT_FALSE( isRangeEqualToStringIgnoreCase( abc, "AbCd" ) );
        EXPECT_FALSE( isRangeEqualToStringIgnoreCase( abc, nullptr ) );
    }

    TEST( StringSearch, PrefixesAndSuffixes )
    {
        // A null or empty prefix matches any text, including a null one; a non-empty prefix never
        // matches null or shorter text.
        EXPECT_TRUE( hasPrefix( "abc", nullptr ) );
        EXPECT_TRUE( hasPrefix( nullptr, "" ) );
        EXPECT_FALSE( hasPrefix( "", "a" ) );
        EXPECT_FALSE( hasPrefix( nullptr, "a" ) );
        EXPECT_TRUE( hasPrefix( "abc", "ab" ) );
        EXPECT_FALSE( hasPrefix( "ab", "abc" ) );

        const char* pText = "abcdef";
        // The prefix must fit entirely inside the range, so two characters are not enough for
        // "abc".
        EXPECT_TRUE( rangeHasPrefix( pText, pText + 3, "abc" ) );  // ends exactly where the prefix ends
        EXPECT_FALSE( rangeHasPrefix( pText, pText + 2, "abc" ) );
        EXPECT_FALSE( rangeHasPrefix( pText, pText, "a" ) );
        EXPECT_TRUE( ( StringRange{ pText, pText + 1 } ).hasPrefix( "" ) );

        EXPECT_TRUE( hasSuffix( "file.json", ".json" ) );
        // A suffix longer than the text cannot match.
        EXPECT_FALSE( hasSuffix( "json", ".json" ) );
        EXPECT_TRUE( hasSuffix( "", nullptr ) );
        EXPECT_FALSE( hasSuffix( nullptr, "x" ) );
        // The suffix is tested against the range end, here "abc", not the end of the underlying
        // string.
        EXPECT_TRUE( rangeHasSuffix( pText, pText + 3, "bc" ) );
        EXPECT_FALSE( rangeHasSuffix( pText, pText + 3, "de" ) );
    }

    TEST( StringSearch, Characters )
    {
        const char* pText = "a.b.c";
        EXPECT_EQ( pText + 1, findCharacter( pText, '.' ) );
        EXPECT_EQ( pText + 1, searchCharacter( pText, '.' ) );
        EXPECT_EQ( nullptr, findCharacter( pText, 'x' ) );
        EXPECT_EQ( nullptr, findCharacter( nullptr, 'x' ) );
        EXPECT_EQ( pText + 3, findLastCharacter( pText, '.' ) );
        EXPECT_EQ( pText + 3, findLastDot( pText ) );
        EXPECT_EQ( nullptr, findLastDot( "abc" ) );
        const char* pHigh = "ab\xC3" "c";
        // The high byte is found like any other character.
        EXPECT_EQ( pHigh + 2, findCharacter( pHigh, '\xC3' ) );

        const StringRange range = { pText, pText + 3 };
        EXPECT_EQ( pText + 1, range.findCharacter( '.' ) );
        // The range covers "a.b", so the 'c' at index 4 lies outside it.
        EXPECT_EQ( nullptr, range.findCharacter( 'c' ) );
        EXPECT_EQ( "a", textOf( range.findCharacterRange( '.' ) ) );
        // findCharacterRange returns the part before the character, or the whole range when it is
        // absent.
        EXPECT_EQ( "a.b", textOf( range.findCharacterRange( 'c' ) ) );

        const char* pNested = "a(b(c)d)e)f";
        // The search starts at depth zero with the text taken as following an opening bracket: the
        // '(' at 1 and 3 raise the depth, the ')' at 5 and 7 lower it, so the ')' at 9 is the
        // match.
        EXPECT_EQ( pNested + 9, findMatchingClose( pNested, ')', '(' ) );
        const char* pOpen = "a(b";
        // Without a matching close the result is the position of the terminator.
        EXPECT_EQ( pOpen + 3, findMatchingClose( pOpen, ')', '(' ) );

        EXPECT_EQ( pText + 1, findFirstOf( pText, ".,;" ) );
        EXPECT_EQ( pText + 3, findLastOf( pText, ".,;" ) );
        EXPECT_EQ( nullptr, findFirstOf( "", "." ) );
        EXPECT_EQ( nullptr, findFirstOf( "abc", ".," ) );
    }

    TEST( StringSearch, Substrings )
    {
        const char* pText = "Hello World";
        EXPECT_EQ( pText + 6, findSubstringIgnoreCase( pText, "WORLD" ) );
        // An empty needle matches at the start, but a null text gives null even then.
        EXPECT_EQ( pText, findSubstringIgnoreCase( pText, "" ) );
        EXPECT_EQ( nullptr, findSubstringIgnoreCase( "", "a" ) );
        EXPECT_EQ( nullptr, findSubstringIgnoreCase( nullptr, "" ) );
        EXPECT_EQ( nullptr, findSubstringIgnoreCase( pText, "worlds" ) );
        // findSubstring is case-sensitive, and a null needle matches at the start.
        EXPECT_EQ( nullptr, findSubstring( pText, "WORLD" ) );
        EXPECT_EQ( pText + 6, findSubstring( pText, "World" ) );
        EXPECT_EQ( pText, findSubstring( pText, nullptr ) );

        StringRange range = makeStringRange( pText );
        // The member search moves pBegin to the match, so the range now starts at the first "o".
        EXPECT_EQ( pText + 4, range.findSubstring( "o" ) );
        EXPECT_EQ( pText + 4, range.pBegin );
        StringRange rest = { pText + 7, pText + 11 };
        // The range "orld" cannot contain "World"; after the failed search pEnd is unchanged.
        EXPECT_EQ( nullptr, rest.findSubstring( "World" ) );
        EXPECT_EQ( pText + 11, rest.pEnd );
    }

    TEST( StringEdit, Tokenize )
    {
        char text[] = ",a;b";
        char* pCursor = text;
        // A leading delimiter yields an empty first token.
        EXPECT_STREQ( "", tokenizeString( &pCursor, ",;" ) );
        EXPECT_STREQ( "a", tokenizeString( &pCursor, ",;" ) );
        EXPECT_STREQ( "b", tokenizeString( &pCursor, ",;" ) );
        // After the last token the cursor is null, and any further call returns null.
        EXPECT_EQ( nullptr, pCursor );
        EXPECT_EQ( nullptr, tokenizeString( &pCursor, ",;" ) );
    }

    TEST( StringEdit, Replace )
    {
        char text[] = "a-b_c-d";
        replaceCharacter( text, '-', '+' );
        EXPECT_STREQ( "a+b_c+d", text );
        // Every character in the set is replaced; a null set changes nothing.
        replaceCharacters( text, "+_", ' ' );
        EXPECT_STREQ( "a b c d", text );
        replaceCharacters( text, nullptr, 'x' );
        EXPECT_STREQ( "a b c d", text );

        struct Case
        {
            const char* pText;
            const char* pSearch;
            const char* pReplacement;
            uint64_t maxCount;
            uint64_t size;
            const char* pExpected;
            uint64_t count;
        };
        const Case cases[] = {
            { "a.b.c", ".", "::", 0u, 32u, "a::b::c", 2u },
            { "a.b.c", ".", "::", 1u, 32u, "a::b.c", 1u },
            { "a.b.c", "", "::", 0u, 32u, "a.b.c", 0u },
            { "a.b.c", nullptr, "::", 0u, 4u, "a.b", 0u },
            { "aaaa", "aa", "b", 0u, 32u, "bb", 2u },
            { "x.y", ".", "1234567", 0u, 6u, "x1234", 1u },
            { "abc", "z", "y", 0u, 32u, "abc", 0u },
        };
        for( const Case& c : cases )
        {
            char buffer[ 32 ];
            EXPECT_EQ( c.count, replaceString( buffer, c.size, c.pText, c.pSearch, c.pReplacement, c.maxCount ) );
            EXPECT_STREQ( c.pExpected, buffer );
        }
    }

    TEST( StringEdit, Trim )
    {
        const StringRange text = makeStringRange( "xxabcxx" );
        EXPECT_EQ( "abc", textOf( trimCharacter( text, 'x' ) ) );
        EXPECT_EQ( "abcxx", textOf( trimStart( text, 'x' ) ) );
        EXPECT_EQ( "xxabc", textOf( trimEnd( text, 'x' ) ) );
        EXPECT_EQ( "abc", textOf( text.trim( 'x' ) ) );
        EXPECT_EQ( "abcxx", textOf( text.trimStart( 'x' ) ) );
        EXPECT_EQ( "xxabc", textOf( text.trimEnd( 'x' ) ) );
        // Trimming everything leaves an empty range, not a null one.
        EXPECT_EQ( "", textOf( trimCharacter( makeStringRange( "xxx" ), 'x' ) ) );
        // trimSpaces removes both spaces and tabs from both ends.
        EXPECT_EQ( "a b", textOf( trimSpaces( makeStringRange( " \t a b\t " ) ) ) );
        EXPECT_EQ( "a b", textOf( makeStringRange( " a b " ).trimSpaces() ) );

        char inPlace[] = "--a-b--";
        // The in-place trims shift the text to the buffer start and return 0.
        EXPECT_EQ( 0, trimCharacterInPlace( inPlace, '-' ) );
        EXPECT_STREQ( "a-b", inPlace );
        char start[] = "//x/";
        EXPECT_EQ( 0, trimStartInPlace( start, '/' ) );
        EXPECT_STREQ( "x/", start );
        trimEndInPlace( start, '/' );
        EXPECT_STREQ( "x", start );
        char spaces[] = " \t value \t";
        trimSpacesInPlace( spaces );
        EXPECT_STREQ( "value", spaces );
        char blank[] = "   ";
        // An all-blank buffer becomes empty.
        trimSpacesInPlace( blank );
        EXPECT_STREQ( "", blank );
    }

    TEST( StringEdit, Split )
    {
        StringRange head = { nullptr, nullptr };
        StringRange tail = { nullptr, nullptr };
        // The split happens at the first separator, so the tail keeps the later '='.
        EXPECT_TRUE( splitString( "key=value=x", '=', &head, &tail ) );
        EXPECT_EQ( "key", textOf( head ) );
        EXPECT_EQ( "value=x", textOf( tail ) );
        StringRange untouched = { nullptr, nullptr };
        // Without the separator the call returns false and the output ranges are left as they
        // were; null output pointers are accepted.
        EXPECT_FALSE( splitString( "novalue", '=', &untouched, nullptr ) );
        EXPECT_EQ( nullptr, untouched.pBegin );
        EXPECT_TRUE( splitRange( makeStringRange( "a:b" ), ':', nullptr, &tail ) );
        EXPECT_EQ( "b", textOf( tail ) );

        const char* pSkip = " \t\n= x";
        // Whitespace including newlines is skipped; a matching character is consumed and true
        // returned.
        EXPECT_TRUE( skipSpacesAndExpect( &pSkip, '=' ) );
        EXPECT_STREQ( " x", pSkip );
        // On a mismatch the pointer stays after the skipped spaces, on the 'x'.
        EXPECT_FALSE( skipSpacesAndExpect( &pSkip, '=' ) );
        EXPECT_STREQ( "x", pSkip );
    }

    TEST( StringEdit, SplitToArray )
    {
        struct Case
        {
            const char* pText;
            bool trim;
            std::vector< std::string > parts;
        };
        const Case cases[] = {
            { "a,b,c", false, { "a", "b", "c" } },
            { "a, b ,", true, { "a", "b" } },   // a final empty part is not one
            { "a,,b", false, { "a", "", "b" } },
            { ",", false, { "" } },
            { "", false, {} },
        };
        for( const Case& c : cases )
        {
            StringRange storage[ 8 ];
            StringRangeArray array = { storage, 0u, 8u, nullptr };
            EXPECT_EQ( c.parts.size(), splitRangeToArray( &array, makeStringRange( c.pText ), ',', c.trim ) );
            std::vector< std::string > parts;
            for( uint64_t index = 0u; index < array.count; ++index )
            {
                parts.push_back( textOf( storage[ index ] ) );
            }
            EXPECT_EQ( c.parts, parts ) << c.pText;
        }

        // Full without a grow function: parts are found and dropped.
        StringRange two[ 2 ];
        StringRangeArray small = { two, 0u, 2u, nullptr };
        // The return counts every part found, 4, although only 2 fit and are stored.
        EXPECT_EQ( 4u, splitRangeToArray( &small, makeStringRange( "a,b,c,d" ), ',', false ) );
        EXPECT_EQ( 2u, small.count );

        // With a grow function the array takes them all.
        struct GrowingArray : StringRangeArray
        {
            std::vector< StringRange > storage;
        };
        GrowingArray growing;
        growing.storage.resize( 1u );
        growing.pData = growing.storage.data();
        growing.count = 0u;
        growing.capacity = 1u;
        // The full array is grown through this function: GrowingArray derives from
        // StringRangeArray, so the cast back is valid. Doubling the vector and repointing pData
        // and capacity takes it from 1 to 2, 4 and 8 slots while the five parts are added.
        growing.growFunction = []( StringRangeArray* pArray ) {
            GrowingArray* pSelf = static_cast< GrowingArray* >( pArray );
            pSelf->storage.resize( pSelf->storage.size() * 2u );
            pSelf->pData = pSelf->storage.data();
            pSelf->capacity = pSelf->storage.size();
            return true;
        };
        EXPECT_EQ( 5u, splitRangeToArray( &growing, makeStringRange( "1,2,3,4,5" ), ',', false ) );
        EXPECT_EQ( 5u, growing.count );
        EXPECT_EQ( "5", textOf( growing.pData[ 4 ] ) );
    }

    TEST( StringDuplicate, ThroughTheAllocator )
    {
        RecordingAllocator allocator;
        char* pCopy = duplicateString( &allocator, "text" );
        ASSERT_NE( nullptr, pCopy );
        EXPECT_STREQ( "text", pCopy );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        // The copy is allocated with length plus terminator, 5 bytes, byte-aligned and named
        // "DupString".
        EXPECT_EQ( 5u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 1u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( "DupString", allocator.allocations[ 0 ].name );
        allocator.free( pCopy, 0u );
        // A null string gives null without allocating.
        EXPECT_EQ( nullptr, duplicateString( &allocator, nullptr ) );

        const char* pText = "abcdef";
        const StringRange copy = duplicateRange( &allocator, StringRange{ pText + 1, pText + 4 } );
        EXPECT_EQ( "bcd", textOf( copy ) );
        // The range copy is terminated right after its last character, and the allocator records
        // its name as "<null>".
        EXPECT_EQ( '\0', *copy.pEnd );
        EXPECT_EQ( "<null>", allocator.allocations[ 1 ].name );
        allocator.free( const_cast< char* >( copy.pBegin ), 0u );
        const StringRange empty = { pText, pText };
        // An empty range comes back as the same range with no allocation, so the count stays at 2.
        EXPECT_EQ( pText, duplicateRange( &allocator, empty ).pBegin );
        EXPECT_EQ( 2u, allocator.allocations.size() );

        // Two allocations have been made, so every further one fails and both duplicates return
        // null.
        allocator.failAfter = 2;
        EXPECT_EQ( nullptr, duplicateString( &allocator, "x" ) );
        EXPECT_EQ( nullptr, duplicateRange( &allocator, StringRange{ pText, pText + 2 } ).pBegin );
    }
}
