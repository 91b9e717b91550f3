/*
 * Guards the installing thread against fatal signals and turns a crash into a report.
 * installCrashGuard prepares paths, the time-zone offset, an alternate stack and the handler in
 * s_guard beforehand; the handler then uses only system calls and that state. On a crash, the
 * handler flushes the trace file and writes a text dump with writeCrashDump. It then either calls
 * the framework's crash callback or re-executes the program in pack mode, where
 * runCrashPackRequest zips the files. Other threads' signals, and a crash during a dump, take
 * their previous course.
 */
#include "gameframework/sources/global/crash_report.h"

#include "base/sources/global/file_path.h"
#include "base/sources/global/string_utilities.h"
#include "gameframework/sources/global/build_information.h"
#include "gameframework/sources/global/framework_platform.h"
#include "gameframework/sources/global/game_framework.h"
#include "os/sources/global/os_paths.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

// environ is passed to execve so the pack run inherits the crashed run's environment.
extern char** environ;

namespace quor
{
    // Must be argv[1] of the pack run; isCrashPackRequest compares against it.
    const char* const CrashPackArgument = "--quor-pack-crash-report";

    namespace
    {
        // The order fixes each signal's index into previousActions; findSignalIndex maps a signal
        // back to that index.
        const int s_guardedSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
        constexpr size_t GuardedSignalCount = sizeof( s_guardedSignals ) / sizeof( s_guardedSignals[ 0 ] );

        // Room for the handler also when the crash was a stack overflow; the sanitizers' frames are large.
        constexpr size_t AlternateStackSize = 256u * 1024u;
        // Static storage, so it exists before any crash and needs no allocation.
        alignas( 16 ) uint8_t s_alternateStack[ AlternateStackSize ];

        // Everything the handler needs is prepared when the guard is installed.
        struct CrashGuardState
        {
            // Only signals on this thread are reported; the handler compares the current kernel
            // thread id with it.
            pid_t guardedThreadId;
            char executablePath[ CrashPathCapacity ];
            char directory[ CrashPathCapacity ];
            char baseName[ CrashPathCapacity ];
            // Cached at install time; the handler names the zip from the crash's local time.
            int64_t utcOffsetSeconds;
            // What each guarded signal did before the guard; passSignalOn and removeCrashGuard
            // restore these.
            struct sigaction previousActions[ GuardedSignalCount ];
            stack_t previousStack;
            // Set only after the handlers are in place, so removeCrashGuard does nothing after a
            // failed install.
            bool installed;

            // Filled by the handler and passed on to the pack run or the callback, so they live in
            // static storage.
            char dumpPath[ CrashPathCapacity ];
            char zipPath[ CrashPathCapacity ];
            // Keeps a second crash from writing the same files while the first dump is being written. The
            // handler reads and sets it, so it must be lock-free.
            std::atomic< bool > dumpBusy;
            bool dumpWritten;
            // The errno of the failed open or dump write, or 0 on success; reportMiniDumpFailure
            // shows it.
            int dumpError;
        };
        static_assert( std::atomic< bool >::is_always_lock_free );
        CrashGuardState s_guard;

        pid_t getThreadId()
        {
            // The kernel's thread id through the raw system call, comparable with guardedThreadId
            // and used in the dump and the zip name.
            return pid_t( syscall( SYS_gettid ) );
        }

        // Returns -1 for a signal not in s_guardedSignals; passSignalOn then restores no action
        // for it.
        int findSignalIndex( int signal )
        {
            for( size_t index = 0u; index < GuardedSignalCount; ++index )
            {
                if( s_guardedSignals[ index ] == signal )
                {
                    return int( index );
                }
            }
            return -1;
        }

        // The crash is not ours to report: the signal takes the course it had before the guard. A fault repeats
        // when the handler returns; a sent signal is sent again.
        void passSignalOn( int signal, const siginfo_t* pInfo )
        {
            const int index = findSignalIndex( signal );
            if( index >= 0 )
            {
                sigaction( signal, &s_guard.previousActions[ index ], nullptr );
            }
            // si_code <= 0 marks a signal sent by kill, raise and the like. Raised here, it stays
            // pending while the handler's full mask blocks it. It arrives with the restored action
            // once the handler returns.
            if( pInfo == nullptr || pInfo->si_code <= 0 )
            {
                raise( signal );
            }
        }

