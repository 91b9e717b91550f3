/*
 * Keeps the values the crash handler needs in process-wide atomics, set beforehand and read at
 * crash time. Text and time helpers build the dump and zip paths into caller buffers without
 * library calls or allocation. packCrashFiles creates the zip readable by its owner only, opens it
 * through minizip and hands each given file to packFile. packFile streams a file through one
 * static buffer into a deflated entry. Progress goes out on a scale of 1000: 100 up front, then
 * 450 for each of the two file slots.
 */
#include "gameframework/sources/global/crash_report.h"

#include "base/sources/global/file_path.h"
#include "gameframework/sources/global/build_information.h"

#include <atomic>
#include <minizip/zip.h>

namespace quor
{
    namespace
    {
        const char* const s_defaultCrashQuestionText =
            "Important information for the coders can be collected to fix this problem if you create a MiniDump.\n"
            "However it might take a minute or two to gather that information.\n\nDo you want to create a MiniDump?";

        // Read by the crash handler: plain loads and stores of lock-free atomics are async-signal-safe.
        std::atomic< GameFramework* > s_pCrashContext{ nullptr };
        // Never null: setCrashQuestionText stores the default in place of null.
        std::atomic< const char* > s_pCrashQuestionText{ s_defaultCrashQuestionText };
        std::atomic< void* > s_pModuleHandle{ nullptr };
        static_assert( std::atomic< GameFramework* >::is_always_lock_free );

        // Files are copied into the zip through this buffer.
        constexpr uint64_t PackBufferSize = 1048576u;
        // One shared buffer, so packFile cannot run on two threads at once.
        uint8_t s_packBuffer[ PackBufferSize ];

        constexpr uint32_t PackProgressBase = 100u;
        // The base plus two file slots make 100 + 450 + 450 = 1000, which is
        // CrashPackProgressTotal.
        constexpr uint32_t PackProgressPerFile = 450u;

        // Days since 1970-01-01 to a civil date (proleptic Gregorian), without any library call.
        void convertDaysToDate( int64_t days, int32_t* pYear, int32_t* pMonth, int32_t* pDay )
        {
            // A 400-year era is 146097 days. Day 0 becomes 719468, with era 4, dayOfEra 135080,
            // yearOfEra 369, dayOfYear 306 and monthIndex 10, so day 1, month 1 and year 369 +
            // 1600 + 1 = 1970.
            days += 719468;
            // The shift makes the division round down for negative days too.
            const int64_t era = ( days >= 0 ? days : days - 146096 ) / 146097;
            const int64_t dayOfEra = days - era * 146097;
            const int64_t yearOfEra = ( dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096 ) / 365;
            const int64_t dayOfYear = dayOfEra - ( 365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100 );
            const int64_t monthIndex = ( 5 * dayOfYear + 2 ) / 153;  // March = 0
            const int64_t day = dayOfYear - ( 153 * monthIndex + 2 ) / 5 + 1;
            const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
            // January and February count in the following year, because the year here starts in
            // March.
            const int64_t year = yearOfEra + era * 400 + ( month <= 2 ? 1 : 0 );
            *pYear = int32_t( year );
            *pMonth = int32_t( month );
            *pDay = int32_t( day );
        }

        // Either callback may be null, and so may the progress itself.
        void reportProgress( const CrashPackProgress* pProgress, uint32_t done )
        {
            if( pProgress != nullptr && pProgress->setProgress != nullptr )
            {
                pProgress->setProgress( pProgress->pUserData, done, CrashPackProgressTotal );
            }
        }

