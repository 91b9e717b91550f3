#include "program_test_fixtures.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>

// The homeland's dungeon of several chambers as a player meets it: a fresh server lays out the content's stair
// pavilion, the stairwell under it and the hall under that, stamps them on its homeland, and a player walks from the
// landing pad into the pavilion, down the stairs and drops into the hall.

namespace quor
{
    namespace
    {
        // Where the generator started the dungeon of the given number of chambers: its entrance's ground point.
        bool readDungeonStart( const std::string& output, uint32_t chambers, Vector3* pStart )
        {
            std::istringstream lines( output );
            std::string line;
            const std::string prefix = "[worldgeneration] Dungeon start position: ";
            while( std::getline( lines, line ) )
            {
                const size_t at = line.find( prefix );
                uint32_t count = 0u;
                if( at != std::string::npos &&
                    std::sscanf( line.c_str() + at + prefix.size(), "%f, %f, %f (size: %u)", &pStart->x, &pStart->y,
                                 &pStart->z, &count ) == 4 &&
                    count == chambers )
                {
                    return true;
                }
            }
            return false;
        }

        struct VoxelCorner
        {
            int32_t x;
            int32_t y;
            int32_t z;
        };

        // The chambers are 9 x 9 and stacked: the pavilion's floor is the stairwell's top layer, six voxels above
        // the stairwell's floor; the hall's ceiling lies under that floor and its own floor five voxels lower.
        constexpr int32_t Width = 9;
        constexpr int32_t PavilionHeight = 6;
        constexpr int32_t StairwellFloor = -6;
        constexpr int32_t HallCeiling = -7;
        constexpr int32_t HallFloor = -12;

        int32_t readClientVoxel( const ProgramPlayer& player, int32_t x, int32_t y, int32_t z )
        {
            if( x < 0 || y < 0 || z < 0 )
            {
                return -1;
            }
            return player.readVoxel( encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ) );
        }

        bool isCentreHole( int32_t dx, int32_t dz )
        {
            return dx >= 3 && dx <= 5 && dz >= 3 && dz <= 5;
        }

        // The stair pavilion above its stairwell and hall, from the blocks the client holds, with the corner's
        // floor layer at corner.y; the floor's opening (air cells) is counted into pOpening.
        bool holdsStairDungeonAt( const ProgramPlayer& player, const VoxelCorner& c, uint32_t* pOpening )
        {
            uint32_t opening = 0u;
            for( int32_t dx = 0; dx < Width; ++dx )
            {
                for( int32_t dz = 0; dz < Width; ++dz )
                {
                    const bool edge = dx == 0 || dx == Width - 1 || dz == 0 || dz == Width - 1;
                    const bool corner = ( dx == 0 || dx == Width - 1 ) && ( dz == 0 || dz == Width - 1 );
                    const auto at = [ & ]( int32_t dy ) { return readClientVoxel( player, c.x + dx, c.y + dy, c.z + dz ); };
                    // The pavilion: roof, corner pillars, air between; its floor solid at the edge.
                    for( int32_t dy = 1; dy < PavilionHeight; ++dy )
                    {
                        const bool solid = dy == PavilionHeight - 1 || corner;
                        if( at( dy ) < 0 || ( at( dy ) != 0 ) != solid )
                        {
                            return false;
                        }
                    }
                    if( at( 0 ) < 0 || ( edge && at( 0 ) == 0 ) )
                    {
                        return false;
                    }
                    opening += at( 0 ) == 0 ? 1u : 0u;
                    // The stairwell's floor and the hall's ceiling, open in the middle; the hall's floor solid; the
                    // hall's inside air within its walls.
                    const bool hole = isCentreHole( dx, dz );
                    if( ( at( StairwellFloor ) == 0 ) != hole || ( at( HallCeiling ) == 0 ) != hole ||
                        at( HallFloor ) <= 0 )
                    {
                        return false;
                    }
                    for( int32_t dy = HallFloor + 1; dy < HallCeiling; ++dy )
                    {
                        if( at( dy ) < 0 || ( at( dy ) != 0 ) != edge )
                        {
                            return false;
                        }
                    }
                }
            }
            *pOpening = opening;
            return true;
        }

