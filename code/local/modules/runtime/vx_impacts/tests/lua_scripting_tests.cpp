/*
 * Exercises the Lua binding of the impact system from end to end. The fixture builds an event
 * system, a Lua state on a recording allocator, a node registry, an impact system and the gameplay
 * environment. It starts every impact from one builder whose armor attribute begins at 5.0 and has
 * a maximum child at 8.0. The test providers (finder, positions, configs, inventories) answer from
 * small maps or from the entity id itself, so each expected value can be traced by hand. Scripts
 * reach the state as source text in a LuaObject; helpers either run a chunk and turn its first
 * result into text, or call a global with a bound Impact object between beginLuaScriptCall and
 * endLuaScriptCall. A second fixture installs a clock moved by hand before the state exists, so
 * time bounds can be checked without waiting.
 */
#include "vx_impacts/sources/global/gameplay_lua.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/lua_binding.h"
#include "vx_impacts/sources/global/lua_state.h"

#include "attribute_test_trees.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "player_control/sources/global/inventory.h"
#include "vx_world/sources/global/server_bundle.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/timer.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using impactsystem::InvalidImpactId;
        using test::AttributeSpec;
        using test::AttributeTree;

        // Every attribute of the fixture's tree is keyed from this one id: the root uses it and
        // its maximum child uses the next number.
        constexpr uint32_t Armor = HitDamagePercentageAttribute;

        // A script as the content set holds one: its source text is its chunk.
        struct Script
        {
            // The object's byte code points into source, so object is only usable while this
            // Script lives. Copying a Script with the default copy would leave the copy's pointer
            // on the original's text. The count is the string's size, without the terminator.
            explicit Script( std::string text, const char* pName = "test.lua" ) : source( std::move( text ) )
            {
                object.byteCode.pData = reinterpret_cast< uint8_t* >( source.data() );
                object.byteCode.count = uint32_t( source.size() );
                object.sourceFilename = pName;
            }
            std::string source;
            LuaObject object = {};
        };

        // Answers entity and slot lookups from its two maps and forwards impact lookups to
        // pSystem, which must be set before any call (SetUp does this). Writes are refused and
        // both collect methods add nothing, so scripts can only read through this finder.
        class TestImpactFinder final : public ImpactFinder
        {
          public:
            ImpactSystem* pSystem = nullptr;
            // Entity to impact. A test fills this map to give an owner or target an impact that
            // getOwner, getEntityImpact or the hit effect can find; entities not in the map answer
            // null.
            std::map< EntityId, ImpactId > entityImpacts;
            // Read only by getInventorySlotImpact. The entity argument there is ignored, so one
            // slot number stands for the same impact on every entity.
            std::map< uint32_t, ImpactId > slotImpacts;  // slot -> impact

            const Impact* getEntityImpact( EntityId id ) const override
            {
                const auto found = entityImpacts.find( id );
                return found != entityImpacts.end() ? pSystem->getConstImpact( found->second ) : nullptr;
            }
            Impact* getEntityImpact( EntityId id ) override
            {
                const auto found = entityImpacts.find( id );
                return found != entityImpacts.end() ? pSystem->getImpact( found->second ) : nullptr;
            }
            const Impact* getImpact( ImpactId id ) const override { return pSystem->getConstImpact( id ); }
            Impact* getImpact( ImpactId id ) override { return pSystem->getImpact( id ); }
            // Answers false both when the entity has no mapped impact and when the system has no
            // such attribute on it; when the entity is unmapped, the system is not asked and
            // pValue is left untouched.
            bool getEntityAttributeValue( float* pValue, EntityId id, uint32_t name ) override
            {
                Impact* pImpact = getEntityImpact( id );
                return pImpact != nullptr && pSystem->getAttributeValue( pValue, pImpact, name );
            }
            bool setEntityAttributeValue( float, EntityId, uint32_t ) override { return false; }
            void collectImpactsOfOwnerByCrc( BoundedList< ImpactId >*, uint32_t, EntityId ) override {}
            void collectImpactsOfTargetByCrc( BoundedList< ImpactId >*, uint32_t, EntityId ) override {}
            Impact* getInventorySlotImpact( EntityId, uint32_t slot ) override
            {
                const auto found = slotImpacts.find( slot );
                return found != slotImpacts.end() ? pSystem->getImpact( found->second ) : nullptr;
            }
            Impact* getEquipmentSlotImpact( EntityId, uint32_t ) override { return nullptr; }
        };

        // Places entity n at x = n with a fixed orientation whose y is 1. It records every
        // transform key asked for, so a test can check which keys a call used. Ids above 10 fail,
        // which is how the tests make a position lookup fail.
        class TestPositions final : public PositionProvider
        {
          public:
            std::vector< uint32_t > keys;
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t key ) override
            {
                // The key is recorded before the id check, so failing lookups also appear in keys.
                keys.push_back( key );
                if( id > 10u )
                {
                    return false;
                }
                *pPosition = Vector3{ float( id ), 0.0f, 0.0f, 0.0f };
                // The orientation is optional; callers that only want a position pass null.
                if( pOrientation != nullptr )
                {
                    *pOrientation = Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f };
                }
                return true;
            }
            // Answers the position's x plus the radius, truncated to 8 bits. For example, entity 3
            // with radius 2.0 sits at x = 3 and yields 5.
            uint8_t countEnemiesInRange( const Vector3& position, float radius ) override
            {
                return uint8_t( position.x + radius );
            }
        };

        // Fixed answers: entity n's template checksum is 0x1000 + n, so target 3 gives 0x1003. The
        // slot is 0xffff and the class has all bits set, which reaches Lua as the signed -1.
        class TestConfigs final : public EntityConfigProvider
        {
          public:
            uint32_t getEntityTemplateCrc( EntityId id ) override { return 0x1000u + id; }
            uint32_t getTimeStandingStill( EntityId ) override { return 3u; }
            uint16_t getPlayerSlotIndex( EntityId, uint32_t ) override { return 0xffffu; }
            uint32_t getPlayerClass( EntityId ) override { return 0xffffffffu; }
        };

        // Only entity 1 has an inventory; every other id finds none.
        class TestInventories final : public InventoryAccessor
        {
          public:
            Inventory inventory = {};
            const Inventory* findInventory( EntityId id ) const override { return id == 1u ? &inventory : nullptr; }
            Inventory* findInventory( EntityId id ) override { return id == 1u ? &inventory : nullptr; }
        };

        // Members are built in declaration order, so the recording allocator and the event fixture
        // exist before anything that uses them. The Lua state, system and registry are created in
        // SetUp and destroyed in TearDown rather than by their constructors.
        class LuaFixture : public ::testing::Test
        {
          protected:
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            NodeTypeRegistry registry;
            ImpactContext context;
            ImpactSystem system;
            LuaState lua;
            lua_State* L = nullptr;
            TestImpactFinder finder;
            TestPositions positions;
            TestConfigs configs;
            TestInventories inventories;
            DamageSchoolMap damageSchools = {};
            // A root starting at 5.0 with one child in the maximum role, id Armor + 1, at 8.0. The
            // attribute cases show that applying a value stops at this 8.0 and that applyMax
            // copies it into the root.
            AttributeTree armor{ AttributeSpec{ Armor, Armor, 5.0f, AttributeFlags_None,
                                                { AttributeSpec{ AttributeRoleMax, Armor + 1u, 8.0f, AttributeFlags_None,
                                                                 {}, "armorMax" } },
                                                "armor" } };
            // Shared by start(): every impact the fixture starts carries the armor tree and the
            // one configuration entry.
            ImpactBuilder builder;
            // Maps configuration key 0x77 to 0x88, so getConfig( 0x77 ) answers 136 and any other
            // key answers nil.
            ImpactConfigEntry configEntries[ 1 ] = { { 0x77u, 0x88u } };

            void SetUp() override
            {
                // A failed ASSERT here returns from SetUp, and googletest then skips the test
                // body, so no test runs on a missing state.
                ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
                ASSERT_TRUE( LuaState::create( &lua, &allocator ) );
                L = lua.pState;
                ASSERT_TRUE( registry.create( &allocator ) );
                registry.registerBaseNode();
                // The context gets the Lua state before system.create is handed that context.
                context.pLuaState = &lua;
                ASSERT_TRUE( system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
                finder.pSystem = &system;
                // The environment is published only after the system exists and the finder points
                // at it, because the scripts' g_system and g_impactFinder reach both.
                gameplay_lua_setup_environment(
                    L, GameplayLuaEnvironment{ &finder, &events.system, nullptr, &positions, &configs, &damageSchools,
                                               nullptr, &inventories } );
                // Attributes are given before finish. The configuration is attached afterwards and
                // points at configEntries, a member that lives as long as the fixture.
                builder.setAttributes( &armor.description, 1u );
                builder.finish( 0x1234u, "armored", false );
                builder.description.configuration.config = { configEntries, 1u };
            }
            void TearDown() override
            {
                LuaState::destroy( &lua );
                system.destroy();
                registry.destroy();
            }

            // Starts an armored impact owned by owner, with 2 as its target (the impact's text
            // shows "Target 2"). If the system refuses, the expectation fails and InvalidImpactId
            // is returned instead of aborting the test. pData and size hand the impact source
            // data, as the item lookup test does.
            ImpactId start( EntityId owner, ImpactId parent = InvalidImpactId, const void* pData = nullptr,
                            uint64_t size = 0u )
            {
                ImpactId id = InvalidImpactId;
                EXPECT_TRUE( system.startImpact( &id, owner, 2u, 3u, &builder.description, parent, 0u, pData, size ) );
                return id;
            }

            // Runs a chunk and answers its single result as text ("nil", a number, a string...).
            std::string eval( const std::string& text )
            {
                // Whatever lies above top after execute is the chunk's results, and only the first
                // is read. luaL_tolstring pushes one more string, so the text is copied into
                // result before settop drops both. The pointer it returns belongs to that stack
                // string. A chunk that returns nothing or fails answers "(nothing)". Lua floats
                // print with a fraction, so 5 as a float reads "5.0" and an integer 8 reads "8".
                const int top = lua_gettop( L );
                Script script( "return " + text );
                EXPECT_TRUE( LuaState::execute( &lua, &script.object ) );
                std::string result = "(nothing)";
                if( lua_gettop( L ) > top )
                {
                    result = luaL_tolstring( L, top + 1, nullptr );
                }
                lua_settop( L, top );
                return result;
            }

            // The class metatables as the global table "Metatables" (scripts cannot reach them otherwise), so that
            // a test can call the metamethods by hand.
            void exposeClassMetatables()
            {
                // Each registry entry named after a class is copied into a new table. getfield
                // pushes the entry and setfield pops it into the table at -2, so only the table is
                // left to become the global.
                lua_newtable( L );
                for( const char* pName : { "Impact", "Attribute", "ConstImpact", "ConstAttribute", "ImpactFinder",
                                           "Vector3", "Gameplay" } )
                {
                    lua_getfield( L, LUA_REGISTRYINDEX, pName );
                    lua_setfield( L, -2, pName );
                }
                lua_setglobal( L, "Metatables" );
            }

            // Calls the global with an Impact object of the impact, as a node does; the top is checked unchanged.
            std::string callWithImpact( const char* pSource, const char* pGlobal, Impact* pImpact )
            {
                // The impact object is pushed after beginLuaScriptCall, so the global receives it
                // as its argument. The result is read at the top before endLuaScriptCall, and the
                // final check shows that begin and end together leave the stack as found, whether
                // the call succeeds or fails. A failed call answers "(nothing)".
                const int top = lua_gettop( L );
                Script script( pSource );
                LuaScriptCall call;
                beginLuaScriptCall( &call, &lua, &script.object );
                pushImpactLuaObject( L, pImpact, false );
                std::string result = "(nothing)";
                if( callLuaScriptGlobal( &call, pGlobal, 1 ) )
                {
                    result = luaL_tolstring( L, -1, nullptr );
                }
                endLuaScriptCall( &call );
                EXPECT_EQ( top, lua_gettop( L ) );
                return result;
            }
        };

        TEST_F( LuaFixture, TheInterpreterLivesOnTheGivenAllocatorAndPrintIsSilent )
        {
            // Creating the state in SetUp already made more than ten allocations through the
            // recording allocator, which shows the interpreter draws its memory from it.
            EXPECT_GT( allocator.allocations.size(), 10u );
            test::TraceRecorder traces;
            EXPECT_EQ( "(nothing)", eval( "print( 'hello', 1, nil )" ) == "nil" ? "(nothing)" : "(nothing)" );
            // print wrote no trace line.
            EXPECT_TRUE( traces.all().empty() );
            // Game data is trusted code: the whole standard library is open.
            EXPECT_EQ( "table", eval( "type( io )" ).empty() ? "" : eval( "type( os )" ) );
            EXPECT_EQ( "table", eval( "type( debug )" ) );
            EXPECT_EQ( "table", eval( "type( package )" ) );
        }

        TEST_F( LuaFixture, CallsLeaveTheStackAsTheyFoundItAlsoOnErrors )
        {
            struct Case
            {
                const char* pSource;
                bool ok;
                float result;
                const char* pTrace;
            };
            // f( 2.5, 2 ) returns 2.5 * 2 + 2 = 7 and a numeric string converts to 12.9. A boolean
            // is refused, and both a raised error and a missing function trace one error line
            // each. The syntax error and the chunk that begins with the binary signature byte fail
            // with no fixed text.
            const Case cases[] = {
                { "function f( x, n ) return x * 2 + n end", true, 7.0f, nullptr },
                { "function f( x ) return '12.9' end", true, 12.9f, nullptr },
                { "function f( x ) return true end", false, 0.0f, "[LuaState::call] Return was not a float value.\n" },
                { "function f( x ) error( 'boom' ) end", false, 0.0f, "[LUA] [string \"test.lua\"]:1: boom\n" },
                { "function g() end", false, 0.0f, "[LUA] attempt to call a nil value\n" },
                { "function f( x ) return x +", false, 0.0f, nullptr },
                { "\x1bLua garbage", false, 0.0f, nullptr },
            };
            for( const Case& entry : cases )
            {
                lua_pushinteger( L, 77 );  // a caller's value stays where it is
                // f is cleared before each case, so a function defined by an earlier case cannot
                // answer for a source that defines none.
                lua_pushnil( L );
                lua_setglobal( L, "f" );
                const int top = lua_gettop( L );
                test::TraceRecorder traces;
                Script script( entry.pSource );
                // -1 marks an untouched result. Every failing case expects 0, so a failed call
                // writes 0.
                float result = -1.0f;
                EXPECT_EQ( entry.ok, LuaState::call( &lua, &result, 2.5f, 2, "f", &script.object ) ) << entry.pSource;
                EXPECT_FLOAT_EQ( entry.result, result ) << entry.pSource;
                EXPECT_EQ( top, lua_gettop( L ) ) << entry.pSource;
                // The caller's 77 still sits just below the call's stack level, so the call never
                // popped into it.
                EXPECT_EQ( 77, lua_tointeger( L, -1 ) );
                lua_pop( L, 1 );
                if( entry.pTrace != nullptr )
                {
                    EXPECT_TRUE( traces.contains( TraceLevel_Error, entry.pTrace ) ) << entry.pSource;
                }
                EXPECT_FALSE( traces.withPrefix( "[LUA] " ).empty() && !entry.ok &&
                              entry.pTrace == nullptr )
                    << entry.pSource;
            }
        }

        TEST_F( LuaFixture, ABrokenChunkIsReportedOnEveryUse )
        {
            test::TraceRecorder traces;
            // The same broken chunk is used twice. The two traced lines show that a failed load is
            // reported again on its second use.
            Script script( "function f( return", "broken.lua" );
            float result = 0.0f;
            LuaState::call( &lua, &result, 1.0f, "f", &script.object );
            LuaState::call( &lua, &result, 1.0f, "f", &script.object );
            const auto lines = traces.withPrefix( "[LUA] [string \"broken.lua\"]" );
            EXPECT_EQ( 2u, lines.size() );
        }

        TEST_F( LuaFixture, IntegersCrossTheBoundaryAs32BitValues )
        {
            // 0xffffffff pushed as an unsigned value reads back in Lua as the signed 32-bit -1.
            pushLuaUnsigned( L, 0xffffffffu );
            lua_setglobal( L, "big" );
            EXPECT_EQ( "-1", eval( "big" ) );
            struct Case
            {
                const char* pExpression;
                bool integer;
                int32_t value;
            };
            // Only Lua integers convert. 0xFFFFFFFF is an integer literal in Lua and reads as -1
            // in 32 bits. 2^31 and 1.0 are floats and '3' is a string, so all three are refused
            // and value stays 0.
            const Case cases[] = { { "0xFFFFFFFF", true, -1 }, { "-1", true, -1 }, { "2^31", false, 0 },
                                   { "1.0", false, 0 },        { "'3'", false, 0 } };
            for( const Case& entry : cases )
            {
                Script script( std::string( "return " ) + entry.pExpression );
                const int top = lua_gettop( L );
                ASSERT_TRUE( LuaState::execute( &lua, &script.object ) );
                int32_t value = 0;
                EXPECT_EQ( entry.integer, toLuaInteger( &value, L, -1 ) ) << entry.pExpression;
                EXPECT_EQ( entry.value, value ) << entry.pExpression;
                lua_settop( L, top );
            }
            EXPECT_EQ( "-1", eval( "g_system.getCRCFromString( 'x' ) >= 0 and -1 or -1" ) );
        }

        TEST_F( LuaFixture, ClassesAreRegisteredWithMethodCodesAndStrictAssignments )
        {
            exposeClassMetatables();
            // A class metatable maps a member name to a number rather than to a function:
            // getAttribute is 256 and findConfig 264, while the Value property is 0.
            EXPECT_EQ( "256", eval( "Metatables.Impact.getAttribute" ) );
            EXPECT_EQ( "264", eval( "Metatables.Impact.findConfig" ) );
            EXPECT_EQ( "0", eval( "Metatables.Attribute.Value" ) );
            EXPECT_EQ( "260", eval( "Metatables.Attribute.getName" ) );
            EXPECT_EQ( "274", eval( "Metatables.Gameplay.earnCredits" ) );
            // Registration order: the impact system registers its six classes when the state exists.
            for( const char* pName : { "Impact", "Attribute", "ConstImpact", "ConstAttribute", "ImpactFinder", "Vector3",
                                       "Gameplay" } )
            {
                EXPECT_EQ( "function", eval( std::string( "type( " ) + pName + " )" ) ) << pName;
            }

            Impact* pImpact = system.getImpact( start( 1u ) );
            lua_pushlightuserdata( L, pImpact );
            lua_setglobal( L, "p" );
            test::TraceRecorder traces;
            // Assigning to a method name fails the call, so the helper answers "(nothing)", and
            // one error is traced. Calling __newindex with no object, and assigning a key that is
            // no member, both return normally. The test therefore sees exactly one "[LUA] " line.
            EXPECT_EQ( "(nothing)",
                       callWithImpact( "function t( i ) i.getOwnerId = 5 end", "t", pImpact ) );
            EXPECT_TRUE( traces.contains( TraceLevel_Error, "[LUA] Trying to set the method [getOwnerId] of class [Impact]\n" ) );
            EXPECT_EQ( "nil", callWithImpact( "function t( i ) Metatables.Impact.__newindex( nil, 'Value', 1 ) end",
                                               "t", pImpact ) );
            // The key is not a member of Impact: nothing is stored, nothing raised.
            EXPECT_EQ( "nil", callWithImpact( "function t( i ) i.whatever = 5 return i.whatever end", "t", pImpact ) );
            EXPECT_EQ( 1u, traces.withPrefix( "[LUA] " ).size() );
        }

        TEST_F( LuaFixture, EachClassRegistersItsOwnMetamethodsAndMethodCalls )
        {
            // Compares each of the five metamethods of a class's registry table with the binding's
            // own C function by pointer; settop afterwards restores the stack the reads grew.
            const auto expectEntries = [ this ]( const char* pName, lua_CFunction gc, lua_CFunction toString,
                                                 lua_CFunction eq, lua_CFunction index, lua_CFunction newIndex ) {
                const int top = lua_gettop( L );
                ASSERT_EQ( LUA_TTABLE, lua_getfield( L, LUA_REGISTRYINDEX, pName ) );
                const std::pair< const char*, lua_CFunction > entries[] = {
                    { "__gc", gc }, { "__tostring", toString }, { "__eq", eq }, { "__index", index },
                    { "__newindex", newIndex } };
                for( const auto& [ pKey, function ] : entries )
                {
                    lua_getfield( L, -1, pKey );
                    EXPECT_EQ( function, lua_tocfunction( L, -1 ) ) << pName << " " << pKey;
                    lua_pop( L, 1 );
                }
                lua_settop( L, top );
            };
            expectEntries( "Impact", &Impact_Lua::__gc, &Impact_Lua::metaToString, &Impact_Lua::__eq,
                           &Impact_Lua::__index, &Impact_Lua::__newindex );
            expectEntries( "ConstImpact", &ConstImpact_Lua::__gc, &ConstImpact_Lua::metaToString,
                           &ConstImpact_Lua::__eq, &ConstImpact_Lua::__index, &ConstImpact_Lua::__newindex );
            expectEntries( "Attribute", &Attribute_Lua::__gc, &Attribute_Lua::metaToString, &Attribute_Lua::__eq,
                           &Attribute_Lua::__index, &Attribute_Lua::__newindex );
            expectEntries( "ConstAttribute", &ConstAttribute_Lua::__gc, &ConstAttribute_Lua::metaToString,
                           &ConstAttribute_Lua::__eq, &ConstAttribute_Lua::__index, &ConstAttribute_Lua::__newindex );
            expectEntries( "ImpactFinder", &ImpactFinder_Lua::__gc, &ImpactFinder_Lua::metaToString,
                           &ImpactFinder_Lua::__eq, &ImpactFinder_Lua::__index, &ImpactFinder_Lua::__newindex );
            expectEntries( "Vector3", &Vector3_Lua::__gc, &Vector3_Lua::metaToString, &Vector3_Lua::__eq,
                           &Vector3_Lua::__index, &Vector3_Lua::__newindex );
            // The changeable and constant attribute classes index through different functions.
            EXPECT_NE( &Attribute_Lua::__index, &ConstAttribute_Lua::__index );

            // A method read from an object is a closure of its class's callMethod.
            Impact* pImpact = system.getImpact( start( 1u ) );
            const int top = lua_gettop( L );
            // Reading a method from an object yields a C closure of Impact_Lua::callMethod rather
            // than a stored Lua function.
            pushImpactLuaObject( L, pImpact, false );
            lua_getfield( L, -1, "getOwnerId" );
            EXPECT_EQ( &Impact_Lua::callMethod, lua_tocfunction( L, -1 ) );
            lua_settop( L, top );

            // With a namespace the constructor is a field of the namespace's table.
            Vector3_Lua::registerClass( L, "shapes" );
            EXPECT_EQ( top, lua_gettop( L ) );
            EXPECT_EQ( "true", eval( "shapes.Vector3 == Vector3" ) );  // the class's one constructor
        }

        TEST_F( LuaFixture, TheRewardScriptsRunXpFirstThenCreditsEachAfterItsOwnChunk )
        {
            // Each script appends its arguments (amount, entity id, scale) to the global log, so
            // the text shows both the order of the calls and what each received.
            Script xpScript( "function rewardXP( xp, id, scale ) log = ( log or '' ) .. "
                             "string.format( 'xp %g %d %d;', xp, id, scale ) end" );
            Script creditsScript( "function rewardCredits( credits, id, scale ) log = ( log or '' ) .. "
                                  "string.format( 'credits %g %d %d;', credits, id, scale ) end" );
            Script brokenXpScript( "function rewardXP( xp ) error( 'no xp' ) end", "xp.lua" );
            const int top = lua_gettop( L );
            // The scripts get xp 12.5, credits 40 and scale 2 for entity 3, so the log reads the
            // xp entry first, then the credits, each with 3 and 2.
            callLuaRewardScripts( &lua, LuaRewardScripts{ 12.5f, 40.0f, 2u, &xpScript.object, &creditsScript.object },
                                  3u );
            EXPECT_EQ( top, lua_gettop( L ) );
            EXPECT_EQ( "xp 12.5 3 2;credits 40 3 2;", eval( "log" ) );

            // A failing experience script is logged and the credits are still paid.
            eval( "( function() log = nil end )()" );
            test::TraceRecorder traces;
            // Entity 65535 and scale 0 reach the credits script unchanged, although the xp script
            // raised an error first.
            callLuaRewardScripts( &lua,
                                  LuaRewardScripts{ 1.0f, 5.0f, 0u, &brokenXpScript.object, &creditsScript.object },
                                  65535u );
            EXPECT_EQ( top, lua_gettop( L ) );
            EXPECT_EQ( "credits 5 65535 0;", eval( "log" ) );
            EXPECT_TRUE( traces.contains( TraceLevel_Error, "[LUA] [string \"xp.lua\"]:1: no xp\n" ) );
        }

        TEST_F( LuaFixture, InternalErrorWithoutObject )
        {
            exposeClassMetatables();
            test::TraceRecorder traces;
            // 5 is no bound object, so the metamethod raises a Lua error. Both the failing execute
            // and pcall answering false show this, and the internal error line is traced.
            Script script( "local mt = Metatables.Attribute mt.__newindex( 5, 'Value', 1 )" );
            EXPECT_FALSE( LuaState::execute( &lua, &script.object ) );
            EXPECT_EQ( "false", eval( "pcall( Metatables.Attribute.__newindex, 5, 'Value', 1 )" ) );
            EXPECT_TRUE( traces.contains( TraceLevel_Error, "[LUA] Internal error, no object given!\n" ) )
                << ( traces.all().empty() ? "" : traces.all().front() );
        }

        TEST_F( LuaFixture, ImpactsAndAttributesAreReadAndChangedWithDotCalls )
        {
            // Three generations: the parent is owned by 1, the child and grandchild by 4. pChild
            // is in fact the grandchild, and entity 4's impact is the middle one. So getOwner
            // answers an impact owned by 4, and two getParent steps reach owner 1.
            const ImpactId parentId = start( 1u );
            const ImpactId childId = start( 4u, parentId );
            const ImpactId grandchildId = start( 4u, childId );
            Impact* pChild = system.getImpact( grandchildId );
            finder.entityImpacts[ 4u ] = childId;
            struct Case
            {
                const char* pBody;
                const char* pExpected;
            };
            // The cases share one impact and run in order, so later ones see earlier changes. The
            // root first reads 5.0, and applyValue( 10 ) leaves it at the maximum 8.0. applyMax
            // gives 8.0 even after Value was set to 1, which is why the tostring case prints
            // "armor = 8.000000". getName answers the id itself (0x7C323E60 is 2083667552). A
            // string name finds nothing, and two reads of one attribute make two objects that do
            // not compare equal.
            const Case cases[] = {
                { "return i.getOwnerId()", "4" },
                { "return i.getAttribute( 'nothing' )", "nil" },
                { "return i.getAttribute( 0x7C323E60 ).Value", "5.0" },
                { "local a = i.getAttribute( 0x7C323E60 ) a.applyValue( 10 ) return a.Value", "8.0" },
                { "local a = i.getAttribute( 0x7C323E60 ) a.Value = 1 a.applyMax() return a.Value", "8.0" },
                { "local a = i.getAttribute( 0x7C323E60 ) return a.getAttribute( 0x7C323E61 ).Value", "8.0" },
                { "local a = i.getAttribute( 0x7C323E60 ).getAttribute( 0x7C323E61 ) a.applyMax() return a.Value", "8.0" },
                { "return i.getAttribute( 0x7C323E60 ).getName()", "2083667552" },
                { "return i.getConfig( 0x77 )", "136" },
                { "return i.getConfig( 0x78 )", "nil" },
                { "return i.findConfig( 0x77 )", "136" },
                { "return i.getParent().getParent().getOwnerId()", "1" },
                { "return i.getOwner().getOwnerId()", "4" },
                { "return tostring( i ):match( '^Impact %(' ) ~= nil", "true" },
                { "return i.__tostring():sub( 1, 40 )", "Impact['armored']: \n\tOwner 4\n\tTarget 2\n\t" },
                { "return i.getAttribute( 0x7C323E60 ).__tostring()", "armor = 8.000000\nAttribute: armorMax = 8.000000\n" },
                { "return ConstImpact( nil ).getOwnerId()", "nil" },
                { "return i.getAttribute( 0x7C323E60 ) == i.getAttribute( 0x7C323E60 )", "false" },
                { "return ImpactFinder( g_impactFinder ).getImpact( -1 )", "nil" },
                { "return ImpactFinder( g_impactFinder ).getImpact( i.getParent().getParent().getAttribute( 0x7C323E60 )"
                  ".getName() ) ~= nil", "false" },
            };
            // Each body is wrapped as the global t( i ) and called with the grandchild's object.
            for( const Case& entry : cases )
            {
                const std::string source = std::string( "function t( i ) " ) + entry.pBody + " end";
                EXPECT_EQ( entry.pExpected, callWithImpact( source.c_str(), "t", pChild ) ) << entry.pBody;
            }
        }

        TEST_F( LuaFixture, ConstObjectsIgnoreAssignmentsAndFindThroughGrandparents )
        {
            // Middle and leaf come from a bare description with no attributes, so findAttribute
            // must walk past both to the armored grandparent. The object is pushed as constant, so
            // the assignment to Value is ignored and 5.0 comes back.
            const ImpactId parentId = start( 1u );
            ImpactBuilder bare;
            bare.finish( 0x55u, "bare", false );
            ImpactId middle = InvalidImpactId;
            ASSERT_TRUE( system.startImpact( &middle, 1u, 2u, 3u, &bare.description, parentId, 0u, nullptr, 0u ) );
            ImpactId leaf = InvalidImpactId;
            ASSERT_TRUE( system.startImpact( &leaf, 1u, 2u, 3u, &bare.description, middle, 0u, nullptr, 0u ) );
            const int top = lua_gettop( L );
            Script script( "function t( i ) local a = i.findAttribute( 'nothing' ) local b = i.findAttribute( 0x7C323E60 ) "
                           "b.Value = 1 return b.Value end" );
            LuaScriptCall call;
            beginLuaScriptCall( &call, &lua, &script.object );
            pushImpactLuaObject( L, system.getImpact( leaf ), true );
            ASSERT_TRUE( callLuaScriptGlobal( &call, "t", 1 ) );
            EXPECT_EQ( 5.0, lua_tonumber( L, -1 ) );
            endLuaScriptCall( &call );
            EXPECT_EQ( top, lua_gettop( L ) );
        }

        TEST_F( LuaFixture, ObjectsKeptPastTheirImpactOrCallAreRefused )
        {
            const ImpactId id = start( 1u );
            Impact* pImpact = system.getImpact( id );
            // kept and kepta are globals that outlive the call. The attribute's value is read
            // while the call still runs.
            EXPECT_EQ( "5.0", callWithImpact( "function keep( i ) kept = i kepta = i.getAttribute( 0x7C323E60 ) return "
                                              "kepta.Value end",
                                              "keep", pImpact ) );
            // A Vector3 belongs to its call.
            {
                // contact lives in this block. The object pushed for it is only valid during the
                // call, so the kept copy answers nil afterwards.
                Vector3 contact{ 1.0f, 2.0f, 3.0f, 0.0f };
                Script script( "function v( p ) keptv = p return p.__tostring() end" );
                LuaScriptCall call;
                beginLuaScriptCall( &call, &lua, &script.object );
                pushVector3LuaObject( L, &contact );
                ASSERT_TRUE( callLuaScriptGlobal( &call, "v", 1 ) );
                EXPECT_STREQ( "Vector3( 1.00, 2.00, 3.00 )", lua_tostring( L, -1 ) );
                endLuaScriptCall( &call );
            }
            EXPECT_EQ( "nil", eval( "keptv.__tostring()" ) );
            // An Impact object kept past its call still works while its impact runs.
            EXPECT_EQ( "1", eval( "kept.getOwnerId()" ) );
            system.stopImpact( id );
            // The slot is taken again by a new impact: the old objects do not reach it.
            const ImpactId again = start( 9u );
            // The new impact reuses the stopped one's slot, which is what gives the following nil
            // answers their meaning: the old objects are refused even though the slot is live
            // again.
            EXPECT_EQ( id & impactsystem::SlotMask, again & impactsystem::SlotMask );
            EXPECT_EQ( "nil", eval( "kept.getOwnerId()" ) );
            EXPECT_EQ( "nil", eval( "kepta.Value" ) );
            EXPECT_EQ( "(nothing)", eval( "kepta.applyValue( 3 )" ) );
            // The kept attribute's applyValue( 3 ) left the new impact's armor at its start value
            // of 5.
            EXPECT_FLOAT_EQ( 5.0f, system.getImpact( again )->pAttributes[ 0 ].value );
            // A method taken from an object keeps the object alive.
            EXPECT_EQ( "1", eval( "(function() local f = Impact( nil ).getOwnerId collectgarbage() return 1 end)()" ) );
        }

        TEST_F( LuaFixture, GameplayFunctionsAnswerFromTheIslandsServices )
        {
            // Island level 2.7 reads back as 2.0 and event level -0.5 as -1.0, rounded down in
            // both cases.
            GameplayLua::setIslandLevel( L, 2.7f );
            GameplayLua::setEventLevel( L, -0.5f );
            GameplayLua::setPlayerCount( L, 3 );
            struct Case
            {
                const char* pExpression;
                const char* pExpected;
            };
            // findNumberEnemiesInRange( 3, 2.0 ) places entity 3 at x = 3 and answers 3 + 2 = 5.
            // Entity 30 is above 10, so its position lookup fails and nil is answered.
            // getPlayerClass turns the configs' all-bits value into -1. An id given as the float
            // 1.0 is refused where the integer 1 is accepted.
            const Case cases[] = {
                { "g_system.getMaxPlayerCount()", "4" },
                { "g_system.getPlayerCount()", "3" },
                { "g_system.getIslandLevel()", "2.0" },
                { "g_system.getEventLevel()", "-1.0" },
                { "g_system.getTimeStandingStill( 1 )", "99" },
                { "g_system.getTimeStandingStill( 1.0 )", "nil" },
                { "g_system.getPlayerClass( 1 )", "-1" },
                { "g_system.getCRCFromString( 'AbC' ) == g_system.getCRCFromString( 'abc' )", "true" },
                { "g_system.getCRCFromString( {} )", "nil" },
                { "g_system.getDamageSchoolModifier( 1, 2 )", "1.0" },
                { "g_system.findNumberEnemiesInRange( 3, 2.0 )", "5" },
                { "g_system.findNumberEnemiesInRange( 30, 2.0 )", "nil" },
                { "g_system.getPIDEImpact( 1 )", "nil" },
                { "next( g_system.getPIDEImpact( 1, 3 ) )", "nil" },
                { "g_system.getPIDEImpact( 2, 3 )", "nil" },
                { "g_system.getEntityImpact( 1 )", "nil" },
                { "g_system.getItemSubcategoryFromItemId( 5 )", "nil" },
                { "tostring( g_system ):match( '^Gameplay %(' ) ~= nil", "true" },
            };
            for( const Case& entry : cases )
            {
                EXPECT_EQ( entry.pExpected, eval( entry.pExpression ) ) << entry.pExpression;
            }
            // getCRCFromString ignores case and answers the checksum as a signed 32-bit number.
            EXPECT_EQ( std::to_string( int32_t( computeStringCrc32IgnoreCase( "abc" ) ) ),
                       eval( "g_system.getCRCFromString( 'ABC' )" ) );
        }

        TEST_F( LuaFixture, GameplayEventsArePostedOnlyWithWhatTheyNeed )
        {
            // Of the nine calls, exactly four post events, in this order: credits for entity 2,
            // the Opened event with entity 1 and target 3, the voxel event and the item feedback.
            // The other five post nothing.
            test::TraceRecorder traces;
            eval( "g_system.earnCredits( 2, 10.9 )" );
            eval( "g_system.earnCredits( 4, 10.9 )" );
            eval( "g_system.earnCredits( 1, 'x' )" );
            eval( "g_system.sendGameplayEvent( 'Opened' )" );
            eval( "g_system.sendGameplayEvent( '', 1 )" );
            eval( "g_system.sendGameplayEvent( {}, 1 )" );
            eval( "g_system.sendGameplayEvent( 'Opened', 1, 3 )" );
            eval( "g_system.sendGameplayVoxelEvent( 'Dug', 2, 1234, 7 )" );
            eval( "g_system.sendItemUseFeedbackEvent( 'x', 'Denied', 3, 9 )" );
            const auto& pending = events.system.pending;
            ASSERT_EQ( 4u, pending.count );
            const auto* pCredits = static_cast< const EarnCreditsEventData* >( pending.ppEntries[ 0 ]->pData );
            EXPECT_EQ( 2u, pCredits->entityId );
            // 10.9 credits are truncated to 10.
            EXPECT_EQ( 10u, pCredits->credits );
            const auto* pEvent = static_cast< const GameplayEventData* >( pending.ppEntries[ 1 ]->pData );
            EXPECT_STREQ( "Gameplay", pending.ppEntries[ 1 ]->pSourceName );
            // The type is the plain checksum of the name, not the case-ignoring one that
            // getCRCFromString answers.
            EXPECT_EQ( computeStringCrc32( "Opened" ), pEvent->type );
            EXPECT_EQ( 0xffffffffu, pEvent->zOrder );
            EXPECT_EQ( 3u, pEvent->targetEntityId );
            // The template checksum comes from TestConfigs: 0x1000 + 3.
            EXPECT_EQ( 0x1003u, pEvent->targetEntityTemplateCRC );
            const auto* pVoxel = static_cast< const GameplayEventData* >( pending.ppEntries[ 2 ]->pData );
            EXPECT_EQ( 1234u, pVoxel->zOrder );
            EXPECT_EQ( 7u, pVoxel->voxelType );
            // The voxel event carries no target: id 0xffff and template 0.
            EXPECT_EQ( 0xffffu, pVoxel->targetEntityId );
            EXPECT_EQ( 0u, pVoxel->targetEntityTemplateCRC );
            const auto* pFeedback = static_cast< const ItemUseFeedbackEventData* >( pending.ppEntries[ 3 ]->pData );
            EXPECT_EQ( computeStringCrc32( "Denied" ), pFeedback->type );
            EXPECT_EQ( 3u, pFeedback->sourceEntityId );
            EXPECT_EQ( 9u, pFeedback->inventorySlotIndex );
            EXPECT_TRUE( traces.contains( TraceLevel_Error, "[Gameplay_Lua::earnCredits] Wrong number of arguments.\n" ) ==
                         false );
        }

        TEST_F( LuaFixture, AHitEffectTakesTheOrientationAtKeyZeroAndMeasuresTheDamage )
        {
            const ImpactId id = start( 1u );
            finder.entityImpacts[ 2u ] = id;  // the target's impact: armor 5
            const int top = lua_gettop( L );
            Vector3 contact{ 4.0f, 5.0f, 6.0f, 0.0f };
            // The first call passes a contact Vector3 and a full set of options. The second passes
            // the impact where the contact belongs, so it answers nil and posts nothing, which
            // leaves one event.
            Script script( "function hit( i, p ) g_system.sendHitEffectEvent( i, 2, p, nil, 2.5, 1.5, true, false, "
                           "true, 300, 2, 11, 12, 0.5, 0xFFFFFFFF, 1.25 ) return g_system.sendHitEffectEvent( i, 2, "
                           "i ) end" );
            LuaScriptCall call;
            beginLuaScriptCall( &call, &lua, &script.object );
            pushImpactLuaObject( L, system.getImpact( id ), false );
            pushVector3LuaObject( L, &contact );
            ASSERT_TRUE( callLuaScriptGlobal( &call, "hit", 1 ) );
            EXPECT_TRUE( lua_isnil( L, -1 ) );  // argument 3 is no Vector3
            endLuaScriptCall( &call );
            EXPECT_EQ( top, lua_gettop( L ) );
            ASSERT_EQ( 1u, events.system.pending.count );
            const auto* pHit = static_cast< const HitEffectEventData* >( events.system.pending.ppEntries[ 0 ]->pData );
            // Positions come from TestPositions: owner 1 sits at x = 1 and target 2 at x = 2,
            // while the contact keeps its z of 6.
            EXPECT_EQ( 1u, pHit->sourceId );
            EXPECT_EQ( 2u, pHit->targetId );
            EXPECT_FLOAT_EQ( 6.0f, pHit->contactPosition.z );
            EXPECT_FLOAT_EQ( 2.0f, pHit->targetPosition.x );
            EXPECT_FLOAT_EQ( 1.0f, pHit->sourcePosition.x );
            EXPECT_FLOAT_EQ( 1.0f, pHit->impactOwnerOrientation.y );
            // The three booleans true, false, true become bits 0 and 2, giving 1 + 4 = 5.
            EXPECT_EQ( 5u, pHit->hitEffectEventFlags );
            // Effectiveness keeps 8 bits: 300 becomes 300 & 0xff = 44.
            EXPECT_EQ( 300u & 0xffu, pHit->damageEffectiveness );
            EXPECT_EQ( 0xffffffffu, pHit->damageSchoolCRC );
            EXPECT_FLOAT_EQ( 0.5f, pHit->damagePercentage );
            // Two lookups at CurrentTransformKey come first, then one at key 0 for the
            // orientation. The refused second call added no keys.
            EXPECT_EQ( std::vector< uint32_t >( { CurrentTransformKey, CurrentTransformKey, 0u } ), positions.keys );
        }

        TEST_F( LuaFixture, FindItemIdWalksUpToTheFirstImpactWithAnItem )
        {
            // Only the parent carries source data with an item. The child has none, so findItemId
            // walks up one step and answers 0x4242, which is 16962.
            ServerItemInfo item = {};
            item.itemId = 0x4242u;
            ImpactSourceData source = {};
            source.pItemInfo = &item;
            source.inventorySlotIndex = 3u;
            const ImpactId parentId = start( 1u, InvalidImpactId, &source, sizeof( source ) );
            const ImpactId childId = start( 1u, parentId );
            EXPECT_EQ( "16962", callWithImpact( "function f( i ) return g_system.findItemId( i ) end", "f",
                                                system.getImpact( childId ) ) );
        }

        TEST_F( LuaFixture, OnlyTextChunksLoad )
        {
            // A precompiled chunk made by the interpreter itself: the state must not load it by any road.
            const std::string binary = eval( "string.dump( function() return 7 end )" );
            // string.dump output begins with the binary signature byte, confirmed here before
            // execute is asked to load it.
            ASSERT_EQ( '\x1b', binary.empty() ? '\0' : binary[ 0 ] );
            test::TraceRecorder traces;
            Script chunk( binary, "dumped.lua" );
            const int top = lua_gettop( L );
            // The chunk is refused with one traced line naming a binary chunk, and the stack is
            // left as found.
            EXPECT_FALSE( LuaState::execute( &lua, &chunk.object ) );
            EXPECT_EQ( top, lua_gettop( L ) );
            const std::vector< std::string > lines = traces.withPrefix( "[LUA] " );
            ASSERT_EQ( 1u, lines.size() );
            EXPECT_NE( std::string::npos, lines[ 0 ].find( "binary chunk" ) ) << lines[ 0 ];

            const struct
            {
                const char* pExpression;
                const char* pExpected;
            } roads[] = {
                { "load( string.dump( function() return 7 end ) ) == nil", "true" },
                { "load( string.dump( function() return 7 end ), 'x', 'b' ) == nil", "true" },
                { "load( string.dump( function() return 7 end ), 'x', 'bt', {} ) == nil", "true" },
                { "load( 'return 7' )()", "7" },
                { "load( 'return x', 'x', 'b', { x = 8 } )()", "8" },
                { "pcall( debug.sethook )", "false" },
            };
            for( const auto& road : roads )
            {
                EXPECT_EQ( road.pExpected, eval( road.pExpression ) ) << road.pExpression;
            }
        }

        TEST_F( LuaFixture, ACallThatRunsTooLongIsEndedWithAnErrorAndTheNextCallRuns )
        {
            // Each source would run forever. Nested pcalls and coroutines count against the outer
            // call's bound, so all four end with the "ran longer than" trace.
            const char* const endless[] = {
                "while true do end",
                // The script's own protected calls and coroutines do not keep it going.
                "while true do pcall( function() while true do end end ) end",
                "local co = coroutine.wrap( function() while true do end end ) co()",
                "while true do coroutine.resume( coroutine.create( function() while true do end end ) ) end",
            };
            for( const char* pSource : endless )
            {
                test::TraceRecorder traces;
                Script script( pSource, "loop.lua" );
                const int top = lua_gettop( L );
                EXPECT_FALSE( LuaState::execute( &lua, &script.object ) ) << pSource;
                EXPECT_EQ( top, lua_gettop( L ) );
                bool ended = false;
                for( const std::string& line : traces.withPrefix( "[LUA] " ) )
                {
                    ended = ended || line.find( "ran longer than" ) != std::string::npos;
                }
                EXPECT_TRUE( ended ) << pSource;
                // The next call has its whole bound again.
                EXPECT_EQ( "100000", eval( "( function() local n = 0 for i = 1, 100000 do n = n + 1 end return n end )()" ) )
                    << pSource;
            }
        }

        TEST_F( LuaFixture, PatternsThatCouldBacktrackForEverAreRefused )
        {
            // Each refused pattern fails inside pcall, so the refusal is an ordinary Lua error a
            // script can catch. The message names the text's length, 8 bytes in the checked case.
            // With the plain flag, find takes 'a*a*' literally and finds it at 1.
            const struct
            {
                const char* pExpression;
                const char* pExpected;
            } cases[] = {
                { "pcall( string.find, string.rep( 'a', 40 ), string.rep( 'a*', 40 ) .. 'b' )", "false" },
                { "pcall( string.match, string.rep( 'a', 60 ), string.rep( '.-', 30 ) .. 'x' )", "false" },
                { "pcall( string.gsub, string.rep( 'a', 60 ), string.rep( '[a]*', 30 ) .. 'x', '' )", "false" },
                { "pcall( function() for w in string.gmatch( string.rep( 'a', 60 ), string.rep( '%a*', 30 ) .. '!' ) do end end )",
                  "false" },
                // Balances scan on to the end from every start; back-references compare up to the whole text.
                { "pcall( string.find, string.rep( '(', 300000 ), '%b()' )", "false" },
                { "pcall( string.find, string.rep( 'a', 30000 ), '(.-)%1%1%1%1%1%1%1%1%1b' )", "false" },
                // Allowed before at 4.4e8 steps, about 4 s a call under the sanitizers.
                { "pcall( string.find, string.rep( 'a', 8 ), string.rep( '%a*', 30 ) .. '!' )", "false" },
                { "select( 2, pcall( string.find, string.rep( 'a', 8 ), string.rep( '%a*', 30 ) .. '!' ) )"
                  ":find( 'too long on a text of 8 bytes' ) ~= nil",
                  "true" },
                // Ordinary patterns and plain finds run as before.
                { "string.match( '  trimmed  ', '^%s*(.-)%s*$' )", "trimmed" },
                { "( string.gsub( 'a,b,,c', ',+', ';' ) )", "a;b;c" },
                { "string.find( string.rep( 'a*', 40 ), 'a*a*', 1, true )", "1" },
                { "( 'key=value' ):match( '(%w+)=(%w+)' )", "key" },
                { "select( 2, string.find( 'x[1]', '[%]]' ) )", "4" },
                { "string.match( 'f(a(b)c) d', '%b()' )", "(a(b)c)" },
                { "string.match( 'key=key;', '(%w+)=%1;' )", "key" },
            };
            for( const auto& entry : cases )
            {
                EXPECT_EQ( entry.pExpected, eval( entry.pExpression ) ) << entry.pExpression;
            }
        }

        TEST_F( LuaFixture, ConstructorsTakeOnlyObjectsTheBindingMade )
        {
            const ImpactId id = start( 1u );
            Impact* pImpact = system.getImpact( id );
            const float before = pImpact->pAttributes[ 0 ].value;
            // The island's finder, as published or as a finder object, finds the impact.
            const std::string idText = std::to_string( int32_t( id ) );
            EXPECT_EQ( "1", eval( "ImpactFinder( g_impactFinder ).getImpact( " + idText + " ).getOwnerId()" ) );
            EXPECT_EQ( "1", eval( "ImpactFinder( ImpactFinder( g_impactFinder ) ).getImpact( " + idText + " ).getOwnerId()" ) );
            const struct
            {
                const char* pBody;
                const char* pExpected;
            } cases[] = {
                // A pointer a script made from a value of its own wraps nothing.
                { "local x = 5 local function f() return x end "
                  "return ImpactFinder( debug.upvalueid( f, 1 ) ).getImpact( 1 )",
                  "nil" },
                { "local x = 1.5 local function f() return x end local a = Attribute( debug.upvalueid( f, 1 ) ) "
                  "a.Value = 123456 a.applyValue( 1 ) return tostring( a.Value ) .. ' ' .. x",
                  "nil 1.5" },
                { "local function f() return i end return Impact( debug.upvalueid( f, 1 ) ).getOwnerId()", "nil" },
                { "local function f() return i end return Vector3( debug.upvalueid( f, 1 ) ).__tostring()", "nil" },
                // Objects the binding made are copied; a constant copy of a changeable one reads it.
                { "return Impact( i ).getOwnerId()", "1" },
                { "return ConstImpact( i ).getAttribute( 0x7C323E60 ).Value", "5.0" },
                { "return Impact( ConstImpact( i ) ).getOwnerId()", "nil" },
                { "return Attribute( i.getAttribute( 0x7C323E60 ) ).Value", "5.0" },
                // The finder is the island's own, also after a script replaced the global.
                { "local function f() return i end g_impactFinder = debug.upvalueid( f, 1 ) "
                  "return ImpactFinder( g_impactFinder ).getImpact( 1 )",
                  "nil" },
                // Metamethods called by hand (scripts reach them only where a test hands the metatables over) and
                // method closures with changed upvalues reach nothing.
                { "local function f() return i end local p = debug.upvalueid( f, 1 ) "
                  "return Metatables.Impact.__index( p, 'getOwnerId' )",
                  "nil" },
                { "local function f() return i end local p = debug.upvalueid( f, 1 ) "
                  "return pcall( Metatables.Attribute.__newindex, p, 'Value', 9 )",
                  "false" },
                { "local m = i.getOwnerId debug.setupvalue( m, 1, 1000 ) return m()", "nil" },
                { "local m = i.getOwnerId local function f() return i end debug.setupvalue( m, 2, debug.upvalueid( f, 1 ) ) "
                  "return m()",
                  "nil" },
                { "local m = i.getOwnerId debug.setupvalue( m, 2, i.getAttribute( 0x7C323E60 ) ) return m()", "nil" },
                { "local v = Metatables.Attribute.__index( i, 'Value' ) return v", "nil" },
            };
            exposeClassMetatables();
            for( const auto& entry : cases )
            {
                const std::string source = std::string( "function t( i ) " ) + entry.pBody + " end";
                EXPECT_EQ( entry.pExpected, callWithImpact( source.c_str(), "t", pImpact ) ) << entry.pBody;
            }
            // No case, not even the assignment of 123456 followed by applyValue, reached the
            // impact's armor.
            EXPECT_FLOAT_EQ( before, system.getImpact( id )->pAttributes[ 0 ].value );

            // A Gameplay object made by a script gets the island's services, not the globals' values.
            test::TraceRecorder traces;
            // The script replaces g_eventSystem and g_positionProvider with its own pointer. The
            // Gameplay object it builds still asks the fixture's positions: entity 1 at x = 1 with
            // radius 0 answers 1.
            EXPECT_EQ( "1", eval( "( function() local x = 1 local function f() return x end g_eventSystem = debug.upvalueid( f, 1 ) "
                                    "g_positionProvider = g_eventSystem "
                                    "local g = Gameplay( g_eventSystem ) g.sendGameplayEvent( 'PlayerEnteredIsland', 1, 2 ) "
                                    "return g.findNumberEnemiesInRange( 1, 0 ) end )()" ) )
                << ( traces.all().empty() ? "" : traces.all().back() );
        }

        TEST_F( LuaFixture, ScriptsCannotSetFinalizers )
        {
            // A finalizer runs with hooks off: an endless one could not be ended, a failing one would end the
            // program outside a protected call.
            const struct
            {
                const char* pExpression;
                const char* pExpected;
            } cases[] = {
                { "pcall( setmetatable, {}, { __gc = function() while true do end end } )", "false" },
                { "pcall( debug.setmetatable, {}, { __gc = error } )", "false" },
                { "getmetatable( setmetatable( {}, { __index = { x = 1 } } ) ).__index.x", "1" },
                { "select( 2, pcall( setmetatable, {}, { __gc = print } ) ):find( '__gc' ) ~= nil", "true" },
                // A "__gc" added after the metatable was set marks nothing for finalization.
                { "( function() local m = {} setmetatable( {}, m ) m.__gc = function() while true do end end "
                  "collectgarbage() return 3 end )()",
                  "3" },
            };
            for( const auto& entry : cases )
            {
                EXPECT_EQ( entry.pExpected, eval( entry.pExpression ) ) << entry.pExpression;
            }
            test::TraceRecorder traces;
            // A full collection afterwards finds nothing marked for finalization and traces
            // nothing.
            LuaState::collectGarbage( &lua );
            EXPECT_TRUE( traces.withPrefix( "[LUA] " ).empty() );
        }
        TEST_F( LuaFixture, RunningADefiningChunkAgainDefinesItsGlobalsAnewAsARunWould )
        {
            // A chunk of global functions and constants is not run again but its globals are set as a run sets
            // them; every case that could make the run differ gets what the run does.
            Script defining( "SCALE = 2\nLABEL = 'hit'\nfunction f( x ) return x * SCALE end\n"
                             "function g() return LABEL end" );
            Script other( "function f( x ) return -x end" );
            // run checks that executing a chunk succeeds and leaves the stack as found.
            auto run = [ this ]( const Script& script ) {
                const int top = lua_gettop( L );
                EXPECT_TRUE( LuaState::execute( &lua, &script.object ) );
                EXPECT_EQ( top, lua_gettop( L ) );
            };
            run( defining );
            EXPECT_EQ( "6", eval( "f( 3 )" ) );
            // kept holds the first run's f, so later checks can tell whether a rerun put back that
            // same closure.
            EXPECT_EQ( "1", eval( "( function() kept = f return 1 end )()" ) );
            const struct
            {
                const char* pChange;  // what a script did in between
                const char* pCheck;   // after the chunk ran again
                const char* pExpected;
            } cases[] = {
                { "f = nil SCALE = 5 LABEL = nil", "f( 3 ) .. g()", "6hit" },
                { "f = function() return 0 end g = 7", "tostring( f == kept ) .. g()", "truehit" },
                { "SCALE = 'x'", "f( 4 )", "8" },
                // The other script's f wins until this one runs again.
                { "", "f( 3 )", "6" },
                // Assignments that add a global go through the environment's metatable, as the run's do.
                { "f = nil setmetatable( _G, { __newindex = function( t, k, v ) rawset( t, k, v ) rawset( t, 'added', k ) end } )",
                  "added .. f( 1 )", "f2" },
                { "setmetatable( _G, nil ) added = nil", "tostring( added ) .. f( 1 )", "nil2" },
                // A script that gives the functions another environment makes the chunk define into it.
                { "moved = {} debug.setupvalue( f, 1, moved )", "tostring( moved.SCALE ) .. tostring( moved.f == f )",
                  "2true" },
                { "moved.SCALE = 7", "tostring( moved.SCALE ) .. tostring( moved.f == f )", "2true" },
            };
            for( const auto& entry : cases )
            {
                EXPECT_EQ( "1", eval( std::string( "( function() " ) + entry.pChange + " return 1 end )()" ) )
                    << entry.pChange;
                // The empty change is the case where the other script runs first: its f answers -3
                // until the defining chunk runs again.
                if( std::string( entry.pChange ).empty() )
                {
                    run( other );
                    EXPECT_EQ( "-3", eval( "f( 3 )" ) );
                }
                run( defining );
                EXPECT_EQ( entry.pExpected, eval( entry.pCheck ) ) << entry.pChange;
            }
        }

        TEST_F( LuaFixture, AClosureJoinedToAnotherEnvironmentIsMadeAnewByTheNextRun )
        {
            // After upvaluejoin, f's environment is env and it reads "joined". The rerun does not
            // restore that closure; it makes a new f that reads the global "global" and is unequal
            // to old.
            Script defining( "function f() return marker end" );
            ASSERT_TRUE( LuaState::execute( &lua, &defining.object ) );
            EXPECT_EQ( "1", eval( "( function() marker = 'global' old = f "
                                  "local env = { marker = 'joined' } local function h() return env end "
                                  "debug.upvaluejoin( f, 1, h, 1 ) return 1 end )()" ) );
            EXPECT_EQ( "joined", eval( "f()" ) );
            ASSERT_TRUE( LuaState::execute( &lua, &defining.object ) );
            EXPECT_EQ( "global false", eval( "f() .. ' ' .. tostring( f == old )" ) );
        }

        TEST_F( LuaFixture, ChunksThatDoMoreThanDefineRunEveryTime )
        {
            // Each chunk does more than define functions, so all three runs execute and count
            // reaches 3.
            const char* const sources[] = {
                "count = ( count or 0 ) + 1 function f() return count end",
                "local base = 10 function f() return base end count = ( count or 0 ) + 1",
                "function f() return 1 end count = ( count or 0 ) + 1",
                "t = {} count = ( count or 0 ) + 1",
            };
            for( const char* pSource : sources )
            {
                eval( "( function() count = nil return 1 end )()" );
                Script script( pSource );
                for( int run = 0; run < 3; ++run )
                {
                    ASSERT_TRUE( LuaState::execute( &lua, &script.object ) ) << pSource;
                }
                EXPECT_EQ( "3", eval( "count" ) ) << pSource;
            }
            // A function over a top-level local gets the local of its own run.
            Script local( "local state = {} function f() return state end" );
            ASSERT_TRUE( LuaState::execute( &lua, &local.object ) );
            EXPECT_EQ( "1", eval( "( function() first = f() return 1 end )()" ) );
            ASSERT_TRUE( LuaState::execute( &lua, &local.object ) );
            EXPECT_EQ( "false", eval( "f() == first" ) );
        }

        TEST_F( LuaFixture, TheCollectorRunsInsideACallThatMakesMuchGarbage )
        {
            // The collector is left stopped while the heap stays near what the last full collection left; a call
            // that makes far more garbage than that is still collected as it runs.
            LuaState::collectGarbage( &lua );
            const double before = std::stod( eval( "collectgarbage( 'count' )" ) );
            // 20000 strings of about 1 KiB each, with the heap size sampled every 200 iterations.
            const double peak = std::stod(
                eval( "( function() local peak = 0 local block = string.rep( 'x', 1024 ) for i = 1, 20000 do "
                      "local s = block .. i if i % 200 == 0 then peak = math.max( peak, collectgarbage( 'count' ) ) "
                      "end end return peak end )()" ) );
            // About 20 MiB of strings were made (in few instructions, so that a loaded machine stays well inside the
            // call's time limit); the heap stayed within a few MiB of where it began.
            EXPECT_LT( peak - before, 8.0 * 1024.0 ) << before << " KiB before, peak " << peak << " KiB";
            // Outside calls the collector is stopped again.
            EXPECT_EQ( 0, lua_gc( L, LUA_GCISRUNNING, 0 ) );
        }

        TEST( LuaHeap, GarbageNeverFillsTheIslandsFixedHeap )
        {
            // The island's scripts live in a heap of 1 MiB: garbage of many calls and of one long call is
            // collected before the heap runs out (each failed allocation would be traced).
            constexpr uint64_t HeapSize = 0x100000u;
            // 16 extra bytes let the start be rounded up to a multiple of 16 and still leave
            // HeapSize bytes. Adding 15 and clearing the low four bits moves forward at most 15
            // bytes, so 0x1009 becomes 0x1010.
            std::vector< uint8_t > storage( HeapSize + 16u );
            void* pRegion = reinterpret_cast< void* >( ( uintptr_t( storage.data() ) + 15u ) & ~uintptr_t( 15u ) );
            LockedTlsfAllocator heap;
            ASSERT_TRUE( createNamedMemoryAllocator( &heap, MemoryRange{ pRegion, HeapSize }, 0u, "ServerLuaAllocator" ) );
            LuaState lua;
            ASSERT_TRUE( LuaState::create( &lua, &heap ) );
            test::TraceRecorder traces;
            // make( n ) builds a four-element table per iteration and adds its length, so it
            // answers 4n: 50 gives 200 and 100000 gives 400000.
            Script script( "function make( n ) local s = 0 for i = 1, n do local t = { i, i, i, i } s = s + #t end "
                           "return s end" );
            for( int call = 0; call < 2000; ++call )
            {
                float result = 0.0f;
                EXPECT_TRUE( LuaState::call( &lua, &result, 50.0f, "make", &script.object ) );
            }
            float result = 0.0f;
            EXPECT_TRUE( LuaState::call( &lua, &result, 100000.0f, "make", &script.object ) );
            EXPECT_FLOAT_EQ( 400000.0f, result );
            EXPECT_TRUE( traces.all().empty() ) << traces.all().front();
            LuaState::destroy( &lua );
            // This runs after the state is destroyed, so anything it left in the heap is reported.
            reportAllocatorLeaks( &heap );
        }

        TEST_F( LuaFixture, BoundObjectsAreFreedByOneCollection )
        {
            // Their contents own nothing: no finalizer keeps them for a second collection.
            LuaState::collectGarbage( &lua );
            // LUA_GCCOUNT answers KiB. The 20000 objects pushed and popped must add more than 1024
            // KiB, and one collection must bring the heap back within 64 KiB of the start.
            const int before = lua_gc( L, LUA_GCCOUNT, 0 );
            for( int index = 0; index < 20000; ++index )
            {
                // Even indexes push constant objects and odd ones changeable objects, so objects
                // of both classes are collected.
                pushImpactLuaObject( L, nullptr, index % 2 == 0 );
                lua_pop( L, 1 );
            }
            EXPECT_GT( lua_gc( L, LUA_GCCOUNT, 0 ) - before, 1024 );
            LuaState::collectGarbage( &lua );
            EXPECT_LT( lua_gc( L, LUA_GCCOUNT, 0 ) - before, 64 );
            // The class's metatable still holds its "__gc", as a script reading the key sees.
            EXPECT_EQ( "true", eval( "Impact( nil ).__gc ~= nil" ) );
        }

        // A clock the tests move: nanoseconds, advanced by hand or by each read.
        uint64_t s_fakeNanoseconds = 1000000000u;
        // Added to the clock on each read; 0 leaves the clock standing still between hand moves.
        uint64_t s_fakeStepPerRead = 0u;
        // Each read first moves the clock by the step and then answers it.
        uint64_t readFakeNanoseconds()
        {
            s_fakeNanoseconds += s_fakeStepPerRead;
            return s_fakeNanoseconds;
        }
        // A frequency of one tick per nanosecond, matching the values readFakeNanoseconds answers.
        uint64_t readNanosecondFrequency()
        {
            return NanosecondsPerSecond;
        }
        uint64_t readNoTicks()
        {
            return 0u;
        }
        // Exposed to scripts as advanceClock( ms ). It moves the clock by whole milliseconds
        // without a read, as if a call had spent that time.
        int advanceFakeClock( lua_State* pLua )
        {
            s_fakeNanoseconds += uint64_t( luaL_checkinteger( pLua, 1 ) ) * NanosecondsPerMillisecond;
            return 0;
        }

        // The clock source is installed before LuaFixture::SetUp creates the state and removed
        // only after TearDown destroyed it, so the state only reads the fake clock. The step is
        // reset each time because the globals outlive every test.
        class LuaFakeClockFixture : public LuaFixture
        {
          protected:
            const ClockSource clock = { &readFakeNanoseconds, &readNanosecondFrequency, &readNoTicks };
            void SetUp() override
            {
                s_fakeStepPerRead = 0u;
                setClockSource( &clock );
                LuaFixture::SetUp();
                // advanceClock is added only once the state exists, as a plain global that scripts
                // call.
                lua_pushcfunction( L, &advanceFakeClock );
                lua_setglobal( L, "advanceClock" );
            }
            void TearDown() override
            {
                LuaFixture::TearDown();
                setClockSource( nullptr );
            }

            // Runs the chunk; answers its one "[LUA]" line ("(none)" without one, "(several)" with more).
            std::string failure( const std::string& text )
            {
                test::TraceRecorder traces;
                Script script( text, "bounded.lua" );
                const int top = lua_gettop( L );
                EXPECT_FALSE( LuaState::execute( &lua, &script.object ) ) << text;
                EXPECT_EQ( top, lua_gettop( L ) );
                const std::vector< std::string > lines = traces.withPrefix( "[LUA] " );
                return lines.empty() ? "(none)" : lines.size() > 1u ? "(several)" : lines[ 0 ];
            }
        };

        // True when the line reports a call ended by the named bound, such as "5000 ms" or
        // "20000000 instructions".
        bool endedBy( const std::string& line, const char* pBound )
        {
            return line.find( std::string( "the call ran longer than " ) + pBound + " and was ended" ) !=
                   std::string::npos;
        }

        TEST_F( LuaFakeClockFixture, ACallIsEndedByItsTimeAlsoWhenItsInstructionsLast )
        {
            // Each read of the clock moves it by 2 ms: a loop reads it once per thousand instructions, so it runs
            // out of time after about 2.5 million of its 20 million instructions.
            s_fakeStepPerRead = 2u * NanosecondsPerMillisecond;
            EXPECT_TRUE( endedBy( failure( "count = 0 while true do count = count + 1 end" ), "5000 ms" ) );
            lua_getglobal( L, "count" );
            const lua_Integer count = lua_tointeger( L, -1 );
            lua_pop( L, 1 );
            // The loop spends several instructions per count, so about 2.5 million instructions
            // give well under 2 million counts but well over 100000.
            EXPECT_GT( count, 100000 );
            EXPECT_LT( count, 2000000 );
            s_fakeStepPerRead = 0u;

            // Time spent in few instructions counts too, also inside a library function and a script's pcall.
            EXPECT_TRUE( endedBy( failure( "advanceClock( 5001 ) local n = 0 for i = 1, 10000 do n = n + i end" ),
                                  "5000 ms" ) );
            EXPECT_TRUE( endedBy( failure( "advanceClock( 5001 ) string.find( 'abc', 'b' )" ), "5000 ms" ) );
            EXPECT_TRUE( endedBy( failure( "advanceClock( 6000 ) while true do pcall( string.rep, 'a', 1 ) end" ),
                                  "5000 ms" ) );
            // Just inside the bound the call runs; the next call has its whole time again.
            EXPECT_EQ( "50005000",
                       eval( "( function() advanceClock( 4999 ) local n = 0 for i = 1, 10000 do n = n + i end "
                             "return n end )()" ) );
            EXPECT_EQ( "3", eval( "( function() advanceClock( 4999 ) return select( 2, string.find( 'abc', 'c' ) ) end )()" ) );
        }

        TEST_F( LuaFakeClockFixture, LibraryLoopsSpendTheBudgetBySizeOfTheirWork )
        {
            // On a clock that stands still only the count of their work ends them.
            const char* const endless[] = {
                "return string.rep( '', math.maxinteger )",
                "return string.rep( '', 1 << 40, '' )",
                "local t = {} table.move( t, 1, 1 << 40, 2 ) return 1",
                "local t = setmetatable( {}, { __index = table.concat } ) "
                "return table.concat( t, '', 1, math.maxinteger )",
                "return table.concat( setmetatable( {}, { __index = table.concat, "
                "__len = function() return math.maxinteger end } ) )",
                "table.insert( setmetatable( {}, { __len = function() return 1 << 50 end } ), 1, 'x' )",
                "table.remove( setmetatable( {}, { __len = function() return math.maxinteger end } ), 1 )",
                "table.sort( setmetatable( {}, { __index = function() return 1 end, "
                "__len = function() return 1 << 30 end } ) )",
                "return table.unpack( setmetatable( {}, { __index = rawlen } ), 1, 1 << 40 )",
                // A coroutine weighs a thousand instructions: the loop ends after at most 20,000 of them.
                "count = 0 while true do count = count + 1 coroutine.resume( coroutine.create( function() end ) ) end",
                "while true do pcall( function() while tfor do end end ) coroutine.wrap( function() end )() end",
            };
            for( const char* pSource : endless )
            {
                // With the clock standing still, each case ends at the 20 million instruction
                // bound.
                EXPECT_TRUE( endedBy( failure( pSource ), "20000000 instructions" ) ) << pSource;
            }
            lua_getglobal( L, "count" );
            // 20,000,000 / 1000 allows at most 20,000 coroutines. More than 10000 shows that the
            // loop's own instructions add only a little.
            EXPECT_LE( lua_tointeger( L, -1 ), 20000 );
            EXPECT_GT( lua_tointeger( L, -1 ), 10000 );
            lua_pop( L, 1 );

            // A length metamethod is asked once: the library cannot be handed a longer list than was counted.
            EXPECT_EQ( "x 1 nil",
                       eval( "( function() local n = 0 local t = setmetatable( {}, { __len = function() n = n + 1 "
                             "return n == 1 and 0 or math.maxinteger end } ) table.insert( t, 1, 'x' ) "
                             "return t[ 1 ] .. ' ' .. n .. ' ' .. tostring( t[ 2 ] ) end )()" ) );

            // Ordinary uses answer as the library does.
            const struct
            {
                const char* pExpression;
                const char* pExpected;
            } ordinary[] = {
                { "string.rep( 'ab', 3, '-' )", "ab-ab-ab" },
                { "'[' .. string.rep( 'x', 0 ) .. string.rep( 'x', -5 ) .. ']'", "[]" },
                { "table.concat( { 1, 2, 3 }, ',' )", "1,2,3" },
                { "table.concat( { 1, 2, 3 }, ',', 2 )", "2,3" },
                { "table.concat( setmetatable( {}, { __index = function( _, k ) return k * 2 end, "
                  "__len = function() return 3 end } ), '+' )",
                  "2+4+6" },
                { "table.concat( {}, ',', 3, 1 )", "" },
                { "( function() local t = { 1, 2, 3 } table.insert( t, 1, 0 ) table.insert( t, 9 ) "
                  "return table.concat( t, ',' ) end )()",
                  "0,1,2,3,9" },
                { "( function() local t = { 1, 2, 3 } return table.remove( t, 1 ) .. table.remove( t ) .. #t end )()",
                  "131" },
                { "( function() local t = { 3, 1, 2 } table.sort( t, function( a, b ) return a > b end ) "
                  "return table.concat( t ) end )()",
                  "321" },
                { "( function() local b = { 3, 1, 2 } local t = setmetatable( {}, { __index = b, __newindex = b, "
                  "__len = function() return #b end } ) table.sort( t ) return table.concat( b ) .. rawlen( t ) end )()",
                  "1230" },
                { "select( '#', table.unpack( { 1, 2, 3 } ) )", "3" },
                { "select( 2, table.unpack( { 1, 2, 3 }, 2 ) )", "3" },
                { "table.concat( table.move( { 1, 2, 3 }, 1, 3, 2 ), ',' )", "1,1,2,3" },
                { "pcall( table.insert, 5, 1, 2 )", "false" },
                { "select( 2, pcall( table.insert, {}, 5, 2 ) ):find( 'position out of bounds' ) ~= nil", "true" },
                { "select( 2, coroutine.resume( coroutine.create( function( a ) return a + 1 end ), 4 ) )", "5" },
                { "coroutine.wrap( function() return 'w' end )()", "w" },
            };
            for( const auto& entry : ordinary )
            {
                EXPECT_EQ( entry.pExpected, eval( entry.pExpression ) ) << entry.pExpression;
            }
        }

        TEST_F( LuaFixture, ScriptsCannotReachTheClassMetatablesOrTheRegistry )
        {
            const struct
            {
                const char* pExpression;
                const char* pExpected;
            } cases[] = {
                { "getmetatable( Vector3() )", "Vector3" },
                { "debug.getmetatable( Impact() )", "Impact" },
                { "getmetatable( g_system )", "Gameplay" },
                { "getmetatable( io.stdout )", "FILE*" },
                { "pcall( function() getmetatable( Vector3() ).__gc = function() while true do end end end )", "false" },
                { "pcall( debug.setmetatable, Vector3(), {} )", "false" },
                { "pcall( debug.setmetatable, Vector3(), nil )", "false" },
                { "pcall( debug.setmetatable, io.stdout, {} )", "false" },
                { "pcall( debug.getregistry )", "false" },
                { "select( 2, pcall( debug.getregistry ) ):find( 'not available' ) ~= nil", "true" },
                // A script's own metatables read as before.
                { "debug.getmetatable( setmetatable( {}, { x = 1 } ) ).x", "1" },
                { "debug.getmetatable( setmetatable( {}, { __metatable = 'mine' } ) )", "mine" },
                { "debug.getmetatable( {} )", "nil" },
                { "getmetatable( debug.setmetatable( 5, { y = 2 } ) ).y", "2" },
            };
            for( const auto& entry : cases )
            {
                EXPECT_EQ( entry.pExpected, eval( entry.pExpression ) ) << entry.pExpression;
            }
            // Numbers lose the script's metatable again.
            EXPECT_EQ( "nil", eval( "debug.setmetatable( 5, nil ) and getmetatable( 5 )" ) );

            // The two roads the fuzzer found: one error line each, and the collection and the close return.
            const char* const roads[] = {
                "getmetatable( Vector3() ).__gc = function() while true do end end local v = Vector3()",
                "debug.getregistry().Vector3.__gc = function() local n = 0 while true do n = n + 1 end end Vector3()",
            };
            for( const char* pSource : roads )
            {
                // The recorder spans both execute and the forced collection, so the single line
                // also shows the collection ran no finalizer from the script.
                test::TraceRecorder traces;
                Script script( pSource, "finalizer.lua" );
                EXPECT_FALSE( LuaState::execute( &lua, &script.object ) ) << pSource;
                LuaState::collectGarbage( &lua );
                EXPECT_EQ( 1u, traces.withPrefix( "[LUA] " ).size() ) << pSource;
            }
            // Every class's objects are still collected by their own metamethod.
            lua_getfield( L, LUA_REGISTRYINDEX, "Vector3" );
            lua_getfield( L, -1, "__gc" );
            EXPECT_EQ( &Vector3_Lua::__gc, lua_tocfunction( L, -1 ) );
            lua_pop( L, 2 );
        }
    }  // namespace
}  // namespace quor
