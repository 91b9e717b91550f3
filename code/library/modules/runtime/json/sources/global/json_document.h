#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"
#include "base/sources/global/string_range.h"
#include "base/sources/global/paged_hash_map.h"
#include "base/sources/global/text_buffer.h"

#include <cstdint>

namespace quor
{
    enum JsonNodeKind : uint32_t
    {
        JsonNodeKind_String = 0,
        JsonNodeKind_Number = 1,
        JsonNodeKind_Object = 2,
        JsonNodeKind_Array = 3,
        JsonNodeKind_Bool = 4,
        JsonNodeKind_Null = 5,
    };

    // Node indices and pool offsets have 28 bits; this value names no node.
    constexpr uint32_t JsonInvalidIndex = 0x0FFFFFFFu;

    // One value of a document in three words:
    // - word 0: bits 0-3 the kind, bits 4-31 the payload (String and Number: pool offset of the text, a Number keeps
    //   its exact text; Object and Array: index of the first child or JsonInvalidIndex; Bool: 0 false, else true);
    // - word 1: index of the next sibling, JsonInvalidIndex at the end of a list;
    // - word 2: bit 0 set when bits 4-31 name the parent (the node is the first child), clear when they name the
    //   previous sibling; JsonInvalidIndex there for a node that is not linked.
    // The children of an Object alternate key (a String) and value.
    struct JsonNode
    {
        uint32_t kindAndPayload;
        uint32_t nextSibling;
        uint32_t previousOrParent;

        JsonNodeKind getKind() const { return JsonNodeKind( kindAndPayload & 0xfu ); }
        uint32_t getPayload() const { return kindAndPayload >> 4u; }
        bool isFirstChild() const { return ( previousOrParent & 1u ) != 0u; }
        uint32_t getPreviousOrParent() const { return previousOrParent >> 4u; }

        static uint32_t makeWord( JsonNodeKind kind, uint32_t payload ) { return ( payload << 4u ) | uint32_t( kind ); }
    };
    static_assert( sizeof( JsonNode ) == 12u );

    // What was wrong with a text that failed to parse with ErrorId_ParseError, for the people who wrote it.
    enum JsonSyntaxError : uint32_t
    {
        JsonSyntaxError_None = 0,
        JsonSyntaxError_EmptyText = 1,              // nothing but white space
        JsonSyntaxError_ByteOrderMark = 2,          // a UTF-8 byte-order mark before the text
        JsonSyntaxError_NotAnObjectOrArray = 3,     // the text starts with another value
        JsonSyntaxError_TrailingComma = 4,          // a ',' right before a '}' or ']'
        JsonSyntaxError_UnterminatedString = 5,     // the text ends inside a string
        JsonSyntaxError_ControlCharacter = 6,       // a line break or other control character inside a string
        JsonSyntaxError_UnexpectedEnd = 7,          // the text ends before its objects and arrays are closed
        JsonSyntaxError_UnexpectedToken = 8,        // a character or word that cannot stand where it does
        JsonSyntaxError_TextAfterEnd = 9,           // more than white space after the closing '}' or ']'
    };
    // "a trailing comma", "an unterminated string", ...; null for none.
    const char* getJsonSyntaxErrorText( JsonSyntaxError error );

    // A place in a JSON text: line and column from 1; 0 for none.
    struct JsonTextPosition
    {
        uint32_t line;
        uint32_t column;  // in characters
    };

    // A JSON text parsed into memory: all texts interned once in one pool, all values in one array of 12-byte nodes
    // linked as trees (the root is node 0), and a map from the CRC-32 of a text to its pool offset. A document is
    // read once and then looked at; the building and editing operations are for tools.
    struct JsonDoc
    {
        TextBuffer stringPool;
        MemoryAllocator* pNodeAllocator;
        JsonNode* pNodes;
        uint64_t nodeCount;
        uint64_t nodeCapacity;
        HashMap keyMap;
        // Where the last parse failed: the start of the token at which the text went wrong (or the end of the text
        // where it ended early); 0 when it did not fail in the text.
        JsonTextPosition errorPosition;
        // What was wrong there when the parse answered ErrorId_ParseError; JsonSyntaxError_None otherwise.
        JsonSyntaxError syntaxError;

        static constexpr uint64_t InitialPoolSize = 4096u;
        static constexpr uint64_t InitialNodeCapacity = 1024u;
        static constexpr uint64_t KeyMapEntryCount = 4096u;

        JsonDoc() { construct(); }
        ~JsonDoc() { destroy(); }
        JsonDoc( const JsonDoc& ) = delete;
        JsonDoc& operator=( const JsonDoc& ) = delete;

