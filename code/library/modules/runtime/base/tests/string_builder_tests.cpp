/*
 * Tests StringBuilder, a cursor over a caller's char buffer that keeps the text NUL-terminated and
 * records, in a sticky overflow flag, that some append did not fit. expectConsistent states the
 * invariant the other tests lean on while there is no overflow: cursor plus remaining equals
 * buffer plus capacity, and the byte at the cursor is the terminator whenever room is left.
 * Appends reserve one byte for that terminator. Characters, repeats and formats that do not fit
 * are refused outright, while strings and ranges are cut at what fits.
 */
#include "base/sources/global/string_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor
{
    namespace
    {
        // The builder's invariant while it has not overflowed.
        void expectConsistent( const StringBuilder& builder )
        {
            // After a cut the cursor and remaining no longer add up to the end (see the cut-string
            // test), so the invariant is only checked before any overflow.
            ASSERT_FALSE( builder.hasOverflow() );
            EXPECT_EQ( builder.pBuffer + builder.capacity, builder.pCursor + builder.remaining );
            if( builder.remaining != 0u )
            {
                EXPECT_EQ( '\0', builder.pCursor[ 0 ] );
            }
        }
    }

    TEST( StringBuilder, DefaultBuilderIsAllZero )
    {
        const StringBuilder builder;
        EXPECT_EQ( nullptr, builder.pBuffer );
        EXPECT_EQ( 0u, builder.capacity );
        EXPECT_EQ( nullptr, builder.pCursor );
        EXPECT_EQ( 0u, builder.remaining );
        EXPECT_EQ( 0u, builder.overflow );
        // An empty builder reports 0 as its last character.
        EXPECT_EQ( 0u, builder.getLastCharacter() );
    }

    TEST( StringBuilder, AttachContinuesTheTextInTheBuffer )
    {
        char buffer[ 8 ] = "abc";
        // Attaching finds the existing NUL, so the cursor starts after 'abc' with 8 - 3 = 5 bytes
        // left.
        StringBuilder builder( buffer, sizeof( buffer ) );
        EXPECT_EQ( buffer + 3, builder.pCursor );
        EXPECT_EQ( 5u, builder.remaining );
        expectConsistent( builder );

        // Without a NUL inside the capacity the cursor sits at the end and nothing fits.
        char full[ 4 ] = { 'w', 'x', 'y', 'z' };
        StringBuilder fullBuilder;
        fullBuilder.attach( full, sizeof( full ) );
        EXPECT_EQ( full + 4, fullBuilder.pCursor );
        EXPECT_EQ( 0u, fullBuilder.remaining );
        EXPECT_FALSE( fullBuilder.appendString( "a" ) );
        EXPECT_TRUE( fullBuilder.hasOverflow() );
        // The refused append leaves the unterminated bytes untouched.
        EXPECT_EQ( 0, memcmp( full, "wxyz", 4u ) );
    }

    TEST( StringBuilder, CharacterAppendsKeepOneByteForTheTerminator )
    {
        char buffer[ 4 ] = "ab";
        StringBuilder builder( buffer, sizeof( buffer ) );
        // 'abc' uses 3 of 4 bytes, leaving only the terminator's byte, so 'd' is refused.
        EXPECT_TRUE( builder.appendCharacter( 'c' ) );
        EXPECT_STREQ( "abc", buffer );
        expectConsistent( builder );
        EXPECT_FALSE( builder.appendCharacter( 'd' ) );
        EXPECT_TRUE( builder.hasOverflow() );
        EXPECT_STREQ( "abc", buffer );
        // A NUL appends nothing and succeeds, even when full.
        EXPECT_TRUE( builder.appendCharacter( '\0' ) );
    }

    TEST( StringBuilder, CutStringStaysBehindTheCursor )
    {
        char buffer[ 6 ] = "ab";
        StringBuilder builder( buffer, sizeof( buffer ) );
        EXPECT_EQ( 4u, builder.remaining );
        EXPECT_TRUE( builder.appendCharacter( 'c' ) );
        EXPECT_EQ( 3u, builder.remaining );
        // Of the 3 bytes left one is kept for the terminator, so 'xy' is written and terminated,
        // but the cursor stays after 'c' and remaining drops to 0, so nothing can later land after
        // the cut.
        EXPECT_FALSE( builder.appendString( "xyz" ) );
        EXPECT_TRUE( builder.hasOverflow() );
        EXPECT_EQ( buffer + 3, builder.pCursor );
        EXPECT_EQ( 0u, builder.remaining );
        EXPECT_STREQ( "abcxy", buffer );
        // The last character is the one before the cursor, 'c', not the 'y' left in the buffer.
        EXPECT_EQ( uint8_t( 'c' ), builder.getLastCharacter() );

        // Null and empty texts succeed without touching anything; the flag stays set.
        EXPECT_TRUE( builder.appendString( nullptr ) );
        EXPECT_TRUE( builder.appendString( "" ) );
        EXPECT_TRUE( builder.hasOverflow() );
    }

    TEST( StringBuilder, RepeatedCharacterNeedsRoomForAllAndTheTerminator )
    {
        char buffer[ 6 ] = "";
        StringBuilder builder( buffer, sizeof( buffer ) );
        // A count of 0 and the NUL character both succeed without writing anything.
        EXPECT_TRUE( builder.appendRepeatedCharacter( '-', 0u ) );
        EXPECT_TRUE( builder.appendRepeatedCharacter( '\0', 100u ) );
        EXPECT_TRUE( builder.appendRepeatedCharacter( '-', 3u ) );
        EXPECT_STREQ( "---", buffer );
        expectConsistent( builder );
        EXPECT_FALSE( builder.appendRepeatedCharacter( '+', 3u ) );  // 3 >= remaining 3
        EXPECT_STREQ( "---", buffer );
        EXPECT_TRUE( builder.hasOverflow() );
    }

    TEST( StringBuilder, RangeSkipsNulsAndStopsAtTheFirstCharacterThatDoesNotFit )
    {
        char buffer[ 5 ] = "";
        StringBuilder builder( buffer, sizeof( buffer ) );
        const char range[] = { 'a', '\0', 'b' };
        // NUL bytes inside the range are skipped, so three input bytes give 'ab'.
        EXPECT_TRUE( builder.appendRange( range, range + 3 ) );
        EXPECT_STREQ( "ab", buffer );
        const char* pMore = "cdef";
        // 'ab' leaves 3 bytes, one for the terminator: 'cd' is written and 'e' is the first that
        // does not fit.
        EXPECT_FALSE( builder.appendRange( pMore, pMore + 4 ) );
        EXPECT_STREQ( "abcd", buffer );
        EXPECT_TRUE( builder.hasOverflow() );
    }

    TEST( StringBuilder, AssignRestartsTheCursorButKeepsTheFlag )
    {
        char buffer[ 4 ] = "";
        StringBuilder builder( buffer, sizeof( buffer ) );
        EXPECT_FALSE( builder.appendString( "toolong" ) );
        // assign rewinds the cursor to the start; the overflow left by 'toolong' still shows.
        EXPECT_TRUE( builder.assign( "xy" ) );
        EXPECT_STREQ( "xy", buffer );
        EXPECT_EQ( 2u, builder.getLength() );
        EXPECT_TRUE( builder.hasOverflow() );
        const char* pText = "pq";
        EXPECT_TRUE( builder.assignRange( pText, pText + 2 ) );
        EXPECT_STREQ( "pq", buffer );
        EXPECT_TRUE( builder.assign( "" ) );
        EXPECT_STREQ( "", buffer );
        EXPECT_EQ( 0u, builder.getLength() );
    }

    TEST( StringBuilder, RemovingFromTheEnd )
    {
        char buffer[ 32 ] = "a/bc/def/";
        StringBuilder builder( buffer, sizeof( buffer ) );
        // A trailing slash counts as part of the last component: 'def/' goes and the slash before
        // it stays.
        builder.removeLastPathComponent();
        EXPECT_STREQ( "a/bc/", buffer );
        builder.removeLastCharacter();
        EXPECT_STREQ( "a/bc", buffer );
        builder.removeLastPathComponent();
        EXPECT_STREQ( "a/", buffer );
        // With no earlier slash the whole text is removed.
        builder.removeLastPathComponent();
        EXPECT_STREQ( "", buffer );
        builder.removeLastCharacter();  // nothing left: no change
        EXPECT_EQ( buffer, builder.pCursor );
        expectConsistent( builder );

        builder.assign( "x.y.z" );
        // Keeps the text up to and including the last '.'; with no such character everything is
        // removed.
        builder.trimBackTo( '.' );
        EXPECT_STREQ( "x.y.", buffer );
        builder.trimBackTo( '#' );
        EXPECT_STREQ( "", buffer );
        EXPECT_EQ( 0u, builder.getLastCharacter() );
        expectConsistent( builder );
    }

    TEST( StringBuilder, FormatMovesTheCursorByTheCharactersWritten )
    {
        char buffer[ 16 ] = "n=";
        StringBuilder builder( buffer, sizeof( buffer ) );
        // The output follows the existing 'n=' and the cursor moves by the 5 characters written.
        EXPECT_TRUE( builder.appendFormat( "%i,%s", 42, "ok" ) );
        EXPECT_STREQ( "n=42,ok", buffer );
        expectConsistent( builder );
        // A null format with no arguments and an empty format both succeed and leave the text
        // alone.
        EXPECT_TRUE( builder.appendFormat( nullptr, static_cast< const FormatArgument* >( nullptr ), 0u ) );
        EXPECT_TRUE( builder.appendFormat( "" ) );
        EXPECT_STREQ( "n=42,ok", buffer );
    }

    TEST( StringBuilder, FormatThatDoesNotFitFailsAndKeepsTheText )
    {
        struct Case
        {
            const char* pFormatted;  // what the format produces
            bool fits;
        };
        // The buffer has 6 bytes after "ab": 5 characters and the terminator.
        const Case cases[] = { { "12345", true }, { "123456", false }, { "1234567890", false } };
        for( const Case& c : cases )
        {
            char buffer[ 8 ] = "ab";
            StringBuilder builder( buffer, sizeof( buffer ) );
            testing::internal::CaptureStdout();
            // A format that does not fit prints a trace and is undone entirely, and, unlike the
            // other appends, it does not set the overflow flag, so the builder remains usable.
            const bool result = builder.appendFormat( "%s", c.pFormatted );
            const std::string output = testing::internal::GetCapturedStdout();
            EXPECT_EQ( c.fits, result ) << c.pFormatted;
            if( c.fits )
            {
                EXPECT_EQ( "", output );
                EXPECT_EQ( std::string( "ab" ) + c.pFormatted, buffer );
                continue;
            }
            EXPECT_EQ( "[base] error 'eof reached' in StringBuilder!\n", output );
            EXPECT_STREQ( "ab", buffer );
            EXPECT_EQ( buffer + 2, builder.pCursor );
            EXPECT_EQ( 6u, builder.remaining );
            EXPECT_FALSE( builder.hasOverflow() );
            EXPECT_TRUE( builder.appendString( "c" ) );
            EXPECT_STREQ( "abc", buffer );
        }
    }
}
