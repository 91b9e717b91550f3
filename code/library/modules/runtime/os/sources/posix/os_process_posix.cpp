/*
 * Runs child programs on POSIX and turns their output, their end and their time limit into events.
 * create splits the command line into an argument list, and start spawns the child with standard
 * output and standard error written into two non-blocking pipes. Each pipe has two buffers: one is
 * handed to readers while the other fills from the descriptor, and the two swap when the handed
 * one is used up. poll, waitForEvent and readProcessOutput must follow a successful start, and
 * close or destroy releases the descriptors. startDetachedProcess launches a program through a
 * double fork and learns through a report pipe whether exec succeeded.
 */
#include "os/sources/global/os_process.h"

#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/os_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The caller's environment, passed unchanged to every spawned child.
extern char** environ;

namespace quor
{
    namespace
    {
        // Without a descriptor that reports the child's end, waits look again this often.
        constexpr uint64_t ExitPollIntervalNs = 10000000u;

        // Maps a priority to a nice value, where a higher value means a lower priority. Negative
        // values need a privilege, and unknown priorities get 0.
        int getNiceValue( ProcessPriority priority )
        {
            switch( priority )
            {
                case ProcessPriority_Idle:
                    return 19;
                case ProcessPriority_BelowNormal:
                    return 10;
                case ProcessPriority_AboveNormal:
                    return -5;
                case ProcessPriority_High:
                    return -10;
                case ProcessPriority_Normal:
                default:
                    return 0;
            }
        }

        // Splits a command line into arguments the way the command lines of the other platform are split:
        // blanks separate, double quotes group, 2n backslashes before a quote give n backslashes and the quote
        // groups, 2n + 1 give n backslashes and a literal quote. pTexts needs the command line's length plus one
        // bytes, ppArguments room for maxArguments + 1 pointers (length / 2 + 1 arguments are the most a command
        // line can hold). Answers the number of arguments, 0 when there are none or more than maxArguments.
        size_t splitCommandLine( const char* pCommandLine, char* pTexts, char** ppArguments, size_t maxArguments )
        {
            size_t count = 0u;
            size_t out = 0u;
            const char* p = pCommandLine;
            for( ;; )
            {
                while( *p == ' ' || *p == '\t' )
                {
                    ++p;
                }
                if( *p == '\0' )
                {
                    break;
                }
                // Reaching the limit before another argument answers 0, so too many arguments and
                // no arguments look the same to callers.
                if( count == maxArguments )
                {
                    return 0u;
                }
                // Each argument points into pTexts and is terminated at the end of its loop, so
                // consecutive arguments lie back to back in one buffer.
                ppArguments[ count++ ] = pTexts + out;
                bool inQuotes = false;
                // A quote may open in the middle of an argument, and blanks only end an argument
                // outside quotes: ab"c d"e gives the single argument abc de.
                while( *p != '\0' && ( inQuotes || ( *p != ' ' && *p != '\t' ) ) )
                {
                    if( *p == '\\' )
                    {
                        size_t backslashes = 0u;
                        while( p[ backslashes ] == '\\' )
                        {
                            ++backslashes;
                        }
                        // Trace for three backslashes then a quote then x: backslashes is 3, one
                        // backslash is emitted, the odd count adds a literal quote and p skips 4
                        // characters, giving \"x. With two backslashes, one is emitted and p stops
                        // on the quote, which then toggles inQuotes.
                        if( p[ backslashes ] == '"' )
                        {
                            for( size_t i = 0u; i < backslashes / 2u; ++i )
                            {
                                pTexts[ out++ ] = '\\';
                            }
                            if( backslashes % 2u == 1u )
                            {
                                pTexts[ out++ ] = '"';
                                p += backslashes + 1u;
                            }
                            else
                            {
                                p += backslashes;
                            }
                        }
                        else
                        {
                            // Backslashes not followed by a quote are copied as they stand, so
                            // a\\b stays a\\b.
                            for( size_t i = 0u; i < backslashes; ++i )
                            {
                                pTexts[ out++ ] = '\\';
                            }
                            p += backslashes;
                        }
                    }
                    else if( *p == '"' )
                    {
                        inQuotes = !inQuotes;
                        ++p;
                    }
                    else
                    {
                        pTexts[ out++ ] = *p++;
                    }
                }
                // Runs even when nothing was copied, so "" yields an empty argument rather than
                // none.
                pTexts[ out++ ] = '\0';
            }
            // exec requires a null-terminated list, which is why ppArguments needs maxArguments +
            // 1 slots.
            ppArguments[ count ] = nullptr;
            return count;
        }