        std::optional< VoxelCorner > findStairDungeon( const ProgramPlayer& player, const Vector3& near )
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
                        // Cheap refusals first: two corners of the roof and a pillar.
                        if( readClientVoxel( player, x, y + PavilionHeight - 1, z ) <= 0 ||
                            readClientVoxel( player, x + Width - 1, y + PavilionHeight - 1, z + Width - 1 ) <= 0 ||
                            readClientVoxel( player, x, y + 2, z ) <= 0 || readClientVoxel( player, x + 1, y + 2, z ) != 0 )
                        {
                            continue;
                        }
                        uint32_t opening = 0u;
                        const VoxelCorner corner{ x, y, z };
                        if( holdsStairDungeonAt( player, corner, &opening ) && opening > 0u )
                        {
                            return corner;
                        }
                    }
                }
            }
            return std::nullopt;
        }

        // The opening of the pavilion's floor: a strip two cells wide along one wall, from the cell next to that
        // wall four cells inwards. Its top end (by the wall) and the direction the stairs go down.
        struct StairOpening
        {
            Vector3 top;        // centre of the top end, on the floor's top
            Vector3 direction;  // along the stairs, downwards
            uint32_t cells;
        };

        std::optional< StairOpening > findOpening( const ProgramPlayer& player, const VoxelCorner& c )
        {
            int32_t minX = Width, maxX = -1, minZ = Width, maxZ = -1;
            uint32_t cells = 0u;
            for( int32_t dx = 0; dx < Width; ++dx )
            {
                for( int32_t dz = 0; dz < Width; ++dz )
                {
                    if( readClientVoxel( player, c.x + dx, c.y, c.z + dz ) == 0 )
                    {
                        ++cells;
                        minX = std::min( minX, dx );
                        maxX = std::max( maxX, dx );
                        minZ = std::min( minZ, dz );
                        maxZ = std::max( maxZ, dz );
                    }
                }
            }
            if( cells == 0u )
            {
                return std::nullopt;
            }
            StairOpening opening{};
            opening.cells = cells;
            const float y = float( c.y + 1 );
            if( maxX - minX > maxZ - minZ )
            {
                const bool fromLow = minX == 1;
                const float across = float( c.z ) + float( minZ + maxZ + 1 ) * 0.5f;
                opening.top = Vector3{ float( c.x + ( fromLow ? minX : maxX ) ) + 0.5f, y, across, 0.0f };
                opening.direction = Vector3{ fromLow ? 1.0f : -1.0f, 0.0f, 0.0f, 0.0f };
            }
            else
            {
                const bool fromLow = minZ == 1;
                const float across = float( c.x ) + float( minX + maxX + 1 ) * 0.5f;
                opening.top = Vector3{ across, y, float( c.z + ( fromLow ? minZ : maxZ ) ) + 0.5f, 0.0f };
                opening.direction = Vector3{ 0.0f, 0.0f, fromLow ? 1.0f : -1.0f, 0.0f };
            }
            return opening;
        }

        Vector3 along( const Vector3& from, const Vector3& direction, float distance )
        {
            return Vector3{ from.x + direction.x * distance, from.y, from.z + direction.z * distance, 0.0f };
        }
    }  // namespace

    // A fresh server lays out the content's stair dungeon on its homeland: the pavilion, the stairwell whose top
    // layer is the pavilion's floor and the hall under it, joined by their hatches; the client is sent all three.
    // The player lands on the landing pad, walks into the pavilion and down the stairs, and drops through the
    // stairwell's floor into the hall, as the server replicates the player's place.
    TEST( StairDungeonProgram, AFreshHomelandHasItsStairDungeonAndAPlayerWalksDownIntoItsHall )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Stairs", &key ) );
        // The seed only fixes the island, so that the walk meets the same ground on every run.
        ASSERT_TRUE( program.start( "-testSeed 5" ) );
        ASSERT_TRUE( program.waitForOutput( "The server is ready. Stop it with Ctrl+C.\n", ProgramTimeout ) )
            << program.output() << test::readTextFile( program.path( "stderr.txt" ) );

        // Both of the homeland's dungeons were placed; the stair dungeon whole, with its three chambers and its
        // door templates found.
        const std::string output = program.output();
        EXPECT_TRUE( contains( output, "[worldgeneration] Placed basement dungeon with max entrance radius 7.0" ) )
            << output;
        EXPECT_FALSE( contains( output, "Couldn't find door template" ) ) << output;
        EXPECT_FALSE( contains( output, "Error Dungeon needs to be preloaded" ) ) << output;
        Vector3 start{};
        ASSERT_TRUE( readDungeonStart( output, 3u, &start ) ) << output;
        Vector3 pavilionStart{};
        EXPECT_TRUE( readDungeonStart( output, 1u, &pavilionStart ) ) << output;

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

        std::optional< VoxelCorner > found;
        ASSERT_TRUE( waitUntil( player, [ & ] { return ( found = findStairDungeon( player, start ) ).has_value(); } ) )
            << "no stair dungeon near " << start.x << " " << start.y << " " << start.z << "; the blocks across it:\n"
            << [ & ]
               {
                   std::string slice;
                   for( int32_t y = int32_t( start.y ) + 6; y > int32_t( start.y ) - 16; --y )
                   {
                       for( int32_t x = int32_t( start.x ) - 8; x <= int32_t( start.x ) + 8; ++x )
                       {
                           const int32_t v = readClientVoxel( player, x, y, int32_t( start.z ) );
                           slice += v < 0 ? '?' : v == 0 ? '.' : '#';
                       }
                       slice += "\n";
                   }
                   return slice;
               }();
        const VoxelCorner corner = *found;
        const std::optional< StairOpening > opening = findOpening( player, corner );
        ASSERT_TRUE( opening.has_value() );
        EXPECT_EQ( 8u, opening->cells );  // two cells wide, four long
        ASSERT_GT( corner.y + HallFloor, 0 );

        const auto inHall = [ & ]( const Vector3& at )
        {
            return at.x > float( corner.x + 1 ) && at.x < float( corner.x + Width - 1 ) &&
                   at.z > float( corner.z + 1 ) && at.z < float( corner.z + Width - 1 ) &&
                   at.y >= float( corner.y + HallFloor + 1 ) - 0.25f && at.y < float( corner.y + HallCeiling );
        };
        ASSERT_FALSE( inHall( position ) );

        // The walk goes by where the player is, not by legs done: into the opening from wherever it stands outside
        // the stairwell, down to the foot of the stairs once inside it, then over the hole in the stairwell's floor.
        // A player on the pavilion's floor right above the foot of the stairs, or on lower ground beside the
        // pavilion, is not in the stairwell and heads for the opening again. One deadline for the whole walk.
        const float pavilionFloor = float( corner.y + 1 );
        const float stairwellFloor = float( corner.y + StairwellFloor + 1 );
        const auto underPavilion = [ & ]( const Vector3& at )
        {
            return at.x > float( corner.x ) && at.x < float( corner.x + Width ) && at.z > float( corner.z ) &&
                   at.z < float( corner.z + Width );
        };
        enum Stage : uint32_t
        {
            Stage_ToOpening,
            Stage_DownTheStairs,
            Stage_IntoTheHall,
            Stage_Count
        };
        const char* const stageNames[ Stage_Count ] = { "into the opening", "down the stairs", "into the hall" };
        const Vector3 goals[ Stage_Count ] = {
            along( opening->top, opening->direction, 1.5f ), along( opening->top, opening->direction, 5.0f ),
            Vector3{ float( corner.x ) + float( Width ) * 0.5f, 0.0f, float( corner.z ) + float( Width ) * 0.5f, 0.0f } };
        const auto stageAt = [ & ]( const Vector3& at )
        {
            if( !underPavilion( at ) || at.y >= pavilionFloor - 0.5f )
            {
                return Stage_ToOpening;
            }
            // At the foot: on the stairwell's floor or on the stairs' lowest step, which the way from the foot to the
            // hole may climb (heading down the stairs again from there would go back and forth for good).
            return at.y < stairwellFloor + 1.5f ? Stage_IntoTheHall : Stage_DownTheStairs;
        };
        std::optional< GroundWalker > walker;  // afresh for each stage: its stall count is about one goal
        uint32_t steps[ Stage_Count ] = {};
        std::string trail;  // the stages as the walk went through them, for a failure's message
        Stage stage = Stage_Count;
        const auto deadline = std::chrono::steady_clock::now() + ProgramTimeout;
        while( !( player.replicated.readTransform( playerId, &position, &facing ) && inHall( position ) ) &&
               std::chrono::steady_clock::now() < deadline )
        {
            const Stage now = stageAt( position );
            if( now != stage )
            {
                walker.emplace( player );
                if( trail.size() < 4096u )
                {
                    std::ostringstream line;
                    line << stageNames[ now ] << " from " << position.x << " " << position.y << " " << position.z
                         << "\n";
                    trail += line.str();
                }
            }
            stage = now;
            ++steps[ stage ];
            walker->step( goals[ stage ], deadline );
        }
        player.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( inHall( position ) )
            << "not in the hall by the deadline: at " << position.x << " " << position.y << " " << position.z
            << ", dungeon from " << corner.x << " " << corner.y << " " << corner.z << "; steps " << steps[ 0 ] << " "
            << steps[ 1 ] << " " << steps[ 2 ] << "; the walk:\n"
            << trail << program.output();

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }
}  // namespace quor
