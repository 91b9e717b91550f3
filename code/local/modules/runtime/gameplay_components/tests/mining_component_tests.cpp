/*
 * Tests the server mining component against real component types, impact system, combat actions
 * and event system. MiningWorld builds these in dependency order, gives only StoneType a mining
 * impact, and makes an entity test world with a miner template (base plus mining, taking spawner
 * id and block type from creation parameters) and a prop template (base plus impact). Tests create
 * a miner with addMiner, lower the health of the impact it follows with setHealth, call update at
 * a chosen tick, and check the posted MiningEventData, the progress socket and whether the heal
 * combat action runs. The destructor frees the world before the systems its entities use.
 */
#include "gameplay_components/sources/global/mining_component.h"

#include "combat/sources/global/combat_actions.h"
#include "entity/sources/global/component_value_coding.h"
#include "entity/sources/global/creation_parameter.h"
#include "entity_testsupport/sources/global/entity_test_world.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/impact_component_data.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/voxel_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using impactsystem::InvalidImpactId;

        // Attribute crcs the health descriptions use for the value and for its max child.
        constexpr uint32_t Health = 0x6d1a0001u;
        constexpr uint32_t HealthMax = 0x6d1a0002u;
        // Template crcs for the two entity kinds the test world declares.
        constexpr uint32_t MinerTemplate = 0x6d1a0101u;
        constexpr uint32_t PropTemplate = 0x6d1a0102u;
        constexpr uint8_t StoneType = 3u;     // has a mining impact
        constexpr uint8_t BarrenType = 4u;    // has none
        constexpr uint32_t TicksPerHealDelay = 30u;  // healDelay 1 s

        // The fields up to BlockType, as the mining system spawns with them.
        const EntityCreationParameterConfig* getMiningParameterConfig()
        {
            // Seven fields in order: position (96-bit vector), orientation (128-bit quaternion),
            // four 16-bit values and one 8-bit value, none quantized. Being static, the same
            // config object encodes parameters in addMiner and is handed to the entity world.
            static const EntityCreationParameterInfo s_infos[ 7 ] = {
                { ComponentValueType_Vector3, ComponentQuantizationType_None, 96u },
                { ComponentValueType_Quaternion, ComponentQuantizationType_None, 128u },
                { ComponentValueType_Uint16, 0u, 16u }, { ComponentValueType_Uint16, 0u, 16u },
                { ComponentValueType_Uint16, 0u, 16u }, { ComponentValueType_Uint16, 0u, 16u },
                { ComponentValueType_Uint8, 0u, 8u },
            };
            static const EntityCreationParameterConfig s_config = { 0x7fu, { s_infos, 7u } };
            return &s_config;
        }

        // A description whose impact has Health (value, max 10) and nothing else.
        struct HealthDescription
        {
            // Initial value 10 and max 10, so a fresh impact starts at full health.
            std::vector< float > values{ 10.0f, 10.0f };
            AttributeDecleration max{};
            AttributeDescription root{};
            ImpactBuilder builder;
            ImpactDescriptionGenericResource resource{};

            // Builds a root Health attribute with one child of role max, seeds both from values,
            // and finishes the description under the given crc, which the running impact reports
            // as its impactCrc. root points at max and values, and the builder at root, so
            // MiningWorld keeps each description on the heap and never copies it.
            explicit HealthDescription( uint32_t crc )
            {
                max.name = AttributeRoleMax;
                max.hasName = true;
                max.fullname = HealthMax;
                root.attribute.name = Health;
                root.attribute.hasName = true;
                root.attribute.fullname = Health;
                root.attribute.dbgName = "health";
                root.attribute.children = { &max, 1u };
                root.initialValues = { values.data(), 2u };
                builder.setAttributes( &root, 1u );
                resource.pData = builder.finish( crc, "mined", false );
            }
            const ImpactDescription* get() const { return static_cast< const ImpactDescription* >( resource.pData ); }
        };

        // The MiningEventData fields the tests check, copied out of each posted event.
        struct MinedEvent
        {
            EntityId miner;
            EntityId temp;
            EntityId mined;
            uint32_t templateCrc;
            uint32_t zOrder;
            uint32_t result;
            uint8_t voxelType;
        };

        struct MiningWorld
        {
            test::RecordingAllocator typeAllocator;
            test::RecordingAllocator impactAllocator;
            ComponentTypeRegistry types{};
            NodeTypeRegistry registry;
            ImpactContext impactContext;
            ImpactSystem impacts;
            CombatActions combat;
            test::EventSystemFixture events;
            // Held on the heap; the mining system and block types keep pointers to them, which
            // stay valid for the fixture's life.
            std::unique_ptr< ServerBlockTypes > pBlockTypes = std::make_unique< ServerBlockTypes >();
            std::unique_ptr< ServerMiningSystem > pMining = std::make_unique< ServerMiningSystem >();
            std::unique_ptr< HealthDescription > pBlockImpact = std::make_unique< HealthDescription >( 0x6d1a0201u );
            std::unique_ptr< HealthDescription > pPropImpact = std::make_unique< HealthDescription >( 0x6d1a0202u );
            ServerMiningComponent::InitData minerConfig{};
            ImpactComponent::InitData propConfig{};
            IslandComponentContext island;
            // Session gameplay settings mask, copied into each update's services.
            uint32_t settings = 0u;
            // Current tick, starting at 100; a miner made by addMiner is created at this tick,
            // from which the heal test counts its pause.
            uint32_t tick = 100u;
            std::unique_ptr< test::EntityTestWorld > pWorld;

            // Types come first, then the node registry with its base node, the impact system on
            // it, combat actions on the impacts, and the event types; the world comes last because
            // its templates need the types and configs. The island context is attached after
            // creation and points at the systems, settings and tick.
            MiningWorld()
            {
                EXPECT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
                EXPECT_TRUE( registry.create( &impactAllocator ) );
                registry.registerBaseNode();
                impactContext.pRegistry = &registry;
                EXPECT_TRUE( impacts.create( &impactAllocator, ImpactSystem::DefaultMemorySize, &impactContext,
                                             &registry ) );
                EXPECT_TRUE( combat.create( &impactAllocator, &impacts, nullptr ) );
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                // Only StoneType's block gets an impact; BarrenType and type 0 keep none, which
                // the first test relies on.
                pBlockTypes->types[ StoneType ].impactDescription.pResource = &pBlockImpact->resource;
                MiningSystemServices services;
                services.pBlockTypes = pBlockTypes.get();
                pMining->bind( services );

                // The miner follows the Health attribute, waits 1 s before healing, and heals with
                // a combat action named "heal" of length 3000.
                minerConfig.attributeName = Health;
                minerConfig.healDelay = 1.0f;
                minerConfig.combatAction.sequenceData.length = 3000.0f;
                minerConfig.combatAction.name = "heal";
                propConfig.impactDescription = *pPropImpact->get();

                const ComponentDeclaration base = test::declare( EntityBaseServerComponent::TypeCrc, "base" );
                std::vector< test::TemplateSpec > specs( 2u );
                specs[ 0 ].templateCrc = MinerTemplate;
                specs[ 0 ].name = "miner";
                specs[ 0 ].components = { base, test::declare( ServerMiningComponent::TypeCrc, "mining", &minerConfig ) };
                // Copies the SpawnerId and BlockType creation fields, one each, into the mining
                // component's matching creation params.
                specs[ 0 ].initSteps = { { uint8_t( CreationParameterField_SpawnerId ), 1u, uint8_t( ServerMiningComponent::CreationParam_SpawnerId ) },
                                         { uint8_t( CreationParameterField_BlockType ), 1u, uint8_t( ServerMiningComponent::CreationParam_BlockType ) } };
                specs[ 1 ].templateCrc = PropTemplate;
                specs[ 1 ].name = "prop";
                specs[ 1 ].components = { base, test::declare( ImpactComponent::TypeCrc, "impact", &propConfig ) };
                pWorld = std::make_unique< test::EntityTestWorld >(
                    &types, std::move( specs ), EntityBaseServerComponent::TypeCrc, getIslandPredeclaredComponentTypes(),
                    IslandPredeclaredComponentTypeCount, getMiningParameterConfig() );
                EXPECT_TRUE( pWorld->created );
                island.pAllocator = pWorld->context.pAllocator;
                island.pEntitySystem = &pWorld->entitySystem;
                island.pImpactSystem = &impacts;
                island.pGameplaySettings = &settings;
                island.pCurrentTick = &tick;
                island.pMiningSystem = pMining.get();
                island.pCombatActions = &combat;
                // Set once the world exists; entities created from then on get this context.
                pWorld->entitySystem.pComponentContext = &island;
            }
            // The world goes first so destroying its entities can still reach combat actions and
            // impacts; the systems follow in reverse order of creation.
            ~MiningWorld()
            {
                pWorld.reset();
                combat.destroy();
                impacts.destroy();
                registry.destroy();
                types.destroy();
            }

            EntitySystem& entities() { return pWorld->entitySystem; }

            // A mining entity over the voxel at (4, 5, 6) (its centre as its position), for a mined entity or
            // (InvalidEntityId) a voxel of the block type.
            EntityId addMiner( EntityId mined, uint8_t blockType )
            {
                // The spawner id field carries the mined entity, or InvalidEntityId for a voxel.
                CreationParameter parameter{};
                CreationParameter::setUint16( &parameter, CreationParameterField_SpawnerId, mined,
                                              getMiningParameterConfig() );
                CreationParameter::setUint8( &parameter, CreationParameterField_BlockType, blockType,
                                             getMiningParameterConfig() );
                const EntityId id = entities().createEntity( MinerTemplate, &parameter, 1u, true );
                if( id != InvalidEntityId )
                {
                    // The position is written after creation; updates report the voxel (4, 5, 6)
                    // that holds it.
                    auto* pBase = reinterpret_cast< EntityBaseServerComponent* >( entities().getBaseComponent( id ) );
                    pBase->position = Vector3{ 4.5f, 5.5f, 6.5f, 0.0f };
                    miner( id )->connectorPosition = { &pBase->position, nullptr };
                }
                return id;
            }
            EntityId addProp()
            {
                const CreationParameter parameter{};
                return entities().createEntity( PropTemplate, &parameter, 1u, true );
            }
            ServerMiningComponent* miner( EntityId id ) { return entities().getComponent< ServerMiningComponent >( id ); }
            // The impact id lives at MiningImpactIdOffset inside the mining component.
            ImpactId impactOf( EntityId id ) { return *componentMember< ImpactId >( miner( id ), MiningImpactIdOffset ); }
            void setHealth( EntityId id, float value )
            {
                // Fails the calling test if the miner follows no impact or the write is refused.
                Impact* pImpact = impacts.getImpact( impactOf( id ) );
                ASSERT_NE( pImpact, nullptr );
                ASSERT_TRUE( impacts.setAttributeValue( pImpact, Health, value ) );
            }
            float progress( EntityId id )
            {
                float value = -1.0f;
                // Reads the float progress socket's bytes.
                memcpy( &value, miner( id )->socketProgress, sizeof( value ) );
                return value;
            }

            // One update of the miner at the tick; the mining events it posted, in order.
            std::vector< MinedEvent > update( EntityId id, uint32_t atTick )
            {
                // Both the island's tick and the services' tick are set to atTick.
                tick = atTick;
                MiningUpdateServices services;
                services.pEntities = &entities();
                services.pImpacts = &impacts;
                services.pEvents = &events.system;
                services.pCombatActions = &combat;
                services.gameplaySettings = settings;
                services.tick = atTick;
                updateMiningComponent( miner( id ), services );
                // Only mining events are kept; dispatching afterwards clears the pending list, so
                // each call returns the events of its own update.
                std::vector< MinedEvent > posted;
                for( uint64_t index = 0u; index < events.system.pending.count; ++index )
                {
                    const EventHeader* pEvent = events.system.pending.ppEntries[ index ];
                    if( pEvent->type == MiningEventData::SignatureCrc )
                    {
                        const auto& data = *static_cast< const MiningEventData* >( pEvent->pData );
                        posted.push_back( { data.entityId, data.tempMiningEntityId, data.minedEntityId,
                                            data.minedEntityTemplateCRC, data.zOrder, data.result,
                                            data.minedVoxelType } );
                    }
                }
                events.system.dispatchEvents();
                return posted;
            }
            bool healing( EntityId id )
            {
                // True while the combat action stored in the component state runs.
                return combat.isRunning( getMiningComponentState( miner( id ) )->combatAction );
            }
        };

        std::vector< uint32_t > resultsOf( const std::vector< MinedEvent >& posted )
        {
            // Results in the order the events were posted.
            std::vector< uint32_t > results;
            for( const MinedEvent& event : posted )
            {
                results.push_back( event.result );
            }
            return results;
        }
    }  // namespace

    TEST( MiningComponent, AMinedVoxelFollowsItsTypesImpactAndTypesWithoutOneAreNotMined )
    {
        MiningWorld world;
        const EntityId id = world.addMiner( InvalidEntityId, StoneType );
        ASSERT_NE( id, InvalidEntityId );
        // The block's impact runs under the block description's crc and is owned by the mining
        // entity; no miner is set yet.
        const Impact* pImpact = world.impacts.getConstImpact( world.impactOf( id ) );
        ASSERT_NE( pImpact, nullptr );
        EXPECT_EQ( pImpact->impactCrc, 0x6d1a0201u );
        EXPECT_EQ( pImpact->owner, id );
        EXPECT_EQ( getMiningComponentMiner( world.miner( id ) ), InvalidEntityId );

        // No impact to follow: the entity is not made.
        EXPECT_EQ( world.addMiner( InvalidEntityId, BarrenType ), InvalidEntityId );
        EXPECT_EQ( world.addMiner( InvalidEntityId, 0u ), InvalidEntityId );
    }

    TEST( MiningComponent, FullHealthIsUselessDamageIsReportedAndAnEmptiedBlockIsMinedThenUpdatedInOneTick )
    {
        MiningWorld world;
        const EntityId id = world.addMiner( InvalidEntityId, StoneType );
        ASSERT_NE( id, InvalidEntityId );
        // Sets entity id 2 as the miner the events report.
        setMiningComponentMiner( world.miner( id ), 2u );
        const uint32_t voxel = encodeVoxelMortonIndexInteger( 4u, 5u, 6u );

        // At full health, 10 of 10, every update reports Useless with the voxel, its type, miner
        // 2, the mining entity as the temporary one and no mined entity.
        for( uint32_t tick : { 101u, 102u } )
        {
            const std::vector< MinedEvent > posted = world.update( id, tick );
            ASSERT_EQ( posted.size(), 1u );
            EXPECT_EQ( posted[ 0 ].result, uint32_t( MiningResult_Useless ) );
            EXPECT_EQ( posted[ 0 ].zOrder, voxel );
            EXPECT_EQ( posted[ 0 ].voxelType, StoneType );
            EXPECT_EQ( posted[ 0 ].miner, 2u );
            EXPECT_EQ( posted[ 0 ].temp, id );
            EXPECT_EQ( posted[ 0 ].mined, InvalidEntityId );
        }

        // Health 6 of 10 reports Updated, with progress 1 - 6/10 = 0.6.
        world.setHealth( id, 6.0f );
        EXPECT_EQ( resultsOf( world.update( id, 103u ) ), std::vector< uint32_t >{ MiningResult_Updated } );
        EXPECT_FLOAT_EQ( world.progress( id ), 0.6f );

        // At 0 one update posts Mined and then Updated, and progress reads 0 afterwards.
        world.setHealth( id, 0.0f );
        const std::vector< MinedEvent > posted = world.update( id, 104u );
        EXPECT_EQ( resultsOf( posted ), ( std::vector< uint32_t >{ MiningResult_Mined, MiningResult_Updated } ) );
        ASSERT_EQ( posted.size(), 2u );
        EXPECT_EQ( posted[ 0 ].zOrder, voxel );
        EXPECT_EQ( posted[ 0 ].voxelType, StoneType );
        EXPECT_EQ( posted[ 0 ].miner, 2u );
        EXPECT_FLOAT_EQ( world.progress( id ), 0.0f );
    }

    TEST( MiningComponent, WithIgnoreMiningTimeTheFirstDamageMines )
    {
        MiningWorld world;
        // With this setting, health 9 of 10 already mines on the first update.
        world.settings = SessionGameplaySettingsMask_IgnoreMiningTime;
        const EntityId id = world.addMiner( InvalidEntityId, StoneType );
        ASSERT_NE( id, InvalidEntityId );
        world.setHealth( id, 9.0f );
        EXPECT_EQ( resultsOf( world.update( id, 101u ) ),
                   ( std::vector< uint32_t >{ MiningResult_Mined, MiningResult_Updated } ) );
    }

    TEST( MiningComponent, HealingStartsAfterThePauseAndEachHitStopsItAndStartsThePauseAgain )
    {
        MiningWorld world;
        const EntityId id = world.addMiner( InvalidEntityId, StoneType );  // at tick 100: heals from 130
        ASSERT_NE( id, InvalidEntityId );
        world.setHealth( id, 6.0f );
        // Healing is expected from tick 130, 100 plus the 30-tick pause, not from 105, when the
        // damage is first updated.
        world.update( id, 105u );
        EXPECT_FALSE( world.healing( id ) );
        world.update( id, 129u );
        EXPECT_FALSE( world.healing( id ) );
        world.update( id, 130u );
        EXPECT_TRUE( world.healing( id ) );
        const CombatActionHandle first = getMiningComponentState( world.miner( id ) )->combatAction;

        // A hit at 140: the healing stops and waits a full pause from then.
        world.setHealth( id, 4.0f );
        // The earlier handle stops running; 29 ticks later none runs, and after the full 30 a new
        // one does.
        world.update( id, 140u );
        EXPECT_FALSE( world.healing( id ) );
        EXPECT_FALSE( world.combat.isRunning( first ) );
        world.update( id, 140u + TicksPerHealDelay - 1u );
        EXPECT_FALSE( world.healing( id ) );
        world.update( id, 140u + TicksPerHealDelay );
        EXPECT_TRUE( world.healing( id ) );

        // The entity's end takes its healing and impact with it.
        const ImpactId impact = world.impactOf( id );
        const CombatActionHandle second = getMiningComponentState( world.miner( id ) )->combatAction;
        // Destroying the miner stops the second action and invalidates the impact it followed.
        world.entities().destroyEntity( id );
        EXPECT_FALSE( world.combat.isRunning( second ) );
        EXPECT_FALSE( world.impacts.isImpactValid( impact ) );
    }

    TEST( MiningComponent, AMinedEntityLendsItsImpactAndItsGoingMakesTheWorkUseless )
    {
        MiningWorld world;
        const EntityId prop = world.addProp();
        ASSERT_NE( prop, InvalidEntityId );
        ImpactComponent* pPropImpact = world.entities().getComponent< ImpactComponent >( prop );
        ASSERT_NE( pPropImpact, nullptr );
        // The prop runs no impact of its own yet: the mining starts its description, owned by the prop.
        ImpactComponentData::setImpactId( pPropImpact, InvalidImpactId );
        // Type 7 has no block impact; the miner starts the prop's description instead and writes
        // the new impact id into the prop's impact component.
        const EntityId id = world.addMiner( prop, 7u );
        ASSERT_NE( id, InvalidEntityId );
        const ImpactId lent = world.impactOf( id );
        EXPECT_EQ( ImpactComponentData::getImpactId( pPropImpact ), lent );
        const Impact* pImpact = world.impacts.getConstImpact( lent );
        ASSERT_NE( pImpact, nullptr );
        // Owner is the prop and target the miner; the state records the prop's template.
        EXPECT_EQ( pImpact->owner, prop );
        EXPECT_EQ( pImpact->target, id );
        EXPECT_EQ( getMiningComponentState( world.miner( id ) )->minedTemplateCrc, PropTemplate );

        world.setHealth( id, 5.0f );
        // Health 5 of 10 posts one event naming the prop and its template.
        const std::vector< MinedEvent > posted = world.update( id, 101u );
        ASSERT_EQ( posted.size(), 1u );
        EXPECT_EQ( posted[ 0 ].mined, prop );
        EXPECT_EQ( posted[ 0 ].templateCrc, PropTemplate );

        // A second miner of the same prop follows the impact that runs.
        const EntityId other = world.addMiner( prop, 7u );
        ASSERT_NE( other, InvalidEntityId );
        // Both miners share the impact; destroying the second clears the prop's impact id even
        // though the first still follows it.
        EXPECT_EQ( world.impactOf( other ), lent );
        world.entities().destroyEntity( other );
        EXPECT_EQ( ImpactComponentData::getImpactId( pPropImpact ), InvalidImpactId );

        // The prop goes: every update says the work is useless, with no voxel.
        world.entities().destroyEntity( prop );
        // With the prop gone, each update posts only Useless, with InvalidVoxelIndex and type 0.
        for( uint32_t tick : { 102u, 103u } )
        {
            const std::vector< MinedEvent > useless = world.update( id, tick );
            ASSERT_EQ( useless.size(), 1u );
            EXPECT_EQ( useless[ 0 ].result, uint32_t( MiningResult_Useless ) );
            EXPECT_EQ( useless[ 0 ].zOrder, InvalidVoxelIndex );
            EXPECT_EQ( useless[ 0 ].voxelType, 0u );
        }
    }

    TEST( MiningComponent, TheMiningSystemFindsTheComponentOfItsMiningEntity )
    {
        MiningWorld world;
        const EntityId id = world.addMiner( InvalidEntityId, StoneType );
        ASSERT_NE( id, InvalidEntityId );
        // Found for a mining entity; null for an entity without a mining component or for a null
        // entity system.
        EXPECT_EQ( findServerMiningComponent( &world.entities(), id ), world.miner( id ) );
        const EntityId prop = world.addProp();
        EXPECT_EQ( findServerMiningComponent( &world.entities(), prop ), nullptr );
        EXPECT_EQ( findServerMiningComponent( nullptr, id ), nullptr );
    }
}  // namespace quor
