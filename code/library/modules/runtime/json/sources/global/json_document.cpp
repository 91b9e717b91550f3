/*
 * Holds JSON as a flat array of nodes plus a pool of zero-ended texts, with a CRC-keyed map that
 * lets equal strings and numbers share one pool offset. A parse runs JsonParser over a
 * StreamSource, which reads byte by byte and tracks line and column, or a MemorySource, which
 * reads the text in place. The parser keeps open containers on an allocated frame stack and links
 * each new node to its parent or previous sibling. A container's payload is its first child, an
 * object's children alternate key and value, and each node keeps a back link. A failed parse
 * empties the document but keeps the error's place and kind.
 */
#include "json/sources/global/json_document.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/unicode.h"
#include "json/sources/global/json_write_stream.h"

#include <cstring>

namespace quor
{
    namespace
    {
        const char s_documentAllocationName[] = "JsonDoc";
        const char s_lexemeAllocationName[] = "Lexeme";
        const char s_parseStackAllocationName[] = "JsonParseStack";

        // Starting size of the lexeme buffer, which pushLexemeByte doubles when full; it holds
        // stream tokens and any string that needs decoding.
        constexpr uint64_t InitialLexemeCapacity = 8192u;
        // Recent texts by a quick hash of their bytes: keys and values that recur are found without their CRC and
        // without walking the key map's chains.
        constexpr uint64_t InternCacheSize = 4096u;  // a power of two
        const char s_internCacheAllocationName[] = "JsonInternCache";
        // First capacity of the frame stack, doubled after it: 64 open containers, then 128, then
        // 256.
        constexpr uint64_t InitialFrameCapacity = 64u;

        // Token kinds from the lexer. TokenKind_Error only comes back after fail has recorded an
        // error, so callers stop without recording another one.
        enum TokenKind : uint32_t
        {
            TokenKind_End,
            TokenKind_ObjectBegin,
            TokenKind_ObjectEnd,
            TokenKind_ArrayBegin,
            TokenKind_ArrayEnd,
            TokenKind_Comma,
            TokenKind_Colon,
            TokenKind_String,
            TokenKind_Number,
            TokenKind_True,
            TokenKind_False,
            TokenKind_Null,
            TokenKind_Error,
        };

        bool isDigit( uint8_t value )
        {
            return value >= '0' && value <= '9';
        }

        // Letters and underscore start a word. The lexer reads the whole run and only then checks
        // for true, false or null, so "nul" and "nulls" each fail as one unexpected token.
        bool isWordStart( uint8_t value )
        {
            return ( value >= 'a' && value <= 'z' ) || ( value >= 'A' && value <= 'Z' ) || value == '_';
        }

        bool isWordCharacter( uint8_t value )
        {
            return isWordStart( value ) || isDigit( value );
        }

        // Lines start at 1 after each line feed; columns count characters, so the bytes that continue a UTF-8
        // sequence do not move them.
        inline void advanceTextPosition( JsonTextPosition* pPosition, uint8_t value )
        {
            if( value == '\n' )
            {
                ++pPosition->line;
                pPosition->column = 1u;
            }
            else if( ( value & 0xC0u ) != 0x80u )
            {
                // For "é" (bytes C3 A9), C3 moves the column by one and A9, a continuation byte,
                // leaves it.
                ++pPosition->column;
            }
        }

        // One slot of the parser's intern cache: it names a pool offset that the key map holds,
        // under a tag that rejects most other texts before any byte is compared.
        struct InternCacheSlot
        {
            uint32_t tag;        // the quick hash's high half
            uint32_t mapOffset;  // JsonInvalidIndex while the slot is empty; else a text the key map holds
        };

        // Of the first and last eight bytes (fewer for short texts) and the size: cheap, and only ever confirmed by
        // comparing the bytes.
        inline uint64_t getQuickTextHash( const uint8_t* pText, uint64_t size )
        {
            uint64_t first = 0u;
            uint64_t last = 0u;
            // A 20-byte text takes bytes 0 to 7 and 12 to 19; memcpy reads them without needing
            // alignment.
            if( size >= 8u )
            {
                memcpy( &first, pText, sizeof( first ) );
                memcpy( &last, pText + size - 8u, sizeof( last ) );
            }
            else if( size >= 4u )
            {
                // A five-byte text takes bytes 0 to 3 and 1 to 4, so the two halves may overlap.
                uint32_t head;
                uint32_t tail;
                memcpy( &head, pText, sizeof( head ) );
                memcpy( &tail, pText + size - 4u, sizeof( tail ) );
                first = head;
                last = tail;
            }
            else if( size != 0u )
            {
                // For "abc", first holds 'a', 'b' and 'c' (the middle byte is index size / 2) in
                // its three low bytes, and last stays 0.
                first = uint64_t( pText[ 0 ] ) | ( uint64_t( pText[ size / 2u ] ) << 8u ) |
                        ( uint64_t( pText[ size - 1u ] ) << 16u );
            }
            // The size goes into last, so texts whose sampled bytes agree but whose sizes differ
            // still hash apart. The shift folds high bits into the low ones that the slot mask
            // keeps, and the high half becomes the cache tag.
            uint64_t hash = ( first * 0x9E3779B97F4A7C15ull ) ^ ( ( last + size ) * 0xC2B2AE3D27D4EB4Full );
            hash ^= hash >> 29u;
            return hash;
        }

        // Byte-by-byte equality of two ranges of one size; a size of zero compares equal.
        inline bool hasSameBytes( const uint8_t* pA, const uint8_t* pB, uint64_t size )
        {
            for( uint64_t index = 0u; index < size; ++index )
            {
                if( pA[ index ] != pB[ index ] )
                {
                    return false;
                }
            }
            return true;
        }

        // What interning answers: offset is where the caller's text lies in the pool, and
        // mapOffset is what the key map names for the CRC. The two differ when another text with
        // the same CRC holds the map's entry.
        struct InternedText
        {
            uint32_t offset;     // JsonInvalidIndex when the pool could not take the text
            uint32_t mapOffset;  // what the key map holds for the CRC afterwards; JsonInvalidIndex for nothing
        };

        // Interning with the CRC of the text at hand. The key map holds the first offset stored for each CRC and
        // never changes it, so a caller that remembers it may pass it as pKnownMapOffset and spare the lookup.
        InternedText internTextWithCrc( JsonDoc* pDocument, uint32_t crc, const char* pText, uint64_t size,
                                        const uint32_t* pKnownMapOffset )
        {
            TextBuffer& pool = pDocument->stringPool;
            uint32_t mapOffset = JsonInvalidIndex;
            // A known offset spares the map lookup; the parse passes the one its findOrInsert has
            // already returned.
            if( pKnownMapOffset != nullptr )
            {
                mapOffset = *pKnownMapOffset;
            }
            else
            {
                const HashMapEntry* pEntry = pDocument->keyMap.find( crc );
                mapOffset = pEntry != nullptr ? pEntry->value : JsonInvalidIndex;
            }
            if( mapOffset != JsonInvalidIndex )
            {
                // Two different texts can share a CRC: only the same bytes share an offset.
                const uint64_t offset = mapOffset;
                // The stored text must end, inside the pool, with a zero right after size bytes.
                // With "abc" at offset 10 and a request for "ab" with the same CRC, the first two
                // bytes match but byte 12 is 'c', so a new copy is made.
                if( offset + size < pool.usedSize && memcmp( pool.pData + offset, pText, size ) == 0 &&
                    pool.pData[ offset + size ] == 0u )
                {
                    return InternedText{ mapOffset, mapOffset };
                }
            }
            const uint64_t offset = pool.usedSize;
            // Offsets are 32-bit payloads below JsonInvalidIndex, so a text whose end and zero
            // would reach it is refused before the pool is asked to grow.
            if( offset + size + 1u >= JsonInvalidIndex )
            {
                return InternedText{ JsonInvalidIndex, mapOffset };
            }
            // size + 1 bytes: the text and the zero that lets getText answer a C string.
            uint8_t* pDestination = pool.allocate( size + 1u );
            if( pDestination == nullptr )
            {
                return InternedText{ JsonInvalidIndex, mapOffset };
            }
            if( size != 0u )
            {
                memcpy( pDestination, pText, size );
            }
            pDestination[ size ] = 0u;
            // Only a CRC without an entry gets one. An entry that names another text with the same
            // CRC is left as it is, so the copy made here is not shared with later lookups.
            if( mapOffset == JsonInvalidIndex )
            {
                // A full entry store only costs the sharing of later copies.
                const HashMapInsertResult inserted = pDocument->keyMap.findOrInsert( crc );
                if( inserted.pEntry != nullptr )
                {
                    inserted.pEntry->value = uint32_t( offset );
                    mapOffset = uint32_t( offset );
                }
            }
            return InternedText{ uint32_t( offset ), mapOffset };
        }

        // The parse's interning of a text that its cache does not know: one walk of the key map's chain, which
        // takes the CRC's entry at once when it is new (where the plain interning looks first and inserts after).
        // A pool that cannot take the text fails the parse, which empties the document with its map.
        InternedText internUncachedText( JsonDoc* pDocument, uint32_t crc, const char* pText, uint64_t size )
        {
            // One walk both finds the CRC's entry and, when there is none, creates it.
            const HashMapInsertResult found = pDocument->keyMap.findOrInsert( crc );
            if( found.pEntry == nullptr || !found.inserted )
            {
                // With the CRC's entry the text is shared when the bytes are the same; without one (no room for
                // it) it goes on as the plain interning does.
                const uint32_t known = found.pEntry != nullptr ? found.pEntry->value : JsonInvalidIndex;
                return internTextWithCrc( pDocument, crc, pText, size, &known );
            }
            TextBuffer& pool = pDocument->stringPool;
            const uint64_t offset = pool.usedSize;
            // The same offset limit as the plain interning, checked before the pool is asked for
            // memory.
            uint8_t* pDestination = offset + size + 1u < JsonInvalidIndex ? pool.allocate( size + 1u ) : nullptr;
            if( pDestination == nullptr )
            {
                // The entry just inserted is marked as naming no text, so a later lookup of this
                // CRC does not follow it into the pool.
                found.pEntry->value = JsonInvalidIndex;
                return InternedText{ JsonInvalidIndex, JsonInvalidIndex };
            }
            if( size != 0u )
            {
                memcpy( pDestination, pText, size );
            }
            pDestination[ size ] = 0u;
            // From here on both the map and the parser's cache may name this offset.
            found.pEntry->value = uint32_t( offset );
            return InternedText{ uint32_t( offset ), uint32_t( offset ) };
        }

