/*
 * Tests the string containers built on StringBuffer. The plain fixed-capacity buffer is covered
 * through its UTF-8, Latin-1 and UCS-2 appends, assignUtf16 and split. GrowableStringBuffer calls
 * growFunction with the negated total length before appending, and DynString allocates its text
 * through an allocator. BufferedStringWriter is a write stream that pours its window into a
 * DynString or a growable buffer. The recording allocator logs each allocation and free and can be
 * made to fail, and VectorBuffer does the same for the grow callback, so the tests can check exact
 * sizes and that failed growth leaves things unchanged.
 */
#include "base/sources/global/buffered_string_writer.h"
#include "base/sources/global/dyn_string.h"
#include "base/sources/global/string_buffer.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    using test::RecordingAllocator;

    namespace
    {
        // Takes the text by pData and length, so it needs no terminator and also works for views
        // with capacity 0.
        std::string textOf( const StringBuffer& buffer )
        {
            return std::string( buffer.pData, buffer.length );
        }

        // A growable buffer over a std::string-like vector that records every request.
        struct VectorBuffer : GrowableStringBuffer
        {
            // Backs pData; a resize can move the data, so grow re-points pData after every resize.
            std::vector< char > storage;
            // Each value grow received, in order: the negated total needed, e.g. -5 for 2 existing
            // bytes plus a 3-byte code point.
            std::vector< int64_t > requests;
            // When set, grow still records the request but returns false and leaves the buffer
            // unchanged.
            bool refuse = false;

            explicit VectorBuffer( uint64_t initialCapacity )
                : GrowableStringBuffer{}
                , storage( initialCapacity )
            {
                pData = storage.data();
                capacity = initialCapacity;
                growFunction = &VectorBuffer::grow;
            }

            // The callback gets the base pointer; the cast back is valid because only VectorBuffer
            // installs this function.
            static bool grow( GrowableStringBuffer* pBuffer, int64_t negatedRequiredLength )
            {
                VectorBuffer* pSelf = static_cast< VectorBuffer* >( pBuffer );
                pSelf->requests.push_back( negatedRequiredLength );
                if( pSelf->refuse )
                {
                    return false;
                }
                // Resizes to exactly the required length, so capacity ends with no slack and every
                // later append must grow again.
                pSelf->storage.resize( uint64_t( -negatedRequiredLength ) );
                pSelf->pData = pSelf->storage.data();
                pSelf->capacity = pSelf->storage.size();
                return true;
            }
        };
    }

    TEST( StringBuffer, CodePointsAreAppendedAsUtf8 )
    {
        char storage[ 16 ];
        StringBuffer buffer = { storage, 0u, sizeof( storage ) };
        // One code point for each UTF-8 length from 1 to 4 bytes, the last being the largest value
        // that 4 bytes can carry; 14 bytes in all, within the 16 of storage.
        const uint32_t codePoints[] = { 0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0x1FFFFFu };
        for( const uint32_t codePoint : codePoints )
        {
            EXPECT_EQ( ErrorId_Ok, buffer.appendCodePoint( codePoint ) );
        }
        EXPECT_EQ( "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF7\xBF\xBF\xBF", textOf( buffer ) );
    }

    TEST( StringBuffer, CodePointThatDoesNotFitLeavesTheLength )
    {
        char storage[ 4 ] = { 'a', 'b' };
        StringBuffer buffer = { storage, 2u, sizeof( storage ) };
        // 2 bytes used and 2 free: a 3-byte code point is refused whole and length stays 2, while
        // a 2-byte one then fills all 4 bytes, so no terminator byte is reserved here.
        EXPECT_EQ( ErrorId_OutOfMemory, buffer.appendCodePoint( 0x20ACu ) );
        EXPECT_EQ( 2u, buffer.length );
        EXPECT_EQ( ErrorId_Ok, buffer.appendCodePoint( 0xE9u ) );
        EXPECT_EQ( 4u, buffer.length );

        StringBuffer empty = {};
        // A zero buffer has no room at all.
        EXPECT_EQ( ErrorId_OutOfMemory, empty.appendCodePoint( 'a' ) );
        EXPECT_EQ( ErrorId_OutOfMemory, empty.appendLatin1( 'a' ) );
    }

    TEST( StringBuffer, CodePointAboveTheUtf8RangeIsTraced )
    {
        char storage[ 8 ];
        StringBuffer buffer = { storage, 0u, sizeof( storage ) };
        testing::internal::CaptureStdout();
        // 0x200000 needs more than 21 bits, so it is rejected with a printed trace and nothing is
        // written.
        EXPECT_EQ( ErrorId_InvalidStringEncoding, buffer.appendCodePoint( 0x200000u ) );
        EXPECT_EQ( "Illegal unicode code point 00200000!", testing::internal::GetCapturedStdout() );
        EXPECT_EQ( 0u, buffer.length );
    }

    TEST( StringBuffer, Latin1TakesOneByteUpTo255 )
    {
        char storage[ 2 ];
        StringBuffer buffer = { storage, 0u, sizeof( storage ) };
        // Latin-1 stores 0xE9 as one byte; 0x100 is out of range and uses no room, so 'x' still
        // fits and 'y' then finds the 2-byte buffer full.
        EXPECT_EQ( ErrorId_Ok, buffer.appendLatin1( 0xE9u ) );
        EXPECT_EQ( ErrorId_InvalidStringEncoding, buffer.appendLatin1( 0x100u ) );
        EXPECT_EQ( ErrorId_Ok, buffer.appendLatin1( 'x' ) );
        EXPECT_EQ( ErrorId_OutOfMemory, buffer.appendLatin1( 'y' ) );
        EXPECT_EQ( "\xE9x", textOf( buffer ) );
    }

    TEST( StringBuffer, Ucs2UnitsAreEncodedOneByOne )
    {
        char storage[ 8 ];
        StringBuffer buffer = { storage, 0u, sizeof( storage ) };
        // A surrogate pair is not combined: each half becomes three bytes.
        EXPECT_EQ( ErrorId_Ok, buffer.appendUcs2( u"a\u00E9" ) );
        EXPECT_EQ( "a\xC3\xA9", textOf( buffer ) );
        const char16_t pair[] = { 0xD83Du, 0xDE00u, 0u };
        // 'a' plus the 2-byte character used 3 of 8; the first half adds 3 to make 6, and the
        // second needs 3 more with only 2 left.
        EXPECT_EQ( ErrorId_OutOfMemory, buffer.appendUcs2( pair ) );
        EXPECT_EQ( "a\xC3\xA9\xED\xA0\xBD", textOf( buffer ) );  // the first half stays
    }

    TEST( StringBuffer, AssignUtf16ConvertsAndTerminates )
    {
        char storage[ 8 ];
        // Length 5 to start shows that assign replaces instead of appending.
        StringBuffer buffer = { storage, 5u, sizeof( storage ) };
        EXPECT_EQ( ErrorId_Ok, buffer.assignUtf16( u"\u20ACab" ) );
        // 3 bytes for the character plus 'ab' is 5, with the terminator still inside the 8 bytes.
        EXPECT_EQ( 5u, buffer.length );
        EXPECT_STREQ( "\xE2\x82\xAC" "ab", storage );
        // Cut to whole characters within capacity - 1 bytes.
        EXPECT_EQ( ErrorId_Ok, buffer.assignUtf16( u"abcdef\u20AC" ) );
        // 7 bytes are usable; 'abcdef' takes 6 and the 3-byte character would need 9, so it is
        // left out entirely.
        EXPECT_EQ( 6u, buffer.length );
        EXPECT_STREQ( "abcdef", storage );
    }

    TEST( StringBuffer, SplitCutsAfterTheFirstSeparator )
    {
        char storage[ 16 ] = "key=value=x";
        StringBuffer buffer = { storage, 11u, sizeof( storage ) };
        StringBuffer head = {};
        StringBuffer tail = {};
        // The separator is overwritten with a NUL, so head reads as "key"; head's length and
        // capacity are both 4 up to and including that slot, and tail starts just after it with 16
        // - 4 = 12 bytes of capacity.
        ASSERT_TRUE( buffer.split( &head, &tail, '=' ) );
        EXPECT_EQ( storage, head.pData );
        EXPECT_EQ( 4u, head.length );
        EXPECT_EQ( 4u, head.capacity );
        EXPECT_STREQ( "key", head.pData );
        EXPECT_EQ( storage + 4, tail.pData );
        EXPECT_EQ( "value=x", textOf( tail ) );
        EXPECT_EQ( 12u, tail.capacity );
        // No '#' in the text, so split returns false.
        EXPECT_FALSE( buffer.split( &head, &tail, '#' ) );
        // Null head and tail pointers are accepted, and the result still reports that the
        // separator was found.
        EXPECT_TRUE( tail.split( nullptr, nullptr, '=' ) );

        // A view without capacity gives a tail without capacity.
        char viewText[] = "a,b";
        StringBuffer view = { viewText, 3u, 0u };
        ASSERT_TRUE( view.split( &head, &tail, ',' ) );
        EXPECT_EQ( 0u, tail.capacity );
        EXPECT_EQ( "b", textOf( tail ) );
        // A separator at the very end of a full buffer leaves a tail with no room at all.
        char fullText[ 3 ] = { 'a', 'b', ';' };
        StringBuffer full = { fullText, 3u, 3u };
        ASSERT_TRUE( full.split( &head, &tail, ';' ) );
        EXPECT_EQ( 0u, tail.length );
        EXPECT_EQ( 0u, tail.capacity );
        EXPECT_EQ( ErrorId_OutOfMemory, tail.appendLatin1( 'x' ) );
    }

    TEST( GrowableStringBuffer, AsksForTheWholeLengthBeforeAppending )
    {
        // Capacity 4 with 2 used: the 3-byte code point needs 5, so grow is asked for -5 and the
        // buffer becomes exactly 5.
        VectorBuffer buffer( 4u );
        buffer.length = 2u;
        EXPECT_EQ( ErrorId_Ok, buffer.appendCodePoint( 0x20ACu ) );
        ASSERT_EQ( 1u, buffer.requests.size() );
        EXPECT_EQ( -5, buffer.requests[ 0 ] );
        EXPECT_EQ( 5u, buffer.length );
        EXPECT_EQ( ErrorId_Ok, buffer.appendLatin1( 'z' ) );
        // grow left no spare room, so one more byte asks again for the new total, -6.
        EXPECT_EQ( -6, buffer.requests.back() );

        buffer.refuse = true;
        EXPECT_EQ( ErrorId_OutOfMemory, buffer.appendLatin1( 'q' ) );
        EXPECT_EQ( 6u, buffer.length );
        // An out-of-range Latin-1 value is an encoding error, not a memory one.
        EXPECT_EQ( ErrorId_InvalidStringEncoding, buffer.appendLatin1( 0x1234u ) );

        // Without growFunction the buffer behaves as fixed: one byte fits in capacity 1 and the
        // second is refused.
        GrowableStringBuffer fixed = {};
        char storage[ 1 ];
        fixed.pData = storage;
        fixed.capacity = 1u;
        EXPECT_EQ( ErrorId_Ok, fixed.appendCodePoint( 'a' ) );
        EXPECT_EQ( ErrorId_OutOfMemory, fixed.appendCodePoint( 'b' ) );
    }

    TEST( GrowableStringBuffer, GrowFunctionThatClaimsSuccessWithoutRoomIsNotTrusted )
    {
        GrowableStringBuffer buffer = {};
        char storage[ 2 ];
        buffer.pData = storage;
        buffer.capacity = 2u;
        // The grow callback returns true but adds no room; the append still finds too little
        // capacity and writes nothing.
        buffer.growFunction = []( GrowableStringBuffer*, int64_t ) { return true; };
        EXPECT_EQ( ErrorId_OutOfMemory, buffer.appendCodePoint( 0x20ACu ) );
        EXPECT_EQ( 0u, buffer.length );
    }

    TEST( DynString, AppendGrowsToExactlyTheNeededSize )
    {
        RecordingAllocator allocator;
        // Each block is exactly length + 1: 'abc' takes 4 and adding 'de' takes 6, with the old
        // block freed; the empty append allocates nothing.
        DynString text( &allocator );
        EXPECT_STREQ( "", text.getText() );
        EXPECT_TRUE( text.append( "abc" ) );
        EXPECT_TRUE( text.append( "" ) );
        EXPECT_TRUE( text.append( "de" ) );
        EXPECT_STREQ( "abcde", text.getText() );
        EXPECT_EQ( 5u, text.length );
        EXPECT_EQ( 6u, text.capacity );
        ASSERT_EQ( 2u, allocator.allocations.size() );
        EXPECT_EQ( 4u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 6u, allocator.allocations[ 1 ].size );
        EXPECT_EQ( 1u, allocator.allocations[ 1 ].alignment );
        EXPECT_EQ( "DynString", allocator.allocations[ 1 ].name );
        EXPECT_EQ( 1u, allocator.freed.size() );
        EXPECT_EQ( text.getText() + 5, text.getEnd() );
        EXPECT_EQ( 5u, text.getRange().getLength() );

        // Appending a piece of itself survives the move to a new block.
        EXPECT_TRUE( text.appendRange( StringRange{ text.pData + 1, text.pData + 3 } ) );
        // 'bc' is read from the old block while it still exists, giving 7 characters.
        EXPECT_STREQ( "abcdebc", text.getText() );
    }

    TEST( DynString, FailedGrowthLeavesTheStringAsItWas )
    {
        RecordingAllocator allocator;
        // failAfter = 1 lets the first allocation through and fails the second, so 'def' cannot be
        // added.
        allocator.failAfter = 1;
        DynString text( &allocator );
        EXPECT_TRUE( text.append( "abc" ) );
        EXPECT_FALSE( text.append( "def" ) );
        EXPECT_STREQ( "abc", text.getText() );
        EXPECT_EQ( 3u, text.length );
        EXPECT_EQ( 4u, text.capacity );

        DynString withoutAllocator;
        // With no allocator nothing can be allocated, yet getText still gives an empty string.
        EXPECT_FALSE( withoutAllocator.append( "x" ) );
        EXPECT_STREQ( "", withoutAllocator.getText() );
    }

    TEST( DynString, EmptyTextsUseTheStaticEmptyString )
    {
        RecordingAllocator allocator;
        DynString text;
        // Assigning "" allocates nothing; the text points at a shared empty string, so getText and
        // getEnd coincide.
        EXPECT_TRUE( text.assign( &allocator, "" ) );
        EXPECT_EQ( 0u, allocator.allocations.size() );
        EXPECT_EQ( 0u, text.length );
        EXPECT_STREQ( "", text.getText() );
        EXPECT_EQ( text.getText(), text.getEnd() );
        EXPECT_TRUE( text.getRange().isEmpty() );
        // nullptr leaves pData null but still records the allocator for later growth.
        EXPECT_TRUE( text.assign( &allocator, nullptr ) );
        EXPECT_EQ( nullptr, text.pData );
        EXPECT_EQ( &allocator, text.pAllocator );
    }

    TEST( DynString, AssignSetAndCopy )
    {
        RecordingAllocator first;
        RecordingAllocator second;
        DynString text;
        EXPECT_TRUE( text.assign( &first, "hello" ) );
        // Capacity is length + 1: 5 + 1 = 6.
        EXPECT_EQ( 6u, text.capacity );
        EXPECT_TRUE( text.assign( &second, "hi" ) );  // the old block goes back to the old allocator
        EXPECT_EQ( 1u, first.freed.size() );
        EXPECT_EQ( &second, text.pAllocator );

        // set keeps the block while the text fits, and replaces it when it does not.
        EXPECT_TRUE( text.set( "yo" ) );
        EXPECT_EQ( 1u, second.allocations.size() );
        // set(nullptr) keeps the block and writes an empty string into it instead of releasing it.
        EXPECT_TRUE( text.set( nullptr ) );
        EXPECT_EQ( 0u, text.length );
        EXPECT_NE( nullptr, text.pData );
        EXPECT_STREQ( "", text.pData );
        // 'longer' needs 7 bytes but the block from 'hi' holds 3, so a second allocation comes
        // from the current allocator.
        EXPECT_TRUE( text.set( "longer" ) );
        EXPECT_EQ( 2u, second.allocations.size() );
        EXPECT_STREQ( "longer", text.getText() );
        EXPECT_TRUE( text.set( text.pData + 2 ) );  // a piece of itself
        EXPECT_STREQ( "nger", text.getText() );

        // The copy gets its own block of exactly 4 + 1 bytes, and assignment carries the source's
        // allocator along with the text.
        DynString copy( text );
        EXPECT_STREQ( "nger", copy.getText() );
        EXPECT_NE( text.pData, copy.pData );
        EXPECT_EQ( 5u, copy.capacity );
        DynString other( &first );
        other = copy;
        EXPECT_EQ( &second, other.pAllocator );
        EXPECT_STREQ( "nger", other.getText() );
        DynString& same = other;  // a self-assignment the compiler does not see as one
        other = same;
        EXPECT_STREQ( "nger", other.getText() );
    }

    TEST( DynString, TrimRemovesWhiteSpaceAtBothEnds )
    {
        RecordingAllocator allocator;
        struct Case
        {
            const char* pText;
            const char* pExpected;
        };
        // Covers spaces, tabs, CR/LF, vertical tab and form feed, an all-white text, and text with
        // nothing trailing.
        const Case cases[] = { { " \t a b \r\n", "a b" }, { "\v\f", "" }, { "x", "x" }, { "  x", "x" } };
        for( const Case& c : cases )
        {
            DynString text;
            text.assign( &allocator, c.pText );
            text.trim();
            EXPECT_STREQ( c.pExpected, text.getText() ) << c.pText;
            // length must shrink with the text, not only the terminator.
            EXPECT_EQ( strlen( c.pExpected ), text.length );
        }
    }

    TEST( BufferedStringWriter, MovesTextIntoADynStringInPiecesOf1024 )
    {
        RecordingAllocator allocator;
        DynString text( &allocator );
        const std::string input( 2500u, 'q' );
        {
            BufferedStringWriter writer;
            // A new writer has no target until open.
            EXPECT_EQ( nullptr, writer.pTarget );
            writer.open( &text );
            writer.writeBytes( input.data(), input.size() );
            // Text moves in whole 1024-byte pieces: after 2500 bytes two pieces (2048) have gone
            // and 452 wait in the window.
            EXPECT_EQ( 2048u, text.length );
            writer.writeString( "!" );
            // close hands over the last 453 bytes and clears both the target and the buffer
            // pointer.
            writer.close();
            EXPECT_EQ( nullptr, writer.pTarget );
            EXPECT_EQ( nullptr, writer.pBuffer );
        }
        EXPECT_EQ( input + "!", text.getText() );
    }

    TEST( BufferedStringWriter, DynStringThatCannotGrowFailsTheStream )
    {
        RecordingAllocator allocator;
        // failAfter = 0 fails the first allocation, so the first 1024-byte piece cannot be stored
        // and the stream gets OutOfMemory.
        allocator.failAfter = 0;
        DynString text( &allocator );
        BufferedStringWriter writer;
        writer.open( &text );
        writer.writeBytes( std::string( 1500u, 'x' ).data(), 1500u );
        EXPECT_EQ( ErrorId_OutOfMemory, writer.error );
        writer.close();
        EXPECT_EQ( 0u, text.length );
    }

    TEST( BufferedStringWriter, StringBufferDropsWhatItCannotTake )
    {
        // Capacity 0, so the first hand-over must grow; the writer asks once for the whole 3
        // bytes.
        VectorBuffer growing( 0u );
        {
            BufferedStringWriter writer;
            writer.open( &growing );
            writer.writeString( "abc" );
        }  // the destructor flushes
        EXPECT_EQ( "abc", textOf( growing ) );
        ASSERT_EQ( 1u, growing.requests.size() );
        EXPECT_EQ( -3, growing.requests[ 0 ] );

        char storage[ 4 ];
        GrowableStringBuffer fixed = {};
        fixed.pData = storage;
        fixed.capacity = sizeof( storage );
        BufferedStringWriter writer;
        writer.open( &fixed );
        // '12345' is bigger than the 4-byte buffer, which has no grow function.
        writer.writeString( "12345" );
        writer.flush( 0u );
        EXPECT_EQ( 0u, fixed.length );  // the whole piece is dropped, silently
        EXPECT_EQ( ErrorId_Ok, writer.error );
        // A later piece that fits is still kept.
        writer.writeString( "67" );
        writer.close();
        EXPECT_EQ( "67", textOf( fixed ) );
    }
}
