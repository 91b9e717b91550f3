#include "program_test_fixtures.h"
#include "stored_blobs.h"

#include "vx_world/sources/global/island_load_save.h"

#include <optional>

// A playing island keeps what its players change on disk as they play: a server killed without warning (no stop, no
// unload) finds the changes again when it starts anew.

namespace quor
{
    namespace
    {
        // A chunk as the save folder holds it now: its voxels (prop blocks read as empty) and the document's bytes,
        // in which its entities are.
        struct StoredChunk
        {
            std::vector< uint8_t > voxels;
            std::vector< uint8_t > document;

            uint8_t voxel( VoxelIndex index ) const { return voxels[ getVoxelOffsetInChunk( index ) ]; }
            // The document holds the number (a template's CRC, say) as a little-endian 32-bit value.
            bool mentions( uint32_t value ) const
            {
                const uint8_t bytes[ 4 ] = { uint8_t( value ), uint8_t( value >> 8u ), uint8_t( value >> 16u ),
                                             uint8_t( value >> 24u ) };
                return std::search( document.begin(), document.end(), bytes, bytes + 4 ) != document.end();
            }
        };

        // The chunk as the main file of the container that holds it has it, below the program's save folder; none
        // while no complete image holds it (a write may be renaming the files), with the reason in the problem.
        std::optional< StoredChunk > readStoredChunk( const ProgramFolder& program, ChunkIndex index,
                                                      std::string* pProblem = nullptr )
        {
            std::string problem;
            const std::optional< std::vector< uint8_t > > document =
                readStoredBlob( program, getChunkBlobTag(), index, &problem );
            std::optional< StoredChunk > result;
            if( document.has_value() )
            {
                auto pRecord = std::make_unique< ChunkRecord >();
                pRecord->index = index;
                problem = "its document is refused";
                if( readStoredDocument( *document, [ & ]( SaveDataLoadState* pState )
                                        { return readChunkDocument( pRecord.get(), pState ); } ) )
                {
                    result = StoredChunk{ std::vector< uint8_t >( pRecord->voxels, pRecord->voxels + ChunkVoxelCount ),
                                          *document };
                }
            }
            if( pProblem != nullptr && !result.has_value() )
            {
                *pProblem = problem;
            }
            return result;
        }
    }  // namespace

