/*
 * Implements the attribute nodes of impacts: applying buffs, modifiers that remember and later
 * take back what they added to a target's attribute, one-off attribute changes, script checks and
 * cooldowns. Each modifier node keeps ModifierEntry records in its node state. Every run first
 * withdraws the previous entries, then applies again and stores the new difference; the destroy
 * callback withdraws with evaluation, and the move callback empties the old block so the changes
 * are not taken back twice. Adding attributes or running a script can rebuild an impact into a new
 * block, so attributes are looked up again by impact id after such steps. Handlers pass their
 * input to the node's children, hand elements to runEntityFilterStep with a per-element filter, or
 * fail the impact.
 */
#include "vx_impacts/sources/global/impact_nodes_attributes.h"

#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/lua_binding.h"
#include "vx_impacts/sources/global/lua_state.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"

#include "base/sources/global/trace.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>

namespace quor
{
    using impactsystem::ImpactId;
    using impactsystem::InvalidImpactId;

    namespace
    {
        // A null impact gives null instead of a dereference, so callers can pass the result of an
        // impact search straight in.
        Attribute* findModifiedAttribute( Impact* pImpact, uint32_t nameId )
        {
            return pImpact != nullptr ? findAttribute( pImpact->pAttributes, pImpact->attributeCount, nameId )
                                      : nullptr;
        }

        // Looks only through the finder; null when the context has no finder or the entity carries
        // no impact.
        Impact* findTargetImpactOf( ImpactContext* pContext, EntityId id )
        {
            return pContext->pImpactFinder != nullptr ? pContext->pImpactFinder->getEntityImpact( id ) : nullptr;
        }

        // Resolves an id to the impact's current block, trying the finder first and the impact
        // system second. InvalidImpactId, or a context with neither, gives null. Callers use it
        // after steps that may rebuild an impact, where an earlier pointer may still point at the
        // old block.
        Impact* findLiveImpactById( ImpactContext* pContext, ImpactId id )
        {
            if( id == InvalidImpactId )
            {
                return nullptr;
            }
            if( pContext->pImpactFinder != nullptr )
            {
                return pContext->pImpactFinder->getImpact( id );
            }
            return pContext->pImpactSystem != nullptr ? pContext->pImpactSystem->getImpact( id ) : nullptr;
        }

        // The values of the attribute and of those below it in pre-order, the attribute first; at most four.
        struct ModifierSnapshot
        {
            // Positions past count stay 0.
            float values[ ModifierSnapshotValues ] = {};
            // How many of the values collectAttributeTree filled.
            uint64_t count = 0u;
        };
        // Fills the snapshot through a BoundedList over its own array, so collectAttributeTree
        // cannot write more than ModifierSnapshotValues values; count is copied from the list
        // afterwards.
        ModifierSnapshot takeModifierSnapshot( const Attribute& attribute )
        {
            ModifierSnapshot snapshot;
            BoundedList< float > list{ snapshot.values, 0u, ModifierSnapshotValues };
            collectAttributeTree( &list, nullptr, attribute, 0u, false );
            snapshot.count = list.count;
            return snapshot;
        }

        // The target's attribute of that name; when its impact lacks it, the declaration tree it belongs to in the
        // executing impact is added to the target impact first. Null when the target has no impact or the
        // attribute cannot be had; *pTargetId names the target impact otherwise.
        Attribute* makeSureOfTargetAttribute( ImpactId* pTargetId, Impact* pExecuting, ImpactContext* pContext,
                                              EntityId target, uint32_t nameId )
        {
            // A target without an impact returns null before *pTargetId is written, so callers
            // must start it at InvalidImpactId.
            Impact* pTarget = findTargetImpactOf( pContext, target );
            if( pTarget == nullptr )
            {
                return nullptr;
            }
            *pTargetId = pTarget->id;
            // Existing attribute: no rebuild happens and the pointer can be returned as is.
            if( Attribute* pAttribute = findModifiedAttribute( pTarget, nameId ); pAttribute != nullptr )
            {
                return pAttribute;
            }
            // Otherwise the executing impact must declare the attribute itself; taking its root
            // description lets the whole tree be added as one description (count 1).
            const Attribute* pDeclared = findModifiedAttribute( pExecuting, nameId );
            const AttributeDescription* pRoot = pDeclared != nullptr ? pDeclared->getRootDescription() : nullptr;
            // Fails when the executing impact lacks the attribute, the tree has no root
            // description, the context has no impact system, or the add is refused.
            if( pRoot == nullptr || pContext->pImpactSystem == nullptr ||
                !pContext->pImpactSystem->addAttributesToImpact( pTarget->id, pRoot, 1u ) )
            {
                return nullptr;
            }
            // Adding attributes rebuilds the target impact in a new block.
            return findModifiedAttribute( findLiveImpactById( pContext, *pTargetId ), nameId );
        }

