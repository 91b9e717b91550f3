/*
 * Registers a client-side entity base component with a component type registry and supplies its
 * create, initialize and shutdown callbacks. Static tables describe the readable sockets, the
 * three connectors and the two creation slots, each checked at compile time against the class's
 * counts. create sets scale, a placeholder transform and an identity orientation; initialize then
 * builds the final transform from connectors or creation parameters and adds the entity to the
 * context's grid, and shutdown removes it from the grid using the same transform row. The registry
 * receives the type index's address along with the tables and callbacks.
 */
#include "replication/sources/global/client_base_component.h"

#include "base/sources/global/trace.h"
#include "math/sources/global/matrix.h"

#include <iterator>

namespace quor
{
    namespace
    {
        // getType returns this as it stands, so it reads UnregisteredIndex unless registerType
        // stores an index through the pointer passed to it.
        uint64_t s_clientBaseTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        // The first socket reads a Vector3 at 3 × sizeof(Vector3) past the start of transform
        // rather than a named member.
        const ComponentMemberDescription s_sockets[] = {
            makeMemberEntry( offsetof( EntityBaseClientComponent, transform ) + 3u * sizeof( Vector3 ),
                             ComponentAccessType_Read, uint16_t( sizeof( Vector3 ) ) ),
            QUOR_MEMBER_ENTRY( EntityBaseClientComponent, orientation, ComponentAccessType_Read ),
            QUOR_MEMBER_ENTRY( EntityBaseClientComponent, transform, ComponentAccessType_Read ),
            QUOR_MEMBER_ENTRY( EntityBaseClientComponent, scale, ComponentAccessType_Read ),
        };
        static_assert( std::size( s_sockets ) == EntityBaseClientComponent::Socket_Count );

        const ComponentMemberDescription s_connectors[] = {
            QUOR_MEMBER_ENTRY( EntityBaseClientComponent, positionConnector, ComponentAccessType_Read ),
            QUOR_MEMBER_ENTRY( EntityBaseClientComponent, orientationConnector, ComponentAccessType_Read ),
            QUOR_MEMBER_ENTRY( EntityBaseClientComponent, transformConnector, ComponentAccessType_Read ),
        };
        static_assert( std::size( s_connectors ) == EntityBaseClientComponent::Connector_Count );

        const CreationParameterSlot s_slots[] = {
            QUOR_CREATION_SLOT( EntityBaseClientComponent, position, false ),
            QUOR_CREATION_SLOT( EntityBaseClientComponent, orientation, false ),
        };
        static_assert( std::size( s_slots ) == EntityBaseClientComponent::CreationParam_Count );

        // A null context yields no grid, so initialize and shutdown skip grid bookkeeping; a
        // non-null context is treated as a ClientComponentContext without any check by the
        // static_cast.
        EntityGrid* getGrid( ComponentContext* pContext )
        {
            return pContext != nullptr ? static_cast< ClientComponentContext* >( pContext )->pEntityGrid : nullptr;
        }
    }

    uint64_t EntityBaseClientComponent::getType() { return s_clientBaseTypeIndex; }

    int32_t EntityBaseClientComponent::create( ComponentHeader* pInstance, const void* pInitData,
                                               const EntityTemplate* )
    {
        EntityBaseClientComponent* pBase = reinterpret_cast< EntityBaseClientComponent* >( pInstance );
        // Without init data the scale defaults to 1.
        pBase->scale = pInitData != nullptr ? static_cast< const InitData* >( pInitData )->scale : 1.0f;
        // Rows 0 to 2 form an identity rotation and row 3 is zero; every successful initialize
        // overwrites the whole transform.
        pBase->transform = Matrix43{ { { 1.0f, 0.0f, 0.0f, 0.0f },
                                       { 0.0f, 1.0f, 0.0f, 0.0f },
                                       { 0.0f, 0.0f, 1.0f, 0.0f },
                                       { 0.0f, 0.0f, 0.0f, 0.0f } } };
        pBase->orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        return 0;
    }

