/*
 * Builds NUL-terminated text in a caller-owned buffer without allocating, tracking the end by a
 * cursor and the bytes left behind it. Every append keeps one byte of remaining for the terminator
 * and rewrites it at the new end. The character, range and string appends set the overflow flag
 * when they fail; appendFormat traces its error instead. assign and assignRange restart at the
 * buffer's start, and the remove and trim calls move the cursor back.
 */
#include "base/sources/global/string_builder.h"

#include "base/sources/global/memory_stream.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    StringBuilder::StringBuilder()
        : pBuffer( nullptr )
        , capacity( 0u )
        , pCursor( nullptr )
        , remaining( 0u )
        , overflow( 0u )
    {
    }

    StringBuilder::StringBuilder( char* pTargetBuffer, uint64_t targetCapacity )
    {
        attach( pTargetBuffer, targetCapacity );
    }

    void StringBuilder::attach( char* pTargetBuffer, uint64_t targetCapacity )
    {
        pBuffer = pTargetBuffer;
        // A null buffer counts as empty whatever capacity is given, so every later non-empty
        // append fails.
        capacity = pTargetBuffer != nullptr ? targetCapacity : 0u;
        void* pTerminator = capacity != 0u ? memchr( pTargetBuffer, 0, capacity ) : nullptr;
        // Example: an 8-byte buffer holding "abc" puts the cursor at offset 3 with remaining 5; a
        // buffer with no NUL leaves remaining 0.
        pCursor = pTerminator != nullptr ? static_cast< char* >( pTerminator ) : pTargetBuffer + capacity;
        remaining = capacity - uint64_t( pCursor - pTargetBuffer );
        overflow = 0u;
    }

    bool StringBuilder::appendCharacter( char c )
    {
        // A NUL would end the text early, so it is ignored and counts as success.
        if( c == '\0' )
        {
            return true;
        }
        // Two bytes are needed, the character and the new terminator; with remaining 2 the append
        // succeeds and leaves 1.
        if( remaining < 2u )
        {
            overflow = 1u;
            return false;
        }
        pCursor[ 0 ] = c;
        pCursor[ 1 ] = '\0';
        pCursor += 1;
        remaining -= 1u;
        return true;
    }

    bool StringBuilder::appendRepeatedCharacter( char c, uint64_t count )
    {
        if( c == '\0' || count == 0u )
        {
            return true;
        }
        // count must leave the terminator's byte: with remaining 5 at most 4 characters fit, and a
        // longer run writes nothing.
        if( count >= remaining )
        {
            overflow = 1u;
            return false;
        }
        memset( pCursor, c, count );
        pCursor += count;
        pCursor[ 0 ] = '\0';
        remaining -= count;
        return true;
    }

    bool StringBuilder::appendRange( const char* pBegin, const char* pEnd )
    {
        for( const char* p = pBegin; p != nullptr && p < pEnd; ++p )
        {
            // Stops at the first character that does not fit; the ones before it stay appended.
            if( *p != '\0' && !appendCharacter( *p ) )
            {
                return false;
            }
        }
        return true;
    }

    bool StringBuilder::appendString( const char* pText )
    {
        if( pText == nullptr || pText[ 0 ] == '\0' )
        {
            return true;
        }
        if( remaining == 0u )
        {
            overflow = 1u;
            return false;
        }
        uint64_t index = 0u;
        // Copies at most remaining - 1 characters. Example: remaining 4 and "hello" copy "hel",
        // terminate at index 3 and fail because 'l' is still pending; "abc" fits exactly and
        // leaves remaining 1.
        while( pText[ index ] != '\0' && index < remaining - 1u )
        {
            pCursor[ index ] = pText[ index ];
            ++index;
        }
        pCursor[ index ] = '\0';
        if( pText[ index ] != '\0' )
        {
            overflow = 1u;
            remaining = 0u;
            return false;
        }
        pCursor += index;
        remaining -= index;
        return true;
    }

    bool StringBuilder::appendFormat( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        if( pFormat == nullptr || pFormat[ 0 ] == '\0' )
        {
            return true;
        }
        if( remaining == 0u )
        {
            overflow = 1u;
            return false;
        }
        // A fixed stream (no allocator): a text that does not fit ends in "eof reached".
        MemoryWriteStream stream( pCursor, remaining, nullptr, "<memory>" );
        // The formatted text goes straight into the space behind the cursor.
        formatString( &stream, &DefaultFormatSpecification, pFormat, pArguments, count );
        const uint64_t written = stream.getWrittenSize();
        ErrorId error = stream.error;
        // Example: with remaining 6 a six-byte result fails, a five-byte one succeeds and leaves
        // remaining 1.
        if( error == ErrorId_Ok && written >= remaining )
        {
            // The text filled the space and left none for the terminator.
            error = ErrorId_EofReached;
        }
        if( error != ErrorId_Ok )
        {
            // The cursor stays; whatever the stream wrote behind it is cut off by a terminator at the cursor.
            pCursor[ 0 ] = '\0';
            traceError( "[base] error '%s' in StringBuilder!\n", getErrorText( error ) );
            return false;
        }
        // This index lies inside the buffer because written < remaining here.
        pCursor[ written ] = '\0';
        pCursor += written;
        remaining -= written;
        return true;
    }

    bool StringBuilder::assignRange( const char* pBegin, const char* pEnd )
    {
        pCursor = pBuffer;
        remaining = capacity;
        // The text is emptied first, so a failed append leaves only what it managed to copy; the
        // overflow flag is not cleared here.
        if( remaining != 0u )
        {
            pCursor[ 0 ] = '\0';
        }
        return appendRange( pBegin, pEnd );
    }

    bool StringBuilder::assign( const char* pText )
    {
        pCursor = pBuffer;
        remaining = capacity;
        if( remaining != 0u )
        {
            pCursor[ 0 ] = '\0';
        }
        return appendString( pText );
    }

    void StringBuilder::removeLastCharacter()
    {
        if( pCursor > pBuffer )
        {
            pCursor -= 1;
            pCursor[ 0 ] = '\0';
            remaining += 1u;
        }
    }

    uint8_t StringBuilder::getLastCharacter() const
    {
        return pCursor > pBuffer ? uint8_t( pCursor[ -1 ] ) : 0u;
    }

    void StringBuilder::trimBackTo( char c )
    {
        // Stops with c as the last character, or with an empty text when c is absent; c itself
        // stays.
        while( pCursor > pBuffer && getLastCharacter() != uint8_t( c ) )
        {
            removeLastCharacter();
        }
    }

    void StringBuilder::removeLastPathComponent()
    {
        // A trailing slash is dropped first so that the component before it goes too: "a/b/c"
        // becomes "a/b/", and "a/b/" becomes "a/".
        if( getLastCharacter() == '/' )
        {
            removeLastCharacter();
        }
        trimBackTo( '/' );
    }
}