        // False when a dump is already being written.
        bool writeMiniDump( int signal, const siginfo_t* pInfo, const void* pUserContext )
        {
            // exchange tests and claims the flag in one step, so only one crash writes at a time.
            // The loser sets EPERM and its signal is passed on.
            if( s_guard.dumpBusy.exchange( true ) )
            {
                errno = EPERM;
                return false;
            }
            struct timespec now = {};
            clock_gettime( CLOCK_REALTIME, &now );

            formatCrashDumpPath( s_guard.dumpPath, sizeof( s_guard.dumpPath ), s_guard.directory, s_guard.baseName );
            // The process's memory: for the owner's eyes only, also when an older dump with other permissions is
            // overwritten.
            const int file = open( s_guard.dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0600 );
            // Saved before fchmod and the later calls can change errno.
            const int openError = errno;
            if( file >= 0 )
            {
                // O_CREAT's mode applies only to a newly created file, so an existing dump's
                // permissions are narrowed here.
                fchmod( file, 0600 );
            }
            const CrashTime time = convertToCrashTime( int64_t( now.tv_sec ), s_guard.utcOffsetSeconds );
            // The zip path is formed even when the dump could not be opened, from the crash time,
            // the process id and the thread id.
            formatCrashZipPath( s_guard.zipPath, sizeof( s_guard.zipPath ), s_guard.directory, time,
                                int64_t( getpid() ), int64_t( getThreadId() ) );

            if( file < 0 )
            {
                s_guard.dumpWritten = false;
                s_guard.dumpError = openError;
            }
            else
            {
                s_guard.dumpWritten =
                    platform::writeCrashDump( file, signal, pInfo, pUserContext, int64_t( now.tv_sec ) );
                s_guard.dumpError = s_guard.dumpWritten ? 0 : errno;
                close( file );
            }
            s_guard.dumpBusy.store( false );
            // True means this call made the attempt; the outcome is in dumpWritten and dumpError.
            return true;
        }

        // Packing needs the zip library and memory, which a crashed process cannot safely use: the program
        // replaces itself with a fresh run of itself in the pack mode, which ends with exit code 1.
        void reportCrash()
        {
            GameFramework* pContext = getCrashContext();
            if( pContext != nullptr && pContext->crashCallback != nullptr )
            {
                // A callback takes over the reporting; the handler then exits with 1 and no pack
                // run is started.
                pContext->crashCallback( s_guard.zipPath, "" );
                return;
            }
            const char* pTraceFilePath = pContext != nullptr ? pContext->traceFilePath : "";
            // Five arguments plus the null terminator, matching the argumentCount == 5 check of
            // isCrashPackRequest: program, flag, dump path, zip path, trace path.
            const char* const arguments[] = { s_guard.executablePath, CrashPackArgument, s_guard.dumpPath,
                                              s_guard.zipPath,        pTraceFilePath,    nullptr };
            char* const* ppArguments = const_cast< char* const* >( arguments );
            // The kernel's link to the running image is tried first and the saved path second;
            // execve returns only when it fails.
            execve( "/proc/self/exe", ppArguments, environ );
            execve( s_guard.executablePath, ppArguments, environ );

            // Reached only if both execve calls failed: the dump exists but stays unpacked.
            char message[ 3u * CrashPathCapacity ];
            CrashText( message, sizeof( message ) )
                .append( "The Game Crashed!\nThe crash report could not be packed; the dump is '" )
                .append( s_guard.dumpPath )
                .append( "'\n" );
            platform::writeStandardError( message );
        }

        void reportMiniDumpFailure()
        {
            // strerrordesc_np answers null for an unknown error number; that becomes empty text in
            // the message.
            const char* pDescription = strerrordesc_np( s_guard.dumpError );
            char message[ 512 ];
            CrashText( message, sizeof( message ) )
                .append( "MiniDumpWriteDump failed with error " )
                .appendHex( uint32_t( s_guard.dumpError ), 8u )
                .append( ": " )
                .append( pDescription != nullptr ? pDescription : "" );
            platform::showMessage( "Error", message );
        }

        // Trace text still staged in the trace file's stream (a line cut short by the crash, or one a thread was
        // writing) goes to the file before the report packs it: the last lines are the ones that tell what happened.
        // Only a system call, as a signal handler may make.
        void flushTraceFileForCrash()
        {
            GameFramework* pContext = getCrashContext();
            if( pContext == nullptr || !pContext->traceFileStream.isOpen() ||
                pContext->traceFileStream.error != ErrorId_Ok )
            {
                return;
            }
            NativeFileWriteStream& stream = pContext->traceFileStream;
            // A position beyond the buffer's size is not trusted as a length, so nothing is
            // written.
            const uint64_t staged = stream.position <= sizeof( stream.buffer ) ? stream.position : 0u;
            if( staged != 0u )
            {
                // pwrite at the stream's file offset puts the staged bytes where they belong,
                // whatever the descriptor's current position. The result is ignored because
                // nothing more can be done mid-crash.
                const ssize_t written =
                    pwrite( int( stream.handle ), stream.buffer, size_t( staged ), off_t( stream.fileOffset ) );
                static_cast< void >( written );
            }
        }

