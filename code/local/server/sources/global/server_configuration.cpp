#include "server/sources/global/server_configuration.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_stream.h"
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
            // A text longer than its setting: cutting it would change a name or a password without a word.
            bool textTooLong;
            // A password that is not a text: the group would be open without one, or keep the public default.
            bool unusableCredentials;
            bool universeIdGiven;
            uint8_t universeId;
            // A gameplay mode or a universe size that no universe can have: the universe would be made wrong for
            // good, since a universe keeps both once it is created.
            bool unusableUniverseShape;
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

        // The number as the file has it, cut short when it is long: it goes into a warning.
        struct NumberText
        {
            char text[ 24 ];
        };

        NumberText shortenNumberText( const char* pNumber )
        {
            NumberText shortened{};
            if( copyString( shortened.text, sizeof( shortened.text ), pNumber ) >= sizeof( shortened.text ) )
            {
                copyString( shortened.text + sizeof( shortened.text ) - 4u, 4u, "..." );
            }
            return shortened;
        }

        // One rule for the universe number: a whole number outside 0 to 4 is taken to the nearer limit, with a
        // warning that names the value and the limit; anything else keeps the default.
        void checkUniverseId( SettingsCheck* pCheck, JsonValueRef value )
        {
            double number = 0.0;
            if( !value.isKind( JsonNodeKind_Number ) || !isWholeNumber( value.getText() ) ||
                convertJsonNumberToDouble( &number, value.getText() ) != ErrorId_Ok )
            {
                traceWarning(
                    "[vi_dezorurad_uzeduz] The settings file '%s' has 'universeId' that is not a whole number "
                    "from 0 to %u; the setting keeps its default\n",
                    pCheck->pPath, uint32_t( MaximumUniverseId ) );
                return;
            }
            pCheck->universeIdGiven = true;
            if( number >= 0.0 && number <= double( MaximumUniverseId ) )
            {
                pCheck->universeId = uint8_t( number );
                return;
            }
            pCheck->universeId = number < 0.0 ? 0u : MaximumUniverseId;
            traceWarning(
                "[vi_dezorurad_uzeduz] The settings file '%s' has 'universeId' %s, outside its range 0 to %u; "
                "universe %u is used\n",
                pCheck->pPath, shortenNumberText( value.getText() ).text, uint32_t( MaximumUniverseId ),
                uint32_t( pCheck->universeId ) );
        }

        // Warns once for each member of the object that is no setting or does not suit its setting, and takes the
        // unsuitable ones out of the document, so that the read leaves their defaults in force and goes on. A text
        // too long for its setting is named with its limit and makes the file unusable.
        void checkSettingsObject( SettingsCheck* pCheck, JsonValueRef object, const ReflectionType* pType,
                                  const char* pParent )
        {
            const char* pPath = pCheck->pPath;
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
                    traceWarning( "[vi_dezorurad_uzeduz] The settings file '%s' has '%s', which is no setting; it is "
                                  "ignored\n",
                                  pPath, memberPath.text );
                }
                else if( pParent[ 0 ] == '\0' && findUniverseShapeMaximum( &shapeMaximum, pName ) )
                {
                    if( !isUniverseShapeValue( value, pMember->pType, shapeMaximum, expected, sizeof( expected ) ) )
                    {
                        traceError( "[vi_dezorurad_uzeduz] The settings file '%s' has '%s' that is not %s: no "
                                    "universe can be made or played with another\n",
                                    pPath, memberPath.text, expected );
                        pCheck->unusableUniverseShape = true;
                    }
                }
                else if( pParent[ 0 ] == '\0' && isStringEqual( pName, "universeId" ) )
                {
                    checkUniverseId( pCheck, value );
                    pCheck->pDocument->unlinkMember( key.nodeIndex );
                }
                else if( !isFittingValue( value, pMember->pType, expected, sizeof( expected ) ) &&
                         ( pType == getReflectionType< Credentials >() ||
                           pMember->pType == getReflectionType< Credentials >() ) )
                {
                    // The value itself is not shown: it is meant to be a password.
                    traceError( "[vi_dezorurad_uzeduz] The settings file '%s' has '%s' that is not %s: a password "
                                "that cannot be used would leave the group open or on its public default\n",
                                pPath, memberPath.text, expected );
                    pCheck->unusableCredentials = true;
                }
                else if( !isFittingValue( value, pMember->pType, expected, sizeof( expected ) ) )
                {
                    // The value itself is not shown: it may be a password.
                    traceWarning( "[vi_dezorurad_uzeduz] The settings file '%s' has '%s' that is not %s; the setting "
                                  "keeps its default\n",
                                  pPath, memberPath.text, expected );
                    pCheck->pDocument->unlinkMember( key.nodeIndex );
                }
                else if( isTextSetting( pMember->pType ) && getStringLength( value.getText() ) >= pMember->pType->size )
                {
                    // Neither its length nor the text is shown: it may be a password.
                    traceError( "[vi_dezorurad_uzeduz] The settings file '%s' has '%s' longer than its limit of %u "
                                "bytes\n",
                                pPath, memberPath.text, uint32_t( pMember->pType->size - 1u ) );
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
        // reported and taken out.
        bool checkSettingsDocument( SettingsCheck* pCheck, const ReflectionType* pType )
        {
            JsonReader reader( pCheck->pDocument );
            if( !reader.root.isKind( JsonNodeKind_Object ) )
            {
                traceWarning( "[vi_dezorurad_uzeduz] The settings file '%s' holds an array, not an object of settings; "
                              "every setting keeps its default\n",
                              pCheck->pPath );
                return false;
            }
            checkSettingsObject( pCheck, reader.root, pType, "" );
            return true;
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
                                  "in '%s' or turn 'canModifyWorld' off\n",
                                  group.pName, group.pName, pPath );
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
        SettingsCheck check{ &document, pPath, false, false, false, 0u, false };
        if( !checkSettingsDocument( &check, pType ) )
        {
            document.destroy();
            return ErrorId_Ok;
        }
        if( check.textTooLong || check.unusableCredentials || check.unusableUniverseShape )
        {
            document.destroy();
            traceError( "Failed to parse configuration File\n" );
            return check.textTooLong ? ErrorId_BufferTooSmall : ErrorId_InvalidArgument;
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
            return readError;
        }
        if( check.universeIdGiven )
        {
            pConfiguration->universeId = check.universeId;
        }
        if( pConfiguration->basicServerData.port > LanHighestFixedPort )
        {
            traceWarning( "[vi_dezorurad_uzeduz] The settings file '%s' has 'basicServerData.port' %u, above its limit "
                          "of %u: the server listens on a port that the system picks, named in the trace\n",
                          pPath, uint32_t( pConfiguration->basicServerData.port ), uint32_t( LanHighestFixedPort ) );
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
            traceError( "[vi_dezorurad_uzeduz] Could not read the settings file '%s': %s\n", pPath,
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
                traceError( "[vi_dezorurad_uzeduz] Could not read the settings file '%s': %s\n", pPath,
                            describeSettingsError( &reason,
                                                   stream.error != ErrorId_Ok ? stream.error : ErrorId_ReadError ) );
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
                traceError( "[vi_dezorurad_uzeduz] Could not write the settings file '%s': %s\n", pPath, pReason );
                return false;
            }
            if( error != ErrorId_Ok && pathGiven )
            {
                // A file the operator named that cannot be made is most likely a typo: running on the defaults
                // would hide it.
                traceError( "[vi_dezorurad_uzeduz] Could not create the settings file '%s' given with -config: %s\n",
                            pPath, pReason );
                return false;
            }
            if( error != ErrorId_Ok )
            {
                traceWarning( "[vi_dezorurad_uzeduz] Could not create the settings file '%s' (%s); using the "
                              "defaults\n",
                              pPath, pReason );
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
        warnAboutOpenGroups( configuration, fileInForce ? pPath : nullptr );
        if( fileInForce && state.exists && platform::isFileReadableByOthers( pPath ) )
        {
            traceWarning( "[vi_dezorurad_uzeduz] The settings file '%s' holds the groups' passwords and can be read by "
                          "other users of this machine: make it readable by its owner only (chmod 600)\n",
                          pPath );
        }
        *pDestination = configuration;
        return true;
    }
}  // namespace quor
