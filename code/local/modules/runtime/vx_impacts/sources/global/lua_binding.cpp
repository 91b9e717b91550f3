/*
 * Exposes impacts, attributes, the impact finder and vectors to Lua as userdata objects that hold
 * a LuaBoundObject behind a class tag. Each class is described by a LuaClassDescription of
 * properties, methods, a constructor and a resolve step. registerLuaClass builds a protected
 * metatable per class that maps property names to indices and method names to indices marked with
 * LuaMethodCodeFlag. The shared index, assign and call functions decode those numbers, check the
 * object's tag and resolve its native pointer before every access, so objects whose impact is
 * gone, or vectors from an earlier script call, give nil or nothing. A per-state LuaBindingState
 * in the Lua extra space holds the metatable references, the gameplay environment and the call
 * serial that beginLuaScriptCall and endLuaScriptCall bracket.
 */
#include "vx_impacts/sources/global/lua_binding.h"

#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/lua_state.h"

#include "base/sources/global/crc.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace quor
{
    namespace
    {
        // Parent chains come from live impacts; a bound keeps a broken chain from looping.
        constexpr uint32_t AncestorLimit = 64u;

        // The head of every bound object's userdata: its class, which no script can change (a metatable it can).
        struct LuaObjectTag
        {
            // Compared by address: each class has one static description, so the pointer alone
            // tells the classes apart.
            const LuaClassDescription* pClass;
            uint64_t reserved;  // keeps the contents 16-byte aligned
        };
        // boundContents and pushLuaClassObject size every block as this tag plus the class's
        // objectSize, with the contents starting at pTag + 1.
        static_assert( sizeof( LuaObjectTag ) == 16u );

        // Reads the pointer createLuaBindingState put in the state's extra space; it is null when
        // that allocation failed, and every caller then falls back or does nothing.
        LuaBindingState* getBindingState( lua_State* pState )
        {
            return *static_cast< LuaBindingState** >( lua_getextraspace( pState ) );
        }

        // The contents of a userdata of the class at the index; null for any other value.
        void* boundContents( lua_State* pState, int index, const LuaClassDescription& description )
        {
            // Both the type and the exact raw length must match, so a userdata of another size is
            // refused before its first bytes are read as a tag.
            if( lua_type( pState, index ) != LUA_TUSERDATA ||
                lua_rawlen( pState, index ) != sizeof( LuaObjectTag ) + description.objectSize )
            {
                return nullptr;
            }
            LuaObjectTag* pTag = static_cast< LuaObjectTag* >( lua_touserdata( pState, index ) );
            // The same size is not enough, since every class here stores sizeof( LuaBoundObject );
            // only the tag's class address tells, for example, an Impact from a ConstImpact.
            return pTag->pClass == &description ? pTag + 1 : nullptr;
        }

        // Linear search by exact, case-sensitive name; the first match wins, and -1 means the
        // class has no such method.
        int findMethod( const LuaClassDescription& description, const char* pName )
        {
            for( uint32_t index = 0u; index < description.methodCount; ++index )
            {
                if( std::strcmp( description.pMethods[ index ].pName, pName ) == 0 )
                {
                    return int( index );
                }
            }
            return -1;
        }

        // The closure carries the method index and the object itself (kept alive while the closure is).
        void pushMethodClosure( lua_State* pState, LuaCFunction callMethod, int methodIndex, int objectIndex )
        {
            lua_pushinteger( pState, methodIndex );
            lua_pushvalue( pState, objectIndex );
            // callLuaClassMethod reads these two upvalues back and checks both again, so whether
            // the object is still valid is settled at call time, not when the closure was made.
            lua_pushcclosure( pState, callMethod, 2 );
        }

        // For the key "__tostring" of a class with a method of that name, pushes its closure.
        bool pushToStringMethod( lua_State* pState, const LuaClassDescription& description, LuaCFunction callMethod )
        {
            // Index 2 is the key as __index receives it, with the object, or whatever value was
            // passed, at index 1.
            if( lua_type( pState, 2 ) != LUA_TSTRING || std::strcmp( lua_tostring( pState, 2 ), "__tostring" ) != 0 )
            {
                return false;
            }
            const int method = findMethod( description, "__tostring" );
            if( method < 0 )
            {
                return false;
            }
            // The closure holds the value at index 1 even when it is not an object of the class;
            // callLuaClassMethod then finds no contents and gives nil or nothing.
            pushMethodClosure( pState, callMethod, method, 1 );
            return true;
        }

        // Objects carry a copy of their class's metatable without "__gc": their contents own nothing (the class's
        // "__gc" does nothing), and Lua queues every object whose metatable has "__gc" for finalization, which
        // calls it at each collection and keeps the object one more cycle. The class's own metatable answers key
        // lookups (a script reading "__gc" gets the function) and stays where the class name finds it.
        enum ClassMetatable
        {
            // The metatable registerLuaClass builds, which holds __gc.
            ClassMetatable_Class,
            // The copy without __gc that pushLuaClassObject sets on new objects.
            ClassMetatable_Object,
        };

        // Pushes the metatable (nil when there is none); true for a table.
        bool pushClassMetatable( lua_State* pState, const LuaClassDescription& description, ClassMetatable which )
        {
            // Looks the class up by address among the binding's slots; a matching slot whose
            // reference is zero is passed over and the registry is used instead.
            if( const LuaBindingState* pBinding = getBindingState( pState ); pBinding != nullptr )
            {
                for( uint32_t index = 0u; index < std::size( pBinding->pClasses ); ++index )
                {
                    const int32_t ref = which == ClassMetatable_Class ? pBinding->classMetatableRefs[ index ]
                                                                      : pBinding->objectMetatableRefs[ index ];
                    if( pBinding->pClasses[ index ] == &description && ref > 0 )
                    {
                        return lua_rawgeti( pState, LUA_REGISTRYINDEX, ref ) == LUA_TTABLE;
                    }
                }
            }
            // Without a binding state or a kept reference, the registry entry under the class name
            // serves both kinds, so objects then get the metatable that holds __gc.
            return lua_getfield( pState, LUA_REGISTRYINDEX, description.pName ) == LUA_TTABLE;
        }

        // Takes registry slots for the class metatable on top and for its objects' copy.
        void keepClassMetatables( lua_State* pState, const LuaClassDescription& description )
        {
            // Without a binding state nothing is kept, and pushClassMetatable uses the registry
            // entry instead.
            LuaBindingState* pBinding = getBindingState( pState );
            if( pBinding == nullptr )
            {
                return;
            }
            // Takes the first slot that is empty or already holds this class, so registering a
            // class again reuses its slot; when every slot holds another class nothing is kept and
            // the registry fallback applies.
            for( uint32_t index = 0u; index < std::size( pBinding->pClasses ); ++index )
            {
                if( pBinding->pClasses[ index ] != nullptr && pBinding->pClasses[ index ] != &description )
                {
                    continue;
                }
                for( int32_t* pRef : { &pBinding->classMetatableRefs[ index ], &pBinding->objectMetatableRefs[ index ] } )
                {
                    // Registering again releases the previous references first; objects made
                    // earlier keep the metatable they were given.
                    if( *pRef > 0 )
                    {
                        luaL_unref( pState, LUA_REGISTRYINDEX, *pRef );
                        *pRef = 0;
                    }
                }
                // The class metatable is on top on entry; the copy is built just above it, at
                // metatable + 1.
                const int metatable = lua_gettop( pState );
                lua_newtable( pState );
                lua_pushnil( pState );
                while( lua_next( pState, metatable ) != 0 )
                {
                    // Dropping only the value leaves the key for lua_next to continue from.
                    if( lua_type( pState, -2 ) == LUA_TSTRING && std::strcmp( lua_tostring( pState, -2 ), "__gc" ) == 0 )
                    {
                        lua_pop( pState, 1 );
                        continue;
                    }
                    // The stack holds key and value; these two steps make it key, key copy, value,
                    // and lua_rawset stores the pair into the copy and pops both, leaving the key
                    // for lua_next.
                    lua_pushvalue( pState, -2 );
                    lua_insert( pState, -2 );
                    lua_rawset( pState, metatable + 1 );
                }
                pBinding->pClasses[ index ] = &description;
                // luaL_ref pops the finished copy, which is on top once lua_next has returned 0.
                pBinding->objectMetatableRefs[ index ] = luaL_ref( pState, LUA_REGISTRYINDEX );
                lua_pushvalue( pState, metatable );
                // The class metatable is pushed again because luaL_ref pops, so the caller's table
                // stays on the stack as it was.
                pBinding->classMetatableRefs[ index ] = luaL_ref( pState, LUA_REGISTRYINDEX );
                return;
            }
        }

        // ---- the bound classes' contents

        // The island's finder as the island handed it over ("g_impactFinder" is only a script's copy).
        ImpactFinder* trustedImpactFinder( lua_State* pState )
        {
            // Read from the environment setLuaGameplayEnvironment stored, never from a value a
            // script passes, so objects built from script input point only at this finder.
            const LuaBindingState* pBinding = getBindingState( pState );
            return pBinding != nullptr ? pBinding->environment.pImpactFinder : nullptr;
        }

        // A constructor called by a script wraps only what the binding made: a copy of an object of the class
        // (or, for the constant classes, of their changeable sister); anything else makes an empty object.
        void copyBoundObject( lua_State* pState, void* pObject, const LuaClassDescription& own,
                              const LuaClassDescription* pSister )
        {
            // Index -1 holds the copy of the constructor's last argument that
            // constructLuaClassObject pushed; nil or a value of any other class finds no contents.
            const void* pSource = boundContents( pState, -1, own );
            if( pSource == nullptr && pSister != nullptr )
            {
                pSource = boundContents( pState, -1, *pSister );
            }
            // When nothing matches, the contents stay as constructLuaClassObject zeroed them, so
            // pNative is null and every resolve step gives null.
            if( pSource != nullptr )
            {
                // The whole holder is copied, including impact id, finder and call serial, so the
                // copy stops resolving exactly when its source does.
                std::memcpy( pObject, pSource, sizeof( LuaBoundObject ) );
            }
        }

        void constructImpact( lua_State* pState, void* pObject )
        {
            copyBoundObject( pState, pObject, g_impactLuaClass, nullptr );
        }
        // Wrapping an Impact as a ConstImpact gives the constant method table over the same
        // impact; constructImpact has no sister, so a ConstImpact passed to it stays empty.
        void constructConstImpact( lua_State* pState, void* pObject )
        {
            copyBoundObject( pState, pObject, g_constImpactLuaClass, &g_impactLuaClass );
        }
        void constructAttribute( lua_State* pState, void* pObject )
        {
            copyBoundObject( pState, pObject, g_attributeLuaClass, nullptr );
        }
        void constructConstAttribute( lua_State* pState, void* pObject )
        {
            copyBoundObject( pState, pObject, g_constAttributeLuaClass, &g_attributeLuaClass );
        }
        void constructVector3( lua_State* pState, void* pObject )
        {
            copyBoundObject( pState, pObject, g_vector3LuaClass, nullptr );
        }

        // The finder: the island's own, given as the light pointer the island published or as a finder object.
        void constructImpactFinder( lua_State* pState, void* pObject )
        {
            // A light userdata counts only when it equals the environment's finder, and any finder
            // object counts whatever it holds; in both cases the new object points at the
            // environment's finder, never at an address taken from the argument.
            ImpactFinder* pTrusted = trustedImpactFinder( pState );
            const bool published = lua_type( pState, -1 ) == LUA_TLIGHTUSERDATA && pTrusted != nullptr &&
                                   lua_touserdata( pState, -1 ) == pTrusted;
            if( published || boundContents( pState, -1, g_impactFinderLuaClass ) != nullptr )
            {
                *static_cast< LuaBoundObject* >( pObject ) =
                    LuaBoundObject{ pTrusted, pTrusted, nullptr, impactsystem::InvalidImpactId, 0u };
            }
        }

        // An object that belongs to an impact is valid while the impact's id still finds that impact's block.
        void* resolveImpactBound( lua_State*, void* pObject )
        {
            // Example: an attribute of impact 7 keeps pImpact and impactId 7; once the finder's
            // getImpact( 7 ) returns another impact or null, the attribute resolves to null.
            // Without a finder or an owning impact no check is made.
            const LuaBoundObject* pHolder = static_cast< const LuaBoundObject* >( pObject );
            if( pHolder->pNative == nullptr )
            {
                return nullptr;
            }
            if( pHolder->pImpact != nullptr && pHolder->pImpactFinder != nullptr &&
                pHolder->pImpactFinder->getImpact( pHolder->impactId ) != pHolder->pImpact )
            {
                return nullptr;
            }
            return pHolder->pNative;
        }

        // Used by the finder class, whose pointer is the environment's finder and carries no
        // lifetime check.
        void* resolvePlain( lua_State*, void* pObject )
        {
            return static_cast< const LuaBoundObject* >( pObject )->pNative;
        }

        void* resolveVector3( lua_State* pState, void* pObject )
        {
            const LuaBoundObject* pHolder = static_cast< const LuaBoundObject* >( pObject );
            // Valid only during the script call that pushed it: endLuaScriptCall raises the
            // serial, so a Vector3 kept in a global reads as nil in later calls.
            return pHolder->callSerial == getLuaCallSerial( pState ) ? pHolder->pNative : nullptr;
        }

        LuaBoundObject* holderOf( void* pObject )
        {
            return static_cast< LuaBoundObject* >( pObject );
        }

        // ---- dumps

        struct DumpBuffer
        {
            // Start of the text, NUL-terminated after every append.
            char* pData;
            // Total bytes, terminator included.
            size_t capacity;
            // Bytes written, not counting the terminator; stays below capacity.
            size_t used;
        };

        void append( DumpBuffer* pBuffer, const char* pText )
        {
            const size_t length = std::strlen( pText );
            // Requires used < capacity. Example: capacity 2048, used 2040 and a 20-byte text give
            // room 7, so seven bytes are copied, used becomes 2047 and the terminator lands in the
            // last byte; later appends copy nothing.
            const size_t room = pBuffer->capacity - 1u - pBuffer->used;
            const size_t count = length < room ? length : room;
            std::memcpy( pBuffer->pData + pBuffer->used, pText, count );
            pBuffer->used += count;
            pBuffer->pData[ pBuffer->used ] = '\0';
        }

        void dumpAttribute( DumpBuffer* pBuffer, const Attribute* pAttribute, uint32_t depth, uint32_t level )
        {
            // level counts steps below the dump's root and caps the recursion at
            // AttributeTreeMaxRecords.
            if( level > AttributeTreeMaxRecords )
            {
                return;
            }
            char prefix[ 128 ] = {};
            // Depth 0 prints no prefix, depth 1 prints the "Attribute: " label, and deeper rows
            // get two spaces per level (depth 3 gives six); the loop stops at 126 spaces so the
            // zero-filled prefix stays terminated.
            if( depth == 1u )
            {
                std::snprintf( prefix, sizeof( prefix ), "Attribute: " );
            }
            else
            {
                for( uint32_t index = 0u; index < depth && 2u * index + 2u < sizeof( prefix ); ++index )
                {
                    prefix[ 2u * index ] = ' ';
                    prefix[ 2u * index + 1u ] = ' ';
                }
            }
            char line[ 256 ];
            // A row longer than 255 characters is cut by snprintf before it reaches the buffer.
            std::snprintf( line, sizeof( line ), "%s%s = %f\n", prefix, pAttribute->getDebugName(),
                           double( pAttribute->getValue() ) );
            append( pBuffer, line );
            for( uint64_t child = 0u; child < pAttribute->childCount; ++child )
            {
                dumpAttribute( pBuffer, pAttribute->getChild( child ), depth + 1u, level + 1u );
            }
        }

        // The root prints at depth 0 without a prefix, and the whole dump is cut at 2047
        // characters.
        int pushAttributeDump( lua_State* pState, const Attribute* pAttribute )
        {
            char text[ 2048 ];
            DumpBuffer buffer{ text, sizeof( text ), 0u };
            text[ 0 ] = '\0';
            dumpAttribute( &buffer, pAttribute, 0u, 0u );
            lua_pushstring( pState, text );
            return 1;
        }

        // The header is formatted straight into the text, and the DumpBuffer starts at its length,
        // so attribute rows follow it and share the 4096-byte limit.
        int pushImpactDump( lua_State* pState, const Impact* pImpact )
        {
            char text[ 4096 ];
            std::snprintf( text, sizeof( text ),
                           "Impact['%s']: \n\tOwner %d\n\tTarget %d\n\tSpawner %d\n\tId: %d\n\tParent Id: %d\n"
                           "\tImpactNodes[%d]\n\tAttributes[%d]\n",
                           pImpact->getDebugName(), int( pImpact->owner ), int( pImpact->target ),
                           int( pImpact->spawner ), int( pImpact->id ), int( pImpact->parentId ),
                           int( pImpact->nodeCount ), int( pImpact->attributeCount ) );
            DumpBuffer buffer{ text, sizeof( text ), std::strlen( text ) };
            for( uint64_t index = 0u; index < pImpact->attributeCount; ++index )
            {
                const Attribute& attribute = pImpact->pAttributes[ index ];
                // The roots of the impact's trees (a root's name id is its full name id).
                if( attribute.nameId == attribute.fullNameId )
                {
                    char line[ 256 ];
                    std::snprintf( line, sizeof( line ), "Attribute: %s = %f\n", attribute.getDebugName(),
                                   double( attribute.getValue() ) );
                    append( &buffer, line );
                    for( uint64_t child = 0u; child < attribute.childCount; ++child )
                    {
                        // Children start at depth 2, four spaces in, below the root row written
                        // just above; level 1 counts that root.
                        dumpAttribute( &buffer, attribute.getChild( child ), 2u, 1u );
                    }
                }
            }
            lua_pushstring( pState, text );
            return 1;
        }

        // ---- Attribute and ConstAttribute

        void pushChildAttribute( lua_State* pState, void* pObject, Attribute* pAttribute )
        {
            const LuaBoundObject* pHolder = holderOf( pObject );
            // The child is found by the name id of the first argument, a number or a name; when no
            // child is found the result is nil.
            Attribute* pChild = pAttribute->findChild( toLuaNameId( pState, 1 ) );
            if( pChild == nullptr )
            {
                lua_pushnil( pState );
                return;
            }
            // pushAttributeLuaObject records the environment's finder and the impact's current id;
            // both are replaced below by the parent object's, so the child passes the same check
            // as its parent and expires with it.
            pushAttributeLuaObject( pState, pChild, pHolder->pImpact, false );
            // The child belongs to the same impact as its parent, under the same finder.
            LuaBoundObject* pNew = holderOf( boundContents( pState, -1, g_attributeLuaClass ) );
            pNew->pImpactFinder = pHolder->pImpactFinder;
            pNew->impactId = pHolder->impactId;
        }

        int attributeApplyValue( lua_State* pState, void*, void* pNative )
        {
            if( lua_type( pState, 1 ) == LUA_TNUMBER )
            {
                Attribute* pAttribute = static_cast< Attribute* >( pNative );
                // Adds the first argument to the current value; a non-number argument changes
                // nothing. Example: value 10 and applyValue( -3 ) store 7 through setValue.
                pAttribute->setValue( pAttribute->getValue() + toLuaFloat( pState, 1 ) );
            }
            return 0;
        }
        int attributeApplyMin( lua_State*, void*, void* pNative )
        {
            static_cast< Attribute* >( pNative )->resetToMin();
            return 0;
        }
        int attributeApplyMax( lua_State*, void*, void* pNative )
        {
            // Without a max child the value stays as it is.
            static_cast< Attribute* >( pNative )->resetToMax();
            return 0;
        }
        int attributeGetAttribute( lua_State* pState, void* pObject, void* pNative )
        {
            pushChildAttribute( pState, pObject, static_cast< Attribute* >( pNative ) );
            return 1;
        }
        int attributeGetName( lua_State* pState, void*, void* pNative )
        {
            pushLuaUnsigned( pState, static_cast< Attribute* >( pNative )->fullNameId );
            return 1;
        }
        int attributeToString( lua_State* pState, void*, void* pNative )
        {
            return pushAttributeDump( pState, static_cast< Attribute* >( pNative ) );
        }
        int attributeGetValue( lua_State* pState, void*, void* pNative )
        {
            pushLuaFloat( pState, static_cast< Attribute* >( pNative )->getValue() );
            return 1;
        }
        void attributeSetValue( lua_State* pState, void*, void* pNative, int32_t valueIndex )
        {
            if( lua_type( pState, valueIndex ) == LUA_TNUMBER )
            {
                static_cast< Attribute* >( pNative )->setValue( toLuaFloat( pState, valueIndex ) );
            }
        }

        // The third entry is nothingWhenEmpty: when the object no longer resolves, those methods
        // return no values instead of nil.
        const LuaMethod s_attributeMethods[] = {
            { "applyValue", &attributeApplyValue, true },  { "applyMin", &attributeApplyMin, true },
            { "applyMax", &attributeApplyMax, true },      { "getAttribute", &attributeGetAttribute, true },
            { "getName", &attributeGetName, false },       { "__tostring", &attributeToString, false } };
        // One property, Value: the setter receives the assigned value at stack index 3, and a
        // non-number assignment is ignored.
        const LuaProperty s_attributeProperties[] = { { "Value", &attributeGetValue, &attributeSetValue } };

        const LuaMethod s_constAttributeMethods[] = { { "getAttribute", &attributeGetAttribute, true },
                                                      { "getName", &attributeGetName, false },
                                                      { "__tostring", &attributeToString, false } };
        // A null setter makes assignLuaClassObject skip the write without an error.
        const LuaProperty s_constAttributeProperties[] = { { "Value", &attributeGetValue, nullptr } };

        // ---- Impact and ConstImpact

        Impact* parentOf( const LuaBoundObject* pHolder, const Impact* pImpact )
        {
            // Parents are found through the object's own finder; without one no parent is found,
            // which ends a search at the impact itself.
            if( pHolder->pImpactFinder == nullptr )
            {
                return nullptr;
            }
            return pHolder->pImpactFinder->getImpact( pImpact->parentId );
        }

        Attribute* findImpactAttribute( Impact* pImpact, uint32_t key )
        {
            // Key 0, which toLuaNameId gives for unreadable keys, never matches.
            return key != 0u ? findAttribute( pImpact->pAttributes, pImpact->attributeCount, key ) : nullptr;
        }

        void pushAttributeOf( lua_State* pState, const LuaBoundObject* pHolder, Impact* pImpact, bool search,
                              bool constant )
        {
            const uint32_t key = toLuaNameId( pState, 1 );
            Impact* pCurrent = pImpact;
            // With search the walk goes from the impact up its parents, at most AncestorLimit
            // levels; without it only the impact itself is tried. Example: a key held only by the
            // grandparent misses at levels 0 and 1 and is found at level 2.
            for( uint32_t level = 0u; pCurrent != nullptr && level < AncestorLimit; ++level )
            {
                Attribute* pAttribute = findImpactAttribute( pCurrent, key );
                if( pAttribute != nullptr )
                {
                    // The attribute object records pCurrent, the impact where it was found, so it
                    // expires with that ancestor rather than with the impact the search began
                    // from.
                    pushAttributeLuaObject( pState, pAttribute, pCurrent, constant );
                    // The caller's finder replaces the environment's one that
                    // pushAttributeLuaObject set, so later lookups from the attribute go through
                    // the same finder.
                    holderOf( boundContents( pState, -1, constant ? g_constAttributeLuaClass : g_attributeLuaClass ) )
                        ->pImpactFinder = pHolder->pImpactFinder;
                    return;
                }
                if( !search )
                {
                    break;
                }
                pCurrent = parentOf( pHolder, pCurrent );
            }
            lua_pushnil( pState );
        }

        void pushConfigOf( lua_State* pState, const LuaBoundObject* pHolder, Impact* pImpact, bool search )
        {
            const uint32_t key = toLuaNameId( pState, 1 );
            Impact* pCurrent = pImpact;
            for( uint32_t level = 0u; pCurrent != nullptr && level < AncestorLimit; ++level )
            {
                if( pCurrent->pDescription != nullptr )
                {
                    // Entries match by configName, and the entry's referenceName is pushed as an
                    // unsigned number; an impact without a description is passed over.
                    const ImpactConfiguration& configuration = pCurrent->pDescription->configuration;
                    for( uint32_t index = 0u; index < configuration.config.count; ++index )
                    {
                        if( key != 0u && configuration.config.pData[ index ].configName == key )
                        {
                            pushLuaUnsigned( pState, configuration.config.pData[ index ].referenceName );
                            return;
                        }
                    }
                }
                if( !search )
                {
                    break;
                }
                pCurrent = parentOf( pHolder, pCurrent );
            }
            lua_pushnil( pState );
        }

        // A missing related impact gives nil; a found one is pushed with the caller's finder, so
        // impacts reached from a script object keep resolving through that finder.
        void pushRelatedImpact( lua_State* pState, const LuaBoundObject* pHolder, Impact* pRelated, bool constant )
        {
            if( pRelated == nullptr )
            {
                lua_pushnil( pState );
                return;
            }
            pushImpactLuaObject( pState, pRelated, constant );
            holderOf( boundContents( pState, -1, constant ? g_constImpactLuaClass : g_impactLuaClass ) )
                ->pImpactFinder = pHolder->pImpactFinder;
        }

        // Constant only selects the classes of the pushed objects: ConstImpact methods hand out
        // ConstAttribute and ConstImpact objects.
        template< bool Constant >
        int impactGetAttribute( lua_State* pState, void* pObject, void* pNative )
        {
            pushAttributeOf( pState, holderOf( pObject ), static_cast< Impact* >( pNative ), false, Constant );
            return 1;
        }
        template< bool Constant >
        int impactFindAttribute( lua_State* pState, void* pObject, void* pNative )
        {
            pushAttributeOf( pState, holderOf( pObject ), static_cast< Impact* >( pNative ), true, Constant );
            return 1;
        }
        template< bool Constant >
        int impactGetOwner( lua_State* pState, void* pObject, void* pNative )
        {
            // The owner is the impact the finder returns for the owner entity id; without a finder
            // the result is nil.
            const LuaBoundObject* pHolder = holderOf( pObject );
            Impact* pOwner = pHolder->pImpactFinder != nullptr
                                 ? pHolder->pImpactFinder->getEntityImpact( static_cast< Impact* >( pNative )->owner )
                                 : nullptr;
            pushRelatedImpact( pState, pHolder, pOwner, Constant );
            return 1;
        }
        template< bool Constant >
        int impactGetParent( lua_State* pState, void* pObject, void* pNative )
        {
            const LuaBoundObject* pHolder = holderOf( pObject );
            pushRelatedImpact( pState, pHolder, parentOf( pHolder, static_cast< Impact* >( pNative ) ), Constant );
            return 1;
        }
        // Returns the stored entity id whether or not an impact exists for it.
        int impactGetOwnerId( lua_State* pState, void*, void* pNative )
        {
            pushLuaInteger( pState, int32_t( static_cast< Impact* >( pNative )->owner ) );
            return 1;
        }
        int impactGetOriginalSpawnerId( lua_State* pState, void*, void* pNative )
        {
            pushLuaInteger( pState, int32_t( static_cast< Impact* >( pNative )->originalSpawner ) );
            return 1;
        }
        int impactGetOriginalSpawnerImpact( lua_State* pState, void* pObject, void* pNative )
        {
            const LuaBoundObject* pHolder = holderOf( pObject );
            const EntityId spawner = static_cast< Impact* >( pNative )->originalSpawner;
            // InvalidEntityId skips the lookup; a found impact is pushed as a changeable Impact.
            Impact* pSpawner = spawner != InvalidEntityId && pHolder->pImpactFinder != nullptr
                                   ? pHolder->pImpactFinder->getEntityImpact( spawner )
                                   : nullptr;
            pushRelatedImpact( pState, pHolder, pSpawner, false );
            return 1;
        }
        int impactGetConfig( lua_State* pState, void* pObject, void* pNative )
        {
            pushConfigOf( pState, holderOf( pObject ), static_cast< Impact* >( pNative ), false );
            return 1;
        }
        int impactFindConfig( lua_State* pState, void* pObject, void* pNative )
        {
            pushConfigOf( pState, holderOf( pObject ), static_cast< Impact* >( pNative ), true );
            return 1;
        }
        int impactToString( lua_State* pState, void*, void* pNative )
        {
            return pushImpactDump( pState, static_cast< Impact* >( pNative ) );
        }

        // No entry here sets nothingWhenEmpty, so on an impact that no longer resolves each method
        // returns nil.
        const LuaMethod s_impactMethods[] = {
            { "getAttribute", &impactGetAttribute< false >, false },
            { "findAttribute", &impactFindAttribute< false >, false },
            { "getOwner", &impactGetOwner< false >, false },
            { "getParent", &impactGetParent< false >, false },
            { "getOwnerId", &impactGetOwnerId, false },
            { "getOriginalSpawnerId", &impactGetOriginalSpawnerId, false },
            { "getOriginalSpawnerImpact", &impactGetOriginalSpawnerImpact, false },
            { "getConfig", &impactGetConfig, false },
            { "findConfig", &impactFindConfig, false },
            { "__tostring", &impactToString, false } };
        const LuaMethod s_constImpactMethods[] = {
            { "getAttribute", &impactGetAttribute< true >, false },
            { "findAttribute", &impactFindAttribute< true >, false },
            { "getOwner", &impactGetOwner< true >, false },
            { "getParent", &impactGetParent< true >, false },
            { "getOwnerId", &impactGetOwnerId, false },
            { "getConfig", &impactGetConfig, false },
            { "findConfig", &impactFindConfig, false },
            { "__tostring", &impactToString, false } };

        // ---- ImpactFinder and Vector3

        int finderGetEntityImpact( lua_State* pState, void* pObject, void* pNative )
        {
            // The id comes from the first argument; a value toLuaInteger cannot read gives nil
            // without a lookup.
            int32_t id = 0;
            ImpactFinder* pFinder = static_cast< ImpactFinder* >( pNative );
            Impact* pImpact = toLuaInteger( &id, pState, 1 ) ? pFinder->getEntityImpact( EntityId( id ) ) : nullptr;
            // A local copy of the finder's holder with pImpactFinder set to the finder that
            // answered, so the pushed impact validates through it; the finder object itself is not
            // changed.
            LuaBoundObject holder = *holderOf( pObject );
            holder.pImpactFinder = pFinder;
            pushRelatedImpact( pState, &holder, pImpact, false );
            return 1;
        }
        int finderGetImpact( lua_State* pState, void* pObject, void* pNative )
        {
            int32_t id = 0;
            ImpactFinder* pFinder = static_cast< ImpactFinder* >( pNative );
            // The id is passed on as unsigned; for example -1 becomes 4294967295.
            Impact* pImpact = toLuaInteger( &id, pState, 1 ) ? pFinder->getImpact( uint32_t( id ) ) : nullptr;
            LuaBoundObject holder = *holderOf( pObject );
            holder.pImpactFinder = pFinder;
            pushRelatedImpact( pState, &holder, pImpact, false );
            return 1;
        }
        const LuaMethod s_finderMethods[] = { { "getEntityImpact", &finderGetEntityImpact, false },
                                              { "getImpact", &finderGetImpact, false } };

        int vector3ToString( lua_State* pState, void*, void* pNative )
        {
            const Vector3* pVector = static_cast< const Vector3* >( pNative );
            char text[ 64 ];
            // Two decimals per component: ( 1, 2.5, -3 ) prints "Vector3( 1.00, 2.50, -3.00 )".
            std::snprintf( text, sizeof( text ), "Vector3( %.2f, %.2f, %.2f )", double( pVector->x ),
                           double( pVector->y ), double( pVector->z ) );
            lua_pushstring( pState, text );
            return 1;
        }
        const LuaMethod s_vector3Methods[] = { { "__tostring", &vector3ToString, false } };

        // Element count of a fixed array as uint32_t, for the description tables.
        template< typename T, uint64_t N >
        constexpr uint32_t countOf( const T ( & )[ N ] )
        {
            return uint32_t( N );
        }
    }  // namespace

    // Fields in order: name, properties, property count, methods, method count, contents size,
    // constructor, resolver. Every class stores a LuaBoundObject, which is what lets
    // copyBoundObject copy any of them by that size.
    const LuaClassDescription g_attributeLuaClass = {
        "Attribute",          s_attributeProperties, countOf( s_attributeProperties ), s_attributeMethods,
        countOf( s_attributeMethods ), sizeof( LuaBoundObject ), &constructAttribute,    &resolveImpactBound };
    const LuaClassDescription g_constAttributeLuaClass = { "ConstAttribute",
                                                           s_constAttributeProperties,
                                                           countOf( s_constAttributeProperties ),
                                                           s_constAttributeMethods,
                                                           countOf( s_constAttributeMethods ),
                                                           sizeof( LuaBoundObject ),
                                                           &constructConstAttribute,
                                                           &resolveImpactBound };
    // Impacts have no properties: the only member keys are method names.
    const LuaClassDescription g_impactLuaClass = { "Impact",          nullptr,          0u,
                                                   s_impactMethods,   countOf( s_impactMethods ),
                                                   sizeof( LuaBoundObject ), &constructImpact, &resolveImpactBound };
    const LuaClassDescription g_constImpactLuaClass = { "ConstImpact",
                                                        nullptr,
                                                        0u,
                                                        s_constImpactMethods,
                                                        countOf( s_constImpactMethods ),
                                                        sizeof( LuaBoundObject ),
                                                        &constructConstImpact,
                                                        &resolveImpactBound };
    // The finder class resolves through resolvePlain, with no lifetime check.
    const LuaClassDescription g_impactFinderLuaClass = { "ImpactFinder", nullptr,        0u,
                                                         s_finderMethods, countOf( s_finderMethods ),
                                                         sizeof( LuaBoundObject ), &constructImpactFinder, &resolvePlain };
    // Vector3 objects resolve only within the script call that made them, through resolveVector3.
    const LuaClassDescription g_vector3LuaClass = { "Vector3",         nullptr,        0u,
                                                    s_vector3Methods, countOf( s_vector3Methods ),
                                                    sizeof( LuaBoundObject ), &constructVector3, &resolveVector3 };

    // ---- the mechanism every class shares; each class's entries fix the class

    int constructLuaClassObject( lua_State* pState, const LuaClassDescription& description )
    {
        // The value on top is what to wrap; the new object goes above it.
        const int top = lua_gettop( pState );
        // The arguments stay below the new object; top is the index of the last one, or 0 when the
        // constructor got none.
        void* pObject = pushLuaClassObject( pState, description );
        // Zeroing first gives each construct function an empty object to leave as it is when the
        // argument does not qualify.
        std::memset( pObject, 0, description.objectSize );
        if( top > 0 )
        {
            // A copy of the last argument goes on top, where construct reads it at -1.
            lua_pushvalue( pState, top );
        }
        else
        {
            lua_pushnil( pState );
        }
        description.construct( pState, pObject );
        // Removes the argument copy so the new object is the returned value.
        lua_pop( pState, 1 );
        return 1;
    }

    int collectLuaClassObject( lua_State*, const LuaClassDescription& )
    {
        // The contents live inside the userdata and own nothing.
        return 0;
    }

    int luaClassObjectToString( lua_State* pState, const LuaClassDescription& description )
    {
        // Any non-userdata value, as when the metamethod is called by hand, prints as "Empty
        // object"; a userdata prints the class name and the block's address without its tag being
        // checked.
        if( lua_type( pState, 1 ) != LUA_TUSERDATA )
        {
            lua_pushstring( pState, "Empty object" );
            return 1;
        }
        lua_pushfstring( pState, "%s (%p)", description.pName, lua_touserdata( pState, 1 ) );
        return 1;
    }

    int compareLuaClassObjects( lua_State* pState, const LuaClassDescription& )
    {
        // Compares the userdata addresses, not the native pointers inside; lua_touserdata gives
        // NULL for a value that is not userdata.
        lua_pushboolean( pState, lua_touserdata( pState, 1 ) == lua_touserdata( pState, 2 ) );
        return 1;
    }

    // Runs a closure made by pushMethodClosure; since the object comes from upvalue 2, method
    // functions read their arguments from stack index 1, so scripts call with a dot, as
    // attribute.applyValue( 5 ).
    int callLuaClassMethod( lua_State* pState, const LuaClassDescription& description )
    {
        // debug.setupvalue reaches a closure's upvalues: both are checked as if a script had made them.
        const lua_Integer index = lua_tointeger( pState, lua_upvalueindex( 1 ) );
        // Checked against the method count before indexing; an upvalue that is not a number reads
        // as 0.
        if( index < 0 || index >= lua_Integer( description.methodCount ) )
        {
            lua_pushnil( pState );
            return 1;
        }
        const LuaMethod& method = description.pMethods[ index ];
        void* pObject = boundContents( pState, lua_upvalueindex( 2 ), description );
        // Resolving at each call means a closure kept after its impact went away gives nil or
        // nothing instead of using the old pointer.
        void* pNative = pObject != nullptr ? description.resolve( pState, pObject ) : nullptr;
        if( pNative == nullptr )
        {
            if( method.nothingWhenEmpty )
            {
                return 0;
            }
            lua_pushnil( pState );
            return 1;
        }
        // The method gets both the holder, for its finder and ids, and the resolved native
        // pointer.
        return method.function( pState, pObject, pNative );
    }

    // Serves __index: a key whose metatable entry is a number is a member, with LuaMethodCodeFlag
    // marking methods; methods come back as fresh closures, properties as their getter's result.
    int indexLuaClassObject( lua_State* pState, const LuaClassDescription& description, LuaCFunction callMethod )
    {
        // The metamethod may be called by hand with any value: only an object of the class is read.
        void* pObject = boundContents( pState, 1, description );
        // Reads the class metatable kept in the binding or the registry entry; a value of another
        // class, or no table found, goes to the branch below.
        if( pObject == nullptr || !pushClassMetatable( pState, description, ClassMetatable_Class ) )
        {
            // The "__tostring" method answers for any value.
            if( !pushToStringMethod( pState, description, callMethod ) )
            {
                lua_pushnil( pState );
            }
            return 1;
        }
        lua_pushvalue( pState, 2 );
        // Non-number entries are returned as found: nil for unknown keys, the function for a
        // metamethod name, the class name for __metatable. For "__tostring" with such a method,
        // its closure is pushed above and returned instead.
        if( lua_rawget( pState, -2 ) != LUA_TNUMBER )
        {
            // The metatable keeps the "__tostring" metamethod so that Lua's tostring works; the method of that
            // name is still reached with a dot. Members are numbers there, so a name is compared only here.
            pushToStringMethod( pState, description, callMethod );
            return 1;
        }
        const lua_Integer code = lua_tointeger( pState, -1 );
        if( ( code & LuaMethodCodeFlag ) != 0 )
        {
            // Clearing the flag gives the method index, checked against the count before use.
            const lua_Integer method = code & ~lua_Integer( LuaMethodCodeFlag );
            if( method < 0 || method >= lua_Integer( description.methodCount ) )
            {
                lua_pushnil( pState );
                return 1;
            }
            pushMethodClosure( pState, callMethod, int( method ), 1 );
            return 1;
        }
        // Without the flag the number is a property index, checked the same way.
        if( code < 0 || code >= lua_Integer( description.propertyCount ) )
        {
            lua_pushnil( pState );
            return 1;
        }
        // Properties resolve at each read, so an object that no longer resolves reads nil for
        // every property.
        void* pNative = description.resolve( pState, pObject );
        if( pNative == nullptr )
        {
            lua_pushnil( pState );
            return 1;
        }
        return description.pProperties[ code ].getter( pState, pObject, pNative );
    }

    // Serves __newindex with the object at 1, key at 2 and value at 3; only property writes reach
    // a setter, method names raise an error and every other key is dropped.
    int assignLuaClassObject( lua_State* pState, const LuaClassDescription& description )
    {
        // The key is looked up in the class's metatable: the object may be anything.
        if( lua_getfield( pState, LUA_REGISTRYINDEX, description.pName ) != LUA_TTABLE )
        {
            // Nothing is stored when the registry holds no table under the class name.
            return 0;
        }
        lua_pushvalue( pState, 2 );
        if( lua_rawget( pState, -2 ) != LUA_TNUMBER )
        {
            return 0;  // not a member: nothing is stored
        }
        const lua_Integer code = lua_tointeger( pState, -1 );
        // Pops the number and the metatable, leaving the three arguments.
        lua_pop( pState, 2 );
        void* pObject = boundContents( pState, 1, description );
        if( pObject == nullptr )
        {
            // The texts are raised as they are, without the caller's position.
            lua_pushstring( pState, "Internal error, no object given!" );
            return lua_error( pState );
        }
        if( ( code & LuaMethodCodeFlag ) != 0 )
        {
            char message[ 128 ];
            // A non-string key prints as "?"; the message is cut at 127 characters.
            const char* pKey = lua_type( pState, 2 ) == LUA_TSTRING ? lua_tostring( pState, 2 ) : "?";
            std::snprintf( message, sizeof( message ), "Trying to set the method [%s] of class [%s]", pKey,
                           description.pName );
            lua_pushstring( pState, message );
            return lua_error( pState );
        }
        if( code < 0 || code >= lua_Integer( description.propertyCount ) )
        {
            return 0;
        }
        const LuaProperty& property = description.pProperties[ code ];
        void* pNative = description.resolve( pState, pObject );
        // Writes to an object that no longer resolves, or to a property without a setter such as
        // ConstAttribute's Value, are dropped silently.
        if( property.setter != nullptr && pNative != nullptr )
        {
            property.setter( pState, pObject, pNative, 3 );
        }
        return 0;
    }

    // Publishes the constructor, then builds and keeps the class metatable; the stack is restored
    // to its entry height after each step.
    void registerLuaClass( lua_State* pState, const char* pNamespace, const LuaClassDescription& description,
                           const LuaClassEntries& entries )
    {
        const int top = lua_gettop( pState );
        lua_pushcfunction( pState, entries.construct );
        if( pNamespace != nullptr && pNamespace[ 0 ] != '\0' )
        {
            // A missing namespace table is created and made global; an existing one is reused, so
            // several classes can share it.
            if( lua_getglobal( pState, pNamespace ) == LUA_TNIL )
            {
                lua_pop( pState, 1 );
                lua_newtable( pState );
                lua_pushvalue( pState, -1 );
                lua_setglobal( pState, pNamespace );
            }
            // Copies the constructor from just below the namespace table into it under the class
            // name.
            lua_pushvalue( pState, -2 );
            lua_setfield( pState, -2, description.pName );
        }
        else
        {
            lua_pushvalue( pState, -1 );
            lua_setglobal( pState, description.pName );
        }
        lua_settop( pState, top );

        // A plain table (no "__name" entry). Protected: getmetatable answers the class name, so that no script
        // can change the metamethods (a "__gc" of its own would run where no hook reaches).
        lua_newtable( pState );
        // The registry entry under the class name is the table assignLuaClassObject and the
        // fallback lookups read.
        lua_pushvalue( pState, -1 );
        lua_setfield( pState, LUA_REGISTRYINDEX, description.pName );
        lua_pushstring( pState, description.pName );
        lua_setfield( pState, -2, "__metatable" );
        const std::pair< const char*, LuaCFunction > metamethods[] = { { "__gc", entries.gc },
                                                                        { "__tostring", entries.toString },
                                                                        { "__eq", entries.eq },
                                                                        { "__index", entries.index },
                                                                        { "__newindex", entries.newIndex } };
        for( const auto& [ pName, function ] : metamethods )
        {
            lua_pushcfunction( pState, function );
            lua_setfield( pState, -2, pName );
        }
        // Property names map to their plain index and method names to the index plus
        // LuaMethodCodeFlag, which keeps both kinds apart in one table. Example: Attribute's Value
        // maps to 0 and applyMin to LuaMethodCodeFlag + 1.
        for( uint32_t index = 0u; index < description.propertyCount; ++index )
        {
            lua_pushinteger( pState, lua_Integer( index ) );
            lua_setfield( pState, -2, description.pProperties[ index ].pName );
        }
        for( uint32_t index = 0u; index < description.methodCount; ++index )
        {
            // A method named like the metamethod does not replace it (Lua's tostring must stay callable); the
            // index metamethod reaches it.
            if( std::strcmp( description.pMethods[ index ].pName, "__tostring" ) == 0 )
            {
                continue;
            }
            lua_pushinteger( pState, lua_Integer( LuaMethodCodeFlag + int32_t( index ) ) );
            lua_setfield( pState, -2, description.pMethods[ index ].pName );
        }
        // Needs the finished metatable on top: it keeps a reference to it and to a copy without
        // __gc for new objects.
        keepClassMetatables( pState, description );
        lua_settop( pState, top );
    }

    void* pushLuaClassObject( lua_State* pState, const LuaClassDescription& description )
    {
        // Only the tag is written here; the contents are left for the caller to fill.
        LuaObjectTag* pTag =
            static_cast< LuaObjectTag* >( lua_newuserdata( pState, sizeof( LuaObjectTag ) + description.objectSize ) );
        *pTag = LuaObjectTag{ &description, 0u };
        // Prefers the copy without __gc; when only the class metatable is found that one is set,
        // and when no table is found the pushed value is popped and the object has no metatable.
        if( pushClassMetatable( pState, description, ClassMetatable_Object ) )
        {
            lua_setmetatable( pState, -2 );
        }
        else
        {
            lua_pop( pState, 1 );
        }
        // Callers get the contents, not the block; boundContents gives the same address back from
        // a stack value.
        return pTag + 1;
    }

    void* toLuaClassObject( lua_State* pState, int32_t index, const LuaClassDescription& description )
    {
        return boundContents( pState, index, description );
    }

    // Each class's registerClass is called with no namespace.
    void registerImpactLuaClasses( lua_State* pState )
    {
        Impact_Lua::registerClass( pState, nullptr );
        Attribute_Lua::registerClass( pState, nullptr );
        ConstImpact_Lua::registerClass( pState, nullptr );
        ConstAttribute_Lua::registerClass( pState, nullptr );
        ImpactFinder_Lua::registerClass( pState, nullptr );
        Vector3_Lua::registerClass( pState, nullptr );
    }

    // The impact is both the native pointer and the owning impact, so the object resolves only
    // while the environment's finder maps the impact's id to this same impact. A null impact gets
    // the invalid id and resolves to null.
    void pushImpactLuaObject( lua_State* pState, Impact* pImpact, bool constant )
    {
        LuaBoundObject* pHolder = static_cast< LuaBoundObject* >(
            pushLuaClassObject( pState, constant ? g_constImpactLuaClass : g_impactLuaClass ) );
        *pHolder = LuaBoundObject{ pImpact, trustedImpactFinder( pState ), pImpact,
                                   pImpact != nullptr ? pImpact->id : impactsystem::InvalidImpactId, 0u };
    }

    // The attribute resolves while its owner impact does; with a null owner no id check is made
    // and the attribute pointer is used as given.
    void pushAttributeLuaObject( lua_State* pState, Attribute* pAttribute, const Impact* pOwner, bool constant )
    {
        LuaBoundObject* pHolder = static_cast< LuaBoundObject* >(
            pushLuaClassObject( pState, constant ? g_constAttributeLuaClass : g_attributeLuaClass ) );
        *pHolder = LuaBoundObject{ pAttribute, trustedImpactFinder( pState ), pOwner,
                                   pOwner != nullptr ? pOwner->id : impactsystem::InvalidImpactId, 0u };
    }

    // The finder is stored twice: as the native pointer and as the finder that impacts pushed from
    // it inherit.
    void pushImpactFinderLuaObject( lua_State* pState, ImpactFinder* pFinder )
    {
        LuaBoundObject* pHolder =
            static_cast< LuaBoundObject* >( pushLuaClassObject( pState, g_impactFinderLuaClass ) );
        *pHolder = LuaBoundObject{ pFinder, pFinder, nullptr, impactsystem::InvalidImpactId, 0u };
    }

    // Stamped with the current call serial; no finder or impact is involved.
    void pushVector3LuaObject( lua_State* pState, Vector3* pVector )
    {
        LuaBoundObject* pHolder = static_cast< LuaBoundObject* >( pushLuaClassObject( pState, g_vector3LuaClass ) );
        *pHolder = LuaBoundObject{ pVector, nullptr, nullptr, impactsystem::InvalidImpactId,
                                   getLuaCallSerial( pState ) };
    }

    // Only Impact objects qualify, not ConstImpact; an impact that no longer resolves gives null
    // just as a wrong value does.
    Impact* toImpactLuaObject( lua_State* pState, int32_t index )
    {
        void* pObject = toLuaClassObject( pState, index, g_impactLuaClass );
        return pObject != nullptr ? static_cast< Impact* >( resolveImpactBound( pState, pObject ) ) : nullptr;
    }

    // Gives null for a Vector3 from an earlier script call.
    Vector3* toVector3LuaObject( lua_State* pState, int32_t index )
    {
        void* pObject = toLuaClassObject( pState, index, g_vector3LuaClass );
        return pObject != nullptr ? static_cast< Vector3* >( resolveVector3( pState, pObject ) ) : nullptr;
    }

    // Gives 0 for anything it cannot read, and 0 means "no key" in the lookups above.
    uint32_t toLuaNameId( lua_State* pState, int32_t index )
    {
        switch( lua_type( pState, index ) )
        {
        case LUA_TNUMBER: {
            int32_t id = 0;
            // A number goes through toLuaTruncatedInteger and is then read as unsigned, so -1
            // becomes 4294967295; a number it cannot convert gives 0.
            return toLuaTruncatedInteger( &id, pState, index ) ? uint32_t( id ) : 0u;
        }
        case LUA_TSTRING:
            // Names are hashed with computeStringCrc32IgnoreCase.
            return computeStringCrc32IgnoreCase( lua_tostring( pState, index ) );
        default:
            return 0u;
        }
    }

    // Allocates the LuaBindingState through the state's own allocator and publishes its address in
    // the extra space; the pointer is stored even when null, so later lookups find no binding.
    bool createLuaBindingState( lua_State* pState )
    {
        // Not a userdata: a script could drop it from the registry and leave the extra space dangling.
        void* pAllocatorData = nullptr;
        const lua_Alloc allocate = lua_getallocf( pState, &pAllocatorData );
        LuaBindingState* pBinding =
            static_cast< LuaBindingState* >( allocate( pAllocatorData, nullptr, 0u, sizeof( LuaBindingState ) ) );
        *static_cast< LuaBindingState** >( lua_getextraspace( pState ) ) = pBinding;
        if( pBinding == nullptr )
        {
            return false;
        }
        *pBinding = LuaBindingState{};
        // The serial starts at 1, so a holder with serial 0, such as a zeroed one, never matches
        // while the binding exists.
        pBinding->callSerial = 1u;
        return true;
    }

    LuaBindingState* getLuaBindingState( lua_State* pState )
    {
        return getBindingState( pState );
    }

    // Collects the pointer and the allocator so destroyLuaBindingState needs no lua_State; the
    // extra space still holds the pointer, so nothing may reach the binding through the state
    // after the block is freed.
    LuaBindingStateRelease takeLuaBindingState( lua_State* pState )
    {
        LuaBindingStateRelease release = {};
        release.pBinding = getBindingState( pState );
        release.allocate = lua_getallocf( pState, &release.pAllocatorData );
        return release;
    }

    void destroyLuaBindingState( const LuaBindingStateRelease& release )
    {
        if( release.pBinding != nullptr )
        {
            // A new size of 0 asks the Lua allocator to free the block.
            release.allocate( release.pAllocatorData, release.pBinding, sizeof( LuaBindingState ), 0u );
        }
    }

    // Objects already pushed keep the finder they recorded; only later pushes and constructions
    // see the new one. Without a binding the environment is not stored.
    void setLuaGameplayEnvironment( lua_State* pState, const GameplayLuaEnvironment& environment )
    {
        if( LuaBindingState* pBinding = getBindingState( pState ); pBinding != nullptr )
        {
            pBinding->environment = environment;
        }
    }

    // 0 without a binding state.
    uint64_t getLuaCallSerial( lua_State* pState )
    {
        const LuaBindingState* pBinding = getBindingState( pState );
        return pBinding != nullptr ? pBinding->callSerial : 0u;
    }

    // Runs the script chunk to define its globals, drops whatever it left, and marks where the
    // call's arguments start; callers then push arguments, call callLuaScriptGlobal and finish
    // with endLuaScriptCall.
    void beginLuaScriptCall( LuaScriptCall* pCall, LuaState* pState, const LuaObject* pScript )
    {
        lua_State* pLua = pState->pState;
        pCall->pState = pState;
        pCall->top = lua_gettop( pLua );
        LuaState::execute( pState, pScript );
        lua_settop( pLua, pCall->top );
        pCall->argumentBase = pCall->top + 1;
    }

    bool callLuaScriptGlobal( LuaScriptCall* pCall, const char* pFunctionName, int32_t resultCount )
    {
        lua_State* pLua = pCall->pState->pState;
        // Every value pushed since beginLuaScriptCall is an argument. Example: top 3 gives
        // argumentBase 4; three pushes raise the top to 6, so argumentCount is 6 - 4 + 1 = 3.
        const int32_t argumentCount = lua_gettop( pLua ) - pCall->argumentBase + 1;
        lua_getglobal( pLua, pFunctionName );
        // The function goes above the arguments and the arguments are copied after it, leaving the
        // originals for endLuaScriptCall to drop.
        for( int32_t index = 0; index < argumentCount; ++index )
        {
            lua_pushvalue( pLua, pCall->argumentBase + index );
        }
        // The protected call's outcome is returned; callLuaRewardScript ignores it.
        return LuaState::protectedCall( pCall->pState, argumentCount, resultCount );
    }

    // Each reward runs as its own call: the script is executed again and the global function
    // receives amount, entity id and scaleWith, in that order, with no results kept.
    void callLuaRewardScript( LuaState* pState, const LuaObject* pScript, const char* pFunctionName, float amount,
                              uint32_t entityId, uint32_t scaleWith )
    {
        LuaScriptCall call;
        beginLuaScriptCall( &call, pState, pScript );
        pushLuaFloat( pState->pState, amount );
        pushLuaUnsigned( pState->pState, entityId );
        pushLuaUnsigned( pState->pState, scaleWith );
        callLuaScriptGlobal( &call, pFunctionName, 0 );
        endLuaScriptCall( &call );
    }

    void callLuaRewardScripts( LuaState* pState, const LuaRewardScripts& reward, uint32_t entityId )
    {
        // XP is handled before credits, each through its own script and function name.
        callLuaRewardScript( pState, reward.rewardXpScript, "rewardXP", reward.xp, entityId, reward.scaleWith );
        callLuaRewardScript( pState, reward.rewardCreditsScript, "rewardCredits", reward.credits, entityId,
                             reward.scaleWith );
    }

    void endLuaScriptCall( LuaScriptCall* pCall )
    {
        lua_State* pLua = pCall->pState->pState;
        // Drops arguments, results and leftovers down to the height recorded at the start.
        lua_settop( pLua, pCall->top );
        if( LuaBindingState* pBinding = getBindingState( pLua ); pBinding != nullptr )
        {
            // Raising the serial ends every Vector3 pushed during this call.
            ++pBinding->callSerial;
        }
    }
}  // namespace quor
