#include "program_test_fixtures.h"

#include <cmath>
#include <cstdio>
#include <optional>

// The homeland's dungeon as a player meets it: a fresh server loads the content's pavilion chamber and stamps it on
// its homeland, every client is sent its blocks, and a player walks into it from the landing pad.

namespace quor
{
    namespace
    {
        // Where the generator started the homeland's one-chamber dungeon: the ground point its entrance was placed
        // on (the homeland's stair dungeon, of more chambers, may be traced before it).
        bool readDungeonStart( const std::string& output, Vector3* pStart, uint32_t* pChambers )
        {
            const std::string prefix = "[worldgeneration] Dungeon start position: ";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                if( std::sscanf( output.c_str() + at + prefix.size(), "%f, %f, %f (size: %u)", &pStart->x,
                                 &pStart->y, &pStart->z, pChambers ) == 4 &&
                    *pChambers == 1u )
                {
                    return true;
                }
            }
            return false;
        }

        // The content's pavilion: a 9 x 9 floor, four storeys of air with a pillar at each corner, a 9 x 9 roof.
        constexpr int32_t PavilionWidth = 9;
        constexpr int32_t PavilionHeight = 6;

        struct VoxelCorner
        {
            int32_t x;
            int32_t y;
            int32_t z;
        };

        // The voxel type a client holds at the place; -1 where it holds none (outside the island, not sent yet).
        int32_t readClientVoxel( const ProgramPlayer& player, int32_t x, int32_t y, int32_t z )
        {
            if( x < 0 || y < 0 || z < 0 )
            {
                return -1;
            }
            return player.readVoxel( encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ) );
        }

        // Whether the client holds the pavilion's blocks with their lowest corner here (the pavilion is the same
        // in each of its four turns).
        bool holdsPavilionAt( const ProgramPlayer& player, const VoxelCorner& corner )
        {
            for( int32_t dx = 0; dx < PavilionWidth; ++dx )
            {
                for( int32_t dz = 0; dz < PavilionWidth; ++dz )
                {
                    const bool edgeX = dx == 0 || dx == PavilionWidth - 1;
                    const bool edgeZ = dz == 0 || dz == PavilionWidth - 1;
                    for( int32_t dy = 0; dy < PavilionHeight; ++dy )
                    {
                        const bool solid = dy == 0 || dy == PavilionHeight - 1 || ( edgeX && edgeZ );
                        const int32_t voxel = readClientVoxel( player, corner.x + dx, corner.y + dy, corner.z + dz );
                        if( voxel < 0 || ( voxel != 0 ) != solid )
                        {
                            return false;
                        }
                    }
                }
            }
            return true;
        }

        // The pavilion's lowest corner near the place, from the blocks the client holds.
        std::optional< VoxelCorner > findPavilion( const ProgramPlayer& player, const Vector3& near )
        {
            constexpr int32_t Reach = 14;
            const int32_t cx = int32_t( std::floor( near.x ) );
            const int32_t cy = int32_t( std::floor( near.y ) );
            const int32_t cz = int32_t( std::floor( near.z ) );
            for( int32_t y = cy - Reach; y <= cy + Reach; ++y )
            {
                for( int32_t x = cx - Reach; x <= cx + Reach; ++x )
                {
                    for( int32_t z = cz - Reach; z <= cz + Reach; ++z )
                    {
                        // Cheap refusals first: the four corners of the floor and the roof.
                        const int32_t far = PavilionWidth - 1;
                        if( readClientVoxel( player, x, y, z ) <= 0 || readClientVoxel( player, x + far, y, z + far ) <= 0 ||
                            readClientVoxel( player, x, y + PavilionHeight - 1, z + far ) <= 0 ||
                            readClientVoxel( player, x + 1, y + 1, z + 1 ) != 0 )
                        {
                            continue;
                        }
                        const VoxelCorner corner{ x, y, z };
                        if( holdsPavilionAt( player, corner ) )
                        {
                            return corner;
                        }
                    }
                }
            }
            return std::nullopt;
        }
    }  // namespace

    // A fresh server stamps the content's pavilion on its homeland from the chamber the island loaded; the player's
    // client is sent its floor, pillars and roof. The player lands on the landing pad and walks over the island's
    // ground until it stands inside the pavilion, under its roof, as the server replicates the player's place.
    TEST( DungeonProgram, AFreshHomelandHasItsPavilionAndAPlayerWalksIntoItFromTheLandingPad )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Dungeon", &key ) );
        // The seed only fixes the island, so that the walk meets the same ground on every run.
        ASSERT_TRUE( program.start( "-testSeed 7" ) );
        // Ready once the homeland is generated and stored.
        ASSERT_TRUE( program.waitForOutput( "The server is ready. Stop it with Ctrl+C.\n", ProgramTimeout ) )
            << program.output() << test::readTextFile( program.path( "stderr.txt" ) );

        // The chambers were loaded before the generator stamped them, and the dungeon is the pavilion's one room.
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "Error Dungeon needs to be preloaded" ) ) << output;
        Vector3 start{};
        uint32_t chambers = 0u;
        ASSERT_TRUE( readDungeonStart( output, &start, &chambers ) ) << output;
        EXPECT_EQ( 1u, chambers );

        ProgramPlayer player( key, "Delver", makeNewCharacter( "Dara" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const EntityId playerId = EntityId( player.clientIndex );
        Vector3 position{};
        Quaternion facing{};
        ASSERT_TRUE( waitUntil( player,
                                [ & ]
                                {
                                    return player.ownEntityCreated &&
                                           player.replicated.readTransform( playerId, &position, &facing );
                                } ) )
            << program.output();
        const Vector3 landed = position;

        // The client is sent the island's blocks; the pavilion is among them where the dungeon was started.
        std::optional< VoxelCorner > found;
        ASSERT_TRUE( waitUntil( player, [ & ] { return ( found = findPavilion( player, start ) ).has_value(); } ) )
            << "no pavilion near " << start.x << " " << start.y << " " << start.z << "\n"
            << program.output();
        const VoxelCorner corner = *found;
        // Inside: within the pillars, standing on the floor, under the roof.
        const auto inside = [ & ]( const Vector3& at )
        {
            return at.x > float( corner.x + 1 ) && at.x < float( corner.x + PavilionWidth - 1 ) &&
                   at.z > float( corner.z + 1 ) && at.z < float( corner.z + PavilionWidth - 1 ) &&
                   at.y >= float( corner.y + 1 ) - 0.25f && at.y < float( corner.y + PavilionHeight - 1 );
        };
        ASSERT_FALSE( inside( landed ) ) << "the player landed in the pavilion";
        EXPECT_GT( horizontalDistance( landed, start ), 8.0f );

        const Vector3 centre{ float( corner.x ) + float( PavilionWidth ) * 0.5f, float( corner.y + 1 ),
                              float( corner.z ) + float( PavilionWidth ) * 0.5f, 0.0f };
        GroundWalker walker( player );
        const auto deadline = std::chrono::steady_clock::now() + ProgramTimeout;
        while( !( player.replicated.readTransform( playerId, &position, &facing ) && inside( position ) ) &&
               std::chrono::steady_clock::now() < deadline )
        {
            walker.step( centre );
        }
        player.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( inside( position ) ) << "at " << position.x << " " << position.y << " " << position.z
                                          << ", pavilion from " << corner.x << " " << corner.y << " " << corner.z
                                          << "\n"
                                          << program.output();

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }
}  // namespace quor
