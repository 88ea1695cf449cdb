// Runs that once went wrong, kept as regression cases with guarded arrays.
#include <gtest/gtest.h>

#include "guard/guarded_run.hpp"