        // Where the parser's bytes come from. A stream is read byte by byte through its windows, which are gone once
        // read, so the line and column of every byte are kept as it goes; a text in memory is read in place, its
        // strings and numbers taken as they lie, and a line and column are worked out only for an error.
        class StreamSource
        {
          public:
            // Tells JsonParser at compile time which paths to take: for a stream, every number and
            // word is copied into the lexeme.
            static constexpr bool IsMemory = false;

            explicit StreamSource( ReadStream* pStream )
                : m_pStream( pStream ),
                  m_pendingByte( -1 ), m_nextPosition{ 1u, 1u }, m_lastPosition{ 1u, 1u }, m_tokenPosition{ 1u, 1u }
            {
            }

            // Records the position of the byte it returns as m_lastPosition, so that unreadByte
            // and markTokenStart can go back exactly one byte.
            uint8_t readByte()
            {
                m_lastPosition = m_nextPosition;
                uint8_t value;
                // A byte given back by unreadByte is answered before the stream is read again;
                // only one byte can wait.
                if( m_pendingByte >= 0 )
                {
                    value = uint8_t( m_pendingByte );
                    m_pendingByte = -1;
                }
                else
                {
                    value = m_pStream->readByte();
                }
                // The zero at the end of the input takes no room.
                if( value != 0u || m_pStream->error == ErrorId_Ok )
                {
                    advanceTextPosition( &m_nextPosition, value );
                }
                return value;
            }

            void unreadByte( uint8_t value )
            {
                // Only the byte is kept, and the position goes back to before the last read, so
                // the byte that ended a number is read again with its own position.
                m_pendingByte = value;
                m_nextPosition = m_lastPosition;
            }

            // A zero byte is the end of the input, unless the stream failed for another reason than its end.
            bool isReadFailure() const
            {
                return m_pStream->error != ErrorId_Ok && m_pStream->error != ErrorId_EofReached;
            }

            // The byte read last starts a token.
            void markTokenStart() { m_tokenPosition = m_lastPosition; }
            JsonTextPosition getTokenPosition() const { return m_tokenPosition; }
            bool isTokenAtStart() const { return m_tokenPosition.line == 1u && m_tokenPosition.column == 1u; }

          private:
            ReadStream* m_pStream;
            // -1 while no byte waits; otherwise the byte given back.
            int32_t m_pendingByte;
            JsonTextPosition m_nextPosition;  // of the byte that the next read takes
            JsonTextPosition m_lastPosition;  // of the byte that the last read took
            JsonTextPosition m_tokenPosition;
        };

        // Reads the caller's text where it lies. The cursor never passes m_pEnd, so a read past it
        // answers zero without moving.
        class MemorySource
        {
          public:
            static constexpr bool IsMemory = true;

            MemorySource( const uint8_t* pText, uint64_t size )
                : m_pBegin( pText ), m_pCursor( pText ), m_pEnd( pText + size ), m_pTokenStart( pText ),
                  m_lastFromText( false )
            {
            }

            // Past the end every read yields the zero that ends the input.
            uint8_t readByte()
            {
                // m_lastFromText records whether the last read took a real byte, so an unreadByte
                // after the end gives nothing back.
                m_lastFromText = m_pCursor < m_pEnd;
                return m_lastFromText ? *m_pCursor++ : uint8_t( 0u );
            }

            void unreadByte( uint8_t /*value*/ )
            {
                if( m_lastFromText )
                {
                    --m_pCursor;
                }
            }

            bool isReadFailure() const { return false; }

            // After a read past the end, the token starts at the end of the text, which is where
            // an error in a text cut short is reported.
            void markTokenStart() { m_pTokenStart = m_lastFromText ? m_pCursor - 1 : m_pEnd; }

            // The line and column the stream form would have kept for the token's start.
            JsonTextPosition getTokenPosition() const
            {
                // Walks every byte before the token, one pass over the text; fail is its only
                // caller, once per parse.
                JsonTextPosition position = { 1u, 1u };
                for( const uint8_t* p = m_pBegin; p < m_pTokenStart; ++p )
                {
                    advanceTextPosition( &position, *p );
                }
                return position;
            }

            // Whether the stream form would place the token at line 1, column 1: nothing but bytes that do not move
            // the column before it.
            bool isTokenAtStart() const
            {
                for( const uint8_t* p = m_pBegin; p < m_pTokenStart; ++p )
                {
                    if( ( *p & 0xC0u ) != 0x80u )
                    {
                        return false;
                    }
                }
                return true;
            }

            // The in-place paths read ahead from the cursor with these, then move past what they
            // took with skipTo.
            const uint8_t* getCursor() const { return m_pCursor; }
            const uint8_t* getEnd() const { return m_pEnd; }
            const uint8_t* getTokenStart() const { return m_pTokenStart; }
            void skipTo( const uint8_t* pCursor )
            {
                // Setting m_lastFromText lets the next markTokenStart name the byte just before
                // the new cursor, which is the punctuation that nextTokenExpecting skipped.
                m_pCursor = pCursor;
                m_lastFromText = true;
            }

          private:
            const uint8_t* m_pBegin;
            const uint8_t* m_pCursor;
            const uint8_t* m_pEnd;
            const uint8_t* m_pTokenStart;
            bool m_lastFromText;
        };

        // A byte a string holds as it is: not its end, not an escape, not a control character, not part of a
        // multi-byte sequence (those are checked one by one).
        inline bool isPlainStringByte( uint8_t value )
        {
            // 'a' and ' ' are plain; '"', the backslash, '\n' (0x0A) and 0xC3 are not.
            return value >= 0x20u && value < 0x80u && value != '"' && value != '\\';
        }

        // Past the whole eight-byte words of plain string bytes from p on: the bytes after are checked one by one.
        inline const uint8_t* skipPlainStringWords( const uint8_t* p, const uint8_t* pEnd )
        {
            // A byte value times Ones repeats that byte in all eight lanes, and masking with Highs
            // keeps only each lane's top bit.
            constexpr uint64_t Ones = 0x0101010101010101ull;
            constexpr uint64_t Highs = 0x8080808080808080ull;
            while( pEnd - p >= 8 )
            {
                uint64_t word;
                memcpy( &word, p, sizeof( word ) );
                // A byte from 0x80 on, below 0x20, a '"' or a backslash (a zero byte after the XOR) stops the word;
                // the tests may also flag bytes after such a byte, which the byte loop then looks at itself.
                const uint64_t quote = word ^ ( Ones * '"' );
                const uint64_t backslash = word ^ ( Ones * '\\' );
                // word alone flags bytes from 0x80 up; (word minus 0x20 per lane) & ~word flags
                // bytes below 0x20; (x - Ones) & ~x flags each zero lane of x, which after the XOR
                // is a '"' or a backslash.
                const uint64_t stops = ( word | ( ( word - Ones * 0x20u ) & ~word ) | ( ( quote - Ones ) & ~quote ) |
                                         ( ( backslash - Ones ) & ~backslash ) ) &
                                       Highs;
                if( stops != 0u )
                {
                    break;
                }
                // Only whole words free of stop bytes are passed, so the returned pointer never
                // lies past a quote, a backslash or a control byte.
                p += 8;
            }
            return p;
        }

        // One open container while parsing. The stack lives in allocator memory so that deep nesting costs memory,
        // never the thread's stack.
        struct ParseFrame
        {
            // Node index of the open object or array; linkChild puts its first child into this
            // node's payload.
            uint32_t containerIndex;
            uint32_t lastChildIndex;  // JsonInvalidIndex while the container is empty
            // Copied from the node at push time, so each step knows the container's kind without
            // reading the node array.
            JsonNodeKind kind;
        };

        // The parser builds the document in one loop without recursion. run reads tokens from
        // Source through nextToken, adds a node for each value as it is found and keeps one frame
        // per open container. Source is StreamSource or MemorySource, and if constexpr picks the
        // in-place paths for the latter.
        template< typename Source >
        class JsonParser
        {
          public:
            // Constructed with no buffers; run allocates them, and the destructor frees whichever
            // ones it got.
            JsonParser( JsonDoc* pDocument, MemoryAllocator* pAllocator, const Source& source )
                : m_pDocument( pDocument ), m_pAllocator( pAllocator ), m_source( source ), m_error( ErrorId_Ok ),
                  m_pLexeme( nullptr ), m_lexemeSize( 0u ), m_lexemeCapacity( 0u ), m_pText( nullptr ),
                  m_textSize( 0u ), m_pInternCache( nullptr ), m_pFrames( nullptr ), m_frameCount( 0u ),
                  m_frameCapacity( 0u ), m_errorPosition{ 0u, 0u }, m_syntaxError( JsonSyntaxError_None ),
                  m_rootClosed( false )
            {
            }

            // Where the first error was found: the start of the token at hand, or the end of the text.
            JsonTextPosition getErrorPosition() const { return m_errorPosition; }
            JsonSyntaxError getSyntaxError() const { return m_syntaxError; }

            // freeIfSet passes over the buffers run never got, for example every one after a
            // failed lexeme allocation.
            ~JsonParser()
            {
                MemoryAllocator::freeIfSet( m_pAllocator, m_pLexeme );
                MemoryAllocator::freeIfSet( m_pAllocator, m_pInternCache );
                MemoryAllocator::freeIfSet( m_pAllocator, m_pFrames );
            }

            JsonParser( const JsonParser& ) = delete;
            JsonParser& operator=( const JsonParser& ) = delete;

