/*
 * Drives the talent line component through its public entry points. Initialization binds the
 * player's character class, looked up by CRC among the island's class resources. The selection
 * action records a chosen talent per level. Save and load carry those choices across class
 * changes. Each update starts or stops check impacts, talent impacts and spawned entities as the
 * player's level and choices change, with a backed-off retry for failing spawns. TalentWorld
 * builds the fixture: a registry with two test node types, an impact system, a three-step warrior
 * class, a level-reporting finder and a recording spawner. Every test calls initialize before
 * select or tick.
 */
#include "gameplay_components/sources/global/talent_line_component.h"

#include "character/sources/global/character_document.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using impactsystem::InvalidImpactId;

        constexpr uint32_t TestNode_Check = 0x7e5c9601u;  // sets the user result to s_checkPasses
        constexpr uint32_t TestNode_Keep = 0x7e5c9602u;   // does nothing: the impact keeps running
        // Filled in by registerType in the TalentWorld constructor.
        ImpactNodeTypeSlot s_checkSlot = -1;
        ImpactNodeTypeSlot s_keepSlot = -1;
        // Global so that a test can fail or pass every talent check between ticks; the TalentWorld
        // constructor resets it to true, so each test starts with passing checks.
        bool s_checkPasses = true;

        // The check's outcome is the impact's user result, which the component reads to decide
        // whether the talent may apply.
        void handleCheck( Impact* pImpact, ImpactContext*, uint32_t, const ImpactDataArray& )
        {
            pImpact->setUserResult( s_checkPasses );
        }
        void handleKeep( Impact*, ImpactContext*, uint32_t, const ImpactDataArray& ) {}
        // One variant per node type, accepting any data kind, so the handler runs whatever the
        // node's inputs are.
        const ImpactNodeHandlerVariant s_checkVariants[] = { { ImpactDataKind_Any, &handleCheck } };
        const ImpactNodeHandlerVariant s_keepVariants[] = { { ImpactDataKind_Any, &handleKeep } };

        // Ids carried by the fixture's classes and talents, against which the tests compare what
        // initialization binds and what the spawner receives.
        constexpr uint32_t WarriorClass = 0x96c1a001u;
        constexpr uint32_t MageClass = 0x96c1a002u;
        constexpr uint32_t WolfTemplate = 0x96c1a101u;
        constexpr uint32_t BearTemplate = 0x96c1a102u;
        // The component's own entity; the finder answers only for this id.
        constexpr EntityId Player = 2u;

        // The player's level as its impact would carry it.
        class LevelFinder final : public ImpactFinder
        {
          public:
            // Returned as CharacterLevelAttribute; tests set it before a tick to move the player
            // across step levels.
            float level = 0.0f;
            // Set false to make the player appear to have no impact; the update then changes
            // nothing, as ASelectedTalentApplies... shows.
            bool hasImpact = true;
            bool hasLevel = true;
            Impact* pImpact = reinterpret_cast< Impact* >( &impactStandIn );
            uint64_t impactStandIn = 0u;

            // Non-null only for the player and only while hasImpact is set.
            const Impact* getEntityImpact( EntityId id ) const override { return id == Player && hasImpact ? pImpact : nullptr; }
            Impact* getEntityImpact( EntityId id ) override { return id == Player && hasImpact ? pImpact : nullptr; }
            const Impact* getImpact( impactsystem::ImpactId ) const override { return nullptr; }
            Impact* getImpact( impactsystem::ImpactId ) override { return nullptr; }
            // Answers only the player's level attribute; for any other query pValue is left
            // untouched and false is returned.
            bool getEntityAttributeValue( float* pValue, EntityId id, uint32_t attributeNameId ) override
            {
                if( id != Player || attributeNameId != CharacterLevelAttribute || !hasLevel )
                {
                    return false;
                }
                *pValue = level;
                return true;
            }
            bool setEntityAttributeValue( float, EntityId, uint32_t ) override { return false; }
            void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
            void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
            Impact* getInventorySlotImpact( EntityId, uint32_t ) override { return nullptr; }
            Impact* getEquipmentSlotImpact( EntityId, uint32_t ) override { return nullptr; }
        };

        // Records each spawn description. Ids are handed out as 100 plus the number of successful
        // spawns, so the first entity is 101 and the second 102. live keeps the ids not yet
        // destroyed. While failing is set, every spawn returns InvalidEntityId and only counts the
        // try.
        class TalentSpawner final : public EntitySpawner
        {
          public:
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
            {
                if( failing )
                {
                    ++failedTries;
                    return InvalidEntityId;
                }
                spawned.push_back( description );
                const EntityId id = EntityId( 100u + spawned.size() );
                live.push_back( id );
                return id;
            }
            void destroyEntity( EntityId id, bool ) override
            {
                destroyed.push_back( id );
                // std::erase removes every element equal to id, so live never keeps a destroyed
                // id.
                std::erase( live, id );
            }
            const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
            {
                *ppRecord = nullptr;
                return nullptr;
            }
            std::vector< EntitySpawnDescription > spawned;
            std::vector< EntityId > destroyed;
            std::vector< EntityId > live;
            bool failing = false;
            uint32_t failedTries = 0u;
        };

        // Builds a one-node impact description of the given node type; oneShot is true for the
        // check and false for the aura, which keeps running until stopped.
        std::unique_ptr< ImpactBuilder > makeDescription( uint32_t nodeType, uint32_t crc, bool oneShot )
        {
            auto pBuilder = std::make_unique< ImpactBuilder >();
            pBuilder->addNode( 0u, nodeType );
            pBuilder->finish( crc, "talent test", oneShot );
            return pBuilder;
        }

        // A class line of three steps (levels 1, 5 and 10): step 0 has a wolf talent with a check and an impact and
        // a bear talent with only an entity; step 1 has one impact talent; step 2 has none.
        struct TalentWorld
        {
            // Members are built in declaration order, so pCheck and pAura exist before the
            // constructor points the two resources at their descriptions.
            test::RecordingAllocator allocator;
            NodeTypeRegistry registry;
            ImpactContext impactContext;
            ImpactSystem impacts;
            std::unique_ptr< ImpactBuilder > pCheck = makeDescription( TestNode_Check, 0x96c1a201u, true );
            std::unique_ptr< ImpactBuilder > pAura = makeDescription( TestNode_Keep, 0x96c1a202u, false );
            ImpactDescriptionGenericResource checkResource{};
            ImpactDescriptionGenericResource auraResource{};
            Talent stepZero[ 2 ] = {};
            Talent stepOne[ 1 ] = {};
            TalentsOfLevel steps[ 3 ] = {};
            CharacterClass warrior{};
            CharacterClass mage{};
            CharacterClassGenericResource resources[ 2 ] = {};
            // resources[0] holds the mage and resources[1] the warrior; the duplicate-CRC case in
            // the first test depends on this order.
            CharacterClassGenericResourceHandle classes[ 2 ] = {};
            PlayerCustomizationSelector setup{};
            // The customization connector points at pSetup, not at setup, so nulling pSetup gives
            // a connected socket with no setup behind it.
            const PlayerCustomizationSelector* pSetup = &setup;
            // Copied into the spawn description; the movement test checks x = 4 and z = -3 on the
            // wolf.
            Vector3 position{ 4.0f, 2.0f, -3.0f, 0.0f };
            Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
            IslandComponentContext island;
            alignas( 16 ) TalentLineComponent component{};
            LevelFinder finder;
            TalentSpawner spawner;
            bool initialized = false;

            // The registry must be created before types are registered, and the impact system gets
            // the registry only after both test types exist.
            TalentWorld()
            {
                s_checkPasses = true;
                EXPECT_TRUE( registry.create( &allocator ) );
                registry.registerBaseNode();
                registry.registerType( &s_checkSlot, 1u, nullptr, nullptr, s_checkVariants, 1u, TestNode_Check,
                                       "TalentCheck" );
                registry.registerType( &s_keepSlot, 1u, nullptr, nullptr, s_keepVariants, 1u, TestNode_Keep,
                                       "TalentKeep" );
                impactContext.pRegistry = &registry;
                EXPECT_TRUE( impacts.create( &allocator, ImpactSystem::DefaultMemorySize, &impactContext, &registry ) );
                checkResource.pData = &pCheck->description;
                auraResource.pData = &pAura->description;

                stepZero[ 0 ].checkImpact.pResource = &checkResource;
                stepZero[ 0 ].impactDescriptionHandle.pResource = &auraResource;
                stepZero[ 0 ].spawnedEntity = WolfTemplate;
                stepZero[ 1 ].spawnedEntity = BearTemplate;
                stepOne[ 0 ].impactDescriptionHandle.pResource = &auraResource;
                // Each step pairs its level with a span of talents: level 1 has the wolf and bear
                // talents, level 5 one aura talent, level 10 none.
                steps[ 0 ] = { 1u, { stepZero, 2u } };
                steps[ 1 ] = { 5u, { stepOne, 1u } };
                steps[ 2 ] = { 10u, { nullptr, 0u } };
                warrior.guidCRC = WarriorClass;
                warrior.talentLine.talentsOfLevel = { steps, 3u };
                warrior.pDbgName = "Warrior";
                mage.guidCRC = MageClass;
                mage.pDbgName = "Mage";
                resources[ 0 ].pData = &mage;
                resources[ 1 ].pData = &warrior;
                classes[ 0 ].pResource = &resources[ 0 ];
                classes[ 1 ].pResource = &resources[ 1 ];
                setup.classCRC = WarriorClass;

                island.pAllocator = &allocator;
                island.pImpactSystem = &impacts;
                island.pCharacterClasses = classes;
                island.characterClassCount = 2u;
                // The component's header carries Player, which is why the finder answers for that
                // id.
                component.header.entityId = Player;
                component.header.flags = ComponentFlag_Active;
                EXPECT_EQ( createTalentLineComponent( &component.header, nullptr, nullptr ), 0 );
                component.connectorPosition = { &position, nullptr };
                component.connectorOrientation = { &orientation, nullptr };
                component.connectorCustomizationData = { &pSetup, nullptr };
            }
            // Shuts the component down only after a successful initialize. The shutdown also stops
            // its impacts, so it has to run before the impact system is destroyed.
            ~TalentWorld()
            {
                if( initialized )
                {
                    shutdownTalentLineComponent( &component.header, &island );
                }
                impacts.destroy();
                registry.destroy();
            }

            // Records success so that the destructor knows whether a shutdown is owed; tests that
            // shut down by hand clear initialized themselves.
            int32_t initialize()
            {
                const int32_t result = initializeTalentLineComponent( &component.header, &island, 0u );
                initialized = result == 0;
                return result;
            }
            // One update with the fixture's impacts, finder and spawner; the other arguments are
            // null in every test.
            void tick() { TalentLineComponent::update( &component, nullptr, &impacts, &finder, &spawner, nullptr ); }
            // step indexes the class's steps (0 to 2), not a level; talent indexes that step's
            // talents. A copy is returned, so later ticks don't change it.
            TalentLineComponent::TalentRuntime runtime( uint32_t step, uint32_t talent ) const
            {
                return component.pRuntime[ step ].pTalents[ talent ];
            }
            bool running( uint32_t step, uint32_t talent ) const
            {
                return impacts.isImpactValid( runtime( step, talent ).impactId );
            }
            // Expects Changed, so selecting the value a level already holds fails the test;
            // callers deselect first when they mean to reapply the same talent.
            void select( uint8_t level, uint8_t selection )
            {
                EXPECT_EQ( TalentLineComponent::handleTalentLineSelection( &component, level, selection ),
                           TalentLineComponent::SelectionResult_Changed );
            }
        };

        // Writes the component into a fresh custom save state, then shrinks the 0x1000-byte buffer
        // to the size that finishCustomSaveState reports.
        std::vector< uint8_t > saveSelection( SaveDataHandler* pHandler, TalentLineComponent* pComponent )
        {
            SaveDataSaveState* pSave = pHandler->openCustomSaveState();
            SaveDataStream writer( nullptr, pSave );
            saveTalentLineComponent( &pComponent->header, &writer, nullptr );
            std::vector< uint8_t > bytes( 0x1000u );
            bytes.resize( pHandler->finishCustomSaveState( pSave, bytes.data(), bytes.size(), false ) );
            return bytes;
        }

        // phase is handed to loadTalentLineComponent unchanged; the tests show phase 0 leaves the
        // selection untouched and phase 1 applies it.
        void loadSelection( SaveDataHandler* pHandler, const std::vector< uint8_t >& bytes,
                            TalentLineComponent* pComponent, uint32_t phase )
        {
            SaveDataLoadState* pLoad = pHandler->openCustomLoadState( bytes.data(), bytes.size() );
            // ASSERT in a void helper returns from the helper only; the calling test goes on with
            // a failure recorded.
            ASSERT_NE( pLoad, nullptr );
            SaveDataStream reader( pLoad, nullptr );
            loadTalentLineComponent( &pComponent->header, &reader, nullptr, phase );
            pHandler->closeCustomLoadState( pLoad );
        }
    }  // namespace

    TEST( TalentLine, InitializeBindsTheCharacterClassAndFailsWithoutSetupOrKnownClass )
    {
        {
            TalentWorld world;
            ASSERT_EQ( world.initialize(), 0 );
            EXPECT_EQ( getTalentLineClass( &world.component ), &world.warrior );
            // The socket count follows the class: one entry per step, three for the warrior.
            EXPECT_EQ( world.component.socketTalentSelectionCount[ 0 ], 3u );
            EXPECT_EQ( world.component.runtimeCount, 3u );
            const uint8_t levels[ 3 ] = { 1u, 5u, 10u };
            // Talent counts of steps 0, 1 and 2, matching stepZero, stepOne and the empty level-10
            // step.
            const uint32_t talents[ 3 ] = { 2u, 1u, 0u };
            for( uint32_t step = 0u; step < 3u; ++step )
            {
                EXPECT_EQ( world.component.pSelection[ step ].level, levels[ step ] );
                EXPECT_EQ( world.component.pSelection[ step ].selection, TalentSelection::None );
                ASSERT_EQ( world.component.pRuntime[ step ].talentCount, talents[ step ] );
                for( uint32_t talent = 0u; talent < talents[ step ]; ++talent )
                {
                    EXPECT_EQ( world.runtime( step, talent ).impactId, InvalidImpactId );
                    EXPECT_EQ( world.runtime( step, talent ).spawnedEntity, InvalidEntityId );
                }
            }
        }
        struct Case
        {
            const char* pName;
            bool connected;
            bool setupKnown;
            uint32_t classCrc;
            const char* pTrace;
        };
        // A missing connector and a connected socket with a null setup give the same trace. An
        // unknown class prints its CRC as eight hex digits.
        const Case cases[] = {
            { "not connected", false, true, WarriorClass, "[TalentLineComponent] CharacterSetup not connected.\n" },
            { "no setup behind the socket", true, false, WarriorClass,
              "[TalentLineComponent] CharacterSetup not connected.\n" },
            { "unknown class", true, true, 0x12345678u, "[TalentLineComponent] CharacterClass 12345678 not found.\n" },
        };
        for( const Case& entry : cases )
        {
            TalentWorld world;
            test::TraceRecorder traces;
            world.setup.classCRC = entry.classCrc;
            if( !entry.connected )
            {
                world.component.connectorCustomizationData = { nullptr, nullptr };
            }
            if( !entry.setupKnown )
            {
                world.pSetup = nullptr;
            }
            EXPECT_NE( world.initialize(), 0 ) << entry.pName;
            EXPECT_EQ( traces.withPrefix( "[TalentLineComponent]" ), std::vector< std::string >{ entry.pTrace } )
                << entry.pName;
            // A failed initialize leaves no selection array behind.
            EXPECT_EQ( world.component.pSelection, nullptr ) << entry.pName;
        }
        // The last class with the CRC wins.
        TalentWorld world;
        // Both resources now carry WarriorClass; the warrior, at index 1, is bound, so the later
        // entry in the class list wins.
        world.mage.guidCRC = WarriorClass;
        ASSERT_EQ( world.initialize(), 0 );
        EXPECT_EQ( getTalentLineClass( &world.component ), &world.warrior );
        // Swapping the two resources puts the mage last. The mage has no talent line, so the
        // rebound line has no sockets and no selection array.
        world.resources[ 0 ].pData = &world.warrior;
        world.resources[ 1 ].pData = &world.mage;
        // The shutdown here leaves initialized set; the next initialize sets it again, so the
        // destructor still shuts the mage line down.
        shutdownTalentLineComponent( &world.component.header, &world.island );
        ASSERT_EQ( world.initialize(), 0 );
        EXPECT_EQ( getTalentLineClass( &world.component ), &world.mage );
        EXPECT_EQ( world.component.socketTalentSelectionCount[ 0 ], 0u );
        EXPECT_EQ( world.component.pSelection, nullptr );
    }

    // A character that has not chosen a class (class 0, as a new character or a test client has) still gets its
    // player: the line stays empty without an error, takes no choice, saves nothing and loads nothing.
    TEST( TalentLine, ACharacterWithoutAClassHasAnEmptyLineAndNoError )
    {
        // Done before any save or load in these tests.
        ASSERT_TRUE( registerServerComponentReflectionTypes() );
        test::RecordingAllocator saveAllocator;
        SaveDataHandler handler;
        ASSERT_TRUE( handler.create( &saveAllocator, nullptr ) );
        std::vector< uint8_t > bytes;
        {
            // A warrior's choice, saved, to be offered to the classless character below.
            TalentWorld warrior;
            ASSERT_EQ( warrior.initialize(), 0 );
            warrior.select( 1u, 0u );
            bytes = saveSelection( &handler, &warrior.component );
        }
        TalentWorld world;
        world.setup.classCRC = NoCharacterClass;
        test::TraceRecorder traces;
        ASSERT_EQ( world.initialize(), 0 );
        EXPECT_TRUE( traces.withPrefix( "[TalentLineComponent]" ).empty() );
        EXPECT_EQ( getTalentLineClass( &world.component ), nullptr );
        EXPECT_EQ( world.component.socketTalentSelectionCount[ 0 ], 0u );
        EXPECT_EQ( world.component.pSelection, nullptr );
        EXPECT_EQ( world.component.runtimeCount, 0u );
        // A classless line ignores a saved warrior choice: after the load pSelection is still
        // null.
        loadSelection( &handler, bytes, &world.component, 1u );
        EXPECT_EQ( world.component.pSelection, nullptr );
        // With no steps, level 1 is not a level of the line at all, so the result is InvalidLevel
        // rather than InvalidSelection.
        EXPECT_EQ( TalentLineComponent::handleTalentLineSelection( &world.component, 1u, 0u ),
                   TalentLineComponent::SelectionResult_InvalidLevel );
        // Even at level 50 the empty line starts nothing.
        world.finder.level = 50.0f;
        world.tick();
        EXPECT_TRUE( world.spawner.spawned.empty() );
        // What it saves is an empty selection, which a warrior's line loads as nothing chosen.
        const std::vector< uint8_t > empty = saveSelection( &handler, &world.component );
        TalentWorld later;
        ASSERT_EQ( later.initialize(), 0 );
        loadSelection( &handler, empty, &later.component, 1u );
        for( uint32_t step = 0u; step < 3u; ++step )
        {
            EXPECT_EQ( later.component.pSelection[ step ].selection, TalentSelection::None ) << step;
        }
        handler.destroy();
    }

    TEST( TalentLine, ALoadKeepsChoicesThatStillFitTheClassAndResetsTheOthers )
    {
        ASSERT_TRUE( registerServerComponentReflectionTypes() );
        test::RecordingAllocator saveAllocator;
        SaveDataHandler handler;
        ASSERT_TRUE( handler.create( &saveAllocator, nullptr ) );
        std::vector< uint8_t > bytes;
        {
            TalentWorld world;
            ASSERT_EQ( world.initialize(), 0 );
            // Level 1 picks talent 1 (the bear) and level 5 picks talent 0 (the aura); level 10
            // stays None.
            world.select( 1u, 1u );
            world.select( 5u, 0u );
            bytes = saveSelection( &handler, &world.component );
        }
        {
            // Saved and loaded with the same class: every choice comes back.
            TalentWorld world;
            ASSERT_EQ( world.initialize(), 0 );
            loadSelection( &handler, bytes, &world.component, 0u );  // before initialize: not read
            EXPECT_EQ( world.component.pSelection[ 0 ].selection, TalentSelection::None );
            loadSelection( &handler, bytes, &world.component, 1u );
            EXPECT_EQ( world.component.pSelection[ 0 ].selection, 1u );
            EXPECT_EQ( world.component.pSelection[ 1 ].selection, 0u );
            EXPECT_EQ( world.component.pSelection[ 2 ].selection, TalentSelection::None );
        }
        {
            // The class changed since: step 0 has one talent left (choice 1 is gone), step 1 moved to level 6.
            TalentWorld world;
            // Step 0 keeps level 1 but has one talent now, so the saved choice 1 is out of range
            // and drops to None. Step 1 keeps its talent, yet its level moved from 5 to 6, so its
            // choice drops to None as well.
            world.steps[ 0 ].talents.count = 1u;
            world.steps[ 1 ].level = 6u;
            ASSERT_EQ( world.initialize(), 0 );
            loadSelection( &handler, bytes, &world.component, 1u );
            EXPECT_EQ( world.component.pSelection[ 0 ].level, 1u );
            EXPECT_EQ( world.component.pSelection[ 0 ].selection, TalentSelection::None );
            EXPECT_EQ( world.component.pSelection[ 1 ].level, 6u );
            EXPECT_EQ( world.component.pSelection[ 1 ].selection, TalentSelection::None );
        }
        {
            // A class with fewer steps reads only as many entries as it has.
            TalentWorld world;
            // With only step 0 left, the saved step-0 choice (1) still fits the two talents of
            // that step and is kept.
            world.warrior.talentLine.talentsOfLevel.count = 1u;
            ASSERT_EQ( world.initialize(), 0 );
            loadSelection( &handler, bytes, &world.component, 1u );
            EXPECT_EQ( world.component.socketTalentSelectionCount[ 0 ], 1u );
            EXPECT_EQ( world.component.pSelection[ 0 ].selection, 1u );
        }
        handler.destroy();
    }

    TEST( TalentLine, ASelectedTalentAppliesFromItsLevelAndStopsWhenTheChoiceChanges )
    {
        TalentWorld world;
        ASSERT_EQ( world.initialize(), 0 );
        // The order of selection does not matter; nothing applies until a tick sees a level at or
        // above the step's level.
        world.select( 5u, 0u );
        world.select( 1u, 0u );
        world.finder.level = 0.0f;
        world.tick();
        EXPECT_FALSE( world.running( 0u, 0u ) );
        EXPECT_TRUE( world.spawner.spawned.empty() );

        // Level 4.9 counts as 4: step 0 (level 1) applies, step 1 (level 5) does not yet.
        world.finder.level = 4.9f;
        world.tick();
        EXPECT_TRUE( world.running( 0u, 0u ) );
        EXPECT_FALSE( world.running( 1u, 0u ) );
        ASSERT_EQ( world.spawner.spawned.size(), 1u );
        const EntitySpawnDescription& wolf = world.spawner.spawned[ 0 ];
        EXPECT_EQ( wolf.templateCrc, WolfTemplate );
        // The player both spawns and is targeted by the talent entity; the position comes from the
        // component's position connector.
        EXPECT_EQ( wolf.spawnerId, Player );
        EXPECT_EQ( wolf.targetId, Player );
        EXPECT_EQ( wolf.position.x, 4.0f );
        EXPECT_EQ( wolf.position.z, -3.0f );
        const TalentLineComponent::TalentRuntime first = world.runtime( 0u, 0u );
        // 101 is the first id the spawner hands out.
        EXPECT_EQ( first.spawnedEntity, 101u );

        // Kept as they are on the next ticks: no second impact, no second entity.
        world.tick();
        // The impact id is unchanged, so the running impact is kept rather than restarted.
        EXPECT_EQ( world.runtime( 0u, 0u ).impactId, first.impactId );
        EXPECT_EQ( world.spawner.spawned.size(), 1u );

        world.finder.level = 5.0f;
        world.tick();
        EXPECT_TRUE( world.running( 1u, 0u ) );

        // Another choice at step 0: the wolf's impact stops and the wolf goes; the bear comes.
        world.select( 1u, 1u );
        world.tick();
        EXPECT_FALSE( world.impacts.isImpactValid( first.impactId ) );
        EXPECT_EQ( world.runtime( 0u, 0u ).impactId, InvalidImpactId );
        EXPECT_EQ( world.spawner.destroyed, std::vector< EntityId >{ 101u } );
        ASSERT_EQ( world.spawner.spawned.size(), 2u );
        EXPECT_EQ( world.spawner.spawned[ 1 ].templateCrc, BearTemplate );
        EXPECT_EQ( world.runtime( 0u, 1u ).impactId, InvalidImpactId );  // the bear talent has no impact

        // The level falls back below step 1 (an attribute can be lowered): its impact stops.
        world.finder.level = 2.0f;
        world.tick();
        EXPECT_FALSE( world.running( 1u, 0u ) );
        EXPECT_EQ( world.runtime( 1u, 0u ).impactId, InvalidImpactId );

        // Without an impact of the player nothing changes.
        world.finder.hasImpact = false;
        // Deselecting step 0 while the player has no impact leaves the bear (102) alive; once the
        // impact is back, the next tick removes it.
        world.select( 1u, TalentSelection::None );
        world.tick();
        EXPECT_EQ( world.spawner.live, std::vector< EntityId >{ 102u } );
        world.finder.hasImpact = true;
        world.tick();
        EXPECT_TRUE( world.spawner.live.empty() );

        // Shutdown stops what runs.
        world.select( 5u, TalentSelection::None );
        world.select( 5u, 0u );
        world.finder.level = 9.0f;
        world.tick();
        const impactsystem::ImpactId aura = world.runtime( 1u, 0u ).impactId;
        EXPECT_TRUE( world.impacts.isImpactValid( aura ) );
        shutdownTalentLineComponent( &world.component.header, &world.island );
        // Cleared so that the destructor does not shut the component down a second time.
        world.initialized = false;
        EXPECT_FALSE( world.impacts.isImpactValid( aura ) );
        EXPECT_EQ( world.component.pSelection, nullptr );
        EXPECT_EQ( world.component.pRuntime, nullptr );
    }

    TEST( TalentLine, ASpawnThatFailsIsTriedAgainAfterAWaitThatDoublesUpToAMinute )
    {
        TalentWorld world;
        test::TraceRecorder traces;
        ASSERT_EQ( world.initialize(), 0 );
        world.select( 1u, 0u );
        world.finder.level = 3.0f;
        world.spawner.failing = true;
        const auto tickTimes = [ & ]( uint32_t count ) {
            for( uint32_t index = 0u; index < count; ++index )
            {
                world.tick();
            }
        };
        const auto warnings = [ & ] { return traces.withPrefix( "[TalentLineComponent]" ).size(); };
        // The first try fails at once; that failure starts the wait.
        world.tick();
        EXPECT_EQ( world.spawner.failedTries, 1u );
        EXPECT_TRUE( world.running( 0u, 0u ) );  // the impact does not wait for the entity
        // Waits of 30, 60, 120, ... ticks, then a minute each.
        uint32_t tries = 1u;
        // Each wait is the number of ticks without a try; the tick after it tries again. The wait
        // doubles from 30 to 960. The next doubling, 1920, is held at 1800, and 1800 repeats.
        // Eight rounds bring the tries from 1 to 9.
        for( const uint32_t wait : { 30u, 60u, 120u, 240u, 480u, 960u, 1800u, 1800u } )
        {
            tickTimes( wait );
            EXPECT_EQ( world.spawner.failedTries, tries ) << wait;
            world.tick();
            EXPECT_EQ( world.spawner.failedTries, ++tries ) << wait;
        }
        // Warned at the first failure and when the wait reached a minute, not at each of the nine tries.
        EXPECT_EQ( warnings(), 2u );
        // Once the spawn works again the entity comes at the next try, and is not made twice.
        world.spawner.failing = false;
        // The wait left from the last failure is still 1800 ticks, so the working spawner is not
        // used before it runs out; the next tick makes entity 101.
        tickTimes( 1800u );
        EXPECT_TRUE( world.spawner.spawned.empty() );
        world.tick();
        EXPECT_EQ( world.spawner.live, std::vector< EntityId >{ 101u } );
        // A hundred more ticks spawn nothing new, because the runtime already holds a live entity.
        tickTimes( 100u );
        EXPECT_EQ( world.spawner.spawned.size(), 1u );

        // Switching choices buys no fresh try: each talent's wait only pauses while another is chosen.
        world.spawner.failing = true;
        world.select( 1u, 1u );
        world.tick();  // the bear has never failed: tried at once
        world.select( 1u, 0u );
        world.tick();  // the first talent's last spawn worked: tried at once
        // Each of the two tries fails and warns, since it is that talent's first failure: two more
        // tries and two more warnings, bringing them to 4.
        EXPECT_EQ( world.spawner.failedTries, tries + 2u );
        EXPECT_EQ( warnings(), 4u );
        // Thirty rounds give each talent 30 ticks as the chosen one, while the unchosen talent's
        // wait stays paused; both waits of 30 end here with no try made.
        for( uint32_t round = 0u; round < 30u; ++round )
        {
            world.select( 1u, 1u );
            world.tick();
            world.select( 1u, 0u );
            world.tick();
        }
        EXPECT_EQ( world.spawner.failedTries, tries + 2u );
        // Each has waited its 30 ticks now; a spawn that works again comes at the next tick its talent applies.
        world.spawner.failing = false;
        world.select( 1u, 1u );
        world.tick();
        // The bear's try succeeds. It is the second spawn overall, after the wolf's 101, and a
        // spawn that works raises no warning.
        ASSERT_EQ( world.spawner.spawned.size(), 2u );
        EXPECT_EQ( world.spawner.spawned[ 1 ].templateCrc, BearTemplate );
        EXPECT_EQ( warnings(), 4u );
    }

    TEST( TalentLine, ATalentWhoseCheckFailsKeepsNoEffectUntilTheCheckPasses )
    {
        TalentWorld world;
        ASSERT_EQ( world.initialize(), 0 );
        world.select( 1u, 0u );
        world.finder.level = 3.0f;
        // While the check fails, the talent neither starts its impact nor spawns its entity.
        s_checkPasses = false;
        world.tick();
        EXPECT_EQ( world.runtime( 0u, 0u ).impactId, InvalidImpactId );
        EXPECT_TRUE( world.spawner.spawned.empty() );

        s_checkPasses = true;
        world.tick();
        EXPECT_TRUE( world.running( 0u, 0u ) );
        EXPECT_EQ( world.spawner.live, std::vector< EntityId >{ 101u } );

        // A check that fails again takes back what the talent had started: the impact is stopped
        // and the entity destroyed.
        s_checkPasses = false;
        world.tick();
        EXPECT_EQ( world.runtime( 0u, 0u ).impactId, InvalidImpactId );
        EXPECT_EQ( world.runtime( 0u, 0u ).spawnedEntity, InvalidEntityId );
        EXPECT_TRUE( world.spawner.live.empty() );
        // Neither the checks nor the stopped impact are left running.
        EXPECT_EQ( world.impacts.countLiveImpacts( nullptr ), 0u );
    }

    TEST( TalentLine, TheSelectionActionTakesOnlyATalentOfAKnownLevel )
    {
        TalentWorld world;
        ASSERT_EQ( world.initialize(), 0 );
        using Result = TalentLineComponent::SelectionResult;
        struct Case
        {
            uint8_t level;
            uint8_t selection;
            Result expected;
        };
        // Level 2 is no step's level. Step 0 has talents 0 and 1 only. The level-10 step has no
        // talents. Setting None on a level that holds None, or the same talent twice, is
        // Unchanged.
        const Case cases[] = {
            { 2u, 0u, TalentLineComponent::SelectionResult_InvalidLevel },
            { 1u, 2u, TalentLineComponent::SelectionResult_InvalidSelection },  // step 0 has two talents
            { 10u, 0u, TalentLineComponent::SelectionResult_InvalidSelection },  // step 2 has none
            { 1u, TalentSelection::None, TalentLineComponent::SelectionResult_Unchanged },
            { 1u, 1u, TalentLineComponent::SelectionResult_Changed },
            { 1u, 1u, TalentLineComponent::SelectionResult_Unchanged },
            { 10u, TalentSelection::None, TalentLineComponent::SelectionResult_Unchanged },
        };
        for( const Case& entry : cases )
        {
            // Cleared before each call, so that the check below sees only what that call set: 1
            // exactly when the result is Changed.
            world.component.selectionChanged = 0u;
            const Result result =
                TalentLineComponent::handleTalentLineSelection( &world.component, entry.level, entry.selection );
            EXPECT_EQ( result, entry.expected ) << int( entry.level ) << " " << int( entry.selection );
            EXPECT_EQ( world.component.selectionChanged, result == TalentLineComponent::SelectionResult_Changed ? 1u : 0u );
        }
        EXPECT_EQ( world.component.pSelection[ 0 ].selection, 1u );
        EXPECT_EQ( world.component.pSelection[ 1 ].selection, TalentSelection::None );
        // The update clears the flag (and marks the player for saving).
        world.component.selectionChanged = 1u;
        world.tick();
        EXPECT_EQ( world.component.selectionChanged, 0u );
    }

    TEST( TalentLine, TheLevelIsTheAttributeTruncatedModulo256 )
    {
        const struct
        {
            float value;
            uint8_t level;
        } cases[] = { { 0.0f, 0u },     { 4.99f, 4u },   { 255.9f, 255u }, { 256.0f, 0u },
                      { 261.5f, 5u },   { -0.5f, 0u },   { -1.0f, 255u },  { 1.0e30f, uint8_t( std::fmod( 1.0e30, 256.0 ) ) },
                      { std::numeric_limits< float >::quiet_NaN(), 0u },
                      { std::numeric_limits< float >::infinity(), 0u } };
        for( const auto& entry : cases )
        {
            EXPECT_EQ( toTalentLevel( entry.value ), entry.level ) << entry.value;
        }
    }
}  // namespace quor
