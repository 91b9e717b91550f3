#include "base/sources/global/trace.h"

#include <cerrno>
#include <unistd.h>

namespace quor
{
    namespace
    {
        std::atomic< int32_t > s_traceThreshold{ TraceLevel_Info };

        struct LineStream : WriteStream
        {
            int32_t level;
            int32_t threshold;
            char lineBuffer[ 2048 ];
        };

        void writeToStandardOutput( const char* pText, size_t length )
        {
            while( length != 0u )
            {
                const ssize_t written = ::write( 1, pText, length );
                if( written < 0 )
                {
                    if( errno == EINTR )
                    {
                        continue;
                    }
                    return;
                }
                pText += written;
                length -= size_t( written );
            }
        }

        uint64_t flushLine( WriteStream* pStream, uint64_t /*wanted*/ )
        {
            LineStream* pLine = static_cast< LineStream* >( pStream );
            const uint64_t taken = pLine->position;
            if( taken != 0u && pLine->level <= pLine->threshold )
            {
                writeToStandardOutput( pLine->lineBuffer, taken );
            }
            pLine->pBuffer = reinterpret_cast< uint8_t* >( pLine->lineBuffer );
            pLine->capacity = sizeof( pLine->lineBuffer ) - 1u;
            pLine->position = 0u;
            return taken;
        }
    }

    void setTraceLevel( int32_t level )
    {
        s_traceThreshold.store( level, std::memory_order_relaxed );
    }

    int32_t getTraceLevel()
    {
        return s_traceThreshold.load( std::memory_order_relaxed );
    }

    void trace( int32_t level, const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        LineStream stream;
        stream.level = level;
        stream.threshold = getTraceLevel();
        stream.open( stream.lineBuffer, sizeof( stream.lineBuffer ) - 1u, &flushLine, "TraceWriteStream" );
        formatString( &stream, &DefaultFormatSpecification, pFormat, pArguments, count );
        if( stream.error == ErrorId_Ok )
        {
            stream.flush( 0u );
        }
    }

    void traceNotImplemented( const char* pFile, int32_t line, const char* pFunctionName )
    {
        traceError( "%s(%i) : %s is not implemented\n", pFile, line, pFunctionName );
    }
}