    int32_t EntityBaseClientComponent::initialize( ComponentHeader* pInstance, ComponentContext* pContext,
                                                   uint32_t appliedMask )
    {
        EntityBaseClientComponent* pBase = reinterpret_cast< EntityBaseClientComponent* >( pInstance );
        // A bound transform connector supplies the whole matrix and excludes the position and
        // orientation connectors; binding both kinds returns 1.
        if( pBase->transformConnector.isBound() )
        {
            if( pBase->positionConnector.isBound() || pBase->orientationConnector.isBound() )
            {
                traceError( "[EntityBaseClientComponent::initializeLate] Conflicting connector configuration. "
                            "Position/Orientation connectors cannot be connected if transform connector is used!\n" );
                return 1;
            }
            pBase->transform = *static_cast< const Matrix43* >( pBase->transformConnector.get() );
        }
        else
        {
            // Position and orientation each come from their connector if bound, else from the
            // field filled by the creation parameter, whose bit must be set in appliedMask; for
            // example, a mask with only the position bit and no orientation connector fails at the
            // orientation check.
            Vector3 position = pBase->position;
            Quaternion orientation = pBase->orientation;
            if( pBase->positionConnector.isBound() )
            {
                position = *static_cast< const Vector3* >( pBase->positionConnector.get() );
            }
            else if( ( appliedMask & ( 1u << CreationParameterField_Position ) ) == 0u )
            {
                traceError( "[EntityBaseClientComponent::initializeLate] Could not get Position from connector or "
                            "creation parameter.\n" );
                return 1;
            }
            if( pBase->orientationConnector.isBound() )
            {
                orientation = *static_cast< const Quaternion* >( pBase->orientationConnector.get() );
            }
            else if( ( appliedMask & ( 1u << CreationParameterField_Orientation ) ) == 0u )
            {
                traceError( "[EntityBaseClientComponent::initializeLate] Could not get Orientation from connector or "
                            "creation parameter.\n" );
                return 1;
            }
            // Scale is applied equally on all three axes, with the scale vector's fourth component
            // left at 0.
            composeTransform( pBase->transform, orientation,
                              Vector3{ pBase->scale, pBase->scale, pBase->scale, 0.0f }, position );
        }
        if( EntityGrid* pGrid = getGrid( pContext ) )
        {
            // Row 3 of the transform is the point the grid files the entity under; shutdown passes
            // the same row, as it stands then, to removeEntity.
            pGrid->addEntity( pBase->base.header.entityId, pBase->transform.rows[ 3 ] );
        }
        return 0;
    }

    void EntityBaseClientComponent::shutdown( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        EntityBaseClientComponent* pBase = reinterpret_cast< EntityBaseClientComponent* >( pInstance );
        if( EntityGrid* pGrid = getGrid( pContext ) )
        {
            pGrid->removeEntity( pBase->base.header.entityId, pBase->transform.rows[ 3 ] );
        }
        // After grid removal the template pointer and predeclared component count are cleared in
        // the instance.
        pBase->base.header.pTemplate = nullptr;
        pBase->base.predeclaredComponentCount = 0u;
    }

    uint64_t registerClientBaseComponent( ComponentTypeRegistry* pRegistry )
    {
        // Passes the component size, the three tables with their counts, the three callbacks, two
        // null entries, the type CRC and name, and returns the registry's result unchanged.
        return pRegistry->registerType( &s_clientBaseTypeIndex, EntityBaseClientComponent::ComponentSize,
                                        EntityBaseClientComponent::Socket_Count, s_sockets,
                                        EntityBaseClientComponent::Connector_Count, s_connectors,
                                        EntityBaseClientComponent::CreationParam_Count, s_slots,
                                        &EntityBaseClientComponent::create, &EntityBaseClientComponent::initialize,
                                        &EntityBaseClientComponent::shutdown, nullptr, nullptr,
                                        EntityBaseClientComponent::TypeCrc, EntityBaseClientComponent::pName );
    }
}
