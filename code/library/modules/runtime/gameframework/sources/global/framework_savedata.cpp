#include "gameframework/sources/global/framework_savedata.h"

#include "base/sources/global/memory_allocator.h"
#include "gameframework/sources/global/fatal_error.h"
#include "gameframework/sources/global/game_framework.h"
#include "user/sources/global/user_system.h"
#include "savedata/sources/global/savedata_system.h"

namespace quor
{
    void UserSystemSaveDataAccess::getPlayerHandles( UserHandle ( &handles )[ LocalPlayerSlotCount ] )
    {
        const PlayerHandles players = UserSystem::getPlayerHandles( m_pUserSystem );
        handles[ 0 ] = players.handles[ 0 ];
        handles[ 1 ] = players.handles[ 1 ];
    }

    bool UserSystemSaveDataAccess::isUserHandleValid( UserHandle handle )
    {
        return UserSystem::isUserHandleValid( m_pUserSystem, handle );
    }

    uint32_t UserSystemSaveDataAccess::createPlayerInteraction( UserHandle handle, uint32_t type, uint32_t allowedResults )
    {
        const PlayerInteractionRequest request{ handle, PlayerInteractionType( type ), 0u, 0u, allowedResults };
        return UserSystem::createPlayerInteraction( m_pUserSystem, request );
    }

    ErrorId UserSystemSaveDataAccess::takePlayerInteractionResult( uint32_t id, uint32_t* pResult )
    {
        PlayerInteractionAnswer answer{ ErrorId_Ok, PlayerInteractionResult_Ok };
        const ErrorId error = UserSystem::takePlayerInteractionResult( m_pUserSystem, id, &answer );
        if( error == ErrorId_Ok )
        {
            *pResult = answer.result;
        }
        return error;
    }

    bool createFrameworkSaveDataSystem( GameFramework* pContext )
    {
        if( !pContext->useSaveDataSystem || pContext->pSaveDataSystem != nullptr )
        {
            return true;
        }
        MemoryAllocator* pAllocator = pContext->pAllocators[ 0 ];
        if( pAllocator != nullptr && pContext->pUserSystem != nullptr && pContext->pSaveDataUserAccess == nullptr )
        {
            pContext->pSaveDataUserAccess = newObject< UserSystemSaveDataAccess >(
                pAllocator, QUOR_NEW_NAME( UserSystemSaveDataAccess ), pContext->pUserSystem );
        }
        if( pContext->pSaveDataUserAccess != nullptr )
        {
            const GameFrameworkSaveDataSettings& names = pContext->saveDataSettings;
            SaveDataSystemSettings settings{};
            settings.pFirstName = names.pFirstName;
            settings.pSecondName = names.pSecondName != nullptr && names.pSecondName[ 0 ] != '\0' ? names.pSecondName
                                                                                                  : pContext->pProgramName;
            settings.pProviderArgument = const_cast< void* >( names.pProviderArgument );
            settings.pUserAccess = pContext->pSaveDataUserAccess;
            settings.pFileSystem = pContext->pFileSystem;
            pContext->pSaveDataSystem = SaveDataSystem::create( pAllocator, settings );
        }
        if( pContext->pSaveDataSystem == nullptr )
        {
            GameFramework::setFatalError( pContext, GameFrameworkFatalError_SaveDataInitializationFailed );
            return false;
        }
        return true;
    }

    bool destroyFrameworkSaveDataSystem( GameFramework* pContext )
    {
        MemoryAllocator* pAllocator = pContext->pAllocators[ 0 ];
        if( pContext->pSaveDataSystem != nullptr )
        {
            if( !SaveDataSystem::destroy( pAllocator, pContext->pSaveDataSystem ) )
            {
                return false;
            }
            pContext->pSaveDataSystem = nullptr;
        }
        MemoryAllocator::deleteObject( pAllocator, pContext->pSaveDataUserAccess );
        pContext->pSaveDataUserAccess = nullptr;
        return true;
    }
}
