/*
 * Builds a binary document in a growable memory buffer and hands the whole buffer to the target
 * stream in one write at finish. A stack of frames tracks what is open: a container frame
 * remembers where its 4-byte length placeholder sits and patches it on close, and an element frame
 * takes exactly one value write. Errors are recorded on the target stream, and most calls return
 * early once it holds one; a failed allocation only sets bufferFailed, which finish reports as
 * OutOfMemory. create opens the root document, so callers begin members, write and end them, then
 * call finish or destroy.
 */
#include "bson/sources/global/bson_write_stream.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A container frame owns a length placeholder that is patched when it closes; an element
        // frame holds one scalar value and writes no length of its own.
        constexpr uint32_t FrameKind_Container = 0u;
        constexpr uint32_t FrameKind_Element = 1u;
    }

    bool BsonWriteStream::create( MemoryAllocator* pMemoryAllocator, WriteStream* pTargetStream )
    {
        pAllocator = pMemoryAllocator;
        pTarget = pTargetStream;
        depth = 0u;
        size = 0u;
        finished = false;
        bufferFailed = false;
        pBuffer = pAllocator != nullptr ? static_cast< uint8_t* >( pAllocator->allocate(
                                              InitialCapacity, 16u, 0u, QUOR_NEW_NAME( BsonWriteStream ) ) )
                                        : nullptr;
        capacity = pBuffer != nullptr ? InitialCapacity : 0u;
        bufferFailed = pBuffer == nullptr;
        // The root document frame is opened here, so its placeholder sits at offset 0 and depth
        // starts at 1. With no buffer, append drops the bytes but the frame still counts.
        openFrame( FrameKind_Container );
        // A false result still leaves a usable object: finish will report OutOfMemory and send
        // nothing.
        return !bufferFailed;
    }

    bool BsonWriteStream::canWrite() const
    {
        // An unset target counts as failed, so nothing is built without a destination.
        return pTarget != nullptr && pTarget->error == ErrorId_Ok;
    }

    void BsonWriteStream::fail( ErrorId error )
    {
        if( pTarget != nullptr )
        {
            pTarget->setError( error );
        }
    }

    void BsonWriteStream::append( const void* pData, uint64_t count )
    {
        if( bufferFailed )
        {
            return;
        }
        if( capacity - size < count )
        {
            // Twice the capacity, or what is needed when that is more, in whole 4,096-byte pages.
            uint64_t newCapacity = capacity * 2u;
            if( newCapacity < size + count )
            {
                newCapacity = size + count;
            }
            // Example: capacity 4096, size 4000, count 5000: doubling gives 8192, which is less
            // than the 9000 needed, and 9000 rounds up to 12288.
            newCapacity = ( newCapacity + 4095u ) / 4096u * 4096u;
            uint8_t* pNew = static_cast< uint8_t* >(
                pAllocator->allocate( newCapacity, 16u, 0u, QUOR_NEW_NAME( BsonWriteStream ) ) );
            if( pNew == nullptr )
            {
                // From here every later append is dropped and size stops advancing, so the length
                // patches in closeContainerFrame are skipped too.
                bufferFailed = true;
                return;
            }
            if( size != 0u )
            {
                memcpy( pNew, pBuffer, size );
            }
            MemoryAllocator::freeIfSet( pAllocator, pBuffer );
            pBuffer = pNew;
            capacity = newCapacity;
        }
        if( count != 0u )
        {
            memcpy( pBuffer + size, pData, count );
        }
        size += count;
    }

    bool BsonWriteStream::openFrame( uint32_t kind )
    {
        if( depth >= FrameCapacity )
        {
            fail( ErrorId_OutOfMemory );
            return false;
        }
        BsonWriteFrame& frame = frames[ depth++ ];
        // start is the current end; for a container that is where its length goes, so the patched
        // length counts the 4-byte field itself.
        frame = BsonWriteFrame{ int64_t( size ), kind, 0u };
        if( kind == FrameKind_Container )
        {
            append( &BsonLengthPlaceholder, 4u );
        }
        return true;
    }

    void BsonWriteStream::beginContainer( const char* pKey, uint32_t type )
    {
        if( !canWrite() )
        {
            return;
        }
        // After finish the document is complete: anything more would make it malformed.
        if( finished || ( depth != 0u && frames[ depth - 1u ].kind != FrameKind_Container ) )
        {
            fail( ErrorId_InvalidState );
            return;
        }
        // Checked before any byte is written, so a refused begin leaves no stray type code or key
        // in the buffer.
        if( depth >= FrameCapacity )
        {
            fail( ErrorId_OutOfMemory );
            return;
        }
        // Only the low byte of the type is written; the key follows with its terminator, even
        // inside an array, and a null key is written as an empty one.
        const uint8_t code = uint8_t( type );
        append( &code, 1u );
        const char* pText = pKey != nullptr ? pKey : "";
        append( pText, strlen( pText ) + 1u );
        if( depth != 0u )
        {
            frames[ depth - 1u ].hasContent = 1u;
        }
        openFrame( type == BsonElementType_Document || type == BsonElementType_Array ? FrameKind_Container
                                                                                      : FrameKind_Element );
    }

    void BsonWriteStream::beginDocument( const char* pKey ) { beginContainer( pKey, BsonElementType_Document ); }
    void BsonWriteStream::beginArray( const char* pKey ) { beginContainer( pKey, BsonElementType_Array ); }

    void BsonWriteStream::beginElement( const char* pKey, uint32_t type )
    {
        // Container types go through beginDocument or beginArray. The argument error is raised
        // only while the target is still writable, so an earlier error stays the one reported.
        if( type == BsonElementType_Document || type == BsonElementType_Array || !isBsonElementType( type ) )
        {
            if( canWrite() )
            {
                fail( ErrorId_InvalidArgument );
            }
            return;
        }
        beginContainer( pKey, type );
    }

    void BsonWriteStream::closeContainerFrame()
    {
        const BsonWriteFrame& frame = frames[ --depth ];
        if( !bufferFailed )
        {
            // Example: an empty nested document starting at offset 10 has its 4-byte placeholder
            // and 1-byte terminator, so size is 15 and the length is 5. Callers must append the
            // terminator first.
            const int32_t length = int32_t( size - uint64_t( frame.start ) );
            memcpy( pBuffer + frame.start, &length, 4u );
        }
    }

    void BsonWriteStream::endContainer()
    {
        if( !canWrite() )
        {
            return;
        }
        // The root is closed only by finish.
        if( finished || depth < 2u || frames[ depth - 1u ].kind != FrameKind_Container )
        {
            fail( ErrorId_InvalidState );
            return;
        }
        const uint8_t terminator = 0u;
        append( &terminator, 1u );
        closeContainerFrame();
    }

    void BsonWriteStream::endDocument() { endContainer(); }
    void BsonWriteStream::endArray() { endContainer(); }

    void BsonWriteStream::writeValue( const void* pData, uint64_t count )
    {
        if( !canWrite() )
        {
            return;
        }
        // Each element frame takes exactly one value; a second write, or a write straight into a
        // container, is a state error.
        if( finished || depth == 0u || frames[ depth - 1u ].kind != FrameKind_Element || frames[ depth - 1u ].hasContent )
        {
            fail( ErrorId_InvalidState );
            return;
        }
        append( pData, count );
        frames[ depth - 1u ].hasContent = 1u;
    }

    void BsonWriteStream::writeFloat( float value ) { writeValue( &value, 4u ); }
    void BsonWriteStream::writeBool( bool value )
    {
        const uint8_t byte = value ? 1u : 0u;
        writeValue( &byte, 1u );
    }
    // Null writes no bytes but still marks the element as having content, so endElement accepts
    // it.
    void BsonWriteStream::writeNull() { writeValue( nullptr, 0u ); }
    void BsonWriteStream::writeInt8( int8_t value ) { writeValue( &value, 1u ); }
    void BsonWriteStream::writeUInt8( uint8_t value ) { writeValue( &value, 1u ); }
    void BsonWriteStream::writeInt16( int16_t value ) { writeValue( &value, 2u ); }
    void BsonWriteStream::writeUInt16( uint16_t value ) { writeValue( &value, 2u ); }
    void BsonWriteStream::writeInt32( int32_t value ) { writeValue( &value, 4u ); }
    void BsonWriteStream::writeUInt32( uint32_t value ) { writeValue( &value, 4u ); }
    void BsonWriteStream::writeInt64( int64_t value ) { writeValue( &value, 8u ); }
    void BsonWriteStream::writeUInt64( uint64_t value ) { writeValue( &value, 8u ); }

    void BsonWriteStream::writeString( const char* pText )
    {
        const char* pValue = pText != nullptr ? pText : "";
        const uint64_t length = strlen( pValue ) + 1u;
        // The length includes the terminator and must fit a positive int32.
        if( length > 0x7fffffffu )
        {
            fail( ErrorId_InvalidArgument );
            return;
        }
        const int32_t count = int32_t( length );
        // Length and bytes as one value, so that the frame counts a single write.
        if( !canWrite() || finished || depth == 0u || frames[ depth - 1u ].kind != FrameKind_Element ||
            frames[ depth - 1u ].hasContent )
        {
            // Repeating the checks through writeValue raises the same state error a plain value
            // would; when only canWrite failed it returns silently.
            writeValue( nullptr, 0u );  // reports the state error where there is one
            return;
        }
        // Wire form: int32 length including the terminator, then the bytes and the terminator.
        append( &count, 4u );
        append( pValue, length );
        frames[ depth - 1u ].hasContent = 1u;
    }

    void BsonWriteStream::writeBinary( const void* pData, uint32_t length )
    {
        if( length > 0x7fffffffu || ( pData == nullptr && length != 0u ) )
        {
            fail( ErrorId_InvalidArgument );
            return;
        }
        if( !canWrite() || finished || depth == 0u || frames[ depth - 1u ].kind != FrameKind_Element ||
            frames[ depth - 1u ].hasContent )
        {
            writeValue( nullptr, 0u );
            return;
        }
        // Wire form: int32 byte count, a subtype byte of 0, then the bytes.
        const int32_t count = int32_t( length );
        const uint8_t subtype = 0u;
        append( &count, 4u );
        append( &subtype, 1u );
        append( pData, length );
        frames[ depth - 1u ].hasContent = 1u;
    }

    void BsonWriteStream::endElement()
    {
        if( !canWrite() )
        {
            return;
        }
        if( finished || depth == 0u || frames[ depth - 1u ].kind != FrameKind_Element || !frames[ depth - 1u ].hasContent )
        {
            fail( ErrorId_InvalidState );
            return;
        }
        // The element is popped without a patch, since element frames have no length field.
        --depth;
    }

    void BsonWriteStream::pad( uint64_t alignment )
    {
        if( !canWrite() || finished || alignment == 0u )
        {
            return;
        }
        static constexpr uint8_t s_zeros[ 16 ] = {};
        // Zeros are written in chunks of at most 16 until size is a multiple of alignment;
        // example: size 5 and alignment 40 need 35 bytes, written as 16, 16 and 3.
        while( size % alignment != 0u )
        {
            const uint64_t missing = alignment - size % alignment;
            append( s_zeros, missing < 16u ? missing : 16u );
            // After a failed growth size never advances, so without this return the loop would not
            // end.
            if( bufferFailed )
            {
                return;
            }
        }
    }

    void BsonWriteStream::finish()
    {
        if( pTarget == nullptr || finished )
        {
            return;
        }
        // Set first so every later begin, write or end is refused and a second finish does
        // nothing.
        finished = true;
        if( pBuffer == nullptr && !bufferFailed )
        {
            return;
        }
        // Only the top frame is closed here. If anything besides the root is still open, depth
        // stays above zero and InvalidState follows.
        if( depth != 0u )
        {
            const uint8_t terminator = 0u;
            append( &terminator, 1u );
            if( frames[ depth - 1u ].kind == FrameKind_Container )
            {
                closeContainerFrame();
            }
            else
            {
                --depth;
            }
        }
        if( depth != 0u )
        {
            fail( ErrorId_InvalidState );
        }
        if( bufferFailed )
        {
            fail( ErrorId_OutOfMemory );
        }
        else if( pTarget->error == ErrorId_Ok )
        {
            // One write of the whole buffer; if the target already holds an error nothing is sent,
            // and the buffer is freed either way.
            pTarget->writeBytes( pBuffer, size );
        }
        MemoryAllocator::freeIfSet( pAllocator, pBuffer );
        pBuffer = nullptr;
        size = 0u;
        capacity = 0u;
    }

    void BsonWriteStream::destroy()
    {
        // An unfinished document is still completed and sent; clearing pTarget then makes every
        // later call return early.
        finish();
        pTarget = nullptr;
    }
}
