/*
 * Keeps the process-wide debugging state: a reference-counted start-up and shut-down that create
 * the trace lock and load the stack walker, a symbol search path built from the executable's
 * directory and environment variables, stack capture, a parsed processor count and the break
 * machinery. Three file-level records hold the state; DebugSystem's count governs the lock, and
 * StackWalker keeps its own count so it can also be started directly. A break either reaches a
 * registered callback as one formatted message, or is written as a fatal trace with the call
 * stack, after which the process exits unless a debugger is attached.
 */
#include "base/sources/global/debug_system.h"

#include "base/sources/global/file_path.h"
#include "base/sources/global/main_thread.h"
#include "base/sources/global/process_environment.h"
#include "base/sources/global/string_utilities.h"

#include <atomic>

namespace quor
{
    namespace
    {
        // A function that counts its own frame among the frames to skip must keep that frame: a call in tail
        // position would become a jump in optimised builds, and the caller's frame would be skipped in its place.
        inline void keepOwnFrame()
        {
            // An empty statement that emits no instructions but that the compiler may neither drop
            // nor move across memory accesses, so a call placed before it is not the function's
            // last action.
            asm volatile( "" ::: "memory" );
        }

        // Changed on the main thread during start-up and shut-down only; read by every thread that traces.
        struct DebugSystem
        {
            // Number of initializeDebugSystem calls not yet matched by shutdownDebugSystem; the
            // first creates the lock and the one that brings it back to zero destroys it.
            std::atomic< uint32_t > userCount{ 0u };
            // Set only after traceLock.create and cleared before destroy, so getTraceLock hands
            // out the mutex only while it exists.
            std::atomic< bool > lockPresent{ false };
            Mutex traceLock;
        };
        DebugSystem s_debugSystem;

        struct StackWalker
        {
            uint32_t userCount = 0u;
            // True from the first initializeStackWalker to the last shutdown, even when the
            // platform symbol reader failed to start.
            std::atomic< bool > symbolsLoaded{ false };
            char symbolSearchPath[ SymbolSearchPathCapacity ] = {};
        };
        StackWalker s_stackWalker;

        struct BreakHook
        {
            std::atomic< BreakCallback > callback{ nullptr };
            std::atomic< void* > pUserData{ nullptr };
            std::atomic< const char* > pFile{ nullptr };
            std::atomic< int32_t > line{ 0 };
        };
        BreakHook s_breakHook;

        constexpr size_t BreakMessageCapacity = 2048u;
        // Nine characters and the terminator; a longer NUMBER_OF_PROCESSORS value does not fit,
        // and any result other than success or not-found ends in the warning and a count of 1.
        constexpr size_t ProcessorCountValueCapacity = 10u;  // 9 characters

        void writeStarRule( WriteStream* pStream )
        {
            static const char s_stars[] =
                "********************************************************************************";
            // Eighty stars and the terminator, so each rule is exactly 80 columns wide.
            static_assert( sizeof( s_stars ) == 81u );
            pStream->writeString( s_stars );
        }

        bool isBlank( char c )
        {
            // Space and the control characters 9 to 13 (tab, line feed, vertical tab, form feed,
            // carriage return), the C locale's blanks.
            return c == ' ' || ( c >= 9 && c <= 13 );
        }
    }  // namespace

    void initializeDebugSystem()
    {
        // These two run on every call, not only the first; each is paired with shutdownMainThread
        // in shutdownDebugSystem.
        platform::setConsoleOutputToUtf8();
        initializeMainThread();
        if( s_debugSystem.userCount.load() == 0u )
        {
            s_debugSystem.traceLock.create( "TraceLock" );
            // lockPresent is published before userCount, so once the count is non-zero the lock is
            // already usable.
            s_debugSystem.lockPresent.store( true );
            s_debugSystem.userCount.store( 1u );
            // The debug system as a whole holds one count on the stack walker, taken here and
            // released at its last shutdown.
            initializeStackWalker();
        }
        else
        {
            s_debugSystem.userCount.fetch_add( 1u );
        }
    }

    void shutdownDebugSystem()
    {
        // The zero check keeps an unmatched shutdown from wrapping the count; only the call that
        // moves it from 1 to 0 tears down, while shutdownMainThread still runs on every call.
        if( s_debugSystem.userCount.load() != 0u && s_debugSystem.userCount.fetch_sub( 1u ) == 1u )
        {
            shutdownStackWalker();
            if( s_debugSystem.lockPresent.exchange( false ) )
            {
                s_debugSystem.traceLock.destroy();
            }
        }
        shutdownMainThread();
    }

