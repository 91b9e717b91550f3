#pragma once

#include "base/sources/global/format_string.h"
#include "user/sources/global/user_system.h"

#include <cstdint>

// The vocabulary of the online-service facade: services, states, visibilities and the records its provider fills.
namespace quor
{
    // Which provider stands behind the facade. Only the local stub exists; it is selected by Invalid.
    enum OnlineService : int32_t
    {
        OnlineService_Invalid = -1,
        OnlineService_ServiceProvider0 = 0,
        OnlineService_ServiceProvider1 = 1,
        OnlineService_ServiceProvider2 = 2,
        OnlineService_DevelopmentService = 3,
        OnlineService_ServiceProvider4 = 4,
    };

    enum OnlineSystemState : int32_t
    {
        OnlineSystemState_Invalid = -1,
        OnlineSystemState_Uninitialized = 0,
        OnlineSystemState_Initialized = 1,
        OnlineSystemState_InGame = 2,
    };

    enum OnlineUserState : int32_t
    {
        OnlineUserState_Invalid = -1,
        OnlineUserState_SignedOut = 0,
        OnlineUserState_SignedIn = 1,
        OnlineUserState_InGame = 2,
    };

    enum OnlineSessionVisibility : int32_t
    {
        OnlineSessionVisibility_Public = 0,
        OnlineSessionVisibility_PrivateFriendsAndInvites = 1,
        OnlineSessionVisibility_PrivateInviteOnly = 2,
    };

    // Display names; "Invalid" for -1 and for values outside the enumeration.
    const char* getOnlineServiceName( int32_t value );
    const char* getOnlineSystemStateName( int32_t value );
    const char* getOnlineUserStateName( int32_t value );
    const char* getOnlineSessionVisibilityName( int32_t value );

    // A service account: a name field and whether it holds one.
    struct OnlineAccountId
    {
        static constexpr uint32_t NameCapacity = 48u;

        char name[ NameCapacity ];
        uint8_t isValid;
    };
    static_assert( sizeof( OnlineAccountId ) == 49u );
    // "%k": the name (up to its 48 characters), "<invalid>" when the validity byte is 0.
    void formatOnlineAccountIdArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( OnlineAccountId, formatOnlineAccountIdArgument );

    struct OnlineUserInfo
    {
        UserHandle handle;
        int32_t state;  // OnlineUserState
        OnlineAccountId accountId;  // from SignedIn up
    };

    constexpr uint32_t OnlineSessionPlayerCapacity = 4u;
    struct OnlineSessionPlayers
    {
        UserHandle host;
        uint32_t count;
        UserHandle users[ OnlineSessionPlayerCapacity ];
    };

    struct OnlineSystemInfo
    {
        int32_t state;  // OnlineSystemState
    };
}
