/*
 * Supplies the fakes and the probe node that the selection, filter and spawn node tests plug into
 * the impact context. Poses, radii, flags, affiliations and template CRCs are looked up from maps,
 * with fixed answers for ids that are not in them. The spawner records every request it gets.
 * SelectionNodeFixture::SetUp registers the probe, seeds both random generators and points the
 * context at each fake, so a tree built by describe or describeEmpty runs against them. The
 * probe's element lists are static and live across tests, so SetUp clears them each time.
 */
#pragma once

// The node set-up of the selection, filter and spawn node tests: the impact fixture with small stand-ins of the
// island's entity poses, affiliations and entity creation, and a probe that keeps voxel and position elements.

#include "impact_node_fixture.h"

#include "server_components/sources/global/entity_config_component.h"

#include "base/sources/global/random.h"

#include <map>
#include <set>
#include <vector>

namespace quor::test
{
    // One stored transform per entity, handed back by getEntityTransform.
    struct Pose
    {
        Vector3 position;
        Quaternion orientation;
    };

    class FakePositions final : public PositionProvider
    {
      public:
        // An entity without an entry here makes getEntityTransform fail.
        std::map< EntityId, Pose > poses;
        // Read by getEntityRadius; an id that is not present reads as a radius of 0.
        std::map< EntityId, float > halfHeights;
        // Membership alone answers isConfigFlagSet.
        std::set< EntityId > targetable;
        // Returned by countEnemiesInRange whatever the position asked about.
        uint8_t enemyCount = 0u;
        // Overwritten by each countEnemiesInRange call so a test can check the radius a node asked
        // for; it stays -1 if no node asked.
        float lastEnemyRadius = -1.0f;

        // Fails without writing anything for an unknown id. The orientation is written only when
        // the caller passes a pointer for it, so a caller may ask for the position alone.
        bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
        {
            const auto found = poses.find( id );
            if( found == poses.end() )
            {
                return false;
            }
            *pPosition = found->second.position;
            if( pOrientation != nullptr )
            {
                *pOrientation = found->second.orientation;
            }
            return true;
        }
        uint8_t countEnemiesInRange( const Vector3&, float radius ) override
        {
            lastEnemyRadius = radius;
            return enemyCount;
        }
        float getEntityRadius( EntityId id ) override
        {
            const auto found = halfHeights.find( id );
            return found != halfHeights.end() ? found->second : 0.0f;
        }
        // Any id in targetable answers true and every other id answers false.
        bool isConfigFlagSet( EntityId id ) override { return targetable.count( id ) != 0u; }

        // Sets or replaces the pose, with 0 as the fourth component of the vector; the orientation
        // defaults to {0, 0, 0, 1}.
        void place( EntityId id, float x, float y, float z, Quaternion orientation = { 0.0f, 0.0f, 0.0f, 1.0f } )
        {
            poses[ id ] = Pose{ Vector3{ x, y, z, 0.0f }, orientation };
        }
    };

    class FakeAffiliations final : public EntityConfigProvider
    {
      public:
        // An id without an entry reads as Affiliation_Neutral, so a test only lists the entities
        // that need another affiliation.
        std::map< EntityId, uint32_t > affiliations;
        // An id without an entry reads as template CRC 0.
        std::map< EntityId, uint32_t > templates;

        uint32_t getConfigComponentValue( EntityId id ) override
        {
            const auto found = affiliations.find( id );
            return found != affiliations.end() ? found->second : uint32_t( Affiliation_Neutral );
        }
        uint32_t getEntityTemplateCrc( EntityId id ) override
        {
            const auto found = templates.find( id );
            return found != templates.end() ? found->second : 0u;
        }
    };

    // Records what it is asked to create and destroy; answers ids from 100 on, or none when refusing.
    class FakeSpawner final : public EntitySpawner
    {
      public:
        // Each description is pushed before the refuse check, so a refused spawn is still
        // recorded.
        std::vector< EntitySpawnDescription > spawned;
        std::vector< std::pair< EntityId, bool > > destroyed;
        bool refuse = false;
        // Each accepted creation through either create method uses up the next id: 100, then 101,
        // and so on.
        EntityId nextId = 100u;