    uint32_t getDebugSystemUserCount()
    {
        return s_debugSystem.userCount.load( std::memory_order_relaxed );
    }

    Mutex* getTraceLock()
    {
        // Acquire pairs with the store made after create, so a caller that gets the mutex sees it
        // created; before start-up and after the last shutdown this returns nullptr.
        return s_debugSystem.lockPresent.load( std::memory_order_acquire ) ? &s_debugSystem.traceLock : nullptr;
    }

    void initializeStackWalker()
    {
        // Post-increment: only the call that finds zero builds the path; later calls just add a
        // count for shutdownStackWalker to remove.
        if( s_stackWalker.userCount++ != 0u )
        {
            return;
        }
        char executablePath[ SymbolSearchPathCapacity ];
        if( readExecutablePath( executablePath, sizeof( executablePath ) ) != ErrorId_Ok )
        {
            // An empty path still lets buildSymbolSearchPath add the other entries.
            executablePath[ 0 ] = '\0';
        }
        buildSymbolSearchPath( s_stackWalker.symbolSearchPath, sizeof( s_stackWalker.symbolSearchPath ),
                               executablePath );
        s_stackWalker.symbolsLoaded.store( true );
        if( !platform::initializeSymbolReader() )
        {
            traceWarning( "[base] debug symbols could not be initialized. stack traces will not contain symbol "
                          "information!\n" );
        }
    }

    void shutdownStackWalker()
    {
        // An unmatched shutdown leaves a zero count alone rather than wrapping it.
        if( s_stackWalker.userCount == 0u )
        {
            return;
        }
        if( --s_stackWalker.userCount == 0u )
        {
            s_stackWalker.symbolsLoaded.store( false );
        }
    }

    bool isStackWalkerLoaded()
    {
        return s_stackWalker.symbolsLoaded.load( std::memory_order_relaxed );
    }

    const char* getSymbolSearchPath()
    {
        return s_stackWalker.symbolSearchPath;
    }

    void buildSymbolSearchPath( char* pBuffer, size_t capacity, const char* pExecutablePath )
    {
        // Never writes past SymbolSearchPathCapacity, even into a larger buffer. With SYSTEMROOT
        // set to R and one symbol variable set to S, the text reads "<exe dir>;.\;R;R\system32;S"
        // before the clean-up below.
        const size_t size = capacity < SymbolSearchPathCapacity ? capacity : SymbolSearchPathCapacity;
        FilePath executable( pExecutablePath );
        copyString( pBuffer, size, executable.getDirectoryPath() );
        appendString( pBuffer, size, ";.\\" );

        // Room for any value the environment may hold (2,047 UTF-16 units); the path cuts it.
        char value[ 4u * 2048u ];
        if( getEnvironmentVariable( value, sizeof( value ), "SYSTEMROOT" ) == ErrorId_Ok )
        {
            appendString( pBuffer, size, ";" );
            appendString( pBuffer, size, value );
            appendString( pBuffer, size, ";" );
            appendString( pBuffer, size, value );
            appendString( pBuffer, size, "\\system32" );
        }
        const char* const symbolVariables[ 2 ] = { "_NT_SYMBOL_PATH", "_NT_ALT_SYMBOL_PATH" };
        for( const char* pVariable : symbolVariables )
        {
            if( getEnvironmentVariable( value, sizeof( value ), pVariable ) == ErrorId_Ok )
            {
                appendString( pBuffer, size, ";" );
                appendString( pBuffer, size, value );
            }
        }
        // Forward slashes become backslashes, so "D:/sym" ends as "D:\sym".
        replaceCharacter( pBuffer, '/', '\\' );
        // Quotes have no meaning in a search list.
        char* pWrite = pBuffer;
        // Compacts in place: pWrite never passes pRead, so each kept byte moves left or stays, and
        // a quoted entry loses only its quote marks.
        for( const char* pRead = pBuffer; *pRead != '\0'; ++pRead )
        {
            if( *pRead != '"' )
            {
                *pWrite++ = *pRead;
            }
        }
        *pWrite = '\0';
    }

