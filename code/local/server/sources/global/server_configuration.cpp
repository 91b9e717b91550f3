#include "server/sources/global/server_configuration.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/dataschema_json.h"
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

        enum NewFileResult
        {
            NewFileResult_Written,
            NewFileResult_NotCreated,
            NewFileResult_WriteFailed,
        };

        // The file holds the groups' passwords: only its owner may read it. It is written through a temporary file,
        // so that the target is never a part of a file.
        NewFileResult writeNewConfigurationFile( const char* pPath, const Configuration& configuration )
        {
            ReplacementFile file;
            if( !file.open( pPath ) )
            {
                return NewFileResult_NotCreated;
            }
            const ReflectionType* pType = findReflectionTypeByHash( ConfigurationSignature );
            const ErrorId error = pType != nullptr ? writeDataSchemaValueAsJson( &file.stream, &configuration,
                                                                                 sizeof( configuration ), pType, 1u )
                                                   : ErrorId_NotFound;
            if( error != ErrorId_Ok )
            {
                file.discard();
                return NewFileResult_WriteFailed;
            }
            // The temporary file exists: failing to sync or rename it is a failed write, not a file that cannot be
            // created.
            return file.commit( true ) == ErrorId_Ok ? NewFileResult_Written : NewFileResult_WriteFailed;
        }
    }  // namespace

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
                                                        const char* pPath )
    {
        Configuration configuration;
        setDefaultConfiguration( &configuration );
        if( nativeFileExists( pPath ) )
        {
            NativeFileReadStream stream;
            if( stream.open( pPath ) )
            {
                const ReflectionType* pType = findReflectionTypeByHash( ConfigurationSignature );
                const ErrorId error = pType != nullptr
                                          ? readDataSchemaValueFromJson( &configuration, sizeof( configuration ),
                                                                         &stream, pAllocator, pType, 1u )
                                          : ErrorId_NotFound;
                stream.close();
                if( error != ErrorId_Ok )
                {
                    traceError( "Failed to parse configuration File\n" );
                    return false;
                }
                if( configuration.universeId > MaximumUniverseId )
                {
                    configuration.universeId = MaximumUniverseId;
                }
            }
        }
        else if( writeNewConfigurationFile( pPath, configuration ) == NewFileResult_WriteFailed )
        {
            traceError( "Failed to write new configuration File\n" );
            return false;
        }
        if( isStringEqual( configuration.admins.credentials.password, BuiltInAdministratorPassword ) )
        {
            // Named without showing it: the password is a secret even when it is the built-in one.
            traceWarning( "[vi_dezorurad_uzeduz] The administrators' password is the built-in one that everybody "
                          "knows: set your own in '%s'\n",
                          pPath );
        }
        *pDestination = configuration;
        return true;
    }
}  // namespace quor
