#include "server/sources/global/server_configuration.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/dataschema_json.h"
#include "json/sources/global/json_document.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/replacement_file.h"
#include "server/sources/global/dedicated_server_application.h"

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
                // The JSON writer keeps the stream's first error to itself when the bytes are only staged.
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
                traceError( "[vi_dezorurad_uzeduz] The settings file '%s' is not valid JSON at line %u, column "
                            "%u: %s\n",
                            pPath, document.errorPosition.line, document.errorPosition.column,
                            getErrorText( parseError ) );
            }
            else
            {
                traceError( "[vi_dezorurad_uzeduz] The settings file '%s' could not be read: %s\n", pPath,
                            getErrorText( parseError ) );
            }
            return parseError;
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