            ErrorId run()
            {
                // The lexeme is needed for memory text too, because strings with escapes or
                // multi-byte characters are decoded into it.
                m_pLexeme = static_cast< uint8_t* >(
                    m_pAllocator->allocate( InitialLexemeCapacity, 16u, 0u, s_lexemeAllocationName ) );
                if( m_pLexeme == nullptr )
                {
                    return ErrorId_OutOfMemory;
                }
                m_lexemeCapacity = InitialLexemeCapacity;
                // Without its cache the parse only takes longer.
                m_pInternCache = static_cast< InternCacheSlot* >( m_pAllocator->allocate(
                    InternCacheSize * sizeof( InternCacheSlot ), 8u, 0u, s_internCacheAllocationName ) );
                if( m_pInternCache != nullptr )
                {
                    // Filling every byte with 0xFF leaves each slot's mapOffset in the empty state
                    // that the cache check reads.
                    memset( static_cast< void* >( m_pInternCache ), 0xFF, InternCacheSize * sizeof( InternCacheSlot ) );
                }
                parseDocument();
                // m_error holds the first error recorded anywhere in the parse, or ErrorId_Ok.
                return m_error;
            }

          private:
            void fail( ErrorId error, JsonSyntaxError syntaxError = JsonSyntaxError_None )
            {
                // Only the first error counts; later calls change nothing, so the position and
                // kind stay those of the first mistake even when further failures follow from it.
                if( m_error == ErrorId_Ok )
                {
                    m_error = error;
                    m_errorPosition = m_source.getTokenPosition();
                    // Whatever stands after the closed root is one mistake, however it lexes.
                    m_syntaxError = m_rootClosed && error == ErrorId_ParseError ? JsonSyntaxError_TextAfterEnd
                                                                                 : syntaxError;
                }
            }

            // A token where it cannot stand: the end of the text, or something else.
            void failUnexpected( TokenKind token )
            {
                fail( ErrorId_ParseError,
                      token == TokenKind_End ? JsonSyntaxError_UnexpectedEnd : JsonSyntaxError_UnexpectedToken );
            }

            uint8_t readByte() { return m_source.readByte(); }
            void unreadByte( uint8_t value ) { m_source.unreadByte( value ); }
            bool isReadFailure() const { return m_source.isReadFailure(); }

            // A byte of a number or a word: collected in the lexeme from a stream, left where it lies in memory.
            bool keepByte( uint8_t value )
            {
                // In memory, takeTokenText reads the token's bytes where they lie, so there is
                // nothing to keep and nothing can fail.
                if constexpr( Source::IsMemory )
                {
                    static_cast< void >( value );
                    return true;
                }
                else
                {
                    return pushLexemeByte( value );
                }
            }

            // The text of the token just read, for the lexeme or the memory it lies in.
            void takeLexemeText()
            {
                // Used for every stream token and for decoded strings, whose bytes may differ from
                // those in the text.
                m_pText = m_pLexeme;
                m_textSize = m_lexemeSize;
            }

            void takeTokenText()
            {
                if constexpr( Source::IsMemory )
                {
                    // Spans from the token's first byte to the cursor; after unreadByte the cursor
                    // stands on the byte that ended the token, which is left out.
                    m_pText = m_source.getTokenStart();
                    m_textSize = uint64_t( m_source.getCursor() - m_source.getTokenStart() );
                }
                else
                {
                    takeLexemeText();
                }
            }

            bool pushLexemeByte( uint8_t value )
            {
                // Grows by doubling, 8192 to 16384 to 32768 bytes; the old bytes are copied and
                // freed only once the new block exists.
                if( m_lexemeSize == m_lexemeCapacity )
                {
                    const uint64_t newCapacity = m_lexemeCapacity * 2u;
                    uint8_t* pNew = static_cast< uint8_t* >(
                        m_pAllocator->allocate( newCapacity, 16u, 0u, s_lexemeAllocationName ) );
                    if( pNew == nullptr )
                    {
                        // Losing a byte would change the text silently.
                        fail( ErrorId_OutOfMemory );
                        return false;
                    }
                    memcpy( pNew, m_pLexeme, m_lexemeSize );
                    m_pAllocator->free( m_pLexeme, 0u );
                    m_pLexeme = pNew;
                    m_lexemeCapacity = newCapacity;
                }
                m_pLexeme[ m_lexemeSize++ ] = value;
                return true;
            }

            TokenKind failToken( ErrorId error, JsonSyntaxError syntaxError = JsonSyntaxError_None )
            {
                fail( error, syntaxError );
                return TokenKind_Error;
            }

            // The next token, taken at once when it is the expected punctuation right at the cursor (compact text).
            TokenKind nextTokenExpecting( uint8_t expected, TokenKind kind )
            {
                if constexpr( Source::IsMemory )
                {
                    const uint8_t* pCursor = m_source.getCursor();
                    // The shortcut needs no error so far, a byte left, and exactly the expected
                    // byte. Whitespace or anything else goes through nextToken, which also reports
                    // errors.
                    if( m_error == ErrorId_Ok && pCursor < m_source.getEnd() && *pCursor == expected )
                    {
                        m_source.skipTo( pCursor + 1 );
                        m_source.markTokenStart();
                        return kind;
                    }
                }
                return nextToken();
            }

            TokenKind nextToken()
            {
                // After the first error every call answers Error without reading, so the caller's
                // loops end.
                if( m_error != ErrorId_Ok )
                {
                    return TokenKind_Error;
                }
                uint8_t value = readByte();
                // The four JSON whitespace bytes; anything else, other control bytes included,
                // begins a token.
                while( value == ' ' || value == '\t' || value == '\n' || value == '\r' )
                {
                    value = readByte();
                }
                // Marked after the whitespace, so that an error is reported at the token's first
                // byte rather than at the spaces before it.
                m_source.markTokenStart();
                switch( value )
                {
                case 0u:
                    // A zero is the end of the input unless the stream failed. In memory, reading
                    // past the end yields it, and so does a zero byte inside the text.
                    return isReadFailure() ? failToken( ErrorId_ReadError ) : TokenKind_End;
                case '{':
                    return TokenKind_ObjectBegin;
                case '}':
                    return TokenKind_ObjectEnd;
                case '[':
                    return TokenKind_ArrayBegin;
                case ']':
                    return TokenKind_ArrayEnd;
                case ',':
                    return TokenKind_Comma;
                case ':':
                    return TokenKind_Colon;
                case '"':
                    return lexString();
                default:
                    break;
                }
                // Only '-' and digits begin a number; "+1" and ".5" fail as unexpected tokens.
                if( value == '-' || isDigit( value ) )
                {
                    return lexNumber( value );
                }
                if( isWordStart( value ) )
                {
                    return lexWord( value );
                }
                // The first byte of a UTF-8 byte-order mark, which editors may put before the text.
                const bool isByteOrderMark = value == 0xEFu && m_source.isTokenAtStart();
                // Any other byte, for example a single quote, is an unexpected token.
                return failToken( ErrorId_ParseError,
                                  isByteOrderMark ? JsonSyntaxError_ByteOrderMark : JsonSyntaxError_UnexpectedToken );
            }

            TokenKind lexString()
            {
                if constexpr( Source::IsMemory )
                {
                    // Most strings hold plain bytes only and are taken as they lie; the others are read again below.
                    const uint8_t* pStart = m_source.getCursor();
                    const uint8_t* pEnd = m_source.getEnd();
                    // Whole words of eight plain bytes are passed at once, then single bytes up to
                    // the first byte that is not plain.
                    const uint8_t* p = skipPlainStringWords( pStart, pEnd );
                    while( p < pEnd && isPlainStringByte( *p ) )
                    {
                        ++p;
                    }
                    // Only a closing quote completes the shortcut. On any other stop byte the
                    // cursor is still at the string's start, and the loop below reads the whole
                    // string again into the lexeme.
                    if( p < pEnd && *p == '"' )
                    {
                        m_pText = pStart;
                        m_textSize = uint64_t( p - pStart );
                        m_source.skipTo( p + 1 );
                        return TokenKind_String;
                    }
                }
                // The lexeme starts empty for each string and only receives decoded bytes, never
                // the quotes.
                m_lexemeSize = 0u;
                for( ;; )
                {
                    const uint8_t value = readByte();
                    if( value == '"' )
                    {
                        takeLexemeText();
                        return TokenKind_String;
                    }
                    if( value < 0x20u )
                    {
                        // A zero before the closing quote is either a failed stream read or the
                        // end of the text, which leaves the string unterminated.
                        if( value == 0u && isReadFailure() )
                        {
                            return failToken( ErrorId_ReadError );
                        }
                        return failToken( ErrorId_ParseError, value == 0u ? JsonSyntaxError_UnterminatedString
                                                                          : JsonSyntaxError_ControlCharacter );
                    }
                    if( value == '\\' )
                    {
                        if( !lexEscape() )
                        {
                            return TokenKind_Error;
                        }
                        continue;
                    }
                    if( value >= 0x80u )
                    {
                        // A length below 2 for a byte of 0x80 or more means that no valid sequence
                        // starts with it.
                        const uint32_t length = getUtf8SequenceLength( value );
                        if( length < 2u )
                        {
                            return failToken( ErrorId_InvalidStringEncoding );
                        }
                        if( !pushLexemeByte( value ) )
                        {
                            return TokenKind_Error;
                        }
                        // Each following byte must be a continuation byte; the sequence is copied
                        // as it is, without decoding.
                        for( uint32_t index = 1u; index < length; ++index )
                        {
                            const uint8_t continuation = readByte();
                            if( !isUtf8ContinuationByte( continuation ) )
                            {
                                return failToken( ErrorId_InvalidStringEncoding );
                            }
                            if( !pushLexemeByte( continuation ) )
                            {
                                return TokenKind_Error;
                            }
                        }
                        continue;
                    }
                    if( !pushLexemeByte( value ) )
                    {
                        return TokenKind_Error;
                    }
                }
            }

            bool lexEscape()
            {
                // At the end of the input this reads a zero, which no case takes, so a text that
                // stops right after a backslash fails with an encoding error.
                const uint8_t value = readByte();
                uint8_t decoded;
                switch( value )
                {
                case '"':
                case '/':
                case '\\':
                    decoded = value;
                    break;
                case 'b':
                    decoded = '\b';
                    break;
                case 'f':
                    decoded = '\f';
                    break;
                case 'n':
                    decoded = '\n';
                    break;
                case 'r':
                    decoded = '\r';
                    break;
                case 't':
                    decoded = '\t';
                    break;
                case 'u':
                    return lexUnicodeEscape();
                default:
                    fail( ErrorId_InvalidStringEncoding );
                    return false;
                }
                return pushLexemeByte( decoded );
            }

