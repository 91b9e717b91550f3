#pragma once

#include "base/sources/global/error.h"
#include "bson/sources/global/bson_document.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct WriteStream;

    constexpr uint32_t BsonLengthPlaceholder = 0x0B7EC721u;

    struct BsonWriteFrame
    {
        int64_t start;     // position of a container's length field
        uint32_t kind;     // 0 container, 1 element
        uint8_t hasContent;
    };

    // Writes one document in one pass into its own growing buffer, patching container lengths in place; finish
    // copies the document to the target stream, which carries every error.
    struct BsonWriteStream
    {
        static constexpr uint64_t InitialCapacity = 1048576u;
        static constexpr uint32_t FrameCapacity = 32u;

        MemoryAllocator* pAllocator = nullptr;
        uint8_t* pBuffer = nullptr;
        uint64_t size = 0u;
        uint64_t capacity = 0u;
        bool bufferFailed = false;
        bool finished = false;
        WriteStream* pTarget = nullptr;
        BsonWriteFrame frames[ FrameCapacity ] = {};
        uint32_t depth = 0u;

        bool create( MemoryAllocator* pMemoryAllocator, WriteStream* pTargetStream );
        void beginDocument( const char* pKey );
        void beginArray( const char* pKey );
        void endDocument();
        void endArray();
        void beginElement( const char* pKey, uint32_t type );
        void writeFloat( float value );
        void writeString( const char* pText );
        void writeBinary( const void* pData, uint32_t length );
        void writeBool( bool value );
        void writeNull();
        void writeInt8( int8_t value );
        void writeUInt8( uint8_t value );
        void writeInt16( int16_t value );
        void writeUInt16( uint16_t value );
        void writeInt32( int32_t value );
        void writeUInt32( uint32_t value );
        void writeInt64( int64_t value );
        void writeUInt64( uint64_t value );
        void endElement();
        void finish();
        void destroy();
        // Pads with zero bytes to the next multiple of the alignment (no caller in the server).
        void pad( uint64_t alignment );

    private:
        bool canWrite() const;
        void fail( ErrorId error );
        void append( const void* pData, uint64_t count );
        bool openFrame( uint32_t kind );
        void beginContainer( const char* pKey, uint32_t type );
        void endContainer();
        void closeContainerFrame();
        void writeValue( const void* pData, uint64_t count );
    };
}
