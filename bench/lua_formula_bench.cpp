// Script formulas as impact nodes call them: per call the script's chunk runs again (a chunk that only defines
// globals has them set as its run would set them), the impacts are wrapped in new bound objects and the global is
// called in a protected call under the running-time bounds; per tick the island collects the garbage in full.
// Paired with the floor: a bare lua_pcall of the same function, fetched once, with argument objects made once,
// and the same full collection per tick. Reported per tick of 100 to 1,000 calls; "gc_ms_per_tick" is the
// collection's share.
// Medians of ten interleaved repetitions, ours / bare at 100 and 1,000 calls, at machine load 7-11: 2.34-2.54 /
// 2.34-2.47 before; 1.66-1.69 / 1.66-1.72 after the collector was left stopped between calls until the heap grows
// (a restart on every call began a collection step at the call's first allocation), a defining chunk's run became
// setting its globals, and bound objects stopped being queued for a finalizer that does nothing.

#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/lua_binding.h"
#include "vx_impacts/sources/global/lua_state.h"
#include "vx_world/sources/global/server_bundle.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <chrono>
#include <cstring>

namespace quor
{
    namespace
    {
        const char s_formula[] = "function changeAttribute( target, source, point, slot, behind )\n"
                                 "  local health = target.getAttribute( 0x100 )\n"
                                 "  local damage = source.getAttribute( 0x100 ).Value * 0.5\n"
                                 "  if behind then damage = damage * 2 end\n"
                                 "  return health.Value - damage > 0\n"
                                 "end\n";

        class Finder final : public ImpactFinder
        {
          public:
            ImpactSystem* pSystem = nullptr;
            const Impact* getEntityImpact( EntityId ) const override { return nullptr; }
            Impact* getEntityImpact( EntityId ) override { return nullptr; }
            const Impact* getImpact( impactsystem::ImpactId id ) const override { return pSystem->getConstImpact( id ); }
            Impact* getImpact( impactsystem::ImpactId id ) override { return pSystem->getImpact( id ); }
            bool getEntityAttributeValue( float*, EntityId, uint32_t ) override { return false; }
            bool setEntityAttributeValue( float, EntityId, uint32_t ) override { return false; }
            void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
            void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
            Impact* getInventorySlotImpact( EntityId, uint32_t ) override { return nullptr; }
            Impact* getEquipmentSlotImpact( EntityId, uint32_t ) override { return nullptr; }
        };

        // One island's state with two live impacts that carry the attribute the formula reads.
        struct Island
        {
            bench::HeapAllocator<> allocator;
            NodeTypeRegistry registry;
            ImpactContext context;
            ImpactSystem system;
            LuaState lua;
            Finder finder;
            float initialValue = 40.0f;
            AttributeDescription attribute = {};
            ImpactBuilder builder;
            impactsystem::ImpactId ids[ 2 ] = {};
            LuaObject script = {};
            Vector3 point = { 1.0f, 2.0f, 3.0f, 0.0f };

            Island()
            {
                LuaState::create( &lua, &allocator );
                registry.create( &allocator );
                registry.registerBaseNode();
                context.pLuaState = &lua;
                system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry );
                finder.pSystem = &system;
                lua_pushlightuserdata( lua.pState, static_cast< ImpactFinder* >( &finder ) );
                lua_setglobal( lua.pState, "g_impactFinder" );
                attribute.attribute.name = 0x100u;
                attribute.attribute.fullname = 0x100u;
                attribute.attribute.dbgName = "health";
                attribute.initialValues.pData = &initialValue;
                attribute.initialValues.count = 1u;
                builder.setAttributes( &attribute, 1u );
                builder.finish( 1u, "formula", false );
                for( impactsystem::ImpactId& id : ids )
                {
                    system.startImpact( &id, 1u, 2u, 3u, &builder.description, impactsystem::InvalidImpactId, 0u,
                                        nullptr, 0u );
                }
                script.byteCode.pData = reinterpret_cast< uint8_t* >( const_cast< char* >( s_formula ) );
                script.byteCode.count = uint32_t( sizeof( s_formula ) - 1u );
                script.sourceFilename = "formula.lua";
            }
            ~Island()
            {
                LuaState::destroy( &lua );
                system.destroy();
                registry.destroy();
            }
        };

