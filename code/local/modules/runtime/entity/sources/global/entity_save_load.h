/*
 * Saves an entity as its template CRC, a creation parameter section and one object per component
 * under "ComponentData", and rebuilds an entity from such an object. Loading reads the parameter,
 * takes an id, creates the components, then runs the create callbacks, a phase-0 load, the
 * initialize callbacks and a phase-1 load, in that order. Any failure gives back both the id and
 * the components. Creation parameters are converted field by field through the entity system's
 * parameter config and one shared table of save keys indexed by field number.
 */
#pragma once

// Entities in save documents. The operations are written once over the document stream's operations (enterObject,
// leaveObject, hasError, getError, write and read of named values), so that they run over the save-data stream and
// over any stream with the same operations; the callbacks of the component types always receive the stream as a
// SaveDataStream.

#include "entity/sources/global/entity_system.h"

#include "base/sources/global/error.h"
#include "base/sources/global/trace.h"

#include <type_traits>

namespace quor
{
    // Size of saveEntity's stack array of component pointers: an entity with 64 components is
    // saved, and one with 65 is refused.
    constexpr uint32_t MaxSavedEntityComponents = 64u;

    namespace entitysave
    {
        // Gives component callbacks the only stream type they take: a SaveDataStream passes
        // through as it is, and any other stream pointer is reinterpreted as one.
        template< typename Stream >
        SaveDataStream* asCallbackStream( Stream* pStream )
        {
            if constexpr( std::is_same_v< Stream, SaveDataStream > )
            {
                return pStream;
            }
            else
            {
                return reinterpret_cast< SaveDataStream* >( pStream );
            }
        }

        // Every other field whose mask bit is set is written to the saved section.
        inline bool isFieldSaved( uint32_t field )
        {
            return field != CreationParameterField_SpawnerId && field != CreationParameterField_TargetId;
        }

        // Reached only for value types that have no case in the reader or writer, giving one error
        // trace per such field per call.
        inline void traceUnsupported( uint32_t valueType )
        {
            switch( valueType )
            {
                case ComponentValueType_Matrix44:
                    traceError( "[serializeCreationParameter] Matrix44 not Supported.\n" );
                    break;
                case ComponentValueType_Blob:
                    traceError( "[serializeCreationParameter] Blob not Supported.\n" );
                    break;
                case ComponentValueType_Array:
                    traceError( "[serializeCreationParameter] Array not Supported.\n" );
                    break;
                default:
                    traceError( "[serializeCreationParameter] Unknown Value Type.\n" );
                    break;
            }
        }
    }

