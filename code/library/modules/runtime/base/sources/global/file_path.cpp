/*
 * Splits a path text into the prefix, directory, file name and extension fields of a FilePath, and
 * composes texts from those fields on demand. parse finds the prefix (up to the first ':', or a
 * doubled leading separator with its server name) and hands the directory text to appendDirectory,
 * which resolves "./", "../" and doubled separators and stores only '/'. Every setter, combine and
 * makeRelative rewrites fields and marks the shared text buffer stale. Each getter composes into
 * that one buffer, so a pointer from one getter changes when another getter runs. detach first
 * copies any text that points into the path itself.
 */
#include "base/sources/global/file_path.h"

#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        const char* const Separators = "/\\";
        // Larger than DirectoryCapacity so the joined text can exceed 254 characters before
        // normalisation; "../" segments may shorten it, and only the result is cut to 254.
        constexpr uint64_t DirectoryWorkCapacity = 512u;  // the current directory, the appended text and a '/'

        bool isSeparator( char c )
        {
            return c == '/' || c == '\\';
        }

        // A text may point into the path that it is stored into (a composed text passed back in): such a text is
        // copied first.
        const char* detach( const FilePath* pPath, const char* pText, char* pCopy, uint64_t capacity )
        {
            // The address is compared against the bytes of the whole object, so text from
            // getFullPath, getDirectoryPart or any other field is caught. Without the copy, the
            // caller's clear or field writes would overwrite the text while it is still being
            // read. The copy is cut to capacity.
            const char* pStart = reinterpret_cast< const char* >( pPath );
            if( pText != nullptr && pText >= pStart && pText < pStart + sizeof( FilePath ) )
            {
                copyString( pCopy, capacity, pText );
                return pCopy;
            }
            return pText;
        }

        // The lengths must match exactly, so "../" matches only a whole segment and "a../" does
        // not.
        bool isSegment( const char* pSegment, uint64_t length, const char* pName )
        {
            return length == strlen( pName ) && memcmp( pSegment, pName, length ) == 0;
        }

        // The last component of a directory text is "../" itself (not a name that ends in "..").
        bool endsWithParentSegment( const char* pResult, uint64_t length )
        {
            // For example "a/../" is true, while "a../" is false because the character before
            // "../" is not '/'.
            return length >= 3u && memcmp( pResult + length - 3u, "../", 3u ) == 0 &&
                   ( length == 3u || pResult[ length - 4u ] == '/' );
        }

        // Strips a trailing '/' and the characters back to the previous '/'; answers the new length.
        uint64_t removeLastSegment( const char* pText, uint64_t length )
        {
            // For example "a/b/" with length 4 drops the '/' (3), then 'b' (2), and answers 2 for
            // "a/"; "/" answers 0. The text itself is not changed, so the caller writes the
            // terminator.
            if( length != 0u && pText[ length - 1u ] == '/' )
            {
                --length;
            }
            while( length != 0u && pText[ length - 1u ] != '/' )
            {
                --length;
            }
            return length;
        }
    }

    FilePath::FilePath()
    {
        clear();
    }

    FilePath::FilePath( const char* pText, bool isDirectory )
    {
        clear();
        parse( pText, isDirectory );
    }

    void FilePath::clear()
    {
        text[ 0 ] = '\0';
        composedState = FilePathComposedState_Stale;
        prefix[ 0 ] = '\0';
        directory[ 0 ] = '\0';
        fileName[ 0 ] = '\0';
        extension[ 0 ] = '\0';
    }

    void FilePath::invalidate()
    {
        composedState = FilePathComposedState_Stale;
    }

    void FilePath::parse( const char* pText, bool isDirectory )
    {
        char copy[ TextCapacity ];
        // detach must run before clear, since clear empties every field and would empty a text
        // that points into this path.
        pText = detach( this, pText, copy, sizeof( copy ) );
        clear();
        if( pText == nullptr )
        {
            return;
        }

        const char* pRest = pText;
        // The prefix runs through the first ':' anywhere in the text and is cut at 63 characters:
        // "C:\dir\f.txt" gives prefix "C:" and leaves "\dir\f.txt".
        if( const char* pColon = findCharacter( pText, ':' ) )
        {
            copyCharacterRange( prefix, PrefixCapacity, pText, pColon + 1 );
            pRest = pColon + 1;
        }
        else if( isSeparator( pText[ 0 ] ) && pText[ 1 ] == pText[ 0 ] )
        {
            // Two equal leading separators start a network prefix that runs to the next separator:
            // "\\server\share\f" gives "//server" and leaves "\share\f". With no further
            // separator, the whole text is the prefix.
            const char* pEnd = findFirstOf( pText + 2, Separators );
            if( pEnd == nullptr )
            {
                pEnd = pText + strlen( pText );
            }
            copyCharacterRange( prefix, PrefixCapacity, pText, pEnd );
            replaceCharacter( prefix, '\\', '/' );
            pRest = pEnd;
        }

        if( isDirectory )
        {
            appendDirectory( pRest );
        }
        else
        {
            const char* pName = pRest;
            // The directory keeps its last separator and the name is what follows it; with no
            // separator the whole rest is the name and the directory stays empty.
            if( const char* pSeparator = findLastOf( pRest, Separators ) )
            {
                // Bounded at DirectoryCapacity, so a longer directory text is cut before it is
                // normalised.
                char directoryText[ DirectoryCapacity ];
                copyCharacterRange( directoryText, sizeof( directoryText ), pRest, pSeparator + 1 );
                appendDirectory( directoryText );
                pName = pSeparator + 1;
            }
            setFileNameAndExtension( pName );
        }
        invalidate();
    }

    void FilePath::setFileNameAndExtension( const char* pText )
    {
        // The name is cut at 254 characters and the extension keeps its dot: "archive.tar.gz"
        // gives "archive.tar" and ".gz". Without a dot, the extension is emptied.
        const char* pDot = findLastDot( pText );
        if( pDot == nullptr )
        {
            copyString( fileName, FileNameCapacity, pText );
            extension[ 0 ] = '\0';
            return;
        }
        copyCharacterRange( fileName, FileNameCapacity, pText, pDot );
        copyString( extension, ExtensionCapacity, pDot );
    }

    void FilePath::appendDirectory( const char* pText )
    {
        // An empty or null text leaves both the directory and the composed text as they were.
        if( pText == nullptr || *pText == '\0' )
        {
            return;
        }
        char work[ DirectoryWorkCapacity ];
        // The existing directory and the new text are joined in work; used is the directory's
        // length.
        uint64_t used = copyString( work, DirectoryCapacity, directory );
        // A leading separator joins the text rather than replacing the directory: directory "a/"
        // with text "/b" gives "a/b/", while an empty directory keeps the leading '/' as the root.
        if( isSeparator( pText[ 0 ] ) )
        {
            if( used != 0u && work[ used - 1u ] == '/' )
            {
                --used;
            }
        }
        else if( used != 0u && work[ used - 1u ] != '/' )
        {
            // A '/' goes between the two parts when the directory does not already end with one.
            work[ used++ ] = '/';
        }
        // One byte stays free for the closing '/'.
        copyString( work + used, DirectoryWorkCapacity - 1u - used, pText );
        // Measured again, because the copy may have cut the text.
        used = strlen( work );
        // Every segment, the last one included, must end with a separator, since the scan below
        // stops only at '/'. pText is not empty, so used is at least 1.
        if( !isSeparator( work[ used - 1u ] ) )
        {
            work[ used++ ] = '/';
            work[ used ] = '\0';
        }
        // Done after the closing separator is added, so a trailing '\' is converted too and the
        // scan sees only '/'.
        replaceCharacter( work, '\\', '/' );

        char result[ DirectoryCapacity ];
        uint64_t length = 0u;
        const uint64_t limit = DirectoryCapacity - 1u;
        // Each step takes one segment with its '/' and decides what it does to result, which never
        // exceeds limit characters. For example "a/../../" first keeps "a/", then removes it,
        // then, with nothing left to climb out of, becomes "../".
        for( uint64_t start = 0u; start < used; )
        {
            uint64_t end = start;
            while( work[ end ] != '/' )
            {
                ++end;
            }
            ++end;  // the segment keeps its '/'
            const char* pSegment = work + start;
            const uint64_t segmentLength = end - start;
            // True when result is empty or holds only the root '/'.
            const bool atRoot = length == 0u || ( length == 1u && result[ 0 ] == '/' );
            if( isSegment( pSegment, segmentLength, "../" ) )
            {
                // Result becomes "../", replacing an empty result or a lone '/'.
                if( atRoot )
                {
                    memcpy( result, "../", 3u );
                    length = 3u;
                }
                else if( endsWithParentSegment( result, length ) )
                {
                    // A "../" after other "../" segments cannot cancel them, so it is appended; it
                    // is dropped when it does not fit.
                    if( limit - length >= 3u )
                    {
                        memcpy( result + length, "../", 3u );
                        length += 3u;
                    }
                }
                else
                {
                    // Any other last segment is cancelled: "/a/b/" followed by "../" becomes
                    // "/a/".
                    length = removeLastSegment( result, length );
                }
            }
            else if( isSegment( pSegment, segmentLength, "./" ) )
            {
                // "./" is kept only as the first segment: "./a/./b/" becomes "./a/b/".
                if( atRoot )
                {
                    memcpy( result, "./", 2u );
                    length = 2u;
                }
            }
            else if( segmentLength == 1u )
            {
                // An empty segment from a doubled separator: only a leading one stays.
                if( length == 0u )
                {
                    result[ length++ ] = '/';
                }
            }
            else if( segmentLength <= limit - length )
            {
                // A segment that fits whole is appended. One that does not fit is cut when at
                // least 2 bytes remain and dropped otherwise; later segments are still processed
                // either way.
                memcpy( result + length, pSegment, segmentLength );
                length += segmentLength;
            }
            else if( limit - length >= 2u )
            {
                // The name is cut, its '/' kept, so that the directory still ends with one.
                const uint64_t count = limit - length - 1u;
                memcpy( result + length, pSegment, count );
                length += count;
                result[ length++ ] = '/';
            }
            start = end;
        }
        result[ length ] = '\0';
        // length is at most 254, so the copy with its terminator fits the 255-byte field.
        memcpy( directory, result, length + 1u );
        invalidate();
    }

    void FilePath::setDirectory( const char* pText )
    {
        char copy[ TextCapacity ];
        // Copied before the directory is emptied, since getDirectoryPart answers a pointer into
        // that field.
        pText = detach( this, pText, copy, sizeof( copy ) );
        directory[ 0 ] = '\0';
        appendDirectory( pText );
        invalidate();
    }

    void FilePath::setFileName( const char* pText )
    {
        char copy[ TextCapacity ];
        pText = detach( this, pText, copy, sizeof( copy ) );
        // A null text clears both the name and the extension.
        if( pText == nullptr )
        {
            fileName[ 0 ] = '\0';
            extension[ 0 ] = '\0';
        }
        else
        {
            setFileNameAndExtension( pText );
        }
        invalidate();
    }

    void FilePath::setBaseName( const char* pText )
    {
        char copy[ TextCapacity ];
        pText = detach( this, pText, copy, sizeof( copy ) );
        // Only the name changes and the extension stays. A count above 254 from copyString means
        // the text was cut.
        if( copyString( fileName, FileNameCapacity, pText ) > FileNameCapacity - 1u )
        {
            traceWarning( "[base] File name '%s' is too long to be stored! The name will be truncated\n", pText );
        }
        invalidate();
    }

    void FilePath::setExtension( const char* pText )
    {
        char copy[ TextCapacity ];
        pText = detach( this, pText, copy, sizeof( copy ) );
        // Marked stale before the early return, so clearing the extension also drops the composed
        // text.
        invalidate();
        if( pText == nullptr || *pText == '\0' )
        {
            extension[ 0 ] = '\0';
            return;
        }
        // "txt" and ".txt" both store ".txt"; only one dot is skipped, so "..txt" stores "..txt".
        const char* pName = pText[ 0 ] == '.' ? pText + 1 : pText;
        extension[ 0 ] = '.';
        if( copyString( extension + 1, ExtensionCapacity - 1u, pName ) > ExtensionCapacity - 2u )
        {
            traceWarning( "[base] Extension '%s' is too long to be stored! The name will be truncated\n", pText );
        }
    }

    void FilePath::setPrefix( const char* pText )
    {
        char copy[ TextCapacity ];
        pText = detach( this, pText, copy, sizeof( copy ) );
        // More than 63 characters are cut. '\' becomes '/', so "\\server" is stored as "//server",
        // which isAbsolute recognises.
        if( copyString( prefix, PrefixCapacity, pText ) > PrefixCapacity - 1u )
        {
            traceWarning( "[base] Prefix name '%s' is too long to be stored! The name will be truncated\n", pText );
        }
        replaceCharacter( prefix, '\\', '/' );
        invalidate();
    }

    void FilePath::lowerCaseFileName()
    {
        toLowerCaseInPlace( fileName );
        toLowerCaseInPlace( extension );
        text[ 0 ] = '\0';
        invalidate();
    }

    void FilePath::lowerCasePath()
    {
        toLowerCaseInPlace( prefix );
        toLowerCaseInPlace( directory );
        // lowerCaseFileName also makes the composed text stale.
        lowerCaseFileName();
    }

    void FilePath::combine( const char* pBase, const char* pRelative, bool relativeIsDirectory )
    {
        // The base is always parsed as a directory. For example base "C:/a/b" with relative
        // "../c/f.txt" keeps prefix "C:" and appends "../c/" to "/a/b/" to get "/a/c/". It takes
        // "f" and ".txt" from the relative path and composes "C:/a/c/f.txt".
        const FilePath base( pBase, true );
        const FilePath relative( pRelative, relativeIsDirectory );
        // A relative argument with a drive or network prefix, or a leading '/', replaces the base
        // entirely.
        if( relative.isAbsolute() )
        {
            *this = relative;
        }
        else
        {
            *this = base;
            appendDirectory( relative.directory );
            copyString( fileName, FileNameCapacity, relative.fileName );
            copyString( extension, ExtensionCapacity, relative.extension );
        }
        invalidate();
    }

    void FilePath::makeRelative( const char* pBase, const char* pTarget )
    {
        const FilePath base( pBase, true );
        const FilePath target( pTarget, false );
        clear();
        // The path stays empty when either input is relative.
        if( !base.isAbsolute() || !target.isAbsolute() )
        {
            return;
        }
        // With different prefixes no relative path exists, so the target is stored as it is.
        if( !isStringEqual( base.prefix, target.prefix ) )
        {
            *this = target;
            invalidate();
            return;
        }
        char common[ DirectoryCapacity ];
        uint64_t commonLength = copyString( common, sizeof( common ), base.directory );
        char climb[ DirectoryCapacity ] = {};
        // common loses one trailing segment and climb gains one "../" until the target directory
        // starts with common. For base "/a/b/" and target "/a/c/f.txt", "/a/b/" shrinks once to
        // "/a/", which gives "../c/f.txt". The comparison is by characters, but every common ends
        // with '/', so "/a/b/" never matches "/a/bc/".
        while( !hasPrefix( target.directory, common ) )
        {
            commonLength = removeLastSegment( common, commonLength );
            common[ commonLength ] = '\0';
            appendString( climb, sizeof( climb ), "../" );
        }
        // climb goes first and the remaining target segments follow it. The result has no prefix,
        // so it is relative.
        appendDirectory( climb );
        appendDirectory( target.directory + commonLength );
        copyString( fileName, FileNameCapacity, target.fileName );
        copyString( extension, ExtensionCapacity, target.extension );
        invalidate();
    }

    bool FilePath::isAbsolute() const
    {
        // A path is absolute with a two-character drive prefix whose second character is ':' (such
        // as "C:"), with a prefix starting with "//", or with a directory starting with '/' or
        // ':'.
        return ( prefix[ 0 ] != '\0' && prefix[ 1 ] == ':' && prefix[ 2 ] == '\0' ) ||
               ( prefix[ 0 ] == '/' && prefix[ 1 ] == '/' ) || directory[ 0 ] == '/' || directory[ 0 ] == ':';
    }

    // Not const, because it composes the full path into text.
    bool FilePath::isEmpty()
    {
        return getFullPath()[ 0 ] == '\0';
    }

    const char* FilePath::buildFullPath()
    {
        copyString( text, TextCapacity, prefix );
        // An absolute path whose directory does not start with '/' gets one after the prefix:
        // "//server" with "share/" composes "//server/share/", and "C:" with "a/" composes
        // "C:/a/". The whole text is cut at 259 characters.
        if( isAbsolute() && directory[ 0 ] != '\0' && directory[ 0 ] != '/' )
        {
            appendString( text, TextCapacity, "/" );
        }
        appendString( text, TextCapacity, directory );
        appendString( text, TextCapacity, fileName );
        appendString( text, TextCapacity, extension );
        composedState = FilePathComposedState_FullPath;
        return text;
    }

    const char* FilePath::buildDirectoryPath()
    {
        copyString( text, TextCapacity, prefix );
        appendString( text, TextCapacity, directory );
        composedState = FilePathComposedState_DirectoryPath;
        return text;
    }

    const char* FilePath::buildFileName()
    {
        copyString( text, TextCapacity, fileName );
        appendString( text, TextCapacity, extension );
        composedState = FilePathComposedState_FileName;
        return text;
    }

    const char* FilePath::buildLastDirectoryComponent()
    {
        const uint64_t length = strlen( directory );
        // Starts before the trailing '/' and walks back to the previous '/': "/a/bc/" answers
        // "bc/", "/" answers "/", and an empty directory answers "".
        uint64_t start = length != 0u ? length - 1u : 0u;  // before the trailing '/'
        while( start != 0u && directory[ start - 1u ] != '/' )
        {
            --start;
        }
        copyString( text, TextCapacity, directory + start );
        composedState = FilePathComposedState_LastDirectoryComponent;
        return text;
    }

    const char* FilePath::getFullPath()
    {
        // The cached text is reused only when it holds this kind of composition; any setter makes
        // it stale.
        return composedState == FilePathComposedState_FullPath ? text : buildFullPath();
    }

    const char* FilePath::getDirectoryPath()
    {
        return composedState == FilePathComposedState_DirectoryPath ? text : buildDirectoryPath();
    }

    const char* FilePath::getFileName()
    {
        return composedState == FilePathComposedState_FileName ? text : buildFileName();
    }

    const char* FilePath::getLastDirectoryComponent()
    {
        return composedState == FilePathComposedState_LastDirectoryComponent ? text : buildLastDirectoryComponent();
    }

    bool FilePath::splitDirectoryComponents( StringRangeArray* pComponents ) const
    {
        return splitPathComponents( pComponents, directory );
    }

    bool splitPathComponents( StringRangeArray* pComponents, const char* pText )
    {
        // Runs of '/' are skipped, so no empty ranges are added, and a null text adds nothing and
        // answers true. The ranges point into pText, so they are valid only while that text is
        // unchanged.
        const char* p = pText;
        while( p != nullptr && *p != '\0' )
        {
            if( *p == '/' )
            {
                ++p;
                continue;
            }
            const char* pStart = p;
            while( *p != '\0' && *p != '/' )
            {
                ++p;
            }
            if( !appendToStringRangeArray( pComponents, StringRange{ pStart, p } ) )
            {
                return false;
            }
        }
        return true;
    }

    void PathRecord::set( const char* pText )
    {
        // The text is cut at 255 characters and the removal count starts again at zero.
        copyString( text, TextCapacity, pText );
        removedComponentCount = 0u;
    }

    bool PathRecord::isEqual( const char* pText ) const
    {
        return isStringEqual( text, pText );
    }

    void PathRecord::removeTrailingComponents( uint32_t count )
    {
        uint64_t length = strlen( text );
        // For example "a/b/c" with count 2 becomes "a/b/" and then "a/"; an empty text stays
        // empty. The recorded count replaces any earlier one rather than adding to it.
        for( uint32_t step = 0u; step < count; ++step )
        {
            length = removeLastSegment( text, length );
        }
        text[ length ] = '\0';
        removedComponentCount = count;
    }
}