        void packFile( zipFile zip, const char* pPath, const CrashTime& time, uint32_t progressBase,
                       const CrashPackProgress* pProgress )
        {
            const NativeFileHandleResult opened = openNativeFileHandle( pPath, FileAccessMode_Read );
            if( opened.error != ErrorId_Ok )
            {
                // A file that cannot be opened is skipped without an entry and without progress.
                return;
            }
            FilePath path( pPath, false );
            // Only the file name goes into the zip; the folder part of the path is dropped.
            const char* pEntryName = path.getFileName();
            if( pProgress != nullptr && pProgress->setLine != nullptr )
            {
                char line[ 256 ];
                formatStringToBuffer( line, sizeof( line ), "Packing: %s...", pEntryName );
                pProgress->setLine( pProgress->pUserData, line );
            }

            // The crash's date, so that a report found later says when it happened; attributes stay zero.
            zip_fileinfo information = {};
            information.tmz_date.tm_year = uInt( time.year );
            // minizip counts months from 0, while CrashTime counts them from 1.
            information.tmz_date.tm_mon = uInt( time.month - 1 );
            information.tmz_date.tm_mday = uInt( time.day );
            information.tmz_date.tm_hour = uInt( time.hour );
            information.tmz_date.tm_min = uInt( time.minute );
            information.tmz_date.tm_sec = uInt( time.second );
            // When the entry cannot be opened, nothing is written and the file is only closed.
            if( zipOpenNewFileInZip( zip, pEntryName, &information, nullptr, 0u, nullptr, 0u, nullptr, Z_DEFLATED,
                                     9 ) == ZIP_OK )
            {
                const NativeFileSizeResult size = getNativeFileSize( opened.value );
                // When the size cannot be read, the entry is left empty.
                const uint64_t fileSize = size.error == ErrorId_Ok ? size.value : 0u;
                uint64_t done = 0u;
                while( done < fileSize )
                {
                    const uint64_t wanted = fileSize - done < PackBufferSize ? fileSize - done : PackBufferSize;
                    const NativeFileTransfer read = readNativeFileAt( opened.value, done, s_packBuffer, wanted );
                    // A read that returns nothing ends the entry early, so a short or failing read
                    // cannot loop forever.
                    if( read.bytes == 0u )
                    {
                        break;
                    }
                    // A chunk is at most PackBufferSize bytes, so it fits in unsigned.
                    zipWriteInFileInZip( zip, s_packBuffer, unsigned( read.bytes ) );
                    done += read.bytes;
                    // The loop runs only when fileSize is not zero, so the division is safe.
                    // Packing the first 1 MiB of a 2 MiB file from base 100 reports 100 + 225 =
                    // 325.
                    reportProgress( pProgress, progressBase + uint32_t( float( done ) / float( fileSize ) *
                                                                        float( PackProgressPerFile ) ) );
                }
                zipCloseFileInZip( zip );
            }
            closeNativeHandle( opened.value );
        }
    }

    void setCrashContext( GameFramework* pContext )
    {
        s_pCrashContext.store( pContext );
    }

    GameFramework* getCrashContext()
    {
        return s_pCrashContext.load();
    }

    void setCrashQuestionText( const char* pText )
    {
        s_pCrashQuestionText.store( pText != nullptr ? pText : s_defaultCrashQuestionText );
    }

    const char* getCrashQuestionText()
    {
        return s_pCrashQuestionText.load();
    }

    void setModuleHandle( void* pHandle )
    {
        s_pModuleHandle.store( pHandle );
    }

    void* getModuleHandle()
    {
        return s_pModuleHandle.load();
    }

    // The buffer holds an empty text from the start, so it is terminated even when nothing is
    // appended.
    CrashText::CrashText( char* pTargetBuffer, size_t bufferCapacity )
        : pBuffer( pTargetBuffer ), capacity( bufferCapacity ), length( 0u )
    {
        if( capacity != 0u )
        {
            pBuffer[ 0 ] = '\0';
        }
    }

    CrashText& CrashText::append( const char* pText )
    {
        if( pText == nullptr || capacity == 0u )
        {
            return *this;
        }
        // One byte is always kept for the terminator. With capacity 4, "hello" becomes "hel".
        while( *pText != '\0' && length + 1u < capacity )
        {
            pBuffer[ length++ ] = *pText++;
        }
        pBuffer[ length ] = '\0';
        return *this;
    }

    CrashText& CrashText::appendDecimal( int64_t value, uint32_t minimumDigits )
    {
        char digits[ 24 ];
        uint32_t count = 0u;
        // Through the unsigned magnitude, so that the most negative value has one too.
        uint64_t magnitude = value < 0 ? uint64_t( 0 ) - uint64_t( value ) : uint64_t( value );
        // The digits come out lowest first; the do-while gives "0" for a zero value.
        do
        {
            digits[ count++ ] = char( '0' + magnitude % 10u );
            magnitude /= 10u;
        } while( magnitude != 0u );
        // Padding is capped at the 24-digit buffer. The value 7 with minimumDigits 2 becomes "07".
        while( count < minimumDigits && count < sizeof( digits ) )
        {
            digits[ count++ ] = '0';
        }
        // Room for a sign, 24 digits and the terminator.
        char text[ 26 ];
        uint32_t position = 0u;
        if( value < 0 )
        {
            text[ position++ ] = '-';
        }
        while( count != 0u )
        {
            text[ position++ ] = digits[ --count ];
        }
        text[ position ] = '\0';
        return append( text );
    }