        // Can be called again on the same handle: it marks the handle invalid, so later closes and
        // waits skip it.
        void closeHandle( NativeFileHandle* pHandle )
        {
            if( *pHandle != InvalidNativeFileHandle )
            {
                ::close( int( *pHandle ) );
                *pHandle = InvalidNativeFileHandle;
            }
        }

        // Puts a pipe in its empty state without closing anything, so it must only be used on
        // pipes whose descriptors are already closed or never opened.
        void resetPipe( OsPipe* pPipe )
        {
            pPipe->error = ErrorId_Ok;
            pPipe->readEnd = InvalidNativeFileHandle;
            pPipe->writeEnd = InvalidNativeFileHandle;
            pPipe->buffers[ 0 ].filled = pPipe->buffers[ 0 ].consumed = 0u;
            pPipe->buffers[ 1 ].filled = pPipe->buffers[ 1 ].consumed = 0u;
            pPipe->handedOut = 0u;
            pPipe->endReached = false;
        }

        // On failure both ends stay invalid. O_CLOEXEC keeps these descriptors out of other
        // programs this process starts; the copies made on descriptors 1 and 2 in the child do not
        // carry the flag and so survive exec.
        ErrorId openPipe( OsPipe* pPipe )
        {
            resetPipe( pPipe );
            int ends[ 2 ];
            if( pipe2( ends, O_CLOEXEC ) != 0 )
            {
                return getLastOsError();
            }
            // Reads never block: the owner polls and waits on its own terms.
            fcntl( ends[ 0 ], F_SETFL, fcntl( ends[ 0 ], F_GETFL ) | O_NONBLOCK );
            pPipe->readEnd = ends[ 0 ];
            pPipe->writeEnd = ends[ 1 ];
            return ErrorId_Ok;
        }

        // handedOut selects the buffer readers consume; the other one fills. A fully consumed
        // handed buffer is cleared and becomes the filling one, but only once the other holds
        // data. Example: handed filled 100 and consumed 100, filling filled 40, so handedOut flips
        // and readers see those 40 bytes.
        void swapWhenHandedOutIsUsed( OsPipe* pPipe )
        {
            OsPipeBuffer& handed = pPipe->buffers[ pPipe->handedOut ];
            const OsPipeBuffer& filling = pPipe->buffers[ 1u - pPipe->handedOut ];
            if( handed.consumed == handed.filled && filling.filled != 0u )
            {
                handed.filled = 0u;
                handed.consumed = 0u;
                pPipe->handedOut = 1u - pPipe->handedOut;
            }
        }

        // Moves what the system holds for the pipe into the buffer that fills.
        void servicePipe( OsPipe* pPipe )
        {
            // The first swap frees a consumed buffer so the read has room; the swap at the end
            // exposes freshly read bytes at once.
            swapWhenHandedOutIsUsed( pPipe );
            if( pPipe->readEnd == InvalidNativeFileHandle || pPipe->error != ErrorId_Ok )
            {
                return;
            }
            OsPipeBuffer& filling = pPipe->buffers[ 1u - pPipe->handedOut ];
            // With the filling buffer full nothing is read, so the child may block on a full
            // system pipe until readers consume.
            if( filling.filled < sizeof( filling.data ) )
            {
                ssize_t count;
                // At most one read per call, limited to the free space, with interrupted reads
                // retried.
                do
                {
                    count = ::read( int( pPipe->readEnd ), filling.data + filling.filled,
                                    sizeof( filling.data ) - filling.filled );
                } while( count < 0 && errno == EINTR );
                if( count > 0 )
                {
                    filling.filled += uint32_t( count );
                }
                else if( count == 0 )
                {
                    pPipe->endReached = true;
                    closeHandle( &pPipe->readEnd );
                }
                else if( errno != EAGAIN )
                {
                    traceError( "ReadFileEx failed with error %d\n", int32_t( errno ) );
                    pPipe->error = getLastOsError();
                }
            }
            swapWhenHandedOutIsUsed( pPipe );
        }

