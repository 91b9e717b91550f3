/*
 * Manages up to LocalPlayerSlotCount local players, their display names and split-screen
 * viewports, plus a pool of player interactions: questions raised for a player or for the whole
 * user, answered or canceled later and then collected. Every public UserSystem function takes the
 * system mutex, so players and interactions can be changed from any thread. Changes go into a ring
 * of events inside the system, and update() passes them on to each registered listener. An
 * interaction moves from the pending list to the finished list when it is answered or canceled. It
 * returns to the pool only when takePlayerInteractionResult collects it. update() also rebuilds
 * the split-screen layout whenever the back buffer, the margins, the mode or the set of players
 * changes.
 */
#include "user/sources/global/user_system.h"

#include "base/sources/global/custom_formatters.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/unicode.h"

#include <cstddef>
#include <cstring>

namespace quor
{
    // Per-player data kept beside the slots: the user name given to create and the names made from
    // it.
    struct UserSystemPlatformState
    {
        // Indexed by player slot. It is zeroed when the player is removed, so a handle of 0 here
        // means the slot is empty.
        struct Player
        {
            PlayerHandle handle;
            // The bit this player holds in usedNameIndices. It also picks the suffix of the name:
            // 0 means no suffix, n gives "-n".
            uint8_t nameIndex;
            char name[ UserNameCapacity ];
        };

        // Set in create; the shown code never reads it.
        UserSystem* pOwner;
        char userName[ UserNameCapacity ];
        // players[ slot ] matches UserSystem::slots[ slot ]; addLocalPlayer and removePlayerLocked
        // fill and clear both together.
        Player players[ LocalPlayerSlotCount ];
        uint32_t usedNameIndices;  // bit n: a player is named with index n
    };

    // One element of the interaction pool. The pool threads its free list through the first 8 bytes of a free
    // element, so the links come first and the id, which tells a live element from a free one, lies behind them.
    struct PlayerInteraction
    {
        // Must stay at offset 0: getInteraction casts a list node straight to its element, and the
        // pool's free link overlays these bytes.
        ListNode links;
        // 0 while the element is free. A live id is the pool index in bits 0-7 plus a generation
        // times 256, so an old id never matches a reused element.
        PlayerInteractionId id;
        PlayerInteractionInfo info;
        // True once answered or canceled. The element then sits on finishedInteractions until its
        // result is taken.
        bool finished;
        // The error that takePlayerInteractionResult returns. cancelPlayerInteraction may turn it
        // into Canceled even after the interaction has finished.
        ErrorId error;
        PlayerInteractionAnswer answer;
    };
    // These asserts keep the layout the header comment needs: links first, and id clear of the
    // pool's free link.
    static_assert( offsetof( PlayerInteraction, links ) == 0u );
    static_assert( offsetof( PlayerInteraction, id ) >= 8u );

    namespace
    {
        // Wraps the player counter so that (counter % modulus + 1) * 4 plus a slot still fits in
        // 32 bits and is never 0.
        constexpr uint32_t PlayerGenerationModulus = 1073741823u;
        // The same wrap for interaction ids, whose generation is multiplied by 256 above the 8-bit
        // pool index.
        constexpr uint32_t InteractionGenerationModulus = 16777215u;
        // addLocalPlayer refuses new names once usedNameIndices has any bit above bit 7.
        constexpr uint32_t MaximumNameIndexMask = 255u;
        // The split-screen mode value that stacks two players top and bottom; any other mode puts
        // them side by side.
        constexpr uint32_t DoubleWidthLayoutMode = 1u;

        // Position and size are fractions of the back buffer. Each margin factor is 1 to keep the
        // screen's safe margin on that edge or 0 to drop it, as on an edge two viewports share.
        struct SplitScreenLayout
        {
            float x;
            float y;
            float width;
            float height;
            float marginLeft;
            float marginTop;
            float marginRight;
            float marginBottom;
        };

        // Indexed by PlayerSlot::layout: 0 for a lone player, 1 and 2 side by side, 3 and 4
        // stacked.
        const SplitScreenLayout s_layouts[] = {
            { 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },  // one player, whole screen
            { 0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f },  // left half
            { 0.5f, 0.0f, 0.5f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f },  // right half
            { 0.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f },  // top half
            { 0.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.0f, 1.0f, 1.0f },  // bottom half
        };

        // Indexed by UserState value.
        const char* const s_userStateNames[] = { "LoggedOut", "LoggingIn", "LoggingOut", "LoggedIn" };

        const char* const s_interactionTypeNames[] = {
            "WaitingForProcess",
            "NoInputDevice",
            "ConnectFailed",
            "ConnectionLost",
            "NewVersionRequired",
            "PlayerNotSignedIn",
            "PlayerNoPrivileges",
            "PlayerNoMultiplayerEntitlement",
            "CreateGameFailed",
            "JoinGameFailed",
            "JoinGameFailed_NotFound",
            "JoinGameFailed_Full",
            "SessionFailed",
            "JoinPlayerFailed",
            "Kicked",
            "SaveGameCorrupt",
            "EraseFailed",
            "NotEnoughSpace",
            "CreateFailed",
            "ReadError",
            "WriteError",
        };
        // Makes sure the name table has one entry for each interaction type.
        static_assert( sizeof( s_interactionTypeNames ) / sizeof( s_interactionTypeNames[ 0 ] ) ==
                       PlayerInteractionType_Count );