        void handleCrashSignal( int signal, siginfo_t* pInfo, void* pUserContext )
        {
            // A crash on another thread is not reported; it keeps the behaviour it had before the
            // guard.
            if( getThreadId() != s_guard.guardedThreadId )
            {
                passSignalOn( signal, pInfo );
                return;
            }
            flushTraceFileForCrash();
            // False only when another crash is already writing; this signal then falls back to its
            // previous action.
            if( !writeMiniDump( signal, pInfo, pUserContext ) )
            {
                passSignalOn( signal, pInfo );
                return;
            }
            if( s_guard.dumpWritten )
            {
                reportCrash();
            }
            else
            {
                reportMiniDumpFailure();
            }
            // _exit skips atexit handlers and stdio flushing. Exit code 1 matches the pack run's.
            _exit( 1 );
        }

        // Writes the dump through a small buffer; remembers the first failure.
        struct DumpWriter
        {
            int file;
            bool failed;
            char buffer[ 4096 ];
            size_t length;

            // Loops because write may store fewer bytes than asked, and retries on EINTR. On
            // another error the rest of the buffer is dropped and failed stays set; length is
            // reset either way.
            void flush()
            {
                size_t done = 0u;
                while( done < length )
                {
                    const ssize_t written = write( file, buffer + done, length - done );
                    if( written < 0 )
                    {
                        if( errno == EINTR )
                        {
                            continue;
                        }
                        failed = true;
                        break;
                    }
                    done += size_t( written );
                }
                length = 0u;
            }

            // Appends byte by byte, flushing whenever the 4096-byte buffer is full; null or empty
            // text adds nothing.
            DumpWriter& text( const char* pText )
            {
                while( pText != nullptr && *pText != '\0' )
                {
                    if( length == sizeof( buffer ) )
                    {
                        flush();
                    }
                    buffer[ length++ ] = *pText++;
                }
                return *this;
            }

            DumpWriter& decimal( int64_t value )
            {
                char digits[ 32 ];
                // Formats into a local buffer, so no heap memory is touched in the handler.
                CrashText( digits, sizeof( digits ) ).appendDecimal( value );
                return text( digits );
            }

            DumpWriter& hex( uint64_t value )
            {
                char digits[ 32 ];
                CrashText( digits, sizeof( digits ) ).appendHex( value, 16u );
                return text( digits );
            }
        };

        void writeRegisters( DumpWriter* pWriter, const void* pUserContext )
        {
            // A null context still yields a registers heading, so the dump's layout stays the
            // same.
            if( pUserContext == nullptr )
            {
                pWriter->text( "registers: none\n" );
                return;
            }
            const ucontext_t* pContext = static_cast< const ucontext_t* >( pUserContext );
            pWriter->text( "registers:\n" );
#if defined( __x86_64__ )
            // Names in the order of the x86-64 gregs array, so s_names[i] names gregs[i] for all
            // 23 entries.
            static const char* const s_names[ NGREG ] = {
                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14",    "r15", "rdi",    "rsi",     "rbp", "rbx",
                "rdx", "rax", "rcx", "rsp", "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2" };
            for( int index = 0; index < NGREG; ++index )
            {
                pWriter->text( "    " ).text( s_names[ index ] ).text( " " );
                pWriter->hex( uint64_t( pContext->uc_mcontext.gregs[ index ] ) ).text( "\n" );
            }
#elif defined( __aarch64__ )
            // x0 to x30 are the 31 general registers; sp, pc and pstate are separate fields of the
            // aarch64 context.
            for( int index = 0; index < 31; ++index )
            {
                pWriter->text( "    x" )
                    .decimal( index )
                    .text( " " )
                    .hex( pContext->uc_mcontext.regs[ index ] )
                    .text( "\n" );
            }
            pWriter->text( "    sp " ).hex( pContext->uc_mcontext.sp ).text( "\n" );
            pWriter->text( "    pc " ).hex( pContext->uc_mcontext.pc ).text( "\n" );
            pWriter->text( "    pstate " ).hex( pContext->uc_mcontext.pstate ).text( "\n" );
#else
            (void)pContext;
            pWriter->text( "    not available on this processor\n" );
#endif
        }

