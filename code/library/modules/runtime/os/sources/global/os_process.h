#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_event_loop.h"

#include <cstdint>

namespace quor
{
    enum ProcessPriority : uint32_t
    {
        ProcessPriority_Idle = 0,
        ProcessPriority_BelowNormal = 1,
        ProcessPriority_Normal = 2,
        ProcessPriority_AboveNormal = 3,
        ProcessPriority_High = 4,
    };

    // A wait or time-out of this value has no limit.
    constexpr uint64_t ProcessNoTimeout = ~0ull;

    struct OsPipeBuffer
    {
        uint8_t data[ 2048 ];
        uint32_t filled;
        uint32_t consumed;
    };

    // One output of a child process, read through two buffers: one is handed out while the other fills.
    struct OsPipe
    {
        ErrorId error;  // the first read error
        NativeFileHandle readEnd;
        NativeFileHandle writeEnd;  // the child's end, closed here once the child has it
        OsPipeBuffer buffers[ 2 ];
        uint32_t handedOut;  // index of the buffer being handed out
        bool endReached;     // every writer has closed its end
    };

    // Bytes of a child's output: ErrorId_TimeOut while nothing is buffered yet, ErrorId_BrokenPipe once the output
    // has ended and everything was handed out, ErrorId_InvalidArgument for size 0, ErrorId_InvalidState without a
    // pipe, or the pipe's first read error.
    Result< uint64_t > readProcessOutput( OsPipe* pPipe, void* pBuffer, uint64_t size );

    enum OsProcessEventKind : uint32_t
    {
        OsProcessEventKind_None = 0,
        OsProcessEventKind_Output = 1,    // output waits on pipe pipeIndex
        OsProcessEventKind_Exited = 2,    // exitCode, startTime and elapsed are set
        OsProcessEventKind_TimedOut = 3,  // the child outlived its time-out and was ended; elapsed is set
    };

    struct OsProcessEvent
    {
        OsProcessEventKind kind;
        uint32_t pipeIndex;  // 0 standard output, 1 standard error
        int32_t exitCode;    // a child ended by a signal reports 128 plus the signal number
        uint32_t index;      // the caller's index, handed back
        uint64_t startTime;
        uint64_t elapsed;
        OsEventUserData userData;
    };

    // A child process whose standard output and standard error are captured. The command line is split into
    // arguments at blanks; double quotes group, and a backslash before a double quote takes it literally. The
    // program is looked up through PATH when its name holds no '/'.
    struct OsProcess
    {
        int64_t processId;   // 0 before the start
        int64_t exitHandle;  // a descriptor that becomes readable when the child ends; -1 when the system has none
        OsPipe pipes[ 2 ];   // 0 standard output, 1 standard error
        uint64_t timeout;    // nanoseconds, ProcessNoTimeout for none
        uint64_t startTime;
        uint64_t elapsedAtExit;
        bool running;
        bool exited;
        int32_t exitCode;
        ProcessPriority priority;
        MemoryAllocator* pAllocator;
        char* pArguments;  // the split command line: texts, then the argument pointers
        char** ppArgumentList;

        // Null when memory runs out or the command line holds no program.
        static OsProcess* create( MemoryAllocator* pAllocator, const char* pCommandLine, ProcessPriority priority,
                                  uint64_t timeoutNs );
        // Closes and frees.
        static void destroy( MemoryAllocator* pAllocator, OsProcess* pProcess );

        ErrorId start();
        // Reads what the pipes hold and reports, in this order: output waiting on a pipe, the child's exit, or
        // the end of its time-out (the child is then ended). False when there is nothing to report.
        bool poll( OsProcessEvent* pEvent, const OsEventUserData& userData, uint32_t index );
        // Polls until there is an event; ErrorId_TimeOut when the caller's time ran out first.
        ErrorId waitForEvent( OsProcessEvent* pEvent, uint64_t timeoutNs );
        // Releases the pipes and handles; a child that still runs goes on running.
        void close();
    };

    // Waits until one of the processes may have something to report (output, exit) or the time runs out
    // (ErrorId_TimeOut).
    ErrorId waitForProcessActivity( OsProcess* const* ppProcesses, uint32_t count, uint64_t timeoutNs );

    bool killProcess( int64_t processId );
    // The id of the calling process.
    int64_t getCurrentProcessId();

    // Runs a child to its end: its standard output goes to the output stream and its standard error to the error
    // stream (each dropped when the stream is null). {0, exit code}, ErrorId_TimeOut when it outlived the time-out,
    // ErrorId_GenericError when it could not be started.
    Result< int32_t > runProcess( MemoryAllocator* pAllocator, WriteStream* pOutputStream, WriteStream* pErrorStream,
                                  const char* pCommandLine, ProcessPriority priority, uint64_t timeoutNs );

    enum DetachedProcessFlag : uint32_t
    {
        DetachedProcessFlag_KeepAffinity = 1,  // otherwise the child may use every processor of the system
    };
    // Starts a child that outlives this process and is never waited for.
    bool startDetachedProcess( const char* pCommandLine, ProcessPriority priority, uint32_t flags );

    // The priority of this process.
    bool setProcessPriority( ProcessPriority priority );

    struct ExternalProcessRecord
    {
        ExternalProcessRecord* pNext;
        OsEventUserData userData;
        int32_t exitCode;
        bool timedOut;
        uint64_t startTime;
        uint64_t elapsed;
    };

    // A fixed number of child processes run side by side; their output goes to one stream and a record of each
    // finished child is kept until taken.
    class ExternalProcessGroup
    {
      public:
        struct Entry
        {
            bool used;
            OsProcess* pProcess;
            OsEventUserData userData;
        };

        ExternalProcessGroup( MemoryAllocator* pAllocator, uint64_t value, uint32_t entryCount );
        ~ExternalProcessGroup();
        ExternalProcessGroup( const ExternalProcessGroup& ) = delete;
        ExternalProcessGroup& operator=( const ExternalProcessGroup& ) = delete;

        // ErrorId_QueueFull when every entry runs.
        ErrorId start( const char* pCommandLine, ProcessPriority priority, uint64_t timeoutNs,
                       const OsEventUserData& userData );
        // Waits for a free entry first; false once the group holds an error or the start fails.
        bool startWaiting( const char* pCommandLine, ProcessPriority priority, uint64_t timeoutNs,
                           const OsEventUserData& userData );
        // Waits for and handles one event of the running children.
        ErrorId update();
        void waitForAll();
        // Ends nothing: children that still run go on running.
        void destroy();

        void setOutputStream( WriteStream* pStream ) { m_pOutputStream = pStream; }
        // The oldest finished record; false when there is none.
        bool takeFinishedRecord( ExternalProcessRecord* pRecord );
        uint32_t getRunningCount() const { return m_runningCount; }
        ErrorId getError() const { return m_error; }
        uint64_t getValue() const { return m_value; }

      private:
        void handleEvent( Entry* pEntry, const OsProcessEvent& event );
        void finishEntry( Entry* pEntry, const OsProcessEvent& event );
        void recordError( ErrorId error );

        MemoryAllocator* m_pAllocator;
        uint64_t m_value;
        Entry* m_pEntries;
        uint32_t m_entryCount;
        uint32_t m_runningCount;
        WriteStream* m_pOutputStream;
        ExternalProcessRecord* m_pFirstRecord;
        ExternalProcessRecord* m_pLastRecord;
        ErrorId m_error;
    };
}
