#pragma once

#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quor::test
{
    // The committed channel dictionaries ("GameData", "EntityReplication") of the source tree, read once: what the
    // game channels compress with, for both ends of a test's sessions.
    inline const std::vector< uint8_t >& getChannelDictionary( const std::string& name )
    {
        static std::vector< uint8_t > s_gameData;
        static std::vector< uint8_t > s_entityReplication;
        std::vector< uint8_t >& dictionary = name == "GameData" ? s_gameData : s_entityReplication;
        if( dictionary.empty() )
        {
            const char* pRoot = getenv( "QUOR_SOURCE_DIR" );
            EXPECT_NE( pRoot, nullptr );
            const std::string root = pRoot != nullptr ? pRoot : ".";
            dictionary = readFile( root + "/data/dictionaries/" + name + ".dict" );
            EXPECT_EQ( dictionary.size(), 65536u ) << name;
        }
        return dictionary;
    }
}
