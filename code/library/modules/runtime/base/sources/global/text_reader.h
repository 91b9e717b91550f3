#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/string_buffer.h"
#include "base/sources/global/string_range.h"
#include "base/sources/global/text_stream.h"

#include <cstdint>

namespace quor
{
    enum TextEncoding : uint32_t
    {
        TextEncoding_Bytes = 0,  // one byte per character
        TextEncoding_Utf8 = 1,
    };

    // The character read ahead: state 0 for a character, 18 for none read ahead, else the error that ended
    // reading (8 at the end of the source, 41 for a bad UTF-8 sequence, 30 for an unsupported encoding).
    struct TextReaderCharacter
    {
        uint8_t state;
        uint32_t character;
    };

    // Decodes characters with one of look-ahead and reads lines, booleans and numbers. The first error sticks:
    // after it every read answers 0 or false, so a caller checks the error once after a series of reads.
    struct TextReader : TextStream
    {
        uint32_t encoding;
        uint64_t lineCount;
        ErrorId readerError;  // the reader's own; the stream keeps its own error as well
        TextReaderCharacter lookAhead;
        bool allowNumberPrefixes;

        TextReader();

        void open( ReadStream* pSourceStream, uint32_t textEncoding, bool binary );

        TextReaderCharacter peekCharacter();
        uint32_t readCharacter();
        void skipWhitespace();
        bool skipLine();
        // Appends the characters of one line (without its "\n"); a character the buffer cannot take ends the
        // line early and is lost.
        bool readLineInto( GrowableStringBuffer* pLine );
        // At most size - 1 bytes and a NUL; the buffer is untouched on failure.
        bool readLine( char* pBuffer, uint64_t bufferSize );
        bool readBool();

        int8_t readInt8();
        int16_t readInt16();
        int32_t readInt32();
        int64_t readInt64();
        uint8_t readUint8();
        uint16_t readUint16();
        uint32_t readUint32();
        uint64_t readUint64();
        uint32_t readHexUint32();
        uint64_t readHexUint64();
        uint32_t readBinaryUint32();
        uint64_t readBinaryUint64();
        double readDouble();
        float readFloat();
        // The whole range must be one number.
        double parseDouble( StringRange text );

        void disableNumberPrefixes() { allowNumberPrefixes = false; }
        void enableNumberPrefixes() { allowNumberPrefixes = true; }
        // Keeps the first error.
        void setError( ErrorId code );
        ErrorId getError() const { return readerError; }

    private:
        TextReaderCharacter decodeCharacter();
        bool readStreamByte( uint8_t* pByte );
        bool readSign( uint32_t* pFirst, bool allowMinus );
        uint64_t readDigits( uint32_t first, uint32_t base );
        uint64_t readPrefixedDigits( uint32_t base );
        int64_t readSigned( int64_t minimum, int64_t maximum );
        uint64_t readUnsigned( uint64_t maximum );
        uint64_t readRadix( uint32_t base, uint64_t maximum );
        // 0 after an error; error 32 and 0 above maximum.
        uint64_t limitUnsigned( uint64_t value, uint64_t maximum );
    };
}