        EntityId createEntity( uint32_t, const CreationParameter* ) override { return refuse ? InvalidEntityId : nextId++; }
        EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
        {
            spawned.push_back( description );
            return refuse ? InvalidEntityId : nextId++;
        }
        // Records the id together with the loot flag, in call order.
        void destroyEntity( EntityId id, bool dropLoot ) override { destroyed.emplace_back( id, dropLoot ); }
        // No records are ever given, so this always answers null.
        const EntityRecord* getEntityRecord( const EntityRecord**, EntityId ) override { return nullptr; }
    };

    // Keeps copies of the voxel and position elements its runs got, one list per run.
    struct ElementProbe
    {
        static constexpr uint32_t TypeId = 0x7e57e1e3u;
        // Static because the handler is a plain function with no instance to reach; one inner list
        // is added per handler call.
        static inline std::vector< std::vector< VoxelSelection > > voxels;
        static inline std::vector< std::vector< ImpactPosition > > points;
        // Filled in by registerType in SetUp.
        static inline ImpactNodeTypeSlot slot = -1;

        // Each call appends one empty list to both vectors, so a run has the same index in voxels
        // and in points. Elements of any other type are ignored, and a run with such input leaves
        // both of its lists empty.
        static void handle( Impact*, ImpactContext*, uint32_t, const ImpactDataArray& input )
        {
            voxels.emplace_back();
            points.emplace_back();
            for( uint64_t index = 0u; index < input.count; ++index )
            {
                if( input.elementType == VoxelSelection::SignatureCrc )
                {
                    voxels.back().push_back( static_cast< const VoxelSelection* >( input.pElements )[ index ] );
                }
                else if( input.elementType == ImpactPosition::SignatureCrc )
                {
                    points.back().push_back( static_cast< const ImpactPosition* >( input.pElements )[ index ] );
                }
            }
        }
    };

    class SelectionNodeFixture : public NodeFixture
    {
      protected:
        FakePositions positions;
        FakeAffiliations affiliations;
        FakeSpawner spawner;
        // Both generators start from fixed seeds (the default MWC state and 77 for the twister),
        // so random choices repeat from run to run.
        MwcRandom mwc = {};
        MersenneTwister twister = {};
        ImpactBuilder builder;

        void SetUp() override
        {
            // The base set-up runs before anything here uses registry or context.
            NodeFixture::SetUp();
            ElementProbe::voxels.clear();
            ElementProbe::points.clear();
            // Static so the variant table outlives this call. Its single any-kind variant means
            // the probe is called with whatever input its parent passes on.
            static const ImpactNodeHandlerVariant s_probe[] = { { ImpactDataKind_Any, &ElementProbe::handle } };
            registry.registerType( &ElementProbe::slot, 1u, nullptr, nullptr, s_probe, 1u, ElementProbe::TypeId,
                                   "ElementProbe" );
            mwc.initDefault();
            twister.seed( 77u );
            context.pPositionProvider = &positions;
            context.pEntityConfigProvider = &affiliations;
            context.pSpawner = &spawner;
            context.pMwcRandom = &mwc;
            context.pTwister = &twister;
        }

        // The node under the root with the probes as its children.
        template< typename Config >
        const ImpactDescription* describe( uint32_t typeId, const Config& config, bool oneShot = false )
        {
            // The config node goes under the root (index 0), and both probes become its children
            // in the order they are added.
            const uint16_t node = addConfigNode( &builder, 0u, typeId, config );
            builder.addNode( node, ChildProbe::TypeId );
            builder.addNode( node, ElementProbe::TypeId );
            return builder.finish( 0x9017u, "selection", oneShot );
        }
        // Has no config and no ElementProbe; only ChildProbe sits under the node.
        const ImpactDescription* describeEmpty( uint32_t typeId )
        {
            const uint16_t node = builder.addNode( 0u, typeId );
            builder.addNode( node, ChildProbe::TypeId );
            return builder.finish( 0x9018u, "selection", false );
        }
        // Points at the vector's storage, so the vector must outlive the array. An empty vector
        // gives a null pointer and a count of 0.
        static ImpactDataArray entities( const std::vector< EntityInteractionData >& elements )
        {
            return ImpactDataArray{ EntityInteractionData::SignatureCrc, elements.empty() ? nullptr : elements.data(),
                                    elements.size() };
        }
        // The empty input: kind None, no elements.
        static ImpactDataArray none() { return ImpactDataArray{ ImpactDataKind_None, nullptr, 0u }; }
    };
}  // namespace quor::test
