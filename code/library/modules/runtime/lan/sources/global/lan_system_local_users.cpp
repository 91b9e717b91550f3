/*
 * Keeps the per-slot local user records of the LAN system in step with the user system and the
 * game session. Each record holds a state tree whose currentState is -1 while a transition runs.
 * Add and remove requests only start transitions. A handle meant for a slot held by another user
 * is parked as pending until the occupant rests signed out. updateLocalUsers swaps pending users
 * in, reacts to error interactions, lost sign-ins and loss of the room seat, and then drives the
 * active transition's steps, calling updateJoin for JoinGame. addLocalUsers is polled as a step of
 * the system's own tree until every listed user is in the game.
 */
#include "base/sources/global/trace.h"
#include "lan/sources/global/lan_system_internal.h"

namespace quor
{
    namespace
    {
        // True only when the tree is not mid-transition (currentState -1) and rests in exactly the
        // given state.
        bool isUserSettledIn( const LanLocalUser& user, uint32_t state )
        {
            return user.tree.currentState != -1 && uint32_t( user.tree.currentState ) == state;
        }

        // The state reported for a user: while in transition the highest active state.
        uint32_t getUserState( const LanLocalUser& user )
        {
            if( user.tree.currentState != -1 )
            {
                return uint32_t( user.tree.currentState );
            }
            // Settled users report currentState. Otherwise the last of candidates 0 to 2 that the
            // tree reports active wins, and SignedOut is reported when none is.
            uint32_t state = LanLocalUserState_SignedOut;
            for( uint32_t candidate = 0u; candidate < 3u; ++candidate )
            {
                if( user.tree.isStateActive( int32_t( candidate ) ) )
                {
                    state = candidate;
                }
            }
            return state;
        }

        // Settled users count when at least SignedIn. In transition a user counts if heading to
        // SignedIn or above, or while a state at or above SignedIn is still active, so a user
        // being taken out counts until it settles lower.
        bool isSignedInOrJoining( const LanLocalUser& user )
        {
            if( user.tree.currentState != -1 )
            {
                return user.tree.currentState >= int32_t( LanLocalUserState_SignedIn );
            }
            return user.tree.transition.targetState >= int32_t( LanLocalUserState_SignedIn ) ||
                   getUserState( user ) >= LanLocalUserState_SignedIn;
        }

        // Drops the occupant, its player id, any error interaction and any pending swap; the state
        // tree itself is left as it is.
        void clearLocalUser( LanLocalUser* pUser )
        {
            pUser->userHandle = 0u;
            pUser->playerId = LanPlayerId::makeInvalid();
            pUser->errorInteraction = 0u;
            pUser->errorTargetState = -1;
            pUser->pendingUserHandle = 0u;
            pUser->pendingTargetState = -1;
        }

        // Local users may be changed only while the system is a client or entering that state, or
        // while it is the host.
        bool mayChangeLocalUsers( const LanSystem* pSystem )
        {
            return lan_internal::isInOrEntering( pSystem, LanState_Client ) || LanSystem::isHost( pSystem );
        }
    }

    void lan_internal::addLocalUserLocked( LanSystem* pSystem, UserHandle handle )
    {
        if( !mayChangeLocalUsers( pSystem ) )
        {
            return;
        }
        // The low two bits of a handle pick the slot: 0x106 gives slot 2. Slots at or past
        // LocalPlayerSlotCount are ignored.
        const uint32_t slot = handle & 3u;
        if( slot >= LocalPlayerSlotCount )
        {
            return;
        }
        LanLocalUser& user = pSystem->localUsers[ slot ];
        // If the same user already holds the slot, it only heads for InGame. For another user, or
        // an empty slot, the slot is signed out first and the handle parked; updateLocalUsers
        // installs it and starts InGame once the slot rests in SignedOut.
        if( user.userHandle == handle )
        {
            user.tree.startTransition( LanLocalUserState_InGame );
        }
        else
        {
            user.tree.startTransition( LanLocalUserState_SignedOut );
            user.pendingUserHandle = handle;
            user.pendingTargetState = LanLocalUserState_InGame;
        }
    }

    void LanSystem::addLocalUser( LanSystem* pSystem, UserHandle handle )
    {
        pSystem->mutex.lock();
        lan_internal::addLocalUserLocked( pSystem, handle );
        pSystem->mutex.unlock();
    }

    void LanSystem::removeLocalUser( LanSystem* pSystem, UserHandle handle )
    {
        pSystem->mutex.lock();
        const uint32_t slot = handle & 3u;
        // Ignored unless the slot holds exactly this handle; a handle only pending for the slot is
        // not affected.
        if( mayChangeLocalUsers( pSystem ) && slot < LocalPlayerSlotCount &&
            pSystem->localUsers[ slot ].userHandle == handle )
        {
            LanLocalUser& user = pSystem->localUsers[ slot ];
            // Leaving keeps a signed-in or joining user signed in and drops only the game; a user
            // not that far along goes back to SignedOut.
            user.tree.startTransition( isSignedInOrJoining( user ) ? LanLocalUserState_SignedIn
                                                                   : LanLocalUserState_SignedOut );
        }
        pSystem->mutex.unlock();
    }

