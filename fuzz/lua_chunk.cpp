// Lua chunks from untrusted bytes, run as an island runs its scripts: byte 0 holds flags, the rest is one chunk,
// loaded as a script resource's byte code on the island's 1 MiB script heap, in a state with the island's classes and
// gameplay environment. Flags: 1 runs the chunk a second time (the loaded chunk is kept), 2 then calls its global "f"
// with an Impact object of a live impact, a Vector3 and a number (as the nodes call formulas), 4 collects the
// garbage afterwards (as the island tick does). A chunk that cannot load is one error line; no chunk may crash,
// corrupt the heap, reach memory through a pointer it made, or run without end. The state here has no io, os or
// package libraries, so that the fuzzer cannot touch the machine.
#include "support/fuzz_allocator.h"

#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/trace.h"
#include "vx_impacts/sources/global/gameplay_lua.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/lua_binding.h"
#include "vx_impacts/sources/global/lua_state.h"
#include "vx_world/sources/global/server_bundle.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
    using namespace quor;

    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    constexpr uint64_t LuaHeapSize = 0x100000u;

    // The island's finder over the one impact system: entity 1 owns the impact started below.
    class FuzzImpactFinder final : public ImpactFinder
    {
      public:
        ImpactSystem* pSystem = nullptr;
        impactsystem::ImpactId entityImpact = impactsystem::InvalidImpactId;

        const Impact* getEntityImpact( EntityId id ) const override
        {
            return id == 1u ? pSystem->getConstImpact( entityImpact ) : nullptr;
        }
        Impact* getEntityImpact( EntityId id ) override { return id == 1u ? pSystem->getImpact( entityImpact ) : nullptr; }
        const Impact* getImpact( impactsystem::ImpactId id ) const override { return pSystem->getConstImpact( id ); }
        Impact* getImpact( impactsystem::ImpactId id ) override { return pSystem->getImpact( id ); }
        bool getEntityAttributeValue( float*, EntityId, uint32_t ) override { return false; }
        bool setEntityAttributeValue( float, EntityId, uint32_t ) override { return false; }
        void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
        void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
        Impact* getInventorySlotImpact( EntityId, uint32_t ) override { return nullptr; }
        Impact* getEquipmentSlotImpact( EntityId, uint32_t ) override { return nullptr; }
    };

    // The libraries that reach the machine go: the chunk is the fuzzer's, not the content's.
    void removeMachineAccess( lua_State* pLua )
    {
        for( const char* pName : { "io", "os", "package", "require", "dofile", "loadfile" } )
        {
            lua_pushnil( pLua );
            lua_setglobal( pLua, pName );
        }
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    if( size == 0u )
    {
        return 0;
    }
    setTraceCallback( &ignoreTrace, nullptr );
    const uint8_t flags = pData[ 0 ];
    // The chunk's bytes in a block of their own, so that a read past them shows.
    std::vector< uint8_t > chunk( pData + 1u, pData + size );

    void* pHeap = std::aligned_alloc( 16u, LuaHeapSize );
    LockedTlsfAllocator luaAllocator;
    if( pHeap == nullptr || !createNamedMemoryAllocator( &luaAllocator, MemoryRange{ pHeap, LuaHeapSize }, 0u,
                                                         "FuzzLuaAllocator" ) )
    {
        __builtin_trap();
    }
    fuzz::FuzzAllocator allocator;
    NodeTypeRegistry registry;
    ImpactContext context;
    ImpactSystem system;
    LuaState lua;
    FuzzImpactFinder finder;
    if( !LuaState::create( &lua, &luaAllocator ) || !registry.create( &allocator ) )
    {
        __builtin_trap();
    }
    registry.registerBaseNode();
    context.pRegistry = &registry;
    context.pLuaState = &lua;
    if( !system.create( &allocator, 0x10000u, &context, &registry ) )
    {
        __builtin_trap();
    }
    finder.pSystem = &system;
    gameplay_lua_setup_environment( lua.pState, GameplayLuaEnvironment{ &finder, nullptr, nullptr, nullptr, nullptr,
                                                                        nullptr, nullptr, nullptr } );
    removeMachineAccess( lua.pState );

    static ImpactBuilder s_builder;
    static const ImpactDescription* s_pDescription = s_builder.finish( 0x5eedu, "fuzz", false );
    system.startImpact( &finder.entityImpact, 1u, 2u, 3u, s_pDescription, impactsystem::InvalidImpactId, 0u,
                        nullptr, 0u );

    LuaObject script = {};
    script.byteCode.pData = chunk.data();
    script.byteCode.count = uint32_t( chunk.size() );
    script.sourceFilename = "fuzz.lua";
    lua_State* pLua = lua.pState;
    const int top = lua_gettop( pLua );
    LuaState::execute( &lua, &script );
    lua_settop( pLua, top );
    if( ( flags & 1u ) != 0u )
    {
        LuaState::execute( &lua, &script );
        lua_settop( pLua, top );
    }
    if( ( flags & 2u ) != 0u )
    {
        Vector3 point{ 1.0f, 2.0f, 3.0f, 0.0f };
        LuaScriptCall call;
        beginLuaScriptCall( &call, &lua, &script );
        pushImpactLuaObject( pLua, system.getImpact( finder.entityImpact ), false );
        pushVector3LuaObject( pLua, &point );
        pushLuaFloat( pLua, 0.5f );
        callLuaScriptGlobal( &call, "f", 1 );
        endLuaScriptCall( &call );
    }
    if( ( flags & 4u ) != 0u )
    {
        LuaState::collectGarbage( &lua );
    }
    if( lua_gettop( pLua ) != top )
    {
        __builtin_trap();
    }
    system.stopImpact( finder.entityImpact );
    LuaState::destroy( &lua );
    system.destroy();
    registry.destroy();
    reportAllocatorLeaks( &luaAllocator );
    std::free( pHeap );
    return 0;
}
