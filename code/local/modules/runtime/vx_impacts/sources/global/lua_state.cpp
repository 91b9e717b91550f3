#include "vx_impacts/sources/global/lua_state.h"

#include "vx_impacts/sources/global/lua_binding.h"

#include "vx_world/sources/global/server_bundle.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        int ignorePrint( lua_State* )
        {
            return 0;
        }

        struct ChunkReader
        {
            const char* pData;
            size_t size;
            bool handedOver;
        };

        // The whole chunk in one piece; a second request gets nothing.
        const char* readChunk( lua_State*, void* pUserData, size_t* pSize )
        {
            ChunkReader* pReader = static_cast< ChunkReader* >( pUserData );
            if( pReader->handedOver )
            {
                *pSize = 0u;
                return nullptr;
            }
            pReader->handedOver = true;
            *pSize = pReader->size;
            return pReader->pData;
        }

        // Loaded chunks by the address of their bytes, with a copy of the bytes to confirm a hit: a script runs
        // before every call of its globals, and parsing it each time would cost many times the call. Running the
        // same loaded chunk again does what loading and running it again does (fresh top-level locals, the
        // globals defined anew).
        const char ChunkFunctionsKey = 0;
        const char ChunkBytesKey = 0;

        void pushCacheTable( lua_State* pLua, const char* pKey )
        {
            if( lua_rawgetp( pLua, LUA_REGISTRYINDEX, pKey ) != LUA_TTABLE )
            {
                lua_pop( pLua, 1 );
                lua_newtable( pLua );
                lua_pushvalue( pLua, -1 );
                lua_rawsetp( pLua, LUA_REGISTRYINDEX, pKey );
            }
        }

        // Leaves the chunk's function on the stack; false (nothing pushed) when it does not load.
        bool pushChunk( LuaState* pState, const LuaObject* pScript )
        {
            lua_State* pLua = pState->pState;
            const char* pBytes = reinterpret_cast< const char* >( pScript->byteCode.pData );
            const size_t size = pBytes != nullptr ? pScript->byteCode.count : 0u;
            const int top = lua_gettop( pLua );
            if( pBytes != nullptr )
            {
                pushCacheTable( pLua, &ChunkBytesKey );
                size_t cachedSize = 0u;
                lua_rawgetp( pLua, -1, pBytes );
                const char* pCached = lua_tolstring( pLua, -1, &cachedSize );
                if( pCached != nullptr && cachedSize == size && std::memcmp( pCached, pBytes, size ) == 0 )
                {
                    pushCacheTable( pLua, &ChunkFunctionsKey );
                    if( lua_rawgetp( pLua, -1, pBytes ) == LUA_TFUNCTION )
                    {
                        lua_replace( pLua, top + 1 );
                        lua_settop( pLua, top + 1 );
                        return true;
                    }
                }
                lua_settop( pLua, top );
            }

            ChunkReader reader{ pBytes, size, false };
            const char* pName = pScript->sourceFilename != nullptr ? pScript->sourceFilename : "?";
            // Text only: a binary chunk is not verified by the interpreter and can corrupt its heap.
            const int status = lua_load( pLua, &readChunk, &reader, pName, "t" );
            if( status != LUA_OK )
            {
                LuaState::reportError( pState, status );
                return false;
            }
            if( pBytes != nullptr )
            {
                pushCacheTable( pLua, &ChunkFunctionsKey );
                lua_pushvalue( pLua, -2 );
                lua_rawsetp( pLua, -2, pBytes );
                pushCacheTable( pLua, &ChunkBytesKey );
                lua_pushlstring( pLua, pBytes, size );
                lua_rawsetp( pLua, -2, pBytes );
                lua_settop( pLua, top + 1 );
            }
            return true;
        }

        // ---- the bounds of a script's running time

        // Every call from native code may run this many Lua instructions; a count hook every HookInterval of them
        // ends the call with an error once they are spent (an endless loop would hold the island thread for ever).
        constexpr uint32_t HookInterval = 1000u;
        constexpr uint32_t CallInstructionLimit = 20000000u;

        void boundRunningTime( lua_State* pLua, lua_Debug* )
        {
            LuaBindingState* pBinding = getLuaBindingState( pLua );
            if( pBinding == nullptr )
            {
                return;
            }
            if( pBinding->hookBudget > 0u )
            {
                --pBinding->hookBudget;
                if( lua_gethookcount( pLua ) != int( HookInterval ) )
                {
                    lua_sethook( pLua, &boundRunningTime, LUA_MASKCOUNT, int( HookInterval ) );
                }
                return;
            }
            // From now on every instruction of this thread fails, so that a script's own pcall cannot go on.
            lua_sethook( pLua, &boundRunningTime, LUA_MASKCOUNT, 1 );
            luaL_error( pLua, "the call ran longer than %d instructions and was ended", int( CallInstructionLimit ) );
        }

        // The outermost protected call gets the whole budget; the collector runs only inside protected calls,
        // since an error in a script's finalizer outside of one would end the program.
        void enterCall( lua_State* pLua )
        {
            LuaBindingState* pBinding = getLuaBindingState( pLua );
            if( pBinding == nullptr || pBinding->callDepth++ > 0u )
            {
                return;
            }
            pBinding->hookBudget = CallInstructionLimit / HookInterval;
            lua_sethook( pLua, &boundRunningTime, LUA_MASKCOUNT, int( HookInterval ) );
            lua_gc( pLua, LUA_GCRESTART, 0 );
        }

        void leaveCall( lua_State* pLua )
        {
            LuaBindingState* pBinding = getLuaBindingState( pLua );
            if( pBinding != nullptr && --pBinding->callDepth == 0u )
            {
                lua_gc( pLua, LUA_GCSTOP, 0 );
            }
        }

        int guardedPcall( lua_State* pLua, int argumentCount, int resultCount )
        {
            enterCall( pLua );
            const int status = lua_pcall( pLua, argumentCount, resultCount, 0 );
            leaveCall( pLua );
            return status;
        }

        // The pattern functions run in native code, where the count hook does not reach: a pattern whose
        // backtracking could outlast the bound is refused before it runs. The estimate is the number of ways the
        // pattern's repeated items can share the subject, times the positions a match may start from.
        constexpr double PatternStepLimit = 1.0e9;

        size_t patternSetEnd( const char* pPattern, size_t length, size_t index )
        {
            size_t at = index + 1u;
            if( at < length && pPattern[ at ] == '^' )
            {
                ++at;
            }
            do
            {
                if( at >= length )
                {
                    return length;
                }
                if( pPattern[ at++ ] == '%' && at < length )
                {
                    ++at;
                }
            } while( at < length && pPattern[ at ] != ']' );
            return at + 1u;
        }

        double patternCost( const char* pPattern, size_t length, size_t subjectLength, bool anchors )
        {
            size_t at = 0u;
            bool anchored = false;
            if( anchors && length > 0u && pPattern[ 0 ] == '^' )
            {
                anchored = true;
                at = 1u;
            }
            uint32_t repeated = 0u;
            double optional = 1.0;
            while( at < length )
            {
                const char c = pPattern[ at ];
                size_t end = at + 1u;
                if( c == '(' || c == ')' )
                {
                    at = end;
                    continue;
                }
                if( c == '%' )
                {
                    const char next = at + 1u < length ? pPattern[ at + 1u ] : '\0';
                    if( next == 'b' )
                    {
                        at += 4u;
                        continue;
                    }
                    if( next == 'f' )
                    {
                        at = patternSetEnd( pPattern, length, at + 2u );
                        continue;
                    }
                    if( next >= '0' && next <= '9' )
                    {
                        at += 2u;
                        continue;
                    }
                    end = at + 2u;
                }
                else if( c == '[' )
                {
                    end = patternSetEnd( pPattern, length, at );
                }
                if( end < length )
                {
                    const char quantifier = pPattern[ end ];
                    if( quantifier == '*' || quantifier == '+' || quantifier == '-' )
                    {
                        ++repeated;
                        ++end;
                    }
                    else if( quantifier == '?' )
                    {
                        optional *= 2.0;
                        ++end;
                    }
                }
                at = end;
            }
            // The ways to share at most n characters among k repeated items: C(n + k, k).
            double cost = ( anchored ? 1.0 : double( subjectLength ) + 1.0 ) * optional;
            for( uint32_t item = 1u; item <= repeated && cost <= PatternStepLimit; ++item )
            {
                cost = cost * ( double( subjectLength ) + double( item ) ) / double( item );
            }
            return cost;
        }

        enum OriginalFunction : uint32_t
        {
            Original_Load,
            Original_LoadFile,
            Original_Find,
            Original_Match,
            Original_GMatch,
            Original_GSub,
            Original_SetMetatable,
            Original_DebugSetMetatable,
        };

        int callOriginal( lua_State* pLua, OriginalFunction which )
        {
            const LuaBindingState* pBinding = getLuaBindingState( pLua );
            if( pBinding == nullptr || pBinding->originals[ which ] == nullptr )
            {
                return luaL_error( pLua, "the function is not available" );
            }
            return pBinding->originals[ which ]( pLua );
        }

        template< OriginalFunction Which >
        int guardedPattern( lua_State* pLua )
        {
            size_t subjectLength = 0u;
            size_t patternLength = 0u;
            luaL_checklstring( pLua, 1, &subjectLength );
            const char* pPattern = luaL_checklstring( pLua, 2, &patternLength );
            const bool plain = Which == Original_Find && lua_toboolean( pLua, 4 ) != 0;
            if( !plain && patternCost( pPattern, patternLength, subjectLength, Which != Original_GMatch ) >
                              PatternStepLimit )
            {
                return luaL_error( pLua, "the pattern could take too long on a text of %d bytes and was refused",
                                   int( subjectLength ) );
            }
            return callOriginal( pLua, Which );
        }

        // Scripts load text only, as the content holds them: the interpreter does not verify binary chunks.
        int textOnlyLoad( lua_State* pLua )
        {
            if( lua_gettop( pLua ) < 3 )
            {
                lua_settop( pLua, 3 );
            }
            lua_pushliteral( pLua, "t" );
            lua_replace( pLua, 3 );
            return callOriginal( pLua, Original_Load );
        }

        int textOnlyLoadFile( lua_State* pLua )
        {
            if( lua_gettop( pLua ) < 2 )
            {
                lua_settop( pLua, 2 );
            }
            lua_pushliteral( pLua, "t" );
            lua_replace( pLua, 2 );
            return callOriginal( pLua, Original_LoadFile );
        }

        int textOnlyDoFile( lua_State* pLua )
        {
            const char* pName = luaL_optstring( pLua, 1, nullptr );
            lua_settop( pLua, 1 );
            if( luaL_loadfilex( pLua, pName, "t" ) != LUA_OK )
            {
                return lua_error( pLua );
            }
            lua_call( pLua, 0, LUA_MULTRET );
            return lua_gettop( pLua ) - 1;
        }

        // A script's finalizer would run where no hook reaches (the interpreter turns hooks off while finalizers
        // run), so an endless one would hold the island for ever: metatables with "__gc" are refused. Lua marks an
        // object for finalization only when its metatable has "__gc" as it is set, so checking here is enough.
        int refuseFinalizers( lua_State* pLua, OriginalFunction which )
        {
            if( lua_type( pLua, 2 ) == LUA_TTABLE )
            {
                lua_pushliteral( pLua, "__gc" );
                const bool finalizer = lua_rawget( pLua, 2 ) != LUA_TNIL;
                lua_pop( pLua, 1 );
                if( finalizer )
                {
                    return luaL_error( pLua, "a script's metatable may not have \"__gc\"" );
                }
            }
            return callOriginal( pLua, which );
        }
        int setMetatableWithoutFinalizer( lua_State* pLua )
        {
            return refuseFinalizers( pLua, Original_SetMetatable );
        }
        int setDebugMetatableWithoutFinalizer( lua_State* pLua )
        {
            return refuseFinalizers( pLua, Original_DebugSetMetatable );
        }

        // The running-time bound owns the hook.
        int refuseSetHook( lua_State* pLua )
        {
            return luaL_error( pLua, "the hook is in use and cannot be changed" );
        }

        void replaceFunction( lua_State* pLua, LuaBindingState* pBinding, const char* pTable, const char* pName,
                              lua_CFunction replacement, int original )
        {
            const int top = lua_gettop( pLua );
            if( pTable != nullptr )
            {
                if( lua_getglobal( pLua, pTable ) != LUA_TTABLE )
                {
                    lua_settop( pLua, top );
                    return;
                }
            }
            else
            {
                lua_pushglobaltable( pLua );
            }
            if( original >= 0 )
            {
                lua_getfield( pLua, -1, pName );
                pBinding->originals[ original ] = lua_tocfunction( pLua, -1 );
                lua_pop( pLua, 1 );
            }
            lua_pushcfunction( pLua, replacement );
            lua_setfield( pLua, -2, pName );
            lua_settop( pLua, top );
        }

        void installGuards( lua_State* pLua )
        {
            LuaBindingState* pBinding = getLuaBindingState( pLua );
            replaceFunction( pLua, pBinding, nullptr, "load", &textOnlyLoad, Original_Load );
            replaceFunction( pLua, pBinding, nullptr, "loadfile", &textOnlyLoadFile, Original_LoadFile );
            replaceFunction( pLua, pBinding, nullptr, "dofile", &textOnlyDoFile, -1 );
            replaceFunction( pLua, pBinding, "string", "find", &guardedPattern< Original_Find >, Original_Find );
            replaceFunction( pLua, pBinding, "string", "match", &guardedPattern< Original_Match >, Original_Match );
            replaceFunction( pLua, pBinding, "string", "gmatch", &guardedPattern< Original_GMatch >, Original_GMatch );
            replaceFunction( pLua, pBinding, "string", "gsub", &guardedPattern< Original_GSub >, Original_GSub );
            replaceFunction( pLua, pBinding, "debug", "sethook", &refuseSetHook, -1 );
            replaceFunction( pLua, pBinding, nullptr, "setmetatable", &setMetatableWithoutFinalizer,
                             Original_SetMetatable );
            replaceFunction( pLua, pBinding, "debug", "setmetatable", &setDebugMetatableWithoutFinalizer,
                             Original_DebugSetMetatable );
            lua_sethook( pLua, &boundRunningTime, LUA_MASKCOUNT, int( HookInterval ) );
            lua_gc( pLua, LUA_GCSTOP, 0 );
        }

        int collectInProtectedCall( lua_State* pLua )
        {
            lua_gc( pLua, LUA_GCCOLLECT, 0 );
            return 0;
        }

        int panic( lua_State* pLua )
        {
            const char* pMessage = lua_tostring( pLua, -1 );
            traceError( "[LUA] unprotected error: %s\n", pMessage != nullptr ? pMessage : "(no message)" );
            return 0;
        }

        bool callGlobal( LuaState* pState, float* pResult, const char* pFunctionName, const LuaObject* pScript,
                         float number, const int32_t* pInteger )
        {
            lua_State* pLua = pState->pState;
            const int top = lua_gettop( pLua );
            LuaState::execute( pState, pScript );
            lua_settop( pLua, top );
            lua_getglobal( pLua, pFunctionName );
            pushLuaFloat( pLua, number );
            if( pInteger != nullptr )
            {
                pushLuaInteger( pLua, *pInteger );
            }
            LuaState::protectedCall( pState, pInteger != nullptr ? 2 : 1, 1 );
            bool ok = false;
            *pResult = 0.0f;
            // A text that holds a number counts as that number, as Lua's own arithmetic takes it.
            if( lua_gettop( pLua ) > top && lua_isnumber( pLua, -1 ) != 0 )
            {
                *pResult = float( lua_tonumber( pLua, -1 ) );
                ok = true;
            }
            else
            {
                traceError( "[LuaState::call] Return was not a float value.\n" );
            }
            lua_settop( pLua, top );
            return ok;
        }
    }  // namespace

    void* LuaState::allocate( void* pAllocator, void* pBlock, size_t oldSize, size_t newSize )
    {
        MemoryAllocator* pEngineAllocator = static_cast< MemoryAllocator* >( pAllocator );
        if( newSize == 0u )
        {
            if( pBlock != nullptr )
            {
                pEngineAllocator->free( pBlock, 0u );
            }
            return nullptr;
        }
        void* pNew = pEngineAllocator->allocate( newSize, 16u, 0u, nullptr );
        if( pBlock == nullptr )
        {
            return pNew;
        }
        if( pNew == nullptr )
        {
            // Shrinking must not fail: the old block still holds the smaller size.
            return newSize > oldSize ? nullptr : pBlock;
        }
        std::memcpy( pNew, pBlock, oldSize < newSize ? oldSize : newSize );
        pEngineAllocator->free( pBlock, 0u );
        return pNew;
    }

    bool LuaState::create( LuaState* pState, MemoryAllocator* pAllocator )
    {
        pState->pState = nullptr;
        lua_State* pLua = lua_newstate( &LuaState::allocate, pAllocator );
        if( pLua == nullptr )
        {
            traceError( "[LUA] The interpreter could not be created.\n" );
            return false;
        }
        lua_atpanic( pLua, &panic );
        if( !createLuaBindingState( pLua ) )
        {
            traceError( "[LUA] The interpreter could not be created.\n" );
            lua_close( pLua );
            return false;
        }
        luaL_openlibs( pLua );
        lua_pushglobaltable( pLua );
        lua_pushcfunction( pLua, &ignorePrint );
        lua_setfield( pLua, -2, "print" );
        lua_pop( pLua, 1 );
        installGuards( pLua );
        pState->pState = pLua;
        return true;
    }

    void LuaState::destroy( LuaState* pState )
    {
        if( pState->pState != nullptr )
        {
            // Finalizers run while the interpreter closes, under the bound of one call.
            const LuaBindingStateRelease release = takeLuaBindingState( pState->pState );
            enterCall( pState->pState );
            lua_close( pState->pState );
            destroyLuaBindingState( release );
            pState->pState = nullptr;
        }
    }

    bool LuaState::execute( LuaState* pState, const LuaObject* pScript )
    {
        lua_State* pLua = pState->pState;
        if( pScript == nullptr )
        {
            traceError( "[LUA] No script given.\n" );
            return false;
        }
        if( !pushChunk( pState, pScript ) )
        {
            return false;
        }
        const int status = guardedPcall( pLua, 0, LUA_MULTRET );
        reportError( pState, status );
        return status == LUA_OK;
    }

    bool LuaState::protectedCall( LuaState* pState, int32_t argumentCount, int32_t resultCount )
    {
        const int status = guardedPcall( pState->pState, argumentCount, resultCount );
        reportError( pState, status );
        return status == LUA_OK;
    }

    void LuaState::reportError( LuaState* pState, int32_t status )
    {
        if( status == LUA_OK )
        {
            return;
        }
        lua_State* pLua = pState->pState;
        const char* pMessage = lua_tostring( pLua, -1 );
        traceError( "[LUA] %s\n", pMessage != nullptr ? pMessage : "(error object is not a string)" );
        lua_pop( pLua, 1 );
    }

    void LuaState::collectGarbage( LuaState* pState )
    {
        // Protected: a script's finalizer may raise an error.
        lua_State* pLua = pState->pState;
        lua_pushcfunction( pLua, &collectInProtectedCall );
        reportError( pState, guardedPcall( pLua, 0, 0 ) );
    }

    bool LuaState::call( LuaState* pState, float* pResult, float number, const char* pFunctionName,
                         const LuaObject* pScript )
    {
        return callGlobal( pState, pResult, pFunctionName, pScript, number, nullptr );
    }

    bool LuaState::call( LuaState* pState, float* pResult, float number, int32_t integer, const char* pFunctionName,
                         const LuaObject* pScript )
    {
        return callGlobal( pState, pResult, pFunctionName, pScript, number, &integer );
    }

    void LuaState::dumpStack( LuaState* pState )
    {
        lua_State* pLua = pState->pState;
        const int top = lua_gettop( pLua );
        for( int index = 1; index <= top; ++index )
        {
            switch( lua_type( pLua, index ) )
            {
            case LUA_TBOOLEAN:
                traceInfo( "%s", lua_toboolean( pLua, index ) != 0 ? "true" : "false" );
                break;
            case LUA_TNUMBER:
                traceInfo( "%g", double( lua_tonumber( pLua, index ) ) );
                break;
            case LUA_TSTRING:
                traceInfo( "`%s'", lua_tostring( pLua, index ) );
                break;
            default:
                traceInfo( "%s", lua_typename( pLua, lua_type( pLua, index ) ) );
                break;
            }
            traceInfo( "  " );
        }
        traceInfo( "\n" );
    }

    void pushLuaFloat( lua_State* pState, float value )
    {
        lua_pushnumber( pState, lua_Number( value ) );
    }

    void pushLuaInteger( lua_State* pState, int32_t value )
    {
        lua_pushinteger( pState, lua_Integer( value ) );
    }

    float toLuaFloat( lua_State* pState, int32_t index )
    {
        int isNumber = 0;
        const lua_Number value = lua_tonumberx( pState, index, &isNumber );
        return isNumber != 0 && lua_type( pState, index ) == LUA_TNUMBER ? float( value ) : 0.0f;
    }

    bool toLuaInteger( int32_t* pValue, lua_State* pState, int32_t index )
    {
        if( lua_isinteger( pState, index ) == 0 )
        {
            return false;
        }
        *pValue = int32_t( uint32_t( uint64_t( lua_tointeger( pState, index ) ) ) );
        return true;
    }

    bool toLuaTruncatedInteger( int32_t* pValue, lua_State* pState, int32_t index )
    {
        if( toLuaInteger( pValue, pState, index ) )
        {
            return true;
        }
        if( lua_type( pState, index ) != LUA_TNUMBER )
        {
            return false;
        }
        const double value = std::trunc( double( lua_tonumber( pState, index ) ) );
        // Inside the 64-bit range (NaN fails both compares).
        if( !( value >= -9223372036854775808.0 && value < 9223372036854775808.0 ) )
        {
            return false;
        }
        *pValue = int32_t( uint32_t( uint64_t( int64_t( value ) ) ) );
        return true;
    }
}  // namespace quor