    // Reads the "CreationParameter" section of a saved entity into an empty parameter. Absent keys leave their field
    // absent; fields are set in field order, so the result is a valid parameter whatever order the document has.
    template< typename Stream >
    void serializeCreationParameter( CreationParameter* pParameter, Stream* pReader,
                                     const EntityCreationParameterConfig* pConfig )
    {
        *pParameter = CreationParameter{};
        if( pConfig == nullptr )
        {
            return;
        }
        // When the section is absent, the loop still runs so that unsupported value types are
        // traced, but every field stays absent.
        const bool entered = pReader->enterObject( "CreationParameter" );
        const CreationParameterSaveKey* pKeys = getCreationParameterSaveKeys();
        // Fields past either bound are ignored: with a config of 40 infos and a field count of 32,
        // only fields 0 to 31 are read.
        const uint32_t count = pConfig->infos.count < CreationParameterField_Count ? pConfig->infos.count
                                                                                   : CreationParameterField_Count;
        for( uint32_t field = 0u; field < count; ++field )
        {
            // The writer uses the same key table, so the names saved and the names read always
            // match for a given field number.
            const char* pKey = pKeys[ field ].pKey;
            switch( pConfig->infos.pData[ field ].valueType )
            {
                case ComponentValueType_Uint8:
                case ComponentValueType_Uint16:
                case ComponentValueType_Uint32:
                {
                    // The value is read as 64 bits and narrowed by a cast: a stored 300 for a
                    // Uint8 field becomes 44, and 70000 for a Uint16 field becomes 4464.
                    uint64_t value = 0u;
                    if( entered && pReader->readUInt64( &value, pKey ) )
                    {
                        const uint32_t valueType = pConfig->infos.pData[ field ].valueType;
                        if( valueType == ComponentValueType_Uint8 )
                        {
                            CreationParameter::setUint8( pParameter, field, uint8_t( value ), pConfig );
                        }
                        else if( valueType == ComponentValueType_Uint16 )
                        {
                            CreationParameter::setUint16( pParameter, field, uint16_t( value ), pConfig );
                        }
                        else
                        {
                            CreationParameter::setUint32( pParameter, field, uint32_t( value ), pConfig );
                        }
                    }
                    break;
                }
                case ComponentValueType_Sint8:
                case ComponentValueType_Sint16:
                case ComponentValueType_Sint32:
                {
                    int64_t value = 0;
                    // Signed values are narrowed the same way; a stored -129 for a Sint8 field
                    // becomes 127.
                    if( entered && pReader->readInt64( &value, pKey ) )
                    {
                        const uint32_t valueType = pConfig->infos.pData[ field ].valueType;
                        if( valueType == ComponentValueType_Sint8 )
                        {
                            CreationParameter::setSint8( pParameter, field, int8_t( value ), pConfig );
                        }
                        else if( valueType == ComponentValueType_Sint16 )
                        {
                            CreationParameter::setSint16( pParameter, field, int16_t( value ), pConfig );
                        }
                        else
                        {
                            CreationParameter::setSint32( pParameter, field, int32_t( value ), pConfig );
                        }
                    }
                    break;
                }
                case ComponentValueType_Float:
                {
                    float value = 0.0f;
                    if( entered && pReader->readFloat( &value, pKey ) )
                    {
                        CreationParameter::setFloat( pParameter, field, value, pConfig );
                    }
                    break;
                }
                case ComponentValueType_Bool:
                {
                    bool value = false;
                    if( entered && pReader->readBool( &value, pKey ) )
                    {
                        CreationParameter::setBool( pParameter, field, value, pConfig );
                    }
                    break;
                }
                case ComponentValueType_Vector3:
                {
                    // A missing x, y or z keeps 0; w is never read for a Vector3 and stays 0.
                    if( entered && pReader->enterObject( pKey ) )
                    {
                        Vector3 value = { 0.0f, 0.0f, 0.0f, 0.0f };
                        pReader->readFloat( &value.x, "x" );
                        pReader->readFloat( &value.y, "y" );
                        pReader->readFloat( &value.z, "z" );
                        CreationParameter::setVector3( pParameter, field, value, pConfig );
                        pReader->leaveObject();
                    }
                    break;
                }
                case ComponentValueType_Quaternion:
                {
                    if( entered && pReader->enterObject( pKey ) )
                    {
                        // Starts as the identity rotation, so a section without w still gives w =
                        // 1.
                        Quaternion value = { 0.0f, 0.0f, 0.0f, 1.0f };
                        pReader->readFloat( &value.x, "x" );
                        pReader->readFloat( &value.y, "y" );
                        pReader->readFloat( &value.z, "z" );
                        pReader->readFloat( &value.w, "w" );
                        CreationParameter::setQuaternion( pParameter, field, value, pConfig );
                        pReader->leaveObject();
                    }
                    break;
                }
                default:
                    entitysave::traceUnsupported( pConfig->infos.pData[ field ].valueType );
                    break;
            }
        }
        // The object is left only when it was entered, so a document without the section keeps its
        // enter/leave calls balanced.
        if( entered )
        {
            pReader->leaveObject();
        }
    }

