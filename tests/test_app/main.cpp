// The program the end-to-end tests drive: the product with the test commands
// and the update plugin's stand-ins.

#include "launch/run.h"
#include "test_app/test_commands.h"
#include "test_app/test_update_inputs.h"

int main() {
    velta::app::run({.commands = velta::app::handle_test_command,
                     .update_plugin_inputs = velta::app::test_update_plugin_inputs});
}