            // Four hexadecimal digits give one 16-bit unit, stored as UTF-8 of one to three bytes; each half of a
            // surrogate pair is stored on its own.
            bool lexUnicodeEscape()
            {
                uint32_t unit = 0u;
                for( uint32_t index = 0u; index < 4u; ++index )
                {
                    // A byte that is not a hexadecimal digit, the zero at the end included, fails
                    // the escape.
                    const int32_t digit = getHexDigitValue( char( readByte() ) );
                    if( digit < 0 )
                    {
                        fail( ErrorId_InvalidStringEncoding );
                        return false;
                    }
                    unit = ( unit << 4u ) | uint32_t( digit );
                }
                if( unit < 0x80u )
                {
                    return pushLexemeByte( uint8_t( unit ) );
                }
                if( unit < 0x800u )
                {
                    return pushLexemeByte( uint8_t( 0xC0u | ( unit >> 6u ) ) ) &&
                           pushLexemeByte( uint8_t( 0x80u | ( unit & 0x3Fu ) ) );
                }
                // Units from 0x800 up, surrogate halves included, take three bytes.
                return pushLexemeByte( uint8_t( 0xE0u | ( unit >> 12u ) ) ) &&
                       pushLexemeByte( uint8_t( 0x80u | ( ( unit >> 6u ) & 0x3Fu ) ) ) &&
                       pushLexemeByte( uint8_t( 0x80u | ( unit & 0x3Fu ) ) );
            }

            // Keeps digits until the first non-digit, which it answers unconsumed.
            uint8_t pushDigits( uint8_t value )
            {
                // On a failed keep the answer is 0, which no caller takes as '.', 'e' or a digit,
                // and the recorded error then stops the number.
                while( isDigit( value ) )
                {
                    if( !keepByte( value ) )
                    {
                        return 0u;
                    }
                    value = readByte();
                }
                return value;
            }

            // A number of a text in memory, scanned where it lies by the grammar below.
            TokenKind lexNumberInPlace( uint8_t first )
            {
                const uint8_t* p = m_source.getCursor();
                const uint8_t* pEnd = m_source.getEnd();
                // isDigitAt checks the bound first, so the scan never reads past the end of the
                // text.
                const auto isDigitAt = [ & ]( const uint8_t* pAt ) { return pAt < pEnd && isDigit( *pAt ); };
                uint8_t lead = first;
                if( lead == '-' )
                {
                    // A minus needs a digit after it: "-" and "-x" fail, while "-0" passes.
                    if( !isDigitAt( p ) )
                    {
                        return failToken( ErrorId_InvalidNumberEncoding );
                    }
                    lead = *p++;
                }
                // After a leading zero no more digits are taken, so "012" ends the number after
                // "0", just as the stream form does.
                if( lead != '0' )
                {
                    while( isDigitAt( p ) )
                    {
                        ++p;
                    }
                }
                // A point needs a digit after it: "1." fails and "1.5" passes.
                if( p < pEnd && *p == '.' )
                {
                    ++p;
                    if( !isDigitAt( p ) )
                    {
                        return failToken( ErrorId_InvalidNumberEncoding );
                    }
                    while( isDigitAt( p ) )
                    {
                        ++p;
                    }
                }
                // An exponent may carry one sign and needs digits: "1e5" and "1E-5" pass, while
                // "1e" and "1e+" fail.
                if( p < pEnd && ( *p == 'e' || *p == 'E' ) )
                {
                    ++p;
                    if( p < pEnd && ( *p == '+' || *p == '-' ) )
                    {
                        ++p;
                    }
                    if( !isDigitAt( p ) )
                    {
                        return failToken( ErrorId_InvalidNumberEncoding );
                    }
                    while( isDigitAt( p ) )
                    {
                        ++p;
                    }
                }
                // The cursor moves only for a whole number; a failed one leaves it where it was,
                // and the recorded error stops the parse.
                m_source.skipTo( p );
                takeTokenText();
                return TokenKind_Number;
            }

            TokenKind lexNumber( uint8_t first )
            {
                if constexpr( Source::IsMemory )
                {
                    return lexNumberInPlace( first );
                }
                m_lexemeSize = 0u;
                uint8_t value = first;
                if( value == '-' )
                {
                    // The answer is not checked here. A failed keep records the error, and the
                    // check after the exponent stops the number.
                    keepByte( value );
                    value = readByte();
                    if( !isDigit( value ) )
                    {
                        return failToken( ErrorId_InvalidNumberEncoding );
                    }
                }
                if( value == '0' )
                {
                    // No digit may follow a leading zero: "01" is the number 0 followed by the number 1.
                    keepByte( value );
                    value = readByte();
                }
                else
                {
                    value = pushDigits( value );
                }
                if( value == '.' )
                {
                    keepByte( value );
                    value = readByte();
                    if( !isDigit( value ) )
                    {
                        return failToken( ErrorId_InvalidNumberEncoding );
                    }
                    value = pushDigits( value );
                }
                if( value == 'e' || value == 'E' )
                {
                    keepByte( value );
                    value = readByte();
                    if( value == '+' || value == '-' )
                    {
                        keepByte( value );
                        value = readByte();
                    }
                    if( !isDigit( value ) )
                    {
                        return failToken( ErrorId_InvalidNumberEncoding );
                    }
                    value = pushDigits( value );
                }
                // Catches a keep that failed above or inside pushDigits.
                if( m_error != ErrorId_Ok )
                {
                    return TokenKind_Error;
                }
                // The byte after the number belongs to the next token, so it goes back to the
                // source.
                unreadByte( value );
                takeTokenText();
                return TokenKind_Number;
            }

            TokenKind lexWord( uint8_t first )
            {
                m_lexemeSize = 0u;
                uint8_t value = first;
                // A word takes letters, digits and underscores, so "true1" is one word and fails.
                while( isWordCharacter( value ) )
                {
                    if( !keepByte( value ) )
                    {
                        return TokenKind_Error;
                    }
                    value = readByte();
                }
                unreadByte( value );
                takeTokenText();
                if( isLexeme( "true" ) )
                {
                    return TokenKind_True;
                }
                if( isLexeme( "false" ) )
                {
                    return TokenKind_False;
                }
                if( isLexeme( "null" ) )
                {
                    return TokenKind_Null;
                }
                return failToken( ErrorId_ParseError, JsonSyntaxError_UnexpectedToken );
            }

            bool isLexeme( const char* pWord ) const
            {
                const uint64_t length = strlen( pWord );
                // Lengths are compared first, so "tru" and "trueish" never match.
                return m_textSize == length && memcmp( m_pText, pWord, length ) == 0;
            }

            uint32_t addNode( JsonNodeKind kind, uint32_t payload )
            {
                // The document's own append, inlined for an array with room (its capacity never passes the
                // largest index).
                JsonDoc& document = *m_pDocument;
                // The shortcut repeats the conditions of JsonDoc::addNode for the case that needs
                // no growth; growth and every refusal go through the document.
                if( document.nodeCount < document.nodeCapacity && payload <= JsonInvalidIndex &&
                    document.pNodeAllocator != nullptr ) [[likely]]
                {
                    const uint32_t index = uint32_t( document.nodeCount++ );
                    // A new node has no next sibling and no back link until it is linked.
                    document.pNodes[ index ] =
                        JsonNode{ JsonNode::makeWord( kind, payload ), JsonInvalidIndex, JsonInvalidIndex << 4u };
                    return index;
                }
                const uint32_t index = m_pDocument->addNode( kind, payload );
                if( index == JsonInvalidIndex )
                {
                    // The document refuses when nodeCount has reached the limit or when there is
                    // no memory to grow; the count tells the two apart.
                    fail( m_pDocument->nodeCount >= JsonInvalidIndex ? ErrorId_CapacityExceeded : ErrorId_OutOfMemory );
                }
                return index;
            }

            uint32_t addLexemeNode( JsonNodeKind kind )
            {
                const char* pText = reinterpret_cast< const char* >( m_pText );
                // A text the cache names is one the key map holds: when the bytes are the same, interning would
                // answer its offset (the map's offset for their CRC holds these very bytes).
                const uint64_t quick = getQuickTextHash( m_pText, m_textSize );
                // The slot comes from the hash's low bits, and the high half is kept as a tag that
                // rejects most other texts before any byte is compared.
                InternCacheSlot* pSlot =
                    m_pInternCache != nullptr ? &m_pInternCache[ quick & ( InternCacheSize - 1u ) ] : nullptr;
                const uint32_t tag = uint32_t( quick >> 32u );
                if( pSlot != nullptr && pSlot->mapOffset != JsonInvalidIndex && pSlot->tag == tag )
                {
                    const TextBuffer& pool = m_pDocument->stringPool;
                    const uint64_t cached = pSlot->mapOffset;
                    // With "key" cached at offset 40, a text "ke" with the same tag fails here,
                    // because byte 42 is 'y' and not zero.
                    if( cached + m_textSize < pool.usedSize && pool.pData[ cached + m_textSize ] == 0u &&
                        hasSameBytes( pool.pData + cached, m_pText, m_textSize ) )
                    {
                        return addNode( kind, uint32_t( cached ) );
                    }
                }
                // The CRC of the text's bytes, which the key map uses as its key.
                const uint32_t crc = computeCrc32( pText, m_textSize );
                const InternedText interned = internUncachedText( m_pDocument, crc, pText, m_textSize );
                const uint32_t offset = interned.offset;
                if( offset == JsonInvalidIndex )
                {
                    // Tells a pool that would reach the 32-bit offset limit apart from one that
                    // the allocator could not grow.
                    fail( m_pDocument->stringPool.usedSize + m_textSize + 1u >= JsonInvalidIndex
                              ? ErrorId_CapacityExceeded
                              : ErrorId_OutOfMemory );
                    return JsonInvalidIndex;
                }
                // Only a text that the map names goes into the cache, which keeps the rule above;
                // a copy made for a colliding CRC is not cached. The new text replaces whatever
                // held the slot.
                if( pSlot != nullptr && interned.mapOffset == offset )
                {
                    *pSlot = InternCacheSlot{ tag, offset };
                }
                return addNode( kind, offset );
            }