    // Returns false and leaves every output untouched when the handle does not own its slot.
    // pTargetState is -1 for a settled user, else the running transition's target.
    bool LanSystem::getLocalUserState( LanSystem* pSystem, UserHandle handle, UserHandle* pUser, uint32_t* pState,
                                       int32_t* pTargetState )
    {
        pSystem->mutex.lock();
        const uint32_t slot = handle & 3u;
        bool found = slot < LocalPlayerSlotCount && pSystem->localUsers[ slot ].userHandle == handle;
        if( found )
        {
            const LanLocalUser& user = pSystem->localUsers[ slot ];
            *pUser = user.userHandle;
            *pState = getUserState( user );
            *pTargetState = user.tree.currentState != -1 ? -1 : user.tree.transition.targetState;
        }
        pSystem->mutex.unlock();
        return found;
    }

    bool lan_internal::addLocalUsers( LanSystem* pSystem )
    {
        const bool host = LanSystem::isHost( pSystem );
        const UserHandle* pUsers = host ? pSystem->hostParameters.users : pSystem->joinParameters.users;
        const uint64_t count = host ? pSystem->hostParameters.userCount : pSystem->joinParameters.userCount;
        // Users are added only on the step's first call; later calls only poll their progress.
        if( pSystem->tree.transition.stepCallCount == 1u )
        {
            for( uint64_t i = 0u; i < count; ++i )
            {
                addLocalUserLocked( pSystem, pUsers[ i ] );
            }
        }
        // Each listed user must rest in InGame under its own handle. Mid-transition or still
        // pending counts as not done; a slot out of range or held by anyone else counts as
        // failure.
        bool done = true;
        bool failed = false;
        for( uint64_t i = 0u; i < count; ++i )
        {
            const uint32_t slot = pUsers[ i ] & 3u;
            if( slot >= LocalPlayerSlotCount )
            {
                failed = true;
                continue;
            }
            const LanLocalUser& user = pSystem->localUsers[ slot ];
            if( user.tree.currentState == -1 )
            {
                done = false;
            }
            else if( user.tree.currentState != LanLocalUserState_InGame || user.userHandle != pUsers[ i ] )
            {
                // Still waiting for the pending user to be taken over is not a failure yet.
                if( user.pendingUserHandle == pUsers[ i ] )
                {
                    done = false;
                }
                else
                {
                    failed = true;
                }
            }
        }
        // Failure reports a create or join error that leads back to Initialized, and returns
        // false, the same value as not done.
        if( failed )
        {
            reportError( pSystem, host ? PlayerInteractionType_CreateGameFailed : PlayerInteractionType_JoinGameFailed,
                         LanState_Initialized );
            return false;
        }
        return done;
    }

    void lan_internal::failLocalUserJoin( LanSystem* pSystem, LanLocalUser* pUser )
    {
        // The failure interaction is created only once per user; a second failure while it is
        // still open reuses it.
        const bool hadInteraction = pUser->errorInteraction != 0u;
        if( !hadInteraction )
        {
            const PlayerInteractionRequest request = { pUser->userHandle, PlayerInteractionType_JoinPlayerFailed, 0u,
                                                       0u, 64u };
            pUser->errorInteraction = UserSystem::createPlayerInteraction( pSystem->pUserSystem, request );
        }
        // Unless an open interaction already chose a target of at most 1, the user is sent to
        // SignedIn now and again once the interaction is answered.
        if( !( hadInteraction && pUser->errorTargetState != -1 && pUser->errorTargetState <= 1 ) )
        {
            pUser->errorTargetState = LanLocalUserState_SignedIn;
            pUser->tree.startTransition( LanLocalUserState_SignedIn );
        }
    }

