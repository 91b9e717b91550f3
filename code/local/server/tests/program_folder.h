#pragma once

// The program folder of the program tests lives in the program test support, which the idle-cost bench shares.
#include "program_testsupport/sources/global/program_folder.h"
