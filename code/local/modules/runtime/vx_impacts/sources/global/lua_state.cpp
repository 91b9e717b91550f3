#include "vx_impacts/sources/global/lua_state.h"

#include "vx_impacts/sources/global/lua_binding.h"

#include "vx_world/sources/global/server_bundle.h"

#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"

#include <lua.hpp>

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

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

        // Loaded chunks by the address of their bytes: a script runs before every call of its globals, and
        // parsing it each time would cost many times the call. An entry holds a copy of the bytes (to confirm a
        // hit) and the loaded chunk; running the same loaded chunk again does what loading and running it again
        // does (fresh top-level locals, the globals defined anew).
        //
        // Most scripts only define globals: a list of global functions and constants. Running such a chunk again
        // sets each global to the closure it set before (the interpreter hands out a function's last closure
        // again while its upvalues are the same) or to the same constant. For those the entry also holds the
        // globals' names and the values the last run left, and a run becomes setting them: no protected call, no
        // instruction. Whatever could make the run differ (the environment with a metatable or replaced, a
        // global removed, a closure's environment joined elsewhere) sends the call back to the real run.
        const char ChunkCacheKey = 0;

        enum ChunkEntryField : int
        {
            ChunkEntry_Bytes = 1,
            ChunkEntry_Function,
            ChunkEntry_Names,   // the globals a defining chunk sets, in order; false: the chunk does more
            ChunkEntry_Values,  // what its last run set them to; absent until a run has been kept
        };

        // ---- reading a chunk's dump (this interpreter's own, stripped of debug information)

        struct DumpReader
        {
            const uint8_t* pData;
            size_t size;
            size_t at;
            bool failed;

            const uint8_t* take( size_t count )
            {
                if( failed || count > size - at )
                {
                    failed = true;
                    return nullptr;
                }
                const uint8_t* pAt = pData + at;
                at += count;
                return pAt;
            }
            uint8_t readByte()
            {
                const uint8_t* pAt = take( 1u );
                return pAt != nullptr ? *pAt : 0u;
            }
            template< typename T >
            T read()
            {
                T value = {};
                if( const uint8_t* pAt = take( sizeof( T ) ); pAt != nullptr )
                {
                    std::memcpy( &value, pAt, sizeof( T ) );
                }
                return value;
            }
            // A count of elements of the given size that the rest of the dump can hold.
            uint32_t readCount( size_t elementSize )
            {
                const int32_t count = read< int32_t >();
                if( count < 0 || uint64_t( count ) * elementSize > size - at )
                {
                    failed = true;
                    return 0u;
                }
                return uint32_t( count );
            }
            // A string: its bytes, null for the absent one.
            const char* readString( size_t* pLength )
            {
                size_t stored = readByte();
                if( stored == 0xffu )
                {
                    stored = read< size_t >();
                }
                *pLength = 0u;
                if( stored == 0u )
                {
                    return nullptr;
                }
                *pLength = stored - 1u;
                return reinterpret_cast< const char* >( take( stored - 1u ) );
            }
        };

        // The interpreter's constant tags, instruction fields and opcodes.
        constexpr uint8_t DumpTagNil = 0u;
        constexpr uint8_t DumpTagBoolean = 1u;
        constexpr uint8_t DumpTagFloat = 3u;
        constexpr uint8_t DumpTagInteger = 3u | ( 1u << 4 );
        constexpr uint8_t DumpTagShortString = 4u;
        constexpr uint8_t DumpTagLongString = 4u | ( 1u << 4 );
        constexpr uint32_t OpSetTabUp = 8u;
        constexpr uint32_t OpReturn = 38u;
        constexpr uint32_t OpClosure = 44u;
        constexpr uint32_t ConstantFlag = 0x100u;
        constexpr uint32_t MaxDumpDepth = 200u;
        // A defining chunk with more than this is run as any other.
        constexpr uint32_t MaxDefinitions = 256u;

        struct DumpConstant
        {
            uint8_t tag;
            const char* pText;  // strings
            size_t length;
        };

        // The top function of a chunk as far as the check needs it.
        struct DumpedChunk
        {
            const uint8_t* pCode;
            uint32_t codeCount;
            DumpConstant constants[ 2u * MaxDefinitions ];
            uint32_t constantCount;
            // Per nested function: its only upvalue (if any) is the chunk's environment.
            bool closesOnlyOverEnvironment[ MaxDefinitions ];
            uint32_t functionCount;
        };

        // Reads one function of the dump; with pChunk, the parts of the top function the check needs.
        bool readDumpedFunction( DumpReader* pReader, uint32_t depth, DumpedChunk* pChunk, bool* pOnlyEnvironment )
        {
            if( depth > MaxDumpDepth )
            {
                return false;
            }
            size_t length = 0u;
            pReader->readString( &length );  // the source name
            pReader->take( 2u * sizeof( int32_t ) + 3u );  // lines, parameters, vararg, stack size
            const uint32_t codeCount = pReader->readCount( sizeof( uint32_t ) );
            const uint8_t* pCode = pReader->take( size_t( codeCount ) * sizeof( uint32_t ) );
            if( pChunk != nullptr )
            {
                pChunk->pCode = pCode;
                pChunk->codeCount = codeCount;
                pChunk->constantCount = 0u;
                pChunk->functionCount = 0u;
            }
            const uint32_t constantCount = pReader->readCount( 1u );
            if( pChunk != nullptr && constantCount > 2u * MaxDefinitions )
            {
                return false;
            }
            for( uint32_t index = 0u; index < constantCount && !pReader->failed; ++index )
            {
                DumpConstant constant = { pReader->readByte(), nullptr, 0u };
                switch( constant.tag )
                {
                case DumpTagNil:
                    break;
                case DumpTagBoolean:
                    pReader->readByte();
                    break;
                case DumpTagFloat:
                case DumpTagInteger:
                    pReader->take( 8u );
                    break;
                case DumpTagShortString:
                case DumpTagLongString:
                    constant.pText = pReader->readString( &constant.length );
                    break;
                default:
                    return false;
                }
                if( pChunk != nullptr )
                {
                    pChunk->constants[ pChunk->constantCount++ ] = constant;
                }
            }
            const uint32_t upvalueCount = pReader->readCount( 2u );
            bool onlyEnvironment = true;
            for( uint32_t index = 0u; index < upvalueCount; ++index )
            {
                const uint8_t inStack = pReader->readByte();
                const uint8_t upvalueIndex = pReader->readByte();
                onlyEnvironment = onlyEnvironment && inStack == 0u && upvalueIndex == 0u;
            }
            if( pOnlyEnvironment != nullptr )
            {
                *pOnlyEnvironment = onlyEnvironment;
            }
            const uint32_t functionCount = pReader->readCount( 1u );
            if( pChunk != nullptr && functionCount > MaxDefinitions )
            {
                return false;
            }
            for( uint32_t index = 0u; index < functionCount && !pReader->failed; ++index )
            {
                bool nestedOnlyEnvironment = false;
                if( !readDumpedFunction( pReader, depth + 1u, nullptr, &nestedOnlyEnvironment ) )
                {
                    return false;
                }
                if( pChunk != nullptr )
                {
                    pChunk->closesOnlyOverEnvironment[ pChunk->functionCount++ ] = nestedOnlyEnvironment;
                }
            }
            // Line information, local names, upvalue names: all empty in a stripped dump, skipped all the same.
            pReader->take( size_t( pReader->readCount( sizeof( int32_t ) ) ) * sizeof( int32_t ) );
            const uint32_t localCount = pReader->readCount( 1u );
            for( uint32_t index = 0u; index < localCount && !pReader->failed; ++index )
            {
                pReader->readString( &length );
                pReader->take( 2u * sizeof( int32_t ) );
            }
            const uint32_t nameCount = pReader->readCount( 1u );
            for( uint32_t index = 0u; index < nameCount && !pReader->failed; ++index )
            {
                pReader->readString( &length );
            }
            return !pReader->failed;
        }

        bool readDumpHeader( DumpReader* pReader )
        {
            static const uint8_t s_expected[] = { 0x1b, 'L', 'u', 'a', 0x53, 0x00, 0x19, 0x93, '\r', '\n', 0x1a, '\n',
                                                  uint8_t( sizeof( int ) ), uint8_t( sizeof( size_t ) ),
                                                  uint8_t( sizeof( uint32_t ) ), uint8_t( sizeof( lua_Integer ) ),
                                                  uint8_t( sizeof( lua_Number ) ) };
            const uint8_t* pHeader = pReader->take( sizeof( s_expected ) );
            if( pHeader == nullptr || std::memcmp( pHeader, s_expected, sizeof( s_expected ) ) != 0 ||
                sizeof( int ) != sizeof( int32_t ) || sizeof( lua_Integer ) != 8u || sizeof( lua_Number ) != 8u )
            {
                return false;
            }
            const lua_Integer integer = pReader->read< lua_Integer >();
            const lua_Number number = pReader->read< lua_Number >();
            const uint8_t chunkUpvalues = pReader->readByte();
            // The chunk's only upvalue is its environment.
            return !pReader->failed && integer == 0x5678 && number == lua_Number( 370.5 ) && chunkUpvalues == 1u;
        }

        // The string constant behind an instruction operand; null for registers and other constants.
        const DumpConstant* stringConstant( const DumpedChunk& chunk, uint32_t operand )
        {
            if( ( operand & ConstantFlag ) == 0u || ( operand & 0xffu ) >= chunk.constantCount )
            {
                return nullptr;
            }
            const DumpConstant* pConstant = &chunk.constants[ operand & 0xffu ];
            return pConstant->pText != nullptr ? pConstant : nullptr;
        }

        // Pushes the names of the globals the chunk sets when all it does is set globals to closures over its
        // environment or to constants (other than nil); pushes false otherwise.
        void pushDefinedGlobals( lua_State* pLua, const DumpedChunk& chunk )
        {
            const int top = lua_gettop( pLua );
            lua_createtable( pLua, int( chunk.codeCount / 2u ), 0 );
            int32_t count = 0;
            uint32_t at = 0u;
            bool defining = chunk.codeCount > 0u;
            while( defining && at + 1u < chunk.codeCount )
            {
                uint32_t instruction = 0u;
                std::memcpy( &instruction, chunk.pCode + 4u * at, 4u );
                uint32_t assignment = instruction;
                if( ( instruction & 0x3fu ) == OpClosure )
                {
                    const uint32_t function = instruction >> 14;
                    std::memcpy( &assignment, chunk.pCode + 4u * ( at + 1u ), 4u );
                    const uint32_t value = ( assignment >> 14 ) & 0x1ffu;
                    defining = function < chunk.functionCount && chunk.closesOnlyOverEnvironment[ function ] &&
                               ( assignment & 0x3fu ) == OpSetTabUp && value == ( ( instruction >> 6 ) & 0xffu );
                    at += 2u;
                }
                else
                {
                    const uint32_t value = ( assignment >> 14 ) & 0x1ffu;
                    defining = ( assignment & 0x3fu ) == OpSetTabUp && ( value & ConstantFlag ) != 0u &&
                               ( value & 0xffu ) < chunk.constantCount &&
                               chunk.constants[ value & 0xffu ].tag != DumpTagNil;
                    at += 1u;
                }
                const DumpConstant* pName = stringConstant( chunk, assignment >> 23 );
                defining = defining && ( ( assignment >> 6 ) & 0xffu ) == 0u && pName != nullptr &&
                           count < int32_t( MaxDefinitions );
                if( defining )
                {
                    lua_pushlstring( pLua, pName->pText, pName->length );
                    lua_rawseti( pLua, top + 1, ++count );
                }
            }
            if( defining && at + 1u == chunk.codeCount )
            {
                uint32_t last = 0u;
                std::memcpy( &last, chunk.pCode + 4u * at, 4u );
                defining = ( last & 0x3fu ) == OpReturn && ( last >> 23 ) == 1u;
            }
            else
            {
                defining = false;
            }
            if( !defining )
            {
                lua_settop( pLua, top );
                lua_pushboolean( pLua, 0 );
            }
        }

        int writeDump( lua_State* pLua, const void* pData, size_t size, void* pBuffer )
        {
            luaL_addlstring( static_cast< luaL_Buffer* >( pBuffer ), static_cast< const char* >( pData ), size );
            static_cast< void >( pLua );
            return 0;
        }

        // In a protected call (it allocates): 1 the chunk, 2 its bytes (a light pointer, also the key), 3 their
        // size. Makes the chunk's entry; answers nothing.
        int keepChunk( lua_State* pLua )
        {
            lua_settop( pLua, 3 );
            lua_pushnil( pLua );  // 4: unused
            const char* pBytes = static_cast< const char* >( lua_touserdata( pLua, 2 ) );
            const size_t size = size_t( lua_tointeger( pLua, 3 ) );
            lua_createtable( pLua, 4, 0 );  // 5: the entry
            lua_pushlstring( pLua, pBytes, size );
            lua_rawseti( pLua, 5, ChunkEntry_Bytes );
            lua_pushvalue( pLua, 1 );
            lua_rawseti( pLua, 5, ChunkEntry_Function );

            lua_pushvalue( pLua, 1 );  // 6: lua_dump dumps the value on top
            luaL_Buffer buffer;
            luaL_buffinit( pLua, &buffer );
            const bool dumped = lua_dump( pLua, &writeDump, &buffer, 1 ) == 0;
            luaL_pushresult( &buffer );
            size_t dumpSize = 0u;
            const char* pDump = lua_tolstring( pLua, -1, &dumpSize );
            DumpReader reader{ reinterpret_cast< const uint8_t* >( pDump ), dumpSize, 0u, false };
            // Large: kept out of the interpreter's C stack.
            DumpedChunk* pChunk = static_cast< DumpedChunk* >( lua_newuserdata( pLua, sizeof( DumpedChunk ) ) );
            if( dumped && readDumpHeader( &reader ) && readDumpedFunction( &reader, 0u, pChunk, nullptr ) &&
                reader.at == reader.size )
            {
                pushDefinedGlobals( pLua, *pChunk );
            }
            else
            {
                lua_pushboolean( pLua, 0 );
            }
            lua_rawseti( pLua, 5, ChunkEntry_Names );

            if( lua_rawgetp( pLua, LUA_REGISTRYINDEX, &ChunkCacheKey ) != LUA_TTABLE )
            {
                lua_pop( pLua, 1 );
                lua_newtable( pLua );
                lua_pushvalue( pLua, -1 );
                lua_rawsetp( pLua, LUA_REGISTRYINDEX, &ChunkCacheKey );
            }
            lua_pushvalue( pLua, 5 );
            lua_rawsetp( pLua, -2, lua_touserdata( pLua, 2 ) );
            return 0;
        }

        // The environment of the chunk at the index pushed when it is a table without a metatable; false with
        // nothing pushed otherwise.
        bool pushPlainEnvironment( lua_State* pLua, int chunk )
        {
            if( lua_getupvalue( pLua, chunk, 1 ) == nullptr )
            {
                return false;
            }
            if( lua_type( pLua, -1 ) != LUA_TTABLE )
            {
                lua_pop( pLua, 1 );
                return false;
            }
            if( lua_getmetatable( pLua, -1 ) != 0 )
            {
                lua_pop( pLua, 2 );
                return false;
            }
            return true;
        }

        // In a protected call (it allocates): 1 the entry of a defining chunk that has just run. Keeps the values
        // the run left in its globals, or forgets them when they cannot be read back as set.
        int keepDefinedValues( lua_State* pLua )
        {
            lua_settop( pLua, 1 );
            lua_rawgeti( pLua, 1, ChunkEntry_Function );  // 2
            lua_rawgeti( pLua, 1, ChunkEntry_Names );     // 3
            if( !pushPlainEnvironment( pLua, 2 ) )
            {
                lua_pushnil( pLua );
                lua_rawseti( pLua, 1, ChunkEntry_Values );
                return 0;
            }
            // 4: the environment
            const lua_Integer count = lua_Integer( lua_rawlen( pLua, 3 ) );
            lua_createtable( pLua, int( count ), 0 );  // 5
            for( lua_Integer index = 1; index <= count; ++index )
            {
                lua_rawgeti( pLua, 3, index );
                if( lua_rawget( pLua, 4 ) == LUA_TNIL )
                {
                    lua_pushnil( pLua );
                    lua_rawseti( pLua, 1, ChunkEntry_Values );
                    return 0;
                }
                lua_rawseti( pLua, 5, index );
            }
            lua_pushvalue( pLua, 5 );
            lua_rawseti( pLua, 1, ChunkEntry_Values );
            return 0;
        }

        // Does what running the defining chunk of the entry at the index would do, when nothing could make the
        // run differ; false (nothing changed that the run would not change too) otherwise. Reads and replaces
        // existing entries only, so it allocates nothing and runs outside a protected call.
        bool setDefinedGlobals( lua_State* pLua, int entry )
        {
            const int top = lua_gettop( pLua );
            if( lua_rawgeti( pLua, entry, ChunkEntry_Values ) != LUA_TTABLE )  // top + 1
            {
                lua_settop( pLua, top );
                return false;
            }
            lua_rawgeti( pLua, entry, ChunkEntry_Function );  // top + 2
            lua_rawgeti( pLua, entry, ChunkEntry_Names );     // top + 3
            if( !pushPlainEnvironment( pLua, top + 2 ) )      // top + 4
            {
                lua_settop( pLua, top );
                return false;
            }
            const void* pEnvironmentId = lua_upvalueid( pLua, top + 2, 1 );
            const lua_Integer count = lua_Integer( lua_rawlen( pLua, top + 3 ) );
            bool same = true;
            for( lua_Integer index = 1; index <= count && same; ++index )
            {
                lua_rawgeti( pLua, top + 1, index );  // top + 5: the value
                // A closure whose environment a script joined to another upvalue is no longer the one the run
                // would hand out.
                if( lua_type( pLua, top + 5 ) == LUA_TFUNCTION && lua_iscfunction( pLua, top + 5 ) == 0 &&
                    lua_getupvalue( pLua, top + 5, 1 ) != nullptr )
                {
                    lua_pop( pLua, 1 );
                    same = lua_upvalueid( pLua, top + 5, 1 ) == pEnvironmentId;
                }
                lua_rawgeti( pLua, top + 3, index );  // top + 6: the name
                lua_pushvalue( pLua, top + 6 );
                // A global that is gone would take a new slot in the table.
                same = same && lua_rawget( pLua, top + 4 ) != LUA_TNIL;
                if( same && lua_rawequal( pLua, top + 7, top + 5 ) == 0 )
                {
                    lua_pushvalue( pLua, top + 6 );
                    lua_pushvalue( pLua, top + 5 );
                    lua_rawset( pLua, top + 4 );
                }
                lua_settop( pLua, top + 4 );
            }
            lua_settop( pLua, top );
            return same;
        }

        // The entry of the script pushed when there is one for these very bytes; false with nothing pushed
        // otherwise.
        bool pushChunkEntry( lua_State* pLua, const char* pBytes, size_t size )
        {
            const int top = lua_gettop( pLua );
            if( pBytes == nullptr || lua_rawgetp( pLua, LUA_REGISTRYINDEX, &ChunkCacheKey ) != LUA_TTABLE ||
                lua_rawgetp( pLua, top + 1, pBytes ) != LUA_TTABLE )
            {
                lua_settop( pLua, top );
                return false;
            }
            lua_rawgeti( pLua, top + 2, ChunkEntry_Bytes );
            size_t cachedSize = 0u;
            const char* pCached = lua_tolstring( pLua, top + 3, &cachedSize );
            if( pCached == nullptr || cachedSize != size || std::memcmp( pCached, pBytes, size ) != 0 )
            {
                lua_settop( pLua, top );
                return false;
            }
            lua_settop( pLua, top + 2 );
            lua_replace( pLua, top + 1 );
            return true;
        }

        // Leaves the chunk's function on the stack; false (nothing pushed) when it does not load.
        bool loadChunk( LuaState* pState, const LuaObject* pScript, const char* pBytes, size_t size )
        {
            ChunkReader reader{ pBytes, size, false };
            const char* pName = pScript->sourceFilename != nullptr ? pScript->sourceFilename : "?";
            // Text only: a binary chunk is not verified by the interpreter and can corrupt its heap.
            const int status = lua_load( pState->pState, &readChunk, &reader, pName, "t" );
            if( status != LUA_OK )
            {
                LuaState::reportError( pState, status );
                return false;
            }
            return true;
        }

        // ---- the bounds of a script's running time

        // Every call from native code may spend this many steps (Lua instructions, and the library's own loops
        // counted by their size) and take this long; a count hook every HookInterval instructions, and every library
        // function that loops in native code, ends the call with an error once either is spent (an endless loop
        // would hold the island thread for ever). The time bound catches what the count weighs too lightly
        // (instructions that allocate, a pattern near its limit, a machine under load); ordinary scripts take
        // milliseconds at most, far below it even under the sanitizers.
        constexpr uint32_t HookInterval = 1000u;
        constexpr uint32_t CallInstructionLimit = 20000000u;
        constexpr uint64_t CallTimeLimitMs = 5000u;
        // A coroutine costs what this many instructions do (a thread and its stack to allocate and collect).
        constexpr uint64_t CoroutineSteps = 1000u;

        enum CallEnd : uint32_t
        {
            CallEnd_None,
            CallEnd_Steps,
            CallEnd_Time,
        };

        void boundRunningTime( lua_State* pLua, lua_Debug* );
        int collectInProtectedCall( lua_State* pLua );

        // The collector is stopped outside protected calls (a finalizer's error there would end the program), and
        // inside them too while the heap stays near what the last full collection left: restarting it on every
        // call began a collection step at the call's first allocation (a restart zeroes the collector's debt),
        // which cost more than the call itself, and the island collects in full every tick. Past the limit a
        // call begins with a full collection, and a call that makes that much garbage itself gets the collector's
        // steps (the check sits where the running-time bounds are checked).
        constexpr uint64_t CollectorMinimumGrowth = 2u * 1024u * 1024u;

        uint64_t countHeapBytes( lua_State* pLua )
        {
            return uint64_t( lua_gc( pLua, LUA_GCCOUNT, 0 ) ) * 1024u + uint64_t( lua_gc( pLua, LUA_GCCOUNTB, 0 ) );
        }

        void setCollectorLimit( lua_State* pLua, LuaBindingState* pBinding )
        {
            const uint64_t live = countHeapBytes( pLua );
            uint64_t limit = live + ( live > CollectorMinimumGrowth ? live : CollectorMinimumGrowth );
            // In a heap of fixed size (the island's 1 MiB) the interpreter's count stays within a quarter of it:
            // the heap's own overhead on small blocks, its fragmentation and the collector's lag take the rest, and
            // a full heap fails allocations (each one traced).
            const uint64_t cap = pBinding->heapCapacity / 4u;
            if( pBinding->heapCapacity != 0u && limit > cap )
            {
                limit = live > cap ? live : cap;
            }
            pBinding->collectorLimit = limit;
        }

        // Inside a call that has made that much garbage itself.
        void runCollectorWhenGrown( lua_State* pLua, const LuaBindingState* pBinding )
        {
            if( pBinding->callDepth > 0u && countHeapBytes( pLua ) > pBinding->collectorLimit )
            {
                // A no-op once it runs: the collector's debt is only zeroed when it was stopped.
                if( lua_gc( pLua, LUA_GCISRUNNING, 0 ) == 0 )
                {
                    lua_gc( pLua, LUA_GCRESTART, 0 );
                }
            }
        }

        // Spends steps of the outermost call's budget; once the budget or the call's time is spent, the call ends
        // with an error (and every later instruction of it fails, so that a script's own pcall cannot go on).
        void spendSteps( lua_State* pLua, uint64_t steps )
        {
            LuaBindingState* pBinding = getLuaBindingState( pLua );
            if( pBinding == nullptr )
            {
                return;
            }
            runCollectorWhenGrown( pLua, pBinding );
            if( pBinding->callEnd == CallEnd_None )
            {
                if( steps > pBinding->stepBudget )
                {
                    pBinding->stepBudget = 0u;
                    pBinding->callEnd = CallEnd_Steps;
                }
                else
                {
                    pBinding->stepBudget -= steps;
                    if( Timer{ pBinding->callStartTime }.hasElapsed( CallTimeLimitMs * NanosecondsPerMillisecond ) )
                    {
                        pBinding->callEnd = CallEnd_Time;
                    }
                }
            }
            if( pBinding->callEnd == CallEnd_None )
            {
                return;
            }
            lua_sethook( pLua, &boundRunningTime, LUA_MASKCOUNT, 1 );
            if( pBinding->callEnd == CallEnd_Time )
            {
                luaL_error( pLua, "the call ran longer than %d ms and was ended", int( CallTimeLimitMs ) );
            }
            luaL_error( pLua, "the call ran longer than %d instructions and was ended", int( CallInstructionLimit ) );
        }

        void boundRunningTime( lua_State* pLua, lua_Debug* )
        {
            const LuaBindingState* pBinding = getLuaBindingState( pLua );
            if( pBinding == nullptr )
            {
                return;
            }
            // A thread that an earlier call ended counts in intervals again.
            if( pBinding->callEnd == CallEnd_None && lua_gethookcount( pLua ) != int( HookInterval ) )
            {
                lua_sethook( pLua, &boundRunningTime, LUA_MASKCOUNT, int( HookInterval ) );
            }
            spendSteps( pLua, HookInterval );
        }

        // The outermost protected call gets the whole budget.
        void enterCall( lua_State* pLua )
        {
            LuaBindingState* pBinding = getLuaBindingState( pLua );
            if( pBinding == nullptr || pBinding->callDepth++ > 0u )
            {
                return;
            }
            pBinding->stepBudget = CallInstructionLimit;
            pBinding->callEnd = CallEnd_None;
            pBinding->callStartTime = getTimeNs();
            lua_sethook( pLua, &boundRunningTime, LUA_MASKCOUNT, int( HookInterval ) );
            // Past the limit the garbage of earlier calls is collected in full now, once, rather than by the
            // collector's steps through this call and every later one (a heap of fixed size reaches its limit
            // within a busy tick). The full collection of the tick itself needs none before it.
            if( countHeapBytes( pLua ) > pBinding->collectorLimit &&
                lua_tocfunction( pLua, lua_gettop( pLua ) ) != &collectInProtectedCall )
            {
                lua_pushcfunction( pLua, &collectInProtectedCall );
                if( lua_pcall( pLua, 0, 0, 0 ) != LUA_OK )
                {
                    const char* pMessage = lua_tostring( pLua, -1 );
                    traceError( "[LUA] %s\n", pMessage != nullptr ? pMessage : "(error object is not a string)" );
                    lua_pop( pLua, 1 );
                }
            }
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
        // backtracking could outlast the bound is refused before it runs, and one that runs spends its estimate
        // (a backtracking step costs about a quarter of an instruction). The estimate is the number of ways the
        // pattern's repeated items can share the subject, times the positions a match may start from; a balance
        // item scans on to the end like a repeated one, and a back-reference compares up to the whole subject.
        constexpr double PatternStepsPerInstruction = 4.0;
        constexpr double PatternStepLimit = double( CallInstructionLimit ) * PatternStepsPerInstruction;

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
            uint32_t backReferences = 0u;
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
                        ++repeated;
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
                        ++backReferences;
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
            if( backReferences > 0u )
            {
                cost *= ( double( subjectLength ) + 1.0 ) * double( backReferences );
            }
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
            Original_Rep,
            Original_TableConcat,
            Original_TableInsert,
            Original_TableMove,
            Original_TableRemove,
            Original_TableSort,
            Original_TableUnpack,
            Original_CoroutineCreate,
            Original_CoroutineWrap,
            Original_Count
        };
        static_assert( Original_Count <= sizeof( LuaBindingState::originals ) / sizeof( LuaNativeFunction ) );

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
            if( !plain )
            {
                const double cost = patternCost( pPattern, patternLength, subjectLength, Which != Original_GMatch );
                if( cost > PatternStepLimit )
                {
                    return luaL_error( pLua, "the pattern could take too long on a text of %d bytes and was refused",
                                       int( subjectLength ) );
                }
                spendSteps( pLua, uint64_t( cost / PatternStepsPerInstruction ) );
            }
            return callOriginal( pLua, Which );
        }

        // ---- library functions that loop in native code, bounded by the size of their work

        // The elements from first to last, as many as an unsigned count holds.
        uint64_t rangeCount( lua_Integer first, lua_Integer last )
        {
            if( last < first )
            {
                return 0u;
            }
            const uint64_t span = uint64_t( last ) - uint64_t( first );
            return span == ~uint64_t( 0 ) ? span : span + 1u;
        }

        enum ListAccess : uint32_t
        {
            ListAccess_Read = 1u,
            ListAccess_Write = 2u,
        };

        // The table library's check of its list argument: a table, or a value whose metatable gives the access
        // and a length.
        void checkListArgument( lua_State* pLua, uint32_t access )
        {
            if( lua_type( pLua, 1 ) == LUA_TTABLE )
            {
                return;
            }
            const int top = lua_gettop( pLua );
            bool fits = lua_getmetatable( pLua, 1 ) != 0;
            for( const auto& [ flag, pName ] : { std::pair{ uint32_t( ListAccess_Read ), "__index" },
                                                 std::pair{ uint32_t( ListAccess_Write ), "__newindex" },
                                                 std::pair{ uint32_t( ListAccess_Read | ListAccess_Write ), "__len" } } )
            {
                if( fits && ( access & flag ) != 0u )
                {
                    lua_pushstring( pLua, pName );
                    fits = lua_rawget( pLua, top + 1 ) != LUA_TNIL;
                    lua_pop( pLua, 1 );
                }
            }
            lua_settop( pLua, top );
            if( !fits )
            {
                luaL_checktype( pLua, 1, LUA_TTABLE );
            }
        }

        int answerFirstUpvalue( lua_State* pLua )
        {
            lua_pushvalue( pLua, lua_upvalueindex( 1 ) );
            return 1;
        }

        // The length of the list at index 1, taken once. A length that a "__len" metamethod answers could differ
        // when the library asks again, so such a list is handed on behind a proxy that reads and writes through
        // to it and answers the length taken here.
        lua_Integer settleListLength( lua_State* pLua, uint32_t access )
        {
            checkListArgument( pLua, access );
            const lua_Integer length = luaL_len( pLua, 1 );
            bool byMetamethod = lua_type( pLua, 1 ) != LUA_TTABLE;
            if( !byMetamethod && luaL_getmetafield( pLua, 1, "__len" ) != LUA_TNIL )
            {
                lua_pop( pLua, 1 );
                byMetamethod = true;
            }
            if( byMetamethod )
            {
                lua_createtable( pLua, 0, 0 );
                lua_createtable( pLua, 0, 3 );
                lua_pushvalue( pLua, 1 );
                lua_setfield( pLua, -2, "__index" );
                lua_pushvalue( pLua, 1 );
                lua_setfield( pLua, -2, "__newindex" );
                lua_pushinteger( pLua, length );
                lua_pushcclosure( pLua, &answerFirstUpvalue, 1 );
                lua_setfield( pLua, -2, "__len" );
                lua_setmetatable( pLua, -2 );
                lua_replace( pLua, 1 );
            }
            return length;
        }

        // An argument the library defaults to the list's length, given explicitly.
        lua_Integer settleLengthArgument( lua_State* pLua, int index, bool check )
        {
            if( lua_isnoneornil( pLua, index ) )
            {
                if( check )
                {
                    checkListArgument( pLua, ListAccess_Read );
                }
                const lua_Integer length = luaL_len( pLua, 1 );
                if( lua_gettop( pLua ) < index )
                {
                    lua_settop( pLua, index );
                }
                lua_pushinteger( pLua, length );
                lua_replace( pLua, index );
            }
            return luaL_checkinteger( pLua, index );
        }

        // An empty piece repeated 2^63 times allocates nothing and never ends.
        int boundedRep( lua_State* pLua )
        {
            const lua_Integer count = luaL_checkinteger( pLua, 2 );
            spendSteps( pLua, count > 0 ? uint64_t( count ) : 0u );
            return callOriginal( pLua, Original_Rep );
        }

        int boundedConcat( lua_State* pLua )
        {
            const lua_Integer last = settleLengthArgument( pLua, 4, true );
            spendSteps( pLua, rangeCount( luaL_optinteger( pLua, 3, 1 ), last ) );
            return callOriginal( pLua, Original_TableConcat );
        }

        int boundedUnpack( lua_State* pLua )
        {
            const lua_Integer last = settleLengthArgument( pLua, 3, false );
            spendSteps( pLua, rangeCount( luaL_optinteger( pLua, 2, 1 ), last ) );
            return callOriginal( pLua, Original_TableUnpack );
        }

        int boundedMove( lua_State* pLua )
        {
            spendSteps( pLua, rangeCount( luaL_checkinteger( pLua, 2 ), luaL_checkinteger( pLua, 3 ) ) );
            return callOriginal( pLua, Original_TableMove );
        }

        // The elements after the position move up by one.
        int boundedInsert( lua_State* pLua )
        {
            const lua_Integer end = lua_Integer( uint64_t( settleListLength( pLua, ListAccess_Read | ListAccess_Write ) ) + 1u );
            if( lua_gettop( pLua ) == 3 )
            {
                const lua_Integer position = luaL_checkinteger( pLua, 2 );
                if( 1 <= position && position <= end )
                {
                    spendSteps( pLua, uint64_t( end ) - uint64_t( position ) );
                }
            }
            return callOriginal( pLua, Original_TableInsert );
        }

        // The elements after the position move down by one.
        int boundedRemove( lua_State* pLua )
        {
            const lua_Integer size = settleListLength( pLua, ListAccess_Read | ListAccess_Write );
            const lua_Integer position = luaL_optinteger( pLua, 2, size );
            if( position < size && uint64_t( position ) - 1u <= uint64_t( size ) )
            {
                spendSteps( pLua, uint64_t( size ) - uint64_t( position ) );
            }
            return callOriginal( pLua, Original_TableRemove );
        }

        // About n log n comparisons and moves.
        int boundedSort( lua_State* pLua )
        {
            const lua_Integer length = settleListLength( pLua, ListAccess_Read | ListAccess_Write );
            if( length > 1 )
            {
                spendSteps( pLua, uint64_t( length ) * uint64_t( std::bit_width( uint64_t( length ) ) ) );
            }
            return callOriginal( pLua, Original_TableSort );
        }

        template< OriginalFunction Which >
        int boundedCoroutine( lua_State* pLua )
        {
            spendSteps( pLua, CoroutineSteps );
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

        // ---- finalizers, metatables and the registry

        // A script's finalizer would run where no hook reaches (the interpreter turns hooks off while finalizers
        // run), so an endless one would hold the island for ever: metatables with "__gc" are refused. Lua marks an
        // object for finalization only when its metatable has "__gc" as it is set, so checking here is enough for
        // the script's own objects. The metatables that native code made with a "__gc" (the bound classes, file
        // handles) are protected: no script reads them, replaces them, or reaches them through the registry.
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
            if( luaL_getmetafield( pLua, 1, "__metatable" ) != LUA_TNIL )
            {
                return luaL_error( pLua, "cannot change a protected metatable" );
            }
            return refuseFinalizers( pLua, Original_DebugSetMetatable );
        }

        // debug.getmetatable answers a protected metatable as getmetatable does: its "__metatable" entry.
        int getProtectedMetatable( lua_State* pLua )
        {
            luaL_checkany( pLua, 1 );
            if( lua_getmetatable( pLua, 1 ) == 0 )
            {
                lua_pushnil( pLua );
                return 1;
            }
            luaL_getmetafield( pLua, 1, "__metatable" );
            return 1;
        }

        int refuseRegistry( lua_State* pLua )
        {
            return luaL_error( pLua, "the registry is not available to scripts" );
        }

        void protectMetatable( lua_State* pLua, const char* pName )
        {
            if( luaL_getmetatable( pLua, pName ) == LUA_TTABLE )
            {
                lua_pushstring( pLua, pName );
                lua_setfield( pLua, -2, "__metatable" );
            }
            lua_pop( pLua, 1 );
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
            const struct
            {
                const char* pTable;
                const char* pName;
                lua_CFunction replacement;
                int original;
            } replacements[] = {
                { nullptr, "load", &textOnlyLoad, Original_Load },
                { nullptr, "loadfile", &textOnlyLoadFile, Original_LoadFile },
                { nullptr, "dofile", &textOnlyDoFile, -1 },
                { "string", "find", &guardedPattern< Original_Find >, Original_Find },
                { "string", "match", &guardedPattern< Original_Match >, Original_Match },
                { "string", "gmatch", &guardedPattern< Original_GMatch >, Original_GMatch },
                { "string", "gsub", &guardedPattern< Original_GSub >, Original_GSub },
                { "string", "rep", &boundedRep, Original_Rep },
                { "table", "concat", &boundedConcat, Original_TableConcat },
                { "table", "insert", &boundedInsert, Original_TableInsert },
                { "table", "move", &boundedMove, Original_TableMove },
                { "table", "remove", &boundedRemove, Original_TableRemove },
                { "table", "sort", &boundedSort, Original_TableSort },
                { "table", "unpack", &boundedUnpack, Original_TableUnpack },
                { "coroutine", "create", &boundedCoroutine< Original_CoroutineCreate >, Original_CoroutineCreate },
                { "coroutine", "wrap", &boundedCoroutine< Original_CoroutineWrap >, Original_CoroutineWrap },
                { "debug", "sethook", &refuseSetHook, -1 },
                { "debug", "getregistry", &refuseRegistry, -1 },
                { "debug", "getmetatable", &getProtectedMetatable, -1 },
                { nullptr, "setmetatable", &setMetatableWithoutFinalizer, Original_SetMetatable },
                { "debug", "setmetatable", &setDebugMetatableWithoutFinalizer, Original_DebugSetMetatable },
            };
            for( const auto& entry : replacements )
            {
                replaceFunction( pLua, pBinding, entry.pTable, entry.pName, entry.replacement, entry.original );
            }
            protectMetatable( pLua, LUA_FILEHANDLE );
            lua_sethook( pLua, &boundRunningTime, LUA_MASKCOUNT, int( HookInterval ) );
            lua_gc( pLua, LUA_GCSTOP, 0 );
            setCollectorLimit( pLua, pBinding );
        }

        int collectInProtectedCall( lua_State* pLua )
        {
            lua_gc( pLua, LUA_GCCOLLECT, 0 );
            if( LuaBindingState* pBinding = getLuaBindingState( pLua ); pBinding != nullptr )
            {
                setCollectorLimit( pLua, pBinding );
            }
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
        if( const auto* pHeap = dynamic_cast< const LockedTlsfAllocator* >( pAllocator ); pHeap != nullptr )
        {
            getLuaBindingState( pLua )->heapCapacity = pHeap->region.size;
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
        // Native code pushes without checks: room for the entry's work and the call below.
        if( lua_checkstack( pLua, 16 ) == 0 )
        {
            traceError( "[LUA] The stack cannot grow.\n" );
            return false;
        }
        const char* pBytes = reinterpret_cast< const char* >( pScript->byteCode.pData );
        const size_t size = pBytes != nullptr ? pScript->byteCode.count : 0u;
        const int top = lua_gettop( pLua );
        int entry = 0;  // the chunk's entry, below its function
        if( pushChunkEntry( pLua, pBytes, size ) )
        {
            if( setDefinedGlobals( pLua, top + 1 ) )
            {
                lua_settop( pLua, top );
                return true;
            }
            entry = top + 1;
            lua_rawgeti( pLua, entry, ChunkEntry_Function );
        }
        else
        {
            if( !loadChunk( pState, pScript, pBytes, size ) )
            {
                return false;
            }
            if( pBytes != nullptr )
            {
                // Without an entry (no memory for it) the chunk still runs, loaded again next time.
                lua_pushcfunction( pLua, &keepChunk );
                lua_pushvalue( pLua, top + 1 );
                lua_pushlightuserdata( pLua, const_cast< char* >( pBytes ) );
                lua_pushinteger( pLua, lua_Integer( size ) );
                if( lua_pcall( pLua, 3, 0, 0 ) != LUA_OK )
                {
                    lua_pop( pLua, 1 );
                }
                else if( pushChunkEntry( pLua, pBytes, size ) )
                {
                    entry = top + 1;
                    lua_insert( pLua, entry );
                }
            }
        }
        const int status = guardedPcall( pLua, 0, LUA_MULTRET );
        reportError( pState, status );
        if( entry != 0 )
        {
            const bool defining = lua_rawgeti( pLua, entry, ChunkEntry_Names ) == LUA_TTABLE;
            lua_pop( pLua, 1 );
            if( status == LUA_OK && defining )
            {
                lua_pushcfunction( pLua, &keepDefinedValues );
                lua_pushvalue( pLua, entry );
                if( lua_pcall( pLua, 1, 0, 0 ) != LUA_OK )
                {
                    // Forgotten in place (the entry's slot exists): the next use runs the chunk again.
                    lua_pop( pLua, 1 );
                    lua_pushnil( pLua );
                    lua_rawseti( pLua, entry, ChunkEntry_Values );
                }
            }
            lua_remove( pLua, entry );
        }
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
