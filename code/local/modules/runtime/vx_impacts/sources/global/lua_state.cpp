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
            const int status = lua_load( pLua, &readChunk, &reader, pName, nullptr );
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
        createLuaBindingState( pLua );
        luaL_openlibs( pLua );
        lua_pushglobaltable( pLua );
        lua_pushcfunction( pLua, &ignorePrint );
        lua_setfield( pLua, -2, "print" );
        lua_pop( pLua, 1 );
        pState->pState = pLua;
        return true;
    }

    void LuaState::destroy( LuaState* pState )
    {
        if( pState->pState != nullptr )
        {
            lua_close( pState->pState );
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
        const int status = lua_pcall( pLua, 0, LUA_MULTRET, 0 );
        reportError( pState, status );
        return status == LUA_OK;
    }

    bool LuaState::protectedCall( LuaState* pState, int32_t argumentCount, int32_t resultCount )
    {
        const int status = lua_pcall( pState->pState, argumentCount, resultCount, 0 );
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
        lua_gc( pState->pState, LUA_GCCOLLECT, 0 );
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