    // A player mines a block out of the ground and waits until the save folder has it; then it puts a stone block a
    // voxel further and a lantern further still, places a chest between itself and the mined block, opens it and
    // puts its copper ore into it. Once the save folder holds all of it (the island saves while it plays: no stop, no
    // unload, no player leaving), the server is killed. The new start serves the island as the player left it: the
    // block mined, the stone block and the lantern, once, in their cells, and the chest, from which a newcomer takes
    // the ore.
    TEST( ServerProgram, WhatAPlayerChangedIsKeptWhenTheServerIsKilledWhileTheIslandPlays )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Crashing", &key, ", \"canInteractWithChests\": true" ) );
        const uint32_t pickaxeId = computeCrc32( "wooden_pickaxe", 14u );
        const uint32_t stoneBlockId = computeCrc32( "stone_block", 11u );
        const uint32_t lanternId = computeCrc32( "lantern", 7u );
        const uint32_t chestId = computeCrc32( "chest", 5u );
        constexpr uint16_t OreSlot = 4u;
        const std::vector< StartStack > tools = { { 0u, pickaxeId, 1u },
                                                  { 1u, stoneBlockId, 5u },
                                                  { 2u, lanternId, 3u },
                                                  { 3u, chestId, 1u },
                                                  { OreSlot, CopperOreId, 5u } };
        constexpr int32_t StoneBlock = 1;
        constexpr int32_t LanternBlock = 245;
        uint32_t mined = InvalidVoxelIndex;
        uint32_t placed = InvalidVoxelIndex;
        uint32_t cell = InvalidVoxelIndex;
        uint32_t chestCell = InvalidVoxelIndex;
        std::string arrivalAt;

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "changing the island" : "after the kill" );
            std::filesystem::remove( program.path( "stdout.txt" ) );
            // The new start puts the player where it stood, beside the chest: the lane is not the same any more.
            ASSERT_TRUE( program.start( round == 0u ? "-testArrivalBefore lane" : "-testArrivalAt " + arrivalAt ) );
            // Once the homeland island is stored: a player that lands while it is still being made may see it
            // stop and start again under its feet.
            ASSERT_TRUE( program.waitForOutput( "The server is ready. Stop it with Ctrl+C.\n", ProgramTimeout ) )
                << program.output();
            // The newcomer of the new start brings no ore: what it takes from the chest is the chest's.
            ProgramPlayer builder( key, "Builder",
                                   round == 0u ? makeNewCharacter( "Ayla", false, tools ) : makeNewCharacter( "Bryn" ) );
            ASSERT_TRUE( arriveAcknowledging( builder, address ) ) << program.output();
            const EntityId playerId = EntityId( builder.clientIndex );
            builder.sendMoves( Vector2{}, 0u, 0u );
            const auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( builder, done, std::chrono::steady_clock::now() + limit ); };
            const auto countSeen = [ & ]( uint32_t templateCrc )
            {
                uint32_t count = 0u;
                for( const auto& entry : builder.replicated.entities )
                {
                    count += entry.second.templateCrc == templateCrc ? 1u : 0u;
                }
                return count;
            };
            const auto lanternsSeen = [ & ] { return countSeen( lanternId ); };
            const auto findChest = [ & ]
            {
                for( const auto& entry : builder.replicated.entities )
                {
                    if( entry.second.templateCrc == chestId )
                    {
                        return entry.first;
                    }
                }
                return EntityId( InvalidEntityId );
            };
            // The ore in the builder's ore slot; the newcomer holds nothing else, so all it holds.
            const auto oreHeld = [ & ]
            {
                const std::vector< ItemStack > stacks = builder.replicated.readInventory( playerId );
                uint32_t count = 0u;
                for( uint32_t slot = 0u; slot < stacks.size(); ++slot )
                {
                    if( stacks[ slot ].itemIndex.value != InvalidItemIndex && ( round == 1u || slot == OreSlot ) )
                    {
                        count += stacks[ slot ].stackSizeOrPideId;
                    }
                }
                return count;
            };
            // Opens the chest: false when it offers nothing or is not handed to the player.
            const auto openChest = [ & ]
            {
                const EntityId chest = findChest();
                const InteractionProtocolData* pOffer = nullptr;
                if( !runUntil(
                        [ & ]
                        {
                            pOffer = nullptr;
                            for( const InteractionProtocolData& offer : builder.interactions )
                            {
                                pOffer = offer.hostId == chest && offer.isOffered ? &offer : pOffer;
                            }
                            return pOffer != nullptr;
                        },
                        ProgramTimeout ) )
                {
                    return false;
                }
                builder.sendInteraction( pOffer->handle );
                return runUntil(
                    [ & ]
                    {
                        for( const InteractionProtocolData& offer : builder.interactions )
                        {
                            if( offer.hostId == chest && offer.acceptedGuestId == playerId )
                            {
                                return true;
                            }
                        }
                        return false;
                    },
                    ProgramTimeout );
            };
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    return builder.ownEntityCreated &&
                           builder.replicated.readInventory( EntityId( builder.clientIndex ) ).size() == 69u;
                },
                ProgramTimeout ) )
                << program.output();

            if( round == 1u )
            {
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        return builder.readVoxel( mined ) >= 0 && builder.readVoxel( placed ) >= 0 &&
                               builder.readVoxel( cell ) == LanternBlock && lanternsSeen() == 1u;
                    },
                    ProgramTimeout ) )
                    << "lanterns " << lanternsSeen() << ", cell " << builder.readVoxel( cell ) << "\n"
                    << program.output();
                EXPECT_EQ( 0, builder.readVoxel( mined ) );
                EXPECT_EQ( StoneBlock, builder.readVoxel( placed ) );
                EXPECT_EQ( 1u, lanternsSeen() );
                // The chest is back, once, with the ore in its first slot.
                ASSERT_TRUE( runUntil( [ & ] { return countSeen( chestId ) == 1u; }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 0u, oreHeld() );
                ASSERT_TRUE( openChest() ) << program.output();
                for( uint32_t attempt = 0u; attempt < 20u && oreHeld() == 0u; ++attempt )
                {
                    builder.sendTakeFromEntity( findChest(), 0u );
                    const uint32_t sent = builder.inputsSent;
                    runUntil( [ & ] { return oreHeld() != 0u || builder.inputsSent >= sent + 15u; },
                              ProgramTimeout );
                }
                EXPECT_EQ( 5u, oreHeld() ) << program.output();
                program.sendSignal( SIGKILL );
                program.waitForExit( ProgramTimeout );
                break;
            }

            ArrivalPlace arrivalPlace;
            ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
            const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
            {
                // The place as the test switch takes it again, with the words the program wrote.
                std::istringstream words( findLineRest( program.output(), "[test] arrival at " ) );
                std::string x;
                std::string y;
                std::string z;
                words >> x >> y >> z;
                arrivalAt = x + ":" + y + ":" + z;
            }
            const auto voxelAt = []( int x, int y, int z )
            { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
            // Along the lane: the ground block two voxels ahead goes, a stone block goes onto the ground a voxel
            // further, and a lantern onto the ground a voxel further still.
            const int groundY = int( std::floor( placeY - 0.5f ) );
            const int x = int( std::floor( placeX ) ) + 2 * towardsX;
            const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
            const auto onGroundAt = [ & ]( int ahead )
            {
                const int cx = x + ahead * towardsX;
                const int cz = z + ahead * towardsZ;
                IntersectionInfo cursor{};
                cursor.hitBlockZOrder = voxelAt( cx, groundY, cz );
                cursor.adjacentBlockZOrder = voxelAt( cx, groundY + 1, cz );
                cursor.nextAdjacentBlockZOrder = InvalidVoxelIndex;
                cursor.contactPosition = Vector3{ float( cx ) + 0.5f, float( groundY + 1 ), float( cz ) + 0.5f, 0.0f };
                cursor.targetEntity = InvalidEntityId;
                cursor.impactAllowed = true;
                return cursor;
            };
            const IntersectionInfo onMined = onGroundAt( 0 );
            const IntersectionInfo onStone = onGroundAt( 1 );
            const IntersectionInfo onLantern = onGroundAt( 2 );
            const IntersectionInfo onChest = onGroundAt( -1 );
            mined = onMined.hitBlockZOrder;
            placed = onStone.adjacentBlockZOrder;
            cell = onLantern.adjacentBlockZOrder;
            chestCell = onChest.adjacentBlockZOrder;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    return builder.readVoxel( mined ) > 0 && builder.readVoxel( placed ) == 0 &&
                           builder.readVoxel( cell ) == 0 && builder.readVoxel( chestCell ) == 0;
                },
                ProgramTimeout ) )
                << builder.readVoxel( mined ) << " " << builder.readVoxel( placed ) << " " << builder.readVoxel( cell )
                << "\n"
                << program.output();
            // As the island's files hold it before the changes (a write of the container may be renaming them).
            std::optional< StoredChunk > before;
            std::string problem;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    before = readStoredChunk( program, getChunkIndex( mined ), &problem );
                    return before.has_value();
                },
                ProgramTimeout ) )
                << "the chunk " << getChunkIndex( mined ) << " is not in the save folder: " << problem << "\n"
                << test::runCommand( "ls -l '" + program.path( "savedata" ) + "'" );
            ASSERT_NE( 0u, before->voxel( mined ) );

            // Each action is a new press of the button, after inputs without it (pressed again while the island
            // has not taken it: each is a use that cannot happen twice in its cell).
            const auto act = [ & ]( uint16_t slot, const IntersectionInfo& cursor, const std::function< bool() >& done )
            {
                const uint32_t sent = builder.inputsSent;
                runUntil( [ & ] { return builder.inputsSent >= sent + 6u; }, ProgramTimeout );
                const ItemIndex item = builder.replicated.readInventory( EntityId( builder.clientIndex ) )[ slot ].itemIndex;
                builder.useItem( slot, item, cursor );
                return pressUntil( builder, builder, GameInputId_PrimaryAction, done );
            };
            ASSERT_TRUE( act( 0u, onMined, [ & ] { return builder.readVoxel( mined ) == 0; } ) ) << program.output();
            // The first change after the load goes to disk at once; the ones after it wait for the container's
            // write-back delay, which keeps them on disk soon after all the same.
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    const std::optional< StoredChunk > chunk = readStoredChunk( program, getChunkIndex( mined ) );
                    return chunk.has_value() && chunk->voxel( mined ) == 0u;
                },
                ProgramTimeout ) )
                << program.output();
            ASSERT_TRUE( act( 1u, onStone, [ & ] { return builder.readVoxel( placed ) == StoneBlock; } ) )
                << program.output();
            ASSERT_TRUE( act( 2u, onLantern,
                              [ & ] { return lanternsSeen() == 1u && builder.readVoxel( cell ) == LanternBlock; } ) )
                << program.output();
            ASSERT_TRUE( act( 3u, onChest, [ & ] { return countSeen( chestId ) == 1u; } ) ) << program.output();
            ASSERT_EQ( 5u, oreHeld() );
            ASSERT_TRUE( openChest() ) << program.output();
            builder.sendTransfer( { uint16_t( playerId ), OreSlot, uint16_t( findChest() ), 0u, false, 0xffffu } );
            ASSERT_TRUE( runUntil( [ & ] { return oreHeld() == 0u; }, ProgramTimeout ) ) << program.output();

            // The changes reach the disk while the island plays on; the deadline is only against a hang.
            const auto onDisk = [ & ]
            {
                const std::optional< StoredChunk > chunk = readStoredChunk( program, getChunkIndex( mined ) );
                // The placed block can lie across a chunk border from the mined one.
                const std::optional< StoredChunk > placedChunk = readStoredChunk( program, getChunkIndex( placed ) );
                const std::optional< StoredChunk > lanterns = readStoredChunk( program, getChunkIndex( cell ) );
                const std::optional< StoredChunk > chests = readStoredChunk( program, getChunkIndex( chestCell ) );
                return chunk.has_value() && placedChunk.has_value() && lanterns.has_value() && chests.has_value() &&
                       chunk->voxel( mined ) == 0u && placedChunk->voxel( placed ) == StoneBlock &&
                       lanterns->mentions( lanternId ) &&
                       chests->mentions( chestId ) && chests->mentions( CopperOreId );
            };
            const auto describeDisk = [ & ]
            {
                std::ostringstream text;
                const std::optional< StoredChunk > chunk = readStoredChunk( program, getChunkIndex( mined ) );
                // The placed block can lie across a chunk border from the mined one.
                const std::optional< StoredChunk > placedChunk = readStoredChunk( program, getChunkIndex( placed ) );
                const std::optional< StoredChunk > lanterns = readStoredChunk( program, getChunkIndex( cell ) );
                const std::optional< StoredChunk > chests = readStoredChunk( program, getChunkIndex( chestCell ) );
                text << "on disk: mined " << ( chunk ? int( chunk->voxel( mined ) ) : -1 ) << ", placed "
                     << ( placedChunk ? int( placedChunk->voxel( placed ) ) : -1 ) << ", lantern "
                     << ( lanterns ? int( lanterns->mentions( lanternId ) ) : -1 ) << ", chest "
                     << ( chests ? int( chests->mentions( chestId ) ) : -1 ) << ", ore in it "
                     << ( chests ? int( chests->mentions( CopperOreId ) ) : -1 ) << "\n";
                return text.str();
            };
            ASSERT_TRUE( runUntil( onDisk, ProgramTimeout ) ) << describeDisk() << program.output();
            // While the island plays, its changes go behind the image of its file as change records: the file is not
            // written whole for them.
            const std::string islandFile = program.path( "savedata" ) + "/0400000000000000";
            EXPECT_TRUE( runUntil(
                [ & ]
                {
                    const std::vector< uint8_t > island = readBytes( islandFile );
                    const uint64_t imageEnd = detail::getContainerImageEnd( island.data(), island.size() );
                    return imageEnd != 0u && imageEnd < island.size();
                },
                ProgramTimeout ) )
                << test::runCommand( "ls -l '" + program.path( "savedata" ) + "'" );
            EXPECT_FALSE( program.hasEnded() );
            ASSERT_TRUE( program.sendSignal( SIGKILL ) );
            EXPECT_EQ( 128 + SIGKILL, program.waitForExit( ProgramTimeout ) );
        }
    }
}  // namespace quor