        template< typename Tick >
        void runTicks( benchmark::State& state, Island& island, Tick tick )
        {
            const int64_t calls = state.range( 0 );
            double gcSeconds = 0.0;
            int64_t passes = 0;
            for( auto _ : state )
            {
                benchmark::DoNotOptimize( tick( calls ) );
                const auto before = std::chrono::steady_clock::now();
                LuaState::collectGarbage( &island.lua );
                gcSeconds += std::chrono::duration< double >( std::chrono::steady_clock::now() - before ).count();
                ++passes;
            }
            state.counters[ "calls_per_s" ] =
                benchmark::Counter( double( calls ) * double( passes ), benchmark::Counter::kIsRate );
            state.counters[ "gc_ms_per_tick" ] = passes > 0 ? 1000.0 * gcSeconds / double( passes ) : 0.0;
        }

        void BM_FormulaTick( benchmark::State& state )
        {
            Island island;
            lua_State* pLua = island.lua.pState;
            runTicks( state, island, [ & ]( int64_t calls ) {
                int64_t passed = 0;
                for( int64_t call = 0; call < calls; ++call )
                {
                    LuaScriptCall scriptCall;
                    beginLuaScriptCall( &scriptCall, &island.lua, &island.script );
                    pushImpactLuaObject( pLua, island.system.getImpact( island.ids[ 0 ] ), false );
                    pushImpactLuaObject( pLua, island.system.getImpact( island.ids[ 1 ] ), false );
                    pushVector3LuaObject( pLua, &island.point );
                    pushLuaInteger( pLua, 65535 );
                    lua_pushboolean( pLua, call & 1 );
                    if( callLuaScriptGlobal( &scriptCall, "changeAttribute", 1 ) && lua_toboolean( pLua, -1 ) != 0 )
                    {
                        ++passed;
                    }
                    endLuaScriptCall( &scriptCall );
                }
                return passed;
            } );
        }

        void BM_BarePcallTick( benchmark::State& state )
        {
            Island island;
            lua_State* pLua = island.lua.pState;
            LuaState::execute( &island.lua, &island.script );
            lua_settop( pLua, 0 );
            lua_getglobal( pLua, "changeAttribute" );  // 1: the cached function
            pushImpactLuaObject( pLua, island.system.getImpact( island.ids[ 0 ] ), false );  // 2
            pushImpactLuaObject( pLua, island.system.getImpact( island.ids[ 1 ] ), false );  // 3
            pushVector3LuaObject( pLua, &island.point );                                     // 4
            runTicks( state, island, [ & ]( int64_t calls ) {
                int64_t passed = 0;
                for( int64_t call = 0; call < calls; ++call )
                {
                    lua_pushvalue( pLua, 1 );
                    lua_pushvalue( pLua, 2 );
                    lua_pushvalue( pLua, 3 );
                    lua_pushvalue( pLua, 4 );
                    lua_pushinteger( pLua, 65535 );
                    lua_pushboolean( pLua, call & 1 );
                    if( lua_pcall( pLua, 5, 1, 0 ) == LUA_OK && lua_toboolean( pLua, -1 ) != 0 )
                    {
                        ++passed;
                    }
                    lua_settop( pLua, 4 );
                }
                return passed;
            } );
        }

        BENCHMARK( BM_FormulaTick )->Name( "lua_formula_tick" )->Arg( 100 )->Arg( 1000 )->Unit( benchmark::kMicrosecond );
        BENCHMARK( BM_BarePcallTick )->Name( "lua_bare_pcall_tick" )->Arg( 100 )->Arg( 1000 )->Unit( benchmark::kMicrosecond );
        QUOR_BENCH_RATIO( "lua_formula_tick/100", "lua_bare_pcall_tick/100" );
        QUOR_BENCH_RATIO( "lua_formula_tick/1000", "lua_bare_pcall_tick/1000" );
    }  // namespace
}  // namespace quor

QUOR_BENCH_MAIN();