            // The node of a value that starts with the token, or JsonInvalidIndex (the error is recorded).
            uint32_t startValue( TokenKind token )
            {
                // Objects and arrays start with JsonInvalidIndex as their payload, meaning no
                // first child; a boolean stores 1 or 0, and null stores 0.
                switch( token )
                {
                case TokenKind_ObjectBegin:
                    return addNode( JsonNodeKind_Object, JsonInvalidIndex );
                case TokenKind_ArrayBegin:
                    return addNode( JsonNodeKind_Array, JsonInvalidIndex );
                case TokenKind_String:
                    return addLexemeNode( JsonNodeKind_String );
                case TokenKind_Number:
                    return addLexemeNode( JsonNodeKind_Number );
                case TokenKind_True:
                    return addNode( JsonNodeKind_Bool, 1u );
                case TokenKind_False:
                    return addNode( JsonNodeKind_Bool, 0u );
                case TokenKind_Null:
                    return addNode( JsonNodeKind_Null, 0u );
                default:
                    // The end of the text, or ']', '}', ',' or ':' where a value must stand.
                    failUnexpected( token );
                    return JsonInvalidIndex;
                }
            }

            bool pushFrame( uint32_t containerIndex )
            {
                if( m_frameCount == m_frameCapacity )
                {
                    // 64, then 128, then 256 frames: deep nesting grows this stack rather than the
                    // call stack.
                    const uint64_t newCapacity = m_frameCapacity == 0u ? InitialFrameCapacity : m_frameCapacity * 2u;
                    ParseFrame* pNew = static_cast< ParseFrame* >( m_pAllocator->allocate(
                        newCapacity * sizeof( ParseFrame ), alignof( ParseFrame ), 0u, s_parseStackAllocationName ) );
                    if( pNew == nullptr )
                    {
                        fail( ErrorId_OutOfMemory );
                        return false;
                    }
                    if( m_pFrames != nullptr )
                    {
                        memcpy( static_cast< void* >( pNew ), m_pFrames, m_frameCount * sizeof( ParseFrame ) );
                        m_pAllocator->free( m_pFrames, 0u );
                    }
                    m_pFrames = pNew;
                    m_frameCapacity = newCapacity;
                }
                // The container's kind is read from its node, which addNode has just written.
                m_pFrames[ m_frameCount++ ] =
                    ParseFrame{ containerIndex, JsonInvalidIndex, m_pDocument->pNodes[ containerIndex ].getKind() };
                return true;
            }

            void linkChild( ParseFrame* pFrame, uint32_t childIndex )
            {
                // The first child goes into the container's payload with a link back to the
                // parent. Each later child follows the one before, which the frame remembers, so
                // no list is walked.
                if( pFrame->lastChildIndex == JsonInvalidIndex )
                {
                    m_pDocument->linkFirstChild( pFrame->containerIndex, childIndex );
                }
                else
                {
                    m_pDocument->linkNext( pFrame->lastChildIndex, childIndex );
                }
                pFrame->lastChildIndex = childIndex;
            }

            bool isContainer( uint32_t index ) const
            {
                const JsonNodeKind kind = m_pDocument->pNodes[ index ].getKind();
                return kind == JsonNodeKind_Object || kind == JsonNodeKind_Array;
            }

            // One step inside the innermost open container: its end, or one more element or member.
            void parseContainerStep()
            {
                // A pointer into the frame array, used only before the pushFrame at the end, which
                // may move the array.
                ParseFrame* pFrame = &m_pFrames[ m_frameCount - 1u ];
                const bool isObject = pFrame->kind == JsonNodeKind_Object;
                // After a first child a comma must come next, so the in-place shortcut looks for
                // ','; an empty container may close at once.
                TokenKind token = pFrame->lastChildIndex != JsonInvalidIndex
                                      ? nextTokenExpecting( ',', TokenKind_Comma )
                                      : nextToken();
                // The closing bracket is taken either way: right after '[' or '{', or after an
                // element.
                if( token == ( isObject ? TokenKind_ObjectEnd : TokenKind_ArrayEnd ) )
                {
                    // Popping the frame closes the container; its node already holds its children.
                    --m_frameCount;
                    return;
                }
                if( pFrame->lastChildIndex != JsonInvalidIndex )
                {
                    // "[1 2]" fails here, at the 2.
                    if( token != TokenKind_Comma )
                    {
                        failUnexpected( token );
                        return;
                    }
                    token = nextToken();
                    // "[1,]" and "{\"a\":1,}" fail here.
                    if( token == ( isObject ? TokenKind_ObjectEnd : TokenKind_ArrayEnd ) )
                    {
                        fail( ErrorId_ParseError, JsonSyntaxError_TrailingComma );
                        return;
                    }
                }
                if( isObject )
                {
                    // Keys must be strings, so "{1:2}" and "{a:1}" fail.
                    if( token != TokenKind_String )
                    {
                        failUnexpected( token );
                        return;
                    }
                    // The key becomes a string node, linked into the object's list ahead of its
                    // value.
                    const uint32_t keyIndex = addLexemeNode( JsonNodeKind_String );
                    if( keyIndex == JsonInvalidIndex )
                    {
                        return;
                    }
                    linkChild( pFrame, keyIndex );
                    const TokenKind colon = nextTokenExpecting( ':', TokenKind_Colon );
                    if( colon != TokenKind_Colon )
                    {
                        failUnexpected( colon );
                        return;
                    }
                    // The value after the colon.
                    token = nextToken();
                }
                const uint32_t valueIndex = startValue( token );
                if( valueIndex == JsonInvalidIndex )
                {
                    return;
                }
                linkChild( pFrame, valueIndex );
                // A nested object or array gets its own frame, and the next steps read its
                // children before the parent's next comma.
                if( isContainer( valueIndex ) )
                {
                    pushFrame( valueIndex );
                }
            }

            void parseDocument()
            {
                // Any whitespace before the root is skipped by nextToken, so the first token
                // decides the root's kind.
                const TokenKind first = nextToken();
                if( first != TokenKind_ArrayBegin && first != TokenKind_ObjectBegin )
                {
                    // The root must be an object or an array.
                    fail( ErrorId_ParseError, first == TokenKind_End ? JsonSyntaxError_EmptyText
                                                                     : JsonSyntaxError_NotAnObjectOrArray );
                    return;
                }
                // The root is always node 0, because it is the first node added to the document
                // that createStores emptied.
                const uint32_t rootIndex = startValue( first );
                if( rootIndex == JsonInvalidIndex || !pushFrame( rootIndex ) )
                {
                    return;
                }
                // For {"a":[1]}: the root has a frame. One step adds "a" and the array and pushes
                // its frame, one adds 1, one reads ']' and pops, and one reads '}' and pops the
                // root. The loop ends, and the end of the text is then checked.
                while( m_error == ErrorId_Ok && m_frameCount != 0u )
                {
                    parseContainerStep();
                }
                // Set before the last read, so that anything found after the root, a word or a
                // stray byte alike, is reported by fail as TextAfterEnd.
                m_rootClosed = true;
                if( m_error == ErrorId_Ok && nextToken() != TokenKind_End )
                {
                    fail( ErrorId_ParseError, JsonSyntaxError_TextAfterEnd );
                }
            }

            JsonDoc* m_pDocument;
            MemoryAllocator* m_pAllocator;
            Source m_source;
            // The first error, set only through fail.
            ErrorId m_error;
            uint8_t* m_pLexeme;
            uint64_t m_lexemeSize;
            uint64_t m_lexemeCapacity;
            const uint8_t* m_pText;  // of the last string, number or word: in the lexeme or in the memory read
            uint64_t m_textSize;
            InternCacheSlot* m_pInternCache;
            ParseFrame* m_pFrames;
            uint64_t m_frameCount;
            uint64_t m_frameCapacity;
            // Line and column of the first error's token, 0,0 until fail sets them.
            JsonTextPosition m_errorPosition;
            JsonSyntaxError m_syntaxError;
            // Once it is set, fail reports every parse error as text after the end.
            bool m_rootClosed;
        };

        // A short number or text formatted into a stack buffer.
        struct SmallText
        {
            // Room for 63 characters and the zero.
            char buffer[ 64 ];
            uint64_t size;
        };

        template< typename T >
        SmallText formatSmallText( const char* pFormat, const T& value )
        {
            SmallText text{};
            // The stream is one byte shorter than the buffer, so the closing zero always fits; on
            // any stream error the size is 0 and the text is empty.
            MemoryWriteStream stream( text.buffer, sizeof( text.buffer ) - 1u, nullptr, "<memory>" );
            formatString( &stream, pFormat, value );
            text.size = stream.error == ErrorId_Ok ? stream.getWrittenSize() : 0u;
            text.buffer[ text.size ] = '\0';
            return text;
        }

        SmallText formatFloatBits( float value )
        {
            // Both zeros compare equal to 0.0f, so -0.0f also becomes "0". Any other value is
            // written as eight hex digits of its bit pattern, for example those of 0x3F800000 for
            // 1.0f.
            if( value == 0.0f )
            {
                SmallText text{};
                text.buffer[ 0 ] = '0';
                text.size = 1u;
                return text;
            }
            uint32_t bits;
            memcpy( &bits, &value, sizeof( bits ) );
            return formatSmallText( "%08x", bits );
        }

        bool isContainerKind( JsonNodeKind kind )
        {
            return kind == JsonNodeKind_Object || kind == JsonNodeKind_Array;
        }
    }

