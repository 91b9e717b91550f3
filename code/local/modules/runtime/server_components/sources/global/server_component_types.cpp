#include "server_components/sources/global/server_component_types.h"

#include <cstring>
#include <iterator>

namespace quor
{
    namespace
    {
        // The least behaviour of a type whose gameplay component is not built yet (its callbacks are not given).
        int32_t createNothing( ComponentHeader*, const void*, const EntityTemplate* ) { return 0; }
        int32_t initializeNothing( ComponentHeader*, ComponentContext*, uint32_t ) { return 0; }
        void shutdownNothing( ComponentHeader*, ComponentContext* ) {}
        void loadNothing( ComponentHeader*, SaveDataStream*, ComponentContext*, uint32_t ) {}
        void saveNothing( ComponentHeader*, SaveDataStream*, ComponentContext* ) {}

        // A zero value of any width, for a computed socket whose source does not exist yet.
        const void* computeZero( const ComponentHeader* )
        {
            static const uint8_t s_zero[ 16 ] = {};
            return s_zero;
        }

        // ServerPlayerControlComponent: the field the gameplay component names for the socket; zeros before its
        // create callback ran.
        const void* computePlayerSocketField( const ComponentHeader* pInstance, uint32_t socket )
        {
            ServerPlayerControlComponent::SocketFieldAccessor accessor = nullptr;
            memcpy( &accessor,
                    reinterpret_cast< const uint8_t* >( pInstance ) + ServerPlayerControlComponent::SocketFieldAccessorOffset,
                    sizeof( accessor ) );
            const void* pField = accessor != nullptr ? accessor( pInstance, socket ) : nullptr;
            return pField != nullptr ? pField : computeZero( pInstance );
        }
        const void* computePlayerRightHandSlot( const ComponentHeader* pInstance )
        {
            return computePlayerSocketField( pInstance, ServerPlayerControlComponent::Socket_RightHandSlot );
        }
        const void* computePlayerCredits( const ComponentHeader* pInstance )
        {
            return computePlayerSocketField( pInstance, ServerPlayerControlComponent::Socket_Credits );
        }
        const void* computePlayerRemoteEmoteType( const ComponentHeader* pInstance )
        {
            return computePlayerSocketField( pInstance, ServerPlayerControlComponent::Socket_RemoteEmoteType );
        }

        // WorldBlockingComponent: the component's first field, so that a connector reaches the component itself.
        const void* computeWorldBlockingState( const ComponentHeader* pInstance ) { return pInstance; }

        // LifeTimeComponent: true once a configured life time has run out.
        const void* computeLifeTimeTriggerLootDrop( const ComponentHeader* pInstance )
        {
            static uint8_t s_value = 0u;
            s_value = reinterpret_cast< const LifeTimeComponent* >( pInstance )->hasRunOut() ? 1u : 0u;
            return &s_value;
        }

        // TalentLineComponent: the selection array the component holds (TalentSelectionCount entries); before
        // initialize, zeros.
        const void* computeTalentSelection( const ComponentHeader* pInstance )
        {
            const TalentSelection* pSelection = reinterpret_cast< const TalentLineComponent* >( pInstance )->pSelection;
            return pSelection != nullptr ? static_cast< const void* >( pSelection ) : computeZero( pInstance );
        }

        // ImpactComponent: what its gameplay component reads from the entity's impact; nothing before it exists.
        const void* computeImpactAttributeValues( const ComponentHeader* pInstance )
        {
            ImpactComponent::AttributeValuesAccessor accessor = nullptr;
            memcpy( &accessor, reinterpret_cast< const uint8_t* >( pInstance ) + ImpactComponent::AttributeValuesAccessorOffset,
                    sizeof( accessor ) );
            return accessor != nullptr ? accessor( pInstance ) : nullptr;
        }

        // An item stack as {item index, count} words: no item (0xffff), none of it.
        struct EmptyInventoryStacks
        {
            uint16_t words[ 2u * ServerInventoryComponent::StackCapacity ];

