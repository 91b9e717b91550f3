/*
 * Parses a length-prefixed binary document format into a flat array of BsonElement records, and
 * answers typed queries on them. Each record holds a type, a 64-bit value, a parent and a next
 * index. Scalars keep their bits in the value, strings an offset into the interned text pool,
 * binaries a packed offset and size in the binary pool, and documents and arrays the index of
 * their first child, with children chained through next. BsonParser makes one recursive pass using
 * the same add and link methods callers use. A document's chain alternates key and value elements;
 * an array's chain holds only values.
 */
#include "bson/sources/global/bson_document.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/stream.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Tag passed with every allocation made in this file, the text pool's included.
        constexpr const char* s_allocationName = "BsonDocument";
        // Returned by internString when storage fails; no real offset can equal it, because
        // offsets above 32 bits are refused.
        constexpr uint64_t NoOffset = 0xffffffffffffffffull;

        inline uint64_t getSmaller( uint64_t a, uint64_t b )
        {
            return a < b ? a : b;
        }

        // Makes room for count more items after the first used ones. With enough spare capacity
        // nothing moves; otherwise an array of getGrownCapacity's size receives a copy of the used
        // items and replaces the old one. On allocation failure the old array and capacity stay as
        // they were. Pointers into the array go stale after growth, so callers keep indexes.
        // Example: capacity 8, used 6, count 2 leaves exactly 2 spare, so nothing is allocated.
        template< typename T >
        bool growArray( MemoryAllocator* pAllocator, T** ppData, uint64_t* pCapacity, uint64_t used, uint64_t count )
        {
            if( *pCapacity - used >= count )
            {
                return true;
            }
            const uint64_t newCapacity = getGrownCapacity( *pCapacity, count );
            T* pNew = static_cast< T* >( pAllocator->allocate( newCapacity * sizeof( T ), 16u, 0u, s_allocationName ) );
            if( pNew == nullptr )
            {
                return false;
            }
            if( used != 0u )
            {
                memcpy( pNew, *ppData, used * sizeof( T ) );
            }
            MemoryAllocator::freeIfSet( pAllocator, *ppData );
            *ppData = pNew;
            *pCapacity = newCapacity;
            return true;
        }

        // One pass over the stream. Every length taken from the data is checked against what is left of the root
        // document before it is used, containers nest at most BsonMaximumDepth deep, and a stream that runs out
        // (which reads as zeros) fails the parse instead of filling the missing bytes with zeros.
        struct BsonParser
        {
            BsonDocument* pDocument;
            ReadStream* pStream;
            // Holds key and string bytes during the parse; ensureScratch may replace it, so parse
            // frees whichever buffer the parser ends with.
            uint8_t* pScratch;
            uint64_t scratchSize;
            // Index of the container being filled: parseElement links into it and parseContainer
            // makes it the parent of a new container. It is BsonNoElement while the root is read.
            BsonElementIndex currentContainer;
            uint32_t depth;
            uint64_t limit;  // absolute end of the readable bytes (the root's end, or the memory's size)

            uint64_t position() const { return pStream->getPosition(); }
            bool failed() const { return pDocument->error != ErrorId_Ok || pStream->error != ErrorId_Ok; }
            // Clamped to zero once the position passes the limit, so the unsigned subtraction
            // never wraps.
            uint64_t remaining() const { return limit > position() ? limit - position() : 0u; }

            // Replaces the buffer with one of exactly size bytes without copying, since callers
            // fill it afterwards; on failure the old buffer stays and OutOfMemory is set.
            bool ensureScratch( uint64_t size )
            {
                if( size <= scratchSize )
                {
                    return true;
                }
                MemoryAllocator* pAllocator = pDocument->pAllocator;
                uint8_t* pNew = static_cast< uint8_t* >( pAllocator->allocate( size, 16u, 0u, s_allocationName ) );
                if( pNew == nullptr )
                {
                    pDocument->setError( ErrorId_OutOfMemory );
                    return false;
                }
                pAllocator->free( pScratch, 0u );
                pScratch = pNew;
                scratchSize = size;
                return true;
            }

            int32_t readInt32()
            {
                return pStream->readValue< int32_t >();
            }

            // The key up to and including its terminator, interned as a String element.
            BsonElementIndex parseKey()
            {
                // length counts the terminator, so the key "ab" ends with length 3. The scratch
                // buffer is not grown here, so a key must fit in it, and the read also stops at
                // the limit.
                uint64_t length = 0u;
                for( ;; )
                {
                    if( length >= scratchSize || remaining() == 0u )
                    {
                        pDocument->setError( ErrorId_CorruptData );  // no terminator within the document
                        return BsonNoElement;
                    }
                    const uint8_t byte = pStream->readByte();
                    if( pStream->error != ErrorId_Ok )
                    {
                        return BsonNoElement;
                    }
                    pScratch[ length++ ] = byte;
                    if( byte == 0u )
                    {
                        break;
                    }
                }
                return pDocument->addString( reinterpret_cast< const char* >( pScratch ), length );
            }

            // start is taken before the length field because the length counts itself, the members
            // and the closing zero. With start 0 and length 5 (an empty container), end is 4; the
            // member loop is skipped because the position after the length field is already 4, and
            // the zero at 4 closes it.
            BsonElementIndex parseContainer( uint32_t type )
            {
                const uint64_t start = position();
                // Checked before anything is added, so nesting stops the recursion at
                // BsonMaximumDepth levels.
                if( depth >= BsonMaximumDepth )
                {
                    pDocument->setError( ErrorId_CorruptData );
                    return BsonNoElement;
                }
                // Added before its children, with no first child yet. For the root this is element
                // 0, since createStores has just emptied the element array.
                const BsonElementIndex container = pDocument->addElement( type, uint64_t( BsonNoElement ) );
                if( container == BsonNoElement )
                {
                    return BsonNoElement;
                }
                pDocument->pElements[ container ].parent = currentContainer;
                const int32_t length = readInt32();
                // Five bytes at least (length and terminator), and never past the end of what can be read.
                if( pStream->error != ErrorId_Ok || length < 5 || uint64_t( length ) > limit - start )
                {
                    pDocument->setError( ErrorId_CorruptData );
                    return BsonNoElement;
                }
                const uint64_t end = start + uint64_t( length ) - 1u;
                // currentContainer and depth are switched for the children and restored even on
                // failure, so the enclosing container continues with its own state.
                const BsonElementIndex previousContainer = currentContainer;
                currentContainer = container;
                ++depth;
                BsonElementIndex previous = BsonNoElement;
                // previous carries the last linked value, so each member is appended after it and
                // stream order is kept.
                while( position() < end && !failed() )
                {
                    previous = parseElement( previous );
                }
                --depth;
                currentContainer = previousContainer;
                if( failed() )
                {
                    return BsonNoElement;
                }
                // The byte where the loop stopped must be the closing zero and must lie within the
                // limit.
                if( remaining() == 0u || pStream->readByte() != 0u )
                {
                    pDocument->setError( ErrorId_CorruptData );
                    return BsonNoElement;
                }
                return container;
            }

            // A value that does not fit in what remains returns BsonNoElement without an error of
            // its own, and parseElement reports it as CorruptData. Fixed-size values are checked
            // before they are read.
            BsonElementIndex parseValue( uint32_t type )
            {
                switch( type )
                {
                case BsonElementType_Float32:
                case BsonElementType_Int32:
                case BsonElementType_UInt32:
                    return remaining() < 4u ? BsonNoElement
                                            : pDocument->addElement( type, pStream->readValue< uint32_t >() );
                case BsonElementType_Int64:
                case BsonElementType_UInt64:
                    return remaining() < 8u ? BsonNoElement
                                            : pDocument->addElement( type, pStream->readValue< uint64_t >() );
                case BsonElementType_Int8:
                case BsonElementType_UInt8:
                    return remaining() < 1u ? BsonNoElement : pDocument->addElement( type, pStream->readByte() );
                case BsonElementType_Bool:
                    // Any non-zero byte is stored as 1, so a stored Bool value is only ever 0 or
                    // 1.
                    return remaining() < 1u ? BsonNoElement
                                            : pDocument->addElement( type, pStream->readByte() != 0u ? 1u : 0u );
                case BsonElementType_Int16:
                case BsonElementType_UInt16:
                    return remaining() < 2u ? BsonNoElement
                                            : pDocument->addElement( type, pStream->readValue< uint16_t >() );
                case BsonElementType_Null:
                    // Null consumes no bytes.
                    return pDocument->addElement( type, 0u );
                case BsonElementType_String:
                {
                    if( remaining() < 4u )
                    {
                        return BsonNoElement;
                    }
                    // The length counts the terminator: "hi" arrives as 3 followed by h, i and a
                    // zero, and a length of 1 is the empty string.
                    const int32_t length = readInt32();
                    if( length < 1 || uint64_t( length ) > remaining() )
                    {
                        return BsonNoElement;
                    }
                    if( !ensureScratch( uint64_t( length ) ) )
                    {
                        return BsonNoElement;
                    }
                    pStream->readBytes( pScratch, uint64_t( length ) );
                    if( pScratch[ length - 1 ] != 0u )
                    {
                        return BsonNoElement;  // the string's last byte must be its terminator
                    }
                    return pDocument->addString( reinterpret_cast< const char* >( pScratch ), uint64_t( length ) );
                }
                case BsonElementType_Binary:
                {
                    // Covers the length field and the subtype byte; the payload is checked against
                    // what is left after both are read.
                    if( remaining() < 5u )
                    {
                        return BsonNoElement;
                    }
                    const int32_t length = readInt32();
                    const uint8_t subtype = pStream->readByte();
                    // Only subtype 0 is accepted; any other sets InvalidArgument.
                    if( subtype != 0u )
                    {
                        pDocument->setError( ErrorId_InvalidArgument );
                        return BsonNoElement;
                    }
                    if( length < 0 || uint64_t( length ) > remaining() )
                    {
                        return BsonNoElement;
                    }
                    BsonDocument& document = *pDocument;
                    if( !growArray( document.pAllocator, &document.pBinaryPool, &document.binaryCapacity,
                                    document.binarySize, uint64_t( length ) ) )
                    {
                        document.setError( ErrorId_OutOfMemory );
                        return BsonNoElement;
                    }
                    const uint64_t offset = document.binarySize;
                    pStream->readBytes( document.pBinaryPool + offset, uint64_t( length ) );
                    document.binarySize += uint64_t( length );
                    // The pool offset goes in the low 32 bits and the size in the high 32, as
                    // getBinary unpacks them: offset 16 and length 5 give 0x0000000500000010.
                    return document.addElement( type, offset | ( uint64_t( uint32_t( length ) ) << 32u ) );
                }
                case BsonElementType_Document:
                case BsonElementType_Array:
                    return parseContainer( type );
                default:
                    pDocument->setError( ErrorId_ParseError );
                    return BsonNoElement;
                }
            }

            BsonElementIndex parseElement( BsonElementIndex previous )
            {
                // The type byte is read first but judged after the key. An unknown type stops with
                // ParseError before any value byte is read.
                const uint32_t type = pStream->readByte();
                const BsonElementIndex key = parseKey();
                if( key == BsonNoElement )
                {
                    pDocument->setError( ErrorId_CorruptData );
                    return BsonNoElement;
                }
                if( !isBsonElementType( type ) )
                {
                    pDocument->setError( ErrorId_ParseError );
                    return BsonNoElement;
                }
                const BsonElementIndex value = parseValue( type );
                if( value == BsonNoElement )
                {
                    // A value that does not fit in what is left of the document is corrupt data.
                    pDocument->setError( ErrorId_CorruptData );
                    return BsonNoElement;
                }
                // In an array the key element stays in the element array but is not linked, so
                // only the value joins the chain. In a document the key is linked first, then the
                // value.
                if( pDocument->pElements[ currentContainer ].type == BsonElementType_Array )
                {
                    pDocument->linkArrayEntry( currentContainer, previous, value );
                }
                else
                {
                    pDocument->linkMember( currentContainer, previous, key, value );
                }
                // The value becomes the next call's previous, so the next member is inserted after
                // it.
                return value;
            }
        };
    }

    // Codes outside this set make parseElement fail with ParseError. 0 is not in the set, which
    // lets getType use 0 for no element.
    bool isBsonElementType( uint32_t code )
    {
        return code == 1u || code == 2u || code == 3u || code == 4u || code == 5u || code == 8u || code == 10u ||
               code == 16u || ( code >= 18u && code <= 24u );
    }

    // Starts an empty document with the default store sizes, discarding any previous content.
    bool BsonDocument::create( MemoryAllocator* pMemoryAllocator )
    {
        return createStores( pMemoryAllocator, StoreSizes{ InitialTextCapacity, InitialElementCapacity,
                                                           InitialBinaryCapacity, KeyTableEntries } );
    }

    // destroy comes first, so reusing a document frees its old stores. A capacity stays zero when
    // its array could not be allocated. On any failure everything is released again but pAllocator
    // is put back, and error is set after destroy because destroy resets it to Ok.
    bool BsonDocument::createStores( MemoryAllocator* pMemoryAllocator, const StoreSizes& sizes )
    {
        destroy();
        pAllocator = pMemoryAllocator;
        if( pAllocator == nullptr )
        {
            error = ErrorId_InvalidArgument;
            return false;
        }
        textPool.construct();
        keyTable.construct( sizes.keyTableEntries );
        pElements = static_cast< BsonElement* >(
            pAllocator->allocate( sizes.elementCapacity * sizeof( BsonElement ), 16u, 0u, s_allocationName ) );
        pBinaryPool = static_cast< uint8_t* >( pAllocator->allocate( sizes.binaryCapacity, 16u, 0u, s_allocationName ) );
        elementCapacity = pElements != nullptr ? sizes.elementCapacity : 0u;
        binaryCapacity = pBinaryPool != nullptr ? sizes.binaryCapacity : 0u;
        if( !textPool.create( pAllocator, sizes.textCapacity, 1u, s_allocationName ) || pElements == nullptr ||
            pBinaryPool == nullptr || !keyTable.resize( pAllocator, sizes.keyTableEntries ) )
        {
            destroy();
            pAllocator = pMemoryAllocator;
            error = ErrorId_OutOfMemory;
            return false;
        }
        return true;
    }

    // Frees only when an allocator is set, then resets every field, error included, so a second
    // call only resets fields.
    void BsonDocument::destroy()
    {
        if( pAllocator != nullptr )
        {
            textPool.destroy();
            MemoryAllocator::freeIfSet( pAllocator, pElements );
            MemoryAllocator::freeIfSet( pAllocator, pBinaryPool );
            keyTable.clear();
        }
        textPool = TextBuffer{};
        pElements = nullptr;
        elementCount = 0u;
        elementCapacity = 0u;
        pBinaryPool = nullptr;
        binarySize = 0u;
        binaryCapacity = 0u;
        keyTable = HashMap{};
        pAllocator = nullptr;
        error = ErrorId_Ok;
    }

    // Replaces the document with the one read from the current stream position: the stores are
    // sized, the root is parsed as a Document, and a stream that ran out is reported as
    // CorruptData. The result also reflects errors the parser set on the document.
    bool BsonDocument::parse( MemoryAllocator* pMemoryAllocator, ReadStream* pStream )
    {
        if( pMemoryAllocator == nullptr || pStream == nullptr )
        {
            setError( ErrorId_InvalidArgument );
            return false;
        }
        // A block in memory bounds what its parse can need: no key or text is longer than the block, no more
        // binary bytes, elements or texts than it has bytes (a key and its type take two). The stores start at that
        // bound where it is below their usual first size and grow as usual; the result is the same either way.
        const bool isMemory = pStream->refillFunction == &MemoryReadStream::refill;
        // Bytes left from the current position to the end of the window. Example: a 20-byte block
        // read from its start gives 20. Text, binary and scratch then start at no more than 21
        // bytes, and elements and key table entries at no more than 11 (20 / 2 + 1).
        const uint64_t inputSize = isMemory ? pStream->windowOffset + pStream->size - pStream->getPosition() : 0u;
        StoreSizes sizes = { InitialTextCapacity, InitialElementCapacity, InitialBinaryCapacity, KeyTableEntries };
        uint64_t scratchSize = ScratchSize;
        if( isMemory )
        {
            sizes.textCapacity = getSmaller( InitialTextCapacity, inputSize + 1u );
            sizes.elementCapacity = getSmaller( InitialElementCapacity, inputSize / 2u + 1u );
            sizes.binaryCapacity = getSmaller( InitialBinaryCapacity, inputSize + 1u );
            sizes.keyTableEntries = getSmaller( KeyTableEntries, inputSize / 2u + 1u );
            scratchSize = getSmaller( ScratchSize, inputSize + 1u );
        }
        // Allocated before createStores and freed on every return path after it.
        uint8_t* pScratch =
            static_cast< uint8_t* >( pMemoryAllocator->allocate( scratchSize, 16u, 0u, s_allocationName ) );
        if( pScratch == nullptr )
        {
            setError( ErrorId_OutOfMemory );
            return false;
        }
        if( !createStores( pMemoryAllocator, sizes ) )
        {
            pMemoryAllocator->free( pScratch, 0u );
            return false;
        }
        // A stream already in error is reported with its own error once the stores exist.
        if( pStream->error != ErrorId_Ok )
        {
            error = pStream->error;
            pMemoryAllocator->free( pScratch, 0u );
            return false;
        }
        // A stream of unknown size: the root may announce at most the maximum document size.
        const uint64_t start = pStream->getPosition();
        // No current container and depth 0, so the root gets no parent.
        BsonParser parser{ this, pStream, pScratch, scratchSize, BsonNoElement, 0u, start + BsonMaximumDocumentSize };
        if( isMemory )
        {
            parser.limit = pStream->windowOffset + pStream->size;  // the whole block is in the window
        }
        parser.parseContainer( BsonElementType_Document );
        // The parser's buffer is freed, not pScratch, because ensureScratch may have replaced it
        // for a long string.
        pMemoryAllocator->free( parser.pScratch, 0u );
        if( pStream->error != ErrorId_Ok )
        {
            // Bytes read past the end are zeros, not data.
            setError( pStream->error == ErrorId_EofReached ? ErrorId_CorruptData : pStream->error );
        }
        return error == ErrorId_Ok;
    }

    // Wrapping the block in a MemoryReadStream makes parse take the sized path. The bytes kept are
    // copied into the document's pools, so the block is not needed after the call.
    bool BsonDocument::parseFromMemory( MemoryAllocator* pMemoryAllocator, const void* pData, uint64_t size )
    {
        MemoryReadStream stream( pData, size, "<memory>" );
        return parse( pMemoryAllocator, &stream );
    }

    // Appends a record with no parent and no next sibling and returns its position as the index.
    // Growth may move pElements, so hold indexes rather than pointers across any add call.
    BsonElementIndex BsonDocument::addElement( uint32_t type, uint64_t value )
    {
        if( !growArray( pAllocator, &pElements, &elementCapacity, elementCount, 1u ) )
        {
            setError( ErrorId_OutOfMemory );
            return BsonNoElement;
        }
        pElements[ elementCount ] = BsonElement{ type, value, BsonNoElement, BsonNoElement };
        return BsonElementIndex( elementCount++ );
    }

    // The key table maps the CRC32 of the text, terminator included, to the offset of the first
    // text stored with that CRC. A match is reused only if the pool holds enough bytes after that
    // offset and they compare equal. Otherwise a new copy is appended, and on a CRC clash with
    // different text the table keeps pointing at the first text. The copy gets one extra zero, so
    // it ends in zero even if the input did not. Offsets must fit the 32-bit table values.
    uint64_t BsonDocument::internString( const char* pText, uint64_t lengthWithTerminator )
    {
        const uint32_t crc = computeCrc32( pText, lengthWithTerminator );
        const HashMapEntry* pEntry = keyTable.find( crc );
        // Equal CRCs are not proof of equal texts: the bytes decide.
        if( pEntry != nullptr && textPool.usedSize - pEntry->value >= lengthWithTerminator &&
            memcmp( textPool.pData + pEntry->value, pText, lengthWithTerminator ) == 0 )
        {
            return pEntry->value;
        }
        const uint64_t offset = textPool.usedSize;
        uint8_t* pCopy = textPool.allocate( lengthWithTerminator + 1u );
        if( pCopy == nullptr || offset > 0xffffffffu )
        {
            setError( ErrorId_OutOfMemory );
            return NoOffset;
        }
        memcpy( pCopy, pText, lengthWithTerminator );
        pCopy[ lengthWithTerminator ] = 0u;
        if( pEntry == nullptr )
        {
            const HashMapInsertResult inserted = keyTable.findOrInsert( crc );
            if( inserted.pEntry != nullptr )
            {
                inserted.pEntry->value = uint32_t( offset );
            }
        }
        return offset;
    }

    // Each call adds a new String element even for text already interned, so two keys with equal
    // text are distinct elements sharing one offset. linkMember depends on this, since it refuses
    // a key element that is already linked.
    BsonElementIndex BsonDocument::addString( const char* pText, uint64_t lengthWithTerminator )
    {
        const uint64_t offset = internString( pText, lengthWithTerminator );
        return offset == NoOffset ? BsonNoElement : addElement( BsonElementType_String, offset );
    }

    // A size of 0 copies nothing and records the current end of the pool as the offset.
    BsonElementIndex BsonDocument::addBinary( const void* pData, uint32_t size )
    {
        if( !growArray( pAllocator, &pBinaryPool, &binaryCapacity, binarySize, size ) )
        {
            setError( ErrorId_OutOfMemory );
            return BsonNoElement;
        }
        const uint64_t offset = binarySize;
        if( size != 0u )
        {
            memcpy( pBinaryPool + offset, pData, size );
        }
        binarySize += size;
        return addElement( BsonElementType_Binary, offset | ( uint64_t( size ) << 32u ) );
    }

    // The float's bits are copied into an integer so they are stored unchanged; getFloat copies
    // them back.
    BsonElementIndex BsonDocument::addFloat( float value )
    {
        uint32_t bits;
        memcpy( &bits, &value, 4u );
        return addElement( BsonElementType_Float32, bits );
    }
    BsonElementIndex BsonDocument::addBool( bool value ) { return addElement( BsonElementType_Bool, value ? 1u : 0u ); }
    BsonElementIndex BsonDocument::addNull() { return addElement( BsonElementType_Null, 0u ); }
    // Signed values are stored zero-extended through the unsigned type of their width: addInt8(-1)
    // stores 0xff, and getSigned's cast to int8_t gives -1 back.
    BsonElementIndex BsonDocument::addInt8( int8_t value ) { return addElement( BsonElementType_Int8, uint8_t( value ) ); }
    BsonElementIndex BsonDocument::addUInt8( uint8_t value ) { return addElement( BsonElementType_UInt8, value ); }
    BsonElementIndex BsonDocument::addInt16( int16_t value ) { return addElement( BsonElementType_Int16, uint16_t( value ) ); }
    BsonElementIndex BsonDocument::addUInt16( uint16_t value ) { return addElement( BsonElementType_UInt16, value ); }
    BsonElementIndex BsonDocument::addInt32( int32_t value ) { return addElement( BsonElementType_Int32, uint32_t( value ) ); }
    BsonElementIndex BsonDocument::addUInt32( uint32_t value ) { return addElement( BsonElementType_UInt32, value ); }
    BsonElementIndex BsonDocument::addInt64( int64_t value ) { return addElement( BsonElementType_Int64, uint64_t( value ) ); }
    BsonElementIndex BsonDocument::addUInt64( uint64_t value ) { return addElement( BsonElementType_UInt64, value ); }

    // With no previous, the entry becomes the first child and the old first child follows it;
    // otherwise it is inserted right after previous. The parser passes the last value, so entries
    // keep stream order.
    void BsonDocument::linkArrayEntry( BsonElementIndex array, BsonElementIndex previous, BsonElementIndex entry )
    {
        if( entry < 0 || uint64_t( entry ) >= elementCount || array < 0 || uint64_t( array ) >= elementCount )
        {
            setError( ErrorId_InvalidValue );
            return;
        }
        BsonElement& container = pElements[ array ];
        BsonElement& item = pElements[ entry ];
        item.parent = array;
        if( previous == BsonNoElement )
        {
            item.next = BsonElementIndex( container.value );
            container.value = uint64_t( entry );
        }
        else
        {
            item.next = pElements[ previous ].next;
            pElements[ previous ].next = entry;
        }
    }

    // Inserts key then value after previous, or at the head when previous is BsonNoElement, and
    // sets both parents. The key must be a String element whose next is unset; a key that is
    // already linked gives InvalidState.
    void BsonDocument::linkMember( BsonElementIndex document, BsonElementIndex previous, BsonElementIndex key,
                                   BsonElementIndex value )
    {
        if( key < 0 || uint64_t( key ) >= elementCount || pElements[ key ].type != BsonElementType_String )
        {
            setError( ErrorId_TypeMismatch );
            return;
        }
        if( value < 0 || uint64_t( value ) >= elementCount || document < 0 || uint64_t( document ) >= elementCount )
        {
            setError( ErrorId_InvalidValue );
            return;
        }
        if( pElements[ key ].next != BsonNoElement )
        {
            setError( ErrorId_InvalidState );
            return;
        }
        BsonElement& container = pElements[ document ];
        pElements[ key ].parent = document;
        pElements[ value ].parent = document;
        BsonElementIndex after;
        if( previous == BsonNoElement )
        {
            after = BsonElementIndex( container.value );
            container.value = uint64_t( key );
        }
        else
        {
            after = pElements[ previous ].next;
            pElements[ previous ].next = key;
        }
        pElements[ key ].next = value;
        pElements[ value ].next = after;
    }

    // Negative and out-of-range indexes give nullptr, which the getters below use as their bounds
    // check.
    const BsonElement* BsonDocument::getElement( BsonElementIndex element ) const
    {
        return element >= 0 && uint64_t( element ) < elementCount ? &pElements[ element ] : nullptr;
    }

    uint32_t BsonDocument::getType( BsonElementIndex element ) const
    {
        const BsonElement* pElement = getElement( element );
        return pElement != nullptr ? pElement->type : 0u;
    }

    // Walks the chain two steps at a time: from a key to its value through next, then from the
    // value to the next key through its next. The first key whose text equals pKey wins, and the
    // walk ends at an index outside the array. Arrays are not searched. Example: in k1 → v1 → k2 →
    // v2, k2's text returns v2.
    BsonElementIndex BsonDocument::findMember( BsonElementIndex element, const char* pKey ) const
    {
        const BsonElement* pDocument = getElement( element );
        if( pDocument == nullptr || pDocument->type != BsonElementType_Document || pKey == nullptr )
        {
            return BsonNoElement;
        }
        for( BsonElementIndex key = BsonElementIndex( pDocument->value ); key >= 0 && uint64_t( key ) < elementCount; )
        {
            const BsonElementIndex value = pElements[ key ].next;
            if( pElements[ key ].type == BsonElementType_String &&
                strcmp( reinterpret_cast< const char* >( textPool.pData + pElements[ key ].value ), pKey ) == 0 )
            {
                return value;
            }
            if( value < 0 || uint64_t( value ) >= elementCount )
            {
                break;
            }
            key = pElements[ value ].next;
        }
        return BsonNoElement;
    }

    // For a document this is the first key, not a value, so following nextSibling alternates key
    // and value; for an array it is the first value. A bad index sets InvalidValue, while a scalar
    // just returns BsonNoElement.
    BsonElementIndex BsonDocument::firstChild( BsonElementIndex element )
    {
        const BsonElement* pElement = getElement( element );
        if( pElement == nullptr )
        {
            setError( ErrorId_InvalidValue );
            return BsonNoElement;
        }
        if( pElement->type != BsonElementType_Document && pElement->type != BsonElementType_Array )
        {
            return BsonNoElement;
        }
        return BsonElementIndex( pElement->value );
    }

    BsonElementIndex BsonDocument::nextSibling( BsonElementIndex element )
    {
        const BsonElement* pElement = getElement( element );
        if( pElement == nullptr )
        {
            setError( ErrorId_InvalidValue );
            return BsonNoElement;
        }
        return pElement->next;
    }

    float BsonDocument::getFloat( BsonElementIndex element ) const
    {
        const BsonElement* pElement = getElement( element );
        if( pElement == nullptr || pElement->type != BsonElementType_Float32 )
        {
            return 0.0f;
        }
        const uint32_t bits = uint32_t( pElement->value );
        float value;
        memcpy( &value, &bits, 4u );
        return value;
    }

    // A wrong index or type gives an empty literal, never nullptr.
    const char* BsonDocument::getString( BsonElementIndex element ) const
    {
        const BsonElement* pElement = getElement( element );
        if( pElement == nullptr || pElement->type != BsonElementType_String )
        {
            return "";
        }
        return reinterpret_cast< const char* >( textPool.pData + pElement->value );
    }

    bool BsonDocument::getBool( BsonElementIndex element ) const
    {
        const BsonElement* pElement = getElement( element );
        return pElement != nullptr && pElement->type == BsonElementType_Bool && pElement->value != 0u;
    }

    // Only the four signed types are read; unsigned ones give 0 here. The narrowing casts
    // sign-extend what the add methods stored zero-extended.
    int64_t BsonDocument::getSigned( BsonElementIndex element ) const
    {
        const BsonElement* pElement = getElement( element );
        if( pElement == nullptr )
        {
            return 0;
        }
        switch( pElement->type )
        {
        case BsonElementType_Int8:
            return int8_t( pElement->value );
        case BsonElementType_Int16:
            return int16_t( pElement->value );
        case BsonElementType_Int32:
            return int32_t( pElement->value );
        case BsonElementType_Int64:
            return int64_t( pElement->value );
        default:
            return 0;
        }
    }

    // Unsigned values come back exactly as stored; signed types give 0.
    uint64_t BsonDocument::getUnsigned( BsonElementIndex element ) const
    {
        const BsonElement* pElement = getElement( element );
        if( pElement == nullptr )
        {
            return 0u;
        }
        switch( pElement->type )
        {
        case BsonElementType_UInt8:
        case BsonElementType_UInt16:
        case BsonElementType_UInt32:
        case BsonElementType_UInt64:
            return pElement->value;
        default:
            return 0u;
        }
    }

    // Splits the packed value into pool offset and size; a wrong index or type gives a null
    // pointer and size 0.
    BsonDocument::BinaryView BsonDocument::getBinary( BsonElementIndex element ) const
    {
        const BsonElement* pElement = getElement( element );
        if( pElement == nullptr || pElement->type != BsonElementType_Binary )
        {
            return BinaryView{ nullptr, 0u };
        }
        return BinaryView{ pBinaryPool + uint32_t( pElement->value ), uint32_t( pElement->value >> 32u ) };
    }
}
