#include "gameframework/sources/global/framework_savedata.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        uint64_t s_now = 0u;
        uint64_t getNow() { return s_now; }

        constexpr uint32_t RetryCancel = SaveDataAllowed_RetryCancel;
        constexpr uint32_t RetryErase = SaveDataAllowed_RetryErase;
        constexpr uint32_t EraseCancel = SaveDataAllowed_EraseCancel;
    }

    // A headless program answers the save data's questions itself: the first failures of a step are tried again,
    // each after a longer pause, then the step is given up with "Cancel" where it may be, else as canceled; "Erase"
    // is never the answer, and a question that only repeats steps that gave up already is given up at once.
    TEST( HeadlessSaveDataAnswers, RetryAFewTimesThenGiveUpNeverErase )
    {
        UserSystemSaveDataAccess access( nullptr, true, &getNow );
        struct Case
        {
            uint32_t allowed;
            uint32_t attempt;
            uint64_t pause;       // how long the answer waits
            ErrorId error;        // of taking the answer
            uint32_t result;
        };
        const Case cases[] = {
            { RetryCancel, 1u, HeadlessSaveDataRetryPauseNs, ErrorId_Ok, SaveDataInteractionResult_Retry },
            { RetryCancel, 2u, 2u * HeadlessSaveDataRetryPauseNs, ErrorId_Ok, SaveDataInteractionResult_Retry },
            { RetryErase, 3u, 4u * HeadlessSaveDataRetryPauseNs, ErrorId_Ok, SaveDataInteractionResult_Retry },
            { RetryCancel, 4u, 0u, ErrorId_Ok, SaveDataInteractionResult_Cancel },
            { RetryErase, 4u, 0u, ErrorId_Canceled, 0u },
            { EraseCancel, 1u, 0u, ErrorId_Ok, SaveDataInteractionResult_Cancel },
            { RetryCancel, 0u, 0u, ErrorId_Ok, SaveDataInteractionResult_Cancel },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( "attempt " + std::to_string( c.attempt ) + ", allowed " + std::to_string( c.allowed ) );
            s_now = 1000u;
            const uint32_t id = access.createPlayerInteraction( 8u, SaveDataInteractionType_NotEnoughSpace, c.allowed,
                                                                c.attempt );
            ASSERT_NE( 0u, id );
            uint32_t result = 0u;
            if( c.pause != 0u )
            {
                s_now += c.pause - 1u;
                EXPECT_EQ( ErrorId_TimeOut, access.takePlayerInteractionResult( id, &result ) );
                s_now += 1u;
            }
            ErrorId error = ErrorId_Ok;
            test::captureOutput( [ & ] { error = access.takePlayerInteractionResult( id, &result ); } );
            EXPECT_EQ( c.error, error );
            if( c.error == ErrorId_Ok )
            {
                EXPECT_EQ( c.result, result );
            }
            // Answered once: the id is gone.
            EXPECT_EQ( ErrorId_NotFound, access.takePlayerInteractionResult( id, &result ) );
        }
    }
}  // namespace quor