    // Writes the "CreationParameter" section; SpawnerId and TargetId are never saved.
    template< typename Stream >
    void serializeCreationParameterToSave( Stream* pWriter, const CreationParameter* pParameter,
                                           const EntityCreationParameterConfig* pConfig )
    {
        // If the section cannot be opened, nothing is written for the parameter; with a null
        // config, the section is written empty.
        if( !pWriter->enterObject( "CreationParameter" ) )
        {
            return;
        }
        const CreationParameterSaveKey* pKeys = getCreationParameterSaveKeys();
        for( uint32_t field = 0u; pConfig != nullptr && field < CreationParameterField_Count; ++field )
        {
            // Bit n of creationMask marks field n as present. For example, a mask of 0x5 writes
            // only fields 0 and 2, unless one of them is SpawnerId or TargetId.
            if( !entitysave::isFieldSaved( field ) || ( pParameter->creationMask & ( 1u << field ) ) == 0u )
            {
                continue;
            }
            // readField fills in the raw image of the field; the cases below read at most the
            // first 16 bytes of it.
            alignas( 16 ) uint8_t buffer[ 64 ] = {};
            if( !CreationParameter::readField( ValueImage{ buffer, sizeof( buffer ) }, field, pParameter, pConfig ) )
            {
                traceError( "[serializeCreationParameter] Failed to get Creation parameter\n" );
                continue;
            }
            const char* pKey = pKeys[ field ].pKey;
            switch( pConfig->infos.pData[ field ].valueType )
            {
                case ComponentValueType_Uint8:
                    // Unsigned values are widened to 64 bits to match readUInt64 on load. Signed
                    // ones are sign-extended, so an Sint8 byte 0xff is written as -1.
                    pWriter->writeUInt64( pKey, uint64_t( buffer[ 0 ] ) );
                    break;
                case ComponentValueType_Uint16:
                {
                    uint16_t value = 0u;
                    memcpy( &value, buffer, sizeof( value ) );
                    pWriter->writeUInt64( pKey, uint64_t( value ) );
                    break;
                }
                case ComponentValueType_Uint32:
                {
                    uint32_t value = 0u;
                    memcpy( &value, buffer, sizeof( value ) );
                    pWriter->writeUInt64( pKey, uint64_t( value ) );
                    break;
                }
                case ComponentValueType_Sint8:
                    pWriter->writeInt64( pKey, int64_t( int8_t( buffer[ 0 ] ) ) );
                    break;
                case ComponentValueType_Sint16:
                {
                    int16_t value = 0;
                    memcpy( &value, buffer, sizeof( value ) );
                    pWriter->writeInt64( pKey, int64_t( value ) );
                    break;
                }
                case ComponentValueType_Sint32:
                {
                    int32_t value = 0;
                    memcpy( &value, buffer, sizeof( value ) );
                    pWriter->writeInt64( pKey, int64_t( value ) );
                    break;
                }
                case ComponentValueType_Float:
                {
                    float value = 0.0f;
                    memcpy( &value, buffer, sizeof( value ) );
                    pWriter->writeFloat( pKey, value );
                    break;
                }
                case ComponentValueType_Bool:
                    pWriter->writeBool( pKey, buffer[ 0 ] != 0u );
                    break;
                case ComponentValueType_Vector3:
                case ComponentValueType_Quaternion:
                {
                    // Both types copy four floats from the image; a Vector3 writes only x, y and
                    // z, which matches the reader, so its w comes back as 0.
                    float values[ 4 ];
                    memcpy( values, buffer, sizeof( values ) );
                    if( pWriter->enterObject( pKey ) )
                    {
                        pWriter->writeFloat( "x", values[ 0 ] );
                        pWriter->writeFloat( "y", values[ 1 ] );
                        pWriter->writeFloat( "z", values[ 2 ] );
                        if( pConfig->infos.pData[ field ].valueType == ComponentValueType_Quaternion )
                        {
                            pWriter->writeFloat( "w", values[ 3 ] );
                        }
                        pWriter->leaveObject();
                    }
                    break;
                }
                default:
                    entitysave::traceUnsupported( pConfig->infos.pData[ field ].valueType );
                    break;
            }
        }
        pWriter->leaveObject();
    }

