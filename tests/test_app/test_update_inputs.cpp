/*
 * Overrides fields of the update plugin's inputs from environment variables, one by one; a
 * variable that is not set leaves its field as the caller filled it.
 */
#include "test_app/test_update_inputs.h"

#include <cstdlib>

namespace velta::app {

void test_update_plugin_inputs(updates::ZavInputs& inputs) {
    if (const char* entry = std::getenv("CORVANE_TEST_ZAV_CONFIG")) inputs.config_entry_json = entry;
    if (const char* exe = std::getenv("CORVANE_TEST_EXECUTABLE")) inputs.tools.executable = std::filesystem::path(exe);
    if (const char* dpkg = std::getenv("CORVANE_TEST_DPKG_QUERY")) inputs.tools.dpkg_query = dpkg;
    if (const char* pkexec = std::getenv("CORVANE_TEST_PKEXEC")) inputs.tools.pkexec = pkexec;
}

}  // namespace velta::app
