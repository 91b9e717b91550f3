/*
 * Turns the three loot events into entries of the island's pending drop queue. handle dispatches
 * on the event type. Single stacks and stack lists go straight into a local ring. A drop table
 * event first picks at most one world event modification, then evaluates the modification's table,
 * the bundle's own table or both into a 64-slot ring. Every path ends in spreadRing, which pops
 * the ring and gives each stack a facing and a staggered delay in the queue. Until setTables runs,
 * every CRC lookup finds nothing.
 */
#include "loot/sources/global/loot_event_handler.h"

#include "base/sources/global/random.h"
#include "base/sources/global/trace.h"
#include "loot/sources/global/loot_table_check.h"
#include "math/sources/global/quaternion_ops.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/world_event_island_actions.h"

#include <cmath>

namespace quor
{
    namespace
    {
        constexpr Vector3 Forward{ 0.0f, 0.0f, 1.0f, 0.0f };

        // A rotation about the Y axis built from the half angle, so 180 degrees gives { 0, 1, 0, 0
        // }.
        Quaternion makeYRotation( float radians )
        {
            return Quaternion{ 0.0f, std::sin( 0.5f * radians ), 0.0f, std::cos( 0.5f * radians ) };
        }

        // The CRC under which the bundle lists the table; 0 when it lists it nowhere.
        uint32_t findTableCrc( const LootDropTableReference* pTables, uint64_t count, const LootDropTable* pTable )
        {
            // A null table ends the loop at once and yields 0. The caller only compares against a
            // nonzero event CRC, so a modification whose source table is unlisted never matches.
            for( uint64_t index = 0u; pTable != nullptr && index < count; ++index )
            {
                if( pTables[ index ].dropTablePointer.get() == pTable )
                {
                    return pTables[ index ].dropTableCrc;
                }
            }
            return 0u;
        }
    }  // namespace

    Vector3 findPlayerDropSpot( LootGroundProbe* pGround, const Vector3& position, const Quaternion& facing )
    {
        float top = 0.0f;
        // The zero-length probe asks only about the voxel at the position itself. A hit whose top
        // is not above the position counts as free space, and the position is kept.
        if( pGround == nullptr || !pGround->probeDown( position, 0.0f, &top ) || top <= position.y )
        {
            return position;
        }
        // The spot in front of a player who faces a wall lies inside the wall, and the line from there to any
        // player is blocked at once: nobody could ever pick the item up. It goes back over the player instead,
        // where the player's own body keeps the voxels free.
        const Vector3 ahead = rotateVector( facing, Forward );
        // The full forward vector is subtracted, vertical part included, so a tilted facing also
        // shifts the spot up or down.
        return Vector3{ position.x - ahead.x, position.y - ahead.y, position.z - ahead.z, 0.0f };
    }

    bool testDropSpotAhead( LootGroundProbe* pGround, const Vector3& position, const Quaternion& facing )
    {
        if( pGround == nullptr )
        {
            return true;
        }
        const Vector3 ahead = rotateVector( facing, Forward );
        // Only the horizontal part of the forward axis is kept and normalised, so the spot is one
        // unit away whatever the pitch.
        const float length = std::sqrt( ahead.x * ahead.x + ahead.z * ahead.z );
        // A facing that points straight up or down has no horizontal part; scale 0 then probes
        // under the source position itself.
        const float scale = length > 1e-6f ? 1.0f / length : 0.0f;
        const Vector3 spot{ position.x + ahead.x * scale, position.y, position.z + ahead.z * scale, 0.0f };
        float hitHeight = 0.0f;
        // A failed probe (no ground within 8 units) also refuses the spot. For example, with the
        // source at y = 10, ground at 11.5 passes and ground at 12.5 fails.
        return pGround->probeDown( spot, LootEventHandler::DropSpotProbeLength, &hitHeight ) &&
               hitHeight <= position.y + LootEventHandler::DropSpotMaxRise;
    }

