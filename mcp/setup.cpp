#include "mcp/setup.hpp"