            constexpr EmptyInventoryStacks() : words{}
            {
                for( uint32_t stack = 0u; stack < ServerInventoryComponent::StackCapacity; ++stack )
                {
                    words[ 2u * stack ] = 0xffffu;
                }
            }
        };
        static_assert( sizeof( EmptyInventoryStacks ) ==
                       ServerInventoryComponent::StackCapacity * ServerInventoryComponent::StackSize );

        // ServerInventoryComponent: the stack array of the inventory the component keeps (its first member), always
        // StackCapacity stacks long, so that a binding may copy that many whatever the layout; empty stacks before
        // the array exists.
        const void* computeInventoryStacks( const ComponentHeader* pInstance )
        {
            static constexpr EmptyInventoryStacks s_noStacks{};
            const void* pStacks = nullptr;
            memcpy( &pStacks, reinterpret_cast< const uint8_t* >( pInstance ) + ServerInventoryComponent::InventoryMemberOffset,
                    sizeof( pStacks ) );
            return pStacks != nullptr ? pStacks : s_noStacks.words;
        }

        // The connector of a logic component at the position (0 the first after the header).
        const ComponentConnector* getLogicConnector( const ComponentHeader* pInstance, uint32_t position )
        {
            return reinterpret_cast< const ComponentConnector* >( reinterpret_cast< const uint8_t* >( pInstance ) +
                                                                  sizeof( ComponentHeader ) +
                                                                  position * sizeof( ComponentConnector ) );
        }

        // The value behind a connector, of its own width; 0 when the connector is not bound.
        template< typename T >
        T readConnector( const ComponentHeader* pInstance, uint32_t position )
        {
            T value = 0u;
            const void* pValue = getLogicConnector( pInstance, position )->get();
            if( pValue != nullptr )
            {
                memcpy( &value, pValue, sizeof( value ) );
            }
            return value;
        }

        // FlagsToBoolsComponent: socket k is bit k of the 16-bit value behind its FlagsInput connector, read now.
        template< uint32_t Bit >
        const void* computeFlagBit( const ComponentHeader* pInstance )
        {
            static uint8_t s_value = 0u;
            s_value = uint8_t( ( readConnector< uint16_t >( pInstance, 0u ) >> Bit ) & 1u );
            return &s_value;
        }

        // QuestGiverComponent: the configured quest; 0 without a configuration.
        const void* computeQuestGiverQuestId( const ComponentHeader* pInstance )
        {
            static uint32_t s_value = 0u;
            const QuestGiverComponent::InitData* pConfig =
                reinterpret_cast< const QuestGiverComponent* >( pInstance )->pInitData;
            s_value = pConfig != nullptr ? pConfig->questId : 0u;
            return &s_value;
        }

        // ServerNotComponent, ServerAndComponent, ServerOrComponent: the output byte of their boolean inputs. The
        // value is read at once by the caller, so one byte per type holds it.
        const void* computeNotValue( const ComponentHeader* pInstance )
        {
            static uint8_t s_value = 0u;
            s_value = readConnector< uint8_t >( pInstance, 0u ) == 0u ? 1u : 0u;
            return &s_value;
        }

        const void* computeAndValue( const ComponentHeader* pInstance )
        {
            static uint8_t s_value = 0u;
            s_value = readConnector< uint8_t >( pInstance, 0u ) != 0u && readConnector< uint8_t >( pInstance, 1u ) != 0u
                          ? 1u
                          : 0u;
            return &s_value;
        }

        const void* computeOrValue( const ComponentHeader* pInstance )
        {
            static uint8_t s_value = 0u;
            s_value = readConnector< uint8_t >( pInstance, 0u ) != 0u || readConnector< uint8_t >( pInstance, 1u ) != 0u
                          ? 1u
                          : 0u;
            return &s_value;
        }

