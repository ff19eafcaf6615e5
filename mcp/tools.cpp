#include "mcp/tools.hpp"
