#pragma once

#include "os/sources/global/native_file.h"

#include <cstddef>
#include <cstdint>

// Crash reports: a crash on the main thread inside the framework's run writes a dump file beside the executable,
// then the dump and the trace file are packed into a zip beside it and the program ends with exit code 1. The
// crash handler runs in whatever state the crash left the process: it uses only async-signal-safe calls, fixed
// static buffers and values registered beforehand, and packs nothing itself.

namespace quor
{
    struct GameFramework;

    constexpr size_t CrashPathCapacity = 260u;

    // The framework context whose crash callback and trace file the crash path uses; null while none is.
    void setCrashContext( GameFramework* pContext );
    GameFramework* getCrashContext();
    // The question a program with a user interface asks before packing; null restores the default text.
    void setCrashQuestionText( const char* pText );
    const char* getCrashQuestionText();

    // The executable's image, stored at process entry.
    void setModuleHandle( void* pHandle );
    void* getModuleHandle();

    // A broken-down calendar time.
    struct CrashTime
    {
        int32_t year;
        int32_t month;  // 1-12
        int32_t day;    // 1-31
        int32_t hour;
        int32_t minute;
        int32_t second;
    };
    // Seconds since 1970 plus the local offset from UTC, broken down; async-signal-safe.
    CrashTime convertToCrashTime( int64_t secondsSince1970, int64_t utcOffsetSeconds );

    // "%s%s.dmp": the executable's folder (ending in a separator) and its name without extension. Always
    // terminated, cut when too long; async-signal-safe.
    void formatCrashDumpPath( char* pBuffer, size_t capacity, const char* pDirectory, const char* pBaseName );
    // "%s%s-%s-%04d%02d%02d-%02d%02d%02d-%ld-%ld.zip": folder, program name, build number, local time of the
    // crash, process id, crashing thread id. Always terminated, cut when too long; async-signal-safe.
    void formatCrashZipPath( char* pBuffer, size_t capacity, const char* pDirectory, const CrashTime& time,
                             int64_t processId, int64_t threadId );

    // Progress of the packing for a host that shows it: a line of text and a value out of a total.
    struct CrashPackProgress
    {
        void ( *setLine )( void* pUserData, const char* pText );
        void ( *setProgress )( void* pUserData, uint32_t done, uint32_t total );
        void* pUserData;
    };
    constexpr uint32_t CrashPackProgressTotal = 1000u;

    // Packs the dump and then the trace file (when a path is given) into a new zip, readable by its owner only:
    // each entry named by the file's name and extension, deflated at level 9, dated by the crash's local time, with
    // zero attributes; the zip's comment is "no comment". A file that cannot be opened is skipped. False when the
    // zip cannot be created.
    bool packCrashFiles( const char* pZipPath, const char* pDumpPath, const char* pTraceFilePath,
                         const CrashTime& time, const CrashPackProgress* pProgress );

    // Process entry: catches crashes of the calling thread (the main thread) until removeCrashGuard. Other threads
    // are not guarded: their crashes take the course they would have taken without the guard.
    bool installCrashGuard();
    void removeCrashGuard();

    // The program re-runs itself in this mode to pack a crash report outside the crashed process's signal context.
    bool isCrashPackRequest( int32_t argumentCount, char** ppArguments );
    // Packs the files, tells the user where the report is and answers the exit code 1.
    int32_t runCrashPackRequest( int32_t argumentCount, char** ppArguments );
    // The hidden first argument of the pack mode.
    extern const char* const CrashPackArgument;

    // Async-signal-safe text building into a fixed buffer: always terminated, cut when full.
    struct CrashText
    {
        char* pBuffer;
        size_t capacity;
        size_t length;

        CrashText( char* pTargetBuffer, size_t bufferCapacity );
        CrashText& append( const char* pText );
        // Decimal, at least minimumDigits digits (zero-padded).
        CrashText& appendDecimal( int64_t value, uint32_t minimumDigits = 1u );
        // "0x" and exactly digitCount lower-case hexadecimal digits.
        CrashText& appendHex( uint64_t value, uint32_t digitCount );
    };

    namespace platform
    {
        // The dump: signal, fault address, registers, the stack of the crashing thread and the memory map, as
        // text, written with async-signal-safe calls only. The signal information and the machine context are
        // the handler's (siginfo_t and ucontext_t); either may be null. False when a write failed.
        bool writeCrashDump( NativeFileHandle file, int32_t signal, const void* pSignalInfo, const void* pUserContext,
                             int64_t timeSeconds );
        // The signal's name ("SIGSEGV"), or "signal" for others.
        const char* getCrashSignalName( int32_t signal );
    }
}
