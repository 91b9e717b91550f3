#include "server/sources/global/server_configuration.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/dataschema_json.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_number.h"
#include "os/sources/global/native_file.h"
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
    const char* const DefaultGiftListUrl = "http://localhost/ingame/gift.json";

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

        bool isFolder( const char* pPath )
        {
            const NativeFileAttributesResult attributes = getNativeFileAttributes( pPath );
            return attributes.error == ErrorId_Ok && ( attributes.value & NativeFileAttribute_Directory ) != 0u;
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

        // Warns once for each member of the object that is no setting or does not suit its setting, and takes the
        // unsuitable ones out of the document, so that the read leaves their defaults in force and goes on.
        void checkSettingsObject( JsonDoc* pDocument, JsonValueRef object, const ReflectionType* pType,
                                  const char* pParent, const char* pPath )
        {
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
                if( pMember == nullptr )
                {
                    traceWarning( "[vi_dezorurad_uzeduz] The settings file '%s' has '%s', which is no setting; it is "
                                  "ignored\n",
                                  pPath, memberPath.text );
                }
                else if( !isFittingValue( value, pMember->pType, expected, sizeof( expected ) ) )
                {
                    // The value itself is not shown: it may be a password.
                    traceWarning( "[vi_dezorurad_uzeduz] The settings file '%s' has '%s' that is not %s; the setting "
                                  "keeps its default\n",
                                  pPath, memberPath.text, expected );
                    pDocument->unlinkMember( key.nodeIndex );
                }
                else if( getTypeCategory( pMember->pType ) == TypeCategory_Struct )
                {
                    checkSettingsObject( pDocument, value, pMember->pType, memberPath.text, pPath );
                }
                key = nextKey;
            }
        }

        // True when the document holds an object of settings at its top; each member that cannot be used whole is
        // reported and taken out.
        bool checkSettingsDocument( JsonDoc* pDocument, const ReflectionType* pType, const char* pPath )
        {
            JsonReader reader( pDocument );
            if( !reader.root.isKind( JsonNodeKind_Object ) )
            {
                traceWarning( "[vi_dezorurad_uzeduz] The settings file '%s' holds an array, not an object of settings; "
                              "every setting keeps its default\n",
                              pPath );
                return false;
            }
            checkSettingsObject( pDocument, reader.root, pType, "", pPath );
            return true;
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
        JsonDoc document;
        const ErrorId parseError = document.parse( pAllocator, pStream );
        if( parseError != ErrorId_Ok )
        {
            traceError( "Failed to parse configuration File\n" );
            if( document.errorPosition.line != 0u )
            {
                // What was wrong, where the reader can tell: "parse error" alone sends the operator searching.
                const char* pReason = getJsonSyntaxErrorText( document.syntaxError );
                traceError( "[vi_dezorurad_uzeduz] The settings file '%s' is not valid JSON at line %u, column "
                            "%u: %s\n",
                            pPath, document.errorPosition.line, document.errorPosition.column,
                            pReason != nullptr ? pReason : getErrorText( parseError ) );
            }
            else
            {
                traceError( "[vi_dezorurad_uzeduz] The settings file '%s' could not be read: %s\n", pPath,
                            getErrorText( parseError ) );
            }
            return parseError;
        }
        if( !checkSettingsDocument( &document, pType, pPath ) )
        {
            document.destroy();
            return ErrorId_Ok;
        }
        const ErrorId readError = readDataSchemaValueFromJsonDoc( pConfiguration, sizeof( *pConfiguration ), &document,
                                                                  pAllocator, pType, 1u );
        document.destroy();
        if( readError != ErrorId_Ok )
        {
            traceError( "Failed to parse configuration File\n" );
            traceError( "[vi_dezorurad_uzeduz] The settings file '%s' holds a value that does not fit its "
                        "setting: %s\n",
                        pPath, getErrorText( readError ) );
        }
        return readError;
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
        if( nativeFileExists( pPath ) )
        {
            NativeFileReadStream stream;
            if( isFolder( pPath ) )
            {
                // Opening a folder as a file fails as "no permission", which sends the operator the wrong way.
                traceWarning( "[vi_dezorurad_uzeduz] Could not read the settings file '%s': it is a folder; using the "
                              "defaults\n",
                              pPath );
            }
            else if( stream.open( pPath ) )
            {
                const ErrorId error = readServerConfiguration( &configuration, &stream, pAllocator, pPath );
                stream.close();
                if( error != ErrorId_Ok )
                {
                    return false;
                }
                if( configuration.universeId > MaximumUniverseId )
                {
                    configuration.universeId = MaximumUniverseId;
                }
            }
            else
            {
                // The operator wrote a file and should learn why it is not in force.
                traceWarning( "[vi_dezorurad_uzeduz] Could not read the settings file '%s' (%s); using the "
                              "defaults\n",
                              pPath, getErrorText( stream.error != ErrorId_Ok ? stream.error : ErrorId_ReadError ) );
            }
        }
        else
        {
            bool created = false;
            const ErrorId error = writeNewConfigurationFile( pPath, configuration, &created );
            if( error != ErrorId_Ok && created )
            {
                traceError( "Failed to write new configuration File\n" );
                traceError( "[vi_dezorurad_uzeduz] Could not write the settings file '%s': %s\n", pPath,
                            getErrorText( error ) );
                return false;
            }
            if( error != ErrorId_Ok && pathGiven )
            {
                // A file the operator named that cannot be made is most likely a typo: running on the defaults
                // would hide it.
                traceError( "[vi_dezorurad_uzeduz] Could not create the settings file '%s' given with -config: %s\n",
                            pPath, getErrorText( error ) );
                return false;
            }
            if( error != ErrorId_Ok )
            {
                traceWarning( "[vi_dezorurad_uzeduz] Could not create the settings file '%s' (%s); using the "
                              "defaults\n",
                              pPath, getErrorText( error ) );
                fileInForce = false;
            }
        }
        if( isStringEqual( configuration.admins.credentials.password, BuiltInAdministratorPassword ) )
        {
            // Named without showing it: the password is a secret even when it is the built-in one.
            if( fileInForce )
            {
                traceWarning( "[vi_dezorurad_uzeduz] The administrators' password is the built-in one that "
                              "everybody knows: set your own in '%s'\n",
                              pPath );
            }
            else
            {
                traceWarning( "[vi_dezorurad_uzeduz] The administrators' password is the built-in one that "
                              "everybody knows: give a settings file that can be written with -config to set "
                              "your own\n" );
            }
        }
        *pDestination = configuration;
        return true;
    }
}  // namespace quor
