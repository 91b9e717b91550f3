#pragma once

#include "session/sources/global/session_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quor::test
{
    inline std::vector< uint8_t > readWholeFile( const std::string& path )
    {
        std::ifstream file( path, std::ios::binary );
        return std::vector< uint8_t >( std::istreambuf_iterator< char >( file ), std::istreambuf_iterator< char >() );
    }

    // The committed channel dictionaries ("GameData", "EntityReplication").
    inline const std::vector< uint8_t >& getChannelDictionary( const std::string& name )
    {
        static std::vector< uint8_t > s_gameData;
        static std::vector< uint8_t > s_entityReplication;
        std::vector< uint8_t >& dictionary = name == "GameData" ? s_gameData : s_entityReplication;
        if( dictionary.empty() )
        {
            const char* pRoot = getenv( "QUOR_SOURCE_DIR" );
            EXPECT_NE( pRoot, nullptr );
            dictionary = readWholeFile( std::string( pRoot != nullptr ? pRoot : "." ) + "/data/dictionaries/" + name + ".dict" );
            EXPECT_EQ( dictionary.size(), 65536u ) << name;
        }
        return dictionary;
    }

    inline std::string getTestDataPath( const std::string& name )
    {
        const char* pDirectory = getenv( "QUOR_TEST_DATA_DIR" );
        EXPECT_NE( pDirectory, nullptr );
        return std::string( pDirectory != nullptr ? pDirectory : "." ) + "/" + name;
    }

    inline std::vector< uint8_t > fromHex( const std::string& hex )
    {
        std::vector< uint8_t > bytes;
        for( size_t index = 0u; hex != "-" && index + 1u < hex.size(); index += 2u )
        {
            bytes.push_back( uint8_t( std::stoul( hex.substr( index, 2u ), nullptr, 16 ) ) );
        }
        return bytes;
    }

    inline std::string toHex( const uint8_t* pData, size_t size )
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for( size_t index = 0u; index < size; ++index )
        {
            text += digits[ pData[ index ] >> 4u ];
            text += digits[ pData[ index ] & 15u ];
        }
        return text;
    }
}
