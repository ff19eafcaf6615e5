#include "app/setup_flow.hpp"