        const char* const s_interactionResultNames[] = { "Retry",     "Disable", "Erase", "DeviceSelection",
                                                         "Overwrite", "Cancel",  "Ok" };

        // Count is deduced from the array, so a value past the end of the table yields null rather
        // than reading outside it.
        template< uint64_t Count >
        const char* findName( const char* const ( &names )[ Count ], uint32_t value )
        {
            return value < Count ? names[ value ] : nullptr;
        }

        // Locks in the constructor and unlocks in the destructor, so every return path of a public
        // function releases the system mutex.
        class ScopedLock
        {
          public:
            explicit ScopedLock( Mutex* pMutex ) : m_pMutex( pMutex ) { m_pMutex->lock(); }
            ~ScopedLock() { m_pMutex->unlock(); }
            ScopedLock( const ScopedLock& ) = delete;
            ScopedLock& operator=( const ScopedLock& ) = delete;

          private:
            Mutex* m_pMutex;
        };

        // Slot in the low two bits; for example handle 13 gives slot 1. A value of 2 or 3 is
        // possible and is rejected by callers.
        uint32_t getHandleSlot( PlayerHandle handle )
        {
            // The low two bits of the handle.
            return handle & 3u;
        }

        // The slot that holds exactly this handle, or null.
        UserSystem::PlayerSlot* findPlayerSlot( UserSystem* pSystem, PlayerHandle handle )
        {
            // Rejects handle 0, slots past LocalPlayerSlotCount, and handles from an older
            // generation whose slot has since been reused.
            const uint32_t slot = getHandleSlot( handle );
            if( handle == 0u || slot >= LocalPlayerSlotCount || pSystem->slots[ slot ].playerHandle != handle )
            {
                return nullptr;
            }
            return &pSystem->slots[ slot ];
        }

        // Valid only because links is the first member (see the static_assert above).
        PlayerInteraction* getInteraction( ListNode* pNode )
        {
            return reinterpret_cast< PlayerInteraction* >( pNode );
        }

        // The pool element the id names when it is live, else null.
        PlayerInteraction* findLiveInteraction( UserSystem* pSystem, PlayerInteractionId id )
        {
            // Finds the element straight from the id's index, so the lookup is constant time. For
            // example, id 515 has index 3 and must equal the id stored in element 3.
            const BasePoolAllocator& pool = pSystem->interactionPool;
            const uint32_t index = id & 0xffu;
            // A pool built without a block has no buffer, and then no id is found.
            if( id == 0u || pool.pBuffer == nullptr || index >= pool.capacity )
            {
                return nullptr;
            }
            PlayerInteraction* pInteraction = reinterpret_cast< PlayerInteraction* >(
                static_cast< uint8_t* >( pool.pBuffer ) + uint64_t( index ) * pool.elementSize );
            // A free element has id 0, and a reused one has a new generation, so stale ids fail
            // here.
            return pInteraction->id == id ? pInteraction : nullptr;
        }

        // Appends to the system's ring of events, which update() drains. When the ring holds
        // UserSystemEventCapacity entries, the new event is traced and dropped.
        void queueEvent( UserSystem* pSystem, uint32_t kind, PlayerInteractionId id )
        {
            if( pSystem->eventCount >= UserSystemEventCapacity )
            {
                traceError( "[user] user interaction events full - shouldn't happen\n" );
                return;
            }
            pSystem->pEvents[ pSystem->eventWriteIndex ] = PlayerInteractionEvent{ kind, id };
            // Wraps the write position; eventCount, not the indices, tells full from empty.
            pSystem->eventWriteIndex = ( pSystem->eventWriteIndex + 1u ) % UserSystemEventCapacity;
            ++pSystem->eventCount;
        }

        // Keeps one current interaction per player, or for handle 0, interactions with no player.
        // The current one stays while it is live and unfinished; otherwise the oldest pending one
        // for that handle takes its place.
        void chooseCurrentInteraction( UserSystem* pSystem, PlayerInteractionId* pCurrent, PlayerHandle handle )
        {
            const PlayerInteractionId previous = *pCurrent;
            const PlayerInteraction* pPrevious = findLiveInteraction( pSystem, previous );
            if( pPrevious != nullptr && !pPrevious->finished )
            {
                return;
            }
            PlayerInteractionId next = 0u;
            for( ListNode* pNode = pSystem->pendingInteractions.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                if( getInteraction( pNode )->info.playerHandle == handle )
                {
                    next = getInteraction( pNode )->id;
                    break;
                }
            }
            *pCurrent = next;
            // Listeners hear of a change only when a new interaction takes over. Clearing to 0 and
            // keeping the same one queue nothing.
            if( next != previous && next != 0u )
            {
                queueEvent( pSystem, PlayerInteractionEventKind_BecameCurrent, next );
            }
        }

        // The user-level choice runs first, then the choice for each occupied slot.
        void chooseCurrentInteractions( UserSystem* pSystem )
        {
            chooseCurrentInteraction( pSystem, &pSystem->currentUserInteraction, 0u );
            for( UserSystem::PlayerSlot& slot : pSystem->slots )
            {
                if( slot.playerHandle != 0u )
                {
                    chooseCurrentInteraction( pSystem, &slot.currentInteraction, slot.playerHandle );
                }
            }
        }