        // Only the handed buffer counts; servicePipe's final swap makes sure data in the filling
        // buffer moves there when the handed one is used up.
        bool hasBufferedOutput( const OsPipe* pPipe )
        {
            const OsPipeBuffer& handed = pPipe->buffers[ pPipe->handedOut ];
            return handed.consumed < handed.filled;
        }

        // A normal end gives the program's exit code, and an end by signal gives 128 plus the
        // signal number, so SIGKILL (9) gives 137. Anything else gives -1.
        int32_t decodeExitStatus( int status )
        {
            if( WIFEXITED( status ) )
            {
                return WEXITSTATUS( status );
            }
            if( WIFSIGNALED( status ) )
            {
                return 128 + WTERMSIG( status );
            }
            return -1;
        }

        // Collects the child's end when it has come (or waits for it when asked to).
        void checkExit( OsProcess* pProcess, bool block )
        {
            // Nothing to collect when the end is already recorded or the process was never started
            // (processId is 0 until start succeeds).
            if( pProcess->exited || pProcess->processId <= 0 )
            {
                return;
            }
            int status = 0;
            pid_t result;
            do
            {
                // With WNOHANG a child that still runs gives 0, and the state is left as it was.
                result = waitpid( pid_t( pProcess->processId ), &status, block ? 0 : WNOHANG );
            } while( result < 0 && errno == EINTR );
            if( result == pid_t( pProcess->processId ) )
            {
                pProcess->exited = true;
                pProcess->running = false;
                pProcess->exitCode = decodeExitStatus( status );
                // elapsedAtExit is measured when the end is collected, which can be later than the
                // end itself.
                pProcess->elapsedAtExit = getTimeNs() - pProcess->startTime;
            }
            else if( result < 0 )
            {
                // Somebody else collected the child: it is gone all the same.
                pProcess->exited = true;
                pProcess->running = false;
                pProcess->exitCode = -1;
                pProcess->elapsedAtExit = getTimeNs() - pProcess->startTime;
            }
        }

        // The descriptor becomes readable when the process ends, letting waits sleep on it. It is
        // -1 when the call is unavailable or fails, and waits then look again every
        // ExitPollIntervalNs.
        int openExitHandle( pid_t processId )
        {
#if defined( SYS_pidfd_open )
            return int( ::syscall( SYS_pidfd_open, processId, 0 ) );
#else
            (void)processId;
            return -1;
#endif
        }

        // Example: a 5 s limit with 2 s elapsed leaves 3 s, and with 7 s elapsed leaves 0. A
        // process that is not running never times out.
        uint64_t getTimeoutLeft( const OsProcess* pProcess, uint64_t now )
        {
            if( pProcess->timeout == ProcessNoTimeout || !pProcess->running )
            {
                return ProcessNoTimeout;
            }
            const uint64_t elapsed = now - pProcess->startTime;
            return elapsed >= pProcess->timeout ? 0u : pProcess->timeout - elapsed;
        }
    }

    // Never blocks: when the handed buffer is empty, the pipe is serviced once. With still
    // nothing, it answers BrokenPipe after end of file and TimeOut otherwise. A latched error is
    // reported even while buffered bytes remain.
    Result< uint64_t > readProcessOutput( OsPipe* pPipe, void* pBuffer, uint64_t size )
    {
        if( pPipe == nullptr )
        {
            return Result< uint64_t >::failure( ErrorId_InvalidState, 0u );
        }
        if( pPipe->error != ErrorId_Ok )
        {
            return Result< uint64_t >::failure( pPipe->error, 0u );
        }
        if( size == 0u )
        {
            return Result< uint64_t >::failure( ErrorId_InvalidArgument, 0u );
        }
        if( !hasBufferedOutput( pPipe ) )
        {
            servicePipe( pPipe );
            if( !hasBufferedOutput( pPipe ) )
            {
                return Result< uint64_t >::failure( pPipe->endReached ? ErrorId_BrokenPipe : ErrorId_TimeOut, 0u );
            }
        }
        OsPipeBuffer& handed = pPipe->buffers[ pPipe->handedOut ];
        const uint64_t available = handed.filled - handed.consumed;
        // A reader may get fewer bytes than asked for; bytes in the other buffer come on a later
        // call.
        const uint64_t count = size < available ? size : available;
        memcpy( pBuffer, handed.data + handed.consumed, count );
        // Once consumed reaches filled, the next servicePipe swaps the buffers.
        handed.consumed += uint32_t( count );
        return Result< uint64_t >::success( count );
    }

