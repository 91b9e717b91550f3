#pragma once

#include "session/sources/global/session_channel.h"
#include "session_testsupport/sources/global/channel_dictionaries.h"
#include "testsupport/sources/global/test_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quor::test
{
    // Game channels of the tests' channel set (the server's): Login travels uncompressed, TextChat resends until
    // acknowledged.
    constexpr uint32_t Login = 0u;
    constexpr uint32_t TextChat = 8u;
}