        void copyMemoryMap( DumpWriter* pWriter )
        {
            // Pending text goes out first, because the map is then read straight into the writer's
            // buffer, overwriting it.
            pWriter->flush();
            const int maps = open( "/proc/self/maps", O_RDONLY | O_CLOEXEC );
            if( maps < 0 )
            {
                pWriter->text( "not available\n" );
                return;
            }
            for( ;; )
            {
                const ssize_t count = read( maps, pWriter->buffer, sizeof( pWriter->buffer ) );
                // An interrupted read is retried; end of file or any other error ends the copy
                // with what was written so far.
                if( count < 0 && errno == EINTR )
                {
                    continue;
                }
                if( count <= 0 )
                {
                    break;
                }
                pWriter->length = size_t( count );
                pWriter->flush();
            }
            close( maps );
        }
    }

    namespace platform
    {
        // Names only the guarded signals; any other number yields the generic "signal".
        const char* getCrashSignalName( int32_t signal )
        {
            switch( signal )
            {
            case SIGSEGV:
                return "SIGSEGV";
            case SIGBUS:
                return "SIGBUS";
            case SIGILL:
                return "SIGILL";
            case SIGFPE:
                return "SIGFPE";
            case SIGABRT:
                return "SIGABRT";
            default:
                return "signal";
            }
        }

        bool writeCrashDump( NativeFileHandle file, int32_t signal, const void* pSignalInfo, const void* pUserContext,
                             int64_t timeSeconds )
        {
            DumpWriter writer;
            writer.file = int( file );
            writer.failed = false;
            writer.length = 0u;

            // Build identification comes first, so a dump can be matched to its binary.
            writer.text( "Crash dump of " ).text( getProgramName() ).text( " " ).text( getVersion() );
            writer.text( ", build " ).text( getBuildNumber() ).text( " (" ).text( getBuildConfigurationName() );
            writer.text( ", " ).text( getBranchName() ).text( ")\n" );
            // timeSeconds is the handler's CLOCK_REALTIME reading, the same second the zip name is
            // formed from.
            writer.text( "time: " ).decimal( timeSeconds ).text( " (seconds since 1970, UTC)\n" );
            writer.text( "process id: " ).decimal( int64_t( getpid() ) ).text( "\n" );
            writer.text( "thread id: " ).decimal( int64_t( getThreadId() ) ).text( "\n" );
            writer.text( "signal: " ).decimal( signal ).text( " (" ).text( getCrashSignalName( signal ) ).text( ")\n" );
            if( pSignalInfo != nullptr )
            {
                const siginfo_t* pInfo = static_cast< const siginfo_t* >( pSignalInfo );
                writer.text( "signal code: " ).decimal( pInfo->si_code ).text( "\n" );
                // Only a signal the system raised for a fault carries an address; a sent one carries its sender.
                if( pInfo->si_code > 0 )
                {
                    writer.text( "fault address: " ).hex( uint64_t( uintptr_t( pInfo->si_addr ) ) ).text( "\n" );
                }
                else
                {
                    writer.text( "sent by process: " ).decimal( int64_t( pInfo->si_pid ) ).text( "\n" );
                }
            }
            writer.text( "\n" );
            writeRegisters( &writer, pUserContext );

            writer.text( "\nstack:\n" );
            // backtrace_symbols_fd writes straight to the descriptor, so the buffered text must
            // reach the file before it.
            writer.flush();
            void* frames[ 64 ];
            // At most 64 frames are captured, the handler's own frames included.
            const int frameCount = backtrace( frames, 64 );
            backtrace_symbols_fd( frames, frameCount, int( file ) );

            writer.text( "\nmemory map:\n" );
            copyMemoryMap( &writer );
            writer.flush();
            // True only if no flush of the writer failed; the symbol lines from
            // backtrace_symbols_fd are not checked.
            return !writer.failed;
        }
    }

