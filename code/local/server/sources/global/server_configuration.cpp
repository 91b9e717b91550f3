#include "server/sources/global/server_configuration.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/outside_text.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/dataschema_json.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_number.h"
#include "lan/sources/global/lan_system.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_error.h"
#include "os/sources/global/replacement_file.h"
#include "server/sources/global/dedicated_server_application.h"

#include <cmath>
#include <cstring>

namespace quor
{
    static_assert( getReflectionType< Configuration >()->signatureCrc == ConfigurationSignature );

    bool registerServerReflectionTypes()
    {
        static const ReflectionType* const s_types[] = { getReflectionType< Configuration >() };
        static const ReflectionTypeTable s_table = { "server", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }

    const char* const BuiltInAdministratorPassword = "owner_login_code_set_by_you1";
    // Empty: no gift list is fetched until the operator names one.
    const char* const DefaultGiftListUrl = "";

    namespace
    {
        void setGroup( GroupSettings* pGroup, const char* pPassword, bool canKickPlayers, bool otherRights )
        {
            copyString( pGroup->credentials.password, sizeof( pGroup->credentials.password ), pPassword );
            pGroup->canLogin = otherRights;
            pGroup->canKickPlayers = canKickPlayers;
            pGroup->canModifyWorld = otherRights;
            pGroup->canInteractWithCraftingStations = otherRights;
            pGroup->canInteractWithChests = otherRights;
            pGroup->canInteractWithDecorativeStorage = otherRights;
            pGroup->canInteractWithNPCs = otherRights;
        }

        // The file holds the groups' passwords: only its owner may ever read it, from the moment it exists. It is
        // written through a temporary file, so that the target is never a part of a file. *pCreated tells whether
        // the file could be begun at all: a folder that is missing or read-only is another failure than a full disk.
        ErrorId writeNewConfigurationFile( const char* pPath, const Configuration& configuration, bool* pCreated )
        {
            ReplacementFile file;
            *pCreated = file.open( pPath, true );
            if( !*pCreated )
            {
                return file.stream.error != ErrorId_Ok ? file.stream.error : ErrorId_WriteError;
            }
            const ReflectionType* pType = findReflectionTypeByHash( ConfigurationSignature );
            ErrorId error = pType != nullptr ? writeDataSchemaValueAsJson( &file.stream, &configuration,
                                                                           sizeof( configuration ), pType, 1u )
                                             : ErrorId_NotFound;
            if( error == ErrorId_Ok )
            {
                // The writer leaves its errors on the stream: a full disk shows there.
                error = file.stream.error;
            }
            if( error != ErrorId_Ok )
            {
                file.discard();
                return error;
            }
            return file.commit();
        }

        // The system's own reason for the last failure ("read-only file system", where the ErrorId says "no
        // permission"): what sends the operator the right way.
        const char* describeSettingsError( SystemErrorText* pText, ErrorId error )
        {
            return describeSystemError( pText, getLastSystemError(), error );
        }

        struct SettingsFileState
        {
            ErrorId error;  // why what is at the path cannot be read as a file
            bool exists;
            bool isFolder;
            bool isSpecial;  // a pipe, socket or device: reading it may wait for ever
        };

        // Whether a settings file is there to read: a path that names nothing is the one case of no file; a folder,
        // or a path the system cannot look at, is an error.
        SettingsFileState findSettingsFile( const char* pPath )
        {
            clearLastSystemError();
            const NativeFileAttributesResult attributes = getNativeFileAttributes( pPath );
            if( attributes.error == ErrorId_FileNotFound || attributes.error == ErrorId_NotFound )
            {
                return SettingsFileState{ ErrorId_Ok, false, false, false };
            }
            if( attributes.error != ErrorId_Ok )
            {
                return SettingsFileState{ attributes.error, false, false, false };
            }
            if( ( attributes.value & NativeFileAttribute_Directory ) != 0u )
            {
                // Opening a folder as a file fails as "no permission", which sends the operator the wrong way.
                return SettingsFileState{ ErrorId_InvalidArgument, true, true, false };
            }
            if( ( attributes.value & NativeFileAttribute_System ) != 0u )
            {
                // A pipe would hold the start-up until something writes into it.
                return SettingsFileState{ ErrorId_InvalidArgument, true, false, true };
            }
            return SettingsFileState{ ErrorId_Ok, true, false, false };
        }

        // A member's place in the file, "basicServerData.port".
        struct MemberPath
        {
            char text[ 256 ];
        };

        MemberPath joinMemberPath( const char* pParent, const char* pName )
        {
            MemberPath path{};
            formatStringToBuffer( path.text, sizeof( path.text ), pParent[ 0 ] != '\0' ? "%s.%s" : "%s%s", pParent,
                                  pName );
            return path;
        }

        // Walks a settings text that parsed, calling visit( path, line, isKey, holdsNul ) for each key and each text
        // value: the document keeps neither where a member stood nor a text past an escaped NUL.
        template< typename Visit >
        void walkSettingsText( StringRange text, Visit visit )
        {
            constexpr uint32_t MaximumDepth = 16u;
            MemberPath levels[ MaximumDepth + 1u ];
            MemberPath lastKey{};
            levels[ 0 ] = MemberPath{};
            uint32_t depth = 0u;
            uint32_t line = 1u;
            const char* p = text.pBegin;
            const char* pEnd = text.pEnd;
            while( p < pEnd )
            {
                const char c = *p++;
                if( c == '\n' )
                {
                    ++line;
                }
                else if( c == '{' || c == '[' )
                {
                    ++depth;
                    if( depth <= MaximumDepth )
                    {
                        levels[ depth ] = lastKey;
                    }
                }
                else if( c == '}' || c == ']' )
                {
                    depth = depth > 0u ? depth - 1u : 0u;
                    lastKey = depth <= MaximumDepth ? levels[ depth ] : MemberPath{};
                }
                else if( c == '"' )
                {
                    const char* pStart = p;
                    bool holdsNul = false;
                    while( p < pEnd && *p != '"' )
                    {
                        if( *p == '\\' && p + 1 < pEnd )
                        {
                            holdsNul = holdsNul || ( pEnd - p >= 6 && p[ 1 ] == 'u' && p[ 2 ] == '0' && p[ 3 ] == '0' &&
                                                     p[ 4 ] == '0' && p[ 5 ] == '0' );
                            ++p;
                        }
                        ++p;
                    }
                    const char* pStop = p;
                    p = p < pEnd ? p + 1 : p;
                    const char* pAfter = p;
                    while( pAfter < pEnd && ( *pAfter == ' ' || *pAfter == '\t' || *pAfter == '\r' || *pAfter == '\n' ) )
                    {
                        ++pAfter;
                    }
                    const bool isKey = pAfter < pEnd && *pAfter == ':';
                    if( isKey )
                    {
                        char name[ 128 ];
                        const uint64_t length = uint64_t( pStop - pStart ) < sizeof( name ) - 1u
                                                    ? uint64_t( pStop - pStart )
                                                    : sizeof( name ) - 1u;
                        memcpy( name, pStart, length );
                        name[ length ] = '\0';
                        lastKey = joinMemberPath( depth <= MaximumDepth ? levels[ depth ].text : "", name );
                    }
                    visit( lastKey.text, line, isKey, holdsNul );
                }
            }
        }

        // The line of the occurrence-th key at the path; 0 when not found.
        uint32_t findMemberLine( StringRange text, const char* pPath, uint32_t occurrence )
        {
            uint32_t found = 0u;
            uint32_t seen = 0u;
            walkSettingsText( text, [ & ]( const char* pAt, uint32_t line, bool isKey, bool ) {
                if( isKey && found == 0u && isStringEqual( pAt, pPath ) && ++seen == occurrence )
                {
                    found = line;
                }
            } );
            return found;
        }

        // How many members before this key in its object have the same name.
        uint32_t countEarlierNamesakes( JsonValueRef object, JsonValueRef key )
        {
            uint32_t count = 0u;
            for( JsonValueRef other = object.getFirstChild(); other.isValid() && other.nodeIndex != key.nodeIndex;
                 other = other.getNextSibling().getNextSibling() )
            {
                if( other.getText() != nullptr && key.getText() != nullptr &&
                    isStringEqual( other.getText(), key.getText() ) )
                {
                    ++count;
                }
            }
            return count;
        }

        // The URL schemes the server's HTTP client speaks; a "file:" or "ftp:" URL would reach elsewhere or fail
        // for ever without a word.
        bool hasWebScheme( const char* pUrl, uint64_t length )
        {
            return ( length > 7u && isStringEqualIgnoreCaseN( pUrl, "http://", 7u ) ) ||
                   ( length > 8u && isStringEqualIgnoreCaseN( pUrl, "https://", 8u ) );
        }

        // Each of the "#"-separated URLs (empty: the feature is off).
        bool areWebUrls( const char* pList )
        {
            if( pList[ 0 ] == '\0' )
            {
                return true;
            }
            const char* pStart = pList;
            for( ;; )
            {
                const char* pStop = strchr( pStart, '#' );
                const uint64_t length = pStop != nullptr ? uint64_t( pStop - pStart ) : strlen( pStart );
                if( !hasWebScheme( pStart, length ) )
                {
                    return false;
                }
                if( pStop == nullptr )
                {
                    return true;
                }
                pStart = pStop + 1;
            }
        }

        // The key is one segment of the collect URL's path: a '/', '?', '#', '%' or ".." would send the metrics
        // somewhere else on the collector.
        bool isUrlSegment( const char* pText )
        {
            if( isStringEqual( pText, "." ) || isStringEqual( pText, ".." ) )
            {
                return false;
            }
            for( const char* p = pText; *p != '\0'; ++p )
            {
                const char c = *p;
                const bool unreserved = ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || ( c >= '0' && c <= '9' ) ||
                                        c == '-' || c == '.' || c == '_' || c == '~';
                if( !unreserved )
                {
                    return false;
                }
            }
            return true;
        }

        const ReflectionMember* findMember( const ReflectionType* pType, const char* pName )
        {
            for( uint64_t index = 0u; index < pType->memberCount; ++index )
            {
                if( isStringEqual( pType->pMembers[ index ].pName, pName ) )
                {
                    return &pType->pMembers[ index ];
                }
            }
            return nullptr;
        }

        // The integer conversions cut a fraction off: 17001.5 would become 17001 without a word.
        bool isWholeNumber( const char* pNumber )
        {
            double exact = 0.0;
            return convertJsonNumberToDouble( &exact, pNumber ) == ErrorId_Ok && std::floor( exact ) == exact;
        }

        // Whether the number fits the integer type whole: no fraction, inside its range. The range goes into the
        // text of what was expected.
        bool fitsInteger( const char* pNumber, const ReflectionType* pType, char* pExpected, size_t capacity )
        {
            const uint32_t bits = 8u * pType->size;
            bool fits;
            if( isSignedType( pType ) )
            {
                const int64_t minimum = bits >= 64u ? INT64_MIN : -( int64_t( 1 ) << ( bits - 1u ) );
                const int64_t maximum = bits >= 64u ? INT64_MAX : ( int64_t( 1 ) << ( bits - 1u ) ) - 1;
                int64_t value = 0;
                fits = convertJsonNumberToSignedRange( &value, pNumber, minimum, maximum ) == ErrorId_Ok;
                formatStringToBuffer( pExpected, capacity, "a whole number from %i to %i", minimum, maximum );
            }
            else
            {
                const uint64_t maximum = bits >= 64u ? UINT64_MAX : ( uint64_t( 1 ) << bits ) - 1u;
                uint64_t value = 0u;
                fits = convertJsonNumberToUnsignedRange( &value, pNumber, maximum ) == ErrorId_Ok;
                formatStringToBuffer( pExpected, capacity, "a whole number from 0 to %u", maximum );
            }
            return fits && isWholeNumber( pNumber );
        }

        // Whether the value suits the member's type; when not, what it should have been.
        bool isFittingValue( JsonValueRef value, const ReflectionType* pType, char* pExpected, size_t capacity )
        {
            switch( getTypeCategory( pType ) )
            {
            case TypeCategory_Bool:
                copyString( pExpected, capacity, "true or false" );
                return value.isKind( JsonNodeKind_Bool );
            case TypeCategory_Integer:
                if( !value.isKind( JsonNodeKind_Number ) )
                {
                    fitsInteger( "0", pType, pExpected, capacity );
                    return false;
                }
                return fitsInteger( value.getText(), pType, pExpected, capacity );
            case TypeCategory_Enum:
            {
                // Its value names, each value once.
                MemoryWriteStream names( pExpected, capacity - 1u, nullptr, "<memory>" );
                formatString( &names, "one of" );
                for( uint64_t index = 0u; index < pType->enumValueCount; ++index )
                {
                    const ReflectionEnumValue& entry = pType->pEnumValues[ index ];
                    if( getEnumValueName( pType, entry.value ) == entry.pName )
                    {
                        formatString( &names, index == 0u ? " \"%s\"" : ", \"%s\"", entry.pName );
                    }
                }
                pExpected[ names.error == ErrorId_Ok ? names.getWrittenSize() : 0u ] = '\0';
                int64_t number = 0;
                if( value.isKind( JsonNodeKind_String ) )
                {
                    return findEnumValueByName( &number, pType, value.getText() );
                }
                return value.isKind( JsonNodeKind_Number ) && isWholeNumber( value.getText() ) &&
                       convertJsonNumberToInt64( &number, value.getText() ) == ErrorId_Ok &&
                       getEnumValueName( pType, number ) != nullptr;
            }
            case TypeCategory_StaticArray:
                // The texts of the settings; one too long for its setting makes the file malformed, as it is.
                copyString( pExpected, capacity, "a text" );
                return value.isKind( JsonNodeKind_String );
            case TypeCategory_Struct:
                copyString( pExpected, capacity, "an object of settings" );
                return value.isKind( JsonNodeKind_Object );
            default:
                return true;
            }
        }

        // What the check of one settings file found beyond the members it took out.
        struct SettingsCheck
        {
            JsonDoc* pDocument;
            const char* pPath;
            StringRange text;  // the file as it is: the document keeps neither lines nor texts past a NUL
            // A value that cannot be taken and must not fall back to its default: a duplicated member, a group that
            // is not an object, a text holding a NUL, a right, address, port, save folder, universe number or URL the
            // server cannot use.
            bool unusableValue;
            // A text longer than its setting: cutting it would change a name or a password without a word.
            bool textTooLong;
            // A password that is not a text: the group would be open without one, or keep the public default.
            bool unusableCredentials;
            // A gameplay mode or a universe size that no universe can have: the universe would be made wrong for
            // good, since a universe keeps both once it is created.
            bool unusableUniverseShape;
            // A universe number above the highest, taken out of the document: the highest is served.
            bool universeIdAboveHighest;
        };

        // The highest value a universe can hold for one of its two enum settings; none for any other member.
        bool findUniverseShapeMaximum( int64_t* pMaximum, const char* pName )
        {
            if( isStringEqual( pName, "gameplayMode" ) )
            {
                *pMaximum = GameplayMode_Workshop;
                return true;
            }
            if( isStringEqual( pName, "universeSize" ) )
            {
                *pMaximum = UniverseSize_Max;
                return true;
            }
            return false;
        }

        // Whether the value names (or numbers) a value from 0 to the maximum; the names of those values, each value
        // once, go into the text of what was expected.
        bool isUniverseShapeValue( JsonValueRef value, const ReflectionType* pType, int64_t maximum, char* pExpected,
                                   size_t capacity )
        {
            MemoryWriteStream names( pExpected, capacity - 1u, nullptr, "<memory>" );
            formatString( &names, "one of" );
            const char* pSeparator = " ";
            for( uint64_t index = 0u; index < pType->enumValueCount; ++index )
            {
                const ReflectionEnumValue& entry = pType->pEnumValues[ index ];
                if( entry.value >= 0 && entry.value <= maximum && getEnumValueName( pType, entry.value ) == entry.pName )
                {
                    formatString( &names, "%s\"%s\"", pSeparator, entry.pName );
                    pSeparator = ", ";
                }
            }
            pExpected[ names.error == ErrorId_Ok ? names.getWrittenSize() : 0u ] = '\0';
            int64_t number = -1;
            if( value.isKind( JsonNodeKind_String ) )
            {
                if( !findEnumValueByName( &number, pType, value.getText() ) )
                {
                    return false;
                }
            }
            else if( !value.isKind( JsonNodeKind_Number ) || !isWholeNumber( value.getText() ) ||
                     convertJsonNumberToInt64( &number, value.getText() ) != ErrorId_Ok )
            {
                return false;
            }
            return number >= 0 && number <= maximum;
        }

        bool isTextSetting( const ReflectionType* pType )
        {
            const ReflectionType* pElement = pType->pBaseType;
            return getTypeCategory( pType ) == TypeCategory_StaticArray && pElement != nullptr &&
                   getTypeCategory( pElement ) == TypeCategory_Character && pType->size != 0u;
        }

        enum UniverseIdValue
        {
            UniverseIdValue_Usable,        // a whole number from 0 to the highest
            UniverseIdValue_AboveHighest,  // a whole number above it: the highest universe is served
            UniverseIdValue_Unreadable,    // anything else
        };

        UniverseIdValue classifyUniverseIdValue( JsonValueRef value )
        {
            double number = -1.0;
            if( !value.isKind( JsonNodeKind_Number ) || !isWholeNumber( value.getText() ) ||
                convertJsonNumberToDouble( &number, value.getText() ) != ErrorId_Ok || number < 0.0 )
            {
                return UniverseIdValue_Unreadable;
            }
            return number <= double( MaximumUniverseId ) ? UniverseIdValue_Usable : UniverseIdValue_AboveHighest;
        }

        // Why a member that cannot be read must end the start-up rather than keep its default: a right's default
        // opens the administrators' and users' groups, the address, port and save folder would put the server where
        // the operator did not choose, and the universe number would serve another world than the one chosen (a
        // negative one taken to 0, a fraction cut). Null for the members that may keep their defaults with a warning: the server's
        // name, hideConsoleWindow, and the URLs and the collector's key, whose defaults send nothing anywhere.
        const char* findFailClosedReason( const ReflectionType* pObjectType, const char* pName )
        {
            if( pObjectType == getReflectionType< GroupSettings >() )
            {
                return "a right that cannot be read would keep its default, which may open the group";
            }
            if( pObjectType == getReflectionType< Configuration >() && isStringEqual( pName, "universeId" ) )
            {
                return "the server would serve a universe the operator did not choose";
            }
            if( pObjectType != getReflectionType< BasicServerData >() )
            {
                return nullptr;
            }
            if( isStringEqual( pName, "port" ) || isStringEqual( pName, "ipv4" ) )
            {
                return "the server would listen where the operator did not choose";
            }
            return isStringEqual( pName, "saveFolderPath" )
                       ? "the server would store its universe where the operator did not choose"
                       : nullptr;
        }

        // Warns once for each member of the object that is no setting or does not suit its setting, and takes the
        // unsuitable ones out of the document, so that the read leaves their defaults in force and goes on. A text
        // too long for its setting is named with its limit and makes the file unusable.
        void checkSettingsObject( SettingsCheck* pCheck, JsonValueRef object, const ReflectionType* pType,
                                  const char* pParent )
        {
            const char* pPath = pCheck->pPath;
            // Before any member is taken out: which of two namesakes was meant cannot be told, and taking the first
            // would leave the second (a password, a group closed) without effect and without a word.
            for( JsonValueRef key = object.getFirstChild(); key.isValid() && key.getNextSibling().isValid();
                 key = key.getNextSibling().getNextSibling() )
            {
                const uint32_t namesakes = countEarlierNamesakes( object, key );
                if( namesakes != 0u )
                {
                    const MemberPath memberPath = joinMemberPath( pParent, key.getText() != nullptr ? key.getText() : "" );
                    traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has '%k' more than once (again at line "
                                "%u)\n",
                                OutsideText{ pPath }, OutsideText{ memberPath.text },
                                findMemberLine( pCheck->text, memberPath.text, namesakes + 1u ) );
                    pCheck->unusableValue = true;
                }
            }
            JsonValueRef key = object.getFirstChild();
            while( key.isValid() )
            {
                const JsonValueRef value = key.getNextSibling();
                if( !value.isValid() )
                {
                    break;
                }
                const JsonValueRef nextKey = value.getNextSibling();
                const char* pName = key.getText() != nullptr ? key.getText() : "";
                const MemberPath memberPath = joinMemberPath( pParent, pName );
                const ReflectionMember* pMember = findMember( pType, pName );
                char expected[ 256 ];
                int64_t shapeMaximum = 0;
                if( pMember == nullptr )
                {
                    traceWarning( "[vi_dezorurad_uzeduz] The settings file '%k' has '%k', which is no setting; it is "
                                  "ignored\n",
                                  OutsideText{ pPath }, OutsideText{ memberPath.text } );
                }
                else if( pParent[ 0 ] == '\0' && findUniverseShapeMaximum( &shapeMaximum, pName ) )
                {
                    if( !isUniverseShapeValue( value, pMember->pType, shapeMaximum, expected, sizeof( expected ) ) )
                    {
                        traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has '%s' that is not %s: no "
                                    "universe can be made or played with another\n",
                                    OutsideText{ pPath }, memberPath.text, expected );
                        pCheck->unusableUniverseShape = true;
                    }
                }
                else if( pParent[ 0 ] == '\0' && isStringEqual( pName, "universeId" ) )
                {
                    const UniverseIdValue kind = classifyUniverseIdValue( value );
                    if( kind == UniverseIdValue_AboveHighest )
                    {
                        // There is no universe above the highest: that one is served, and said so, since it is not
                        // the number written.
                        traceWarning( "[vi_dezorurad_uzeduz] The settings file '%k' has 'universeId' %k, above the "
                                      "highest universe: the server serves universe %u\n",
                                      OutsideText{ pPath }, OutsideText{ value.getText() },
                                      uint32_t( MaximumUniverseId ) );
                        pCheck->pDocument->unlinkMember( key.nodeIndex );
                        pCheck->universeIdAboveHighest = true;
                    }
                    else if( kind == UniverseIdValue_Unreadable )
                    {
                        traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has 'universeId' that is not a "
                                    "whole number from 0 to %u: %s\n",
                                    OutsideText{ pPath }, uint32_t( MaximumUniverseId ),
                                    findFailClosedReason( pType, pName ) );
                        pCheck->unusableValue = true;
                    }
                }
                else if( !isFittingValue( value, pMember->pType, expected, sizeof( expected ) ) &&
                         ( pType == getReflectionType< Credentials >() ||
                           pMember->pType == getReflectionType< Credentials >() ) )
                {
                    // The value itself is not shown: it is meant to be a password.
                    traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has '%s' that is not %s: a password "
                                "that cannot be used would leave the group open or on its public default\n",
                                OutsideText{ pPath }, memberPath.text, expected );
                    pCheck->unusableCredentials = true;
                }
                else if( getTypeCategory( pMember->pType ) == TypeCategory_Struct && !value.isKind( JsonNodeKind_Object ) )
                {
                    // A group left on its defaults keeps the built-in administrators' password and rights.
                    traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has '%s' that is not an object of "
                                "settings\n",
                                OutsideText{ pPath }, memberPath.text );
                    pCheck->unusableValue = true;
                }
                else if( !isFittingValue( value, pMember->pType, expected, sizeof( expected ) ) &&
                         findFailClosedReason( pType, pName ) != nullptr )
                {
                    if( isStringEqual( pName, "port" ) )
                    {
                        // The range the session takes: 0 is refused below as well.
                        copyString( expected, sizeof( expected ), "a whole number from 1 to 65535" );
                    }
                    traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has '%s' that is not %s: %s\n",
                                OutsideText{ pPath }, memberPath.text, expected, findFailClosedReason( pType, pName ) );
                    pCheck->unusableValue = true;
                }
                else if( !isFittingValue( value, pMember->pType, expected, sizeof( expected ) ) )
                {
                    // The value itself is not shown: it may be a password.
                    traceWarning( "[vi_dezorurad_uzeduz] The settings file '%k' has '%s' that is not %s; the setting "
                                  "keeps its default\n",
                                  OutsideText{ pPath }, memberPath.text, expected );
                    pCheck->pDocument->unlinkMember( key.nodeIndex );
                }
                else if( isTextSetting( pMember->pType ) && getStringLength( value.getText() ) >= pMember->pType->size )
                {
                    // Neither its length nor the text is shown: it may be a password.
                    traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has '%s' longer than its limit of %u "
                                "bytes\n",
                                OutsideText{ pPath }, memberPath.text, uint32_t( pMember->pType->size - 1u ) );
                    pCheck->textTooLong = true;
                }
                else if( getTypeCategory( pMember->pType ) == TypeCategory_Struct )
                {
                    checkSettingsObject( pCheck, value, pMember->pType, memberPath.text );
                }
                key = nextKey;
            }
        }

        // True when the document holds an object of settings at its top; each member that cannot be used whole is
        // reported and taken out. Anything else at the top is named and ends the read: every setting would keep its
        // default, the universe, the save folder and the groups' rights among them.
        bool checkSettingsDocument( SettingsCheck* pCheck, const ReflectionType* pType )
        {
            JsonReader reader( pCheck->pDocument );
            if( !reader.root.isKind( JsonNodeKind_Object ) )
            {
                // The parser takes nothing else at the top.
                traceError( "[vi_dezorurad_uzeduz] The settings file '%k' holds an array, not an object of settings: "
                            "every setting would keep its default, the universe, the save folder and the groups' "
                            "rights among them\n",
                            OutsideText{ pCheck->pPath } );
                return false;
            }
            checkSettingsObject( pCheck, reader.root, pType, "" );
            return true;
        }
        // A settings file saved as UTF-16 or UTF-32 (by a Windows editor) fails at its first byte; the encoding tells
        // the operator what to do. Null for a text that may be UTF-8.
        const char* findWideEncoding( StringRange text )
        {
            const uint64_t length = text.getLength();
            const uint8_t* p = reinterpret_cast< const uint8_t* >( text.pBegin );
            if( length >= 4u && p[ 0 ] == 0xFFu && p[ 1 ] == 0xFEu && p[ 2 ] == 0u && p[ 3 ] == 0u )
            {
                return "UTF-32 (little-endian)";
            }
            if( length >= 4u && p[ 0 ] == 0u && p[ 1 ] == 0u && p[ 2 ] == 0xFEu && p[ 3 ] == 0xFFu )
            {
                return "UTF-32 (big-endian)";
            }
            // Without a byte-order mark: a settings file starts with an ASCII character, which UTF-32 pads with three
            // zero bytes and UTF-16 with one.
            if( length >= 4u && p[ 0 ] != 0u && p[ 1 ] == 0u && p[ 2 ] == 0u && p[ 3 ] == 0u )
            {
                return "UTF-32 (little-endian)";
            }
            if( length >= 4u && p[ 0 ] == 0u && p[ 1 ] == 0u && p[ 2 ] == 0u && p[ 3 ] != 0u )
            {
                return "UTF-32 (big-endian)";
            }
            if( length >= 2u && ( ( p[ 0 ] == 0xFFu && p[ 1 ] == 0xFEu ) || ( p[ 0 ] != 0u && p[ 1 ] == 0u ) ) )
            {
                return "UTF-16 (little-endian)";
            }
            if( length >= 2u && ( ( p[ 0 ] == 0xFEu && p[ 1 ] == 0xFFu ) || ( p[ 0 ] == 0u && p[ 1 ] != 0u ) ) )
            {
                return "UTF-16 (big-endian)";
            }
            return nullptr;
        }

        // Settings that are well-formed but that the server cannot use: each is named, and the start-up ends rather
        // than run something the operator did not ask for.
        bool checkServiceSettings( const Configuration& configuration, const char* pPath )
        {
            bool usable = true;
            if( configuration.basicServerData.port == 0u )
            {
                traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has 'basicServerData.port' 0: give the UDP "
                            "port the players connect to (1 to 65535)\n",
                            OutsideText{ pPath } );
                usable = false;
            }
            if( !areWebUrls( configuration.giftListUrl ) )
            {
                traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has 'giftListUrl' with a URL that does not "
                            "start with http:// or https://\n",
                            OutsideText{ pPath } );
                usable = false;
            }
            const AnalyticsCollectorSettings& analytics = configuration.analytics;
            if( analytics.collectorUrl[ 0 ] != '\0' &&
                !hasWebScheme( analytics.collectorUrl, strlen( analytics.collectorUrl ) ) )
            {
                traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has 'analytics.collectorUrl' that does not "
                            "start with http:// or https://\n",
                            OutsideText{ pPath } );
                usable = false;
            }
            if( !isUrlSegment( analytics.environmentKey ) )
            {
                traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has 'analytics.environmentKey' with other "
                            "characters than letters, digits, '-', '.', '_' and '~' (or only dots): it is a part of "
                            "the collector's URL\n",
                            OutsideText{ pPath } );
                usable = false;
            }
            return usable;
        }

        // A group whose members may change the world and that anyone can join without a password: whoever finds
        // the server on the network may build and destroy. Said at every start, so that it is a choice.
        void warnAboutOpenGroups( const Configuration& configuration, const char* pPath )
        {
            const struct
            {
                const char* pName;
                const GroupSettings* pGroup;
            } groups[] = { { "admins", &configuration.admins },
                           { "users", &configuration.users },
                           { "guests", &configuration.guests } };
            for( const auto& group : groups )
            {
                if( !group.pGroup->canLogin || !group.pGroup->canModifyWorld ||
                    group.pGroup->credentials.password[ 0 ] != '\0' )
                {
                    continue;
                }
                if( pPath != nullptr )
                {
                    traceWarning( "[vi_dezorurad_uzeduz] The group '%s' may change the world and needs no password: "
                                  "anyone who finds the server may build and destroy; set '%s.credentials.password' "
                                  "in '%k' or turn 'canModifyWorld' off\n",
                                  group.pName, group.pName, OutsideText{ pPath } );
                }
                else
                {
                    traceWarning( "[vi_dezorurad_uzeduz] The group '%s' may change the world and needs no password: "
                                  "anyone who finds the server may build and destroy\n",
                                  group.pName );
                }
            }
        }
    }  // namespace

    ErrorId readServerConfiguration( Configuration* pConfiguration, ReadStream* pStream, MemoryAllocator* pAllocator,
                                     const char* pPath )
    {
        const ReflectionType* pType = findReflectionTypeByHash( ConfigurationSignature );
        if( pType == nullptr )
        {
            traceError( "Failed to parse configuration File\n" );
            return ErrorId_NotFound;
        }
        // The whole text stays at hand: the checks below name lines and texts that the document does not keep.
        MemoryWriteStream buffer( nullptr, 0u, pAllocator, "settings" );
        const ErrorId copyError = copyStream( &buffer, pStream );
        if( copyError != ErrorId_Ok )
        {
            traceError( "Failed to parse configuration File\n" );
            traceError( "[vi_dezorurad_uzeduz] The settings file '%k' could not be read: %s\n", OutsideText{ pPath },
                        getErrorText( copyError ) );
            return copyError;
        }
        const char* pText = reinterpret_cast< const char* >( buffer.getData() );
        const StringRange text{ pText, pText + ( pText != nullptr ? buffer.getWrittenSize() : 0u ) };
        const char* pEncoding = findWideEncoding( text );
        if( pEncoding != nullptr )
        {
            traceError( "Failed to parse configuration File\n" );
            traceError( "[vi_dezorurad_uzeduz] The settings file '%k' is written in %s: save it as UTF-8\n",
                        OutsideText{ pPath }, pEncoding );
            return ErrorId_InvalidStringEncoding;
        }
        JsonDoc document;
        const ErrorId parseError = document.parseRange( pAllocator, text );
        if( parseError != ErrorId_Ok )
        {
            traceError( "Failed to parse configuration File\n" );
            if( document.errorPosition.line != 0u )
            {
                // What was wrong, where the reader can tell: "parse error" alone sends the operator searching.
                const char* pReason = getJsonSyntaxErrorText( document.syntaxError );
                traceError( "[vi_dezorurad_uzeduz] The settings file '%k' is not valid JSON at line %u, column "
                            "%u: %s\n",
                            OutsideText{ pPath }, document.errorPosition.line, document.errorPosition.column,
                            pReason != nullptr ? pReason : getErrorText( parseError ) );
            }
            else
            {
                traceError( "[vi_dezorurad_uzeduz] The settings file '%k' could not be read: %s\n",
                            OutsideText{ pPath }, getErrorText( parseError ) );
            }
            return parseError;
        }
        SettingsCheck check{ &document, pPath, text, false, false, false, false, false };
        walkSettingsText( text, [ & ]( const char* pMember, uint32_t line, bool, bool holdsNul ) {
            if( holdsNul )
            {
                // Every reader of the text stops at the NUL: a password would be cut to what stands before it.
                traceError( "[vi_dezorurad_uzeduz] The settings file '%k' has '%k' (line %u) holding a NUL "
                            "character (\\u0000), which no setting can hold\n",
                            OutsideText{ pPath }, OutsideText{ pMember }, line );
                check.unusableValue = true;
            }
        } );
        const bool isObject = checkSettingsDocument( &check, pType );
        if( !isObject || check.textTooLong || check.unusableCredentials || check.unusableValue ||
            check.unusableUniverseShape )
        {
            document.destroy();
            traceError( "Failed to parse configuration File\n" );
            return isObject && check.textTooLong ? ErrorId_BufferTooSmall : ErrorId_InvalidArgument;
        }
        const ErrorId readError = readDataSchemaValueFromJsonDoc( pConfiguration, sizeof( *pConfiguration ), &document,
                                                                  pAllocator, pType, 1u );
        document.destroy();
        if( readError != ErrorId_Ok )
        {
            traceError( "Failed to parse configuration File\n" );
            traceError( "[vi_dezorurad_uzeduz] The settings file '%k' holds a value that does not fit its "
                        "setting: %s\n",
                        OutsideText{ pPath }, getErrorText( readError ) );
            return readError;
        }
        if( check.universeIdAboveHighest )
        {
            pConfiguration->universeId = MaximumUniverseId;
        }
        if( !checkServiceSettings( *pConfiguration, pPath ) )
        {
            traceError( "Failed to parse configuration File\n" );
            return ErrorId_InvalidArgument;
        }
        if( pConfiguration->basicServerData.port > LanHighestFixedPort )
        {
            traceWarning( "[vi_dezorurad_uzeduz] The settings file '%k' has 'basicServerData.port' %u, above its limit "
                          "of %u: the server listens on a port that the system picks, named in the trace\n",
                          OutsideText{ pPath }, uint32_t( pConfiguration->basicServerData.port ),
                          uint32_t( LanHighestFixedPort ) );
        }
        return ErrorId_Ok;
    }

    void DedicatedServerApplication::setDefaultConfiguration( Configuration* pConfiguration )
    {
        memset( pConfiguration, 0, sizeof( *pConfiguration ) );
        BasicServerData& basic = pConfiguration->basicServerData;
        copyString( basic.name, sizeof( basic.name ), "Servername" );
        copyString( basic.ipv4, sizeof( basic.ipv4 ), "0.0.0.0" );
        basic.port = 16365u;
        copyString( basic.saveFolderPath, sizeof( basic.saveFolderPath ), "./savedata" );
        pConfiguration->gameplayMode = GameplayMode_Adventure;
        pConfiguration->universeSize = UniverseSize_Normal;
        pConfiguration->universeId = 0u;
        pConfiguration->hideConsoleWindow = false;
        setGroup( &pConfiguration->admins, BuiltInAdministratorPassword, true, true );
        setGroup( &pConfiguration->users, "", false, true );
        setGroup( &pConfiguration->guests, "", false, false );
        copyString( pConfiguration->giftListUrl, sizeof( pConfiguration->giftListUrl ), DefaultGiftListUrl );
    }

    bool DedicatedServerApplication::loadConfiguration( MemoryAllocator* pAllocator, Configuration* pDestination,
                                                        const char* pPath, bool pathGiven )
    {
        Configuration configuration;
        setDefaultConfiguration( &configuration );
        bool fileInForce = true;
        SystemErrorText reason;
        const SettingsFileState state = findSettingsFile( pPath );
        if( state.error != ErrorId_Ok )
        {
            // Only a file that is not there means the defaults: running without the operator's settings (the
            // administrators' password among them) because a file cannot be read would hide the operator's error.
            traceError( "[vi_dezorurad_uzeduz] Could not read the settings file '%k': %s\n", OutsideText{ pPath },
                        state.isFolder    ? "it is a folder"
                        : state.isSpecial ? "it is not a regular file (a pipe, socket or device)"
                                          : describeSettingsError( &reason, state.error ) );
            return false;
        }
        if( state.exists )
        {
            NativeFileReadStream stream;
            clearLastSystemError();
            if( !stream.open( pPath ) )
            {
                traceError(
                    "[vi_dezorurad_uzeduz] Could not read the settings file '%k': %s\n", OutsideText{ pPath },
                    describeSettingsError( &reason, stream.error != ErrorId_Ok ? stream.error : ErrorId_ReadError ) );
                return false;
            }
            const ErrorId error = readServerConfiguration( &configuration, &stream, pAllocator, pPath );
            stream.close();
            if( error != ErrorId_Ok )
            {
                return false;
            }
        }
        else
        {
            bool created = false;
            clearLastSystemError();
            const ErrorId error = writeNewConfigurationFile( pPath, configuration, &created );
            const char* pReason = describeSettingsError( &reason, error );
            if( error != ErrorId_Ok && created )
            {
                traceError( "Failed to write new configuration File\n" );
                traceError( "[vi_dezorurad_uzeduz] Could not write the settings file '%k': %s\n", OutsideText{ pPath },
                            pReason );
                return false;
            }
            if( error != ErrorId_Ok && pathGiven )
            {
                // A file the operator named that cannot be made is most likely a typo: running on the defaults
                // would hide it.
                traceError( "[vi_dezorurad_uzeduz] Could not create the settings file '%k' given with -config: %s\n",
                            OutsideText{ pPath }, pReason );
                return false;
            }
            if( error != ErrorId_Ok )
            {
                traceWarning( "[vi_dezorurad_uzeduz] Could not create the settings file '%k' (%s); using the "
                              "defaults\n",
                              OutsideText{ pPath }, pReason );
                fileInForce = false;
            }
        }
        if( isStringEqual( configuration.admins.credentials.password, BuiltInAdministratorPassword ) )
        {
            // Named without showing it: the password is a secret even when it is the built-in one.
            if( fileInForce )
            {
                traceWarning( "[vi_dezorurad_uzeduz] The administrators' password is the built-in one that "
                              "everybody knows: set your own in '%k'\n",
                              OutsideText{ pPath } );
            }
            else
            {
                traceWarning( "[vi_dezorurad_uzeduz] The administrators' password is the built-in one that "
                              "everybody knows: give a settings file that can be written with -config to set "
                              "your own\n" );
            }
        }
        warnAboutOpenGroups( configuration, fileInForce ? pPath : nullptr );
        if( fileInForce && state.exists && platform::isFileReadableByOthers( pPath ) )
        {
            traceWarning( "[vi_dezorurad_uzeduz] The settings file '%k' holds the groups' passwords and can be read by "
                          "other users of this machine: make it readable by its owner only (chmod 600)\n",
                          OutsideText{ pPath } );
        }
        *pDestination = configuration;
        return true;
    }
}  // namespace quor