    void lan_internal::updateLocalUsers( LanSystem* pSystem )
    {
        UserSystem* pUserSystem = pSystem->pUserSystem;
        if( pUserSystem == nullptr )
        {
            return;
        }
        // Phase one parks every player handle the user system reports whose slot holds it neither
        // as occupant nor as pending, with target SignedOut. A settled occupant is signed out so
        // the swap can happen.
        PlayerHandle handles[ LocalPlayerSlotCount ] = {};
        const uint32_t handleCount = UserSystem::collectPlayerHandles( pUserSystem, handles, LocalPlayerSlotCount );
        for( uint32_t i = 0u; i < handleCount; ++i )
        {
            const uint32_t slot = handles[ i ] & 3u;
            if( slot >= LocalPlayerSlotCount )
            {
                continue;
            }
            LanLocalUser& user = pSystem->localUsers[ slot ];
            if( user.userHandle != handles[ i ] && user.pendingUserHandle != handles[ i ] )
            {
                user.pendingUserHandle = handles[ i ];
                user.pendingTargetState = LanLocalUserState_SignedOut;
                if( user.tree.currentState != -1 )
                {
                    user.tree.startTransition( LanLocalUserState_SignedOut );
                }
            }
        }

        for( LanLocalUser& user : pSystem->localUsers )
        {
            if( user.userHandle == 0u && user.pendingUserHandle == 0u )
            {
                continue;
            }
            // An unanswered interaction (TimeOut) skips this user entirely for this update,
            // transitions included. Any other result closes it, and an Ok answer starts the
            // remembered target.
            if( user.errorInteraction != 0u )
            {
                PlayerInteractionAnswer answer = {};
                const ErrorId error = UserSystem::takePlayerInteractionResult( pUserSystem, user.errorInteraction, &answer );
                if( error == ErrorId_TimeOut )
                {
                    continue;
                }
                if( error == ErrorId_Ok && user.errorTargetState != -1 )
                {
                    user.tree.startTransition( user.errorTargetState );
                }
                user.errorInteraction = 0u;
                user.errorTargetState = -1;
            }

            if( user.tree.currentState != -1 )
            {
                // A slot resting signed out with an invalid handle or a parked one is cleared and
                // given the pending handle. With none, or an invalid one, the slot stays empty and
                // is skipped.
                if( isUserSettledIn( user, LanLocalUserState_SignedOut ) &&
                    ( !UserSystem::isUserHandleValid( pUserSystem, user.userHandle ) || user.pendingUserHandle != 0u ) )
                {
                    const UserHandle pending = user.pendingUserHandle;
                    const int32_t pendingTarget = user.pendingTargetState;
                    clearLocalUser( &user );
                    if( pending == 0u || !UserSystem::isUserHandleValid( pUserSystem, pending ) )
                    {
                        continue;
                    }
                    user.userHandle = pending;
                    if( pendingTarget != -1 )
                    {
                        user.tree.startTransition( pendingTarget );
                    }
                }
                else if( isUserSettledIn( user, LanLocalUserState_InGame ) && pSystem->tree.currentState != -1 &&
                         ( pSystem->tree.currentState == LanState_Client || pSystem->tree.currentState == LanState_Host ) )
                {
                    // Reached only when the user rests InGame and the system is a settled client
                    // or host. A user with no valid room seat carrying its handle drops back to
                    // SignedIn.
                    bool inRoom = false;
                    for( const LanRoomSlot& slot : pSystem->room.slots )
                    {
                        inRoom = inRoom || ( slot.playerId.isValid && slot.userHandle == user.userHandle );
                    }
                    if( !inRoom )
                    {
                        user.tree.startTransition( LanLocalUserState_SignedIn );
                    }
                }
                // A user signed in or joining whose user info cannot be read or is no longer
                // logged in is taken back to SignedOut.
                if( user.userHandle != 0u && isSignedInOrJoining( user ) )
                {
                    const Result< UserInfo > info = UserSystem::getUserInfo( pUserSystem, user.userHandle );
                    if( !info.isOk() || info.value.state != UserState_LoggedIn )
                    {
                        user.tree.startTransition( LanLocalUserState_SignedOut );
                    }
                }
            }

            // Phase two runs the active transition's steps one after another within this update,
            // until a step is unfinished or no transition is left.
            for( ;; )
            {
                StateTreeTransition* pTransition = user.tree.getActiveTransition();
                if( pTransition == nullptr )
                {
                    break;
                }
                const uint64_t transitionCount = pTransition->transitionCount;
                // down means the path moves to a higher state, into the game, and JoinGame then
                // runs updateJoin, passing whether this is the step's first call. Moving back out,
                // the host drops the player's room seat and a client sends a leave request.
                const bool down = pTransition->nextState > pTransition->pathState;
                bool done = true;
                if( pTransition->stepId == LanLocalUserStepId_JoinGame )
                {
                    if( down )
                    {
                        done = updateJoin( pSystem, &user, pTransition->stepCallCount == 1u );
                    }
                    else if( LanSystem::isHost( pSystem ) )
                    {
                        if( user.playerId.isValid )
                        {
                            removePlayer( pSystem, user.playerId );
                        }
                        user.playerId = LanPlayerId::makeInvalid();
                    }
                    else if( isInOrEntering( pSystem, LanState_Client ) )
                    {
                        sendLeaveRequest( pSystem, &user.userHandle, 1u );
                    }
                }
                // A changed transitionCount means the step started a new transition, as
                // failLocalUserJoin does; advancing now would act on the new transition rather
                // than the one this step belonged to.
                if( !done || user.tree.transition.transitionCount != transitionCount )
                {
                    break;
                }
                user.tree.advanceStep();
            }
        }
    }
}
