/*
 * Runs external processes and collects their output and exit results. runProcess starts one
 * process and drives it to the end on the calling thread, draining a pipe into the matching caller
 * stream whenever output is reported. ExternalProcessGroup keeps a fixed number of entries, each
 * holding a running OsProcess and its user data. Its update polls the entries, handles one event,
 * and otherwise blocks in waitForProcessActivity. Each finished process becomes a record on a
 * first-in, first-out list that takeFinishedRecord hands out and frees. The group's first error
 * sticks in m_error and stops startWaiting and waitForAll.
 */
#include "os/sources/global/os_process.h"

#include "base/sources/global/custom_formatters.h"
#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // Ever-running groups wake at least this often, so that nothing waits longer than one slice unnoticed.
        constexpr uint64_t GroupWaitSliceNs = 10000000000ull;

        // Moves what the pipe holds now into the stream, in pieces of at most the given size (dropped without
        // a stream).
        void drainPipe( OsPipe* pPipe, WriteStream* pStream, uint64_t pieceSize )
        {
            // The buffer holds 1024 bytes, so pieceSize must not exceed 1024; the caller here
            // passes 1023.
            uint8_t piece[ 1024 ];
            for( ;; )
            {
                // Reads until the pipe reports an error or zero bytes. Without a stream, the bytes
                // are still read and then discarded.
                const Result< uint64_t > result = readProcessOutput( pPipe, piece, pieceSize );
                if( result.error != ErrorId_Ok || result.value == 0u )
                {
                    return;
                }
                if( pStream != nullptr )
                {
                    pStream->writeBytes( piece, result.value );
                }
            }
        }
    }

    Result< int32_t > runProcess( MemoryAllocator* pAllocator, WriteStream* pOutputStream, WriteStream* pErrorStream,
                                  const char* pCommandLine, ProcessPriority priority, uint64_t timeoutNs )
    {
        traceDebug( "starting process with cmd line '%s'\n", pCommandLine );
        // Failures to create and to start both report ErrorId_GenericError; the specific cause is
        // not passed on.
        OsProcess* pProcess = OsProcess::create( pAllocator, pCommandLine, priority, timeoutNs );
        if( pProcess == nullptr )
        {
            return Result< int32_t >::failure( ErrorId_GenericError, 0 );
        }
        if( pProcess->start() != ErrorId_Ok )
        {
            OsProcess::destroy( pAllocator, pProcess );
            return Result< int32_t >::failure( ErrorId_GenericError, 0 );
        }
        // Indexed by the event's pipe index: pipe 0 goes to pOutputStream and pipe 1 to
        // pErrorStream.
        WriteStream* const streams[ 2 ] = { pOutputStream, pErrorStream };
        // This starting value is replaced on every path out of the loop below.
        Result< int32_t > result = Result< int32_t >::failure( ErrorId_Internal, 0 );
        for( ;; )
        {
            OsProcessEvent event;
            // Waits with no limit of its own. An Output event drains and loops; every other event
            // kind ends the run.
            const ErrorId error = pProcess->waitForEvent( &event, ProcessNoTimeout );
            if( error != ErrorId_Ok )
            {
                result = Result< int32_t >::failure( error, 0 );
                break;
            }
            if( event.kind == OsProcessEventKind_Output )
            {
                drainPipe( &pProcess->pipes[ event.pipeIndex ], streams[ event.pipeIndex ], 1023u );
                continue;
            }
            // Exited gives the process's exit code as success. Any other kind, for example
            // TimedOut, becomes ErrorId_TimeOut.
            result = event.kind == OsProcessEventKind_Exited ? Result< int32_t >::success( event.exitCode )
                                                             : Result< int32_t >::failure( ErrorId_TimeOut, 0 );
            break;
        }
        // Both streams are flushed on every path after a successful start, including wait errors.
        for( WriteStream* pStream : streams )
        {
            if( pStream != nullptr )
            {
                pStream->flush( 0u );
            }
        }
        OsProcess::destroy( pAllocator, pProcess );
        return result;
    }

    // The entries are allocated once, here. With entryCount 0, or if allocation fails,
    // m_entryCount stays 0, so start answers ErrorId_QueueFull. An allocation failure is also kept
    // in m_error.
    ExternalProcessGroup::ExternalProcessGroup( MemoryAllocator* pAllocator, uint64_t value, uint32_t entryCount )
        : m_pAllocator( pAllocator ), m_value( value ), m_pEntries( nullptr ), m_entryCount( 0u ), m_runningCount( 0u ),
          m_pOutputStream( nullptr ), m_pFirstRecord( nullptr ), m_pLastRecord( nullptr ), m_error( ErrorId_Ok )
    {
        if( entryCount == 0u )
        {
            return;
        }
        m_pEntries = static_cast< Entry* >(
            pAllocator->allocate( sizeof( Entry ) * entryCount, alignof( Entry ), 0u, "ExternalProcessGroupEntries" ) );
        if( m_pEntries == nullptr )
        {
            m_error = ErrorId_OutOfMemory;
            return;
        }
        m_entryCount = entryCount;
        for( uint32_t i = 0u; i < entryCount; ++i )
        {
            m_pEntries[ i ] = Entry{ false, nullptr, OsEventUserData{} };
        }
    }

    ExternalProcessGroup::~ExternalProcessGroup()
    {
        // Destroys any processes still running and frees any records that were never taken.
        destroy();
    }

    // Keeps only the first error, so m_error reports the original cause and later errors are
    // dropped.
    void ExternalProcessGroup::recordError( ErrorId error )
    {
        if( m_error == ErrorId_Ok )
        {
            m_error = error;
        }
    }

    ErrorId ExternalProcessGroup::start( const char* pCommandLine, ProcessPriority priority, uint64_t timeoutNs,
                                         const OsEventUserData& userData )
    {
        Entry* pEntry = nullptr;
        // Takes the lowest-numbered free entry.
        for( uint32_t i = 0u; i < m_entryCount && pEntry == nullptr; ++i )
        {
            if( !m_pEntries[ i ].used )
            {
                pEntry = &m_pEntries[ i ];
            }
        }
        if( pEntry == nullptr )
        {
            return ErrorId_QueueFull;
        }
        OsProcess* pProcess = OsProcess::create( m_pAllocator, pCommandLine, priority, timeoutNs );
        // A null process from create counts as out of memory.
        const ErrorId error = pProcess != nullptr ? pProcess->start() : ErrorId_OutOfMemory;
        if( error != ErrorId_Ok )
        {
            traceError( "Could not start process '%s'. error='%s'\n", pCommandLine, getErrorText( error ) );
            OsProcess::destroy( m_pAllocator, pProcess );
            return error;
        }
        *pEntry = Entry{ true, pProcess, userData };
        ++m_runningCount;
        return ErrorId_Ok;
    }

    // While every entry is busy, this calls update. update returns after any single event, which
    // may just be output, so the loop repeats until an entry frees up or an error is recorded.
    bool ExternalProcessGroup::startWaiting( const char* pCommandLine, ProcessPriority priority, uint64_t timeoutNs,
                                             const OsEventUserData& userData )
    {
        for( ;; )
        {
            if( m_error != ErrorId_Ok )
            {
                return false;
            }
            if( m_runningCount < m_entryCount )
            {
                // Also answers false when start fails, but that failure is not stored in m_error.
                return start( pCommandLine, priority, timeoutNs, userData ) == ErrorId_Ok;
            }
            update();
        }
    }

    // Returns after handling exactly one event, or with an error from the wait.
    ErrorId ExternalProcessGroup::update()
    {
        if( m_runningCount == 0u )
        {
            return ErrorId_Ok;
        }
        // Only the first 64 busy entries go to waitForProcessActivity. Entries beyond that are
        // still polled on every pass, but they cannot end the wait early, so they are seen within
        // one GroupWaitSliceNs (10 seconds).
        OsProcess* processes[ 64 ];
        for( ;; )
        {
            uint32_t count = 0u;
            for( uint32_t i = 0u; i < m_entryCount; ++i )
            {
                Entry* pEntry = &m_pEntries[ i ];
                if( !pEntry->used )
                {
                    continue;
                }
                OsProcessEvent event;
                // The entry's user data goes into poll, and finishEntry copies the user data from
                // the resulting event into the record.
                if( pEntry->pProcess->poll( &event, pEntry->userData, i ) )
                {
                    handleEvent( pEntry, event );
                    return ErrorId_Ok;
                }
                if( count < sizeof( processes ) / sizeof( processes[ 0 ] ) )
                {
                    processes[ count++ ] = pEntry->pProcess;
                }
            }
            const ErrorId error = waitForProcessActivity( processes, count, GroupWaitSliceNs );
            // A timeout only loops back to polling. Any other error is recorded, which stops later
            // startWaiting and waitForAll calls.
            if( error != ErrorId_Ok && error != ErrorId_TimeOut )
            {
                traceError( "Error executing process.. error='%s'\n", getErrorText( error ) );
                recordError( error );
                return error;
            }
        }
    }

    void ExternalProcessGroup::handleEvent( Entry* pEntry, const OsProcessEvent& event )
    {
        switch( event.kind )
        {
            case OsProcessEventKind_Output:
            {
                // Reads a single piece per Output event. Read errors are ignored, and the output
                // is dropped when no stream is set.
                uint8_t piece[ 1024 ];
                const Result< uint64_t > result =
                    readProcessOutput( &pEntry->pProcess->pipes[ event.pipeIndex ], piece, sizeof( piece ) );
                if( result.error == ErrorId_Ok && m_pOutputStream != nullptr )
                {
                    m_pOutputStream->writeBytes( piece, result.value );
                }
                break;
            }
            case OsProcessEventKind_TimedOut:
                // A timed-out process is finished and recorded just like an exited one, with its
                // timedOut flag set.
                traceError( "Process timed out after '%k'\n", DurationArgument{ event.elapsed } );
                finishEntry( pEntry, event );
                break;
            case OsProcessEventKind_Exited:
                finishEntry( pEntry, event );
                break;
            // Other event kinds are ignored, but update still returns ErrorId_Ok after them.
            default:
                break;
        }
    }

    void ExternalProcessGroup::finishEntry( Entry* pEntry, const OsProcessEvent& event )
    {
        // One record per finished process, allocated from the group's allocator and freed again in
        // takeFinishedRecord.
        ExternalProcessRecord* pRecord = static_cast< ExternalProcessRecord* >(
            m_pAllocator->allocate( sizeof( ExternalProcessRecord ), alignof( ExternalProcessRecord ), 0u,
                                    QUOR_NEW_NAME( ExternalProcessRecord ) ) );
        if( pRecord != nullptr )
        {
            *pRecord = ExternalProcessRecord{ nullptr,         event.userData,
                                              event.exitCode,  event.kind == OsProcessEventKind_TimedOut,
                                              event.startTime, event.elapsed };
            // Appends at the tail, so records come out in the order the processes finished.
            if( m_pLastRecord != nullptr )
            {
                m_pLastRecord->pNext = pRecord;
            }
            else
            {
                m_pFirstRecord = pRecord;
            }
            m_pLastRecord = pRecord;
        }
        else
        {
            // The record is lost and the error is kept. The entry is still released below, so
            // m_runningCount stays correct.
            recordError( ErrorId_OutOfMemory );
        }
        // The process is destroyed and the entry released whether or not a record was stored.
        OsProcess::destroy( m_pAllocator, pEntry->pProcess );
        *pEntry = Entry{ false, nullptr, OsEventUserData{} };
        --m_runningCount;
    }

    void ExternalProcessGroup::waitForAll()
    {
        // Stops at the first recorded error even if processes are still running; destroy releases
        // those.
        while( m_error == ErrorId_Ok && m_runningCount != 0u )
        {
            update();
        }
    }

    // Pops the head of the list, copies it to the caller and frees it. The copy's pNext is set to
    // null, so it holds no link into the group's memory.
    bool ExternalProcessGroup::takeFinishedRecord( ExternalProcessRecord* pRecord )
    {
        ExternalProcessRecord* pFirst = m_pFirstRecord;
        if( pFirst == nullptr )
        {
            return false;
        }
        m_pFirstRecord = pFirst->pNext;
        if( m_pFirstRecord == nullptr )
        {
            // The tail is reset when the list empties, so the next finishEntry sets a new head.
            m_pLastRecord = nullptr;
        }
        *pRecord = *pFirst;
        pRecord->pNext = nullptr;
        m_pAllocator->free( pFirst, 0u );
        return true;
    }

    // Running processes are destroyed without producing records, and pending records are freed.
    // Afterwards m_entryCount is 0 and m_pEntries is null, so the destructor's later call finds
    // nothing to release.
    void ExternalProcessGroup::destroy()
    {
        for( uint32_t i = 0u; i < m_entryCount; ++i )
        {
            if( m_pEntries[ i ].used )
            {
                OsProcess::destroy( m_pAllocator, m_pEntries[ i ].pProcess );
                m_pEntries[ i ] = Entry{ false, nullptr, OsEventUserData{} };
            }
        }
        m_runningCount = 0u;
        ExternalProcessRecord record;
        // Drains the list through takeFinishedRecord so that each record's memory goes back to the
        // allocator.
        while( takeFinishedRecord( &record ) )
        {
        }
        if( m_pEntries != nullptr )
        {
            m_pAllocator->free( m_pEntries, 0u );
            m_pEntries = nullptr;
        }
        m_entryCount = 0u;
    }
}
