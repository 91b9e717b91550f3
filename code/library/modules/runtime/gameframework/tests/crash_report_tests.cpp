/*
 * Tests the crash-report pieces. These are the calendar conversion checked against gmtime_r, the
 * dump and zip file names, and bounded text building. They also cover zip packing with progress
 * reports and owner-only permissions, and the text dump of a signal. The rest check signal names,
 * the replaceable question text, detection of a pack request on the command line, installing and
 * removing the signal guard, and the affinity choice. Packing tests put their inputs in a "files"
 * folder next to the zip. describeZip reads the zip with python3's zipfile and compares each entry
 * with the file of the same name in that folder.
 */
#include "gameframework/sources/global/crash_report.h"

#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "gameframework/sources/global/process_entry.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace quor
{
    namespace
    {
        // The same seed always gives the same bytes, each between 0 and 63.
        std::string makeBytes( size_t size, uint32_t seed )
        {
            std::mt19937 generator( seed );
            std::string bytes( size, '\0' );
            for( char& byte : bytes )
            {
                byte = char( generator() & 0x3fu );  // compressible, yet not trivially
            }
            return bytes;
        }

        struct ProgressLog
        {
            std::vector< std::string > lines;
            std::vector< uint32_t > values;

            // These static functions fill the line and progress slots of CrashPackProgress and
            // find the log through pUserData.
            static void setLine( void* pUserData, const char* pText )
            {
                static_cast< ProgressLog* >( pUserData )->lines.push_back( pText );
            }
            // Every report must carry the fixed total, and only the done values are kept.
            static void setProgress( void* pUserData, uint32_t done, uint32_t total )
            {
                EXPECT_EQ( CrashPackProgressTotal, total );
                static_cast< ProgressLog* >( pUserData )->values.push_back( done );
            }
        };

        // The zip as an independent reader sees it (all-zero file information reads as January, day 0, of 1980): names,
        // sizes, methods, contents of each entry and the comment.
        // An odd second: a zip entry keeps even ones.
        const CrashTime CrashDate = { 2026, 12, 13, 9, 41, 7 };

        // The compare folder is the zip's own folder plus "/files", so zips must sit next to that
        // folder. Paths are wrapped in single quotes and so must not contain one.
        std::string describeZip( const std::string& zipPath )
        {
            return test::runCommand( "python3 -c \"import zipfile, sys\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "print(z.comment.decode())\n"
                                     "for i in z.infolist():\n"
                                     "    print(i.filename, i.file_size, i.compress_type, i.date_time, "
                                     "i.external_attr, z.read(i.filename) == open(sys.argv[2] + '/' + i.filename, "
                                     "'rb').read())\n\" '" +
                                     zipPath + "' '" + zipPath.substr( 0u, zipPath.rfind( '/' ) ) + "/files'" );
        }
    }

    TEST( CrashReport, CalendarTimeOfTheCrashMatchesTheSystemConversion )
    {
        // The moments cover the epoch, both sides of a day boundary, a leap day, times before 1970
        // and the last second of year 9999. The offsets include a negative one and 19800, which is
        // five and a half hours.
        const int64_t moments[] = { 0,          1,          86399, 86400,  951782400 /* 2000-02-29 */,
                                    1709210096, 4102444799, -1,    -86401, 253402300799 /* 9999-12-31 23:59:59 */ };
        const int64_t offsets[] = { 0, 3600, -18000, 19800 };
        for( const int64_t moment : moments )
        {
            for( const int64_t offset : offsets )
            {
                const CrashTime time = convertToCrashTime( moment, offset );
                // The result must equal UTC broken down from moment plus offset. For example, -1
                // with offset 0 is 1969-12-31 23:59:59.
                const time_t shifted = time_t( moment + offset );
                struct tm expected = {};
                ASSERT_NE( nullptr, gmtime_r( &shifted, &expected ) );
                EXPECT_EQ( expected.tm_year + 1900, time.year ) << moment << " " << offset;
                EXPECT_EQ( expected.tm_mon + 1, time.month ) << moment << " " << offset;
                EXPECT_EQ( expected.tm_mday, time.day ) << moment << " " << offset;
                EXPECT_EQ( expected.tm_hour, time.hour ) << moment << " " << offset;
                EXPECT_EQ( expected.tm_min, time.minute ) << moment << " " << offset;
                EXPECT_EQ( expected.tm_sec, time.second ) << moment << " " << offset;
            }
        }
    }

    TEST( CrashReport, FileNames )
    {
        char path[ CrashPathCapacity ];
        // The folder is used as given, trailing slash included, followed by the program name and
        // ".dmp".
        formatCrashDumpPath( path, sizeof( path ), "/srv/game/", "vi_dezorurad_uzeduz" );
        EXPECT_STREQ( "/srv/game/vi_dezorurad_uzeduz.dmp", path );

        const CrashTime time = { 2024, 3, 7, 9, 5, 2 };
        formatCrashZipPath( path, sizeof( path ), "/srv/game/", time, 4321, 77 );
        // The name is program, build number, date as YYYYMMDD, time as HHMMSS, then the two
        // numbers. For example, 9:05:02 is written as 090502.
        EXPECT_STREQ( "/srv/game/vi_dezorurad_uzeduz-189885-20240307-090502-4321-77.zip", path );

        // Cut and terminated when the buffer is too small.
        char small[ 16 ];
        formatCrashZipPath( small, sizeof( small ), "/srv/game/", time, 4321, 77 );
        // 16 bytes hold 15 characters plus the terminator.
        EXPECT_STREQ( "/srv/game/vi_de", small );
    }

    TEST( CrashReport, TextBuilding )
    {
        char buffer[ 64 ];
        CrashText text( buffer, sizeof( buffer ) );
        // appendDecimal( 7, 3u ) pads to "007", and appendHex( 0xbeef, 8u ) writes "0x" and eight
        // digits. INT64_MIN must print in full even though its magnitude does not fit a positive
        // int64.
        text.appendDecimal( 0 ).append( " " ).appendDecimal( -42 ).append( " " ).appendDecimal( 7, 3u );
        text.append( " " ).appendDecimal( INT64_MIN ).append( " " ).appendHex( 0xbeefu, 8u );
        EXPECT_STREQ( "0 -42 007 -9223372036854775808 0x0000beef", buffer );
        // length counts the characters written, without the terminator.
        EXPECT_EQ( strlen( buffer ), text.length );

        char tiny[ 5 ];
        // Five bytes hold four characters, so after "abc" only the "1" of 12345 fits.
        CrashText( tiny, sizeof( tiny ) ).append( "abc" ).appendDecimal( 12345 );
        EXPECT_STREQ( "abc1", tiny );
    }

    TEST( CrashReport, PacksTheDumpAndTheTraceFile )
    {
        test::TempFolder folder;
        // This "files" folder is what describeZip compares entries against.
        ASSERT_EQ( 0, mkdir( ( folder / "files" ).c_str(), 0755 ) );
        const std::string dumpPath = folder / "files/server.dmp";
        const std::string tracePath = folder / "files/server.log";
        // Larger than the copy buffer, so it is packed in pieces.
        test::writeTextFile( dumpPath, makeBytes( 1536u * 1024u, 1u ) );
        test::writeTextFile( tracePath, "[gameframework] Starting to write traces\n" );
        const std::string zipPath = folder / "report.zip";

        ProgressLog progress;
        const CrashPackProgress reporter = { &ProgressLog::setLine, &ProgressLog::setProgress, &progress };
        // In the listing below, the crash second 7 appears as 6, method 8 is deflate and 1572864
        // is the 1536 KiB dump.
        ASSERT_TRUE( packCrashFiles( zipPath.c_str(), dumpPath.c_str(), tracePath.c_str(), CrashDate, &reporter ) );

        // Dated by the crash (to the two seconds a zip entry can tell).
        EXPECT_EQ( "no comment\n"
                   "server.dmp 1572864 8 (2026, 12, 13, 9, 41, 6) 0 True\n"
                   "server.log 41 8 (2026, 12, 13, 9, 41, 6) 0 True\n",
                   describeZip( zipPath ) );
        struct stat status = {};
        ASSERT_EQ( 0, stat( zipPath.c_str(), &status ) );
        // Only the permission bits are compared; owner read and write are the only ones allowed.
        EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), status.st_mode & 0777 ) << "it holds the process's memory";
        // unzip serves as a second reader of the same archive.
        const std::string listing = test::runCommand( "unzip -l '" + zipPath + "'" );
        EXPECT_NE( std::string::npos, listing.find( "server.dmp" ) );
        EXPECT_NE( std::string::npos, listing.find( "server.log" ) );

        // One line per file, in packing order.
        EXPECT_EQ( ( std::vector< std::string >{ "Packing: server.dmp...", "Packing: server.log..." } ),
                   progress.lines );
        // 100 to 550 for the dump in two pieces, 550 to 1000 for the trace file in one.
        EXPECT_EQ( ( std::vector< uint32_t >{ 400u, 550u, 1000u } ), progress.values );
    }

    TEST( CrashReport, FilesThatCannotBeOpenedAreSkipped )
    {
        test::TempFolder folder;
        ASSERT_EQ( 0, mkdir( ( folder / "files" ).c_str(), 0755 ) );
        const std::string tracePath = folder / "files/server.log";
        test::writeTextFile( tracePath, "line\n" );
        const std::string zipPath = folder / "report.zip";
        ProgressLog progress;
        const CrashPackProgress reporter = { &ProgressLog::setLine, &ProgressLog::setProgress, &progress };
        // The dump path names a file that does not exist, yet packing still succeeds with the
        // trace file alone.
        ASSERT_TRUE( packCrashFiles( zipPath.c_str(), ( folder / "files/missing.dmp" ).c_str(), tracePath.c_str(),
                                     CrashDate, &reporter ) );
        // The trace file holds "line\n", which is 5 bytes.
        EXPECT_EQ( "no comment\nserver.log 5 8 (2026, 12, 13, 9, 41, 6) 0 True\n", describeZip( zipPath ) );
        // The missing file still moves the progress base on.
        EXPECT_EQ( ( std::vector< uint32_t >{ 1000u } ), progress.values );

        // Without a trace file only the dump is packed; without progress nothing is reported.
        const std::string onlyDump = folder / "only.zip";
        // A file of that name already there (readable by everyone) is taken over for the owner alone.
        test::writeTextFile( onlyDump, "old" );
        // The mode is widened first so that the later check proves packing narrowed it.
        ASSERT_EQ( 0, chmod( onlyDump.c_str(), 0644 ) );
        // The trace file is passed as the dump here, with no trace file and no progress.
        ASSERT_TRUE( packCrashFiles( onlyDump.c_str(), tracePath.c_str(), nullptr, CrashDate, nullptr ) );
        EXPECT_EQ( "no comment\nserver.log 5 8 (2026, 12, 13, 9, 41, 6) 0 True\n", describeZip( onlyDump ) );
        struct stat status = {};
        ASSERT_EQ( 0, stat( onlyDump.c_str(), &status ) );
        EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), status.st_mode & 0777 );
    }

    TEST( CrashReport, AZipThatCannotBeCreatedPacksNothing )
    {
        test::TempFolder folder;
        // /proc/self/maps is a readable file, so the false result comes only from the zip's
        // missing folder.
        EXPECT_FALSE( packCrashFiles( ( folder / "no/such/folder/report.zip" ).c_str(), "/proc/self/maps", nullptr,
                                      CrashDate, nullptr ) );
    }

    TEST( CrashReport, DumpHoldsTheSignalTheStackAndTheMemoryMap )
    {
        test::TempFolder folder;
        const std::string path = folder / "crash.dmp";
        // The dump writes to a descriptor the test opens and closes itself.
        const int file = open( path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644 );
        ASSERT_GE( file, 0 );
        // Only the signal, code and fault address are set. A null context is what leads to
        // "registers: none".
        siginfo_t information = {};
        information.si_signo = SIGSEGV;
        information.si_code = SEGV_MAPERR;
        information.si_addr = reinterpret_cast< void* >( uintptr_t( 0x1234 ) );
        EXPECT_TRUE( platform::writeCrashDump( file, SIGSEGV, &information, nullptr, 1700000000 ) );
        close( file );

        const std::string dump = test::readTextFile( path );
        // The heading must sit at offset 0, ahead of everything else.
        EXPECT_EQ( 0u, dump.find( "Crash dump of vi_dezorurad_uzeduz 1.0.0, build 189885 (master, "
                                  "release_1_5_x_switch)\n" ) );
        EXPECT_NE( std::string::npos, dump.find( "time: 1700000000 (seconds since 1970, UTC)\n" ) );
        EXPECT_NE( std::string::npos, dump.find( "process id: " + std::to_string( getpid() ) + "\n" ) );
        EXPECT_NE( std::string::npos, dump.find( "signal: 11 (SIGSEGV)\n" ) );
        // The address is printed as "0x" followed by 16 hex digits.
        EXPECT_NE( std::string::npos, dump.find( "fault address: 0x0000000000001234\n" ) );
        EXPECT_NE( std::string::npos, dump.find( "registers: none\n" ) );
        EXPECT_NE( std::string::npos, dump.find( "\nstack:\n" ) );
        // The stack section names frames from the test binary.
        EXPECT_NE( std::string::npos, dump.find( "gameframework_tests" ) );
        // The memory map is copied as the system shows it.
        const size_t map = dump.find( "\nmemory map:\n" );
        ASSERT_NE( std::string::npos, map );
        // "[stack]" is searched only after the memory map heading.
        EXPECT_NE( std::string::npos, dump.find( "[stack]", map ) );
    }

    TEST( CrashReport, SignalNames )
    {
        EXPECT_STREQ( "SIGSEGV", platform::getCrashSignalName( SIGSEGV ) );
        EXPECT_STREQ( "SIGBUS", platform::getCrashSignalName( SIGBUS ) );
        EXPECT_STREQ( "SIGILL", platform::getCrashSignalName( SIGILL ) );
        EXPECT_STREQ( "SIGFPE", platform::getCrashSignalName( SIGFPE ) );
        EXPECT_STREQ( "SIGABRT", platform::getCrashSignalName( SIGABRT ) );
        // Any signal outside these five gets the generic name "signal".
        EXPECT_STREQ( "signal", platform::getCrashSignalName( SIGUSR1 ) );
    }

    TEST( CrashReport, QuestionTextDefaultsUntilReplaced )
    {
        const std::string defaultText = getCrashQuestionText();
        EXPECT_EQ( 0u, defaultText.find( "Important information for the coders can be collected" ) );
        // The question must be the last text of the default.
        EXPECT_EQ( defaultText.size() - strlen( "Do you want to create a MiniDump?" ),
                   defaultText.find( "Do you want to create a MiniDump?" ) );
        setCrashQuestionText( "Pack?" );
        EXPECT_STREQ( "Pack?", getCrashQuestionText() );
        // Passing null brings the default back.
        setCrashQuestionText( nullptr );
        EXPECT_EQ( defaultText, getCrashQuestionText() );
    }

    TEST( CrashReport, PackRequestNeedsItsArgument )
    {
        // A request needs the marker argument plus three more. Four arguments in all is too few.
        test::Arguments request( { "program", CrashPackArgument, "a.dmp", "a.zip", "a.log" } );
        EXPECT_TRUE( isCrashPackRequest( request.count(), request.data() ) );
        test::Arguments shorter( { "program", CrashPackArgument, "a.dmp", "a.zip" } );
        EXPECT_FALSE( isCrashPackRequest( shorter.count(), shorter.data() ) );
        // The count is enough here, but without the marker it is not a request.
        test::Arguments other( { "program", "-log", "a.dmp", "a.zip", "a.log" } );
        EXPECT_FALSE( isCrashPackRequest( other.count(), other.data() ) );
    }

    TEST( CrashReport, GuardOnlyTakesOverWhileInstalled )
    {
        struct sigaction before = {};
        // A null new action only reads the current one.
        ASSERT_EQ( 0, sigaction( SIGSEGV, nullptr, &before ) );
        // The C library adds its own restorer flag to every action it installs, and the guard restores through it:
        // install the action found first, so that the comparison is between two installed actions.
        ASSERT_EQ( 0, sigaction( SIGSEGV, &before, nullptr ) );
        ASSERT_EQ( 0, sigaction( SIGSEGV, nullptr, &before ) );
        ASSERT_TRUE( installCrashGuard() );
        struct sigaction during = {};
        sigaction( SIGSEGV, nullptr, &during );
        // The guard's handler must run on the alternate stack and receive siginfo.
        EXPECT_NE( 0, during.sa_flags & SA_ONSTACK );
        EXPECT_NE( 0, during.sa_flags & SA_SIGINFO );
        stack_t stack = {};
        sigaltstack( nullptr, &stack );
        // The alternate stack must be at least 64 KiB.
        EXPECT_GE( stack.ss_size, size_t( 64u * 1024u ) );
        removeCrashGuard();
        struct sigaction after = {};
        sigaction( SIGSEGV, nullptr, &after );
        // After removal both the flags and the handler must match those from before.
        EXPECT_EQ( before.sa_flags, after.sa_flags );
        EXPECT_EQ( reinterpret_cast< void* >( before.sa_sigaction ), reinterpret_cast< void* >( after.sa_sigaction ) );
    }

    TEST( ProcessEntry, AffinityIsLimitedToSixteenProcessorsOnLargerMachines )
    {
        // Machines with up to 16 processors get 0. Any larger count gets 0xffff, the low 16
        // processors.
        EXPECT_EQ( 0u, selectProcessAffinityMask( 1u ) );
        EXPECT_EQ( 0u, selectProcessAffinityMask( 16u ) );
        EXPECT_EQ( 0xffffu, selectProcessAffinityMask( 17u ) );
        EXPECT_EQ( 0xffffu, selectProcessAffinityMask( 128u ) );
        // On this platform setDpiAwareness reports false.
        EXPECT_FALSE( setDpiAwareness() );
    }
}
