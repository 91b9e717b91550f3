/*
 * Builds a host kind's node-function table, each entry pairing the function at an index with the
 * signature CRC of the record it reads and the index itself. The functions are compile-time arrays
 * of per-index placeholders that answer Failed and trace once. Names and parameter types come from
 * the same X-macro lists that define the enums, and static_asserts tie the array lengths to the
 * enum counts. createBTFunctionTable allocates from the caller's allocator and fills the entries;
 * enemy tables instead copy one process-wide template filled on first use. destroyBTFunctionTable
 * hands the memory back to the allocator it is given.
 */
#include "behaviortree/sources/global/bt_function_tables.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace quor
{
    namespace
    {
// Turns each X-macro entry into a name and parameter pair; the trailing comma the macro leaves is
// accepted by the braced array initialiser.
#define QUOR_BT_FUNCTION_NAME( name, parameter ) BTFunctionName{ #name, parameter },

        constexpr BTFunctionName s_basicHostFunctions[] = { QUOR_BASIC_BT_HOST_FUNCTIONS( QUOR_BT_FUNCTION_NAME ) };
        constexpr BTFunctionName s_enemyFunctions[] = { QUOR_ENEMY_BT_FUNCTIONS( QUOR_BT_FUNCTION_NAME ) };
        constexpr BTFunctionName s_playerFunctions[] = { QUOR_PLAYER_CONTROL_BT_FUNCTIONS( QUOR_BT_FUNCTION_NAME ) };
        static_assert( sizeof( s_basicHostFunctions ) / sizeof( s_basicHostFunctions[ 0 ] ) == BasicHostFunctionCount );
        static_assert( sizeof( s_enemyFunctions ) / sizeof( s_enemyFunctions[ 0 ] ) == EnemyFunctionCount );
        static_assert( sizeof( s_playerFunctions ) / sizeof( s_playerFunctions[ 0 ] ) == PlayerFunctionCount );

        // Indexed by BTHostKind and read only by the missing-function trace, so the order must
        // stay BasicHost, Enemy, Player.
        constexpr const char* s_qualifiedEnumNames[ BTHostKind_Count ] = {
            "quor::BasicBTHostComponent::Functions", "quor::EnemyBtFunctions",
            "quor::playercontrol::PlayerControlBTFunctions" };

        // Incremented only inside the enemy template's initialiser, so it reads 0 before any enemy
        // table is created and 1 after.
        std::atomic< uint32_t > s_enemyTableFillCount{ 0u };

        // Every function not built yet: a refusal, reported once per function and process.
        template< BTHostKind Kind, uint32_t Index >
        BTNodeState missingNodeFunction( BTContextBase*, BTNodeParamBase* )
        {
            static std::atomic< bool > s_reported{ false };
            // exchange returns the previous value, so only the first call of each instantiation
            // sees false and traces. The flag is the only data shared, hence relaxed ordering.
            if( !s_reported.exchange( true, std::memory_order_relaxed ) )
            {
                uint32_t count = 0u;
                const BTFunctionName* pNames = getBTFunctionNames( Kind, &count );
                traceError( "%s(%i) : %s::%s is not implemented\n", __FILE__, int32_t( __LINE__ ),
                            s_qualifiedEnumNames[ Kind ], pNames[ Index ].pFunction );
            }
            return BTNodeState_Failed;
        }

        // Expands the index pack into one distinct instantiation per index; for example, 0, 1, 2
        // gives &missingNodeFunction<Kind,0>, <Kind,1> and <Kind,2>. Being separate functions,
        // each has its own s_reported flag and reports once.
        template< BTHostKind Kind, uint32_t... Indices >
        constexpr auto makeMissingFunctions( std::integer_sequence< uint32_t, Indices... > )
        {
            return std::array< BTNodeFunction, sizeof...( Indices ) >{ &missingNodeFunction< Kind, Indices >... };
        }

        // The functions of each kind by index; later work replaces the missing ones with the real ones.
        const auto s_basicHostNodeFunctions =
            makeMissingFunctions< BTHostKind_BasicHost >( std::make_integer_sequence< uint32_t, BasicHostFunctionCount >() );
        const auto s_enemyNodeFunctions =
            makeMissingFunctions< BTHostKind_Enemy >( std::make_integer_sequence< uint32_t, EnemyFunctionCount >() );
        const auto s_playerNodeFunctions =
            makeMissingFunctions< BTHostKind_Player >( std::make_integer_sequence< uint32_t, PlayerFunctionCount >() );

        // Any kind other than BasicHost and Enemy gets the player array. The callers here reach it
        // only with Enemy or after getBTFunctionNames has accepted the kind.
        const BTNodeFunction* getNodeFunctions( BTHostKind kind )
        {
            switch( kind )
            {
            case BTHostKind_BasicHost:
                return s_basicHostNodeFunctions.data();
            case BTHostKind_Enemy:
                return s_enemyNodeFunctions.data();
            default:
                return s_playerNodeFunctions.data();
            }
        }

        // The signature CRC of the record a function reads; 0 for none, and for a record type the program does not
        // contain yet.
        uint32_t getParameterTypeHash( const char* pTypeName )
        {
            if( pTypeName == nullptr )
            {
                return 0u;
            }
            // A name the reflection registry does not know also yields 0, so such an entry looks
            // the same as one for a function that reads no record.
            const ReflectionType* pType = findReflectionTypeByName( pTypeName );
            return pType != nullptr ? pType->signatureCrc : 0u;
        }

        void fillEntries( BTFunctionTableEntry* pEntries, BTHostKind kind )
        {
            uint32_t count = 0u;
            const BTFunctionName* pNames = getBTFunctionNames( kind, &count );
            const BTNodeFunction* pFunctions = getNodeFunctions( kind );
            for( uint32_t index = 0u; index < count; ++index )
            {
                // Each entry stores its own position, so an entry's index always equals its place
                // in the table.
                pEntries[ index ] =
                    BTFunctionTableEntry{ pFunctions[ index ], getParameterTypeHash( pNames[ index ].pParameterType ),
                                          index };
            }
        }

        struct EnemyTemplateTable
        {
            BTFunctionTableEntry entries[ EnemyFunctionCount ];
        };

        // Shared by every island: the first island's set-up fills it under the thread-safe static initialisation,
        // later islands copy it.
        const EnemyTemplateTable& getEnemyTemplateTable()
        {
            // Under C++ static-initialisation rules, the lambda runs once even if islands start on
            // several threads. Later calls return the same object without filling it again.
            static const EnemyTemplateTable s_table = []() {
                EnemyTemplateTable table{};
                fillEntries( table.entries, BTHostKind_Enemy );
                s_enemyTableFillCount.fetch_add( 1u, std::memory_order_relaxed );
                return table;
            }();
            return s_table;
        }
    }  // namespace

    const BTFunctionName* getBTFunctionNames( BTHostKind kind, uint32_t* pCount )
    {
        switch( kind )
        {
        case BTHostKind_BasicHost:
            *pCount = BasicHostFunctionCount;
            return s_basicHostFunctions;
        case BTHostKind_Enemy:
            *pCount = EnemyFunctionCount;
            return s_enemyFunctions;
        case BTHostKind_Player:
            *pCount = PlayerFunctionCount;
            return s_playerFunctions;
        default:
            *pCount = 0u;
            return nullptr;
        }
    }

    bool createBTFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator, BTHostKind kind )
    {
        *pTable = BTFunctionTable{};
        uint32_t count = 0u;
        if( getBTFunctionNames( kind, &count ) == nullptr )
        {
            return false;
        }
        BTFunctionTableEntry* pEntries = static_cast< BTFunctionTableEntry* >(
            pAllocator->allocate( sizeof( BTFunctionTableEntry ) * count, 16u, 0u, "BTFunctionTable" ) );
        if( pEntries == nullptr )
        {
            return false;
        }
        if( kind == BTHostKind_Enemy )
        {
            // The copy size is the whole template array, which equals count times the entry size
            // because count is EnemyFunctionCount for this kind.
            std::memcpy( pEntries, getEnemyTemplateTable().entries, sizeof( EnemyTemplateTable::entries ) );
        }
        else
        {
            fillEntries( pEntries, kind );
        }
        BTFunctionTable::init( pTable, pEntries, count );
        return true;
    }

    void destroyBTFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator )
    {
        if( pTable->pEntries != nullptr )
        {
            pAllocator->free( pTable->pEntries, 0u );
        }
        *pTable = BTFunctionTable{};
    }

    uint32_t getEnemyFunctionTableFillCount() { return s_enemyTableFillCount.load( std::memory_order_relaxed ); }
}  // namespace quor