    // Must list exactly the types handle switches on; any other type reaching handle is ignored.
    void LootEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( LootDropItemStackEventData::SignatureCrc );
        pList->append( LootDropTableEventData::SignatureCrc );
        pList->append( LootDropItemStacksEventData::SignatureCrc );
    }

    void LootEventHandler::handle( const EventHeader* pEvent )
    {
        switch( pEvent->type )
        {
        case LootDropItemStackEventData::SignatureCrc:
        {
            const LootDropItemStackEventData& event = *static_cast< const LootDropItemStackEventData* >( pEvent->pData );
            // A one-slot ring: the push cannot fail. This is the only event that passes its
            // dropping entity on; the other two pass InvalidEntityId.
            LootStackRingOf< 1u > ring;
            ring.push( event.itemStack );
            // No delay, no relative turn, and a spread of up to 180 degrees either way, so
            // non-player drops may land in any direction.
            dropItemStack( &ring, event.dropStyle, event.position, event.lootSourceOrientation, event.droppingEntityId,
                           0.0f, 0.0f, 180.0f );
            break;
        }
        case LootDropTableEventData::SignatureCrc:
            handleDropTable( *static_cast< const LootDropTableEventData* >( pEvent->pData ) );
            break;
        case LootDropItemStacksEventData::SignatureCrc:
            handleStacks( *static_cast< const LootDropItemStacksEventData* >( pEvent->pData ) );
            break;
        default:
            break;
        }
    }

    void LootEventHandler::setTables( const LootDropTableReference* pTableList, uint64_t count )
    {
        pTables = pTableList;
        // A null list forces the count to 0, so later lookups never index it.
        tableCount = pTableList != nullptr ? count : 0u;
        for( uint64_t index = 0u; index < tableCount; ++index )
        {
            const LootDropTable* pTable = pTables[ index ].dropTablePointer.get();
            // A reference without table data is not checked and not traced. The check result is
            // not kept, so evaluate repeats it on every use.
            const LootDropTableCheck check =
                pTable != nullptr ? checkLootDropTable( *pTable ) : LootDropTableCheck{ LootDropTableFault_None, 0u, 0u };
            if( check.fault != LootDropTableFault_None )
            {
                const char* pName = pTables[ index ].dbgString != nullptr ? pTables[ index ].dbgString : "";
                traceError( "[LootEventHandler] Drop table 0x%08x '%s' refused: %s (group %d, entry %u).\n",
                            pTables[ index ].dropTableCrc, pName, getLootDropTableFaultText( check.fault ),
                            int32_t( check.groupIndex ), check.entryIndex );
            }
        }
    }

    void LootEventHandler::evaluate( LootStackRing* pRing, const LootDropTable& table )
    {
        // A malformed table was traced when the tables were set; it drops nothing.
        if( evaluation.pRandom != nullptr && checkLootDropTable( table ).fault == LootDropTableFault_None )
        {
            // The ring-full result is dropped; whatever was pushed before the ring filled still
            // gets spread.
            processLootDropTable( pRing, evaluation, table );
        }
    }

    bool LootEventHandler::evaluateTable( uint32_t dropTableCrc, LootStackRing* pRing )
    {
        const LootDropTable* pTable = findLootDropTableData( pTables, tableCount, dropTableCrc );
        if( pTable == nullptr )
        {
            return false;
        }
        evaluate( pRing, *pTable );
        // True only says the CRC was found. A malformed table, or a missing random generator,
        // still evaluates nothing.
        return true;
    }

    void LootEventHandler::handleDropTable( const LootDropTableEventData& event )
    {
        // One ring shared by the modification's table and the event's own table. The modification
        // is evaluated first, so its stacks take slots first and the own table gets what remains.
        LootStackRingOf< LootTableRingCapacity > ring;
        const LootModification* pTaken = nullptr;
        if( event.isDropTableReplaceableAndExtendable && pModifications != nullptr )
        {
            if( event.sourceEntityTemplateCRC != 0u )
            {
                // Entity-template modifications are searched first. The first one with the
                // template decides; if its table is unresolved, it breaks out without taking it,
                // and the drop table search below still runs.
                for( uint32_t index = 0u; index < pModifications->entityModificationCount; ++index )
                {
                    const EntityLootModification* pModification = pModifications->entityModifications[ index ];
                    if( pModification != nullptr &&
                        pModification->sourceEntityTemplateCRC == event.sourceEntityTemplateCRC )
                    {
                        if( pModification->modificationDropTable.get() != nullptr )
                        {
                            pTaken = pModification;
                        }
                        break;
                    }
                }
            }
            if( pTaken == nullptr && event.dropTableCrc != 0u )
            {
                for( uint32_t index = 0u; index < pModifications->dropTableModificationCount; ++index )
                {
                    const LootDropTableLootModification* pModification = pModifications->dropTableModifications[ index ];
                    // The event names its table by CRC while a modification holds a table pointer,
                    // so the pointer is mapped back to the CRC the bundle lists it under.
                    if( pModification != nullptr &&
                        findTableCrc( pTables, tableCount, pModification->sourceDropTable.get() ) == event.dropTableCrc )
                    {
                        // The first match decides, resolved or not.
                        if( pModification->modificationDropTable.get() != nullptr )
                        {
                            pTaken = pModification;
                        }
                        break;
                    }
                }
            }
        }
        bool evaluateOwnTable = true;
        if( pTaken != nullptr )
        {
            evaluate( &ring, *pTaken->modificationDropTable.get() );
            // Replace drops only the modification's loot; any other type extends the own table's
            // loot.
            evaluateOwnTable = pTaken->modificationType != LootModificationType_Replace;
        }
        if( evaluateOwnTable )
        {
            // A zero or unknown CRC evaluates nothing, silently.
            const LootDropTable* pTable = findLootDropTableData( pTables, tableCount, event.dropTableCrc );
            if( pTable != nullptr )
            {
                evaluate( &ring, *pTable );
            }
        }
        dropTableStacks( &ring, event.dropStyle, event.position, event.lootSourceOrientation, InvalidEntityId,
                         event.dropTimeDelay, event.dropAngleYRelativeRotation, event.dropAngleYDiversion );
    }

    void LootEventHandler::handleStacks( const LootDropItemStacksEventData& event )
    {
        // The traced number is the event's slot count, not the count of non-empty stacks.
        traceInfo( "[looteventhandler] Received Loot Drop Event. Droping %d stacks\n",
                   int32_t( LootDropItemStackCapacity ) );
        // The ring holds as many stacks as the event has slots, so no push fails.
        LootStackRingOf< LootDropItemStackCapacity > ring;
        for( uint32_t slot = 0u; slot < LootDropItemStackCapacity; ++slot )
        {
            const ItemStack& stack = event.itemStacks[ slot ];
            if( !isItemStackEmpty( stack ) )
            {
                ring.push( stack );
            }
            else
            {
                traceInfo( "[looteventhandler] Droping stack %d failed because it was empty\n", int32_t( slot ) );
            }
        }
        dropItemStacks( &ring, event.dropStyle, event.position, event.lootSourceOrientation, InvalidEntityId, 0.0f,
                        0.0f, 180.0f );
    }

    void LootEventHandler::dropItemStack( LootStackRing* pRing, uint32_t dropStyle, const Vector3& position,
                                          const Quaternion& orientation, EntityId droppingEntity, float totalDelay,
                                          float relativeRotation, float diversion )
    {
        spreadRing( pRing, dropStyle, position, orientation, droppingEntity, totalDelay, relativeRotation, diversion );
    }

    void LootEventHandler::dropTableStacks( LootStackRing* pRing, uint32_t dropStyle, const Vector3& position,
                                            const Quaternion& orientation, EntityId droppingEntity, float totalDelay,
                                            float relativeRotation, float diversion )
    {
        spreadRing( pRing, dropStyle, position, orientation, droppingEntity, totalDelay, relativeRotation, diversion );
    }

    void LootEventHandler::dropItemStacks( LootStackRing* pRing, uint32_t dropStyle, const Vector3& position,
                                           const Quaternion& orientation, EntityId droppingEntity, float totalDelay,
                                           float relativeRotation, float diversion )
    {
        spreadRing( pRing, dropStyle, position, orientation, droppingEntity, totalDelay, relativeRotation, diversion );
    }

    void LootEventHandler::spreadRing( LootStackRing* pRing, uint32_t dropStyle, const Vector3& position,
                                       const Quaternion& orientation, EntityId droppingEntity, float totalDelay,
                                       float relativeRotation, float diversion )
    {
        // The count is taken before popping so the delay step stays fixed while the ring drains.
        const uint32_t stackCount = pRing->count;
        if( stackCount == 0u )
        {
            return;
        }
        // Delays run from one step up to the full total, as taken starts at 1. For example, a
        // total of 3 over 4 stacks gives 0.75, 1.5, 2.25 and 3.0.
        const float step = totalDelay / float( stackCount );
        uint32_t taken = 0u;
        ItemStack stack{};
        // Stops once the queue is full or has no counter. Stacks still in the ring are then
        // discarded below.
        while( queue.pCount != nullptr && *queue.pCount < queue.capacity && pRing->pop( &stack ) )
        {
            ++taken;
            Quaternion facing = orientation;
            // A player's own drop keeps the way it faces: it lands in front of the player.
            if( dropStyle != LootDropStyle_Player )
            {
                facing = multiply( orientation, makeYRotation( relativeRotation * DegreesToRadians ) );
                // This draw comes from the same generator as table evaluation, one per popped
                // non-player stack, so spreading advances the seed sequence too.
                const float spread = evaluation.pRandom != nullptr
                                         ? evaluation.pRandom->nextFloatInRange( -diversion, diversion )
                                         : 0.0f;
                facing = multiply( facing, makeYRotation( spread * DegreesToRadians ) );
                // Without ground one unit ahead (or with a wall rising more than 2 units) the item goes the other
                // way.
                if( !testDropSpotAhead( pGround, position, facing ) )
                {
                    facing = multiply( facing, makeYRotation( 180.0f * DegreesToRadians ) );
                }
            }
            // An empty stack has already used its delay step and its spread draw, but takes no
            // queue slot.
            if( isItemStackEmpty( stack ) )
            {
                traceInfo( "[LootEventHandler] Empty item Stack.\n" );
                continue;
            }
            PendingItemDrop& drop = queue.pDrops[ ( *queue.pCount )++ ];
            // Clears whatever an earlier drop left in the slot, so fields set nowhere below start
            // at their defaults.
            drop = PendingItemDrop{};
            drop.delay = float( taken ) * step;
            drop.request.dropStyle = dropStyle;
            // A player's drop is moved back over the player when its spot is blocked. Other styles
            // keep the source position and carry their direction only in the facing.
            drop.request.position =
                dropStyle == LootDropStyle_Player ? findPlayerDropSpot( pGround, position, facing ) : position;
            drop.request.lootSourceOrientation = facing;
            drop.request.itemStack = stack;
            drop.request.droppingEntityId = droppingEntity;
        }
        // What the full queue left behind is lost.
        pRing->count = 0u;
        // Leaves the ring empty and consistent even when the full queue stopped popping early, so
        // the caller may reuse it.
        pRing->readIndex = pRing->writeIndex;
    }
}  // namespace quor
