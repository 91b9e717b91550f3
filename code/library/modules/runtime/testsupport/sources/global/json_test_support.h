#pragma once

#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_allocator.h"

namespace quor::test
{
    // The name the protocol tests use for the shared test allocator.
    using JsonTestAllocator = RecordingAllocator;
}
