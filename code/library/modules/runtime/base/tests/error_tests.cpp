/*
 * Checks that getErrorText maps every code to a fixed text using only its low byte, and that
 * ErrorId is one byte with unchanged enumerator values. It also checks that the result wrappers
 * keep their value whether built by success or by failure.
 */
#include "base/sources/global/error.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        // Texts for ids 0 to 68 in id order: an entry's position is its id, so an entry inserted
        // in the middle shifts every later check. Entry 55 is itself 'unknown error code', the
        // same text that every code from 69 to 255 gets.
        const char* const s_expected[ 69 ] = {
            "ok", "already exists", "buffer too small", "canceled", "capacity exceeded", "compression error",
            "corrupt data", "decompression error", "eof reached", "file not found", "directory not empty",
            "generic error", "incompatible data", "initialization failed", "internal", "invalid argument",
            "invalid character", "invalid position", "invalid state", "invalid value", "key not found",
            "no connection", "connection refused", "network down", "network unreachable", "no factory found",
            "no match", "no permission", "not found", "not implemented", "not supported", "invalid number encoding",
            "number overflow", "number underflow", "out of file handles", "out of handles", "out of memory",
            "temporary out of memory", "parse error", "read error", "resource not found", "invalid string encoding",
            "time out", "type mismatch", "write error", "wrong endianness", "wrong version", "disk full",
            "broken pipe", "path too long", "device lost", "memory map failed", "already connected",
            "connection closed", "still running", "unknown error code", "sharing violation", "out of date", "in use",
            "already in progress", "user is not signed in", "user has no online account", "kicked from game",
            "join game failed generic", "join game failed not found", "join game failed full", "queue empty",
            "queue full", "secure connection failed",
        };
    }

    TEST( ErrorText, EveryByteValue )
    {
        for( uint32_t code = 0u; code < 256u; ++code )
        {
            const std::string expected = code < 69u ? s_expected[ code ] : "unknown error code";
            EXPECT_EQ( expected, getErrorText( code ) ) << "code " << code;
        }
    }

    TEST( ErrorText, OnlyTheLowByteCounts )
    {
        // 265 is 0x109, whose low byte 9 is 'file not found'. 0x100 has low byte 0 ('ok'), and
        // 0xffffff00 + 42 has low byte 42 ('time out').
        EXPECT_STREQ( "file not found", getErrorText( 265u ) );
        EXPECT_STREQ( "ok", getErrorText( 0x100u ) );
        EXPECT_STREQ( "time out", getErrorText( 0xffffff00u + 42u ) );
    }

    TEST( ErrorText, EnumeratorsKeepTheirNumbers )
    {
        // One byte means exactly the 256 values that the first test walks.
        static_assert( sizeof( ErrorId ) == 1u );
        EXPECT_EQ( 8, ErrorId_EofReached );
        EXPECT_EQ( 42, ErrorId_TimeOut );
        EXPECT_EQ( 56, ErrorId_SharingViolation );
        EXPECT_EQ( 68, ErrorId_SecureConnectionFailed );
    }

    TEST( ErrorResult, CarriesItsValue )
    {
        int object = 0;
        // A failure still stores the pointer it was given, so value can be read while isOk is
        // false.
        const PointerResult failed = PointerResult::failure( ErrorId_NotFound, &object );
        EXPECT_FALSE( failed.isOk() );
        EXPECT_EQ( &object, failed.value );
        const Uint32Result ok = Uint32Result::success( 7u );
        EXPECT_TRUE( ok.isOk() );
        EXPECT_EQ( 7u, ok.value );
        const MemoryRangeResult range = MemoryRangeResult::success( MemoryRange{ &object, 4u } );
        EXPECT_EQ( 4u, range.value.size );
    }
}