    // Builds the process without starting it; start must follow. It answers nullptr when the
    // command line is missing, holds no argument, or memory runs out.
    OsProcess* OsProcess::create( MemoryAllocator* pAllocator, const char* pCommandLine, ProcessPriority priority,
                                  uint64_t timeoutNs )
    {
        if( pCommandLine == nullptr )
        {
            return nullptr;
        }
        const size_t length = strlen( pCommandLine );
        // Texts are rounded up to 8 bytes so the pointer list placed after them is aligned.
        // Example: length 10 gives textSize 16 and maxArguments 6, so with 8-byte pointers
        // listSize is 56 and the block is 72 bytes.
        const size_t textSize = ( length + 1u + 7u ) & ~size_t( 7u );
        const size_t maxArguments = length / 2u + 1u;
        const size_t listSize = ( maxArguments + 1u ) * sizeof( char* );
        char* pArguments =
            static_cast< char* >( pAllocator->allocate( textSize + listSize, 8u, 0u, "OsProcessArguments" ) );
        if( pArguments == nullptr )
        {
            return nullptr;
        }
        char** ppArgumentList = reinterpret_cast< char** >( pArguments + textSize );
        if( splitCommandLine( pCommandLine, pArguments, ppArgumentList, maxArguments ) == 0u )
        {
            pAllocator->free( pArguments, 0u );
            return nullptr;
        }
        void* pMemory =
            pAllocator->allocate( sizeof( OsProcess ), alignof( OsProcess ), 0u, QUOR_NEW_NAME( OsProcess ) );
        if( pMemory == nullptr )
        {
            pAllocator->free( pArguments, 0u );
            return nullptr;
        }
        // processId 0 marks the process as not started, for start, checkExit and close; exitHandle
        // -1 means no exit descriptor.
        OsProcess* pProcess = new( pMemory ) OsProcess{};
        pProcess->processId = 0;
        pProcess->exitHandle = -1;
        resetPipe( &pProcess->pipes[ 0 ] );
        resetPipe( &pProcess->pipes[ 1 ] );
        pProcess->timeout = timeoutNs;
        pProcess->priority = priority;
        pProcess->pAllocator = pAllocator;
        pProcess->pArguments = pArguments;
        pProcess->ppArgumentList = ppArgumentList;
        return pProcess;
    }

    // Does not kill a running child; close only collects one that has already ended. Both blocks
    // are freed through the allocator passed in, not the stored one.
    void OsProcess::destroy( MemoryAllocator* pAllocator, OsProcess* pProcess )
    {
        if( pProcess == nullptr )
        {
            return;
        }
        pProcess->close();
        pAllocator->free( pProcess->pArguments, 0u );
        pAllocator->free( pProcess, 0u );
    }

