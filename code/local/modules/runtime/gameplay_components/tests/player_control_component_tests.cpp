// The player control component's callbacks over an island's registry: what create and initialize set up, the links
// initialize needs, and the character written with the entity and read back into a new one.
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include "character/sources/global/character_document.h"
#include "entity/sources/global/entity_save_load.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/player_control_component.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    namespace
    {
        // Every customization entry is its index plus a kind tag, so that selections survive the round trip.
        class TaggedCustomizations final : public CharacterCustomizationRegistry
        {
          public:
            // The kind's tag sits above the low byte and the index in that byte. For example,
            // getEntryCrc(5, 2) gives 0xc000205, and findEntryIndex(0xc000205, 2) shifts it to
            // 0xc0002, finds the tag for kind 2 and returns 5. A crc carrying another kind's tag
            // yields index 0.
            uint32_t findEntryIndex( uint32_t crc, uint32_t kind ) override
            {
                return ( crc >> 8u ) == ( 0xc0000u | kind ) ? crc & 0xffu : 0u;
            }
            // Only the low byte of the index is kept, so indices above 255 wrap and would not come
            // back as written.
            uint32_t getEntryCrc( uint32_t index, uint32_t kind ) override
            {
                return ( ( 0xc0000u | kind ) << 8u ) | ( index & 0xffu );
            }
            // Every colour maps to entry 0, so these tests only round-trip model and colour ids
            // that are set directly.
            uint32_t findNearestColor( float, float, float ) override { return 0u; }
        };

        // 600 recipes a player must learn, with the ids 0x5000 and up.
        class ListedRecipes final : public RecipeRegistryAccessor
        {
          public:
            ServerRecipe recipes[ 600 ] = {};
            uint32_t count = 600u;
            // Recipe index i gets id 0x5000 + i, so a test can name a recipe by its position in
            // the table.
            ListedRecipes()
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    recipes[ index ].recipeId = 0x5000u + index;
                    recipes[ index ].mustBeLearned = true;
                }
            }
            uint32_t getRecipeCount() override { return count; }
            // Indices at or past the count are refused without touching the out pointer.
            bool getRecipeByIndex( const ServerRecipe** ppRecipe, uint16_t index ) override
            {
                if( index >= count )
                {
                    return false;
                }
                *ppRecipe = &recipes[ index ];
                return true;
            }
            // Linear search over all 600 entries. Id 0 never matches, and a miss clears the out
            // pointer and returns 0xffff.
            uint16_t findRecipeById( const ServerRecipe** ppRecipe, uint32_t recipeId ) const override
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    if( recipes[ index ].recipeId == recipeId && recipeId != 0u )
                    {
                        *ppRecipe = &recipes[ index ];
                        return uint16_t( index );
                    }
                }
                *ppRecipe = nullptr;
                return 0xffffu;
            }
            // The mutable overload reuses the const search and casts constness away on the result,
            // so both overloads always agree.
            uint16_t findRecipeById( ServerRecipe** ppRecipe, uint32_t recipeId ) override
            {
                const ServerRecipe* pRecipe = nullptr;
                const uint16_t index = static_cast< const ListedRecipes* >( this )->findRecipeById( &pRecipe, recipeId );
                *ppRecipe = const_cast< ServerRecipe* >( pRecipe );
                return index;
            }
        };

        // The island's side of the equipment with nothing to wear: the controller starts and stops on its own.
        class EmptyEquipmentServices final : public EquipmentServices
        {
          public:
            // The event types are registered on this object's own fixture, so the controller has a
            // slot-change event it can listen to even when no island event system is set.
            EmptyEquipmentServices() { EXPECT_TRUE( registerIslandEventTypes( &events.system ) ); }
            const ItemRegistryAccessor* getItems() override { return nullptr; }
            Inventory* findInventory( EntityId ) override { return nullptr; }
            EventSystem* getEventSystem() override { return &events.system; }
            bool isItemAllowedInSlotType( const ServerItemInfo*, uint32_t ) override { return true; }
            bool findOwnerPlayer( EntityId, uint32_t* ) override { return false; }
            bool meetsItemRequirements( EntityId, uint32_t, const ServerItemInfo* ) override { return true; }
            impactsystem::ImpactId startEquipImpact( EntityId, const ServerItemInfo*, EntityId ) override
            {
                // No equip impact is ever started, which together with the null item registry and
                // inventory leaves the controller nothing to do but subscribe and unsubscribe.
                return EquipNoImpact;
            }
            bool isImpactLive( impactsystem::ImpactId ) override { return false; }
            void stopImpact( impactsystem::ImpactId ) override {}
            void clearItemEntityImpactLink( EntityId ) override {}
            RateLimitedWarnings* getWarnings( uint64_t* ) override { return nullptr; }

            // Reports the listeners on the inventory-slot-changed event type, or 0 if that type
            // was never registered. The tests use it to see when the controller subscribes and
            // unsubscribes.
            uint64_t countSlotListeners() const
            {
                const EventBox* pBox = events.system.findEventType( InventorySlotChangedEventData::SignatureCrc );
                return pBox != nullptr ? pBox->listenerCount : 0u;
            }

            test::EventSystemFixture events;
        };

        // Gathers the test world, the stub registries, the island context the player component
        // reads and a save-data handler for writing and reading character documents.
        struct PlayerWorld
        {
            test::CatalogueWorld world;
            TaggedCustomizations customizations;
            ListedRecipes recipes;
            IslandComponentContext context;
            test::RecordingAllocator saveAllocator;
            SaveDataHandler handler;

            PlayerWorld()
            {
                // The character document's reflected types must be registered before the handler
                // writes or reads a setup struct.
                EXPECT_TRUE( registerCharacterDocumentReflectionTypes() );
                EXPECT_TRUE( handler.create( &saveAllocator, nullptr ) );
                // Any allocator from the world's existing component context is carried over before
                // the pointer is replaced by this context. Without it, components would be created
                // with a null allocator.
                context.pAllocator = world.entities().pComponentContext != nullptr
                                         ? world.entities().pComponentContext->pAllocator
                                         : nullptr;
                context.pCustomization = &customizations;
                context.pRecipes = &recipes;
                // From here on every component callback for this world sees the tagged
                // customizations and listed recipes, plus whatever services a test later puts into
                // the context.
                world.entities().pComponentContext = &context;
            }
            // The handler is destroyed by hand while the other members still exist; they go
            // afterwards in reverse declaration order.
            ~PlayerWorld() { handler.destroy(); }

            ServerPlayerControlData* data( EntityId id )
            {
                return getPlayerControlData( &world.component< ServerPlayerControlComponent >( id )->header );
            }

            // The entity's document, as a character save game holds it.
            std::vector< uint8_t > save( EntityId id )
            {
                // The entity is written inside an object named for the character document, the
                // same name load enters before reading.
                SaveDataSaveState* pState = handler.openCustomSaveState();
                SaveDataStream stream( nullptr, pState );
                EXPECT_TRUE( stream.enterObject( CharacterDocumentEntityName ) );
                EXPECT_TRUE( saveEntity( &world.entities(), id, &stream ) );
                stream.leaveObject();
                // A 64 KiB buffer is offered, and the result is cut to the size the handler
                // reports. A zero size, which the test flags as a failure, would leave an empty
                // document.
                std::vector< uint8_t > bytes( 0x10000u );
                const uint64_t size = handler.finishCustomSaveState( pState, bytes.data(), bytes.size(), false );
                EXPECT_NE( size, 0u );
                bytes.resize( size );
                return bytes;
            }

            EntityId load( const std::vector< uint8_t >& bytes, EntityId id )
            {
                // The load state wraps the caller's bytes, so the vector must outlive this call.
                SaveDataLoadState* pState = handler.openCustomLoadState( bytes.data(), bytes.size() );
                EXPECT_NE( pState, nullptr );
                SaveDataStream stream( pState, nullptr );
                EXPECT_TRUE( stream.enterObject( CharacterDocumentEntityName ) );
                // The entity is made from the bound player template under the requested id. The
                // load state is closed only after creation has read everything it needs from the
                // stream.
                const EntityId created = createEntityWithIdFromSaveGame( &world.entities(), id,
                                                                         test::CataloguePlayerTemplate, &stream, nullptr );
                handler.closeCustomLoadState( pState );
                return created;
            }
        };
    }  // namespace

    TEST( PlayerControlComponent, CreateAndInitializeStartFromTheEntitysTransform )
    {
        PlayerWorld w;
        // The false argument is followed by an explicit initialize call below, so the transform
        // set in between is what initialize sees.
        const EntityId id = w.world.add( test::CataloguePlayerTemplate, false );
        EntityBaseServerComponent* pBase =
            reinterpret_cast< EntityBaseServerComponent* >( w.world.entities().getBaseComponent( id ) );
        pBase->position = Vector3{ 3.0f, 4.0f, 5.0f, 0.0f };
        pBase->orientation = Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f };
        // Initialize is run with the template's own data so the player control callbacks pick up
        // the position and orientation written just above.
        ASSERT_TRUE( w.world.entities().initializeEntityComponents( id, w.world.entities().getTemplateData(
                                                                               test::CataloguePlayerTemplate ) ) );
        const ServerPlayerControlData* pData = w.data( id );
        EXPECT_EQ( pData->playerEntityId, id );
        EXPECT_EQ( pData->credits, 0u );
        EXPECT_EQ( pData->actions.pendingEquip.equipmentSlotType, EquipmentSlotType_Count );
        // A w of 1 with the rest left zero would be the identity rotation, the default for prop
        // placement.
        EXPECT_EQ( pData->actions.propPlacementRotation.w, 1.0f );
        for( const uint16_t entry : pData->runningList.entries )
        {
            EXPECT_EQ( entry, BTRunningEntryFree );
        }
        const PlayerSimulationState& simulation = pData->simulation;
        // Every generation bit of the accepted interaction handle is set after initialize.
        EXPECT_EQ( simulation.csp.acceptedInteractionHandle & InteractionHandleGenerationMask,
                   InteractionHandleGenerationMask );
        EXPECT_EQ( simulation.csp.stateFlags, PlayerStateFlags_UpdateGravity );
        // All three positions copy the entity's x and z. The y component is not checked here.
        for( const Vector3& position : { simulation.csp.position, simulation.csp.targetPosition,
                                         simulation.respawnPosition } )
        {
            EXPECT_EQ( position.x, 3.0f );
            EXPECT_EQ( position.z, 5.0f );
        }
        EXPECT_EQ( simulation.csp.orientation.y, 1.0f );
        EXPECT_EQ( simulation.respawnOrientation.y, 1.0f );
    }

    // The computed sockets publish the component's own fields, so connectors and bindings follow them.
    TEST( PlayerControlComponent, TheComputedSocketsAreTheHandRecordTheCreditsAndTheEmote )
    {
        PlayerWorld w;
        const EntityId id = w.world.add( test::CataloguePlayerTemplate );
        ServerPlayerControlComponent* pComponent = w.world.component< ServerPlayerControlComponent >( id );
        ServerPlayerControlData* pData = w.data( id );
        pData->credits = 4321u;
        pData->simulation.emoteIndex = 3u;
        // Each socket must be a computed member, and its accessor returns a pointer into the
        // component's data. The pointer comparisons below confirm this.
        const auto read = [ & ]( uint32_t socket )
        {
            const ComponentMemberDescription& member = pComponent->header.pDescriptor->pSockets[ socket ];
            EXPECT_EQ( member.kind, ComponentMemberKind_Computed );
            return member.accessor( &pComponent->header );
        };
        // The right-hand socket points at the equipped entry for that slot inside the controller,
        // not at a separate record.
        EXPECT_EQ( read( ServerPlayerControlComponent::Socket_RightHandSlot ),
                   &pData->equipment.getEquipped( EquipmentSlotType_HandRight ) );
        const void* pCredits = read( ServerPlayerControlComponent::Socket_Credits );
        ASSERT_EQ( pCredits, &pData->credits );
        EXPECT_EQ( *static_cast< const uint32_t* >( pCredits ), 4321u );
        const void* pEmote = read( ServerPlayerControlComponent::Socket_RemoteEmoteType );
        ASSERT_EQ( pEmote, &pData->simulation.emoteIndex );
        EXPECT_EQ( *static_cast< const uint8_t* >( pEmote ), 3u );
        // A later change is seen by the next read.
        pData->credits = 7u;
        // Reading again after the change returns 7, so the accessor hands out the live field and
        // not a snapshot.
        EXPECT_EQ( *static_cast< const uint32_t* >( read( ServerPlayerControlComponent::Socket_Credits ) ), 7u );
        // The entity is destroyed explicitly so its components' teardown runs while the world and
        // context still exist.
        w.world.entities().destroyEntity( id );
    }

    TEST( PlayerControlComponent, APlayerWithoutImpactOrInventoryIsNotMade )
    {
        PlayerWorld w;
        const CreationParameter parameter{};
        // The unbound template cannot be created, and the failure leaves no live entity behind, as
        // the count of 0 shows.
        EXPECT_EQ( w.world.entities().createEntity( test::CatalogueUnboundPlayerTemplate, &parameter, 1u, true ),
                   InvalidEntityId );
        EXPECT_EQ( w.world.entities().liveEntityCount, 0u );
        // The same parameter succeeds with the bound template, so the failure above comes from the
        // template and not from the arguments.
        EXPECT_NE( w.world.entities().createEntity( test::CataloguePlayerTemplate, &parameter, 1u, true ),
                   InvalidEntityId );
    }

    TEST( PlayerControlComponent, TheCharacterIsWrittenWithTheEntityAndReadBackWhole )
    {
        PlayerWorld w;
        const EntityId id = w.world.add( test::CataloguePlayerTemplate );
        ServerPlayerControlData* pData = w.data( id );
        strcpy( pData->setup.name, "Ayla" );
        pData->setup.level = 7u;
        pData->setup.playtime = 3600u;
        pData->setup.lastActionBarInventorySlotIndex = 21u;
        pData->setup.customization.modelIds[ 2 ] = 5u;
        pData->setup.customization.colorIds[ 1 ] = 3u;
        pData->setup.customization.classCRC = 0xc1a55u;
        pData->credits = 1234u;
        // Recipes 0, 9 and 447 known; 447 is the last the bits can hold.
        for( uint32_t recipe : { 0u, 9u, 447u } )
        {
            // Learning goes through the recipe registry, so each id is turned back into its table
            // index before a bit is set.
            learnRecipe( &pData->recipes, 0x5000u + recipe, &w.recipes );
        }
        // Each knowledge byte holds seven recipe bits. Recipe 447 is 63 × 7 + 6, which puts it in
        // byte 63, bit 6, and gives 0x40.
        EXPECT_EQ( 0x40u, pData->recipes.knowledge[ 63 ] );
        // Only entries 0 and 5 are filled, and the entries between them stay empty.
        pData->recipes.stationUnlocks[ 0 ] = { 0x77u, 2u };
        pData->recipes.stationUnlocks[ 5 ] = { 0x78u, 4u };  // a gap before it: stored as the next entry
        uint8_t knowledge[ RecipeKnowledgeBlock::KnowledgeSize ];
        // A copy of the bits is kept because the entity and its data are destroyed before the
        // load.
        memcpy( knowledge, pData->recipes.knowledge, sizeof( knowledge ) );
        const std::vector< uint8_t > document = w.save( id );
        w.world.entities().destroyEntity( id );

        // The document is read into a fresh entity with id 3, a different id from the saved one,
        // to show the character does not depend on it.
        const EntityId loaded = w.load( document, 3u );
        ASSERT_EQ( loaded, 3u );
        const ServerPlayerControlData* pLoaded = w.data( loaded );
        EXPECT_STREQ( pLoaded->setup.name, "Ayla" );
        EXPECT_EQ( pLoaded->setup.level, 7u );
        // The top-level level and class are taken from the loaded setup, not stored on their own.
        EXPECT_EQ( pLoaded->level, 7u );
        EXPECT_EQ( pLoaded->setup.playtime, 3600u );
        EXPECT_EQ( pLoaded->setup.lastActionBarInventorySlotIndex, 21u );
        EXPECT_EQ( pLoaded->setup.customization.modelIds[ 2 ], 5u );
        EXPECT_EQ( pLoaded->setup.customization.colorIds[ 1 ], 3u );
        EXPECT_EQ( pLoaded->playerClass, 0xc1a55u );
        EXPECT_EQ( pLoaded->credits, 1234u );
        EXPECT_EQ( 0, memcmp( pLoaded->recipes.knowledge, knowledge, sizeof( knowledge ) ) );
        EXPECT_EQ( pLoaded->recipes.stationUnlocks[ 0 ].type, 0x77u );
        // The entry written at index 5 comes back at index 1: the list is packed on save, and
        // index 2 shows nothing follows it.
        EXPECT_EQ( pLoaded->recipes.stationUnlocks[ 1 ].type, 0x78u );
        EXPECT_EQ( pLoaded->recipes.stationUnlocks[ 1 ].level, 4u );
        EXPECT_EQ( pLoaded->recipes.stationUnlocks[ 2 ].type, 0u );
    }

    // Lists from a client's save game are taken only as far as the blocks hold them.
    TEST( PlayerControlComponent, LongListsAreCutToTheirBlocks )
    {
        PlayerWorld w;
        const EntityId id = w.world.add( test::CataloguePlayerTemplate );
        // A plain save of a default player gives a size to compare against, so the check below
        // shows the long lists really went into the hand-built document.
        const std::vector< uint8_t > plain = w.save( id );
        w.world.entities().destroyEntity( id );

        SaveDataSaveState* pState = w.handler.openCustomSaveState();
        SaveDataStream stream( nullptr, pState );
        stream.enterObject( CharacterDocumentEntityName );
        // The document is built by hand, template crc first and then the component data in an
        // object named "c", so it can carry lists longer than save would ever write.
        stream.writeUInt32( "TemplateCRC", test::CataloguePlayerTemplate );
        stream.enterObject( "ComponentData" );
        stream.enterObject( "c" );
        CharacterSetup setup{};
        strcpy( setup.name, "Bryn" );
        stream.writeReflectedStruct( CharacterDocumentSetupName, &setup, CharacterDocumentSetupName );
        // 600 known ids: the first 512 are read, and of them those whose recipe lies within the bits.
        uint32_t ids[ 600 ];
        for( uint32_t index = 0u; index < 600u; ++index )
        {
            ids[ index ] = 0x5000u + index;
        }
        stream.enterObject( "RecipeKnowledgeList" );
        // All 600 ids go in as one binary block, more than the knowledge list reads.
        stream.writeBinary( "knownRecipeIds", ids, sizeof( ids ) );
        stream.leaveObject();
        // There are 20 station unlocks, each an object with type 0x100 + index and level index.
        // This is more than the block's station-unlock count.
        stream.enterArray( "SUL" );
        for( uint32_t index = 0u; index < 20u; ++index )
        {
            stream.enterObject( "" );
            stream.writeUInt32( "type", 0x100u + index );
            stream.writeUInt8( "level", uint8_t( index ) );
            stream.leaveObject();
        }
        stream.leaveArray();
        stream.leaveObject();
        stream.leaveObject();
        stream.leaveObject();
        std::vector< uint8_t > document( 0x10000u );
        // The handler's returned size sets the document length directly, and the assert that
        // follows catches a zero.
        document.resize( w.handler.finishCustomSaveState( pState, document.data(), document.size(), false ) );
        ASSERT_FALSE( document.empty() );
        ASSERT_GT( document.size(), plain.size() );

        const EntityId loaded = w.load( document, 2u );
        ASSERT_EQ( loaded, 2u );
        const ServerPlayerControlData* pData = w.data( loaded );
        EXPECT_STREQ( pData->setup.name, "Bryn" );
        // Seven bits of each byte hold a learnable recipe.
        for( uint32_t byte = 0u; byte < RecipeKnowledgeBlock::KnowledgeSize; ++byte )
        {
            // The first 512 ids cover recipes 0 to 511, and of those only the 448 bits in 64 bytes
            // of seven can be set. So every byte ends up 0x7f and the rest are dropped.
            EXPECT_EQ( pData->recipes.knowledge[ byte ], 0x7fu ) << byte;
        }
        for( uint32_t index = 0u; index < RecipeKnowledgeBlock::StationUnlockCount; ++index )
        {
            // Entries are kept in order until the block is full, so unlock i keeps type 0x100 + i
            // and the extra ones are dropped.
            EXPECT_EQ( pData->recipes.stationUnlocks[ index ].type, 0x100u + index ) << index;
        }
    }

    // The player's one equipment controller lives in its control: started when the character is loaded, over the
    // island's services and event system, and gone from the event system with the entity.
    TEST( PlayerControlComponent, TheEquipmentControllerStartsWithTheLoadedCharacterAndGoesWithTheEntity )
    {
        PlayerWorld w;
        EmptyEquipmentServices equipment;
        // The services are put into the context before any entity exists, so both the made and the
        // loaded player see them.
        w.context.pEquipment = &equipment;
        const EntityId made = w.world.add( test::CataloguePlayerTemplate );
        // Made without a character: nothing is loaded, nothing started.
        EXPECT_EQ( w.data( made )->equipment.pServices, nullptr );
        // No listener was added by creation without a character document.
        EXPECT_EQ( equipment.countSlotListeners(), 0u );
        const std::vector< uint8_t > document = w.save( made );
        w.world.entities().destroyEntity( made );

        // Loading the saved document is what starts the controller. It binds the services, the
        // owner id and the services' event system.
        const EntityId id = w.load( document, 3u );
        ASSERT_EQ( id, 3u );
        const EquipmentController& controller = w.data( id )->equipment;
        EXPECT_EQ( controller.pServices, &equipment );
        EXPECT_EQ( controller.ownerId, id );
        EXPECT_EQ( controller.pEventSystem, &equipment.events.system );
        // Exactly one slot listener shows the single controller subscribed once.
        EXPECT_EQ( equipment.countSlotListeners(), 1u );

        w.world.entities().destroyEntity( id );
        // Destroying the entity removes the listener from the services' event system, which
        // outlives it.
        EXPECT_EQ( equipment.countSlotListeners(), 0u );
    }
}  // namespace quor