    // Writes an entity into the object the caller has opened. False, with nothing written, for an entity that is not
    // in use, has no base component or template, has lost components, or has more components than can be saved. A
    // given creation parameter is written in place of the record's (the way a load takes one in place of the saved).
    template< typename Stream >
    bool saveEntity( EntitySystem* pSystem, EntityId id, Stream* pWriter,
                     const CreationParameter* pParameter = nullptr )
    {
        // The template comes from the base component, so an entity without one is refused here
        // even if its record is in use.
        const EntityTemplate* pTemplate = pSystem->getEntityTemplateConfig( id );
        if( pTemplate == nullptr || !pSystem->entityExists( id ) )
        {
            return false;
        }
        ComponentHeader* components[ MaxSavedEntityComponents ];
        uint64_t collected = 0u;
        // linkEntityComponents builds this list in declaration order and skips null slots, so
        // components[index] below pairs with the template's declaration at the same index.
        for( ComponentHeader* pComponent = pSystem->getEntityComponentList( id ); pComponent != nullptr;
             pComponent = pComponent->pNext )
        {
            if( collected == MaxSavedEntityComponents )
            {
                // More components than the collection holds: refused rather than saved wrongly.
                traceError( "[EntitySystem] saveEntity: Entity %u has more than %u components and is not saved.\n",
                            uint32_t( id ), MaxSavedEntityComponents );
                return false;
            }
            components[ collected++ ] = pComponent;
        }
        // Fewer list entries than declarations would leave declarations with no component, so the
        // entity is refused before anything is written.
        if( collected < pTemplate->components.count )
        {
            return false;
        }
        const EntityRecord* pRecord = pSystem->getRecord( id );
        // TemplateCRC comes first; createEntityFromSaveGame needs it, together with an optional
        // IdPool, to pick the template and the id.
        pWriter->writeUInt32( "TemplateCRC", pRecord->templateCrc );
        serializeCreationParameterToSave( pWriter, pParameter != nullptr ? pParameter : &pRecord->creationParameter,
                                          pSystem->pCreationParameterConfig );
        if( pTemplate->components.count == 0u )
        {
            return true;
        }
        // If no known type has a save callback, no ComponentData object is written, and the load
        // side then finds none and keeps the components as created.
        bool anySaved = false;
        for( uint32_t index = 0u; index < pTemplate->components.count; ++index )
        {
            const uint32_t typeCrc = pTemplate->components.pData[ index ].initDataTypeSignatureCrc;
            const ComponentTypeDescriptor* pType = pSystem->pComponentTypeRegistry->findTypeByNameHash( typeCrc );
            if( pType == nullptr )
            {
                traceError( "[EntitySystem] saveEntity: Could not find component type information for component type "
                            "0x%08x.\n",
                            typeCrc );
                continue;
            }
            if( pType->save != nullptr )
            {
                anySaved = true;
                break;
            }
        }
        // Returning true here still counts as saved, because the template CRC and the parameter
        // section are already written.
        if( !anySaved || !pWriter->enterObject( "ComponentData" ) )
        {
            return true;
        }
        for( uint32_t index = 0u; index < pTemplate->components.count; ++index )
        {
            const ComponentDeclaration& declaration = pTemplate->components.pData[ index ];
            const ComponentTypeDescriptor* pType =
                pSystem->pComponentTypeRegistry->findTypeByNameHash( declaration.initDataTypeSignatureCrc );
            if( pType == nullptr )
            {
                traceError( "[EntitySystem] saveEntity: Could not find component type information for component type "
                            "0x%08x.\n",
                            declaration.initDataTypeSignatureCrc );
                continue;
            }
            // Each saving component gets one object named by its declaration's instance name, so
            // that the load can find it by name.
            if( pType->save != nullptr && pWriter->enterObject( declaration.instanceName ) )
            {
                pType->save( components[ index ], entitysave::asCallbackStream( pWriter ), pSystem->pComponentContext );
                pWriter->leaveObject();
            }
        }
        pWriter->leaveObject();
        return true;
    }

    // Runs the load callback of each component whose type has one, inside the object named by its
    // declaration's instance name. The phase is passed through so the caller can run it once
    // before initialize and once after. Returns false only when the stream reports an error, and
    // leaves ComponentData first.
    template< typename Stream >
    bool loadEntityComponents( EntitySystem* pSystem, EntityId id, Stream* pReader, const EntityTemplate* pTemplate,
                               uint32_t phase )
    {
        // A missing ComponentData is not an error: the components keep what their create and
        // initialize callbacks gave them.
        if( !pReader->enterObject( "ComponentData" ) )
        {
            return true;
        }
        const EntityRecord* pRecord = pSystem->getRecord( id );
        for( uint32_t index = 0u; index < pTemplate->components.count; ++index )
        {
            const ComponentDeclaration& declaration = pTemplate->components.pData[ index ];
            const ComponentTypeDescriptor* pType =
                pSystem->pComponentTypeRegistry->findTypeByNameHash( declaration.initDataTypeSignatureCrc );
            if( pType == nullptr )
            {
                traceWarning( "[EntitySystem] Load Entity: Could not find component type information for component "
                              "type 0x%08x.\n",
                              declaration.initDataTypeSignatureCrc );
                continue;
            }
            // Components that are missing from the record or have no saved object are skipped
            // without a trace; the index < componentCount test guards a record that has fewer
            // slots than declarations.
            if( pType->load != nullptr && index < pRecord->componentCount && pRecord->ppComponents[ index ] != nullptr &&
                pReader->enterObject( declaration.instanceName ) )
            {
                pType->load( pRecord->ppComponents[ index ], entitysave::asCallbackStream( pReader ),
                             pSystem->pComponentContext, phase );
                pReader->leaveObject();
            }
            // The error is checked after every declaration, so an error from one callback stops
            // the rest; the extra leaveObject closes ComponentData.
            if( pReader->hasError() )
            {
                traceError( "[EntitySystem] Load Entity: Error loading component data '%s'.\n",
                            getErrorText( pReader->getError() ) );
                pReader->leaveObject();
                return false;
            }
        }
        pReader->leaveObject();
        return true;
    }