    // A nonzero processId means start already succeeded, so a second call fails. After a failed
    // start processId stays 0.
    ErrorId OsProcess::start()
    {
        if( processId != 0 )
        {
            return ErrorId_InvalidState;
        }
        ErrorId error = openPipe( &pipes[ 0 ] );
        if( error == ErrorId_Ok )
        {
            error = openPipe( &pipes[ 1 ] );
        }
        if( error != ErrorId_Ok )
        {
            close();
            return error;
        }

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init( &actions );
        posix_spawnattr_init( &attributes );
        // Pipe 0 carries standard output and pipe 1 standard error.
        posix_spawn_file_actions_adddup2( &actions, int( pipes[ 0 ].writeEnd ), 1 );
        posix_spawn_file_actions_adddup2( &actions, int( pipes[ 1 ].writeEnd ), 2 );
        // The child gets no input.
        posix_spawn_file_actions_addopen( &actions, 0, "/dev/null", O_RDONLY, 0 );
        // A child must not inherit an ignored SIGPIPE or the caller's blocked signals.
        sigset_t signals;
        // The empty set becomes the child's signal mask before SIGPIPE is added to it for the
        // default-disposition set.
        sigemptyset( &signals );
        posix_spawnattr_setsigmask( &attributes, &signals );
        sigaddset( &signals, SIGPIPE );
        posix_spawnattr_setsigdefault( &attributes, &signals );
        posix_spawnattr_setflags( &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF );
        pid_t child = 0;
        // posix_spawnp searches PATH for the first argument and answers an error number instead of
        // setting errno, hence translatePosixError.
        const int result = posix_spawnp( &child, ppArgumentList[ 0 ], &actions, &attributes, ppArgumentList, environ );
        posix_spawnattr_destroy( &attributes );
        posix_spawn_file_actions_destroy( &actions );
        if( result != 0 )
        {
            traceError( "[process] Could not create process '%s'\n", ppArgumentList[ 0 ] );
            close();
            return translatePosixError( result );
        }
        // The child holds its ends; the output ends when the child (and whatever it started) closes them.
        closeHandle( &pipes[ 0 ].writeEnd );
        closeHandle( &pipes[ 1 ].writeEnd );
        // Best effort: raising the priority needs a privilege this process may not have.
        setpriority( PRIO_PROCESS, id_t( child ), getNiceValue( priority ) );

        // State is set only once spawning succeeded. exitCode stays 0 until the end is collected.
        processId = child;
        // May be -1, which waitForProcessActivity handles by polling.
        exitHandle = openExitHandle( child );
        startTime = getTimeNs();
        elapsedAtExit = 0u;
        running = true;
        exited = false;
        exitCode = 0;
        return ErrorId_Ok;
    }

    // Never blocks. It reports standard output before standard error and the end only once both
    // pipes show no buffered data, followed by the time-out. exited stays set, so every later poll
    // with drained pipes reports the end again. It answers false when there is nothing to report.
    bool OsProcess::poll( OsProcessEvent* pEvent, const OsEventUserData& userData, uint32_t index )
    {
        *pEvent = OsProcessEvent{};
        pEvent->userData = userData;
        pEvent->index = index;
        // The second pass runs only after the end was seen, to catch output written just before
        // it.
        for( uint32_t pass = 0u; pass < 2u; ++pass )
        {
            for( uint32_t pipe = 0u; pipe < 2u; ++pipe )
            {
                servicePipe( &pipes[ pipe ] );
                if( hasBufferedOutput( &pipes[ pipe ] ) )
                {
                    pEvent->kind = OsProcessEventKind_Output;
                    pEvent->pipeIndex = pipe;
                    return true;
                }
            }
            if( pass == 0u )
            {
                // A child that has ended wrote everything it ever will: read that before reporting the end.
                checkExit( this, false );
                if( !exited )
                {
                    break;
                }
            }
        }
        if( exited )
        {
            pEvent->kind = OsProcessEventKind_Exited;
            pEvent->exitCode = exitCode;
            pEvent->startTime = startTime;
            pEvent->elapsed = elapsedAtExit;
            return true;
        }
        // On a passed time limit the child is killed and collected with a blocking wait, so later
        // polls report its end with code 137.
        if( !running || getTimeoutLeft( this, getTimeNs() ) != 0u )
        {
            return false;
        }
        killProcess( processId );
        checkExit( this, true );
        pEvent->kind = OsProcessEventKind_TimedOut;
        pEvent->startTime = startTime;
        pEvent->elapsed = getTimeNs() - startTime;
        return true;
    }

    // timeoutNs bounds the whole call across wake-ups. Wake-ups that produce no event, such as a
    // polling interval, loop again, and TimeOut is answered when the budget runs out without an
    // event.
    ErrorId OsProcess::waitForEvent( OsProcessEvent* pEvent, uint64_t timeoutNs )
    {
        const uint64_t begin = getTimeNs();
        for( ;; )
        {
            if( poll( pEvent, OsEventUserData{}, 0u ) )
            {
                return ErrorId_Ok;
            }
            uint64_t wait = ProcessNoTimeout;
            if( timeoutNs != ProcessNoTimeout )
            {
                const uint64_t elapsed = getTimeNs() - begin;
                if( elapsed >= timeoutNs )
                {
                    return ErrorId_TimeOut;
                }
                wait = timeoutNs - elapsed;
            }
            OsProcess* pSelf = this;
            const ErrorId error = waitForProcessActivity( &pSelf, 1u, wait );
            // A time-out of the activity wait only means looking again.
            if( error != ErrorId_Ok && error != ErrorId_TimeOut )
            {
                return error;
            }
        }
    }

