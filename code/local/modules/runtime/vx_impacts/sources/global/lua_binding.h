#pragma once

// The classes through which scripts see impacts, attributes and vectors (Impact, ConstImpact, Attribute,
// ConstAttribute, ImpactFinder, Vector3), and the mechanism they share with the Gameplay class: a constructor
// global, a metatable in the registry under the class name holding the metamethods, each property's index and
// each method's code 256 + index. Methods are called with a dot (object.method( ... )); a method sees only the
// call's own arguments.
//
// A bound object refers to native memory it does not own, and a script may keep it in a global past the life of
// what it wraps. So an object records the impact it belongs to by pointer and id (13 bits of slot, 19 of serial):
// once the id no longer finds that impact block, the object is empty (its methods answer nil). A Vector3 belongs
// to the script call it was made for and is empty after it.
//
// The class metatables are protected (getmetatable answers the class name; they cannot be replaced) and the
// registry is out of the scripts' reach, since a class metatable's "__gc" would run with hooks off. Scripts can
// still make light pointers of their own (debug.upvalueid) and change every global, so nothing a script can reach
// is trusted: an object's class is a tag inside its userdata, the constructors copy only objects the binding made
// (a light pointer is taken only when it is the island's own finder), and the island's services come from the
// binding state, which lives outside the interpreter.

#include "vx_impacts/sources/global/gameplay_lua.h"

