#include "program_test_fixtures.h"

#include "vx_fluid/sources/global/voxel_fluid.h"

// The homeland's water as players meet it: every client is sent it, and the island keeps it across a stop and a kill.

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
        // Full cells: far more than anything a client could hold by chance, far less than the island's rain.
        constexpr double MuchWater = 1000.0;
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
}  // namespace quor
