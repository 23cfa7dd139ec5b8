// limn-test-libs: limn_records
#include <gtest/gtest.h>
int dummy_platform_placeholder = 0;