    const char* getJsonSyntaxErrorText( JsonSyntaxError error )
    {
        // nullptr for JsonSyntaxError_None and for any value not listed.
        switch( error )
        {
        case JsonSyntaxError_EmptyText:
            return "the text is empty";
        case JsonSyntaxError_ByteOrderMark:
            return "a byte-order mark before the text";
        case JsonSyntaxError_NotAnObjectOrArray:
            return "the text does not start with '{' or '['";
        case JsonSyntaxError_TrailingComma:
            return "a trailing comma";
        case JsonSyntaxError_UnterminatedString:
            return "an unterminated string";
        case JsonSyntaxError_ControlCharacter:
            return "a line break or control character inside a string";
        case JsonSyntaxError_UnexpectedEnd:
            return "the text ends before its objects and arrays are closed";
        case JsonSyntaxError_UnexpectedToken:
            return "an unexpected token";
        case JsonSyntaxError_TextAfterEnd:
            return "text after the end";
        default:
            return nullptr;
        }
    }

    void JsonDoc::construct()
    {
        // Sets every store to empty without a node array; createStores allocates the stores later.
        errorPosition = JsonTextPosition{ 0u, 0u };
        syntaxError = JsonSyntaxError_None;
        stringPool.construct();
        pNodeAllocator = nullptr;
        pNodes = nullptr;
        nodeCount = 0u;
        nodeCapacity = 0u;
        keyMap.construct( KeyMapEntryCount );
    }

    void JsonDoc::clear()
    {
        // The pool is destroyed and constructed again, and the node array is freed through the
        // allocator that made it. errorPosition and syntaxError are left as they are.
        stringPool.destroy();
        stringPool.construct();
        if( pNodes != nullptr && pNodeAllocator != nullptr )
        {
            pNodeAllocator->free( pNodes, 0u );
        }
        pNodeAllocator = nullptr;
        pNodes = nullptr;
        nodeCount = 0u;
        nodeCapacity = 0u;
        // Drops the map's entries, which named offsets in the pool that was just emptied.
        keyMap.clear();
    }

    void JsonDoc::destroy()
    {
        clear();
    }

