#include "app/cli.hpp"
#include "platform/memory.hpp"
#include "platform/termination.hpp"

int main(int argc, char** argv) {
  // The opening's thread replays the library: what it frees must go back to the system.
  elvarin::platform::allocate_from_one_pool();
  // A signal that ends the process while it replaces a file (the cache, a configuration) leaves no
  // temporary copy behind.
  elvarin::platform::remove_temporaries_on_termination();
  return elvarin::app::run_program(argc, argv);
}