        // The node leaves the pending list before the current interactions are chosen again, so
        // the finished interaction cannot be picked once more.
        void finishInteraction( UserSystem* pSystem, PlayerInteraction* pInteraction, ErrorId error )
        {
            pSystem->pendingInteractions.remove( &pInteraction->links );
            pSystem->finishedInteractions.pushBack( &pInteraction->links );
            pInteraction->error = error;
            // Copies the error into the answer too, so an answer taken later carries the reason.
            pInteraction->answer.error = error;
            pInteraction->finished = true;
            queueEvent( pSystem, PlayerInteractionEventKind_Finished, pInteraction->id );
            chooseCurrentInteractions( pSystem );
        }

        // Every pending interaction (of the player, when one is given) in list order.
        void cancelPendingInteractions( UserSystem* pSystem, bool forPlayerOnly, PlayerHandle handle )
        {
            // Goes through the whole pending list; a player-less interaction (handle 0) is
            // canceled only when forPlayerOnly is false.
            ListNode* pNode = pSystem->pendingInteractions.pFirst;
            while( pNode != nullptr )
            {
                // Saved before finishing, because finishInteraction moves the node onto the
                // finished list and rewrites its links.
                ListNode* pNext = pNode->pNext;
                PlayerInteraction* pInteraction = getInteraction( pNode );
                if( !forPlayerOnly || pInteraction->info.playerHandle == handle )
                {
                    finishInteraction( pSystem, pInteraction, ErrorId_Canceled );
                }
                pNode = pNext;
            }
        }

        void traceInvalidInteraction( PlayerInteractionId id )
        {
            traceError( "[user] Try to access an invalid player interaction with id: %u\n", id );
        }

        // Rounds to the nearest pixel; for example 1921 * 0.5 gives 961.
        uint32_t scale( uint32_t value, float factor )
        {
            return uint32_t( float( value ) * factor + 0.5f );
        }

        // Truncates, so a margin never grows from rounding; a factor of 0 removes it.
        uint32_t scaleMargin( uint32_t value, float factor )
        {
            return uint32_t( float( value ) * factor );
        }

        // Stores its inputs so a change of players can redo the layout with the same values. It
        // rebuilds the viewports only when something differs from the last layout.
        void updateSplitScreenConfiguration( UserSystem* pSystem, BackBufferSize size, float displayAspectRatio,
                                             SafeMargins margins )
        {
            pSystem->lastBackBufferSize = size;
            pSystem->lastDisplayAspectRatio = displayAspectRatio;
            pSystem->lastSafeMargins = margins;

            // Indices of the occupied slots, in slot order; this order decides which player gets
            // the left or top viewport.
            uint32_t occupied[ LocalPlayerSlotCount ] = {};
            uint32_t occupiedCount = 0u;
            for( uint32_t slot = 0u; slot < LocalPlayerSlotCount; ++slot )
            {
                if( pSystem->slots[ slot ].playerHandle != 0u )
                {
                    occupied[ occupiedCount++ ] = slot;
                }
            }

            // Set by create and setSplitScreenMode, and used only once here.
            bool changed = pSystem->relayoutRequested;
            pSystem->relayoutRequested = false;
            uint32_t viewportsInUse = 0u;
            for( const UserSystem::PlayerViewport& entry : pSystem->playerViewports )
            {
                if( entry.playerHandle == 0u )
                {
                    continue;
                }
                ++viewportsInUse;
                // A viewport still held by a player who has been removed forces a rebuild.
                if( findPlayerSlot( pSystem, entry.playerHandle ) == nullptr )
                {
                    changed = true;
                }
            }
            if( viewportsInUse != occupiedCount )
            {
                changed = true;
            }

            // Sizes below 3 become 2, so a 0x0 back buffer still gives a finite aspect ratio.
            const uint32_t width = size.width < 3u ? 2u : size.width;
            const uint32_t height = size.height < 3u ? 2u : size.height;
            // The display shape divided by the pixel grid shape; for example 1920x1080 on a 16:9
            // display gives 1.0.
            const float pixelAspectRatio = displayAspectRatio / ( float( width ) / float( height ) );

            const SplitScreenViewport& screen = pSystem->screenViewport;
            if( !changed && screen.width == width && screen.height == height && screen.safeMarginLeft == margins.left &&
                screen.safeMarginTop == margins.top && screen.safeMarginRight == margins.right &&
                screen.safeMarginBottom == margins.bottom && screen.pixelAspectRatio == pixelAspectRatio )
            {
                return;
            }
            traceVerbose( "split backBuffer layout has changed! backBufferAspectRatio=%.2f "
                          "backBufferPixelAspectRatio=%.2f\n",
                          displayAspectRatio, pixelAspectRatio );

            // With no players, no layout is chosen; the viewports are only cleared below.
            if( occupiedCount == 1u )
            {
                pSystem->slots[ occupied[ 0 ] ].layout = 0u;
            }
            else if( occupiedCount == 2u )
            {
                // In this mode two players share the screen top and bottom (layouts 3 and 4);
                // otherwise left and right (1 and 2).
                const bool aboveEachOther = pSystem->splitScreenMode == DoubleWidthLayoutMode;
                pSystem->slots[ occupied[ 0 ] ].layout = aboveEachOther ? 3u : 1u;
                pSystem->slots[ occupied[ 1 ] ].layout = aboveEachOther ? 4u : 2u;
            }

            pSystem->screenViewport =
                SplitScreenViewport{ 0u,           0u,          width,         height,         width,           height,
                                     margins.left, margins.top, margins.right, margins.bottom, pixelAspectRatio };
            // Clears every entry first, so entries past occupiedCount drop the players they held.
            for( UserSystem::PlayerViewport& entry : pSystem->playerViewports )
            {
                entry.playerHandle = 0u;
            }
            for( uint32_t index = 0u; index < occupiedCount; ++index )
            {
                const UserSystem::PlayerSlot& slot = pSystem->slots[ occupied[ index ] ];
                const SplitScreenLayout& layout = s_layouts[ slot.layout ];
                UserSystem::PlayerViewport& entry = pSystem->playerViewports[ index ];
                entry.playerHandle = slot.playerHandle;
                // Position and size are rounded fractions of the clamped back buffer. The full
                // width and height go along too, and margins stay only on edges that touch the
                // screen border.
                entry.viewport = SplitScreenViewport{ scale( width, layout.x ),
                                                      scale( height, layout.y ),
                                                      scale( width, layout.width ),
                                                      scale( height, layout.height ),
                                                      width,
                                                      height,
                                                      scaleMargin( margins.left, layout.marginLeft ),
                                                      scaleMargin( margins.top, layout.marginTop ),
                                                      scaleMargin( margins.right, layout.marginRight ),
                                                      scaleMargin( margins.bottom, layout.marginBottom ),
                                                      pixelAspectRatio };
            }
            // Callers compare this counter with getSplitScreenChangeCounter to notice a new
            // layout.
            ++pSystem->configurationChangeCounter;
            traceVerbose( "[user] Split Screen Configuration has changed!\n" );
        }