namespace quor
{
    // The hits on a player are gathered by its own combat handler while its entity lives; hits on others are not.
    TEST( PlayerControlComponent, ThePlayersHitsAreGatheredForItsTreeWhileItsEntityLives )
    {
        PlayerWorld w;
        test::EventSystemFixture events;
        ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
        // The island event system is given to the context before the player is made, so creation
        // can subscribe the combat handler.
        w.context.pEventSystem = &events.system;
        const EntityId id = w.world.add( test::CataloguePlayerTemplate );
        const EventBox* pBox = events.system.findEventType( HitEffectEventData::SignatureCrc );
        ASSERT_NE( pBox, nullptr );
        // The count is recorded after creation so the destroy check can expect exactly one fewer.
        const uint64_t listeners = pBox->listenerCount;
        EXPECT_GE( listeners, 1u );

        // One hit targets the player and one targets id + 1, which is not this player, so the
        // filter on the target can be seen.
        for( const EntityId target : { id, EntityId( id + 1u ) } )
        {
            HitEffectEventData hit{};
            hit.sourceId = 9u;
            hit.targetId = target;
            hit.hitEffectEventFlags = 4u;
            ASSERT_TRUE( events.system.postEventData( hit, "test" ) );
        }
        // Posted hits reach handlers only when dispatch runs.
        events.system.dispatchEvents();
        const EventRing< HitEffectEventData > gathered = w.data( id )->combatEvents.getEvents();
        // Only the hit on the player's own id is gathered, with its source kept.
        ASSERT_EQ( gathered.count, 1u );
        EXPECT_EQ( gathered.pRecords[ 0 ].sourceId, 9u );

        w.world.entities().destroyEntity( id );
        // Destroying the player removes exactly one listener from the hit event.
        EXPECT_EQ( pBox->listenerCount, listeners - 1u );
    }
}  // namespace quor
