#include "backends/local_folder.hpp"
