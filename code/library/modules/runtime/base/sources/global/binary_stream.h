#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"

#include <cstdint>

namespace quor
{
    // Writes binary values in the machine's byte order (little-endian), or byte-reversed (big-endian) when
    // swapBytes is set. A full or failed stream keeps its first error; check it once at the end.
    struct BinaryWriter
    {
        WriteStream* pStream;
        bool swapBytes;

        void writeU8( uint8_t value ) { pStream->writeByte( value ); }
        // One byte per value: 1 for any non-zero byte.
        void writeBoolArray( const uint8_t* pValues, uint64_t count );
        void writeU16( uint16_t value );
        void writeU32( uint32_t value );
        void writeU64( uint64_t value );
        void writeFloat( float value );
        void writeU16Array( const uint16_t* pValues, uint64_t count );
        void writeU32Array( const uint32_t* pValues, uint64_t count );
        void writeU64Array( const uint64_t* pValues, uint64_t count );
        void writeBytes( const void* pData, uint64_t count ) { pStream->writeBytes( pData, count ); }
        // u32 length (byte order as the writer's), then the characters without terminator; null writes length 0.
        void writeString( const char* pText );
        void writeStringNative( const char* pText );
        void writeStringSwapped( const char* pText );
        // Exactly size (>= 1) bytes: at most size - 1 characters, then zeros.
        void writeFixedString( const char* pText, uint64_t size );
    };

    // Reads what BinaryWriter writes. A read past the end yields zeros and leaves error 8 in the stream.
    struct BinaryReader
    {
        ReadStream* pStream;

        uint8_t readU8() { return pStream->readByte(); }
        uint16_t readU16() { return pStream->readValue< uint16_t >(); }
        uint32_t readU32() { return pStream->readValue< uint32_t >(); }
        uint64_t readU64() { return pStream->readValue< uint64_t >(); }
        float readFloat();
        uint16_t readU16Swapped();
        uint32_t readU32Swapped();
        uint64_t readU64Swapped();
        float readFloatSwapped();
        void readBytes( void* pDestination, uint64_t count ) { pStream->readBytes( pDestination, count ); }

        // Length 0 gives null and allocates nothing; a failed allocation records error 36 and gives null.
        char* readString( MemoryAllocator* pAllocator );
        // Always allocates (length 0 gives an empty text); a failed allocation gives null and records nothing.
        char* readStringSwapped( MemoryAllocator* pAllocator );
        // Stores at most size - 1 characters (size >= 1), terminates, skips the rest; answers the count stored.
        uint64_t readStringToBuffer( char* pBuffer, uint64_t size );
        uint64_t readStringToBufferSwapped( char* pBuffer, uint64_t size );
        // Exactly size (>= 1) bytes; the last one is replaced by a terminator.
        void readFixedString( char* pBuffer, uint64_t size );

    private:
        uint64_t readLengthPrefixedString( char* pBuffer, uint64_t size, uint32_t length );
    };

    // UTF-8 of a code point up to 0x1FFFFF (surrogates included); a larger value writes nothing and records
    // error 41 in the stream.
    void writeUtf8CodePoint( WriteStream* pStream, uint32_t codePoint );
    // One or two 16-bit units in machine order.
    void writeUtf16CodePoint( WriteStream* pStream, uint32_t codePoint );
    // Validates and re-encodes UTF-8 (over-long forms come out in their shortest form). 41 at the first invalid
    // sequence, the code points before it already written; the stream's own error stays in the stream.
    ErrorId writeUtf8Text( WriteStream* pStream, const char* pText );
    ErrorId writeUtf8Range( WriteStream* pStream, const char* pBegin, const char* pEnd );
    // One UTF-8 sequence: {41, 0} at a bad lead or continuation byte, {stream error, 0} when the stream failed
    // (8 at the end of the data), else {0, code point}.
    Result< uint32_t > readUtf8CodePoint( ReadStream* pStream );
}
