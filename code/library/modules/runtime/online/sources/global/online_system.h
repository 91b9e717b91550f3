#pragma once

#include "base/sources/global/error.h"
#include "online/sources/global/online_packet_allocator.h"
#include "online/sources/global/online_provider.h"
#include "online/sources/global/online_types.h"

#include <cstdint>

// The facade over an online service provider: it owns the packet pool and the provider. Only the local stub exists,
// so the facade answers every service request on this machine.
namespace quor
{
    class MemoryAllocator;
    struct UserSystem;

    struct OnlineSystemParameters
    {
        int32_t service;  // OnlineService; Invalid selects the stub, the only provider there is
        UserSystem* pUserSystem;
    };

    struct OnlineSystem
    {
        MemoryAllocator* pAllocator;
        OnlinePacketAllocator* pPacketAllocator;
        OnlineProvider* pProvider;

        // Null (traced) when the packet pool or the provider cannot be made; any service but Invalid ends the
        // process, as no provider for it exists.
        static OnlineSystem* create( MemoryAllocator* pAllocator, const OnlineSystemParameters& parameters );
        // Shuts the provider down and frees the pool's pages and the objects.
        static void destroy( OnlineSystem* pSystem );

        // Null (traced) above 2,048 bytes or when out of memory; peer index NoPeer.
        OnlinePacket* allocatePacket( uint32_t size ) { return pPacketAllocator->allocate( size ); }
        void freePacket( OnlinePacket* pPacket ) { pPacketAllocator->free( pPacket ); }

        // The provider's operations.
        void update() { pProvider->update(); }
        OnlineSystemInfo getSystemInfo() { return pProvider->getSystemInfo(); }
        ErrorId signInUser( UserHandle user ) { return pProvider->signInUser( user ); }
        ErrorId getUserInfo( OnlineUserInfo* pInfo, UserHandle user ) { return pProvider->getUserInfo( pInfo, user ); }
        void showAccountPicker( UserHandle user ) { pProvider->showAccountPicker( user ); }
        void setUserPresence( UserHandle user, uint32_t presence ) { pProvider->setUserPresence( user, presence ); }
        ErrorId createGame( const UserHandle* pUsers, uint32_t count ) { return pProvider->createGame( pUsers, count ); }
        ErrorId joinGame( const UserHandle* pUsers, uint32_t count ) { return pProvider->joinGame( pUsers, count ); }
        void leaveGame() { pProvider->leaveGame(); }
        void setGameVisibility( int32_t visibility ) { pProvider->setGameVisibility( visibility ); }
        void setGameOpen( bool open ) { pProvider->setGameOpen( open ); }
        void addUserToGame( UserHandle user ) { pProvider->addUserToGame( user ); }
        void removeUserFromGame( UserHandle user ) { pProvider->removeUserFromGame( user ); }
        bool getSessionPlayers( OnlineSessionPlayers* pPlayers ) { return pProvider->getSessionPlayers( pPlayers ); }
        void sendInvites( UserHandle user ) { pProvider->sendInvites( user ); }
        bool hasPendingInvite( UserHandle user ) { return pProvider->hasPendingInvite( user ); }
        ErrorId getPendingInvite( UserHandle user, void* pInvite ) { return pProvider->getPendingInvite( user, pInvite ); }
        ErrorId acceptInvite( UserHandle user ) { return pProvider->acceptInvite( user ); }
        void showInviteDialog( UserHandle user ) { pProvider->showInviteDialog( user ); }
        void openPeerConnection( uint32_t peerIndex ) { pProvider->openPeerConnection( peerIndex ); }
        void closePeerConnection( uint32_t peerIndex ) { pProvider->closePeerConnection( peerIndex ); }
        void flushPackets() { pProvider->flushPackets(); }
        ErrorId sendPacket( const OnlinePacket* pPacket ) { return pProvider->sendPacket( pPacket ); }
        void updatePeers() { pProvider->updatePeers(); }
        ErrorId receivePacket( OnlinePacket** ppPacket ) { return pProvider->receivePacket( ppPacket ); }
    };

    // A game search of one user, started through the provider.
    struct OnlineGameSearch
    {
        OnlineSystem* pSystem;
        uint32_t searchKind;
        uint8_t flags;
        OnlineSearchHandle handle;  // 0 until the provider answers one
        UserHandle user;

        // Signs the user in and polls once. A first poll that answers anything but success or time out frees the
        // search and answers that result with no search.
        static Result< OnlineGameSearch* > start( OnlineSystem* pSystem, UserHandle user, uint32_t searchKind,
                                                  uint8_t flags );
        static void destroy( OnlineGameSearch* pSearch );

        // The user must be signed in or in a game (else 18); then the provider starts the search.
        ErrorId poll();
        // Polls first while the search has no handle; 42 (time out) until it has one.
        ErrorId getResults( void* pResults, uint32_t capacity );
    };
}