        // ServerIsValueComponent: whether the uint32 behind Value equals the configured value.
        bool isConfiguredValue( const ComponentHeader* pInstance )
        {
            const ServerIsValueComponent* pComponent = reinterpret_cast< const ServerIsValueComponent* >( pInstance );
            const uint32_t comparisonValue =
                pComponent->pInitData != nullptr ? pComponent->pInitData->comparisonValue : 0u;
            return readConnector< uint32_t >( pInstance, 0u ) == comparisonValue;
        }
        const void* computeIsValue( const ComponentHeader* pInstance )
        {
            static uint8_t s_value = 0u;
            s_value = isConfiguredValue( pInstance ) ? 1u : 0u;
            return &s_value;
        }
        const void* computeIsNotValue( const ComponentHeader* pInstance )
        {
            static uint8_t s_value = 0u;
            s_value = isConfiguredValue( pInstance ) ? 0u : 1u;
            return &s_value;
        }

        // ServerMapCRCComponent: the index of the first pair whose key is the CRCInput value, else the default
        // index; false when that index lies outside the pairs (an empty map, or a default past its end).
        bool findMapCrcIndex( uint32_t* pIndex, const ComponentHeader* pInstance )
        {
            const ServerMapCRCComponent* pMap = reinterpret_cast< const ServerMapCRCComponent* >( pInstance );
            const uint32_t key = readConnector< uint32_t >( pInstance, 0u );
            for( uint32_t index = 0u; pMap->pPairs != nullptr && index < pMap->pairCount; ++index )
            {
                if( pMap->pPairs[ index ].key == key )
                {
                    *pIndex = index;
                    return true;
                }
            }
            *pIndex = pMap->defaultIndex;
            return pMap->pPairs != nullptr && *pIndex < pMap->pairCount;
        }

        const void* computeMapColor( const ComponentHeader* pInstance )
        {
            static uint32_t s_value = 0u;
            uint32_t index = 0u;
            const ServerMapCRCComponent* pMap = reinterpret_cast< const ServerMapCRCComponent* >( pInstance );
            s_value = findMapCrcIndex( &index, pInstance ) ? pMap->pPairs[ index ].value : 0u;
            return &s_value;
        }

        const void* computeMapFlags( const ComponentHeader* pInstance )
        {
            static uint16_t s_value = 0u;
            s_value = 0u;
            if( readConnector< uint8_t >( pInstance, 1u ) == 1u )
            {
                // The index names the flag bit whether or not a pair stands there; indices 16 to 31 give 0.
                uint32_t index = 0u;
                findMapCrcIndex( &index, pInstance );
                s_value = uint16_t( 1u << ( index & 31u ) );
            }
            return &s_value;
        }

        // EnemyServerControlComponent: collisions count while the enemy is neither dying nor dead; it may move
        // while its flags allow it and it has a speed.
        constexpr uint16_t EnemyDiedFlag = 2u;
        constexpr uint16_t EnemyAllowedToMoveFlag = 4u;
        constexpr uint16_t EnemyDyingFlag = 256u;
        constexpr uint16_t EnemyCollisionActiveFlag = 1024u;
        const void* computeEnemyCollisionsActive( const ComponentHeader* pInstance )
        {
            static bool s_value = false;
            const uint16_t flags = reinterpret_cast< const EnemyServerControlComponent* >( pInstance )->socketFlags;
            s_value = ( flags & EnemyCollisionActiveFlag ) != 0u && ( flags & ( EnemyDiedFlag | EnemyDyingFlag ) ) == 0u;
            return &s_value;
        }
        const void* computeEnemyAllowedToMove( const ComponentHeader* pInstance )
        {
            static bool s_value = false;
            const EnemyServerControlComponent* pEnemy = reinterpret_cast< const EnemyServerControlComponent* >( pInstance );
            s_value = isEnemyAllowedToMove( pEnemy );
            return &s_value;
        }