    CrashText& CrashText::appendHex( uint64_t value, uint32_t digitCount )
    {
        char text[ 20 ] = { '0', 'x' };
        if( digitCount > 16u )
        {
            // Capped at 16 digits, which fills the 20-byte text with "0x" and the terminator. Only
            // the lowest digitCount digits are shown, so 0x1234 with 2 digits gives "0x34".
            digitCount = 16u;
        }
        for( uint32_t index = 0u; index < digitCount; ++index )
        {
            const uint32_t nibble = uint32_t( value >> ( 4u * ( digitCount - 1u - index ) ) ) & 15u;
            text[ 2u + index ] = "0123456789abcdef"[ nibble ];
        }
        text[ 2u + digitCount ] = '\0';
        return append( text );
    }

    CrashTime convertToCrashTime( int64_t secondsSince1970, int64_t utcOffsetSeconds )
    {
        const int64_t local = secondsSince1970 + utcOffsetSeconds;
        // Division rounds toward zero, so a negative remainder is moved into the day before. A
        // local time of -1 gives day -1 at second 86399, which is 23:59:59.
        int64_t days = local / 86400;
        int64_t secondOfDay = local % 86400;
        if( secondOfDay < 0 )
        {
            secondOfDay += 86400;
            --days;
        }
        CrashTime time = {};
        convertDaysToDate( days, &time.year, &time.month, &time.day );
        time.hour = int32_t( secondOfDay / 3600 );
        time.minute = int32_t( secondOfDay / 60 % 60 );
        time.second = int32_t( secondOfDay % 60 );
        return time;
    }

    void formatCrashDumpPath( char* pBuffer, size_t capacity, const char* pDirectory, const char* pBaseName )
    {
        CrashText( pBuffer, capacity ).append( pDirectory ).append( pBaseName ).append( ".dmp" );
    }

    void formatCrashZipPath( char* pBuffer, size_t capacity, const char* pDirectory, const CrashTime& time,
                             int64_t processId, int64_t threadId )
    {
        CrashText text( pBuffer, capacity );
        // Each part is cut at the buffer's end by append, so a path too long for capacity still
        // ends in a terminator.
        text.append( pDirectory ).append( getProgramName() ).append( "-" ).append( getBuildNumber() ).append( "-" );
        text.appendDecimal( time.year, 4u ).appendDecimal( time.month, 2u ).appendDecimal( time.day, 2u ).append( "-" );
        text.appendDecimal( time.hour, 2u ).appendDecimal( time.minute, 2u ).appendDecimal( time.second, 2u );
        text.append( "-" ).appendDecimal( processId ).append( "-" ).appendDecimal( threadId ).append( ".zip" );
    }

    bool packCrashFiles( const char* pZipPath, const char* pDumpPath, const char* pTraceFilePath,
                         const CrashTime& time, const CrashPackProgress* pProgress )
    {
        // The dump holds the process's memory, and so does the zip: readable by the owner only from the moment it
        // exists. The zip library then writes into the file as it is.
        const NativeFileHandleResult created = createNewNativeFile( pZipPath, true );
        // The empty file is closed at once; it exists only so that it is created owner-only, and
        // minizip reopens it by path.
        if( created.error == ErrorId_Ok )
        {
            closeNativeHandle( created.value );
        }
        else if( created.error != ErrorId_AlreadyExists || restrictNativeFileToOwner( pZipPath ) != ErrorId_Ok )
        {
            return false;
        }
        // APPEND_STATUS_CREATE makes minizip write a new archive into that file.
        zipFile zip = zipOpen( pZipPath, APPEND_STATUS_CREATE );
        if( zip == nullptr )
        {
            return false;
        }
        const char* const paths[] = { pDumpPath, pTraceFilePath };
        uint32_t progressBase = PackProgressBase;
        for( const char* pPath : paths )
        {
            if( pPath != nullptr && pPath[ 0 ] != '\0' )
            {
                packFile( zip, pPath, time, progressBase, pProgress );
            }
            // The slot advances even for a path that is empty or missing, so the trace file always
            // reports from 550 to 1000.
            progressBase += PackProgressPerFile;
        }
        zipClose( zip, "no comment" );
        // True once the zip was made, even when one or both files were skipped.
        return true;
    }
}
