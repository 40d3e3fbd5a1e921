// The executable's entry: everything happens in the application library.

#include "app/run.h"

int main() { velta::app::run(); }