    // Ends output collection but does not kill the child. One that still runs stays running and is
    // not collected.
    void OsProcess::close()
    {
        for( OsPipe& pipe : pipes )
        {
            closeHandle( &pipe.readEnd );
            closeHandle( &pipe.writeEnd );
        }
        if( exitHandle >= 0 )
        {
            ::close( int( exitHandle ) );
            exitHandle = -1;
        }
        // An ended child that was not collected yet is collected now.
        checkExit( this, false );
    }

    // Watches each process's open pipe read ends and, for running processes, the exit descriptor.
    // Processes beyond the room for 64 are not watched. The wait shrinks to ExitPollIntervalNs for
    // running processes without an exit descriptor and to the nearest time limit. It answers Ok on
    // activity and TimeOut when nothing woke it.
    ErrorId waitForProcessActivity( OsProcess* const* ppProcesses, uint32_t count, uint64_t timeoutNs )
    {
        struct pollfd descriptors[ 64 * 3 ];
        nfds_t descriptorCount = 0u;
        uint64_t wait = timeoutNs;
        const uint64_t now = getTimeNs();
        // Each process can add up to three descriptors, so the loop stops once fewer than three
        // slots remain.
        for( uint32_t i = 0u; i < count && descriptorCount + 3u <= sizeof( descriptors ) / sizeof( descriptors[ 0 ] );
             ++i )
        {
            const OsProcess* pProcess = ppProcesses[ i ];
            for( const OsPipe& pipe : pProcess->pipes )
            {
                if( pipe.readEnd != InvalidNativeFileHandle )
                {
                    descriptors[ descriptorCount++ ] = pollfd{ int( pipe.readEnd ), POLLIN, 0 };
                }
            }
            if( pProcess->running )
            {
                if( pProcess->exitHandle >= 0 )
                {
                    descriptors[ descriptorCount++ ] = pollfd{ int( pProcess->exitHandle ), POLLIN, 0 };
                }
                else if( wait > ExitPollIntervalNs )
                {
                    wait = ExitPollIntervalNs;
                }
            }
            const uint64_t timeoutLeft = getTimeoutLeft( pProcess, now );
            if( timeoutLeft < wait )
            {
                wait = timeoutLeft;
            }
        }
        if( descriptorCount == 0u && wait == ProcessNoTimeout )
        {
            // Nothing left that could wake the wait: whatever there is to report can be reported now.
            return ErrorId_Ok;
        }
        // Whole milliseconds, rounded up, so a time-out is never looked at just before it passes.
        const int milliseconds =
            wait == ProcessNoTimeout ? -1 : int( wait / 1000000u + ( wait % 1000000u != 0u ? 1u : 0u ) );
        int result;
        do
        {
            // Example: 2500000 ns left gives a 3 ms wait, and 1 ns gives 1 ms; no limit gives -1,
            // which waits until a descriptor is ready.
            result = ::poll( descriptors, descriptorCount, milliseconds );
        } while( result < 0 && errno == EINTR );
        if( result < 0 )
        {
            return getLastOsError();
        }
        return result == 0 ? ErrorId_TimeOut : ErrorId_Ok;
    }

    // Sends SIGKILL without collecting the child. It answers false for ids of zero or below and
    // when kill fails.
    bool killProcess( int64_t processId )
    {
        if( processId <= 0 || kill( pid_t( processId ), SIGKILL ) != 0 )
        {
            traceError( "[process] Could not kill process %d\n", int32_t( processId ) );
            return false;
        }
        return true;
    }

