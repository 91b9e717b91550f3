#pragma once

#include "base/sources/global/format_string.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quor
{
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
    void trace( int32_t level, const char* pFormat, const FormatArgument* pArguments, size_t count );

    void setTraceLevel( int32_t level );
    int32_t getTraceLevel();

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
}
