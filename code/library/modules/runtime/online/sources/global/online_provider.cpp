/*
 * Implements the online provider calls without any online service behind them. It keeps a small
 * table of user records, looked up by the low two bits of each user handle, and moves each record
 * between signed-out, signed-in and in-game states as calls arrive. initialize stores the user
 * system and packet allocator, and must run before update, which reads player handles from that
 * user system, and before freePacket, which uses that allocator. Searches, invites, presence and
 * peer traffic are accepted, then ignored or answered with fixed results.
 */
#include "online/sources/global/online_provider.h"

#include "base/sources/global/trace.h"

#include <cstdio>
#include <cstring>

namespace quor
{
    namespace
    {
        // A handle's low two bits pick its record slot: handle 6 goes to slot 2, handle 5 to slot
        // 1.
        constexpr uint32_t RecordMask = 3u;
    }

    void OnlineProviderStub::clearRecords()
    {
        for( UserRecord& record : records )
        {
            // A cleared record has handle 0, which findRecord rejects, so cleared slots never
            // match any user.
            record = UserRecord{ 0u, OnlineUserState_Invalid };
        }
    }

    OnlineProviderStub::UserRecord* OnlineProviderStub::findRecord( UserHandle user )
    {
        const uint32_t index = user & RecordMask;
        // Handle 0 is rejected first, the slot must lie inside the table, and the stored handle
        // must equal the one asked for exactly.
        if( user == 0u || index >= UserRecordCount || records[ index ].handle != user )
        {
            return nullptr;
        }
        return &records[ index ];
    }

    ErrorId OnlineProviderStub::initialize( UserSystem* pSystem, OnlinePacketAllocator* pPackets )
    {
        pUserSystem = pSystem;
        pPacketAllocator = pPackets;
        systemState = OnlineSystemState_Initialized;
        clearRecords();
        traceWarning( "[online] Using online provider stub.\n" );
        return ErrorId_Ok;
    }

    void OnlineProviderStub::shutdown()
    {
        systemState = OnlineSystemState_Invalid;
        clearRecords();
    }

    void OnlineProviderStub::update()
    {
        // Slot index is the position in the player-handle array. A slot that gets a different
        // handle restarts as SignedOut and loses its earlier state; a slot that keeps its handle
        // keeps its state.
        const PlayerHandles handles = UserSystem::getPlayerHandles( pUserSystem );
        for( uint32_t index = 0u; index < UserRecordCount; ++index )
        {
            const UserHandle handle = handles.handles[ index ];
            UserRecord& record = records[ index ];
            if( handle == 0u )
            {
                record = UserRecord{ 0u, OnlineUserState_Invalid };
            }
            else if( record.handle != handle )
            {
                record = UserRecord{ handle, OnlineUserState_SignedOut };
            }
        }
    }

    OnlineSystemInfo OnlineProviderStub::getSystemInfo() { return OnlineSystemInfo{ systemState }; }

    ErrorId OnlineProviderStub::signInUser( UserHandle user )
    {
        UserRecord* pRecord = findRecord( user );
        if( pRecord == nullptr )
        {
            return ErrorId_NotFound;
        }
        // Only raises the state; a record already at or above SignedIn is left as it is, and the
        // call still returns Ok.
        if( pRecord->state < OnlineUserState_SignedIn )
        {
            pRecord->state = OnlineUserState_SignedIn;
        }
        return ErrorId_Ok;
    }

    ErrorId OnlineProviderStub::getUserInfo( OnlineUserInfo* pInfo, UserHandle user )
    {
        const UserRecord* pRecord = findRecord( user );
        if( pRecord == nullptr )
        {
            return ErrorId_NotFound;
        }
        // The info is zeroed first, so accountId stays invalid unless the user is signed in. When
        // signed in, the account name is the handle in decimal, e.g. handle 6 gives "6".
        memset( pInfo, 0, sizeof( *pInfo ) );
        pInfo->handle = pRecord->handle;
        pInfo->state = pRecord->state;
        if( pRecord->state >= OnlineUserState_SignedIn )
        {
            snprintf( pInfo->accountId.name, sizeof( pInfo->accountId.name ), "%u", pRecord->handle );
            pInfo->accountId.isValid = 1u;
        }
        return ErrorId_Ok;
    }

    void OnlineProviderStub::showAccountPicker( UserHandle /*user*/ ) {}
    void OnlineProviderStub::setUserPresence( UserHandle /*user*/, uint32_t /*presence*/ ) {}

    ErrorId OnlineProviderStub::startGameSearch( OnlineSearchHandle* /*pSearch*/, UserHandle /*user*/,
                                                 uint32_t /*searchKind*/, uint8_t /*flags*/ )
    {
        return ErrorId_Ok;
    }