    void lookupMapFileSymbol( char* pBuffer, size_t capacity, const void* pAddress )
    {
        // Without a loaded walker only the address is written, and the platform lookup is not
        // tried.
        if( !isStackWalkerLoaded() )
        {
            formatStringToBuffer( pBuffer, capacity, "%p - No Map file loaded", pAddress );
            return;
        }
        platform::SourceLocation location = {};
        if( !platform::lookUpSourceLocation( &location, pAddress ) )
        {
            formatStringToBuffer( pBuffer, capacity, "Not found in Map file" );
            return;
        }
        // An empty function name keeps the file and line but prints a placeholder instead of an
        // empty field.
        const char* pName = location.function[ 0 ] != '\0' ? location.function : "[Function name not found]";
        formatStringToBuffer( pBuffer, capacity, "%s(%i) : %s", location.pFile, location.line, pName );
    }

    __attribute__( ( noinline ) ) uint32_t captureStackAddresses( uint32_t framesToSkip, uint32_t count,
                                                                  void** ppAddresses )
    {
        // Adding one skips this function's own frame, so framesToSkip counts from the caller;
        // noinline guarantees that frame exists.
        const uint32_t captured = platform::captureStackAddresses( framesToSkip + 1u, count, ppAddresses );
        keepOwnFrame();
        return captured;
    }

    __attribute__( ( noinline ) ) uint32_t captureStackBackTrace( uint32_t framesToSkip, uint32_t count,
                                                                  void** ppAddresses )
    {
        const uint32_t captured = platform::captureStackAddresses( framesToSkip + 1u, count, ppAddresses );
        // All or nothing: fewer frames than asked for returns 0, so count 16 with 10 captured
        // gives 0.
        return captured < count ? 0u : captured;
    }

    // Accepts blanks, an optional '+', more blanks, then only decimal digits up to the terminator:
    // " + 8" gives 8, while "8 " and "-2" give 0.
    uint32_t parseProcessorCount( const char* pText )
    {
        const char* p = pText;
        while( isBlank( *p ) )
        {
            ++p;
        }
        if( *p == '+' )
        {
            ++p;
        }
        while( isBlank( *p ) )
        {
            ++p;
        }
        if( *p < '0' || *p > '9' )
        {
            return 0u;
        }
        uint32_t value = 0u;
        for( ; *p >= '0' && *p <= '9'; ++p )
        {
            const uint32_t digit = uint32_t( *p - '0' );
            // Rejects before the multiply would pass 0xFFFFFFFF: "4294967295" is accepted, but
            // "4294967296" gives 0 at its last digit, since 429496729 exceeds (0xFFFFFFFF - 6) /
            // 10 = 429496728.
            if( value > ( 0xFFFFFFFFu - digit ) / 10u )
            {
                return 0u;
            }
            value = value * 10u + digit;
        }
        if( *p != '\0' )
        {
            return 0u;
        }
        // 0 stays the failure signal, so a literal zero count is raised to one: "0" gives 1.
        return value == 0u ? 1u : value;
    }

    uint32_t getProcessorCount()
    {
        char value[ ProcessorCountValueCapacity ];
        const ErrorId error = getEnvironmentVariable( value, sizeof( value ), "NUMBER_OF_PROCESSORS" );
        // Only not-found counts as the variable being absent; a value that is present but
        // unreadable or unparsable is warned about instead.
        if( error == ErrorId_NotFound )
        {
            // This platform does not set the variable: ask the system.
            const uint32_t count = platform::getSystemProcessorCount();
            // A system answer of 0 is taken as 1 without a warning.
            return count != 0u ? count : 1u;
        }
        const uint32_t count = error == ErrorId_Ok ? parseProcessorCount( value ) : 0u;
        if( count == 0u )
        {
            traceWarning( "[task] Could not get number of installed processors.. assuming 1\n" );
            return 1u;
        }
        return count;
    }

    bool isDebuggerAttached()
    {
        return platform::isDebuggerAttached();
    }

    bool breakIntoDebugger()
    {
        // Returns false without raising anything when no debugger is attached, so the caller
        // learns whether the break happened.
        if( !platform::isDebuggerAttached() )
        {
            return false;
        }
        platform::raiseBreak();
        return true;
    }

    __attribute__( ( noinline ) ) void* getReturnAddress()
    {
        // Level 0 is this function's own return address, the instruction after the call in its
        // caller; noinline keeps that call real.
        return __builtin_return_address( 0 );
    }