    // Answers true once the program has been executed, without waiting for it to finish. Failed
    // exec or fork answers false, and a failed affinity change is only traced.
    bool startDetachedProcess( const char* pCommandLine, ProcessPriority priority, uint32_t flags )
    {
        // Everything the child needs is prepared here: between fork and exec only plain system calls run.
        static constexpr size_t MaxCommandLine = 32767u;
        static constexpr size_t MaxArguments = 1023u;
        if( pCommandLine == nullptr || strlen( pCommandLine ) > MaxCommandLine )
        {
            return false;
        }
        // About 32 KB of text and 1024 pointers live on the stack, so nothing has to be allocated
        // after fork.
        char texts[ MaxCommandLine + 1u ];
        char* arguments[ MaxArguments + 1u ];
        if( splitCommandLine( pCommandLine, texts, arguments, MaxArguments ) == 0u )
        {
            return false;
        }
        // Unless KeepAffinity is set, the grandchild may run on every configured processor. If the
        // count is unknown the set stays empty, and the grandchild's affinity call then fails and
        // is traced as a warning.
        const bool setAffinity = ( flags & DetachedProcessFlag_KeepAffinity ) == 0u;
        cpu_set_t allProcessors;
        CPU_ZERO( &allProcessors );
        if( setAffinity )
        {
            const long processorCount = sysconf( _SC_NPROCESSORS_CONF );
            if( processorCount <= 0 )
            {
                traceError( "[process] Could not get process affinity\n" );
            }
            // CPU_SETSIZE caps the processors a cpu_set_t can hold.
            for( long i = 0; i < processorCount && i < CPU_SETSIZE; ++i )
            {
                CPU_SET( int( i ), &allProcessors );
            }
        }
        const int niceValue = getNiceValue( priority );

        // The grandchild reports through this pipe: {step, errno} records, nothing once exec succeeded.
        int report[ 2 ];
        if( pipe2( report, O_CLOEXEC ) != 0 )
        {
            traceError( "[process] Could not create process '%s'\n", pCommandLine );
            return false;
        }
        // A failed fork gives -1, so started is false and both report ends are closed below.
        const pid_t child = fork();
        if( child == 0 )
        {
            // The middle process only starts the grandchild and leaves, so nobody has to wait for the grandchild.
            setsid();
            if( fork() == 0 )
            {
                // A failure here is ignored; raising the priority may need a privilege.
                setpriority( PRIO_PROCESS, 0, niceValue );
                if( setAffinity && sched_setaffinity( 0, sizeof( allProcessors ), &allProcessors ) != 0 )
                {
                    const int record[ 2 ] = { 1, errno };
                    (void)!::write( report[ 1 ], record, sizeof( record ) );
                }
                execvp( arguments[ 0 ], arguments );
                const int record[ 2 ] = { 2, errno };
                (void)!::write( report[ 1 ], record, sizeof( record ) );
                // 127 is the exit code shells use when a command cannot be run.
                _exit( 127 );
            }
            _exit( 0 );
        }
        ::close( report[ 1 ] );
        bool started = child > 0;
        if( started )
        {
            int status;
            // Collects the middle process, which exits right after its fork, so nothing is left
            // behind for anyone to wait on.
            while( waitpid( child, &status, 0 ) < 0 && errno == EINTR )
            {
            }
            int record[ 2 ];
            ssize_t count;
            // O_CLOEXEC closes the grandchild's write end on a successful exec, so end of file
            // arrives when exec succeeds or the grandchild exits.
            while( ( count = ::read( report[ 0 ], record, sizeof( record ) ) ) != 0 )
            {
                if( count < 0 )
                {
                    if( errno == EINTR )
                    {
                        continue;
                    }
                    break;
                }
                // Step 1 (affinity) is only a warning; an exec failure or a record of the wrong
                // size means the start failed.
                if( count == sizeof( record ) && record[ 0 ] == 1 )
                {
                    traceError( "Could not set affinity mask\n" );
                }
                else
                {
                    started = false;
                }
            }
        }
        ::close( report[ 0 ] );
        if( !started )
        {
            traceError( "[process] Could not create process '%s'\n", pCommandLine );
        }
        return started;
    }

    // Changes the calling process's nice value. Raising the priority may fail without privilege,
    // which is traced and answers false.
    bool setProcessPriority( ProcessPriority priority )
    {
        if( setpriority( PRIO_PROCESS, 0, getNiceValue( priority ) ) != 0 )
        {
            traceWarning( "Could not set process priority %d\n", int32_t( priority ) );
            return false;
        }
        return true;
    }

    int64_t getCurrentProcessId()
    {
        return int64_t( ::getpid() );
    }
}