        template< typename Type >
        constinit uint64_t s_typeIndex = ComponentTypeRegistry::UnregisteredIndex;

#define QUOR_SERVER_COMPONENT_TABLES( Type, MEMBERS, ... ) QUOR_COMPONENT_TABLES( Type, MEMBERS );
        QUOR_SERVER_COMPONENT_TYPES( QUOR_SERVER_COMPONENT_TABLES )
#undef QUOR_SERVER_COMPONENT_TABLES

#define QUOR_SERVER_COMPONENT_INFO( Type, ... ) { Type::pName, Type::TypeCrc, uint32_t( sizeof( Type ) ) },
        constexpr ServerComponentTypeInfo s_infos[] = { QUOR_SERVER_COMPONENT_TYPES( QUOR_SERVER_COMPONENT_INFO ) };
#undef QUOR_SERVER_COMPONENT_INFO
        static_assert( std::size( s_infos ) == ServerComponentTypeCount );

        // How each type registers, beside its entry in s_infos: its index variable, its tables and its callbacks.
        struct ServerTypeRegistration
        {
            uint64_t* pTypeIndex;
            ComponentMemberTables tables;
            uint32_t callbacks;
        };

#define QUOR_SERVER_COMPONENT_REGISTRATION( Type, ... ) { &s_typeIndex< Type >, Type##Tables::tables, Type::Callbacks },
        constexpr ServerTypeRegistration s_registrations[] = {
            QUOR_SERVER_COMPONENT_TYPES( QUOR_SERVER_COMPONENT_REGISTRATION ) };
#undef QUOR_SERVER_COMPONENT_REGISTRATION
        static_assert( std::size( s_registrations ) == ServerComponentTypeCount );

        template< typename Function >
        Function getCallback( const ServerTypeRegistration& type, uint32_t callback, Function provided,
                              Function placeholder )
        {
            if( ( type.callbacks & callback ) == 0u )
            {
                return nullptr;
            }
            return provided != nullptr ? provided : placeholder;
        }
    }

#define QUOR_SERVER_COMPONENT_GET_TYPE( Type, ... )                                                                    \
    uint64_t Type::getType()                                                                                           \
    {                                                                                                                  \
        return s_typeIndex< Type >;                                                                                    \
    }
    QUOR_SERVER_COMPONENT_TYPES( QUOR_SERVER_COMPONENT_GET_TYPE )
#undef QUOR_SERVER_COMPONENT_GET_TYPE

    bool isEnemyAllowedToMove( const EnemyServerControlComponent* pEnemy )
    {
        return ( pEnemy->socketFlags & EnemyAllowedToMoveFlag ) != 0u && pEnemy->movementSpeed > 0.0f;
    }

    const ServerComponentTypeInfo* getServerComponentTypeInfos() { return s_infos; }

    bool registerServerComponentTypes( ComponentTypeRegistry* pRegistry, const ServerComponentCallbacks* pCallbacks )
    {
        bool inPlace = true;
        for( uint32_t index = 0u; index < ServerComponentTypeCount; ++index )
        {
            const ServerTypeRegistration& type = s_registrations[ index ];
            const ServerComponentTypeInfo& info = s_infos[ index ];
            const ComponentMemberTables& tables = type.tables;
            const ServerComponentCallbacks provided =
                pCallbacks != nullptr ? pCallbacks[ index ] : ServerComponentCallbacks{};
            // Taken in the order create, initialize, shutdown, save, load; the descriptor keeps load before save.
            pRegistry->registerType(
                type.pTypeIndex, info.componentSize, tables.socketCount, tables.pSockets, tables.connectorCount,
                tables.pConnectors, tables.slotCount, tables.pSlots,
                getCallback( type, ServerComponentCallback_Create, provided.create, &createNothing ),
                getCallback( type, ServerComponentCallback_Initialize, provided.initialize, &initializeNothing ),
                getCallback( type, ServerComponentCallback_Shutdown, provided.shutdown, &shutdownNothing ),
                getCallback( type, ServerComponentCallback_Save, provided.save, &saveNothing ),
                getCallback( type, ServerComponentCallback_Load, provided.load, &loadNothing ), info.typeCrc,
                info.pName );
            inPlace = inPlace && *type.pTypeIndex == FirstServerComponentTypeIndex + index;
        }
        return inPlace;
    }
}