#include "server_components/sources/global/gameplay_accessors.h"

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace quor
{
    struct Attribute;
    struct Impact;
    struct LuaObject;
    struct LuaState;
    class ImpactFinder;

    // What a bound object holds; it lives inside the object's userdata.
    struct LuaBoundObject
    {
        void* pNative;                  // the Impact, Attribute, ImpactFinder or Vector3; null: empty
        ImpactFinder* pImpactFinder;    // "g_impactFinder" when the object was made
        const Impact* pImpact;          // the impact the native object belongs to; null: nothing to check
        impactsystem::ImpactId impactId;
        uint64_t callSerial;            // Vector3: the script call it belongs to
    };

    // Method: the call's arguments are the stack from 1; answers its result count. pNative is never null.
    using LuaMethodFunction = int ( * )( lua_State* pState, void* pObject, void* pNative );
    // Property: the getter pushes its results; the setter reads the value at stack index valueIndex.
    using LuaGetterFunction = int ( * )( lua_State* pState, void* pObject, void* pNative );
    using LuaSetterFunction = void ( * )( lua_State* pState, void* pObject, void* pNative, int32_t valueIndex );
    // The native object behind the userdata's contents; null when empty or no longer valid.
    using LuaResolveFunction = void* ( * )( lua_State* pState, void* pObject );

    struct LuaMethod
    {
        const char* pName;
        LuaMethodFunction function;
        bool nothingWhenEmpty;  // an empty object answers no value instead of nil
    };

    struct LuaProperty
    {
        const char* pName;
        LuaGetterFunction getter;
        LuaSetterFunction setter;  // null: assignments are ignored
    };

    struct LuaClassDescription
    {
        const char* pName;
        const LuaProperty* pProperties;
        uint32_t propertyCount;
        const LuaMethod* pMethods;
        uint32_t methodCount;
        uint32_t objectSize;  // bytes of the userdata's contents
        // Fills the userdata's contents from the value on top of the stack (when the constructor is called).
        void ( *construct )( lua_State* pState, void* pObject );
        LuaResolveFunction resolve;
    };

    constexpr int32_t LuaMethodCodeFlag = 0x100;

    using LuaCFunction = int ( * )( lua_State* pState );

    // A class's own constructor and metamethods (see LuaClass below).
    struct LuaClassEntries
    {
        LuaCFunction construct;
        LuaCFunction gc;
        LuaCFunction toString;
        LuaCFunction eq;
        LuaCFunction index;
        LuaCFunction newIndex;
    };

    // Sets the constructor global (or the field of the namespace table) and builds the metatable.
    void registerLuaClass( lua_State* pState, const char* pNamespace, const LuaClassDescription& description,
                           const LuaClassEntries& entries );

    // The mechanism every class shares, for the class given. The constructor wraps the value on top of the stack;
    // a method closure's upvalues are the method index and the object; the index metamethod makes closures of
    // callMethod.
    int constructLuaClassObject( lua_State* pState, const LuaClassDescription& description );
    int collectLuaClassObject( lua_State* pState, const LuaClassDescription& description );
    int luaClassObjectToString( lua_State* pState, const LuaClassDescription& description );
    int compareLuaClassObjects( lua_State* pState, const LuaClassDescription& description );
    int callLuaClassMethod( lua_State* pState, const LuaClassDescription& description );
    int indexLuaClassObject( lua_State* pState, const LuaClassDescription& description, LuaCFunction callMethod );
    int assignLuaClassObject( lua_State* pState, const LuaClassDescription& description );

    // One class's entries: the shared mechanism with the class fixed, so that each class registers its own
    // functions (their names are the metamethods' own).
    template< const LuaClassDescription& Class >
    struct LuaClass
    {
        static void registerClass( lua_State* pState, const char* pNamespace )
        {
            registerLuaClass( pState, pNamespace, Class,
                              LuaClassEntries{ &construct, &__gc, &metaToString, &__eq, &__index, &__newindex } );
        }
        static int construct( lua_State* pState ) { return constructLuaClassObject( pState, Class ); }
        static int __gc( lua_State* pState ) { return collectLuaClassObject( pState, Class ); }
        static int metaToString( lua_State* pState ) { return luaClassObjectToString( pState, Class ); }
        static int __eq( lua_State* pState ) { return compareLuaClassObjects( pState, Class ); }
        static int __index( lua_State* pState ) { return indexLuaClassObject( pState, Class, &callMethod ); }
        static int callMethod( lua_State* pState ) { return callLuaClassMethod( pState, Class ); }
        static int __newindex( lua_State* pState ) { return assignLuaClassObject( pState, Class ); }
    };
    // A new object of the class on the stack, its contents uninitialised.
    void* pushLuaClassObject( lua_State* pState, const LuaClassDescription& description );
    // The contents of a userdata of the class at the index; null for anything else.
    void* toLuaClassObject( lua_State* pState, int32_t index, const LuaClassDescription& description );

    extern const LuaClassDescription g_impactLuaClass;
    extern const LuaClassDescription g_constImpactLuaClass;
    extern const LuaClassDescription g_attributeLuaClass;
    extern const LuaClassDescription g_constAttributeLuaClass;
    extern const LuaClassDescription g_impactFinderLuaClass;
    extern const LuaClassDescription g_vector3LuaClass;

    using Impact_Lua = LuaClass< g_impactLuaClass >;
    using ConstImpact_Lua = LuaClass< g_constImpactLuaClass >;
    using Attribute_Lua = LuaClass< g_attributeLuaClass >;
    using ConstAttribute_Lua = LuaClass< g_constAttributeLuaClass >;
    using ImpactFinder_Lua = LuaClass< g_impactFinderLuaClass >;
    using Vector3_Lua = LuaClass< g_vector3LuaClass >;

    // The six classes in their order: Impact, Attribute, ConstImpact, ConstAttribute, ImpactFinder, Vector3.
    void registerImpactLuaClasses( lua_State* pState );

    // Objects made by native code. The finder is "g_impactFinder" (null when the global is no light pointer);
    // an attribute's object belongs to its impact. A null native pointer makes an empty object.
    void pushImpactLuaObject( lua_State* pState, Impact* pImpact, bool constant );
    void pushAttributeLuaObject( lua_State* pState, Attribute* pAttribute, const Impact* pOwner, bool constant );
    void pushImpactFinderLuaObject( lua_State* pState, ImpactFinder* pFinder );
    void pushVector3LuaObject( lua_State* pState, Vector3* pVector );

    // The contents of an object of the class (null for other values) and its native object when still valid.
    Impact* toImpactLuaObject( lua_State* pState, int32_t index );
    Vector3* toVector3LuaObject( lua_State* pState, int32_t index );

    // A name id given by a script: a number is the id itself, a text the CRC-32 of its lower-cased form; 0 (finds
    // nothing) for anything else.
    uint32_t toLuaNameId( lua_State* pState, int32_t index );

    // ---- calling a script global

    // Step by step: begin (the stack top remembered, the script's chunk run), push the arguments, call the global
    // (it gets copies of the arguments), read its results from the top, end (the top restored; the Vector3 objects
    // of the call become empty).
    struct LuaScriptCall
    {
        LuaState* pState;
        int32_t top;
        int32_t argumentBase;  // the first argument's index
    };
    void beginLuaScriptCall( LuaScriptCall* pCall, LuaState* pState, const LuaObject* pScript );
    // False when the global failed (traced "[LUA] %s\n"); its results are then missing.
    bool callLuaScriptGlobal( LuaScriptCall* pCall, const char* pFunctionName, int32_t resultCount );
    void endLuaScriptCall( LuaScriptCall* pCall );

    // A quest reward's scripts: "rewardXP" with (xp, entity id, scaleWith) after running rewardXpScript, then
    // "rewardCredits" with (credits, entity id, scaleWith) after running rewardCreditsScript; no results are kept,
    // and a failing script does not stop the other. The entity id is 65535 when the reward has no target.
    struct LuaRewardScripts
    {
        float xp;
        float credits;
        uint32_t scaleWith;  // IslandLevel 0, EventLevel 1, CharacterLevel 2
        const LuaObject* rewardXpScript;
        const LuaObject* rewardCreditsScript;
    };
    void callLuaRewardScripts( LuaState* pState, const LuaRewardScripts& reward, uint32_t entityId );
    // One of them: runs the chunk, then calls its global function (amount, entity, scaleWith) under a protected call.
    void callLuaRewardScript( LuaState* pState, const LuaObject* pScript, const char* pFunctionName, float amount,
                              uint32_t entityId, uint32_t scaleWith );

    // The serial of the current script call (Vector3 objects of other calls are empty).
    uint64_t getLuaCallSerial( lua_State* pState );

    using LuaNativeFunction = int ( * )( lua_State* pState );

    // What the binding keeps out of the scripts' reach, on the interpreter's allocator; every thread of the state
    // finds it through its extra space (coroutines start with a copy of the main thread's).
    struct LuaBindingState
    {
        uint64_t callSerial;
        GameplayLuaEnvironment environment;  // the island's services; all null until the island sets them
        uint32_t callDepth;                  // protected calls from native code in progress
        uint32_t callEnd;                    // why the outermost call was ended (0: it runs); see lua_state.cpp
        uint64_t stepBudget;                 // instructions and library steps left to the outermost call
        uint64_t callStartTime;              // monotonic nanoseconds when the outermost call began
        uint64_t collectorLimit;             // heap bytes above which the collector runs inside calls
        uint64_t heapCapacity;               // bytes of the heap the interpreter lives in; 0: not bounded
        // Registry slots (0: none) of the class metatables by description, so that making an object hashes no
        // name: the class's own, and the one its objects carry (the same without "__gc", see lua_binding.cpp).
        const LuaClassDescription* pClasses[ 8 ];
        int32_t classMetatableRefs[ 8 ];
        int32_t objectMetatableRefs[ 8 ];
        // The standard functions that the state replaces by guarded ones (load, loadfile, the pattern functions,
        // setmetatable, the debug library's metatable functions, and the library functions that loop in native
        // code), kept here so that no script can reach them.
        LuaNativeFunction originals[ 20 ];
    };
    // Made by LuaState::create before anything else; freed by destroyLuaBindingState after lua_close.
    bool createLuaBindingState( lua_State* pState );
    LuaBindingState* getLuaBindingState( lua_State* pState );
    struct LuaBindingStateRelease
    {
        LuaBindingState* pBinding;
        void* pAllocatorData;
        void* ( *allocate )( void*, void*, size_t, size_t );
    };
    // Taken before the interpreter is closed (finalizers still run then), freed after.
    LuaBindingStateRelease takeLuaBindingState( lua_State* pState );
    void destroyLuaBindingState( const LuaBindingStateRelease& release );
    // The island's services as the binding hands them to scripts ("g_impactFinder" and the rest are copies).
    void setLuaGameplayEnvironment( lua_State* pState, const GameplayLuaEnvironment& environment );
}  // namespace quor
