#pragma once

#include "base/sources/global/format_string.h"
#include "base/sources/global/main_thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quor
{
    // Lower is more important; a text is written when its level is at most the threshold (3 from the start).
    enum TraceLevel : int32_t
    {
        TraceLevel_Fatal = 0,
        TraceLevel_Error = 1,
        TraceLevel_Warning = 2,
        TraceLevel_Info = 3,
        TraceLevel_Debug = 4,
        TraceLevel_Verbose = 5,
    };

    // The one log call: formats the text and hands it to the sink, which drops it when level is above the threshold.
    // Nothing is added to the text; by convention it starts with "[tag] " and ends with "\n". Texts longer than
    // the 2047-byte line reach the sink in several pieces.
    void trace( int32_t level, const char* pFormat, const FormatArgument* pArguments, size_t count );

    // The sink: writes the text to the installed callback, or to the debugger output and the standard output, and
    // to the trace file stream. Writes nothing before the debug system is up (debug_system.h) and drops a text
    // that the same thread emits while it is inside the sink.
    void writeTraceText( int32_t threshold, int32_t level, const char* pText );

    void setTraceLevel( int32_t level );
    int32_t getTraceLevel();

    // Replaces the debugger and standard output; receives every text whatever its level, called under the trace
    // lock.
    using TraceCallback = void ( * )( int32_t level, int32_t threshold, const char* pText, void* pUserData );
    void setTraceCallback( TraceCallback callback, void* pUserData );

    // Receives a copy of every text at or below the threshold and is flushed after each. The stream stays the
    // caller's and must stay open while it is installed.
    void setTraceFileStream( WriteStream* pStream );

    // Where the debugger output goes: UTF-16 pieces of at most 1024 units without escape sequences. There is no
    // debugger channel on this platform, so by default the pieces are dropped.
    using DebuggerOutputFunction = void ( * )( const char16_t* pText, void* pUserData );
    void setDebuggerOutputFunction( DebuggerOutputFunction function, void* pUserData );

    // The debugger and standard output only: no level test, no re-entrancy guard, no file stream.
    void writeTextToTraceOutputs( const char* pText );

    // A write stream whose text goes to the sink at a fixed level: on every full 2047-byte window and when it is
    // closed. Text after a stream error is never emitted.
    struct TraceWriteStream : WriteStream
    {
        static constexpr uint64_t LineCapacity = 2047u;

        int32_t threshold;
        int32_t level;
        char lineBuffer[ LineCapacity + 1u ];
        bool isOpen;

        explicit TraceWriteStream( int32_t traceLevel );
        TraceWriteStream( int32_t traceThreshold, int32_t traceLevel );
        ~TraceWriteStream();
        TraceWriteStream( const TraceWriteStream& ) = delete;
        TraceWriteStream& operator=( const TraceWriteStream& ) = delete;

        // An open stream first emits what it holds.
        void open( int32_t traceThreshold, int32_t traceLevel );
        void open( int32_t traceLevel );
        void close();

        static uint64_t flushToTrace( WriteStream* pStream, uint64_t wanted );
    };

    template< typename... Args >
    void traceLevel( int32_t level, const char* pFormat, const Args&... args )
    {
        const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )..., FormatArgument{} };
        trace( level, pFormat, arguments, sizeof...( Args ) );
    }

    template< typename... Args >
    void traceFatal( const char* pFormat, const Args&... args ) { traceLevel( TraceLevel_Fatal, pFormat, args... ); }
    template< typename... Args >
    void traceError( const char* pFormat, const Args&... args ) { traceLevel( TraceLevel_Error, pFormat, args... ); }
    template< typename... Args >
    void traceWarning( const char* pFormat, const Args&... args ) { traceLevel( TraceLevel_Warning, pFormat, args... ); }
    template< typename... Args >
    void traceInfo( const char* pFormat, const Args&... args ) { traceLevel( TraceLevel_Info, pFormat, args... ); }
    template< typename... Args >
    void traceDebug( const char* pFormat, const Args&... args ) { traceLevel( TraceLevel_Debug, pFormat, args... ); }
    template< typename... Args >
    void traceVerbose( const char* pFormat, const Args&... args ) { traceLevel( TraceLevel_Verbose, pFormat, args... ); }

    // Bit dumps for protocol debugging. "Lsb first": bit i is bit (i mod 8) of byte i / 8; "Msb first": bit
    // 7 - (i mod 8). The digits are written as 0 and 1, followed by "\n".
    void traceBitsLsbFirst( const uint8_t* pData, uint64_t firstBit, uint64_t bitCount );
    void writeBitsLsbFirst( WriteStream* pStream, const uint8_t* pData, uint64_t firstBit, uint64_t bitCount );
    void traceBitsMsbFirst( const uint8_t* pData, uint64_t firstBit, uint64_t bitCount );
    // Groups of 8 bits, least significant first, as "%02x " (the last group may be shorter), then "\n"; level 3.
    void traceBitsAsHexBytes( const uint8_t* pData, uint64_t firstBit, uint64_t bitCount );
    // Whole bytes most significant bit first as "%02x", then ", lastBits: " and the last 1-8 bits as digits.
    void traceBitStream( const uint8_t* pData, uint64_t firstBit, uint64_t bitCount );

    // Call stacks: one "%s - %p\n" line per address (up to the first null) with its symbol text.
    constexpr uint32_t MaximumCallStackDepth = 32u;
    void writeCallStackAddresses( WriteStream* pStream, void* const* ppAddresses, uint32_t count );
    void traceCallStackAddresses( int32_t level, void* const* ppAddresses, uint32_t count );
    // The calling thread's stack without the dump's own frames and framesToSkip further ones, between two rule
    // lines; nothing when no frame was captured.
    void writeCallStack( WriteStream* pStream, uint32_t framesToSkip );
    void traceCallStack( int32_t level, uint32_t framesToSkip );

    namespace platform
    {
        // The whole text, also when the system takes it in pieces; failures are ignored. Async-signal-safe.
        void writeStandardOutput( const char* pText, size_t length );
        void writeStandardError( const char* pText, size_t length );
    }

    // The path of a source file from the project root ("code/..."), whatever path the compiler was given.
    constexpr const char* getSourcePath( const char* pFile )
    {
        const char* pResult = pFile;
        for( const char* p = pFile; *p != '\0'; ++p )
        {
            if( ( p == pFile || p[ -1 ] == '/' ) && p[ 0 ] == 'c' && p[ 1 ] == 'o' && p[ 2 ] == 'd' && p[ 3 ] == 'e' &&
                p[ 4 ] == '/' )
            {
                pResult = p;
            }
        }
        return pResult;
    }

    // Reports once per call site and process run that an operation is not implemented on this platform.
    void traceNotImplemented( const char* pFile, int32_t line, const char* pFunctionName );