        void relayoutWithLastValues( UserSystem* pSystem )
        {
            updateSplitScreenConfiguration( pSystem, pSystem->lastBackBufferSize, pSystem->lastDisplayAspectRatio,
                                            pSystem->lastSafeMargins );
        }

        // Under the mutex.
        void removePlayerLocked( UserSystem* pSystem, PlayerHandle handle )
        {
            UserSystem::PlayerSlot* pSlot = findPlayerSlot( pSystem, handle );
            if( pSlot == nullptr )
            {
                // Handle 0 logs only the warning; any other unknown handle logs the error as well.
                if( handle != 0u )
                {
                    traceError( "[user] Player with handle %u not found.\n", handle );
                }
                traceWarning( "[user] Unable to remove player with handle %u, because it is not valid.\n", handle );
                return;
            }
            UserSystemPlatformState* pState = pSystem->pPlatformState;
            UserSystemPlatformState::Player& player = pState->players[ getHandleSlot( handle ) ];
            // Frees the name index, so the next player added can reuse the lowest suffix.
            pState->usedNameIndices &= ~( 1u << player.nameIndex );
            memset( &player, 0, sizeof( player ) );

            // Runs while the slot still holds the handle. The slot reset after it then drops
            // whatever current interaction the player had.
            cancelPendingInteractions( pSystem, true, handle );
            *pSlot = UserSystem::PlayerSlot{};
            // The removed handle no longer finds a slot, so its viewport forces a rebuild.
            relayoutWithLastValues( pSystem );
        }

        // Used both on create's failure paths and by destroy. The system is zero-allocated, so
        // members not yet allocated are still null.
        void releaseSystem( MemoryAllocator* pAllocator, UserSystem* pSystem )
        {
            MemoryAllocator::freeIfSet( pAllocator, pSystem->pPlatformState );
            MemoryAllocator::freeIfSet( pAllocator, pSystem->pInteractionBlock );
            MemoryAllocator::freeIfSet( pAllocator, pSystem->pEvents );
            // The mutex is destroyed here, so callers must not hold it; destroy leaves its lock
            // scope first.
            pSystem->mutex.destroy();
            MemoryAllocator::deleteObject( pAllocator, pSystem );
        }
    }

    void formatPlayerHandle( WriteStream* pStream, const FormatSpecification* /*pFormat*/, const void* pValue )
    {
        const PlayerHandle handle = static_cast< const FormattedPlayerHandle* >( pValue )->handle;
        // Passes the slot and the generation minus one; for example handle 8 gives slot 0 and 1.
        formatIdWithIndex( pStream, getHandleSlot( handle ), ( handle >> 2u ) - 1u );
    }

    void formatPlayerInteractionId( WriteStream* pStream, const FormatSpecification* /*pFormat*/,
                                    const void* pValue )
    {
        const PlayerInteractionId id = static_cast< const FormattedPlayerInteractionId* >( pValue )->id;
        // Passes the pool index in the low 8 bits and the generation minus one.
        formatIdWithIndex( pStream, id & 0xffu, ( id >> 8u ) - 1u );
    }