    namespace debug
    {
        void setDataBreakPoint( uint32_t slot, const void* pAddress, uint32_t length, uint32_t kind )
        {
            const int32_t slotNumber = int32_t( slot );
            // A null address clears the slot instead of setting it; length and kind are not used
            // on that path.
            if( pAddress == nullptr )
            {
                platform::clearDataBreakPoint( slot );
                traceVerbose( "[debug::setDataBreakPoint] Data breakpoint %d unset\n", slotNumber );
                return;
            }
            const uint64_t address = uint64_t( reinterpret_cast< uintptr_t >( pAddress ) );
            const uint32_t result = platform::setDataBreakPoint( slot, pAddress, length, kind );
            if( result != 0u )
            {
                // The address is widened to 64 bits for the %08x text, which pads it to at least
                // eight hex digits.
                traceVerbose( "[debug::setDataBreakPoint] Could not set data breakpoint %d (%08x), error %d\n",
                              slotNumber, address, int32_t( result ) );
                return;
            }
            traceVerbose( "[debug::setDataBreakPoint] Data breakpoint %d (%08x) set\n", slotNumber, address );
        }
    }  // namespace debug

    void setBreakCallback( BreakCallback callback, void* pUserData )
    {
        // User data is stored before the callback, and forwardBreakReport loads the callback
        // first, so a thread that sees the new callback also sees its data.
        s_breakHook.pUserData.store( pUserData );
        s_breakHook.callback.store( callback );
    }

    bool hasBreakCallback()
    {
        return s_breakHook.callback.load() != nullptr;
    }

    BreakCallback getBreakCallback()
    {
        return s_breakHook.callback.load();
    }

    void* getBreakCallbackUserData()
    {
        return s_breakHook.pUserData.load();
    }

    void setBreakSourceLocation( const char* pFile, int32_t line )
    {
        // Line before file for the same reason: writeBreakReport loads the file first and the line
        // after it.
        s_breakHook.line.store( line );
        s_breakHook.pFile.store( pFile );
    }

    __attribute__( ( noinline ) ) void writeBreakReport( WriteStream* pStream, const char* pFormat,
                                                         const FormatArgument* pArguments, size_t count )
    {
        // Layout: a blank line, an 80-star rule, the file and line or a bare label, the message,
        // another rule, then the call stack.
        pStream->writeByte( '\n' );
        writeStarRule( pStream );
        pStream->writeString( "\n  " );
        const char* pFile = s_breakHook.pFile.load();
        if( pFile != nullptr )
        {
            formatString( pStream, "%s(%i) : BREAK issued : ", pFile, s_breakHook.line.load() );
        }
        else
        {
            pStream->writeString( "BREAK issued : " );
            pStream->writeString( "   :\n\n" );
        }
        formatString( pStream, &DefaultFormatSpecification, pFormat, pArguments, count );
        pStream->writeByte( '\n' );
        writeStarRule( pStream );
        pStream->writeByte( '\n' );
        // Skip count 1 leaves out this function's frame, and keepOwnFrame after the call stops it
        // becoming a tail call that would shift that count.
        writeCallStack( pStream, 1u );
        keepOwnFrame();
    }

    void reportBreak( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        // With a callback set the break reaches only the callback: nothing is traced and the
        // process keeps running.
        if( hasBreakCallback() )
        {
            forwardBreakReport( pFormat, pArguments, count );
            return;
        }
        {
            // The stream is closed in its own scope so the report is written out before the
            // process may exit below.
            TraceWriteStream stream( TraceLevel_Fatal );
            writeBreakReport( &stream, pFormat, pArguments, count );
            stream.close();
        }
        if( !platform::isDebuggerAttached() )
        {
            platform::exitProcess( 1 );
        }
        // Re-raises while a debugger stays attached, so continuing past the break stops here
        // again; once it detaches, reportBreak returns to its caller.
        while( platform::isDebuggerAttached() )
        {
            platform::raiseBreak();
        }
    }

    __attribute__( ( noinline ) ) void endProcess( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        {
            // Unlike reportBreak, no callback is consulted and no debugger check is made: the
            // message and call stack are traced, then the process exits with code 1.
            TraceWriteStream stream( TraceLevel_Fatal );
            formatString( &stream, &DefaultFormatSpecification, pFormat, pArguments, count );
            writeCallStack( &stream, 1u );
            stream.close();
        }
        platform::exitProcess( 1 );
    }

    void forwardBreakReport( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        const BreakCallback callback = s_breakHook.callback.load();
        // Loaded again because the callback may have been cleared after hasBreakCallback returned
        // true.
        if( callback == nullptr )
        {
            return;
        }
        char message[ BreakMessageCapacity ];
        // Formatted into a 2048-byte stack buffer, so the callback receives one finished string
        // and no format arguments.
        formatStringToBuffer( message, sizeof( message ), pFormat, pArguments, count );
        callback( message, s_breakHook.pUserData.load() );
    }
}  // namespace quor
