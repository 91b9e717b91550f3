/*
 * Exercises the process layer by starting real shell commands. runProcess runs a command to its
 * end and gathers its output streams and exit code. OsProcess is created, started, and then driven
 * through waitForEvent until an Exited event, with the output read piecewise from its pipes by
 * readProcessOutput. Time-outs are given in nanoseconds and limit either the child itself or only
 * the caller's wait. Further tests cover command-line splitting, priorities, and detached children
 * that report back through a fifo. They also cover ExternalProcessGroup, which runs several
 * children under a running limit and hands back one finished record per child.
 */
#include "os/sources/global/os_process.h"

#include "base/sources/global/timer.h"
#include "testsupport/sources/global/test_streams.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor
{
    using test::TempFolder;
    using test::RecordingAllocator;

    namespace
    {
        // One millisecond in the nanosecond unit used by the time-outs and getTimeNs; 100u *
        // ProcessMillisecond is 100000000 ns, a tenth of a second.
        constexpr uint64_t ProcessMillisecond = 1000000u;

        // Puts the test value in the first of the two user-data slots and zero in the second; the
        // group tests read it back from values[ 0 ] to tell their records apart.
        OsEventUserData makeProcessUserData( uint64_t value )
        {
            return OsEventUserData{ { value, 0u } };
        }
    }

    TEST( OsProcess, RunProcessCollectsBothOutputsAndTheExitCode )
    {
        RecordingAllocator allocator;
        test::StringWriteStream output;
        test::StringWriteStream errors;
        // A nonzero exit is not an error: the call answers Ok, carries the child's code 3 in
        // value, and each stream receives only its own line.
        const Result< int32_t > result =
            runProcess( &allocator, &output, &errors, "/bin/sh -c \"echo out; echo err >&2; exit 3\"",
                        ProcessPriority_Normal, ProcessNoTimeout );
        EXPECT_EQ( ErrorId_Ok, result.error );
        EXPECT_EQ( 3, result.value );
        EXPECT_EQ( "out\n", output.all() );
        EXPECT_EQ( "err\n", errors.all() );
    }

    TEST( OsProcess, LargeOutputArrivesWholeBeforeTheExit )
    {
        RecordingAllocator allocator;
        test::StringWriteStream output;
        // A null error stream is accepted, and a bare program name works as well as the full path
        // above; all 5000 bytes must be in the stream when the call returns.
        const Result< int32_t > result =
            runProcess( &allocator, &output, nullptr, "sh -c \"head -c 5000 /dev/zero | tr '\\0' x\"",
                        ProcessPriority_BelowNormal, ProcessNoTimeout );
        EXPECT_EQ( ErrorId_Ok, result.error );
        EXPECT_EQ( 0, result.value );
        EXPECT_EQ( std::string( 5000u, 'x' ), output.all() );
    }

    TEST( OsProcess, OutputIsHandedOutInPiecesThenTheExit )
    {
        RecordingAllocator allocator;
        OsProcess* pProcess = OsProcess::create( &allocator, "sh -c \"head -c 5000 /dev/zero; exit 7\"",
                                                 ProcessPriority_Normal, ProcessNoTimeout );
        ASSERT_NE( nullptr, pProcess );
        // Creation allocates through the given allocator under this name.
        EXPECT_EQ( "new:OsProcess", allocator.getLastName() );
        ASSERT_EQ( ErrorId_Ok, pProcess->start() );
        EXPECT_NE( 0, pProcess->processId );
        uint64_t total = 0u;
        OsProcessEvent event;
        // Each Output event is answered by draining pipe 0 until the read stops answering Ok; the
        // first event of another kind ends the loop and must be the exit.
        for( ;; )
        {
            ASSERT_EQ( ErrorId_Ok, pProcess->waitForEvent( &event, ProcessNoTimeout ) );
            if( event.kind != OsProcessEventKind_Output )
            {
                break;
            }
            EXPECT_EQ( 0u, event.pipeIndex );
            // 1023 bytes do not divide 5000, so at least five reads are needed (4 * 1023 = 4092),
            // and each must return between 1 and 1023 bytes.
            uint8_t piece[ 1023 ];
            Result< uint64_t > read;
            while( ( read = readProcessOutput( &pProcess->pipes[ 0 ], piece, sizeof( piece ) ) ).error == ErrorId_Ok )
            {
                EXPECT_LE( read.value, 1023u );
                EXPECT_GT( read.value, 0u );
                total += read.value;
            }
        }
        EXPECT_EQ( 5000u, total );
        EXPECT_EQ( OsProcessEventKind_Exited, event.kind );
        EXPECT_EQ( 7, event.exitCode );
        // The exit event repeats the start time recorded by start() and a nonzero elapsed time,
        // and the process is no longer marked as running.
        EXPECT_EQ( pProcess->startTime, event.startTime );
        EXPECT_GT( event.elapsed, 0u );
        EXPECT_FALSE( pProcess->running );
        // The output has ended.
        uint8_t byte;
        // Once the child has exited and its pipe is drained, a further read answers BrokenPipe
        // rather than Ok.
        EXPECT_EQ( ErrorId_BrokenPipe, readProcessOutput( &pProcess->pipes[ 0 ], &byte, 1u ).error );
        OsProcess::destroy( &allocator, pProcess );
    }

    TEST( OsProcess, CommandLinesSplitLikeTheOtherPlatform )
    {
        RecordingAllocator allocator;
        test::StringWriteStream output;
        // printf gets: "%s|", "a b", c"d, e\f, "" (an empty argument), g\"
        const Result< int32_t > result =
            runProcess( &allocator, &output, nullptr, "printf \"%s|\" \"a b\" c\\\"d e\\f \"\" g\\\\\\\"",
                        ProcessPriority_Normal, ProcessNoTimeout );
        EXPECT_EQ( ErrorId_Ok, result.error );
        // The format is applied once per argument, so the empty argument shows as "||" and the
        // kept backslashes and quotes appear as printed.
        EXPECT_EQ( "a b|c\"d|e\\f||g\\\"|", output.all() );
    }

    TEST( OsProcess, ChildThatOutlivesItsTimeOutIsEnded )
    {
        RecordingAllocator allocator;
        const uint64_t begin = getTimeNs();
        // The child would sleep 30 seconds but its time-out is 100 ms; the call answers TimeOut
        // and returns in well under 20 seconds, so the child is ended rather than waited for.
        const Result< int32_t > result =
            runProcess( &allocator, nullptr, nullptr, "sleep 30", ProcessPriority_Normal, 100u * ProcessMillisecond );
        EXPECT_EQ( ErrorId_TimeOut, result.error );
        EXPECT_LT( getTimeNs() - begin, 20000u * ProcessMillisecond );
    }

    TEST( OsProcess, CallersWaitEndsWithTimeOut )
    {
        RecordingAllocator allocator;
        OsProcess* pProcess = OsProcess::create( &allocator, "sleep 30", ProcessPriority_Normal, ProcessNoTimeout );
        ASSERT_NE( nullptr, pProcess );
        ASSERT_EQ( ErrorId_Ok, pProcess->start() );
        OsProcessEvent event;
        // A wait with its own 20 ms limit answers TimeOut without ending the child, and a
        // zero-time poll answers false because no event is pending.
        EXPECT_EQ( ErrorId_TimeOut, pProcess->waitForEvent( &event, 20u * ProcessMillisecond ) );
        EXPECT_FALSE( pProcess->poll( &event, makeProcessUserData( 1 ), 0u ) );
        // A child ended from outside still yields an ordinary Exited event; its code 128 + 9
        // follows the shell convention of 128 plus the number of the ending signal.
        EXPECT_TRUE( killProcess( pProcess->processId ) );
        ASSERT_EQ( ErrorId_Ok, pProcess->waitForEvent( &event, ProcessNoTimeout ) );
        EXPECT_EQ( OsProcessEventKind_Exited, event.kind );
        EXPECT_EQ( 128 + 9, event.exitCode );
        OsProcess::destroy( &allocator, pProcess );
    }

    TEST( OsProcess, MissingProgramFailsToStart )
    {
        RecordingAllocator allocator;
        testing::internal::CaptureStdout();
        const Result< int32_t > result = runProcess( &allocator, nullptr, nullptr, "quor_no_such_program --flag",
                                                     ProcessPriority_Normal, ProcessNoTimeout );
        // The message names only the program, not its arguments, and the failure surfaces as
        // GenericError.
        EXPECT_EQ( "[process] Could not create process 'quor_no_such_program'\n", test::takeCapturedOutput() );
        EXPECT_EQ( ErrorId_GenericError, result.error );

        // A command of only spaces has no program to run, and an allocator that refuses makes
        // create answer null.
        EXPECT_EQ( nullptr, OsProcess::create( &allocator, "   ", ProcessPriority_Normal, ProcessNoTimeout ) );
        allocator.refuse = true;
        EXPECT_EQ( nullptr, OsProcess::create( &allocator, "true", ProcessPriority_Normal, ProcessNoTimeout ) );
    }

    TEST( OsProcess, ReadArguments )
    {
        uint8_t byte;
        // A null pipe is an invalid state; on a pipe a zero size is refused as an invalid argument
        // even though the handles are invalid.
        EXPECT_EQ( ErrorId_InvalidState, readProcessOutput( nullptr, &byte, 1u ).error );
        OsPipe pipe = {};
        pipe.readEnd = InvalidNativeFileHandle;
        pipe.writeEnd = InvalidNativeFileHandle;
        EXPECT_EQ( ErrorId_InvalidArgument, readProcessOutput( &pipe, &byte, 0u ).error );
        // With no stored error and nothing readable the read answers TimeOut; a stored pipe error
        // is answered as it stands.
        EXPECT_EQ( ErrorId_TimeOut, readProcessOutput( &pipe, &byte, 1u ).error );
        pipe.error = ErrorId_BrokenPipe;
        EXPECT_EQ( ErrorId_BrokenPipe, readProcessOutput( &pipe, &byte, 1u ).error );
    }

    TEST( OsProcess, KillOfNoProcessIsReported )
    {
        testing::internal::CaptureStdout();
        EXPECT_FALSE( killProcess( 0 ) );
        EXPECT_EQ( "[process] Could not kill process 0\n", test::takeCapturedOutput() );
    }

    TEST( OsProcess, PriorityOfThisProcess )
    {
        // getpriority can legitimately return -1, so errno is cleared first and checked afterwards
        // to tell an error from that value.
        errno = 0;
        const int before = getpriority( PRIO_PROCESS, 0 );
        ASSERT_EQ( 0, errno );
        // An unprivileged process cannot raise its own priority, so a nice value above 10 cannot
        // be brought to the 10 that BelowNormal must set; the change lasts for the rest of the
        // test process.
        if( before > 10 )
        {
            GTEST_SKIP() << "already running below the normal priority";
        }
        EXPECT_TRUE( setProcessPriority( ProcessPriority_BelowNormal ) );
        EXPECT_EQ( 10, getpriority( PRIO_PROCESS, 0 ) );
    }

    TEST( OsProcess, DetachedProcessRunsOnItsOwn )
    {
        TempFolder folder;
        const std::string fifo = folder / "fifo";
        ASSERT_EQ( 0, mkfifo( fifo.c_str(), 0600 ) );
        // Non-blocking so the open does not wait for a writer, and close-on-exec so no child
        // inherits the read end.
        const int reader = ::open( fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC );
        ASSERT_GE( reader, 0 );
        // The detached child is never waited for; its only trace is the line it writes into the
        // fifo.
        ASSERT_TRUE(
            startDetachedProcess( ( "sh -c \"echo detached > " + fifo + "\"" ).c_str(), ProcessPriority_Normal, 0u ) );
        // The child's line arrives through the fifo; the wait ends with it.
        std::string received;
        while( received.find( '\n' ) == std::string::npos )
        {
            pollfd descriptor = { reader, POLLIN, 0 };
            // Each pass waits up to 30 seconds for data; a time-out or error fails the test
            // instead of hanging it.
            ASSERT_EQ( 1, ::poll( &descriptor, 1, 30000 ) );
            char buffer[ 64 ];
            const ssize_t count = ::read( reader, buffer, sizeof( buffer ) );
            ASSERT_GT( count, 0 );
            received.append( buffer, size_t( count ) );
        }
        ::close( reader );
        EXPECT_EQ( "detached\n", received );

        testing::internal::CaptureStdout();
        // A missing program fails with the same message as runProcess, also when KeepAffinity is
        // asked for.
        EXPECT_FALSE(
            startDetachedProcess( "quor_no_such_program", ProcessPriority_Normal, DetachedProcessFlag_KeepAffinity ) );
        EXPECT_EQ( "[process] Could not create process 'quor_no_such_program'\n", test::takeCapturedOutput() );
        EXPECT_FALSE( startDetachedProcess( "", ProcessPriority_Normal, 0u ) );
    }

    TEST( ExternalProcessGroup, RunsChildrenSideBySideAndKeepsRecords )
    {
        RecordingAllocator allocator;
        test::StringWriteStream output;
        {
            // The value 77 is only kept and given back by getValue; the 2 limits how many children
            // run at once, as the check in the loop shows.
            ExternalProcessGroup group( &allocator, 77u, 2u );
            EXPECT_EQ( "ExternalProcessGroupEntries", allocator.getLastName() );
            EXPECT_EQ( 77u, group.getValue() );
            group.setOutputStream( &output );
            for( uint64_t i = 0; i < 4u; ++i )
            {
                const std::string command =
                    "sh -c \"echo child" + std::to_string( i ) + "; exit " + std::to_string( i ) + "\"";
                // startWaiting accepts all four commands even though only two may run at once;
                // after each call at most two are running.
                ASSERT_TRUE( group.startWaiting( command.c_str(), ProcessPriority_Normal, ProcessNoTimeout,
                                                 makeProcessUserData( i ) ) );
                EXPECT_LE( group.getRunningCount(), 2u );
            }
            group.waitForAll();
            EXPECT_EQ( ErrorId_Ok, group.getError() );
            EXPECT_EQ( 0u, group.getRunningCount() );

            bool seen[ 4 ] = {};
            ExternalProcessRecord record;
            int records = 0;
            // Records come back in no fixed order, so each is matched to its child through the
            // user data and its exit code, which each command sets equal to its index.
            while( group.takeFinishedRecord( &record ) )
            {
                ASSERT_LT( record.userData.values[ 0 ], 4u );
                EXPECT_EQ( int32_t( record.userData.values[ 0 ] ), record.exitCode );
                EXPECT_FALSE( record.timedOut );
                seen[ record.userData.values[ 0 ] ] = true;
                ++records;
            }
            EXPECT_EQ( 4, records );
            EXPECT_TRUE( seen[ 0 ] && seen[ 1 ] && seen[ 2 ] && seen[ 3 ] );
        }
        // Read after the group's scope has ended; the children's lines may arrive in any order, so
        // each is only searched for.
        const std::string text = output.all();
        for( int i = 0; i < 4; ++i )
        {
            EXPECT_NE( std::string::npos, text.find( "child" + std::to_string( i ) + "\n" ) ) << text;
        }
    }

    TEST( ExternalProcessGroup, FullGroupAndTimedOutChildren )
    {
        RecordingAllocator allocator;
        // A running limit of 1, so the group is full as soon as the sleeper starts.
        ExternalProcessGroup group( &allocator, 0u, 1u );
        ASSERT_EQ( ErrorId_Ok, group.start( "sleep 30", ProcessPriority_Normal, 50u * ProcessMillisecond,
                                            makeProcessUserData( 9 ) ) );
        // Unlike startWaiting, start does not wait for a slot; it answers QueueFull while the
        // group is full.
        EXPECT_EQ( ErrorId_QueueFull,
                   group.start( "true", ProcessPriority_Normal, ProcessNoTimeout, makeProcessUserData( 1 ) ) );

        testing::internal::CaptureStdout();
        group.waitForAll();
        const std::string line = test::takeCapturedOutput();
        EXPECT_EQ( 0u, line.find( "Process timed out after '" ) ) << line;
        ExternalProcessRecord record;
        ASSERT_TRUE( group.takeFinishedRecord( &record ) );
        EXPECT_TRUE( record.timedOut );
        EXPECT_EQ( 9u, record.userData.values[ 0 ] );
        // The record keeps user data 9 and an elapsed time of at least the 50 ms limit; there is
        // no second record, since the refused start never ran.
        EXPECT_GE( record.elapsed, 50u * ProcessMillisecond );
        EXPECT_FALSE( group.takeFinishedRecord( &record ) );

        testing::internal::CaptureStdout();
        EXPECT_NE( ErrorId_Ok, group.start( "quor_no_such_program", ProcessPriority_Normal, ProcessNoTimeout,
                                            makeProcessUserData( 2 ) ) );
        const std::string failed = test::takeCapturedOutput();
        EXPECT_NE( std::string::npos,
                   failed.find( "Could not start process 'quor_no_such_program'. error='file not found'\n" ) )
            << failed;
        // A program that cannot be started leaves no running child and prints the error text along
        // with the command.
        EXPECT_EQ( 0u, group.getRunningCount() );
    }
}