    ErrorId JsonDoc::createStores( MemoryAllocator* pAllocator )
    {
        // Starts from an empty document, so a second parse frees the first one's stores before
        // allocating new ones.
        clear();
        if( pAllocator == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        // Set before the allocation, so that clear frees the node array through it when something
        // below fails.
        pNodeAllocator = pAllocator;
        pNodes = static_cast< JsonNode* >(
            pAllocator->allocate( InitialNodeCapacity * sizeof( JsonNode ), 4u, 0u, s_documentAllocationName ) );
        // When any of the three stores fails, none is kept: clear frees the ones that were made.
        if( !stringPool.create( pAllocator, InitialPoolSize, 1u, s_documentAllocationName ) || pNodes == nullptr ||
            !keyMap.resize( pAllocator, KeyMapEntryCount ) )
        {
            clear();
            return ErrorId_OutOfMemory;
        }
        // The capacity is set only on success, so addNode never counts on an array that is not
        // there.
        nodeCapacity = InitialNodeCapacity;
        return ErrorId_Ok;
    }

    namespace
    {
        // A large text gets its node array at once instead of growing it step by step: every node but the root
        // follows one of the bytes counted here, so the count bounds the nodes. The array is only ever larger than
        // the stores' first one, and without the memory it keeps that one and grows as usual.
        void reserveNodesForText( JsonDoc* pDocument, MemoryAllocator* pAllocator, StringRange range )
        {
            const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( range.pBegin );
            const uint64_t size = range.getLength();
            // The first array holds nodeCapacity nodes, so a text no longer than twice that keeps
            // it.
            if( size / 2u <= pDocument->nodeCapacity )
            {
                return;  // too short to hold more nodes than the first array
            }
            // For {"a":[1,2]} the count is 1 plus '{', ':', '[' and ',', which makes 5: the
            // object, "a", the array, 1 and 2. Bytes inside strings count too, so the bound may be
            // larger than needed, never smaller.
            uint64_t bound = 1u;
            for( uint64_t index = 0u; index < size; ++index )
            {
                const uint8_t value = pBytes[ index ];
                // Each comparison adds 0 or 1.
                bound += ( value == ',' ) | ( value == ':' ) | ( value == '[' ) | ( value == '{' );
            }
            // Capped at JsonInvalidIndex, the most nodes that 32-bit indexes can address.
            bound = bound < JsonInvalidIndex ? bound : JsonInvalidIndex;
            if( bound <= pDocument->nodeCapacity )
            {
                return;
            }
            JsonNode* pNodes = static_cast< JsonNode* >(
                pAllocator->allocate( bound * sizeof( JsonNode ), 4u, 0u, s_documentAllocationName ) );
            if( pNodes != nullptr )
            {
                // The old array holds no nodes yet, because createStores has just made it, so it
                // is freed without copying; pAllocator is the allocator createStores stored for
                // nodes.
                pAllocator->free( pDocument->pNodes, 0u );
                pDocument->pNodes = pNodes;
                pDocument->nodeCapacity = bound;
            }
            // The key map gets buckets for as many texts at once too (a text is a node), so that its chains stay
            // short without growing step by step; without the memory it keeps its buckets.
            pDocument->keyMap.resize( pAllocator, bound );
        }

        // The parse of a document whose stores are ready: on an error the document is emptied again and keeps
        // where and what went wrong in the text.
        template< typename Source >
        ErrorId parseFromSource( JsonDoc* pDocument, MemoryAllocator* pAllocator, const Source& source )
        {
            ErrorId error;
            JsonTextPosition position;
            JsonSyntaxError syntaxError;
            {
                // The results are copied out inside the block, because the parser and its buffers
                // are gone once the block ends.
                JsonParser< Source > parser( pDocument, pAllocator, source );
                error = parser.run();
                position = parser.getErrorPosition();
                syntaxError = parser.getSyntaxError();
            }
            if( error != ErrorId_Ok )
            {
                // A failed parse leaves no partial tree: nodes, pool and map go, and only the
                // error's place and kind stay.
                pDocument->clear();
                pDocument->errorPosition = position;
                pDocument->syntaxError = syntaxError;
            }
            return error;
        }
    }

    ErrorId JsonDoc::parse( MemoryAllocator* pAllocator, ReadStream* pStream )
    {
        // Reset first, so that even an argument error leaves no position or kind from an earlier
        // parse.
        errorPosition = JsonTextPosition{ 0u, 0u };
        syntaxError = JsonSyntaxError_None;
        if( pAllocator == nullptr || pStream == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const ErrorId storeError = createStores( pAllocator );
        if( storeError != ErrorId_Ok )
        {
            return storeError;
        }
        // The document now has empty stores; a stream that has already failed is not read, and its
        // own error is answered.
        if( pStream->error != ErrorId_Ok )
        {
            return pStream->error;
        }
        return parseFromSource( this, pAllocator, StreamSource( pStream ) );
    }

    ErrorId JsonDoc::parseText( MemoryAllocator* pAllocator, const char* pText )
    {
        // Reads pText in place through parseRange.
        return parseRange( pAllocator, makeStringRange( pText ) );
    }

    // The same as a parse of the text through a memory stream, read in place.
    ErrorId JsonDoc::parseRange( MemoryAllocator* pAllocator, StringRange range )
    {
        errorPosition = JsonTextPosition{ 0u, 0u };
        syntaxError = JsonSyntaxError_None;
        if( pAllocator == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const ErrorId storeError = createStores( pAllocator );
        if( storeError != ErrorId_Ok )
        {
            return storeError;
        }
        // Only the memory form can count the separators ahead of the parse, so only it reserves
        // nodes.
        reserveNodesForText( this, pAllocator, range );
        // The source points into the caller's text, which must stay unchanged until the parse
        // returns. Strings and numbers are copied into the pool by interning, so the document does
        // not need the text afterwards.
        return parseFromSource( this, pAllocator,
                                MemorySource( reinterpret_cast< const uint8_t* >( range.pBegin ), range.getLength() ) );
    }

    const char* JsonDoc::getText( uint32_t offset ) const
    {
        // An offset at or past the used size names nothing; a valid one yields the text up to its
        // zero.
        if( stringPool.pData == nullptr || offset >= stringPool.usedSize )
        {
            return nullptr;
        }
        return reinterpret_cast< const char* >( stringPool.pData + offset );
    }

    const char* JsonDoc::getNodeText( uint32_t index ) const
    {
        const JsonNode* pNode = getNode( index );
        // Only strings and numbers carry text offsets; the payloads of other kinds are a first
        // child or a flag.
        if( pNode == nullptr || ( pNode->getKind() != JsonNodeKind_String && pNode->getKind() != JsonNodeKind_Number ) )
        {
            return nullptr;
        }
        return getText( pNode->getPayload() );
    }

    uint32_t JsonDoc::internText( const char* pText, uint64_t size )
    {
        // Equal bytes get the same offset as long as their first copy holds the CRC's map entry,
        // so interning "abc" twice answers one offset.
        return internTextWithCrc( this, computeCrc32( pText, size ), pText, size, nullptr ).offset;
    }

    uint32_t JsonDoc::addNode( JsonNodeKind kind, uint32_t payload )
    {
        // The same limits as the parser's shortcut; without a node allocator, before any stores
        // exist, nothing is added.
        if( nodeCount >= JsonInvalidIndex || payload > JsonInvalidIndex || pNodeAllocator == nullptr )
        {
            return JsonInvalidIndex;
        }
        if( nodeCount == nodeCapacity )
        {
            // The capacity comes from getGrownCapacity and is capped at JsonInvalidIndex nodes.
            uint64_t newCapacity = getGrownCapacity( nodeCapacity, 1u );
            if( newCapacity > JsonInvalidIndex )
            {
                newCapacity = JsonInvalidIndex;
            }
            JsonNode* pNew = static_cast< JsonNode* >(
                pNodeAllocator->allocate( newCapacity * sizeof( JsonNode ), 16u, 0u, nullptr ) );
            if( pNew == nullptr )
            {
                return JsonInvalidIndex;
            }
            if( pNodes != nullptr )
            {
                // Nodes are copied as they are, so their indexes and links keep their meaning in
                // the new array.
                memcpy( static_cast< void* >( pNew ), pNodes, nodeCount * sizeof( JsonNode ) );
                pNodeAllocator->free( pNodes, 0u );
            }
            pNodes = pNew;
            nodeCapacity = newCapacity;
        }
        const uint32_t index = uint32_t( nodeCount++ );
        pNodes[ index ] = JsonNode{ JsonNode::makeWord( kind, payload ), JsonInvalidIndex, JsonInvalidIndex << 4u };
        return index;
    }

    uint32_t JsonDoc::addTextNode( JsonNodeKind kind, const char* pText, uint64_t size )
    {
        const uint32_t offset = internText( pText, size );
        // A pool that cannot take the text adds no node.
        return offset == JsonInvalidIndex ? JsonInvalidIndex : addNode( kind, offset );
    }

    uint32_t JsonDoc::addObjectNode()
    {
        return addNode( JsonNodeKind_Object, JsonInvalidIndex );
    }

    uint32_t JsonDoc::addArrayNode()
    {
        return addNode( JsonNodeKind_Array, JsonInvalidIndex );
    }

    uint32_t JsonDoc::addNullNode()
    {
        return addNode( JsonNodeKind_Null, 0u );
    }

    uint32_t JsonDoc::addBoolNode( uint8_t value )
    {
        return addNode( JsonNodeKind_Bool, value );
    }

    uint32_t JsonDoc::addStringNode( StringRange text )
    {
        // A range with no start interns from an empty literal instead of a null pointer.
        return addTextNode( JsonNodeKind_String, text.pBegin != nullptr ? text.pBegin : "", text.getLength() );
    }

    uint32_t JsonDoc::addNumberNode( StringRange text )
    {
        return addTextNode( JsonNodeKind_Number, text.pBegin != nullptr ? text.pBegin : "", text.getLength() );
    }

    uint32_t JsonDoc::addUint64NumberNode( uint64_t value )
    {
        // Formatted with "%llu", so 42 becomes the number text "42".
        const SmallText text = formatSmallText( "%llu", value );
        return addTextNode( JsonNodeKind_Number, text.buffer, text.size );
    }

    uint32_t JsonDoc::addFloatBitsStringNode( float value )
    {
        const SmallText text = formatFloatBits( value );
        return addTextNode( JsonNodeKind_String, text.buffer, text.size );
    }

    void JsonDoc::linkFirstChild( uint32_t parentIndex, uint32_t childIndex )
    {
        // The parent's payload becomes the child's index. The child's back link holds the parent
        // index shifted up by four with the low bit set, which validate reads as first-child; the
        // child's nextSibling is left to the caller.
        JsonNode& parent = pNodes[ parentIndex ];
        parent.kindAndPayload = JsonNode::makeWord( parent.getKind(), childIndex );
        pNodes[ childIndex ].previousOrParent = ( parentIndex << 4u ) | 1u;
    }

    void JsonDoc::linkNext( uint32_t previousIndex, uint32_t nextIndex )
    {
        // The back link holds the previous index shifted up by four with the low bit clear; the
        // nextSibling of nextIndex is not touched.
        pNodes[ previousIndex ].nextSibling = nextIndex;
        pNodes[ nextIndex ].previousOrParent = previousIndex << 4u;
    }

    uint32_t JsonDoc::findLastChild( uint32_t parentIndex ) const
    {
        uint32_t last = JsonInvalidIndex;
        // Follows nextSibling from the parent's payload; an empty container gives JsonInvalidIndex
        // because the loop never runs.
        uint32_t child = pNodes[ parentIndex ].getPayload();
        // A damaged list must not loop forever.
        for( uint64_t steps = 0u; child < nodeCount && steps <= nodeCount; ++steps )
        {
            last = child;
            child = pNodes[ child ].nextSibling;
        }
        return last;
    }

    bool JsonDoc::appendArrayElement( uint32_t arrayIndex, uint32_t elementIndex )
    {
        // Refuses indexes out of range, a node appended to itself, and any target that is not an
        // array.
        if( arrayIndex >= nodeCount || elementIndex >= nodeCount || arrayIndex == elementIndex ||
            pNodes[ arrayIndex ].getKind() != JsonNodeKind_Array )
        {
            return false;
        }
        // Walks the list from its first child on every call.
        const uint32_t lastIndex = findLastChild( arrayIndex );
        // The element becomes the end of the list.
        pNodes[ elementIndex ].nextSibling = JsonInvalidIndex;
        if( lastIndex == JsonInvalidIndex )
        {
            linkFirstChild( arrayIndex, elementIndex );
        }
        else
        {
            linkNext( lastIndex, elementIndex );
        }
        return true;
    }

    bool JsonDoc::appendObjectMember( uint32_t objectIndex, uint32_t keyIndex, uint32_t valueIndex )
    {
        // The key must be a string, and all three indexes must name different nodes in range.
        if( objectIndex >= nodeCount || keyIndex >= nodeCount || valueIndex >= nodeCount || keyIndex == valueIndex ||
            objectIndex == keyIndex || objectIndex == valueIndex ||
            pNodes[ objectIndex ].getKind() != JsonNodeKind_Object ||
            pNodes[ keyIndex ].getKind() != JsonNodeKind_String )
        {
            return false;
        }
        const uint32_t lastIndex = findLastChild( objectIndex );
        if( lastIndex == JsonInvalidIndex )
        {
            linkFirstChild( objectIndex, keyIndex );
        }
        else
        {
            linkNext( lastIndex, keyIndex );
        }
        // Key and value stand side by side in the object's list: key1, value1, key2, value2.
        linkNext( keyIndex, valueIndex );
        pNodes[ valueIndex ].nextSibling = JsonInvalidIndex;
        return true;
    }

    bool JsonDoc::setNode( uint32_t index, JsonNodeKind kind, uint32_t payload )
    {
        // Refuses a kind above JsonNodeKind_Null; the node's links stay as they are.
        if( index >= nodeCount || payload > JsonInvalidIndex || uint32_t( kind ) > JsonNodeKind_Null )
        {
            return false;
        }
        pNodes[ index ].kindAndPayload = JsonNode::makeWord( kind, payload );
        return true;
    }

    bool JsonDoc::setText( uint32_t index, JsonNodeKind kind, const char* pText, uint64_t size )
    {
        if( index >= nodeCount )
        {
            return false;
        }
        // The new text is interned, and the node's old text stays in the pool.
        const uint32_t offset = internText( pText, size );
        return offset != JsonInvalidIndex && setNode( index, kind, offset );
    }

    bool JsonDoc::setNumberFromFloat( uint32_t index, float value )
    {
        const SmallText text = formatSmallText( "%f", value );
        return setText( index, JsonNodeKind_Number, text.buffer, text.size );
    }

    bool JsonDoc::setNumberFromUint64( uint32_t index, uint64_t value )
    {
        const SmallText text = formatSmallText( "%llu", value );
        return setText( index, JsonNodeKind_Number, text.buffer, text.size );
    }

    bool JsonDoc::setStringFromFloatBits( uint32_t index, float value )
    {
        const SmallText text = formatFloatBits( value );
        return setText( index, JsonNodeKind_String, text.buffer, text.size );
    }

    bool JsonDoc::setString( uint32_t index, const char* pText )
    {
        // A null pText is set as the empty literal's text.
        return setText( index, JsonNodeKind_String, pText != nullptr ? pText : "", getStringLength( pText ) );
    }

    bool JsonDoc::setBool( uint32_t index, uint8_t value )
    {
        return setNode( index, JsonNodeKind_Bool, value );
    }

    bool JsonDoc::linkAfter( uint32_t index, uint32_t previousIndex )
    {
        if( index >= nodeCount || previousIndex >= nodeCount || index == previousIndex )
        {
            return false;
        }
        // With A followed by C, linkAfter( B, A ) gives A, B, C: B takes C as its next sibling, C
        // links back to B, and A links to B.
        const uint32_t followingIndex = pNodes[ previousIndex ].nextSibling;
        pNodes[ index ].nextSibling = followingIndex;
        if( followingIndex < nodeCount )
        {
            pNodes[ followingIndex ].previousOrParent = index << 4u;
        }
        linkNext( previousIndex, index );
        return true;
    }

    bool JsonDoc::unlinkNode( uint32_t index )
    {
        if( index >= nodeCount )
        {
            return false;
        }
        JsonNode& node = pNodes[ index ];
        // The back link names the parent of a first child and the previous sibling of any other
        // node; one that names no node in range is refused.
        const uint32_t otherIndex = node.getPreviousOrParent();
        if( otherIndex >= nodeCount )
        {
            return false;
        }
        const uint32_t followingIndex = node.nextSibling;
        // For a first child the parent's payload moves on to the following node, which becomes the
        // new first child with a parent link. Unlinking 1 from [1,2] leaves the array's payload on
        // 2.
        if( node.isFirstChild() )
        {
            JsonNode& parent = pNodes[ otherIndex ];
            parent.kindAndPayload = JsonNode::makeWord( parent.getKind(), followingIndex );
            if( followingIndex < nodeCount )
            {
                pNodes[ followingIndex ].previousOrParent = ( otherIndex << 4u ) | 1u;
            }
        }
        else
        {
            // Otherwise the previous node is linked past it.
            pNodes[ otherIndex ].nextSibling = followingIndex;
            if( followingIndex < nodeCount )
            {
                pNodes[ followingIndex ].previousOrParent = otherIndex << 4u;
            }
        }
        // The node ends up detached from its list, while its own children stay with it.
        node.nextSibling = JsonInvalidIndex;
        node.previousOrParent = JsonInvalidIndex << 4u;
        return true;
    }

    bool JsonDoc::unlinkMember( uint32_t keyIndex )
    {
        if( keyIndex >= nodeCount )
        {
            return false;
        }
        // The value is the node right after the key.
        const uint32_t valueIndex = pNodes[ keyIndex ].nextSibling;
        if( valueIndex >= nodeCount )
        {
            return false;
        }
        // Take the value out first: its neighbour is then the next key, linked to the key we remove next.
        return unlinkNode( valueIndex ) && unlinkNode( keyIndex );
    }

    bool JsonDoc::validate() const
    {
        // The root must be node 0, and an object or an array.
        if( nodeCount == 0u || !isContainerKind( pNodes[ 0 ].getKind() ) )
        {
            return false;
        }
        // Walks the tree without a stack: down through first children, along next siblings, and up through the
        // parent link of a list's first child once its list has been checked.
        const uint64_t stepLimit = 4u * nodeCount + 16u;
        // Steps are counted against 4 × nodeCount + 16, and the check fails beyond that, so links
        // that form a cycle cannot keep it going.
        uint64_t steps = 0u;
        uint32_t current = 0u;
        bool ascending = false;
        for( ;; )
        {
            if( ++steps > stepLimit )
            {
                return false;
            }
            const JsonNode& node = pNodes[ current ];
            // A container's children are checked once, on the way down; ascending skips the check
            // when the walk comes back up to it.
            if( !ascending && isContainerKind( node.getKind() ) )
            {
                // Check the whole list of children.
                uint32_t previous = JsonInvalidIndex;
                uint64_t childCount = 0u;
                for( uint32_t child = node.getPayload(); child != JsonInvalidIndex;
                     child = pNodes[ child ].nextSibling )
                {
                    // An index out of range, or more children than there are nodes, fails.
                    if( child >= nodeCount || ++childCount > nodeCount )
                    {
                        return false;
                    }
                    const JsonNode& childNode = pNodes[ child ];
                    const bool isFirst = previous == JsonInvalidIndex;
                    // The first child must carry the first-child mark and link to the container;
                    // every later child must link to the child before it.
                    if( childNode.isFirstChild() != isFirst ||
                        childNode.getPreviousOrParent() != ( isFirst ? current : previous ) )
                    {
                        return false;
                    }
                    previous = child;
                }
                // Goes down into the first child; an empty container carries on like a leaf.
                if( node.getPayload() != JsonInvalidIndex )
                {
                    current = node.getPayload();
                    continue;
                }
            }
            ascending = false;
            // Back at the root with nothing left: the root never looks for siblings.
            if( current == 0u )
            {
                return true;
            }
            // A leaf, or a container already checked, moves on to its next sibling.
            if( pNodes[ current ].nextSibling != JsonInvalidIndex )
            {
                current = pNodes[ current ].nextSibling;
                continue;
            }
            // Back to the first child of this list, then to its parent.
            while( !pNodes[ current ].isFirstChild() )
            {
                // Each step back counts against the same limit.
                current = pNodes[ current ].getPreviousOrParent();
                if( ++steps > stepLimit )
                {
                    return false;
                }
            }
            // The first child's back link names the parent, whose siblings come next; ascending
            // keeps the parent's list from being checked again.
            current = pNodes[ current ].getPreviousOrParent();
            ascending = true;
        }
    }

    namespace
    {
        ErrorId writeJsonNode( const JsonDoc* pDocument, JsonWriteStream* pWriter, uint32_t index, uint64_t level )
        {
            const JsonNode* pNode = pDocument->getNode( index );
            if( pNode == nullptr )
            {
                return ErrorId_InvalidState;
            }
            // The level past the writer's last one fails the target stream; deeper ones are not even tried.
            if( level > JsonWriteStream::MaximumDepth + 1u )
            {
                return ErrorId_Ok;
            }
            switch( pNode->getKind() )
            {
            case JsonNodeKind_Number:
                // Numbers are written as their stored text, without quotes or escaping, and
                // strings are written escaped.
                pWriter->writeRawValue( pDocument->getNodeText( index ) );
                return ErrorId_Ok;
            case JsonNodeKind_String:
                pWriter->writeEscapedString( pDocument->getNodeText( index ) );
                return ErrorId_Ok;
            case JsonNodeKind_Bool:
                pWriter->writeBool( pNode->getPayload() != 0u ? 1u : 0u );
                return ErrorId_Ok;
            case JsonNodeKind_Null:
                pWriter->writeNull();
                return ErrorId_Ok;
            case JsonNodeKind_Array:
            case JsonNodeKind_Object:
                break;
            default:
                return ErrorId_InvalidState;
            }
            const bool isObject = pNode->getKind() == JsonNodeKind_Object;
            if( isObject )
            {
                pWriter->beginObject();
            }
            else
            {
                pWriter->beginArray();
            }
            ErrorId result = ErrorId_Ok;
            uint64_t steps = 0u;
            // The same guards as validate: an index out of range, or more steps than nodes, ends
            // the walk with InvalidState.
            for( uint32_t child = pNode->getPayload(); child != JsonInvalidIndex && result == ErrorId_Ok;
                 child = pDocument->pNodes[ child ].nextSibling )
            {
                if( child >= pDocument->nodeCount || ++steps > pDocument->nodeCount )
                {
                    result = ErrorId_InvalidState;
                    break;
                }
                // Arrays write each child in turn, one level deeper.
                if( !isObject )
                {
                    result = writeJsonNode( pDocument, pWriter, child, level + 1u );
                    continue;
                }
                const uint32_t valueIndex = pDocument->pNodes[ child ].nextSibling;
                // In an object, each key must be a string followed by a value node, so a list that
                // ends after a key fails.
                if( pDocument->pNodes[ child ].getKind() != JsonNodeKind_String || valueIndex >= pDocument->nodeCount )
                {
                    result = ErrorId_InvalidState;
                    break;
                }
                pWriter->writeKey( pDocument->getNodeText( child ) );
                result = writeJsonNode( pDocument, pWriter, valueIndex, level + 1u );
                pWriter->endKey();
                // The loop's step then moves from the value on to the next key.
                child = valueIndex;
            }
            // Closed even after an error, so that begin and end calls stay paired in the writer.
            if( isObject )
            {
                pWriter->endObject();
            }
            else
            {
                pWriter->endArray();
            }
            return result;
        }
    }

    ErrorId JsonDoc::writeNode( uint32_t index, WriteStream* pStream ) const
    {
        if( pStream == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        JsonWriteStream writer;
        // A writer of its own for each call; the node written here is level 1.
        writer.construct( pStream );
        const ErrorId result = writeJsonNode( this, &writer, index, 1u );
        writer.destroy();
        if( result != ErrorId_Ok )
        {
            return result;
        }
        // When the walk succeeds, the answer is the target stream's error, which also reports a
        // level past the writer's depth.
        return pStream->error;
    }

    ErrorId JsonDoc::write( WriteStream* pStream ) const
    {
        // The root must be node 0, an object or array with no sibling after it.
        if( nodeCount == 0u || !isContainerKind( pNodes[ 0 ].getKind() ) ||
            pNodes[ 0 ].nextSibling != JsonInvalidIndex )
        {
            return ErrorId_InvalidState;
        }
        return writeNode( 0u, pStream );
    }

    // The root names node 0, or JsonInvalidIndex for a missing or empty document, which every
    // JsonValueRef call then treats as no node.
    JsonReader::JsonReader( JsonDoc* pDoc )
        : root{ this, pDoc != nullptr && pDoc->nodeCount != 0u ? 0u : JsonInvalidIndex }, pDocument( pDoc ),
          error( ErrorId_Ok )
    {
    }

    bool JsonValueRef::isValid() const
    {
        return getNode() != nullptr;
    }

    const JsonNode* JsonValueRef::getNode() const
    {
        // A ref without a reader or a document names no node.
        if( pReader == nullptr || pReader->pDocument == nullptr )
        {
            return nullptr;
        }
        return pReader->pDocument->getNode( nodeIndex );
    }

    int32_t JsonValueRef::getKind() const
    {
        const JsonNode* pNode = getNode();
        // -1 for no node, so it never equals a real kind.
        return pNode != nullptr ? int32_t( pNode->getKind() ) : -1;
    }

    uint32_t JsonValueRef::getPayload() const
    {
        const JsonNode* pNode = getNode();
        // 0 for no node.
        return pNode != nullptr ? pNode->getPayload() : 0u;
    }

    const char* JsonValueRef::getText() const
    {
        return isValid() ? pReader->pDocument->getNodeText( nodeIndex ) : nullptr;
    }

    JsonValueRef JsonValueRef::getNextSibling() const
    {
        const JsonNode* pNode = getNode();
        return JsonValueRef{ pReader, pNode != nullptr ? pNode->nextSibling : JsonInvalidIndex };
    }

    JsonValueRef JsonValueRef::getFirstChild() const
    {
        const JsonNode* pNode = getNode();
        // A scalar has no children, even though its payload holds a value.
        if( pNode == nullptr || !isContainerKind( pNode->getKind() ) )
        {
            return JsonValueRef{ pReader, JsonInvalidIndex };
        }
        return JsonValueRef{ pReader, pNode->getPayload() };
    }

    uint64_t JsonValueRef::getChildCount() const
    {
        // The count stops at nodeCount, so a list with a cycle still ends. For an object it counts
        // keys and values alike, two per member.
        const uint64_t limit = isValid() ? pReader->pDocument->nodeCount : 0u;
        uint64_t count = 0u;
        for( JsonValueRef child = getFirstChild(); child.isValid() && count < limit; child = child.getNextSibling() )
        {
            ++count;
        }
        return count;
    }

    JsonValueRef JsonValueRef::findMember( const char* pKey ) const
    {
        const JsonValueRef none{ pReader, JsonInvalidIndex };
        if( !isKind( JsonNodeKind_Object ) || pKey == nullptr )
        {
            return none;
        }
        const JsonDoc* pDocument = pReader->pDocument;
        uint64_t steps = 0u;
        // Steps from key to key, past each value; a key without a value ends the search, and with
        // repeated keys the first match wins.
        for( JsonValueRef key = getFirstChild(); key.isValid() && steps < pDocument->nodeCount; ++steps )
        {
            const JsonValueRef value = key.getNextSibling();
            if( !value.isValid() )
            {
                break;
            }
            const char* pText = key.getText();
            // Compares the whole zero-ended text, so "a" does not match a key "ab".
            if( key.isKind( JsonNodeKind_String ) && pText != nullptr && strcmp( pText, pKey ) == 0 )
            {
                return value;
            }
            key = value.getNextSibling();
        }
        return none;
    }

    void JsonValueRef::setError( ErrorId newError ) const
    {
        // Keeps the first error and drops later ones; the reader is shared by all its refs, so any
        // of them may set it.
        if( pReader != nullptr && pReader->error == ErrorId_Ok )
        {
            pReader->error = newError;
        }
    }
}