        // Zeroes every remembered change and detaches the entry from its impact, so a later
        // withdraw finds no impact and only resets again.
        template< uint32_t ValueCount >
        void resetModifierEntry( ModifierEntry< ValueCount >* pEntry )
        {
            for( float& change : pEntry->changes )
            {
                change = 0.0f;
            }
            pEntry->impactId = InvalidImpactId;
        }

        // Takes back what the entry remembers. During a run the values are written without evaluation (the
        // reapplication evaluates); the destroy callback evaluates, since nothing follows it.
        template< uint32_t ValueCount >
        void withdrawModifierEntry( ModifierEntry< ValueCount >* pEntry, ImpactContext* pContext, uint32_t nameId,
                                    bool evaluate )
        {
            // The entry's impact is found again by id, since the target may have been rebuilt or
            // be gone. An unused entry (InvalidImpactId) or a vanished impact skips straight to
            // the reset.
            Attribute* pAttribute = findModifiedAttribute( findLiveImpactById( pContext, pEntry->impactId ), nameId );
            if( pAttribute != nullptr )
            {
                // Subtracts each remembered change from the current value at the same position,
                // keeping changes made by others: a value now at 15, of which 2 came from this
                // entry, is written back as 13.
                ModifierSnapshot snapshot = takeModifierSnapshot( *pAttribute );
                // Only positions present in both the current snapshot and the entry are corrected;
                // the others are written back unchanged.
                for( uint64_t index = 0u; index < snapshot.count && index < ValueCount; ++index )
                {
                    snapshot.values[ index ] -= pEntry->changes[ index ];
                }
                // Writes the corrected values back into the tree in the order the snapshot was
                // taken.
                pAttribute->applyTreeNoCollect( snapshot.values, snapshot.count, 0u, false, evaluate );
            }
            // The reset happens whether or not the attribute was found, so a second withdraw of
            // this entry does nothing.
            resetModifierEntry( pEntry );
        }

        // State must match the layout initModifierState set up for this node.
        template< typename State >
        State* getModifierState( Impact* pImpact, uint32_t nodeIndex )
        {
            return static_cast< State* >( pImpact->getNodeState( nodeIndex ) );
        }

        // Every entry is withdrawn under the one configured attribute name; cleared entries hold
        // InvalidImpactId and are only reset.
        template< typename State >
        void withdrawModifierEntries( State* pState, ImpactContext* pContext, bool evaluate )
        {
            for( auto& entry : pState->entries )
            {
                withdrawModifierEntry( &entry, pContext, pState->pConfig->attributeName, evaluate );
            }
        }

        // Runs when the node state is created: all entries start cleared and the config pointer is
        // kept for the handlers and for destroy. It always reports success.
        template< typename State >
        uint32_t initModifierState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig )
        {
            State* pState = getModifierState< State >( pImpact, nodeIndex );
            for( auto& entry : pState->entries )
            {
                resetModifierEntry( &entry );
            }
            pState->pConfig = static_cast< decltype( pState->pConfig ) >( pConfig );
            return ImpactNodeResult_Success;
        }

