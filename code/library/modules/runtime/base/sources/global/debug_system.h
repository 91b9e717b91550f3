#pragma once

#include "base/sources/global/format_string.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The process-wide services behind the trace output: the main-thread record, the trace lock and the stack
    // walker. Counted: nested users are harmless, only the first start-up and the last shut-down act. The
    // framework starts it before anything is traced; until then the trace sink writes nothing.
    void initializeDebugSystem();
    void shutdownDebugSystem();
    uint32_t getDebugSystemUserCount();
    // The lock that orders the sink's writes; null while the debug system is down.
    Mutex* getTraceLock();

    // Turns code addresses into "file(line) : function" texts. Counted like the debug system, which starts it.
    void initializeStackWalker();
    void shutdownStackWalker();
    bool isStackWalkerLoaded();
    constexpr uint64_t SymbolSearchPathCapacity = 260u;  // 259 characters
    // The folders the walker names for symbol files (informational on this platform, which reads the debug
    // information of the loaded modules themselves).
    const char* getSymbolSearchPath();
    // Builds the search path from the executable's path and the environment, each step cut at 259 characters.
    void buildSymbolSearchPath( char* pBuffer, size_t capacity, const char* pExecutablePath );

    // "%p - No Map file loaded" while the walker is down, "file(line) : function" when the address has a source
    // line ("[Function name not found]" for an unnamed one), else "Not found in Map file".
    void lookupMapFileSymbol( char* pBuffer, size_t capacity, const void* pAddress );
    // Return addresses of the calling thread, without this function's frame and framesToSkip further ones; the
    // entries not filled are zeroed. Answers the number captured.
    uint32_t captureStackAddresses( uint32_t framesToSkip, uint32_t count, void** ppAddresses );
    // The same, but answers 0 whenever fewer than count frames were captured.
    uint32_t captureStackBackTrace( uint32_t framesToSkip, uint32_t count, void** ppAddresses );

    // Processors for the task system: NUMBER_OF_PROCESSORS when set (at most 9 characters: blanks, an optional
    // '+', digits), else what the system reports. At least 1.
    uint32_t getProcessorCount();
    // The parse of a NUMBER_OF_PROCESSORS value; 0 for a text that is not a plain number.
    uint32_t parseProcessorCount( const char* pText );

    bool isDebuggerAttached();
    // True when a debugger was attached and got the break.
    bool breakIntoDebugger();
    // The address the call to this function returns to.
    void* getReturnAddress();
    namespace debug
    {
        enum DataBreakPointKind : uint32_t
        {
            DataBreakPointKind_Execute = 0,
            DataBreakPointKind_Write = 1,
            DataBreakPointKind_ReadWrite = 3,
        };
        constexpr uint32_t DataBreakPointSlotCount = 4u;

        // A hardware watch on the calling thread: slot 0-3, length 1, 2, 4 or 8. A null address frees the slot.
        // The outcome is traced at level 5.
        void setDataBreakPoint( uint32_t slot, const void* pAddress, uint32_t length, uint32_t kind );
    }  // namespace debug

    // Break reports of failed assertions. A break callback receives the formatted message instead of the report.
    void setBreakCallback( BreakCallback callback, void* pUserData );
    bool hasBreakCallback();
    BreakCallback getBreakCallback();
    void* getBreakCallbackUserData();
    // Set by the assertion that raises the next report; a null file clears it.
    void setBreakSourceLocation( const char* pFile, int32_t line );
    // The report layout: a rule of '*', the location, the message, a rule, the call stack.
    void writeBreakReport( WriteStream* pStream, const char* pFormat, const FormatArgument* pArguments, size_t count );
    // Traces the report and ends the process with exit code 1; with a debugger attached it breaks until the
    // debugger detaches and returns.
    void reportBreak( const char* pFormat, const FormatArgument* pArguments, size_t count );
    // The one way the process ends on a fault it cannot go on from: traces the message and the calling thread's
    // stack at the fatal level, then exits with code 1 (the exit reportBreak takes too).
    [[noreturn]] void endProcess( const char* pFormat, const FormatArgument* pArguments, size_t count );
    template< typename... Args >
    requires( !isFormatArgumentList< Args... >() )
        [[noreturn]] void endProcess( const char* pFormat, const Args&... args )
    {
        const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )..., FormatArgument{} };
        endProcess( pFormat, arguments, sizeof...( Args ) );
    }
    // Formats the message for the break callback, when one is installed; nothing otherwise.
    void forwardBreakReport( const char* pFormat, const FormatArgument* pArguments, size_t count );

    template< typename... Args >
    requires( !isFormatArgumentList< Args... >() ) void reportBreak( const char* pFormat, const Args&... args )
    {
        const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )..., FormatArgument{} };
        reportBreak( pFormat, arguments, sizeof...( Args ) );
    }

    // Platform layer.
    namespace platform
    {
        void setConsoleOutputToUtf8();
        // Loads the symbol reader once; false when it cannot work at all.
        bool initializeSymbolReader();
        constexpr size_t SymbolNameCapacity = 257u;  // 256 characters
        struct SourceLocation
        {
            const char* pFile;  // stays valid for the process run
            int32_t line;
            char function[ SymbolNameCapacity ];  // empty when no symbol contains the address
        };
        // False when the address has no source line.
        bool lookUpSourceLocation( SourceLocation* pLocation, const void* pAddress );
        // Return addresses from the caller's frame on, framesToSkip of them left out; the rest of the array is
        // zeroed. Answers the number captured.
        uint32_t captureStackAddresses( uint32_t framesToSkip, uint32_t count, void** ppAddresses );
        bool isDebuggerAttached();
        void raiseBreak();
        uint32_t getSystemProcessorCount();
        // 0 when set, else the reason it was not: 2 slot in use, 3 cannot be set.
        uint32_t setDataBreakPoint( uint32_t slot, const void* pAddress, uint32_t length, uint32_t kind );
        void clearDataBreakPoint( uint32_t slot );
        [[noreturn]] void exitProcess( int32_t exitCode );
    }  // namespace platform
}  // namespace quor
