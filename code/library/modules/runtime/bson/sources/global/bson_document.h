#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/paged_hash_map.h"
#include "base/sources/global/text_buffer.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct ReadStream;

    // The only element type codes of the binary document; any other code is a parse error.
    enum BsonElementType : uint32_t
    {
        BsonElementType_Float32 = 1,  // a 4-byte float, not a double
        BsonElementType_String = 2,
        BsonElementType_Document = 3,
        BsonElementType_Array = 4,
        BsonElementType_Binary = 5,
        BsonElementType_Bool = 8,
        BsonElementType_Null = 10,
        BsonElementType_Int32 = 16,
        BsonElementType_Int64 = 18,
        BsonElementType_UInt64 = 19,
        BsonElementType_UInt32 = 20,
        BsonElementType_Int8 = 21,
        BsonElementType_UInt8 = 22,
        BsonElementType_Int16 = 23,
        BsonElementType_UInt16 = 24,
    };
    bool isBsonElementType( uint32_t code );

    // Element indices are signed; -1 is none.
    using BsonElementIndex = int64_t;
    constexpr BsonElementIndex BsonNoElement = -1;

    // Containers deeper than this (the root counted) are refused: the writer cannot make them either.
    constexpr uint32_t BsonMaximumDepth = 32u;
    // A document read from a stream of unknown size may not announce more than this.
    constexpr uint64_t BsonMaximumDocumentSize = 256u * 1024u * 1024u;

    struct BsonElement
    {
        uint32_t type;
        // Float32: the float's bits; Bool 0/1; Null 0; integers in their low bytes without sign extension; String:
        // the text-pool offset; Binary: pool offset in the low, length in the high 32 bits; Document and Array: the
        // first child's index (as a signed value stored in 64 bits).
        uint64_t value;
        BsonElementIndex next;
        BsonElementIndex parent;
    };
    static_assert( sizeof( BsonElement ) == 32u );

    // A parsed binary document: a tree of element records over interned texts and pooled binary bytes. The root
    // document is element 0. A Document's chain alternates key (a String element) and value; an Array's chain holds
    // its entries.
    struct BsonDocument
    {
        MemoryAllocator* pAllocator = nullptr;
        TextBuffer textPool{};
        BsonElement* pElements = nullptr;
        uint64_t elementCount = 0u;
        uint64_t elementCapacity = 0u;
        uint8_t* pBinaryPool = nullptr;
        uint64_t binarySize = 0u;
        uint64_t binaryCapacity = 0u;
        HashMap keyTable{};
        ErrorId error = ErrorId_Ok;

        static constexpr uint64_t InitialTextCapacity = 4096u;
        static constexpr uint64_t InitialElementCapacity = 1024u;
        static constexpr uint64_t InitialBinaryCapacity = 1048576u;
        static constexpr uint64_t KeyTableEntries = 5001u;
        static constexpr uint64_t ScratchSize = 524288u;

        bool create( MemoryAllocator* pMemoryAllocator );
        // The first sizes of the four stores: create's are the fixed ones, a parse of a block in memory bounds them
        // by the block's size.
        struct StoreSizes
        {
            uint64_t textCapacity;
            uint64_t elementCapacity;
            uint64_t binaryCapacity;
            uint64_t keyTableEntries;
        };
        bool createStores( MemoryAllocator* pMemoryAllocator, const StoreSizes& sizes );
        void destroy();

        bool parse( MemoryAllocator* pMemoryAllocator, ReadStream* pStream );
        bool parseFromMemory( MemoryAllocator* pMemoryAllocator, const void* pData, uint64_t size );

        BsonElementIndex findMember( BsonElementIndex element, const char* pKey ) const;
        BsonElementIndex firstChild( BsonElementIndex element );
        BsonElementIndex nextSibling( BsonElementIndex element );

        // Typed reads: an element of another type (or none) reads as 0, false or the empty string.
        const BsonElement* getElement( BsonElementIndex element ) const;
        uint32_t getType( BsonElementIndex element ) const;
        float getFloat( BsonElementIndex element ) const;
        const char* getString( BsonElementIndex element ) const;
        bool getBool( BsonElementIndex element ) const;
        int64_t getSigned( BsonElementIndex element ) const;     // Int8/16/32/64, sign-extended
        uint64_t getUnsigned( BsonElementIndex element ) const;  // UInt8/16/32/64
        struct BinaryView
        {
            const uint8_t* pData;
            uint32_t size;
        };
        BinaryView getBinary( BsonElementIndex element ) const;

        // Building in memory (the parser's primitives).
        BsonElementIndex addElement( uint32_t type, uint64_t value );
        BsonElementIndex addString( const char* pText, uint64_t lengthWithTerminator );
        BsonElementIndex addBinary( const void* pData, uint32_t size );
        BsonElementIndex addFloat( float value );
        BsonElementIndex addBool( bool value );
        BsonElementIndex addNull();
        BsonElementIndex addInt8( int8_t value );
        BsonElementIndex addUInt8( uint8_t value );
        BsonElementIndex addInt16( int16_t value );
        BsonElementIndex addUInt16( uint16_t value );
        BsonElementIndex addInt32( int32_t value );
        BsonElementIndex addUInt32( uint32_t value );
        BsonElementIndex addInt64( int64_t value );
        BsonElementIndex addUInt64( uint64_t value );
        // The text-pool offset of the text (bytes plus terminator), stored on first use; all ones on failure.
        uint64_t internString( const char* pText, uint64_t lengthWithTerminator );
        void linkArrayEntry( BsonElementIndex array, BsonElementIndex previous, BsonElementIndex entry );
        void linkMember( BsonElementIndex document, BsonElementIndex previous, BsonElementIndex key,
                         BsonElementIndex value );

        void setError( ErrorId newError )
        {
            if( error == ErrorId_Ok )
            {
                error = newError;
            }
        }
    };
}
