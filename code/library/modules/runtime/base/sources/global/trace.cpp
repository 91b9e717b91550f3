/*
 * Routes every trace text through one sink that writes it under a shared lock to a callback, or to
 * the debugger output and standard output, and also to an optional file stream. trace formats into
 * a TraceWriteStream, whose flush hands each full or final window to writeTraceText with the
 * threshold taken when the stream was opened. The debugger path drops terminal escape sequences
 * and converts UTF-8 pieces of at most 1024 bytes to UTF-16. A thread-local flag drops any trace
 * made from inside the sink. The file also holds the bit and call-stack dump helpers, the host
 * data slot and the function table that gives a host these services.
 */
#include "base/sources/global/trace.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/outside_text.h"
#include "base/sources/global/unicode.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Read and written relaxed: it orders nothing, and a thread may briefly see an older
        // threshold.
        std::atomic< int32_t > s_traceThreshold{ TraceLevel_Info };

        // Assigned under the trace lock; the sink reads them under it too.
        std::atomic< TraceCallback > s_traceCallback{ nullptr };
        std::atomic< void* > s_pTraceUserData{ nullptr };
        // The sink stops using a stream as soon as setTraceFileStream installs another one,
        // including null.
        std::atomic< WriteStream* > s_pTraceFileStream{ nullptr };
        // Whether the trace file's failure was said; a new trace file may fail again.
        std::atomic< bool > s_traceFileFailureReported{ false };

        std::atomic< DebuggerOutputFunction > s_debuggerOutput{ nullptr };
        std::atomic< void* > s_pDebuggerOutputUserData{ nullptr };

        // Set while this thread is inside the sink: a trace from there (a callback, the file stream's own error
        // report) would recurse or deadlock, so it is dropped.
        thread_local bool t_insideTraceSink = false;

        constexpr size_t DebuggerChunkCapacity = 1024u;

        struct HostData
        {
            std::atomic< void* > pData{ nullptr };
            std::atomic< int64_t > value{ 0 };
        };
        // Pointer and value are two separate atomics, so a reader racing with setHostData can see
        // one new and one old.
        HostData s_hostData;

        class TraceLockScope
        {
          public:
            // When no trace lock is available yet, the scope locks nothing and output goes
            // unserialised.
            TraceLockScope() : m_pLock( getTraceLock() )
            {
                if( m_pLock != nullptr )
                {
                    m_pLock->lock();
                }
            }
            ~TraceLockScope()
            {
                if( m_pLock != nullptr )
                {
                    m_pLock->unlock();
                }
            }
            TraceLockScope( const TraceLockScope& ) = delete;
            TraceLockScope& operator=( const TraceLockScope& ) = delete;

          private:
            Mutex* m_pLock;
        };

        struct DebuggerChunk
        {
            char text[ DebuggerChunkCapacity + 1u ];
            size_t length;

            void emit( DebuggerOutputFunction output, void* pUserData )
            {
                if( length == 0u )
                {
                    return;
                }
                // The text holds one byte more than the capacity, so the terminator always fits.
                text[ length ] = '\0';
                char16_t units[ DebuggerChunkCapacity + 1u ];
                // A UTF-8 piece of at most 1024 bytes never needs more than 1024 UTF-16 units, so
                // the unit buffer is large enough.
                convertUtf8ToUtf16( units, sizeof( units ), text );
                output( units, pUserData );
                length = 0u;
            }
        };

        // Escape sequences (ESC '[' up to a final byte 0x40-0x7E) mean nothing to a debugger and are left out. A
        // chunk ends before a character that would not fit whole, so no piece starts or ends inside one.
        void writeToDebugger( const char* pText )
        {
            // The acquire load pairs with the release store in setDebuggerOutputFunction, so the
            // user data stored before the function is seen with it.
            const DebuggerOutputFunction output = s_debuggerOutput.load( std::memory_order_acquire );
            if( output == nullptr )
            {
                return;
            }
            void* pUserData = s_pDebuggerOutputUserData.load( std::memory_order_relaxed );
            DebuggerChunk chunk;
            chunk.length = 0u;
            const uint8_t* p = reinterpret_cast< const uint8_t* >( pText );
            while( *p != 0u )
            {
                if( p[ 0 ] == 0x1Bu && p[ 1 ] == '[' )
                {
                    // Text gathered before the sequence is emitted first, so the sequence splits
                    // the output into separate pieces.
                    chunk.emit( output, pUserData );
                    p += 2;
                    // Parameter and intermediate bytes are skipped up to the final byte in 0x40 to
                    // 0x7E, as in ESC [ 3 1 m, which ends at 'm'.
                    while( *p != 0u && ( *p < 0x40u || *p > 0x7Eu ) )
                    {
                        ++p;
                    }
                    // A sequence cut off by the end of the text is dropped with it.
                    if( *p != 0u )
                    {
                        ++p;
                    }
                    continue;
                }
                const uint32_t sequenceLength = getUtf8SequenceLength( *p );
                // Room is checked for the whole UTF-8 sequence at its lead byte; a length of 0
                // counts as one byte. A two-byte character arriving with 1023 bytes held emits the
                // chunk first.
                if( chunk.length + ( sequenceLength != 0u ? sequenceLength : 1u ) > DebuggerChunkCapacity )
                {
                    chunk.emit( output, pUserData );
                }
                // One byte is copied per pass; continuation bytes pass through the same test.
                chunk.text[ chunk.length++ ] = char( *p++ );
            }
            chunk.emit( output, pUserData );
        }

        const char* const CallStackRule =
            "+-------------------------------------------------------------------------------\n";

        bool readBitLsbFirst( const uint8_t* pData, uint64_t bit )
        {
            // Bit 10 is byte 1 shifted right by 2 here and by 7 - 2 = 5 in the
            // most-significant-first reader.
            return ( ( pData[ bit / 8u ] >> ( bit % 8u ) ) & 1u ) != 0u;
        }

        bool readBitMsbFirst( const uint8_t* pData, uint64_t bit )
        {
            return ( ( pData[ bit / 8u ] >> ( 7u - bit % 8u ) ) & 1u ) != 0u;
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

    // Taking the lock means the sink never runs between the two stores and sees a callback paired
    // with the other callback's user data.
    void setTraceCallback( TraceCallback callback, void* pUserData )
    {
        TraceLockScope lock;
        s_pTraceUserData.store( pUserData );
        s_traceCallback.store( callback );
    }

    void setTraceFileStream( WriteStream* pStream )
    {
        TraceLockScope lock;
        s_pTraceFileStream.store( pStream );
        // Clearing the flag lets a failure of the new stream be reported once more.
        s_traceFileFailureReported.store( false );
    }

    void setDebuggerOutputFunction( DebuggerOutputFunction function, void* pUserData )
    {
        TraceLockScope lock;
        s_pDebuggerOutputUserData.store( pUserData );
        s_debuggerOutput.store( function, std::memory_order_release );
    }

    void writeTraceText( int32_t threshold, int32_t level, const char* pText )
    {
        // Before the debug system has users nothing is written, and a text raised from inside the
        // sink on this thread is dropped.
        if( getDebugSystemUserCount() == 0u || t_insideTraceSink )
        {
            return;
        }
        // The flag is set before the lock is taken, so a re-entrant trace returns before trying to
        // lock again.
        t_insideTraceSink = true;
        {
            // Every output is written under the lock, so texts of different threads never interleave.
            TraceLockScope lock;
            const TraceCallback callback = s_traceCallback.load();
            if( callback != nullptr )
            {
                // The callback gets every text whatever its level and does the level test itself;
                // it replaces the debugger and standard output, but not the file stream.
                callback( level, threshold, pText, s_pTraceUserData.load() );
            }
            else if( level <= threshold )
            {
                writeToDebugger( pText );
                platform::writeStandardOutput( pText, strlen( pText ) );
            }
            WriteStream* pFileStream = s_pTraceFileStream.load();
            // The file stream gets only texts at or below the threshold and is flushed after each.
            if( level <= threshold && pFileStream != nullptr )
            {
                pFileStream->writeBytes( pText, strlen( pText ) );
                pFileStream->flush( 0u );
                // The exchange makes the report appear once per installed stream, not once per
                // lost line.
                if( pFileStream->hasError() && !s_traceFileFailureReported.exchange( true ) )
                {
                    // Every later line is lost to the file: said once where the operator still reads, since the
                    // stream's own report of the failure would go into the trace that fails.
                    char line[ 1024 ];
                    formatStringToBuffer( line, sizeof( line ),
                                          "The trace file '%k' can no longer be written (%s); the trace goes on on "
                                          "standard output only\n",
                                          OutsideText{ pFileStream->pName }, getErrorText( pFileStream->error ) );
                    platform::writeStandardError( line, strlen( line ) );
                }
            }
        }
        t_insideTraceSink = false;
    }

    void writeTextToTraceOutputs( const char* pText )
    {
        // Unlike writeTraceText this takes no level, ignores the callback and the file stream, and
        // has no re-entrancy guard.
        TraceLockScope lock;
        writeToDebugger( pText );
        platform::writeStandardOutput( pText, strlen( pText ) );
    }

    TraceWriteStream::TraceWriteStream( int32_t traceLevel ) : TraceWriteStream( getTraceLevel(), traceLevel ) {}

    TraceWriteStream::TraceWriteStream( int32_t traceThreshold, int32_t traceLevel )
        : WriteStream{}, threshold( 0 ), level( 0 ), isOpen( false )
    {
        // Fields start at zero and isOpen at false, so the close inside open has nothing to emit.
        open( traceThreshold, traceLevel );
    }

    TraceWriteStream::~TraceWriteStream()
    {
        close();
    }

    void TraceWriteStream::open( int32_t traceThreshold, int32_t traceLevel )
    {
        // Emits whatever an already open stream still holds before the new level applies.
        close();
        threshold = traceThreshold;
        level = traceLevel;
        // The window is LineCapacity bytes, one short of the buffer, leaving room for the
        // terminator flushToTrace writes.
        WriteStream::open( lineBuffer, LineCapacity, &TraceWriteStream::flushToTrace, "TraceWriteStream" );
        isOpen = true;
    }

    void TraceWriteStream::open( int32_t traceLevel )
    {
        open( getTraceLevel(), traceLevel );
    }

    void TraceWriteStream::close()
    {
        if( !isOpen )
        {
            return;
        }
        // After an error the window is the shared discard area: its bytes were never written and are not
        // emitted (the flush function is then the discarding one).
        flush( 0u );
        isOpen = false;
    }

    uint64_t TraceWriteStream::flushToTrace( WriteStream* pStream, uint64_t /*wanted*/ )
    {
        TraceWriteStream* pSelf = static_cast< TraceWriteStream* >( pStream );
        // The bytes taken are those written into the window so far; an empty window sends nothing
        // to the sink.
        const uint64_t taken = pSelf->position;
        if( taken == 0u )
        {
            return 0u;
        }
        pSelf->lineBuffer[ taken ] = '\0';
        writeTraceText( pSelf->threshold, pSelf->level, pSelf->lineBuffer );
        // Resets the window to the whole line buffer so writing starts again at its beginning.
        pSelf->showWindow( pSelf->lineBuffer, LineCapacity );
        return taken;
    }

    void trace( int32_t level, const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        // Formatted whatever the level: the sink drops what lies above the threshold.
        TraceWriteStream stream( getTraceLevel(), level );
        formatString( &stream, &DefaultFormatSpecification, pFormat, pArguments, count );
        stream.close();
    }

    void traceNotImplemented( const char* pFile, int32_t line, const char* pFunctionName )
    {
        traceError( "%s(%i) : %s is not implemented\n", pFile, line, pFunctionName );
    }

    void writeBitsLsbFirst( WriteStream* pStream, const uint8_t* pData, uint64_t firstBit, uint64_t bitCount )
    {
        // Each bit becomes one digit, with a single newline after the last.
        for( uint64_t bit = firstBit; bit < firstBit + bitCount; ++bit )
        {
            const uint32_t value = readBitLsbFirst( pData, bit ) ? 1u : 0u;
            formatString( pStream, "%d", value );
        }
        pStream->writeByte( '\n' );
    }

    void traceBitsLsbFirst( const uint8_t* pData, uint64_t firstBit, uint64_t bitCount )
    {
        // Goes through one stream, so the digits reach the sink as one text rather than one trace
        // per bit.
        TraceWriteStream stream( TraceLevel_Verbose );
        writeBitsLsbFirst( &stream, pData, firstBit, bitCount );
        stream.close();
    }

    void traceBitsMsbFirst( const uint8_t* pData, uint64_t firstBit, uint64_t bitCount )
    {
        for( uint64_t bit = firstBit; bit < firstBit + bitCount; ++bit )
        {
            const uint32_t value = readBitMsbFirst( pData, bit ) ? 1u : 0u;
            // Unlike the Lsb-first dump, each digit is a trace call of its own.
            traceVerbose( "%d", value );
        }
        traceVerbose( "\n" );
    }

    void traceBitsAsHexBytes( const uint8_t* pData, uint64_t firstBit, uint64_t bitCount )
    {
        uint8_t value = 0u;
        uint32_t collected = 0u;
        for( uint64_t bit = firstBit; bit < firstBit + bitCount; ++bit )
        {
            if( readBitLsbFirst( pData, bit ) )
            {
                // The first bit collected becomes bit 0 of the byte: bits 1, 0, 1 at the end of
                // the range print as "05 ".
                value = uint8_t( value | ( 1u << collected ) );
            }
            ++collected;
            // A group closes at eight bits or at the range's last bit, so a short tail still
            // prints as a byte.
            if( collected == 8u || bit + 1u == firstBit + bitCount )
            {
                traceInfo( "%02x ", value );
                value = 0u;
                collected = 0u;
            }
        }
        traceInfo( "\n" );
    }

    void traceBitStream( const uint8_t* pData, uint64_t firstBit, uint64_t bitCount )
    {
        uint64_t bit = firstBit;
        const uint64_t end = firstBit + bitCount;
        // Strictly greater than 8 leaves 1 to 8 bits for the digit tail: 20 bits print two bytes
        // and four digits, 16 bits one byte and eight digits, and 0 bits only the label.
        while( end - bit > 8u )
        {
            uint8_t value = 0u;
            for( uint32_t index = 0u; index < 8u; ++index, ++bit )
            {
                // Most-significant-first reading shifts each bit in from the right, so the first
                // bit read ends up as the byte's top bit.
                value = uint8_t( ( value << 1u ) | ( readBitMsbFirst( pData, bit ) ? 1u : 0u ) );
            }
            traceVerbose( "%02x", value );
        }
        traceVerbose( ", lastBits: " );
        for( ; bit < end; ++bit )
        {
            const uint32_t value = readBitMsbFirst( pData, bit ) ? 1u : 0u;
            traceVerbose( "%d", value );
        }
        traceVerbose( "\n" );
    }

    void writeCallStackAddresses( WriteStream* pStream, void* const* ppAddresses, uint32_t count )
    {
        // Stops at count or at the first null address, whichever comes first.
        for( uint32_t index = 0u; index < count && ppAddresses[ index ] != nullptr; ++index )
        {
            char symbol[ 1024 ];
            lookupMapFileSymbol( symbol, sizeof( symbol ), ppAddresses[ index ] );
            const void* pAddress = ppAddresses[ index ];
            formatString( pStream, "%s - %p\n", static_cast< const char* >( symbol ), pAddress );
        }
    }

    void traceCallStackAddresses( int32_t level, void* const* ppAddresses, uint32_t count )
    {
        TraceWriteStream stream( level );
        writeCallStackAddresses( &stream, ppAddresses, count );
        stream.close();
    }

    // Kept out of line so it is always exactly one frame, which the +1 below skips.
    __attribute__( ( noinline ) ) void writeCallStack( WriteStream* pStream, uint32_t framesToSkip )
    {
        void* addresses[ MaximumCallStackDepth ];
        const uint32_t captured = captureStackAddresses( framesToSkip + 1u, MaximumCallStackDepth, addresses );
        if( captured == 0u )
        {
            return;
        }
        pStream->writeString( CallStackRule );
        writeCallStackAddresses( pStream, addresses, captured );
        pStream->writeString( CallStackRule );
    }

    __attribute__( ( noinline ) ) void traceCallStack( int32_t level, uint32_t framesToSkip )
    {
        TraceWriteStream stream( level );
        // The +1 skips this function's frame as well, so the dump starts at its caller's callers
        // after framesToSkip.
        writeCallStack( &stream, framesToSkip + 1u );
        stream.close();
    }

    int32_t setHostData( void* pData, int64_t value )
    {
        // The value is stored before the pointer; the function always answers 1.
        s_hostData.value.store( value );
        s_hostData.pData.store( pData );
        return 1;
    }

    void* getHostDataPointer()
    {
        return s_hostData.pData.load();
    }

    int64_t getHostDataValue()
    {
        return s_hostData.value.load();
    }

    void fillBaseDebugFunctions( BaseFunctionTable* pTable )
    {
        // Entries 14 and 15 are not set here; a caller's table keeps whatever those slots held.
        pTable->initializeDebugSystem = &initializeDebugSystem;
        pTable->shutdownDebugSystem = &shutdownDebugSystem;
        pTable->setTraceLevel = &setTraceLevel;
        pTable->getTraceLevel = &getTraceLevel;
        pTable->setTraceFileStream = &setTraceFileStream;
        pTable->setBreakCallback = &setBreakCallback;
        pTable->hasBreakCallback = &hasBreakCallback;
        pTable->getBreakCallback = &getBreakCallback;
        pTable->getBreakCallbackUserData = &getBreakCallbackUserData;
        pTable->setTraceCallback = &setTraceCallback;
        pTable->writeTraceText = &writeTraceText;
        pTable->setHostData = &setHostData;
        pTable->getHostDataPointer = &getHostDataPointer;
        pTable->getHostDataValue = &getHostDataValue;
        pTable->captureStackBackTrace = &captureStackBackTrace;
        pTable->lookupMapFileSymbol = &lookupMapFileSymbol;
        pTable->setDataBreakPoint = &debug::setDataBreakPoint;
    }

    void fillBaseThreadFunctions( BaseFunctionTable* pTable )
    {
        pTable->initializeMainThread = &initializeMainThread;
        pTable->shutdownMainThread = &shutdownMainThread;
        pTable->isMainThreadInitialized = &thread::isMainThreadInitialized;
        pTable->isMainThread = &thread::isMainThread;
        pTable->getSetThreadDescriptionFunction = &thread::getSetThreadDescriptionFunction;
    }

    const BaseFunctionTable* getBaseFunctionTable()
    {
        // Filled under the guard of a function-local static, so concurrent first requests are safe.
        static const BaseFunctionTable s_table = []
        {
            // Zero-initialised, so every entry neither fill function sets stays null.
            BaseFunctionTable table = {};
            fillBaseDebugFunctions( &table );
            fillBaseThreadFunctions( &table );
            return table;
        }();
        return &s_table;
    }
}
