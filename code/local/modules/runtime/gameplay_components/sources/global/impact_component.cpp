/*
 * Runs an entity's impact in its island's impact system. Creation fills the component's byte slots
 * and state, initialization allocates the array of sent attribute values and may start the impact,
 * and shutdown stops the impact only when this entity owns it. Starting resolves a parent impact
 * from the spawner or the target, tries a child impact that copies attributes, and falls back to a
 * plain one. The per-tick update rescales health and damage when the player count changes. Saving
 * writes the configured attributes under one object, with trees as arrays of name/value entries;
 * loading writes them back and then posts a loaded event.
 */
#include "gameplay_components/sources/global/impact_component.h"

#include "base/sources/global/trace.h"
#include "bson/sources/global/bson_document.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_data.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/impact_component_data.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quor
{
    namespace
    {
        using InitData = ImpactComponent::InitData;
        using ScalingMode = ImpactComponent::AttributeScalingMode;

        // Only labels the allocation of the sent values. In the save, values sit under the object
        // SavedValuesName and each attribute under its name id as eight hex digits; each tree
        // entry is an object with the members SavedTreeNameName and SavedTreeValueName.
        constexpr const char* AttributeValuesBlockName = "ImpactComponent";
        constexpr const char* SavedValuesName = "AV";
        constexpr const char* SavedTreeNameName = "N";
        constexpr const char* SavedTreeValueName = "V";

        // The creation-parameter slots are byte arrays.
        template< typename T >
        T readSlot( const uint8_t* pSlot )
        {
            // memcpy copies byte by byte, so a slot needs no alignment for T and the read keeps to
            // the aliasing rules; the slot must hold at least sizeof( T ) bytes.
            T value{};
            memcpy( &value, pSlot, sizeof( value ) );
            return value;
        }
        template< typename T >
        void writeSlot( uint8_t* pSlot, const T& value )
        {
            memcpy( pSlot, &value, sizeof( value ) );
        }

        ImpactComponentState* getState( ImpactComponent* pComponent )
        {
            // The state lives at a fixed offset inside the component record, so both overloads
            // point into the same memory.
            return componentMember< ImpactComponentState >( pComponent, ImpactComponentStateOffset );
        }
        const ImpactComponentState* getState( const ImpactComponent* pComponent )
        {
            return componentMember< ImpactComponentState >( pComponent, ImpactComponentStateOffset );
        }
        const InitData* getConfig( const ImpactComponent* pComponent )
        {
            return getState( pComponent )->pConfig;
        }
        ImpactSystem* getImpactSystem( const ImpactComponent* pComponent )
        {
            const IslandComponentContext* pIsland = getState( pComponent )->pIsland;
            // Null until initializeImpactComponent stores the island, and null again once shutdown
            // clears it.
            return pIsland != nullptr ? pIsland->pImpactSystem : nullptr;
        }
        // A callback's island, else the one the component initialized with.
        ImpactSystem* getImpactSystem( const ImpactComponent* pComponent, ComponentContext* pContext )
        {
            const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
            return pIsland != nullptr ? pIsland->pImpactSystem : getImpactSystem( pComponent );
        }
        EntityId getSpawnerId( const ImpactComponent* pComponent )
        {
            // Until something writes the slot, it holds the InvalidEntityId that
            // createImpactComponent stored.
            return readSlot< EntityId >( pComponent->slotSpawnerId );
        }
        EntityId getTargetId( const ImpactComponent* pComponent )
        {
            return readSlot< EntityId >( pComponent->slotTargetId );
        }
        impactsystem::ImpactId getSpawnerImpactId( const ImpactComponent* pComponent )
        {
            return readSlot< impactsystem::ImpactId >( pComponent->slotSpawnerImpactId );
        }
        float getIslandLevel( const ImpactComponent* pComponent )
        {
            // Read only when a plain impact starts under the AlwaysScaleIslandLevelToPlayer
            // setting; 0 by default.
            return readSlot< float >( pComponent->slotIslandLevel );
        }
        uint16_t getItemIndex( const ImpactComponent* pComponent )
        {
            // InvalidItemIndex by default, in which case startImpact adds no equipment attributes.
            return readSlot< uint16_t >( pComponent->slotItemIndex );
        }

        const Attribute* findImpactAttribute( const Impact* pImpact, uint32_t nameId )
        {
            return findConstAttribute( pImpact->pAttributes, pImpact->attributeCount, nameId );
        }

        // A name id as the save names its member.
        struct HashName
        {
            char text[ 9 ];
            // snprintf writes eight zero-padded lowercase hex digits and the terminator, which
            // exactly fills the nine bytes: hash 0x1a2b gives 00001a2b.
            explicit HashName( uint32_t hash ) { snprintf( text, sizeof( text ), "%08x", hash ); }
        };

        // The impact that the entity's ImpactComponent runs, or none.
        impactsystem::ImpactId findEntityImpactId( EntitySystem* pEntities, EntityId id )
        {
            // Any missing piece (no entity system, an invalid id, no component) gives no component
            // and so InvalidImpactId.
            const ImpactComponent* pOther =
                pEntities != nullptr && id != InvalidEntityId ? pEntities->getComponent< ImpactComponent >( id ) : nullptr;
            // A component that exists but is not live gives no impact either.
            return pOther != nullptr && isLiveComponent( &pOther->header ) ? ImpactComponentData::getImpactId( pOther )
                                                                          : impactsystem::InvalidImpactId;
        }

        impactsystem::ImpactId findParentImpact( const ImpactComponent* pComponent, const InitData& config,
                                                 ImpactSystem* pSystem, EntitySystem* pEntities )
        {
            // Other parent modes, and a missing spawner or target, give InvalidImpactId, so the
            // impact starts without a parent.
            switch( config.parentImpact )
            {
                case ImpactComponent::ParentImpact::Spawner:
                {
                    // The stored impact id of the spawner is tried first, and only while the
                    // impact system still reports it valid; otherwise the spawner entity's current
                    // impact is looked up.
                    const impactsystem::ImpactId spawnerImpact = getSpawnerImpactId( pComponent );
                    if( pSystem->isImpactValid( spawnerImpact ) )
                    {
                        return spawnerImpact;
                    }
                    const EntityId spawner = getSpawnerId( pComponent );
                    if( spawner == InvalidEntityId )
                    {
                        return impactsystem::InvalidImpactId;
                    }
                    const impactsystem::ImpactId parent = findEntityImpactId( pEntities, spawner );
                    if( parent == impactsystem::InvalidImpactId )
                    {
                        traceVerbose( "[ImpactComponent] Spawner not found. Could not set Parent Impact\n" );
                    }
                    return parent;
                }
                case ImpactComponent::ParentImpact::Target:
                {
                    // The target has no stored impact id, so its entity's component is always
                    // consulted.
                    const EntityId target = getTargetId( pComponent );
                    if( target == InvalidEntityId )
                    {
                        return impactsystem::InvalidImpactId;
                    }
                    const impactsystem::ImpactId parent = findEntityImpactId( pEntities, target );
                    if( parent == impactsystem::InvalidImpactId )
                    {
                        traceVerbose( "[ImpactComponent] Target not found. Could not set Parent Impact\n" );
                    }
                    return parent;
                }
                default:
                    return impactsystem::InvalidImpactId;
            }
        }

        void executeWithGameplayEvent( ImpactSystem* pSystem, impactsystem::ImpactId id, uint32_t type, EntityId entity )
        {
            // The event names the entity as its source and no target. It is passed as a
            // one-element input tagged with the event type's signature crc.
            GameplayEventData event{};
            event.type = type;
            event.zOrder = 0xffffffffu;
            event.sourceEntityId = entity;
            event.targetEntityId = InvalidEntityId;
            const ImpactDataArray input{ GameplayEventData::SignatureCrc, &event, 1u };
            pSystem->executeImpact( id, &input );
        }

        // The socket's array, refreshed from the impact each time it is read.
        const void* readAttributeValues( const ComponentHeader* pInstance )
        {
            // The header is the start of the ImpactComponent, so the cast recovers the component.
            const ImpactComponent* pComponent = reinterpret_cast< const ImpactComponent* >( pInstance );
            float* pValues = getState( pComponent )->pAttributeValues;
            const InitData* pConfig = getConfig( pComponent );
            if( pValues == nullptr || pConfig == nullptr )
            {
                return nullptr;
            }
            // The whole array is zeroed first, so slots not filled this time read as 0 rather than
            // as stale values. When the impact is gone, every slot reads 0.
            const uint32_t capacity = pConfig->sendAttributeValueCount;
            std::fill( pValues, pValues + capacity, 0.0f );
            ImpactSystem* pSystem = getImpactSystem( pComponent );
            const Impact* pImpact =
                pSystem != nullptr ? pSystem->getConstImpact( ImpactComponentData::getImpactId( pComponent ) ) : nullptr;
            if( pImpact == nullptr )
            {
                return pValues;
            }
            BoundedList< float > list{ pValues, 0u, capacity };
            // Names are taken in configured order until the array is full. The first name the
            // impact lacks ends the loop, so the slots of later names stay 0.
            for( uint32_t index = 0u; index < pConfig->sendAttributeNameCrcs.count && !list.isFull(); ++index )
            {
                const Attribute* pAttribute = findImpactAttribute( pImpact, pConfig->sendAttributeNameCrcs.pData[ index ] );
                if( pAttribute == nullptr )
                {
                    break;
                }
                // A tree gives all its values; what does not fit is left out.
                collectAttributeTree( &list, nullptr, *pAttribute, 0u, false );
            }
            return pValues;
        }

        void freeAttributeValues( ImpactComponent* pComponent, MemoryAllocator* pAllocator )
        {
            // The pointer is cleared even without an allocator, so a second call never frees it
            // again.
            ImpactComponentState* pState = getState( pComponent );
            if( pState->pAttributeValues != nullptr && pAllocator != nullptr )
            {
                pAllocator->free( pState->pAttributeValues, 0u );
            }
            pState->pAttributeValues = nullptr;
        }

        void saveAttribute( SaveDataStream* pStream, const Attribute& attribute, uint32_t hash )
        {
            const HashName name( hash );
            // Only attributes with a keep percentage are tried as trees; the others are saved as a
            // single float.
            if( attribute.hasKeepPercentage() )
            {
                // These buffers hold at most ImpactSavedTreeCapacity entries, the same bound that
                // loadAttribute reads back.
                float values[ ImpactSavedTreeCapacity ];
                uint32_t names[ ImpactSavedTreeCapacity ];
                BoundedList< float > valueList{ values, 0u, ImpactSavedTreeCapacity };
                BoundedList< uint32_t > nameList{ names, 0u, ImpactSavedTreeCapacity };
                // A tree too large for a load to take back is kept as its value.
                if( collectAttributeTree( &valueList, &nameList, attribute, 0u, false ) && pStream->enterArray( name.text ) )
                {
                    // Each tree entry becomes an anonymous object with its name id and value, in
                    // the order they were collected.
                    for( uint64_t entry = 0u; entry < valueList.count; ++entry )
                    {
                        if( pStream->enterObject( "" ) )
                        {
                            pStream->writeUInt32( SavedTreeNameName, names[ entry ] );
                            pStream->writeFloat( SavedTreeValueName, values[ entry ] );
                            pStream->leaveObject();
                        }
                    }
                    pStream->leaveArray();
                    return;
                }
            }
            // Reached for plain attributes, and for trees that did not fit or whose array could
            // not be entered.
            pStream->writeFloat( name.text, attribute.getValue() );
        }

        void loadAttribute( SaveDataStream* pStream, Attribute* pAttribute, uint32_t hash )
        {
            const HashName name( hash );
            // An array member marks a saved tree and a float member a single value. With no member
            // of either kind, the attribute is left unchanged.
            if( pStream->hasElement( name.text, BsonElementType_Array ) )
            {
                // An empty array cannot be entered: nothing to apply.
                if( !pStream->enterArray( name.text ) )
                {
                    return;
                }
                float values[ ImpactSavedTreeCapacity ];
                uint32_t names[ ImpactSavedTreeCapacity ];
                uint32_t count = 0u;
                // Entries are read until the array ends, an entry lacks either member, or
                // ImpactSavedTreeCapacity entries have been read. A read that stops early still
                // applies the entries gathered so far.
                do
                {
                    float value = 0.0f;
                    uint32_t nameId = 0u;
                    if( !pStream->readFloat( &value, SavedTreeValueName ) ||
                        !pStream->readUInt32( &nameId, SavedTreeNameName ) )
                    {
                        break;
                    }
                    values[ count ] = value;
                    names[ count ] = nameId;
                    ++count;
                } while( count < ImpactSavedTreeCapacity && pStream->nextElement() );
                pStream->leaveArray();
                if( count > 0u )
                {
                    // Nothing is applied when the first entry already failed.
                    pAttribute->applyTree( values, names, count, 0u, false, true );
                }
                return;
            }
            float value = 0.0f;
            if( pStream->readFloat( &value, name.text ) )
            {
                pAttribute->setValue( value );
            }
        }
    }  // namespace

    bool ImpactComponent::startImpact( ImpactComponent* pComponent, ComponentContext* pContext )
    {
        // Fails without init data or without an impact system in the context's island; the island
        // is taken from the context, not from the state.
        const InitData* pConfig = getConfig( pComponent );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        ImpactSystem* pSystem = pIsland != nullptr ? pIsland->pImpactSystem : nullptr;
        if( pConfig == nullptr || pSystem == nullptr )
        {
            return false;
        }
        const InitData& config = *pConfig;
        const EntityId entity = pComponent->header.entityId;
        const EntityId target = getTargetId( pComponent );
        const EntityId spawner = getSpawnerId( pComponent );
        // The parent is resolved before either start call, so both paths use the same parent.
        const impactsystem::ImpactId parent = findParentImpact( pComponent, config, pSystem, pContext->pEntitySystem );

        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        bool started = false;
        // The child impact copies the parent's attributes except the listed ones. If it does not
        // start, a plain impact is started instead.
        if( config.copyAttributes )
        {
            started = pSystem->startChildImpact( &id, entity, target, spawner, &config.impactDescription, parent,
                                                 config.copyImpactUserData,
                                                 config.ignoreWhenCopyingAttributeValuesList.pData,
                                                 config.ignoreWhenCopyingAttributeValuesList.count );
        }
        if( !started )
        {
            if( !pSystem->startImpact( &id, entity, target, spawner, &config.impactDescription, parent, 0u, nullptr,
                                       0u ) )
            {
                return false;
            }
            // Only the plain path sets the level to the island's; a child impact's level is left
            // as it started.
            if( hasSessionGameplaySetting( pIsland->pGameplaySettings,
                                           SessionGameplaySettingsMask_AlwaysScaleIslandLevelToPlayer ) )
            {
                Impact* pImpact = pSystem->getImpact( id );
                if( pImpact != nullptr )
                {
                    pSystem->setAttributeValue( pImpact, CharacterLevelAttribute, getIslandLevel( pComponent ) );
                }
            }
        }
        // Looked up again because either branch may have set id; a start that reports success but
        // leaves no impact still fails here.
        Impact* pImpact = pSystem->getImpact( id );
        if( pImpact == nullptr )
        {
            return false;
        }
        // The name that the island's traces give the impact: its entity's (the loaded description stays as it is).
        const EntityTemplate* pTemplate = pComponent->header.pTemplate;
        // A fixed name is used when the template or its debug name is absent.
        pImpact->pDebugName = pTemplate != nullptr && pTemplate->pDbgName != nullptr ? pTemplate->pDbgName
                                                                                      : "Spawn Impact";
        // The id is stored only once the impact exists, so any earlier return leaves the
        // component's previous id in place.
        ImpactComponentData::setImpactId( pComponent, id );

        const uint16_t itemIndex = getItemIndex( pComponent );
        const AttributeDescription* pItemAttributes = nullptr;
        uint64_t itemAttributeCount = 0u;
        // Equipment attributes are added only for a valid item index that the island's item table
        // knows.
        if( itemIndex != InvalidItemIndex && pIsland->pItemAttributes != nullptr &&
            pIsland->pItemAttributes->getEquipmentAttributes( itemIndex, &pItemAttributes, &itemAttributeCount ) )
        {
            pSystem->addAttributesToImpact( id, pItemAttributes, itemAttributeCount );
        }
        // One-shot impacts get no started event.
        if( !config.impactDescription.isOneShot )
        {
            executeWithGameplayEvent( pSystem, id, ImpactStartedGameplayEvent, entity );
        }
        return true;
    }

    // Sets the target to (level·base·perLevelFactor + base)·common·factor·(1 + (players −
    // 1)·playerFactor). A missing factor attribute counts as 1, and one or zero players add
    // nothing. Example: level 10, base 80, 0.9 per level, 3 players and player factor 0.2 give
    // (720 + 80)·1.4 = 1120. Without the target attribute nothing changes.
    void ImpactComponent::updateAttributes( Impact* pImpact, uint32_t targetAttribute, uint32_t commonFactorAttribute,
                                            uint32_t factorAttribute, uint32_t playerCount, float level,
                                            float playerFactor, float base, float perLevelFactor )
    {
        Attribute* pTarget = findAttribute( pImpact->pAttributes, pImpact->attributeCount, targetAttribute );
        if( pTarget == nullptr )
        {
            return;
        }
        const Attribute* pCommon = findImpactAttribute( pImpact, commonFactorAttribute );
        const Attribute* pFactor = findImpactAttribute( pImpact, factorAttribute );
        const float common = pCommon != nullptr ? pCommon->getValue() : 1.0f;
        const float factor = pFactor != nullptr ? pFactor->getValue() : 1.0f;
        const float extraPlayers = playerCount > 1u ? float( playerCount - 1u ) : 0.0f;
        pTarget->setValue( ( level * base * perLevelFactor + base ) * common * factor *
                           ( extraPlayers * playerFactor + 1.0f ) );
    }

    void scaleImpactAttributes( Impact* pImpact, ImpactComponent::AttributeScalingMode mode, uint32_t playerCount )
    {
        struct Factors
        {
            float health;
            float damage;
        };
        // Player factors per mode, as health then damage. EnemyHardmodeBoss keeps both at 0, so
        // extra players add nothing but the level term still applies. None and unknown modes
        // return untouched.
        Factors factors{ 0.0f, 0.0f };
        switch( mode )
        {
            case ScalingMode::EnemyDefault:
                factors = { 0.2f, 0.1f };
                break;
            case ScalingMode::EnemyDefaultNoHealthScaling:
                factors = { 0.0f, 0.1f };
                break;
            case ScalingMode::EnemyDefaultNoDamageScaling:
                factors = { 0.2f, 0.0f };
                break;
            case ScalingMode::EnemyBoss:
                factors = { 1.0f, 0.2f };
                break;
            case ScalingMode::EnemyHardmodeBoss:
                break;
            default:
                return;
        }
        // Without a level attribute nothing is scaled, and a null impact is treated the same way.
        const Attribute* pLevel = pImpact != nullptr ? findImpactAttribute( pImpact, CharacterLevelAttribute ) : nullptr;
        if( pLevel == nullptr )
        {
            return;
        }
        const float level = pLevel->getValue();
        // Health uses base 80 and 0.9 per level, damage base 26 and 0.6 per level. At level 10
        // with two players under EnemyDefault, damage is (156 + 26)·1.1 = 200.2.
        ImpactComponent::updateAttributes( pImpact, ScaledHealthAttribute, CommonScalingFactorAttribute,
                                           HealthScalingFactorAttribute, playerCount, level, factors.health, 80.0f,
                                           0.9f );
        ImpactComponent::updateAttributes( pImpact, DamageAttribute, CommonScalingFactorAttribute,
                                           DamageScalingFactorAttribute, playerCount, level, factors.damage, 26.0f,
                                           0.6f );
    }

    void ImpactComponent::update( ChunkHeader* pFirstChunk, uint32_t recordSize, ImpactSystem* pImpactSystem,
                                  uint32_t playerCount )
    {
        if( pImpactSystem == nullptr )
        {
            return;
        }
        const ComponentUpdateRange range{ pFirstChunk, recordSize };
        for( ImpactComponent* pComponent : range.as< ImpactComponent >() )
        {
            const impactsystem::ImpactId id = ImpactComponentData::getImpactId( pComponent );
            Impact* pImpact = pImpactSystem->getImpact( id );
            // An id whose impact is gone is reset, so the component no longer refers to it.
            if( pImpact == nullptr && id != impactsystem::InvalidImpactId )
            {
                ImpactComponentData::setImpactId( pComponent, impactsystem::InvalidImpactId );
            }
            // Impacts that exist and have nodes but are not running are skipped; their attributes
            // and the recorded player count stay as they are.
            if( pImpact != nullptr && pImpact->executionState != ImpactExecutionState_Running &&
                pImpact->pNodes != nullptr && pImpact->pNodes->nodes.count > 0u )
            {
                continue;
            }
            const InitData* pConfig = getConfig( pComponent );
            const ScalingMode mode = pConfig != nullptr ? pConfig->attributeScalingMode : ScalingMode::None;
            ImpactComponentState* pState = getState( pComponent );
            // Scaling happens only when the player count differs from the one last applied, so an
            // unchanged count costs no attribute writes.
            if( mode == ScalingMode::None || pState->lastPlayerCount == playerCount )
            {
                continue;
            }
            scaleImpactAttributes( pImpact, mode, playerCount );
            // Recorded even when scaling found no impact or no level, so the same count is not
            // tried again.
            pState->lastPlayerCount = playerCount;
        }
    }

    int32_t createImpactComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ImpactComponent* pComponent = reinterpret_cast< ImpactComponent* >( pInstance );
        // Every slot starts invalid or zero, so a component whose slots are never written starts
        // an impact with no target, spawner, parent, item or level.
        ImpactComponentData::setImpactId( pComponent, impactsystem::InvalidImpactId );
        writeSlot( pComponent->slotSpawnerId, InvalidEntityId );
        writeSlot( pComponent->slotTargetId, InvalidEntityId );
        writeSlot( pComponent->slotSpawnerImpactId, impactsystem::InvalidImpactId );
        writeSlot( pComponent->slotIslandLevel, 0.0f );
        writeSlot( pComponent->slotItemIndex, InvalidItemIndex );
        *getState( pComponent ) =
            ImpactComponentState{ 0u, 0u, static_cast< const InitData* >( pInitData ), nullptr, nullptr, &readAttributeValues };
        return 0;
    }

    int32_t initializeImpactComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ImpactComponent* pComponent = reinterpret_cast< ImpactComponent* >( pInstance );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        ImpactComponentState* pState = getState( pComponent );
        pState->pIsland = pIsland;
        // The settings are copied by value at initialization; a null island or settings pointer
        // gives 0.
        pState->gameplaySettings =
            pIsland != nullptr && pIsland->pGameplaySettings != nullptr ? *pIsland->pGameplaySettings : 0u;
        const InitData* pConfig = getConfig( pComponent );
        if( pConfig == nullptr )
        {
            return 0;
        }
        // The value array is allocated only when there are names to send and room for them, with
        // its size computed in 64 bits. A failed allocation fails initialization with 1.
        if( pConfig->sendAttributeNameCrcs.count > 0u && pConfig->sendAttributeValueCount > 0u )
        {
            void* pValues = pContext != nullptr && pContext->pAllocator != nullptr
                                ? pContext->pAllocator->allocate( uint64_t( pConfig->sendAttributeValueCount ) * sizeof( float ),
                                                                  alignof( float ), 0u, AttributeValuesBlockName )
                                : nullptr;
            if( pValues == nullptr )
            {
                traceError( "[ImpactComponent] No memory for the attribute values of entity %u\n",
                            uint32_t( pInstance->entityId ) );
                return 1;
            }
            std::fill_n( static_cast< float* >( pValues ), pConfig->sendAttributeValueCount, 0.0f );
            pState->pAttributeValues = static_cast< float* >( pValues );
        }
        // A failed start frees the value array again, so the failed component holds no memory.
        if( pConfig->startSpawnImpact && !ImpactComponent::startImpact( pComponent, pContext ) )
        {
            freeAttributeValues( pComponent, pContext->pAllocator );
            return 1;
        }
        return 0;
    }

    void shutdownImpactComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        ImpactComponent* pComponent = reinterpret_cast< ImpactComponent* >( pInstance );
        // The island's context, not the one kept: after the gameplay runtime's teardown it has no impact system.
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        // A worn entity item holds its wearer's impact while it is worn: that one goes on without the item.
        const impactsystem::ImpactId id = ImpactComponentData::getImpactId( pComponent );
        const Impact* pImpact =
            pIsland != nullptr && pIsland->pImpactSystem != nullptr ? pIsland->pImpactSystem->getConstImpact( id ) : nullptr;
        // Stopped only when the impact's owner is this entity; otherwise the impact keeps running
        // and only the link to it is dropped.
        if( pImpact != nullptr && pImpact->owner == pInstance->entityId )
        {
            pIsland->pImpactSystem->stopImpact( id );
        }
        // The id, the value array and the island are cleared in every case, so readAttributeValues
        // and getImpactSystem find nothing afterwards.
        ImpactComponentData::setImpactId( pComponent, impactsystem::InvalidImpactId );
        freeAttributeValues( pComponent, pContext != nullptr ? pContext->pAllocator : nullptr );
        getState( pComponent )->pIsland = nullptr;
    }

    void saveImpactComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext )
    {
        const ImpactComponent* pComponent = reinterpret_cast< const ImpactComponent* >( pInstance );
        const InitData* pConfig = getConfig( pComponent );
        ImpactSystem* pSystem = getImpactSystem( pComponent, pContext );
        const Impact* pImpact =
            pSystem != nullptr ? pSystem->getConstImpact( ImpactComponentData::getImpactId( pComponent ) ) : nullptr;
        // Nothing is written without init data, a live impact, or an object that can be entered.
        if( pConfig == nullptr || pImpact == nullptr || !pStream->enterObject( SavedValuesName ) )
        {
            return;
        }
        // Only configured names are saved, and a name the impact lacks is skipped, so the object
        // may have fewer members than the list.
        for( uint32_t index = 0u; index < pConfig->savedAttributeNameCrcs.count; ++index )
        {
            const uint32_t hash = pConfig->savedAttributeNameCrcs.pData[ index ];
            const Attribute* pAttribute = findImpactAttribute( pImpact, hash );
            if( pAttribute != nullptr )
            {
                saveAttribute( pStream, *pAttribute, hash );
            }
        }
        pStream->leaveObject();
    }

    void loadImpactComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                              uint32_t )
    {
        ImpactComponent* pComponent = reinterpret_cast< ImpactComponent* >( pInstance );
        const InitData* pConfig = getConfig( pComponent );
        ImpactSystem* pSystem = getImpactSystem( pComponent, pContext );
        const impactsystem::ImpactId id = ImpactComponentData::getImpactId( pComponent );
        Impact* pImpact = pSystem != nullptr ? pSystem->getImpact( id ) : nullptr;
        // Loading needs the saved member to be a document; anything else leaves the impact as it
        // started.
        if( pConfig == nullptr || pImpact == nullptr || pStream == nullptr ||
            !pStream->hasElement( SavedValuesName, BsonElementType_Document ) || !pStream->enterObject( SavedValuesName ) )
        {
            return;
        }
        for( uint32_t index = 0u; index < pConfig->savedAttributeNameCrcs.count; ++index )
        {
            const uint32_t hash = pConfig->savedAttributeNameCrcs.pData[ index ];
            // Attributes are looked up writable and by the same configured names as the save; a
            // name with no saved member stays unchanged.
            Attribute* pAttribute = findAttribute( pImpact->pAttributes, pImpact->attributeCount, hash );
            if( pAttribute != nullptr )
            {
                loadAttribute( pStream, pAttribute, hash );
            }
        }
        pStream->leaveObject();
        // The loaded event is posted after all values are written, so the impact runs with the
        // restored values.
        executeWithGameplayEvent( pSystem, id, ImpactLoadedGameplayEvent, pComponent->header.entityId );
    }

    void updateImpactComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // Forwards the shared update signature to ImpactComponent::update, with the context's
        // impact system and player count.
        ImpactComponent::update( range.pFirstChunk, range.recordSize, context.pImpactSystem, context.playerCount );
    }
}  // namespace quor
