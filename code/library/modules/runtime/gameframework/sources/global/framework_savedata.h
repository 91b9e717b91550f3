#pragma once

#include "savedata/sources/global/savedata_provider.h"

namespace quor
{
    struct GameFramework;
    struct UserSystem;

    // The user system as the save-data system sees it.
    class UserSystemSaveDataAccess : public SaveDataUserAccess
    {
    public:
        explicit UserSystemSaveDataAccess( UserSystem* pUserSystem ) : m_pUserSystem( pUserSystem ) {}
        void getPlayerHandles( UserHandle ( &handles )[ LocalPlayerSlotCount ] ) override;
        bool isUserHandleValid( UserHandle handle ) override;
        uint32_t createPlayerInteraction( UserHandle handle, uint32_t type, uint32_t allowedResults ) override;
        ErrorId takePlayerInteractionResult( uint32_t id, uint32_t* pResult ) override;

    private:
        UserSystem* m_pUserSystem;
    };

    // Step SaveDataSystem: false (not done, fatal error 4 set) when the system cannot be created.
    bool createFrameworkSaveDataSystem( GameFramework* pContext );
    // False while the system still holds users; the step is called again on the next frame.
    bool destroyFrameworkSaveDataSystem( GameFramework* pContext );
}
