/*
 * Checks the component catalogue against the registry that createIslandComponentTypes builds from
 * it, and against the tick steps that drive component updates. The first tests register the
 * catalogue into a fresh ComponentTypeRegistry. They then compare each descriptor's name, hash,
 * index, callback pointers and predeclared slot with its catalogue row, check which server types
 * save and load through their own functions, and check that a type registered afterwards keeps its
 * save and load apart. The last two tests check that each tick step maps to at most one type and
 * that runComponentTickStep hands each type's chunks to its step's update. For that they use a
 * table whose updates only record what they were given into a shared vector.
 */
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include "gameplay_components/sources/global/bt_host_component.h"
#include "gameplay_components/sources/global/component_tick.h"
#include "gameplay_components/sources/global/crafting_component.h"
#include "gameplay_components/sources/global/discover_component.h"
#include "gameplay_components/sources/global/grow_component.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "gameplay_components/sources/global/interaction_component.h"
#include "gameplay_components/sources/global/inventory_component.h"
#include "gameplay_components/sources/global/island_gateway_components.h"
#include "gameplay_components/sources/global/logic_components.h"
#include "gameplay_components/sources/global/loot_components.h"
#include "gameplay_components/sources/global/npc_control_component.h"
#include "gameplay_components/sources/global/pacify_component.h"
#include "gameplay_components/sources/global/player_control_component.h"
#include "gameplay_components/sources/global/player_inventory_component.h"
#include "gameplay_components/sources/global/quest_component.h"
#include "gameplay_components/sources/global/talent_line_component.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quor
{
    TEST( ComponentCatalogue, EveryIslandRegistersTheRowsInOrderWithTheirHashesAndCallbacks )
    {
        // One allocator serves both passes, while each pass builds and destroys its own registry,
        // so the second pass shows that registering into a clean registry yields the same rows
        // again.
        test::RecordingAllocator allocator;
        for( int island = 0; island < 2; ++island )
        {
            ComponentTypeRegistry registry{};
            // The server rows take their callbacks from getServerComponentCallbacks; the registry
            // must then hold exactly one descriptor per catalogue row.
            ASSERT_TRUE( createIslandComponentTypes( &registry, &allocator, getServerComponentCallbacks() ) );
            ASSERT_EQ( registry.count, ComponentCatalogueSize );
            // Five hashes in slot order: a row whose hash sits at slot k must carry
            // predeclaredIndex k, and any other row must carry NotPredeclared.
            const uint32_t predeclared[] = { 0xd27b8ea5u, 0x73597dcbu, 0x0e8fa603u, 0xed152c1eu, 0x228334e8u };
            for( uint32_t row = 0u; row < ComponentCatalogueSize; ++row )
            {
                const ComponentCatalogueEntry& entry = getComponentCatalogue()[ row ];
                const ComponentTypeDescriptor& type = registry.pDescriptors[ row ];
                EXPECT_STREQ( type.pName, entry.pName ) << row;
                EXPECT_EQ( type.typeCrc, entry.typeHash ) << entry.pName;
                EXPECT_EQ( type.typeIndex, row ) << entry.pName;
                // The catalogue row's own getTypeIndex must answer the same row, so code that asks
                // the catalogue and code that asks the registry agree on the index.
                EXPECT_EQ( entry.getTypeIndex(), row ) << entry.pName;
                // Pairs the presence of each descriptor callback with the flag in entry.callbacks
                // that should request it, so a row has a callback exactly when its flag is set.
                const struct
                {
                    bool present;
                    uint32_t bit;
                } callbacks[] = { { type.create != nullptr, ServerComponentCallback_Create },
                                  { type.initialize != nullptr, ServerComponentCallback_Initialize },
                                  { type.shutdown != nullptr, ServerComponentCallback_Shutdown },
                                  { type.save != nullptr, ServerComponentCallback_Save },
                                  { type.load != nullptr, ServerComponentCallback_Load } };
                for( const auto& callback : callbacks )
                {
                    EXPECT_EQ( callback.present, ( entry.callbacks & callback.bit ) != 0u )
                        << entry.pName << " callback " << callback.bit;
                }
                uint64_t expectedList = NotPredeclared;
                for( uint32_t slot = 0u; slot < 5u; ++slot )
                {
                    // The five hashes are distinct, so at most one slot matches, and keeping the
                    // last match without breaking out gives the same answer.
                    expectedList = predeclared[ slot ] == entry.typeHash ? slot : expectedList;
                }
                EXPECT_EQ( type.predeclaredIndex, expectedList ) << entry.pName;
            }
            // The components built so far take their own create callbacks over the do-nothing ones.
            EXPECT_EQ( registry.pDescriptors[ SqrTriggerComponent::getType() ].create, &keepSqrTriggerConfig );
            EXPECT_EQ( registry.pDescriptors[ ServerQuestTriggerComponent::getType() ].create,
                       &keepQuestTriggerConfig );
            EXPECT_EQ( registry.pDescriptors[ ServerIslandMetaDataComponent::getType() ].create,
                       &keepIslandMetaDataConfig );
            EXPECT_EQ( registry.pDescriptors[ ServerMarkerComponent::getType() ].create, &keepMarkerConfig );
            // Frees the descriptors before the next pass builds a new registry.
            registry.destroy();
        }
    }

    TEST( ComponentCatalogue, EachSavedTypeWritesAndReadsItsRecordsThroughItsOwnComponent )
    {
        // A type's row that named another type's save or load would build and then write or read the wrong layout
        // into every saved island.
        const struct
        {
            // Yields the type's index, which is also its catalogue row and its slot in
            // registry.pDescriptors.
            uint64_t ( *getType )();
            ComponentSaveFunction save;
            ComponentLoadFunction load;
        } saved[] = {
            { &ServerPlayerControlComponent::getType, &savePlayerControlComponent, &loadPlayerControlComponent },
            { &ImpactComponent::getType, &saveImpactComponent, &loadImpactComponent },
            { &WorldBlockingComponent::getType, &saveWorldBlockingComponent, &loadWorldBlockingComponent },
            { &ServerInventoryComponent::getType, &saveInventoryComponent, &loadInventoryComponent },
            { &ServerLootDropComponent::getType, &saveLootDropComponent, &loadLootDropComponent },
            { &ServerInteractionComponent::getType, &saveInteractionComponent, &loadInteractionComponent },
            { &ServerCraftingComponent::getType, &saveCraftingComponent, &loadCraftingComponent },
            { &ServerGrowComponent::getType, &saveGrowComponent, &loadGrowComponent },
            { &BasicBTHostComponent::getType, &saveBTHostComponent, &loadBTHostComponent },
            { &ServerLandingPadComponent::getType, &saveLandingPadComponent, &loadLandingPadComponent },
            { &TalentLineComponent::getType, &saveTalentLineComponent, &loadTalentLineComponent },
            { &NPCControlComponent::getType, &saveNpcControlComponent, &loadNpcControlComponent },
            { &ServerPacifyComponent::getType, &savePacifyComponent, &loadPacifyComponent },
            { &QuestComponent::getType, &saveQuestComponent, &loadQuestComponent },
            { &PlayerInventoryComponent::getType, &savePlayerInventoryComponent, &loadPlayerInventoryComponent },
            { &DiscoverComponent::getType, &saveDiscoverComponent, &loadDiscoverComponent },
        };
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        ASSERT_TRUE( createIslandComponentTypes( &registry, &allocator, getServerComponentCallbacks() ) );
        // Collects the rows checked above, so the second loop looks only at the types without
        // their own save and load.
        std::set< uint64_t > savedTypes;
        for( const auto& type : saved )
        {
            const ComponentTypeDescriptor& descriptor = registry.pDescriptors[ type.getType() ];
            EXPECT_EQ( descriptor.save, type.save ) << descriptor.pName;
            EXPECT_EQ( descriptor.load, type.load ) << descriptor.pName;
            savedTypes.insert( type.getType() );
        }
        // No other server type saves or loads through a component of its own.
        for( uint32_t index = 0u; index < ServerComponentTypeCount; ++index )
        {
            // The callback table starts at the first server row, so its entry 0 belongs to
            // catalogue row FirstServerComponentTypeIndex; savedTypes holds catalogue rows, so the
            // row is what gets looked up.
            const uint32_t row = FirstServerComponentTypeIndex + index;
            if( savedTypes.count( row ) == 0u )
            {
                // Checked on the table handed to createIslandComponentTypes, so a server row that
                // should not save has no save to register in the first place.
                EXPECT_EQ( getServerComponentCallbacks()[ index ].save, nullptr )
                    << getComponentCatalogue()[ row ].pName;
                EXPECT_EQ( getServerComponentCallbacks()[ index ].load, nullptr )
                    << getComponentCatalogue()[ row ].pName;
            }
        }
        registry.destroy();
    }

    TEST( ComponentCatalogue, SaveAndLoadAreTakenInThatOrderAndStoredTheOtherWay )
    {
        // Two types with distinct save and load callbacks: a swap would hand the reader to the writer.
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        ASSERT_TRUE( createIslandComponentTypes( &registry, &allocator, getServerComponentCallbacks() ) );
        struct Recorder
        {
            // The bodies stay empty because the test only compares the stored function pointers
            // and never calls them.
            static void save( ComponentHeader*, SaveDataStream*, ComponentContext* ) {}
            static void load( ComponentHeader*, SaveDataStream*, ComponentContext*, uint32_t ) {}
        };
        // The index starts as UnregisteredIndex, and registerType writes the row it assigns into
        // it.
        uint64_t index = ComponentTypeRegistry::UnregisteredIndex;
        // Every other callback goes in as null, so save and load are the only functions that can
        // land in the new descriptor.
        registry.registerType( &index, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr, nullptr,
                               &Recorder::save, &Recorder::load, 0x12345678u, "Recorder" );
        // A type registered after the catalogue takes the next free row, which is the catalogue's
        // size.
        ASSERT_EQ( index, ComponentCatalogueSize );
        EXPECT_EQ( registry.pDescriptors[ index ].save, &Recorder::save );
        EXPECT_EQ( registry.pDescriptors[ index ].load, &Recorder::load );
        registry.destroy();
    }

    TEST( ComponentCatalogue, EachStepDrivesAtMostOneTypeAndTypesWithoutAnUpdateHaveNoStep )
    {
        // The names are spelled as the catalogue spells them, spaces included, and exactly these
        // rows must carry a tick step.
        const std::set< std::string > driven = { "DayTimeComponent",
                                                 "Collision Component",
                                                 "SendTransportBufferComponent",
                                                 "ServerInventorySpawnerComponent",
                                                 "EnemyServerControlComponent",
                                                 "ImpactComponent",
                                                 "HistoryBufferComponent",
                                                 "World Blocking Component",
                                                 "ServerLootDropComponent",
                                                 "ServerInteractionComponent",
                                                 "ServerLootEntityComponent",
                                                 "ServerCraftingComponent",
                                                 "ServerSwitchIslandComponent",
                                                 "ServerPortalComponent",
                                                 "ServerGrowComponent",
                                                 "ServerFluidSourceComponent",
                                                 "ServerIslandMetaData",
                                                 "Basic BT Host",
                                                 "ProjectileComponent",
                                                 "ServerMiningComponent",
                                                 "ServerLandingPadComponent",
                                                 "LifeTimeComponent",
                                                 "TalentLineComponent",
                                                 "SqrTriggerComponent",
                                                 "ServerEnvironmentRequirementComponent",
                                                 "QuestGiverComponent",
                                                 "NPCControlComponent",
                                                 "ServerPacifyComponent",
                                                 "ServerQuestTriggerComponent",
                                                 "PlayerInventoryComponent",
                                                 "ServerGiftingComponent",
                                                 "DiscoverComponent" };
        // Each driven row's step must be new to this set, so two types sharing one step fail the
        // insert.
        std::set< uint32_t > steps;
        for( uint32_t row = 0u; row < ComponentCatalogueSize; ++row )
        {
            const ComponentCatalogueEntry& entry = getComponentCatalogue()[ row ];
            EXPECT_EQ( entry.tick != ComponentTickStep_None, driven.count( entry.pName ) == 1u ) << entry.pName;
            if( entry.tick != ComponentTickStep_None )
            {
                EXPECT_TRUE( steps.insert( entry.tick ).second ) << entry.pName;
                // The reverse lookup from a step must land on the very same catalogue entry
                // object.
                EXPECT_EQ( findComponentOfTickStep( entry.tick ), &entry );
            }
        }
        // Each step in the set came from one row whose name is listed, so equal sizes mean every
        // listed name matched a row with a step.
        EXPECT_EQ( steps.size(), driven.size() );
        // The steps of island-level work have no type and no update of their own.
        const ComponentUpdateTable& updates = getComponentUpdates();
        for( ComponentTickStep step : { ComponentTickStep_VisibilityAndDestroyRequests,
                                        ComponentTickStep_DelayedItemDrops, ComponentTickStep_IslandTail } )
        {
            EXPECT_EQ( findComponentOfTickStep( step ), nullptr ) << getComponentTickStepName( step );
            EXPECT_EQ( updates.steps[ step ], nullptr ) << getComponentTickStepName( step );
        }
        // Every type's step has its update. The event spawners' update takes a world event id, so it cannot be a
        // step's update; their type drives no step.
        for( uint32_t step = 1u; step <= ComponentTickStep_Count; ++step )
        {
            if( findComponentOfTickStep( ComponentTickStep( step ) ) != nullptr )
            {
                EXPECT_NE( updates.steps[ step ], nullptr ) << step;
            }
            const ComponentCatalogueEntry* pType = findComponentOfTickStep( ComponentTickStep( step ) );
            EXPECT_TRUE( pType == nullptr || pType->typeHash != ServerEventSpawnerComponent::TypeCrc ) << step;
        }
        EXPECT_STREQ( getComponentTickStepName( ComponentTickStep_SqrTrigger ), "SqrTrigger" );
        EXPECT_STREQ( getComponentTickStepName( ComponentTickStep( 37u ) ), "" );
    }

    namespace
    {
        // What each step's update was handed, in the order the steps ran.
        struct StepRecord
        {
            uint32_t step;
            // Null when the step's type has no components in the world or the step has no type.
            ChunkHeader* pFirstChunk;
            uint32_t recordSize;
        };
        // Shared by every recordStep instance, so the test clears it before running the steps.
        std::vector< StepRecord > s_records;

        // The step number travels as a template argument because the update signature carries
        // none; each step gets its own instance that stamps its number into the record.
        template< uint32_t Step >
        void recordStep( const ComponentUpdateRange& range, const ComponentUpdateContext& )
        {
            s_records.push_back( { Step, range.pFirstChunk, range.recordSize } );
        }

        // Builds a table whose slots mirror the real updates. A step with a real update gets the
        // matching recordStep instance and any other step stays null, so runComponentTickStep
        // picks the same steps as with the real table but only records what it hands over.
        template< uint32_t... Steps >
        ComponentUpdateTable makeRecordingTable( std::integer_sequence< uint32_t, Steps... > )
        {
            ComponentUpdateTable table{};
            ( ( table.steps[ Steps ] =
                    getComponentUpdates().steps[ Steps ] != nullptr ? &recordStep< Steps > : nullptr ),
              ... );
            return table;
        }
    }  // namespace

    TEST( ComponentTick, EachStepHandsItsTypesComponentsToItsUpdateOnceInOrder )
    {
        test::CatalogueWorld world;
        // Adds the entity whose components the steps will be handed, and stops early if the world
        // could not create it.
        const EntityId everything = world.add( test::CatalogueEverythingTemplate );
        ASSERT_NE( everything, InvalidEntityId );
        const ComponentUpdateTable recording =
            makeRecordingTable( std::make_integer_sequence< uint32_t, ComponentTickStep_Count + 1u >{} );
        s_records.clear();
        // Runs one step past each end as well: steps 0 and Count + 1 are missing from the expected
        // list, so they must reach no update.
        for( uint32_t step = 0u; step <= ComponentTickStep_Count + 1u; ++step )
        {
            runComponentTickStep( ComponentTickStep( step ), world.context(), recording );
        }
        // The expected order is ascending step number, kept to the steps with a real update, which
        // is the order they were run above.
        std::vector< uint32_t > expectedSteps;
        for( uint32_t step = 1u; step <= ComponentTickStep_Count; ++step )
        {
            if( getComponentUpdates().steps[ step ] != nullptr )
            {
                expectedSteps.push_back( step );
            }
        }
        ASSERT_EQ( s_records.size(), expectedSteps.size() );
        for( size_t index = 0u; index < s_records.size(); ++index )
        {
            const StepRecord& record = s_records[ index ];
            EXPECT_EQ( record.step, expectedSteps[ index ] );
            const ComponentCatalogueEntry* pType = findComponentOfTickStep( ComponentTickStep( record.step ) );
            // A step that has an update but no type must be handed no chunk.
            if( pType == nullptr )
            {
                EXPECT_EQ( record.pFirstChunk, nullptr ) << record.step;
                continue;
            }
            const uint64_t typeIndex = pType->getTypeIndex();
            // The record size handed to the update must be the registered component size of the
            // step's type.
            EXPECT_EQ( record.recordSize, world.types.pDescriptors[ typeIndex ].componentSize ) << pType->pName;
            EXPECT_EQ( record.pFirstChunk, world.entities().componentStorage.getFirstChunk( typeIndex ) )
                << pType->pName;
            // The first chunk is null when the type has no components; when there is one, it must
            // belong to the step's own type.
            if( record.pFirstChunk != nullptr )
            {
                EXPECT_EQ( record.pFirstChunk->typeIndex, typeIndex ) << pType->pName;
            }
        }
        // The entity holds components of most driven types: their steps saw their chunks.
        size_t withChunks = 0u;
        for( const StepRecord& record : s_records )
        {
            withChunks += record.pFirstChunk != nullptr ? 1u : 0u;
        }
        // collectDrivenTypes comes from the test world, and at least that many steps must have
        // been handed a chunk.
        EXPECT_GE( withChunks, world.collectDrivenTypes().size() );
    }
}  // namespace quor
