#pragma once

#include <cstdint>
#include <cstring>

namespace quor
{
    // Result code of every fallible operation. Stored in one byte; only the low 8 bits of a wider value count.
    // The numbers are compared, stored and logged, so they never change.
    enum ErrorId : uint8_t
    {
        ErrorId_Ok = 0,
        ErrorId_AlreadyExists = 1,
        ErrorId_BufferTooSmall = 2,
        ErrorId_Canceled = 3,
        ErrorId_CapacityExceeded = 4,
        ErrorId_CompressionError = 5,
        ErrorId_CorruptData = 6,
        ErrorId_DecompressionError = 7,
        ErrorId_EofReached = 8,
        ErrorId_FileNotFound = 9,
        ErrorId_DirectoryNotEmpty = 10,
        ErrorId_GenericError = 11,
        ErrorId_IncompatibleData = 12,
        ErrorId_InitializationFailed = 13,
        ErrorId_Internal = 14,
        ErrorId_InvalidArgument = 15,
        ErrorId_InvalidCharacter = 16,
        ErrorId_InvalidPosition = 17,
        ErrorId_InvalidState = 18,
        ErrorId_InvalidValue = 19,
        ErrorId_KeyNotFound = 20,
        ErrorId_NoConnection = 21,
        ErrorId_ConnectionRefused = 22,
        ErrorId_NetworkDown = 23,
        ErrorId_NetworkUnreachable = 24,
        ErrorId_NoFactoryFound = 25,
        ErrorId_NoMatch = 26,
        ErrorId_NoPermission = 27,
        ErrorId_NotFound = 28,
        ErrorId_NotImplemented = 29,
        ErrorId_NotSupported = 30,
        ErrorId_InvalidNumberEncoding = 31,
        ErrorId_NumberOverflow = 32,
        ErrorId_NumberUnderflow = 33,
        ErrorId_OutOfFileHandles = 34,
        ErrorId_OutOfHandles = 35,
        ErrorId_OutOfMemory = 36,
        ErrorId_TemporaryOutOfMemory = 37,
        ErrorId_ParseError = 38,
        ErrorId_ReadError = 39,
        ErrorId_ResourceNotFound = 40,
        ErrorId_InvalidStringEncoding = 41,
        ErrorId_TimeOut = 42,  // also: a resumable operation that has to be called again
        ErrorId_TypeMismatch = 43,
        ErrorId_WriteError = 44,
        ErrorId_WrongEndianness = 45,
        ErrorId_WrongVersion = 46,
        ErrorId_DiskFull = 47,
        ErrorId_BrokenPipe = 48,
        ErrorId_PathTooLong = 49,
        ErrorId_DeviceLost = 50,
        ErrorId_MemoryMapFailed = 51,
        ErrorId_AlreadyConnected = 52,
        ErrorId_ConnectionClosed = 53,
        ErrorId_StillRunning = 54,
        ErrorId_Reserved55 = 55,
        ErrorId_SharingViolation = 56,
        ErrorId_OutOfDate = 57,
        ErrorId_InUse = 58,
        ErrorId_AlreadyInProgress = 59,
        ErrorId_UserIsNotSignedIn = 60,
        ErrorId_UserHasNoOnlineAccount = 61,
        ErrorId_KickedFromGame = 62,
        ErrorId_JoinGameFailedGeneric = 63,
        ErrorId_JoinGameFailedNotFound = 64,
        ErrorId_JoinGameFailedFull = 65,
        ErrorId_QueueEmpty = 66,
        ErrorId_QueueFull = 67,
        ErrorId_SecureConnectionFailed = 68,
    };

    constexpr uint32_t ErrorIdCount = 69;

    // Text of the low 8 bits of code; "unknown error code" for every value without a text.
    const char* getErrorText( uint64_t code );

    // An error code paired with a value; the value counts only when the code is ErrorId_Ok.
    template< typename T >
    struct Result
    {
        ErrorId error;
        T value;

        bool isOk() const { return error == ErrorId_Ok; }

        static Result success( T value ) { return Result{ ErrorId_Ok, value }; }
        static Result failure( ErrorId error, T value = T{} ) { return Result{ error, value }; }
    };

    // A memory region {data, size}: the 16-byte value of a Result.
    struct MemoryRange
    {
        void* pData;
        uint64_t size;
    };
    static_assert( sizeof( MemoryRange ) == 16 );

    using PointerResult = Result< void* >;
    using Uint32Result = Result< uint32_t >;
    using MemoryRangeResult = Result< MemoryRange >;
}
