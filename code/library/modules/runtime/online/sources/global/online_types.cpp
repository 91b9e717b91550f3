/*
 * Maps the online enumerations to display names and formats account ids for "%k".
 */
#include "online/sources/global/online_types.h"

namespace quor
{
    namespace
    {
        const char* lookUpName( const char* const* ppNames, int32_t count, int32_t value )
        {
            // Bounds-checks against the count passed in, which must match the array's length:
            // service 5 with count 5 reads "Invalid".
            return value < 0 || value >= count ? "Invalid" : ppNames[ value ];
        }
    }

    const char* getOnlineServiceName( int32_t value )
    {
        static const char* const s_names[] = { "ServiceProvider0", "ServiceProvider1", "ServiceProvider2",
                                               "DevelopmentService", "ServiceProvider4" };
        return lookUpName( s_names, 5, value );
    }

    const char* getOnlineSystemStateName( int32_t value )
    {
        static const char* const s_names[] = { "Uninitialized", "Initialized", "InGame" };
        return lookUpName( s_names, 3, value );
    }

    const char* getOnlineUserStateName( int32_t value )
    {
        static const char* const s_names[] = { "SignedOut", "SignedIn", "InGame" };
        return lookUpName( s_names, 3, value );
    }

    const char* getOnlineSessionVisibilityName( int32_t value )
    {
        static const char* const s_names[] = { "Public", "Private_FriendsAndInvites", "Private_InviteOnly" };
        return lookUpName( s_names, 3, value );
    }

    void formatOnlineAccountIdArgument( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const OnlineAccountId* pId = static_cast< const OnlineAccountId* >( pValue );
        // The validity byte is checked first, so an invalid id's name bytes are never read.
        if( pId->isValid == 0u )
        {
            formatString( pStream, "<invalid>" );
            return;
        }
        uint32_t length = 0u;
        // The name may fill all 48 bytes with no terminator, so the scan also stops at the
        // capacity.
        while( length < OnlineAccountId::NameCapacity && pId->name[ length ] != '\0' )
        {
            ++length;
        }
        // A range with an explicit end prints exactly length bytes, whether or not a terminator
        // follows.
        formatString( pStream, "%k", StringRange{ pId->name, pId->name + length } );
    }
}
