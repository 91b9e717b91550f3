#pragma once

// The Lua interpreter of one island. Gameplay formulas live in scripts from the game data: a caller runs the
// script's chunk (which defines its functions as globals) and then calls one global by name in a protected call.
// Every operation here leaves the Lua stack as it found it, also when a script fails.
//
// Numbers cross the boundary as 32-bit values: the game data's formulas were written for 32-bit floats and
// integers, while the interpreter linked here keeps 64-bit ones. Floats are read and pushed as float, integers as
// int32_t (so 0xFFFFFFFF reads -1 on both sides).

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace quor
{
    class MemoryAllocator;
    struct LuaObject;

    struct LuaState
    {
        lua_State* pState = nullptr;

        // Opens every standard library (game data is trusted code: io, os, debug and package stay available) and
        // makes "print" silent. False when the allocator cannot hold the interpreter. Still, no script may hold the
        // island: every call from native code ends with an error once it has spent its count of instructions and
        // library steps or its time (on the clock of getTimeNs), and the registry, the hook and the metatables
        // with native finalizers are out of the scripts' reach.
        static bool create( LuaState* pState, MemoryAllocator* pAllocator );
        static void destroy( LuaState* pState );

        // The interpreter's allocation function over an engine allocator; shrinking never fails.
        static void* allocate( void* pAllocator, void* pBlock, size_t oldSize, size_t newSize );

        // Loads and runs the script's chunk; its results stay on the stack (the caller restores the top). A load
        // or run error is traced "[LUA] %s\n" and leaves nothing on the stack. False on either error.
        static bool execute( LuaState* pState, const LuaObject* pScript );
        // lua_pcall of the function below the arguments, the error traced as execute does.
        static bool protectedCall( LuaState* pState, int32_t argumentCount, int32_t resultCount );
        // Nothing for status 0; otherwise traces the message on top and pops it.
        static void reportError( LuaState* pState, int32_t status );
        static void collectGarbage( LuaState* pState );

        // Runs the script, then calls the global with the number (and the integer); true with its result when
        // that is a number, else 0 and false.
        static bool call( LuaState* pState, float* pResult, float number, const char* pFunctionName,
                          const LuaObject* pScript );
        static bool call( LuaState* pState, float* pResult, float number, int32_t integer, const char* pFunctionName,
                          const LuaObject* pScript );

        // Debug aid: one trace line with every stack slot from the bottom.
        static void dumpStack( LuaState* pState );
    };

    // ---- the boundary's number conversions (the interpreter state is passed as is)

    void pushLuaFloat( lua_State* pState, float value );
    void pushLuaInteger( lua_State* pState, int32_t value );
    inline void pushLuaUnsigned( lua_State* pState, uint32_t value )
    {
        pushLuaInteger( pState, int32_t( value ) );
    }
    // A number at the index as float; 0 for other values.
    float toLuaFloat( lua_State* pState, int32_t index );
    // An integer at the index (low 32 bits); false when the value is not a Lua integer.
    bool toLuaInteger( int32_t* pValue, lua_State* pState, int32_t index );
    // A number at the index as a 32-bit integer: an integer's low 32 bits, a float truncated toward zero (low 32
    // bits of the 64-bit result); false for other values and floats that no 64-bit integer holds.
    bool toLuaTruncatedInteger( int32_t* pValue, lua_State* pState, int32_t index );
}  // namespace quor
