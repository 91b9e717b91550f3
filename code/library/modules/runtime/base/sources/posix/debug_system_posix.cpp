#include "base/sources/global/debug_system.h"

#include "base/sources/global/string_utilities.h"

#include <atomic>
#if defined( QUOR_HAVE_LIBBACKTRACE )
#include <backtrace.h>
#endif
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quor::platform
{
    namespace
    {
#if defined( QUOR_HAVE_LIBBACKTRACE )
        // The reader keeps what it parsed for the rest of the process run (it has no way to release it), so one
        // is made on first use and shared by every start of the stack walker.
        std::atomic< backtrace_state* > s_pBacktraceState{ nullptr };
#else
        std::atomic< bool > s_symbolReaderReady{ false };
#endif

        constexpr uint32_t MaximumCapturedFrames = 128u;

        // Break point file descriptors per slot, stored plus one so that 0 marks a free slot.
        std::atomic< int > s_breakPointDescriptors[ debug::DataBreakPointSlotCount ] = {};

        // C++ names come mangled from the symbol tables; "_Z" marks them.
        void copySymbolName( char* pBuffer, size_t capacity, const char* pName )
        {
            if( pName[ 0 ] == '_' && pName[ 1 ] == 'Z' )
            {
                int status = 0;
                char* pDemangled = abi::__cxa_demangle( pName, nullptr, nullptr, &status );
                if( pDemangled != nullptr )
                {
                    copyString( pBuffer, capacity, status == 0 ? pDemangled : pName );
                    free( pDemangled );
                    return;
                }
            }
            copyString( pBuffer, capacity, pName );
        }

#if defined( QUOR_HAVE_LIBBACKTRACE )
        void ignoreBacktraceError( void* /*pData*/, const char* /*pMessage*/, int /*errorNumber*/ ) {}

        struct PcInfoResult
        {
            SourceLocation* pLocation;
            const char* pFunction;
            bool found;
        };

        // Called once per inlined frame, innermost first: the innermost one names the line the address is on.
        int takeFirstSourceLine( void* pData, uintptr_t /*pc*/, const char* pFile, int line, const char* pFunction )
        {
            PcInfoResult* pResult = static_cast< PcInfoResult* >( pData );
            if( pFile == nullptr )
            {
                return 0;
            }
            pResult->pLocation->pFile = pFile;
            pResult->pLocation->line = int32_t( line );
            pResult->pFunction = pFunction;
            pResult->found = true;
            return 1;
        }

        void takeSymbolName( void* pData, uintptr_t /*pc*/, const char* pName, uintptr_t /*value*/, uintptr_t /*size*/ )
        {
            SourceLocation* pLocation = static_cast< SourceLocation* >( pData );
            if( pName != nullptr )
            {
                copySymbolName( pLocation->function, sizeof( pLocation->function ), pName );
            }
        }
#endif

        int getBreakPointType( uint32_t kind )
        {
            switch( kind )
            {
            case debug::DataBreakPointKind_Execute:
                return HW_BREAKPOINT_X;
            case debug::DataBreakPointKind_Write:
                return HW_BREAKPOINT_W;
            case debug::DataBreakPointKind_ReadWrite:
                return HW_BREAKPOINT_RW;
            default:
                return -1;
            }
        }
    }  // namespace

    void setConsoleOutputToUtf8()
    {
        // Terminals here take UTF-8 as they are.
    }

#if defined( QUOR_HAVE_LIBBACKTRACE )
    bool initializeSymbolReader()
    {
        if( s_pBacktraceState.load() == nullptr )
        {
            // The first capture loads the unwinder, which allocates; do it here rather than inside a trace.
            void* pFrames[ 1 ];
            backtrace( pFrames, 1 );
            s_pBacktraceState.store( backtrace_create_state( nullptr, 1, &ignoreBacktraceError, nullptr ) );
        }
        return s_pBacktraceState.load() != nullptr;
    }

    bool lookUpSourceLocation( SourceLocation* pLocation, const void* pAddress )
    {
        backtrace_state* pState = s_pBacktraceState.load();
        pLocation->function[ 0 ] = '\0';
        if( pState == nullptr || pAddress == nullptr )
        {
            return false;
        }
        const uintptr_t pc = reinterpret_cast< uintptr_t >( pAddress );
        PcInfoResult result = { pLocation, nullptr, false };
        backtrace_pcinfo( pState, pc, &takeFirstSourceLine, &ignoreBacktraceError, &result );
        if( !result.found )
        {
            return false;
        }
        // The name is that of the function the code belongs to, also where the line is in code inlined into it.
        backtrace_syminfo( pState, pc, &takeSymbolName, &ignoreBacktraceError, pLocation );
        if( pLocation->function[ 0 ] == '\0' && result.pFunction != nullptr )
        {
            copySymbolName( pLocation->function, sizeof( pLocation->function ), result.pFunction );
        }
        if( pLocation->function[ 0 ] == '\0' )
        {
            // Symbols of shared libraries that the reader does not cover.
            Dl_info info;
            if( dladdr( pAddress, &info ) != 0 && info.dli_sname != nullptr )
            {
                copySymbolName( pLocation->function, sizeof( pLocation->function ), info.dli_sname );
            }
        }
        return true;
    }
#else
    bool initializeSymbolReader()
    {
        // The first capture loads the unwinder, which allocates; do it here rather than inside a trace.
        void* pFrames[ 1 ];
        backtrace( pFrames, 1 );
        s_symbolReaderReady.store( true );
        return true;
    }

    // Without a reader of the debug information only the dynamic symbols are known: the location names the
    // module the address lies in, line 0, and the exported symbol that contains it.
    bool lookUpSourceLocation( SourceLocation* pLocation, const void* pAddress )
    {
        pLocation->function[ 0 ] = '\0';
        if( !s_symbolReaderReady.load() || pAddress == nullptr )
        {
            return false;
        }
        Dl_info info;
        if( dladdr( pAddress, &info ) == 0 || info.dli_fname == nullptr )
        {
            return false;
        }
        pLocation->pFile = info.dli_fname;
        pLocation->line = 0;
        if( info.dli_sname != nullptr )
        {
            copySymbolName( pLocation->function, sizeof( pLocation->function ), info.dli_sname );
        }
        return true;
    }
#endif

    __attribute__( ( noinline ) ) uint32_t captureStackAddresses( uint32_t framesToSkip, uint32_t count,
                                                                  void** ppAddresses )
    {
        void* frames[ MaximumCapturedFrames ];
        const int captured = backtrace( frames, int( MaximumCapturedFrames ) );
        // Whether the capture lists frames of its own depends on the runtime: the caller's frame is found by its
        // return address, and counting starts there.
        const void* pReturnAddress = __builtin_return_address( 0 );
        uint64_t first = 1u;
        for( int index = 0; index < captured; ++index )
        {
            if( frames[ index ] == pReturnAddress )
            {
                first = uint64_t( index );
                break;
            }
        }
        first += framesToSkip;
        uint32_t taken = 0u;
        for( uint32_t index = 0u; index < count; ++index )
        {
            const uint64_t source = first + index;
            if( source < uint64_t( captured ) )
            {
                ppAddresses[ index ] = frames[ source ];
                ++taken;
            }
            else
            {
                ppAddresses[ index ] = nullptr;
            }
        }
        return taken;
    }

    bool isDebuggerAttached()
    {
        const int file = open( "/proc/self/status", O_RDONLY | O_CLOEXEC );
        if( file < 0 )
        {
            return false;
        }
        char status[ 4096 ];
        size_t length = 0u;
        while( length + 1u < sizeof( status ) )
        {
            const ssize_t count = read( file, status + length, sizeof( status ) - 1u - length );
            if( count <= 0 )
            {
                break;
            }
            length += size_t( count );
        }
        close( file );
        status[ length ] = '\0';
        const char* pLine = findSubstring( status, "TracerPid:" );
        if( pLine == nullptr )
        {
            return false;
        }
        pLine += 10;
        while( *pLine == ' ' || *pLine == '\t' )
        {
            ++pLine;
        }
        return *pLine >= '1' && *pLine <= '9';
    }

    void raiseBreak()
    {
        raise( SIGTRAP );
    }

    uint32_t getSystemProcessorCount()
    {
        const long count = sysconf( _SC_NPROCESSORS_ONLN );
        return count > 0 ? uint32_t( count ) : 0u;
    }

    uint32_t setDataBreakPoint( uint32_t slot, const void* pAddress, uint32_t length, uint32_t kind )
    {
        const int type = getBreakPointType( kind );
        if( slot >= debug::DataBreakPointSlotCount || type < 0 ||
            ( length != 1u && length != 2u && length != 4u && length != 8u ) )
        {
            return 3u;
        }
        if( s_breakPointDescriptors[ slot ].load() != 0 )
        {
            return 2u;
        }
        perf_event_attr attributes;
        memset( &attributes, 0, sizeof( attributes ) );
        attributes.type = PERF_TYPE_BREAKPOINT;
        attributes.size = sizeof( attributes );
        attributes.bp_type = uint32_t( type );
        attributes.bp_addr = uint64_t( reinterpret_cast< uintptr_t >( pAddress ) );
        attributes.bp_len = type == HW_BREAKPOINT_X ? sizeof( long ) : length;
        attributes.sample_period = 1u;
        attributes.wakeup_events = 1u;
        attributes.exclude_kernel = 1u;
        attributes.exclude_hv = 1u;
        const int descriptor = int( syscall( SYS_perf_event_open, &attributes, 0, -1, -1, PERF_FLAG_FD_CLOEXEC ) );
        if( descriptor < 0 )
        {
            return 3u;
        }
        // A hit raises SIGTRAP in the calling thread, as a debug register would.
        f_owner_ex owner = { F_OWNER_TID, pid_t( syscall( SYS_gettid ) ) };
        if( fcntl( descriptor, F_SETOWN_EX, &owner ) != 0 || fcntl( descriptor, F_SETSIG, SIGTRAP ) != 0 ||
            fcntl( descriptor, F_SETFL, O_ASYNC ) != 0 )
        {
            close( descriptor );
            return 3u;
        }
        int expected = 0;
        if( !s_breakPointDescriptors[ slot ].compare_exchange_strong( expected, descriptor + 1 ) )
        {
            close( descriptor );
            return 2u;
        }
        return 0u;
    }

    void clearDataBreakPoint( uint32_t slot )
    {
        if( slot >= debug::DataBreakPointSlotCount )
        {
            return;
        }
        const int stored = s_breakPointDescriptors[ slot ].exchange( 0 );
        if( stored != 0 )
        {
            close( stored - 1 );
        }
    }

    void exitProcess( int32_t exitCode )
    {
        exit( exitCode );
    }
}  // namespace quor::platform
