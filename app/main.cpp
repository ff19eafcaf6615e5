#include "app/cli.hpp"

int main(int argc, char** argv) { return elvarin::app::run_program(argc, argv); }
