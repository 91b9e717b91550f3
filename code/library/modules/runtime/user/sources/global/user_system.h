#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/list.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "user/sources/global/user_handle.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Bits 0-7 the interaction's pool index, bits 8-31 its generation; 0 is no interaction.
    using PlayerInteractionId = uint32_t;

    constexpr uint32_t UserSystemInteractionCapacity = 24u;
    constexpr uint32_t UserSystemEventCapacity = 128u;
    constexpr uint32_t UserSystemListenerCapacity = 64u;
    constexpr uint32_t UserNameCapacity = 256u;

    // Print as "%i(%i)": the slot (or pool index) and the generation minus 1, so the first player prints as 0(1).
    struct FormattedPlayerHandle
    {
        PlayerHandle handle;
    };
    struct FormattedPlayerInteractionId
    {
        PlayerInteractionId id;
    };
    void formatPlayerHandle( WriteStream* pStream, const FormatSpecification* pFormat, const void* pValue );
    void formatPlayerInteractionId( WriteStream* pStream, const FormatSpecification* pFormat,
                                    const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( FormattedPlayerHandle, formatPlayerHandle );
    QUOR_DECLARE_CUSTOM_FORMATTER( FormattedPlayerInteractionId, formatPlayerInteractionId );

    enum UserState : uint32_t
    {
        UserState_LoggedOut = 0,
        UserState_LoggingIn = 1,
        UserState_LoggingOut = 2,
        UserState_LoggedIn = 3,
    };

    enum PlayerInteractionType : uint32_t
    {
        PlayerInteractionType_WaitingForProcess = 0,
        PlayerInteractionType_NoInputDevice,
        PlayerInteractionType_ConnectFailed,
        PlayerInteractionType_ConnectionLost,
        PlayerInteractionType_NewVersionRequired,
        PlayerInteractionType_PlayerNotSignedIn,
        PlayerInteractionType_PlayerNoPrivileges,
        PlayerInteractionType_PlayerNoMultiplayerEntitlement,
        PlayerInteractionType_CreateGameFailed,
        PlayerInteractionType_JoinGameFailed,
        PlayerInteractionType_JoinGameFailed_NotFound,
        PlayerInteractionType_JoinGameFailed_Full,
        PlayerInteractionType_SessionFailed,
        PlayerInteractionType_JoinPlayerFailed,
        PlayerInteractionType_Kicked,
        PlayerInteractionType_SaveGameCorrupt,
        PlayerInteractionType_EraseFailed,
        PlayerInteractionType_NotEnoughSpace,
        PlayerInteractionType_CreateFailed,
        PlayerInteractionType_ReadError,
        PlayerInteractionType_WriteError,
        PlayerInteractionType_Count,
    };
    static_assert( PlayerInteractionType_Count == 21u );

    enum PlayerInteractionResult : uint32_t
    {
        PlayerInteractionResult_Retry = 0,
        PlayerInteractionResult_Disable = 1,
        PlayerInteractionResult_Erase = 2,
        PlayerInteractionResult_DeviceSelection = 3,
        PlayerInteractionResult_Overwrite = 4,
        PlayerInteractionResult_Cancel = 5,
        PlayerInteractionResult_Ok = 6,
        PlayerInteractionResult_None = 7,  // a canceled interaction has no answer
    };

    // A question the program puts to a player (playerHandle) or to the user as a whole (0).
    struct PlayerInteractionRequest
    {
        PlayerHandle playerHandle;
        PlayerInteractionType type;
        uint32_t parameter0;
        uint32_t parameter1;
        uint32_t allowedResults;  // bit n: PlayerInteractionResult n may be chosen
    };

    struct PlayerInteractionInfo
    {
        PlayerInteractionId id;
        PlayerHandle playerHandle;
        PlayerInteractionType type;
        uint32_t parameter0;
        uint32_t parameter1;
        float progress;
        uint32_t allowedResults;
        uint32_t reserved;
    };

    struct PlayerInteractionAnswer
    {
        ErrorId error;  // 0 when answered, ErrorId_Canceled when canceled
        PlayerInteractionResult result;
    };

    enum PlayerInteractionEventKind : uint32_t
    {
        PlayerInteractionEventKind_Created = 0,
        PlayerInteractionEventKind_BecameCurrent = 1,  // shown to its player, or to the user for player 0
        PlayerInteractionEventKind_ProgressChanged = 2,
        PlayerInteractionEventKind_Finished = 3,
    };

    struct PlayerInteractionEvent
    {
        uint32_t kind;
        PlayerInteractionId id;
    };

    // Whoever shows interactions registers one: the user system writes each event at writeCounter AND
    // (capacity - 1) under the listener's mutex and counts on; the listener reads the ring on its own.
    struct UserInteractionListener
    {
        Mutex mutex;
        PlayerInteractionEvent* pEvents;
        uint32_t capacity;  // a power of two
        uint32_t writeCounter;
    };

    struct SplitScreenViewport
    {
        uint32_t x;
        uint32_t y;
        uint32_t width;
        uint32_t height;
        uint32_t backBufferWidth;
        uint32_t backBufferHeight;
        uint32_t safeMarginLeft;
        uint32_t safeMarginTop;
        uint32_t safeMarginRight;
        uint32_t safeMarginBottom;
        float pixelAspectRatio;
    };

    struct BackBufferSize
    {
        uint32_t width;
        uint32_t height;
    };

    struct SafeMargins
    {
        uint32_t left;
        uint32_t top;
        uint32_t right;
        uint32_t bottom;
    };
    static_assert( sizeof( SafeMargins ) == 16u );

    struct UserInfo
    {
        UserHandle handle;
        UserState state;
        char name[ UserNameCapacity ];
    };

    struct LocalPlayers
    {
        uint32_t count;
        PlayerHandle handles[ LocalPlayerSlotCount ];
        uint32_t layouts[ LocalPlayerSlotCount ];
    };

    struct PlayerHandles
    {
        PlayerHandle handles[ LocalPlayerSlotCount ];  // 0 for a free slot
    };

    struct UserSystemPlatformState;
    struct PlayerInteraction;

    // The people who use the program on this machine: the signed-in user, at most two local players (split screen),
    // the questions put to them (player interactions) and the split-screen layout. Every operation but setUserName
    // and the name lookups takes the mutex "UserSystem", because the frame loop, the save-data system and the
    // network code call in from different threads.
    struct UserSystem
    {
        struct PlayerSlot
        {
            PlayerHandle playerHandle;
            PlayerInteractionId currentInteraction;
            uint32_t layout;  // index into the layout table
        };

        struct PlayerViewport
        {
            PlayerHandle playerHandle;
            SplitScreenViewport viewport;
        };

        MemoryAllocator* pAllocator;
        Mutex mutex;
        uint32_t playerCounter;
        PlayerSlot slots[ LocalPlayerSlotCount ];
        BasePoolAllocator interactionPool;
        void* pInteractionBlock;
        uint32_t interactionCounter;
        List pendingInteractions;
        List finishedInteractions;
        PlayerInteractionId currentUserInteraction;
        UserInteractionListener* pListeners[ UserSystemListenerCapacity ];
        uint32_t listenerCount;
        PlayerInteractionEvent* pEvents;
        uint32_t eventCount;
        uint32_t eventReadIndex;
        uint32_t eventWriteIndex;
        UserSystemPlatformState* pPlatformState;
        uint32_t splitScreenMode;  // 1: one player above the other; any other value side by side
        bool relayoutRequested;
        PlayerViewport playerViewports[ LocalPlayerSlotCount ];
        SplitScreenViewport screenViewport;
        uint32_t configurationChangeCounter;
        // What the last update was given: adding or removing a player lays the screen out again with it.
        BackBufferSize lastBackBufferSize;
        float lastDisplayAspectRatio;
        SafeMargins lastSafeMargins;

        // The user name is copied (at most 255 bytes, never inside a UTF-8 sequence). Null when the memory is not
        // there.
        static UserSystem* create( MemoryAllocator* pAllocator, const char* pUserName );
        static void destroy( MemoryAllocator* pAllocator, UserSystem* pSystem );
        static void update( UserSystem* pSystem, BackBufferSize backBufferSize, float displayAspectRatio,
                            SafeMargins safeMargins );

        static Result< PlayerHandle > addLocalPlayer( UserSystem* pSystem );
        static void removePlayer( UserSystem* pSystem, PlayerHandle handle );
        static bool hasFreePlayerSlot( UserSystem* pSystem );

        static PlayerHandles getPlayerHandles( UserSystem* pSystem );
        // Writes the handles of the occupied slots in slot order; answers how many.
        static uint32_t collectPlayerHandles( UserSystem* pSystem, PlayerHandle* pHandles, uint32_t capacity );
        static LocalPlayers getLocalPlayers( UserSystem* pSystem );
        static bool isUserHandleValid( UserSystem* pSystem, UserHandle handle );
        static Result< UserInfo > getUserInfo( UserSystem* pSystem, UserHandle handle );
        // "<name>(<handle>)", or "User <handle>" for a player without name; false when the player is not there or
        // the text did not fit.
        static bool getUserDisplayName( UserSystem* pSystem, UserHandle handle, char* pBuffer, uint64_t capacity );
        static void setUserName( UserSystem* pSystem, UserHandle handle, const char* pName );

        // 0 when the request names a player that is not there or no interaction is free.
        static PlayerInteractionId createPlayerInteraction( UserSystem* pSystem,
                                                            const PlayerInteractionRequest& request );
        static Result< PlayerInteractionInfo > getPlayerInteraction( UserSystem* pSystem, PlayerInteractionId id );
        static bool isPlayerInteractionValid( UserSystem* pSystem, PlayerInteractionId id );
        static ErrorId setPlayerInteractionProgress( UserSystem* pSystem, PlayerInteractionId id, float progress );
        static void storePlayerInteractionResult( UserSystem* pSystem, PlayerInteractionId id,
                                                  const PlayerInteractionAnswer& answer );
        static ErrorId cancelPlayerInteraction( UserSystem* pSystem, PlayerInteractionId id );
        // ErrorId_TimeOut while the interaction is pending; otherwise its error (the answer is copied out when that
        // is 0) and the interaction is released: an id can be taken once.
        static ErrorId takePlayerInteractionResult( UserSystem* pSystem, PlayerInteractionId id,
                                                    PlayerInteractionAnswer* pAnswer );

        // ErrorId_OutOfMemory when 64 are registered.
        static ErrorId addUserInteractionListener( UserSystem* pSystem, UserInteractionListener* pListener );
        static void removeUserInteractionListener( UserSystem* pSystem, UserInteractionListener* pListener );

        // 0 gives the whole screen; null for a handle that has no viewport.
        static const SplitScreenViewport* getSplitScreenViewport( UserSystem* pSystem, PlayerHandle handle );
        static uint32_t getSplitScreenMode( UserSystem* pSystem );
        static void setSplitScreenMode( UserSystem* pSystem, uint32_t mode );
        static uint32_t getSplitScreenChangeCounter( UserSystem* pSystem );
    };

    // Names by value; null outside the enumeration.
    const char* getUserStateName( UserState state );
    const char* getPlayerInteractionTypeName( PlayerInteractionType type );
    const char* getPlayerInteractionResultName( PlayerInteractionResult result );
}
