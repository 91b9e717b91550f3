/*
 * Connects the user system to the save-data system's user-access interface, and creates and
 * destroys the save-data system as a framework step. In normal mode each access call is forwarded
 * to UserSystem. In headless mode (answerInteractions) questions go into a fixed table of 32
 * Question entries and are answered here: a failed step is answered Retry after a pause that
 * doubles with each attempt, and is given up as Cancel or Canceled once the retry limit is passed.
 * The create step builds the access object before the system that is handed it, and the destroy
 * step removes the system before deleting that object.
 */
#include "gameframework/sources/global/framework_savedata.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "gameframework/sources/global/fatal_error.h"
#include "gameframework/sources/global/game_framework.h"
#include "user/sources/global/user_system.h"
#include "savedata/sources/global/savedata_system.h"

namespace quor
{
    // A null clock falls back to getTimeNs; any other clock, for example a test clock, is used for
    // the retry times.
    UserSystemSaveDataAccess::UserSystemSaveDataAccess( UserSystem* pUserSystem, bool answerInteractions, Clock clock )
        : m_pUserSystem( pUserSystem ), m_answerInteractions( answerInteractions ),
          m_clock( clock != nullptr ? clock : &getTimeNs )
    {
    }

    void UserSystemSaveDataAccess::getPlayerHandles( UserHandle ( &handles )[ LocalPlayerSlotCount ] )
    {
        // Only slots 0 and 1 of the user system's answer are copied.
        const PlayerHandles players = UserSystem::getPlayerHandles( m_pUserSystem );
        handles[ 0 ] = players.handles[ 0 ];
        handles[ 1 ] = players.handles[ 1 ];
    }

    bool UserSystemSaveDataAccess::isUserHandleValid( UserHandle handle )
    {
        return UserSystem::isUserHandleValid( m_pUserSystem, handle );
    }

    uint32_t UserSystemSaveDataAccess::createPlayerInteraction( UserHandle handle, uint32_t type, uint32_t allowedResults,
                                                                uint32_t attempt )
    {
        if( !m_answerInteractions )
        {
            // Forwarded as is; the answer is the user system's interaction id.
            const PlayerInteractionRequest request{ handle, PlayerInteractionType( type ), 0u, 0u, allowedResults };
            return UserSystem::createPlayerInteraction( m_pUserSystem, request );
        }
        // The first free entry (id 0) takes the question. When all 32 are in use the answer is 0.
        for( Question& question : m_questions )
        {
            if( question.id != 0u )
            {
                continue;
            }
            // Ids wrap from 0xffffffff to 1 and skip 0, because 0 marks a free entry.
            m_lastId = m_lastId == 0xffffffffu ? 1u : m_lastId + 1u;
            // The pause is 100 ms shifted by attempt - 1: attempt 1 waits 100 ms, 2 waits 200 ms,
            // 3 waits 400 ms. Attempt 0, or any attempt above the limit of 3, gets no pause.
            const uint64_t pause = attempt != 0u && attempt <= HeadlessSaveDataRetryLimit
                                       ? HeadlessSaveDataRetryPauseNs << ( attempt - 1u )
                                       : 0u;
            question = Question{ m_lastId, allowedResults, attempt, m_clock() + pause };
            return question.id;
        }
        return 0u;
    }

    ErrorId UserSystemSaveDataAccess::takePlayerInteractionResult( uint32_t id, uint32_t* pResult )
    {
        if( !m_answerInteractions )
        {
            // *pResult is written only when the user system answers Ok.
            PlayerInteractionAnswer answer{ ErrorId_Ok, PlayerInteractionResult_Ok };
            const ErrorId error = UserSystem::takePlayerInteractionResult( m_pUserSystem, id, &answer );
            if( error == ErrorId_Ok )
            {
                *pResult = answer.result;
            }
            return error;
        }
        for( Question& question : m_questions )
        {
            // Id 0 never matches, so a free entry is never answered.
            if( question.id != id || id == 0u )
            {
                continue;
            }
            // A retry is given only when attempt is in 1..3 and Retry is among the allowed
            // results.
            const bool retry = question.attempt != 0u && question.attempt <= HeadlessSaveDataRetryLimit &&
                               ( question.allowedResults & ( 1u << SaveDataInteractionResult_Retry ) ) != 0u;
            // Before its retry time the question stays open and ErrorId_TimeOut tells the caller
            // to ask again later.
            if( retry && m_clock() < question.retryTime )
            {
                return ErrorId_TimeOut;
            }
            // The entry is copied and freed before the answer is built, so each question is
            // answered exactly once.
            const Question answered = question;
            question = Question{};
            if( retry )
            {
                traceWarning( "[savedata] Trying the failed step again (attempt %u of %u).\n", answered.attempt + 1u,
                              HeadlessSaveDataRetryLimit + 1u );
                *pResult = SaveDataInteractionResult_Retry;
                return ErrorId_Ok;
            }
            if( answered.attempt != 0u )
            {
                traceError( "[savedata] The failed step is given up after %u attempts.\n", answered.attempt );
            }
            // When the question is given up, Cancel is chosen where it is allowed; otherwise
            // ErrorId_Canceled is returned and *pResult is left untouched.
            if( ( answered.allowedResults & ( 1u << SaveDataInteractionResult_Cancel ) ) != 0u )
            {
                *pResult = SaveDataInteractionResult_Cancel;
                return ErrorId_Ok;
            }
            return ErrorId_Canceled;
        }
        return ErrorId_NotFound;
    }

    bool createFrameworkSaveDataSystem( GameFramework* pContext )
    {
        // The step answers done when save data is not used, or when the system already exists, so
        // a repeated call does not create a second one.
        if( !pContext->useSaveDataSystem || pContext->pSaveDataSystem != nullptr )
        {
            return true;
        }
        MemoryAllocator* pAllocator = pContext->pAllocators[ 0 ];
        // The access object needs both an allocator and a user system. Without them no system is
        // created, and the step ends in the fatal error below.
        if( pAllocator != nullptr && pContext->pUserSystem != nullptr && pContext->pSaveDataUserAccess == nullptr )
        {
            pContext->pSaveDataUserAccess = newObject< UserSystemSaveDataAccess >(
                pAllocator, QUOR_NEW_NAME( UserSystemSaveDataAccess ), pContext->pUserSystem,
                pContext->saveDataSettings.answerInteractions );
        }
        if( pContext->pSaveDataUserAccess != nullptr )
        {
            const GameFrameworkSaveDataSettings& names = pContext->saveDataSettings;
            SaveDataSystemSettings settings{};
            settings.pFirstName = names.pFirstName;
            // A null or empty second name falls back to the program name.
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
            uint32_t unwritten = 0u;
            // A false answer leaves both the system and the access object in place, so the next
            // frame's call tries again.
            if( !SaveDataSystem::destroy( pAllocator, pContext->pSaveDataSystem, &unwritten ) )
            {
                return false;
            }
            pContext->pSaveDataSystem = nullptr;
            if( unwritten != 0u )
            {
                traceError( "[framework] %u save container(s) could not be written; their last changes are lost.\n",
                            unwritten );
                // An exit code that is already nonzero is kept.
                if( pContext->exitCode == 0 )
                {
                    pContext->exitCode = 1;
                }
            }
        }
        // Deleted only after the system is gone, since the system was given this object as its
        // user access.
        MemoryAllocator::deleteObject( pAllocator, pContext->pSaveDataUserAccess );
        pContext->pSaveDataUserAccess = nullptr;
        return true;
    }
}