    bool installCrashGuard()
    {
        // The thread that installs the guard is the one it reports; runProcessEntry installs it
        // around the framework run.
        s_guard.guardedThreadId = getThreadId();
        s_guard.dumpBusy.store( false );
        s_guard.dumpWritten = false;

        char executablePath[ CrashPathCapacity ];
        if( getExecutablePath( executablePath, sizeof( executablePath ) ) == ErrorId_Ok )
        {
            // The directory and file-name parts are split now, so the handler only combines
            // prepared strings into the dump path.
            FilePath path( executablePath, false );
            copyString( s_guard.executablePath, sizeof( s_guard.executablePath ), executablePath );
            copyString( s_guard.directory, sizeof( s_guard.directory ), path.getDirectoryPath() );
            copyString( s_guard.baseName, sizeof( s_guard.baseName ), path.getFileNamePart() );
        }
        else
        {
            // The dump then lands in the working folder.
            copyString( s_guard.executablePath, sizeof( s_guard.executablePath ), "/proc/self/exe" );
            s_guard.directory[ 0 ] = '\0';
            copyString( s_guard.baseName, sizeof( s_guard.baseName ), getProgramName() );
        }

        // The handler cannot ask the time-zone database: the offset is taken now.
        const time_t now = time( nullptr );
        struct tm local = {};
        // tm_gmtoff is the local offset from UTC in seconds, for example 3600 one hour east; it is
        // 0 if localtime_r fails.
        s_guard.utcOffsetSeconds = localtime_r( &now, &local ) != nullptr ? int64_t( local.tm_gmtoff ) : 0;

        // The first use of the stack walker loads the unwinder, which allocates: that must not happen in the handler.
        void* frames[ 1 ];
        backtrace( frames, 1 );

        stack_t stack = {};
        stack.ss_sp = s_alternateStack;
        stack.ss_size = sizeof( s_alternateStack );
        // If the alternate stack cannot be set, the guard is not installed at all and no handler
        // is registered.
        if( sigaltstack( &stack, &s_guard.previousStack ) != 0 )
        {
            return false;
        }
        struct sigaction action = {};
        action.sa_sigaction = &handleCrashSignal;
        // SA_ONSTACK runs the handler on s_alternateStack; the full mask blocks every other signal
        // while it runs.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigfillset( &action.sa_mask );
        for( size_t index = 0u; index < GuardedSignalCount; ++index )
        {
            // Each signal's previous action is kept at its index for passSignalOn and
            // removeCrashGuard.
            sigaction( s_guardedSignals[ index ], &action, &s_guard.previousActions[ index ] );
        }
        s_guard.installed = true;
        return true;
    }

    void removeCrashGuard()
    {
        if( !s_guard.installed )
        {
            return;
        }
        for( size_t index = 0u; index < GuardedSignalCount; ++index )
        {
            sigaction( s_guardedSignals[ index ], &s_guard.previousActions[ index ], nullptr );
        }
        // Puts back the signal stack that was in place before the guard.
        sigaltstack( &s_guard.previousStack, nullptr );
        s_guard.guardedThreadId = 0;
        s_guard.installed = false;
    }

    bool isCrashPackRequest( int32_t argumentCount, char** ppArguments )
    {
        // Exactly five arguments with the flag second, as reportCrash builds them; a normal run
        // with other arguments is not taken for one.
        return argumentCount == 5 && isStringEqual( ppArguments[ 1 ], CrashPackArgument );
    }

    int32_t runCrashPackRequest( int32_t argumentCount, char** ppArguments )
    {
        if( !isCrashPackRequest( argumentCount, ppArguments ) )
        {
            return 1;
        }
        // The crashed run replaced itself with this one from inside its handler, which blocked every signal.
        sigset_t none;
        sigemptyset( &none );
        // execve keeps the signal mask, so without this the pack run would start with every signal
        // blocked.
        sigprocmask( SIG_SETMASK, &none, nullptr );

        const char* pDumpPath = ppArguments[ 2 ];
        const char* pZipPath = ppArguments[ 3 ];
        const char* pTraceFilePath = ppArguments[ 4 ];
        // The dump was written at the crash: its time is the crash's.
        const NativeFileTimeResult dumpTime = getNativeFileModificationTime( pDumpPath );
        // If the dump's modification time cannot be read, the current time is used.
        const time_t crashSeconds = dumpTime.error == ErrorId_Ok ? time_t( dumpTime.value ) : time( nullptr );
        struct tm local = {};
        const int64_t utcOffsetSeconds =
            localtime_r( &crashSeconds, &local ) != nullptr ? int64_t( local.tm_gmtoff ) : 0;
        // The crash time goes to packing in the same CrashTime form the zip name was built from.
        packCrashFiles( pZipPath, pDumpPath, pTraceFilePath, convertToCrashTime( crashSeconds, utcOffsetSeconds ),
                        nullptr );

        char message[ 512 ];
        formatStringToBuffer( message, sizeof( message ), "The MiniDump has been created in '%s'!\n", pZipPath );
        platform::showMessage( "The Game Crashed!", message );
        // Exit code 1, as for any crashed run, so whoever started the program sees a failure.
        return 1;
    }
}