    // Creates an entity from a saved object under the given id; 0xffff when it cannot be made. A given creation
    // parameter replaces the saved section.
    template< typename Stream >
    EntityId createEntityWithIdFromSaveGame( EntitySystem* pSystem, EntityId id, uint32_t templateCrc, Stream* pReader,
                                             const CreationParameter* pParameter )
    {
        // A caller's parameter wins and the saved section is not read at all; otherwise, fields
        // absent from the document stay absent.
        CreationParameter parameter{};
        if( pParameter != nullptr )
        {
            parameter = *pParameter;
        }
        else
        {
            serializeCreationParameter( &parameter, pReader, pSystem->pCreationParameterConfig );
        }
        const EntityTemplate* pTemplate = pSystem->getTemplateData( templateCrc );
        if( pTemplate == nullptr )
        {
            QUOR_REPORT_NOT_IMPLEMENTED( "quor::EntitySystem::createEntityWithIdFromSaveGame" );
            traceError( "[EntitySystem::createEntityFromSaveGame] Template 0x%08x not found", templateCrc );
            return InvalidEntityId;
        }
        // An entity already under the id goes first, so that none of it is left behind.
        pSystem->releaseEntityForReuse( id );
        const EntityRecord* pRecord = pSystem->getRecord( id );
        // An id whose record is already in use with the same template, as one just returned by
        // allocateEntityId, is kept as it is; any other id is claimed, which takes it out of its
        // pool's free list.
        if( id == InvalidEntityId || pRecord == nullptr || pRecord->inUse == 0u || pRecord->templateCrc != templateCrc )
        {
            // An id in no pool cannot be claimed and has no record.
            if( !pSystem->claimEntityId( id, templateCrc ) )
            {
                return InvalidEntityId;
            }
        }
        // The parameter is stored before the components exist, so the record holds the parameter
        // the entity was made with, and saveEntity writes it back.
        pSystem->getRecord( id )->creationParameter = parameter;
        if( !pSystem->createEntityComponents( id, pTemplate ) )
        {
            pSystem->releaseEntityId( id );
            return InvalidEntityId;
        }
        // The order is: create callbacks and bindings without initialize, phase-0 load, initialize
        // callbacks, then phase-1 load. Each load pass enters ComponentData again, so the reader
        // must find it by name again after the first pass has left it.
        if( !pSystem->initializeEntity( id, pTemplate, &parameter, false ) ||
            !loadEntityComponents( pSystem, id, pReader, pTemplate, 0u ) ||
            !pSystem->initializeEntityComponents( id, pTemplate ) ||
            !loadEntityComponents( pSystem, id, pReader, pTemplate, 1u ) )
        {
            // Both steps are needed: the components go back to storage, and the id goes back to
            // the head of its pool's free list.
            pSystem->freeEntityComponents( id );
            pSystem->releaseEntityId( id );
            return InvalidEntityId;
        }
        return id;
    }

    // Creates an entity from a saved object with an id from its saved pool ("IdPool") or the default pool.
    template< typename Stream >
    EntityId createEntityFromSaveGame( EntitySystem* pSystem, Stream* pReader, uint16_t defaultPool,
                                       const CreationParameter* pParameter )
    {
        // IdPool is optional, and a failed read keeps the default. It is read as 64 bits so that
        // an out-of-range value is refused below instead of wrapping: 65536 is refused rather than
        // becoming pool 0.
        uint64_t pool = defaultPool;
        pReader->readUInt64( &pool, "IdPool" );
        uint32_t templateCrc = 0u;
        // Without a TemplateCRC the object holds no saved entity, and no id is taken.
        if( !pReader->readUInt32( &templateCrc, "TemplateCRC" ) )
        {
            traceWarning( "[EntitySystem] createEntityFromSaveGame invalid save game.\n" );
            return InvalidEntityId;
        }
        if( pool > 0xffffu )
        {
            return InvalidEntityId;
        }
        // allocateEntityId returns 0xffff for a pool index past the pools, so a default of 0xffff
        // with no saved IdPool ends here.
        const EntityId id = pSystem->allocateEntityId( uint16_t( pool ), templateCrc );
        if( id == InvalidEntityId )
        {
            return id;
        }
        const EntityId created = createEntityWithIdFromSaveGame( pSystem, id, templateCrc, pReader, pParameter );
        if( created == InvalidEntityId && pSystem->entityExists( id ) )
        {
            // The id was taken for this call alone (a missing template leaves it taken otherwise).
            pSystem->releaseEntityId( id );
        }
        return created;
    }
}