        // Empty, without memory.
        void construct();
        // Empties the document, then reads one JSON text (its root an object or an array) from the stream. On an
        // error the document is empty again, the first error is answered and errorPosition says where it was found.
        ErrorId parse( MemoryAllocator* pAllocator, ReadStream* pStream );
        ErrorId parseText( MemoryAllocator* pAllocator, const char* pText );
        ErrorId parseRange( MemoryAllocator* pAllocator, StringRange range );
        // Releases everything; the document is empty.
        void destroy();
        void clear();

        bool isEmpty() const { return nodeCount == 0u; }
        const JsonNode* getNode( uint32_t index ) const { return index < nodeCount ? &pNodes[ index ] : nullptr; }
        // The zero-terminated text at a pool offset, or null outside the pool.
        const char* getText( uint32_t offset ) const;
        // The text of a String or Number node, else null.
        const char* getNodeText( uint32_t index ) const;

        // Building (the stores are created by createStores or by a parse).
        ErrorId createStores( MemoryAllocator* pAllocator );
        // The pool offset of the text, stored once; JsonInvalidIndex when the pool cannot take it.
        uint32_t internText( const char* pText, uint64_t size );
        // The new node's index, or JsonInvalidIndex when the array cannot grow.
        uint32_t addNode( JsonNodeKind kind, uint32_t payload );
        uint32_t addObjectNode();
        uint32_t addArrayNode();
        uint32_t addNullNode();
        uint32_t addBoolNode( uint8_t value );
        uint32_t addStringNode( StringRange text );
        uint32_t addNumberNode( StringRange text );
        uint32_t addUint64NumberNode( uint64_t value );
        // A String holding the 8 hexadecimal digits of the float's bits, or "0" for zero.
        uint32_t addFloatBitsStringNode( float value );
        // Append after the last child; false when an index names no fitting node.
        bool appendArrayElement( uint32_t arrayIndex, uint32_t elementIndex );
        bool appendObjectMember( uint32_t objectIndex, uint32_t keyIndex, uint32_t valueIndex );

        // Editing.
        bool setNumberFromFloat( uint32_t index, float value );
        bool setNumberFromUint64( uint32_t index, uint64_t value );
        bool setStringFromFloatBits( uint32_t index, float value );
        bool setString( uint32_t index, const char* pText );
        bool setBool( uint32_t index, uint8_t value );
        bool setNode( uint32_t index, JsonNodeKind kind, uint32_t payload );
        // Links the node into a list right after another node.
        bool linkAfter( uint32_t index, uint32_t previousIndex );
        // Takes a node (or a key with its value) out of its list.
        bool unlinkNode( uint32_t index );
        bool unlinkMember( uint32_t keyIndex );

        // Every child's previous link and parent flag agree with the list it is in, from the root down.
        bool validate() const;

        // Compact JSON of the whole document (its root must be an Object or an Array without a next sibling) or of
        // one node. 18 when the tree cannot be written.
        ErrorId write( WriteStream* pStream ) const;
        ErrorId writeNode( uint32_t index, WriteStream* pStream ) const;

        void linkFirstChild( uint32_t parentIndex, uint32_t childIndex );
        void linkNext( uint32_t previousIndex, uint32_t nextIndex );

      private:
        uint32_t addTextNode( JsonNodeKind kind, const char* pText, uint64_t size );
        bool setText( uint32_t index, JsonNodeKind kind, const char* pText, uint64_t size );
        uint32_t findLastChild( uint32_t parentIndex ) const;
    };

    struct JsonReader;

    // One node of a document read through a JsonReader, or no node (JsonInvalidIndex).
    struct JsonValueRef
    {
        JsonReader* pReader;
        uint32_t nodeIndex;

        bool isValid() const;
        const JsonNode* getNode() const;
        // JsonNodeKind, or -1 for no node.
        int32_t getKind() const;
        bool isKind( JsonNodeKind kind ) const { return getKind() == int32_t( kind ); }
        uint32_t getPayload() const;
        // The text of a String or Number, else null.
        const char* getText() const;
        JsonValueRef getNextSibling() const;
        JsonValueRef getFirstChild() const;
        uint64_t getChildCount() const;
        // The value of the first member whose key equals the text byte for byte; no node when this is not an
        // Object or no key matches.
        JsonValueRef findMember( const char* pKey ) const;
        // Records the error in the reader unless one is recorded already.
        void setError( ErrorId error ) const;
    };

    // The context of reading values from a parsed document: its root and the first error a reader of values met.
    // Make one on the stack after a successful parse; it must not outlive the document.
    struct JsonReader
    {
        JsonValueRef root;
        JsonDoc* pDocument;
        ErrorId error;

        explicit JsonReader( JsonDoc* pDoc );
        JsonReader( const JsonReader& ) = delete;
        JsonReader& operator=( const JsonReader& ) = delete;

        JsonValueRef getValue( uint32_t index ) { return JsonValueRef{ this, index }; }
    };
}
