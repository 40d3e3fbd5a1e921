// The executable's entry: everything happens in the application library.

#include "launch/run.h"

int main() { velta::app::run(); }
