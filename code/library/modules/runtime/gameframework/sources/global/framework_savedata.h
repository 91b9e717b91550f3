#pragma once

#include "savedata/sources/global/savedata_provider.h"

namespace quor
{
    struct GameFramework;
    struct UserSystem;

    // How often a headless program tries a failed storage step again before it gives up, and the pause before the
    // first retry (doubled for each further one): a short hitch of the storage passes, a full or read-only disk is
    // reported within a second.
    constexpr uint32_t HeadlessSaveDataRetryLimit = 3u;
    constexpr uint64_t HeadlessSaveDataRetryPauseNs = 100000000u;

    // The user system as the save-data system sees it. A headless program (answerInteractions) shows nobody the
    // save data's questions: it answers them itself. A failed step is tried again up to HeadlessSaveDataRetryLimit
    // times, then given up: "Cancel" where it is offered, else the question ends as canceled. "Erase" is never
    // chosen: it would delete saved data on a guess. Called from the save-data worker only.
    class UserSystemSaveDataAccess : public SaveDataUserAccess
    {
    public:
        using Clock = uint64_t ( * )();

        explicit UserSystemSaveDataAccess( UserSystem* pUserSystem, bool answerInteractions = false,
                                           Clock clock = nullptr );
        void getPlayerHandles( UserHandle ( &handles )[ LocalPlayerSlotCount ] ) override;
        bool isUserHandleValid( UserHandle handle ) override;
        uint32_t createPlayerInteraction( UserHandle handle, uint32_t type, uint32_t allowedResults,
                                          uint32_t attempt ) override;
        ErrorId takePlayerInteractionResult( uint32_t id, uint32_t* pResult ) override;

    private:
        // One question the program answers itself; id 0 marks a free entry.
        struct Question
        {
            uint32_t id;
            uint32_t allowedResults;
            uint32_t attempt;
            uint64_t retryTime;  // when a retry is answered
        };
        // At most one question per container and per user's storage is open at a time.
        static constexpr uint32_t QuestionCapacity = 32u;

        UserSystem* m_pUserSystem;
        bool m_answerInteractions;
        Clock m_clock;
        uint32_t m_lastId = 0u;
        Question m_questions[ QuestionCapacity ] = {};
    };

    // Step SaveDataSystem: false (not done, fatal error 4 set) when the system cannot be created.
    bool createFrameworkSaveDataSystem( GameFramework* pContext );
    // False while the system still holds users; the step is called again on the next frame. Containers that were
    // closed with changes that could not be written make the program's exit code 1: its data was not kept.
    bool destroyFrameworkSaveDataSystem( GameFramework* pContext );
}