    ErrorId OnlineProviderStub::getGameSearchResults( OnlineSearchHandle /*search*/, void* /*pResults*/,
                                                      uint32_t /*capacity*/ )
    {
        return ErrorId_Ok;
    }

    void OnlineProviderStub::cancelGameSearch( OnlineSearchHandle /*search*/ ) {}

    void OnlineProviderStub::enterGame( const UserHandle* pUsers, uint32_t userCount )
    {
        // The system enters the game even when no handle matches or userCount is 0; handles
        // without a record are skipped.
        systemState = OnlineSystemState_InGame;
        for( uint32_t index = 0u; index < userCount; ++index )
        {
            if( UserRecord* pRecord = findRecord( pUsers[ index ] ) )
            {
                pRecord->state = OnlineUserState_InGame;
            }
        }
    }

    ErrorId OnlineProviderStub::createGame( const UserHandle* pUsers, uint32_t userCount )
    {
        enterGame( pUsers, userCount );
        return ErrorId_Ok;
    }

    ErrorId OnlineProviderStub::joinGame( const UserHandle* pUsers, uint32_t userCount )
    {
        enterGame( pUsers, userCount );
        return ErrorId_Ok;
    }

    void OnlineProviderStub::leaveGame()
    {
        // Only in-game records go back to SignedIn; signed-out and empty records are left as they
        // are.
        systemState = OnlineSystemState_Initialized;
        for( UserRecord& record : records )
        {
            if( record.state == OnlineUserState_InGame )
            {
                record.state = OnlineUserState_SignedIn;
            }
        }
    }

    void OnlineProviderStub::setGameVisibility( int32_t /*visibility*/ ) {}
    void OnlineProviderStub::setGameOpen( bool /*open*/ ) {}

    void OnlineProviderStub::addUserToGame( UserHandle user )
    {
        if( UserRecord* pRecord = findRecord( user ) )
        {
            pRecord->state = OnlineUserState_InGame;
        }
    }

    void OnlineProviderStub::removeUserFromGame( UserHandle user )
    {
        UserRecord* pRecord = findRecord( user );
        if( pRecord != nullptr && pRecord->state == OnlineUserState_InGame )
        {
            pRecord->state = OnlineUserState_SignedIn;
        }
    }

    bool OnlineProviderStub::getSessionPlayers( OnlineSessionPlayers* pPlayers )
    {
        if( systemState != OnlineSystemState_InGame )
        {
            return false;
        }
        // Zeroing sets count to 0, and the loop counts up from there. The host is the first record
        // in slot order whose state orders above SignedIn. For two such records, in slots 1 and 3
        // with handles 5 and 7, host is 5, users are 5 and 7, and count is 2.
        memset( pPlayers, 0, sizeof( *pPlayers ) );
        for( const UserRecord& record : records )
        {
            if( record.state > OnlineUserState_SignedIn )
            {
                if( pPlayers->count == 0u )
                {
                    pPlayers->host = record.handle;
                }
                pPlayers->users[ pPlayers->count++ ] = record.handle;
            }
        }
        return true;
    }

    void OnlineProviderStub::sendInvites( UserHandle /*user*/ ) {}
    bool OnlineProviderStub::hasPendingInvite( UserHandle /*user*/ ) { return false; }
    // No invite ever exists, so this always reports NotFound, while acceptInvite reports
    // NotImplemented.
    ErrorId OnlineProviderStub::getPendingInvite( UserHandle /*user*/, void* /*pInvite*/ ) { return ErrorId_NotFound; }
    ErrorId OnlineProviderStub::acceptInvite( UserHandle /*user*/ ) { return ErrorId_NotImplemented; }
    void OnlineProviderStub::showInviteDialog( UserHandle /*user*/ ) {}
    void OnlineProviderStub::openPeerConnection( uint32_t /*peerIndex*/ ) {}
    void OnlineProviderStub::closePeerConnection( uint32_t /*peerIndex*/ ) {}
    void OnlineProviderStub::flushPackets() {}
    // Reports success without sending anything.
    ErrorId OnlineProviderStub::sendPacket( const OnlinePacket* /*pPacket*/ ) { return ErrorId_Ok; }
    void OnlineProviderStub::updatePeers() {}

    // Always TimeOut, so callers never receive a packet from this provider.
    ErrorId OnlineProviderStub::receivePacket( OnlinePacket** /*ppPacket*/ ) { return ErrorId_TimeOut; }

    // Returns the packet to the pool passed to initialize.
    void OnlineProviderStub::freePacket( OnlinePacket* pPacket ) { pPacketAllocator->free( pPacket ); }
}
