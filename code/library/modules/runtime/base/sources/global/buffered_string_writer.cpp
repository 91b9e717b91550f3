/*
 * Implements a write stream whose window is the 1,024-byte internal buffer. Opening it installs a
 * flush function chosen by the target's type, and each flush copies the bytes written so far to
 * the target and then shows the whole buffer again. pTarget is shared by open, close and both
 * flush functions, which read it to find where the bytes go. close flushes while pTarget is still
 * set, then clears it and resets the stream part to its default state.
 */
#include "base/sources/global/buffered_string_writer.h"

#include <cstring>

namespace quor
{
    BufferedStringWriter::BufferedStringWriter()
        : WriteStream{}
        , pTarget( nullptr )
    {
    }

    BufferedStringWriter::~BufferedStringWriter()
    {
        close();
    }

    void BufferedStringWriter::openWith( void* pNewTarget, FlushFunction function )
    {
        pTarget = pNewTarget;
        WriteStream::open( internalBuffer, BufferSize, function, nullptr );
    }

    void BufferedStringWriter::open( DynString* pString )
    {
        openWith( pString, &BufferedStringWriter::flushToDynString );
    }

    void BufferedStringWriter::open( GrowableStringBuffer* pBuffer )
    {
        openWith( pBuffer, &BufferedStringWriter::flushToStringBuffer );
    }

    void BufferedStringWriter::close()
    {
        if( pTarget != nullptr )
        {
            // Flushing must come before pTarget is cleared, because both flush functions skip the
            // copy when pTarget is null.
            flush( 0u );
        }
        pTarget = nullptr;
        static_cast< WriteStream& >( *this ) = WriteStream{};
    }

    uint64_t BufferedStringWriter::restartBuffer()
    {
        // The answer is how many bytes this flush took: everything written since the window was
        // last shown.
        const uint64_t taken = position;
        showWindow( internalBuffer, BufferSize );
        return taken;
    }

    uint64_t BufferedStringWriter::flushToDynString( WriteStream* pStream, uint64_t /*wanted*/ )
    {
        BufferedStringWriter* pSelf = static_cast< BufferedStringWriter* >( pStream );
        const char* pBytes = reinterpret_cast< const char* >( pSelf->pBuffer );
        DynString* pString = static_cast< DynString* >( pSelf->pTarget );
        if( pString != nullptr && !pString->appendRange( StringRange{ pBytes, pBytes + pSelf->position } ) )
        {
            // The string could not grow: from here on the stream drops its output like any failed stream.
            pSelf->error = ErrorId_OutOfMemory;
            pSelf->flushFunction = &WriteStream::discardOutput;
            return WriteStream::discardOutput( pSelf, 0u );
        }
        return pSelf->restartBuffer();
    }

    uint64_t BufferedStringWriter::flushToStringBuffer( WriteStream* pStream, uint64_t /*wanted*/ )
    {
        BufferedStringWriter* pSelf = static_cast< BufferedStringWriter* >( pStream );
        GrowableStringBuffer* pTargetBuffer = static_cast< GrowableStringBuffer* >( pSelf->pTarget );
        const uint64_t count = pSelf->position;
        // A failed reserve is not reported; restartBuffer still throws the buffered bytes away, so
        // the target simply misses them.
        if( pTargetBuffer != nullptr && count != 0u && pTargetBuffer->reserve( pTargetBuffer->length + count ) )
        {
            memcpy( pTargetBuffer->pData + pTargetBuffer->length, pSelf->pBuffer, count );
            pTargetBuffer->length += count;
        }
        return pSelf->restartBuffer();
    }
}