    // A null user name is stored as an empty string. Returns null when the allocator is null or
    // any needed allocation fails.
    UserSystem* UserSystem::create( MemoryAllocator* pAllocator, const char* pUserName )
    {
        if( pAllocator == nullptr )
        {
            return nullptr;
        }
        // Zeroed so that counters, slots, lists and viewports all start at 0 before the fields
        // below are set.
        void* pMemory = pAllocator->allocate( sizeof( UserSystem ), 8u, AllocationFlag_Zero, "new:UserSystem" );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        UserSystem* pSystem = new( pMemory ) UserSystem();
        pSystem->pAllocator = pAllocator;
        // Counters start at 1, so the first player's generation is 2 and the first handle in slot
        // 0 is 8.
        pSystem->playerCounter = 1u;
        pSystem->interactionCounter = 1u;
        pSystem->pendingInteractions.init();
        pSystem->finishedInteractions.init();
        pSystem->splitScreenMode = DoubleWidthLayoutMode;
        // Forces the first update to build a layout even when its values match the zeroed screen
        // viewport.
        pSystem->relayoutRequested = true;
        pSystem->mutex.create( "UserSystem" );

        UserSystemPlatformState* pState = static_cast< UserSystemPlatformState* >( pAllocator->allocate(
            sizeof( UserSystemPlatformState ), alignof( UserSystemPlatformState ), AllocationFlag_Zero, "new:T" ) );
        if( pState == nullptr )
        {
            traceError( "[user] Can't create UserSystemPlatformState. Error: %s\n",
                        getErrorText( ErrorId_OutOfMemory ) );
            releaseSystem( pAllocator, pSystem );
            return nullptr;
        }
        pState->pOwner = pSystem;
        copyUtf8String( pState->userName, sizeof( pState->userName ), pUserName != nullptr ? pUserName : "" );
        pSystem->pPlatformState = pState;

        // Fresh elements must read as free (id 0) before the pool first hands them out.
        const uint64_t blockSize = uint64_t( UserSystemInteractionCapacity ) * sizeof( PlayerInteraction );
        // A failed block allocation is not fatal. The pool then gets an empty range, so
        // findLiveInteraction never finds an element.
        pSystem->pInteractionBlock = pAllocator->allocate( blockSize, 8u, AllocationFlag_Zero, "PlayerInteractions" );
        pSystem->interactionPool.create(
            MemoryRange{ pSystem->pInteractionBlock, pSystem->pInteractionBlock != nullptr ? blockSize : 0u },
            sizeof( PlayerInteraction ) );

        pSystem->pEvents = static_cast< PlayerInteractionEvent* >(
            pAllocator->allocate( UserSystemEventCapacity * sizeof( PlayerInteractionEvent ), 16u, AllocationFlag_Zero,
                                  "PlayerInteractionEvents" ) );
        // The events ring, unlike the interaction block, is required.
        if( pSystem->pEvents == nullptr )
        {
            releaseSystem( pAllocator, pSystem );
            return nullptr;
        }
        return pSystem;
    }

