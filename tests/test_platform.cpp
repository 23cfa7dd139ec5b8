// limn-test-libs: limn_platform
#include <gtest/gtest.h>
int dummy_platform_placeholder = 0;
