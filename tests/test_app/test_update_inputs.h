#pragma once
// The window tests point the real program's update plugin at stand-ins
// through the environment: CORVANE_TEST_ZAV_CONFIG (the whole configuration
// entry), CORVANE_TEST_EXECUTABLE (the running program's file),
// CORVANE_TEST_DPKG_QUERY and CORVANE_TEST_PKEXEC. Compiled into the test
// program alone; the product reads none of these.

#include "updates/zav_setup.h"

namespace velta::app {

void test_update_plugin_inputs(updates::ZavInputs& inputs);

}  // namespace velta::app