    void UserSystem::destroy( MemoryAllocator* pAllocator, UserSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return;
        }
        {
            // Removing each player cancels its pending interactions before the memory is freed.
            ScopedLock lock( &pSystem->mutex );
            for( const PlayerSlot& slot : pSystem->slots )
            {
                if( slot.playerHandle != 0u )
                {
                    removePlayerLocked( pSystem, slot.playerHandle );
                }
            }
        }
        releaseSystem( pAllocator, pSystem );
    }

    // Call once per frame. It does the layout, cancels questions nobody can show, chooses the
    // current interactions, then hands every queued event to each listener.
    void UserSystem::update( UserSystem* pSystem, BackBufferSize backBufferSize, float displayAspectRatio,
                             SafeMargins safeMargins )
    {
        ScopedLock lock( &pSystem->mutex );
        updateSplitScreenConfiguration( pSystem, backBufferSize, displayAspectRatio, safeMargins );
        // Runs before the events are drained, so the Finished events it queues reach listeners in
        // this same call.
        if( pSystem->listenerCount == 0u )
        {
            // Nobody can show a question: it is answered as canceled rather than left waiting for ever.
            cancelPendingInteractions( pSystem, false, 0u );
        }
        // Also run here, so a current interaction freed by takePlayerInteractionResult is
        // replaced.
        chooseCurrentInteractions( pSystem );

        while( pSystem->eventCount != 0u )
        {
            const PlayerInteractionEvent event = pSystem->pEvents[ pSystem->eventReadIndex ];
            pSystem->eventReadIndex = ( pSystem->eventReadIndex + 1u ) % UserSystemEventCapacity;
            --pSystem->eventCount;
            for( uint32_t index = 0u; index < pSystem->listenerCount; ++index )
            {
                UserInteractionListener* pListener = pSystem->pListeners[ index ];
                // The lock order is system mutex then listener mutex; a listener must not call
                // into the system while it holds its own mutex.
                ScopedLock listenerLock( &pListener->mutex );
                // Wraps by masking, so each listener capacity must be a power of two; for example
                // capacity 8 with writeCounter 10 writes entry 2.
                pListener->pEvents[ pListener->writeCounter & ( pListener->capacity - 1u ) ] = event;
                ++pListener->writeCounter;
            }
        }
    }

    // Takes the lowest free slot, gives it a new generation and a name, and redoes the layout so
    // the new player has a viewport at once.
    Result< PlayerHandle > UserSystem::addLocalPlayer( UserSystem* pSystem )
    {
        ScopedLock lock( &pSystem->mutex );
        uint32_t slot = 0u;
        while( slot < LocalPlayerSlotCount && pSystem->slots[ slot ].playerHandle != 0u )
        {
            ++slot;
        }
        if( slot == LocalPlayerSlotCount )
        {
            traceWarning( "[user] No free Player slot found. Player count is limited to %d.\n",
                          int32_t( LocalPlayerSlotCount ) );
            // All slots in use is reported as OutOfMemory.
            return Result< PlayerHandle >::failure( ErrorId_OutOfMemory, 0u );
        }
        // For example, slot 1 with playerCounter 2 gives 1 + 3 * 4 = 13. The counter only advances
        // on success.
        const PlayerHandle handle = slot + ( ( pSystem->playerCounter % PlayerGenerationModulus ) + 1u ) * 4u;

        UserSystemPlatformState* pState = pSystem->pPlatformState;
        if( pState->usedNameIndices > MaximumNameIndexMask )
        {
            traceWarning( "[user] Player platform data creation failed. Error: %s\n",
                          getErrorText( ErrorId_OutOfHandles ) );
            return Result< PlayerHandle >::failure( ErrorId_OutOfHandles, 0u );
        }
        uint8_t nameIndex = 0u;
        // The lowest free name bit. With two slots, at most two bits are in use at once.
        while( ( pState->usedNameIndices & ( 1u << nameIndex ) ) != 0u )
        {
            ++nameIndex;
        }
        pState->usedNameIndices |= 1u << nameIndex;
        UserSystemPlatformState::Player& player = pState->players[ slot ];
        player.handle = handle;
        player.nameIndex = nameIndex;
        // The first player uses the user name unchanged; later ones get a suffix, as in "host-1".
        if( nameIndex == 0u )
        {
            copyString( player.name, sizeof( player.name ), pState->userName );
        }
        else
        {
            formatStringToBuffer( player.name, sizeof( player.name ), "%s-%d", pState->userName, int32_t( nameIndex ) );
        }

        pSystem->slots[ slot ].playerHandle = handle;
        ++pSystem->playerCounter;
        relayoutWithLastValues( pSystem );
        return Result< PlayerHandle >::success( handle );
    }

    void UserSystem::removePlayer( UserSystem* pSystem, PlayerHandle handle )
    {
        ScopedLock lock( &pSystem->mutex );
        removePlayerLocked( pSystem, handle );
    }

    bool UserSystem::hasFreePlayerSlot( UserSystem* pSystem )
    {
        ScopedLock lock( &pSystem->mutex );
        for( const PlayerSlot& slot : pSystem->slots )
        {
            if( slot.playerHandle == 0u )
            {
                return true;
            }
        }
        return false;
    }

    PlayerHandles UserSystem::getPlayerHandles( UserSystem* pSystem )
    {
        ScopedLock lock( &pSystem->mutex );
        // One entry per slot, 0 for an empty slot, so positions match slots.
        PlayerHandles handles = {};
        for( uint32_t slot = 0u; slot < LocalPlayerSlotCount; ++slot )
        {
            handles.handles[ slot ] = pSystem->slots[ slot ].playerHandle;
        }
        return handles;
    }

    // Writes occupied handles in slot order, stopping at capacity, and returns how many were
    // written.
    uint32_t UserSystem::collectPlayerHandles( UserSystem* pSystem, PlayerHandle* pHandles, uint32_t capacity )
    {
        ScopedLock lock( &pSystem->mutex );
        uint32_t count = 0u;
        for( const PlayerSlot& slot : pSystem->slots )
        {
            if( slot.playerHandle != 0u && count < capacity )
            {
                pHandles[ count++ ] = slot.playerHandle;
            }
        }
        return count;
    }

    // Compacted like collectPlayerHandles, with each player's layout index beside its handle.
    LocalPlayers UserSystem::getLocalPlayers( UserSystem* pSystem )
    {
        ScopedLock lock( &pSystem->mutex );
        LocalPlayers players = {};
        for( const PlayerSlot& slot : pSystem->slots )
        {
            if( slot.playerHandle != 0u )
            {
                players.handles[ players.count ] = slot.playerHandle;
                players.layouts[ players.count ] = slot.layout;
                ++players.count;
            }
        }
        return players;
    }

    bool UserSystem::isUserHandleValid( UserSystem* pSystem, UserHandle handle )
    {
        ScopedLock lock( &pSystem->mutex );
        return findPlayerSlot( pSystem, handle ) != nullptr;
    }

    Result< UserInfo > UserSystem::getUserInfo( UserSystem* pSystem, UserHandle handle )
    {
        ScopedLock lock( &pSystem->mutex );
        UserInfo info = {};
        if( findPlayerSlot( pSystem, handle ) == nullptr )
        {
            return Result< UserInfo >::failure( ErrorId_NotFound, info );
        }
        info.handle = handle;
        // Every valid local player reports LoggedIn; only the name comes from the platform state.
        info.state = UserState_LoggedIn;
        copyString( info.name, sizeof( info.name ), pSystem->pPlatformState->players[ getHandleSlot( handle ) ].name );
        return Result< UserInfo >::success( info );
    }

    bool UserSystem::getUserDisplayName( UserSystem* pSystem, UserHandle handle, char* pBuffer, uint64_t capacity )
    {
        ScopedLock lock( &pSystem->mutex );
        if( findPlayerSlot( pSystem, handle ) == nullptr || pBuffer == nullptr )
        {
            return false;
        }
        const char* pName = pSystem->pPlatformState->players[ getHandleSlot( handle ) ].name;
        const FormattedPlayerHandle formatted{ handle };
        // Uses the name with the formatted handle, or "User" with the handle when the name is
        // empty. Returns false when formatting reports an error.
        const FormatToBufferResult result =
            pName[ 0 ] != '\0' ? formatStringToBuffer( pBuffer, size_t( capacity ), "%s(%u)", pName, formatted )
                               : formatStringToBuffer( pBuffer, size_t( capacity ), "User %u", formatted );
        return result.error == ErrorId_Ok;
    }

    void UserSystem::setUserName( UserSystem* pSystem, UserHandle handle, const char* pName )
    {
        // Validates against the platform copy of the handle, which addLocalPlayer and
        // removePlayerLocked set and clear together with the slot.
        const uint32_t slot = getHandleSlot( handle );
        UserSystemPlatformState* pState = pSystem->pPlatformState;
        if( handle == 0u || slot >= LocalPlayerSlotCount || pState->players[ slot ].handle != handle )
        {
            traceError( "[user] User with handle %u not found.\n", handle );
            return;
        }
        copyUtf8String( pState->players[ slot ].name, sizeof( pState->players[ slot ].name ),
                        pName != nullptr ? pName : "" );
    }

    // Returns 0 when the given player is not present or the pool has no free element. A
    // playerHandle of 0 makes a user-level interaction.
    PlayerInteractionId UserSystem::createPlayerInteraction( UserSystem* pSystem,
                                                             const PlayerInteractionRequest& request )
    {
        ScopedLock lock( &pSystem->mutex );
        if( request.playerHandle != 0u && findPlayerSlot( pSystem, request.playerHandle ) == nullptr )
        {
            return 0u;
        }
        void* pElement = pSystem->interactionPool.allocate();
        if( pElement == nullptr )
        {
            traceError( "[user] Could not allocate new player interaction. please try again later.\n" );
            return 0u;
        }
        PlayerInteraction* pInteraction = static_cast< PlayerInteraction* >( pElement );
        // Clears any leftover links, answer and flags from the element's earlier use.
        memset( pInteraction, 0, sizeof( *pInteraction ) );
        // Starts as Ok/Ok, so finishing without a stored answer still reads as Ok.
        pInteraction->answer = PlayerInteractionAnswer{ ErrorId_Ok, PlayerInteractionResult_Ok };
        // The element's pool index, from its byte offset divided by the element size.
        const uint32_t index = uint32_t(
            ( static_cast< uint8_t* >( pElement ) - static_cast< uint8_t* >( pSystem->interactionPool.pBuffer ) ) /
            sizeof( PlayerInteraction ) );
        // For example, index 3 with interactionCounter 1 gives 3 + 2 * 256 = 515.
        const PlayerInteractionId id =
            index + ( ( pSystem->interactionCounter % InteractionGenerationModulus ) + 1u ) * 256u;
        ++pSystem->interactionCounter;
        pInteraction->id = id;
        pInteraction->info = PlayerInteractionInfo{ id,
                                                    request.playerHandle,
                                                    request.type,
                                                    request.parameter0,
                                                    request.parameter1,
                                                    0.0f,
                                                    request.allowedResults,
                                                    0u };
        pInteraction->finished = false;
        pInteraction->error = ErrorId_Ok;

        pSystem->pendingInteractions.pushBack( &pInteraction->links );
        queueEvent( pSystem, PlayerInteractionEventKind_Created, id );
        // Can make the new interaction current at once and queue BecameCurrent right after
        // Created.
        chooseCurrentInteractions( pSystem );
        return id;
    }

    // Finds pending and finished interactions alike until takePlayerInteractionResult frees them.
    Result< PlayerInteractionInfo > UserSystem::getPlayerInteraction( UserSystem* pSystem, PlayerInteractionId id )
    {
        ScopedLock lock( &pSystem->mutex );
        const PlayerInteraction* pInteraction = findLiveInteraction( pSystem, id );
        if( pInteraction == nullptr )
        {
            return Result< PlayerInteractionInfo >::failure( ErrorId_NotFound );
        }
        return Result< PlayerInteractionInfo >::success( pInteraction->info );
    }

    bool UserSystem::isPlayerInteractionValid( UserSystem* pSystem, PlayerInteractionId id )
    {
        ScopedLock lock( &pSystem->mutex );
        return findLiveInteraction( pSystem, id ) != nullptr;
    }

    ErrorId UserSystem::setPlayerInteractionProgress( UserSystem* pSystem, PlayerInteractionId id, float progress )
    {
        ScopedLock lock( &pSystem->mutex );
        PlayerInteraction* pInteraction = findLiveInteraction( pSystem, id );
        if( pInteraction == nullptr )
        {
            traceInvalidInteraction( id );
            return ErrorId_NotFound;
        }
        if( pInteraction->finished )
        {
            // Progress is frozen once the interaction is answered or canceled.
            return ErrorId_InvalidState;
        }
        pInteraction->info.progress = progress;
        queueEvent( pSystem, PlayerInteractionEventKind_ProgressChanged, id );
        return ErrorId_Ok;
    }

    void UserSystem::storePlayerInteractionResult( UserSystem* pSystem, PlayerInteractionId id,
                                                   const PlayerInteractionAnswer& answer )
    {
        ScopedLock lock( &pSystem->mutex );
        PlayerInteraction* pInteraction = findLiveInteraction( pSystem, id );
        if( pInteraction == nullptr )
        {
            traceWarning( "[user] Interaction not found to store result! Handle: %u\n", id );
            return;
        }
        // Only the first answer counts; later ones are dropped with a warning.
        if( pInteraction->finished )
        {
            traceWarning( "[user] Ignoring redundant user interaction result!\n" );
            return;
        }
        pInteraction->answer = answer;
        finishInteraction( pSystem, pInteraction, ErrorId_Ok );
    }

    ErrorId UserSystem::cancelPlayerInteraction( UserSystem* pSystem, PlayerInteractionId id )
    {
        ScopedLock lock( &pSystem->mutex );
        PlayerInteraction* pInteraction = findLiveInteraction( pSystem, id );
        if( pInteraction == nullptr )
        {
            traceInvalidInteraction( id );
            return ErrorId_NotFound;
        }
        // Already finished: only the error turns into Canceled, so take returns Canceled and
        // copies no answer.
        if( pInteraction->finished )
        {
            pInteraction->error = ErrorId_Canceled;
            return ErrorId_Ok;
        }
        // A canceled answer carries no result.
        pInteraction->answer.result = PlayerInteractionResult_None;
        finishInteraction( pSystem, pInteraction, ErrorId_Canceled );
        return ErrorId_Ok;
    }

    ErrorId UserSystem::takePlayerInteractionResult( UserSystem* pSystem, PlayerInteractionId id,
                                                     PlayerInteractionAnswer* pAnswer )
    {
        ScopedLock lock( &pSystem->mutex );
        PlayerInteraction* pInteraction = findLiveInteraction( pSystem, id );
        if( pInteraction == nullptr )
        {
            traceInvalidInteraction( id );
            return ErrorId_NotFound;
        }
        // Still pending: callers keep polling until this stops returning TimeOut.
        if( !pInteraction->finished )
        {
            return ErrorId_TimeOut;
        }
        const ErrorId error = pInteraction->error;
        // The answer is copied only for an interaction that ended Ok; otherwise the caller reads
        // just the error.
        if( error == ErrorId_Ok && pAnswer != nullptr )
        {
            *pAnswer = pInteraction->answer;
        }
        // Clears the id before freeing, so the stale id fails every lookup even while the element
        // sits free.
        pInteraction->id = 0u;
        pSystem->finishedInteractions.remove( &pInteraction->links );
        pSystem->interactionPool.free( pInteraction );
        return error;
    }

    ErrorId UserSystem::addUserInteractionListener( UserSystem* pSystem, UserInteractionListener* pListener )
    {
        ScopedLock lock( &pSystem->mutex );
        // Listeners are kept in a fixed array of UserSystemListenerCapacity entries. Adding the
        // same listener twice is allowed, and it then receives each event twice.
        if( pSystem->listenerCount >= UserSystemListenerCapacity )
        {
            return ErrorId_OutOfMemory;
        }
        pSystem->pListeners[ pSystem->listenerCount++ ] = pListener;
        return ErrorId_Ok;
    }

    void UserSystem::removeUserInteractionListener( UserSystem* pSystem, UserInteractionListener* pListener )
    {
        ScopedLock lock( &pSystem->mutex );
        for( uint32_t index = 0u; index < pSystem->listenerCount; ++index )
        {
            if( pSystem->pListeners[ index ] != pListener )
            {
                continue;
            }
            // Shifts the later entries down to keep the order, and clears the vacated last entry.
            // Only the first match is removed; an unknown listener is ignored.
            for( uint32_t next = index + 1u; next < pSystem->listenerCount; ++next )
            {
                pSystem->pListeners[ next - 1u ] = pSystem->pListeners[ next ];
            }
            --pSystem->listenerCount;
            pSystem->pListeners[ pSystem->listenerCount ] = nullptr;
            return;
        }
    }

    // Handle 0 gives the whole screen. The pointer leads into the system and shows the new values
    // after each relayout. Null when the player has no viewport.
    const SplitScreenViewport* UserSystem::getSplitScreenViewport( UserSystem* pSystem, PlayerHandle handle )
    {
        ScopedLock lock( &pSystem->mutex );
        if( handle == 0u )
        {
            return &pSystem->screenViewport;
        }
        for( const PlayerViewport& entry : pSystem->playerViewports )
        {
            if( entry.playerHandle == handle )
            {
                return &entry.viewport;
            }
        }
        return nullptr;
    }

    uint32_t UserSystem::getSplitScreenMode( UserSystem* pSystem )
    {
        ScopedLock lock( &pSystem->mutex );
        return pSystem->splitScreenMode;
    }

    void UserSystem::setSplitScreenMode( UserSystem* pSystem, uint32_t mode )
    {
        ScopedLock lock( &pSystem->mutex );
        if( mode != pSystem->splitScreenMode )
        {
            // Only marks the change. The layout is rebuilt at the next update, addLocalPlayer or
            // removePlayer.
            pSystem->splitScreenMode = mode;
            pSystem->relayoutRequested = true;
        }
    }

    uint32_t UserSystem::getSplitScreenChangeCounter( UserSystem* pSystem )
    {
        ScopedLock lock( &pSystem->mutex );
        return pSystem->configurationChangeCounter;
    }

    const char* getUserStateName( UserState state )
    {
        // Null for a value outside the table, as in the two functions below.
        return findName( s_userStateNames, state );
    }

    const char* getPlayerInteractionTypeName( PlayerInteractionType type )
    {
        return findName( s_interactionTypeNames, type );
    }

    const char* getPlayerInteractionResultName( PlayerInteractionResult result )
    {
        return findName( s_interactionResultNames, result );
    }
}
