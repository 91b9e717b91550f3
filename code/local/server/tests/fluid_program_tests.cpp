#include "program_test_fixtures.h"
#include "stored_blobs.h"

#include "vx_fluid/sources/global/fluid_chunk_save.h"
#include "vx_fluid/sources/global/voxel_fluid.h"

#include <optional>

// The homeland's water as players meet it: every client is sent it, and the island keeps it across a stop and a kill;
// water flows into a hole a player mines beside it.

namespace quor
{
    namespace
    {
        // The island's fluid as a client rebuilds it from the blobs it was sent.
        struct ClientFluid
        {
            test::RecordingAllocator allocator;
            VoxelFluid* pFluid = nullptr;

            ~ClientFluid()
            {
                if( pFluid != nullptr )
                {
                    VoxelFluid::destroy( &allocator, pFluid );
                }
            }

            // The client's blobs, decoded; false before the world state named the island's size.
            bool rebuild( const ProgramPlayer& player )
            {
                if( pFluid == nullptr )
                {
                    if( player.describedIslandSize.width == 0u )
                    {
                        return false;
                    }
                    VoxelFluidCreateResult created = VoxelFluid::create( &allocator, player.describedIslandSize );
                    if( created.error != ErrorId_Ok )
                    {
                        return false;
                    }
                    pFluid = created.clear.pFluid;
                }
                pFluid->clearCells();
                for( const auto& [ key, bytes ] : player.fluidBlobs )
                {
                    if( key.first != FluidEndMarkerChunk && !bytes.empty() )
                    {
                        pFluid->decodeBlob( key.first, key.second, bytes.data(), bytes.size() );
                    }
                }
                return true;
            }

            // The water the client holds, in full cells (a cell holds 0 to 127 levels).
            double water() const
            {
                uint64_t levels = 0u;
                for( uint64_t cell = 0u; pFluid != nullptr && cell < pFluid->cellCount; ++cell )
                {
                    levels += pFluid->pCells[ cell ] < 0x80u ? pFluid->pCells[ cell ] : 0u;
                }
                return double( levels ) / 127.0;
            }
        };

        // The level of a cell as the client holds it (0 for no fluid, a displacing cell, or before the first rebuild).
        uint8_t readClientLevel( ClientFluid* pFluid, const ProgramPlayer& player, const VoxelCoordinates& cell )
        {
            return pFluid->rebuild( player ) ? pFluid->pFluid->getLevel( cell.x, cell.y, cell.z ) : uint8_t( 0u );
        }

        // The level of a cell as the save folder holds the island's fluid now; none while the chunk's blob is not
        // stored (or not in a complete image).
        std::optional< uint8_t > readStoredLevel( const ProgramFolder& program, const IslandSize& size,
                                                  const VoxelCoordinates& cell )
        {
            uint32_t chunk = 0u;
            VoxelCoordinates origin{};
            for( ; chunk < getFluidChunkCount( size ); ++chunk )
            {
                origin = getFluidChunkOrigin( size, chunk );
                if( cell.x - origin.x < FluidChunkSize && cell.y - origin.y < FluidChunkSize &&
                    cell.z - origin.z < FluidChunkSize )
                {
                    break;
                }
            }
            const std::optional< std::vector< uint8_t > > document =
                readStoredBlob( program, uint32_t( makeFluidChunkBlobId( chunk ) >> 32u ), chunk );
            if( !document.has_value() )
            {
                return std::nullopt;
            }
            auto pBuffer = std::make_unique< FluidColumnSetBuffer >();
            if( !readStoredDocument( *document, [ & ]( SaveDataLoadState* pState )
                                     { return readFluidChunkDocument( pBuffer.get(), pState, chunk ); } ) )
            {
                return std::nullopt;
            }
            test::RecordingAllocator allocator;
            VoxelFluidCreateResult created = VoxelFluid::create( &allocator, size );
            if( created.error != ErrorId_Ok )
            {
                return std::nullopt;
            }
            created.clear.pFluid->clearCells();
            applyFluidColumnSet( created.clear.pFluid, *pBuffer, origin );
            const uint8_t level = created.clear.pFluid->getLevel( cell.x, cell.y, cell.z );
            VoxelFluid::destroy( &allocator, created.clear.pFluid );
            return level;
        }

