/*
 * Runs the server side of crafting stations: a station's job queue lives as raw bytes at fixed
 * offsets inside its component, some shared with its sockets and some in the bytes between them.
 * Player requests arrive through updateCraftingJobs, which serves only the station's bound crafter
 * and then starts a job, cancels one or starts an upgrade by moving ingredients from the player's
 * inventory into the station's ingredient storage. Each tick, updateCraftingStations counts down
 * the current job, finishes it into the output slot, drops it on the ground or replaces the
 * station with its upgrade prop, and returns ingredients left over once the queue is empty.
 * createCraftingComponent sets the configuration bytes, and save and load keep the queue across
 * sessions.
 */
#include "gameplay_components/sources/global/crafting_component.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "component_core/sources/global/component_update.h"
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/event_system.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "player_control/sources/global/crafting_ingredients.h"
#include "player_control/sources/global/item_controller.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Name given as the source of every event this file posts and of every inventory sink it
        // builds.
        constexpr const char* SourceName = "ServerCraftingComponent";
        // Save key written first; when it is false, nothing more is written or read for the
        // station.
        constexpr const char* OngoingName = "craftingOngoing";
        // The queue size is a single byte, so startJob refuses a request once 255 jobs are queued,
        // and queued + 1 can never wrap to 0.
        constexpr uint8_t MaxQueueSize = 255u;
        // Type of the gameplay event that finishUpgrade posts when a station has been replaced by
        // its upgrade.
        constexpr uint32_t StationUpgradedEventType = 0x29068379u;
        // The item's spawn info that names the props it places (the CRC of the record's name).
        constexpr uint32_t SpawnInfoPropTypeId = 0x889c468bu;

        // The component's own state, in the bytes its sockets leave free: the socket values are 1 to 4 bytes wide
        // in 8-byte places.
        constexpr uint64_t CurrentRecipeOffset = 132u;   // uint32 recipe id, 0: none
        // The level, the type and the upgrade recipe are written only by createCraftingComponent;
        // the rest of this file only reads them.
        constexpr uint64_t StationLevelOffset = 137u;    // uint8, from the configuration
        constexpr uint64_t StationTypeOffset = 140u;     // uint32, from the configuration
        constexpr uint64_t RemainingTimeOffset = 148u;   // float seconds
        constexpr uint64_t UpgradeRecipeOffset = 156u;   // uint32, from the configuration
        // Ties the private offsets to the struct's layout: the current recipe sits in the 4 bytes
        // after the 4-byte queued recipe socket, the level in the byte after the 1-byte queue
        // size, and the remaining time after the 4-byte progress. The type and the upgrade recipe
        // must end before the next member, so a layout change stops the build instead of letting
        // these writes overwrite sockets.
        static_assert( CurrentRecipeOffset == offsetof( ServerCraftingComponent, socketQueuedRecipeId ) + 4u &&
                       StationLevelOffset == offsetof( ServerCraftingComponent, socketCraftingQueueSize ) + 1u &&
                       StationTypeOffset + 4u <= offsetof( ServerCraftingComponent, socketCurrentJobProgress ) &&
                       RemainingTimeOffset == offsetof( ServerCraftingComponent, socketCurrentJobProgress ) + 4u &&
                       UpgradeRecipeOffset + 4u <= offsetof( ServerCraftingComponent, slotClusterId ) );

        // Reads a T at a byte offset with memcpy, so the offset needs no alignment for T; for
        // example, get< uint8_t >( p, 137 ) reads only the one level byte.
        template< typename T >
        T get( const ServerCraftingComponent* pStation, uint64_t offset )
        {
            T value{};
            memcpy( &value, reinterpret_cast< const uint8_t* >( pStation ) + offset, sizeof( T ) );
            return value;
        }
        // Writes the value's bytes at the offset. T has to match the width that offset holds,
        // because a wider write would run into the neighbouring socket.
        template< typename T >
        void set( ServerCraftingComponent* pStation, uint64_t offset, T value )
        {
            memcpy( reinterpret_cast< uint8_t* >( pStation ) + offset, &value, sizeof( T ) );
        }

        // Copies sizeof( T ) bytes from the connector's bound source. When nothing is bound, it
        // returns false and leaves *pValue as it was, which is why callers set a default first.
        template< typename T >
        bool readStationConnector( const ComponentConnector& connector, T* pValue )
        {
            const void* pSource = connector.get();
            if( pSource == nullptr )
            {
                return false;
            }
            memcpy( static_cast< void* >( pValue ), pSource, sizeof( T ) );
            return true;
        }

        // Accessors for the four sockets at 128, 136, 144 and 152, whose offsets the assertion
        // below checks; there is no getter for progress, so getCraftingStationState reads offset
        // 144 directly.
        uint32_t getQueuedRecipeId( const ServerCraftingComponent* p ) { return get< uint32_t >( p, 128u ); }
        uint8_t getQueueSize( const ServerCraftingComponent* p ) { return get< uint8_t >( p, 136u ); }
        bool isUpgrading( const ServerCraftingComponent* p ) { return get< uint8_t >( p, 152u ) != 0u; }
        void setQueuedRecipeId( ServerCraftingComponent* p, uint32_t id ) { set( p, 128u, id ); }
        void setQueueSize( ServerCraftingComponent* p, uint8_t size ) { set( p, 136u, size ); }
        void setProgress( ServerCraftingComponent* p, float progress ) { set( p, 144u, progress ); }
        void setUpgrading( ServerCraftingComponent* p, bool upgrading ) { set< uint8_t >( p, 152u, upgrading ); }
        static_assert( offsetof( ServerCraftingComponent, socketQueuedRecipeId ) == 128u &&
                       offsetof( ServerCraftingComponent, socketCraftingQueueSize ) == 136u &&
                       offsetof( ServerCraftingComponent, socketCurrentJobProgress ) == 144u &&
                       offsetof( ServerCraftingComponent, socketIsUpgrading ) == 152u );

        // Returns every job field to idle: both recipe ids 0, queue 0, progress and remaining time
        // 0, not upgrading. The station's type, level and upgrade recipe are left untouched.
        void clearQueue( ServerCraftingComponent* pStation )
        {
            set< uint32_t >( pStation, CurrentRecipeOffset, 0u );
            setQueuedRecipeId( pStation, 0u );
            setQueueSize( pStation, 0u );
            setProgress( pStation, 0.0f );
            set( pStation, RemainingTimeOffset, 0.0f );
            setUpgrading( pStation, false );
        }

        // Null when there is no registry or when the lookup answers 0xffff; otherwise the pointer
        // that the lookup filled in.
        const ServerRecipe* findRecipe( RecipeRegistryAccessor* pRecipes, uint32_t recipeId )
        {
            const ServerRecipe* pRecipe = nullptr;
            if( pRecipes == nullptr ||
                static_cast< const RecipeRegistryAccessor* >( pRecipes )->findRecipeById( &pRecipe, recipeId ) ==
                    0xffffu )
            {
                return nullptr;
            }
            return pRecipe;
        }

        // The station's id as players address it: its CraftingStationId connector, or its own entity id while the
        // connector is not bound.
        EntityId getStationId( const ServerCraftingComponent* pStation )
        {
            // The entity id is the fallback, and the connector overwrites it only when it is
            // bound.
            EntityId id = pStation->header.entityId;
            readStationConnector( pStation->connectorCraftingStationId, &id );
            return id;
        }

        // The player crafting here: the value of the CrafterId connector (the content binds it to the player in the
        // station's interaction); none while it is not bound.
        EntityId getCrafter( const ServerCraftingComponent* pStation )
        {
            EntityId crafter = InvalidEntityId;
            readStationConnector( pStation->connectorCrafterId, &crafter );
            return crafter;
        }

        // Raises the player's unlock of the station's type to the station's level; nothing for an id that names no
        // live player.
        void unlockStationFor( EntitySystem* pEntities, const ServerCraftingComponent* pStation, EntityId player )
        {
            // Ids at or above MaxPlayerCount are not player slots, so no component lookup is made
            // for them, and that includes the station's own id.
            if( pEntities == nullptr || player >= MaxPlayerCount )
            {
                return;
            }
            ServerPlayerControlComponent* pPlayer = pEntities->getComponent< ServerPlayerControlComponent >( player );
            // Only a live player's control data gets the unlock; the type and level passed are the
            // bytes createCraftingComponent stored.
            if( pPlayer != nullptr && isLiveComponent( &pPlayer->header ) )
            {
                unlockCraftingStationLevel(
                    componentMember< ServerPlayerControlData >( pPlayer, PlayerControlDataOffset )->recipes.stationUnlocks,
                    get< uint32_t >( pStation, StationTypeOffset ), get< uint8_t >( pStation, StationLevelOffset ) );
            }
        }

        // Null unless the item exists, has a prop spawn info and that info names a non-zero entity
        // template, so a non-null result can always be spawned. pItems is dereferenced here, and
        // both entry points refuse a null item registry before they get this far.
        const ItemSpawnInfo* findPropSpawnInfo( const ItemRegistryAccessor* pItems, uint32_t itemId )
        {
            uint16_t index = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            pItems->findItemById( &index, &pItem, itemId );
            const ItemSpawnInfo* pProp = pItem != nullptr ? pItem->findSpawnInfo( SpawnInfoPropTypeId ) : nullptr;
            return pProp != nullptr && pProp->entityTemplate != 0u ? pProp : nullptr;
        }

        // Copies the recipe id, the output item and the quantity of one job into the metrics
        // record.
        MetricsCraftingJob makeMetricsJob( const ServerRecipe* pRecipe )
        {
            return MetricsCraftingJob{ pRecipe->recipeId, pRecipe->output.itemId, pRecipe->output.quantity };
        }

        // The metrics report a player by its slot, which is its entity id on the island; anyone else is nobody.
        uint16_t getMetricsPlayer( EntityId player )
        {
            return player < MaxPlayerCount ? uint16_t( player ) : MetricsNoPlayer;
        }

        // The stack lies down on the ground above the station, for anyone to pick up. False when the drop could not
        // be posted this tick (the stack is then still the caller's).
        bool dropAtStation( const ServerCraftingComponent* pStation, const CraftingServices& services,
                            const ItemStack& stack )
        {
            // Zero-initialised, so when Position is unbound the drop lands at (0, 1, 0) after the
            // raise below.
            LootDropItemStackEventData drop{};
            drop.dropStyle = LootDropStyle_Default;
            readStationConnector( pStation->connectorPosition, &drop.position );
            drop.position.y += 1.0f;
            drop.lootSourceOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            drop.itemStack = stack;
            drop.droppingEntityId = InvalidEntityId;
            // Also false without an event system. The stack is only copied into the event, so the
            // caller's copy stays as it was either way.
            return services.pEvents != nullptr && services.pEvents->postEventData( drop, SourceName );
        }

        // Whether that many stacks can lie down at the station this tick: a poster that must not stop half-way (a
        // product, a station's whole contents) asks before it takes anything out.
        bool canDropAtStation( const CraftingServices& services, uint32_t count )
        {
            // Asking for zero stacks always succeeds, even without an event system, so an empty
            // station never has to wait.
            return count == 0u || ( services.pEvents != nullptr &&
                                    services.pEvents->hasRoomFor< LootDropItemStackEventData >( count ) );
        }

        bool startJob( ServerCraftingComponent* pStation, const CraftingServices& services,
                       const StartCraftingEventData& request, EntityId player, Inventory* pPlayerInventory,
                       Inventory* pStationInventory )
        {
            // A queue holds copies of a single recipe: while jobs are queued, a request for
            // another recipe is refused, and so is any request once 255 are queued.
            const uint8_t queued = getQueueSize( pStation );
            if( ( queued != 0u && getQueuedRecipeId( pStation ) != request.recipeId ) || queued >= MaxQueueSize )
            {
                return false;
            }
            // The recipe must exist, must be made at this station's type, and the station's level
            // must be at least the level the recipe asks for.
            const ServerRecipe* pRecipe = findRecipe( services.pRecipes, request.recipeId );
            if( pRecipe == nullptr || pRecipe->craftingStationType != get< uint32_t >( pStation, StationTypeOffset ) ||
                get< uint8_t >( pStation, StationLevelOffset ) < pRecipe->craftingStationLevel )
            {
                return false;
            }
            // Checked on the player's side before anything moves, so a refusal here leaves both
            // inventories unchanged.
            if( !checkCraftingIngredients( pPlayerInventory, services.pItems, player, pRecipe, true,
                                           services.pAvailability ) )
            {
                return false;
            }
            ItemStack output;
            if( !makeItemStack( &output, pRecipe->output, services.pItems ) )
            {
                // A client names the recipe as often as it likes.
                if( services.pWarnings != nullptr )
                {
                    traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, player,
                                      "[ServerCraftingComponent] Invalid output item 0x%08x.\n", pRecipe->output.itemId );
                }
                else
                {
                    // Without the rate limiter, every failed request is traced.
                    traceWarning( "[ServerCraftingComponent] Invalid output item 0x%08x.\n", pRecipe->output.itemId );
                }
                return false;
            }
            // For stackable output, the products of the whole queue, this new job included, must
            // fit the output slots together. For example, with 2 jobs of 5 already queued, total =
            // 3 * 5 = 15 is checked. Totals above 0xffff are refused, and the size is clamped only
            // so that it fits the 16-bit field during the check.
            if( !isEntityItemIndex( output.itemIndex.value ) )
            {
                const uint32_t total = uint32_t( queued + 1u ) * pRecipe->output.quantity;
                output.stackSizeOrPideId = uint16_t( total < 0xffffu ? total : 0xffffu );
                if( total > 0xffffu || !isStackExtensible( pStationInventory, output,
                                                           pStationInventory->getCraftingOutputRange(),
                                                           services.pItems ) )
                {
                    return false;
                }
            }
            // The player's side runs from the first backpack slot to the end of the action bar.
            const InventorySlotRange playerRange = makeInventorySlotRange(
                pPlayerInventory->getBackpackFirstSlot(),
                getSlotRangeEnd( pPlayerInventory->getActionBarRange() ) );
            // Ingredients leave the player only after every check has passed, and the queue fields
            // change only once the move succeeds, so a failed move leaves the station as it was.
            if( !moveCraftingIngredients( pPlayerInventory, pStationInventory, services.pEvents, player, playerRange,
                                          pStationInventory->getCraftingIngredientStorageRange(), services.pItems,
                                          pRecipe ) )
            {
                return false;
            }
            // Only the first job sets the current recipe, the progress and the timer. Later jobs
            // only raise the count, and the tick adds their time as each earlier job finishes.
            if( queued == 0u )
            {
                set( pStation, CurrentRecipeOffset, pRecipe->recipeId );
                setQueuedRecipeId( pStation, pRecipe->recipeId );
                setProgress( pStation, 0.0f );
                set( pStation, RemainingTimeOffset, pRecipe->craftingTime );
            }
            traceVerbose( "[ServerCraftingComponent] Crafting station %u added a crafting job for recipe 0x%08x to "
                          "the queue. %u jobs in queue now.\n",
                          uint32_t( request.craftingStationId ), request.recipeId, uint32_t( queued + 1u ) );
            // queued was checked to be below 255 above, so the increment fits the byte.
            setQueueSize( pStation, uint8_t( queued + 1u ) );
            // Tells listeners that the job started; the post is skipped without an event system,
            // and its result is not checked.
            StartCraftingItemEventData started{};
            started.entityId = pStation->header.entityId;
            started.crafterId = player;
            started.itemId = pRecipe->output.itemId;
            if( services.pEvents != nullptr )
            {
                services.pEvents->postEventData( started, SourceName );
            }
            if( services.pMetrics != nullptr )
            {
                Metrics::reportItemCraftingStarted( services.pMetrics, getMetricsPlayer( player ),
                                                    makeMetricsJob( pRecipe ) );
            }
            return true;
        }

        bool cancelJob( ServerCraftingComponent* pStation, const CraftingServices& services,
                        const CancelCraftingEventData&, EntityId player, Inventory* pPlayerInventory,
                        Inventory* pStationInventory )
        {
            // Cancelling needs a non-empty queue and a current recipe that can still be found,
            // because cancelCrafting is told which recipe's ingredients to give back.
            const uint8_t queued = getQueueSize( pStation );
            const ServerRecipe* pRecipe = findRecipe( services.pRecipes, get< uint32_t >( pStation, CurrentRecipeOffset ) );
            if( queued == 0u || pRecipe == nullptr )
            {
                return false;
            }
            // Stays at the origin when Position is unbound; cancelCrafting receives this position.
            Vector3 position{};
            readStationConnector( pStation->connectorPosition, &position );
            const InventorySlotRange playerRange = makeInventorySlotRange(
                pPlayerInventory->getBackpackFirstSlot(),
                getSlotRangeEnd( pPlayerInventory->getActionBarRange() ) );
            // The queue shrinks only if cancelCrafting succeeds; on failure, the station and the
            // inventories are as cancelCrafting left them.
            if( !cancelCrafting( pPlayerInventory, pStationInventory, services.pEvents, player, position, playerRange,
                                 pStationInventory->getCraftingIngredientStorageRange(), services.pItems, pRecipe ) )
            {
                return false;
            }
            // Cancelling the last job resets everything to idle. Otherwise only the count drops
            // and the running job keeps its time: for example, 3 queued become 2 and the remaining
            // time is unchanged.
            if( queued == 1u )
            {
                clearQueue( pStation );
            }
            else
            {
                setQueueSize( pStation, uint8_t( queued - 1u ) );
            }
            // queued is at least 1 here, so queued - 1 does not wrap.
            traceVerbose( "[ServerCraftingComponent] Crafting station %u removed a crafting job from the queue. %u "
                          "jobs still queued.\n",
                          uint32_t( getStationId( pStation ) ), uint32_t( queued - 1u ) );
            return true;
        }

        bool startUpgrade( ServerCraftingComponent* pStation, const CraftingServices& services,
                           const UpgradeCraftingStationEventData&, EntityId player, Inventory* pPlayerInventory,
                           Inventory* pStationInventory )
        {
            // An upgrade needs an upgrade recipe from the configuration (0 means none) and an
            // empty queue.
            const uint32_t upgradeId = get< uint32_t >( pStation, UpgradeRecipeOffset );
            if( upgradeId == 0u || getQueueSize( pStation ) != 0u )
            {
                return false;
            }
            const InventorySlotRange output = pStationInventory->getCraftingOutputRange();
            // Every crafting output slot must be empty; a slot that the inventory returns as null
            // counts as empty.
            for( uint32_t slot = getSlotRangeFirst( output ); slot < getSlotRangeEnd( output ); ++slot )
            {
                const ItemStack* pSlot = pStationInventory->getSlot( slot );
                if( pSlot != nullptr && !isItemStackEmpty( *pSlot ) )
                {
                    return false;
                }
            }
            // The upgrade recipe must exist, its output item must place a prop, and the player
            // must pass the ingredient check, which here is called with false and without the
            // availability service, unlike in startJob.
            const ServerRecipe* pRecipe = findRecipe( services.pRecipes, upgradeId );
            if( pRecipe == nullptr || findPropSpawnInfo( services.pItems, pRecipe->output.itemId ) == nullptr ||
                !checkCraftingIngredients( pPlayerInventory, services.pItems, player, pRecipe, false, nullptr ) )
            {
                return false;
            }
            const InventorySlotRange playerRange = makeInventorySlotRange(
                pPlayerInventory->getBackpackFirstSlot(),
                getSlotRangeEnd( pPlayerInventory->getActionBarRange() ) );
            // The same move as in startJob; nothing about the station changes unless it succeeds.
            if( !moveCraftingIngredients( pPlayerInventory, pStationInventory, services.pEvents, player, playerRange,
                                          pStationInventory->getCraftingIngredientStorageRange(), services.pItems,
                                          pRecipe ) )
            {
                return false;
            }
            set( pStation, CurrentRecipeOffset, pRecipe->recipeId );
            setQueuedRecipeId( pStation, pRecipe->recipeId );
            setProgress( pStation, 0.0f );
            set( pStation, RemainingTimeOffset, pRecipe->craftingTime );
            // An upgrade is a queue of exactly one job; the upgrading flag makes
            // updateCraftingJobs refuse every further request until the tick ends the job.
            setQueueSize( pStation, 1u );
            setUpgrading( pStation, true );
            traceVerbose( "[ServerCraftingComponent] Started crafting station %u's upgrade.\n",
                          uint32_t( getStationId( pStation ) ) );
            if( services.pMetrics != nullptr )
            {
                Metrics::reportCraftingstationUpgradeStarted( services.pMetrics, getMetricsPlayer( player ),
                                                              makeMetricsJob( pRecipe ) );
            }
            return true;
        }

        // What the tick loop does after trying to end a job: Finished ends the job, and Waiting
        // keeps it as the current job with zero time left.
        enum JobOutcome
        {
            JobOutcome_Finished,  // delivered, or used up without product
            JobOutcome_Waiting,   // nothing taken: what it gives has nowhere to go this tick
        };

        // The station gives way to the prop its upgrade makes, and its inventory goes with it. So its slots are
        // emptied first: the upgrade uses up its ingredients, and whatever else they hold (what the station's user
        // put into the output slot meanwhile, ingredients nobody claimed) lies down at the station. While not all of
        // that, or the replacement itself, can be posted this tick, the upgrade waits untouched for the next one.
        JobOutcome finishUpgrade( ServerCraftingComponent* pStation, const CraftingServices& services,
                                  const ServerRecipe* pRecipe, Inventory* pStationInventory )
        {
            // Without a prop or an event system, the job ends without touching the inventory. The
            // loop then clears the queue and, because the upgrade flag is set, skips returning
            // ingredients this tick; the next tick finds the station idle and returns them.
            const ItemSpawnInfo* pProp = findPropSpawnInfo( services.pItems, pRecipe->output.itemId );
            EventSystem* pEvents = services.pEvents;
            if( pProp == nullptr || pEvents == nullptr )
            {
                return JobOutcome_Finished;  // nothing replaces the station; its ingredients go back once it is idle
            }
            // Counts the occupied slots across the whole inventory, not only the ingredient
            // storage, because every one of them may need a drop.
            const InventorySlotRange slots = pStationInventory->getAllSlotsRange();
            uint32_t held = 0u;
            for( uint32_t slot = getSlotRangeFirst( slots ); slot < getSlotRangeEnd( slots ); ++slot )
            {
                held += isItemStackEmpty( *pStationInventory->getSlot( slot ) ) ? 0u : 1u;
            }
            // Every slot that holds something may need a drop of its own; the replacement and its announcement take
            // three posts more, each in its own box.
            if( !pEvents->hasPendingRoom( uint64_t( held ) + 3u ) || !canDropAtStation( services, held ) ||
                !pEvents->hasRoomFor< DestroyEventData >() || !pEvents->hasRoomFor< SpawnEventData >() ||
                !pEvents->hasRoomFor< GameplayEventData >() )
            {
                // Nothing has been taken yet; the loop sets the remaining time to 0 and tries
                // again next tick.
                return JobOutcome_Waiting;
            }
            // The station goes in this tick: its slots' changes are told to nobody, which leaves the posts to the
            // drops. An ingredient that is missing (an upgrade forced without any) is simply not taken.
            const InventorySlotRange storage = pStationInventory->getCraftingIngredientStorageRange();
            // Each ingredient is removed from the storage; an ingredient that cannot be made into
            // a stack or cannot be removed is skipped without stopping the upgrade.
            for( uint64_t index = 0u; index < pRecipe->ingredients.count; ++index )
            {
                ItemStack ingredient;
                if( makeItemStack( &ingredient, pRecipe->ingredients.pData[ index ], services.pItems ) )
                {
                    removeItemStack( pStationInventory, &ingredient, storage );
                }
            }
            // Everything still held is dropped at the station. clearSlot is called without a sink,
            // so these clears post no inventory events; the result of each drop is not checked,
            // since room was asked for above.
            for( uint32_t slot = getSlotRangeFirst( slots ); slot < getSlotRangeEnd( slots ); ++slot )
            {
                if( !isItemStackEmpty( *pStationInventory->getSlot( slot ) ) )
                {
                    dropAtStation( pStation, services, pStationInventory->clearSlot( slot ) );
                }
            }
            // Identity orientation and the origin are the defaults when the station's connectors
            // are unbound.
            Vector3 position{};
            Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
            readStationConnector( pStation->connectorPosition, &position );
            readStationConnector( pStation->connectorOrientation, &orientation );
            // Destroyed without loot, because its contents were already dropped above.
            DestroyEventData destroy{};
            destroy.entityId = pStation->header.entityId;
            destroy.dropLoot = false;
            pEvents->postEventData( destroy, SourceName );
            // The prop appears at the station's pose. The spawner is the id that players address
            // the station by, and the cluster and island come from the station's first slots.
            SpawnEventData spawn{};
            spawn.entityTemplate = pProp->entityTemplate;
            spawn.position = position;
            spawn.orientation = orientation;
            spawn.spawner = getStationId( pStation );
            spawn.target = InvalidEntityId;
            spawn.affiliation = 0xffffffffu;
            spawn.clusterId = pStation->slotClusterId[ 0 ];
            spawn.islandId = pStation->slotIslandId[ 0 ];
            pEvents->postEventData( spawn, SourceName );
            // Announces the upgrade at the station's voxel Morton index; the template CRC is 0
            // when there is no entity system.
            GameplayEventData upgraded{};
            upgraded.type = StationUpgradedEventType;
            upgraded.zOrder = encodeVoxelMortonIndex( position );
            upgraded.sourceEntityTemplateCRC =
                services.pEntitySystem != nullptr ? services.pEntitySystem->getEntityTemplateCrc( pStation->header.entityId )
                                                  : 0u;
            upgraded.sourceEntityId = pStation->header.entityId;
            upgraded.targetEntityId = InvalidEntityId;
            pEvents->postEventData( upgraded, SourceName );
            return JobOutcome_Finished;
        }

        // The product goes into the crafting output slot. That slot is not the job's alone: anyone using the station
        // may have put something there meanwhile. A product the slot cannot take lies down at the station instead;
        // while not even that drop can be posted, the job waits, untouched, and is tried again in the next tick.
        JobOutcome finishJob( ServerCraftingComponent* pStation, const CraftingServices& services,
                              const ServerRecipe* pRecipe, Inventory* pStationInventory )
        {
            // The product goes only into the crafting output slots, never into the ingredient
            // storage.
            const InventorySlotRange outputRange = pStationInventory->getCraftingOutputRange();
            ItemStack output;
            const bool known = makeItemStack( &output, pRecipe->output, services.pItems );
            const bool fits = known && isStackExtensible( pStationInventory, output, outputRange, services.pItems );
            // The job waits only when a known product neither fits the output nor can be dropped.
            // An output that cannot be made into a stack goes on to finish without product, so a
            // bad recipe never blocks the queue.
            if( known && !fits && !canDropAtStation( services, 1u ) )
            {
                return JobOutcome_Waiting;
            }
            // Metrics are reported before the ingredients are taken, so a job that ends without
            // product is still reported as crafted.
            if( services.pMetrics != nullptr )
            {
                Metrics::reportItemCrafted( services.pMetrics, getMetricsPlayer( getCrafter( pStation ) ),
                                            makeMetricsJob( pRecipe ) );
            }
            const InventorySlotRange storage = pStationInventory->getCraftingIngredientStorageRange();
            // Ingredients are removed in the recipe's order; at the first one that cannot be made
            // or removed, the job ends without product, and earlier removals stay done.
            for( uint64_t index = 0u; index < pRecipe->ingredients.count; ++index )
            {
                ItemStack ingredient;
                if( !makeItemStack( &ingredient, pRecipe->ingredients.pData[ index ], services.pItems ) ||
                    !removeItemStack( pStationInventory, &ingredient, storage ) )
                {
                    return JobOutcome_Finished;  // the job is used up without its product
                }
            }
            // An entity item needs the item controller to create it; when there is no controller
            // or creation fails, the job is used up without product.
            if( !known || ( isEntityItemIndex( output.itemIndex.value ) &&
                            ( services.pItemController == nullptr || !services.pItemController->createPide( &output ) ) ) )
            {
                return JobOutcome_Finished;
            }
            InventoryEventSink sink;
            sink.pEventSystem = services.pEvents;
            sink.ownerId = pStation->header.entityId;
            sink.pSourceName = SourceName;
            // Neither fails here: the slot's room was looked at and the drop's asked for above, in this same tick.
            const bool delivered = fits ? pushItemStack( pStationInventory, &output, services.pItems, outputRange, &sink )
                                        : dropAtStation( pStation, services, output );
            // The delivery result only decides whether the finish is traced; the job counts as
            // finished either way.
            if( delivered )
            {
                traceVerbose( "[ServerCraftingComponent] Crafting station %u has finished crafting %u x item "
                              "0x%08X.\n",
                              uint32_t( getStationId( pStation ) ), uint32_t( pRecipe->output.quantity ),
                              pRecipe->output.itemId );
            }
            return JobOutcome_Finished;
        }

        // Ingredients in the storage while no job is queued belong to no job any more (a job whose recipe went
        // missing, a saved job whose recipe is gone): they go back to the station's crafter when it is a player
        // here with room, and what remains onto the ground at the station, where anyone may pick it up.
        void returnIdleIngredients( ServerCraftingComponent* pStation, const CraftingServices& services,
                                    Inventory* pStationInventory )
        {
            // Only storage slots are returned; the output slots keep whatever they hold.
            const InventorySlotRange storage = pStationInventory->getCraftingIngredientStorageRange();
            const EntityId crafter = getCrafter( pStation );
            // Only player slot ids look up an inventory, so a crafter that is the station itself
            // or is unbound gets nothing, and every stack goes to the ground.
            Inventory* pCrafter = crafter < MaxPlayerCount ? services.pInventories->findInventory( crafter )
                                                                     : nullptr;
            // Two sinks, so the station's removals and the crafter's additions are posted under
            // their own owner ids.
            InventoryEventSink stationSink;
            stationSink.pEventSystem = services.pEvents;
            stationSink.ownerId = pStation->header.entityId;
            stationSink.pSourceName = SourceName;
            InventoryEventSink crafterSink;
            crafterSink.pEventSystem = services.pEvents;
            crafterSink.ownerId = crafter;
            crafterSink.pSourceName = SourceName;
            for( uint32_t slot = getSlotRangeFirst( storage ); slot < getSlotRangeEnd( storage ); ++slot )
            {
                const ItemStack* pSlot = pStationInventory->getSlot( slot );
                if( pSlot == nullptr || isItemStackEmpty( *pSlot ) )
                {
                    continue;
                }
                // Each stack is taken out of its slot with events, then offered to the crafter's
                // backpack through the action bar; whatever the push leaves in stack goes on to be
                // dropped.
                ItemStack stack = pStationInventory->clearSlot( slot, &stationSink );
                if( pCrafter != nullptr && pCrafter != pStationInventory )
                {
                    pushItemStack( pCrafter, &stack, services.pItems,
                                   makeInventorySlotRange( pCrafter->getBackpackFirstSlot(),
                                                           getSlotRangeEnd( pCrafter->getActionBarRange() ) ),
                                   &crafterSink );
                }
                if( isItemStackEmpty( stack ) )
                {
                    continue;
                }
                if( !dropAtStation( pStation, services, stack ) )
                {
                    // No room for the drop this tick: the stack waits in its slot for the next one.
                    const ServerItemInfo* pItem = findItemInfo( services.pItems, stack.itemIndex.value );
                    // Puts the stack back into the slot it came from, posting through the
                    // station's sink.
                    pStationInventory->putStackIntoSlot( &stack, pItem, slot, &stationSink );
                }
            }
        }
    }  // namespace

    // Starts the station idle, then stores its configuration; without init data the type, level
    // and upgrade recipe are all 0, and 0 means startUpgrade refuses to upgrade. It always returns
    // 0.
    int32_t createCraftingComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerCraftingComponent* pStation = reinterpret_cast< ServerCraftingComponent* >( pInstance );
        clearQueue( pStation );
        const auto* pConfig = static_cast< const ServerCraftingComponent::InitData* >( pInitData );
        set< uint32_t >( pStation, StationTypeOffset, pConfig != nullptr ? pConfig->craftingStationType : 0u );
        set< uint8_t >( pStation, StationLevelOffset, pConfig != nullptr ? pConfig->craftingStationLevel : 0u );
        set< uint32_t >( pStation, UpgradeRecipeOffset, pConfig != nullptr ? pConfig->upgradeRecipe.recipeId : 0u );
        return 0;
    }

    // The record's members are written one by one under their names, beside "craftingOngoing".
    void saveCraftingComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        const ServerCraftingComponent* pStation = reinterpret_cast< const ServerCraftingComponent* >( pInstance );
        // A station counts as ongoing exactly when its queue is non-empty; an idle station stores
        // only this flag.
        const bool ongoing = getQueueSize( pStation ) != 0u;
        pStream->writeBool( OngoingName, ongoing );
        if( !ongoing )
        {
            return;
        }
        // The current recipe is saved under the queued name; progress and the configuration bytes
        // are not part of the record.
        const ServerCraftingComponent::ComponentSaveData record{ get< uint32_t >( pStation, CurrentRecipeOffset ),
                                                                 isUpgrading( pStation ), getQueueSize( pStation ),
                                                                 get< float >( pStation, RemainingTimeOffset ) };
        pStream->writeUInt32( "queuedRecipeId", record.queuedRecipeId );
        pStream->writeBool( "isUpgrading", record.isUpgrading );
        pStream->writeUInt8( "craftingQueueSize", record.craftingQueueSize );
        pStream->writeFloat( "remainingCraftingTime", record.remainingCraftingTime );
    }

    // Reads only in phase 0. A missing or false flag, or any missing field, leaves the station as
    // createCraftingComponent set it.
    void loadCraftingComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                uint32_t phase )
    {
        ServerCraftingComponent* pStation = reinterpret_cast< ServerCraftingComponent* >( pInstance );
        bool ongoing = false;
        if( phase != 0u || !pStream->readBool( &ongoing, OngoingName ) || !ongoing )
        {
            return;
        }
        ServerCraftingComponent::ComponentSaveData record{};
        if( !pStream->readUInt32( &record.queuedRecipeId, "queuedRecipeId" ) ||
            !pStream->readBool( &record.isUpgrading, "isUpgrading" ) ||
            !pStream->readUInt8( &record.craftingQueueSize, "craftingQueueSize" ) ||
            !pStream->readFloat( &record.remainingCraftingTime, "remainingCraftingTime" ) )
        {
            return;
        }
        // The recipe registry comes from the island context; without one, findRecipe gets null and
        // the station stays idle.
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        // A job whose recipe is gone is not restored: the station starts idle. A remaining time outside the
        // recipe's (a changed recipe, a damaged save) is held to it.
        const ServerRecipe* pRecipe =
            findRecipe( pIsland != nullptr ? pIsland->pRecipes : nullptr, record.queuedRecipeId );
        if( pRecipe == nullptr || record.craftingQueueSize == 0u )
        {
            return;
        }
        // The negated test also catches NaN. For a recipe of 20 seconds, a saved 30 becomes 20,
        // and so do a saved -1 and a saved NaN.
        if( !( record.remainingCraftingTime >= 0.0f ) || record.remainingCraftingTime > pRecipe->craftingTime )
        {
            record.remainingCraftingTime = pRecipe->craftingTime;
        }
        set( pStation, CurrentRecipeOffset, record.queuedRecipeId );
        // Both recipe ids take the saved one, since a queue holds copies of one recipe.
        setQueuedRecipeId( pStation, record.queuedRecipeId );
        setUpgrading( pStation, record.isUpgrading );
        setQueueSize( pStation, record.craftingQueueSize );
        set( pStation, RemainingTimeOffset, record.remainingCraftingTime );
    }

    // Entry point for a player's crafting request; true only when the chosen action changed the
    // station.
    bool updateCraftingJobs( ServerCraftingComponent* pStation, const CraftingServices& services,
                             const CraftingAction& request, EntityId player )
    {
        if( pStation == nullptr || services.pInventories == nullptr || services.pItems == nullptr ||
            services.pRecipes == nullptr )
        {
            return false;
        }
        // Defaults to true, so a station with an unbound IsCraftingAllowed connector allows
        // crafting.
        bool allowed = true;
        readStationConnector( pStation->connectorIsCraftingAllowed, &allowed );
        // Only the station's crafter is served: a station whose CrafterId is not bound has none.
        if( getStationId( pStation ) != request.craftingStationId || player == InvalidEntityId ||
            getCrafter( pStation ) != player || isUpgrading( pStation ) || !allowed )
        {
            return false;
        }
        Inventory* pPlayerInventory = services.pInventories->findInventory( player );
        Inventory* pStationInventory = services.pInventories->findInventory( pStation->header.entityId );
        // Both inventories must exist and be different, because every action moves items between
        // them.
        if( pPlayerInventory == nullptr || pStationInventory == nullptr || pPlayerInventory == pStationInventory )
        {
            return false;
        }
        bool changed = false;
        // Each action becomes its event record built from the request; an unknown action type
        // changes nothing and returns false.
        switch( request.actionType )
        {
        case CraftingActionType_StartRecipe:
            changed = startJob( pStation, services, StartCraftingEventData{ request.craftingStationId, request.recipeId },
                                player, pPlayerInventory, pStationInventory );
            break;
        case CraftingActionType_CancelRecipe:
            changed = cancelJob( pStation, services, CancelCraftingEventData{ request.craftingStationId }, player,
                                 pPlayerInventory, pStationInventory );
            break;
        case CraftingActionType_UpgradeStation:
            changed = startUpgrade( pStation, services, UpgradeCraftingStationEventData{ request.craftingStationId },
                                    player, pPlayerInventory, pStationInventory );
            break;
        default:
            break;
        }
        return changed;
    }

    // The per-tick pass over every crafting component in the entity system; it does nothing
    // without entities, inventories, recipes or items.
    void updateCraftingStations( EntitySystem* pEntities, const CraftingServices& services, float dt )
    {
        if( pEntities == nullptr || services.pInventories == nullptr || services.pRecipes == nullptr ||
            services.pItems == nullptr )
        {
            return;
        }
        for( ServerCraftingComponent* pStation : pEntities->getComponentRange< ServerCraftingComponent >() )
        {
            Inventory* pInventory = services.pInventories->findInventory( pStation->header.entityId );
            // Components that are not live, or that have no inventory, are skipped for this tick.
            if( !isLiveComponent( &pStation->header ) || pInventory == nullptr )
            {
                continue;
            }
            bool forceUpgrade = false;
            const uint32_t upgradeId = get< uint32_t >( pStation, UpgradeRecipeOffset );
            // A true ForceUpgrade connector with a findable upgrade recipe overwrites the current
            // job with a one-job upgrade and zero time left, so the loop below ends it in this
            // same tick; the queued recipe id and the progress are left as they were.
            if( readStationConnector( pStation->connectorForceUpgrade, &forceUpgrade ) && forceUpgrade &&
                findRecipe( services.pRecipes, upgradeId ) != nullptr )
            {
                set( pStation, CurrentRecipeOffset, upgradeId );
                setUpgrading( pStation, true );
                setQueueSize( pStation, 1u );
                set( pStation, RemainingTimeOffset, 0.0f );
            }
            // Looked up once per tick, after any forced upgrade, and used for every job the loop
            // below ends.
            const ServerRecipe* pRecipe =
                findRecipe( services.pRecipes, get< uint32_t >( pStation, CurrentRecipeOffset ) );
            float remaining = get< float >( pStation, RemainingTimeOffset );
            // The countdown and the save-dirty event happen only while time is left. For example,
            // a time of 10, 4.5 left and a dt of 0.5 give 4 left and progress 1 - 4 / 10 = 0.6;
            // without a recipe, progress is 1.
            if( remaining > 0.0f )
            {
                remaining -= dt;
                set( pStation, RemainingTimeOffset, remaining );
                const float time = pRecipe != nullptr ? pRecipe->craftingTime : 0.0f;
                float progress = time > 0.0f ? 1.0f - remaining / time : 1.0f;
                progress = progress < 0.0f ? 0.0f : ( progress > 1.0f ? 1.0f : progress );
                setProgress( pStation, progress );
                MarkAsDirtyForSaveEventData dirty{};
                dirty.entityId = pStation->header.entityId;
                if( services.pEvents != nullptr )
                {
                    services.pEvents->postEventData( dirty, SourceName );
                }
            }
            const EntityId crafter = getCrafter( pStation );
            // The crafter's unlock is raised every tick; an unbound crafter or one that is not a
            // player gets nothing.
            unlockStationFor( pEntities, pStation, crafter );
            // A station whose crafter is the station itself finishes its whole queue at once. Jobs whose recipe went
            // missing are dropped at once, like ones without product (their ingredients go back below), so nothing
            // is retried without end.
            bool upgraded = false;  // the station goes with its upgrade's ingredients
            // With a time of 10, 3 jobs queued and -0.3 left, one job ends, the queue becomes 2
            // and 9.7 is left, so the loop stops and the overrun counts against the next job.
            while( getQueueSize( pStation ) != 0u &&
                   ( get< float >( pStation, RemainingTimeOffset ) <= 0.0f || crafter == pStation->header.entityId ||
                     pRecipe == nullptr ) )
            {
                // An upgrade is ended as one only when its recipe was found; otherwise the job is
                // just dropped.
                const bool upgrade = pRecipe != nullptr && isUpgrading( pStation );
                JobOutcome outcome = JobOutcome_Finished;
                if( pRecipe != nullptr )
                {
                    outcome = upgrade ? finishUpgrade( pStation, services, pRecipe, pInventory )
                                      : finishJob( pStation, services, pRecipe, pInventory );
                }
                if( outcome == JobOutcome_Waiting )
                {
                    // Done but not delivered: it stays the current job, at its end, until what it gives can go.
                    set( pStation, RemainingTimeOffset, 0.0f );
                    break;
                }
                upgraded = upgraded || upgrade;
                // The loop runs only while the queue is non-empty, so the decrement cannot wrap.
                const uint8_t left = uint8_t( getQueueSize( pStation ) - 1u );
                // A missing recipe clears the whole queue at once, since none of its copies can
                // ever finish.
                if( left == 0u || pRecipe == nullptr )
                {
                    clearQueue( pStation );
                    break;
                }
                setQueueSize( pStation, left );
                set( pStation, RemainingTimeOffset, get< float >( pStation, RemainingTimeOffset ) + pRecipe->craftingTime );
                setProgress( pStation, 0.0f );
            }
            // Ingredients go back only once the station is idle, and not in a tick that ended an
            // upgrade.
            if( getQueueSize( pStation ) == 0u && !upgraded )
            {
                returnIdleIngredients( pStation, services, pInventory );
            }
        }
    }

    // A snapshot of the job fields plus the crafter; progress is read straight from the progress
    // socket at 144.
    CraftingStationState getCraftingStationState( const ServerCraftingComponent* pStation )
    {
        CraftingStationState state{};
        state.currentRecipeId = get< uint32_t >( pStation, CurrentRecipeOffset );
        state.queuedRecipeId = getQueuedRecipeId( pStation );
        state.queueSize = getQueueSize( pStation );
        state.isUpgrading = isUpgrading( pStation );
        state.progress = get< float >( pStation, 144u );
        state.remainingTime = get< float >( pStation, RemainingTimeOffset );
        state.crafter = getCrafter( pStation );
        return state;
    }

    // Ignores the range it is handed and walks every crafting component through
    // updateCraftingStations; without crafting services in the context, it does nothing.
    void updateCraftingComponents( const ComponentUpdateRange&, const ComponentUpdateContext& context )
    {
        if( context.pCrafting != nullptr )
        {
            updateCraftingStations( context.pEntitySystem, *context.pCrafting, context.dt );
        }
    }
}  // namespace quor
