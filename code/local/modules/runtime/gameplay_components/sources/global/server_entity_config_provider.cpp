/*
 * Answers configuration questions about entities and templates for the server by reading the
 * component that holds each value. Entity config values come from the EntityConfigComponent's init
 * data through getEntityConfig. Player values come from the ServerPlayerControlComponent's data
 * block and enemy values from the enemy control state. Template questions go to the template
 * registry and each template's hierarchy list. Each query falls back to a fixed value when the
 * entity, component or record is missing, and those fallbacks differ from query to query. Changing
 * one therefore changes what callers see for unconfigured entities.
 */
#include "gameplay_components/sources/global/server_entity_config_provider.h"

#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "enemy_behavior/sources/global/enemy_control_data.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/block_types.h"

#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/server_component_types.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_system.h"

namespace quor
{
    // Clamped at 0: now 100 with since 40 gives 60, while since 100 or later gives 0 instead of
    // wrapping.
    uint32_t getTicksSince( uint32_t now, uint32_t since ) { return since < now ? now - since : 0u; }

    namespace
    {
        const EntityConfigComponent::InitData* getConfigRecord( EntityConfigProvider* pProvider, EntityId id )
        {
            // Through the table, so that a derived provider's own lookup is used.
            const EntityConfigComponent* pConfig =
                static_cast< const EntityConfigComponent* >( pProvider->getEntityConfig( id ) );
            return pConfig != nullptr ? pConfig->pInitData : nullptr;
        }

        const ServerPlayerControlData* getPlayerData( const EntitySystem* pEntities, EntityId id )
        {
            // The player data sits at PlayerControlDataOffset inside the component.
            const ServerPlayerControlComponent* pPlayer = pEntities->getComponent< ServerPlayerControlComponent >( id );
            return pPlayer != nullptr ? componentMember< ServerPlayerControlData >( pPlayer, PlayerControlDataOffset )
                                      : nullptr;
        }


        // The first component of the list made from configuration of the type.
        const ComponentDeclaration* findDeclaration( const ComponentDeclaration* pList, uint64_t count,
                                                     uint32_t typeCrc )
        {
            // A null list or a count of 0 returns null without reading.
            for( uint64_t index = 0u; pList != nullptr && index < count; ++index )
            {
                if( pList[ index ].initDataTypeSignatureCrc == typeCrc )
                {
                    return &pList[ index ];
                }
            }
            return nullptr;
        }
    }  // namespace

    uint32_t ServerEntityConfigProvider::getConfigComponentValue( EntityId id )
    {
        // Reads the component directly, not through getEntityConfig, so an override of that lookup
        // does not change this value. Without a component the value is 1.
        const EntityConfigComponent* pConfig = pEntitySystem->getComponent< EntityConfigComponent >( id );
        return pConfig != nullptr ? pConfig->affiliation : 1u;
    }

    const void* ServerEntityConfigProvider::getEntityConfig( EntityId id )
    {
        return pEntitySystem->getComponent< EntityConfigComponent >( id );
    }

    const ImpactDescription* ServerEntityConfigProvider::getInteractionCheckImpact( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        const ImpactDescriptionGenericResourceHandle check{ pRecord != nullptr ? pRecord->interactionData.checkImpact
                                                                               : nullptr };
        return static_cast< const ImpactDescription* >( check.get() );
    }

    uint32_t ServerEntityConfigProvider::getConfigValue( EntityId id )
    {
        // Without a record each config getter returns its own fallback: 0 here and for the byte
        // value, 8 for the float, 1 for the word, null for both pointers, and true for both flags
        // and the launch check.
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->value : 0u;
    }

    uint8_t ServerEntityConfigProvider::getConfigByteValue( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->byteValue : 0u;
    }

    uint32_t ServerEntityConfigProvider::getEntityTemplateCrc( EntityId id )
    {
        return pEntitySystem->getEntityTemplateCrc( id );
    }

