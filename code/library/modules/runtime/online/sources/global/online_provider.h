/*
 * Declares the interface through which the online facade reaches a service, and a stub provider
 * that tracks the user system's local users. OnlineSystem forwards each of its operations to one
 * provider, and OnlineGameSearch calls the three search operations directly. OnlineSystem
 * initializes the provider with the user system and its packet pool, and shuts it down before
 * deleting it. The stub keeps two user records, picked by the handle's slot bits, and brings them
 * in line with the user system on update.
 */
#pragma once

#include "base/sources/global/error.h"
#include "online/sources/global/online_packet_allocator.h"
#include "online/sources/global/online_types.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct UserSystem;

    // A search handle of the provider; 0 is none.
    using OnlineSearchHandle = uint64_t;

    // The operations an online service provider offers, in interface order. The base answers the few that every
    // provider may leave alone (showing the account picker, sending invites, accepting one, showing the invite
    // dialog); a provider implements the rest.
    class OnlineProvider
    {
      public:
        virtual ~OnlineProvider() = default;
        // The stub keeps both pointers; OnlineSystem passes its own packet pool, so packets the
        // provider frees go back to the pool the facade allocates from.
        virtual ErrorId initialize( UserSystem* pUserSystem, OnlinePacketAllocator* pPacketAllocator ) = 0;
        virtual void shutdown() = 0;
        virtual void update() = 0;
        virtual OnlineSystemInfo getSystemInfo() = 0;
        virtual ErrorId signInUser( UserHandle user ) = 0;
        virtual ErrorId getUserInfo( OnlineUserInfo* pInfo, UserHandle user ) = 0;
        virtual void showAccountPicker( UserHandle /*user*/ ) {}
        virtual void setUserPresence( UserHandle user, uint32_t presence ) = 0;
        // Writes the new search's handle through pSearch; OnlineGameSearch treats 0 as no search
        // yet and asks again on its next poll.
        virtual ErrorId startGameSearch( OnlineSearchHandle* pSearch, UserHandle user, uint32_t searchKind, uint8_t flags ) = 0;
        virtual ErrorId getGameSearchResults( OnlineSearchHandle search, void* pResults, uint32_t capacity ) = 0;
        // OnlineGameSearch calls this only for a handle other than 0, when the search is
        // destroyed.
        virtual void cancelGameSearch( OnlineSearchHandle search ) = 0;
        virtual ErrorId createGame( const UserHandle* pUsers, uint32_t userCount ) = 0;
        virtual ErrorId joinGame( const UserHandle* pUsers, uint32_t userCount ) = 0;
        virtual void leaveGame() = 0;
        virtual void setGameVisibility( int32_t visibility ) = 0;
        virtual void setGameOpen( bool open ) = 0;
        virtual void addUserToGame( UserHandle user ) = 0;
        virtual void removeUserFromGame( UserHandle user ) = 0;
        virtual bool getSessionPlayers( OnlineSessionPlayers* pPlayers ) = 0;
        virtual void sendInvites( UserHandle /*user*/ ) {}
        virtual bool hasPendingInvite( UserHandle user ) = 0;
        virtual ErrorId getPendingInvite( UserHandle user, void* pInvite ) = 0;
        virtual ErrorId acceptInvite( UserHandle /*user*/ ) { return ErrorId_NotImplemented; }
        virtual void showInviteDialog( UserHandle /*user*/ ) {}
        virtual void openPeerConnection( uint32_t peerIndex ) = 0;
        virtual void closePeerConnection( uint32_t peerIndex ) = 0;
        virtual void flushPackets() = 0;
        // The caller keeps the packet and frees it.
        virtual ErrorId sendPacket( const OnlinePacket* pPacket ) = 0;
        virtual void updatePeers() = 0;
        virtual ErrorId receivePacket( OnlinePacket** ppPacket ) = 0;
        virtual void freePacket( OnlinePacket* pPacket ) = 0;
    };

    // The only provider: it keeps the user system's first two local users and answers every request locally.
    class OnlineProviderStub final : public OnlineProvider
    {
      public:
        static constexpr uint32_t UserRecordCount = 2u;
        struct UserRecord
        {
            UserHandle handle;  // 0: empty
            int32_t state;      // OnlineUserState
        };

        ErrorId initialize( UserSystem* pUserSystem, OnlinePacketAllocator* pPacketAllocator ) override;
        void shutdown() override;
        // Users added to or removed from the user system enter or leave the records here; until
        // then getUserInfo answers NotFound for a new user.
        void update() override;
        OnlineSystemInfo getSystemInfo() override;
        // A known user moves to SignedIn and gets an account id; a handle with no record answers
        // NotFound.
        ErrorId signInUser( UserHandle user ) override;
        ErrorId getUserInfo( OnlineUserInfo* pInfo, UserHandle user ) override;
        void showAccountPicker( UserHandle user ) override;
        void setUserPresence( UserHandle user, uint32_t presence ) override;
        ErrorId startGameSearch( OnlineSearchHandle* pSearch, UserHandle user, uint32_t searchKind, uint8_t flags ) override;
        ErrorId getGameSearchResults( OnlineSearchHandle search, void* pResults, uint32_t capacity ) override;
        void cancelGameSearch( OnlineSearchHandle search ) override;
        // In the tests the system moves to InGame, the listed users move to InGame and the first
        // listed user is host.
        ErrorId createGame( const UserHandle* pUsers, uint32_t userCount ) override;
        ErrorId joinGame( const UserHandle* pUsers, uint32_t userCount ) override;
        // The system returns to Initialized and users in the game return to SignedIn, not
        // SignedOut.
        void leaveGame() override;
        void setGameVisibility( int32_t visibility ) override;
        void setGameOpen( bool open ) override;
        void addUserToGame( UserHandle user ) override;
        // The user drops back to SignedIn, so getSessionPlayers stops counting it until
        // addUserToGame.
        void removeUserFromGame( UserHandle user ) override;
        // Outside a game this answers false and leaves the record as it was; inside one it fills
        // the host and the users in InGame, and a slot past the count reads 0.
        bool getSessionPlayers( OnlineSessionPlayers* pPlayers ) override;
        void sendInvites( UserHandle user ) override;
        bool hasPendingInvite( UserHandle user ) override;
        ErrorId getPendingInvite( UserHandle user, void* pInvite ) override;
        ErrorId acceptInvite( UserHandle user ) override;
        void showInviteDialog( UserHandle user ) override;
        void openPeerConnection( uint32_t peerIndex ) override;
        void closePeerConnection( uint32_t peerIndex ) override;
        void flushPackets() override;
        ErrorId sendPacket( const OnlinePacket* pPacket ) override;
        void updatePeers() override;
        // The stub has nothing to hand out: it answers TimeOut and leaves *ppPacket null.
        ErrorId receivePacket( OnlinePacket** ppPacket ) override;
        // Returns the packet to the pool given at initialize, the same one
        // OnlineSystem::freePacket uses.
        void freePacket( OnlinePacket* pPacket ) override;

        // The record that holds the handle, or null (also for handles whose slot bits name no record).
        UserRecord* findRecord( UserHandle user );

        // Read on update to learn which local users exist.
        UserSystem* pUserSystem = nullptr;
        OnlinePacketAllocator* pPacketAllocator = nullptr;
        // Initialized after a successful initialize, InGame while a game is open; getSystemInfo
        // reports it.
        int32_t systemState = OnlineSystemState_Uninitialized;
        // Zero-initialized, so both slots start empty (handle 0).
        UserRecord records[ UserRecordCount ] = {};

      private:
        void enterGame( const UserHandle* pUsers, uint32_t userCount );
        void clearRecords();
    };
}