#define QUOR_REPORT_NOT_IMPLEMENTED( functionName )                                               \
    do                                                                                            \
    {                                                                                             \
        static std::atomic< bool > s_notImplementedReported{ false };                             \
        if( !s_notImplementedReported.exchange( true, std::memory_order_relaxed ) )               \
        {                                                                                         \
            ::quor::traceNotImplemented( ::quor::getSourcePath( __FILE__ ), __LINE__, functionName ); \
        }                                                                                         \
    } while( false )

    // The table through which a host reaches the base's debug and trace services. Entries without a function
    // are null.
    using BreakCallback = void ( * )( const char* pText, void* pUserData );
    struct BaseFunctionTable
    {
        void ( *initializeDebugSystem )();
        void ( *shutdownDebugSystem )();
        void ( *setTraceLevel )( int32_t level );
        int32_t ( *getTraceLevel )();
        void ( *setTraceFileStream )( WriteStream* pStream );
        void ( *setBreakCallback )( BreakCallback callback, void* pUserData );
        bool ( *hasBreakCallback )();
        BreakCallback ( *getBreakCallback )();
        void* ( *getBreakCallbackUserData )();
        void ( *setTraceCallback )( TraceCallback callback, void* pUserData );
        void ( *writeTraceText )( int32_t threshold, int32_t level, const char* pText );
        int32_t ( *setHostData )( void* pData, int64_t value );
        void* ( *getHostDataPointer )();
        int64_t ( *getHostDataValue )();
        void* pUnused14;
        void* pUnused15;
        uint32_t ( *captureStackBackTrace )( uint32_t framesToSkip, uint32_t count, void** ppAddresses );
        void ( *lookupMapFileSymbol )( char* pBuffer, size_t capacity, const void* pAddress );
        void ( *setDataBreakPoint )( uint32_t slot, const void* pAddress, uint32_t length, uint32_t kind );
        void ( *initializeMainThread )();
        void ( *shutdownMainThread )();
        bool ( *isMainThreadInitialized )();
        bool ( *isMainThread )();
        SetThreadDescriptionFunction ( *getSetThreadDescriptionFunction )();
        void* pUnused[ 13 ];
    };
    static_assert( sizeof( BaseFunctionTable ) == 37u * sizeof( void* ) );

    // Filled on the first request.
    const BaseFunctionTable* getBaseFunctionTable();
    // Entries 0-13 and 16-18, also into a caller's table.
    void fillBaseDebugFunctions( BaseFunctionTable* pTable );
    // Entries 19-23.
    void fillBaseThreadFunctions( BaseFunctionTable* pTable );
    // Entries 11-13: a pointer and a number a host keeps with the base.
    int32_t setHostData( void* pData, int64_t value );
    void* getHostDataPointer();
    int64_t getHostDataValue();
}
