// The island's collision frame pass over 1,024 sphere colliders of which 0, 10, 50 or 100% move each tick (time per
// tick, contacts per tick), paired in one run with what a user would pick instead: a general collision library's
// dynamic-tree broadphase and sphere narrowphase over the same spheres at the same poses. Before timing, both sides
// run the same ticks and the bench counts the touching pairs each finds ("contacts") and the pairs only one side
// reports ("differing"; ours tests a moving sphere along its path, the peer only at its new pose). Goals: at or under
// the peer's time with every sphere moving, within 1.2 times it when none or a tenth move.
#include "collision/sources/global/coll_system.h"
#include "server_components/sources/global/position_provider.h"

#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{
    using namespace quor;

    constexpr uint32_t ColliderCount = 1024u;
    constexpr float Radius = 0.5f;
    // Starts are drawn uniformly inside a cube of this side, on all three axes.
    constexpr float Side = 40.0f;
    // The number of ticks comparePairs runs before anything is timed, counted from 1.
    constexpr uint32_t CheckTicks = 30u;

    // Where every sphere is at a tick: a fixed start, and a small circle for the moving ones.
    struct Scene
    {
        std::vector< Vector3 > start;
        uint32_t movingCount = 0u;

        Scene( uint32_t movingPercent )
        {
            // The seed is fixed, so every Scene built for the same percentage gets identical
            // starts. This covers the one used for comparing and the one used for timing.
            std::mt19937 engine( 78u );
            std::uniform_real_distribution< float > where( 0.0f, Side );
            start.resize( ColliderCount );
            for( Vector3& p : start )
            {
                p = Vector3{ where( engine ), where( engine ), where( engine ), 0.0f };
            }
            // Integer division rounds down. 10% of 1,024 gives 102 moving spheres, 50% gives 512
            // and 100% gives all 1,024. The moving ones are always the lowest ids.
            movingCount = ColliderCount * movingPercent / 100u;
        }

        Vector3 at( uint32_t index, uint32_t tick ) const
        {
            Vector3 p = start[ index ];
            if( index < movingCount )
            {
                // Each moving sphere advances 0.2 radians per tick. Its phase is shifted by 0.01
                // radians per index, so neighbours don't move in step. At tick 0, index 0 sits at
                // its start plus (0.3, 0, 0).
                const float angle = 0.2f * float( tick ) + 0.01f * float( index );
                // The circle lies in the x-z plane with radius 0.3, and y never changes.
                p.x += 0.3f * std::cos( angle );
                p.z += 0.3f * std::sin( angle );
            }
            return p;
        }
    };

    // Gives the collision system poses straight from the Scene, evaluated at whatever tick the
    // owner stored before calling update.
    class ScenePositions final : public PositionProvider
    {
      public:
        explicit ScenePositions( const Scene* pScene ) : scene( *pScene ) {}
        // The last parameter is ignored, so the pose depends only on the id and the stored tick.
        // The orientation is written only when a pointer is given, and then always as identity.
        bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
        {
            if( id >= ColliderCount )
            {
                return false;
            }
            *pPosition = scene.at( id, tick );
            if( pOrientation != nullptr )
            {
                *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            }
            return true;
        }
        // This is a reference, so the Scene passed to the constructor must outlive the provider.
        const Scene& scene;
        uint32_t tick = 0u;
    };

    using PairSet = std::set< std::pair< uint32_t, uint32_t > >;

    // Our side: the collision system reads its poses through ScenePositions and holds one sphere
    // collider per id.
    struct Ours
    {
        bench::HeapAllocator<> allocator;
        ScenePositions positions;
        CollSystem system;

        explicit Ours( const Scene* pScene ) : positions( pScene )
        {
            system.construct();
            // The system gets the bench allocator and the position provider, and null for the
            // other two arguments.
            system.create( &allocator, nullptr, &positions, nullptr );
            SphereColliderData sphere{};
            // Every sphere gets the same masks, so no sphere is set apart from another.
            sphere.flags = ColliderFlagData{ ColliderMask_Separation, ColliderMask_Separation };
            sphere.type = SphereColliderData::SignatureCrc;
            sphere.radius = Radius;
            // The id doubles as the EntityId that ScenePositions looks up; uint16_t covers all
            // 1,024 ids.
            for( uint16_t id = 0u; id < ColliderCount; ++id )
            {
                system.addSphereCollider( sphere, id );
            }
        }
        ~Ours() { system.destroy(); }

        uint32_t tick( uint32_t number )
        {
            // This is set before update so that the system's pose queries see this tick's
            // positions.
            positions.tick = number;
            system.update( number );
            uint32_t count = 0u;
            // Only the count is used here; pairs() reads the same frame contacts again afterwards.
            system.getFrameContacts( &count );
            return count;
        }
        PairSet pairs() const
        {
            PairSet set;
            uint32_t count = 0u;
            const ContactEventData* pContacts = system.getFrameContacts( &count );
            for( uint32_t index = 0u; index < count; ++index )
            {
                const uint32_t a = pContacts[ index ].colliderInfoA.id;
                const uint32_t b = pContacts[ index ].colliderInfoB.id;
                // Each pair is stored as (smaller id, larger id), so it matches the peer's pair
                // whichever collider was A. A pair reported twice collapses into one entry.
                set.emplace( a < b ? a : b, a < b ? b : a );
            }
            return set;
        }
    };

    // The peer is Bullet's collision world with a dynamic bounding-volume tree broadphase. It
    // holds one btCollisionObject per sphere, and all of them share one btSphereShape.
    struct Peer
    {
        const Scene& scene;
        // Members are built in declaration order, and the dispatcher and the world take addresses
        // of members declared before them, so this order must be kept.
        btDefaultCollisionConfiguration configuration;
        btCollisionDispatcher dispatcher{ &configuration };
        btDbvtBroadphase broadphase;
        btCollisionWorld world{ &dispatcher, &broadphase, &configuration };
        // Declared before objects, so it is destroyed after every object that points at it.
        btSphereShape shape{ Radius };
        std::vector< std::unique_ptr< btCollisionObject > > objects;

        explicit Peer( const Scene* pScene ) : scene( *pScene )
        {
            for( uint32_t index = 0u; index < ColliderCount; ++index )
            {
                auto pObject = std::make_unique< btCollisionObject >();
                pObject->setCollisionShape( &shape );
                // The user index carries the sphere's id, which pairs() reads back to build the
                // same (low, high) pairs as our side.
                pObject->setUserIndex( int( index ) );
                // Everything is placed at tick 0; tick() then re-places only the moving ones.
                place( pObject.get(), scene.at( index, 0u ) );
                world.addCollisionObject( pObject.get() );
                objects.push_back( std::move( pObject ) );
            }
        }
        ~Peer()
        {
            // Objects are removed from the world here because the objects vector, declared last,
            // is destroyed before the world.
            for( auto& pObject : objects )
            {
                world.removeCollisionObject( pObject.get() );
            }
        }
        static void place( btCollisionObject* pObject, const Vector3& p )
        {
            btTransform transform;
            transform.setIdentity();
            transform.setOrigin( btVector3( p.x, p.y, p.z ) );
            pObject->setWorldTransform( transform );
        }

        // Touching pairs: manifolds with a contact at or inside the surfaces.
        uint32_t tick( uint32_t number )
        {
            // Only the first movingCount objects are re-placed, since Scene::at leaves all the
            // others at their start.
            for( uint32_t index = 0u; index < scene.movingCount; ++index )
            {
                place( objects[ index ].get(), scene.at( index, number ) );
            }
            // One discrete pass at the new poses, with no sweep between the old and new positions.
            world.performDiscreteCollisionDetection();
            uint32_t count = 0u;
            const int manifolds = dispatcher.getNumManifolds();
            for( int index = 0; index < manifolds; ++index )
            {
                const btPersistentManifold* pManifold = dispatcher.getManifoldByIndexInternal( index );
                for( int point = 0; point < pManifold->getNumContacts(); ++point )
                {
                    // A manifold can hold points that are apart. One point at distance zero or
                    // less counts the pair, and the break keeps it to one count per manifold.
                    if( pManifold->getContactPoint( point ).getDistance() <= 0.0f )
                    {
                        ++count;
                        break;
                    }
                }
            }
            return count;
        }
        PairSet pairs()
        {
            PairSet set;
            const int manifolds = dispatcher.getNumManifolds();
            for( int index = 0; index < manifolds; ++index )
            {
                const btPersistentManifold* pManifold = dispatcher.getManifoldByIndexInternal( index );
                bool touching = false;
                for( int point = 0; point < pManifold->getNumContacts(); ++point )
                {
                    // This is the same touching rule as tick(), so pairs().size() equals the count
                    // tick() returned.
                    touching = touching || pManifold->getContactPoint( point ).getDistance() <= 0.0f;
                }
                if( touching )
                {
                    const uint32_t a = uint32_t( pManifold->getBody0()->getUserIndex() );
                    const uint32_t b = uint32_t( pManifold->getBody1()->getUserIndex() );
                    set.emplace( a < b ? a : b, a < b ? b : a );
                }
            }
            return set;
        }
    };

    // The same ticks on both sides: touching pairs per tick and the pairs only one side found.
    void comparePairs( benchmark::State& state, uint32_t movingPercent )
    {
        // A fresh Scene and fresh instances of both sides; nothing in this function is timed.
        const Scene scene( movingPercent );
        Ours ours( &scene );
        Peer peer( &scene );
        uint64_t ourPairs = 0u;
        uint64_t peerPairs = 0u;
        uint64_t differing = 0u;
        // Ticks start at 1, because the peer's constructor already placed everything at tick 0.
        for( uint32_t tick = 1u; tick <= CheckTicks; ++tick )
        {
            ours.tick( tick );
            peer.tick( tick );
            const PairSet a = ours.pairs();
            const PairSet b = peer.pairs();
            ourPairs += a.size();
            peerPairs += b.size();
            // This adds the symmetric difference. For example, ours {(1,2),(3,4)} and peer
            // {(1,2),(5,6)} add 2 for that tick.
            for( const auto& pair : a )
            {
                differing += b.count( pair ) == 0u ? 1u : 0u;
            }
            for( const auto& pair : b )
            {
                differing += a.count( pair ) == 0u ? 1u : 0u;
            }
        }
        // All three counters are averages per tick over CheckTicks.
        state.counters[ "pairs_ours" ] = double( ourPairs ) / CheckTicks;
        state.counters[ "pairs_peer" ] = double( peerPairs ) / CheckTicks;
        state.counters[ "differing" ] = double( differing ) / CheckTicks;
    }

    void BM_CollSystem( benchmark::State& state )
    {
        const uint32_t movingPercent = uint32_t( state.range( 0 ) );
        // Only this benchmark runs the comparison, so the pair and differing counters appear only
        // on our side's rows.
        comparePairs( state, movingPercent );
        // A fresh Scene and system are used for the timed loop, so it starts again from tick 1.
        const Scene scene( movingPercent );
        Ours ours( &scene );
        uint32_t tick = 1u;
        uint64_t contacts = 0u;
        for( auto _ : state )
        {
            // The tick keeps rising across iterations, so the moving spheres keep circling rather
            // than holding one pose.
            contacts += ours.tick( tick++ );
            benchmark::DoNotOptimize( contacts );
        }
        // The average number of touching pairs per timed tick.
        state.counters[ "contacts" ] = double( contacts ) / double( state.iterations() );
    }

    void BM_Peer( benchmark::State& state )
    {
        const uint32_t movingPercent = uint32_t( state.range( 0 ) );
        const Scene scene( movingPercent );
        Peer peer( &scene );
        uint32_t tick = 1u;
        uint64_t contacts = 0u;
        for( auto _ : state )
        {
            contacts += peer.tick( tick++ );
            benchmark::DoNotOptimize( contacts );
        }
        state.counters[ "contacts" ] = double( contacts ) / double( state.iterations() );
    }

    // With Arg, the rows are named like BM_CollSystem/10, which are the names the ratio lines
    // below pair up.
    BENCHMARK( BM_CollSystem )->Arg( 0 )->Arg( 10 )->Arg( 50 )->Arg( 100 )->Unit( benchmark::kMicrosecond );
    BENCHMARK( BM_Peer )->Arg( 0 )->Arg( 10 )->Arg( 50 )->Arg( 100 )->Unit( benchmark::kMicrosecond );
    QUOR_BENCH_RATIO( "BM_CollSystem/0", "BM_Peer/0" );
    QUOR_BENCH_RATIO( "BM_CollSystem/10", "BM_Peer/10" );
    QUOR_BENCH_RATIO( "BM_CollSystem/50", "BM_Peer/50" );
    QUOR_BENCH_RATIO( "BM_CollSystem/100", "BM_Peer/100" );
}  // namespace

QUOR_BENCH_MAIN();
