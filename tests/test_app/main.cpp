// The program the end-to-end tests drive: the product with the test commands.

#include "launch/run.h"
#include "test_app/test_commands.h"

int main() { velta::app::run(velta::app::handle_test_command); }