    bool ServerEntityConfigProvider::getEntityLocaTexts( uint32_t* pFirst, uint32_t* pSecond, EntityId id )
    {
        // Stops at the first LocaTextComponent in the entity's list; if it has no init data, the
        // result is false without looking further. pSecond may be null, but pFirst may not.
        if( !pEntitySystem->entityExists( id ) )
        {
            return false;
        }
        for( const ComponentHeader* pComponent = pEntitySystem->getEntityComponentList( id ); pComponent != nullptr;
             pComponent = pComponent->pNext )
        {
            if( pComponent->pDescriptor == nullptr || pComponent->pDescriptor->typeCrc != LocaTextComponent::TypeCrc )
            {
                continue;
            }
            const LocaTextComponent* pText = reinterpret_cast< const LocaTextComponent* >( pComponent );
            if( pText->pInitData == nullptr )
            {
                return false;
            }
            *pFirst = LocaTextComponent::getNameTag( *pText->pInitData );
            if( pSecond != nullptr )
            {
                *pSecond = LocaTextComponent::getDescriptionTag( *pText->pInitData );
            }
            return true;
        }
        return false;
    }

    bool ServerEntityConfigProvider::getTemplateConfigPair( uint32_t* pFirst, uint32_t* pSecond,
                                                            uint32_t templateCrc )
    {
        // Reads the template's declaration list, so no live entity is needed. The result is false
        // for an unknown template or one without a LocaTextComponent declaration that has init
        // data.
        const EntityTemplate* pTemplate =
            pTemplateRegistry != nullptr ? pTemplateRegistry->getTemplateData( templateCrc ) : nullptr;
        if( pTemplate == nullptr )
        {
            return false;
        }
        const ComponentDeclaration* pEntry =
            findDeclaration( pTemplate->components.pData, pTemplate->components.count, LocaTextComponent::TypeCrc );
        if( pEntry == nullptr || pEntry->pInitData == nullptr )
        {
            return false;
        }
        const uint32_t* pWords = static_cast< const uint32_t* >( pEntry->pInitData );
        *pFirst = pWords[ 0 ];
        *pSecond = pWords[ 2 ];
        return true;
    }