        // A block of the island that the client holds beside a cell of water at its own height (nearly full unless
        // asked for less), the one nearest the player (not one of the excluded): mining it opens the lake's side.
        std::optional< VoxelCoordinates > findBlockBesideWater( const ProgramPlayer& player, ClientFluid* pFluid,
                                                                const std::vector< VoxelCoordinates >& excluded,
                                                                uint8_t least = 120u )
        {
            Vector3 position{};
            Quaternion facing{};
            if( !pFluid->rebuild( player ) ||
                !player.replicated.readTransform( EntityId( player.clientIndex ), &position, &facing ) )
            {
                return std::nullopt;
            }
            const VoxelFluid& fluid = *pFluid->pFluid;
            std::optional< VoxelCoordinates > best;
            float bestDistance = 0.0f;
            const int32_t sides[ 4 ][ 2 ] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } };
            for( uint32_t x = 1u; x + 1u < fluid.size.width; ++x )
            {
                for( uint32_t z = 1u; z + 1u < fluid.size.depth; ++z )
                {
                    for( uint32_t y = 1u; y + 1u < fluid.size.height; ++y )
                    {
                        const uint8_t cell = fluid.pCells[ fluid.getCellOffset( x, y, z ) ];
                        if( !isFluidCapable( cell ) || cell < least )
                        {
                            continue;
                        }
                        for( const auto& side : sides )
                        {
                            const VoxelCoordinates block{ uint32_t( int32_t( x ) + side[ 0 ] ), y,
                                                          uint32_t( int32_t( z ) + side[ 1 ] ) };
                            const uint32_t index = encodeVoxelMortonIndexInteger( block.x, block.y, block.z );
                            if( player.readVoxel( index ) <= 0 ||
                                std::any_of( excluded.begin(), excluded.end(),
                                             [ & ]( const VoxelCoordinates& other )
                                             {
                                                 return other.x == block.x && other.y == block.y &&
                                                        other.z == block.z;
                                             } ) )
                            {
                                continue;
                            }
                            const float dx = float( block.x ) + 0.5f - position.x;
                            const float dy = float( block.y ) + 0.5f - position.y;
                            const float dz = float( block.z ) + 0.5f - position.z;
                            const float distance = dx * dx + dy * dy + dz * dz;
                            if( !best.has_value() || distance < bestDistance )
                            {
                                best = block;
                                bestDistance = distance;
                            }
                        }
                    }
                }
            }
            return best;
        }

        // Blows of the player's pickaxe (slot 0) on the block until its client holds the cell empty; each blow is a
        // new press of the button.
        bool mineBlock( ProgramScene& scene, ProgramPlayer& player, const VoxelCoordinates& block )
        {
            const auto voxelAt = []( uint32_t x, uint32_t y, uint32_t z )
            { return encodeVoxelMortonIndexInteger( x, y, z ); };
            IntersectionInfo cursor{};
            cursor.hitBlockZOrder = voxelAt( block.x, block.y, block.z );
            cursor.adjacentBlockZOrder = voxelAt( block.x, block.y + 1u, block.z );
            cursor.nextAdjacentBlockZOrder = InvalidVoxelIndex;
            cursor.contactPosition = Vector3{ float( block.x ) + 0.5f, float( block.y + 1u ), float( block.z ) + 0.5f,
                                              0.0f };
            cursor.targetEntity = InvalidEntityId;
            cursor.impactAllowed = true;
            const auto holdsPickaxe = [ & ]
            {
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return stacks.size() == 69u && stacks[ 0 ].stackSizeOrPideId == 1u;
            };
            if( !scene.runUntil( holdsPickaxe ) )
            {
                return false;
            }
            for( uint32_t blow = 0u; blow < 12u; ++blow )
            {
                player.sendMoves( Vector2{}, 0u, 1u );
                if( !scene.runUntil( [ & ] { return player.hasIslandPassedMoves( 2u ); } ) )
                {
                    return false;
                }
                const ItemIndex item = player.replicated.readInventory( EntityId( player.clientIndex ) )[ 0 ].itemIndex;
                player.useItem( 0u, item, cursor );
                player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                if( !scene.runUntil( [ & ] { return player.hasIslandPassedMoves( 20u ); } ) )
                {
                    return false;
                }
                if( player.readVoxel( cursor.hitBlockZOrder ) == 0 )
                {
                    return true;
                }
            }
            return false;
        }

        // Where a player stands within reach of the block: on the ground of a dry column beside it, at most three
        // voxels above the block, with room for its body; none when no side has such a place.
        std::optional< Vector3 > findStandingPlace( const ProgramPlayer& player, ClientFluid* pFluid,
                                                    const VoxelCoordinates& block )
        {
            if( !pFluid->rebuild( player ) )
            {
                return std::nullopt;
            }
            const auto voxel = [ & ]( uint32_t x, uint32_t y, uint32_t z )
            { return player.readVoxel( encodeVoxelMortonIndexInteger( x, y, z ) ); };
            const int32_t sides[ 4 ][ 2 ] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } };
            for( const auto& side : sides )
            {
                const uint32_t x = uint32_t( int32_t( block.x ) + side[ 0 ] );
                const uint32_t z = uint32_t( int32_t( block.z ) + side[ 1 ] );
                for( uint32_t y = block.y; y <= block.y + 3u; ++y )
                {
                    if( voxel( x, y - 1u, z ) > 0 && voxel( x, y, z ) == 0 && voxel( x, y + 1u, z ) == 0 &&
                        voxel( x, y + 2u, z ) == 0 && pFluid->pFluid->getLevel( x, y, z ) == 0u &&
                        pFluid->pFluid->getLevel( x, y - 1u, z ) == 0u )
                    {
                        return Vector3{ float( x ) + 0.5f, float( y ), float( z ) + 0.5f, 0.0f };
                    }
                }
            }
            return std::nullopt;
        }

        // The client's water once the first sync of the island's fluid ended (its end marker came).
        double waitForWater( ProgramPlayer& player, ClientFluid* pFluid )
        {
            EXPECT_TRUE( waitUntil( player, [ & ]
                                    { return player.fluidBlobs.count( { FluidEndMarkerChunk, 0u } ) != 0u; } ) );
            return pFluid->rebuild( player ) ? pFluid->water() : 0.0;
        }
    }  // namespace

    // The homeland's generation rains into its hollows. Both players on the fresh island are sent that water; after
    // a stop (Ctrl+C) a player arriving on the loaded island is sent it again, and so after a kill: the island
    // stores its water with its chunks and loads it back (an island that loaded no water would send none). The
    // water flows while the island plays and comes to the clients as it changes, so its amount is only bounded.
    TEST( ServerProgram, TheHomelandsWaterReachesEveryClientAndIsKeptAcrossAStopAndAKill )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Water", &key ) );
        const std::string seed = "-testSeed 7";
        // Full cells: far more than anything a client could hold by chance, far less than the island's rain (the
        // seed's homeland keeps some 900 of them once the ground displaces water, and their sum varies as it flows).
        constexpr double MuchWater = 300.0;
        for( uint32_t round = 0u; round < 3u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "fresh" : ( round == 1u ? "after the stop" : "after the kill" ) );
            std::filesystem::remove( program.path( "stdout.txt" ) );
            ASSERT_TRUE( program.start( seed ) );
            ASSERT_TRUE( program.waitForOutput( "The server is ready. Stop it with Ctrl+C.\n", ProgramTimeout ) )
                << program.output();
            ProgramPlayer player( key, "Swimmer", makeNewCharacter( "Sela" ) );
            player.acknowledgingFluids = true;
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            ClientFluid fluid;
            const double water = waitForWater( player, &fluid );
            if( round == 0u )
            {
                // A second client on the same island is sent the same water.
                ProgramPlayer other( key, "Wader", makeNewCharacter( "Wren" ) );
                other.acknowledgingFluids = true;
                ASSERT_TRUE( arriveAcknowledging( other, address ) ) << program.output();
                other.sendMoves( Vector2{}, 0u, 0u );
                ClientFluid otherFluid;
                const double otherWater = waitForWater( other, &otherFluid );
                EXPECT_GT( water, MuchWater ) << "the fresh homeland has little water";
                EXPECT_GT( otherWater, MuchWater );
                ASSERT_TRUE( program.sendSignal( SIGINT ) );
                ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
                continue;
            }
            EXPECT_GT( water, MuchWater );
            if( round == 1u )
            {
                ASSERT_TRUE( program.sendSignal( SIGKILL ) );
                EXPECT_EQ( 128 + SIGKILL, program.waitForExit( ProgramTimeout ) );
                continue;
            }
            ASSERT_TRUE( program.sendSignal( SIGINT ) );
            ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        }
    }

    // A player with a pickaxe takes out a block of the homeland beside its water (at the water's height): the water
    // flows into the hole, and both players' clients are sent it there. Stopped with Ctrl+C, the island stores the
    // water in the hole, and a player of the next start is sent it. That player then opens a second hole beside the
    // water; once the island's time-driven fluid save holds the water there too (within a minute of the island's time
    // after it flowed), the server is killed: the next start has the water in both holes, in its save folder and in
    // what it sends. A first start finds the shore (the nearest block beside the water that a player can stand within
    // reach of); the players of the later starts are put there, which changes nothing of the water.
    TEST( ServerProgram, WaterFlowsIntoAHoleMinedBesideItEveryClientSeesItAndTheIslandKeepsItAcrossAStopAndAKill )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Diggers" ) );
        ProgramFolder& program = scene.program;
        const std::vector< StartStack > tools = { { 0u, computeCrc32( "iron_pickaxe", 12u ), 1u } };
        std::vector< VoxelCoordinates > holes;
        std::optional< Vector3 > shore;
        VoxelCoordinates shoreBlock{};
        IslandSize size{};
        // Held water: more than a trace, which a cell beside an opened lake soon holds.
        constexpr uint8_t Water = 32u;
        // The pickaxe's reach, squared, from the player's feet (the eye is higher still).
        constexpr float Reach = 36.0f;
        const auto describe = []( const VoxelCoordinates& cell )
        {
            return std::to_string( cell.x ) + " " + std::to_string( cell.y ) + " " + std::to_string( cell.z );
        };
        const auto firstSyncEnded = [ & ]( const ProgramPlayer& player )
        { return player.fluidBlobs.count( { FluidEndMarkerChunk, 0u } ) != 0u; };

        for( uint32_t round = 0u; round < 4u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "finding the shore"
                                      : ( round == 1u ? "fresh" : ( round == 2u ? "after the stop" : "after the kill" ) ) );
            std::string arguments;
            if( shore.has_value() )
            {
                arguments = "-testArrivalAt " + std::to_string( shore->x ) + ":" + std::to_string( shore->y ) + ":" +
                            std::to_string( shore->z );
            }
            ASSERT_TRUE( startAfreshReady( program, arguments ) );
            scene.players.clear();
            // The start after the kill is met by a newcomer, whose client holds none of the island's fluid yet.
            ProgramPlayer& digger = round == 3u ? scene.addPlayer( "Newcomer", makeNewCharacter( "Nell" ) )
                                                : scene.addPlayer( "Digger", makeNewCharacter( "Dara", false, tools ) );
            digger.acknowledgingFluids = true;
            ASSERT_TRUE( scene.arrive( digger ) );
            ProgramPlayer* pWatcher = nullptr;
            if( round == 1u )
            {
                pWatcher = &scene.addPlayer( "Watcher", makeNewCharacter( "Wynn" ) );
                pWatcher->acknowledgingFluids = true;
                ASSERT_TRUE( scene.arrive( *pWatcher ) );
            }
            ASSERT_TRUE( scene.runUntil(
                [ & ]
                {
                    return firstSyncEnded( digger ) && ( pWatcher == nullptr || firstSyncEnded( *pWatcher ) ) &&
                           digger.ownEntityCreated;
                } ) )
                << program.output();
            size = digger.describedIslandSize;
            ClientFluid diggerFluid;
            ClientFluid watcherFluid;

            if( round == 0u )
            {
                // The nearest block beside the water with a place to stand within reach of it.
                std::vector< VoxelCoordinates > passed;
                while( !shore.has_value() )
                {
                    std::optional< VoxelCoordinates > block;
                    ASSERT_TRUE( scene.runUntil(
                        [ & ]
                        {
                            block = findBlockBesideWater( digger, &diggerFluid, passed );
                            return block.has_value();
                        } ) )
                        << "no block beside the water with a place to stand";
                    shore = findStandingPlace( digger, &diggerFluid, *block );
                    shoreBlock = *block;
                    passed.push_back( *block );
                }
                ASSERT_TRUE( scene.stop() );
                continue;
            }

            // The holes of the rounds before hold their water: in what this start loaded and sends.
            for( const VoxelCoordinates& hole : holes )
            {
                const uint32_t index = encodeVoxelMortonIndexInteger( hole.x, hole.y, hole.z );
                EXPECT_TRUE( scene.runUntil( [ & ] { return digger.readVoxel( index ) >= 0; } ) );
                EXPECT_EQ( 0, digger.readVoxel( index ) ) << describe( hole );
                // A sync chunk that changed since it was last hashed (the load's water marks its blobs) may follow
                // the first sync's end marker.
                EXPECT_TRUE(
                    scene.runUntil( [ & ] { return readClientLevel( &diggerFluid, digger, hole ) >= Water; } ) )
                    << describe( hole ) << ": " << int( readClientLevel( &diggerFluid, digger, hole ) );
            }
            if( round == 3u )
            {
                ASSERT_TRUE( scene.stop() );
                break;
            }

            // A block beside the water within the player's reach, taken out: first the shore's, then another (the
            // lake's level sinks a little as the first hole fills).
            std::optional< VoxelCoordinates > block = shoreBlock;
            ASSERT_TRUE( scene.runUntil(
                [ & ]
                {
                    block = round == 1u ? std::optional< VoxelCoordinates >( shoreBlock )
                                        : findBlockBesideWater( digger, &diggerFluid, holes, 64u );
                    return block.has_value() && diggerFluid.rebuild( digger );
                } ) )
                << "no block beside the water";
            const float dx = float( block->x ) + 0.5f - shore->x;
            const float dy = float( block->y ) + 0.5f - shore->y;
            const float dz = float( block->z ) + 0.5f - shore->z;
            Vector3 seen{};
            Quaternion facing{};
            digger.replicated.readTransform( EntityId( digger.clientIndex ), &seen, &facing );
            ASSERT_LT( dx * dx + dy * dy + dz * dz, Reach )
                << describe( *block ) << " from " << shore->x << " " << shore->y << " " << shore->z << ", seen at "
                << seen.x << " " << seen.y << " " << seen.z;
            ASSERT_EQ( 0u, readClientLevel( &diggerFluid, digger, *block ) );
            ASSERT_TRUE( mineBlock( scene, digger, *block ) )
                << describe( *block ) << " holds "
                << digger.readVoxel( encodeVoxelMortonIndexInteger( block->x, block->y, block->z ) ) << "\n"
                << program.output();
            holes.push_back( *block );

            // The water flows in, and every client is sent it.
            EXPECT_TRUE( scene.runUntil(
                [ & ]
                {
                    return readClientLevel( &diggerFluid, digger, *block ) >= Water &&
                           ( pWatcher == nullptr || readClientLevel( &watcherFluid, *pWatcher, *block ) >= Water );
                } ) )
                << describe( *block ) << ": " << int( readClientLevel( &diggerFluid, digger, *block ) );
            // The island's tick when the client held the water in the hole.
            const uint32_t flowTick = digger.lastServerTime;

            if( round == 1u )
            {
                ASSERT_TRUE( scene.stop() );
                // The stop's save stored the water in the hole.
                const std::optional< uint8_t > stored = readStoredLevel( program, size, *block );
                ASSERT_TRUE( stored.has_value() );
                EXPECT_GE( *stored, Water );
                continue;
            }
            // The island saves its fluid while it plays: once the save folder holds the water in the new hole, the
            // server is killed. That takes at most a minute of the island's time after the water flowed, wherever
            // the hole lies in the island and whenever it was mined after the load (the deadline only stops a hang).
            ASSERT_TRUE( scene.runUntil(
                [ & ]
                {
                    const std::optional< uint8_t > stored = readStoredLevel( program, size, *block );
                    return stored.has_value() && *stored >= Water;
                },
                std::chrono::seconds( 600 ) ) )
                << program.output();
            EXPECT_LE( digger.lastServerTime - flowTick, 1800u )
                << "the water flowed at island tick " << flowTick << ", the save folder held it at tick "
                << digger.lastServerTime;
            ASSERT_TRUE( program.sendSignal( SIGKILL ) );
            EXPECT_EQ( 128 + SIGKILL, program.waitForExit( ProgramTimeout ) );
        }
        // What the save folder holds after the last stop: both holes with their water.
        ASSERT_EQ( 2u, holes.size() );
        for( const VoxelCoordinates& hole : holes )
        {
            const std::optional< uint8_t > stored = readStoredLevel( program, size, hole );
            ASSERT_TRUE( stored.has_value() );
            EXPECT_GE( *stored, Water ) << describe( hole );
        }
    }
}  // namespace quor