        // On destroy every target gets back what this node added, with evaluation on, unless
        // moveModifierState already cleared the entries.
        template< typename State >
        uint32_t destroyModifierState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext )
        {
            withdrawModifierEntries( getModifierState< State >( pImpact, nodeIndex ), pContext, true );
            return ImpactNodeResult_Success;
        }

        // A rebuilt impact keeps the remembered changes in its new block, and the old block's destroy callback
        // runs next: it must not withdraw them as well.
        template< typename State >
        void moveModifierState( const void* pOldState )
        {
            // The old state arrives as const but its entries must be emptied, hence the cast.
            State* pOld = static_cast< State* >( const_cast< void* >( pOldState ) );
            for( auto& entry : pOld->entries )
            {
                resetModifierEntry( &entry );
            }
        }

        // ---- Lua calls

        lua_State* getNodeLua( ImpactContext* pContext )
        {
            // Null when the context has no Lua state; the Lua-driven steps check this before
            // pushing anything.
            return pContext->pLuaState != nullptr ? pContext->pLuaState->pState : nullptr;
        }

        // A result counts only when the call succeeded and left a real boolean true on top of the
        // stack; a number, nil or failed call counts as false.
        bool isTrueScriptResult( lua_State* pLua, bool called )
        {
            return called && lua_type( pLua, -1 ) == LUA_TBOOLEAN && lua_toboolean( pLua, -1 ) != 0;
        }

        // Runs the formula once and calls "applyModifier" for one target: the snapshot difference is remembered
        // in the entry and the target's tree evaluated. False when the target has no impact or no attribute.
        bool applyFormulaToTarget( ModifierEntry< ModifierSnapshotValues >* pEntry, LuaScriptCall* pCall,
                                   Impact* pExecuting, ImpactContext* pContext, EntityId target, uint32_t nameId )
        {
            // Stays InvalidImpactId when the target has no impact.
            ImpactId targetId = InvalidImpactId;
            Attribute* pAttribute = makeSureOfTargetAttribute( &targetId, pExecuting, pContext, target, nameId );
            if( pAttribute == nullptr )
            {
                return false;
            }
            // Values before the script runs; the difference from the values after it is what the
            // entry remembers.
            const ModifierSnapshot before = takeModifierSnapshot( *pAttribute );
            lua_State* pLua = getNodeLua( pContext );
            if( pLua != nullptr )
            {
                // Looked up again by id because makeSureOfTargetAttribute may have rebuilt the
                // target.
                Impact* pTarget = findLiveImpactById( pContext, targetId );
                // The script receives the attribute, the target impact and the executing impact,
                // pushed in that order.
                pushAttributeLuaObject( pLua, pAttribute, pTarget, false );
                pushImpactLuaObject( pLua, pTarget, true );
                pushImpactLuaObject( pLua, pExecuting, true );
                // No results are asked for: the return value is ignored and only the script's
                // effect on the attribute counts.
                callLuaScriptGlobal( pCall, "applyModifier", 0 );
                endLuaScriptCall( pCall );
                // The script may have rebuilt the target impact.
                pAttribute = findModifiedAttribute( findLiveImpactById( pContext, targetId ), nameId );
                if( pAttribute == nullptr )
                {
                    return false;
                }
            }
            // Without Lua the snapshot equals the one before, so every change comes out 0 and the
            // target is still recorded.
            const ModifierSnapshot after = takeModifierSnapshot( *pAttribute );
            // Positions missing from either snapshot are stored as 0: before {10, 4} and after
            // {13, 4, 1} give changes {3, 0, 0, 0}.
            for( uint64_t index = 0u; index < ModifierSnapshotValues; ++index )
            {
                pEntry->changes[ index ] =
                    index < after.count && index < before.count ? after.values[ index ] - before.values[ index ] : 0.0f;
            }
            // The target id lets the next run or the destroy callback withdraw exactly this
            // difference.
            pEntry->impactId = targetId;
            // Evaluation happens once per target, after the difference has been captured.
            pAttribute->evaluateTree();
            return true;
        }

        // value + the configured value, with the attribute's clamping; only what was applied is remembered.
        bool applySimpleToTarget( ModifierEntry< 1u >* pEntry, Impact* pExecuting, ImpactContext* pContext,
                                  EntityId target, const ApplyModifierSimpleImpactNodeConfig& config )
        {
            // Stays InvalidImpactId when the target has no impact.
            ImpactId targetId = InvalidImpactId;
            Attribute* pAttribute =
                makeSureOfTargetAttribute( &targetId, pExecuting, pContext, target, config.attributeName );
            if( pAttribute == nullptr )
            {
                return false;
            }
            // The change is measured after setValue, so clamping shows in it: with a value of 9, a
            // configured +5 and a maximum of 10, the entry remembers 1, not 5.
            const float before = pAttribute->getValue();
            pAttribute->setValue( before + config.value );
            pEntry->changes[ 0 ] = pAttribute->getValue() - before;
            pEntry->impactId = targetId;
            pAttribute->evaluateTree();
            return true;
        }

        // Both traces write an error line for the impact's owner with the impact's debug name; the
        // count is narrowed to int32_t to match %d.
        void traceInvalidTargetCount( ImpactContext* pContext, const Impact* pImpact, uint64_t count )
        {
            traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(),
                           "Impact %s: Apply Modifier Invalid Target Count %d", pImpact->getDebugName(),
                           int32_t( count ) );
        }
        void traceTooManyTargets( ImpactContext* pContext, const Impact* pImpact, uint64_t count )
        {
            traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(),
                           "Impact %s: Apply Modifier Target Count too high! %d", pImpact->getDebugName(),
                           int32_t( count ) );
        }

        // The handlers treat a null result as having no elements to walk.
        const EntityInteractionData* entityElementsOf( const ImpactDataArray& input )
        {
            return getEntityElements( input );
        }

        // ---- the filters of ChangeAttribute and CheckAttribute

        struct AttributeScriptFilter
        {
            // The impact running the node; the scripts receive it as the executing impact.
            Impact* pImpact;
            // Used to find target impacts and the Lua state.
            ImpactContext* pContext;
            LuaScriptCall* pCall;      // ChangeAttribute: the formula ran once before the elements
            const LuaObject* pScript;  // CheckAttribute: runs before each call
        };

        // Filter callback for runEntityFilterStep, with an AttributeScriptFilter as user data. An
        // element whose target has no impact, or any element when there is no Lua state, gives
        // false.
        bool changeAttributeOfElement( void* pUser, const EntityInteractionData& element )
        {
            const AttributeScriptFilter* pFilter = static_cast< const AttributeScriptFilter* >( pUser );
            Impact* pTarget = findTargetImpactOf( pFilter->pContext, element.target.id );
            lua_State* pLua = getNodeLua( pFilter->pContext );
            if( pTarget == nullptr || pLua == nullptr )
            {
                return false;
            }
            // The script sees a copy; the object empties when the call ends.
            Vector3 contactPoint = element.contactPoint;
            // changeAttribute receives the target impact, the executing impact, the contact point,
            // the source inventory slot and the isElementTargetBehind answer, in that order.
            pushImpactLuaObject( pLua, pTarget, false );
            pushImpactLuaObject( pLua, pFilter->pImpact, false );
            pushVector3LuaObject( pLua, &contactPoint );
            pushLuaUnsigned( pLua, getSourceInventorySlot( pFilter->pImpact ) );
            lua_pushboolean( pLua, isElementTargetBehind( element ) ? 1 : 0 );
            // One result is asked for so the boolean answer is on the stack; endLuaScriptCall runs
            // before contactPoint leaves scope.
            const bool passed = isTrueScriptResult( pLua, callLuaScriptGlobal( pFilter->pCall, "changeAttribute", 1 ) );
            endLuaScriptCall( pFilter->pCall );
            return passed;
        }

        // Calls "checkAttribute" with the target impact (an empty object for none), the executing impact and the
        // source slot, after running the script's chunk; true when it answers true.
        bool callCheckAttribute( ImpactContext* pContext, const LuaObject* pScript, Impact* pTarget,
                                 Impact* pExecuting )
        {
            // Without a Lua state the check gives false, so no children run.
            if( pContext->pLuaState == nullptr )
            {
                return false;
            }
            lua_State* pLua = pContext->pLuaState->pState;
            // Each check begins and ends its own call here, so nothing carries over between
            // elements.
            LuaScriptCall call;
            beginLuaScriptCall( &call, pContext->pLuaState, pScript );
            pushImpactLuaObject( pLua, pTarget, false );
            pushImpactLuaObject( pLua, pExecuting, false );
            pushLuaUnsigned( pLua, getSourceInventorySlot( pExecuting ) );
            const bool passed = isTrueScriptResult( pLua, callLuaScriptGlobal( &call, "checkAttribute", 1 ) );
            endLuaScriptCall( &call );
            return passed;
        }

        // Filter callback for CheckAttribute: gives true only when callCheckAttribute answers true
        // for the element's target.
        bool checkAttributeOfElement( void* pUser, const EntityInteractionData& element )
        {
            const AttributeScriptFilter* pFilter = static_cast< const AttributeScriptFilter* >( pUser );
            return callCheckAttribute( pFilter->pContext, pFilter->pScript,
                                       findTargetImpactOf( pFilter->pContext, element.target.id ), pFilter->pImpact );
        }

        // Treats components within 1e-20 of zero as zero, so the normalisation below never divides
        // by a near-zero length.
        bool isNegligibleComponent( float value )
        {
            return std::fabs( value ) <= 1e-20f;
        }
    }  // namespace

    // True when the target's forward direction and the source-to-target direction point the same
    // way in the x-z plane, i.e. the target faces away from the source; height is ignored.
    bool isElementTargetBehind( const EntityInteractionData& element )
    {
        // Without a source entity there is no direction to compare.
        if( element.source.id == InvalidEntityId )
        {
            return false;
        }
        const float dx = element.target.position.x - element.source.position.x;
        const float dz = element.target.position.z - element.source.position.z;
        // The target orientation applied to (0, 0, 1), in x and z.
        const Quaternion& q = element.target.orientation;
        // x and z of the rotated unit z-axis, from the third column of the quaternion's rotation
        // matrix.
        const float fx = 2.0f * ( q.x * q.z + q.w * q.y );
        const float fz = 1.0f - 2.0f * ( q.x * q.x + q.y * q.y );
        // Source and target at the same spot in the plane, or a forward axis pointing straight up
        // or down, leave no direction and give false.
        if( ( isNegligibleComponent( dx ) && isNegligibleComponent( dz ) ) ||
            ( isNegligibleComponent( fx ) && isNegligibleComponent( fz ) ) )
        {
            return false;
        }
        const float dLength = std::sqrt( dx * dx + dz * dz );
        const float fLength = std::sqrt( fx * fx + fz * fz );
        // Cosine of the angle between the two unit vectors: source at (0,0,0), target at (0,0,5)
        // with identity orientation give d (0,5) and f (0,1), cosine 1, so true. A right angle
        // gives 0, so false.
        return ( dx / dLength ) * ( fx / fLength ) + ( dz / dLength ) * ( fz / fLength ) > 0.0f;
    }

    // ---- ApplyBuffToTarget

    uint32_t apply_buff_to_target_impact_node::initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig,
                                                          ImpactContext* )
    {
        // The node state holds the bytes of the config pointer itself.
        std::memcpy( pImpact->getNodeState( nodeIndex ), &pConfig, sizeof( pConfig ) );
        const auto* pNode = static_cast< const ApplyBuffToTargetImpactNodeConfig* >( pConfig );
        // Without an applied impact description the node aborts at init.
        return pNode->appliedImpact.get() != nullptr ? ImpactNodeResult_Success : ImpactNodeResult_Abort;
    }

    void apply_buff_to_target_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact,
                                                                                  ImpactContext* pContext,
                                                                                  uint32_t nodeIndex,
                                                                                  const ImpactDataArray& input )
    {
        // Only entity interaction data is accepted; any other element type fails the whole impact.
        if( input.elementType != EntityInteractionData::SignatureCrc )
        {
            failImpact( pImpact );
            return;
        }
        const auto* pConfig = getNodeConfig< ApplyBuffToTargetImpactNodeConfig >( pImpact, nodeIndex );
        const ImpactDescription* pBuff = static_cast< const ImpactDescription* >( pConfig->appliedImpact.get() );
        const EntityInteractionData* pElements = entityElementsOf( input );
        const uint32_t* pCopied = pConfig->copyAttributesFromSource.pData;
        // A null list counts as no attributes to copy.
        const uint64_t copiedCount = pCopied != nullptr ? pConfig->copyAttributesFromSource.count : 0u;
        // Compared with the running buffs below so that the executing impact is never stopped.
        const ImpactId executingId = pImpact->id;
        for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
        {
            const EntityId target = pElements[ index ].target.id;
            // Re-applying a buff replaces the one that runs on the target.
            if( pBuff != nullptr && pContext->pImpactFinder != nullptr && pContext->pImpactSystem != nullptr )
            {
                // Up to 64 running impacts with the buff's CRC on this target are collected; the
                // BoundedList caps the count.
                ImpactId running[ 64 ];
                BoundedList< ImpactId > list{ running, 0u, 64u };
                pContext->pImpactFinder->collectImpactsOfTargetByCrc( &list, pBuff->impactCRC, target );
                for( uint64_t found = 0u; found < list.count; ++found )
                {
                    // A buff that applies itself to its own target does not stop the impact that runs it: outside
                    // an impact pass the stop would free the block this handler is working in.
                    if( running[ found ] != executingId )
                    {
                        pContext->pImpactSystem->stopImpact( running[ found ] );
                    }
                }
                ImpactId started = InvalidImpactId;
                // The new buff is a child of the executing impact, with the same owner and
                // spawner, aimed at this target, and copies the listed attributes from the source.
                if( pContext->pImpactSystem->startChildImpactWithAttributes( &started, pImpact->getOwner(), target,
                                                                             pImpact->getSpawner(), pBuff, executingId,
                                                                             true, pCopied, copiedCount ) )
                {
                    // The id was just returned by a successful start, so the lookup is used
                    // without a null check.
                    pContext->pImpactSystem->getImpact( started )->setReleaseWhenFinished();
                }
            }
            // One BuffApplied gameplay event per element, posted even when no buff could be
            // started; skipped when there is no event system or posting fails.
            EventHeader* pHeader = nullptr;
            if( pContext->pEventSystem != nullptr && pContext->pEventSystem->postGameplayEvent( &pHeader, nullptr ) )
            {
                GameplayEventData* pData = static_cast< GameplayEventData* >( pHeader->pData );
                pData->type = BuffAppliedGameplayEvent;
                pData->zOrder = 0xffffffffu;
                // The buffed target is reported as the event's source entity, with its template
                // CRC when a config provider exists and the target is valid, else 0; the target
                // fields stay empty.
                pData->sourceEntityTemplateCRC = pContext->pEntityConfigProvider != nullptr && target != InvalidEntityId
                                                     ? pContext->pEntityConfigProvider->getEntityTemplateCrc( target )
                                                     : 0u;
                pData->targetEntityTemplateCRC = 0u;
                pData->sourceEntityId = target;
                pData->targetEntityId = InvalidEntityId;
                pData->voxelType = 0u;
            }
        }
        // Children run once with the whole input after every element has been handled.
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    // ---- the modifiers

    uint32_t apply_modifier_impact_node::initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig,
                                                    ImpactContext* )
    {
        // Each modifier node type wires the shared init, destroy and move templates to its own
        // state type; the types differ in state type and apply step.
        return initModifierState< ApplyModifierState >( pImpact, nodeIndex, pConfig );
    }
    uint32_t apply_modifier_impact_node::destroyState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext )
    {
        return destroyModifierState< ApplyModifierState >( pImpact, nodeIndex, pContext );
    }
    void apply_modifier_impact_node::moveState( Impact*, uint32_t, const void* pOldState, void*, ImpactContext* )
    {
        moveModifierState< ApplyModifierState >( pOldState );
    }

    void apply_modifier_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext,
                                                                            uint32_t nodeIndex,
                                                                            const ImpactDataArray& input )
    {
        // Exactly one target with entity elements is required; zero or several targets trace and
        // fail the impact.
        if( input.count != 1u || entityElementsOf( input ) == nullptr )
        {
            traceInvalidTargetCount( pContext, pImpact, input.count );
            failImpact( pImpact );
            return;
        }
        ApplyModifierState* pState = getModifierState< ApplyModifierState >( pImpact, nodeIndex );
        // The previous application is withdrawn without evaluation first, so running the node
        // again replaces its change instead of stacking it; the apply step evaluates afterwards.
        withdrawModifierEntries( pState, pContext, false );
        LuaScriptCall call{};
        if( pContext->pLuaState != nullptr )
        {
            // The formula call is begun once here and handed to the apply step.
            beginLuaScriptCall( &call, pContext->pLuaState, pState->pConfig->formula.get() );
        }
        // On failure nothing is remembered for the target, since the withdraw already reset the
        // entry.
        if( !applyFormulaToTarget( &pState->entries[ 0 ], &call, pImpact, pContext,
                                   entityElementsOf( input )[ 0 ].target.id, pState->pConfig->attributeName ) )
        {
            if( pContext->pLuaState != nullptr )
            {
                endLuaScriptCall( &call );
            }
            failImpact( pImpact );
            return;
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    uint32_t apply_modifier_multi_target_impact_node::initState( Impact* pImpact, uint32_t nodeIndex,
                                                                 const void* pConfig, ImpactContext* )
    {
        return initModifierState< ApplyModifierMultiTargetState >( pImpact, nodeIndex, pConfig );
    }
    uint32_t apply_modifier_multi_target_impact_node::destroyState( Impact* pImpact, uint32_t nodeIndex,
                                                                    ImpactContext* pContext )
    {
        return destroyModifierState< ApplyModifierMultiTargetState >( pImpact, nodeIndex, pContext );
    }
    void apply_modifier_multi_target_impact_node::moveState( Impact*, uint32_t, const void* pOldState, void*,
                                                             ImpactContext* )
    {
        moveModifierState< ApplyModifierMultiTargetState >( pOldState );
    }

    void apply_modifier_multi_target_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact,
                                                                                         ImpactContext* pContext,
                                                                                         uint32_t nodeIndex,
                                                                                         const ImpactDataArray& input )
    {
        // At most ModifierMaxTargets elements, one entry each; more fail the impact before
        // anything is withdrawn. Zero targets only withdraw and run the children.
        if( input.count > ModifierMaxTargets )
        {
            traceTooManyTargets( pContext, pImpact, input.count );
            failImpact( pImpact );
            return;
        }
        ApplyModifierMultiTargetState* pState = getModifierState< ApplyModifierMultiTargetState >( pImpact, nodeIndex );
        withdrawModifierEntries( pState, pContext, false );
        LuaScriptCall call{};
        if( pContext->pLuaState != nullptr )
        {
            beginLuaScriptCall( &call, pContext->pLuaState, pState->pConfig->formula.get() );
        }
        const EntityInteractionData* pElements = entityElementsOf( input );
        // Entry index follows element index, so the difference for target i lands in entries[i].
        for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
        {
            // A target without an impact or the attribute is skipped.
            applyFormulaToTarget( &pState->entries[ index ], &call, pImpact, pContext, pElements[ index ].target.id,
                                  pState->pConfig->attributeName );
        }
        if( pContext->pLuaState != nullptr )
        {
            endLuaScriptCall( &call );
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    uint32_t apply_modifier_simple_impact_node::initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig,
                                                           ImpactContext* )
    {
        return initModifierState< ApplyModifierSimpleState >( pImpact, nodeIndex, pConfig );
    }
    uint32_t apply_modifier_simple_impact_node::destroyState( Impact* pImpact, uint32_t nodeIndex,
                                                              ImpactContext* pContext )
    {
        return destroyModifierState< ApplyModifierSimpleState >( pImpact, nodeIndex, pContext );
    }
    void apply_modifier_simple_impact_node::moveState( Impact*, uint32_t, const void* pOldState, void*, ImpactContext* )
    {
        moveModifierState< ApplyModifierSimpleState >( pOldState );
    }

    void apply_modifier_simple_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact,
                                                                                   ImpactContext* pContext,
                                                                                   uint32_t nodeIndex,
                                                                                   const ImpactDataArray& input )
    {
        if( input.count != 1u || entityElementsOf( input ) == nullptr )
        {
            traceInvalidTargetCount( pContext, pImpact, input.count );
            failImpact( pImpact );
            return;
        }
        // The single entry takes the one target's change.
        ApplyModifierSimpleState* pState = getModifierState< ApplyModifierSimpleState >( pImpact, nodeIndex );
        withdrawModifierEntries( pState, pContext, false );
        // The whole config goes in, since the simple apply reads both the attribute name and the
        // value.
        if( !applySimpleToTarget( &pState->entries[ 0 ], pImpact, pContext, entityElementsOf( input )[ 0 ].target.id,
                                  *pState->pConfig ) )
        {
            failImpact( pImpact );
            return;
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    uint32_t apply_modifier_simple_multi_target_impact_node::initState( Impact* pImpact, uint32_t nodeIndex,
                                                                        const void* pConfig, ImpactContext* )
    {
        return initModifierState< ApplyModifierSimpleMultiTargetState >( pImpact, nodeIndex, pConfig );
    }
    uint32_t apply_modifier_simple_multi_target_impact_node::destroyState( Impact* pImpact, uint32_t nodeIndex,
                                                                           ImpactContext* pContext )
    {
        return destroyModifierState< ApplyModifierSimpleMultiTargetState >( pImpact, nodeIndex, pContext );
    }
    void apply_modifier_simple_multi_target_impact_node::moveState( Impact*, uint32_t, const void* pOldState, void*,
                                                                    ImpactContext* )
    {
        moveModifierState< ApplyModifierSimpleMultiTargetState >( pOldState );
    }

    void apply_modifier_simple_multi_target_impact_node::handleImpactWithEntityInteractionData(
        Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
    {
        if( input.count > ModifierMaxTargets )
        {
            traceTooManyTargets( pContext, pImpact, input.count );
            failImpact( pImpact );
            return;
        }
        ApplyModifierSimpleMultiTargetState* pState =
            getModifierState< ApplyModifierSimpleMultiTargetState >( pImpact, nodeIndex );
        withdrawModifierEntries( pState, pContext, false );
        const EntityInteractionData* pElements = entityElementsOf( input );
        // Every target is tried even after one fails; the impact fails afterwards if any did,
        // while the others keep their changes in their entries for later withdrawal.
        bool allApplied = true;
        for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
        {
            allApplied &= applySimpleToTarget( &pState->entries[ index ], pImpact, pContext,
                                               pElements[ index ].target.id, *pState->pConfig );
        }
        if( !allApplied )
        {
            failImpact( pImpact );
            return;
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    // ---- one-off changes, checks and cooldowns

    void change_attribute_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext,
                                                                              uint32_t nodeIndex,
                                                                              const ImpactDataArray& input )
    {
        // The formula call is begun once; runEntityFilterStep calls changeAttributeOfElement per
        // element with this filter as user data, and the call is ended afterwards.
        const auto* pConfig = getNodeConfig< ChangeAttributeImpactNodeConfig >( pImpact, nodeIndex );
        LuaScriptCall call{};
        if( pContext->pLuaState != nullptr )
        {
            beginLuaScriptCall( &call, pContext->pLuaState, pConfig->formula.get() );
        }
        // The script field stays null: ChangeAttribute uses only the call begun above.
        AttributeScriptFilter filter{ pImpact, pContext, &call, nullptr };
        runEntityFilterStep( pImpact, pContext, nodeIndex, input, &changeAttributeOfElement, &filter );
        if( pContext->pLuaState != nullptr )
        {
            endLuaScriptCall( &call );
        }
    }

    void change_attribute_simple_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact,
                                                                                     ImpactContext* pContext,
                                                                                     uint32_t nodeIndex,
                                                                                     const ImpactDataArray& input )
    {
        const auto* pConfig = getNodeConfig< ChangeAttributeSimpleImpactNodeConfig >( pImpact, nodeIndex );
        const EntityInteractionData* pElements = entityElementsOf( input );
        // A permanent change: nothing is remembered, so no later withdraw takes it back. Targets
        // without an impact or the attribute are skipped, and no attribute is added to them.
        for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
        {
            Attribute* pAttribute = findModifiedAttribute( findTargetImpactOf( pContext, pElements[ index ].target.id ),
                                                           pConfig->attributeName );
            if( pAttribute != nullptr )
            {
                pAttribute->setValue( pAttribute->getValue() + pConfig->value );
            }
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    // Without entity data the executing impact's own attribute is changed; a missing attribute
    // fails the impact.
    void change_attribute_simple_impact_node::handleImpact( Impact* pImpact, ImpactContext* pContext,
                                                            uint32_t nodeIndex, const ImpactDataArray& input )
    {
        const auto* pConfig = getNodeConfig< ChangeAttributeSimpleImpactNodeConfig >( pImpact, nodeIndex );
        Attribute* pAttribute = findModifiedAttribute( pImpact, pConfig->attributeName );
        if( pAttribute == nullptr )
        {
            failImpact( pImpact );
            return;
        }
        pAttribute->setValue( pAttribute->getValue() + pConfig->value );
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    void check_attribute_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext,
                                                                             uint32_t nodeIndex,
                                                                             const ImpactDataArray& input )
    {
        const auto* pConfig = getNodeConfig< CheckAttributeImpactNodeConfig >( pImpact, nodeIndex );
        // pCall stays null: each check begins its own call in callCheckAttribute.
        AttributeScriptFilter filter{ pImpact, pContext, nullptr, pConfig->script.get() };
        runEntityFilterStep( pImpact, pContext, nodeIndex, input, &checkAttributeOfElement, &filter );
    }

    void check_attribute_impact_node::handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input )
    {
        // Without entity data the executing impact is passed both as target and as executing
        // impact.
        const auto* pConfig = getNodeConfig< CheckAttributeImpactNodeConfig >( pImpact, nodeIndex );
        // A false answer runs no children but leaves the impact running.
        if( callCheckAttribute( pContext, pConfig->script.get(), pImpact, pImpact ) )
        {
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }

    void set_cooldown_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext,
                                                                          uint32_t nodeIndex,
                                                                          const ImpactDataArray& input )
    {
        // The script chunk is begun once, then setCooldown is called per element with the target
        // impact and the executing impact; its result is ignored.
        const auto* pConfig = getNodeConfig< SetCooldownImpactNodeConfig >( pImpact, nodeIndex );
        lua_State* pLua = getNodeLua( pContext );
        if( pLua != nullptr )
        {
            LuaScriptCall call;
            beginLuaScriptCall( &call, pContext->pLuaState, pConfig->script.get() );
            const EntityInteractionData* pElements = entityElementsOf( input );
            for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
            {
                pushImpactLuaObject( pLua, findTargetImpactOf( pContext, pElements[ index ].target.id ), false );
                pushImpactLuaObject( pLua, pImpact, false );
                callLuaScriptGlobal( &call, "setCooldown", 0 );
                endLuaScriptCall( &call );
            }
            endLuaScriptCall( &call );
        }
        // Children run even when there is no Lua state.
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    void update_cooldown_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext,
                                                                             uint32_t nodeIndex,
                                                                             const ImpactDataArray& input )
    {
        // Counts down the executing impact's own cooldown attributes, not the target's, once per
        // element whose target has an impact: cooldown 0.5, secondsPerTick 0.1 and two such
        // elements leave 0.3.
        const auto* pConfig = getNodeConfig< UpdateCooldownImpactNodeConfig >( pImpact, nodeIndex );
        const EntityInteractionData* pElements = entityElementsOf( input );
        const uint32_t* pNames = pConfig->cooldownAttributes.pData;
        // A null name list counts as no cooldowns.
        const uint64_t nameCount = pNames != nullptr ? pConfig->cooldownAttributes.count : 0u;
        for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
        {
            if( findTargetImpactOf( pContext, pElements[ index ].target.id ) == nullptr )
            {
                continue;
            }
            for( uint64_t name = 0u; name < nameCount; ++name )
            {
                Attribute* pCooldown = findModifiedAttribute( pImpact, pNames[ name ] );
                // Values at 0 or below are left untouched.
                if( pCooldown != nullptr && pCooldown->getValue() > 0.0f )
                {
                    // The result is clamped at 0: 0.05 left with 0.1 per tick becomes 0, not
                    // -0.05.
                    const float left = pCooldown->getValue() - pContext->secondsPerTick;
                    pCooldown->setValue( left > 0.0f ? left : 0.0f );
                }
            }
        }
        // Children run even when no cooldown changed.
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }
}  // namespace quor