    bool ServerEntityConfigProvider::isRecipeAvailable( EntityId player, uint32_t recipeId )
    {
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, player );
        // False without player data or without a recipe accessor. The check itself is done by the
        // free function of the same name.
        if( pData == nullptr || pRecipeAccessor == nullptr )
        {
            return false;
        }
        return quor::isRecipeAvailable( &pData->recipes, recipeId, pRecipeAccessor );
    }

    bool ServerEntityConfigProvider::fillUnlockedRecipes()
    {
        QUOR_REPORT_NOT_IMPLEMENTED( "quor::ServerEntityConfigProvider::fillUnlockedRecipes" );
        return false;
    }

    float ServerEntityConfigProvider::getConfigFloatValue( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->floatValue : 8.0f;
    }

    uint32_t ServerEntityConfigProvider::getGrowFootprintKind( const ComponentDeclaration* pList, uint64_t count )
    {
        // Keeps the low two bits of the blocking flags, so the result is 0 to 3, and also 0 when
        // no blocking declaration exists.
        const ComponentDeclaration* pEntry = findDeclaration( pList, count, WorldBlockingComponent::TypeCrc );
        if( pEntry == nullptr || pEntry->pInitData == nullptr )
        {
            return 0u;
        }
        return static_cast< const WorldBlockingInitData* >( pEntry->pInitData )->commonInitData.flags & 3u;
    }

    bool ServerEntityConfigProvider::isWorldBlockingFlagSet( EntityId id )
    {
        // The component is read as a WorldBlockingComponentState; the result is false unless its
        // init data has IsAttachableTo set.
        const WorldBlockingComponentState* pBlocking = reinterpret_cast< const WorldBlockingComponentState* >(
            pEntitySystem->getComponent< WorldBlockingComponent >( id ) );
        return pBlocking != nullptr && pBlocking->pInitData != nullptr &&
               hasWorldBlockingFlag( pBlocking->pInitData->commonInitData.flags, WorldBlockingFlags_IsAttachableTo );
    }

    const void* ServerEntityConfigProvider::getImpactConfig( EntityId id )
    {
        const ImpactComponent* pImpact = pEntitySystem->getComponent< ImpactComponent >( id );
        // The config pointer is read from ImpactComponentConfigOffset inside the component.
        return pImpact != nullptr ? *componentMember< const void* >( pImpact, ImpactComponentConfigOffset ) : nullptr;
    }

    // An index past the table and a missing player both yield 0xffff.
    uint16_t ServerEntityConfigProvider::getPlayerSlotIndex( EntityId id, uint32_t index )
    {
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, id );
        // The index comes from scripts: one past the table reads nothing.
        return pData != nullptr && index < ServerPlayerControlData::SlotIndexCount ? pData->slotIndices[ index ]
                                                                                    : 0xffffu;
    }

    uint32_t ServerEntityConfigProvider::getPlayerClass( EntityId id )
    {
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, id );
        return pData != nullptr ? pData->playerClass : 0u;
    }

    bool ServerEntityConfigProvider::isEnemyFlagTimed( EntityId id )
    {
        const EnemyServerControlComponent* pEnemy = pEntitySystem->getComponent< EnemyServerControlComponent >( id );
        if( pEnemy == nullptr )
        {
            return false;
        }
        const EnemyControlState* pData = componentMember< EnemyControlState >( pEnemy, EnemyControlDataOffset );
        // True only when the bit of value 4 is set in the flags and the timer is still above 0.
        return ( pData->flags & 4u ) != 0u && pData->flagTimer > 0.0f;
    }

    const char* ServerEntityConfigProvider::getEntityName( EntityId id )
    {
        // Falls back to "UNKNOWN" for a missing entity, a missing template or an empty debug name.
        const EntityTemplate* pTemplate =
            pEntitySystem->entityExists( id ) ? pEntitySystem->getEntityTemplateConfig( id ) : nullptr;
        return pTemplate != nullptr && pTemplate->pDbgName != nullptr && pTemplate->pDbgName[ 0 ] != '\0'
                   ? pTemplate->pDbgName
                   : "UNKNOWN";
    }

    const char* ServerEntityConfigProvider::getTemplateName( uint32_t templateCrc )
    {
        const char* pName = pTemplateRegistry != nullptr ? pTemplateRegistry->getTemplateName( templateCrc ) : nullptr;
        // The fallback is the text "Invalid template CRC." with a trailing newline, never null.
        return pName != nullptr && pName[ 0 ] != '\0' ? pName : "Invalid template CRC.\n";
    }

    uint32_t ServerEntityConfigProvider::getConfigWordValue( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->word : 1u;
    }

    float ServerEntityConfigProvider::getPlayerFloatValue( EntityId id )
    {
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, id );
        return pData != nullptr ? pData->floatValue : 0.0f;
    }

    uint32_t ServerEntityConfigProvider::getTimeStandingStill( EntityId id )
    {
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, id );
        // Both counts come from the player data, so the result is in ticks: current 500 with
        // stopped 380 gives 120.
        return pData != nullptr ? getTicksSince( pData->currentTick, pData->stoppedMovingTick ) : 0u;
    }

    uint32_t ServerEntityConfigProvider::getTimeSinceLastMark( EntityId id )
    {
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, id );
        return pData != nullptr ? getTicksSince( pData->currentTick, pData->markTick ) : 0u;
    }

    const void* ServerEntityConfigProvider::getConfigPointerValue( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->pPointerValue : nullptr;
    }

    bool ServerEntityConfigProvider::getConfigFlag1( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->flag1 != 0u : true;
    }

    bool ServerEntityConfigProvider::getConfigFlag2( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->flag2 != 0u : true;
    }

    bool ServerEntityConfigProvider::isAllowedAsLaunchFromHitTarget( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->isAllowedAsLaunchFromHitTarget : true;
    }

    bool ServerEntityConfigProvider::isEnemyMoving( EntityId id )
    {
        const EnemyServerControlComponent* pEnemy = pEntitySystem->getComponent< EnemyServerControlComponent >( id );
        return pEnemy != nullptr && isEnemyAllowedToMove( pEnemy );
    }

    bool ServerEntityConfigProvider::entityExists( EntityId id ) { return pEntitySystem->entityExists( id ); }

    bool hasComponentWithConfigHash( const EntitySystem* pEntities, uint32_t typeHash, uint32_t templateCrc )
    {
        // An unknown type hash is false. Otherwise every instance of the type in storage is
        // scanned, whatever entity owns it, and the result is true as soon as one instance was
        // made from the template.
        const ComponentTypeDescriptor* pType = pEntities->pComponentTypeRegistry->findTypeByNameHash( typeHash );
        if( pType == nullptr )
        {
            return false;
        }
        // The end of the range has a null chunk, so iteration runs until the chunk chain runs out.
        const ComponentRange< const ComponentHeader > range{
            { pEntities->componentStorage.getFirstChunk( pType->typeIndex ), pType->componentSize, 0u },
            { nullptr, 0u, 0u } };
        for( const ComponentHeader* pInstance : range )
        {
            if( pInstance->pTemplate != nullptr && pInstance->pTemplate->templateCRC == templateCrc )
            {
                return true;
            }
        }
        return false;
    }

    bool ServerEntityConfigProvider::hasComponentOnTemplate( uint32_t componentNameHash, uint32_t value )
    {
        // The value is passed on as the template CRC.
        return hasComponentWithConfigHash( pEntitySystem, componentNameHash, value );
    }

    bool ServerEntityConfigProvider::isComponentTypeRegistered( uint32_t componentNameHash )
    {
        return pEntitySystem->pComponentTypeRegistry->findTypeByNameHash( componentNameHash ) != nullptr;
    }

    const void* ServerEntityConfigProvider::getConfigListPointer( EntityId id )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        return pRecord != nullptr ? pRecord->pList : nullptr;
    }

    uint8_t ServerEntityConfigProvider::getPlayerStateByte( EntityId id )
    {
        // Ids above 3 return 0 before any lookup.
        if( id > 3u )
        {
            return 0u;
        }
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, id );
        return pData != nullptr ? pData->stateByte : 0u;
    }

    bool ServerEntityConfigProvider::isInFirstPerson( EntityId id )
    {
        // Same guard: ids above 3 are false without a lookup.
        if( id > 3u )
        {
            return false;
        }
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, id );
        return pData != nullptr && pData->actions.firstPersonCameraActive;
    }

    bool ServerEntityConfigProvider::configListContains( EntityId id, uint32_t key )
    {
        const EntityConfigComponent::InitData* pRecord = getConfigRecord( this, id );
        // A linear scan of the record's list; no record or a null list gives false.
        for( uint64_t index = 0u; pRecord != nullptr && pRecord->pList != nullptr && index < pRecord->listCount;
             ++index )
        {
            if( pRecord->pList[ index ] == key )
            {
                return true;
            }
        }
        return false;
    }

    bool ServerEntityConfigProvider::templateListContains( EntityId id, uint32_t key )
    {
        // Checks only the hierarchy list, not the entity's own template CRC; isEntityOfTemplate
        // adds that check.
        const EntityTemplate* pTemplate =
            pEntitySystem->entityExists( id ) ? pEntitySystem->getEntityTemplateConfig( id ) : nullptr;
        for( uint32_t index = 0u; pTemplate != nullptr && index < pTemplate->templateHierarchy.count; ++index )
        {
            if( pTemplate->templateHierarchy.pData[ index ] == key )
            {
                return true;
            }
        }
        return false;
    }

    bool ServerEntityConfigProvider::isEntityOfTemplate( EntityId id, uint32_t templateCrc )
    {
        return pEntitySystem->entityExists( id ) &&
               ( getEntityTemplateCrc( id ) == templateCrc || templateListContains( id, templateCrc ) );
    }

    bool ServerEntityConfigProvider::isOfTemplateType( uint32_t templateCrc, uint32_t typeCrc )
    {
        // A CRC of 0 never matches, even against 0. Equal CRCs match before the registry is
        // consulted, so that case works without a registry.
        if( templateCrc == 0u )
        {
            return false;
        }
        if( templateCrc == typeCrc )
        {
            return true;
        }
        const EntityTemplate* pTemplate =
            pTemplateRegistry != nullptr ? pTemplateRegistry->getTemplateData( templateCrc ) : nullptr;
        for( uint32_t index = 0u; pTemplate != nullptr && index < pTemplate->templateHierarchy.count; ++index )
        {
            if( pTemplate->templateHierarchy.pData[ index ] == typeCrc )
            {
                return true;
            }
        }
        return false;
    }

    const void* ServerEntityConfigProvider::getRecipeKnowledge( EntityId id )
    {
        const ServerPlayerControlData* pData = getPlayerData( pEntitySystem, id );
        return pData != nullptr ? pData->recipes.knowledge : nullptr;
    }

    const void* ServerEntityConfigProvider::getEnvironmentRequirementConfig( EntityId id )
    {
        if( !pEntitySystem->entityExists( id ) )
        {
            return nullptr;
        }
        // The config is read only when findComponent returns a live component; the pointer is
        // stored at EnvironmentRequirementConfigOffset.
        const ComponentHeader* pComponent =
            pEntitySystem->findComponent( ServerEnvironmentRequirementComponent::getType(), id );
        return isLiveComponent( pComponent )
                   ? *componentMember< const void* >( pComponent, EnvironmentRequirementConfigOffset )
                   : nullptr;
    }
}  // namespace quor
